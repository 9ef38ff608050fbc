// Several steps' marks and records committed at once (CSQLiteCommitGroup), and a
// transaction the database ended itself.
#include "DatabaseTestSupport.h"

#include "platform/Clock.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace dbtest;
using namespace std::chrono_literals;

namespace {
namespace group {

const QString kTitle = QStringLiteral("Disk");
const QString kFile = QStringLiteral("TvnFileContentTypeRegularFile");

// What another connection (another process) sees of the node's records and marks.
int seenRecords(const QString& path)
{
    return std::stoi(rawQuery(path, "SELECT count(*) AS n FROM sync_cache_file_info;").at(0).at("n"));
}

int seenMarks(const QString& path)
{
    return std::stoi(rawQuery(path, "SELECT count(*) AS n FROM sync_status_file_info;").at(0).at("n"));
}

class GroupCommitTest : public OpenDatabaseTest {
protected:
    void SetUp() override
    {
        OpenDatabaseTest::SetUp();
        ASSERT_TRUE(addNode(*m_db, kTitle));
    }

    // One step's writes as the sync makes them: its mark, its record, its mark gone.
    bool step(const QString& name)
    {
        using Change = CSQLiteCom::NeedSyncChange;
        return m_db->ApplyNeedSyncChanges({{Change::Add, name, kFile}}, kTitle)
            && m_db->ReplaceSyncCacheRecord(name, kFile, QString(), QStringLiteral("2024/01/10 00:00:00"), 5, kTitle)
            && m_db->InsertNeedSyncRecord(name + QStringLiteral(".next"), kFile, kTitle)
            && m_db->DeleteFinishSyncRecordFile(name, kTitle);
    }
};

// The writes of several steps, each with transactions of its own inside, reach the
// file together at the group's commit, and the next ones at the group's end.
TEST_F(GroupCommitTest, SeveralStepsAreCommittedTogether)
{
    {
        CSQLiteCommitGroup group(*m_db);
        ASSERT_TRUE(group.IsOpen());
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(step(QStringLiteral("/Sync/a%1").arg(i)));
        EXPECT_EQ(seenRecords(dbPath()), 0);
        EXPECT_EQ(seenMarks(dbPath()), 0);
        ASSERT_TRUE(group.Commit());
        EXPECT_EQ(seenRecords(dbPath()), 5);
        EXPECT_EQ(seenMarks(dbPath()), 5);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(step(QStringLiteral("/Sync/b%1").arg(i)));
        EXPECT_EQ(seenRecords(dbPath()), 5);
    }
    EXPECT_EQ(seenRecords(dbPath()), 8);
    EXPECT_EQ(seenMarks(dbPath()), 8);
}

// A transaction that fails inside the group undoes its own part only.
TEST_F(GroupCommitTest, AFailedTransactionInsideUndoesOnlyItsOwnPart)
{
    CSQLiteCommitGroup group(*m_db);
    ASSERT_TRUE(step(QStringLiteral("/Sync/before")));
    // Its second statement fails (the title is taken): its first is undone.
    EXPECT_FALSE(addNode(*m_db, kTitle));
    ASSERT_TRUE(step(QStringLiteral("/Sync/after")));
    EXPECT_TRUE(group.End());
    EXPECT_EQ(seenRecords(dbPath()), 2);
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM node_info;").at(0).at("n"), "1");
}

// A write the database could not finish (here interrupted) makes it undo the whole
// transaction: what the group held is gone, and no later write of the group is
// committed alone as if the rest were there. The group's commit says so; the group
// goes on with the next writes.
TEST_F(GroupCommitTest, ATransactionTheDatabaseEndedCommitsNothingOfIt)
{
    struct Case {
        const char* name;
        bool group; // else a plain transaction
    };
    for (const Case c : {Case{"group", true}, Case{"transaction", false}}) {
        ASSERT_TRUE(m_db->DeleteSyncCacheRecordAll(kTitle));
        std::optional<CSQLiteCommitGroup> group;
        if (c.group)
            group.emplace(*m_db);
        else
            ASSERT_TRUE(m_db->TransactionBegin());
        ASSERT_TRUE(step(QStringLiteral("/Sync/first")));
        std::atomic<bool> interrupt{true};
        sqlite3_progress_handler(
            m_db->Handle(), 1, [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->exchange(false) ? 1 : 0; },
            &interrupt);
        EXPECT_FALSE(m_db->DeleteFinishSyncRecordFolder(QStringLiteral("/Sync/"), kTitle)) << c.name;
        sqlite3_progress_handler(m_db->Handle(), 0, nullptr, nullptr);
        EXPECT_FALSE(step(QStringLiteral("/Sync/second"))) << c.name;
        if (c.group) {
            EXPECT_FALSE(group->Commit()) << c.name;
            ASSERT_TRUE(step(QStringLiteral("/Sync/third")));
            EXPECT_TRUE(group->End()) << c.name;
        } else {
            EXPECT_FALSE(m_db->TransactionCommit()) << c.name;
            ASSERT_TRUE(step(QStringLiteral("/Sync/third")));
        }
        const RawRows rows = rawQuery(dbPath(), "SELECT file_name FROM sync_cache_file_info;");
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows.at(0).at("file_name"), "/Sync/third") << c.name;
    }
}

// Other threads' statements wait for the group and never run inside it.
TEST_F(GroupCommitTest, OtherThreadsWaitForTheGroup)
{
    std::atomic<bool> open{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> ranInside{false};
    std::thread other([&] {
        while (!open)
            std::this_thread::yield();
        CSQLiteRows rows;
        const bool read = m_db->SelectAllSyncCacheRecord(rows, kTitle);
        ranInside = !ended;
        EXPECT_TRUE(read);
        EXPECT_EQ(rows.size(), 4);
    });
    {
        CSQLiteCommitGroup group(*m_db);
        open = true;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(step(QStringLiteral("/Sync/t%1").arg(i)));
            std::this_thread::sleep_for(5ms); // the other thread now waits
        }
        ended = true;
    }
    other.join();
    EXPECT_FALSE(ranInside);
}

// CommitIfDue commits once the group has been open for the span (the clock seam's).
TEST_F(GroupCommitTest, CommitIfDueCommitsOnceTheSpanHasPassed)
{
    platform::ManualClock clock(QDateTime::currentDateTimeUtc());
    platform::ScopedClock scoped(clock);
    CSQLiteCommitGroup group(*m_db);
    ASSERT_TRUE(step(QStringLiteral("/Sync/x")));
    clock.advance(99ms);
    EXPECT_TRUE(group.CommitIfDue(100ms));
    EXPECT_EQ(seenRecords(dbPath()), 0);
    clock.advance(1ms);
    EXPECT_TRUE(group.CommitIfDue(100ms));
    EXPECT_EQ(seenRecords(dbPath()), 1);
    ASSERT_TRUE(step(QStringLiteral("/Sync/y")));
    EXPECT_TRUE(group.CommitIfDue(100ms)); // the span counts from the last commit
    EXPECT_EQ(seenRecords(dbPath()), 1);
    EXPECT_TRUE(group.End());
    EXPECT_EQ(seenRecords(dbPath()), 2);
}

// A group ended leaves what follows to run as outside it; a group opened inside a
// transaction of the thread commits with that transaction.
TEST_F(GroupCommitTest, AnEndedGroupAndAGroupInsideATransaction)
{
    {
        CSQLiteCommitGroup group(*m_db);
        ASSERT_TRUE(step(QStringLiteral("/Sync/in")));
        EXPECT_TRUE(group.End());
        EXPECT_FALSE(m_db->OwnsTransaction());
        ASSERT_TRUE(step(QStringLiteral("/Sync/out")));
        EXPECT_EQ(seenRecords(dbPath()), 2);
    }
    ASSERT_TRUE(m_db->TransactionBegin());
    {
        CSQLiteCommitGroup group(*m_db);
        ASSERT_TRUE(step(QStringLiteral("/Sync/inner")));
        EXPECT_TRUE(group.Commit());
        EXPECT_EQ(seenRecords(dbPath()), 2);
    }
    EXPECT_TRUE(m_db->OwnsTransaction());
    ASSERT_TRUE(m_db->TransactionCommit());
    EXPECT_EQ(seenRecords(dbPath()), 3);
}

} // namespace group
} // namespace
