#include "installer/FenwoldInstallerApp.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <string>

#include <sys/utsname.h>
#include <unistd.h>

int main()
{
    // Taken first: what this process starts never holds it.
    const int record = install::OpenNamedRecord();
    // The setup programs live beside the bootstrap.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || std::size_t(n) >= self.size())
        return install::kInstallFailure;
    self.resize(std::size_t(n));
    const std::string folder = self.substr(0, self.rfind('/'));
    utsname machine {};
    if (::uname(&machine) != 0)
        return install::kInstallFailure;
    return CFenwoldInstallerApp::Run(folder, machine.machine, "/proc", record);
}
