#include "installer/FenwoldInstallerApp.h"

#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/InstallWords.h"
#include "updater/shared/TreeCopy.h"

#include <cstdio>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace CFenwoldInstallerApp {

namespace {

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

bool IsExecutableFileAt(int folder, const std::string& name)
{
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           ::faccessat(folder, name.c_str(), X_OK, 0) == 0;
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

bool RunProgramAndWaitForChild(const std::string& program, const std::string& procRoot, int& exitCode, int record,
                               int folder)
{
    exitCode = 0;
    // Whatever the setup leaves behind becomes ours, so it can be waited for.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    install::SpawnOptions options;
    options.handDown = folder;
    const std::optional<pid_t> setup = install::Spawn(program, {}, options);
    if (!setup) {
        Tell(install::Say(install::Words::SetupNotStarted, {program}));
        return false;
    }
    install::NameSetupInRecord(record, *setup, procRoot);
    const std::optional<int> status = install::WaitForStatus(*setup);
    if (!status)
        return false;
    exitCode = install::ExitCodeOf(*status);
    if (!WIFEXITED(*status)) {
        // A setup ended by a signal failed, whatever it left running.
        Tell(install::Say(install::Words::SetupEnded, {install::EndOf(*status)}));
        return true;
    }

    ReapEnded();
    const std::vector<pid_t> children = install::RunningChildren(procRoot);
    if (children.empty())
        return true;
    install::NameSetupInRecord(record, children.front(), procRoot);
    const std::optional<int> childStatus = install::WaitForStatus(children.front());
    if (!childStatus)
        return false;
    exitCode = install::ExitCodeOf(*childStatus);
    if (!WIFEXITED(*childStatus))
        Tell(install::Say(install::Words::LeftProcessEnded, {install::EndOf(*childStatus)}));
    return true;
}

int Run(int folder, std::string_view machine, const std::string& procRoot, int record)
{
    const std::string name = SetupNameForMachine(machine);
    if (name.empty()) {
        Tell(install::Say(install::Words::NoSetupForMachine, {machine}));
        return install::kInstallFailure;
    }
    // Started through the folder held, and handed it: what runs and what it
    // installs are what that folder holds.
    const std::string setup = install::PathThrough(folder, name);
    // A trace, not a reason: standard error carries only the reasons of a failure.
    std::printf("CFenwoldInstallerApp::RunInstaller: %s\n", setup.c_str());
    std::fflush(stdout);
    int exitCode = 0;
    if (folder < 0 || !IsExecutableFileAt(folder, name)) {
        Tell(install::Say(install::Words::NoSetupProgram, {name}));
        return install::kInstallFailure;
    }
    if (!RunProgramAndWaitForChild(setup, procRoot, exitCode, record, folder))
        return install::kInstallFailure;
    return exitCode;
}

} // namespace CFenwoldInstallerApp
