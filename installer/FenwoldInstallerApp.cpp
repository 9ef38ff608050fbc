#include "installer/FenwoldInstallerApp.h"

#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace CFenwoldInstallerApp {

namespace {

struct ProcStat {
    pid_t parent = 0;
    char state = '?';
};

// Parent and state from /proc/<pid>/stat ("pid (comm) S ppid ..."; the command
// may hold blanks and parentheses).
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
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, std::size_t(got));
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size())
        return std::nullopt;
    ProcStat stat;
    stat.state = text[close + 2];
    try {
        stat.parent = pid_t(std::stol(text.substr(close + 4)));
    } catch (...) {
        return std::nullopt;
    }
    return stat;
}

// This process's children that still run, in the order of the process list.
std::vector<pid_t> RunningChildren(const std::string& procRoot)
{
    std::vector<pid_t> children;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir)
        return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = pid_t(std::stol(name));
        const std::optional<ProcStat> stat = ReadStat(procRoot, pid);
        if (stat && stat->parent == self && stat->state != 'Z' && stat->state != 'X')
            children.push_back(pid);
    }
    ::closedir(dir);
    std::sort(children.begin(), children.end());
    return children;
}

// Reaps every adopted child that has already ended; their codes mean nothing here.
void ReapEnded()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A reason the installation failed, as the last line of standard error.
void Tell(const std::string& text)
{
    std::fprintf(stderr, "installer: %s\n", text.c_str());
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string SetupNameForMachine(std::string_view machine)
{
    if (machine == "x86_64")
        return install::kSetupX64;
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return install::kSetupX86;
    return {};
}

bool RunProgramAndWaitForChild(const std::string& program, const std::string& procRoot, int& exitCode)
{
    exitCode = 0;
    // Whatever the setup leaves behind becomes ours, so it can be waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::optional<pid_t> setup = install::Spawn(program);
    if (!setup) {
        Tell("the setup program could not start: " + program);
        return false;
    }
    const std::optional<int> status = install::WaitForStatus(*setup);
    if (!status)
        return false;
    exitCode = install::ExitCodeOf(*status);
    if (!WIFEXITED(*status)) {
        // A setup ended by a signal failed, whatever it left running.
        Tell("the setup program " + install::EndOf(*status));
        return true;
    }

    ReapEnded();
    const std::vector<pid_t> children = RunningChildren(procRoot);
    if (children.empty())
        return true;
    const std::optional<int> childStatus = install::WaitForStatus(children.front());
    if (!childStatus)
        return false;
    exitCode = install::ExitCodeOf(*childStatus);
    if (!WIFEXITED(*childStatus))
        Tell("the process the setup program left " + install::EndOf(*childStatus));
    return true;
}

int Run(const std::string& folder, std::string_view machine, const std::string& procRoot)
{
    const std::string name = SetupNameForMachine(machine);
    if (name.empty()) {
        Tell("no setup program for this machine (" + std::string(machine) + ")");
        return install::kInstallFailure;
    }
    const std::string setup = folder + "/" + name;
    // A trace, not a reason: standard error carries only the reasons of a failure.
    std::printf("CFenwoldInstallerApp::RunInstaller: %s\n", setup.c_str());
    std::fflush(stdout);
    int exitCode = 0;
    if (!IsExecutableFile(setup)) {
        Tell("no setup program at " + setup);
        return install::kInstallFailure;
    }
    if (!RunProgramAndWaitForChild(setup, procRoot, exitCode))
        return install::kInstallFailure;
    return exitCode;
}

} // namespace CFenwoldInstallerApp
