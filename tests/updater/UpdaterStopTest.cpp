// The real updater program ended by a signal while its installer runs or while it
// waits for what its installer left: a logout (SIGHUP), a shutdown or a user's
// kill (SIGTERM), a Ctrl-C (SIGINT).
#include "core/foundation/MainProgramRequest.h"
#include "platform/FileDescriptor.h"
#include "support/FakeUpdateServer.h"
#include "support/UpdatePackage.h"
#include "updater/shared/InstallLayout.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using testsupport::readFileOrEmpty;
using testsupport::writeFile;

// Waits (bounds for a busy machine) until `condition` holds.
template <typename Condition>
bool waitUntil(Condition condition, int milliseconds = 120000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The updater started as the main program starts it, over an installed release
// 1.0 in a home of its own, on a package whose installer runs a given script.
class UpdaterUnderTest {
public:
    UpdaterUnderTest()
        : home(m_root.filePath("home")), data(home + "/.local/share/Velmora"), temp(home + "/.cache/Velmora/tmp"),
          installed(home + "/.local/opt/Velmora/1.0"), package(temp + "/Velmora-2.0.tar.gz"),
          record(data + "/VelmoraUpdateRecord.ini")
    {
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // Starts the updater on a package whose installer runs `installer` (a shell
    // script body).
    ::testing::AssertionResult start(const QByteArray& installer)
    {
        if (!QDir().mkpath(data) || !QDir().mkpath(temp) ||
            !QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
            !QDir().mkpath(path("proc")) ||
            !writeFile(installed + "/VelmoraVersion.ini", "[VersionInfo]\nCurrentVersion=1.0\n") ||
            !testsupport::writeExecutable(installed + "/Velmora", "#!/bin/sh\necho \"started, again: $" +
                                                                      QByteArray(install::kStartedAgainVariable) + "\" > '" +
                                                                      QFile::encodeName(path("restarted")) + "'\n") ||
            !QFile::link("1.0", home + "/.local/opt/Velmora/current"))
            return ::testing::AssertionFailure() << "the installation could not be laid out";
        if (!testsupport::writeMinimalTree(path("tree"), "#!/bin/sh\n" + installer))
            return ::testing::AssertionFailure() << "the package's tree could not be written";
        QString output;
        if (!testsupport::makeUpdatePackage(path("tree"), m_key, package, &output))
            return ::testing::AssertionFailure() << output.toStdString();
        if (!writeFile(record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) + "\n"))
            return ::testing::AssertionFailure() << "no update record";

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("VELMORA_RELEASE_PUBLIC_KEY", m_key.publicKeyBase64());
        environment.insert("VELMORA_UPDATER_PROC_ROOT", path("proc"));
        environment.insert("VELMORA_UPDATER_STEM", "VelmoraStopTest");
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(qEnvironmentVariable("VELMORA_TEST_BIN") + "/VelmoraUpdater",
                      {"/install", package, "/backupdir", data + "/"});
        if (!updater.waitForStarted(60000))
            return ::testing::AssertionFailure() << "the updater did not start";
        return ::testing::AssertionSuccess();
    }

    // The process id the installer wrote to `file` (0 while it wrote none).
    qint64 pidIn(const QString& file) const { return readFileOrEmpty(path(file)).trimmed().toLongLong(); }

    // Once the updater has ended: it ended through its failure path, with `reason`
    // in its note, the installed version started again and nothing of the update
    // left behind.
    void expectItsFailurePath(const char* reason)
    {
        const QByteArray said = updater.readAll();
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit) << said.constData();
        EXPECT_EQ(updater.exitCode(), 67) << said.constData();
        EXPECT_EQ(readFileOrEmpty(data + "/VelmoraUpdateNotInstalled.txt"), QByteArray(reason)) << said.constData();
        // Started as the installed version started again, which it tells.
        EXPECT_TRUE(waitUntil([&] { return readFileOrEmpty(path("restarted")) == "started, again: 1\n"; }))
            << readFileOrEmpty(path("restarted")).constData();
        EXPECT_FALSE(QFileInfo::exists(record));
        EXPECT_FALSE(QFileInfo::exists(package));
        EXPECT_FALSE(QFileInfo::exists(package + ".sig"));
        EXPECT_EQ(QDir(temp).entryList({"VelmoraPackage.*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        EXPECT_EQ(QFile::symLinkTarget(home + "/.local/opt/Velmora/current"), installed);
    }

private:
    QTemporaryDir m_root;
    testsupport::TestSigningKey m_key;

public:
    const QString home, data, temp, installed, package, record;
    QProcess updater;
};

// A signal ends the updater through its failure path: what it started is ended
// too, the installed version is started again with the stop as the reason, the
// update record goes, and nothing of the update is left behind.
TEST(UpdaterProgram, AStopSignalEndsItThroughItsFailurePath)
{
    struct Case {
        int signal;
        const char* reason;
    };
    const Case cases[] = {
        {SIGTERM, "the updater was ended by signal 15 (Terminated)"},
        {SIGINT, "the updater was ended by signal 2 (Interrupt)"},
        {SIGHUP, "the updater was ended by signal 1 (Hangup)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        UpdaterUnderTest run;
        // An installer that runs until it is ended, with a child of its own.
        ASSERT_TRUE(run.start("sleep 600 &\necho $! > '" + QFile::encodeName(run.path("child")) + "'\nwait\n"));
        ASSERT_TRUE(waitUntil([&] { return run.pidIn("child") > 0; })) << run.updater.readAll().constData();
        const qint64 child = run.pidIn("child");

        ::kill(pid_t(run.updater.processId()), c.signal);
        ASSERT_TRUE(run.updater.waitForFinished(120000));
        EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
        run.expectItsFailurePath(c.reason);
    }
}

// The installer has ended and left a child with its standard error closed: a
// stop that comes while the updater waits for that child is heard all the same.
// The main program that may still be ending then is waited for as before (the
// stop does not cut that wait short), and the installed version starts again.
TEST(UpdaterProgram, AStopSignalIsHeardWhileItWaitsForWhatItsInstallerLeft)
{
    for (const bool programStillEnding : {false, true}) {
        SCOPED_TRACE(programStillEnding ? "the main program is still ending" : "no main program runs");
        UpdaterUnderTest run;
        // The main program's instance lock, as a program still ending holds it.
        const QString runtime = run.home + "/.cache/Velmora/run";
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray lockPath = QFile::encodeName(runtime + "/" + MainProgramRequest::Receiver + ".lock");
        platform::FileDescriptor lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock.valid());
        if (programStillEnding) {
            ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
        }

        ASSERT_TRUE(run.start("echo $$ > '" + QFile::encodeName(run.path("installer")) + "'\n"
                              "sleep 600 2>&- &\necho $! > '" + QFile::encodeName(run.path("child")) + "'\nexit 0\n"));
        // Both written, and the installer collected by the updater: it now waits for the child alone.
        ASSERT_TRUE(waitUntil([&] { return run.pidIn("child") > 0 && run.pidIn("installer") > 0; }))
            << run.updater.readAll().constData();
        const qint64 child = run.pidIn("child");
        ASSERT_TRUE(waitUntil([&] { return processGone(run.pidIn("installer")); })) << run.updater.readAll().constData();

        ::kill(pid_t(run.updater.processId()), SIGTERM);
        const bool childEnded = waitUntil([&] { return processGone(child); }, 60000);
        if (!childEnded)
            ::kill(pid_t(child), SIGKILL);
        EXPECT_TRUE(childEnded) << "the stop did not reach what the installer left";
        if (programStillEnding) {
            EXPECT_FALSE(run.updater.waitForFinished(1000)) << "the updater did not wait for the main program";
            EXPECT_FALSE(QFileInfo::exists(run.path("restarted")));
            ::flock(lock.get(), LOCK_UN);
        }
        ASSERT_TRUE(run.updater.waitForFinished(120000));
        run.expectItsFailurePath("the updater was ended by signal 15 (Terminated)");
    }
}

} // namespace
