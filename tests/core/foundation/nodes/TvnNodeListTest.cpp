/*
 * Exercises CTvnNodeList against a real database, watching both the list in memory and the rows
 * that m_other reads back. Adding, renaming and removing must change both sides or neither, which
 * triggers that abort a write put to the test. A stored timestamp tells a list whether to reload,
 * so changes by the list itself or by another connection have to raise it. Nodes are held by
 * shared pointers, and those taken before a reload or a removal must stay usable.
 */
#include "NodeDbFixture.h"

#include "core/foundation/TvnNodeList.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class TvnNodeListTest : public NodeDbTest {};

TEST_F(TvnNodeListTest, AddWritesRowsAndTakesTheNode)
{
    CTvnNodeList list;
    auto disk = MakeNode(QStringLiteral("Disk"), 1, 9);
    // The list takes the caller's own object, not a copy, and hands it back as the sign of
    // success.
    EXPECT_EQ(list.AddNode(disk), disk);
    EXPECT_EQ(list.GetNodeCount(), 1);
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("Disk")).value(QStringLiteral("password")), QStringLiteral("secret"));
    CSQLiteRows conf;
    ASSERT_TRUE(m_other->SelectOfflineCacheConfigRecord(conf, QStringLiteral("Disk")));
    ASSERT_EQ(conf.size(), 1);
    // Device type 9 starts with background cache updates on; the type 6 node below starts with
    // them off.
    EXPECT_EQ(conf.first().value(QStringLiteral("enable_bkgd_cache_update")), QStringLiteral("1"));
    EXPECT_GT(list.GetNodeInfoTimestamp(), 0u);

    auto pc = MakeNode(QStringLiteral("Pc"));
    ASSERT_EQ(list.AddNode(pc), pc);
    conf.clear();
    ASSERT_TRUE(m_other->SelectOfflineCacheConfigRecord(conf, QStringLiteral("Pc")));
    ASSERT_EQ(conf.size(), 1);
    EXPECT_EQ(conf.first().value(QStringLiteral("enable_bkgd_cache_update")), QStringLiteral("0"));

    // Loaded again, the nodes come back as they were added.
    CTvnNodeList fresh(true);
    // Passing true makes the constructor load the stored nodes. The plain constructor starts
    // empty, which the test with a title taken only in the file relies on.
    ASSERT_EQ(fresh.GetNodeCount(), 2);
    auto loaded = fresh.LookupNode(QStringLiteral("Disk"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetPassword(), QStringLiteral("secret"));
    EXPECT_EQ(loaded->GetSyncRootDir(), QStringLiteral("/Sync/"));
    EXPECT_EQ(loaded->GetStorageSizeMax(), CTvnNode::DEFAULT_STORAGE_MAX);
    // The fresh list picks up the stored stamp, the same one the adding list noted after its own
    // write.
    EXPECT_EQ(fresh.GetNodeInfoTimestamp(), list.GetNodeInfoTimestamp());
}

TEST_F(TvnNodeListTest, EveryStampedChangeOfTheNodesIsObserved)
{
    std::atomic<int> changes{0};
    // The observer is static, so it serves all connections and outlives the list. It captures a
    // local by reference and therefore has to be cleared before this test returns.
    CSQLiteCom::SetNodeChangeObserver([&changes] { ++changes; });
    CTvnNodeList list;
    auto pc = MakeNode(QStringLiteral("Pc"));
    ASSERT_EQ(list.AddNode(pc), pc);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(list.RenameNode(QStringLiteral("Pc"), QStringLiteral("Home")));
    EXPECT_EQ(changes, 2);
    pc->SetLogin(QStringLiteral("someone else")); // names the node's key
    EXPECT_EQ(changes, 3);
    pc->SetStorageSizeUsed(42); // no change of the nodes themselves
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(list.AddNode(MakeNode(QStringLiteral("Home"))), nullptr);
    EXPECT_EQ(changes, 3) << "a refused change is none";
    ASSERT_TRUE(list.RemoveNode(QStringLiteral("Home")));
    // A removal may notify more than once, so only a lower bound is checked, and the count reached
    // is saved for the last comparison.
    EXPECT_GE(changes, 4);
    const int seen = changes;
    CSQLiteCom::SetNodeChangeObserver({});
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("After"))), nullptr);
    EXPECT_EQ(changes, seen);
}

TEST_F(TvnNodeListTest, AddWithATitleTakenInTheList)
{
    CTvnNodeList list;
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Pc"))), nullptr);
    const quint64 stamp = list.GetNodeInfoTimestamp();
    auto second = MakeNode(QStringLiteral("Pc"), 1, 4, QStringLiteral("other"));
    EXPECT_EQ(list.AddNode(second), nullptr);
    EXPECT_EQ(list.GetNodeCount(), 1);
    EXPECT_NE(list.LookupNode(QStringLiteral("Pc")), second);
    EXPECT_EQ(m_other->Count(QStringLiteral("node_info")), 1);
    // Still the first node's device type; the refused node had 4, so an overwrite would show here.
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("Pc")).value(QStringLiteral("device_type")), QStringLiteral("6"));
    EXPECT_EQ(list.GetNodeInfoTimestamp(), stamp);
    // Keeps the second node's destructor from saving. It shares its title with the first node, so
    // a save would land in that node's row.
    second->MarkAsDeleted();
}

TEST_F(TvnNodeListTest, AddWithATitleTakenOnlyInTheFile)
{
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("Pc"), 1, 4, QStringLiteral("them")));
    // This list has not loaded, so it does not know the title, and the clash can come to light
    // only in the database.
    CTvnNodeList list;
    auto mine = MakeNode(QStringLiteral("Pc"));
    EXPECT_EQ(list.AddNode(mine), nullptr);
    EXPECT_EQ(list.GetNodeCount(), 0);
    const CSQLiteRow row = m_other->NodeRow(QStringLiteral("Pc"));
    EXPECT_EQ(row.value(QStringLiteral("login")), QStringLiteral("them"));
    EXPECT_EQ(row.value(QStringLiteral("device_type")), QStringLiteral("4"));
    EXPECT_EQ(m_other->Count(QStringLiteral("node_info")), 1);
    // One row in each table shows that no part of the refused node stayed behind.
    EXPECT_EQ(m_other->Count(QStringLiteral("node_view_info")), 1);

    // The caller's retry with "%s (%d)" then succeeds.
    mine->MarkAsDeleted();
    EXPECT_NE(list.AddNode(MakeNode(QStringLiteral("Pc (2)"))), nullptr);
}

TEST_F(TvnNodeListTest, AddWithAFailingWrite)
{
    // The trigger makes the insert into node_info fail inside SQLite. Whatever order the three
    // tables are written in, none may keep a row.
    ASSERT_TRUE(m_other->Exec(QStringLiteral(
        "CREATE TRIGGER refuse_nodes BEFORE INSERT ON node_info BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    CTvnNodeList list;
    auto node = MakeNode(QStringLiteral("Pc"));
    EXPECT_EQ(list.AddNode(node), nullptr);
    EXPECT_EQ(list.GetNodeCount(), 0);
    EXPECT_EQ(m_other->Count(QStringLiteral("node_info")), 0);
    EXPECT_EQ(m_other->Count(QStringLiteral("node_view_info")), 0);
    EXPECT_EQ(m_other->Count(QStringLiteral("offline_cache_conf_info")), 0);
    node->MarkAsDeleted();
}

TEST_F(TvnNodeListTest, Rename)
{
    CTvnNodeList list;
    auto node = list.AddNode(MakeNode(QStringLiteral("Old")));
    ASSERT_NE(node, nullptr);
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Taken"))), nullptr);
    const quint64 stamp = list.GetNodeInfoTimestamp();

    // Two refusals, a source that does not exist and a target already taken; neither may disturb
    // the entry under the old title.
    EXPECT_FALSE(list.RenameNode(QStringLiteral("Missing"), QStringLiteral("X")));
    EXPECT_FALSE(list.RenameNode(QStringLiteral("Old"), QStringLiteral("Taken")));
    EXPECT_EQ(list.LookupNode(QStringLiteral("Old")), node);

    EXPECT_TRUE(list.RenameNode(QStringLiteral("Old"), QStringLiteral("New name")));
    EXPECT_EQ(list.LookupNode(QStringLiteral("Old")), nullptr);
    // The same object under the new key: renaming moves the entry and does not build a new node.
    EXPECT_EQ(list.LookupNode(QStringLiteral("New name")), node);
    EXPECT_EQ(node->GetTitle(), QStringLiteral("New name"));
    EXPECT_FALSE(m_other->NodeRow(QStringLiteral("New name")).isEmpty());
    EXPECT_GT(list.GetNodeInfoTimestamp(), stamp);
    // Later saves reach the renamed row.
    node->SetLogin(QStringLiteral("after@rename"));
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("New name")).value(QStringLiteral("login")), QStringLiteral("after@rename"));
}

TEST_F(TvnNodeListTest, RemoveClearsEveryPerNodeTable)
{
    CTvnNodeList list;
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Gone"), 1, 9)), nullptr);
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Kept"), 1, 9)), nullptr);
    // Incremented before each insert, so Gone gets event number 1 and Kept gets 2.
    quint64 eventNo = 0;
    for (const QString& title : {QStringLiteral("Gone"), QStringLiteral("Kept")}) {
        ASSERT_TRUE(m_other->InsertOfflineCacheRecord(QStringLiteral("/a/"), QStringLiteral("{}"), 2, title));
        ASSERT_TRUE(m_other->InsertEventLogInfoRecord(title, QStringLiteral("{\"n\":1}"), ++eventNo));
        ASSERT_TRUE(m_other->InsertBackupInfo(QStringLiteral("f.txt"), 0, 600, QStringLiteral("/home/u/"),
                                              QStringLiteral("2020/01/01 00:00:00"), 0, QStringLiteral("ok"),
                                              QString(), 10, 0, 1, title, QStringLiteral("pc")));
        ASSERT_TRUE(m_other->InsertBackupHistoryInfo(1, title));
    }
    const char* tables[] = {"offline_cache_file_info", "offline_cache_conf_info", "event_log_info",
                            "file_backup_info", "file_backup_history_info", "node_info", "node_view_info"};
    // Two rows in each table first, one per title; otherwise the counts of 1 after the removal
    // would prove nothing.
    for (const char* table : tables)
        ASSERT_EQ(m_other->Count(QLatin1String(table)), 2) << table;

    auto held = list.LookupNode(QStringLiteral("Gone"));
    // A dirty view is saved when the last reference goes, which here happens after the rows are
    // deleted.
    held->MarkViewInfoAsDirty();
    EXPECT_FALSE(list.RemoveNode(QStringLiteral("Unknown")));
    EXPECT_TRUE(list.RemoveNode(QStringLiteral("Gone")));
    EXPECT_EQ(list.GetNodeCount(), 1);
    // The removal marks the object itself, so holders outside the list see it too.
    EXPECT_TRUE(held->IsMarkedDeleted());
    held.reset(); // writes nothing back
    for (const char* table : tables)
        EXPECT_EQ(m_other->Count(QLatin1String(table)), 1) << table;
    EXPECT_FALSE(m_other->NodeRow(QStringLiteral("Kept")).isEmpty());
}

TEST_F(TvnNodeListTest, RemoveKeepsTheNodeAndAllItsRowsWhenItsNodeRowsStay)
{
    CTvnNodeList list;
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Pc"), 1, 9)), nullptr);
    ASSERT_TRUE(m_other->InsertOfflineCacheRecord(QStringLiteral("/a/"), QStringLiteral("{}"), 2, QStringLiteral("Pc")));
    ASSERT_TRUE(m_other->InsertEventLogInfoRecord(QStringLiteral("Pc"), QStringLiteral("{}"), 1));
    ASSERT_TRUE(m_other->InsertBackupInfo(QStringLiteral("f.txt"), 0, 600, QStringLiteral("/home/u/"),
                                          QStringLiteral("2020/01/01 00:00:00"), 0, QStringLiteral("ok"), QString(),
                                          10, 0, 1, QStringLiteral("Pc"), QStringLiteral("pc")));
    ASSERT_TRUE(m_other->InsertBackupHistoryInfo(1, QStringLiteral("Pc")));
    // Only the delete on node_info is refused. The other tables could still be cleared, so their
    // counts show whether a failed removal leaves them whole.
    ASSERT_TRUE(m_other->Exec(QStringLiteral(
        "CREATE TRIGGER keep_nodes BEFORE DELETE ON node_info BEGIN SELECT RAISE(ABORT, 'kept'); END;")));
    EXPECT_FALSE(list.RemoveNode(QStringLiteral("Pc")));
    auto node = list.LookupNode(QStringLiteral("Pc"));
    ASSERT_NE(node, nullptr);
    // A node wrongly marked as deleted would stop saving although its rows are still there.
    EXPECT_FALSE(node->IsMarkedDeleted());
    for (const char* table : {"node_info", "node_view_info", "offline_cache_file_info", "offline_cache_conf_info",
                              "event_log_info", "file_backup_info", "file_backup_history_info"})
        EXPECT_EQ(m_other->Count(QLatin1String(table)), 1) << table;

    // Once the rows can go, the removal succeeds.
    ASSERT_TRUE(m_other->Exec(QStringLiteral("DROP TRIGGER keep_nodes;")));
    EXPECT_TRUE(list.RemoveNode(QStringLiteral("Pc")));
    EXPECT_EQ(m_other->Count(QStringLiteral("offline_cache_conf_info")), 0);
}

TEST_F(TvnNodeListTest, Lookups)
{
    CTvnNodeList list;
    list.AddNode(MakeNode(QStringLiteral("a-disk"), 1, 9, QStringLiteral("me@example.test"), QString()));
    list.AddNode(MakeNode(QStringLiteral("b-ticket"), 3, 9, QStringLiteral("CODE123"), QString()));
    list.AddNode(MakeNode(QStringLiteral("c-share"), 2, 0, QStringLiteral("guest"), QStringLiteral("share")));
    list.AddNode(MakeNode(QStringLiteral("d-share"), 2, 0, QStringLiteral("other"), QStringLiteral("share")));

    EXPECT_EQ(list.LookupTitle(1, 9, std::nullopt, QStringLiteral("me@example.test")), QStringLiteral("a-disk"));
    EXPECT_EQ(list.LookupTitle(3, 9, std::nullopt, QStringLiteral("CODE123")), QStringLiteral("b-ticket"));
    // Node type 0 matches the shares of type 2. With the login left out both of them fit, and the
    // answer is c-share, which is first by title and was also added first.
    EXPECT_EQ(list.LookupTitle(0, 0, QStringLiteral("share"), std::nullopt), QStringLiteral("c-share"));
    EXPECT_EQ(list.LookupTitle(2, 0, QStringLiteral("share"), QStringLiteral("other")), QStringLiteral("d-share"));
    // Letter case counts for logins, as it does for titles below.
    EXPECT_TRUE(list.LookupTitle(1, 9, std::nullopt, QStringLiteral("ME@example.test")).isEmpty());
    EXPECT_TRUE(list.LookupTitle(3, 9, std::nullopt, QStringLiteral("nope")).isEmpty());

    CTvnNodeList::NodePtr node;
    EXPECT_TRUE(list.LookupNode(QStringLiteral("a-disk"), node));
    EXPECT_EQ(node->GetNodeType(), 1);
    EXPECT_FALSE(list.LookupNode(QStringLiteral("A-DISK"), node));
    // A failed lookup must also clear the caller's pointer, which still held a-disk from the call
    // before.
    EXPECT_EQ(node, nullptr);

    // A walk over a snapshot: removing during the walk does not disturb it.
    QStringList titles;
    QString title;
    auto pos = list.GetStartPosition();
    while (list.GetNextNode(pos, title, node)) {
        titles << title;
        // Removes the node in the first round and finds nothing after that. The walk has not
        // reached d-share by then but hands it out all the same, so four titles are gathered while
        // the list ends with three nodes.
        list.RemoveNode(QStringLiteral("d-share"));
        EXPECT_EQ(node->GetTitle(), title);
    }
    EXPECT_EQ(titles, (QStringList{"a-disk", "b-ticket", "c-share", "d-share"}));
    EXPECT_EQ(list.GetNodeCount(), 3);
    CTvnNodeList empty;
    // An empty list gives a position that tests false.
    EXPECT_FALSE(empty.GetStartPosition());
}

TEST_F(TvnNodeListTest, ReloadsOnlyWhenTheStampGrows)
{
    // The clock stands still: changes within one second must still be seen.
    platform::ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    platform::ScopedClock useClock(clock);

    CTvnNodeList list(true);
    EXPECT_EQ(list.GetNodeCount(), 0);
    // With the clock frozen at 10:00, a stamp taken straight from the time would be the same for
    // First and Second, and the second add would go unnoticed. The stamp has to grow past the one
    // stored before.
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("First")));
    ASSERT_TRUE(list.UpdateListFromDB());
    auto first = list.LookupNode(QStringLiteral("First"));
    ASSERT_NE(first, nullptr);

    // No change: no reload (the same node object stays).
    ASSERT_TRUE(list.UpdateListFromDB());
    // Pointer identity shows whether a reload took place, since a reload builds new node objects.
    EXPECT_EQ(list.LookupNode(QStringLiteral("First")), first);

    ASSERT_TRUE(m_other->AddNode(QStringLiteral("Second")));
    ASSERT_TRUE(list.UpdateListFromDB());
    EXPECT_EQ(list.GetNodeCount(), 2);
    // The node held from before the reload is still alive and readable.
    EXPECT_EQ(first->GetTitle(), QStringLiteral("First"));
    EXPECT_NE(list.LookupNode(QStringLiteral("First")), first);

    // A rename leaves the number of rows as it was, so only the stamp can tell the list about it.
    ASSERT_TRUE(m_other->UpdateNodeTitleByTitleName(QStringLiteral("Renamed"), QStringLiteral("Second")));
    ASSERT_TRUE(list.UpdateListFromDB());
    EXPECT_NE(list.LookupNode(QStringLiteral("Renamed")), nullptr);
    EXPECT_EQ(list.LookupNode(QStringLiteral("Second")), nullptr);
}

TEST_F(TvnNodeListTest, OwnChangesDoNotHideAnotherProcesssChanges)
{
    platform::ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    platform::ScopedClock useClock(clock);

    CTvnNodeList list(true);
    ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Mine"))), nullptr);
    ASSERT_TRUE(list.UpdateListFromDB());
    // Looked up after the first update, because that call may still reload; the second one must
    // not.
    auto mine = list.LookupNode(QStringLiteral("Mine"));
    EXPECT_NE(mine, nullptr);
    ASSERT_TRUE(list.UpdateListFromDB());
    EXPECT_EQ(list.LookupNode(QStringLiteral("Mine")), mine); // in step: no reload

    // Another process adds a node, then this list changes its own before it reloads.
    for (const char* step : {"add", "rename", "remove"}) {
        SCOPED_TRACE(step);
        const QString theirs = QStringLiteral("Theirs %1").arg(QLatin1String(step));
        // Their add raises the stamp first, and the list's own change then raises it again. If the
        // list simply adopted the newest stamp, the next update would see no difference and miss
        // their node. The steps build on each other: add creates Mine 2, rename makes it Mine 3,
        // and remove deletes it.
        ASSERT_TRUE(m_other->AddNode(theirs));
        if (qstrcmp(step, "add") == 0)
            ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("Mine 2"))), nullptr);
        else if (qstrcmp(step, "rename") == 0)
            ASSERT_TRUE(list.RenameNode(QStringLiteral("Mine 2"), QStringLiteral("Mine 3")));
        else
            ASSERT_TRUE(list.RemoveNode(QStringLiteral("Mine 3")));
        ASSERT_TRUE(list.UpdateListFromDB());
        EXPECT_NE(list.LookupNode(theirs), nullptr);
    }
    // Mine and the three Theirs nodes are left.
    EXPECT_EQ(list.GetNodeCount(), 4);
}

TEST_F(TvnNodeListTest, ReloadWhileOtherThreadsUseNodes)
{
    CTvnNodeList list;
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(list.AddNode(MakeNode(QStringLiteral("node %1").arg(i))), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // Walks and looks up while the main thread replaces the list's contents. The walk runs over
    // its own snapshot, and a held pointer keeps its node alive, so reads stay valid after the
    // list has dropped those nodes.
    std::thread reader([&] {
        while (!stop.load()) {
            auto pos = list.GetStartPosition();
            QString title;
            CTvnNodeList::NodePtr node;
            while (list.GetNextNode(pos, title, node)) {
                if (node->GetTitle() == title && !node->GetLogin().isEmpty())
                    ++reads;
            }
            if (auto held = list.LookupNode(QStringLiteral("node 3")))
                reads += held->GetNodeName().isEmpty() ? 0 : 1;
        }
    });
    // Calls the load directly, since UpdateListFromDB would skip it while the stamp stays the
    // same.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(list.LoadListFromDB());
    // Has to come before the join, as the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(list.GetNodeCount(), 8);
}

} // namespace
