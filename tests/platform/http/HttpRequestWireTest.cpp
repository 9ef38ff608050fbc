/*
 * Exercises HttpRequest over loopback connections to a scripted FakeServer and checks both ends:
 * what the server received and what the caller gets back. The usual path is to register a reply
 * for a method and path, open and send a request, then compare status, headers and body with the
 * request the server recorded. Failures reach the caller in two ways, which the tests pin
 * separately: a blocking send throws an HttpRequestError with a code, while an asynchronous one
 * completes and shows the same code as its status. Time-outs run on a replaceable clock, so limits
 * of a minute can pass in well under a second. Asynchronous completions need the sending thread to
 * run its event loop or pump its completion queue, so those tests wait by pumping.
 */
#include "HttpTestSupport.h"

#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using platform::HttpRequest;
using platform::HttpRequestError;
using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

// Design time-outs of 60000 ms become 5 s (divisor 12): ample for a loopback reply
// on a loaded machine. Tests of the time-outs themselves shorten them further.
class HttpWire : public ::testing::Test {
protected:
    // A proxy variable set on the machine would divert the requests away from the loopback server,
    // as the proxy test at the end shows, so each test starts with none.
    HttpWire() { env.clearProxies(); }

    // Blocking request with the design time-outs; returns the error number or 0.
    int sendBlocking(HttpRequest& request, const QString& method, const QString& url, const QByteArray& body = {},
                     int timeoutMs = 60000)
    {
        // open() stands outside the try block, so an error thrown there would leave this helper
        // instead of becoming a return value.
        request.open(method, url);
        request.setTimeouts(timeoutMs, timeoutMs, timeoutMs, timeoutMs);
        try {
            request.send(body);
            // 0 means that a reply arrived, not that it was a success: MKCOL returns 0 here with
            // status 201. Callers check status() themselves.
            return 0;
        } catch (const HttpRequestError& error) {
            return error.code();
        }
    }

    // Headers of `request` whose names are in `names`, in the order received.
    static std::vector<QByteArray> namesInOrder(const FakeRequest& request, const std::vector<QByteArray>& names)
    {
        // The spelling pushed is the one from `names`, whatever case the wire used, so results
        // compare directly with literals. Headers not listed, such as those the client adds by
        // itself, are skipped; a header sent twice appears twice, and a missing one makes the list
        // shorter.
        std::vector<QByteArray> seen;
        for (const auto& header : request.headers) {
            for (const QByteArray& name : names) {
                if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                    seen.push_back(name);
            }
        }
        return seen;
    }

    // Declaration order matters: scopedClock refers to clock, so clock must be built before it and
    // destroyed after it. The server comes last and is therefore the first to go, while the scaled
    // clock is still installed.
    ScopedEnv env;
    platform::ScaledClock clock{12};
    platform::ScopedClock scopedClock{clock};
    FakeServer server;
};

TEST_F(HttpWire, FormPostAndGetKeepTheHeaderOrder)
{
    server.reply("POST", "/form", FakeResponse::text(200, "ok"));
    server.reply("GET", "/get", FakeResponse::text(200, "ok"));
    const QByteArray form = "email=a%40b.example&password=x";

    HttpRequest post;
    post.open(QStringLiteral("POST"), server.url(QStringLiteral("/form")));
    // The caller sets the length itself. The checks below expect exactly one Content-Length on the
    // wire, in the caller's place in the order, so the client must not add a second one or move
    // this one.
    post.setRequestHeader(QStringLiteral("Content-Length"), QString::number(form.size()));
    post.setRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    post.setRequestHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    post.setRequestHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
    post.setRequestHeader(QStringLiteral("Authorization"), QStringLiteral("Basic dTpw"));
    post.send(form);
    EXPECT_EQ(post.status(), 200);

    HttpRequest get;
    get.open(QStringLiteral("GET"), server.url(QStringLiteral("/get")));
    get.setRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("text/xml"));
    get.setRequestHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    get.setRequestHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
    get.setRequestHeader(QStringLiteral("Cookie"), QStringLiteral("THEATER_TOKEN_CODE=T"));
    get.send();

    // Has to be an ASSERT: the indexing of requests() below is valid only when both requests were
    // recorded.
    ASSERT_EQ(server.requestCount(), 2);
    const std::vector<QByteArray> names = {"Content-Length", "Content-Type", "Connection", "Cache-Control", "Authorization", "Cookie"};
    const FakeRequest formRequest = server.requests()[0];
    // Only the listed names are compared, so further headers from the client may stand anywhere
    // between them. A listed header that is missing, doubled or moved fails the comparison.
    EXPECT_EQ(namesInOrder(formRequest, names),
              (std::vector<QByteArray>{"Content-Length", "Content-Type", "Connection", "Cache-Control", "Authorization"}));
    EXPECT_EQ(formRequest.header("Content-Length"), QByteArray::number(form.size()));
    EXPECT_EQ(formRequest.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(formRequest.body, form);
    // An Expect header would ask the server for an interim answer before the body is sent, a round
    // trip that this small form must not cost.
    EXPECT_FALSE(formRequest.hasHeader("Expect"));

    const FakeRequest getRequest = server.requests()[1];
    // Content-Type must survive on a GET although the request has no body to describe.
    EXPECT_EQ(namesInOrder(getRequest, names),
              (std::vector<QByteArray>{"Content-Type", "Connection", "Cache-Control", "Cookie"}));
    EXPECT_EQ(getRequest.method, QByteArray("GET"));
    EXPECT_EQ(getRequest.header("Cookie"), QByteArray("THEATER_TOKEN_CODE=T"));
}

TEST_F(HttpWire, LineBreaksInAHeaderCannotAddHeaders)
{
    server.reply("COPY", "/dav/a", FakeResponse::text(201, ""));
    HttpRequest request;
    request.open(QStringLiteral("COPY"), server.url(QStringLiteral("/dav/a")));
    request.setRequestHeader(QStringLiteral("Destination"), QStringLiteral("/dav/b\r\nX-Injected: 1\nX-Other: 2"));
    // Here the line break sits in the header's name. The test leaves open whether such a header is
    // dropped or rewritten, and asks only that no X-Forged header comes out of it.
    request.setRequestHeader(QStringLiteral("X-Name\r\nX-Forged"), QStringLiteral("v"));
    request.send();
    EXPECT_EQ(request.status(), 201);

    const FakeRequest seen = server.lastRequest();
    EXPECT_FALSE(seen.hasHeader("X-Injected"));
    EXPECT_FALSE(seen.hasHeader("X-Other"));
    EXPECT_FALSE(seen.hasHeader("X-Forged"));
    // Each CR and each LF becomes one space: the "\r\n" after /dav/b leaves two spaces, the lone
    // "\n" before X-Other leaves one. The text stays inside the value instead of starting a new
    // header line.
    EXPECT_EQ(seen.header("Destination"), QByteArray("/dav/b  X-Injected: 1 X-Other: 2"));
}

TEST_F(HttpWire, BlockingGetReadsStatusHeadersAndBody)
{
    FakeResponse response = FakeResponse::text(200, "{\"a\":1}", "application/json");
    response.headers.emplace_back("X-Request", "7");
    // The reply is registered under the bare path, yet it must answer the request below, which
    // carries a query.
    server.reply("GET", "/tvapi/x/", response);

    HttpRequest request;
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/tvapi/x/?path=%2Fa&mode=hidden"))), 0);
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.statusText(), QStringLiteral("OK"));
    EXPECT_EQ(request.responseText(), QStringLiteral("{\"a\":1}"));
    // Lookup by name ignores case, while the full header text in the next check keeps the server's
    // spelling and ends the line with CRLF.
    EXPECT_EQ(request.getResponseHeader(QStringLiteral("x-request")), QStringLiteral("7"));
    EXPECT_TRUE(request.getAllResponseHeaders().contains(QStringLiteral("X-Request: 7\r\n")));
    // The escape %2F must arrive as written. Decoding it to a slash, or escaping its percent sign
    // again, would change the target the server sees.
    EXPECT_EQ(server.lastRequest().target, QByteArray("/tvapi/x/?path=%2Fa&mode=hidden"));
    EXPECT_EQ(server.lastRequest().query, QByteArray("path=%2Fa&mode=hidden"));
}

TEST_F(HttpWire, AnyMethodWithOrWithoutBody)
{
    // The status depends on the method, so a request sent under the wrong method shows in the
    // status as well as in the recorded request.
    server.setCatchAll([](const FakeRequest& r) { return FakeResponse::text(r.method == "MKCOL" ? 201 : 207, "<x/>"); });
    const std::vector<std::pair<const char*, QByteArray>> table = {
        {"POST", "a=1"}, {"PUT", "file bytes"}, {"PUT", ""}, {"PROPFIND", "<propfind/>"}, {"MKCOL", ""},
        {"DELETE", ""}, {"COPY", ""}, {"MOVE", ""}, {"LINK", ""}, {"HEAD", ""},
    };
    for (const auto& [method, body] : table) {
        SCOPED_TRACE(method);
        HttpRequest request;
        ASSERT_EQ(sendBlocking(request, QString::fromLatin1(method), server.url(QStringLiteral("/dav/a")), body), 0);
        const FakeRequest seen = server.lastRequest();
        EXPECT_EQ(seen.method, QByteArray(method));
        EXPECT_EQ(seen.body, body);
        // `method` is a plain char pointer; wrapping it in a QByteArray compares the text rather
        // than two addresses.
        EXPECT_EQ(request.status(), QByteArray(method) == "MKCOL" ? 201 : 207);
        // The catch-all hands out "<x/>" for HEAD too, but a reply to HEAD has no body in HTTP.
        // The client must report an empty one and must not wait for bytes that will not come.
        EXPECT_EQ(request.responseBody(), QByteArray(method) == "HEAD" ? QByteArray() : QByteArray("<x/>"));
        if (!body.isEmpty()) { // no type the caller did not ask for
            EXPECT_FALSE(seen.hasHeader("Content-Type"));
        }
    }
}

TEST_F(HttpWire, BodyWithoutContentLengthIsReadToTheEnd)
{
    server.reply("GET", "/big", FakeResponse::pattern(300 * 1024, false));
    HttpRequest request;
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/big"))), 0);
    EXPECT_EQ(request.status(), 200);
    // With no declared length the client cannot count down to the end, so it has to go on
    // collecting until the server finishes. Comparing the bytes and not just the size also catches
    // blocks that were lost and replaced by others.
    EXPECT_EQ(request.responseBody(), testsupport::patternBytes(0, 300 * 1024));
}

TEST_F(HttpWire, ReplyTextFollowsItsCharset)
{
    // The first row names no charset and is expected to be read as UTF-8. The last one puts the
    // charset in quotes, which must be stripped before the name is looked up. In the Shift_JIS row
    // six bytes become three characters.
    const struct {
        QByteArray contentType;
        QByteArray body;
        QString text;
    } table[] = {
        {"text/plain", "\xe6\x97\xa5\xe6\x9c\xac \xc3\xa4", QString::fromUtf8("日本 ä")},
        {"application/json; charset=UTF-8", "\xe6\x97\xa5", QString::fromUtf8("日")},
        {"text/plain; charset=Shift_JIS", "\x93\xfa\x96\x7b\x8c\xea", QString::fromUtf8("日本語")},
        {"text/xml; charset=\"ISO-8859-1\"", "caf\xe9", QString::fromUtf8("café")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.contentType.constData());
        server.reply("GET", "/text", FakeResponse::text(200, row.body, row.contentType));
        HttpRequest request;
        ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/text"))), 0);
        EXPECT_EQ(request.responseText(), row.text);
        // Decoding must not touch the raw body: responseBody() still returns the bytes as sent,
        // whatever charset responseText() applied.
        EXPECT_EQ(request.responseBody(), row.body);
    }
}

TEST_F(HttpWire, StalledServerTimesOutBlocking)
{
    // Installed over the fixture's clock for the rest of this test: 60000 ms divided by 120 gives
    // 500 ms. The bound of 3000 ms below leaves a busy machine room and still lies under the 5 s
    // that the fixture's own clock would allow.
    platform::ScaledClock shortClock{120}; // 500 ms
    platform::ScopedClock useShortClock{shortClock};
    server.reply("GET", "/stall", FakeResponse::stalled());
    HttpRequest request;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/stall"))), 12002);
    EXPECT_LT(timer.elapsed(), 3000);
    // One request on the server's side means that the client did not quietly try again after the
    // time-out.
    EXPECT_EQ(server.requestCount(), 1);

    // A server that hangs in the middle of the body.
    FakeResponse hang = FakeResponse::pattern(1024 * 1024);
    // The reply has begun and 4096 bytes are out before the silence starts, so this covers the
    // limit on receiving a body, not the wait for a first answer. The same request object is
    // opened again after its failed send.
    hang.stallAfter = 4096;
    server.reply("GET", "/hang", hang);
    timer.restart();
    EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/hang"))), 12002);
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(HttpWire, StalledServerTimesOutAsynchronously)
{
    platform::ScaledClock shortClock{120}; // 500 ms
    platform::ScopedClock useShortClock{shortClock};
    server.reply("GET", "/stall", FakeResponse::stalled());
    HttpRequest request;
    bool done = false;
    // The handler runs from this thread's event loop, which qWaitFor turns below. A plain wait on
    // `done` without that loop would not see it change.
    request.setOnReadyStateChange([&] { done = true; });
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/stall")), true);
    request.setTimeouts(60000, 60000, 60000, 60000);
    request.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    // No exception here: send() has long returned, so the time-out code takes the place of the
    // HTTP status once the request is completed.
    EXPECT_EQ(request.status(), 12002);
    EXPECT_EQ(request.readyState(), HttpRequest::Completed);
}

TEST_F(HttpWire, IdleLimitsAreMeasuredOnTheClockSeam)
{
    // Time-outs of a full minute: only the test clock, moved on while the server
    // holds its reply back, can make them pass within the test's patience.
    platform::ScaledClock clock(1);
    // Divisor 1 leaves 60000 ms at a full minute, so the fixture's clock has to be covered here.
    // `jumps` is declared after the clock its callback moves, and so is destroyed before it.
    platform::ScopedClock scoped(clock);
    testsupport::ScopedStallJumps jumps(server, [&clock](std::chrono::milliseconds d) { clock.jump(d); });
    server.reply("GET", "/stall", FakeResponse::stalled());
    FakeResponse hang = FakeResponse::pattern(1024 * 1024);
    hang.stallAfter = 4096;
    server.reply("GET", "/hang", hang);
    for (const char* path : {"/stall", "/hang"}) {
        SCOPED_TRACE(path);
        HttpRequest request;
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QString::fromLatin1(path))), 12002);
        // Half of the real minute: a client that measured its limits on the system's time instead
        // of the replaceable clock would take about 60 s and fail here.
        EXPECT_LT(timer.elapsed(), 30000);
    }
}

TEST_F(HttpWire, SlowButSteadyReplyIsNoTimeout)
{
    // 192 KiB at 48 KiB/s takes ~4 s, twice the idle limit (2 s here, which no
    // pause of a busy machine reaches), with data moving all the time: the limits
    // are idle limits, not a whole-transfer one.
    platform::ScaledClock shortClock{30};
    platform::ScopedClock useShortClock{shortClock};
    FakeResponse slow = FakeResponse::pattern(192 * 1024);
    slow.writeRate = 48 * 1024;
    server.reply("GET", "/slow", slow);
    HttpRequest request;
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/slow"))), 0);
    // A return of 0 alone would not show a reply cut short, so the size is checked against the
    // full 196608 bytes.
    EXPECT_EQ(request.responseBody().size(), 192 * 1024);
}

TEST_F(HttpWire, AWholeLimitEndsATrickleThatNoIdleLimitCatches)
{
    // A hundred bytes a second in short header lines, for seconds: never idle (the
    // idle limits let it run, see above), yet a request with a whole limit (600 ms
    // here, a minute by design) ends within it.
    platform::ScaledClock clock{100};
    platform::ScopedClock scoped{clock};
    FakeResponse trickle = FakeResponse::text(200, QByteArray(60, 't'));
    for (int line = 0; line < 40; ++line)
        trickle.headers.emplace_back("X-Line-" + QByteArray::number(line), "slow");
    trickle.writeRate = 100;
    server.reply("GET", "/trickle", trickle);
    HttpRequest bounded;
    // Set before sendBlocking() calls open(), so the test also relies on open() keeping this
    // limit.
    bounded.setTotalTimeout(60000);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(sendBlocking(bounded, QStringLiteral("GET"), server.url(QStringLiteral("/trickle"))), 12002);
    EXPECT_LT(timer.elapsed(), 4000) << "the trickle alone lasts eight seconds";
}

TEST_F(HttpWire, ClosedPortCannotConnect)
{
    // The port comes from the server helper as one that refuses connections, so the failure
    // arrives at once and no time-out takes part in it.
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(FakeServer::refusedPort());
    HttpRequest blocking;
    EXPECT_EQ(sendBlocking(blocking, QStringLiteral("GET"), url), 12029);

    HttpRequest async;
    bool done = false;
    async.setOnReadyStateChange([&] { done = true; });
    async.open(QStringLiteral("GET"), url, true);
    async.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    EXPECT_EQ(async.status(), 12029);
}

TEST_F(HttpWire, DroppedConnectionIsAConnectionError)
{
    server.reply("GET", "/drop", FakeResponse::dropped());
    FakeResponse cut = FakeResponse::pattern(1024 * 1024);
    // The connection closes after 4096 bytes of a 1 MiB body. The part already received must not
    // pass for a complete, short reply; it counts as the same error as a connection dropped
    // without an answer.
    cut.closeAfter = 4096;
    server.reply("GET", "/cut", cut);
    HttpRequest request;
    EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/drop"))), 12030);
    EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/cut"))), 12030);
}

TEST_F(HttpWire, CertificatesAreAlwaysChecked)
{
    FakeServer trusted(FakeServer::Tls::TestCa);
    FakeServer stranger(FakeServer::Tls::Untrusted);
    trusted.reply("GET", "/", FakeResponse::text(200, "secure"));
    stranger.reply("GET", "/", FakeResponse::text(200, "secure"));

    HttpRequest request;
    // The system's store knows nothing of the test CA.
    EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), trusted.url()), 12175);

    // Must come after the first attempt, which relies on the test CA still being unknown. It stays
    // in force to the end of the test, and the stranger's certificate has to fail even so.
    testsupport::ScopedTestCa testCa;
    EXPECT_EQ(sendBlocking(request, QStringLiteral("GET"), stranger.url()), 12175);
    // No request was recorded, so the refusal came during the handshake, before a path, header or
    // body could reach the server.
    EXPECT_EQ(stranger.requestCount(), 0);
    // The same request object was refused by this same server above, so an earlier failure must
    // not stick to either of them.
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), trusted.url()), 0);
    EXPECT_EQ(request.responseText(), QStringLiteral("secure"));
    EXPECT_TRUE(trusted.lastRequest().tls);
    // The certificate names 127.0.0.1 and localhost, nothing else.
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), QStringLiteral("https://localhost:%1/").arg(trusted.port())), 0);
}

// Sends asynchronously on the calling thread and runs its event loop until the
// completion; returns the thread the completion ran on.
QThread* completionThreadOf(const QString& url)
{
    HttpRequest request;
    QThread* seen = nullptr;
    QEventLoop loop;
    // The thread is noted inside the handler, the one place where it can be seen. The captured
    // locals outlive the wait because this function does not return before the loop has ended.
    request.setOnReadyStateChange([&] {
        seen = QThread::currentThread();
        loop.quit();
    });
    request.open(QStringLiteral("GET"), url, true);
    request.send();
    EXPECT_EQ(request.readyState(), HttpRequest::Loaded); // never completed inside send()
    // A quit() given before exec() has no effect, so entering the loop after the completion would
    // wait forever. The test turns a wrong early completion into a failed check instead of a hang.
    if (request.readyState() != HttpRequest::Completed)
        loop.exec();
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.responseText(), QStringLiteral("listing"));
    return seen;
}

TEST_F(HttpWire, AsynchronousCompletionArrivesOnTheSendingThread)
{
    FakeResponse reply = FakeResponse::text(200, "listing");
    // The short delay keeps the answer from being ready while send() is still running, so the
    // completion has to come through the event loop.
    reply.delay = std::chrono::milliseconds(20);
    server.reply("GET", "/list", reply);
    const QString url = server.url(QStringLiteral("/list"));

    EXPECT_EQ(completionThreadOf(url), QThread::currentThread());

    QThread worker;
    QThread* seen = nullptr;
    // `anchor` lives on the worker, so a call queued to it runs in the worker's event loop. The
    // blocking connection holds this thread until the lambda has returned, which keeps the
    // captured references valid and makes `seen` ready to read.
    QObject anchor;
    anchor.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&anchor, [&] { seen = completionThreadOf(url); }, Qt::BlockingQueuedConnection);
    worker.quit();
    // The worker must have finished before `anchor` and the QThread itself are destroyed at the
    // end of the test.
    worker.wait();
    EXPECT_EQ(seen, &worker);
}

TEST_F(HttpWire, AbortStopsAnAsynchronousTransfer)
{
    // 64 MiB at 256 KiB a second would take 256 s, so the transfer is certain to be under way when
    // abort() comes.
    FakeResponse slow = FakeResponse::pattern(64 * 1024 * 1024);
    slow.writeRate = 256 * 1024;
    server.reply("GET", "/slow", slow);

    HttpRequest request;
    int calls = 0;
    // Registered before open(), and still expected to count 0 at the end: neither open() nor
    // send() calls the handler, and an aborted request does not report a completion.
    request.setOnReadyStateChange([&] { ++calls; });
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/slow")), true);
    request.send();
    ASSERT_TRUE(server.waitForRequests(1));
    QTest::qWait(50);
    request.abort();
    EXPECT_EQ(request.readyState(), HttpRequest::Uninitialized);
    // A reset state alone would not prove that the transfer stopped. The server must also see its
    // connection go, well before the 256 s the reply would need.
    EXPECT_TRUE(server.waitForNoConnections(std::chrono::seconds(60)));
    // Turns the event loop once more, so that a completion wrongly left in the queue would run now
    // and be counted.
    QTest::qWait(50);
    EXPECT_EQ(calls, 0);
}

TEST_F(HttpWire, DestroyingARequestInFlightDropsItsCompletion)
{
    server.reply("GET", "/stall", FakeResponse::stalled());
    server.reply("GET", "/fast", FakeResponse::text(200, "fast"));
    // Declared outside the blocks because a late handler would still refer to it after its request
    // is gone.
    int calls = 0;
    {
        HttpRequest request;
        request.setOnReadyStateChange([&] { ++calls; });
        request.open(QStringLiteral("GET"), server.url(QStringLiteral("/stall")), true);
        request.send();
        ASSERT_TRUE(server.waitForRequests(1));
    }
    // A completion queued just before the request went away finds nothing.
    {
        HttpRequest request;
        request.setOnReadyStateChange([&] { ++calls; });
        request.open(QStringLiteral("GET"), server.url(QStringLiteral("/fast")), true);
        request.send();
        ASSERT_TRUE(server.waitForRequests(2));
        // Sleeps without turning the event loop: the reply can arrive and its completion can be
        // queued for this thread, but not delivered. The request is then destroyed, and the
        // qWait() below gives the leftover completion its chance to run.
        QThread::msleep(50);
    }
    QTest::qWait(50);
    EXPECT_EQ(calls, 0);

    // The handler may destroy its own request.
    auto owned = std::make_unique<HttpRequest>();
    // The count goes up before reset(), since the captures may disappear together with the request
    // that holds the handler. Nothing in the lambda is touched after that.
    owned->setOnReadyStateChange([&] {
        ++calls;
        owned.reset();
    });
    owned->open(QStringLiteral("GET"), server.url(QStringLiteral("/fast")), true);
    owned->send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 60000));
    EXPECT_EQ(owned, nullptr);
}

TEST_F(HttpWire, AbortFromAnotherThreadEndsABlockingSend)
{
    FakeResponse slow = FakeResponse::pattern(64 * 1024 * 1024);
    slow.writeRate = 256 * 1024;
    server.reply("GET", "/slow", slow);

    HttpRequest request;
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/slow")));
    std::promise<int> outcome;
    // send() blocks on this second thread, and the promise carries its outcome back: 0 for a
    // normal return, otherwise the code. The main thread waits until the server has seen the
    // request, so abort() meets a send in progress.
    std::thread sender([&] {
        try {
            request.send();
            outcome.set_value(0);
        } catch (const HttpRequestError& error) {
            outcome.set_value(error.code());
        }
    });
    ASSERT_TRUE(server.waitForRequests(1));
    request.abort();
    std::future<int> result = outcome.get_future();
    // Taken before join(), because join() would wait for the whole 256 s transfer if abort() had
    // no effect, and the 3 s verdict would be lost.
    const bool ended = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    sender.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.get(), 12030);
}

// A request ends at the stop of the thread that sent it, whatever it waits for and
// whoever asks for the stop: blocking, or asynchronous (its completion comes with
// 12030 while the thread pumps); one sent once the stop was asked ends at once. The
// one request sent past its thread's stop on purpose is left alone by the stop and
// ends within its own limit instead.
TEST_F(HttpWire, ARequestEndsAtTheStopOfItsThread)
{
    server.reply("GET", "/stall", FakeResponse::stalled());
    server.reply("GET", "/answer", FakeResponse::text(200, "answered"));
    static constexpr int kLong = 600000;    // every idle limit: 50 s on this clock, past any stop
    static constexpr int kPastStop = 24000; // 2 s on this clock, well inside the stop's wait
    // The third and fourth rows differ only in the limit: both send to a path that answers at
    // once, but with limit 0 the stop wins (12030) and with kLong the answer does (200). In the
    // last row the 2 s limit must end the request, as the idle limits of 50 s are far longer.
    const struct {
        const char* name;
        bool async;
        bool sentAfterTheStop;
        int pastStopLimit;
        const char* path;
        int outcome; // the status, or the error a blocking send raised
    } cases[] = {
        {"blocking", false, false, 0, "/stall", 12030},
        {"asynchronous", true, false, 0, "/stall", 12030},
        {"sent after the stop", false, true, 0, "/answer", 12030},
        {"past the stop, answered", false, true, kLong, "/answer", 200},
        {"past the stop, never answered", false, true, kPastStop, "/stall", 12002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's count runs on through all the cases, and not every case has to add to it,
        // so each takes its own starting point.
        const int before = server.requestCount();
        // Shared with a thread a failing case leaves running.
        auto outcome = std::make_shared<std::atomic<int>>(-1);
        const QString url = server.url(QString::fromLatin1(c.path));
        platform::StoppableThread thread(QStringLiteral("sender"));
        // The values are captured by copy, as the thread may outlast this pass of the loop and its
        // locals. The two limits are static constants and need no capture.
        ASSERT_TRUE(thread.start([async = c.async, afterTheStop = c.sentAfterTheStop, limit = c.pastStopLimit, url,
                                  outcome](const platform::StopToken& stop) {
            // A wake need not mean a stop, so the loop asks again after each one. The hour is only
            // an upper bound for a single wait.
            while (afterTheStop && !stop.isStopping())
                stop.waitForWake(std::chrono::hours(1));
            HttpRequest request;
            request.open(QStringLiteral("GET"), url, async);
            request.setTimeouts(kLong, kLong, kLong, kLong);
            request.setPastStopLimit(limit);
            // Manual reset keeps the event set, so a completion that comes before pumpUntil()
            // starts is not missed.
            platform::Event done(platform::Event::ManualReset);
            request.setOnReadyStateChange([&done] { done.set(); });
            try {
                request.send();
                // The completion is delivered only while this thread pumps its queue; without the
                // pump, status() would be read before the request had ended.
                if (async)
                    platform::CompletionQueue::pumpUntil(done, std::chrono::milliseconds(kLong));
                *outcome = request.status();
            } catch (const HttpRequestError& error) {
                *outcome = error.code();
            }
        }));
        // An ordinary case is stopped once its request is in flight. The others send only after
        // the stop was asked, so waiting for their request here would hold up the very stop they
        // wait for.
        if (!c.sentAfterTheStop) {
            ASSERT_TRUE(server.waitForRequests(before + 1));
        }
        EXPECT_TRUE(thread.stop(std::chrono::minutes(1))) << "the request outlived its thread's stop";
        EXPECT_EQ(outcome->load(), c.outcome);
    }
}

TEST_F(HttpWire, CredentialsAnswerAChallengeThenGoAtOnceWhereBasicWasAsked)
{
    server.on("GET", "/private", [](const FakeRequest& r) {
        if (r.header("Authorization") != "Basic dTpw") {
            FakeResponse challenge = FakeResponse::text(401, "who?");
            challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"velmora\"");
            return challenge;
        }
        return FakeResponse::text(200, "welcome");
    });
    server.reply("GET", "/public", FakeResponse::text(200, "open"));

    // A server never met before: the credentials answer its challenge only.
    HttpRequest request;
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/private")), false, QStringLiteral("u"), QStringLiteral("p"));
    request.send();
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.responseText(), QStringLiteral("welcome"));
    // Two requests: the bare one that drew the 401, and its repeat with credentials. All the
    // single-request checks that follow depend on this exchange having taken place first.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(server.requests()[1].header("Authorization"), QByteArray("Basic dTpw"));

    // It asked for Basic: from now on they go with the first request. An empty
    // password still goes as "login:" (refused in one request, as the server asks
    // for the same again); non-ASCII goes as UTF-8.
    struct Case {
        QString login, password;
        int status;
        QByteArray authorization;
    };
    const std::vector<Case> cases{
        {QStringLiteral("u"), QStringLiteral("p"), 200, "Basic dTpw"},
        {QStringLiteral("u"), QString(), 401, "Basic dTo="},
        {QString::fromUtf8("\u00fc"), QStringLiteral("p"), 401, "Basic " + QByteArray("\xc3\xbc:p").toBase64()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization.toStdString());
        // Starts the count again, so that the check for one request covers this case alone.
        server.clearRequests();
        request.open(QStringLiteral("GET"), server.url(QStringLiteral("/private")), false, c.login, c.password);
        request.send();
        EXPECT_EQ(request.status(), c.status);
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.lastRequest().header("Authorization"), c.authorization);
    }

    // The caller's own Authorization header is never doubled.
    server.clearRequests();
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/private")), false, QStringLiteral("other"), QStringLiteral("x"));
    // The login given to open() would be refused by the handler, so the 200 below shows that the
    // caller's header was the one sent.
    request.setRequestHeader(QStringLiteral("Authorization"), QStringLiteral("Basic dTpw"));
    request.send();
    EXPECT_EQ(request.status(), 200);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.lastRequest().headerCount("Authorization"), 1);

    // Another server that never asked: the credentials never leave.
    FakeServer other;
    other.reply("GET", "/public", FakeResponse::text(200, "open"));
    request.open(QStringLiteral("GET"), other.url(QStringLiteral("/public")), false, QStringLiteral("u"), QStringLiteral("p"));
    request.send();
    EXPECT_EQ(request.status(), 200);
    ASSERT_EQ(other.requestCount(), 1);
    // The request has just learned to send Basic at once to the first server. That knowledge must
    // hold for that server alone and not travel with the request object.
    EXPECT_FALSE(other.lastRequest().hasHeader("Authorization"));
}

TEST_F(HttpWire, RedirectsStayOnTheSameOrigin)
{
    FakeServer elsewhere;
    // Answers 200 on every path, so a redirect that was followed here would show in the status and
    // in the request count.
    elsewhere.setCatchAll([](const FakeRequest&) { return FakeResponse::text(200, "elsewhere"); });

    FakeResponse local = FakeResponse::text(302, "");
    local.headers.emplace_back("Location", "/b");
    server.reply("GET", "/a", local);
    server.reply("GET", "/b", FakeResponse::text(200, "here"));
    FakeResponse away = FakeResponse::text(301, "");
    away.headers.emplace_back("Location", elsewhere.url(QStringLiteral("/x")).toUtf8());
    server.reply("GET", "/away", away);

    HttpRequest request;
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/a"))), 0);
    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(request.responseText(), QStringLiteral("here"));

    // A redirect lookup follows nothing.
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/a")));
    request.setFollowRedirects(false);
    request.send();
    EXPECT_EQ(request.status(), 302);
    EXPECT_EQ(request.getResponseHeader(QStringLiteral("Location")), QStringLiteral("/b"));
    // The setting would otherwise stay on the object, and the next check would see the bare 301
    // simply because following was off, not because the origin differs.
    request.setFollowRedirects(true);

    // Another port is another origin: the redirect itself is the reply.
    request.open(QStringLiteral("GET"), server.url(QStringLiteral("/away")), false, QStringLiteral("u"), QStringLiteral("p"));
    request.send();
    EXPECT_EQ(request.status(), 301);
    EXPECT_EQ(request.getResponseHeader(QStringLiteral("Location")), elsewhere.url(QStringLiteral("/x")));
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(HttpWire, ProxyFromTheEnvironmentAndItsBypassList)
{
    FakeServer proxy;
    proxy.setCatchAll([](const FakeRequest&) { return FakeResponse::text(200, "via proxy"); });
    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(200, "direct"); });
    env.set("http_proxy", proxy.origin().toUtf8());

    HttpRequest request;
    // Names under .invalid are reserved and do not resolve, so an answer can come only from the
    // proxy. The client must leave the name lookup to it.
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), QStringLiteral("http://velmora.invalid/p?q=1")), 0);
    EXPECT_EQ(request.responseText(), QStringLiteral("via proxy"));
    // A proxy receives the full URL as its target instead of the path alone, since it has to learn
    // from it which host is meant.
    EXPECT_EQ(proxy.lastRequest().target, QByteArray("http://velmora.invalid/p?q=1"));

    // http_proxy is still set, so only the bypass list can explain the direct answer. The change
    // must also take effect on a request object that has already used the proxy.
    env.set("NO_PROXY", "127.0.0.1");
    ASSERT_EQ(sendBlocking(request, QStringLiteral("GET"), server.url(QStringLiteral("/d"))), 0);
    EXPECT_EQ(request.responseText(), QStringLiteral("direct"));
    EXPECT_EQ(proxy.requestCount(), 1);
}

} // namespace
