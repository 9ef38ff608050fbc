#include "updater/InstallerRun.h"

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <QFile>
#include <QList>
#include <QStringList>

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

// Sends `signal` to `pid` through `send`, or kill(2) when it is empty.
void Send(const ProcessTerminator::SignalFunction& send, pid_t pid, int signal)
{
    if (send)
        send(pid, signal);
    else
        ::kill(pid, signal);
}

// True when `child` is one of `before` (the same process, not one that took its id).
bool HadBefore(const std::vector<install::Child>& before, const install::Child& child)
{
    return std::any_of(before.begin(), before.end(), [&](const install::Child& had) {
        return had.pid == child.pid && had.started == child.started;
    });
}

// Ends what the installer left after a stop: the members of its process group
// `group` (ended once `groupEnded`) and the children this process took over, as
// subreaper, after the installer started, never one of `before`, the children it
// had then. SIGTERM, then SIGKILL to what still runs 10 s later (through the clock
// seam), and what SIGKILL has not ended 10 s after that (a process in
// uninterruptible sleep) is given up: the ids of those. What ended is collected,
// the group's leader with its wait status.
std::vector<pid_t> EndWhatTheInstallerLeft(pid_t group, bool groupEnded, const std::vector<install::Child>& before,
                                           std::optional<int>& leaderStatus,
                                           const ProcessTerminator::SignalFunction& send)
{
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t killAt = clock.ticks() + clock.timeout(kStopWait).count();
    std::int64_t giveUpAt = 0;
    std::set<pid_t> terminated;
    std::set<pid_t> killed;
    for (;;) {
        groupEnded = groupEnded || ReapGroup(group, leaderStatus);
        std::vector<pid_t> left;
        for (const install::Child& child : install::Children()) {
            if (HadBefore(before, child))
                continue;
            if (!child.ended) {
                left.push_back(child.pid);
                continue;
            }
            int status = 0;
            if (::waitpid(child.pid, &status, WNOHANG) == group)
                leaderStatus = status;
        }
        if (left.empty() && groupEnded)
            return {};
        if (giveUpAt > 0 && clock.ticks() >= giveUpAt)
            return left;
        const bool killNow = clock.ticks() >= killAt;
        if (killNow && giveUpAt == 0)
            giveUpAt = clock.ticks() + clock.timeout(kStopWait).count();
        // Once every member is collected its id may name another group: it gets no signal.
        if (!groupEnded && (killNow ? killed.insert(-group).second : terminated.insert(-group).second))
            Send(send, -group, killNow ? SIGKILL : SIGTERM);
        for (const pid_t child : left) {
            if (killNow ? killed.insert(child).second : terminated.insert(child).second)
                Send(send, child, killNow ? SIGKILL : SIGTERM);
        }
        clock.sleep(kGroupPoll);
    }
}

} // namespace

std::optional<CFenwoldUpdaterApp::InstallerEnd> RunInstallerAndWait(const QString& program, const StopWatch& stop,
                                                                    const CFenwoldUpdaterApp::Tell& tell,
                                                                    const ProcessTerminator::SignalFunction& signal,
                                                                    const CFenwoldUpdaterApp::Started& started,
                                                                    const std::string& record, int folder)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // What this process had before is none of the installer's.
    const std::vector<install::Child> before = install::Children();
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    platform::FileDescriptor output(pipe[0]);
    install::SpawnOptions options{
        .newProcessGroup = true, .standardError = pipe[1], .environment = {}, .handDown = folder};
    if (!record.empty())
        options.environment.emplace_back(install::kRecordVariable, record.c_str());
    const std::optional<pid_t> group = install::Spawn(QFile::encodeName(program).toStdString(), {}, options);
    ::close(pipe[1]);
    if (!group)
        return std::nullopt;
    if (started)
        started(*group);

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
                Send(signal, -*group, asked);
            passedOn = true;
            killAt = clock.ticks() + clock.timeout(kStopWait).count();
        } else if (killAt > 0 && clock.ticks() >= killAt) {
            if (!groupEnded)
                Send(signal, -*group, SIGKILL);
            killAt = 0;
            giveUpAt = clock.ticks() + clock.timeout(kStopWait).count();
        } else if (giveUpAt > 0 && clock.ticks() >= giveUpAt) {
            break; // what is left has left the group and holds the output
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
    // After a stop, whatever ended the wait, nothing the installer left runs on
    // beside the version started next: a child that daemonized holds no output.
    if (passedOn || (stop.signal && stop.signal() != 0)) {
        const std::vector<pid_t> left = EndWhatTheInstallerLeft(*group, groupEnded, before, status, signal);
        if (!left.empty()) {
            QStringList ids;
            for (const pid_t pid : left)
                ids << QString::number(pid);
            tell(QStringLiteral("what the installer left did not end when killed and is given up: process %1")
                     .arg(ids.join(QStringLiteral(", "))));
        }
    }
    end.exitCode = status ? install::ExitCodeOf(*status) : install::kInstallFailure;
    if (status && WIFSIGNALED(*status))
        end.endedBy = QString::fromStdString(install::SignalText(WTERMSIG(*status)));
    end.lastLine = LastLine(kept);
    return end;
}
