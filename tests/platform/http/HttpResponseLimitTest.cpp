// The reply bound of HttpRequest: counted as bytes arrive, an announced length over
// it refused before the body, blocking and asynchronous alike.
#include "HttpTestSupport.h"

#include "platform/Clock.h"
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"
#include "support/ScriptedHttpTransport.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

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
    // A hang the bound did not stop ends at a shortened receive time-out (12002),
    // seconds still, as the server's thread must be run within it.
    platform::ScaledClock clock{12};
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    EXPECT_EQ(request.status(), kTooLarge);
    EXPECT_TRUE(request.responseBody().isEmpty());

    // open() clears the bound.
    server.reply("GET", "/small", FakeResponse::pattern(8192));
    done = false;
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/small")), true);
    request.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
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

TEST_F(HttpResponseLimit, AnObserverSeesTheBodyAsItArrives)
{
    server.reply("GET", "/body", FakeResponse::pattern(300000, false));
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        std::vector<platform::HttpBodyChunk> starts;
        QByteArray seen;
        std::thread::id observerThread;
        HttpRequest request;
        bool done = false;
        request.setOnReadyStateChange([&] { done = true; });
        request.open(QStringLiteral("GET"), server.url(QStringLiteral("/body")), true);
        request.setResponseObserver(
            [&](const platform::HttpBodyChunk& chunk) {
                observerThread = std::this_thread::get_id();
                if (chunk.newReply)
                    starts.push_back(chunk);
                else
                    seen.append(chunk.data, chunk.size);
            },
            keep);
        request.send();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        EXPECT_EQ(request.status(), 200);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].status, 200);
        EXPECT_EQ(seen, testsupport::patternBytes(0, 300000));
        EXPECT_NE(observerThread, std::this_thread::get_id()); // the transfer's thread
        EXPECT_EQ(request.responseBody().size(), keep ? 300000 : 0);
    }
}

// A stop made while the observer reads a piece (the request aborted from the
// observer itself, on the transfer's thread) ends the handing over: what libcurl
// has read beyond that piece reaches neither the observer nor the body, blocking
// and asynchronous alike.
TEST_F(HttpResponseLimit, AnObserverIsHandedNothingAfterTheStop)
{
    server.reply("GET", "/body", FakeResponse::pattern(8 * 1024 * 1024, false));
    for (const bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "blocking");
        std::atomic<int> afterStop{0};
        std::atomic<bool> stopped{false};
        {
            HttpRequest request;
            request.open(QStringLiteral("GET"), server.url(QStringLiteral("/body")), async);
            request.setResponseObserver([&](const platform::HttpBodyChunk& chunk) {
                if (chunk.newReply)
                    return;
                if (stopped.exchange(true)) {
                    ++afterStop;
                    return;
                }
                request.abort();
                // The server goes on sending meanwhile: libcurl has more to hand over.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            });
            if (async) {
                request.send();
                ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.load(); }, 60000));
            } else {
                EXPECT_THROW(request.send(), HttpRequestError);
            }
        } // the request's end awaits its transfer
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(afterStop.load(), 0);
    }
}

TEST_F(HttpResponseLimit, AnObserverSeesEachReplyOfAChallengeAndAWholeScriptedBody)
{
    server.on("GET", "/auth", [](const testsupport::FakeRequest& request) {
        if (!request.hasHeader("Authorization")) {
            FakeResponse challenge = FakeResponse::text(401, "who are you?");
            challenge.headers = {{"WWW-Authenticate", "Basic realm=\"x\""}};
            return challenge;
        }
        return FakeResponse::text(207, "<ok/>", "application/xml; charset=utf-8");
    });
    std::vector<int> replies;
    QByteArray last;
    HttpRequest request;
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/auth")), false, QStringLiteral("u"), QStringLiteral("p"));
    request.setResponseObserver([&](const platform::HttpBodyChunk& chunk) {
        if (chunk.newReply) {
            replies.push_back(chunk.status);
            last.clear();
            EXPECT_TRUE(chunk.status != 207 || chunk.contentType == "application/xml; charset=utf-8");
        } else {
            last.append(chunk.data, chunk.size);
        }
    });
    request.send();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), 207);
    EXPECT_EQ(last, "<ok/>");

    auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
    transport->pushReply(207, "<whole/>", {{"Content-Type", "text/xml"}});
    HttpRequest scripted(transport);
    scripted.open(QStringLiteral("GET"), QStringLiteral("http://example.invalid/"));
    replies.clear();
    last.clear();
    scripted.setResponseObserver(
        [&](const platform::HttpBodyChunk& chunk) {
            if (chunk.newReply)
                replies.push_back(chunk.status);
            else
                last.append(chunk.data, chunk.size);
        },
        false);
    scripted.send();
    EXPECT_EQ(replies, std::vector<int>{207});
    EXPECT_EQ(last, "<whole/>");
    EXPECT_TRUE(scripted.responseBody().isEmpty());
}

} // namespace
