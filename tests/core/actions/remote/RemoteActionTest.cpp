// The remote-operation actions over the fake Disk web API, run by a real manager.
#include "RemoteFixture.h"

#include "support/TestHelpers.h"

#include "core/actions/TvnComnActionCreate.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFileSystemCache.h"
#include "core/remotefs/cache/CacheTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace std::chrono_literals;
using remotetest::RemoteFixture;
using testsupport::FakeDiskAccount;
using testsupport::FakeDiskFiles;

using testsupport::pumpEvents;

namespace {

// Counts the refresh commands a window receives.
class RefreshReceiver : public QObject {
public:
    // Command events stop here whether or not they ask for a refresh, but only refresh commands
    // are counted; other events take QObject's normal path.
    bool event(QEvent* event) override
    {
        if (platform::CommandEvent::from(event)) {
            if (CTvnComnActionRefresh::IsRefreshCommand(event))
                ++refreshes;
            return true;
        }
        return QObject::event(event);
    }
    // Changed only when the event is delivered. A posted refresh therefore shows up here after the
    // thread that owns the receiver has pumped its events, not as soon as the action reports
    // success.
    int refreshes = 0;
};

// Tests hand raw actions to runBatch or runOne, which take ownership of them. Anything a test
// wants to read from an action must be read before it is queued.
class RemoteActionTest : public RemoteFixture {
protected:
    // A node of the account whose password the service refuses (401).
    std::unique_ptr<CTvnNode> refusedNode() const
    {
        // Same login as the normal disk node, so only the password differs and a failure can be
        // put down to it. The caller owns the node and has to keep it until the actions built on
        // it have finished.
        return std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                          QStringLiteral("http://127.0.0.1:9"), QStringLiteral("my pc"), login(),
                                          QStringLiteral("wrong"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                          QStringLiteral("refused"), 0, 4, 48, 48, 0, 0, 0, 0);
    }
};

// The steps depend on each other: the copy needs the folder made first, the move takes the copy as
// its source, and the delete removes the original only after it has been copied. Changing the
// order changes both the reported entries and the final tree.
TEST_F(RemoteActionTest, ABatchOfCreatesCopiesMovesAndDeletesReportsInOrder)
{
    tree().addFile(QStringLiteral("/Docs/a.txt"), 5);
    RefreshReceiver view;
    // Creating "/" and creating the already present /Docs both count as success. That is why the
    // batch gets through to the refresh at its end.
    const QStringList seen = runBatch({
        new CTvnComnActionCreate(QStringLiteral("/New"), disk.get()),
        new CTvnComnActionCreateIfNotExist(QStringLiteral("/Docs"), disk.get()),
        new CTvnComnActionCreate(QStringLiteral("/"), disk.get()),
        new CTvnComnActionCopyWithinNode(QStringLiteral("a"), QStringLiteral("/New/a.txt"), disk.get(),
                                         QStringLiteral("/Docs/a.txt"), disk.get()),
        new CTvnComnActionMoveWithinNode(QStringLiteral("a"), QStringLiteral("/New/b.txt"), disk.get(),
                                         QStringLiteral("/New/a.txt"), disk.get()),
        new CTvnComnActionDelete(QStringLiteral("/Docs/a.txt"), disk.get()),
        new CTvnComnActionRefresh(&view),
    });
    // The number after a slot name is the action's type, while the number after "finish" is the
    // manager's last result. Seven actions give seven slot entries between "start" and "finish:0",
    // and the two plain creates both show type 6.
    EXPECT_EQ(seen, QStringList({"start", "success:6", "success:7", "success:6", "success:15", "success:17",
                                 "success:11", "success:101", "finish:0"}));
    // /New/a.txt existed only between the copy and the move, so /New/b.txt is the one file left of
    // the original and its copy.
    EXPECT_TRUE(tree().isFolder(QStringLiteral("/New")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/New/b.txt")));
    EXPECT_FALSE(tree().exists(QStringLiteral("/New/a.txt")));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Docs/a.txt")));
    // The root needs no request; the existing folder only its existence test.
    EXPECT_EQ(requestsTo(FakeDiskFiles::MkdirPath), 1);
    // One property request for the three creates in the batch: the plain creates do not test for
    // existence first.
    EXPECT_EQ(requestsTo(FakeDiskFiles::PropertyPath), 1);
    // The refresh action has already reported success, but its event is still waiting in this
    // thread's queue. Without pumping, the count would still be 0.
    pumpEvents();
    EXPECT_EQ(view.refreshes, 1);
    EXPECT_TRUE(files.violations().isEmpty()) << files.violations().join(u'\n').toStdString();

    // A delete that fails drops the rest: the refresh queued after it never runs.
    const QStringList failed = runBatch({
        new CTvnComnActionDelete(QStringLiteral("/missing"), disk.get()),
        new CTvnComnActionRefresh(&view),
    });
    // Here 11 is the type of the delete action and 3 is the error result. There is no
    // "success:101" entry, which shows that the refresh was dropped and not merely undelivered.
    EXPECT_EQ(failed, QStringList({"start", "error:11", "finish:3"}));
    pumpEvents();
    // Still the 1 from the first batch. The pump before it gives a wrongly posted refresh the
    // chance to be counted.
    EXPECT_EQ(view.refreshes, 1);
}

// Runs a table of actions against one shared account. Rows build on the state left by earlier
// rows, so they can't be reordered, removed or run alone without checking what later rows expect.
TEST_F(RemoteActionTest, EveryActionMapsTheServiceStatus)
{
    tree().addFile(QStringLiteral("/f.txt"), 3);
    tree().addFolder(QStringLiteral("/Docs"));
    // History key K1 serves both the rewind and the delete row. The rewind must leave the version
    // in place, or the delete that follows would have nothing to remove.
    account.addVersion(login(), QStringLiteral("/f.txt"), FakeDiskAccount::Version{QStringLiteral("K1")});
    account.setPlans({FakeDiskAccount::Plan{QStringLiteral("P1"), QStringLiteral("plan"), QStringLiteral("JPY"), 10, 500}});
    FakeDiskAccount::Ticket ticket;
    ticket.accessCode = QStringLiteral("AC7");
    ticket.filePath = QStringLiteral("/f.txt");
    account.addTicket(login(), ticket);
    // Two trash items are needed because the restore row uses up T1 and the delete row uses up T2.
    FakeDiskAccount::TrashItem trashed;
    trashed.path = QStringLiteral("/t.txt");
    trashed.fileKey = QStringLiteral("T1");
    account.addTrashItem(login(), trashed);
    trashed.path = QStringLiteral("/u.txt");
    trashed.fileKey = QStringLiteral("T2");
    account.addTrashItem(login(), trashed);

    // Starts without an access code. The create action fills one in on this shared object, which
    // is checked after the loop.
    auto newTicket = std::make_shared<CTvnTicket>(QStringLiteral("/f.txt"), QStringLiteral("pw-secret-1"), 1, 0,
                                                  QStringLiteral("2030/01/31"), 0);
    auto oldTicket = std::make_shared<CTvnTicket>(QStringLiteral("AC7"), QString(), QStringLiteral("/f.txt"), QString(),
                                                  QString(), 1, 0, 0, QString(), 0, QString(), QString());
    // The service holds no ticket with this code, so modify and delete on it must fail although
    // the file path is valid.
    auto unknownTicket = std::make_shared<CTvnTicket>(QStringLiteral("AC404"), QString(), QStringLiteral("/f.txt"),
                                                      QString(), QString(), 1, 0, 0, QString(), 0, QString(), QString());
    auto version = std::make_shared<CTvnHistory>(QStringLiteral("/f.txt"), QStringLiteral("K1"), QString(), 0, QString());
    auto unknownVersion =
        std::make_shared<CTvnHistory>(QStringLiteral("/f.txt"), QStringLiteral("nope"), QString(), 0, QString());

    using Make = std::function<CTvnComnAction*(const CTvnNode*)>;
    // Holds factories and not finished actions, because an action is used up by one run while the
    // ok variant is run three times, each time on a different node.
    struct Case {
        const char* what;
        Make ok;     // succeeds on the fake's state
        Make failed; // refused by the fake's state
    };
    // Follow the paths down the table: create makes /c and cached delete removes it, so deleting
    // /c again is the failing variant. Copy makes /g.txt from /f.txt, move turns it into /h.txt,
    // and moving /g.txt again fails because it is gone. Delete with progress then removes /h.txt
    // and fails the second time.
    const Case cases[] = {
        {"create", [](auto n) { return new CTvnComnActionCreate(QStringLiteral("/c"), n); },
         [](auto n) { return new CTvnComnActionCreate(QStringLiteral("/none/c"), n); }},
        {"cached delete", [](auto n) { return new CTvnComnActionCachedDelete(QStringLiteral("/c"), n); },
         [](auto n) { return new CTvnComnActionCachedDelete(QStringLiteral("/c"), n); }},
        {"copy", [](auto n) { return new CTvnComnActionCachedCopyWithinNode(QString(), QStringLiteral("/g.txt"), n, QStringLiteral("/f.txt"), n); },
         [](auto n) { return new CTvnComnActionCopyWithinNode(QString(), QStringLiteral("/x.txt"), n, QStringLiteral("/none.txt"), n); }},
        {"move", [](auto n) { return new CTvnComnActionCachedMoveWithinNode(QString(), QStringLiteral("/h.txt"), n, QStringLiteral("/g.txt"), n); },
         [](auto n) { return new CTvnComnActionMoveWithinNode(QString(), QStringLiteral("/x.txt"), n, QStringLiteral("/g.txt"), n); }},
        {"delete with progress", [](auto n) { return new CTvnComnActionCachedDeleteProg(QString(), QStringLiteral("/h.txt"), n); },
         [](auto n) { return new CTvnComnActionCachedDeleteProg(QString(), QStringLiteral("/h.txt"), n); }},
        {"ticket create", [&](auto n) { return new CTvnComnActionTicketCreate(QStringLiteral("/f.txt"), n, newTicket); },
         [](auto n) { return new CTvnComnActionTicketCreate(QStringLiteral("/f.txt"), n, nullptr); }},
        {"ticket modify", [&](auto n) { return new CTvnComnActionTicketModify(QStringLiteral("/f.txt"), n, oldTicket); },
         [&](auto n) { return new CTvnComnActionTicketModify(QStringLiteral("/f.txt"), n, unknownTicket); }},
        {"ticket delete", [&](auto n) { return new CTvnComnActionTicketDelete(QStringLiteral("/f.txt"), n, oldTicket); },
         [&](auto n) { return new CTvnComnActionTicketDelete(QStringLiteral("/f.txt"), n, unknownTicket); }},
        {"history rewind", [&](auto n) { return new CTvnComnActionHistoryRewind(QStringLiteral("/f.txt"), n, version); },
         [&](auto n) { return new CTvnComnActionHistoryRewind(QStringLiteral("/f.txt"), n, unknownVersion); }},
        {"history delete", [&](auto n) { return new CTvnComnActionHistoryDelete(QStringLiteral("/f.txt"), n, version); },
         [&](auto n) { return new CTvnComnActionHistoryDelete(QStringLiteral("/f.txt"), n, nullptr); }},
        {"account name", [](auto n) { return new CTvnComnActionConfigSetAccountName(QStringLiteral("new name"), n); },
         [](auto n) { return new CTvnComnActionConfigSetAccountName(QString(), n); }},
        {"history number", [](auto n) { return new CTvnComnActionConfigSetHistoryNum(QStringLiteral("/"), 5, n); },
         [](auto n) { return new CTvnComnActionConfigSetHistoryNum(QStringLiteral("/none/"), -7, n); }},
        {"new plan", [](auto n) { return new CTvnComnActionConfigSetNewPlan(QStringLiteral("P1"), n); },
         [](auto n) { return new CTvnComnActionConfigSetNewPlan(QStringLiteral("unknown"), n); }},
        {"trash restore", [](auto n) { return new CTvnComnActionTrashRestore(QString(), QStringLiteral("/t.txt"), QStringLiteral("T1"), n); },
         [](auto n) { return new CTvnComnActionTrashRestore(QString(), QStringLiteral("/gone.txt"), QStringLiteral("T9"), n); }},
        {"trash delete", [](auto n) { return new CTvnComnActionTrashDelete(QString(), QStringLiteral("/u.txt"), QStringLiteral("T2"), n); },
         [](auto n) { return new CTvnComnActionTrashDelete(QString(), QStringLiteral("/gone.txt"), QString(), n); }},
    };
    const auto refused = refusedNode();
    // Login and password are the good ones; only the node type and device type are 0. The expected
    // outcome is therefore a plain error and not "unauthorized".
    CTvnNode unknownKind(0, 0, QString(), QString(), login(), QString::fromLatin1(Password), QStringLiteral("/"),
                         QString(), QStringLiteral("unknown"), 0, 4, 48, 48, 0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the failing variant, which in several rows fails only because this run
        // has already removed or moved its path.
        EXPECT_EQ(runOne(c.ok(disk.get())), QStringLiteral("success"));
        EXPECT_EQ(runOne(c.failed(disk.get())), QStringLiteral("error"));
        // The password outranks the state of the path: cached delete finds /c already gone by now,
        // yet the slot is "unauthorized" here where the good node gives "error".
        EXPECT_EQ(runOne(c.ok(refused.get())), QStringLiteral("unauthorized"));
        EXPECT_EQ(runOne(c.ok(&unknownKind)), QStringLiteral("error"));
    }
    // The failing variants ran after the successful ones, so these values also show that the
    // unknown plan and the empty account name changed nothing.
    EXPECT_EQ(account.currentPlan(login()), QStringLiteral("P1"));
    EXPECT_EQ(account.accountName(login()), QStringLiteral("new name"));
    EXPECT_TRUE(tree().exists(QStringLiteral("/t.txt")));
    EXPECT_TRUE(account.trash(login()).empty());
    // AC7 was deleted and one ticket was created, so the one left must carry another code. The
    // size is tested first, so that index 0 is not read from an empty list.
    EXPECT_TRUE(account.tickets(login()).size() == 1 && account.tickets(login())[0].accessCode != QStringLiteral("AC7"));
    EXPECT_EQ(newTicket->getAccessCode().isEmpty(), false);
    // The ticket's password went to the service only.
    EXPECT_FALSE(logText().contains(QStringLiteral("pw-secret-1")));
}

// A refused password change differs from other failures: it calls no result slot and doesn't stop
// the batch. It is visible only in the manager's result.
TEST_F(RemoteActionTest, PasswordChangeRefusedIs11AndThePasswordIsNeverLogged)
{
    // The '&' would need escaping in a form body. The log is searched for "N3w", which reads the
    // same raw or percent-encoded, so a logged password is found in either form.
    const QString secret = QStringLiteral("N3w-s3cret&pw");
    // Refused: no slot, the batch goes on to the next action.
    account.script(FakeDiskAccount::PasswordPath, {FakeDiskAccount::refusal(400)});
    const QStringList refused = runBatch({new CTvnComnActionConfigSetPassword(secret, disk.get()),
                                          new CTvnComnActionCreate(QStringLiteral("/after"), disk.get())});
    // The refused change leaves no entry at all. The following create succeeds and sets the last
    // result, so the batch ends with 0 and hides the refusal.
    EXPECT_EQ(refused, QStringList({"start", "success:6", "finish:0"}));
    EXPECT_TRUE(tree().isFolder(QStringLiteral("/after")));

    account.script(FakeDiskAccount::PasswordPath, {FakeDiskAccount::refusal(400)});
    // runOne picks out the slot only when a batch has three entries. With no slot there are two,
    // "start" and "finish:11", and it returns them joined by a comma. This 11 is a result, not the
    // delete type.
    EXPECT_EQ(runOne(new CTvnComnActionConfigSetPassword(secret, disk.get())), QStringLiteral("start,finish:11"));
    EXPECT_EQ(manager.GetTvnCaResult(), CTvnComnAction::TVN_CA_RESULT_REFUSED);

    const auto refusedAccount = refusedNode();
    EXPECT_EQ(runOne(new CTvnComnActionConfigSetPassword(secret, refusedAccount.get())), QStringLiteral("unauthorized"));
    // Nothing is scripted for this call and it succeeds, so a scripted refusal answers just one
    // request. That is why it is scripted again before the second refused run.
    EXPECT_EQ(runOne(new CTvnComnActionConfigSetPassword(secret, disk.get())), QStringLiteral("success"));

    // Taken after all the runs, so the text covers the refused, unauthorized and successful paths.
    const QString log = logText();
    // Proves that the action did write to this log. Without it, the checks for absent text would
    // also pass on an empty log.
    EXPECT_TRUE(log.contains(QStringLiteral("CTvnComnActionConfigSetPassword::RunMainAction(): invoked...")));
    EXPECT_FALSE(log.contains(QStringLiteral("N3w")));
    EXPECT_FALSE(log.contains(QStringLiteral("pa:ss")));
    EXPECT_FALSE(log.contains(QStringLiteral("pw-secret")));
}

TEST_F(RemoteActionTest, CachedOperationsKeepTheOfflineCacheInStep)
{
    CTvnFileSystemCache cache;
    const QString title = disk->GetTitle();
    // The node has to be in the cache before folders are stored under its title. Setup steps use
    // ASSERT because the later checks mean nothing if the cache was never filled.
    ASSERT_TRUE(cachetest::addNode(title));
    // Cached folders /Docs/, /Docs/a/ and /Docs/b/, and a local copy of /Docs/a.
    for (const char* folder : {"/Docs/", "/Docs/a/", "/Docs/b/"})
        ASSERT_TRUE(cache.OfflineCacheUpdate(QString::fromLatin1(folder), title, QStringLiteral("[]"), 2));
    QString docsDir;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/Docs/"), title, docsDir));
    const QString copyOfA = cache.OfflineCacheFilePath(docsDir, QStringLiteral("a"));
    ASSERT_FALSE(copyOfA.isEmpty());
    // QFile::open does not create missing folders, so the parent has to exist before the copy can
    // be written.
    QDir().mkpath(QFileInfo(copyOfA).absolutePath());
    // The temporary QFile closes at the end of the statement and leaves an empty file behind. Only
    // its existence matters to the checks below.
    ASSERT_TRUE(QFile(copyOfA).open(QIODevice::WriteOnly));
    const QString copyOfB = cache.OfflineCacheFilePath(docsDir, QStringLiteral("b"));
    ASSERT_TRUE(QFile(copyOfB).open(QIODevice::WriteOnly));

    QString dir;
    // "/Docs/b/" names only the folder: the file copy "b" stays.
    CleanUpOfflineCache(cache, QStringLiteral("/Docs/b/"), title);
    EXPECT_FALSE(cache.OfflineCacheLookup(QStringLiteral("/Docs/b/"), title, dir));
    // This copy is also the starting point for the cached delete further down, which has to find
    // it still present.
    EXPECT_TRUE(QFile::exists(copyOfB));
    // "/Docs/a" may be either: the copy and the folder both go.
    CleanUpOfflineCache(cache, QStringLiteral("/Docs/a"), title);
    // The clean-up was given "/Docs/a", yet the folder entry is looked up as "/Docs/a/": cached
    // folders are keyed with the trailing slash.
    EXPECT_FALSE(cache.OfflineCacheLookup(QStringLiteral("/Docs/a/"), title, dir));
    EXPECT_FALSE(QFile::exists(copyOfA));
    // The parent's entry must survive the removal of its children.
    EXPECT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/Docs/"), title, dir));

    // The cached delete does the same after the remote delete.
    tree().addFile(QStringLiteral("/Docs/b"), 1);
    // The remote file is added first because the delete has to succeed on the service. The path
    // has no trailing slash, so the local copy that survived "/Docs/b/" is now removed.
    EXPECT_EQ(runOne(new CTvnComnActionCachedDelete(QStringLiteral("/Docs/b"), disk.get())), QStringLiteral("success"));
    EXPECT_FALSE(QFile::exists(copyOfB));
    // A cached copy of a folder path copies nothing in the cache.
    tree().addFolder(QStringLiteral("/F"));
    EXPECT_EQ(runOne(new CTvnComnActionCachedCopyWithinNode(QString(), QStringLiteral("/G/"), disk.get(),
                                                            QStringLiteral("/F/"), disk.get())),
              QStringLiteral("success"));
    EXPECT_FALSE(cache.OfflineCacheLookup(QStringLiteral("/G/"), title, dir));
}

// A refresh whose window is null or already destroyed still counts as success, so a closed window
// can't fail a batch.
TEST_F(RemoteActionTest, RefreshPostsToTheWindowAndSkipsOneThatIsGone)
{
    auto view = std::make_unique<RefreshReceiver>();
    auto* action = new CTvnComnActionRefresh(view.get());
    auto* orphan = new CTvnComnActionRefresh(nullptr);
    // Read before the batch is queued, since ownership of the action passes on there.
    EXPECT_EQ(action->GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_REFRESH);
    EXPECT_EQ(runBatch({action, orphan}), QStringList({"start", "success:101", "success:101", "finish:0"}));
    pumpEvents();
    EXPECT_EQ(view->refreshes, 1);

    // The window goes while the refresh waits in the queue.
    auto* late = new CTvnComnActionRefresh(view.get());
    // Destroys the receiver after the action was built with its address and before it runs, so the
    // action can't rely on the plain pointer.
    view.reset();
    EXPECT_EQ(runOne(late), QStringLiteral("success"));
    // Delivers whatever is still queued, so that an event aimed at the destroyed receiver would
    // surface inside this test.
    pumpEvents();
}

// These actions run directly on the test's thread, without a manager, so Run's return value is
// checked in place of a slot.
TEST(LocalFolderActions, CreateEveryPrefixAndRemoveOnlyEmptyFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path();
    // The last component of a path without a trailing '/' is not made.
    CTvnComnActionCreateLocalDir create(base + QStringLiteral("/a/b/c"));
    EXPECT_EQ(create.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_CREATE_LOCAL_DIR);
    EXPECT_EQ(create.Run(), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/a/b")).isDir());
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/a/b/c")));
    // The trailing '/' makes "c" a complete prefix, so it is created this time. That /a and /a/b
    // already exist is not an error.
    CTvnComnActionCreateLocalDir whole(base + QStringLiteral("/a/b/c/"));
    EXPECT_EQ(whole.Run(), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/a/b/c")).isDir());

    // A regular file in the way: 3, the folders before it stay.
    QFile blocker(base + QStringLiteral("/x"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The prefix /x is a regular file, so /x/y can't be created below it.
    CTvnComnActionCreateLocalDir blocked(base + QStringLiteral("/x/y/"));
    EXPECT_EQ(blocked.Run(), CTvnComnAction::TVN_CA_RESULT_ERROR);

    // /a/b still holds c. The delete must fail and leave the content alone, as it is not
    // recursive.
    CTvnComnActionDelLocalDir notEmpty(base + QStringLiteral("/a/b"));
    EXPECT_EQ(notEmpty.Run(), CTvnComnAction::TVN_CA_RESULT_ERROR);
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/a/b/c")).isDir());
    CTvnComnActionDelLocalDir empty(base + QStringLiteral("/a/b/c"));
    EXPECT_EQ(empty.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_DEL_LOCAL_DIR);
    EXPECT_EQ(empty.Run(), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/a/b/c")));
}

TEST(RemoteActionTypes, TheLastDerivedClassDecidesTheType)
{
    // Only passed to constructors: the actions in this test are never run, so the empty address
    // and login don't matter.
    CTvnNode node(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, QString(), QString(), QString(),
                  QString(), QStringLiteral("/"), QString(), QStringLiteral("t"), 0, 4, 48, 48, 0, 0, 0, 0);
    const QString p = QStringLiteral("/p");
    // The expected types are written as plain numbers, so a shifted enum value fails here. The
    // same numbers appear in the entries that the batch tests compare.
    const std::pair<std::unique_ptr<CTvnComnAction>, int> cases[] = {
        {std::make_unique<CTvnComnActionCreateIfNotExist>(p, &node), 7},
        {std::make_unique<CTvnComnActionCreateFileIfNotExist>(p, &node, QStringLiteral("n")), 9},
        {std::make_unique<CTvnComnActionCachedDelete>(p, &node), 12},
        {std::make_unique<CTvnComnActionCachedDeleteProg>(QString(), p, &node), 13},
        {std::make_unique<CTvnComnActionCachedCopyWithinNode>(QString(), p, &node, p, &node), 16},
        {std::make_unique<CTvnComnActionCachedMoveWithinNode>(QString(), p, &node, p, &node), 18},
        {std::make_unique<CTvnComnActionTicketModify>(p, &node, nullptr), 26},
        {std::make_unique<CTvnComnActionHistoryDelete>(p, &node, nullptr), 30},
        {std::make_unique<CTvnComnActionConfigSetPassword>(p, &node), 32},
        {std::make_unique<CTvnComnActionConfigSetHistoryNum>(p, 3, &node), 33},
        {std::make_unique<CTvnComnActionTrashRestore>(QString(), p, QStringLiteral("k"), &node), 37},
    };
    for (const auto& [action, type] : cases)
        EXPECT_EQ(int(action->GetComnActionType()), type);
    // The option bits are never kept by these actions.
    cases[2].first->SetOtherAction(0x3F);
    // 0x3F sets the six lowest bits and 0 is read back. Index 2 is the cached delete row, so a row
    // inserted above it would change which action is tested.
    EXPECT_EQ(cases[2].first->GetOtherAction(), 0u);
}

} // namespace
