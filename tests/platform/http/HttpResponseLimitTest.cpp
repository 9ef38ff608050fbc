// The reply bound of HttpRequest: counted as bytes arrive, an announced length over
// it refused before the body, blocking and asynchronous alike.
#include "HttpTestSupport.h"

#include "platform/Clock.h"
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"
#include "support/ScriptedHttpTransport.h"

#include <QTest>

#include <gtest/gtest.h>

using platform::HttpRequest;
using platform::HttpRequestError;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

constexpr int kTooLarge = platform::HttpError::ResponseTooLarge;

class HttpResponseLimit : public ::testing::Test {
protected:
    HttpResponseLimit() { env.clearProxies(); }

    // A blocking GET with `limit`; the error number, or 0 with the body in `body`.
    int get(const QString& path, qint64 limit, QByteArray* body = nullptr)
    {
        HttpRequest request;
        request.open(QStringLiteral("GET"), server.url(path));
        request.setResponseLimit(limit);
        try {
            request.send();
        } catch (const HttpRequestError& error) {
            EXPECT_EQ(request.status(), error.code());
            return error.code();
        }
        if (body)
            *body = request.responseBody();
        return 0;
    }

    ScopedEnv env;
    // A hang the bound did not stop ends at a shortened receive time-out (12002).
    platform::ManualClock clock{QDateTime::currentDateTimeUtc(), 120};
    platform::ScopedClock scopedClock{clock};
    FakeServer server;
};

TEST_F(HttpResponseLimit, BodiesUpToTheBoundArriveWhole)
{
    server.reply("GET", "/exact", FakeResponse::pattern(1000));
    server.reply("GET", "/unannounced", FakeResponse::pattern(1000, false));
    QByteArray body;
    EXPECT_EQ(get(QStringLiteral("/exact"), 1000, &body), 0);
    EXPECT_EQ(body, testsupport::patternBytes(0, 1000));
    EXPECT_EQ(get(QStringLiteral("/unannounced"), 1000, &body), 0);
    EXPECT_EQ(body.size(), 1000);
    EXPECT_EQ(get(QStringLiteral("/unannounced"), 0, &body), 0); // no bound
}

TEST_F(HttpResponseLimit, TheTransferStopsAsSoonAsTheBoundIsCrossed)
{
    // More than the bound, then the server hangs: only a transfer that stops at the
    // bound returns ResponseTooLarge rather than a time-out.
    FakeResponse hang = FakeResponse::pattern(1024 * 1024, false);
    hang.stallAfter = 64 * 1024;
    server.reply("GET", "/hang", hang);
    EXPECT_EQ(get(QStringLiteral("/hang"), 1001 * 16, nullptr), kTooLarge);

    // An announced length over the bound: refused before a byte of the body.
    FakeResponse announced = FakeResponse::pattern(1024 * 1024);
    announced.stallAfter = 200; // headers only
    server.reply("GET", "/announced", announced);
    EXPECT_EQ(get(QStringLiteral("/announced"), 4096, nullptr), kTooLarge);
}

TEST_F(HttpResponseLimit, AsynchronousRequestsCompleteWithTheNumber)
{
    FakeResponse hang = FakeResponse::pattern(1024 * 1024, false);
    hang.stallAfter = 64 * 1024;
    server.reply("GET", "/hang", hang);
    HttpRequest request;
    bool done = false;
    request.setOnReadyStateChange([&] { done = true; });
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/hang")), true);
    request.setResponseLimit(4096);
    request.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(request.status(), kTooLarge);
    EXPECT_TRUE(request.responseBody().isEmpty());

    // open() clears the bound.
    server.reply("GET", "/small", FakeResponse::pattern(8192));
    done = false;
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/small")), true);
    request.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.responseBody().size(), 8192);
}

TEST_F(HttpResponseLimit, ATransportThatDoesNotCountIsBoundedToo)
{
    auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
    platform::HttpExchangeResult reply;
    reply.status = 200;
    reply.body = QByteArray(5000, 'x');
    transport->push(reply);
    HttpRequest request(transport);
    request.open(QStringLiteral("GET"), QStringLiteral("http://example.invalid/"));
    request.setResponseLimit(4999);
    try {
        request.send();
        ADD_FAILURE() << "no error raised";
    } catch (const HttpRequestError& error) {
        EXPECT_EQ(error.code(), kTooLarge);
    }
}

} // namespace
