#pragma once

// Starting a program with an argument list (never through a shell) and waiting
// for it: what the updater and the installer bootstrap do with the programs they
// run. Plain POSIX; no Qt.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace install {

struct SpawnOptions {
    // A session of its own: a program that outlives its starter.
    bool newSession = false;
    // A process group of its own (led by the child), so a signal can reach the
    // child and whatever it starts.
    bool newProcessGroup = false;
    // When not negative, becomes the child's standard error.
    int standardError = -1;
    // Variables (name, value) set in the child's environment, in place of this
    // process's of that name.
    std::vector<std::pair<const char*, const char*>> environment;
    // When not negative, a folder the child inherits under the same number and is
    // told of (install::kProgramFolderVariable): the folder it runs from.
    int handDown = -1;
};

// The variable of a bootstrap's environment that names the update record it adds
// its setup to: RecordReference's text.
inline constexpr const char* kRecordVariable = "VELMORA_UPDATE_RECORD";

// "<device>:<inode>:<path>" of the update record open at `recordFd` and named
// `path`; empty when it cannot be read.
std::string RecordReference(int recordFd, const std::string& path);

// The update record this process's environment names (kRecordVariable, taken out
// of the environment, so nothing it starts sees it), open for appending while its
// name holds the file named (never through a link); -1 otherwise.
int OpenNamedRecord();

// Adds to the update record open for appending at `recordFd` the keys that name
// the setup `pid` (install::kRecordSetupPid, its start time): the update runs while
// it does. Nothing when `recordFd` is negative or `pid` is gone.
void NameSetupInRecord(int recordFd, pid_t pid, const std::string& procRoot = "/proc");

// Starts `program` with `arguments` (argv[0] is the program itself) and this
// process's environment (with the options' entries), with default signal handling and no blocked signals.
// The child's id, or nullopt when it could not start (a missing or
// non-executable program included).
std::optional<pid_t> Spawn(const std::string& program, const std::vector<std::string>& arguments = {},
                           const SpawnOptions& options = {});

// Waits for the child `pid` to end (interrupted waits are resumed). Its wait
// status; nullopt when it cannot be waited for.
std::optional<int> WaitForStatus(pid_t pid);

// The exit code a wait status stands for: the code of a normal end,
// kInstallFailure for a death by a signal.
int ExitCodeOf(int status);

// How a wait status ended its process, to follow "the setup program":
// "ended with code 3", "was ended by signal 9 (Killed)".
std::string EndOf(int status);

// "signal 15 (Terminated)".
std::string SignalText(int signal);

// A child of this process: what it started and what it took over, as subreaper,
// from processes that ended before their own children.
struct Child {
    pid_t pid = 0;
    // Clock ticks after boot at which it started: with the id it names one process,
    // even once the id is reused.
    unsigned long long started = 0;
    // Ended and not yet waited for (a zombie).
    bool ended = false;
};

// This process's children, found under `procRoot` ("/proc"), by process id.
std::vector<Child> Children(const std::string& procRoot = "/proc");

// The ids of those of them that still run.
std::vector<pid_t> RunningChildren(const std::string& procRoot = "/proc");

// The start time (clock ticks after boot) of the process `pid` while it runs (not
// ended); nullopt when none does.
std::optional<unsigned long long> StartOf(pid_t pid, const std::string& procRoot = "/proc");

// True while the process `pid` that started at `started` runs (another process
// that got its id meanwhile is not it).
bool Runs(pid_t pid, unsigned long long started, const std::string& procRoot = "/proc");

// Whether the update an update record (install::kUpdateRecord, its text) names is
// still at work: its updater, the installer bootstrap it started (the leader of
// the installer's process group) or the setup the bootstrap started runs, each
// known by its id and start time. Other processes that share the installer's
// group (a helper the setup left) are none of these. nullopt when the record
// names none of them (an older updater's, or one its updater has not taken yet):
// its lock alone tells then.
std::optional<bool> UpdateRuns(const std::string& recordText, const std::string& procRoot = "/proc");
// UpdateRuns of the record open at `recordFd` (read from its start).
std::optional<bool> UpdateRunsIn(int recordFd, const std::string& procRoot = "/proc");

} // namespace install
