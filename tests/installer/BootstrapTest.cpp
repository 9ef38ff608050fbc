#include "installer/FenwoldInstallerApp.h"
#include "support/UpdatePackage.h"

#include "updater/shared/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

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

// Standard error carries only reasons, its last line why the setup ended when the
// bootstrap knows it better than the setup; the trace goes to standard output.
TEST(InstallerBootstrap, ItsLastLineSaysWhyTheSetupEnded)
{
    struct Case {
        const char* name;
        const char* script;
        const char* lastLine;
    };
    const Case cases[] = {
        {"killed", "kill -9 $$\n", "installer: the setup program was ended by signal 9 (Killed)"},
        {"terminated", "kill -15 $$\n", "installer: the setup program was ended by signal 15 (Terminated)"},
        {"its child killed", "sh -c 'sleep 3; kill -9 $$' &\nexit 0\n",
         "installer: the process the setup program left was ended by signal 9 (Killed)"},
        {"the setup's own reason", "echo 'setup: no room' >&2\nexit 67\n", "setup: no room"},
        {"success", "exit 0\n", ""},
    };
    for (const Case& c : cases) {
        BootstrapRun bootstrap;
        ASSERT_TRUE(testsupport::writeExecutable(bootstrap.folder.filePath("setupX64"), "#!/bin/sh\n" + QByteArray(c.script)));
        QProcess process;
        process.start(bootstrap.folder.filePath("VelmoraInstaller"), {});
        ASSERT_TRUE(process.waitForFinished(60000)) << c.name;
        const QList<QByteArray> lines = process.readAllStandardError().trimmed().split('\n');
        EXPECT_EQ(lines.last(), QByteArray(c.lastLine)) << c.name;
        EXPECT_TRUE(process.readAllStandardOutput().startsWith("CFenwoldInstallerApp::RunInstaller: ")) << c.name;
    }
}

// A process of the list that ends between the open of its /proc entry and the
// read fails that read; such an entry is passed over like one that cannot be
// opened (here: an entry whose "stat" reads as a folder).
TEST(InstallerBootstrap, AnEntryOfTheProcessListThatCannotBeReadIsPassedOver)
{
    QTemporaryDir folder;
    const QString proc = folder.filePath("proc");
    ASSERT_TRUE(QDir().mkpath(proc + "/4242/stat"));
    const QString setup = folder.filePath("setupX64");
    ASSERT_TRUE(testsupport::writeExecutable(setup, "#!/bin/sh\nexit 3\n"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = -1;
            const bool waited = CFenwoldInstallerApp::RunProgramAndWaitForChild(setup.toStdString(), proc.toStdString(), code);
            std::_Exit(waited && code == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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
