#include "installer/FenwoldInstallerApp.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/InstallWords.h"
#include "updater/shared/TreeCopy.h"

#include <cstdio>

#include <sys/utsname.h>
#include <unistd.h>

int main()
{
    // Taken first: what this process starts never holds it.
    const int record = install::OpenNamedRecord();
    // The setup programs live beside the bootstrap: in the folder the updater
    // handed down, held; run by hand, in this program's own, judged on the way.
    std::optional<platform::ExposedFolder> exposed;
    const int folder = install::OwnProgramFolder(exposed);
    if (exposed)
        std::fprintf(stderr, "installer: %s\n", install::ExposedText(*exposed).c_str());
    if (folder < 0)
        return install::kInstallFailure;
    utsname machine {};
    if (::uname(&machine) != 0)
        return install::kInstallFailure;
    return CFenwoldInstallerApp::Run(folder, machine.machine, "/proc", record);
}
