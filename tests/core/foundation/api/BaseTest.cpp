// The shared request conventions, the bases' identity and Basic credentials.
#include "ApiTestSupport.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TestHelpers.h"

#include "core/foundation/Network.h"
#include "core/foundation/TvnBaseInterface.h"
#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnTheaterApiBase.h"
#include "core/foundation/TorvaneApi.h"
#include "core/foundation/shared/WHXClient.h"
#include "core/foundation/shared/WHXHttpFile.h"

using apitest::ApiFixture;
using testsupport::ScriptedHttpTransport;

namespace {

struct Identity : CNetwork {};

QByteArray base64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

std::vector<QByteArray> headerNames(const platform::HttpExchange& exchange)
{
    std::vector<QByteArray> names;
    for (const auto& header : exchange.headers)
        names.push_back(header.first);
    return names;
}

struct ExposedTheater : CTvnTheaterApiBase {
    using CTvnTheaterApiBase::GetAccessTokenForAccessCode;
};

} // namespace

TEST(BasicAuthorization, IsBase64OfUtf8LoginColonPasswordWhateverTheLength)
{
    const QString longLogin(200, QLatin1Char('l'));
    const QString longPassword(200, QLatin1Char('p'));
    const struct {
        QString login, password;
        QByteArray joined;
    } cases[] = {
        {QStringLiteral("user"), QStringLiteral("secret"), "user:secret"},
        {QStringLiteral("u"), QString(), "u:"},
        {QString(), QString(), ":"}, // "Basic Og=="
        {QStringLiteral("jürgen"), QStringLiteral("pässwört€"), QStringLiteral("jürgen:pässwört€").toUtf8()},
        {longLogin, longPassword, (longLogin + QLatin1Char(':') + longPassword).toUtf8()},
        {QStringLiteral("a:b"), QStringLiteral("c d"), "a:b:c d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTvnBaseInterface::BasicAuthorizationValue(c.login, c.password),
                  QStringLiteral("Basic ") + QString::fromLatin1(base64(c.joined)))
            << c.joined.constData();
}

TEST(BasicAuthorization, RequestObjectFormIsAHeaderValueWithoutLineBreak)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    platform::ScopedHttpTransport scoped(transport);
    struct Caller : CTvnBaseInterface {
        int _GET_TOKEN(const QString&, const QString&, QString&, uint32_t, void*) override { return 0; }
        int _GET_PROPERTY(const QString&, const QString&, CTvnBaseInfo*) override { return 0; }
        static void put(platform::HttpRequest& r) { SetAuthorizationHeader(r, QStringLiteral("u"), QString()); }
    };
    platform::HttpRequest request;
    request.open(QStringLiteral("GET"), QStringLiteral("https://127.0.0.1:1/x"));
    Caller::put(request);
    request.send();
    const auto exchange = transport->lastExchange();
    ASSERT_EQ(exchange.headers.size(), 1u);
    EXPECT_EQ(exchange.headers[0].first, "Authorization");
    EXPECT_EQ(exchange.headers[0].second, "Basic " + base64("u:"));
}

TEST(BasicAuthorization, WinHttpFormAddsOneLineReplacingAnEarlierOne)
{
    struct Caller : CTvnBaseInterface {
        int _GET_TOKEN(const QString&, const QString&, QString&, uint32_t, void*) override { return 0; }
        int _GET_PROPERTY(const QString&, const QString&, CTvnBaseInfo*) override { return 0; }
        static bool put(CWHXHttpFile& f, const QString& l, const QString& p) { return SetAuthorizationHeader(f, l, p); }
    };
    testsupport::FakeServer server;
    CWHXInternetSession session;
    auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), server.port());
    auto file = connection->OpenRequest(QStringLiteral("GET"), QStringLiteral("/auth"));
    EXPECT_TRUE(Caller::put(*file, QStringLiteral("first"), QStringLiteral("x")));
    EXPECT_TRUE(Caller::put(*file, QStringLiteral("jürgen"), QStringLiteral("pw")));
    file->SendRequest();
    file->ReceiveResponse();
    ASSERT_TRUE(server.waitForRequests(1));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.headerCount("Authorization"), 1);
    EXPECT_EQ(request.header("Authorization"), "Basic " + base64(QStringLiteral("jürgen:pw").toUtf8()));
}

TEST(Network, UnknownIdentityWithoutHostSettings)
{
    const Identity identity;
    EXPECT_EQ(identity.GetComputerName(), QStringLiteral("UNKNOWN PC"));
    EXPECT_EQ(identity.GetEncodedComputerName(), QStringLiteral("UNKNOWN%20PC"));
    EXPECT_EQ(identity.GetMacAddress(), QStringLiteral("UNKNOWN MAC ADDRESS"));
    EXPECT_EQ(CNetwork::TVN_SHELL_USER_AGENT, QStringLiteral("Velmora@Windows"));
}

TEST(Network, HostWithPortKeepsAGivenPort)
{
    EXPECT_EQ(CNetwork::HostWithPort(QStringLiteral("h.example"), 8081), QStringLiteral("h.example:8081"));
    EXPECT_EQ(CNetwork::HostWithPort(QStringLiteral("127.0.0.1:4443"), 8081), QStringLiteral("127.0.0.1:4443"));
    EXPECT_EQ(CNetwork::HostWithPort(QStringLiteral("[::1]"), 8081), QStringLiteral("[::1]:8081"));
}

TEST(Network, PushPortSetting)
{
    const struct {
        std::optional<QByteArray> value;
        int port;
    } cases[] = {{std::nullopt, 80}, {"8765", 8765}, {"65535", 65535}, {"0", 80}, {"65536", 80}, {"-1", 80}, {"x", 80}};
    for (const auto& c : cases) {
        const testsupport::ScopedEnvVar env("VELMORA_PUSH_PORT", c.value);
        EXPECT_EQ(CNetwork::PushPort(), c.port) << c.value.value_or("(unset)").constData();
    }
}

TEST(NotImplBase, AnswersNotImplementedAndLeavesTheOutputsAlone)
{
    CTvnNotImplBase base;
    QString token = QStringLiteral("unchanged");
    EXPECT_EQ(base._GET_TOKEN(QStringLiteral("code"), QString(), token, 260), 501);
    EXPECT_EQ(token, QStringLiteral("unchanged"));
    CTvnDiskOemInfo info;
    info.m_strOemInfo = QStringLiteral("{}");
    EXPECT_EQ(base._GET_PROPERTY(QStringLiteral("code"), QString(), &info), 501);
    EXPECT_EQ(info.m_strOemInfo, QStringLiteral("{}"));
}

// Header order and result mapping, over a scripted transport.
class ScriptedRequests : public ApiFixture {
protected:
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
};

TEST_F(ScriptedRequests, FormPostAndGetHeadersInOrder)
{
    platform::ScopedHttpTransport scoped(transport);
    transport->pushReply(200, "success : t0k3n-xyz\n");
    QString token;
    EXPECT_EQ(CTorvaneApi::RegisterNotification(apitest::kMail, apitest::kPassword, QStringLiteral("pc2"),
                                                QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"), token, 260, true),
              200);
    extraSecrets << token;
    auto form = transport->lastExchange();
    EXPECT_EQ(form.method, "POST");
    EXPECT_EQ(headerNames(form), (std::vector<QByteArray>{"Content-Length", "Content-Type", "Connection",
                                                          "Cache-Control", "User-Agent"}));
    EXPECT_EQ(form.headers[0].second, QByteArray::number(form.body.size()));
    EXPECT_EQ(form.headers[1].second, "application/x-www-form-urlencoded");
    EXPECT_EQ(form.headers[2].second, "close");
    EXPECT_EQ(form.headers[3].second, "no-cache");
    EXPECT_EQ(form.headers[4].second, "Velmora@Windows");
    EXPECT_FALSE(form.credentials.has_value());

    transport->pushReply(200, R"({"status":{"statusCode":200,"message":"OK"},"resultCode":0,"uielements":{}})");
    CTvnDiskApiBase base;
    CTvnDiskOemInfo info;
    EXPECT_EQ(base._GET_PROPERTY(QString(), QString(), &info), 200);
    const auto get = transport->lastExchange();
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(headerNames(get), (std::vector<QByteArray>{"Content-Type", "Connection", "Cache-Control", "User-Agent"}));
    EXPECT_EQ(get.headers[0].second, "text/xml");
    EXPECT_TRUE(get.body.isEmpty());
    EXPECT_EQ(get.connectTimeout, std::chrono::milliseconds(60000));
    EXPECT_EQ(get.receiveTimeout, std::chrono::milliseconds(60000));
}

TEST_F(ScriptedRequests, TransportFailureIs408InDiskRequestsAndMinusOneElsewhere)
{
    platform::ScopedHttpTransport scoped(transport);
    for (int i = 0; i < 4; ++i)
        transport->pushFailure(platform::HttpError::CannotConnect);
    CTvnDiskApiBase disk;
    CTvnDiskOemInfo info;
    EXPECT_EQ(disk._GET_PROPERTY(QString(), QString(), &info), 408);
    EXPECT_EQ(transport->count(), 4);

    transport->pushFailure(platform::HttpError::CannotConnect);
    CTvnTheaterApiBase theaterBase;
    QString token;
    EXPECT_EQ(theaterBase._GET_TOKEN(QStringLiteral("C1"), QString(), token, 260), -1);

    transport->pushFailure(platform::HttpError::Timeout);
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), -1);

    const QByteArray log = apitest::readLog();
    EXPECT_TRUE(log.contains("CTvnDiskApiBase::_GET_PROPERTY() failed with error: \"80072efd\""));
}

TEST_F(ScriptedRequests, WinHttpNumberInPlaceOfStatusIsMinusTwoForTheApiBases)
{
    platform::ScopedHttpTransport scoped(transport);
    transport->pushReply(12002);
    CTvnDiskApiBase disk;
    CTvnDiskOemInfo info;
    EXPECT_EQ(disk._GET_PROPERTY(QString(), QString(), &info), -2);
    EXPECT_EQ(transport->count(), 1);

    transport->pushReply(12029);
    CTvnTheaterApiBase theaterBase;
    QString token;
    EXPECT_EQ(theaterBase._GET_TOKEN(QStringLiteral("C2"), QString(), token, 260), -2);
    transport->pushReply(12029);
    CTvnTheaterTicketInfo ticket;
    EXPECT_EQ(theaterBase._GET_PROPERTY(QStringLiteral("C2"), QString(), &ticket), -2);
}

TEST_F(ScriptedRequests, ProxyOfTheEnvironmentIsUsedAndLoggedWithoutItsCredentials)
{
    platform::ScopedHttpTransport scoped(transport);
    setenv("https_proxy", "http://puser:ProxyPw-99@proxy.example:3128", 1);
    setenv("no_proxy", "intranet.example", 1);
    transport->pushReply(200, R"({"status":{"statusCode":200,"message":"OK"},"info":{"token":"t-proxy-1"}})");
    CTvnTheaterApiBase theaterBase;
    QString token;
    EXPECT_EQ(theaterBase._GET_TOKEN(QStringLiteral("C4"), QString(), token, 260), 200);
    unsetenv("https_proxy");
    unsetenv("no_proxy");
    const auto exchange = transport->lastExchange();
    EXPECT_EQ(exchange.proxy.proxy, QStringLiteral("http://puser:ProxyPw-99@proxy.example:3128"));
    EXPECT_EQ(exchange.proxy.bypass, QStringLiteral("intranet.example"));
    EXPECT_TRUE(apitest::readLog().contains(
        "CTvnTheaterApiBase::_GET_TOKEN() detected proxy \"http://proxy.example:3128\" and bypass list \"intranet.example\""));
    extraSecrets << QStringLiteral("ProxyPw-99") << token;
}

// An invalid listing bound is told once per value and run, not at every listing.
TEST_F(ScriptedRequests, AnInvalidListingBoundIsToldOnce)
{
    const auto warnings = [] { return apitest::readLog().count("is no byte count"); };
    {
        const testsupport::ScopedEnvVar env("VELMORA_LISTING_REPLY_LIMIT", QByteArray("lots"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(CNetwork::ListingReplyLimit(), CNetwork::DEFAULT_LISTING_REPLY_LIMIT);
        EXPECT_EQ(warnings(), 1);
    }
    const testsupport::ScopedEnvVar env("VELMORA_LISTING_REPLY_LIMIT", QByteArray("-5"));
    CNetwork::ListingReplyLimit();
    CNetwork::ListingReplyLimit();
    EXPECT_EQ(warnings(), 2) << "another value is told too";
}

TEST_F(ScriptedRequests, FailingStatusLogsResponseHeadersWithoutCookies)
{
    platform::ScopedHttpTransport scoped(transport);
    transport->pushReply(503, "busy", {{"Set-Cookie", "THEATER_TOKEN_CODE=cookie-secret-42"}, {"Retry-After", "5"}});
    CTvnTheaterApiBase theaterBase;
    QString token;
    EXPECT_EQ(theaterBase._GET_TOKEN(QStringLiteral("C3"), QString(), token, 260), 503);
    const QByteArray log = apitest::readLog();
    EXPECT_TRUE(log.contains("IServerXMLHTTPRequest2Ptr::send() failed with status: \"503\" with response headers:"));
    EXPECT_TRUE(log.contains("Retry-After: 5"));
    extraSecrets << QStringLiteral("cookie-secret-42");
}
