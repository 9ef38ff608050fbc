#include "updater/InstallerRun.h"

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// The installer's output kept for its last line.
constexpr qsizetype kOutputKept = 4096;
// How long what the installer started may take to end after a stop signal was
// passed on to it, before it is killed; and after that, before what is left of it
// is given up.
constexpr milliseconds kStopWait{10000};
// How often the rest of the group is looked at once the installer's output has
// ended: a process's end makes no descriptor readable.
constexpr milliseconds kGroupPoll{50};

// The last line of `output` that holds more than blanks.
QString LastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!line->trimmed().isEmpty())
            return QString::fromLocal8Bit(line->trimmed());
    }
    return {};
}

// Passes on what arrived at `fd` to our standard error, keeping the end of it in
// `kept`; false at the end of the output.
bool PassOn(int fd, QByteArray& kept)
{
    char block[4096];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false; // every writer has ended
    std::fwrite(block, 1, std::size_t(n), stderr);
    kept.append(block, n);
    if (kept.size() > kOutputKept)
        kept.remove(0, kept.size() - kOutputKept);
    return true;
}

// Collects the members of the process group `group` that have ended, keeping the
// wait status of its leader; true once none is left to wait for.
bool ReapGroup(pid_t group, std::optional<int>& leaderStatus)
{
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-group, &status, WNOHANG);
        if (ended == group)
            leaderStatus = status;
        if (ended > 0 || (ended < 0 && errno == EINTR))
            continue;
        return ended < 0; // ECHILD
    }
}

// Ends every child this process still has: SIGTERM, and SIGKILL to what still runs
// 10 s later (through the clock seam); a child's own children, which come to this
// process when it ends, get the same. Each is collected, the group's leader with
// its wait status.
void EndChildren(pid_t group, std::optional<int>& leaderStatus)
{
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t killAt = clock.ticks() + clock.timeout(kStopWait).count();
    // Collects what has ended, the group's leader with its status.
    const auto collectEnded = [&] {
        int status = 0;
        for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            if (ended == group)
                leaderStatus = status;
        }
    };
    std::set<pid_t> terminated;
    for (;;) {
        collectEnded();
        const std::vector<pid_t> children = install::RunningChildren();
        if (children.empty()) {
            collectEnded(); // what ended after it was collected
            return;
        }
        const bool killNow = clock.ticks() >= killAt;
        for (const pid_t child : children) {
            if (killNow)
                ::kill(child, SIGKILL);
            else if (terminated.insert(child).second)
                ::kill(child, SIGTERM);
        }
        clock.sleep(kGroupPoll);
    }
}

} // namespace

std::optional<CFenwoldUpdaterApp::InstallerEnd> RunInstallerAndWait(const QString& program, const StopWatch& stop)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    platform::FileDescriptor output(pipe[0]);
    const std::optional<pid_t> group = install::Spawn(QFile::encodeName(program).toStdString(), {},
                                                      {.newProcessGroup = true, .standardError = pipe[1]});
    ::close(pipe[1]);
    if (!group)
        return std::nullopt;

    platform::Clock& clock = platform::Clock::instance();
    QByteArray kept;
    std::optional<int> status;
    bool groupEnded = false;
    bool passedOn = false;
    // After a stop: when the group is killed, then when what is left is given up.
    std::int64_t killAt = 0;
    std::int64_t giveUpAt = 0;
    for (;;) {
        // Once every member is collected its id may name another group: it gets no signal.
        groupEnded = groupEnded || ReapGroup(*group, status);
        if (groupEnded && !output.valid())
            break;
        const int asked = stop.signal ? stop.signal() : 0;
        if (!passedOn && asked != 0) {
            if (!groupEnded)
                ::kill(-*group, asked);
            passedOn = true;
            killAt = clock.ticks() + clock.timeout(kStopWait).count();
        } else if (killAt > 0 && clock.ticks() >= killAt) {
            if (!groupEnded)
                ::kill(-*group, SIGKILL);
            killAt = 0;
            giveUpAt = clock.ticks() + clock.timeout(kStopWait).count();
        } else if (giveUpAt > 0 && clock.ticks() >= giveUpAt) {
            // What is left has left the group and holds the output: the wait is
            // given up, and what this process still has as children is ended.
            EndChildren(*group, status);
            break;
        }

        pollfd watched[2] = {};
        nfds_t count = 0;
        if (output.valid())
            watched[count++] = {output.get(), POLLIN, 0};
        // The stop's descriptor stays readable: it is watched until the stop is passed on.
        if (!passedOn && stop.wakeDescriptor >= 0)
            watched[count++] = {stop.wakeDescriptor, POLLIN, 0};
        std::int64_t timeout = output.valid() ? -1 : kGroupPoll.count();
        if (const std::int64_t deadline = killAt > 0 ? killAt : giveUpAt; deadline > 0) {
            const std::int64_t left = std::max<std::int64_t>(0, deadline - clock.ticks());
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        const int ready = ::poll(watched, count, int(timeout));
        if (ready < 0 && errno != EINTR)
            clock.sleep(kGroupPoll); // no room for the poll now: look again shortly
        if (ready > 0 && output.valid() && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !PassOn(output.get(), kept))
            output = platform::FileDescriptor();
    }

    CFenwoldUpdaterApp::InstallerEnd end;
    end.exitCode = status ? install::ExitCodeOf(*status) : install::kInstallFailure;
    if (status && WIFSIGNALED(*status))
        end.endedBy = QString::fromStdString(install::SignalText(WTERMSIG(*status)));
    end.lastLine = LastLine(kept);
    return end;
}
