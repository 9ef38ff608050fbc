/*
 * Tests the tray control window: how it cuts and edits its texts, builds its menu, turns its icon
 * during a sync and passes on commands and sync requests. A host double supplies nodes and flags
 * and records what the window asks for, while the fake tray backend records icon calls and lets a
 * test play a click. Messages are posted, so the tests run the event queue before they compare
 * their effects. The QtTray tests use the real Qt backend without a tray and a real QMenu.
 */
#include "support/AppDoubles.h"
#include "support/TestHelpers.h"

#include "app/application/AppMessages.h"
#include "app/application/TvnCtrlWnd.h"
#include "app/application/TvnMultiTopApp.h"
#include "core/actions/TvnSyncManagerInterfaces.h"
#include "core/transfer/TvnFileTransferInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

using testsupport::FakeShellFrame;
using testsupport::FakeTrayBackend;

using testsupport::pumpEvents;

namespace {

// The public fields are partly input, such as the nodes and the syncing flag, and partly a record
// of what the window asked for, in `syncs` and `opened`. A FakeShellFrame built on `frames`
// becomes the main frame that GetMainFrame() returns.
class Host : public ICtrlWndHost {
public:
    std::vector<MenuNode> LoadMenuNodes() override { return nodes; }
    bool IsSyncInProgress() override { return syncing; }
    bool IsExitEnabled() override { return exitEnabled; }
    // Takes the main frame's command numbers, not the tray's; with the set empty every command is
    // enabled.
    bool IsCommandEnabled(int id) const override { return disabledCommands.count(id) == 0; }
    void StartNodeSyncByTitle(const QString& title, const QString& subPath, bool silent, bool force) override
    {
        // The flags print as 1 or 0: a silent, unforced start of "Disk" at "/Sync/a/" becomes
        // "Disk|/Sync/a/|1|0".
        syncs.push_back(QStringLiteral("%1|%2|%3|%4").arg(title, subPath).arg(silent).arg(force));
    }
    ITvnShellFrame* GetMainFrame() override { return frames.GetMainFrame(); }
    void OpenNewFolder(const QString& title, const QString& path) override { opened.push_back(title + path); }

    std::vector<MenuNode> nodes;
    bool syncing = false;
    bool exitEnabled = true;
    std::set<int> disabledCommands;
    std::vector<QString> syncs;
    std::vector<QString> opened;
    CTvnMultiTopApp frames;
};

class CtrlWnd : public ::testing::Test {
protected:
    // The window owns the backend, so the test keeps its own pointer to the shared state to read
    // calls and fire handlers. Create() already records three calls, which a test clears or
    // expects first.
    CtrlWnd() : shared(std::make_shared<FakeTrayBackend::Shared>()), wnd(host, std::make_unique<FakeTrayBackend>(shared))
    {
        wnd.Create();
    }
    // Declared before the window, as is the shared state, since the window is built from both:
    // they are constructed first and destroyed after it.
    Host host;
    std::shared_ptr<FakeTrayBackend::Shared> shared;
    CTvnCtrlWnd wnd;
};

// A text at its limit stays whole; one character more cuts it to `keep` characters plus three
// dots, so 128 becomes 124 + 3 = 127, the limit again.
TEST(CtrlWndText, CutTable)
{
    struct Case {
        int length;
        int limit;
        int keep;
        int shown; // characters shown, "..." included
    };
    const std::vector<Case> cases = {
        {127, 127, 124, 127}, {128, 127, 124, 127}, {63, 63, 60, 63}, {64, 63, 60, 63},
        {255, 255, 252, 255}, {256, 255, 252, 255}, {0, 127, 124, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const QString text(c.length, QLatin1Char('x'));
        const QString cut = CTvnCtrlWnd::CutText(text, c.limit, c.keep);
        EXPECT_EQ(cut.size(), c.shown);
        EXPECT_EQ(cut.endsWith(QStringLiteral("...")), c.length > c.limit);
    }
}

// The action replaces what follows the last line break and ends in a blank; the percentage
// replaces what follows the last blank. That closing blank keeps the percentage from eating into
// an action that has blanks itself, such as "Up a".
TEST(CtrlWndText, ActionAndProgressReplaceTheLastPart)
{
    const QString starting = QStringLiteral("Velmora\nSynchronizing \"N\" ...\n");
    const QString withAction = CTvnCtrlWnd::ToolTipWithAction(starting, QStringLiteral("Up a"));
    EXPECT_EQ(withAction, QStringLiteral("Velmora\nSynchronizing \"N\" ...\nUp a "));
    const QString p42 = CTvnCtrlWnd::ToolTipWithProgress(withAction, QStringLiteral("42%"));
    EXPECT_EQ(p42, QStringLiteral("Velmora\nSynchronizing \"N\" ...\nUp a 42%"));
    EXPECT_EQ(CTvnCtrlWnd::ToolTipWithProgress(p42, QStringLiteral("43%")),
              QStringLiteral("Velmora\nSynchronizing \"N\" ...\nUp a 43%"));
    EXPECT_EQ(CTvnCtrlWnd::ToolTipWithAction(p42, QStringLiteral("Down b")),
              QStringLiteral("Velmora\nSynchronizing \"N\" ...\nDown b "));
    // No line break / no blank: unchanged.
    EXPECT_EQ(CTvnCtrlWnd::ToolTipWithAction(QStringLiteral("Velmora"), QStringLiteral("x")), QStringLiteral("Velmora"));
    EXPECT_EQ(CTvnCtrlWnd::ToolTipWithProgress(QStringLiteral("Velmora"), QStringLiteral("1%")), QStringLiteral("Velmora"));
    // The ampersands that escaping the angle brackets adds are not escaped again.
    EXPECT_EQ(CTvnCtrlWnd::PlainBalloonText(QStringLiteral("<a href=x>&</a>")),
              QStringLiteral("&lt;a href=x&gt;&amp;&lt;/a&gt;"));
}

std::vector<QString> texts(const TrayMenuModel& menu)
{
    std::vector<QString> out;
    for (const TrayMenuItem& item : menu)
        out.push_back(item.kind == TrayMenuItem::Separator ? QStringLiteral("-") : item.text);
    return out;
}

TEST(CtrlWndMenu, ModelWithoutAndWithNodes)
{
    const std::vector<QString> bare{"New Window", "-", "Find Files", "Synchronize All Nodes", "Backup Tool",
                                    "Operation History", "Access Ticket List", "Opened Files List", "-",
                                    "Exit Application"};
    EXPECT_EQ(texts(CTvnCtrlWnd::MenuModel({}, false, true)), bare);

    std::vector<ICtrlWndHost::MenuNode> nodes;
    for (int i = 0; i < 25; ++i)
        nodes.push_back({QStringLiteral("Node %1").arg(i, 2, 10, QLatin1Char('0')), 1, 6});
    const TrayMenuModel menu = CTvnCtrlWnd::MenuModel(nodes, true, false);
    // Ten plain items, the caption, 18 of the 25 nodes and one more separator make 30: the caption
    // at 2, the nodes at 3 to 20, the separator at 21. ASSERT because the indexes below rely on
    // that size.
    ASSERT_EQ(menu.size(), bare.size() + 2 + 18);
    EXPECT_EQ(menu[2].kind, TrayMenuItem::Caption);
    EXPECT_EQ(menu[2].text, QStringLiteral("Open Node:"));
    EXPECT_FALSE(menu[2].enabled);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(menu[3 + i].kind, TrayMenuItem::Node);
        EXPECT_EQ(menu[3 + i].id, 33029 + i);
        EXPECT_EQ(menu[3 + i].text, nodes[i].title);
    }
    EXPECT_EQ(menu[21].kind, TrayMenuItem::Separator);
    auto find = [&](int id) {
        return *std::find_if(menu.begin(), menu.end(), [id](const TrayMenuItem& item) { return item.id == id; });
    };
    EXPECT_FALSE(find(ID_TRAY_SYNC_ALL).enabled); // greyed while syncing
    EXPECT_FALSE(find(ID_TRAY_EXIT).enabled);     // no exit during transfers
    EXPECT_TRUE(find(ID_TRAY_FIND_FILES).enabled);
}

TEST_F(CtrlWnd, CreationAddsTheIconWithTheProductName)
{
    EXPECT_EQ(shared->calls, (std::vector<QString>{"icon:399", "tip:Velmora", "show"}));
    EXPECT_TRUE(wnd.LastIcon().added);
    // A balloon: the cut title and text for 5000 ms; the icon stays.
    shared->calls.clear();
    // Title and text are each one character over their limits, 63 and 255: 64 leaves 60 plus dots,
    // 256 leaves 252 plus dots.
    wnd.UpdateTrayIcon(QStringLiteral("Velmora"), QString(64, QLatin1Char('t')), QString(256, QLatin1Char('b')));
    ASSERT_EQ(shared->calls.size(), 3u);
    EXPECT_EQ(shared->calls[2], QStringLiteral("balloon:%1...|%2...|5000").arg(QString(60, QLatin1Char('t')), QString(252, QLatin1Char('b'))));
}

TEST_F(CtrlWnd, AnimationProgressAndRestore)
{
    wnd.ShowSyncStarting(QStringLiteral("N"));
    EXPECT_EQ(wnd.ToolTipText(), QStringLiteral("Velmora\nSynchronizing \"N\" ...\n"));
    wnd.StartSyncAnimation();
    EXPECT_EQ(wnd.LastIcon().icon, 400);
    EXPECT_TRUE(wnd.IsAnimating());

    // The order matters: a percentage goes after the last blank, and before the action arrives
    // that blank lies inside the "Synchronizing" line.
    platform::postMessage(&wnd, platform::WindowMessage::withValue(WM_TVN_SYNC_ACTION_TEXT, QStringLiteral("Up a")));
    platform::postMessage(&wnd, platform::WindowMessage::withValue(WM_TVN_TRANSFER_PROGRESS, QStringLiteral("42%")));
    pumpEvents();
    EXPECT_EQ(wnd.LastIcon().toolTip, QStringLiteral("Velmora\nSynchronizing \"N\" ...\nUp a 42%"));

    // The normal icon returns at once, yet a restore stays pending; a late percentage can still
    // change the icon, as the next message does.
    wnd.StopSyncAnimation();
    EXPECT_EQ(wnd.LastIcon().icon, 399);
    EXPECT_TRUE(wnd.IsRestorePending());
    // A percentage after the animation stopped shows the first animation frame.
    platform::postMessage(&wnd, platform::WindowMessage::withValue(WM_TVN_TRANSFER_PROGRESS, QStringLiteral("43%")));
    pumpEvents();
    EXPECT_EQ(wnd.LastIcon().icon, 400);
    // Stopping again does nothing while no animation runs.
    shared->calls.clear();
    wnd.StopSyncAnimation();
    EXPECT_TRUE(shared->calls.empty());
    wnd.ResetTooltip();
    EXPECT_EQ(wnd.ToolTipText(), QStringLiteral("Velmora"));
    EXPECT_EQ(wnd.LastIcon().icon, 399);
}

TEST_F(CtrlWnd, AnimationTurnsThroughFourFramesAndTheRestoreTimerShowsTheNormalIcon)
{
    // The first interval drives the frames, the second the restore; 1 ms makes the turn quick
    // enough to wait for.
    wnd.SetTimerIntervals(1, 1);
    wnd.ShowSyncStarting(QStringLiteral("N"));
    wnd.StartSyncAnimation();
    shared->calls.clear();
    ASSERT_TRUE(testsupport::pumpUntil([&] {
        return std::count(shared->calls.begin(), shared->calls.end(), QStringLiteral("icon:400")) >= 1
            && std::count(shared->calls.begin(), shared->calls.end(), QStringLiteral("icon:403")) >= 1;
    }));
    // The frames come in turn: 401 follows 400, 402 follows 401 ...
    std::vector<int> icons;
    for (const QString& call : shared->calls)
        if (call.startsWith(QStringLiteral("icon:")))
            icons.push_back(call.mid(5).toInt());
    // Frames count modulo 4 from 400: after 402 comes 400 + 3 = 403, and after 403 the remainder
    // is 0, so 400 again.
    for (size_t i = 1; i < icons.size(); ++i)
        EXPECT_EQ(icons[i], 400 + (icons[i - 1] - 400 + 1) % 4);

    // A minute until the restore, so it does not come due before the wait for frame 400 has seen
    // the late percentage.
    wnd.SetTimerIntervals(1, 60000);
    wnd.StopSyncAnimation();
    // A percentage after the stop shows the first frame; the restore timer then the normal icon.
    platform::postMessage(&wnd, platform::WindowMessage::withValue(WM_TVN_TRANSFER_PROGRESS, QStringLiteral("9%")));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wnd.LastIcon().icon == 400; }));
    EXPECT_TRUE(wnd.IsRestorePending());
    wnd.SetTimerIntervals(1, 1); // the pending restore comes due now
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !wnd.IsRestorePending(); }));
    EXPECT_EQ(wnd.LastIcon().icon, 399);
}

TEST_F(CtrlWnd, StartSyncMessagesAndSyncAll)
{
    platform::postMessage(&wnd, platform::WindowMessage::withValue(WM_TVN_START_SYNC,
                                                                   StartSyncRequest{QStringLiteral("Disk"), QStringLiteral("/Sync/a/")}));
    // A message without its payload is dropped.
    platform::postMessage(&wnd, platform::WindowMessage(WM_TVN_START_SYNC));
    pumpEvents();
    // One entry for two messages: the one without payload started nothing. A posted start is
    // silent and not forced.
    EXPECT_EQ(host.syncs, std::vector<QString>{QStringLiteral("Disk|/Sync/a/|1|0")});

    host.syncs.clear();
    host.nodes = {{QStringLiteral("A"), 1, 9}, {QStringLiteral("B"), 2, 0}};
    wnd.OnCommand(ID_TRAY_SYNC_ALL);
    pumpEvents();
    EXPECT_EQ(host.syncs, (std::vector<QString>{QStringLiteral("A||1|0"), QStringLiteral("B||1|0")}));
}

TEST_F(CtrlWnd, BalloonClickOpensTheHistoryOnlyAfterAPushBalloon)
{
    auto main = std::make_unique<FakeShellFrame>(host.frames);
    shared->handlers.messageClicked();
    pumpEvents();
    EXPECT_TRUE(main->received().empty());
    // After this call a click opens the history, although the argument is false; the click before
    // it, without the call, sent nothing.
    wnd.SetBalloonClickFlag(false);
    shared->handlers.messageClicked();
    pumpEvents();
    EXPECT_EQ(main->received(), std::vector<QString>{QStringLiteral("cmd:%1").arg(ID_OPERATION_HISTORY)});
}

TEST_F(CtrlWnd, CommandsGoToTheMainFrame)
{
    // Without a main frame nothing happens.
    wnd.OnCommand(ID_TRAY_EXIT);
    auto main = std::make_unique<FakeShellFrame>(host.frames);
    // Tray number on the left, the main frame's command on the right; the comparison at the end
    // also fixes that they arrive in the order sent.
    const std::vector<std::pair<int, int>> forwarded = {
        {ID_TRAY_FIND_FILES, ID_FIND_FILES},   {ID_TRAY_BACKUP_TOOL, ID_BACKUP_TOOL},
        {ID_TRAY_OPERATION_HISTORY, ID_OPERATION_HISTORY}, {ID_TRAY_ACCESS_TICKET_LIST, ID_ACCESS_TICKET_LIST},
        {ID_TRAY_OPENED_FILES_LIST, ID_OPENED_FILES_LIST},
        {ID_TRAY_EXIT, ID_EXIT_APPLICATION},  {ID_TRAY_NEW_WINDOW, ID_TVN_OPEN_NEW_WINDOW},
    };
    std::vector<QString> expected;
    for (const auto& [tray, frame] : forwarded) {
        wnd.OnCommand(tray);
        expected.push_back(QStringLiteral("cmd:%1").arg(frame));
    }
    pumpEvents();
    EXPECT_EQ(main->received(), expected);
}

TEST_F(CtrlWnd, ToolWindowItemsFollowTheApplicationsRule)
{
    // The tool windows this program does not have are greyed; the others and the
    // items of the tray itself are not.
    host.disabledCommands = {ID_FIND_FILES, ID_OPERATION_HISTORY, ID_ACCESS_TICKET_LIST, ID_OPENED_FILES_LIST};
    const TrayMenuModel menu = wnd.BuildMenu();
    auto enabled = [&](int id) {
        const auto it = std::find_if(menu.begin(), menu.end(), [id](const TrayMenuItem& item) { return item.id == id; });
        return it != menu.end() && it->enabled;
    };
    EXPECT_FALSE(enabled(ID_TRAY_FIND_FILES));
    EXPECT_FALSE(enabled(ID_TRAY_OPERATION_HISTORY));
    EXPECT_FALSE(enabled(ID_TRAY_ACCESS_TICKET_LIST));
    EXPECT_FALSE(enabled(ID_TRAY_OPENED_FILES_LIST));
    EXPECT_TRUE(enabled(ID_TRAY_BACKUP_TOOL));
    EXPECT_TRUE(enabled(ID_TRAY_NEW_WINDOW));
    EXPECT_TRUE(enabled(ID_TRAY_SYNC_ALL));
    EXPECT_TRUE(enabled(ID_TRAY_EXIT));
}

TEST_F(CtrlWnd, HiddenMainFrameIsShownOrReplaced)
{
    auto* main = new FakeShellFrame(host.frames, QString(), false);
    // New Window with a hidden (silent) main frame shows it instead.
    shared->handlers.doubleClicked();
    pumpEvents();
    EXPECT_TRUE(main->IsFrameVisible());
    EXPECT_EQ(main->received(), std::vector<QString>{QStringLiteral("cmd:%1").arg(ID_TVN_REFRESH)});

    // A node item opens the node; a hidden main frame is closed afterwards.
    host.nodes = {{QStringLiteral("A"), 1, 9}, {QStringLiteral("B"), 2, 0}};
    // Loads the two nodes into the menu, whose places the node numbers count: first + 1 is "B",
    // opened at its root "/".
    wnd.BuildMenu();
    wnd.OnCommand(ID_TRAY_NODE_FIRST + 1);
    EXPECT_EQ(host.opened, std::vector<QString>{QStringLiteral("B/")});
    main->ShowFrame(false);
    bool closed = false;
    main->onClose = [&](FakeShellFrame*) { closed = true; };
    wnd.OnCommand(ID_TRAY_NODE_FIRST);
    pumpEvents();
    EXPECT_TRUE(closed);
    // Numbers beyond the menu's nodes are ignored.
    wnd.OnCommand(ID_TRAY_NODE_FIRST + 5);
    EXPECT_EQ(host.opened.size(), 2u);
}

} // namespace

namespace {

// Offscreen (as on a desktop without a tray) the Qt backend shows nothing and the
// control window works on.
TEST(QtTray, WithoutATrayEverythingIsANoOp)
{
    std::unique_ptr<ITrayBackend> tray = CreateQtTrayBackend();
    ASSERT_FALSE(tray->isAvailable());
    Host host;
    CTvnCtrlWnd wnd(host, std::move(tray));
    wnd.Create();
    wnd.ShowSyncStarting(QStringLiteral("Disk"));
    wnd.StartSyncAnimation();
    wnd.UpdateTrayIcon(wnd.ToolTipText(), QStringLiteral("Velmora"), QStringLiteral("notice"));
    wnd.StopSyncAnimation();
    // The balloon text just given is not kept, but stopping the animation still leaves its restore
    // pending.
    EXPECT_EQ(wnd.LastIcon().balloonText, QString());
    EXPECT_TRUE(wnd.IsRestorePending());
}

TEST(QtTray, MenuFilledFromTheModel)
{
    QMenu menu;
    std::vector<int> chosen;
    // With one node: New Window at 0, a separator at 1, the caption at 2 and the node at 3.
    const TrayMenuModel model = CTvnCtrlWnd::MenuModel({{QStringLiteral("Disk"), 1, 9}}, true, true);
    FillTrayMenu(menu, model, [&](int id) { chosen.push_back(id); });
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), qsizetype(model.size()));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled()); // the caption
    EXPECT_FALSE(actions[3]->icon().isNull());
    // The three triggers give two numbers, in the order triggered: the disabled caption in the
    // middle reports nothing.
    actions[3]->trigger();
    actions[2]->trigger();
    actions[0]->trigger();
    EXPECT_EQ(chosen, (std::vector<int>{ID_TRAY_NODE_FIRST, ID_TRAY_NEW_WINDOW}));
}

} // namespace
