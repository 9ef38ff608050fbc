// One-shot timers: firing, cancellation (also from the callback itself) and
// deletion with or without waiting for a running callback.
#include "platform/TimerQueue.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;
using platform::Event;
using platform::TimerQueue;

TEST(TimerQueueTest, FiresOnceOnTheTimerThread)
{
    TimerQueue queue;
    Event fired(Event::ManualReset);
    std::atomic<int> calls{0};
    // A plain variable, not an atomic: it is written before fired is set and read only after the
    // wait on fired has returned.
    std::thread::id callbackThread;
    queue.create(5ms, [&] {
        callbackThread = std::this_thread::get_id();
        ++calls;
        fired.set();
    });
    ASSERT_TRUE(fired.wait(60s));
    // The pause is four times the 5 ms delay, so a timer that fired again would be counted before
    // the check.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST(TimerQueueTest, EarlierTimerFiresFirst)
{
    TimerQueue queue;
    Event done(Event::ManualReset);
    std::vector<int> order;
    std::mutex mutex;
    // The later timer is created first, so order of creation and order of due time differ: a queue
    // that ran them as created would give {2, 1}. Only this callback sets done, so the 1 ms one
    // must have run by then.
    queue.create(40ms, [&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
        done.set();
    });
    queue.create(1ms, [&] {
        std::lock_guard lock(mutex);
        order.push_back(1);
    });
    ASSERT_TRUE(done.wait(60s));
    // The 40 ms callback sets done while it still holds the mutex, so the list is read only once
    // that callback has let go of it.
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(TimerQueueTest, CancelledPendingTimerNeverRuns)
{
    TimerQueue queue;
    std::atomic<int> calls{0};
    const TimerQueue::TimerId id = queue.create(30ms, [&] { ++calls; });
    EXPECT_TRUE(queue.isPending(id));
    EXPECT_TRUE(queue.cancel(id, false));
    EXPECT_FALSE(queue.isPending(id));
    // Twice the timer's delay, so the due time has passed when the count is read.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(queue.cancel(id, true)); // already gone
    EXPECT_FALSE(queue.cancel(TimerQueue::InvalidTimer, true));
}

TEST(TimerQueueTest, CallbackMayCancelItsOwnTimerEvenWaiting)
{
    TimerQueue queue;
    Event done(Event::ManualReset);
    TimerQueue::TimerId id = TimerQueue::InvalidTimer;
    std::atomic<bool> ready{false};
    // -1 is neither outcome of cancel, so a callback that never reached the call cannot pass as a
    // refusal.
    std::atomic<int> cancelResult{-1};
    id = queue.create(5ms, [&] {
        // The timer can fire before create has returned and id is assigned. Spinning until ready
        // is set, which happens after the assignment, keeps the callback from reading an unset id.
        while (!ready)
            std::this_thread::yield();
        cancelResult = queue.cancel(id, true) ? 1 : 0; // must not wait for itself
        done.set();
    });
    ready = true;
    ASSERT_TRUE(done.wait(60s));
    EXPECT_EQ(cancelResult.load(), 0);
}

TEST(TimerQueueTest, CancelWithWaitReturnsAfterTheRunningCallback)
{
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait);
        TimerQueue queue;
        Event entered(Event::ManualReset);
        Event release(Event::ManualReset);
        std::atomic<bool> finished{false};
        const TimerQueue::TimerId id = queue.create(1ms, [&] {
            entered.set();
            release.wait(5s);
            finished = true;
        });
        ASSERT_TRUE(entered.wait(60s));
        // The release needs its own thread: with wait true, this thread is blocked in cancel until
        // the callback ends.
        std::thread releaser([&] {
            std::this_thread::sleep_for(30ms);
            release.set();
        });
        // False in both rounds, since the callback has already begun. Only the moment of return
        // differs: with wait true finished is already set, with wait false the callback is still
        // held by release.
        EXPECT_FALSE(queue.cancel(id, wait));
        EXPECT_EQ(finished.load(), wait);
        releaser.join();
    }
}

TEST(TimerQueueTest, DestroyingTheQueueDropsPendingAndWaitsForRunning)
{
    std::atomic<int> late{0};
    std::atomic<bool> finished{false};
    Event entered(Event::ManualReset);
    {
        TimerQueue queue;
        queue.create(1ms, [&] {
            entered.set();
            std::this_thread::sleep_for(30ms);
            finished = true;
        });
        queue.create(10s, [&] { ++late; });
        // Makes sure the first callback is running when the scope ends, so the destructor meets
        // one running timer and one that is not due for 10 s.
        ASSERT_TRUE(entered.wait(60s));
    }
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(late.load(), 0);
}

TEST(TimerQueueTest, AQueueDestroyedFromItsOwnCallbackFinishesCleanly)
{
    // Linux lists one entry in this folder for each thread of the process.
    const auto threadCount = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    // Counted before the queue exists, so its timer thread is not part of the baseline.
    const auto baseline = threadCount();
    Event destroyed(Event::ManualReset);
    std::atomic<int> late{0};
    auto* queue = new TimerQueue;
    queue->create(10s, [&] { ++late; });
    queue->create(1ms, [&, queue] {
        delete queue; // must neither deadlock nor touch freed state afterwards
        destroyed.set();
    });
    ASSERT_TRUE(destroyed.wait(60s));
    // The orphaned timer thread frees what is left and ends.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The thread ends some time after destroyed is set, so its end is polled for, up to 5 s.
    while (threadCount() > baseline && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_LE(threadCount(), baseline);
    EXPECT_EQ(late.load(), 0);
}
