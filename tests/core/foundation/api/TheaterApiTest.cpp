// The Theater API base over the fake service.
#include "ApiTestSupport.h"

#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnAccessTokenCache.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnTheaterApiBase.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/transfer/TvnFileTransferService.h"
#include "platform/Clock.h"
#include "support/RefusingAnchors.h"

#include <QTemporaryDir>

#include <QJsonObject>

using apitest::ApiFixture;
using testsupport::FakeResponse;
using testsupport::FakeTheaterApi;

using apitest::Theater;

namespace {

QString cachedToken(const QString& code)
{
    CSQLiteRows rows;
    CTvnTheaterApiCache::GetInstance()->SelectAccessTokenByAccessCode(rows, code);
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("access_token"));
}

int tokenRequests(const testsupport::FakeServer& server)
{
    int n = 0;
    for (const auto& r : server.requests())
        n += r.path == FakeTheaterApi::TokenPath;
    return n;
}

QJsonObject ticketProperty()
{
    return QJsonObject{{QStringLiteral("accessCount"), 3},
                       {QStringLiteral("accessCountLimit"), 10},
                       {QStringLiteral("accessDateLimit"), QStringLiteral("2027/01/31 23:59:59")},
                       {QStringLiteral("accessPassword"), apitest::kTicketPassword},
                       {QStringLiteral("fileFolderFlag"), QStringLiteral("1")},
                       {QStringLiteral("filePath"), QStringLiteral("/写真/Ålbum 2026")},
                       {QStringLiteral("shareKind"), QStringLiteral("2")}};
}

} // namespace

class TheaterApi : public ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        theater->addTicket(QStringLiteral("OPEN1"), {QString(), ticketProperty()});
        theater->addTicket(QStringLiteral("LOCKED1"), {apitest::kTicketPassword, ticketProperty()});
        theater->addTicket(QStringLiteral("X&password=y"), {QString(), ticketProperty()});
    }
    Theater api;
};

TEST_F(TheaterApi, TokenRequestWireAndPasswordEncoding)
{
    QString token;
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("LOCKED1"), apitest::kTicketPassword, token, 260), 200);
    EXPECT_EQ(token, theater->issuedTokens().value(0));
    const auto request = web->lastRequest();
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, FakeTheaterApi::TokenPath);
    EXPECT_EQ(request.query, "accessCode=LOCKED1&password=tkt%20pw%269");
    EXPECT_EQ(request.header("Content-Type"), "text/xml");
    EXPECT_EQ(request.header("Connection"), "close");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_FALSE(request.hasHeader("Authorization"));

    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("OPEN1"), QString(), token, 260), 200);
    EXPECT_EQ(web->lastRequest().query, "accessCode=OPEN1");
}

TEST_F(TheaterApi, AccessCodeCannotRewriteTheQuery)
{
    QString token;
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("X&password=y"), QString(), token, 260), 200);
    const auto request = web->lastRequest();
    EXPECT_EQ(testsupport::FakeWebApi::queryValues(request, QStringLiteral("accessCode")),
              QStringList{QStringLiteral("X&password=y")});
    EXPECT_TRUE(testsupport::FakeWebApi::queryValues(request, QStringLiteral("password")).isEmpty());
}

TEST_F(TheaterApi, CachedTokenIsRequestedOnceAndDroppedOnEmpty)
{
    const QString code = QStringLiteral("OPEN1");
    api.SetAccessTokenForAccessCode(code, QString());
    QString first;
    QString second;
    api.GetAccessTokenForAccessCode(code, QString(), first);
    api.GetAccessTokenForAccessCode(code, QString(), second);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(tokenRequests(*web), 1);

    // A rejected token is dropped; the next call fetches a new one.
    theater->expireToken(first);
    api.SetAccessTokenForAccessCode(code, QString());
    QString third;
    api.GetAccessTokenForAccessCode(code, QString(), third);
    EXPECT_EQ(tokenRequests(*web), 2);
    EXPECT_EQ(theater->tokenRequestCount(), 2);
    EXPECT_NE(third, first);
    EXPECT_TRUE(theater->tokenValid(third));
    EXPECT_EQ(cachedToken(code), third);
    api.SetAccessTokenForAccessCode(code, QString());
}

TEST_F(TheaterApi, VerifyWithWrongPasswordReturnsTheCodeAndDropsTheCachedToken)
{
    const QString code = QStringLiteral("LOCKED1");
    EXPECT_EQ(api.VerifyAccessCode(code, apitest::kTicketPassword), 200);
    EXPECT_FALSE(cachedToken(code).isEmpty());
    EXPECT_EQ(api.VerifyAccessCode(code, QStringLiteral("wrong-Pw-0")), 401);
    EXPECT_TRUE(cachedToken(code).isEmpty());
    const QByteArray log = apitest::readLog();
    EXPECT_TRUE(log.contains("CTvnTheaterApiBase::CheckStatusCode(): Code=401, Message=wrong password."));
    EXPECT_TRUE(log.contains("CTvnTheaterApiBase::_GET_TOKEN(): failed with status code: 401"));
    extraSecrets << QStringLiteral("wrong-Pw-0");
}

TEST_F(TheaterApi, TokenMustBeShorterThanTheBuffer)
{
    const auto tokenReply = [](int length) {
        return FakeResponse::json(R"({"status":{"statusCode":200,"message":"OK"},"info":{"token":")" +
                                  QByteArray(length, 'k') + R"("}})");
    };
    web->reply("GET", FakeTheaterApi::TokenPath, tokenReply(259), testsupport::FakeServer::Match::Exact, 1);
    QString token;
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("OPEN1"), QString(), token, 260), 200);
    EXPECT_EQ(token.size(), 259);
    web->reply("GET", FakeTheaterApi::TokenPath, tokenReply(260), testsupport::FakeServer::Match::Exact, 1);
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("OPEN1"), QString(), token, 260), -1);
    EXPECT_TRUE(apitest::readLog().contains("CTvnTheaterApiBase::_GET_TOKEN(): failed with insufficient buffer size!"));
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("OPEN1"), QString(), token, 0), -1);
    EXPECT_EQ(web->requestCount(), 2);
}

TEST_F(TheaterApi, UnusableTokenRepliesAreErrorsWithoutThrowing)
{
    const struct {
        FakeResponse reply;
        int expected;
    } cases[] = {
        {FakeResponse::text(503, "busy"), 503},
        {FakeResponse::json("not json at all"), -1},
        {FakeResponse::json("[1]"), -1},
        {FakeResponse::json(R"({"status":5})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":4294967295,"message":"big"}})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":200}})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":200},"info":[1]})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":200},"info":{"token":""}})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":200},"info":{"token":987654321}})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":200},"info":{"token":{"v":"nested-tok-5"}}})"), -1},
        {FakeResponse::json(R"({"status":{"statusCode":401,"message":"expired"}})"), 401},
    };
    for (const auto& c : cases) {
        web->reply("GET", FakeTheaterApi::TokenPath, c.reply, testsupport::FakeServer::Match::Exact, 1);
        QString token;
        EXPECT_EQ(api._GET_TOKEN(QStringLiteral("OPEN1"), QString(), token, 260), c.expected) << c.reply.body.constData();
        EXPECT_TRUE(token.isEmpty());
    }
    const QByteArray log = apitest::readLog();
    EXPECT_FALSE(log.contains("987654321"));
    EXPECT_FALSE(log.contains("nested-tok-5"));
    EXPECT_TRUE(log.contains("CTvnTheaterApiBase::_GET_TOKEN(): access token not found in response:"));
}

TEST_F(TheaterApi, PropertyFillsTheTicketRecord)
{
    CTvnTheaterTicketInfo info;
    info.m_nShareKind = 99;
    EXPECT_EQ(api._GET_PROPERTY(QStringLiteral("LOCKED1"), QString(), &info), 200);
    EXPECT_EQ(info.m_strAccessCode, QStringLiteral("LOCKED1"));
    EXPECT_EQ(info.m_nAccessCount, 3);
    EXPECT_EQ(info.m_nAccessCountLimit, 10);
    EXPECT_EQ(info.m_strAccessDateLimit, QStringLiteral("2027/01/31 23:59:59"));
    EXPECT_EQ(info.m_strAccessPassword, apitest::kTicketPassword);
    EXPECT_EQ(info.m_nFileFolderFlag, 1);
    EXPECT_EQ(info.m_strFilePath, QStringLiteral("/写真/Ålbum 2026"));
    EXPECT_EQ(info.m_nShareKind, 2);
    const auto request = web->lastRequest();
    EXPECT_EQ(request.path, FakeTheaterApi::PropertyPath);
    EXPECT_EQ(request.query, "accessCode=LOCKED1");
    EXPECT_FALSE(request.hasHeader("Cookie"));

    // Wrong record type: nothing is sent.
    CTvnBaseInfo other;
    EXPECT_EQ(api._GET_PROPERTY(QStringLiteral("LOCKED1"), QString(), &other), -1);
    EXPECT_EQ(api._GET_PROPERTY(QStringLiteral("LOCKED1"), QString(), nullptr), -1);
    EXPECT_EQ(web->requestCount(), 1);
}

TEST_F(TheaterApi, PropertyRepliesOfEveryShape)
{
    const QByteArray ok = R"("status":{"statusCode":200,"message":"OK"})";
    const struct {
        QByteArray body;
        int expected;
        int folderFlag;
        int shareKind;
        int count;
    } cases[] = {
        {"{" + ok + R"(,"resultDatas":[]})", -1, 0, 0, 0},
        {"{" + ok + "}", -1, 0, 0, 0},
        {"{" + ok + R"(,"resultDatas":[5]})", -1, 0, 0, 0},
        {"{" + ok + R"(,"resultDatas":[{"fileFolderFlag":1,"accessCount":4294967296}]})", 200, 0, 0, 0},
        {"{" + ok + R"(,"resultDatas":{"a":{"fileFolderFlag":"1","shareKind":"12abc","accessCount":true}}})", 200, 1, 12, 1},
        {"{" + ok + R"(,"resultDatas":[{"fileFolderFlag":"0"}]})", 200, 0, 0, 0},
        {R"({"status":{"statusCode":401,"message":"no"}})", 401, 0, 0, 0},
        {"[]", -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        web->reply("GET", FakeTheaterApi::PropertyPath, FakeResponse::json(c.body), testsupport::FakeServer::Match::Exact, 1);
        CTvnTheaterTicketInfo info;
        info.m_nFileFolderFlag = 7;
        EXPECT_EQ(api._GET_PROPERTY(QStringLiteral("OPEN1"), QString(), &info), c.expected) << c.body.constData();
        EXPECT_EQ(info.m_nFileFolderFlag, c.folderFlag) << c.body.constData();
        EXPECT_EQ(info.m_nShareKind, c.shareKind) << c.body.constData();
        EXPECT_EQ(info.m_nAccessCount, c.count) << c.body.constData();
    }
}

// The property request keeps what it met on this computer, as every other request
// of the back ends does: asked of the base or through either service for a ticket
// node, trust anchors that refuse the server, or a missing anchors' file, are told
// naming the file, after one connection; the next request that meets nothing
// clears it.
TEST_F(TheaterApi, ThePropertyRequestKeepsWhatItMetOnThisComputer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const CTvnNode ticketNode(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK, web->origin(),
                              QString(), QStringLiteral("OPEN1"), QString(), QStringLiteral("/"), QString(),
                              QStringLiteral("ticket"), 0, 4, 48, 48, 0, 0, 0, 0);
    CTvnFileSystemService fileSystem;
    CTvnFileTransferService transfer;
    const struct {
        const char* name;
        std::function<int(CTvnTheaterTicketInfo&)> ask;
        std::function<platform::LocalFailure()> kept;
    } askers[] = {
        {"base", [&](CTvnTheaterTicketInfo& info) { return api._GET_PROPERTY(QStringLiteral("OPEN1"), QString(), &info); },
         [&] { return api.PropertyLocalFailure(); }},
        {"file system service", [&](CTvnTheaterTicketInfo& info) { return fileSystem._GET_PROPERTY(&ticketNode, &info); },
         [&] { return fileSystem.LastLocalFailure(&ticketNode); }},
        {"transfer service", [&](CTvnTheaterTicketInfo& info) { return transfer._GET_PROPERTY(&ticketNode, &info); },
         [&] { return transfer.LastLocalFailure(); }},
    };
    for (const auto& asker : askers) {
        for (const testsupport::RefusingAnchors& a : testsupport::refusingAnchors(folder.path())) {
            SCOPED_TRACE(std::string(asker.name) + ", " + a.name);
            const testsupport::ScopedEnvVar set("VELMORA_CA_FILE", a.file.toLocal8Bit());
            const int before = web->connectionCount();
            CTvnTheaterTicketInfo info;
            EXPECT_NE(asker.ask(info), 200);
            EXPECT_EQ(web->connectionsOnceAtLeast(before + 1) - before, 1);
            EXPECT_TRUE(asker.kept().IsFinal());
            EXPECT_EQ(SetUpFailureInWords(asker.kept()), a.told);
        }
        SCOPED_TRACE(asker.name);
        CTvnTheaterTicketInfo info;
        EXPECT_EQ(asker.ask(info), 200);
        EXPECT_FALSE(asker.kept());
    }
}

TEST_F(TheaterApi, StalledServerTimesOut)
{
    // The design's time-out, passed at once while the server holds its reply back.
    platform::ScaledClock clock(1);
    platform::ScopedClock scoped(clock);
    testsupport::ScopedStallJumps jumps(*web, [&clock](std::chrono::milliseconds d) { clock.jump(d); });
    web->reply("GET", FakeTheaterApi::TokenPath, FakeResponse::stalled());
    QString token;
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("OPEN1"), QString(), token, 260), -1);
    EXPECT_TRUE(apitest::readLog().contains("CTvnTheaterApiBase::_GET_TOKEN() failed with error: \"80072ee2\""));
}
