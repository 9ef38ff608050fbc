// The database mutex between threads and processes. Other processes are this test
// program started again with a role (VELMORA_DBTEST_ROLE) that runs one of the
// ChildRole tests below; disabled in a normal run.
#include "DatabaseTestSupport.h"
#include "Fixtures.h"

#include "foundation/TvnAccessTokenCache.h"
#include "platform/Clock.h"
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

using namespace dbtest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRole = "VELMORA_DBTEST_ROLE";
constexpr const char* kPath = "VELMORA_DBTEST_PATH";
constexpr const char* kCache = "VELMORA_DBTEST_CACHE";

int nodeCount(const QString& path)
{
    return std::stoi(rawQuery(path, "SELECT count(*) AS n FROM node_info;").at(0).at("n"));
}

class ConcurrencyTest : public DatabaseTest {
protected:
    // Starts this program in `role`, sharing the database path and lock folder.
    std::unique_ptr<QProcess> startChild(const QString& role)
    {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kRole), role);
        env.insert(QLatin1String(kPath), dbPath());
        env.insert(QLatin1String(kCache), QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")));
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ChildRole.DISABLED_Run"), QStringLiteral("--gtest_also_run_disabled_tests")});
        EXPECT_TRUE(child->waitForStarted(60000));
        return child;
    }

    static void expectSuccess(QProcess& child)
    {
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
};

// One thread's transaction rolls back while another thread adds a node alone and then
// in a transaction of its own: the other thread never runs inside the first one.
void expectTransactionsNotInterleaved(TestDb& db, const QString& path)
{
    std::atomic<bool> begun{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> otherRanInside{false};
    std::thread rollingBack([&] {
        ASSERT_TRUE(db.TransactionBegin());
        begun = true;
        std::this_thread::sleep_for(30ms); // the other thread now waits for the lock
        EXPECT_TRUE(addNode(db, QStringLiteral("undone")));
        ended = true;
        EXPECT_TRUE(db.TransactionRollback());
    });
    std::thread committing([&] {
        while (!begun)
            std::this_thread::yield();
        const bool single = addNode(db, QStringLiteral("single"));
        if (!ended)
            otherRanInside = true;
        EXPECT_TRUE(single);
        ASSERT_TRUE(db.TransactionBegin());
        EXPECT_TRUE(addNode(db, QStringLiteral("kept")));
        EXPECT_TRUE(db.TransactionCommit());
    });
    rollingBack.join();
    committing.join();

    EXPECT_FALSE(otherRanInside);
    CSQLiteRows rows;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(rows));
    QStringList titles;
    for (const CSQLiteRow& row : rows)
        titles << row.value(QStringLiteral("title_name"));
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("kept"), QStringLiteral("single")}));
    EXPECT_EQ(nodeCount(path), 2);
}

TEST_F(ConcurrencyTest, ATransactionIsNeverInterleavedWithAnotherThreadsStatements)
{
    makeDataDir();
    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    expectTransactionsNotInterleaved(db, dbPath());
}

TEST_F(ConcurrencyTest, WithoutTheLockFileThreadsAreStillServedOneAfterTheOther)
{
    makeDataDir();
    const QString path = dbPath();
    // The runtime folder, and the private one in its place, lie below a regular
    // file: the named mutex can't be taken.
    QFile blocker(m_root.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray below = QFile::encodeName(blocker.fileName());
    testsupport::ScopedEnvVar runtime("XDG_RUNTIME_DIR", below + "/run");
    testsupport::ScopedEnvVar cache("XDG_CACHE_HOME", below + "/cache");
    TestDb db(path);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_FALSE(CSQLiteLock(db.Mutex()).locked());
    expectTransactionsNotInterleaved(db, path);
}

TEST_F(ConcurrencyTest, ManyThreadsSharingTheConnectionLoseNothing)
{
    makeDataDir();
    TestDb db(dbPath());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if (!addNode(db, QStringLiteral("t%1-%2").arg(t).arg(i)))
                    ++failures;
                CSQLiteRows rows;
                if (!db.SelectNodeInfoTimestamp(rows))
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(nodeCount(dbPath()), 60);
}

// Another connection to the file (another process, the updater, a tool) holding a
// write transaction for less than the busy time-out delays a statement; it does
// not make it fail.
TEST_F(ConcurrencyTest, AWriteTransactionOfAnotherConnectionDelaysButDoesNotFailAStatement)
{
    makeDataDir();
    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath()).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE client_info SET disk_oem_info = 'held';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    std::thread holder([other] {
        std::this_thread::sleep_for(200ms); // well inside the 5000 ms
        EXPECT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    });
    // Runs while the other connection still holds the file's write lock.
    EXPECT_TRUE(addNode(db, QStringLiteral("waited")));
    holder.join();
    sqlite3_close(other);

    EXPECT_EQ(nodeCount(dbPath()), 1);
    EXPECT_EQ(rawQuery(dbPath(), "SELECT disk_oem_info FROM client_info;").at(0).at("disk_oem_info"),
              "held");
}

// Every connection waits the design's 5000 ms, taken through the clock seam (the
// test clock divides it by 100).
TEST_F(ConcurrencyTest, EveryConnectionHasTheBusyTimeOut)
{
    makeDataDir();
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 100);
    platform::ScopedClock scoped(clock);
    struct DiskCache : CTvnDiskApiCache {
        using CSQLiteBase::ExecQuery;
    };
    struct TheaterCache : CTvnTheaterApiCache {
        using CSQLiteBase::ExecQuery;
    };
    TestDb db(dbPath());
    DiskCache disk;
    TheaterCache theater;
    const std::pair<const char*, std::function<bool(CSQLiteRows&)>> connections[] = {
        {"database", [&](CSQLiteRows& rows) { return db.ExecQuery(QStringLiteral("PRAGMA busy_timeout;"), &rows); }},
        {"Disk cache", [&](CSQLiteRows& rows) { return disk.ExecQuery(QStringLiteral("PRAGMA busy_timeout;"), &rows); }},
        {"Theater cache",
         [&](CSQLiteRows& rows) { return theater.ExecQuery(QStringLiteral("PRAGMA busy_timeout;"), &rows); }},
    };
    for (const auto& [name, query] : connections) {
        CSQLiteRows rows;
        ASSERT_TRUE(query(rows)) << name;
        ASSERT_EQ(rows.size(), 1) << name;
        EXPECT_EQ(rows[0].first(), QStringLiteral("50")) << name;
    }
}

// An opening that failed (here: another connection held the file exclusively for
// longer than the busy time-out) is tried again at the next use.
TEST_F(ConcurrencyTest, GetInstanceOpensAgainAfterAFailedOpening)
{
    makeDataDir();
    { TestDb create(dbPath()); }
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 100); // 50 ms busy time-out
    platform::ScopedClock scoped(clock);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(dbPath()).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(CSQLiteCom::GetInstance(), nullptr);
    EXPECT_EQ(CSQLiteCom::GetInstance(), nullptr);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(addNode(*db, QStringLiteral("after")));
    EXPECT_EQ(nodeCount(dbPath()), 1);
}

TEST_F(ConcurrencyTest, TwoProcessesAddingNodesLoseNothing)
{
    makeDataDir();
    { TestDb create(dbPath()); }
    auto a = startChild(QStringLiteral("add:a"));
    auto b = startChild(QStringLiteral("add:b"));
    expectSuccess(*a);
    expectSuccess(*b);
    EXPECT_EQ(nodeCount(dbPath()), 40);
}

TEST_F(ConcurrencyTest, TwoProcessesOpeningAnOldFileUpgradeItOnce)
{
    makeDataDir();
    buildFile(dbPath(), fixtureScript(kVersion2));
    auto a = startChild(QStringLiteral("open"));
    auto b = startChild(QStringLiteral("open"));
    expectSuccess(*a);
    expectSuccess(*b);
    EXPECT_EQ(nodeCount(dbPath()), 3);
    EXPECT_EQ(rawQuery(dbPath(), "SELECT local_db_version FROM client_info;").at(0).at("local_db_version"), "6");
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM offline_cache_conf_info;").at(0).at("n"), "3");
}

TEST_F(ConcurrencyTest, AnotherProcessHoldingTheMutexMakesATimedWaitFailUntilItDies)
{
    makeDataDir();
    auto holder = startChild(QStringLiteral("hold"));
    bool locked = false;
    while (!locked && holder->waitForReadyRead(30000)) {
        while (holder->canReadLine())
            locked = locked || holder->readLine().trimmed() == "locked";
    }
    ASSERT_TRUE(locked);

    platform::NamedMutex mutex(QString::fromLatin1(CSQLiteCom::DB_MUTEX_NAME));
    {
        CSQLiteLock lock(&mutex, 50ms);
        EXPECT_FALSE(lock.locked());
    }
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(60000));
    CSQLiteLock lock(&mutex, 5000ms);
    EXPECT_TRUE(lock.locked());
}

// The groups a writer child ("write:<prefix>:<groups>") committed, as it told them.
struct WriterOutput {
    int committed = -1; // the last group told committed
    void read(QProcess& child)
    {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("committed "))
                committed = line.mid(10).toInt();
        }
    }
};

// The records of group `g` of the writer `prefix` that the file holds.
int groupRecords(const QString& path, const QString& prefix, int g)
{
    const QString name = QStringLiteral("'/Sync/%1_%2_%3'").arg(prefix).arg(g); // stored as it is
    return std::stoi(rawQuery(path, QStringLiteral("SELECT count(*) AS n FROM sync_cache_file_info"
                                                   " WHERE file_name IN (%1, %2, %3);")
                                        .arg(name.arg(0), name.arg(1), name.arg(2))
                                        .toStdString())
                         .at(0)
                         .at("n"));
}

// A writer killed at any moment (here: after a random number of its commits, a
// random while into the next) loses no group it committed, leaves no group in
// part, and the file opens whole.
TEST_F(ConcurrencyTest, AWriterKilledAtAnyMomentLosesNoCommitAndLeavesTheFileWhole)
{
    makeDataDir();
    {
        TestDb create(dbPath());
        ASSERT_TRUE(addNode(create, QStringLiteral("Disk")));
    }
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 5; ++round) {
        const QString prefix = QStringLiteral("r%1").arg(round);
        auto writer = startChild(QStringLiteral("write:%1:0").arg(prefix));
        WriterOutput output;
        const int killAfter = std::uniform_int_distribution<int>(1, 40)(random);
        while (output.committed < killAfter && writer->waitForReadyRead(60000))
            output.read(*writer);
        ASSERT_GE(output.committed, killAfter) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        writer->kill();
        ASSERT_TRUE(writer->waitForFinished(60000));
        output.read(*writer);

        EXPECT_EQ(rawQuery(dbPath(), "PRAGMA integrity_check;").at(0).at("integrity_check"), "ok") << "round " << round;
        for (int g = 0; g <= output.committed; ++g)
            ASSERT_EQ(groupRecords(dbPath(), prefix, g), 3) << "round " << round << ", group " << g;
        const int next = groupRecords(dbPath(), prefix, output.committed + 1);
        EXPECT_TRUE(next == 0 || next == 3) << "round " << round << ": " << next;
        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen()) << "round " << round;
    }
}

// The file manager's extension host opens the database and reads while a sync
// writes in another process: both go on, and nothing is lost.
TEST_F(ConcurrencyTest, TheExtensionHostOpensTheDatabaseWhileASyncWrites)
{
    makeDataDir();
    {
        TestDb create(dbPath());
        ASSERT_TRUE(addNode(create, QStringLiteral("Disk")));
    }
    // The writer writes until the stop file is there.
    auto writer = startChild(QStringLiteral("write:sync:-1"));
    WriterOutput output;
    while (output.committed < 0 && writer->waitForReadyRead(60000))
        output.read(*writer);
    const int before = output.committed;
    for (int i = 0; i < 2; ++i) {
        auto host = startChild(QStringLiteral("host"));
        expectSuccess(*host);
        writer->waitForReadyRead(10000);
        output.read(*writer);
    }
    EXPECT_GT(output.committed, before) << "the writer went on meanwhile";
    QFile stop(dbPath() + QStringLiteral(".stop"));
    ASSERT_TRUE(stop.open(QIODevice::WriteOnly));
    stop.close();
    expectSuccess(*writer);
    output.read(*writer);
    for (int g = 0; g <= output.committed; ++g)
        ASSERT_EQ(groupRecords(dbPath(), QStringLiteral("sync"), g), 3) << g;
}

TEST_F(ConcurrencyTest, ANullMutexIsNotWaitedFor)
{
    CSQLiteLock lock(nullptr, 0ms);
    EXPECT_FALSE(lock.locked());
}

// ---- the roles of the child processes ----

TEST(ChildRole, DISABLED_Run)
{
    const QString role = QString::fromLocal8Bit(qgetenv(kRole));
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as a child process of the concurrency tests";
    setenv("XDG_CACHE_HOME", qgetenv(kCache).constData(), 1);
    const QString path = QString::fromLocal8Bit(qgetenv(kPath));

    if (role == QLatin1String("hold")) {
        platform::NamedMutex mutex(QString::fromLatin1(CSQLiteCom::DB_MUTEX_NAME));
        ASSERT_TRUE(mutex.lock());
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(1s); // until killed
    }
    TestDb db(path);
    ASSERT_TRUE(db.IsOpen());
    if (role.startsWith(QLatin1String("add:"))) {
        const QString prefix = role.mid(4);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(addNode(db, QStringLiteral("%1-%2").arg(prefix).arg(i)));
            ASSERT_TRUE(db.InsertOfflineCacheDefaultConfigRecord(QStringLiteral("%1-%2").arg(prefix).arg(i), false));
        }
    } else if (role == QLatin1String("open")) {
        CSQLiteRows rows;
        ASSERT_TRUE(db.SelectAllNodesFullInfo(rows));
        EXPECT_EQ(rows.size(), 3);
    } else if (role.startsWith(QLatin1String("write:"))) {
        // Groups of three records, each told once committed; 0 groups: until killed,
        // -1: until the stop file is there.
        const QStringList parts = role.split(QLatin1Char(':'));
        const int groups = parts.value(2).toInt();
        const QString stop = path + QStringLiteral(".stop");
        for (int g = 0; groups <= 0 || g < groups; ++g) {
            if (groups < 0 && QFileInfo::exists(stop))
                break;
            CSQLiteCommitGroup group(db);
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(db.InsertSyncCacheRecord(QStringLiteral("/Sync/%1_%2_%3").arg(parts.value(1)).arg(g).arg(i),
                                                     QStringLiteral("TvnFileContentTypeRegularFile"), QString(),
                                                     QString(), 1, QStringLiteral("Disk")));
            ASSERT_TRUE(group.End());
            std::printf("committed %d\n", g);
            std::fflush(stdout);
        }
    } else if (role == QLatin1String("host")) {
        CSQLiteRows rows;
        ASSERT_TRUE(db.SelectAllNodesFullInfo(rows));
        EXPECT_EQ(rows.size(), 1);
        rows.clear();
        ASSERT_TRUE(db.SelectAllSyncCacheFileNames(rows, QStringLiteral("Disk")));
    }
}

} // namespace
