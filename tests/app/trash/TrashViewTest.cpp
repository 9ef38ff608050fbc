// The trash view: its decisions, and the trash of the online disk shown in an
// explorer frame over the fake Disk web API: listed with its five columns,
// entries restored, deleted for good and the trash emptied, the menus and texts,
// the node's view settings, and a frame closed while the trash is listed.
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/explorer/TvnShellViewTrash.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "support/FakeDiskApi.h"
#include "support/FakeFrameApp.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/fake/FakeDiskFiles.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

using FolderCommands::PlannedAction;
using testsupport::FakeDiskAccount;
using testsupport::pumpUntil;
using namespace ExplorerCommand;

namespace {

// The fake account and the node are both built from this login and password, and the login also
// picks the account's file tree and trash, so the three have to agree.
constexpr const char* kLogin = "ann@example.com";
constexpr const char* kPassword = "secret-pass1";

// Reads column 0 of each row and sorts the result, so a comparison checks which entries are listed
// and not the order the view shows them in.
QStringList labels(const CTvnShellView& view)
{
    QStringList out;
    for (int row = 0; row < view.GetItemCount(); ++row)
        out << view.GetItemText(row, 0);
    out.sort();
    return out;
}

} // namespace

TEST(TrashViewRules, RowsNameTheirEntryAndTheFolderThatHeldIt)
{
    // One href and the row expected from it. When name is null, path is null too and is never
    // read, because the loop moves on before comparing it.
    struct Case {
        const char* href;
        const char* name; // null: no row
        const char* path;
    };
    // The name is the last segment and the path is the rest, ending in a slash: "/a/d/" gives "d"
    // in "/a/". The root has no last segment, "relative.txt" has no leading slash and "/a/.." ends
    // in a parent step, so these three give no row.
    const Case cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b/"}, {"/a/d/", "d", "/a/"}, {"/top.txt", "top.txt", "/"},
        {"/写真 2024/", "写真 2024", "/"}, {"/", nullptr, nullptr},   {"relative.txt", nullptr, nullptr},
        {"/a/..", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto row = TrashView::RowOf(QString::fromUtf8(c.href), QStringLiteral("/"));
        // Fatal on purpose: once past it, a row exists exactly when c.name is set, so fromUtf8
        // below is never handed a null name where one was expected.
        ASSERT_EQ(row.has_value(), c.name != nullptr) << c.href;
        if (!row)
            continue;
        EXPECT_EQ(row->name, QString::fromUtf8(c.name)) << c.href;
        EXPECT_EQ(row->path, QString::fromUtf8(c.path)) << c.href;
    }
}

TEST(TrashViewRules, PlansRestoreByHrefAndKeyAndDeleteOnlyKeyedRows)
{
    // Each entry holds a name, the original href, a trash key and a folder flag. The third has no
    // key, which restore accepts and delete does not.
    const std::vector<TrashView::Selected> rows = {
        {QStringLiteral("c.txt"), QStringLiteral("/a/b/c.txt"), QStringLiteral("K1"), false},
        {QStringLiteral("d"), QStringLiteral("/a/d/"), QStringLiteral("K2"), true},
        {QStringLiteral("nokey.txt"), QStringLiteral("/nokey.txt"), QString(), false},
    };
    const FolderCommands::ActionPlan restore = TrashView::PlanRestore(rows);
    // Three rows and one closing Refresh make four actions.
    ASSERT_EQ(restore.actions.size(), 4u);
    EXPECT_EQ(restore.progressTitleId, 322);
    EXPECT_EQ(restore.actions[0].kind, PlannedAction::Kind::TrashRestore);
    EXPECT_EQ(restore.actions[0].path, QStringLiteral("/a/b/c.txt"));
    EXPECT_EQ(restore.actions[0].trashKey, QStringLiteral("K1"));
    EXPECT_EQ(restore.actions[0].displayText, QStringLiteral("\"c.txt\""));
    EXPECT_EQ(restore.actions[2].trashKey, QString()); // restored by its path alone
    EXPECT_EQ(restore.actions.back().kind, PlannedAction::Kind::Refresh);

    const FolderCommands::ActionPlan remove = TrashView::PlanDelete(QStringLiteral("/"), rows);
    ASSERT_EQ(remove.actions.size(), 3u); // the row without a key is left out
    EXPECT_EQ(remove.progressTitleId, 323);
    // Delete builds its path from the root argument and the entry's name, not from the href: "/"
    // and "c.txt" give "/c.txt", although the file came from "/a/b/". The key is what tells apart
    // two entries of the same name.
    EXPECT_EQ(remove.actions[0].path, QStringLiteral("/c.txt"));
    // A folder's path ends in a slash, and the same slash shows up in its display text below.
    EXPECT_EQ(remove.actions[1].path, QStringLiteral("/d/"));
    EXPECT_EQ(remove.actions[1].trashKey, QStringLiteral("K2"));
    EXPECT_EQ(remove.actions[1].displayText, QStringLiteral("\"d/\""));
    EXPECT_EQ(remove.actions.back().kind, PlannedAction::Kind::Refresh);

    // One stored style number carries both settings: 3 is read here as the pair (1, 1) and further
    // down as the details mode. 0xffff is covered for both functions as well, giving (0, -1) and
    // icons.
    EXPECT_EQ(TrashView::SortOfNodeStyle(3), std::make_pair(1, 1));
    EXPECT_EQ(TrashView::SortOfNodeStyle(6), std::make_pair(3, -1));
    EXPECT_EQ(TrashView::SortOfNodeStyle(0xffff), std::make_pair(0, -1));
    EXPECT_EQ(TrashView::ModeOfNodeStyle(3), CTvnShellView::MODE_DETAILS);
    EXPECT_EQ(TrashView::ModeOfNodeStyle(0xffff), CTvnShellView::MODE_ICONS);
}

namespace {

// The online disk with a trash, in an explorer frame, over the fake service.
class TrashFrame : public ::testing::Test {
protected:
    // Prepares the core, then the service's data, then the node and its frame. A failed ASSERT in
    // here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // The tests compare literal texts such as "Delete Date", "&Restore" and "3 objects", so
        // the language is pinned whatever the machine's locale is.
        CoreStrings::setLocale(QLocale(QLocale::English));
        // The frame's action managers start with the core's host.
        coreHost.setFileMonitorManager(&monitors);
        const CTvnShellCoreConf conf = coreHost.conf();
        ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
        api.addAccount(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword));
        testsupport::FakeFileTree& tree = files.tree(QString::fromLatin1(kLogin));
        tree.addFolder(QStringLiteral("/Docs"));
        tree.addFile(QStringLiteral("/Docs/keep.txt"), 10);
        // One object is refilled for all three entries, so a field that differs must be set again
        // each time; folder goes back to false for the third. Only "/Docs" exists in the tree,
        // which is why K1 can be restored to its folder and K3 cannot.
        FakeDiskAccount::TrashItem item;
        item.path = QStringLiteral("/Docs/old plan.txt");
        item.fileKey = QStringLiteral("K1");
        item.size = 2048;
        account.addTrashItem(QString::fromLatin1(kLogin), item);
        item.path = QStringLiteral("/Fotos 2023");
        item.fileKey = QStringLiteral("K2");
        item.folder = true;
        item.size = 0;
        account.addTrashItem(QString::fromLatin1(kLogin), item);
        item.path = QStringLiteral("/Gone/lost.txt"); // its folder no longer exists
        item.fileKey = QStringLiteral("K3");
        item.folder = false;
        item.size = 5;
        account.addTrashItem(QString::fromLatin1(kLogin), item);
        // Makes a file deleted during a test join the three entries above, so that the count goes
        // from 3 to 4.
        account.keepDeletedInTrash();

        // Static, so it keeps counting across the fixtures of one process and each gets a title of
        // its own. The tests look the node up by that title.
        static int serial = 0;
        title = QStringLiteral("Trash disk %1").arg(++serial);
        node = std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), QString::fromLatin1(kLogin),
                                          QString::fromLatin1(kPassword), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                          title, 0, 0, 48, 48, 0, 0, 0, 0);
        // The application object was given this list, so the node has to be in it before a test
        // asks the frame for the node by title.
        ASSERT_TRUE(nodes.AddNode(node));
        frame = factory.CreateFrame();
        ASSERT_TRUE(frame);
        // Stands in for the user: records the id of every question or message, then returns the
        // next queued answer. With the queue empty it returns Ok, so a message that only needs
        // acknowledging takes no entry. A refused restore asks 235, answered by the queued Yes,
        // then 2015, answered by this default.
        frame->SetAskHook([this](int textId) {
            asked.push_back(textId);
            if (answers.empty())
                return int(ITvnShellViewHost::AnswerOk);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    // The frame goes first, while the core, the node list and the server it works with are still
    // there; the members are destroyed only after this function. If the frame has already closed
    // itself, the pointer is null and the delete does nothing.
    void TearDown() override
    {
        delete frame.data();
        // The core is set up again with an empty configuration while coreHost is still alive,
        // since the host ends with the fixture.
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        CoreStrings::resetLocale();
    }
    // Needs a live frame; do not call it once a test has closed the frame.
    CTvnShellViewTrash* trash() const { return frame->TrashView(); }
    // Replaces the selection with the named rows. The result of FindExactLabel is not checked, and
    // it is negative for an absent label, so each name must be in the current listing.
    void select(const QStringList& names)
    {
        trash()->ClearSelection();
        for (const QString& name : names)
            trash()->SelectRow(trash()->FindExactLabel(name), true);
    }
    // The batch ended and its refresh listed the trash again.
    bool settled(const std::function<bool()>& condition)
    {
        // The condition comes last, so it is evaluated only when no batch runs and the list is not
        // being reloaded. It may therefore read rows safely between reloads. The result has to be
        // asserted, as a wait that fails only returns false.
        return pumpUntil([&] { return frame->GetRunningBatchCount() == 0 && !trash()->IsNavigating() && condition(); });
    }
    // The trash as the service holds it, whereas trash() is the view. Tests compare the two to see
    // that a command reached both.
    std::vector<FakeDiskAccount::TrashItem> trashed() const { return account.trash(QString::fromLatin1(kLogin)); }

    CTvnFileMonitorManager monitors; // not started: nothing is watched here
    TestHost coreHost;
    CTvnNodeList nodes;
    QString title;
    std::shared_ptr<CTvnNode> node;
    testsupport::FakeFrameApp app{&nodes};
    CTvnShellFrameFactory factory{app};
    // Turns null by itself when the frame is destroyed, which TearDown and the closing test both
    // depend on.
    QPointer<CTvnShellFrame> frame;
    std::vector<int> asked;
    std::deque<int> answers;
    testsupport::ScopedTestCa ca;
    // Members are built in the order they are declared. The server must precede the variable
    // below, which needs its port, and the API, files and account each take an object declared
    // before them.
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    FakeDiskAccount account{api, files};
};

} // namespace

TEST_F(TrashFrame, ListsTheTrashWithItsFiveColumns)
{
    // The rows are read straight after this call without pumping events, so true has to mean that
    // the listing is complete.
    ASSERT_TRUE(frame->ShowNodeTrash(title));
    EXPECT_EQ(frame->ActiveView(), trash());
    EXPECT_EQ(labels(*trash()), (QStringList{"Fotos 2023", "lost.txt", "old plan.txt"}));
    ASSERT_EQ(trash()->GetColumnCount(), 5);
    const QStringList titles = {trash()->Model()->headerData(0, Qt::Horizontal).toString(),
                                trash()->Model()->headerData(3, Qt::Horizontal).toString(),
                                trash()->Model()->headerData(4, Qt::Horizontal).toString()};
    EXPECT_EQ(titles, (QStringList{"Name", "Delete Date", "Path"}));
    const int row = trash()->FindExactLabel(QStringLiteral("old plan.txt"));
    EXPECT_EQ(trash()->GetItemText(row, CTvnShellViewTrash::COL_PATH), QStringLiteral("/Docs/"));
    EXPECT_FALSE(trash()->GetItemText(row, CTvnShellViewTrash::COL_SIZE).isEmpty());
    EXPECT_FALSE(trash()->GetItemText(row, CTvnShellViewTrash::COL_DATE).isEmpty());
    // The key is not among the five columns; it travels with the row's item, and restore and
    // delete take it from there.
    EXPECT_EQ(trash()->TrashItem(row)->trashKey, QStringLiteral("K1"));
    const int folder = trash()->FindExactLabel(QStringLiteral("Fotos 2023"));
    EXPECT_EQ(trash()->TrashItem(folder)->kind, ListItemTrashView::KIND_FOLDER);
    // A folder shows no size at all, rather than a zero.
    EXPECT_TRUE(trash()->GetItemText(folder, CTvnShellViewTrash::COL_SIZE).isEmpty());
    EXPECT_FALSE(trash()->IsLabelEditing()); // a trash entry is not renamed

    // Status texts: the whole list, one file, one folder, several.
    trash()->ClearSelection();
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("3 objects"));
    select({QStringLiteral("old plan.txt")});
    EXPECT_TRUE(frame->StatusText(0).startsWith(QStringLiteral("Type:"))) << frame->StatusText(0).toStdString();
    select({QStringLiteral("Fotos 2023")});
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("1 object selected"));
    select({QStringLiteral("Fotos 2023"), QStringLiteral("old plan.txt")});
    EXPECT_EQ(frame->StatusText(0), QStringLiteral("2 objects selected"));
}

TEST_F(TrashFrame, MenusAndCommandRules)
{
    ASSERT_TRUE(frame->ShowNodeTrash(title));
    trash()->ClearSelection();
    std::unique_ptr<QMenu> menu = trash()->BuildContextMenu();
    EXPECT_EQ(menu->objectName(), QStringLiteral("FW_RIGHTMENU_ONBGD_TRASHVIEW"));
    for (int id : {LARGE_ICONS, ICONS, DETAILS, ARRANGE_NAME, REFRESH, EMPTY_TRASH})
        EXPECT_TRUE(ExplorerMenus::FindAction(menu.get(), id) && ExplorerMenus::FindAction(menu.get(), id)->isEnabled())
            << id;
    EXPECT_FALSE(frame->UpdateCommandState(OPEN).enabled);
    EXPECT_FALSE(frame->UpdateCommandState(DELETE_ITEMS).enabled);

    select({QStringLiteral("old plan.txt")});
    menu = trash()->BuildContextMenu();
    EXPECT_EQ(menu->objectName(), QStringLiteral("FW_RIGHTMENU_ONITEM_TRASHVIEW"));
    // In the trash the OPEN command is the restore, as its text below shows, so the tests run OPEN
    // to restore an entry.
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()), (std::vector<int>{OPEN, DELETE_ITEMS}));
    EXPECT_EQ(ExplorerMenus::FindAction(menu.get(), OPEN)->text(), QStringLiteral("&Restore"));
    // These stay disabled even though a row is selected.
    for (int id : {CUT, COPY, PASTE, RENAME, PROPERTIES, COPY_URL, NEW_FOLDER, SHORTCUT_DESKTOP})
        EXPECT_FALSE(frame->UpdateCommandState(id).enabled) << id;
    EXPECT_TRUE(frame->UpdateCommandState(ShellFrame::ID_ACCOUNT_SETTINGS).enabled);
}

TEST_F(TrashFrame, RestoresDeletesForGoodAndEmpties)
{
    ASSERT_TRUE(frame->ShowNodeTrash(title));
    testsupport::FakeFileTree& tree = files.tree(QString::fromLatin1(kLogin));

    // Restore: asked once, back in its folder, gone from the list.
    select({QStringLiteral("old plan.txt")});
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(OPEN);
    // Waits for both sides: the service has dropped one of three entries and the view has listed
    // the trash again without it.
    ASSERT_TRUE(settled([&] { return trashed().size() == 2 && trash()->FindExactLabel(QStringLiteral("old plan.txt")) < 0; }));
    EXPECT_EQ(asked, std::vector<int>{235});
    EXPECT_TRUE(tree.exists(QStringLiteral("/Docs/old plan.txt")));

    // A restore whose folder is gone: the service's refusal is told, the entry stays.
    asked.clear();
    select({QStringLiteral("lost.txt")});
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(OPEN);
    // The second question is the refusal message. The only queued answer went to the first, so the
    // hook's default acknowledges this one.
    ASSERT_TRUE(settled([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked, (std::vector<int>{235, 2015}));
    ASSERT_TRUE(settled([&] { return trash()->FindExactLabel(QStringLiteral("lost.txt")) >= 0; }));
    EXPECT_EQ(trashed().size(), 2u);

    // Declined: nothing happens.
    asked.clear();
    select({QStringLiteral("Fotos 2023")});
    answers = {ITvnShellViewHost::AnswerNo};
    frame->RunCommand(DELETE_ITEMS);
    EXPECT_EQ(asked, std::vector<int>{236});
    EXPECT_EQ(trashed().size(), 2u);

    // Delete for good: the folder's row goes by "/" + its name + "/" and its key.
    answers = {ITvnShellViewHost::AnswerYes};
    // The selection from the declined attempt is still in place, so no new select is needed.
    frame->RunCommand(DELETE_ITEMS);
    ASSERT_TRUE(settled([&] { return trashed().size() == 1; }));
    // What remains is lost.txt, whose restore was refused earlier. The missing path checked next
    // shows that the folder was removed and not put back.
    EXPECT_EQ(trashed().front().fileKey, QStringLiteral("K3"));
    EXPECT_FALSE(tree.exists(QStringLiteral("/Fotos 2023")));

    // Empty: one request for the root with no key; the list is empty afterwards.
    asked.clear();
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(EMPTY_TRASH);
    ASSERT_TRUE(settled([&] { return trashed().empty() && trash()->GetItemCount() == 0; }));
    EXPECT_EQ(asked, std::vector<int>{234});
}

TEST_F(TrashFrame, ADeletedFileAppearsInTheTrash)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Docs/")));
    // Unlike the trash, the folder view may still be loading when its call returns, so the rows
    // are read only after this wait.
    ASSERT_TRUE(pumpUntil([this] { return !frame->FolderView()->IsNavigating(); }));
    CTvnShellViewFolder* folder = frame->FolderView();
    folder->ClearSelection();
    folder->SelectRow(folder->FindExactLabel(QStringLiteral("keep.txt")), true);
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(DELETE_ITEMS);
    // The three prepared entries and the new one make four. The batch must also have ended before
    // the view is switched.
    ASSERT_TRUE(pumpUntil([&] { return trashed().size() == 4 && frame->GetRunningBatchCount() == 0; }));
    ASSERT_TRUE(frame->ShowNodeTrash(title));
    const int row = trash()->FindExactLabel(QStringLiteral("keep.txt"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(trash()->GetItemText(row, CTvnShellViewTrash::COL_PATH), QStringLiteral("/Docs/"));
}

TEST_F(TrashFrame, TheNodeKeepsTheTrashsViewAndSort)
{
    ASSERT_TRUE(frame->ShowNodeTrash(title));
    frame->RunCommand(DETAILS);
    trash()->ItemSort(CTvnShellViewTrash::COL_SIZE);
    trash()->ItemSort(CTvnShellViewTrash::COL_SIZE); // twice: descending
    EXPECT_FALSE(trash()->ItemSortGetLastOrder());
    // Taken row by row without sorting, unlike labels(), because the order itself is what must
    // survive.
    const QStringList order = [this] {
        QStringList out;
        for (int row = 0; row < trash()->GetItemCount(); ++row)
            out << trash()->GetItemText(row, 0);
        return out;
    }();
    // Leaves the trash, so the next call has to bring back the mode and sort from what was kept,
    // not from a view that stayed open.
    frame->ShowNodeList();
    ASSERT_TRUE(frame->ShowNodeTrash(title));
    EXPECT_EQ(trash()->GetViewMode(), CTvnShellView::MODE_DETAILS);
    EXPECT_EQ(trash()->ItemSortGetLastColumn(), CTvnShellViewTrash::COL_SIZE);
    QStringList again;
    for (int row = 0; row < trash()->GetItemCount(); ++row)
        again << trash()->GetItemText(row, 0);
    EXPECT_EQ(again, order);
    EXPECT_TRUE(frame->UpdateCommandState(DETAILS).checked);
}

TEST_F(TrashFrame, AFailedListingLeavesAnEmptyListAndOtherNodesHaveNone)
{
    // A reply without "resultCode" 100 is a failed listing.
    account.script(FakeDiskAccount::TrashListPath, {FakeDiskAccount::refusal(200)});
    // The scripted refusal answers the listing, and the failure comes back as false rather than as
    // an empty success.
    EXPECT_FALSE(frame->ShowNodeTrash(title));
    EXPECT_EQ(trash()->GetItemCount(), 0);
    EXPECT_FALSE(frame->ShowNodeTrash(QStringLiteral("no such node")));
}

TEST_F(TrashFrame, AFrameClosedWhileTheTrashIsListedGoesCleanly)
{
    testsupport::FakeResponse slow = FakeDiskAccount::success();
    // The reply takes 500 ms and the close is set for 50 ms, so the close falls in the middle of
    // the listing.
    slow.delay = std::chrono::milliseconds(500);
    account.script(FakeDiskAccount::TrashListPath, {slow});
    app.exiting = true; // the program's exit: the close closes for good
    // The frame is the timer's context object, so the call is dropped if the frame is destroyed
    // first.
    QTimer::singleShot(50, frame.data(), [this] { frame->close(); });
    // The result is ignored, since the close interrupts this listing. The timer fires inside the
    // call, which must therefore handle events while it waits.
    frame->ShowNodeTrash(title);
    // Not while its own call was inside the listing: the frame goes afterwards.
    EXPECT_FALSE(frame.isNull());
    ASSERT_TRUE(pumpUntil([this] {
        // Qt does not deliver deferred deletions from plain event processing outside a running
        // event loop, so they are sent explicitly; otherwise the pointer might never turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return frame.isNull();
    }));
}
