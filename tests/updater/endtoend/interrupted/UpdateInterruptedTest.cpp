// Updates whose updater, bootstrap or setup is ended part-way: what the user
// finds and is told afterwards. The fixture is the end-to-end one.
#include "../UpdateEndToEnd.h"

namespace {

TEST_F(UpdateEndToEnd, ASetupKilledHalfWayLeavesTheOldVersion)
{
    const QString before = current();
    const int lock = holdInstallationLock();
    QProcess updater;
    QTemporaryDir outputFolder;
    startUpdater(updater, outputFolder.filePath("output"), installRoot() + "/current/VelmoraUpdater", {"/install", s->package});
    // The setup program, run from the package the updater unpacked, copies the tree.
    const pid_t setup = waitForSetupCopying(updater).first;
    ASSERT_NE(setup, 0) << readFileOrEmpty(outputFolder.filePath("output")).constData();
    ::kill(setup, SIGKILL);
    ASSERT_TRUE(updater.waitForFinished(300000));
    ::close(lock);

    const QString output = QString::fromLocal8Bit(readFileOrEmpty(outputFolder.filePath("output")));
    EXPECT_EQ(updater.exitCode(), install::kInstallFailure) << output.toStdString();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(versionOf(installRoot() + "/current"), versionOf(installRoot() + "/" + before));
    // The version still installed was started again, and told why: the reason
    // alone, not the bootstrap's trace.
    EXPECT_FALSE(QFileInfo::exists(notePath()) && readFileOrEmpty(notePath()).contains("RunInstaller")) << readFileOrEmpty(notePath()).constData();
    expectStartedAgainAndTold(before, "the installer ended with code 67: installer: the setup program was ended by signal 9 (Killed)",
                              output);
    // The killed setup's staging copy is gone with it.
    EXPECT_EQ(QDir(installRoot()).entryList({".staging-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// An updater ended by a signal while its setup waits for the installation's lock:
// SIGTERM ends the setup too and starts the installed version again with the
// reason; after SIGKILL the setup goes on, and the next start by hand tells that
// the update was installed. Told once either way; nothing of the update is left.
TEST_F(UpdateEndToEnd, AnUpdaterEndedByASignalIsToldOnceAndLeavesNothing)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        useOldVersion();
        clearSessionLogs();
        const UpdateStart start = startUpdateAsTheProgramDoes();
        ASSERT_FALSE(start.program.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(platform::Paths::dataDir() + "/VelmoraUpdateRecord.ini"));
        const int lock = holdInstallationLock();
        QProcess updater;
        QTemporaryDir outputFolder;
        startUpdater(updater, outputFolder.filePath("output"), start.program, start.arguments);
        const auto [setup, bootstrap] = waitForSetupCopying(updater);
        ASSERT_NE(setup, 0) << readFileOrEmpty(outputFolder.filePath("output")).constData();
        ::kill(pid_t(updater.processId()), signal);
        ASSERT_TRUE(updater.waitForFinished(300000));
        ::close(lock);
        const QString output = QString::fromLocal8Bit(readFileOrEmpty(outputFolder.filePath("output")));

        if (signal == SIGTERM) {
            EXPECT_EQ(updater.exitCode(), install::kInstallFailure) << output.toStdString();
            EXPECT_EQ(current(), s->oldVersion);
            expectStartedAgainAndTold(s->oldVersion, "the updater was ended by signal 15 (Terminated)", output);
        } else {
            // The bootstrap, now this program's child, ends once its setup installed.
            QDeadlineTimer deadline(300000);
            while (::waitpid(bootstrap, nullptr, WNOHANG) != bootstrap && !deadline.hasExpired())
                QThread::msleep(20);
            EXPECT_FALSE(platform::Processes::isRunning(setup));
            EXPECT_EQ(versionOf(installRoot() + "/current"), s->newVersion);
            QProcess program;
            program.start(installRoot() + "/current/Velmora", {});
            ASSERT_TRUE(program.waitForStarted(60000));
            const QByteArray told = "the update to version " + s->newVersion.toUtf8() + " was installed";
            EXPECT_TRUE(waitForLog(told)) << sessionLogs().right(3000).constData();
            // Its own update check has run: a second telling would have come before it.
            EXPECT_TRUE(waitForLog("CFWUpdater::CheckNewerVersion(): this version")) << sessionLogs().right(3000).constData();
            const QByteArray log = sessionLogs();
            EXPECT_EQ(log.count(told), 1) << log.right(3000).constData();
            EXPECT_FALSE(log.contains("the update was not installed")) << log.right(3000).constData();
            program.kill();
            program.waitForFinished();
        }
        expectNothingOfTheUpdateLeft(start.package);
    }
}

// The bootstrap killed while its setup finishes: the updater waits for the setup
// it then adopts, finds the new release installed and starts it, with nothing to
// tell.
TEST_F(UpdateEndToEnd, ABootstrapKilledWhileItsSetupFinishesIsNoFailure)
{
    useOldVersion();
    const UpdateStart start = startUpdateAsTheProgramDoes();
    ASSERT_FALSE(start.program.isEmpty());
    const int lock = holdInstallationLock();
    QProcess updater;
    QTemporaryDir outputFolder;
    startUpdater(updater, outputFolder.filePath("output"), start.program, start.arguments);
    const pid_t bootstrap = waitForSetupCopying(updater).second;
    ASSERT_NE(bootstrap, 0) << readFileOrEmpty(outputFolder.filePath("output")).constData();
    ::kill(bootstrap, SIGKILL);
    ::close(lock);
    ASSERT_TRUE(updater.waitForFinished(300000));
    const QString output = QString::fromLocal8Bit(readFileOrEmpty(outputFolder.filePath("output")));
    EXPECT_EQ(updater.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(versionOf(installRoot() + "/current"), s->newVersion);

    const pid_t restarted = waitForChildRunning(installRoot() + "/" + current() + "/Velmora");
    ASSERT_NE(restarted, 0) << output.toStdString();
    EXPECT_TRUE(waitForLog("CFWUpdater::CheckNewerVersion(): this version")) << sessionLogs().right(3000).constData();
    EXPECT_FALSE(sessionLogs().contains("the update was not installed")) << sessionLogs().right(3000).constData();
    endChild(restarted);
    expectNothingOfTheUpdateLeft(start.package);
}

} // namespace
