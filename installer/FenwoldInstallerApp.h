#pragma once

#include <string>
#include <string_view>

// The installer bootstrap: runs the setup program that fits the machine from its
// own folder, waits for it and for the first process it left running, and ends
// with that exit code (1603 when there is no setup program for the machine, it
// is missing, cannot start, or a signal ended it). Why the installation failed,
// when the bootstrap knows it better than the setup, is its last line on standard
// error ("installer: the setup program was ended by signal 9 (Killed)"); its
// trace goes to standard output. Given the update record (handed on by the
// updater), it names there the setup and then the process it waits for, each once
// it runs, so the update counts as running while they do. Plain C++, no Qt.
namespace CFenwoldInstallerApp {

// "setupX64" on x86_64, "setupX86" on 32-bit x86 (the kernel's machine name);
// empty for every other machine.
std::string SetupNameForMachine(std::string_view machine);

// The whole run: the setup program for `machine` from the open folder `folder`
// (handed down by the updater, else this program's own), started through it and
// handed it; children the setup leaves are found as this process's own under
// `procRoot`. Makes the
// calling process a child subreaper, so it belongs in a process of its own.
// `record`: the update record open for appending, or -1.
int Run(int folder, std::string_view machine, const std::string& procRoot = "/proc", int record = -1);

// RunProgramAndWaitForChild: starts `program`, waits for it and then for the first
// of its children that this process adopted and that is still running. False when
// it could not start or be waited for; `exitCode` is the child's code, else the
// setup's own. Each is named in `record` (when not -1) as it is waited for.
// `folder` (when not -1) is handed down to the program (install::kProgramFolderVariable).
bool RunProgramAndWaitForChild(const std::string& program, const std::string& procRoot, int& exitCode,
                               int record = -1, int folder = -1);

} // namespace CFenwoldInstallerApp
