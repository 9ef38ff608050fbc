// TSocket against plain loopback listeners: connect, send and receive, end of
// stream, and the waits that another thread's Interrupt or Shutdown must end.
#include "core/actions/TSocket.h"

#include "support/FakeServer.h"
#include "support/fake/LoopbackListener.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

using testsupport::LoopbackListener;

TEST(TSocket, ConnectSendReceiveAndEnd)
{
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    TSocket socket;
    EXPECT_FALSE(socket.IsOpen());
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.port(), 5s), 0);
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ(socket.GetHost(), QByteArray("127.0.0.1"));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    EXPECT_TRUE(socket.SendAll("regist t\r\n", 60s));
    char buffer[64] = {};
    ASSERT_EQ(::recv(peer, buffer, sizeof buffer, 0), 10);
    EXPECT_EQ(QByteArray(buffer, 10), QByteArray("regist t\r\n"));

    // WaitReadable answers 0 when there is something to read, 1 when the time runs out and -1
    // after an Interrupt.
    EXPECT_EQ(socket.WaitReadable(0ms), 1); // nothing yet
    ASSERT_EQ(::send(peer, "ok\r\n", 4, 0), 4);
    ASSERT_EQ(socket.WaitReadable(5s), 0);
    EXPECT_EQ(socket.ReceiveBytes(buffer, sizeof buffer), 4);

    ::close(peer);
    // A closed peer also makes the socket readable; only the ReceiveBytes result of 0 tells the
    // end of the stream from data.
    ASSERT_EQ(socket.WaitReadable(5s), 0);
    EXPECT_EQ(socket.ReceiveBytes(buffer, sizeof buffer), 0);
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    // After Close the calls give a negative result, which keeps a closed socket apart from the 0
    // of a stream that ended.
    EXPECT_LT(socket.SendBytes("x", 1), 0);
    EXPECT_LT(socket.ReceiveBytes(buffer, sizeof buffer), 0);
}

TEST(TSocket, ConnectFailures)
{
    TSocket socket;
    EXPECT_EQ(socket.Connect("127.0.0.1", testsupport::FakeServer::refusedPort(), 5s), 1);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.Connect("", 80, 5s), 1);
    EXPECT_EQ(socket.Connect("127.0.0.1", 0, 5s), 1);
    // Beyond the 16-bit port range. Cut to 16 bits it would become port 4464, so it has to be
    // refused before any conversion.
    EXPECT_EQ(socket.Connect("127.0.0.1", 70000, 5s), 1);
    EXPECT_EQ(socket.Connect("not an address", 80, 5s), 1);
}

TEST(TSocket, InterruptEndsABlockedWaitAndEveryLaterOne)
{
    LoopbackListener listener;
    TSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.port(), 5s), 0);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    // A negative timeout waits without limit, so only the Interrupt below can end this call.
    auto waiting = std::async(std::launch::async, [&] { return socket.WaitReadable(std::chrono::milliseconds(-1)); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout); // really blocked
    socket.Interrupt();
    EXPECT_EQ(waiting.get(), -1);
    EXPECT_TRUE(socket.IsInterrupted());
    EXPECT_EQ(socket.WaitReadable(std::chrono::milliseconds(-1)), -1);
    // WaitWritable reports the interrupt as 1, not as the -1 of WaitReadable.
    EXPECT_EQ(socket.WaitWritable(std::chrono::milliseconds(-1)), 1);
    EXPECT_FALSE(socket.SendAll("x", std::chrono::milliseconds(-1)));
    // The listener is still there, so this failure comes from the interrupt, which a new Connect
    // does not clear.
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.port(), 5s), 1);
    ::close(peer);
}

TEST(TSocket, ShutdownEndsABlockedWait)
{
    LoopbackListener listener;
    TSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.port(), 5s), 0);
    const int peer = listener.accept();
    auto waiting = std::async(std::launch::async, [&] {
        // Any value but 0 marks a wait that did not end as readable, so it cannot pass for the end
        // of stream expected below.
        if (socket.WaitReadable(std::chrono::milliseconds(-1)) != 0)
            return -2;
        char byte;
        return socket.ReceiveBytes(&byte, 1);
    });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    // Unlike Interrupt, this wakes the wait as readable, and the read then finds the end of the
    // stream.
    socket.Shutdown(SHUT_RDWR);
    EXPECT_EQ(waiting.get(), 0);
    ::close(peer);
}

TEST(TSocket, InterruptEndsAConnectThatHangs)
{
    // A listener whose accept queue is full drops further connection requests, so
    // the next connect waits for an answer that never comes.
    LoopbackListener listener(0);
    listener.fillQueue();
    TSocket socket;
    // The future is declared after the socket and so destroyed first; its destructor waits for the
    // task, which uses the socket by reference. The 60 s limit is long enough that the Interrupt
    // is what ends the connect.
    auto connecting = std::async(std::launch::async, [&] { return socket.Connect("127.0.0.1", listener.port(), 60s); });
    // A connect that is already done leaves nothing to interrupt, so the test cannot show anything
    // here.
    if (connecting.wait_for(100ms) == std::future_status::ready)
        GTEST_SKIP() << "this kernel answered the connection request";
    socket.Interrupt();
    EXPECT_EQ(connecting.get(), 1);
    EXPECT_FALSE(socket.IsOpen());
}
