#pragma once

// Starting a program with an argument list (never through a shell) and waiting
// for it: what the updater and the installer bootstrap do with the programs they
// run. Plain POSIX; no Qt.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace install {

// Starts `program` with `arguments` (argv[0] is the program itself) and this
// process's environment, with default signal handling and no blocked signals.
// `newSession` puts the child into a session of its own (a program that outlives
// its starter). The child's id, or nullopt when it could not start (a missing
// or non-executable program included). `standardError`, when not negative, becomes
// the child's standard error.
std::optional<pid_t> Spawn(const std::string& program, const std::vector<std::string>& arguments = {},
                           bool newSession = false, int standardError = -1);

// Waits for the child `pid` to end (interrupted waits are resumed). Its exit
// code; kInstallFailure when a signal ended it; nullopt when it cannot be waited for.
std::optional<int> WaitForExitCode(pid_t pid);

// The exit code a wait status stands for: the code of a normal end,
// kInstallFailure for a death by a signal.
int ExitCodeOf(int status);

} // namespace install
