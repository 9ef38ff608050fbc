// The blocking push/pull transfer itself: stalls, aborts, slow peers and peers
// that go away. Kept first: every other request test rests on it.
#include "WhxTestSupport.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <zlib.h>

using testsupport::FakeResponse;
using testsupport::FakeServer;

BodyDigest readAll(CWHXHttpFile& file, std::size_t block)
{
    BodyDigest digest;
    digest.crc = quint32(crc32(0, nullptr, 0));
    std::vector<char> buffer(block);
    for (;;) {
        const std::size_t n = file.Read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        digest.crc = quint32(crc32(digest.crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n)));
        digest.size += qint64(n);
    }
    return digest;
}

TEST(WhxPushPull, StalledServerTimesOutWithinTheReceiveTimeout)
{
    FakeServer server;
    server.reply("GET", "/stall", FakeResponse::stalled());
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/stall"));
    file->SetTimeouts(0ms, 2000ms, 2000ms, 250ms);
    file->SendRequest();

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(whxError([&] { file->ReceiveResponse(); }), WHX_ERROR_TIMEOUT);
    EXPECT_GE(timer.elapsed(), 240);
    EXPECT_LT(timer.elapsed(), 2000);
    // The request is finished: later calls fail the same way and the server sees
    // the connection go.
    EXPECT_EQ(whxError([&] { file->Read(nullptr, 0); }), WHX_ERROR_TIMEOUT);
    EXPECT_TRUE(server.waitForNoConnections(60s));
}

TEST(WhxPushPull, ServerStallingMidBodyTimesOutAfterTheBytesThatArrived)
{
    FakeServer server;
    FakeResponse stalling = FakeResponse::pattern(1024 * 1024);
    stalling.stallAfter = 100 * 1024;
    server.reply("GET", "/half", stalling);
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/half"));
    // The receive limit also bounds the wait for the head: room for a busy machine.
    file->SetTimeouts(0ms, 2000ms, 2000ms, 2000ms);
    file->SendRequest();
    file->ReceiveResponse();

    QByteArray received;
    QElapsedTimer timer;
    const uint32_t error = whxError([&] {
        std::vector<char> buffer(16 * 1024);
        timer.start();
        while (const std::size_t n = file->Read(buffer.data(), buffer.size())) {
            received.append(buffer.data(), qsizetype(n));
            timer.restart();
        }
    });
    EXPECT_EQ(error, WHX_ERROR_TIMEOUT);
    EXPECT_LT(timer.elapsed(), 10000) << "the server stalls for good";
    EXPECT_GT(received.size(), 0);
    EXPECT_LT(received.size(), 100 * 1024);
    EXPECT_EQ(received, testsupport::patternBytes(0, received.size()));
}

TEST(WhxPushPull, DefaultTimeoutsComeFromTheClockSeam)
{
    // The default time-outs are asked of the clock seam, and the receive deadline
    // reads it: a silent server times out once the seam's time has passed, which the
    // clock makes happen at once while the server holds its reply back.
    struct RecordingClock : platform::ScaledClock {
        RecordingClock() : ScaledClock(1) {}
        std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override
        {
            std::lock_guard lock(mutex);
            asked.push_back(nominal);
            return nominal;
        }
        mutable std::mutex mutex;
        mutable std::vector<std::chrono::milliseconds> asked;
    } clock;
    platform::ScopedClock scoped(clock);
    FakeServer server;
    testsupport::ScopedStallJumps jumps(server, [&clock](std::chrono::milliseconds d) { clock.jump(d); });
    server.reply("GET", "/stall", FakeResponse::stalled());
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/stall"));
    {
        std::lock_guard lock(clock.mutex);
        EXPECT_NE(std::find(clock.asked.begin(), clock.asked.end(), 30000ms), clock.asked.end());
        EXPECT_NE(std::find(clock.asked.begin(), clock.asked.end(), 60000ms), clock.asked.end());
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(whxError([&] {
                  file->SendRequest();
                  file->ReceiveResponse();
              }),
              WHX_ERROR_TIMEOUT);
    EXPECT_LT(timer.elapsed(), 20000) << "far below the 30-s default: the seam's time passed";
}

TEST(WhxPushPull, AServerThatStopsReadingTimesOutWithinTheSendTimeout)
{
    FakeServer server;
    server.setReadRate(-1);
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("PUT"), QStringLiteral("/stuck"));
    file->SetTimeouts(0ms, 2000ms, 250ms, 2000ms);
    const qint64 announced = 256ll * 1024 * 1024;
    file->SendRequest(uint64_t(announced));

    QElapsedTimer timer;
    timer.start();
    qint64 sent = 0;
    const QByteArray block(16 * 1024, 'x');
    const uint32_t error = whxError([&] {
        for (; sent < announced; sent += block.size())
            file->Write(block.constData(), std::size_t(block.size()));
    });
    EXPECT_EQ(error, WHX_ERROR_TIMEOUT);
    EXPECT_LT(sent, announced);
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(WhxPushPull, SlowPeersAreNotCutOffByAWholeTransferLimit)
{
    // Each transfer lasts longer than the idle limits, but bytes keep moving. The
    // limits leave a busy machine's pause between two blocks room.
    FakeServer server;
    const qint64 length = 96 * 1024;
    FakeResponse slow = FakeResponse::pattern(length);
    slow.writeRate = 32 * 1024; // ~3 s for the body
    server.reply("GET", "/slow", slow);
    server.reply("PUT", "/slow-reader", FakeResponse::text(201, "done"));
    WhxClient client(server.port());

    auto get = client.open(QStringLiteral("GET"), QStringLiteral("/slow"));
    get->SetTimeouts(0ms, 2000ms, 2000ms, 2000ms);
    get->SendRequest();
    get->ReceiveResponse();
    const BodyDigest body = readAll(*get);
    EXPECT_EQ(body.size, length);
    EXPECT_EQ(body.crc, testsupport::patternCrc32(length));

    // A slow reader: ~5 s for the upload, of which the socket buffers take in only
    // the first megabytes at once.
    server.setReadRate(1024 * 1024);
    const qint64 upload = 5 * 1024 * 1024;
    auto put = client.open(QStringLiteral("PUT"), QStringLiteral("/slow-reader"));
    // The reply comes once the server has read what the socket buffers still held
    // when the last write returned: seconds at this rate.
    put->SetTimeouts(0ms, 2000ms, 2000ms, 10000ms);
    put->SendRequest(uint64_t(upload));
    writePattern(*put, upload);
    put->ReceiveResponse();
    uint32_t status = 0;
    ASSERT_TRUE(put->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 201u);
    const testsupport::FakeRequest recorded = server.lastRequest();
    EXPECT_EQ(recorded.bodySize, upload);
    EXPECT_EQ(recorded.bodyCrc32, testsupport::patternCrc32(upload));
}

TEST(WhxPushPull, ADeadlineEndsATrickleThatNoIdleLimitCatches)
{
    // A hundred bytes a second in short header lines: the head alone takes seconds
    // and no wait is idle.
    FakeServer server;
    FakeResponse trickle = FakeResponse::text(200, "x");
    for (int line = 0; line < 40; ++line)
        trickle.headers.emplace_back("X-Line-" + QByteArray::number(line), "slow");
    trickle.writeRate = 100;
    server.reply("HEAD", "/trickle", trickle);
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("HEAD"), QStringLiteral("/trickle"));
    // Idle limits far above the deadline: a busy machine's pause between two bytes
    // must not end the request before the deadline does.
    file->SetTimeouts(0ms, 2000ms, 2000ms, 2000ms);
    file->SetDeadline(platform::Clock::instance().ticks() + 400);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(whxError([&] {
                  file->SendRequest();
                  file->ReceiveResponse();
              }),
              WHX_ERROR_TIMEOUT);
    EXPECT_GE(timer.elapsed(), 390);
    EXPECT_LT(timer.elapsed(), 4000) << "the trickle alone lasts eight seconds";
}

TEST(WhxPushPull, AbortMidWriteEndsTheRequest)
{
    FakeServer server;
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("PUT"), QStringLiteral("/upload.bin"));
    file->SendRequest(1024 * 1024);
    writePattern(*file, 256 * 1024);
    file->Abort();

    EXPECT_FALSE(file->IsOpen());
    EXPECT_TRUE(file->GetFilePath().isEmpty());
    const char byte = 0;
    EXPECT_EQ(whxError([&] { file->Write(&byte, 1); }), WHX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(whxError([&] { file->ReceiveResponse(); }), WHX_ERROR_INVALID_HANDLE);

    ASSERT_TRUE(server.waitForRequests(1));
    const testsupport::FakeRequest recorded = server.lastRequest();
    EXPECT_FALSE(recorded.complete);
    EXPECT_LT(recorded.bodySize, 1024 * 1024);
}

TEST(WhxPushPull, AbortMidReadEndsTheRequest)
{
    FakeServer server;
    server.reply("GET", "/big", FakeResponse::pattern(64ll * 1024 * 1024));
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/big"));
    file->SendRequest();
    file->ReceiveResponse();
    std::vector<char> buffer(16 * 1024);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(file->Read(buffer.data(), buffer.size()), buffer.size());
    file->Abort();

    EXPECT_EQ(whxError([&] { file->Read(buffer.data(), buffer.size()); }), WHX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(file->GetLength(), 0u);
    EXPECT_TRUE(server.waitForNoConnections(60s));
}

TEST(WhxPushPull, ServerClosingEarlyIsAConnectionError)
{
    FakeServer server;
    server.reply("GET", "/dropped", FakeResponse::dropped());
    FakeResponse cut = FakeResponse::pattern(1024 * 1024);
    cut.closeAfter = 200 * 1024; // headers and part of the body
    server.reply("GET", "/cut", cut);
    WhxClient client(server.port());

    auto dropped = client.open(QStringLiteral("GET"), QStringLiteral("/dropped"));
    EXPECT_EQ(whxError([&] {
                  dropped->SendRequest();
                  dropped->ReceiveResponse();
              }),
              WHX_ERROR_CONNECTION_ERROR);

    // The bytes that did arrive are handed out intact before the failure.
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/cut"));
    file->SendRequest();
    file->ReceiveResponse();
    qint64 received = 0;
    QByteArray all;
    const uint32_t error = whxError([&] {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            const std::size_t n = file->Read(buffer.data(), buffer.size());
            if (n == 0)
                break;
            all.append(buffer.data(), qsizetype(n));
            received += qint64(n);
        }
    });
    EXPECT_EQ(error, WHX_ERROR_CONNECTION_ERROR);
    EXPECT_GT(received, 0);
    EXPECT_LT(received, 1024 * 1024);
    EXPECT_EQ(all, testsupport::patternBytes(0, received));
}
