#include "installer/FenwoldInstallerApp.h"
#include "support/UpdatePackage.h"

#include "updater/shared/InstallLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(InstallerBootstrap, PicksTheSetupProgramOfTheMachine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "setupX64"}, {"i686", "setupX86"}, {"i386", "setupX86"},
        {"aarch64", ""},        {"armv7l", ""},       {"", ""},
    };
    for (const auto& [machine, setup] : cases)
        EXPECT_EQ(CFenwoldInstallerApp::SetupNameForMachine(machine), setup) << machine;
}

// The real bootstrap, copied beside a scripted setup program.
struct BootstrapRun {
    QTemporaryDir folder;

    BootstrapRun()
    {
        QFile::copy(qEnvironmentVariable("VELMORA_TEST_BIN") + "/VelmoraInstaller", folder.filePath("VelmoraInstaller"));
    }

    int run(const QByteArray* setupScript)
    {
        if (setupScript) {
            EXPECT_TRUE(testsupport::writeExecutable(folder.filePath("setupX64"), "#!/bin/sh\n" + *setupScript));
        }
        QProcess bootstrap;
        bootstrap.start(folder.filePath("VelmoraInstaller"), {});
        EXPECT_TRUE(bootstrap.waitForFinished(60000));
        EXPECT_EQ(bootstrap.exitStatus(), QProcess::NormalExit);
        return bootstrap.exitCode();
    }
};

TEST(InstallerBootstrap, EndsWithTheSetupsOrItsChildsCode)
{
    struct Case {
        const char* name;
        const char* script; // null: no setup program
        int code;
    };
    const Case cases[] = {
        {"setup alone", "exit 5\n", 5},
        {"no setup program", nullptr, install::kInstallFailure},
        // The setup hands the work to a child and ends at once: the child's code
        // counts. (The child outlives the bootstrap's look for it by far.)
        {"child still running", "(sleep 3; exit 7) &\nexit 0\n", 7},
        // A child that ended before the setup is not found.
        {"child already ended", "(exit 7) &\nsleep 0.2\nexit 4\n", 4},
        {"setup ended by a signal", "(sleep 0.3; exit 0) &\nkill -9 $$\n", install::kInstallFailure},
    };
    for (const Case& c : cases) {
        BootstrapRun bootstrap;
        QByteArray script = c.script ? QByteArray(c.script) : QByteArray();
        EXPECT_EQ(bootstrap.run(c.script ? &script : nullptr), c.code) << c.name;
    }
}

TEST(InstallerBootstrap, ASetupThatIsNoProgramFails)
{
    BootstrapRun bootstrap;
    QFile setup(bootstrap.folder.filePath("setupX64"));
    ASSERT_TRUE(setup.open(QIODevice::WriteOnly));
    setup.write("#!/bin/sh\nexit 0\n"); // not executable
    setup.close();
    EXPECT_EQ(bootstrap.run(nullptr), install::kInstallFailure);
}

} // namespace
