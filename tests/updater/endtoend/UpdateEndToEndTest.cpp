// The whole update, with the real programs: the tree from `cmake --install`, the
// package from scripts/package.sh, the main program's update check finding and
// downloading it from the fake update server, the updater verifying and
// installing it through the bootstrap and the setup program, and the main
// program started again from the new version.
//
// The updater ends processes only under a /proc root made by the test (which
// holds nothing but the victim processes the test started) and only those whose
// files hold the test's own stem, so it can never end this test run's processes.
// This program is made the subreaper of what it starts, so the main program the
// updater starts and leaves becomes this program's child and is ended here.
#include "app/application/FWUpdater.h"
#include "core/foundation/SQLiteCom.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "support/FakeServer.h"
#include "support/FakeUpdateServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "updater/shared/InstallLayout.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::FakeUpdateServer;
using testsupport::readFileOrEmpty;
using testsupport::TestSigningKey;
using testsupport::writeFile;

const char* const kTestStem = "VelmoraEndToEnd";

// Runs a program to its end (these are real installations: minutes at most). Its
// output goes through a file: what it starts and leaves running writes there too,
// after this test stopped reading.
int runToEnd(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("output");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(file);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(600000);
    if (output)
        *output = QString::fromLocal8Bit(readFileOrEmpty(file));
    if (!finished)
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// The processes whose parent is this one, with their executables.
std::vector<std::pair<pid_t, QString>> ownChildren()
{
    std::vector<std::pair<pid_t, QString>> children;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readFileOrEmpty("/proc/" + entry + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            children.emplace_back(entry.toInt(), QFile::symLinkTarget("/proc/" + entry + "/exe"));
    }
    return children;
}

// Waits (60 s at most) until a child of this process runs `program`; its id, or 0.
pid_t waitForChildRunning(const QString& program)
{
    QDeadlineTimer appear(60000);
    while (!appear.hasExpired()) {
        for (const auto& [pid, exe] : ownChildren()) {
            if (exe == program)
                return pid;
        }
        QThread::msleep(20);
    }
    return 0;
}

void endChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The session logs of the data folder, together.
QByteArray sessionLogs()
{
    QByteArray log;
    QDirIterator logs(platform::Paths::dataDir(), {"VelmoraSessionLog*"}, QDir::Files);
    while (logs.hasNext())
        log += readFileOrEmpty(logs.next());
    return log;
}

// Each test counts what its own programs logged.
void clearSessionLogs()
{
    QDirIterator logs(platform::Paths::dataDir(), {"VelmoraSessionLog*"}, QDir::Files);
    while (logs.hasNext())
        QFile::remove(logs.next());
}

// Waits (240 s at most: a sanitized program starting on a busy machine) until the
// session logs hold `text`.
bool waitForLog(const QByteArray& text)
{
    QDeadlineTimer report(240000);
    while (!sessionLogs().contains(text) && !report.hasExpired())
        QThread::msleep(50);
    return sessionLogs().contains(text);
}

// What every test shares: the install tree, the old version installed from it,
// the package of a newer version and the update server offering it.
class UpdateEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        s = new Shared;
        s->tree = s->root.filePath("tree");
        QString output;
        ASSERT_EQ(runToEnd(VELMORA_CMAKE_COMMAND, {"--install", VELMORA_BINARY_DIR, "--prefix", s->tree}, &output), 0)
            << output.toStdString();
        s->oldVersion = versionOf(s->tree);
        ASSERT_FALSE(s->oldVersion.isEmpty());
        // The old version as a user has it.
        ASSERT_EQ(runToEnd(s->tree + "/setupX64", {}, &output), 0) << output.toStdString();
        // A newer release: the same tree with a later version in its profile.
        s->newVersion = s->oldVersion + ".1";
        QByteArray profile = readFileOrEmpty(s->tree + "/VelmoraVersion.ini");
        profile.replace("CurrentVersion=" + s->oldVersion.toUtf8(), "CurrentVersion=" + s->newVersion.toUtf8());
        writeFile(s->tree + "/VelmoraVersion.ini", profile);
        s->package = s->root.filePath("Velmora-" + s->newVersion + ".tar.gz");
        ASSERT_TRUE(testsupport::makeUpdatePackage(s->tree, s->key, s->package, &output)) << output.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete s;
        s = nullptr;
    }

    static QString versionOf(const QString& folder)
    {
        const QRegularExpression line("^CurrentVersion=(\\S+)", QRegularExpression::MultilineOption);
        return line.match(QString::fromUtf8(readFileOrEmpty(folder + "/VelmoraVersion.ini"))).captured(1);
    }
    static QString installRoot() { return platform::Paths::homeDir() + "/.local/opt/Velmora"; }
    static QString notePath() { return platform::Paths::dataDir() + "/" + install::kUpdateNotInstalledNote; }

    // After a failure the version still installed was started again and told why
    // once: it took the updater's note and logged the reason.
    static void expectStartedAgainAndTold(const QString& version, const QString& reason, const QString& output)
    {
        const pid_t restarted = waitForChildRunning(installRoot() + "/" + version + "/Velmora");
        ASSERT_NE(restarted, 0) << output.toStdString();
        const QByteArray told = "the update was not installed: ";
        EXPECT_TRUE(waitForLog(told)) << sessionLogs().right(3000).constData();
        const QByteArray log = sessionLogs();
        EXPECT_EQ(log.count(told), 1) << log.right(3000).constData();
        EXPECT_TRUE(log.mid(log.indexOf(told)).left(1000).contains(reason.toUtf8())) << log.right(3000).constData();
        EXPECT_FALSE(QFileInfo::exists(notePath()));
        endChild(restarted);
    }
    static QString current() { return QFileInfo(QFile::symLinkTarget(installRoot() + "/current")).fileName(); }

    // Puts the old version back in use, as the setup would (its folder stays as the
    // way back after each update).
    static void useOldVersion()
    {
        const QString link = installRoot() + "/current";
        ASSERT_TRUE(QFileInfo(installRoot() + "/" + s->oldVersion).isDir());
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(s->oldVersion, link));
    }

    // The running program's update: it finds, downloads and checks the new version,
    // leaves its update record and would start the updater with `arguments`.
    struct UpdateStart {
        QString program;
        QStringList arguments;
        QString package;
    };
    static UpdateStart startUpdateAsTheProgramDoes()
    {
        UpdateStart start;
        CFWUpdater updater;
        updater.SetProgramFolder(installRoot() + "/current");
        EXPECT_TRUE(updater.CheckNewerVersion());
        EXPECT_TRUE(updater.DownloadNewerVersion());
        platform::ScopedSpawner spawner([&](const QString& p, const QStringList& a, qint64*) {
            start.program = p;
            start.arguments = a;
            return true;
        });
        EXPECT_TRUE(updater.InstallNewerVersion());
        start.package = updater.GetInstallerPath();
        return start;
    }

    // Waits (300 s at most) until the setup program the updater's bootstrap runs
    // from the unpacked package has begun its copy; its id and the bootstrap's, or 0.
    static std::pair<pid_t, pid_t> waitForSetupCopying(const QProcess& updater)
    {
        QDeadlineTimer deadline(300000);
        const QString unpacked = platform::Paths::tempDir() + "/VelmoraPackage.";
        while (!deadline.hasExpired() && updater.state() != QProcess::NotRunning) {
            pid_t setup = 0, bootstrap = 0;
            const bool staging = !QDir(installRoot()).entryList({".staging-*"}, QDir::Dirs | QDir::Hidden).isEmpty();
            for (const platform::Processes::Info& process : platform::Processes::list()) {
                if (!process.executable.startsWith(unpacked))
                    continue;
                if (staging && process.executable.endsWith("/setupX64"))
                    setup = pid_t(process.pid);
                if (process.executable.endsWith("/VelmoraInstaller"))
                    bootstrap = pid_t(process.pid);
            }
            if (setup && bootstrap)
                return {setup, bootstrap};
            QThread::msleep(10);
        }
        return {0, 0};
    }

    // Takes the installation's lock, which keeps the setup from switching the
    // link while the test holds it; the descriptor.
    static int holdInstallationLock()
    {
        const int lock = ::open(QFile::encodeName(installRoot() + "/.lock").constData(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(lock, 0);
        EXPECT_EQ(::flock(lock, LOCK_EX), 0);
        return lock;
    }

    // Starts the updater as a process of its own, its output into `output`.
    static void startUpdater(QProcess& updater, const QString& output, const QString& program, const QStringList& arguments)
    {
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.setStandardOutputFile(output);
        updater.start(program, arguments);
    }

    // Nothing of an update is left: its record and note, the package and its
    // signature, the unpacked package, a partial copy of the data folder, a staging copy.
    static void expectNothingOfTheUpdateLeft(const QString& package)
    {
        const QString data = platform::Paths::dataDir();
        EXPECT_FALSE(QFileInfo::exists(data + "/VelmoraUpdateRecord.ini"));
        EXPECT_FALSE(QFileInfo::exists(notePath()));
        EXPECT_FALSE(QFileInfo::exists(package));
        EXPECT_FALSE(QFileInfo::exists(package + ".sig"));
        EXPECT_EQ(QDir(platform::Paths::tempDir()).entryList({"VelmoraPackage.*", "VelmoraBackup.partial"},
                                                             QDir::AllEntries | QDir::Hidden),
                  QStringList());
        EXPECT_EQ(QDir(installRoot()).entryList({".staging-*", ".current-*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                  QStringList());
    }

    void SetUp() override
    {
        ASSERT_NE(s, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        clearSessionLogs();
        m_server.emplace(testsupport::FakeServer::Tls::TestCa);
        m_update.emplace(*m_server);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
        m_update->addFile("/VelmoraVersion.ini",
                          FakeUpdateServer::profileText(s->newVersion, m_server->url("/release/Velmora.tar.gz")));
        m_update->addFile("/release/Velmora.tar.gz", readFileOrEmpty(s->package));
        m_update->addFile("/release/Velmora.tar.gz.sig", readFileOrEmpty(s->package + ".sig"));
        // Every host of the program is the fake; the release key is the test's.
        for (const char* name : {"VELMORA_UPDATE_HOST", "VELMORA_DISK_API_HOST", "VELMORA_SERVER_API_HOST",
                                 "VELMORA_ACCOUNT_HOST", "VELMORA_PUSH_HOST", "VELMORA_NOTIFY_HOST"})
            m_env.emplace_back(std::make_unique<testsupport::ScopedEnvVar>(name, host.toUtf8()));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnvVar>("VELMORA_RELEASE_PUBLIC_KEY",
                                                                       s->key.publicKeyBase64().toUtf8()));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnvVar>("VELMORA_UPDATER_PROC_ROOT",
                                                                       m_proc.path().toUtf8()));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnvVar>("VELMORA_UPDATER_STEM", QByteArray(kTestStem)));
        m_env.emplace_back(std::make_unique<testsupport::ScopedEnvVar>("QT_QPA_PLATFORM", QByteArray("offscreen")));
    }

    // A process of "the system" for the updater to end: a copy of sleep under the
    // test's stem in the installation's folder (or, `elsewhere`, in a folder of
    // another installation), seen under the test's /proc root.
    void startVictim(QProcess& victim, bool elsewhere = false)
    {
        const QString folder = elsewhere ? s->root.path() : installRoot() + "/" + current();
        const QString program = folder + "/" + QString::fromLatin1(kTestStem) + "Victim";
        if (!QFileInfo::exists(program)) {
            ASSERT_TRUE(QFile::copy("/bin/sleep", program));
        }
        victim.start(program, {"600"});
        ASSERT_TRUE(victim.waitForStarted());
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/%1").arg(victim.processId()),
                                m_proc.filePath(QString::number(victim.processId()))));
    }

    struct Shared {
        QTemporaryDir root;
        TestSigningKey key;
        QString tree;
        QString oldVersion;
        QString newVersion;
        QString package;
    };
    static Shared* s;

    testsupport::ScopedTestCa m_ca;
    std::optional<testsupport::FakeServer> m_server;
    std::optional<FakeUpdateServer> m_update;
    std::vector<std::unique_ptr<testsupport::ScopedEnvVar>> m_env;
    QTemporaryDir m_proc;
};

UpdateEndToEnd::Shared* UpdateEndToEnd::s = nullptr;

TEST_F(UpdateEndToEnd, TheInstallTreeHoldsEveryProgramLibraryAndDataFile)
{
    for (const char* file : {"Velmora", "VelmoraUpdater", "VelmoraInstaller", "setupX64"})
        EXPECT_TRUE(QFileInfo(s->tree + "/" + file).isExecutable()) << file;
    for (const char* file : {"libVelmoraCore.so", "VelmoraVersion.ini", "share/icons/velmora.svg"})
        EXPECT_TRUE(QFileInfo(s->tree + "/" + file).isFile()) << file;
    // The setup installed it: the menu entry names the current version's program.
    const QByteArray entry = readFileOrEmpty(platform::Paths::homeDir() + "/.local/share/applications/net.velmora.Velmora.desktop");
    EXPECT_TRUE(entry.contains("Exec=\"" + QFile::encodeName(installRoot()) + "/current/Velmora\"")) << entry.constData();
}

TEST_F(UpdateEndToEnd, TheRunningProgramFindsDownloadsAndInstallsTheNewVersion)
{
    const QString oldCurrent = current();
    writeFile(platform::Paths::dataDir() + "/marker", "the user's data");
    // An installed program's data folder holds its database: the restarted program
    // opens it and leaves the copy set aside by the updater where this test reads it
    // (with no database it would restore from that copy and remove it at once).
    writeFile(platform::Paths::dataDir() + "/" + CSQLiteCom::DB_FILE_NAME, QByteArray());
    QProcess victim, otherInstallation;
    startVictim(victim);
    startVictim(otherInstallation, true);

    // The running program: its update check, as the installed program runs it.
    CFWUpdater updater;
    updater.SetProgramFolder(installRoot() + "/current");
    ASSERT_TRUE(updater.CheckNewerVersion());
    ASSERT_TRUE(updater.DownloadNewerVersion());
    QString program;
    QStringList arguments;
    {
        platform::ScopedSpawner spawner([&](const QString& p, const QStringList& a, qint64*) {
            program = p;
            arguments = a;
            return true;
        });
        ASSERT_TRUE(updater.InstallNewerVersion());
    }
    EXPECT_EQ(program, installRoot() + "/current/VelmoraUpdater");
    EXPECT_EQ(arguments, (QStringList{"/install", updater.GetInstallerPath(), "/backupdir",
                                      platform::Paths::dataDir() + "/"}));

    // The updater, started with that argument list, waited for here.
    QString output;
    EXPECT_EQ(runToEnd(program, arguments, &output), 0) << output.toStdString();
    EXPECT_EQ(current(), s->newVersion);
    EXPECT_TRUE(QFileInfo(installRoot() + "/" + oldCurrent).isDir()); // the way back stays
    EXPECT_EQ(versionOf(installRoot() + "/current"), s->newVersion);
    EXPECT_EQ(readFileOrEmpty(platform::Paths::tempDir() + "/VelmoraBackup/marker"), QByteArray("the user's data"));
    EXPECT_TRUE(QDir(platform::Paths::tempDir()).entryList({"VelmoraPackage.*"}, QDir::Dirs).isEmpty());
    // The process of the system was ended; the other installation's runs on.
    ASSERT_TRUE(victim.waitForFinished(60000));
    EXPECT_EQ(victim.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(otherInstallation.state(), QProcess::Running);
    otherInstallation.kill();
    otherInstallation.waitForFinished();

    // The main program was started again from the new version: it became this
    // program's child when the updater ended.
    const pid_t restarted = waitForChildRunning(installRoot() + "/" + s->newVersion + "/Velmora");
    ASSERT_NE(restarted, 0) << output.toStdString();
    // It reports its version: its update check compares it with the server's.
    const QString said = QStringLiteral("this version \"%1\", the server's \"%1\"").arg(s->newVersion);
    EXPECT_TRUE(waitForLog(said.toUtf8())) << sessionLogs().right(3000).constData();
    // Nothing went wrong: there is nothing to tell.
    EXPECT_FALSE(QFileInfo::exists(notePath()));
    endChild(restarted);
}

TEST_F(UpdateEndToEnd, APackageSignedByAnotherKeyChangesNothing)
{
    const QString before = current();
    const QString package = s->root.filePath("other/Velmora.tar.gz");
    QDir().mkpath(QFileInfo(package).absolutePath());
    QFile::remove(package);
    ASSERT_TRUE(QFile::copy(s->package, package));
    writeFile(package + ".sig", TestSigningKey().sign(readFileOrEmpty(package)));
    QProcess victim;
    startVictim(victim);

    QString output;
    EXPECT_EQ(runToEnd(installRoot() + "/current/VelmoraUpdater", {"/install", package}, &output),
              install::kInstallFailure)
        << output.toStdString();
    EXPECT_EQ(current(), before);
    EXPECT_TRUE(output.contains("signature does not check out")) << output.toStdString();
    // Nothing was ended.
    EXPECT_EQ(victim.state(), QProcess::Running);
    victim.kill();
    victim.waitForFinished();
    expectStartedAgainAndTold(before, "signature does not check out", output);
}

// An older release, genuine and signed, is never put back over a newer one.
TEST_F(UpdateEndToEnd, AnOlderSignedReleaseIsRefusedAndTheInstalledOneStays)
{
    const QString before = current();
    const QString older = "0." + s->oldVersion;
    const QString package = s->root.filePath("older/Velmora-" + older + ".tar.gz");
    QDir().mkpath(QFileInfo(package).absolutePath());
    const QByteArray profile = readFileOrEmpty(s->tree + "/VelmoraVersion.ini");
    QByteArray olderProfile = profile;
    olderProfile.replace("CurrentVersion=" + s->newVersion.toUtf8(), "CurrentVersion=" + older.toUtf8());
    ASSERT_TRUE(writeFile(s->tree + "/VelmoraVersion.ini", olderProfile));
    QString output;
    const bool packed = testsupport::makeUpdatePackage(s->tree, s->key, package, &output);
    ASSERT_TRUE(writeFile(s->tree + "/VelmoraVersion.ini", profile));
    ASSERT_TRUE(packed) << output.toStdString();
    QProcess victim;
    startVictim(victim);

    EXPECT_EQ(runToEnd(installRoot() + "/current/VelmoraUpdater",
                       {"/install", package, "/backupdir", platform::Paths::dataDir() + "/"}, &output),
              install::kInstallFailure)
        << output.toStdString();
    const QString refusal = QStringLiteral("release %1, older than the installed release %2").arg(older, s->oldVersion);
    EXPECT_TRUE(output.contains(refusal)) << output.toStdString();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(versionOf(installRoot() + "/current"), versionOf(installRoot() + "/" + before));
    EXPECT_FALSE(QFileInfo::exists(installRoot() + "/" + older));
    EXPECT_EQ(victim.state(), QProcess::Running); // nothing was ended
    victim.kill();
    victim.waitForFinished();
    expectStartedAgainAndTold(before, refusal, output);
}

// An update that fails once the program has quit leaves the installed version: it
// is started again and tells the user once why the update was not installed.
TEST_F(UpdateEndToEnd, AFailedUpdateStartsTheInstalledVersionAgainWhichTellsWhy)
{
    for (const testsupport::FailedUpdate& c : testsupport::kFailedUpdates) {
        SCOPED_TRACE(c.name);
        const QString before = current();
        const QString folder = s->root.filePath(QStringLiteral("failing-%1").arg(int(c.fault)));
        const QString package = folder + "/Velmora-" + s->newVersion + ".tar.gz";
        QString output;
        if (c.fault == testsupport::UpdateFault::SetupFails) {
            // The real bootstrap runs a setup program that finds the disk full.
            ASSERT_TRUE(testsupport::writeMinimalTree(folder + "/tree", "#!/bin/sh\n", s->newVersion));
            QFile::remove(folder + "/tree/VelmoraInstaller");
            ASSERT_TRUE(QFile::copy(s->tree + "/VelmoraInstaller", folder + "/tree/VelmoraInstaller"));
            ASSERT_TRUE(testsupport::writeExecutable(folder + "/tree/setupX64",
                                                     "#!/bin/sh\n" + QByteArray(testsupport::kFullDiskSetupScript)));
            ASSERT_TRUE(testsupport::makeUpdatePackage(folder + "/tree", s->key, package, &output)) << output.toStdString();
        } else {
            QDir().mkpath(folder);
            ASSERT_TRUE(testsupport::cutPackage(s->package, s->key, package));
        }

        EXPECT_EQ(runToEnd(installRoot() + "/current/VelmoraUpdater",
                           {"/install", package, "/backupdir", platform::Paths::dataDir() + "/"}, &output),
                  install::kInstallFailure)
            << output.toStdString();
        EXPECT_TRUE(output.contains(c.reason)) << output.toStdString();
        EXPECT_EQ(current(), before);
        EXPECT_EQ(versionOf(installRoot() + "/current"), versionOf(installRoot() + "/" + before));
        expectStartedAgainAndTold(before, c.reason, output);
        clearSessionLogs();
    }
}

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
