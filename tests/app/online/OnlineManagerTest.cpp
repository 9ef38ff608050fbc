// The online-status engine: delays on the clock seam, one online check at a time,
// cancelling and stopping mid-request without a callback afterwards.
#include "app/application/TvnOnlineManager.h"
#include "core/foundation/nodes/NodeDbFixture.h"
#include "platform/Clock.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Records the reports of every kind, from the engine thread.
class Recorder : public CTvnOnlineActionCheckOnline::ICallback,
                 public CTvnOnlineActionUpdateOfflineCache::ICallback {
public:
    void OnTvnNodeOnlineStatusChanged(const QString& title, int state) override
    {
        add(QStringLiteral("online:%1=%2").arg(title).arg(state));
    }
    void OnUpdateOfflineCacheActionStart(QString title) override { add(QStringLiteral("start:") + title); }
    void OnUpdateOfflineCacheActionFinish(QString title, int result) override
    {
        add(QStringLiteral("finish:%1=%2").arg(title).arg(result));
    }
    // Hands out a copy made under the lock, so the test thread can compare or join it while the
    // engine thread goes on appending.
    QStringList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void add(const QString& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.append(entry);
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

// An action that notes when it ran (clock ticks) and when it was deleted.
class NoteAction : public CTvnOnlineAction {
public:
    // The kind can be chosen so that an action can pose as another one:
    // OneOnlineCheckQueuedAtATime gives it KIND_CHECK_ONLINE without it being a
    // CTvnOnlineActionCheckOnline.
    NoteAction(QString name, std::shared_ptr<Recorder> log, int kind = KIND_CHECK_STORAGE)
        : CTvnOnlineAction(kind, nullptr), m_name(std::move(name)), m_log(std::move(log))
    {
    }
    // The deletion goes into the same log as the runs, so one list proves both the order and the
    // moment the manager lets go of an action. The shared pointer keeps the recorder alive until
    // this last entry.
    ~NoteAction() override { m_log->add(QStringLiteral("deleted:") + m_name); }
    int Run() override
    {
        m_log->add(QStringLiteral("run:%1@%2").arg(m_name).arg(platform::Clock::instance().ticks()));
        return RESULT_DONE;
    }

private:
    QString m_name;
    std::shared_ptr<Recorder> m_log;
};

// A probe per node title: answers, or waits at a gate until aborted or released.
class ScriptedProbe : public ITvnOnlineProbe {
public:
    // Shared by the test and the probes made from it. Both events are manual-reset: once set they
    // stay set, so a test that waits late still sees that the probe was entered, and a released
    // gate stays open.
    struct Script {
        std::map<QString, int> answers;
        QString blockOn;
        // When false, Abort() has no effect on a waiting CheckOnline(), and only the released
        // event ends it: a request that outlives its cancelling.
        bool honourAbort = true;
        platform::Event entered{platform::Event::ManualReset};
        platform::Event released{platform::Event::ManualReset};
    };
    explicit ScriptedProbe(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    // A title without a scripted answer gives 0, and so does an aborted wait. A released wait
    // falls through to the script, so a blocked "b" with the answer 503 still returns 503 after
    // its release.
    int CheckOnline(const CTvnNode& node) override
    {
        if (node.GetTitle() == m_script->blockOn) {
            m_script->entered.set();
            // The short wait makes this a poll: every 5 ms without a release the abort flag is
            // looked at again.
            while (!m_script->released.wait(5ms)) {
                if (m_script->honourAbort && m_aborted)
                    return 0;
            }
        }
        const auto it = m_script->answers.find(node.GetTitle());
        return it == m_script->answers.end() ? 0 : it->second;
    }
    // Only sets a flag, which is atomic because the abort may come from another thread than the
    // one inside CheckOnline(). It is never cleared, so an aborted probe stays aborted.
    void Abort() override { m_aborted = true; }

private:
    std::shared_ptr<Script> m_script;
    std::atomic<bool> m_aborted{false};
};

// Real time, but a long sleep tells the test it has begun; design time-outs short.
class WatchedClock : public platform::Clock {
public:
    platform::Event sleeping{platform::Event::ManualReset};
    using Clock::sleep;
    // The event is set before the sleep, so a test woken by it can act while the delay is still
    // running. One call lasts 2 ms at most, but ticks() is not overridden: an hour's delay is not
    // over after it, and the engine has to look at the time again.
    void sleep(std::chrono::milliseconds duration) override
    {
        sleeping.set();
        Clock::sleep(std::min(duration, std::chrono::milliseconds(2)));
    }
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override { return nominal / 50; }
};

// Polls for about 10 seconds (2000 times 5 ms) of real time, whatever platform clock is installed.
// The condition is asked once more at the end, so a change during the last sleep still counts.
bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(5ms);
    return done();
}

// Ticks are unsigned 32-bit numbers, so the time since queueing is now minus enqueued modulo 2^32,
// and the rest of the delay must stop at 0 instead of wrapping to a huge wait.
TEST(OnlineDelay, RemainingDelayTable)
{
    struct Case {
        quint32 now, enqueued, delay, remaining;
    };
    // In the fourth row 5 - 0xFFFFFF00 wraps to 261 elapsed ticks, which leaves 1739 of 2000. In
    // the fifth 0x10 - 0xFFFFFFF0 is 0x20, exactly the delay, so nothing is left.
    const Case cases[] = {
        {1000, 0, 2000, 1000},
        {2000, 0, 2000, 0},
        {50000, 1000, 2000, 0},           // queued long ago: at once
        {5, 0xFFFFFF00u, 2000, 2000 - 261}, // across the wrap
        {0x10, 0xFFFFFFF0u, 0x20, 0},
        {7, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " " << c.enqueued << " " << c.delay);
        EXPECT_EQ(CTvnOnlineManager::RemainingDelay(c.now, c.enqueued, c.delay), c.remaining);
    }
}

TEST(OnlineManager, DelayIsNeverShortenedAndEveryActionDiesAtThePassEnd)
{
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    // Set before anything is queued, so the delay counts from here: 0xFFFFF000 + 0x2000 is
    // 0x100001000, which is 0x1000 in 32 bits. A plain comparison of the wrapped numbers would
    // take the delay as over at once.
    clock.setTicks(0xFFFFF000ll); // the 32-bit tick wraps during the delay
    auto log = std::make_shared<Recorder>();
    CTvnOnlineManager manager;
    auto first = std::make_unique<NoteAction>(QStringLiteral("slow"), log);
    first->SetDelay(0x2000);
    manager.AddAction(std::move(first));
    manager.AddAction(std::make_unique<NoteAction>(QStringLiteral("quick"), log));
    manager.AddAction(std::make_unique<NoteAction>(QStringLiteral("quick2"), log));
    manager.Start(); // all three in one pass
    // Six entries are three runs and three deletions.
    ASSERT_TRUE(waitUntil([&] { return log->entries().size() >= 6; }));
    const QStringList entries = log->entries();
    // The log holds the unwrapped 64-bit tick, so the expected number is added up in 64 bits too.
    // Equality rules out a run that is early as well as one that is late.
    EXPECT_EQ(entries.value(0), QStringLiteral("run:slow@%1").arg(0xFFFFF000ll + 0x2000));
    // The quick actions have no delay of their own but still wait behind the slow one: the queue
    // order is kept. Their tick is not checked, only their place.
    EXPECT_TRUE(entries.value(1).startsWith(QStringLiteral("run:quick@")));
    EXPECT_TRUE(entries.value(2).startsWith(QStringLiteral("run:quick2@")));
    // No action is deleted between the runs; all three go together after the last one, in queue
    // order.
    EXPECT_EQ(entries.mid(3), (QStringList{QStringLiteral("deleted:slow"), QStringLiteral("deleted:quick"),
                                           QStringLiteral("deleted:quick2")}));
    EXPECT_FALSE(manager.HasPendingActions());
    manager.Stop();
}

TEST(OnlineManager, OneOnlineCheckQueuedAtATime)
{
    auto log = std::make_shared<Recorder>();
    CTvnOnlineManager manager; // not started: the queue is seen as it is
    // This action has the online check's kind but another class. The real check after it is still
    // accepted, so AddActionOnce goes by the type in its template argument, not by the kind; only
    // the second real check is refused.
    EXPECT_TRUE(manager.AddActionOnce<CTvnOnlineActionCheckOnline>(
        std::make_unique<NoteAction>(QStringLiteral("check1"), log, CTvnOnlineAction::KIND_CHECK_ONLINE)));
    auto check = std::make_unique<CTvnOnlineActionCheckOnline>(log.get(), nullptr);
    EXPECT_TRUE(manager.AddActionOnce<CTvnOnlineActionCheckOnline>(std::move(check)));
    EXPECT_FALSE(manager.AddActionOnce<CTvnOnlineActionCheckOnline>(
        std::make_unique<CTvnOnlineActionCheckOnline>(log.get(), nullptr)));
    EXPECT_TRUE(manager.HasPendingActions());
    manager.RemoveAllActions();
    EXPECT_FALSE(manager.HasPendingActions());
    // The removed action was deleted without a run, and its deletion is the only entry: the real
    // checks were dropped without a report.
    EXPECT_EQ(log->entries(), QStringList{QStringLiteral("deleted:check1")});
}

TEST(OnlineManager, StopDuringADelayRunsNothing)
{
    WatchedClock clock;
    platform::ScopedClock scoped(clock);
    auto log = std::make_shared<Recorder>();
    CTvnOnlineManager manager;
    manager.Start();
    auto waiting = std::make_unique<NoteAction>(QStringLiteral("later"), log);
    waiting->SetDelay(3600 * 1000);
    manager.AddAction(std::move(waiting));
    manager.AddAction(std::make_unique<NoteAction>(QStringLiteral("after"), log));
    // The stop must fall into the delay. Without this wait it could come before the engine had
    // taken up the queue, and the test would prove nothing about a running delay.
    ASSERT_TRUE(clock.sleeping.wait(60s));
    manager.Stop();
    // Read straight after Stop() without polling: by the time it returns, both actions must be
    // gone. "after" has no delay, yet it must not run once the wait before it is broken off.
    EXPECT_EQ(log->entries(), (QStringList{QStringLiteral("deleted:later"), QStringLiteral("deleted:after")}));
    EXPECT_FALSE(manager.HasPendingActions());
}

class OnlineChecks : public NodeDbTest {
protected:
    void SetUp() override
    {
        NodeDbTest::SetUp();
        for (const char* title : {"a", "b", "c"})
            ASSERT_TRUE(m_other->AddNode(QString::fromLatin1(title)));
        script->answers = {{QStringLiteral("a"), 200}, {QStringLiteral("b"), 503}, {QStringLiteral("c"), 200}};
    }
    // The factory holds its own share of the script, and each call makes a new probe with a fresh
    // abort flag, so an abort in one check does not leak into the next.
    TvnOnlineProbeFactory probes()
    {
        return [script = script] { return std::make_shared<ScriptedProbe>(script); };
    }
    std::shared_ptr<ScriptedProbe::Script> script = std::make_shared<ScriptedProbe::Script>();
    std::shared_ptr<Recorder> log = std::make_shared<Recorder>();
};

TEST_F(OnlineChecks, EveryNodeIsReported)
{
    CTvnOnlineActionCheckOnline check(log.get(), probes());
    EXPECT_EQ(check.Run(), 0);
    // The answer 200 is reported as state 2 and 503 as state 1, in the order a, b, c.
    EXPECT_EQ(log->entries(), (QStringList{QStringLiteral("online:a=2"), QStringLiteral("online:b=1"),
                                           QStringLiteral("online:c=2")}));

    // A callback that is not an online-check callback hears nothing.
    struct Other : CTvnOnlineAction::ICallback {
    } other;
    CTvnOnlineActionCheckOnline silent(&other, probes());
    EXPECT_EQ(silent.Run(), 0);
}

TEST_F(OnlineChecks, CancelDuringAProbe)
{
    // "a" is answered first, then the engine is held inside the probe for "b". The gate is never
    // released here, so only the abort can end the request.
    script->blockOn = QStringLiteral("b");
    CTvnOnlineManager manager;
    manager.Start();
    manager.AddAction(std::make_unique<CTvnOnlineActionCheckOnline>(log.get(), probes()));
    manager.AddAction(std::make_unique<NoteAction>(QStringLiteral("next"), log));
    ASSERT_TRUE(script->entered.wait(60s));
    manager.CancelPendingActions();
    // The deletion of "next" is the last thing the dropped pass does, so the log is complete once
    // it shows up.
    ASSERT_TRUE(waitUntil([&] { return log->entries().contains(QStringLiteral("deleted:next")); }));
    EXPECT_FALSE(manager.HasPendingActions());
    EXPECT_EQ(log->entries(), (QStringList{QStringLiteral("online:a=2"), QStringLiteral("deleted:next")}))
        << "b is not told, the rest of the pass is dropped";
    manager.Stop();
}

// A stop in the middle of a check reports nothing more, whoever asks for it: the
// manager's Stop(), or the process's end, which requests the engine thread's stop
// alone (its reports stay open, nothing waits).
TEST_F(OnlineChecks, StopMidRequestCallsNothingAfterwards)
{
    struct Case {
        const char* name;
        bool honourAbort;
        bool atTheProcessEnd;
    };
    for (const Case c : {Case{"aborted request", true, false}, Case{"request that ignores the abort", false, false},
                         Case{"aborted request, at the process's end", true, true},
                         Case{"request that ignores the abort, at the process's end", false, true}}) {
        SCOPED_TRACE(c.name);
        WatchedClock clock; // Stop waits 100 ms instead of 5000
        platform::ScopedClock scoped(clock);
        // Each case needs its own script, since the events stay set once used. The factory shares
        // ownership of it, so an engine left behind by Stop() can still use it.
        auto localScript = std::make_shared<ScriptedProbe::Script>();
        localScript->answers = script->answers;
        localScript->blockOn = QStringLiteral("b");
        localScript->honourAbort = c.honourAbort;
        auto localLog = std::make_shared<Recorder>();
        {
            CTvnOnlineManager manager;
            manager.Start();
            manager.AddAction(std::make_unique<CTvnOnlineActionCheckOnline>(
                localLog.get(), [localScript] { return std::make_shared<ScriptedProbe>(localScript); }));
            manager.AddAction(std::make_unique<NoteAction>(QStringLiteral("next"), localLog));
            ASSERT_TRUE(localScript->entered.wait(60s));
            if (c.atTheProcessEnd)
                manager.RequestEngineStopForTesting();
            else
                manager.Stop();
            // A request left behind ends later: still nothing is reported; the pass
            // is dropped.
            localScript->released.set();
            // Where the abort is ignored, the probe returns 503 for "b" only now, after the stop.
            // That answer must not become "online:b=1", and "next" must be deleted without a run.
            EXPECT_TRUE(waitUntil([&] { return localLog->entries().contains(QStringLiteral("deleted:next")); }));
            // A wrong report could come just after the deletion; this gives it time to show before
            // the log is compared.
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(localLog->entries().join(u' ').toStdString(), "online:a=2 deleted:next");
            // For the two Stop() cases this is a second call, which must do no harm; for the other
            // two it is the first.
            manager.Stop();
        }
        // Let a left-behind engine finish before its recorder goes.
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(OnlineChecks, CacheUpdateWithoutBackgroundUpdateSendsNothing)
{
    CTvnOnlineActionUpdateOfflineCache off(QStringLiteral("a"), log.get());
    // Node "a" exists but was added without turning on its background update, which gives 100; a
    // title that is not in the database gives 10. Both early ends still report a start and a
    // finish, and the finish carries the value Run() returns.
    EXPECT_EQ(off.Run(), 100);
    CTvnOnlineActionUpdateOfflineCache missing(QStringLiteral("nobody"), log.get());
    EXPECT_EQ(missing.Run(), 10);
    EXPECT_EQ(log->entries(), (QStringList{QStringLiteral("start:a"), QStringLiteral("finish:a=100"),
                                           QStringLiteral("start:nobody"), QStringLiteral("finish:nobody=10")}));
}

} // namespace
