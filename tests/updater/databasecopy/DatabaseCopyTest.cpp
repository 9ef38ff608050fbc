// The updater's copy of the data folder holds the database as one state of it,
// every commit included, and the restore from that copy brings it back whole.
#include "core/foundation/database/DatabaseTestSupport.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/NamedMutex.h"
#include "support/TestHelpers.h"
#include "updater/FolderCopy.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace dbtest;
using namespace std::chrono_literals;

namespace {

const QString kTitle = QStringLiteral("Disk");

bool addRecord(CSQLiteCom& db, const QString& name)
{
    return db.InsertSyncCacheRecord(name, QStringLiteral("TvnFileContentTypeRegularFile"), QString(),
                                    QStringLiteral("2024/01/10 00:00:00"), 3, kTitle);
}

// The records a copy of the database holds, read from a copy of its files (so the
// copy itself stays as the updater left it).
QStringList recordsIn(const QString& folder, const QString& scratch)
{
    QDir(scratch).removeRecursively();
    EXPECT_TRUE(QDir().mkpath(scratch));
    for (const char* suffix : {"", "-wal"})
        QFile::copy(folder + QStringLiteral("/VelmoraDB") + QLatin1String(suffix),
                    scratch + QStringLiteral("/VelmoraDB") + QLatin1String(suffix));
    QStringList names;
    for (const RawRow& row : rawQuery(scratch + QStringLiteral("/VelmoraDB"),
                                      "SELECT file_name FROM sync_cache_file_info ORDER BY file_name;"))
        names << QString::fromStdString(row.at("file_name"));
    EXPECT_EQ(rawQuery(scratch + QStringLiteral("/VelmoraDB"), "PRAGMA integrity_check;").at(0).at("integrity_check"),
              "ok");
    return names;
}

class DatabaseCopyTest : public DatabaseTest {
protected:
    bool copy(QString* reason = nullptr)
    {
        const platform::FileDescriptor temp = platform::Paths::holdTempDir();
        EXPECT_TRUE(temp.valid());
        return CopyFolderContents(temp.get(), QStringLiteral("VelmoraBackup"), dataDir(), reason);
    }
    QString scratch() const { return m_root.path() + QStringLiteral("/scratch"); }
};

// A record committed but not yet written from the log into the file (its writer
// killed, say) is in the copy, and in the database restored from it.
TEST_F(DatabaseCopyTest, ARecordCommittedButNotCheckpointedIsCopiedAndRestored)
{
    makeDataDir();
    {
        TestDb db(dbPath());
        ASSERT_TRUE(addNode(db, kTitle));
        ASSERT_TRUE(addRecord(db, QStringLiteral("/Sync/committed.txt")));
        // The file alone does not hold it yet.
        ASSERT_TRUE(QDir().mkpath(scratch()));
        ASSERT_TRUE(QFile::copy(dbPath(), scratch() + QStringLiteral("/alone")));
        ASSERT_TRUE(rawQuery(scratch() + QStringLiteral("/alone"), "SELECT * FROM sync_cache_file_info;").empty());

        QString reason;
        ASSERT_TRUE(copy(&reason)) << reason.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(backupDir() + QStringLiteral("/VelmoraDB-wal")));
    EXPECT_FALSE(QFileInfo::exists(backupDir() + QStringLiteral("/VelmoraDB-shm")));

    // The installation lost the database; the next opening restores the copy.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(dbPath() + QLatin1String(suffix));
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_NE(db, nullptr);
    CSQLiteRows rows;
    ASSERT_TRUE(db->SelectSyncCacheRecord(rows, QStringLiteral("/Sync/committed.txt"), kTitle));
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(rawQuery(dbPath(), "PRAGMA integrity_check;").at(0).at("integrity_check"), "ok");
    EXPECT_FALSE(QFileInfo::exists(backupDir()));
}

// The copy waits for a group of writes under way and holds all of it.
TEST_F(DatabaseCopyTest, TheCopyWaitsForWritesUnderWay)
{
    makeDataDir();
    TestDb db(dbPath());
    ASSERT_TRUE(addNode(db, kTitle));
    std::atomic<bool> open{false};
    std::thread writer([&] {
        CSQLiteCommitGroup group(db);
        EXPECT_TRUE(addRecord(db, QStringLiteral("/Sync/a.txt")));
        open = true;
        std::this_thread::sleep_for(200ms); // the copy now waits
        EXPECT_TRUE(addRecord(db, QStringLiteral("/Sync/b.txt")));
        EXPECT_TRUE(group.End());
    });
    while (!open)
        std::this_thread::yield();
    QString reason;
    EXPECT_TRUE(copy(&reason)) << reason.toStdString();
    writer.join();
    EXPECT_EQ(recordsIn(backupDir(), scratch()), (QStringList{QStringLiteral("/Sync/a.txt"), QStringLiteral("/Sync/b.txt")}));
}

// A lock another program keeps past the wait leaves no copy, told as the reason.
TEST_F(DatabaseCopyTest, ALockHeldPastTheWaitLeavesNoCopy)
{
    makeDataDir();
    { TestDb db(dbPath()); }
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 100); // 50 ms
    platform::ScopedClock scoped(clock);
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        platform::NamedMutex mutex(QString::fromLatin1(CSQLiteCom::DB_MUTEX_NAME));
        ASSERT_TRUE(mutex.lock());
        held = true;
        while (!done)
            std::this_thread::sleep_for(1ms);
        mutex.unlock();
    });
    while (!held)
        std::this_thread::yield();
    QString reason;
    EXPECT_FALSE(copy(&reason));
    done = true;
    holder.join();
    EXPECT_EQ(reason, QStringLiteral("the database is in use"));
    EXPECT_FALSE(QFileInfo::exists(backupDir()));
}

// Without a runtime folder no program can hold the lock: the copy is made.
TEST_F(DatabaseCopyTest, WithoutARuntimeFolderTheCopyIsMadeAllTheSame)
{
    makeDataDir();
    {
        TestDb db(dbPath());
        ASSERT_TRUE(addNode(db, kTitle));
    }
    const platform::FileDescriptor temp = platform::Paths::holdTempDir();
    ASSERT_TRUE(temp.valid());
    QFile blocker(m_root.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const testsupport::ScopedEnvVar cache("XDG_CACHE_HOME", QFile::encodeName(blocker.fileName()) + "/cache");
    ASSERT_TRUE(platform::Paths::runtimeDir().isEmpty());
    QString reason;
    EXPECT_TRUE(CopyFolderContents(temp.get(), QStringLiteral("VelmoraBackup"), dataDir(), &reason))
        << reason.toStdString();
    EXPECT_TRUE(QFileInfo::exists(backupDir() + QStringLiteral("/VelmoraDB")));
}

} // namespace
