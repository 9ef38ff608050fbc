#include "ChildProcess.h"

#include "InstallLayout.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace install {

std::optional<pid_t> Spawn(const std::string& program, const std::vector<std::string>& arguments,
                           const SpawnOptions& options)
{
    if (program.empty())
        return std::nullopt;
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
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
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

    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0)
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
        if (ended < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

} // namespace install
