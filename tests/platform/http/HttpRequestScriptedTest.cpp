/*
 * Runs HttpRequest against a scripted transport in place of the network, to check what a request
 * hands down and what it makes of the result. A test queues a reply or failure, or sets a handler,
 * before it sends; afterwards it reads the recorded exchange or the request's status, headers and
 * body. The transport is installed before a request is constructed, because the request picks it
 * up then. Blocking sends finish inside send(), while asynchronous ones complete only as the test
 * thread processes events.
 */
#include "HttpTestSupport.h"

#include "support/ScriptedHttpTransport.h"
#include "platform/Clock.h"
#include "platform/HttpRequest.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using platform::HttpRequest;
using platform::HttpRequestError;
using testsupport::ScriptedHttpTransport;

namespace {

// Each scoped member follows the object it installs, so the installation is undone before that
// object goes. The transport is shared: the test keeps its own pointer for scripting and for
// reading the exchanges.
class HttpRequestScripted : public ::testing::Test {
protected:
    HttpRequestScripted() { env.clearProxies(); }

    ScopedEnv env;
    // Divides durations by 600, so a limit of 60000 ms reaches the transport as 100 ms.
    platform::ManualClock clock{QDateTime::currentDateTimeUtc(), 600};
    platform::ScopedClock scopedClock{clock};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    platform::ScopedHttpTransport scopedTransport{transport};
};

TEST_F(HttpRequestScripted, HandsTheExchangeToTheTransportAsPrepared)
{
    env.set("https_proxy", "http://proxy.example:3128");
    env.set("no_proxy", "localhost");
    // The path names no file on purpose: the exchange carries it as text, and the scripted
    // transport gets by without a certificate file.
    env.set("VELMORA_CA_FILE", "/nonexistent/ca.pem");

    HttpRequest request; // picks up the installed transport
    // The method is given in lower case and expected in upper case, while the escaped space in the
    // URL must stay as it is. A user with an empty password still makes credentials.
    request.open(QStringLiteral("propfind"), QStringLiteral("https://dav.example/a%20b/"), false,
                 QStringLiteral("user"), QString());
    request.setRequestHeader(QStringLiteral("Depth"), QStringLiteral("1"));
    request.setRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("text/xml"));
    request.setRequestHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    request.setTimeouts(60000, 60000, 30000, 0);
    request.send(QStringLiteral("<propfind/>"));

    const platform::HttpExchange ex = transport->lastExchange();
    EXPECT_EQ(ex.method, QByteArray("PROPFIND"));
    EXPECT_EQ(ex.url, QStringLiteral("https://dav.example/a%20b/"));
    ASSERT_TRUE(ex.credentials.has_value());
    EXPECT_EQ(ex.credentials->first, QStringLiteral("user"));
    EXPECT_EQ(ex.credentials->second, QString());
    const platform::HttpHeaderList expected = {{"Depth", "1"}, {"Content-Type", "text/xml"}, {"Connection", "close"}};
    // Compares the full list, so an added, dropped or reordered header fails.
    EXPECT_EQ(ex.headers, expected);
    EXPECT_EQ(ex.body, QByteArray("<propfind/>"));
    // Design durations pass through the clock seam (divisor 600); 0 stays "no limit".
    EXPECT_EQ(ex.resolveTimeout.count(), 100);
    EXPECT_EQ(ex.connectTimeout.count(), 100);
    // 30000 / 600 = 50.
    EXPECT_EQ(ex.sendTimeout.count(), 50);
    EXPECT_EQ(ex.receiveTimeout.count(), 0);
    EXPECT_EQ(ex.proxy.proxy, QStringLiteral("http://proxy.example:3128"));
    EXPECT_EQ(ex.proxy.bypass, QStringLiteral("localhost"));
    EXPECT_EQ(ex.caFile, QStringLiteral("/nonexistent/ca.pem"));
    EXPECT_TRUE(ex.followRedirects);

    // Set before open(), which must not put it back to the default.
    request.setFollowRedirects(false);
    request.open(QStringLiteral("GET"), QStringLiteral("https://dav.example/"));
    request.send();
    EXPECT_FALSE(transport->lastExchange().followRedirects);
}

TEST_F(HttpRequestScripted, NoCredentialsWithoutUserAndExplicitProxyWins)
{
    env.set("http_proxy", "http://proxy.example:3128");
    HttpRequest request;
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/"));
    // Empty values given explicitly mean no proxy at all, not a return to the one in the
    // environment.
    request.setProxy(QString(), QString());
    request.send();
    EXPECT_FALSE(transport->lastExchange().credentials.has_value());
    EXPECT_TRUE(transport->lastExchange().proxy.proxy.isEmpty());
    EXPECT_EQ(transport->lastExchange().resolveTimeout.count(), 100); // default 60000 ms
}

TEST_F(HttpRequestScripted, BlockingSendReturnsAScriptedWinHttpStatus)
{
    // A status >= 12000 in place of an HTTP status is a reply, not an error.
    transport->pushReply(12029);
    HttpRequest request;
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/"));
    EXPECT_NO_THROW(request.send());
    EXPECT_EQ(request.status(), 12029);
    EXPECT_EQ(request.readyState(), HttpRequest::Completed);
}

TEST_F(HttpRequestScripted, BlockingSendRaisesATransportFailure)
{
    transport->pushFailure(12007, QStringLiteral("Could not resolve host: a.example"));
    HttpRequest request;
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/"));
    try {
        request.send();
        // Without this, a send() that returned quietly would skip the catch block and its checks.
        FAIL() << "no error raised";
    } catch (const HttpRequestError& error) {
        EXPECT_EQ(error.code(), 12007);
        EXPECT_EQ(error.description(), QStringLiteral("Could not resolve host: a.example"));
    }
    // The body can still be read after a failure and is empty.
    EXPECT_TRUE(request.responseBody().isEmpty());
}

TEST_F(HttpRequestScripted, SendWithoutOpenIsAWrongState)
{
    HttpRequest request;
    try {
        request.send();
        FAIL() << "no error raised";
    } catch (const HttpRequestError& error) {
        EXPECT_EQ(error.code(), platform::HttpError::IncorrectHandleState);
    }
    // A second send after completion needs a new open() as well.
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/"));
    // Completes normally and uses up the open(), so the next send() throws.
    request.send();
    EXPECT_THROW(request.send(), HttpRequestError);
}

// An asynchronous send has no caller left to throw to, so the same kind of failure that a blocking
// send raises ends up in status().
TEST_F(HttpRequestScripted, AsynchronousFailureCompletesWithTheNumberAsStatus)
{
    transport->pushFailure(12002);
    HttpRequest request;
    int calls = 0;
    request.setOnReadyStateChange([&] { ++calls; });
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/"), true);
    request.send();
    // Processes events while it waits; the callback runs on this thread, so a plain int is enough
    // for the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 60000));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(request.status(), 12002);
    EXPECT_EQ(request.readyState(), HttpRequest::Completed);
}

TEST_F(HttpRequestScripted, ReopeningDropsAStaleCompletion)
{
    // Atomic because the handler reads it on the request's thread while the test sets it here.
    std::atomic<bool> release{false};
    transport->setHandler([&](const platform::HttpExchange& ex) {
        while (!release && ex.url.contains(QLatin1String("slow")))
            QThread::msleep(1);
        platform::HttpExchangeResult r;
        // Different numbers tell which exchange the request reports: 500 would be the dropped one.
        r.status = ex.url.contains(QLatin1String("slow")) ? 500 : 200;
        return r;
    });
    HttpRequest request;
    int calls = 0;
    request.setOnReadyStateChange([&] { ++calls; });
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/slow"), true);
    request.send();
    // Lets the first exchange finish just as the request is reopened, so its completion may
    // already be on its way when it has to be dropped.
    release = true;
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/fast"), true);
    request.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 60000));
    // Gives a stale completion time to arrive; without it the count could be 1 merely because the
    // second had not come yet.
    QTest::qWait(20);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(request.status(), 200);
}

TEST_F(HttpRequestScripted, ResponseHeadersAndText)
{
    // The byte E9 is é in ISO-8859-1 but no valid UTF-8 on its own, so the text comes out right
    // only if the charset is obeyed.
    transport->pushReply(200, "caf\xe9", {{"Content-Type", "text/plain; charset=ISO-8859-1"}, {"X-Multi", "a"}, {"x-multi", "b"}});
    HttpRequest request;
    request.open(QStringLiteral("GET"), QStringLiteral("http://a.example/"));
    request.send();
    EXPECT_EQ(request.responseText(), QString::fromUtf8("café"));
    // The lookup ignores case and joins repeated headers in order, whereas the full listing keeps
    // each line and its spelling.
    EXPECT_EQ(request.getResponseHeader(QStringLiteral("x-MULTI")), QStringLiteral("a, b"));
    EXPECT_EQ(request.getResponseHeader(QStringLiteral("Absent")), QString());
    EXPECT_EQ(request.getAllResponseHeaders(),
              QStringLiteral("Content-Type: text/plain; charset=ISO-8859-1\r\nX-Multi: a\r\nx-multi: b\r\n"));
}

} // namespace
