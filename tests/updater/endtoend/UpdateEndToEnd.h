#pragma once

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

} // namespace
