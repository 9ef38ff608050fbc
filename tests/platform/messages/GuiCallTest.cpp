// Blocking calls on the GUI thread from workers: answers, and every way a wait is
// released with the negative answer.
#include "platform/GuiCall.h"
#include "platform/StoppableThread.h"
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using platform::GuiCall;
using platform::WindowHandle;
using testsupport::pumpUntil;

namespace {

enum Answer { No = 0, Yes = 1 };

} // namespace

// The worker stays blocked until this thread runs the closure, so the test has to pump events
// while it polls the future. Calling answer.get() without pumping first would wait forever.
TEST(GuiCall, AWorkerGetsTheAnswerMadeOnTheGuiThread)
{
    QObject window;
    const WindowHandle handle(&window);
    QThread* gui = QThread::currentThread();
    std::atomic<bool> ranOnGui{false};
    auto answer = std::async(std::launch::async, [&] {
        return GuiCall::ask<int>(handle, [&] { ranOnGui = QThread::currentThread() == gui; return int(Yes); }, No);
    });
    ASSERT_TRUE(pumpUntil([&] { return answer.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), Yes);
    EXPECT_TRUE(ranOnGui);

    // On the window's own thread the question simply runs.
    EXPECT_EQ(GuiCall::ask<int>(handle, [] { return int(Yes); }, No), Yes);
}

// This thread runs no events between the question and the destruction of the window, so the
// closure can only be queued, never started. Destroying the window then has to wake the worker
// with the negative answer.
TEST(GuiCall, AWindowDestroyedBeforeTheQuestionRanAnswersNegative)
{
    auto window = std::make_unique<QObject>();
    const WindowHandle handle(window.get());
    std::atomic<bool> asked{false};
    std::atomic<bool> ran{false};
    auto answer = std::async(std::launch::async, [&] {
        asked = true;
        return GuiCall::ask<int>(handle, [&] { ran = true; return int(Yes); }, No);
    });
    while (!asked)
        std::this_thread::sleep_for(1ms);
    // The flag is raised just before the call, so the pause gives the worker time to be really
    // waiting inside it.
    std::this_thread::sleep_for(20ms);
    window.reset(); // the pending question goes with it
    EXPECT_EQ(answer.get(), No);
    // Pumping afterwards shows that no leftover closure runs late, when its captured state could
    // be gone.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    // A gone window answers at once.
    EXPECT_EQ(GuiCall::ask<int>(handle, [] { return int(Yes); }, No), No);
}

TEST(GuiCall, StoppingTheAskingThreadReleasesItsWait)
{
    QObject window;
    const WindowHandle handle(&window);
    // -1 is neither answer, so finding No later proves that the ask returned and stored its
    // result.
    std::atomic<int> answer{-1};
    std::atomic<bool> ran{false};
    platform::StoppableThread thread(QStringLiteral("asker"));
    // The closure ignores its stop token: the ask itself has to notice the stop of the thread it
    // runs on.
    ASSERT_TRUE(thread.start([&](const platform::StopToken&) {
        answer = GuiCall::ask<int>(handle, [&] { ran = true; return int(Yes); }, No);
    }));
    std::this_thread::sleep_for(20ms);
    // The GUI thread waits for the worker without pumping: the stop releases it.
    EXPECT_TRUE(thread.stop(platform::StoppableThread::Infinite));
    EXPECT_EQ(answer, No);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran); // a cancelled question is not started any more

    // A thread that is already stopping does not ask at all.
    platform::StoppableThread stopping(QStringLiteral("stopping"));
    std::atomic<int> second{-1};
    ASSERT_TRUE(stopping.start([&](const platform::StopToken& stop) {
        // Holds the question back until the stop has been requested, so the ask begins on a thread
        // that is already stopping.
        while (!stop.isStopping())
            std::this_thread::sleep_for(1ms);
        second = GuiCall::ask<int>(handle, [] { return int(Yes); }, No);
    }));
    EXPECT_TRUE(stopping.stop(platform::StoppableThread::Infinite));
    EXPECT_EQ(second, No);
}

// The shutdown state is static and shared by the whole process. While it is on, a waiting ask and
// a new one both return the negative answer though this thread pumps no events.
TEST(GuiCall, ShutdownReleasesPendingAsksAndAnswersNewOnesAtOnce)
{
    QObject window;
    const WindowHandle handle(&window);
    std::atomic<bool> asked{false};
    auto pending = std::async(std::launch::async, [&] {
        asked = true;
        return GuiCall::ask<int>(handle, [] { return int(Yes); }, No);
    });
    while (!asked)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    GuiCall::beginShutdown();
    EXPECT_EQ(pending.get(), No);
    EXPECT_TRUE(GuiCall::isShuttingDown());
    auto late = std::async(std::launch::async, [&] { return GuiCall::ask<int>(handle, [] { return int(Yes); }, No); });
    EXPECT_EQ(late.get(), No);
    // Must be reached before the test ends, or later tests would get No for every ask. That is why
    // the checks since beginShutdown() are EXPECTs: a failed ASSERT would return early and leave
    // the shutdown on.
    GuiCall::endShutdown();
    // Clears whatever the released question left in the queue before a new one is asked.
    QCoreApplication::processEvents();

    // After the end of the shutdown the normal path works again, and needs pumping again.
    auto again = std::async(std::launch::async, [&] { return GuiCall::ask<int>(handle, [] { return int(Yes); }, No); });
    ASSERT_TRUE(pumpUntil([&] { return again.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(again.get(), Yes);
}

TEST(GuiCall, PostedClosuresRunInOrderAndAreDroppedWithTheirWindow)
{
    auto window = std::make_unique<QObject>();
    const WindowHandle handle(window.get());
    std::vector<int> order;
    // Its use count reveals whether a queued closure, which holds a copy, is still alive.
    auto tracker = std::make_shared<int>(0);
    // The worker is joined before any event is processed, so all five closures are queued by then
    // and run on this thread alone; the vector needs no lock.
    std::thread([&] {
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(handle.invoke([&order, i] { order.push_back(i); }));
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    EXPECT_TRUE(handle.invoke([tracker, &order] { order.push_back(99); }));
    // One reference is the local variable, the other the copy inside the queued closure.
    EXPECT_EQ(tracker.use_count(), 2);
    window.reset();
    EXPECT_EQ(tracker.use_count(), 1); // the dropped closure freed what it held
    QCoreApplication::processEvents();
    // Still five entries: the closure that would append 99 was dropped without running.
    EXPECT_EQ(order.size(), 5u);
    EXPECT_FALSE(handle.invoke([] {}));
}
