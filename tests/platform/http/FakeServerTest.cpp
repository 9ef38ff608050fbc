// The fake service itself: what later back-end and transfer tests rely on.
#include "HttpTestSupport.h"

#include "platform/Clock.h"
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <zlib.h>

using platform::HttpRequest;
using platform::HttpRequestError;
using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

class FakeServerTest : public ::testing::Test {
protected:
    // Runs after all members are built. A proxy named in the environment would otherwise take the
    // requests meant for the local server.
    FakeServerTest() { env.clearProxies(); }

    // Sends and folds both outcomes into one number, so a test can compare an HTTP status such as
    // 404 and a transport error such as 12002 in the same way. The same request may be passed
    // again, since each call opens it anew.
    int send(HttpRequest& request, const QString& method, const QString& path, const QByteArray& body = {})
    {
        request.open(method, server.url(path));
        request.setTimeouts(60000, 60000, 60000, 60000);
        try {
            request.send(body);
            return request.status();
        } catch (const HttpRequestError& error) {
            return error.code();
        }
    }

    // Raw request over a plain socket; returns what came back before the close.
    QByteArray raw(const QByteArray& bytes, bool closeEarly = false)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        // EXPECT rather than ASSERT, because an ASSERT can only return from a function without a
        // result.
        EXPECT_TRUE(socket.waitForConnected(60000));
        socket.write(bytes);
        socket.waitForBytesWritten(3000);
        // Closing here leaves the reply unread, so the caller must wait on the server before it
        // looks at what was recorded.
        if (closeEarly) {
            socket.disconnectFromHost();
            return {};
        }
        QByteArray reply;
        // The wait ends at the peer's close or after 3 s of silence. These limits are Qt's own and
        // are not divided by the fixture's clock.
        while (socket.waitForReadyRead(3000))
            reply += socket.readAll();
        return reply + socket.readAll();
    }

    // The order matters: scopedClock refers to clock and so follows it, and the server, declared
    // last, is destroyed first.
    ScopedEnv env;
    platform::ScaledClock clock{12}; // 60000 ms -> 5 s
    platform::ScopedClock scopedClock{clock};
    FakeServer server;
};

// Shows who answers when several could: a scripted reply goes before a handler, the longer handler
// prefix before the shorter, and the catch-all takes what is left. With nothing set up the answer
// is 404.
TEST_F(FakeServerTest, RoutesScriptsHandlersAndCatchAll)
{
    HttpRequest request;
    EXPECT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/nothing")), 404);

    server.addHandler("/tvapi/", [](const FakeRequest&) { return FakeResponse::json("{\"backend\":1}"); });
    server.addHandler("/tvapi/theater/", [](const FakeRequest&) { return FakeResponse::json("{\"theater\":1}"); });
    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(418, "teapot"); });
    // Good for one use, after which the "/tvapi/" handler answers the same path. The exact match
    // looks at the path without its query.
    server.reply("GET", "/tvapi/mkdir/", FakeResponse::text(503, "busy"), FakeServer::Match::Exact, 1);
    // The empty method matches whatever method is sent, here MOVE.
    server.reply("", "/tvapi/delete", FakeResponse::text(204, ""), FakeServer::Match::Prefix);

    EXPECT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/tvapi/mkdir/?path=%2Fa")), 503);
    EXPECT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/tvapi/mkdir/?path=%2Fa")), 200); // used up
    EXPECT_EQ(request.responseText(), QStringLiteral("{\"backend\":1}"));
    EXPECT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/tvapi/theater/getList/")), 200);
    EXPECT_EQ(request.responseText(), QStringLiteral("{\"theater\":1}")); // longest prefix
    EXPECT_EQ(send(request, QStringLiteral("MOVE"), QStringLiteral("/tvapi/delete/x")), 204);
    EXPECT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/other")), 418);

    const std::vector<FakeRequest> record = server.requests();
    // The unanswered "/nothing" is recorded too, at index 0, so the first mkdir is 1 and the MOVE
    // is 4. The query stays percent-encoded.
    ASSERT_EQ(record.size(), 6u);
    EXPECT_EQ(record[1].path, QByteArray("/tvapi/mkdir/"));
    EXPECT_EQ(record[1].query, QByteArray("path=%2Fa"));
    EXPECT_EQ(record[4].method, QByteArray("MOVE"));
}

TEST_F(FakeServerTest, BigUploadIsCountedAndHashedNotKept)
{
    // The body of 5 MiB and 3 bytes exceeds this 1 MiB limit, so only its size and checksums can
    // prove that it arrived whole.
    server.setBodyKeepLimit(1024 * 1024);
    server.reply("PUT", "/up", FakeResponse::text(201, ""));
    const QByteArray body = testsupport::patternBytes(7, 5 * 1024 * 1024 + 3);
    HttpRequest request;
    ASSERT_EQ(send(request, QStringLiteral("PUT"), QStringLiteral("/up"), body), 201);

    const FakeRequest seen = server.lastRequest();
    EXPECT_FALSE(seen.bodyKept);
    EXPECT_TRUE(seen.body.isEmpty());
    // A body that was not kept still counts as complete; the flag tells of the transfer, not of
    // the storage.
    EXPECT_TRUE(seen.complete);
    EXPECT_EQ(seen.bodySize, body.size());
    EXPECT_EQ(seen.bodyCrc32, quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    EXPECT_EQ(seen.bodyMd5, QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
}

TEST_F(FakeServerTest, StreamedDownloadMatchesThePattern)
{
    // The odd 5 bytes keep the length off a round block size, so a lost or repeated tail would
    // show.
    constexpr qint64 Length = 24 * 1024 * 1024 + 5;
    server.reply("GET", "/file", FakeResponse::pattern(Length));
    HttpRequest request;
    ASSERT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/file")), 200);
    const QByteArray body = request.responseBody();
    ASSERT_EQ(body.size(), Length);
    // The expected checksum comes from the length alone, independent of the bytes received.
    EXPECT_EQ(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
              testsupport::patternCrc32(Length));
    EXPECT_EQ(request.getResponseHeader(QStringLiteral("Content-Length")), QString::number(Length));
}

TEST_F(FakeServerTest, SlowReaderDelaysButReceivesAll)
{
    // The body fits the socket buffers at once, so the client waits under its
    // receive limit while the server reads: keep well below it.
    server.setReadRate(4 * 1024 * 1024);
    server.reply("POST", "/slow", FakeResponse::text(200, "ok"));
    const QByteArray body = testsupport::patternBytes(0, 512 * 1024);
    HttpRequest request;
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(send(request, QStringLiteral("POST"), QStringLiteral("/slow"), body), 200);
    // 512 KiB at 4 MiB a second takes about 125 ms; 80 leaves room for coarse timing and is still
    // far below the 5 s receive limit.
    EXPECT_GE(timer.elapsed(), 80);
    EXPECT_EQ(server.lastRequest().body, body);
}

TEST_F(FakeServerTest, ReaderThatStopsMakesTheSendTimeOut)
{
    // Replaces the fixture's clock until the test ends: the 60000 ms limits in send() become 60000
    // / 120 = 500 ms.
    platform::ScaledClock shortClock{120}; // 500 ms
    platform::ScopedClock useShortClock{shortClock};
    server.setReadRate(-1);
    server.reply("PUT", "/never", FakeResponse::text(201, ""));
    HttpRequest request;
    QElapsedTimer timer;
    timer.start();
    // Larger than every socket buffer on the way, so the sender must stall.
    EXPECT_EQ(send(request, QStringLiteral("PUT"), QStringLiteral("/never"), QByteArray(48 * 1024 * 1024, 'x')), 12002);
    EXPECT_LT(timer.elapsed(), 15000); // ends, rather than hanging
}

TEST_F(FakeServerTest, ClientGoneBeforeTheBodyIsRecordedIncomplete)
{
    // Announces 1000 bytes, sends 10 and closes.
    raw("PUT /part HTTP/1.0\r\nContent-Length: 1000\r\n\r\n0123456789", true);
    // raw() returned without waiting for the server, so lastRequest() could be read too early
    // without this.
    ASSERT_TRUE(server.waitForRequests(1));
    const FakeRequest seen = server.lastRequest();
    EXPECT_FALSE(seen.complete);
    EXPECT_EQ(seen.bodySize, 10);
    EXPECT_EQ(seen.body, QByteArray("0123456789"));
    EXPECT_TRUE(server.waitForNoConnections());
}

// The client here sends its body without waiting for the interim answer, and the server must still
// send 100 Continue first, then the final reply.
TEST_F(FakeServerTest, ExpectContinueAndRawReplyShape)
{
    // The empty last argument leaves out the Content-Type header.
    server.reply("POST", "/c", FakeResponse::text(200, "done", ""));
    const QByteArray reply = raw("POST /c HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n")) << reply.constData();
    EXPECT_TRUE(reply.endsWith("Content-Length: 4\r\nConnection: close\r\n\r\ndone")) << reply.constData();
    EXPECT_EQ(server.lastRequest().body, QByteArray("ab"));
}

TEST_F(FakeServerTest, ReplyWithoutContentLengthEndsAtTheClose)
{
    FakeResponse open = FakeResponse::text(200, "until close", "");
    open.contentLength = false;
    server.reply("GET", "/open", open);
    const QByteArray reply = raw("GET /open HTTP/1.0\r\n\r\n");
    // Compares the whole reply, so an unexpected header fails the test as surely as a missing one.
    EXPECT_EQ(reply, QByteArray("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil close"));
}

TEST_F(FakeServerTest, DelayedReplyWaits)
{
    FakeResponse late = FakeResponse::text(200, "late");
    late.delay = std::chrono::milliseconds(150);
    server.reply("GET", "/late", late);
    HttpRequest request;
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(send(request, QStringLiteral("GET"), QStringLiteral("/late")), 200);
    // Real time, with 10 ms of slack. A delay divided by the fixture's clock would be 12.5 ms and
    // fail here.
    EXPECT_GE(timer.elapsed(), 140);
}

TEST_F(FakeServerTest, RefusedPortHasNoListener)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, FakeServer::refusedPort());
    EXPECT_FALSE(socket.waitForConnected(3000));
    // A time-out would also make waitForConnected() return false; only the error tells that the
    // port refused at once.
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

} // namespace
