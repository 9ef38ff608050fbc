// A request's cancel flag, set from another thread, ends its waits.
#include "WhxTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
