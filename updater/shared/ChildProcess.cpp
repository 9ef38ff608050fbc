/*
 * Starts programs through posix_spawn, waits for them, and tells from /proc whether a process is
 * still the one it was. Ids are reused, so a process is known by its id and start time together;
 * the listing of children and the checks for a running process rest on one reader of the stat
 * file. The update record holds such pairs: a started program opens the record its environment
 * names, adds the setup's pair, and a later reader asks whether a named process still runs. Calls
 * share the process's environment: Spawn copies it, and OpenNamedRecord removes its variable from
 * it.
 */
#include "ChildProcess.h"

#include "InstallLayout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace install {

namespace {

struct ProcStat {
    pid_t parent = 0;
    char state = '?';
    unsigned long long started = 0;
};

// Parent, state and start time from /proc/<pid>/stat ("pid (comm) S ppid ...",
// the start time its 22nd field; the command may hold blanks and parentheses).
std::optional<ProcStat> ReadStat(const std::string& procRoot, pid_t pid)
{
    // Read with plain calls: a process that ends between the open and the read
    // fails the read (ESRCH), which a standard stream would throw out of here.
    const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    // Reads to the end of the file, repeating an interrupted read. `got` is then 0 after a full
    // read and negative after a failure, which is tested once the descriptor is closed.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, std::size_t(got));
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    // The last ')' ends the command, even when the command holds one: in "7 (a) b) S 1 ..." the
    // first would leave "b) S 1 ..." and shift the fields. Adding 2 steps over the parenthesis and
    // the blank.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return std::nullopt;
    // The fields after the command, from the state (field 3) on.
    std::vector<std::string> fields;
    std::istringstream rest(text.substr(close + 2));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    // The list starts at field 3, so field n sits at n - 3: the parent at 1, the start time at 19.
    // Fewer than 20 entries are refused.
    constexpr std::size_t kParent = 4 - 3, kStarted = 22 - 3;
    if (fields.size() <= kStarted || fields[0].size() != 1)
        return std::nullopt;
    ProcStat stat;
    stat.state = fields[0][0];
    // stol and stoull throw on text that is no number or is too large; such a stat counts as
    // unreadable.
    try {
        stat.parent = pid_t(std::stol(fields[kParent]));
        stat.started = std::stoull(fields[kStarted]);
    } catch (...) {
        return std::nullopt;
    }
    return stat;
}

} // namespace

std::optional<pid_t> Spawn(const std::string& program, const std::vector<std::string>& arguments,
                           const SpawnOptions& options)
{
    if (program.empty())
        return std::nullopt;
    // argv needs writable strings that live until posix_spawn returns. The pointers are taken only
    // once `owned` is filled, as a reallocation could move the strings under them.
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return std::nullopt;
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> release(&attributes, posix_spawnattr_destroy);
    // The child starts clean: whatever this process ignores or blocks is not its business.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask survive an exec, so both are reset explicitly.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A session's leader already leads a new group and may not call setpgid, so newSession wins
    // when both are set. Group 0 below stands for the child's own id.
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    else if (options.newProcessGroup)
        flags |= POSIX_SPAWN_SETPGROUP;
    if (posix_spawnattr_setflags(&attributes, flags) != 0 || posix_spawnattr_setsigdefault(&attributes, &all) != 0 ||
        posix_spawnattr_setsigmask(&attributes, &none) != 0 || posix_spawnattr_setpgroup(&attributes, 0) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> releaseActions(
        &actions, posix_spawn_file_actions_destroy);
    if (options.standardError >= 0 &&
        posix_spawn_file_actions_adddup2(&actions, options.standardError, STDERR_FILENO) != 0)
        return std::nullopt;
    // A descriptor duplicated onto itself is inherited, whatever its close-on-exec flag.
    const std::string handedDown = std::to_string(options.handDown);
    if (options.handDown >= 0 && posix_spawn_file_actions_adddup2(&actions, options.handDown, options.handDown) != 0)
        return std::nullopt;

    // This process's environment, the options' variables in place of those of their names.
    std::vector<std::string> added;
    for (const auto& [name, value] : options.environment)
        added.push_back(std::string(name) + "=" + value);
    // The file action keeps the descriptor's number, so the number told here is valid in the
    // child.
    if (options.handDown >= 0)
        added.push_back(std::string(kProgramFolderVariable) + "=" + handedDown);
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<char*> environment;
    // Entries whose name is set anew are left out, so no name appears twice: with PATH=/bin added,
    // this process's PATH entry is dropped, while one named PATHS stays.
    for (char** entry = environ; *entry; ++entry) {
        if (std::none_of(added.begin(), added.end(), [&](const std::string& own) { return nameOf(own) == nameOf(*entry); }))
            environment.push_back(*entry);
    }
    // Pointers into `added` are taken only after its last entry is in, for the same reason as with
    // `owned`.
    for (std::string& entry : added)
        environment.push_back(entry.data());
    environment.push_back(nullptr);

    pid_t pid = 0;
    // Takes `program` as a path; PATH is not searched.
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data()) != 0)
        return std::nullopt;
    return pid;
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return kInstallFailure;
}

std::string SignalText(int signal)
{
    // strsignal may reuse its buffer on a later call, so the name is copied into the result at
    // once.
    const char* name = ::strsignal(signal);
    return "signal " + std::to_string(signal) + " (" + (name ? name : "unknown") + ")";
}

std::string EndOf(int status)
{
    if (WIFSIGNALED(status))
        return "was ended by " + SignalText(WTERMSIG(status));
    return "ended with code " + std::to_string(ExitCodeOf(status));
}

std::optional<int> WaitForStatus(pid_t pid)
{
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, 0);
        if (ended == pid)
            return status;
        // Only an interruption resumes the wait. Other failures end it, such as ECHILD for a
        // process that is no child or was already waited for.
        if (ended < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

std::vector<Child> Children(const std::string& procRoot)
{
    std::vector<Child> children;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir)
        return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Process folders have all-digit names; others, such as "self", are passed over.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = pid_t(std::stol(name));
        // A process can be gone between the listing and this read; it then has no stat and is
        // skipped. An ended child not yet waited for still has one and is listed, marked as ended.
        const std::optional<ProcStat> stat = ReadStat(procRoot, pid);
        if (stat && stat->parent == self)
            children.push_back({pid, stat->started, stat->state == 'Z' || stat->state == 'X'});
    }
    ::closedir(dir);
    // readdir promises no order.
    std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.pid < b.pid; });
    return children;
}

std::vector<pid_t> RunningChildren(const std::string& procRoot)
{
    std::vector<pid_t> running;
    for (const Child& child : Children(procRoot)) {
        if (!child.ended)
            running.push_back(child.pid);
    }
    return running;
}

std::optional<unsigned long long> StartOf(pid_t pid, const std::string& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<ProcStat> stat = ReadStat(procRoot, pid);
    // A zombie keeps its stat file until it is waited for, so finding the file is not enough: the
    // state decides.
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    return stat->started;
}

bool Runs(pid_t pid, unsigned long long started, const std::string& procRoot)
{
    // An empty optional equals no number, so a process that is gone gives false, as does a new one
    // under a reused id, whose start time differs.
    return StartOf(pid, procRoot) == started;
}

std::string RecordReference(int recordFd, const std::string& path)
{
    struct stat info {};
    if (recordFd < 0 || path.empty() || ::fstat(recordFd, &info) != 0)
        return {};
    // The path goes last because it may hold colons itself; the two numbers before it cannot.
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + path;
}

int OpenNamedRecord()
{
    const char* value = std::getenv(kRecordVariable);
    // Copied first, as unsetenv may make the pointer from getenv invalid.
    const std::string reference = value ? value : "";
    ::unsetenv(kRecordVariable);
    // In "2049:77:/a/record" the colons are found at 4 and 7, so the path starts at 8. With either
    // colon missing, `inode` is npos and nothing is opened.
    const std::size_t device = reference.find(':');
    const std::size_t inode = device == std::string::npos ? device : reference.find(':', device + 1);
    if (inode == std::string::npos)
        return -1;
    // O_NONBLOCK keeps the open from waiting for a reader should the name hold a FIFO; O_NOFOLLOW
    // refuses a link as the path's last part.
    const int fd = ::open(reference.c_str() + inode + 1, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file compared is the very one written to
    // later, even if the name is given to another file meanwhile.
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        reference.compare(0, inode, std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void NameSetupInRecord(int recordFd, pid_t pid, const std::string& procRoot)
{
    const std::optional<unsigned long long> started = StartOf(pid, procRoot);
    if (recordFd < 0 || !started)
        return;
    // One write: a line cut short names no process (UpdateRuns reads none there).
    const std::string lines = std::string(kRecordSetupPid) + "=" + std::to_string(pid) + "\n" + kRecordSetupStarted +
                              "=" + std::to_string(*started) + "\n";
    // Repeats only a write interrupted before it wrote anything; another failure is not reported
    // to the caller.
    while (::write(recordFd, lines.data(), lines.size()) < 0 && errno == EINTR) {
    }
}

std::optional<bool> UpdateRuns(const std::string& recordText, const std::string& procRoot)
{
    // "Key=value" lines; a later one of a key counts, a number cut short is none.
    const auto number = [&](std::string_view key) -> std::optional<unsigned long long> {
        std::optional<unsigned long long> found;
        std::istringstream lines(recordText);
        for (std::string line; std::getline(lines, line);) {
            // The '=' must follow the key directly, so a key "pid" does not match a line
            // "pidfile=3".
            if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=')
                continue;
            const std::string digits = line.substr(key.size() + 1);
            // Cleared before the digits are judged: a later line with an unusable value also takes
            // away an earlier good one.
            found.reset();
            // At most 19 digits pass, and 9999999999999999999 still fits 64 bits, so stoull cannot
            // overflow.
            if (!digits.empty() && digits.size() < 20 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                found = std::stoull(digits);
        }
        return found;
    };
    const std::optional<unsigned long long> updater = number(kRecordUpdaterPid);
    const std::optional<unsigned long long> updaterStarted = number(kRecordUpdaterStarted);
    const std::optional<unsigned long long> group = number(kRecordInstallerGroup);
    const std::optional<unsigned long long> groupStarted = number(kRecordInstallerStarted);
    const std::optional<unsigned long long> setup = number(kRecordSetupPid);
    const std::optional<unsigned long long> setupStarted = number(kRecordSetupStarted);
    // The installer's group is led by the bootstrap: its id is the group's.
    const std::pair<std::optional<unsigned long long>, std::optional<unsigned long long>> named[] = {
        {updater, updaterStarted}, {group, groupStarted}, {setup, setupStarted}};
    bool namesOne = false;
    for (const auto& [pid, started] : named) {
        // Half a pair names no process. The upper bound keeps the cast to pid_t below from
        // changing the number.
        if (!pid || !started || *pid == 0 || *pid > unsigned(std::numeric_limits<pid_t>::max()))
            continue;
        namesOne = true;
        if (Runs(pid_t(*pid), *started, procRoot))
            return true;
    }
    // False needs at least one complete pair, none of which runs; without one the record says
    // nothing either way.
    return namesOne ? std::optional<bool>(false) : std::nullopt;
}

std::optional<bool> UpdateRunsIn(int recordFd, const std::string& procRoot)
{
    // A record is a few lines; more is none of the updater's.
    constexpr std::size_t kLimit = 64 * 1024;
    std::string text(kLimit, '\0');
    std::size_t got = 0;
    while (got < kLimit) {
        // pread leaves the descriptor's own position alone, so other users of it are not
        // disturbed. An error ends the reading as the file's end does; with nothing read, the
        // answer is nullopt.
        const ssize_t n = ::pread(recordFd, text.data() + got, kLimit - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    text.resize(got);
    return UpdateRuns(text, procRoot);
}

} // namespace install
