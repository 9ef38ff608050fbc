// The Disk web-API base over the fake service.
#include "ApiTestSupport.h"

#include "core/foundation/TvnAccessTokenCache.h"
#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "platform/Clock.h"
#include "support/RefusingAnchors.h"

#include <QTemporaryDir>

#include <json/json.h>

using apitest::ApiFixture;
using testsupport::FakeDiskApi;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

struct Disk : CTvnDiskApiBase {
    using CTvnDiskApiBase::GetAccessTokenForAccessCode;
    using CTvnDiskApiBase::SetAccessTokenForAccessCode;
};

Json::Value parse(const char* text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string s(text);
    EXPECT_TRUE(reader->parse(s.data(), s.data() + s.size(), &root, &errors)) << text;
    return root;
}

int lineCount(const QByteArray& log, const QByteArray& text)
{
    return int(log.count(text));
}

} // namespace

TEST(DiskStatusCode, MapsTheStatusObjectWithoutThrowing)
{
    const struct {
        const char* reply;
        int expected;
        const char* message; // expected WARNING text, or null for none
    } cases[] = {
        {R"({"status":{"statusCode":200,"message":"OK"}})", 200, nullptr},
        {R"({"status":{"statusCode":404,"message":"not found"}})", 404, "Code=404, Message=not found."},
        {R"({"status":{}})", -1, "Code=-1, Message=The key \"message\" not found."},
        {R"({})", -1, "Code=-1, Message=The Key \"status\" not found."},
        {R"({"status":{"statusCode":"200","message":"text"}})", -1, "Code=-1, Message=text."},
        {R"({"status":{"statusCode":true,"message":"yes"}})", 1, "Code=1, Message=yes."},
        {R"({"status":5})", -1, "Code=-1, Message=The key \"message\" not found."},
        {R"({"status":{"statusCode":4294967295,"message":"m"}})", -1, "Code=-1, Message=m."},
        {R"({"status":{"statusCode":500,"message":12}})", 500, "Code=500, Message=12."},
        {R"([1,2])", -1, "Code=-1, Message=The Key \"status\" not found."},
        {R"("text")", -1, "Code=-1, Message=The Key \"status\" not found."},
    };
    CFWLog::ResetForTesting();
    CFWLog::Initialize(QStringLiteral("VelmoraApiTestLog.txt"), CFWLog::DEBUG);
    for (const auto& c : cases) {
        const QByteArray before = apitest::readLog();
        EXPECT_EQ(CTvnDiskApiBase::CheckStatusCode(parse(c.reply)), c.expected) << c.reply;
        const QByteArray added = apitest::readLog().mid(before.size());
        if (c.message)
            EXPECT_TRUE(added.contains(QByteArray("CTvnDiskApiBase::CheckStatusCode(): ") + c.message))
                << c.reply << " logged: " << added.constData();
        else
            EXPECT_TRUE(added.isEmpty()) << c.reply;
    }
    CFWLog::Uninitialize();
}

class DiskApi : public ApiFixture {
protected:
    Disk api;
    CTvnDiskOemInfo info;
};

TEST_F(DiskApi, ClientOptionsWireAndRecord)
{
    EXPECT_EQ(api._GET_PROPERTY(QString(), QString(), &info), 200);
    EXPECT_TRUE(info.m_bEnableAccountNameChange);
    EXPECT_TRUE(info.m_bEnablePasswordChange);
    EXPECT_FALSE(info.m_bEnablePlanChange);
    EXPECT_TRUE(info.m_bEnablePasswordReset);
    EXPECT_EQ(info.m_strPasswordResetLink, QStringLiteral("https://www.velmora.net/reset"));
    ASSERT_EQ(info.m_additionalLinks.size(), 1u);
    EXPECT_EQ(info.m_additionalLinks[0].first, QStringLiteral("Help"));
    EXPECT_TRUE(info.m_strOemInfo.contains(QStringLiteral("\"uielements\"")));

    ASSERT_EQ(web->requestCount(), 1);
    const auto request = web->lastRequest();
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, FakeDiskApi::OemInfoPath);
    EXPECT_EQ(request.query, "info=uielements&uatype=pc&apikey=" + apitest::kApiKey);
    EXPECT_EQ(request.header("Content-Type"), "text/xml");
    EXPECT_EQ(request.header("Connection"), "close");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("Cookie"));
    EXPECT_TRUE(apitest::readLog().contains("CTvnDiskApiBase::_GET_PROPERTY() with arg: \"https://127.0.0.1:"));
}

TEST_F(DiskApi, RepetitionsOn500And900AndTimeOutsOnly)
{
    const QByteArray path = FakeDiskApi::OemInfoPath;
    const struct {
        const char* name;
        std::vector<FakeResponse> script; // then the fake's own answer
        int expected;
        int requests;
    } cases[] = {
        {"500 x4", {FakeResponse::text(500, "e"), FakeResponse::text(500, "e"), FakeResponse::text(500, "e"),
                    FakeResponse::text(500, "e")}, 500, 4},
        {"500, 500, 200", {FakeResponse::text(500, "e"), FakeResponse::text(500, "e")}, 200, 3},
        {"404", {FakeResponse::text(404, "e"), FakeResponse::text(404, "e")}, 404, 1},
        {"dropped x4", {FakeResponse::dropped(), FakeResponse::dropped(), FakeResponse::dropped(),
                        FakeResponse::dropped()}, 408, 4},
        {"statusCode 900 x4", std::vector<FakeResponse>(4, FakeDiskApi::statusReply(900, QStringLiteral("busy"))), 900, 4},
        {"statusCode 403", {FakeDiskApi::statusReply(403, QStringLiteral("key"))}, 403, 1},
        {"not JSON", {FakeResponse::json("<html>oops</html>")}, -1, 1},
        {"JSON array", {FakeResponse::json("[1,2,3]")}, -1, 1},
        {"JSON number", {FakeResponse::json("5")}, -1, 1},
    };
    for (const auto& c : cases) {
        web->clearRoutes();
        web->clearRequests();
        disk = std::make_unique<FakeDiskApi>(*web);
        disk->setApiKey(apitest::kApiKey);
        // Routes are tried newest first: add the script backwards.
        for (auto it = c.script.rbegin(); it != c.script.rend(); ++it)
            web->reply("GET", path, *it, FakeServer::Match::Exact, 1);
        CTvnDiskOemInfo record;
        EXPECT_EQ(api._GET_PROPERTY(QString(), QString(), &record), c.expected) << c.name;
        EXPECT_EQ(web->requestCount(), c.requests) << c.name;
        if (c.expected != 200) {
            // The record holds the defaults after a failed call.
            EXPECT_TRUE(record.m_strOemInfo.isEmpty()) << c.name;
            EXPECT_FALSE(record.m_bEnablePasswordChange) << c.name;
            EXPECT_TRUE(record.m_additionalLinks.empty()) << c.name;
        }
    }
    const QByteArray log = apitest::readLog();
    // Three repetitions in the first case, two in the second.
    EXPECT_EQ(lineCount(log, "CTvnDiskApiBase::_GET_PROPERTY() retCode:500 __do_again with arg: https://"), 5);
    EXPECT_EQ(lineCount(log, "CTvnDiskApiBase::_GET_PROPERTY() retCode:408 __do_again"), 3);
}

// Options refused by their trust anchors (the server's certificate refused, or the
// anchors' file missing) are asked once: a second sending meets the same anchors.
TEST_F(DiskApi, OptionsTheirTrustAnchorsRefuseAreAskedOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const testsupport::RefusingAnchors& a : testsupport::refusingAnchors(folder.path())) {
        SCOPED_TRACE(a.name);
        const testsupport::ScopedEnvVar set("VELMORA_CA_FILE", a.file.toLocal8Bit());
        const int before = web->connectionCount();
        EXPECT_NE(api._GET_PROPERTY(QString(), QString(), &info), 200);
        EXPECT_EQ(web->connectionsOnceAtLeast(before + 1) - before, 1);
    }
    EXPECT_EQ(lineCount(apitest::readLog(), "CTvnDiskApiBase::_GET_PROPERTY() retCode:"), 0);
}

TEST_F(DiskApi, WrongKeyIsTheServiceCode)
{
    disk->setApiKey("ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(api._GET_PROPERTY(QString(), QString(), &info), 403);
    EXPECT_EQ(web->requestCount(), 1);
}

TEST_F(DiskApi, KeyCannotReshapeTheQuery)
{
    setenv("VELMORA_DISK_API_KEY", "k&uatype=x #y", 1);
    EXPECT_TRUE(CTvnDiskApiBase::TVN_DISK_API_GET_PROPERTY().endsWith(
        QStringLiteral("?info=uielements&uatype=pc&apikey=k%26uatype%3Dx%20%23y")));
    EXPECT_EQ(api._GET_PROPERTY(QString(), QString(), &info), 403);
    const auto request = web->lastRequest();
    EXPECT_EQ(testsupport::FakeWebApi::queryValues(request, QStringLiteral("uatype")), QStringList{QStringLiteral("pc")});
    EXPECT_EQ(request.query, "info=uielements&uatype=pc&apikey=k%26uatype%3Dx%20%23y");
    extraSecrets << QStringLiteral("k&uatype=x #y");
}

TEST_F(DiskApi, RecordOfAnotherTypeSendsNothing)
{
    CTvnBaseInfo other;
    EXPECT_EQ(api._GET_PROPERTY(QString(), QString(), &other), -1);
    EXPECT_EQ(web->requestCount(), 0);
}

TEST_F(DiskApi, StalledServerTimesOutAsRepeated408)
{
    // The design's time-outs, passed at once while the server holds its reply back.
    platform::ScaledClock clock(1);
    platform::ScopedClock scoped(clock);
    testsupport::ScopedStallJumps jumps(*web, [&clock](std::chrono::milliseconds d) { clock.jump(d); });
    web->reply("GET", FakeDiskApi::OemInfoPath, FakeResponse::stalled());
    EXPECT_EQ(api._GET_PROPERTY(QString(), QString(), &info), 408);
    EXPECT_TRUE(web->waitForRequests(4, std::chrono::seconds(60)));
}

TEST_F(DiskApi, TokenOperationsNeverYieldAToken)
{
    QString token = QStringLiteral("untouched");
    EXPECT_EQ(api._GET_TOKEN(QStringLiteral("C"), QString(), token, 260), 501);
    EXPECT_EQ(token, QStringLiteral("untouched"));

    const QString code = QStringLiteral("DISK-CODE-1");
    ASSERT_TRUE(CTvnDiskApiCache::GetInstance()->InsertAccessTokenForAccessCode(QStringLiteral("cached"), code));
    api.GetAccessTokenForAccessCode(code, QString(), token);
    EXPECT_EQ(token, QStringLiteral("cached"));
    EXPECT_EQ(api.VerifyAccessCode(code, QString()), 501);
    api.GetAccessTokenForAccessCode(code, QString(), token);
    EXPECT_TRUE(token.isEmpty());
    EXPECT_EQ(web->requestCount(), 0);
}

TEST_F(DiskApi, ParseForwardsToTheRecordParser)
{
    info.m_strOemInfo = QStringLiteral(R"({"uielements":{"changePass":true,"changePlan":"yes"}})");
    EXPECT_EQ(CTvnDiskApiBase::_PROPERTY_PARSE(&info), 200);
    EXPECT_TRUE(info.m_bEnablePasswordChange);
    EXPECT_FALSE(info.m_bEnablePlanChange);
    info.m_strOemInfo = QStringLiteral("not json");
    EXPECT_EQ(CTvnDiskApiBase::_PROPERTY_PARSE(&info), -1);
    EXPECT_TRUE(info.m_bEnablePasswordChange);
}
