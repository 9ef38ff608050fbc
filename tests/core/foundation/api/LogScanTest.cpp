// A full run of every client, successes and failures, leaves no secret in the log.
#include "ApiTestSupport.h"

#include "core/foundation/TorvaneApi.h"
#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnTheaterApiBase.h"

#include <QJsonObject>

using apitest::ApiFixture;
using testsupport::FakeResponse;
using testsupport::FakeServer;

using apitest::Theater;

// What a hostile name puts after its line break: a whole log line of its own.
const QByteArray kForged = "[TIME:2026/01/01 00:00:00 PID:1 TID:1 LVL:FATAL]\tforged";
const QByteArray kForgedJson = "[TIME:2026/01/01 00:00:00 PID:1 TID:1 LVL:FATAL]\\tforged";

class LogScan : public ApiFixture {};

TEST_F(LogScan, NoPasswordKeyTokenOrCookieAfterAFullRun)
{
    const QString code = QStringLiteral("SCANCODE");
    const QString cookieSecret = QStringLiteral("cookie-val-31337");
    extraSecrets << cookieSecret << QStringLiteral("bad-Pw-scan") << code;
    theater->addTicket(code, {apitest::kTicketPassword,
                              QJsonObject{{QStringLiteral("accessPassword"), apitest::kTicketPassword}}});
    testsupport::FakeAccountServer::Account account;
    account.password = apitest::kPassword;
    account.nodeList = "Home pc,alice-pc,pc,addr,1\nEvil\r\n" + kForged + ",bob-pc,pc,addr,1\n"
                       + QByteArray("nul\0name,carol-pc,pc,addr,1\n", 28);
    account.egid[QStringLiteral("pc")] = "egid=E\npassword=" + apitest::kEgidPassword.toUtf8() +
                                         "\nvqhost=v\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n";
    accountState->addAccount(apitest::kMail, account);

    // Theater: token with password, cache, property, rejected password, failing
    // replies that carry the token or a cookie.
    Theater api;
    QString token;
    api.GetAccessTokenForAccessCode(code, apitest::kTicketPassword, token);
    EXPECT_FALSE(token.isEmpty());
    CTvnTheaterTicketInfo ticket;
    EXPECT_EQ(api._GET_PROPERTY(code, apitest::kTicketPassword, &ticket), 200);
    EXPECT_EQ(api.VerifyAccessCode(code, QStringLiteral("bad-Pw-scan")), 401);
    FakeResponse rejected = FakeResponse::text(500, "down");
    rejected.headers.emplace_back("Set-Cookie", "THEATER_TOKEN_CODE=" + cookieSecret.toUtf8());
    web->reply("GET", testsupport::FakeTheaterApi::TokenPath, rejected, FakeServer::Match::Exact, 1);
    EXPECT_EQ(api.VerifyAccessCode(code, apitest::kTicketPassword), 500);
    web->reply("GET", testsupport::FakeTheaterApi::PropertyPath,
               FakeResponse::json(R"({"status":{"statusCode":200},"accessPassword":")" + apitest::kTicketPassword.toUtf8() +
                                  R"(","token":")" + cookieSecret.toUtf8() + R"("})"),
               FakeServer::Match::Exact, 1);
    EXPECT_EQ(api._GET_PROPERTY(code, QString(), &ticket), -1);
    // A reply dumped whole: the access code in its own member and at the end of the
    // access URL, and a name that tries to start a log line of its own.
    web->reply("GET", testsupport::FakeTheaterApi::PropertyPath,
               FakeResponse::json(R"({"status":{"statusCode":200},"accessCode":")" + code.toUtf8() +
                                  R"(","accessUrl":"https://share.example/t/)" + code.toUtf8() +
                                  R"(","fileName":"evil\r\n)" + kForgedJson + R"(\n)" + kForgedJson + R"(\u0000.txt"})"),
               FakeServer::Match::Exact, 1);
    EXPECT_EQ(api._GET_PROPERTY(code, QString(), &ticket), -1);

    // Disk: client options with the key, a failing status and a repetition.
    CTvnDiskApiBase diskApi;
    CTvnDiskOemInfo info;
    EXPECT_EQ(diskApi._GET_PROPERTY(QString(), QString(), &info), 200);
    web->reply("GET", testsupport::FakeDiskApi::OemInfoPath, FakeResponse::text(500, "e"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(diskApi._GET_PROPERTY(QString(), QString(), &info), 200);
    web->reply("GET", testsupport::FakeDiskApi::OemInfoPath, FakeResponse::dropped(), FakeServer::Match::Exact, 4);
    EXPECT_EQ(diskApi._GET_PROPERTY(QString(), QString(), &info), 408);

    // Account server, push and notification.
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), 200);
    for (const auto& node : nodes)
        node->MarkAsDeleted();
    CTorvaneApi::ElAccount out;
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, CTvnNode::TVN_DEVICE_TYPE_PC, out), 200);
    EXPECT_EQ(CTorvaneApi::NotifyTorvane(apitest::kMail, apitest::kPassword, QStringLiteral("Home pc")), 200);
    QString pushToken;
    EXPECT_EQ(CTorvaneApi::RegisterNotification(apitest::kMail, apitest::kPassword, QStringLiteral("pc2"),
                                                QStringLiteral("k"), pushToken, 260, true),
              200);
    accounts->reply("POST", "/register", FakeResponse::text(200, "denied : " + cookieSecret.toUtf8()),
                    FakeServer::Match::Exact, 1);
    EXPECT_EQ(CTorvaneApi::RegisterNotification(QString(), QString(), QStringLiteral("pc2"), QStringLiteral("k"),
                                                pushToken, 260, false),
              -1);

    // The log holds the run (the fixture's tear-down scans it for every secret).
    const QByteArray log = apitest::readLog();
    EXPECT_TRUE(log.contains("CTvnTheaterApiBase::_GET_TOKEN() with arg:"));
    EXPECT_TRUE(log.contains("apikey="));
    EXPECT_TRUE(log.contains("password="));
    EXPECT_TRUE(log.contains("Set-Cookie:"));
    EXPECT_TRUE(log.contains("CTorvaneApi::GetElAccount(): IXMLHttpRequest::GetresponseText() returned:"));
    EXPECT_TRUE(log.contains("\"accessCode\":\"\""));
    EXPECT_TRUE(log.contains("\"accessUrl\":\"\""));

    // Names from servers never start a line: every line is one of ours, and the NUL
    // shows as an escape.
    const QList<QByteArray> lines = log.split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith("[TIME:") && lines[i].endsWith('\r') && lines[i].count('\r') == 1
                    && lines[i].count('\t') == 1)
            << lines[i].toStdString();
        EXPECT_FALSE(lines[i].startsWith("[TIME:2026/01/01")) << lines[i].toStdString();
    }
    EXPECT_TRUE(log.contains("Evil" + kForgedJson)) << "a CR-LF pair inside a text joins its parts";
    EXPECT_TRUE(log.contains("1\\nnul\\x00name,carol-pc"));
}
