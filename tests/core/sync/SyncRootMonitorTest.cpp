/*
 * Checks the folder monitor on real directories, from file change to callback. The fixture makes a
 * root with two subfolders and starts the monitor, and a test waits for the inotify watches before
 * it touches a file, since earlier changes could be missed. Changes that come close together are
 * expected as one report, naming the deepest folder they share. The last test checks that
 * shared-folder computation alone, without a running monitor.
 */
#include "core/actions/TvnSyncRootMonitor.h"

#include "InotifyWatches.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using namespace synctest;

namespace {

// Keeps each report as "title|folder". The mutex lets the monitor report from its own thread while
// the test polls, and all() hands out a copy so that the caller reads it without the lock.
class Reports : public ISyncRootMonitorCallback {
public:
    void OnSyncRootDirectoryChanged(const QString& title, const QString& folder) override
    {
        std::lock_guard lock(m_mutex);
        m_reports << title + QLatin1Char('|') + folder;
    }
    QStringList all()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    QStringList m_reports;
};

class RootMonitor : public ::testing::Test {
protected:
    RootMonitor()
    {
        // Gives every test run in this process its own directory, so files left by one test cannot
        // cause reports in the next.
        static int serial = 0;
        parent = QDir::homePath() + QStringLiteral("/monitor-%1").arg(++serial);
        root = parent + QStringLiteral("/Sync");
        QDir().mkpath(root + QStringLiteral("/x"));
        QDir().mkpath(root + QStringLiteral("/y"));
        monitor.SetMonitorCallback(&reports);
        // The root is passed with a trailing slash, while the tests expect reported folders
        // without one.
        monitor.SetLocalSyncRootPath(QStringLiteral("T"), root + QLatin1Char('/'), parent);
        monitor.SetQuietPeriod(kQuiet);
    }
    ~RootMonitor() override { monitor.StopSyncRootMonitor(5000ms); }

    void write(const QString& rel)
    {
        QFile f(root + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write("x");
    }
    // The monitor's thread opens its watcher, then watches the folder and each
    // folder below, one by one: on a busy machine the thread may start late and
    // take its time, so every watch is awaited.
    void start()
    {
        // Must be read before the start: watches that already exist are then not mistaken for the
        // monitor's own.
        const int before = inotifyWatches();
        ASSERT_TRUE(monitor.StartSyncRootMonitor());
        const int wanted = before + foldersIn(parent);
        ASSERT_TRUE(testsupport::eventually([&] { return inotifyWatches() >= wanted; }, 60s));
    }
    // Waits for `count` reports (up to a minute), then two more quiet periods
    // for any report that should not come, and returns them all.
    QStringList settled(int count = 1)
    {
        // The result is ignored on purpose: after a timeout the caller's comparison fails and
        // shows what did arrive. With a count of 0 this returns at once, leaving only the 800 ms
        // sleep below.
        testsupport::eventually([&] { return reports.all().size() >= count; }, 60s);
        std::this_thread::sleep_for(2 * kQuiet);
        return reports.all();
    }
    static constexpr std::chrono::milliseconds kQuiet{400};

    QString parent;
    QString root;
    // Declared before the monitor and so destroyed after it, because the monitor is given a
    // pointer to this object.
    Reports reports;
    CTvnSyncRootMonitor monitor;
};

TEST_F(RootMonitor, ABurstInOneFolderGivesOneReportOfThatFolder)
{
    start();
    for (int i = 0; i < 10; ++i)
        write(QStringLiteral("x/file%1.txt").arg(i));
    EXPECT_EQ(settled(), QStringList{QStringLiteral("T|") + root + QStringLiteral("/x")});
}

TEST_F(RootMonitor, ChangesInTwoSiblingsGiveTheirParent)
{
    start();
    write(QStringLiteral("x/a.txt"));
    write(QStringLiteral("y/b.txt"));
    // The two files lie in x and y, whose deepest shared folder is the root.
    EXPECT_EQ(settled(), QStringList{QStringLiteral("T|") + root});
}

TEST_F(RootMonitor, ANewSubFolderAndAFileInItAreSeen)
{
    start();
    QDir().mkpath(root + QStringLiteral("/x/new"));
    write(QStringLiteral("x/new/c.txt"));
    const QStringList got = settled();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0] == QStringLiteral("T|") + root + QStringLiteral("/x") || got[0] == QStringLiteral("T|") + root + QStringLiteral("/x/new"))
        << got[0].toStdString();
}

TEST_F(RootMonitor, PartialDownloadsAreNotChanges)
{
    start();
    write(QStringLiteral("x/.a.txt.velmora-part"));
    EXPECT_TRUE(settled(0).isEmpty());
}

TEST_F(RootMonitor, ChangesWhileSuspendedGiveOneReportOfTheRootAfterTheResume)
{
    start();
    monitor.SuspendSyncRootMonitor();
    // Gives the suspension time to take hold before the files change.
    std::this_thread::sleep_for(50ms);
    write(QStringLiteral("x/during.txt"));
    write(QStringLiteral("y/during.txt"));
    EXPECT_TRUE(settled(0).isEmpty());
    monitor.ResumeSyncRootMonitor();
    EXPECT_EQ(settled(), QStringList{QStringLiteral("T|") + root});

    // Nothing changed during the next suspension: nothing reported after it.
    monitor.SuspendSyncRootMonitor();
    std::this_thread::sleep_for(50ms);
    monitor.ResumeSyncRootMonitor();
    // The list is never cleared, so the one entry here is the report from the first resume.
    EXPECT_EQ(settled(0).size(), 1);
}

TEST_F(RootMonitor, StopEndsASuspendedMonitorWithinItsWait)
{
    start();
    monitor.SuspendSyncRootMonitor();
    const auto begin = std::chrono::steady_clock::now();
    monitor.StopSyncRootMonitor(5000ms);
    // The limit is well below the 5000 ms allowed, so a stop that merely sat out its wait would
    // fail.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

TEST_F(RootMonitor, AStoppedMonitorHasDroppedItsWatchesAlready)
{
    // Dropping watches takes the kernel a while: monitors stopped together drop
    // theirs on their own threads at once, not one by one as they are deleted.
    const qsizetype before = inotifyInstances().size();
    start();
    EXPECT_EQ(inotifyInstances().size(), before + 1);
    monitor.StopSyncRootMonitor(5000ms);
    // The monitor object still exists here, so the stop itself must have released the instance,
    // not the destructor.
    EXPECT_EQ(inotifyInstances().size(), before);
}

TEST(RootMonitorPrefix, CommonPrefixIsComponentWise)
{
    struct Case {
        QStringList folders;
        QString expected;
    };
    // Paths are compared by whole components: ab and ac share a letter but no folder, so the
    // answer is /r/Sync and not /r/Sync/a. No folders give an empty string, while folders with
    // nothing in common give "/".
    const Case cases[] = {
        {{}, QString()},
        {{QStringLiteral("/r/Sync/a/x")}, QStringLiteral("/r/Sync/a/x")},
        {{QStringLiteral("/r/Sync/a/x"), QStringLiteral("/r/Sync/a/y")}, QStringLiteral("/r/Sync/a")},
        {{QStringLiteral("/r/Sync/ab"), QStringLiteral("/r/Sync/ac")}, QStringLiteral("/r/Sync")},
        {{QStringLiteral("/r/Sync/a"), QStringLiteral("/r/Sync/a/b"), QStringLiteral("/r/Sync/a")}, QStringLiteral("/r/Sync/a")},
        {{QStringLiteral("/r/Sync"), QStringLiteral("/q")}, QStringLiteral("/")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTvnSyncRootMonitor::ComputeCommonPathPrefix(c.folders), c.expected) << c.folders.join(u',').toStdString();
}

} // namespace
