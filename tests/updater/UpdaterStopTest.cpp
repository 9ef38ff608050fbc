// The real updater program ended by a signal while its installer runs or while it
// waits for what its installer left: a logout (SIGHUP), a shutdown or a user's
// kill (SIGTERM), a Ctrl-C (SIGINT).
#include "UpdaterProcess.h"

#include "core/foundation/MainProgramRequest.h"
#include "platform/FileDescriptor.h"


#include <fcntl.h>
#include <sys/file.h>

namespace {

using namespace updatertest;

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

// Another update began while this one's installer ran (a start of the program by
// hand downloaded its package over this one's, wrote its record over it and started
// its own updater, whose installer installed release 2.0). Stopped then, this
// updater keeps that update's record, package and signature, does not take that
// installation for its own, leaves no note and starts no program beside that
// update's installer.
TEST(UpdaterProgram, AStoppedUpdaterKeepsTheRecordAndPackageOfAnUpdateBegunMeanwhile)
{
    UpdaterUnderTest run;
    const QByteArray opt = QFile::encodeName(run.home + "/.local/opt/Velmora");
    const QByteArray otherRecord = "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(run.package) + "\n";
    // Each renamed over the old name, as the program's download and its record are.
    const auto renameOver = [](const QString& name, const QByteArray& text) {
        const QByteArray native = QFile::encodeName(name);
        return "printf '" + text + "' > '" + native + ".new' && mv '" + native + ".new' '" + native + "'\n";
    };
    ASSERT_TRUE(run.start(renameOver(run.package, "the package of another update") +
                          renameOver(run.package + ".sig", "the signature of another update") +
                          renameOver(run.record, otherRecord) + "mkdir -p '" + opt + "/2.0'\n" +
                          "printf '[VersionInfo]\\nCurrentVersion=2.0\\n' > '" + opt + "/2.0/VelmoraVersion.ini'\n" +
                          "ln -sfn 2.0 '" + opt + "/current'\n" + "sleep 600 &\necho $! > '" +
                          QFile::encodeName(run.path("child")) + "'\nwait\n"));
    ASSERT_TRUE(waitUntil([&] { return run.pidIn("child") > 0; })) << run.updater.readAll().constData();

    ::kill(pid_t(run.updater.processId()), SIGTERM);
    ASSERT_TRUE(run.updater.waitForFinished(120000));
    const QByteArray said = run.updater.readAll();
    EXPECT_EQ(run.updater.exitCode(), 67) << said.constData();
    EXPECT_TRUE(said.contains("the installer was ended by signal 15 (Terminated)")) << said.constData();
    EXPECT_FALSE(said.contains("is installed")) << said.constData();
    // Release 2.0 holds no program: a start of it would have been told.
    EXPECT_FALSE(said.contains("could not start again")) << said.constData();
    EXPECT_FALSE(QFileInfo::exists(run.data + "/VelmoraUpdateNotInstalled.txt"));
    EXPECT_EQ(readFileOrEmpty(run.record), otherRecord);
    EXPECT_EQ(readFileOrEmpty(run.package), QByteArray("the package of another update"));
    EXPECT_EQ(readFileOrEmpty(run.package + ".sig"), QByteArray("the signature of another update"));
}

// The release's own updater, which the program downloaded beside the package with
// its signature, goes with the package: after a package it refuses (one that does
// not unpack) and after an installation.
TEST(UpdaterProgram, ADownloadedUpdaterGoesWithThePackage)
{
    struct Case {
        const char* name;
        bool cutPackage;
        int exitCode;
    };
    const Case cases[] = {{"the package does not unpack", true, 67}, {"installed", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterUnderTest run;
        ASSERT_TRUE(run.start("exit 0\n", {.downloadedUpdater = true, .cutPackage = c.cutPackage}));
        ASSERT_TRUE(run.updater.waitForFinished(120000));
        const QByteArray said = run.updater.readAll();
        EXPECT_EQ(run.updater.exitCode(), c.exitCode) << said.constData();
        for (const QString& file : {run.downloadedUpdater, run.downloadedUpdater + ".sig", run.package, run.package + ".sig"})
            EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString() << "\n" << said.constData();
        EXPECT_EQ(QDir(run.temp).entryList(QDir::Files | QDir::Hidden), QStringList()) << said.constData();
        // The installed version starts (again) all the same.
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(run.path("restarted")); })) << said.constData();
    }
}

// What the installer runs holds no lock of the update's (neither the record's nor
// the unpacked package's): a helper it leaves behind holds nothing back. The record
// names the updater and the installer's process group instead while they run. The
// release's own updater's signature, given a new file at its name while
// the installer runs, is left to whoever put it there.
TEST(UpdaterProgram, TheInstallerInheritsNoLockAndTheRecordNamesTheUpdate)
{
    UpdaterUnderTest run;
    // The unpacked folder is handed down held, but as a descriptor of its own: a
    // lock taken through it is refused while the updater holds the folder's lock.
    const QByteArray script = "ls -l /proc/$$/fd/ > '" + QFile::encodeName(run.path("descriptors")) + "'\n" +
                              "flock -n -x \"$" + QByteArray(install::kProgramFolderVariable) + "\"; echo $? > '" +
                              QFile::encodeName(run.path("folderLock")) + "'\n" +
                              "cp '" + QFile::encodeName(run.record) + "' '" + QFile::encodeName(run.path("record")) + "'\n" +
                              "echo $$ > '" + QFile::encodeName(run.path("installer")) + "'\n" +
                              "f='" + QFile::encodeName(run.downloadedUpdater) + ".sig'\n" +
                              "echo new > \"$f.new\" && mv \"$f.new\" \"$f\"\nexit 0\n";
    ASSERT_TRUE(run.start(script, {.downloadedUpdater = true}));
    const qint64 updater = run.updater.processId();
    ASSERT_TRUE(run.updater.waitForFinished(120000));
    const QByteArray said = run.updater.readAll();
    EXPECT_EQ(run.updater.exitCode(), 0) << said.constData();
    const QByteArray descriptors = readFileOrEmpty(run.path("descriptors"));
    ASSERT_FALSE(descriptors.isEmpty()) << said.constData();
    EXPECT_FALSE(descriptors.contains("VelmoraUpdateRecord.ini")) << descriptors.constData();
    EXPECT_EQ(readFileOrEmpty(run.path("folderLock")), "1\n") << descriptors.constData();
    const QByteArray record = readFileOrEmpty(run.path("record"));
    EXPECT_TRUE(record.contains("\nUpdaterPid=" + QByteArray::number(updater) + "\nUpdaterStarted="))
        << record.constData();
    EXPECT_TRUE(record.contains("\nInstallerGroup=" + readFileOrEmpty(run.path("installer")).trimmed() +
                                "\nInstallerStarted="))
        << record.constData();
    EXPECT_EQ(readFileOrEmpty(run.downloadedUpdater + ".sig"), QByteArray("new\n")) << said.constData();
    EXPECT_FALSE(QFileInfo::exists(run.downloadedUpdater));
    EXPECT_FALSE(QFileInfo::exists(run.package));
    EXPECT_FALSE(QFileInfo::exists(run.package + ".sig"));
}

} // namespace
