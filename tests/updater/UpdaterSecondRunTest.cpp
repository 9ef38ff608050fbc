// Two updaters of one update, the second started while the first runs: the
// second waits for the update record, finds it gone once the first has ended the
// update, and ends without touching anything; and a start of the main program
// meanwhile leaves the package the first installs from.
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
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

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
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

// One update's surroundings, for two updaters: the installed release 1.0, the
// user's database, a package of release 2.0 given by hand (so it stays after
// the first updater) and the program's record of the update.
class UpdaterSecondRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"tmp", "data", "proc"})
            ASSERT_TRUE(QDir().mkpath(path(folder)));
        ASSERT_TRUE(writeFile(path("opt/1.0/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=1.0\n"));
        ASSERT_TRUE(QFile::link(QStringLiteral("1.0"), path("opt/current")));
        ASSERT_TRUE(writeFile(path("data/VelmoraDB"), "the user's database"));
        ASSERT_TRUE(testsupport::writeMinimalTree(path("tree"), "#!/bin/sh\nexit 0\n"));
        QString output;
        ASSERT_TRUE(testsupport::makeUpdatePackage(path("tree"), m_key, m_package, &output)) << output.toStdString();
        ASSERT_TRUE(writeFile(m_record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(m_package) + "\n"));
        m_recordTarget = QFileInfo(m_record).canonicalFilePath();
    }

    QString path(const char* relative) const { return m_root.filePath(QString::fromLatin1(relative)); }

    // An updater's surroundings, counting what it does into `did`.
    CFenwoldUpdaterApp::Environment environment(Did& did,
                                                std::function<std::optional<CFenwoldUpdaterApp::InstallerEnd>(const QString&)> install)
    {
        return CFenwoldUpdaterApp::Environment{
            .procRoot = path("proc"),
            .stem = {},
            .tempFolder = path("tmp"),
            .dataFolder = path("data"),
            .installRoot = path("opt"),
            .publicKey = m_key.publicKeyBase64(),
            .stop = {},
            .runAndWait =
                [&did, install](const QString& program, int, const CFenwoldUpdaterApp::Started&, const std::string&) {
                    ++did.installerRuns;
                    return install(program);
                },
            .start =
                [&did](const QString&, bool) {
                    ++did.programStarts;
                    return true;
                },
            .signal =
                [&did](pid_t, int) {
                    ++did.signalsSent;
                    return 0;
                },
            .tell =
                [&did](const QString& text) {
                    std::lock_guard guard(did.toldLock);
                    did.told << text;
                },
            .nameId = {},
            .lock = {},
            .dataWrite = {},
            .signatureChecked = {},
            .recordJudgedStale = {},
        };
    }
    static std::optional<CFenwoldUpdaterApp::InstallerEnd> Installed(const QString&)
    {
        return CFenwoldUpdaterApp::InstallerEnd{};
    }
    QStringList arguments() const
    {
        return {QStringLiteral("/install"), m_package, QStringLiteral("/backupdir"), path("data") + QLatin1Char('/')};
    }

    // The second updater did nothing: ran nothing, ended nothing (the first's
    // program runs on), started nothing and left no note; it said why.
    void expectTouchedNothing(const Did& second, int exitCode, const QString& why) const
    {
        EXPECT_EQ(exitCode, install::kInstallFailure);
        EXPECT_EQ(second.installerRuns, 0);
        EXPECT_EQ(second.signalsSent, 0);
        EXPECT_EQ(second.programStarts, 0);
        EXPECT_TRUE(second.told.join(QLatin1Char('\n')).contains(why)) << second.told.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("data/VelmoraUpdateNotInstalled.txt")));
        EXPECT_EQ(readFileOrEmpty(path("data/VelmoraDB")), QByteArray("the user's database"));
    }

    QTemporaryDir m_root;
    testsupport::TestSigningKey m_key;
    QString m_package = path("Velmora-2.0.tar.gz");
    QString m_record = path("data/VelmoraUpdateRecord.ini");
    QString m_recordTarget;
};

// The first ends the update while the second waits for the record: the second
// finds it gone.
TEST_F(UpdaterSecondRun, ASecondUpdaterOfAnUpdateThatEndedWhileItWaitedTouchesNothing)
{
    Did first, second;
    std::atomic<bool> firstInstalls{false};
    // The first installs release 2.0 once the second waits for the record.
    CFenwoldUpdaterApp::Environment firstEnvironment = environment(first, [&](const QString& installer) {
        firstInstalls = true;
        // A start of the main program meanwhile leaves the package it installs from.
        const platform::FileDescriptor temp(
            ::open(QFile::encodeName(path("tmp")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        install::RemoveAbandonedPackages(temp.get(), true, [](int, const std::string& name, int) {
            ADD_FAILURE() << "removed " << name;
        });
        EXPECT_TRUE(QFileInfo::exists(installer));
        QDeadlineTimer deadline(120000);
        while (OpenCount(m_recordTarget) < 2 && !deadline.hasExpired())
            QThread::msleep(10);
        EXPECT_EQ(OpenCount(m_recordTarget), 2);
        writeFile(path("opt/2.0/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=2.0\n");
        QFile::remove(path("opt/current"));
        QFile::link(QStringLiteral("2.0"), path("opt/current"));
        return Installed(installer);
    });
    // The program the first starts is a process of the system, for any updater after it to end.
    firstEnvironment.start = [&](const QString& program, bool) {
        ++first.programStarts;
        writeFile(path("proc/900/status"), QStringLiteral("Uid:\t%1\t%1\t%1\t%1\n").arg(::getuid()).toUtf8());
        writeFile(path("proc/900/stat"), "900 (Velmora) S 1\n");
        return QFile::link(program, path("proc/900/exe"));
    };
    CFenwoldUpdaterApp firstUpdater(std::move(firstEnvironment));
    CFenwoldUpdaterApp secondUpdater(environment(second, Installed));

    int firstCode = -1, secondCode = -1;
    std::thread firstRun([&] { firstCode = firstUpdater.Run(arguments()); });
    // The second starts while the first holds the record.
    QDeadlineTimer deadline(120000);
    while (!firstInstalls && !deadline.hasExpired())
        QThread::msleep(10);
    std::thread secondRun([&] { secondCode = secondUpdater.Run(arguments()); });
    firstRun.join();
    secondRun.join();

    EXPECT_EQ(firstCode, 0) << first.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(first.programStarts, 1);
    expectTouchedNothing(second, secondCode, QStringLiteral("that update has ended"));
    EXPECT_FALSE(QFileInfo::exists(m_record));
    EXPECT_EQ(QFile::symLinkTarget(path("opt/current")), path("opt/2.0"));
}

// The record stays held for longer than a start of the main program holds it: an
// updater runs that update, and the second leaves it to it.
TEST_F(UpdaterSecondRun, ASecondUpdaterOfAnUpdateStillRunningTouchesNothing)
{
    const int first = ::open(QFile::encodeName(m_record).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::flock(first, LOCK_EX), 0);
    // Its waits pass at once.
    platform::ManualClock clock;
    platform::ScopedClock useClock(clock);
    Did second;
    CFenwoldUpdaterApp secondUpdater(environment(second, Installed));
    expectTouchedNothing(second, secondUpdater.Run(arguments()), QStringLiteral("another updater runs this update"));
    EXPECT_TRUE(QFileInfo::exists(m_record));
    EXPECT_EQ(QFile::symLinkTarget(path("opt/current")), path("opt/1.0"));
    ::close(first);
}

// Two updaters arrive together at a record whose updater is gone and which a
// process that is no updater's locks: both may find it stale, but only one may
// claim it. The first to find it stale is held right there until the second has
// found it stale too (or a few seconds passed): one installs, the other leaves
// the update to it.
TEST_F(UpdaterSecondRun, TwoUpdatersAtAStaleRecordANonUpdaterLocksInstallOnce)
{
    // The id of a process that has ended.
    const pid_t gone = testsupport::forkHolder([] { return true; }, true);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    ASSERT_TRUE(writeFile(m_record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(m_package) +
                                        "\nUpdaterPid=" + QByteArray::number(gone) + "\nUpdaterStarted=1\n"));
    const QByteArray record = QFile::encodeName(m_record);
    const testsupport::KilledAtEnd holder(testsupport::forkHolder([record] {
        const int fd = ::open(record.constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    }));
    ASSERT_GT(holder.pid(), 0);
    // The waits for the record pass at once.
    platform::ManualClock clock;
    platform::ScopedClock useClock(clock);
    std::atomic<int> judged{0};
    const auto heldUntilBothJudged = [&judged] {
        ++judged;
        QDeadlineTimer deadline(5000);
        while (judged < 2 && !deadline.hasExpired())
            QThread::msleep(10);
    };
    Did one, other;
    CFenwoldUpdaterApp::Environment oneEnvironment = environment(one, Installed);
    CFenwoldUpdaterApp::Environment otherEnvironment = environment(other, Installed);
    oneEnvironment.recordJudgedStale = heldUntilBothJudged;
    otherEnvironment.recordJudgedStale = heldUntilBothJudged;
    CFenwoldUpdaterApp oneUpdater(std::move(oneEnvironment));
    CFenwoldUpdaterApp otherUpdater(std::move(otherEnvironment));
    int oneCode = -1, otherCode = -1;
    std::thread oneRun([&] { oneCode = oneUpdater.Run(arguments()); });
    std::thread otherRun([&] { otherCode = otherUpdater.Run(arguments()); });
    oneRun.join();
    otherRun.join();

    EXPECT_EQ(one.installerRuns + other.installerRuns, 1)
        << one.told.join(QLatin1Char('\n')).toStdString() << "\n" << other.told.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(std::min(oneCode, otherCode), 0);
    EXPECT_EQ(std::max(oneCode, otherCode), install::kInstallFailure);
    EXPECT_EQ(one.programStarts + other.programStarts, 1);
    // The one that lost found the update ended, not a record to take.
    const QString lost = (oneCode == 0 ? other : one).told.join(QLatin1Char('\n'));
    EXPECT_FALSE(lost.contains(QStringLiteral("taken all the same"))) << lost.toStdString();
}

// A lock (or the record) that cannot be taken for a reason other than its being
// held (a file system without locks, a folder at the lock file's or the record's
// name, a data folder whose writes are refused, which root's writes never are):
// the update ends with nothing of it done, rather than going on unlocked, and the
// installed release starts again with the reason, naming the file, in the note
// the person reads (told once; where the note cannot be written, that is told too).
TEST_F(UpdaterSecondRun, ALockThatCannotBeTakenEndsTheUpdateAndTheInstalledReleaseStartsAgainWithTheReason)
{
    const QString lockFile = path("data/VelmoraUpdaters.lock");
    const QString note = path("data/VelmoraUpdateNotInstalled.txt");
    enum class Failure { FolderAtLock, UpdatersLock, RecordLock, FolderAtRecord, WritesRefused };
    const struct {
        const char* name;
        Failure failure;
        QString named; // the file the note names
        int error;
    } cases[] = {
        {"a folder at the lock file's name", Failure::FolderAtLock, lockFile, EISDIR},
        {"the updaters' lock refused", Failure::UpdatersLock, lockFile, ENOLCK},
        {"the record's lock refused", Failure::RecordLock, m_record, ENOLCK},
        {"a folder at the record's name", Failure::FolderAtRecord, m_record, EISDIR},
        {"the data folder's writes refused", Failure::WritesRefused, lockFile, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lockFile);
        QDir(lockFile).removeRecursively();
        QFile::remove(note);
        if (c.failure == Failure::FolderAtLock) {
            ASSERT_TRUE(QDir().mkpath(lockFile));
        }
        if (c.failure == Failure::FolderAtRecord) {
            ASSERT_TRUE(QFile::remove(m_record));
            ASSERT_TRUE(QDir().mkpath(m_record));
        }
        Did did;
        CFenwoldUpdaterApp::Environment env = environment(did, Installed);
        int calls = 0;
        env.lock = [&, failure = c.failure](int fd) {
            // The updaters' lock is taken first, then the record's.
            if ((failure == Failure::UpdatersLock && ++calls == 1) || (failure == Failure::RecordLock && ++calls == 2)) {
                errno = ENOLCK;
                return -1;
            }
            return ::flock(fd, LOCK_EX | LOCK_NB);
        };
        // A data folder the person may not write into: the seam stands in where the
        // test runs as root, whose writes the mode does not refuse.
        if (c.failure == Failure::WritesRefused) {
            env.dataWrite = [](const QByteArray&) { return EACCES; };
            ASSERT_EQ(::chmod(QFile::encodeName(path("data")).constData(), 0500), 0);
        }
        const int code = CFenwoldUpdaterApp(std::move(env)).Run(arguments());
        ::chmod(QFile::encodeName(path("data")).constData(), 0700);
        const std::string told = did.told.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(code, install::kInstallFailure);
        EXPECT_EQ(did.installerRuns, 0);
        EXPECT_EQ(did.signalsSent, 0);
        EXPECT_EQ(readFileOrEmpty(path("data/VelmoraDB")), QByteArray("the user's database"));
        EXPECT_EQ(QFile::symLinkTarget(path("opt/current")), path("opt/1.0"));
        EXPECT_EQ(did.programStarts, 1) << told;
        const QString reason = QStringLiteral("%1 could not be locked (%2)")
                                   .arg(c.named, QString::fromLocal8Bit(std::strerror(c.error)));
        EXPECT_EQ(did.told.filter(reason).size(), 1) << told;
        if (c.failure == Failure::WritesRefused) {
            EXPECT_FALSE(QFileInfo::exists(note));
            EXPECT_EQ(did.told.size(), 2) << told; // and that the note could not be left
        } else {
            EXPECT_EQ(QString::fromUtf8(readFileOrEmpty(note)), reason) << told;
            EXPECT_EQ(did.told.size(), 1) << told;
        }
        EXPECT_TRUE(QFileInfo::exists(m_record)); // the program's record of the update stays for its start
        if (c.failure == Failure::FolderAtRecord) {
            ASSERT_TRUE(QDir(m_record).removeRecursively());
            ASSERT_TRUE(writeFile(m_record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(m_package) + "\n"));
        }
    }
    QDir(lockFile).removeRecursively();
}

// The updaters' lock file is bookkeeping: the data folder's copy leaves it out,
// and it stays once the update ended.
TEST_F(UpdaterSecondRun, TheUpdatersLockFileStaysAndIsNotCopied)
{
    Did did;
    ASSERT_EQ(CFenwoldUpdaterApp(environment(did, Installed)).Run(arguments()), 0) << did.told.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(path("data/VelmoraUpdaters.lock")).isFile());
    EXPECT_TRUE(QFileInfo::exists(path("tmp/VelmoraBackup/VelmoraDB")));
    EXPECT_FALSE(QFileInfo::exists(path("tmp/VelmoraBackup/VelmoraUpdaters.lock")));
}

} // namespace
