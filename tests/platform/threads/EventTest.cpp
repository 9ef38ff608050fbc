#include "platform/Event.h"

#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::eventually;
using platform::Event;

TEST(Event, SignalStateByMode)
{
    struct Case {
        Event::Mode mode;
        bool initiallySet;
        bool firstWait;
        bool secondWait; // after the first wait, without a new set
    };
    const Case cases[] = {
        {Event::AutoReset, false, false, false},
        {Event::AutoReset, true, true, false},
        {Event::ManualReset, false, false, false},
        {Event::ManualReset, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " initially " << c.initiallySet);
        Event event(c.mode, c.initiallySet);
        EXPECT_EQ(event.wait(0ms), c.firstWait);
        EXPECT_EQ(event.wait(0ms), c.secondWait);

        event.set();
        EXPECT_TRUE(event.wait(0ms));
        EXPECT_EQ(event.isSet(), c.mode == Event::ManualReset);

        event.set();
        event.reset();
        EXPECT_FALSE(event.wait(0ms));
    }
}

TEST(Event, TimedWaitRunsOutWhenNotSignalled)
{
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Event, SetFromAnotherThreadEndsTimedWait)
{
    Event event;
    std::thread setter([&] {
        std::this_thread::sleep_for(5ms);
        event.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(event.wait(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setter.join();
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    Event event(Event::AutoReset);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            event.wait();
            ++released;
        });

    event.set();
    ASSERT_TRUE(eventually([&] { return released == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(event.isSet());

    event.set();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released, 2);
}

TEST(Event, ManualResetReleasesEveryWaiter)
{
    Event event(Event::ManualReset);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            event.wait();
            ++released;
        });
    event.set();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released, 3);
    EXPECT_TRUE(event.isSet());
}

TEST(Event, PulseReleasesWaitersAndLeavesEventUnsignalled)
{
    for (const Event::Mode mode : {Event::AutoReset, Event::ManualReset}) {
        SCOPED_TRACE(mode);
        Event event(mode);
        event.pulse();
        EXPECT_FALSE(event.isSet());
        EXPECT_FALSE(event.wait(0ms));

        std::atomic<bool> released{false};
        std::thread waiter([&] {
            event.wait();
            released = true;
        });
        // The waiter may not be waiting yet; a pulse only releases present waiters.
        EXPECT_TRUE(eventually([&] {
            event.pulse();
            return released.load();
        }));
        waiter.join();
        EXPECT_FALSE(event.isSet());
    }
}

// A waiter that owns its event may destroy it as soon as its wait returns (a done
// event on its stack): the set that released it must be done with the event by
// then. Each round's event is on the heap, so touching it late is a use after
// free; the waiter polls, so its wait can return in the moment right after the set
// let go of the event's lock.
TEST(Event, TheWaiterMayDestroyTheEventOnceReleased)
{
    for (const Event::Mode mode : {Event::AutoReset, Event::ManualReset}) {
        SCOPED_TRACE(mode);
        std::atomic<Event*> handed{nullptr};
        std::atomic<bool> over{false};
        std::thread setter([&] {
            while (!over.load()) {
                if (Event* event = handed.exchange(nullptr))
                    event->set();
            }
        });
        for (int round = 0; round < 20000; ++round) {
            auto event = std::make_unique<Event>(mode);
            handed = event.get();
            while (!event->wait(0ms))
                std::this_thread::yield(); // (the setter's turn on a single processor)
            event.reset();
        }
        over = true;
        setter.join();
    }
}
