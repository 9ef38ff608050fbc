// A request's cancel flag, set from another thread, ends its waits, and so does
// the stop of the thread that opened it.
#include "WhxTestSupport.h"

#include "platform/StoppableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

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

// The stop of the thread that opened a request ends its waits the same way, whoever
// asks for it; a request opened once the stop was asked ends at its first wait.
TEST(WhxCancel, TheStopOfItsThreadEndsTheRequest)
{
    testsupport::FakeServer server;
    server.reply("GET", "/slow", testsupport::FakeResponse::stalled());
    for (const bool openedAfterTheStop : {false, true}) {
        SCOPED_TRACE(openedAfterTheStop);
        const int before = server.requestCount();
        // Shared with a thread a failing case leaves running.
        auto outcome = std::make_shared<std::atomic<uint32_t>>(0);
        platform::StoppableThread thread(QStringLiteral("transfer"));
        ASSERT_TRUE(thread.start([port = server.port(), openedAfterTheStop, outcome](const platform::StopToken& stop) {
            while (openedAfterTheStop && !stop.isStopping())
                stop.waitForWake(std::chrono::hours(1));
            WhxClient client(port);
            auto file = client.open(QStringLiteral("GET"), QStringLiteral("/slow"));
            file->SetTimeouts(0ms, 10min, 10min, 10min);
            *outcome = whxError([&] {
                file->SendRequest();
                file->ReceiveResponse();
            });
        }));
        if (!openedAfterTheStop) {
            ASSERT_TRUE(server.waitForRequests(before + 1));
        }
        EXPECT_TRUE(thread.stop(std::chrono::minutes(1))) << "the request outlived its thread's stop";
        EXPECT_EQ(outcome->load(), uint32_t(WHX_ERROR_OPERATION_CANCELLED));
    }
}
