// The explorer frame's bars: the tool bar of each kind of node, the slider's rule,
// the address bar's entries and what typed addresses open, Go Up, the Help menu's
// service items, the View drop-down, the search box, the used-space bar and the
// keys that reach the bars.
#include "ShellFrameFixture.h"

#include "app/application/AppMessages.h"
#include "app/dialogs/DlgUsedDiskSpace.h"
#include "app/explorer/AddressBar.h"
#include "app/explorer/FrameBars.h"
#include "app/explorer/TvnShellViewNode.h"
#include "app/res/AppStrings.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnShellSettings.h"
#include "platform/WindowMessage.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace FrameBars;
using frametest::ShellFrameTest;
using testsupport::pumpUntil;

namespace {

// Makes a node that belongs to no list; a test that needs the frame to find it must pass it to
// AddNode. The parameters are the values the tests vary, and the rest is the same filler for each
// node. viewStyle matters to the slider's trash rule: the ticket there passes 4, the other calls
// leave it 0.
std::shared_ptr<CTvnNode> makeNode(int type, int device, const QString& title, const QString& root = QStringLiteral("/"),
                                   int viewStyle = 0)
{
    return std::make_shared<CTvnNode>(type, device, QStringLiteral("https://127.0.0.1:1"), QString(),
                                      QStringLiteral("bob"), QStringLiteral("pw"), root, QStringLiteral("/Sync/"), title,
                                      0, viewStyle, 48, 48, 0, 0, 0, 0);
}

// Flattens a menu to its command ids in order, with 0 for a separator, so that one comparison
// checks content, order and grouping. An action without data would read as 0 too, because an empty
// QVariant converts to 0.
std::vector<int> helpIds(const QMenu* help)
{
    std::vector<int> ids;
    for (const QAction* action : help->actions())
        ids.push_back(action->isSeparator() ? 0 : action->data().toInt());
    return ids;
}

// Writes each entry as kind|text|image|indent, so "2|/Music/|6|2" is kind 2, image 6, indent 2,
// and a failed comparison prints something readable. The chained arg calls fill the lowest marker
// left each time, so an entry's text must not hold a marker such as %3 itself.
QStringList entryTexts(const AddressBar::Fill& fill)
{
    QStringList out;
    for (const AddressEntry& entry : fill.entries)
        out << QStringLiteral("%1|%2|%3|%4").arg(entry.kind).arg(entry.text).arg(entry.image).arg(entry.indent);
    return out;
}

// For the tests that call the decision functions directly, with no frame and no server. They
// compare English texts such as "&Forgot Password" and "Trash", so the locale is fixed before each
// test and reset after it, or it would leak into the next one.
class FrameBarDecisions : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }
};

} // namespace

// The bar follows from type and device together: type 1 gives the disk's bar with device 9 but the
// device bar with 6. Types 2 and 3 are tried with device 0 and give the device and the ticket bar.
// The slider does not follow the bar: desktop and shared folder share one, yet the slider shows
// for the desktop and not for the shared folder.
TEST_F(FrameBarDecisions, UpperBarAndSliderByNodeKind)
{
    const auto disk = makeNode(1, 9, QStringLiteral("d"));
    const auto desktop = makeNode(1, 6, QStringLiteral("pc"));
    const auto phone = makeNode(1, 1, QStringLiteral("p"));
    const auto shared = makeNode(2, 0, QStringLiteral("s"));
    const auto ticket = makeNode(3, 0, QStringLiteral("t"), QStringLiteral("/"), 4);
    EXPECT_EQ(UpperBarFor(nullptr), UpperBar::None);
    EXPECT_EQ(UpperBarFor(disk.get()), UpperBar::Disk);
    EXPECT_EQ(UpperBarFor(desktop.get()), UpperBar::Device);
    EXPECT_EQ(UpperBarFor(shared.get()), UpperBar::Device);
    EXPECT_EQ(UpperBarFor(ticket.get()), UpperBar::Ticket);

    // In the folder view the slider needs a suitable node, mode -1 and no pending listing; each
    // hidden disk row there breaks one of these. The two trash rows show that the mode is ignored
    // in that view: the ticket with style 4 has the slider at mode 0, the disk with style 0 lacks
    // it at mode -1.
    const struct {
        const CTvnNode* node;
        ShownView view;
        int mode;
        // The disk row with this set differs from the first row in nothing else, so it alone
        // proves that the flag hides the slider.
        bool pending;
        bool visible;
    } cases[] = {
        {disk.get(), ShownView::Folder, -1, false, true},    {desktop.get(), ShownView::Folder, -1, false, true},
        {ticket.get(), ShownView::Folder, -1, false, true},  {phone.get(), ShownView::Folder, -1, false, false},
        {shared.get(), ShownView::Folder, -1, false, false}, {disk.get(), ShownView::Folder, 0, false, false},
        {disk.get(), ShownView::Folder, 1, false, false},    {disk.get(), ShownView::Folder, -1, true, false},
        {disk.get(), ShownView::NodeList, -1, false, false}, {nullptr, ShownView::Folder, -1, false, false},
        // The trash view goes by the node's stored style (4: large icons).
        {ticket.get(), ShownView::Trash, 0, false, true},    {disk.get(), ShownView::Trash, -1, false, false},
    };
    // The rows have no names, so a failure prints the node's title and the three other inputs to
    // tell which one broke.
    for (const auto& c : cases)
        EXPECT_EQ(SliderVisible(c.node, c.view, c.mode, c.pending), c.visible)
            << (c.node ? c.node->GetTitle().toStdString() : "none") << int(c.view) << c.mode << c.pending;
    // The two ends of the slider's range. A position between them is checked through the frame in
    // LowerBarViewDropDownSliderAndSearchBox, where 20 gives thumbnails of 80 by 80.
    EXPECT_EQ(ThumbnailSizeOf(SLIDER_MIN), 48);
    EXPECT_EQ(ThumbnailSizeOf(SLIDER_MAX), 96);
}

// The parent keeps its closing slash, so the result can be used as a folder path again: "/a/b/"
// gives "/a/" and that gives "/". For the help items the test covers which are offered, in what
// order, and how a link gets its id.
TEST_F(FrameBarDecisions, ParentFoldersAndHelpItems)
{
    EXPECT_EQ(ParentFolder(QStringLiteral("/a/b/")), QStringLiteral("/a/"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/a/")), QStringLiteral("/"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/r/x/")), QStringLiteral("/r/"));

    // One link more than there are ids. Link i gets ID_SERVICE_LINK_FIRST + i, and Link 10 lands
    // on ID_SERVICE_LINK_LAST, so Link 11 has no id left and is dropped. With the reset in front
    // that makes 1 + 11 = 12 items.
    std::vector<std::pair<QString, QString>> links;
    for (int i = 0; i < 12; ++i)
        links.emplace_back(QStringLiteral("Link %1").arg(i), QStringLiteral("https://example.com/%1").arg(i));
    const QString reset = QStringLiteral("https://example.com/reset");
    const std::vector<HelpItem> items = HelpItems(true, reset, links);
    ASSERT_EQ(items.size(), 12u) << "the reset and eleven of twelve links";
    EXPECT_EQ(items.front(), (HelpItem{ID_PASSWORD_RESET, QStringLiteral("&Forgot Password")}));
    EXPECT_EQ(items[1], (HelpItem{ID_SERVICE_LINK_FIRST, QStringLiteral("Link 0")}));
    EXPECT_EQ(items.back(), (HelpItem{ID_SERVICE_LINK_LAST, QStringLiteral("Link 10")}));
    // The reset needs both the flag and a page. Here the page is there and the flag is off; the
    // last check of this test has the flag on and no page. Neither gives an item.
    EXPECT_TRUE(HelpItems(false, reset, {}).empty());

    // Links that would not open are not offered; the others keep their ids.
    const std::vector<std::pair<QString, QString>> mixed = {
        {QStringLiteral("Local"), QStringLiteral("file:///etc/passwd")},
        {QStringLiteral("Help"), QStringLiteral("https://help.example/start?a=1")},
        {QStringLiteral("Mail"), QStringLiteral("mailto:help@example.com")},
        {QStringLiteral("Hostless"), QStringLiteral("http:/nohost")},
        {QStringLiteral("Plain"), QStringLiteral("http://example.com/")}};
    // The id counts the link's place in the list it came in, not in the menu: Help is at index 1
    // and Plain at index 4, although they end up side by side. Numbering the items after the
    // filter would make a command open another link. The reset's page passes the same filter, so
    // its file: address drops that item as well.
    EXPECT_EQ(HelpItems(true, QStringLiteral("file:///etc/reset"), mixed),
              (std::vector<HelpItem>{{ID_SERVICE_LINK_FIRST + 1, QStringLiteral("Help")},
                                     {ID_SERVICE_LINK_FIRST + 4, QStringLiteral("Plain")}}));
    EXPECT_TRUE(HelpItems(true, QString(), {}).empty()) << "a reset without its page";
}

// A list starts with the node list's entry. The current node comes next, unfolded into its
// folders, and the other nodes follow closed, in the order of `all`. The selected index points
// into the finished list, so it moves with each folder that is put in before it.
TEST_F(FrameBarDecisions, AddressEntriesForEveryKindOfPlace)
{
    const auto disk = makeNode(1, 9, QStringLiteral("Disk"));
    const auto phone = makeNode(1, 1, QStringLiteral("Phone"));
    const auto shared = makeNode(2, 0, QStringLiteral("Shared"), QStringLiteral("/r/"));
    const auto ticket = makeNode(3, 0, QStringLiteral("Ticket"), QStringLiteral("/t/"));
    const std::vector<std::shared_ptr<CTvnNode>> all = {disk, phone, shared, ticket};
    // Stands in for the question whether a folder is synchronized. It says yes to one path, so
    // "/Sync/a/" is expected with image 2 while "/Documents/a/" keeps the plain folder's image 1.
    const auto sync = [](const QString& folder) { return folder == QLatin1String("/Sync/a/"); };
    // The entries below an open disk, whatever its path. With the node list at 0 and the disk at 1
    // they take the indexes 2 to 7: Documents 2, Movies 3, Music 4, Photos 5, Sync 6, Trash 7. The
    // anchors in the table below count on this order.
    const QString fixed[] = {QStringLiteral("2|/Documents/|4|2"), QStringLiteral("2|/Movies/|5|2"),
                             QStringLiteral("2|/Music/|6|2"),     QStringLiteral("2|/Photos/|7|2"),
                             QStringLiteral("2|/Sync/|2|2"),      QStringLiteral("3|Trash|3|2")};
    // The nodes after the disk, closed. Kind and image differ by node type, while the indent is 1
    // for each node and 2 for the folders under one.
    const QStringList others = {QStringLiteral("1|Phone|12|1"), QStringLiteral("4|Shared|10|1"),
                                QStringLiteral("6|Ticket|11|1")};

    // No node: the node list and every node; the node list selected.
    AddressBar::Fill fill = AddressBar::Entries(nullptr, all, QStringLiteral("/"), false, sync);
    EXPECT_EQ(entryTexts(fill), (QStringList{QStringLiteral("0|Account Settings|0|0"), QStringLiteral("1|Disk|20|1")} +
                                 others));
    EXPECT_EQ(fill.selected, 0);

    // Each row gives a path and what it adds to the fixed list. "/" and the empty path add nothing
    // and select the disk itself. "Documents/a" shows that missing slashes are supplied before the
    // entries are made.
    const struct {
        const char* path;
        bool trash;
        QStringList inserted; // after entry `anchor`
        // An index into the list before the insertion. With no inserted entries it has no effect,
        // so those rows may hold whatever is handy.
        int anchor;
        // An index into the list after the insertion; where folders were inserted it is the last
        // of them. "/Documents/a/b/" has anchor 2 and adds two entries at 3 and 4, so 4 is
        // selected. "/x/y/" hangs below the trash at 7 and ends at 9.
        int selected;
    } disks[] = {
        {"/", false, {}, 0, 1},
        {"", false, {}, 0, 1},
        {"/Documents/", false, {}, 2, 2},
        {"/Documents/a/b/", false, {QStringLiteral("2|/Documents/a/|1|2"), QStringLiteral("2|/Documents/a/b/|1|2")}, 2, 4},
        {"Documents/a", false, {QStringLiteral("2|/Documents/a/|1|2")}, 2, 3},
        {"/Sync/a/", false, {QStringLiteral("2|/Sync/a/|2|2")}, 6, 7},
        {"/Trash/", true, {}, 0, 7},
        // Outside the fixed folders a path hangs below the trash.
        {"/x/y/", false, {QStringLiteral("2|/x/|1|2"), QStringLiteral("2|/x/y/|1|2")}, 7, 9},
    };
    for (const auto& c : disks) {
        fill = AddressBar::Entries(disk.get(), all, QString::fromLatin1(c.path), c.trash, sync);
        QStringList expected = {QStringLiteral("0|Account Settings|0|0"), QStringLiteral("1|Disk|20|1")};
        for (const QString& entry : fixed)
            expected << entry;
        // Each further folder goes one place lower than the one before, which keeps parents above
        // their children.
        for (int i = 0; i < c.inserted.size(); ++i)
            expected.insert(c.anchor + 1 + i, c.inserted[i]);
        expected += others;
        EXPECT_EQ(entryTexts(fill), expected) << c.path;
        EXPECT_EQ(fill.selected, c.selected) << c.path;
    }

    // A device: MyStorage and public_html; other paths below public_html.
    fill = AddressBar::Entries(phone.get(), all, QStringLiteral("/MyStorage/a/"), false, nullptr);
    // The phone is second in `all`, but as the current node it moves up to index 1, before the
    // disk. The folder of the path goes in below /MyStorage/, not at the end. No sync callback is
    // given here, and the folder has the plain image 1.
    EXPECT_EQ(entryTexts(fill).mid(0, 5),
              (QStringList{QStringLiteral("0|Account Settings|0|0"), QStringLiteral("1|Phone|12|1"),
                           QStringLiteral("2|/MyStorage/|8|2"), QStringLiteral("2|/MyStorage/a/|1|2"),
                           QStringLiteral("2|/public_html/|9|2")}));
    EXPECT_EQ(fill.selected, 3);
    // A path outside both fixed folders comes after /public_html/, which is at 3, so the new entry
    // is 4 and is the one selected.
    fill = AddressBar::Entries(phone.get(), all, QStringLiteral("/other/"), false, nullptr);
    EXPECT_EQ(entryTexts(fill).at(4), QStringLiteral("2|/other/|1|2"));
    EXPECT_EQ(fill.selected, 4);

    // A shared folder rooted at /r/: a relative path is put inside the root.
    fill = AddressBar::Entries(shared.get(), all, QStringLiteral("a/b"), false, nullptr);
    // "a/b" becomes "/r/a/b/", and each step below the root gets an entry. The root "/r/" has none
    // of its own, since the node's entry stands for it. Folders of a shared node have kind 5 and
    // the node's image 10.
    EXPECT_EQ(entryTexts(fill).mid(0, 4),
              (QStringList{QStringLiteral("0|Account Settings|0|0"), QStringLiteral("4|Shared|10|1"),
                           QStringLiteral("5|/r/a/|10|2"), QStringLiteral("5|/r/a/b/|10|2")}));
    EXPECT_EQ(fill.selected, 3);
    fill = AddressBar::Entries(ticket.get(), all, QStringLiteral("/t/"), false, nullptr);
    // The path equals the ticket's root, so no folder is added and the node itself is selected.
    // What follows from index 2 on is the other nodes in their old order, without the ticket that
    // moved to the front.
    EXPECT_EQ(fill.selected, 1);
    EXPECT_EQ(entryTexts(fill).mid(2),
              (QStringList{QStringLiteral("1|Disk|20|1"), QStringLiteral("1|Phone|12|1"), QStringLiteral("4|Shared|10|1")}));
    // A leading slash does not lead out of the root: "/x" is taken as a path inside "/r/" and also
    // gets its closing slash.
    EXPECT_EQ(AddressBar::NormalisePath(QStringLiteral("/r/"), QStringLiteral("/x")), QStringLiteral("/r/x/"));
    EXPECT_FALSE(AddressBar::Image(1).isNull());
    EXPECT_FALSE(AddressBar::Image(22).isNull());
}

// The text before a colon names the node and the rest is the path, with "/" when the rest is
// empty. Without a colon the current node decides: if there is one, "Phone/x" is a path on it,
// though a node called Phone exists. With no current node a bare title opens that node, and "a/b"
// leads nowhere.
TEST_F(ShellFrameTest, TypedAddressesNameANodeAFolderOrTheTrash)
{
    ASSERT_TRUE(nodes.AddNode(makeNode(1, 1, QStringLiteral("Phone"))));
    // Fetched from the list so that it can serve as the current node in the last row. It is no
    // online disk, and there "/Trash/" must stay an ordinary folder path.
    const std::shared_ptr<CTvnNode> phone = nodes.LookupNode(QStringLiteral("Phone"));
    const struct {
        const char* text;
        const CTvnNode* current;
        // The expected kind, title and path. An unknown node keeps both parts as typed, the trash
        // carries no path, and the default value stands for a text that names no place.
        TypedAddress target;
    } cases[] = {
        {"Phone:/a/b", nullptr, {TypedAddress::Folder, QStringLiteral("Phone"), QStringLiteral("/a/b")}},
        {"Phone:", nullptr, {TypedAddress::Folder, QStringLiteral("Phone"), QStringLiteral("/")}},
        {"Phone", nullptr, {TypedAddress::Folder, QStringLiteral("Phone"), QStringLiteral("/")}},
        {"Nobody:/a", node.get(), {TypedAddress::UnknownNode, QStringLiteral("Nobody"), QStringLiteral("/a")}},
        {"a/b", node.get(), {TypedAddress::Folder, title, QStringLiteral("a/b")}},
        {"Phone/x", node.get(), {TypedAddress::Folder, title, QStringLiteral("Phone/x")}},
        {"a/b", nullptr, {}},
        // The trash's name opens the online disk's trash, and a folder elsewhere.
        {"/Trash/", node.get(), {TypedAddress::Trash, title, {}}},
        {"Trash", node.get(), {TypedAddress::Trash, title, {}}},
        {"Phone:/Trash/", nullptr, {TypedAddress::Folder, QStringLiteral("Phone"), QStringLiteral("/Trash/")}},
        {"/Trash/", phone.get(), {TypedAddress::Folder, QStringLiteral("Phone"), QStringLiteral("/Trash/")}},
    };
    // Kept out of the table because the fixture makes a new title for each test, while the rows
    // hold string literals. It is the one form that reaches the trash with no current node.
    QString diskTrash = title + QStringLiteral(":/Trash/");
    EXPECT_EQ(ParseAddress(diskTrash, &nodes, nullptr), (TypedAddress{TypedAddress::Trash, title, {}}));
    for (const auto& c : cases)
        EXPECT_EQ(ParseAddress(QString::fromUtf8(c.text), &nodes, c.current), c.target) << c.text;
}

// Walks through the nodes and looks at the bars after each step. The bars are read without running
// the event loop in between, so they must have changed by the time ShowNodeFolder returns.
TEST_F(ShellFrameTest, EachKindOfNodeShowsItsOwnToolBarAndTheLowerOne)
{
    // Titles of their own: the node database outlives each test's node list.
    const QString phone = QStringLiteral("Bars phone"), shared = QStringLiteral("Bars shared"),
                  ticket = QStringLiteral("Bars ticket");
    ASSERT_TRUE(nodes.AddNode(makeNode(1, 1, phone)));
    ASSERT_TRUE(nodes.AddNode(makeNode(2, 0, shared)));
    ASSERT_TRUE(nodes.AddNode(makeNode(3, 0, ticket)));
    // Names the visible bars, upper ones first and the lower one last. Comparing the whole list
    // proves at the same time that the bars of the other kinds are hidden.
    const auto shown = [this] {
        QStringList names;
        for (UpperBar bar : {UpperBar::Device, UpperBar::Disk, UpperBar::Ticket})
            if (frame->ToolBar(bar)->isVisible())
                names << frame->ToolBar(bar)->objectName();
        if (frame->LowerToolBar()->isVisible())
            names << frame->LowerToolBar()->objectName();
        return names;
    };
    EXPECT_TRUE(shown().isEmpty()) << "the node list has no tool bar";
    EXPECT_TRUE(frame->MainBand()->isVisible());
    // The ticket comes twice, around the shared folder, and the disk is first and last, so each
    // bar is also tested on its return after another one took its place.
    const struct {
        QString title;
        const char* bar;
    } cases[] = {{title, "diskToolBar"},
                 {ticket, "ticketToolBar"},
                 {shared, "deviceToolBar"},
                 {ticket, "ticketToolBar"},
                 {phone, "deviceToolBar"},
                 {title, "diskToolBar"}};
    for (const auto& c : cases) {
        frame->ShowNodeFolder(c.title, QStringLiteral("/"));
        EXPECT_EQ(shown(), (QStringList{QString::fromLatin1(c.bar), QStringLiteral("lowerToolBar")})) << c.title.toStdString();
        // The listing is of no interest here. It is ended before the next node is shown, so that
        // no late answer mixes into the following step.
        frame->AbortListing();
    }
    frame->ShowNodeList();
    EXPECT_TRUE(shown().isEmpty());
}

// Follows one bar through its states: buttons without storage figures, the figures arriving by
// message, and a button that starts disabled and is enabled once the application has its window.
TEST_F(ShellFrameTest, TheOnlineDisksBarCarriesItsButtonsAndFigures)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    QToolBar* bar = frame->ToolBar(UpperBar::Disk);
    QStringList labelsShown;
    // Separators are skipped, and so are actions without a command id, such as the ones QToolBar
    // makes for the widgets put into it. The labels that remain are the real buttons in their
    // order.
    for (QAction* action : bar->actions())
        if (!action->isSeparator() && action->data().toInt())
            labelsShown << action->text();
    EXPECT_EQ(labelsShown, (QStringList{QStringLiteral("Go up"), QStringLiteral("Synchronize"),
                                        QStringLiteral("Node properties"), QStringLiteral("Access tickets"),
                                        QStringLiteral("Operation history"), QStringLiteral("Backup tool"),
                                        QStringLiteral("Trash")}));
    for (QAction* action : bar->actions()) {
        if (!action->isSeparator() && action->data().toInt()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }
    EXPECT_TRUE(frame->UsedSpaceBar()->isVisible());
    EXPECT_EQ(frame->UsedSpaceBar()->SizeText(), QStringLiteral("N/A"));

    // The figures arrive: the bar of the node shown follows.
    CTvnStorageInfo storage;
    // 5 of 10 units of 2^30 bytes are in use, so the bar must come to stand at 50.
    storage.m_maxSize = 10ull << 30;
    storage.m_usedSize = 5ull << 30;
    // The message is queued, so the test has to wait for its effect. The figures carry the title
    // of their node, and the bar takes them because that node is the one shown.
    platform::postMessage(frame, platform::WindowMessage::withValue(WM_TVN_NODE_STORAGE_SIZE, NodeStorageSize{title, storage}));
    EXPECT_TRUE(pumpUntil([this] { return frame->UsedSpaceBar()->Bar()->value() == 50; }));
    EXPECT_NE(frame->UsedSpaceBar()->SizeText(), QStringLiteral("N/A"));

    // A tool window's button follows the application's rule; Synchronize asks the
    // application for the node's sync.
    QAction* history = nullptr;
    // Found by its command id, which does not depend on the language as the label does.
    for (QAction* action : bar->actions())
        if (action->data().toInt() == ExplorerCommand::BAR_OPERATION_HISTORY)
            history = action;
    ASSERT_TRUE(history);
    EXPECT_FALSE(history->isEnabled());
    app.enabledAppCommands.insert(ID_OPERATION_HISTORY);
    // Adding the command to the fake application's set does not itself tell the bar. The test
    // reloads the folder so that the buttons take their states again, and reads the button after
    // the listing has ended.
    frame->RunCommand(ExplorerCommand::RELOAD);
    ASSERT_TRUE(listed());
    EXPECT_TRUE(history->isEnabled());
    // The button has a command id of its own, BAR_OPERATION_HISTORY; what reaches the application
    // is ID_OPERATION_HISTORY.
    history->trigger();
    EXPECT_EQ(app.appCommands.back(), ID_OPERATION_HISTORY);
    frame->RunCommand(ExplorerCommand::BAR_SYNCHRONIZE);
    // The sync is asked for by address, the node's title followed by a colon, not by the bare
    // title.
    EXPECT_EQ(app.syncs, QStringList{title + QStringLiteral(":")});
}

// Takes three steps up, each in a different way: the bar's command, Alt+Up and BackSpace. They
// must all lead through the same places, from /Photos/2024/ to /Photos/, to the root and then to
// the node list.
TEST_F(ShellFrameTest, GoUpLeadsToTheParentThenTheNodeList)
{
    files.tree(QString::fromLatin1(Login)).addFolder(QStringLiteral("/Photos/2024"));
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Photos/2024/")));
    ASSERT_TRUE(listed());
    frame->RunCommand(ExplorerCommand::BAR_UP_DISK);
    // The path is awaited before listed(), because listed() asks only whether a listing is running
    // and would also hold before the step up has begun.
    ASSERT_TRUE(pumpUntil([this] { return frame->FolderView()->GetCurrentPath() == QLatin1String("/Photos/"); }));
    ASSERT_TRUE(listed());
    // Alt+Up, then BackSpace while the list has the focus.
    QApplication::setActiveWindow(frame);
    // Keys go to the widget with the focus, and a widget gets the focus only inside the active
    // window, hence the activation first. The widget is asked for again after the next listing and
    // not kept.
    QWidget* list = frame->FolderView()->CurrentView();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(pumpUntil([this] { return frame->FolderView()->GetCurrentPath() == QLatin1String("/"); }));
    ASSERT_TRUE(listed());
    list = frame->FolderView()->CurrentView();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(frame->ActiveView(), frame->NodeView()) << "up from the root is the node list";
}

// Uses the address bar in its three ways: as a display that follows the frame, as a list to pick
// from and as a line to type into. The last part checks that a failed address restores both the
// folder and the text.
TEST_F(ShellFrameTest, TheAddressBarListsThePlaceAndOpensWhatIsPickedOrTyped)
{
    files.tree(QString::fromLatin1(Login)).addFolder(QStringLiteral("/Photos/2024"));
    CAddressBar* bar = frame->AddressBar();
    EXPECT_EQ(bar->Entry(bar->SelectedIndex()).kind, AddressEntry::NODE_LIST);
    // The fixture has one node, so the bar holds the node list at 0 and the node at 1. Both
    // indexes stay the same when the node unfolds its folders, and the picks below rely on that.
    EXPECT_EQ(bar->GetEntryCount(), 2);

    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Photos/2024/")));
    ASSERT_TRUE(listed());
    EXPECT_EQ(bar->currentText(), QStringLiteral("/Photos/2024/"));
    EXPECT_EQ(bar->Entry(bar->SelectedIndex()).kind, AddressEntry::DEVICE_FOLDER);
    // Picking the node lists its root; picking the node list shows it.
    frame->OnAddressPicked(1);
    ASSERT_TRUE(listed());
    EXPECT_EQ(frame->FolderView()->GetCurrentPath(), QStringLiteral("/"));
    frame->OnAddressPicked(0);
    EXPECT_EQ(frame->ActiveView(), frame->NodeView());

    // Typed: "title:/path" from the node list, then a path of the node shown.
    // Ctrl+L and F6 put the focus into the address.
    QApplication::setActiveWindow(frame);
    for (const QKeyCombination key : {Qt::CTRL | Qt::Key_L, QKeyCombination(Qt::Key_F6)}) {
        // The focus goes back into the list in each round. Without this the second key would pass
        // with the focus that the first one had set.
        frame->NodeView()->CurrentView()->setFocus();
        QTest::keyClick(frame->NodeView()->CurrentView(), key.key(), key.keyboardModifiers());
        // An editable combo box keeps the focus itself and hands its keys to its line.
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == bar || focus == bar->lineEdit()) << (focus ? focus->metaObject()->className() : "none");
    }
    bar->setEditText(title + QStringLiteral(":/Photos"));
    QTest::keyClick(bar, Qt::Key_Return); // where a person's key goes: the box holds the focus
    ASSERT_EQ(frame->ActiveView(), frame->FolderView());
    ASSERT_TRUE(listed());
    EXPECT_EQ(frame->FolderView()->GetCurrentPath(), QStringLiteral("/Photos/"));
    // The path counts from the node's root, not from the folder shown. From /Photos/ this opens
    // /Photos/2024/ and not /Photos/Photos/2024/.
    frame->NavigateToAddress(QStringLiteral("Photos/2024"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(frame->FolderView()->GetCurrentPath(), QStringLiteral("/Photos/2024/"));

    // An unknown node: message 2054, and the window lists what it showed.
    std::vector<int> asked;
    // Takes the place of the message box, which would wait for a person. It notes the text's id
    // and answers OK.
    frame->SetAskHook([&](int textId) {
        asked.push_back(textId);
        return int(ITvnShellViewHost::AnswerOk);
    });
    frame->NavigateToAddress(QStringLiteral("Nobody:/x/"));
    EXPECT_EQ(asked, std::vector<int>{2054});
    ASSERT_TRUE(listed());
    EXPECT_EQ(frame->FolderView()->GetCurrentPath(), QStringLiteral("/Photos/2024/"));
    EXPECT_EQ(bar->currentText(), QStringLiteral("/Photos/2024/"));
}

// Several folders of a typed path can be missing. For "/Photos/a/b/c/" neither c, b nor a exists
// and the frame ends in /Photos/, yet the message must come once and not for each missing step.
TEST_F(ShellFrameTest, AMistypedAddressIsToldOnceThenTheNearestFolderThatExistsOpens)
{
    std::vector<int> asked;
    frame->SetAskHook([&](int textId) {
        asked.push_back(textId);
        return int(ITvnShellViewHost::AnswerOk);
    });
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    CAddressBar* bar = frame->AddressBar();
    QApplication::setActiveWindow(frame);
    const struct {
        const char* typed;
        const char* opened;
    } cases[] = {
        {"/Nope/doesnotexist", "/"},
        {"/Photos/a/b/c/", "/Photos/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The count starts again for each row, so that one message per address is what the
        // comparison below asks for.
        asked.clear();
        frame->FolderView()->CurrentView()->setFocus();
        QTest::keyClick(frame->FolderView()->CurrentView(), Qt::Key_L, Qt::ControlModifier);
        bar->setEditText(QString::fromUtf8(c.typed));
        QTest::keyClick(bar, Qt::Key_Return);
        const QString opened = QString::fromUtf8(c.opened);
        // The path and the end of the navigation are awaited together, since either could hold for
        // a moment while the frame is still on its way up.
        ASSERT_TRUE(pumpUntil([&] {
            return frame->FolderView()->GetCurrentPath() == opened && !frame->FolderView()->IsNavigating();
        }));
        // Gives a second message the time to appear. Checking right after the folder opened would
        // miss one that is still queued.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(asked, std::vector<int>{205});
        EXPECT_EQ(frame->ActiveView(), frame->FolderView());
        EXPECT_EQ(frame->FolderView()->GetCurrentPath(), opened);
    }
}

// Sends the service's record, sends it again and then sends an empty one, and reads the whole menu
// after these steps. The items must not double, must follow the filter for web links, and must go
// away with the record.
TEST_F(ShellFrameTest, TheHelpMenuCarriesTheServicesItemsOnce)
{
    CTvnShellSettings settings;
    // The frame stores the record through this pointer, and the check of GetEnablePasswordReset
    // below reads it back from here.
    app.settings = &settings;
    QMenu* help = frame->MenuOf(9712);
    ASSERT_TRUE(help);
    EXPECT_EQ(helpIds(help), (std::vector<int>{ID_CHECK_FOR_UPDATES, 0, ShellFrame::ID_ABOUT}));

    CTvnDiskOemInfo info;
    info.m_bEnablePasswordReset = true;
    info.m_strPasswordResetLink = QStringLiteral("https://example.com/reset");
    for (int i = 0; i < 12; ++i)
        info.m_additionalLinks.emplace_back(QStringLiteral("Plans & Prices %1").arg(i),
                                            i == 0 ? QStringLiteral("file:///etc/passwd")
                                                   : QStringLiteral("https://example.com/%1").arg(i));
    // Delivers the record with sendEvent, which returns after the frame has handled it, so the
    // checks can follow without waiting. Each call sends a copy of its own.
    const auto post = [this](const CTvnDiskOemInfo& record) {
        platform::MessageEvent event(platform::WindowMessage::withValue(WM_TVN_OEM_INFO, CTvnDiskOemInfo(record)));
        QCoreApplication::sendEvent(frame, &event);
    };
    post(info);
    post(info);
    // The file: link would not open: it is not offered, and keeps its id.
    std::vector<int> expected = {ID_CHECK_FOR_UPDATES, 0, ID_PASSWORD_RESET};
    // Of the twelve links the first is a file: address and the twelfth is beyond the last id,
    // which leaves the ten ids from FIRST + 1 to LAST.
    for (int id = ID_SERVICE_LINK_FIRST + 1; id <= ID_SERVICE_LINK_LAST; ++id)
        expected.push_back(id);
    // The service's items get a separator of their own before About; the one after the update
    // check was there from the start.
    expected.insert(expected.end(), {0, ShellFrame::ID_ABOUT});
    EXPECT_EQ(helpIds(help), expected) << "stored, shown once, the web links of the first eleven";
    EXPECT_TRUE(settings.GetEnablePasswordReset());
    EXPECT_FALSE(frame->ActionOf(ID_SERVICE_LINK_FIRST));
    ASSERT_TRUE(frame->ActionOf(ID_SERVICE_LINK_FIRST + 1));
    // In an action's text a single & marks the access key, so one in a link's name has to be
    // doubled to be shown as itself.
    EXPECT_EQ(frame->ActionOf(ID_SERVICE_LINK_FIRST + 1)->text(), QStringLiteral("Plans && Prices 1"));
    // The links are the application's commands.
    app.enabledAppCommands.insert(ID_SERVICE_LINK_FIRST + 1);
    emit help->aboutToShow(); // as when a person opens the menu
    // QAction::trigger has no effect on a disabled action. The command therefore has to be allowed
    // first and the menu's opening signal sent, which lets the item take its new state.
    frame->ActionOf(ID_SERVICE_LINK_FIRST + 1)->trigger();
    ASSERT_FALSE(app.appCommands.empty());
    EXPECT_EQ(app.appCommands.back(), ID_SERVICE_LINK_FIRST + 1);

    CTvnDiskOemInfo none;
    post(none);
    // An empty record takes the reset, the links and their separator out again, back to the menu
    // as it was at the start.
    EXPECT_EQ(helpIds(help), (std::vector<int>{ID_CHECK_FOR_UPDATES, 0, ShellFrame::ID_ABOUT}));
    app.enabledAppCommands.insert(ID_CHECK_FOR_UPDATES);
    emit help->aboutToShow();
    frame->ActionOf(ID_CHECK_FOR_UPDATES)->trigger();
    ASSERT_FALSE(app.appCommands.empty());
    EXPECT_EQ(app.appCommands.back(), ID_CHECK_FOR_UPDATES);
}

// Covers the lower bar's controls one after the other in the same folder: the new folder button,
// the view drop-down with the slider, and the search box.
TEST_F(ShellFrameTest, LowerBarViewDropDownSliderAndSearchBox)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    QAction* newFolder = nullptr;
    for (QAction* action : frame->LowerToolBar()->actions())
        if (action->data().toInt() == ExplorerCommand::BAR_NEW_FOLDER)
            newFolder = action;
    ASSERT_TRUE(newFolder);
    EXPECT_TRUE(newFolder->isEnabled()) << "the folder view's rule for a new folder";

    // The drop-down checks the mode shown and switches it; the slider shows in
    // large icons only and sizes the thumbnails.
    frame->RunCommand(ExplorerCommand::DETAILS);
    QMenu* views = frame->ViewDropDown();
    // The opening signal makes the drop-down set its check marks. The loop then demands that
    // Details is checked and each other mode is not.
    emit views->aboutToShow();
    for (QAction* action : views->actions())
        EXPECT_EQ(action->isChecked(), action->data().toInt() == ExplorerCommand::DETAILS) << action->data().toInt();
    EXPECT_FALSE(frame->ThumbnailSlider()->isVisible());
    for (QAction* action : views->actions())
        if (action->data().toInt() == ExplorerCommand::LARGE_ICONS)
            action->trigger();
    EXPECT_EQ(frame->FolderView()->GetViewMode(), CTvnShellView::MODE_LARGE_ICONS);
    // The slider is awaited, not expected at once; its rule also hides it while a listing is
    // pending.
    ASSERT_TRUE(pumpUntil([this] { return frame->ThumbnailSlider()->isVisible(); }));
    frame->ThumbnailSlider()->setValue(20);
    EXPECT_EQ(frame->FolderView()->GetThumbnailSize(), QSize(80, 80));
    frame->RunCommand(ExplorerCommand::DETAILS);
    EXPECT_FALSE(frame->ThumbnailSlider()->isVisible());

    // The search box waits for the search window's rule and a running search.
    EXPECT_FALSE(frame->SearchBox()->isEnabled());
    app.enabledAppCommands.insert(ID_FIND_FILES);
    // As with the history button, the new permission shows after the folder is listed again.
    frame->RunCommand(ExplorerCommand::RELOAD);
    ASSERT_TRUE(listed());
    ASSERT_TRUE(frame->SearchBox()->isEnabled());
    frame->SearchBox()->setText(QStringLiteral("*.txt"));
    QTest::keyClick(frame->SearchBox(), Qt::Key_Return);
    // The pattern reaches the application as typed; the frame does not interpret the asterisk.
    EXPECT_EQ(app.searches, QStringList{QStringLiteral("*.txt")});
    // While a search runs the box is closed, although its command is still allowed. Both messages
    // are sent directly, so the state is right as soon as sendEvent returns.
    platform::MessageEvent started{platform::WindowMessage(WM_TVN_FILESEARCH_START)};
    QCoreApplication::sendEvent(frame, &started);
    EXPECT_FALSE(frame->SearchBox()->isEnabled());
    platform::MessageEvent finished{platform::WindowMessage(WM_TVN_FILESEARCH_FINISH)};
    QCoreApplication::sendEvent(frame, &finished);
    EXPECT_TRUE(frame->SearchBox()->isEnabled());
}
