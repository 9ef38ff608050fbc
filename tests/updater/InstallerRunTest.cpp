// The updater's wait for its installer and for everything the installer started,
// asked to stop in each phase of it.
#include "platform/Clock.h"
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "updater/InstallerRun.h"
#include "updater/shared/ChildProcess.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::readFileOrEmpty;

// The stop waits last 500 ms here.
constexpr int kDivisor = 20;
constexpr std::int64_t kStopWait = 10000 / kDivisor;

// A stop asked for as a caught stop signal asks for it.
class TestStop {
public:
    TestStop() { EXPECT_EQ(::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK), 0); }
    ~TestStop()
    {
        for (const int fd : m_wake)
            ::close(fd);
    }
    TestStop(const TestStop&) = delete;
    TestStop& operator=(const TestStop&) = delete;

    StopWatch watch()
    {
        return {m_wake[0], [this] { return m_signal.load(); }};
    }
    void ask(int signal)
    {
        m_signal = signal;
        EXPECT_EQ(::write(m_wake[1], "!", 1), 1);
    }

private:
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_signal{0};
};

// The process id a file names, 0 while it names none.
pid_t pidIn(const QString& file)
{
    return pid_t(readFileOrEmpty(file).trimmed().toInt());
}

bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits (a bound for a busy machine) until `condition` holds or `cancelled` is set.
template <typename Condition>
bool waitUnlessCancelled(Condition condition, const std::atomic<bool>& cancelled)
{
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (cancelled || deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// A child this process had before the installer started, as a wrapper that
// exec'ed the updater leaves one: none of the installer's.
class ChildFromBefore {
public:
    ChildFromBefore() { EXPECT_GT(m_child.pid(), 0); }

    // Neither signalled nor collected.
    bool untouched() const
    {
        const std::vector<pid_t> running = install::RunningChildren();
        return std::find(running.begin(), running.end(), m_child.pid()) != running.end();
    }

private:
    const testsupport::KilledAtEnd m_child{install::Spawn("/bin/sleep", {"600"}).value_or(0)};
};

// An installer that starts `child` (a command that writes its pid to %1 once it is
// set up: its signals, its standard streams) in the background and then goes on
// with `installer`; the wait for it, asked to stop once the child is there (and,
// with `stopAfterInstallerEnded`, the installer has ended), through the clock seam.
class StoppedRun {
public:
    StoppedRun(const char* child, const char* installer, bool stopAfterInstallerEnded)
        : m_stopAfterInstallerEnded(stopAfterInstallerEnded)
    {
        const QString childCommand = QString::fromLatin1(child).arg("'" + m_childFile + "'");
        EXPECT_TRUE(testsupport::writeExecutable(
            m_root.filePath("VelmoraInstaller"),
            QStringLiteral("#!/bin/sh\necho $$ > '%1'\n%2 &\n%3\n").arg(m_leaderFile, childCommand, QLatin1String(installer)).toUtf8()));
    }

    // Runs the installer and waits for it, the signals sent through `signal`.
    void run(const ProcessTerminator::SignalFunction& signal = {})
    {
        platform::ScaledClock clock(kDivisor);
        platform::ScopedClock useClock(clock);
        TestStop stop;

        // Asks for the stop once the phase is reached; kills everything should the
        // wait not end.
        std::atomic<bool> returned{false};
        std::atomic<bool> asked{false};
        std::atomic<bool> killed{false};
        std::atomic<std::int64_t> stoppedAt{0};
        std::thread stopper([&] {
            if (!waitUnlessCancelled([&] { return child() > 0; }, returned))
                return;
            const pid_t leader = pidIn(m_leaderFile);
            if (m_stopAfterInstallerEnded && !waitUnlessCancelled([&] { return gone(leader); }, returned))
                return;
            stoppedAt = clock.ticks();
            stop.ask(SIGTERM);
            asked = true;
            if (waitUnlessCancelled([&] { return returned.load(); }, std::atomic<bool>{false}))
                return;
            killed = true;
            ::kill(-leader, SIGKILL);
            ::kill(child(), SIGKILL);
        });
        end = RunInstallerAndWait(m_root.filePath("VelmoraInstaller"), stop.watch(),
                                  [this](const QString& text) { told << text; }, signal);
        const std::int64_t endedAt = clock.ticks();
        returned = true;
        stopper.join();
        stopped = asked;
        killedByTheTest = killed;
        stopToEnd = endedAt - stoppedAt;
    }

    pid_t child() const { return pidIn(m_childFile); }

    std::optional<CFenwoldUpdaterApp::InstallerEnd> end;
    QStringList told;
    bool stopped = false;
    bool killedByTheTest = false;
    // Clock ticks from the stop to the wait's end.
    std::int64_t stopToEnd = 0;

private:
    QTemporaryDir m_root;
    const QString m_leaderFile = m_root.filePath("installer");
    const QString m_childFile = m_root.filePath("child");
    const bool m_stopAfterInstallerEnded;
};

// A stop reaches the installer's group in every phase of the wait: while the
// installer runs, and once it has ended and only a child of it is left, with its
// standard error closed. What ignores the stop is killed after the stop wait;
// what left the group and holds the installer's output is waited for another,
// then ended as the group was (SIGTERM, SIGKILL a stop wait later), and so is
// what it leaves to this process when it ends, and a child that daemonized, which
// holds no output. A child this process had before the installer started is none
// of the installer's: it is left alone.
TEST(InstallerRun, AStopEndsTheWaitInEveryPhase)
{
    struct Case {
        const char* name;
        // The command the installer starts in the background; it writes its pid
        // to %1 once it is set up (its signals, its standard streams).
        const char* child;
        // How the installer goes on: "wait" for its child, "exec sleep 600" on its
        // own, or "exit 0".
        const char* installer;
        bool stopAfterInstallerEnded;
        int stopWaits;         // how many stop waits pass before the wait ends
    };
    const Case cases[] = {
        {"the installer waits for a child that ends at the stop", "sh -c 'echo $$ > \"$1\"; exec sleep 600' sh %1",
         "wait", false, 0},
        {"a child that ends at the stop outlives the installer, its output closed",
         "sh -c 'exec 2>&-; echo $$ > \"$1\"; exec sleep 600' sh %1", "exit 0", true, 0},
        {"the installer waits for a child that ignores the stop",
         "sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 600' sh %1", "wait", false, 1},
        {"a child that ignores the stop outlives the installer, its output closed",
         "sh -c 'trap \"\" TERM; exec 2>&-; echo $$ > \"$1\"; exec sleep 600' sh %1", "exit 0", true, 1},
        {"a child that left the group holds the output", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh %1",
         "exit 0", false, 2},
        {"a child that left the group ignores the stop and holds the output",
         "setsid sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 600' sh %1", "exit 0", false, 3},
        // The file names the child's own child, which comes to the updater when its parent ends.
        {"a child that left the group leaves its own child holding the output",
         "setsid sh -c 'sleep 600 & echo $! > \"$1\"; exec sleep 600' sh %1", "exit 0", false, 2},
        // As daemon(3) does: a session of its own, a second fork, the standard
        // streams on /dev/null. The file names the second child.
        {"a child that daemonized while the installer runs",
         R"(setsid sh -c 'exec </dev/null >/dev/null 2>&1; sh -c "echo \$\$ > \"\$0\"; exec sleep 600" "$1" &' sh %1)",
         "exec sleep 600", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildFromBefore before;
        StoppedRun run(c.child, c.installer, c.stopAfterInstallerEnded);
        run.run();

        ASSERT_TRUE(run.end.has_value());
        ASSERT_TRUE(run.stopped);
        EXPECT_FALSE(run.killedByTheTest) << "the wait did not end after the stop";
        EXPECT_GE(run.stopToEnd, c.stopWaits * kStopWait);
        // Ended and collected, whether it stayed in the group or not.
        const pid_t child = run.child();
        EXPECT_TRUE(gone(child));
        if (!gone(child)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        EXPECT_TRUE(before.untouched());
        EXPECT_EQ(run.told, QStringList());
        if (QLatin1String(c.installer) != QLatin1String("exit 0")) {
            EXPECT_EQ(run.end->endedBy, QStringLiteral("signal 15 (Terminated)"));
        } else if (c.stopAfterInstallerEnded) {
            EXPECT_EQ(run.end->exitCode, 0);
        }
    }
}

// What SIGKILL does not end (a process in uninterruptible sleep, here one whose
// SIGKILL the signal seam drops) holds the updater no longer than a stop wait
// after it: it is given up, and told with its process id.
TEST(InstallerRun, WhatSigkillDoesNotEndIsGivenUpAfterAStopWait)
{
    // A child that left the group, ignores the stop and holds the output.
    StoppedRun run("setsid sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 600' sh %1", "exit 0", false);
    run.run([&run](pid_t pid, int signal) {
        if (signal == SIGKILL && pid == run.child())
            return 0;
        return ::kill(pid, signal) == 0 ? 0 : errno;
    });

    ASSERT_TRUE(run.end.has_value());
    ASSERT_TRUE(run.stopped);
    EXPECT_FALSE(run.killedByTheTest) << "the updater did not give up";
    // The output given up two stop waits after the stop, then SIGTERM, SIGKILL a
    // stop wait later and the bound after it.
    EXPECT_GE(run.stopToEnd, 4 * kStopWait);
    const pid_t child = run.child();
    EXPECT_FALSE(gone(child));
    EXPECT_EQ(run.told, QStringList{"what the installer left did not end when killed and is given up: process " +
                                    QString::number(child)});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
