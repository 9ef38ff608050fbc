// The database's journal: the write-ahead log without a flush at each commit where
// the file system allows it, the rollback journal on a network file system, older
// files and older releases, and a restore that never meets an older log.
#include "CountingVfs.h"
#include "DatabaseTestSupport.h"
#include "Fixtures.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace dbtest;

namespace {
namespace journal {

constexpr long kNfs = 0x6969;

std::string fileJournal(const QString& path)
{
    return rawQuery(path, "PRAGMA journal_mode;").at(0).at("journal_mode");
}

QString connectionValue(TestDb& db, const QString& pragma)
{
    CSQLiteRows rows;
    EXPECT_TRUE(db.ExecQuery(QStringLiteral("PRAGMA %1;").arg(pragma), &rows));
    return rows.isEmpty() ? QString() : rows.first().first();
}

bool addRecord(CSQLiteCom& db, const QString& title, int i)
{
    return db.InsertSyncCacheRecord(QStringLiteral("/Sync/f%1.txt").arg(i), QStringLiteral("TvnFileContentTypeRegularFile"),
                                    QString(), QStringLiteral("2024/01/10 00:00:00"), quint64(i), title);
}

int recordCount(const QString& path)
{
    return std::stoi(rawQuery(path, "SELECT count(*) AS n FROM sync_cache_file_info;").at(0).at("n"));
}

std::string integrity(const QString& path)
{
    return rawQuery(path, "PRAGMA integrity_check;").at(0).at("integrity_check");
}

// A file system type for the data folder, for the test's lifetime.
class FileSystemType {
public:
    explicit FileSystemType(long type)
    {
        CSQLiteCom::SetFileSystemTypeForTesting([this, type](const QString& folder) {
            asked << folder;
            return type;
        });
    }
    ~FileSystemType() { CSQLiteCom::SetFileSystemTypeForTesting(nullptr); }
    QStringList asked;
};

// Another connection with the write-ahead log open and never checkpointed while it
// lives: what it commits stays in the log, as a killed writer leaves it.
class UncheckpointedWriter {
public:
    explicit UncheckpointedWriter(const QString& path)
    {
        EXPECT_EQ(sqlite3_open16(path.utf16(), &m_db), SQLITE_OK);
        exec("PRAGMA wal_autocheckpoint = 0;");
    }
    ~UncheckpointedWriter() { sqlite3_close(m_db); }
    void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    // Copies the files as they are now: the database, its log and the log's index.
    void copyFiles(const QString& from, const QString& to) const
    {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(to + QLatin1String(suffix));
            EXPECT_TRUE(QFile::copy(from + QLatin1String(suffix), to + QLatin1String(suffix))) << suffix;
        }
    }

private:
    sqlite3* m_db = nullptr;
};

class JournalTest : public DatabaseTest {};

// A new file, and an older one in the rollback journal upgraded in place, keep
// the write-ahead log and flush nothing at a commit.
TEST_F(JournalTest, AFileKeepsTheWriteAheadLogAndACommitFlushesNothing)
{
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
        int nodes;
    } cases[] = {
        {"new file", [](const QString&) {}, 0},
        {"version 6 in the rollback journal", [](const QString& path) { buildFile(path, fixtureScript(kVersion6)); }, 3},
        {"version 2 in the rollback journal", [](const QString& path) { buildFile(path, fixtureScript(kVersion2)); }, 3},
    };
    makeDataDir();
    for (const auto& c : cases) {
        QFile::remove(dbPath());
        c.make(dbPath());
        CountingVfs vfs;
        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen()) << c.name;
        EXPECT_EQ(fileJournal(dbPath()), "wal") << c.name;
        EXPECT_EQ(connectionValue(db, QStringLiteral("synchronous")), QStringLiteral("1")) << c.name; // NORMAL
        EXPECT_EQ(connectionValue(db, QStringLiteral("encoding")), QStringLiteral("UTF-16le")) << c.name;
        CSQLiteRows nodes;
        ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
        EXPECT_EQ(nodes.size(), c.nodes) << c.name;

        ASSERT_TRUE(addNode(db, QStringLiteral("N")));
        vfs.reset();
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(addRecord(db, QStringLiteral("N"), i)) << c.name;
        EXPECT_EQ(vfs.syncs(), 0) << c.name;
        EXPECT_EQ(recordCount(dbPath()), 50) << c.name;
    }
}

// A data folder on a network file system (its type as fstatfs gives it) keeps the
// rollback journal, flushed at every commit: a new file, and a file an earlier
// opening on a local disk left in the write-ahead log.
TEST_F(JournalTest, OnANetworkFileSystemTheFileKeepsTheRollbackJournal)
{
    makeDataDir();
    const struct {
        const char* name;
        bool leftInTheLog;
    } cases[] = {{"new file", false}, {"a file in the write-ahead log", true}};
    for (const auto& c : cases) {
        QFile::remove(dbPath());
        if (c.leftInTheLog) {
            TestDb local(dbPath());
            ASSERT_TRUE(addNode(local, QStringLiteral("kept")));
            ASSERT_EQ(fileJournal(dbPath()), "wal");
        }
        FileSystemType nfs(kNfs);
        CountingVfs vfs;
        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen()) << c.name;
        EXPECT_EQ(nfs.asked, QStringList{dataDir()}) << c.name;
        EXPECT_EQ(fileJournal(dbPath()), "delete") << c.name;
        EXPECT_EQ(connectionValue(db, QStringLiteral("synchronous")), QStringLiteral("2")) << c.name; // FULL
        EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-wal"))) << c.name;
        CSQLiteRows rows;
        ASSERT_TRUE(db.SelectNodeFullInfoByTitleName(rows, QStringLiteral("kept")));
        EXPECT_EQ(rows.size(), c.leftInTheLog ? 1 : 0) << c.name;

        // Each commit is flushed; a group is flushed once.
        ASSERT_TRUE(addNode(db, QStringLiteral("N")));
        vfs.reset();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(addRecord(db, QStringLiteral("N"), i));
        EXPECT_GE(vfs.syncs(), 20) << c.name;
        vfs.reset();
        {
            CSQLiteCommitGroup group(db);
            for (int i = 20; i < 40; ++i)
                ASSERT_TRUE(addRecord(db, QStringLiteral("N"), i));
            EXPECT_TRUE(group.End());
        }
        EXPECT_LE(vfs.syncs(), 4) << c.name;
        EXPECT_EQ(recordCount(dbPath()), 40) << c.name;
    }
}

// A file another connection is reading cannot be switched at this opening (here
// from the write-ahead log to the rollback journal of a network file system): it
// keeps its journal, with the flushing that journal needs, and works; the next
// opening switches it.
TEST_F(JournalTest, AFileThatCannotBeSwitchedNowKeepsItsJournalAndWorks)
{
    makeDataDir();
    {
        TestDb made(dbPath());
        ASSERT_TRUE(addNode(made, QStringLiteral("M")));
    }
    FileSystemType nfs(kNfs);
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 100); // a 50 ms busy time-out
    platform::ScopedClock scoped(clock);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open16(dbPath().utf16(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM node_info;", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen());
        EXPECT_EQ(connectionValue(db, QStringLiteral("journal_mode")), QStringLiteral("wal"));
        EXPECT_EQ(connectionValue(db, QStringLiteral("synchronous")), QStringLiteral("1")); // NORMAL
        EXPECT_TRUE(addNode(db, QStringLiteral("N")));
    }
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    TestDb db(dbPath());
    EXPECT_EQ(fileJournal(dbPath()), "delete");
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM node_info;").at(0).at("n"), "2");
}

// After a downgrade, an older release opens the file as it does (no setting of
// its own): it reads what the log holds, writes, and the file stays whole, also
// while this release has it open.
TEST_F(JournalTest, AnOlderReleaseReadsAndWritesTheFileAfterADowngrade)
{
    makeDataDir();
    {
        TestDb db(dbPath());
        ASSERT_TRUE(addNode(db, QStringLiteral("new release")));
    }
    TestDb db(dbPath());
    ASSERT_TRUE(addRecord(db, QStringLiteral("new release"), 1)); // in the log only
    sqlite3* older = nullptr;
    ASSERT_EQ(sqlite3_open16(dbPath().utf16(), &older), SQLITE_OK);
    sqlite3_busy_timeout(older, 5000);
    ASSERT_EQ(sqlite3_exec(older,
                           "INSERT INTO sync_cache_file_info (node_info_id, file_name, content_type, create_date,"
                           " modify_date, size_in_bytes) SELECT node_info_id, '/Sync/older.txt', 'x', '', '', 2"
                           " FROM node_info;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    int records = -1;
    ASSERT_EQ(sqlite3_exec(
                  older, "SELECT count(*) FROM sync_cache_file_info;",
                  [](void* out, int, char** values, char**) {
                      *static_cast<int*>(out) = std::atoi(values[0]);
                      return 0;
                  },
                  &records, nullptr),
              SQLITE_OK);
    sqlite3_close(older);
    EXPECT_EQ(records, 2);
    CSQLiteRows rows;
    ASSERT_TRUE(db.SelectSyncCacheRecord(rows, QStringLiteral("/Sync/older.txt"), QStringLiteral("new release")));
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(integrity(dbPath()), "ok");
}

// The restore puts the copy's database and its log in place, and nothing of what
// lay beside the missing database before: a log or journal of another database
// would be played into the restored one.
TEST_F(JournalTest, ARestoredDatabaseNeverLiesBesideAnOlderLogOrJournal)
{
    makeDataDir();
    const QString other = m_root.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    const QString stale = other + QStringLiteral("/stale");
    buildFile(stale, fixtureScript(kVersion6) + "PRAGMA journal_mode = WAL;");
    UncheckpointedWriter older(stale);
    older.exec("DELETE FROM node_info; DELETE FROM client_info;"
               "CREATE TABLE leftover (x); INSERT INTO leftover VALUES (zeroblob(20000));");
    const struct {
        const char* name;
        bool withLog; // the copy's last record is committed in its log only
    } cases[] = {{"a copy with its log", true}, {"a copy without a log", false}};
    for (const auto& c : cases) {
        QDir(dataDir()).removeRecursively();
        makeDataDir();
        ASSERT_TRUE(QDir().mkpath(backupDir()));
        const QString source = other + QStringLiteral("/source-") + QLatin1String(c.name);
        buildFile(source, fixtureScript(kVersion6) + (c.withLog ? "PRAGMA journal_mode = WAL;" : ""));
        {
            UncheckpointedWriter copy(source);
            copy.exec("INSERT INTO sync_cache_file_info (node_info_id, file_name, content_type, create_date,"
                      " modify_date, size_in_bytes) VALUES (1, '/Sync/last.txt', 'x', '', '', 7);");
            if (c.withLog)
                copy.copyFiles(source, backupDir() + QStringLiteral("/VelmoraDB"));
            else
                ASSERT_TRUE(QFile::copy(source, backupDir() + QStringLiteral("/VelmoraDB")));
        }
        // Beside the missing database: the log of another database and its index,
        // and a journal.
        older.copyFiles(stale, dbPath());
        ASSERT_TRUE(QFile::remove(dbPath()));
        ASSERT_TRUE(QFile::copy(stale + QStringLiteral("-wal"), dbPath() + QStringLiteral("-journal")));

        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen()) << c.name;
        CSQLiteRows nodes;
        ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
        EXPECT_EQ(nodes.size(), 3) << c.name;
        CSQLiteRows rows;
        ASSERT_TRUE(db.SelectSyncCacheRecord(rows, QStringLiteral("/Sync/last.txt"), QStringLiteral("Disk")));
        EXPECT_EQ(rows.size(), 1) << c.name;
        EXPECT_TRUE(rawQuery(dbPath(), "SELECT name FROM sqlite_master WHERE name = 'leftover';").empty()) << c.name;
        EXPECT_EQ(integrity(dbPath()), "ok") << c.name;
        EXPECT_FALSE(QFileInfo::exists(backupDir())) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-journal"))) << c.name;
    }
}

// A log without its database in the copy is of no file: it is not restored.
TEST_F(JournalTest, ALogWithoutItsDatabaseIsNotRestored)
{
    makeDataDir();
    ASSERT_TRUE(QDir().mkpath(backupDir()));
    const QString source = m_root.path() + QStringLiteral("/source");
    buildFile(source, fixtureScript(kVersion6) + "PRAGMA journal_mode = WAL;");
    UncheckpointedWriter copy(source);
    copy.exec("DELETE FROM node_info;");
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("-wal"), backupDir() + QStringLiteral("/VelmoraDB-wal")));

    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(integrity(dbPath()), "ok");
    EXPECT_FALSE(QFileInfo::exists(backupDir()));
}

// The process's last use of the database writes what the log holds into the file,
// also while another process has it open: a copy made after this program ends
// finds the file whole.
TEST_F(JournalTest, TheDatabaseObjectsEndEmptiesTheLogIntoTheFile)
{
    makeDataDir();
    sqlite3* other = nullptr;
    {
        TestDb db(dbPath());
        ASSERT_EQ(sqlite3_open16(dbPath().utf16(), &other), SQLITE_OK);
        ASSERT_TRUE(addNode(db, QStringLiteral("N")));
        ASSERT_TRUE(addRecord(db, QStringLiteral("N"), 1));
        ASSERT_GT(QFileInfo(dbPath() + QStringLiteral("-wal")).size(), 0);
    }
    EXPECT_EQ(QFileInfo(dbPath() + QStringLiteral("-wal")).size(), 0);
    sqlite3_close(other);
    // The file alone holds the record.
    const QString alone = m_root.path() + QStringLiteral("/alone");
    ASSERT_TRUE(QFile::copy(dbPath(), alone));
    EXPECT_EQ(recordCount(alone), 1);
}

} // namespace journal
} // namespace
