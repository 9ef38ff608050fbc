// The node list: grouped nodes with state, login and storage figures; opening,
// shortcuts, renaming rules, deleting and the update rules.
#include "app/dialogs/DlgNewNode.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "app/explorer/NodeShortcut.h"
#include "app/explorer/TvnShellViewNode.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "app/explorer/SyncFolderLink.h"
#include "core/actions/INotificationMonitorCallback.h"
#include "core/actions/TvnSyncManager.h"
#include "platform/Paths.h"
#include "support/FakeShellViewHost.h"
#include "support/SmallDisk.h"
#include "support/TestHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

using testsupport::FakeShellViewHost;

namespace {

constexpr quint64 GiB = 1073741824ULL;

// The view holds a pointer to the host and the host one to the node list, so the members are
// declared in that order and are destroyed the other way round. Tests drive the view directly and
// then read what it did from the host's recorded calls and from the node list.
class NodeViewTest : public ::testing::Test {
protected:
    // The locale is pinned first because the tests compare English labels such as "Add Account"
    // and "N/A". The nodes have to be in the list before ResetForNode fills the rows from it.
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        nodes.RemoveAllNodes();
        // The two figures are the limit and the used amount, 10 GiB and 1 GiB. Giving them here is
        // not enough for the storage column to show them; the node must also be marked as
        // reported.
        add(1, 9, QStringLiteral("Cloud Disk"), QStringLiteral("ann@example.com"), QString(), 10 * GiB, GiB);
        add(1, 6, QStringLiteral("Office PC"), QStringLiteral("ann"), QStringLiteral("office"), 0, 0);
        add(2, 0, QStringLiteral("Team share"), QStringLiteral("bob"), QStringLiteral("team"), 0, 0);
        add(3, 0, QStringLiteral("A ticket"), QStringLiteral("CODE42"), QString(), 0, 0);
        // The last argument replaces the default password with an empty one, which makes this the
        // one node of the set whose opening asks for its dialog.
        add(1, 4, QStringLiteral("Broken NAS"), QStringLiteral("ann"), QStringLiteral("nas"), 0, 0, QString());
        view = std::make_unique<CTvnShellViewNode>(&host);
        // Node dialogs are not run here: each one asked for is recorded and cancelled.
        view->SetDialogRunner([this](CDlgNewItem& dialog) {
            // Only the id is kept, since the dialog is passed by reference and belongs to the
            // caller. Tests that need more than the id install a runner of their own, and
            // dialogsRun then stays empty.
            dialogsRun.push_back(dialog.DialogId());
            return int(CDlgNewItem::IDCANCEL);
        });
        view->resize(700, 400);
        ASSERT_TRUE(view->ResetForNode());
    }
    void TearDown() override
    {
        // The view goes first, while the host and the nodes it works on still exist, and before
        // its nodes are taken from the list.
        view.reset();
        for (const auto& entry : nodes.GetNodes())
            nodes.RemoveNode(entry.first);
        CoreStrings::resetLocale();
    }
    // Adds to the node list only. A test that adds a node later and wants to find its row must
    // call ResetForNode again. A failed ASSERT here leaves this helper but not the test that
    // called it.
    void add(int type, int device, const QString& title, const QString& login, const QString& nodeName, quint64 max,
             quint64 used, const QString& password = QStringLiteral("secret1"))
    {
        ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(type, device, QStringLiteral("https://h"), nodeName, login,
                                                             password, QStringLiteral("/"), QStringLiteral("/Sync/"),
                                                             title, 0, 4, 48, 48, max, used, 0, 0)));
    }
    // Rows are looked up by title at the moment of use, because sorting, renaming and refilling
    // the list move them. The result counts as found when it is not negative.
    int row(const char* title) const { return view->FindExactLabel(QString::fromUtf8(title)); }
    // SelectRow adds to the selection, so the old one is cleared first; tests that want several
    // rows call SelectRow again after this.
    void selectOnly(const char* title)
    {
        view->ClearSelection();
        view->SelectRow(row(title), true);
    }

    CTvnNodeList nodes;
    FakeShellViewHost host{&nodes};
    std::unique_ptr<CTvnShellViewNode> view;
    std::vector<int> dialogsRun;
};

} // namespace

TEST_F(NodeViewTest, NodesAreListedInTheirGroupsWithStateLoginAndStorage)
{
    // Three add items and the five nodes from SetUp: 3 + 5 = 8.
    ASSERT_EQ(view->GetItemCount(), 8);
    // The expected order is by group first and by title within it. In group 2 the access ticket,
    // the accounts and the shared folder are mixed, so the node type does not affect the order
    // there.
    const struct {
        const char* title;
        int group;
        const char* login;
    } expected[] = {
        {"Add Account", 0, ""},       {"Add Shared Folder", 0, ""}, {"Add Access Ticket", 0, ""},
        {"Cloud Disk", 1, "ann@example.com"}, {"A ticket", 2, "CODE42"},
        {"Broken NAS", 2, "ann"},     {"Office PC", 2, "ann"},              {"Team share", 2, "bob"},
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(view->GetItemText(i, 0), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(view->GetItemGroup(i), expected[i].group);
        EXPECT_EQ(view->GetItemText(i, CTvnShellViewNode::COL_LOGIN), QString::fromUtf8(expected[i].login));
        // Rows 0 to 2 are the add items, which carry a description in the state column instead of
        // a state; they are checked one by one below.
        if (i > 2) {
            EXPECT_EQ(view->GetItemText(i, CTvnShellViewNode::COL_STATUS), QStringLiteral("Unknown"));
        }
    }
    EXPECT_EQ(view->GetItemText(0, CTvnShellViewNode::COL_STATUS), QStringLiteral("Add new account"));
    EXPECT_EQ(view->GetItemText(1, CTvnShellViewNode::COL_STATUS), QStringLiteral("Add a shared folder"));
    EXPECT_EQ(view->GetItemText(2, CTvnShellViewNode::COL_STATUS), QStringLiteral("Add an access ticket"));
    // Figures no check reported (a new node's defaults) show as unknown.
    for (const char* title : {"Cloud Disk", "Office PC", "Team share", "A ticket"})
        EXPECT_EQ(view->GetItemText(row(title), CTvnShellViewNode::COL_STORAGE), QStringLiteral("N/A")) << title;
    // The flag belongs to a single node: after the refill Cloud Disk shows its figures while
    // Office PC still shows "N/A".
    nodes.LookupNode(QStringLiteral("Cloud Disk"))->SetStorageReported(true);
    ASSERT_TRUE(view->ResetForNode());
    // The expected text is built with the same formatter the program has, so this checks the
    // choice and order of the figures, used before limit, and the word between them, not how a
    // size is written.
    EXPECT_EQ(view->GetItemText(row("Cloud Disk"), CTvnShellViewNode::COL_STORAGE),
              CTvnFile::CreateContentLenString(GiB) + QStringLiteral(" of ") + CTvnFile::CreateContentLenString(10 * GiB));
    EXPECT_EQ(view->GetItemText(row("Office PC"), CTvnShellViewNode::COL_STORAGE), QStringLiteral("N/A"));
    // The count in the status bar includes the three add items.
    EXPECT_EQ(host.status[0], QStringLiteral("8 objects"));

    // Sorting descending keeps the groups and the add items on top.
    view->SortItems(0, 1);
    EXPECT_EQ(view->GetItemText(0, 0), QStringLiteral("Add Account"));
    EXPECT_EQ(view->GetItemText(1, 0), QStringLiteral("Add Shared Folder"));
    EXPECT_EQ(view->GetItemText(2, 0), QStringLiteral("Add Access Ticket"));
    // Cloud Disk is alone in group 1, so it stays in row 3 whichever way the titles are sorted.
    // Team share, last in row 7 when ascending, now leads group 2 in row 4.
    EXPECT_EQ(view->GetItemText(3, 0), QStringLiteral("Cloud Disk"));
    EXPECT_EQ(view->GetItemText(4, 0), QStringLiteral("Team share"));

    // Each group's first row carries its header above it; the other rows none.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The groups start at rows 0, 3 and 4, as group 1 has a single row. The rectangle has to
        // be empty for the other five.
        EXPECT_EQ(view->GroupHeaderRect(i).isEmpty(), i != 0 && i != 3 && i != 4);
    }
    EXPECT_GE(view->GroupHeaderRect(3).height(), view->fontMetrics().height());

    // A state set by title reaches the row at once; no refill is needed in between.
    view->SetNodeOnlineStatus(QStringLiteral("Office PC"), CTvnNode::TVN_ONLINE_ONLINE);
    EXPECT_EQ(view->GetItemText(row("Office PC"), CTvnShellViewNode::COL_STATUS), QStringLiteral("Online"));
    selectOnly("Office PC");
    // With one node selected the first status field changes from the object count to that node's
    // state and login.
    EXPECT_EQ(host.status[0], QStringLiteral("Status:Online User Name:ann"));
}

TEST_F(NodeViewTest, OpeningANodeShowsItsRootFolderOrANewWindow)
{
    // Opening a row directly goes to the host's shown folders, while the OPEN command below ends
    // up among its new folders. The two lists are checked separately for that reason.
    view->OpenItem(row("Cloud Disk"), false);
    ASSERT_EQ(host.shownFolders.size(), 1u);
    EXPECT_EQ(host.shownFolders[0], std::make_pair(QStringLiteral("Cloud Disk"), QStringLiteral("/")));
    selectOnly("Team share");
    // Row 0 is Add Account. Had it been opened too, its dialog would have been recorded in
    // dialogsRun, which is later expected to hold a single entry.
    view->SelectRow(0, true); // with several selected the add item is skipped
    ASSERT_TRUE(view->OnCommand(ExplorerCommand::OPEN));
    ASSERT_EQ(host.newFolders.size(), 1u);
    EXPECT_EQ(host.newFolders[0].first, QStringLiteral("Team share"));
    // A node without its password is not opened: its dialog asks for it, and here
    // it is cancelled.
    view->OpenItem(row("Broken NAS"), false);
    // Still the one folder from Cloud Disk, so the cancelled dialog led to no opening.
    EXPECT_EQ(host.shownFolders.size(), 1u);
    EXPECT_EQ(dialogsRun, std::vector<int>{CDlgNewNode::IDD});
    // The host now reports that the folder could not be shown, and the view falls back to the node
    // list. The count of 1 also proves that none of the earlier openings brought the list up.
    host.showNodeFolderResult = false;
    view->OpenItem(row("A ticket"), false);
    EXPECT_EQ(host.nodeListShown, 1);
}

TEST_F(NodeViewTest, ShortcutsPointAtTheNodesRootFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    selectOnly("Cloud Disk");
    const QString path = view->CreateShortcut(dir.path());
    // The file is named after the node's title, while the arguments inside it identify the node by
    // other fields.
    ASSERT_TRUE(path.endsWith(QLatin1String("/Cloud Disk.desktop"))) << path.toStdString();
    QStringList arguments;
    ASSERT_TRUE(NodeShortcut::ReadArguments(path, arguments));
    // The account has no node name, so its target is made from its login behind the DISK_ prefix,
    // followed by a colon and the root folder.
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"),
                                      QStringLiteral("DISK_ann@example.com:/")}));
    selectOnly("Team share");
    // The same list is used again: ReadArguments must replace its content, otherwise index 0 would
    // still hold the account's first argument.
    ASSERT_TRUE(NodeShortcut::ReadArguments(view->CreateShortcut(dir.path()), arguments));
    EXPECT_EQ(arguments.value(0), QStringLiteral("/shfolder"));
    // A shared folder is identified by its node name, here "team", and not by its title or login.
    EXPECT_EQ(arguments.value(2), QStringLiteral("team:/"));
    selectOnly("Add Account");
    // An add item has no node behind it, so the result is an empty path.
    EXPECT_TRUE(view->CreateShortcut(dir.path()).isEmpty());
}

// A shortcut that cannot be written is told with the system's reason, not only
// logged: a folder that is no folder, and a full disk.
TEST_F(NodeViewTest, AShortcutThatCannotBeWrittenIsToldWithItsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file stands where a folder is expected, so creating anything beneath it fails with
    // ENOTDIR. This works for every user and needs no mount.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString full = dir.filePath(QStringLiteral("full"));
    testsupport::SmallDisk disk(full, 4096);
    // The full disk needs a mount of the test's own (root, as in CI); a user's run
    // checks the other case alone.
    if (disk.mounted()) {
        QFile filler(full + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        // The result of the write is not checked: it only has to use up the room, and a short
        // write does that as well.
        filler.write(QByteArray(64 * 1024, 'x'));
        filler.close();
    }

    struct Case {
        QString folder;
        int error;
    };
    // Each case pairs a target folder with the system error it must lead to; the full disk joins
    // the list only when it could be mounted.
    std::vector<Case> cases{{plain.fileName(), ENOTDIR}};
    if (disk.mounted())
        cases.push_back({full, ENOSPC});
    selectOnly("Cloud Disk");
    for (const auto& c : cases) {
        // Cleared for each case, so that a size of 1 means exactly one message for this attempt.
        host.asked.clear();
        EXPECT_TRUE(view->CreateShortcut(c.folder).isEmpty()) << c.folder.toStdString();
        ASSERT_EQ(host.asked.size(), 1u) << c.folder.toStdString();
        EXPECT_EQ(host.asked[0].first, CTvnShellView::TEXT_SHORTCUT_FAILED);
        const QString text = host.asked[0].second;
        EXPECT_TRUE(text.contains(c.folder)) << text.toStdString();
        // The reason is compared with strerror's text for the same error code, decoded from the
        // local encoding, so the check does not depend on the system's message language.
        EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(c.error)))) << text.toStdString();
    }
    // Nothing is left behind on the full disk.
    if (disk.mounted()) {
        // Hidden files are listed too, so a half-written shortcut or a temporary file under a
        // dotted name would be noticed next to the filler.
        EXPECT_EQ(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("filler")});
    }
    // A written shortcut asks nothing.
    host.asked.clear();
    EXPECT_FALSE(view->CreateShortcut(dir.path()).isEmpty());
    EXPECT_TRUE(host.asked.empty());
}

TEST_F(NodeViewTest, CopyUrlGivesSharedFolderAddressesAndNothingForAccounts)
{
    selectOnly("Team share");
    view->CopyUrl();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://h/team/"));
    selectOnly("Cloud Disk");
    view->CopyUrl();
    // The clipboard held the shared folder's address a moment ago, so empty text shows that
    // copying for an account overwrites it rather than leaving the old address there.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(NodeViewTest, NewTitlesFollowTheRules)
{
    // Surrounding spaces are ignored. The node's own title in other letter case is refused like
    // another node's title, and so are an empty text, "..", and names with a slash, colon or
    // question mark.
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"Fresh name", 0}, {"  Fresh name  ", 0}, {"", -1},       {"office pc", -1}, {"Team share", -1},
        {"a/b", -1},       {"a:b", -1},           {"..", -1},     {"why?", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view->CheckNewTitle(QStringLiteral("Office PC"), QString::fromUtf8(c.text)), c.result) << c.text;
    // The limit lies between 127 and 128 characters. Too long a title has its own result, 1281,
    // which is also the id of the message shown when the label editor gets such a title; the other
    // refusals give -1.
    EXPECT_EQ(view->CheckNewTitle(QStringLiteral("Office PC"), QString(128, QLatin1Char('x'))), 1281);
    EXPECT_EQ(view->CheckNewTitle(QStringLiteral("Office PC"), QString(127, QLatin1Char('x'))), 0);
}

TEST_F(NodeViewTest, DeletingAsksAndIsRefusedWhileTransfersRun)
{
    selectOnly("Office PC");
    view->SelectRow(row("Team share"), true);
    // A running transfer stops the deletion before any confirmation: the only message is 211 and
    // all five nodes remain.
    host.transferInProgress = true;
    view->OnCommand(ExplorerCommand::DELETE_ITEMS);
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].first, 211);
    EXPECT_EQ(nodes.GetNodeCount(), 5);

    host.transferInProgress = false;
    // The scripted answers are given to the questions in turn. A No to confirmation 213 must leave
    // the list untouched.
    host.answers = {ITvnShellViewHost::AnswerNo};
    view->OnCommand(ExplorerCommand::DELETE_ITEMS);
    EXPECT_EQ(host.asked.back().first, 213);
    EXPECT_EQ(nodes.GetNodeCount(), 5);

    host.answers = {ITvnShellViewHost::AnswerYes};
    // The selection has survived the refusal and the No, so the same command now removes both
    // nodes after a single Yes: 5 - 2 = 3.
    view->OnCommand(ExplorerCommand::DELETE_ITEMS);
    EXPECT_EQ(nodes.GetNodeCount(), 3);
    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("Office PC")));
    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("Team share")));
    EXPECT_EQ(host.nodeListShown, 1);

    // A second visible frame blocks deleting as well, with message 200 in place of the
    // confirmation.
    host.frameCount = 2;
    host.singleVisibleFrame = false;
    view->OnCommand(ExplorerCommand::DELETE_ITEMS);
    EXPECT_EQ(host.asked.back().first, 200);
}

TEST_F(NodeViewTest, UpdateRulesFollowTheSelection)
{
    // Each query starts from a fresh CommandState, so nothing carries over from the one before.
    // The return value only tells that the view knows the command; whether it may be used is in
    // the state.
    auto enabled = [this](int id) {
        CommandState state;
        EXPECT_TRUE(view->UpdateCommand(id, state)) << id;
        return state.enabled;
    };
    using namespace ExplorerCommand;
    view->ClearSelection();
    EXPECT_FALSE(enabled(OPEN));
    EXPECT_FALSE(enabled(DELETE_ITEMS));
    // An add item can be opened, but the commands that need a real node stay disabled for it.
    selectOnly("Add Account");
    EXPECT_TRUE(enabled(OPEN));
    EXPECT_FALSE(enabled(RENAME));
    EXPECT_FALSE(enabled(SHORTCUT_DESKTOP));
    EXPECT_FALSE(enabled(CLEAR_CACHE));
    selectOnly("Cloud Disk");
    EXPECT_TRUE(enabled(RENAME));
    EXPECT_TRUE(enabled(FILE_HISTORY));
    EXPECT_FALSE(enabled(COPY_URL));
    EXPECT_TRUE(enabled(PROPERTIES)); // the online disk's property dialog
    EXPECT_TRUE(enabled(SHORTCUT_DESKTOP));
    // A running sync blocks renaming and deleting even though the same selection allowed renaming
    // just before. The flag is reset afterwards so that the next checks see one condition at a
    // time.
    host.syncInProgress = true;
    EXPECT_FALSE(enabled(RENAME));
    EXPECT_FALSE(enabled(DELETE_ITEMS));
    host.syncInProgress = false;
    selectOnly("A ticket");
    EXPECT_TRUE(enabled(PROPERTIES));
    // A second frame and a running transfer each disable the properties on their own, which is why
    // each is set and put back separately.
    host.frameCount = 2;
    EXPECT_FALSE(enabled(PROPERTIES));
    host.frameCount = 1;
    host.transferInProgress = true;
    EXPECT_FALSE(enabled(PROPERTIES));
    host.transferInProgress = false;
    EXPECT_TRUE(enabled(COPY_URL));
    EXPECT_FALSE(enabled(FILE_HISTORY));
    EXPECT_TRUE(enabled(CLEAR_CACHE));
    view->OnCommand(SELECT_ALL);
    // Selecting all leaves out the three add items: 8 rows - 3 = 5.
    EXPECT_EQ(view->SelectedRows().size(), 5);
    EXPECT_FALSE(view->SelectedRows().contains(0));
}

TEST_F(NodeViewTest, ANodeTitledByItsLoginFollowsALoginChange)
{
    // Title and login are equal here, and that equality is what makes the title follow the login.
    add(1, 6, QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("c-pc"), 0, 0);
    const auto node = nodes.LookupNode(QStringLiteral("carol"));
    ASSERT_TRUE(view->ChangeNodeLogin(node, QStringLiteral("carol2")));
    EXPECT_TRUE(nodes.LookupNode(QStringLiteral("carol2")));
    // The pointer was taken before the change and shows the new login, so the node was changed in
    // place and not replaced by a new one.
    EXPECT_EQ(node->GetLogin(), QStringLiteral("carol2"));
    const auto pc = nodes.LookupNode(QStringLiteral("Office PC"));
    ASSERT_TRUE(view->ChangeNodeLogin(pc, QStringLiteral("ann2")));
    // This title differs from the old login "ann", so only the login changes.
    EXPECT_TRUE(nodes.LookupNode(QStringLiteral("Office PC")));
}

TEST_F(NodeViewTest, RenamingThroughTheLabelEditorChangesTheNodesTitle)
{
    selectOnly("Office PC");
    view->OnCommand(ExplorerCommand::RENAME);
    // The command must have opened an editor before the text can be set; a refused rename leaves
    // none, as the end of this test shows.
    ASSERT_TRUE(view->Editor());
    // The surrounding spaces are dropped when the edit is committed, so the node is found as
    // "Studio PC".
    view->Editor()->setText(QStringLiteral("  Studio PC "));
    view->EndLabelEdit(true);
    EXPECT_TRUE(nodes.LookupNode(QStringLiteral("Studio PC")));
    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("Office PC")));
    EXPECT_GE(view->FindExactLabel(QStringLiteral("Studio PC")), 0);
    EXPECT_EQ(host.address, QStringLiteral("/"));

    // Another node's title is refused without a word; a too long one is told.
    selectOnly("Studio PC");
    view->OnCommand(ExplorerCommand::RENAME);
    ASSERT_TRUE(view->Editor());
    // Titles are compared without regard to letter case, so this collides with "Team share".
    view->Editor()->setText(QStringLiteral("team SHARE"));
    view->EndLabelEdit(true);
    EXPECT_GE(view->FindExactLabel(QStringLiteral("Studio PC")), 0);
    EXPECT_TRUE(host.asked.empty());
    // The refused edit has ended its editor, so the command has to be given again for the next
    // attempt.
    view->OnCommand(ExplorerCommand::RENAME);
    ASSERT_TRUE(view->Editor());
    // 200 characters are well above the limit of 127, and this refusal is reported with message
    // 1281.
    view->Editor()->setText(QString(200, QLatin1Char('n')));
    view->EndLabelEdit(true);
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].first, 1281);
    EXPECT_TRUE(nodes.LookupNode(QStringLiteral("Studio PC")));

    // The add item is never renamed; nor anything while transfers run.
    selectOnly("Add Account");
    view->OnCommand(ExplorerCommand::RENAME);
    EXPECT_FALSE(view->Editor());
    selectOnly("Studio PC");
    host.transferInProgress = true;
    view->OnCommand(ExplorerCommand::RENAME);
    EXPECT_FALSE(view->Editor());
}

TEST_F(NodeViewTest, AddItemsPropertiesAndMissingLoginsRunTheNodeDialogs)
{
    // What the test needs is copied out while the dialog is being run, because the dialog need not
    // outlive the runner.
    struct Seen {
        int id;
        bool edit;
        QString edited;
    };
    std::vector<Seen> seen;
    int answer = CDlgNewItem::IDOK;
    bool store = true;
    view->SetDialogRunner([&](CDlgNewItem& dialog) {
        seen.push_back({dialog.DialogId(), dialog.IsEditMode(),
                        dialog.GetEditedNode() ? dialog.GetEditedNode()->GetTitle() : QString()});
        // The qualified call goes straight to the base class without virtual dispatch, so the
        // checks a derived dialog makes on its input fields are not run and no field has to be
        // filled in.
        if (store)
            dialog.CDlgNewItem::OnButtonSave(); // what a save that stored a node ends with
        return answer;
    });
    // The add items, each in create mode; a stored node shows the node list again.
    for (const char* title : {"Add Account", "Add Shared Folder", "Add Access Ticket"})
        view->OpenItem(row(title), false);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].id, 140);
    EXPECT_EQ(seen[1].id, 142);
    EXPECT_EQ(seen[2].id, 413);
    for (const Seen& s : seen)
        EXPECT_FALSE(s.edit);
    // One return to the node list for each of the three dialogs that stored a node.
    EXPECT_EQ(host.nodeListShown, 3);
    // Cancelled before anything was stored: nothing to show again.
    store = false;
    answer = CDlgNewItem::IDCANCEL;
    view->OpenItem(row("Add Shared Folder"), false);
    EXPECT_EQ(host.nodeListShown, 3);

    // Properties edit the selected node in its dialog.
    seen.clear();
    store = true;
    answer = CDlgNewItem::IDOK;
    // The dialog depends on the node's type: the shared folder gets 142, the ticket 413 and the
    // account 140, the same ids as for creating one.
    for (const char* title : {"Team share", "A ticket", "Office PC"}) {
        selectOnly(title);
        view->OnCommand(ExplorerCommand::PROPERTIES);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].id, 142);
    EXPECT_EQ(seen[1].id, 413);
    EXPECT_EQ(seen[2].id, 140);
    for (const Seen& s : seen)
        EXPECT_TRUE(s.edit);
    EXPECT_EQ(seen[0].edited, QStringLiteral("Team share"));
    EXPECT_EQ(seen[1].edited, QStringLiteral("A ticket"));
    // Refused with other frames open or while transfers run.
    seen.clear();
    host.frameCount = 2;
    view->OnCommand(ExplorerCommand::PROPERTIES);
    host.frameCount = 1;
    host.transferInProgress = true;
    view->OnCommand(ExplorerCommand::PROPERTIES);
    host.transferInProgress = false;
    EXPECT_TRUE(seen.empty());
    // Guards the size() - 2 below, which would wrap around on a shorter list. The two refusals are
    // the last messages: 200 for the second frame, then 211 for the transfer.
    ASSERT_GE(host.asked.size(), 2u);
    EXPECT_EQ(host.asked[host.asked.size() - 2].first, 200);
    EXPECT_EQ(host.asked.back().first, 211);

    // A missing login opens the node's dialog in edit mode; an access ticket too.
    seen.clear();
    store = false;
    answer = CDlgNewItem::IDCANCEL;
    // Here the login is empty and the code sits in the node name, so the login check has to ask.
    ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(3, 9, QString(), QString(), QStringLiteral("CODE9"), QString(),
                                                         QStringLiteral("/"), QString(), QStringLiteral("No gate"), 0, 4,
                                                         48, 48, 0, 0, 0, 0)));
    // The cancelled dialog leaves the login missing, so the check fails. The count of 6 is the
    // five nodes from SetUp and this one.
    EXPECT_FALSE(view->CheckNodeLogin(QStringLiteral("No gate")));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 413);
    EXPECT_TRUE(seen[0].edit);
    EXPECT_EQ(nodes.GetNodeCount(), 6) << "nothing added";
}

TEST_F(NodeViewTest, TheProgramClosesAnOpenNodeDialogWith8AndTheFrameCloses)
{
    bool couldClose = true;
    bool linkShown = false;
    view->SetDialogRunner([&](CDlgNewItem& dialog) {
        // The view already knows its open dialog when the runner is called, which is how the
        // changed settings and the request to close can reach it.
        EXPECT_EQ(view->NodeDialog(), &dialog);
        CTvnDiskOemInfo info;
        info.m_bEnablePasswordReset = true;
        view->OnOemInfoChanged(info);
        // The button is found by its text. isHidden is used because the dialog is not on screen
        // yet, so isVisible would be false for a button that is going to be shown.
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text() == dialog.PageText(8702))
                linkShown = !button->isHidden();
        // Asked before exec starts. The view may not close yet, but the dialog then ends without
        // any user input and exec returns 8, which AddNode hands on.
        couldClose = view->CanCloseView();
        return dialog.exec();
    });
    EXPECT_EQ(view->AddNode(ListItemNodeView::KIND_ADD), 8);
    EXPECT_FALSE(couldClose);
    EXPECT_TRUE(linkShown);
    EXPECT_EQ(host.closeFramePosts, 1);
    // The pointer is cleared once the dialog has ended, and from then on the view can close.
    EXPECT_EQ(view->NodeDialog(), nullptr);
    EXPECT_TRUE(view->CanCloseView());
}

namespace {

// Notices of the push monitors, unused here (their server is never reached).
class QuietNotices : public INotificationMonitorCallback {
public:
    void OnNotifyMonitorRegisterError(const QString&) override {}
    void OnNotifyMonitorConnected(const QString&) override {}
    void OnNotifyMonitorConnectError(const QString&) override {}
    void OnNotifyMonitorDisconnected(const QString&) override {}
    void OnNotifyMonotorNotificationSync(const QString&, const QString&, const QString&, int, int) override {}
    void OnNotifyMonitorNotificationNotify(const QString&, const QString&, const QString&, int, int) override {}
};

// An online disk with its sync side: a local sync folder, its monitors, its
// sync-cache marker and its "Sync" link among the desktop's bookmarks, beside a
// bookmark of the user's own.
class NodeSyncSideTest : public NodeViewTest {
protected:
    // The base set-up comes first, as it makes the nodes and the view. The bookmarks file is
    // removed and written anew so that each test starts with the user's one line; its folder is
    // created because QFile does not create folders.
    void SetUp() override
    {
        NodeViewTest::SetUp();
        sync.SetNodeList(&nodes);
        sync.SetNotificationMonitorCallback(&notices);
        host.syncManager = &sync;
        QDir().mkpath(QFileInfo(SyncFolderLink::BookmarksFile()).path());
        QFile::remove(SyncFolderLink::BookmarksFile());
        writeBookmarks(userLine + "\n");
    }
    void TearDown() override
    {
        // The sync manager has the node list and the notices by pointer and runs monitors, so it
        // is stopped, with five seconds allowed, before the base class takes the view and the
        // nodes away.
        sync.StopSyncManager(std::chrono::milliseconds(5000));
        NodeViewTest::TearDown();
    }
    // Gives the disk node `title` everything of its sync side.
    void equip(const QString& title)
    {
        const auto node = nodes.LookupNode(title);
        ASSERT_TRUE(node);
        ASSERT_FALSE(sync.GetLocalSyncRoot(node.get(), true).isEmpty());
        sync.AddTvnNotifyMonitor(node.get(), false);
        sync.AddSyncRootMonitor(node.get(), false);
        ASSERT_TRUE(sync.AddLocalSyncRootToDB(node.get()));
        view->CreateSyncFolderLink(*node);
        // Confirms that everything was there to begin with, so a later hasNothingOf shows a real
        // removal. The sync-cache marker is not part of hasSide and needs its own check.
        ASSERT_TRUE(hasSide(title));
    }
    // Folder, monitors and link all under this title.
    bool hasSide(const QString& title) const
    {
        // The path is worked out from the title alone, so it can also be asked for after the node
        // has been renamed or deleted.
        const QString parent = CTvnSyncManager::GetLocalSyncParent(title, false);
        return QFileInfo(parent + QStringLiteral("/Sync")).isDir() && sync.HasTvnNotifyMonitor(title) &&
               sync.HasSyncRootMonitor(title) && SyncFolderLink::Exists(parent, SyncFolderLink::Label(title));
    }
    // Stricter than a negated hasSide, which would already be true with one part missing. The
    // folder itself is left out, since deleting a node may keep it; tests check it separately.
    bool hasNothingOf(const QString& title) const
    {
        return !sync.HasTvnNotifyMonitor(title) && !sync.HasSyncRootMonitor(title) &&
               !SyncFolderLink::Exists(CTvnSyncManager::GetLocalSyncParent(title, false), SyncFolderLink::Label(title));
    }
    static QByteArray bookmarks()
    {
        // A file that cannot be opened reads as empty, the same as one without bookmarks.
        QFile file(SyncFolderLink::BookmarksFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeBookmarks(const QByteArray& text)
    {
        QFile file(SyncFolderLink::BookmarksFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Takes the user's way through selection, command and label editor. The final lookup uses the
    // text as given, so it suits only titles that are accepted and have no outer spaces.
    void rename(const char* from, const QString& to)
    {
        selectOnly(from);
        view->OnCommand(ExplorerCommand::RENAME);
        ASSERT_TRUE(view->Editor());
        view->Editor()->setText(to);
        view->EndLabelEdit(true);
        ASSERT_TRUE(nodes.LookupNode(to));
    }

    // Declared before the sync manager, so the variable is set when the manager is constructed and
    // is still set when it is destroyed.
    testsupport::ScopedEnvVar pushHost{"VELMORA_PUSH_HOST", QByteArray("127.0.0.1:9")};
    // A bookmark is an encoded URL, a space and a label. The escaped space and the non-ASCII
    // letter in both forms make any decoding or rewriting of the user's line show up as a byte
    // difference.
    const QByteArray userLine = "file:///srv/Ablage%20%C3%A4 Ablage ä";
    QuietNotices notices;
    CTvnSyncManager sync;
};

} // namespace

// A new title moves the whole sync side with it, with the online checks paused;
// a node without a local folder keeps its monitors under the new title.
TEST_F(NodeSyncSideTest, ANewTitleTakesTheSyncSideAlong)
{
    equip(QStringLiteral("Cloud Disk"));
    const QString oldParent = CTvnSyncManager::GetLocalSyncParent(QStringLiteral("Cloud Disk"), false);
    rename("Cloud Disk", QStringLiteral("Archive ü"));
    EXPECT_TRUE(hasSide(QStringLiteral("Archive ü")));
    EXPECT_TRUE(hasNothingOf(QStringLiteral("Cloud Disk")));
    EXPECT_FALSE(QFileInfo::exists(oldParent));
    EXPECT_EQ(host.onlineCancels, 1);
    // The user's own line stays as it was, first; the link's line names the new folder.
    const QList<QByteArray> lines = bookmarks().split('\n');
    // Two lines that each end in a newline split into three pieces, the last one empty.
    ASSERT_EQ(lines.size(), 3) << bookmarks().toStdString();
    EXPECT_EQ(lines[0], userLine);
    // The umlaut is percent-encoded in the URL but stays plain UTF-8 in the label, which is the
    // title followed by "Sync".
    EXPECT_EQ(lines[1], QUrl::fromLocalFile(CTvnSyncManager::GetLocalSyncParent(QStringLiteral("Archive ü"), false)
                                            + QStringLiteral("/Sync"))
                                .toEncoded()
                            + " Archive ü Sync");
    EXPECT_TRUE(lines[2].isEmpty());

    // No local folder to move: the monitors follow the title all the same.
    add(1, 9, QStringLiteral("Second"), QStringLiteral("sec@example.com"), QString(), 0, 0);
    // The rename selects the node by its row, so the new node must be listed first.
    ASSERT_TRUE(view->ResetForNode());
    sync.AddTvnNotifyMonitor(nodes.LookupNode(QStringLiteral("Second")).get(), false);
    rename("Second", QStringLiteral("Second disk"));
    EXPECT_TRUE(sync.HasTvnNotifyMonitor(QStringLiteral("Second disk")));
    EXPECT_FALSE(sync.HasTvnNotifyMonitor(QStringLiteral("Second")));
}

// A login change registers the push monitor again; a node titled by its login
// moves its sync side to the new title.
TEST_F(NodeSyncSideTest, ALoginChangeMovesTheSyncSideOfANodeTitledByIt)
{
    add(1, 9, QStringLiteral("dora@example.com"), QStringLiteral("dora@example.com"), QString(), 0, 0);
    equip(QStringLiteral("dora@example.com"));
    const auto node = nodes.LookupNode(QStringLiteral("dora@example.com"));
    // The title equals the old login, so folder, monitors and link all have to turn up under the
    // new login as the title.
    ASSERT_TRUE(view->ChangeNodeLogin(node, QStringLiteral("dora@example.org")));
    EXPECT_TRUE(hasSide(QStringLiteral("dora@example.org")));
    EXPECT_TRUE(hasNothingOf(QStringLiteral("dora@example.com")));
    EXPECT_EQ(host.onlineCancels, 1);

    // Another title: only the monitor is made again, for the new login.
    equip(QStringLiteral("Cloud Disk"));
    ASSERT_TRUE(view->ChangeNodeLogin(nodes.LookupNode(QStringLiteral("Cloud Disk")), QStringLiteral("ann2@example.com")));
    // The title stays and so does the folder; the check covers the push monitor being there again
    // after the change.
    EXPECT_TRUE(hasSide(QStringLiteral("Cloud Disk")));
}

// Deleting asks about each local sync folder: Yes trashes it and its link, No
// keeps it; both stop the monitors and drop the sync cache; Cancel ends the run.
TEST_F(NodeSyncSideTest, DeletingAsksAboutTheSyncFolderAndLeavesNoMonitorOrCacheBehind)
{
    add(1, 9, QStringLiteral("Kept Disk"), QStringLiteral("kept@example.com"), QString(), 0, 0);
    add(1, 9, QStringLiteral("Last Disk"), QStringLiteral("last@example.com"), QString(), 0, 0);
    ASSERT_TRUE(view->ResetForNode());
    for (const char* title : {"Cloud Disk", "Kept Disk", "Last Disk"})
        equip(QString::fromUtf8(title));
    // These pointers keep the nodes alive after they leave the list, so the sync cache can still
    // be asked about them.
    const auto cloud = nodes.LookupNode(QStringLiteral("Cloud Disk"));
    const auto kept = nodes.LookupNode(QStringLiteral("Kept Disk"));
    const QString cloudParent = CTvnSyncManager::GetLocalSyncParent(QStringLiteral("Cloud Disk"), false);
    const QString keptParent = CTvnSyncManager::GetLocalSyncParent(QStringLiteral("Kept Disk"), false);

    view->ClearSelection();
    for (const char* title : {"Cloud Disk", "Kept Disk", "Last Disk"})
        view->SelectRow(row(title), true);
    // The first Yes confirms the deletion as a whole. The other three answer the folder question
    // in row order: Yes for Cloud Disk, No for Kept Disk, Cancel for Last Disk.
    host.answers = {ITvnShellViewHost::AnswerYes, ITvnShellViewHost::AnswerYes, ITvnShellViewHost::AnswerNo,
                    ITvnShellViewHost::AnswerCancel};
    view->OnCommand(ExplorerCommand::DELETE_ITEMS);
    std::vector<int> asked;
    for (const auto& [id, text] : host.asked)
        asked.push_back(id);
    // One general confirmation, 213, followed by one folder question, 225, for each of the three
    // disks.
    EXPECT_EQ(asked, (std::vector<int>{213, 225, 225, 225}));
    EXPECT_EQ(host.asked[1].second, QStringLiteral("Move Cloud Disk nodes' Sync folder to Recycle Bin?"));

    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("Cloud Disk")));
    EXPECT_FALSE(QFileInfo::exists(cloudParent)) << "in the trash";
    EXPECT_TRUE(hasNothingOf(QStringLiteral("Cloud Disk")));
    EXPECT_FALSE(sync.IsDBHasLocalSyncRoot(cloud.get()));

    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("Kept Disk")));
    EXPECT_TRUE(QFileInfo(keptParent).isDir()) << "No keeps the folder";
    EXPECT_FALSE(sync.HasTvnNotifyMonitor(QStringLiteral("Kept Disk")));
    EXPECT_FALSE(sync.HasSyncRootMonitor(QStringLiteral("Kept Disk")));
    EXPECT_FALSE(sync.IsDBHasLocalSyncRoot(kept.get()));

    EXPECT_TRUE(nodes.LookupNode(QStringLiteral("Last Disk"))) << "Cancel ends the run";
    // Cancel leaves this disk complete: node, folder, monitors and link are all still in place.
    EXPECT_TRUE(hasSide(QStringLiteral("Last Disk")));
    // Taking out the link of a deleted disk must not touch the user's line at the top.
    EXPECT_TRUE(bookmarks().startsWith(userLine + '\n'));
    // Three, although only two nodes were deleted.
    EXPECT_EQ(host.onlineCancels, 3);
}

// With no node at all the account dialog opens by itself, once, from the event
// loop (never inside the call that listed the nodes), and only while the list is
// shown and still empty.
TEST_F(NodeViewTest, AnEmptyNodeListOffersTheAccountDialogFromTheEventLoop)
{
    // The condition is never met, so the event loop runs for the full 50 ms. That gives a queued
    // offer time to open a dialog before the test claims that none came.
    const auto settle = [] { testsupport::pumpUntil([] { return false; }, std::chrono::milliseconds(50)); };
    for (const auto& entry : nodes.GetNodes())
        nodes.RemoveNode(entry.first);
    view->show();
    ASSERT_TRUE(view->ResetForNode());
    // Two offers are made before the event loop runs, and together they may lead to only one
    // dialog.
    view->OfferFirstAccount();
    view->OfferFirstAccount();
    EXPECT_TRUE(dialogsRun.empty()) << "the caller returns first";
    ASSERT_TRUE(testsupport::pumpUntil([this] { return !dialogsRun.empty(); }));
    // Waits on after the first dialog, since a second one from the repeated offer could still be
    // queued.
    settle();
    EXPECT_EQ(dialogsRun.size(), 1u);

    view->hide();
    view->OfferFirstAccount();
    settle();
    view->show();
    // The node is added without refilling the view, and the offer must be dropped all the same.
    add(1, 9, QStringLiteral("Cloud Disk"), QStringLiteral("ann@example.com"), QString(), 0, 0);
    view->OfferFirstAccount();
    settle();
    EXPECT_EQ(dialogsRun.size(), 1u) << "hidden, or with a node, nothing opens";
}
