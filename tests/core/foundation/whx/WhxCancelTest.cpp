// A request's cancel flag, set from another thread, ends its waits, and so does
// the stop of the thread that waits in it.
#include "WhxTestSupport.h"

#include "platform/StoppableThread.h"
#include "support/SilentNameServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <memory>
#include <string>

TEST(WhxCancel, AFlagSetFromAnotherThreadEndsTheWaitForAReply)
{
    testsupport::FakeServer server;
    server.reply("PUT", "/slow", testsupport::FakeResponse::stalled());
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("PUT"), QStringLiteral("/slow"));
    std::atomic<bool> cancel{false};
    file->SetCancelFlag(&cancel);
    file->SendRequest(3);
    file->Write("abc", 3);
    auto waited = std::async(std::launch::async, [&] { return whxError([&] { file->ReceiveResponse(); }); });
    ASSERT_TRUE(server.waitForRequests(1));
    cancel = true;
    EXPECT_EQ(uint32_t(WHX_ERROR_OPERATION_CANCELLED), waited.get());
    // The request is over: every later call fails the same way.
    EXPECT_EQ(uint32_t(WHX_ERROR_OPERATION_CANCELLED), whxError([&] { file->ReceiveResponse(); }));
    EXPECT_TRUE(server.waitForNoConnections());
}

TEST(WhxCancel, NoFlagOrAClearFlagChangesNothing)
{
    testsupport::FakeServer server;
    server.reply("GET", "/x", testsupport::FakeResponse::text(200, "body"));
    WhxClient client(server.port());
    std::atomic<bool> cancel{false};
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/x"));
    file->SetCancelFlag(&cancel);
    file->SendRequest();
    file->ReceiveResponse();
    char buffer[16];
    EXPECT_EQ(4u, file->Read(buffer, sizeof buffer));
}

// The stop of the thread that waits in a request ends its waits the same way,
// whoever asks for it and whichever thread opened the request (a transfer worker
// drives what another thread set up); a request driven once the stop was asked
// ends at its first wait.
TEST(WhxCancel, TheStopOfTheThreadThatDrivesItEndsTheRequest)
{
    testsupport::FakeServer server;
    server.reply("GET", "/slow", testsupport::FakeResponse::stalled());
    const struct {
        const char* name;
        bool drivenAfterTheStop;
        bool openedByAnotherThread;
    } cases[] = {
        {"opened and driven by the thread", false, false},
        {"driven once the stop was asked", true, false},
        {"opened by another thread", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requestCount();
        // Shared with a thread a failing case leaves running.
        struct Shared {
            explicit Shared(quint16 port) : client(port) {}
            WhxClient client;
            std::unique_ptr<CWHXHttpFile> file;
            std::atomic<uint32_t> outcome{0};
        };
        auto shared = std::make_shared<Shared>(server.port());
        const auto open = [shared] {
            shared->file = shared->client.open(QStringLiteral("GET"), QStringLiteral("/slow"));
            shared->file->SetTimeouts(0ms, 10min, 10min, 10min);
        };
        if (c.openedByAnotherThread)
            open();
        platform::StoppableThread thread(QStringLiteral("transfer"));
        ASSERT_TRUE(thread.start([shared, open, c](const platform::StopToken& stop) {
            while (c.drivenAfterTheStop && !stop.isStopping())
                stop.waitForWake(std::chrono::hours(1));
            if (!c.openedByAnotherThread)
                open();
            shared->outcome = whxError([&] {
                shared->file->SendRequest();
                shared->file->ReceiveResponse();
            });
        }));
        if (c.drivenAfterTheStop) {
            thread.requestStop();
        } else {
            ASSERT_TRUE(server.waitForRequests(before + 1));
        }
        EXPECT_TRUE(thread.stop(std::chrono::minutes(1))) << "the request outlived its thread's stop";
        EXPECT_EQ(shared->outcome.load(), uint32_t(WHX_ERROR_OPERATION_CANCELLED));
        if (c.drivenAfterTheStop) {
            EXPECT_EQ(server.requestCount(), before) << "sent once its stop was asked";
        }
    }
}

// A request waiting for its host name (a name server that never answers) ends
// within a second of its thread's stop: the look-up is left to end by itself.
TEST(WhxCancel, ARequestWaitingForItsHostNameEndsAtItsStop)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Shared with a thread a failing case leaves running.
    auto outcome = std::make_shared<std::atomic<uint32_t>>(0);
    platform::StoppableThread thread(QStringLiteral("transfer"));
    std::string whyNot;
    const auto names = testsupport::SilentNameServer::startWith(
        thread, dir.path(),
        [outcome](const platform::StopToken&) {
            CWHXInternetSession session;
            const std::unique_ptr<CWHXHttpConnection> connection =
                session.GetHttpConnection(QStringLiteral("silent-name.velmora.test"), 80, {}, {});
            const std::unique_ptr<CWHXHttpFile> file = connection->OpenRequest(QStringLiteral("GET"), QStringLiteral("/"), 0);
            file->SetTimeouts(10min, 10min, 10min, 10min);
            *outcome = whxError([&] { file->SendRequest(); });
        },
        whyNot);
    VELMORA_SKIP_WITHOUT_SILENT_NAMES(whyNot);
    ASSERT_TRUE(names->waitForQuery(60s)) << "no look-up";
    thread.requestStop();
    QElapsedTimer sinceTheStop;
    sinceTheStop.start();
    EXPECT_TRUE(thread.stop(std::chrono::minutes(2))) << "the request outlived its thread's stop";
    EXPECT_LT(sinceTheStop.elapsed(), 10000); // its time-outs are ten minutes
    EXPECT_EQ(outcome->load(), uint32_t(WHX_ERROR_OPERATION_CANCELLED));
}
