#include "installer/FenwoldInstallerApp.h"
#include "support/UpdatePackage.h"

#include "platform/FileDescriptor.h"
#include "support/TestHelpers.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

    int run(const QByteArray* setupScript, const QString& record = {})
    {
        if (setupScript) {
            EXPECT_TRUE(testsupport::writeExecutable(folder.filePath("setupX64"), "#!/bin/sh\n" + *setupScript));
        }
        QProcess bootstrap;
        if (!record.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(install::kRecordVariable), record);
            bootstrap.setProcessEnvironment(environment);
        }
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

// Told the update record, the bootstrap names there the setup it started and then
// the process the setup left that it waits for, each by id and start time, so the
// update counts as running while they do; the setup's environment no longer names
// the record. A record whose name holds another file than the one named is left
// alone.
TEST(InstallerBootstrap, NamesItsSetupInTheUpdateRecord)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "another record at its name" : "its record");
        BootstrapRun bootstrap;
        const QString record = bootstrap.folder.filePath("record.ini");
        ASSERT_TRUE(testsupport::writeFile(record, "[Update]\n"));
        const int fd = ::open(QFile::encodeName(record).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string reference = install::RecordReference(fd, QFile::encodeName(record).toStdString());
        ASSERT_FALSE(reference.empty());
        // The file named stays open, so the one put at its name cannot get its number.
        if (replaced) {
            ASSERT_TRUE(QFile::remove(record));
            ASSERT_TRUE(testsupport::writeFile(bootstrap.folder.filePath("other"), "[Update]\n"));
            ASSERT_TRUE(QFile::rename(bootstrap.folder.filePath("other"), record));
        }
        const QString seen = bootstrap.folder.filePath("seen");
        const QString release = bootstrap.folder.filePath("release");
        // The process the setup leaves lives until the test releases it (a minute at
        // most), so the bootstrap finds it however busy the machine is.
        const QByteArray script = "echo \"$$ ${" + QByteArray(install::kRecordVariable) + "-none}\" > '" +
                                  QFile::encodeName(seen) +
                                  "'\nsh -c 'echo $$ >> \"$0\"; i=0; while [ ! -e \"$1\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done' '" +
                                  QFile::encodeName(seen) + "' '" + QFile::encodeName(release) + "' &\nsleep 0.5\nexit 0\n";
        // Released once the bootstrap named it (or, where nothing is to be named, once it started).
        std::thread releaser([&] {
            testsupport::eventually(
                [&] {
                    return replaced ? testsupport::readFileOrEmpty(seen).count('\n') >= 2
                                    : testsupport::readFileOrEmpty(record).count("SetupPid=") >= 2;
                },
                std::chrono::seconds(60));
            testsupport::writeFile(release, "");
        });
        EXPECT_EQ(bootstrap.run(&script, QString::fromStdString(reference)), 0);
        releaser.join();
        ::close(fd);
        const QList<QByteArray> lines = testsupport::readFileOrEmpty(seen).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2);
        const QList<QByteArray> setup = lines[0].split(' ');
        ASSERT_EQ(setup.size(), 2);
        EXPECT_EQ(setup[1], "none");
        const QByteArray text = testsupport::readFileOrEmpty(record);
        if (replaced) {
            EXPECT_EQ(text, "[Update]\n");
            continue;
        }
        const QRegularExpression named(QStringLiteral("^\\[Update\\]\nSetupPid=%1\nSetupStarted=[0-9]+\nSetupPid=%2\nSetupStarted=[0-9]+\n$")
                                           .arg(QString::fromLatin1(setup[0]), QString::fromLatin1(lines[1])));
        EXPECT_TRUE(named.match(QString::fromLatin1(text)).hasMatch()) << text.constData();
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

// The bootstrap tells why it ran no setup in the person's language (LC_ALL,
// LC_MESSAGES, LANG, as the C library chooses): here, no setup program beside it.
TEST(InstallerBootstrap, ItsReasonsAreToldInThePersonsLanguage)
{
    const struct {
        const char* variable;
        const char* value;
        const char* lastLine;
    } cases[] = {
        {"LANG", "C.UTF-8", "installer: no setup program setupX64 in the installer's folder"},
        {"LANG", "ja_JP.UTF-8", "installer: インストーラーのフォルダーにセットアッププログラム setupX64 がありません"},
        {"LC_MESSAGES", "zh_CN.UTF-8", "installer: 安装程序的文件夹中没有设置程序 setupX64"},
    };
    for (const auto& c : cases) {
        BootstrapRun bootstrap;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
            environment.remove(QString::fromLatin1(variable));
        environment.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
        process.setProcessEnvironment(environment);
        process.start(bootstrap.folder.filePath("VelmoraInstaller"), {});
        ASSERT_TRUE(process.waitForFinished(60000)) << c.value;
        EXPECT_EQ(process.exitCode(), install::kInstallFailure) << c.value;
        EXPECT_EQ(process.readAllStandardError().trimmed().split('\n').last(), QByteArray(c.lastLine)) << c.value;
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

namespace {

// Handed the folder it runs from (the unpacked package, held by the updater),
// the bootstrap starts the setup of that folder, whatever its own file's name
// says, and hands the folder on to it.
TEST(InstallerBootstrap, RunsTheSetupOfTheFolderItIsHanded)
{
    BootstrapRun bootstrap;
    QTemporaryDir held;
    const QString seen = held.filePath("seen");
    ASSERT_TRUE(testsupport::writeExecutable(bootstrap.folder.filePath("setupX64"),
                                             "#!/bin/sh\necho named > '" + QFile::encodeName(seen) + "'\n"));
    ASSERT_TRUE(testsupport::writeExecutable(held.filePath("setupX64"),
                                             "#!/bin/sh\necho \"held ${" + QByteArray(install::kProgramFolderVariable) +
                                                 "-none}\" > '" + QFile::encodeName(seen) + "'\n"));
    const platform::FileDescriptor folder(
        ::open(QFile::encodeName(held.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    install::SpawnOptions options;
    options.handDown = folder.get();
    const std::optional<pid_t> started =
        install::Spawn(QFile::encodeName(bootstrap.folder.filePath("VelmoraInstaller")).toStdString(), {}, options);
    ASSERT_TRUE(started);
    int status = -1;
    const QDeadlineTimer deadline(60000);
    while (::waitpid(*started, &status, WNOHANG) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(WIFEXITED(status)) << "the bootstrap did not end in 60 s";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const QByteArray said = testsupport::readFileOrEmpty(seen);
    EXPECT_TRUE(said.startsWith("held ")) << said.constData();
    EXPECT_FALSE(said.contains("none")) << said.constData();
}

} // namespace
