// Two updaters of one update, the second started while the first runs: the
// second waits for the update record, finds it gone once the first has ended the
// update, and ends without touching anything; and a start of the main program
// meanwhile leaves the package the first installs from.
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "updater/FenwoldUpdaterApp.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/SetupLeftovers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

using testsupport::readFileOrEmpty;
using testsupport::writeFile;

// How many descriptors of this process have `path` open.
int OpenCount(const QString& path)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        count += QFile::symLinkTarget(fds.filePath(fd)) == path ? 1 : 0;
    return count;
}

// What one updater did to its surroundings.
struct Did {
    std::atomic<int> installerRuns{0};
    std::atomic<int> programStarts{0};
    std::atomic<int> signalsSent{0};
    std::mutex toldLock;
    QStringList told;
};

TEST(UpdaterSecondRun, ASecondUpdaterOfAnUpdateThatEndedWhileItWaitedTouchesNothing)
{
    QTemporaryDir root;
    const auto path = [&root](const char* relative) { return root.filePath(QString::fromLatin1(relative)); };
    for (const char* folder : {"tmp", "data", "proc"})
        ASSERT_TRUE(QDir().mkpath(path(folder)));
    ASSERT_TRUE(writeFile(path("opt/1.0/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=1.0\n"));
    ASSERT_TRUE(QFile::link(QStringLiteral("1.0"), path("opt/current")));
    ASSERT_TRUE(writeFile(path("data/VelmoraDB"), "the user's database"));
    testsupport::TestSigningKey key;
    ASSERT_TRUE(testsupport::writeMinimalTree(path("tree"), "#!/bin/sh\nexit 0\n"));
    // Given by hand, so it stays after the first updater.
    const QString package = path("Velmora-2.0.tar.gz");
    QString output;
    ASSERT_TRUE(testsupport::makeUpdatePackage(path("tree"), key, package, &output)) << output.toStdString();
    // The program's record of the update it quit for.
    const QString record = path("data/VelmoraUpdateRecord.ini");
    ASSERT_TRUE(writeFile(record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) + "\n"));
    const QString recordTarget = QFileInfo(record).canonicalFilePath();

    Did first, second;
    std::atomic<bool> firstInstalls{false};
    const auto environment = [&](Did& did, CFenwoldUpdaterApp::RunAndWait install) {
        CFenwoldUpdaterApp::Environment env;
        env.procRoot = path("proc");
        env.tempFolder = path("tmp");
        env.dataFolder = path("data");
        env.installRoot = path("opt");
        env.publicKey = key.publicKeyBase64();
        env.runAndWait = [&did, install](const QString& program) {
            ++did.installerRuns;
            return install(program);
        };
        env.start = [&did](const QString&) {
            ++did.programStarts;
            return true;
        };
        env.signal = [&did](pid_t, int) {
            ++did.signalsSent;
            return 0;
        };
        env.tell = [&did](const QString& text) {
            std::lock_guard guard(did.toldLock);
            did.told << text;
        };
        return env;
    };
    // The first installs release 2.0 once the second waits for the record.
    CFenwoldUpdaterApp::Environment firstEnvironment = environment(first, [&](const QString& installer) {
        firstInstalls = true;
        // A start of the main program meanwhile leaves the package it installs from.
        install::RemoveAbandonedPackages(QFile::encodeName(path("tmp")).toStdString());
        EXPECT_TRUE(QFileInfo::exists(installer));
        QDeadlineTimer deadline(120000);
        while (OpenCount(recordTarget) < 2 && !deadline.hasExpired())
            QThread::msleep(10);
        EXPECT_EQ(OpenCount(recordTarget), 2);
        writeFile(path("opt/2.0/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=2.0\n");
        QFile::remove(path("opt/current"));
        QFile::link(QStringLiteral("2.0"), path("opt/current"));
        return std::optional<CFenwoldUpdaterApp::InstallerEnd>(CFenwoldUpdaterApp::InstallerEnd{});
    });
    // The program the first starts is a process of the system, for any updater after it to end.
    firstEnvironment.start = [&](const QString& program) {
        ++first.programStarts;
        writeFile(path("proc/900/status"), QStringLiteral("Uid:\t%1\t%1\t%1\t%1\n").arg(::getuid()).toUtf8());
        writeFile(path("proc/900/stat"), "900 (Velmora) S 1\n");
        return QFile::link(program, path("proc/900/exe"));
    };
    CFenwoldUpdaterApp firstUpdater(std::move(firstEnvironment));
    CFenwoldUpdaterApp secondUpdater(environment(second, [](const QString&) {
        return std::optional<CFenwoldUpdaterApp::InstallerEnd>(CFenwoldUpdaterApp::InstallerEnd{});
    }));
    const QStringList arguments{QStringLiteral("/install"), package, QStringLiteral("/backupdir"), path("data") + QLatin1Char('/')};

    int firstCode = -1, secondCode = -1;
    std::thread firstRun([&] { firstCode = firstUpdater.Run(arguments); });
    // The second starts while the first holds the record.
    QDeadlineTimer deadline(120000);
    while (!firstInstalls && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(firstInstalls);
    std::thread secondRun([&] { secondCode = secondUpdater.Run(arguments); });
    firstRun.join();
    secondRun.join();

    EXPECT_EQ(firstCode, 0) << first.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(first.programStarts, 1);
    // The second ran nothing, ended nothing (the first's program runs on), started
    // nothing and left no note.
    EXPECT_EQ(secondCode, install::kInstallFailure);
    EXPECT_EQ(second.installerRuns, 0);
    EXPECT_EQ(second.signalsSent, 0);
    EXPECT_EQ(second.programStarts, 0);
    EXPECT_TRUE(second.told.join(QLatin1Char('\n')).contains(QStringLiteral("that update has ended")))
        << second.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("data/VelmoraUpdateNotInstalled.txt")));
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(readFileOrEmpty(path("data/VelmoraDB")), QByteArray("the user's database"));
    EXPECT_EQ(QFile::symLinkTarget(path("opt/current")), path("opt/2.0"));
}

} // namespace
