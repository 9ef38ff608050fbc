// The updater's wait for its installer and for everything the installer started,
// asked to stop in each phase of it.
#include "platform/Clock.h"
#include "support/UpdatePackage.h"
#include "updater/InstallerRun.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::readFileOrEmpty;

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

// A stop reaches the installer's group in every phase of the wait: while the
// installer runs, and once it has ended and only a child of it is left, with its
// standard error closed. What ignores the stop is killed after the stop wait;
// what left the group and holds the installer's output is waited for another,
// then ended as the group was (SIGTERM, SIGKILL a stop wait later), and so is
// what it leaves to this process when it ends.
TEST(InstallerRun, AStopEndsTheWaitInEveryPhase)
{
    // The stop waits last 500 ms here.
    constexpr int kDivisor = 20;
    constexpr std::int64_t kStopWait = 10000 / kDivisor;
    struct Case {
        const char* name;
        // The command the installer starts in the background; it writes its pid
        // to %1 once it is set up (its signals, its standard error).
        const char* child;
        const char* installer; // how the installer goes on: "wait" for its child, or "exit 0"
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString leaderFile = root.filePath("installer");
        const QString childFile = root.filePath("child");
        const QString childCommand = QString::fromLatin1(c.child).arg("'" + childFile + "'");
        ASSERT_TRUE(testsupport::writeExecutable(
            root.filePath("VelmoraInstaller"),
            QStringLiteral("#!/bin/sh\necho $$ > '%1'\n%2 &\n%3\n").arg(leaderFile, childCommand, QLatin1String(c.installer)).toUtf8()));
        platform::ScaledClock clock(kDivisor);
        platform::ScopedClock useClock(clock);
        TestStop stop;

        // Asks for the stop once the phase is reached; kills everything should the
        // wait not end.
        std::atomic<bool> returned{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> killedByTheTest{false};
        std::atomic<std::int64_t> stoppedAt{0};
        std::thread stopper([&] {
            if (!waitUnlessCancelled([&] { return pidIn(childFile) > 0; }, returned))
                return;
            const pid_t leader = pidIn(leaderFile);
            if (c.stopAfterInstallerEnded && !waitUnlessCancelled([&] { return gone(leader); }, returned))
                return;
            stoppedAt = clock.ticks();
            stop.ask(SIGTERM);
            stopped = true;
            if (waitUnlessCancelled([&] { return returned.load(); }, std::atomic<bool>{false}))
                return;
            killedByTheTest = true;
            ::kill(-leader, SIGKILL);
            ::kill(pidIn(childFile), SIGKILL);
        });
        const std::optional<CFenwoldUpdaterApp::InstallerEnd> end = RunInstallerAndWait(root.filePath("VelmoraInstaller"), stop.watch());
        const std::int64_t endedAt = clock.ticks();
        returned = true;
        stopper.join();

        ASSERT_TRUE(end.has_value());
        ASSERT_TRUE(stopped);
        EXPECT_FALSE(killedByTheTest) << "the wait did not end after the stop";
        EXPECT_GE(endedAt - stoppedAt, c.stopWaits * kStopWait);
        // Ended and collected, whether it stayed in the group or not.
        const pid_t child = pidIn(childFile);
        EXPECT_TRUE(gone(child));
        if (!gone(child)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (QLatin1String(c.installer) == QLatin1String("wait")) {
            EXPECT_EQ(end->endedBy, QStringLiteral("signal 15 (Terminated)"));
        } else if (c.stopAfterInstallerEnded) {
            EXPECT_EQ(end->exitCode, 0);
        }
    }
}

} // namespace
