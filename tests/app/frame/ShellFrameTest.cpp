// The explorer frame against the fake Disk web API: the node list at start, a
// node's folder from the listing cache and then fresh, view modes from the View
// menu, closing (the only frame hides, a running batch keeps the frame), the
// window title and the re-login after a refused listing.
#include "app/application/TvnMultiTopApp.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/explorer/TvnShellViewNode.h"
#include "app/res/AppStrings.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/DlgModalNativeDialog.h"
#include "support/FakeDiskApi.h"
#include "support/FakeFrameApp.h"
#include "ShellFrameFixture.h"
#include "support/FakeServer.h"
#include "support/ReLoginResponder.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"

#include <QAction>
#include <QTreeView>
#include <QMimeData>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QKeyEvent>
#include <QDialog>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using testsupport::answerReLogin;
using testsupport::pumpUntil;
using namespace ShellFrame;

using frametest::labels;
using frametest::ShellFrameTest;
using testsupport::FakeFrameApp;

// The table fixes the order of the rules. The only frame hides unless the program is exiting, even
// with two batches running. Otherwise a batch of the frame's own brings its progress forward. With
// no batch, an exiting only frame refuses while a transfer runs and else asks, and a frame that is
// not the only one closes, even if a transfer runs elsewhere.
TEST(ShellFrameDecisions, CloseSteps)
{
    const struct {
        bool only, exiting;
        int batches;
        bool transfers;
        CloseStep step;
    } cases[] = {
        {true, false, 0, false, CloseStep::HideOnNodeList}, {true, false, 2, true, CloseStep::HideOnNodeList},
        {false, false, 1, true, CloseStep::RaiseProgress},  {true, true, 1, true, CloseStep::RaiseProgress},
        {true, true, 0, true, CloseStep::Refuse},           {true, true, 0, false, CloseStep::Confirm},
        {false, false, 0, true, CloseStep::Close},          {false, true, 0, false, CloseStep::Close},
    };
    // The notification icon's argument is left out here, so these rows test the default, a program
    // that has its icon.
    for (const auto& c : cases)
        EXPECT_EQ(DecideClose(c.only, c.exiting, c.batches, c.transfers), c.step)
            << c.only << c.exiting << c.batches << c.transfers;
    // Without a notification icon the last window's close is the exit command (a
    // batch of its own still brings its progress forward first).
    const struct {
        bool only, exiting;
        int batches;
        // The second row is where the two tables part: the only frame with two batches hides when
        // there is an icon to bring it back, but here it must show its progress instead.
        CloseStep step;
    } trayless[] = {
        {true, false, 0, CloseStep::ExitApplication}, {true, false, 2, CloseStep::RaiseProgress},
        {true, true, 0, CloseStep::Confirm},          {false, false, 0, CloseStep::Close},
    };
    for (const auto& c : trayless)
        EXPECT_EQ(DecideClose(c.only, c.exiting, c.batches, false, false), c.step) << c.only << c.exiting << c.batches;
}

// A name or path may hold format marks such as "100% disk" or "%s"; they must come through
// unchanged and not be taken for placeholders. With no node the title is the program's name alone,
// whatever the path. FolderPath puts the path below the node's root, so "/" on the root "/root/"
// stays "/root/".
TEST(ShellFrameDecisions, TitlesAndFolderPaths)
{
    CoreStrings::setLocale(QLocale(QLocale::English));
    EXPECT_EQ(WindowTitle(QString(), QStringLiteral("/")), QStringLiteral("Velmora"));
    EXPECT_EQ(WindowTitle(QStringLiteral("100% disk"), QStringLiteral("/a %s/")),
              QStringLiteral("Velmora - 100% disk:/a %s/"));
    EXPECT_EQ(FolderPath(QStringLiteral("/"), QString()), QStringLiteral("/"));
    EXPECT_EQ(FolderPath(QStringLiteral("/root/"), QStringLiteral("/")), QStringLiteral("/root/"));
    EXPECT_EQ(FolderPath(QStringLiteral("/"), QStringLiteral("a/b")), QStringLiteral("/a/b/"));
    CoreStrings::resetLocale();
}

// An item added to the menu without its text in one of the three languages fails here. The items
// must also hold an & for their access key, while the popups' own titles are checked only for not
// being empty.
TEST(ShellFrameDecisions, TheMenuHasItsTextsInEveryLanguage)
{
    for (const FrameMenuItem& popup : MainMenu()) {
        EXPECT_FALSE(AppStrings::text(popup.textId).isEmpty()) << popup.textId;
        for (const FrameMenuItem& item : popup.items) {
            // Separators have id 0 and carry no text.
            if (item.id == 0)
                continue;
            for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::Japanese), QLocale(QLocale::Chinese)})
                EXPECT_TRUE(AppStrings::text(item.textId, locale).contains(u'&')) << item.textId;
        }
    }
}

TEST_F(ShellFrameTest, StartsOnTheNodeListAndRegistersItself)
{
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->ActiveView(), frame->NodeView());
    EXPECT_TRUE(labels(*frame->NodeView()).contains(title));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(app.frames.GetTopLevelFrameCount(), 1);
    EXPECT_EQ(app.frames.GetMainFrame(), frame.data());
    // The frame asks the application for the online check as it starts, and does so once.
    EXPECT_EQ(app.onlineChecks, 1);
    // The command leads back to the node list, so it is off while the node list is what the window
    // shows.
    EXPECT_FALSE(frame->UpdateCommandState(ID_ACCOUNT_SETTINGS).enabled);
    EXPECT_TRUE(frame->UpdateCommandState(ID_ABOUT).enabled);
    EXPECT_TRUE(frame->UpdateCommandState(ID_EXIT_APPLICATION).enabled);
    ASSERT_TRUE(frame->ActionOf(ExplorerCommand::DETAILS));
    EXPECT_EQ(frame->ActionOf(ExplorerCommand::DETAILS)->text(), QStringLiteral("&Details"));
    EXPECT_TRUE(frame->ActionOf(ExplorerCommand::DETAILS)->isChecked());
    // An application command goes to the application.
    frame->ActionOf(ID_EXIT_APPLICATION)->trigger();
    EXPECT_EQ(app.appCommands, std::vector<int>{ID_EXIT_APPLICATION});
}

// RunCommand returns when the box has ended, so whatever acts on the open box has to be queued
// beforehand and run inside its event loop. The caption is copied there because the box is no
// longer open when the checks run.
TEST_F(ShellFrameTest, TheAboutBoxEndedByTheProgramClosesTheFrame)
{
    QString caption;
    QTimer::singleShot(0, frame, [&] {
        QDialog* about = frame->AboutDialog();
        ASSERT_TRUE(about);
        caption = about->windowTitle();
        platform::postMessage(about, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
    });
    frame->RunCommand(ID_ABOUT);
    EXPECT_EQ(caption, QStringLiteral("About Velmora"));
    // The fixture's QPointer turns null when the frame is deleted, which tells a real close from
    // hiding.
    EXPECT_TRUE(pumpUntil([this] { return frame.isNull(); })) << "result 8 closes the frame without asking";
}

// Opening a node twice shows both sources of its rows. The first visit has to wait for the server;
// the second shows the rows from the first at once and replaces them when the reply comes.
TEST_F(ShellFrameTest, OpeningANodeShowsItsFolderFromTheCacheThenFresh)
{
    // An empty path stands for the node's root, as the title with ":/" shows.
    ASSERT_TRUE(frame->ShowNodeFolder(title, QString()));
    EXPECT_EQ(frame->ActiveView(), frame->FolderView());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora - %1:/").arg(title));
    EXPECT_EQ(frame->GetCurrentNodeTitle(), title);
    ASSERT_TRUE(listed());
    // Folders come before files. Three of these rows were put on the server by the fixture, and
    // the trash makes the fourth.
    EXPECT_EQ(labels(*frame->FolderView()), (QStringList{QStringLiteral("Photos"), QStringLiteral("Trash"),
                                                         QStringLiteral("keep.txt"), QStringLiteral("旅行のメモ.txt")}));
    EXPECT_TRUE(frame->UpdateCommandState(ID_ACCOUNT_SETTINGS).enabled);

    // Back to the node list, a new file on the server, the node again: the cached
    // listing at once, the fresh one after the reply.
    frame->RunCommand(ID_ACCOUNT_SETTINGS);
    EXPECT_EQ(frame->ActiveView(), frame->NodeView());
    EXPECT_TRUE(frame->GetCurrentNodeTitle().isEmpty());
    // Added on the server while the node list is shown, so the cached listing cannot know it. The
    // file's name therefore tells the fresh rows from the old ones.
    files.tree(QString::fromLatin1(Login)).addFile(QStringLiteral("/new.txt"), 10);
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    // Read before any event is processed: the listing is still on its way and the four cached rows
    // already stand there. Waiting first would make the check worthless.
    EXPECT_TRUE(frame->FolderView()->IsNavigating());
    EXPECT_EQ(labels(*frame->FolderView()).size(), 4);
    ASSERT_TRUE(listed());
    EXPECT_TRUE(labels(*frame->FolderView()).contains(QStringLiteral("new.txt")));
    EXPECT_FALSE(frame->StatusText(0).isEmpty());

    // A folder inside, then a refresh lists the address again.
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Photos/")));
    ASSERT_TRUE(listed());
    EXPECT_EQ(frame->FolderView()->GetCurrentPath(), QStringLiteral("/Photos/"));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora - %1:/Photos/").arg(title));
}

// The lookup has to fail before the frame touches its view or its title, so that a wrong name
// leaves both as they were.
TEST_F(ShellFrameTest, AnUnknownNodeLeavesTheWindowWhereItWas)
{
    EXPECT_FALSE(frame->ShowNodeFolder(QStringLiteral("no such node"), QStringLiteral("/")));
    EXPECT_EQ(frame->ActiveView(), frame->NodeView());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_FALSE(frame->ShowNodeTrash(title));
}

TEST_F(ShellFrameTest, ViewModesFromTheMenuKeepTheSelectionAndAreStoredForTheFolder)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    CTvnShellViewFolder* view = frame->FolderView();
    view->SelectRow(view->FindExactLabel(QStringLiteral("keep.txt")), true);
    const QList<int> selected = view->SelectedRows();
    ASSERT_EQ(selected.size(), 1);
    // Details comes last on purpose, since the final mode is the one stored for the folder and
    // looked for below.
    for (int id : {ExplorerCommand::SMALL_ICONS, ExplorerCommand::LIST, ExplorerCommand::LARGE_ICONS,
                   ExplorerCommand::DETAILS}) {
        QAction* action = frame->ActionOf(id);
        ASSERT_TRUE(action);
        action->trigger();
        EXPECT_EQ(view->SelectedRows(), selected) << id;
        EXPECT_TRUE(action->isChecked()) << id;
    }
    EXPECT_EQ(view->GetViewMode(), CTvnShellView::MODE_DETAILS);
    // The folder's stored mode comes back with its cached listing.
    frame->ShowNodeList();
    // Changes the view's mode while the node list is shown, so that the view and the folder's
    // stored mode differ. Without this the next check would pass even if no mode were restored.
    view->SetViewMode(CTvnShellView::MODE_ICONS);
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    // Checked before the reply arrives, so the mode must have come with the cached listing.
    EXPECT_EQ(view->GetViewMode(), CTvnShellView::MODE_DETAILS);
    ASSERT_TRUE(listed());
}

TEST_F(ShellFrameTest, ClosingTheOnlyFrameHidesItOnTheNodeListAndItStays)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    frame->close();
    // The frame is tested for null first, because a frame that was deleted instead of hidden must
    // fail the wait and not be read.
    ASSERT_TRUE(pumpUntil([this] { return frame && frame->ActiveView() == frame->NodeView(); }));
    EXPECT_FALSE(frame->isVisible());
    // The hidden frame still counts as a window of the program, which lets ShowFrame bring it
    // back.
    EXPECT_EQ(app.frames.GetTopLevelFrameCount(), 1);
    // The program brings it back later.
    frame->ShowFrame(true);
    EXPECT_TRUE(frame->isVisible());
}

// The frame's side of two rows of CloseSteps: with a batch the close raises the progress and the
// frame stays, without one a frame that is not the only one is deleted.
TEST_F(ShellFrameTest, AFrameWhoseBatchRunsStaysOpenAndAnotherClosesForGood)
{
    QPointer<CTvnShellFrame> second = factory.CreateFrame();
    ASSERT_TRUE(second);
    EXPECT_EQ(app.frames.GetTopLevelFrameCount(), 2);
    // Raises the frame's own count and makes the whole application report a transfer, which also
    // turns the exit command off.
    second->OnBatchStarted();
    EXPECT_TRUE(app.IsTransferInProgress());
    EXPECT_FALSE(second->UpdateCommandState(ID_EXIT_APPLICATION).enabled);
    // The close is queued, so the events are run once before looking. The QPointer then shows that
    // the frame has survived it.
    platform::postClose(second.data());
    QApplication::processEvents();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->GetRunningBatchCount(), 1);

    second->OnBatchFinished(nullptr);
    // One call more than there were batches. The count must stop at 0, since a count of -1 would
    // be raised only to 0 by the next batch, and that batch would no longer hold the frame.
    second->OnBatchFinished(nullptr); // never below 0
    EXPECT_EQ(second->GetRunningBatchCount(), 0);
    platform::postClose(second.data());
    ASSERT_TRUE(pumpUntil([&] { return second.isNull(); }));
    EXPECT_EQ(app.frames.GetTopLevelFrameCount(), 1);
    // The second frame's end must not touch the first one's place as the main frame.
    EXPECT_EQ(app.frames.GetMainFrame(), frame.data());
    ASSERT_TRUE(frame);
}

// The title and the address change with the call itself, while the listing of the root may still
// be running. The wait at the end lets that listing finish before the fixture takes the server
// away.
TEST_F(ShellFrameTest, SetAddressSetsTheTitle)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    frame->SetAddress(QStringLiteral("/Photos/"), false);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora - %1:/Photos/").arg(title));
    EXPECT_EQ(frame->GetAddress(), QStringLiteral("/Photos/"));
    ASSERT_TRUE(listed());
}

// The node's password is spoiled, not the account's, so the server refuses the listing. The frame
// has to ask, store the new password in the node and list again without help from the test.
TEST_F(ShellFrameTest, ARefusedListingAsksForThePasswordThroughTheFrame)
{
    node->SetPassword(QStringLiteral("wrong-pass1"));
    // Armed before the listing starts, because the question comes up while the test is waiting and
    // could not be answered from the test's own code then.
    answerReLogin(QString(), QString::fromLatin1(Password), true);
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    // All three conditions are needed: the password is stored before the second listing ends, and
    // the end of a listing alone does not tell a refused one from a good one.
    ASSERT_TRUE(pumpUntil([&] {
        return node->GetPassword() == QLatin1String(Password) && !frame->FolderView()->IsNavigating() &&
               labels(*frame->FolderView()).contains(QStringLiteral("keep.txt"));
    }));
    EXPECT_FALSE(frame->FolderView()->IsErrorShown());
    EXPECT_TRUE(frame->isVisible());
}

// A cancelled question is treated like closing the window: the only frame hides on the node list
// and still counts. The node keeps the password it had, since no new one was given.
TEST_F(ShellFrameTest, ACancelledReLoginHidesTheOnlyFrameOnTheNodeList)
{
    node->SetPassword(QStringLiteral("wrong-pass1"));
    answerReLogin(QString(), QString(), false);
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(pumpUntil([&] { return frame && !frame->isVisible() && frame->ActiveView() == frame->NodeView(); }));
    EXPECT_EQ(node->GetPassword(), QStringLiteral("wrong-pass1"));
    EXPECT_EQ(app.frames.GetTopLevelFrameCount(), 1);
}

TEST_F(ShellFrameTest, TheIndicatorWaitsForASlowListingAndStorageFiguresReachTheirNode)
{
    // No events run between the start and the check, so the delay cannot pass in between and the
    // indicator must still be hidden, with its text already set.
    frame->StartActivityIndicator();
    EXPECT_EQ(frame->ActivityIndicator()->Text(), QStringLiteral("Browsing..."));
    EXPECT_TRUE(frame->ActivityIndicator()->isHidden()); // shown only after its delay
    frame->StopActivityIndicator();
    EXPECT_TRUE(frame->ActivityIndicator()->isHidden());

    // Figures for a node the frame does not show go to that node.
    CTvnStorageInfo storage;
    storage.m_maxSize = 5000;
    storage.m_usedSize = 1200;
    // The event goes on the heap because postEvent takes ownership of it. A second message with an
    // empty title follows; the figures checked are those of the named node.
    QCoreApplication::postEvent(frame.data(), new platform::MessageEvent(platform::WindowMessage::withValue(
                                                  WM_TVN_NODE_STORAGE_SIZE, NodeStorageSize{title, storage})));
    QCoreApplication::postEvent(frame.data(), new platform::MessageEvent(platform::WindowMessage::withValue(
                                                  WM_TVN_NODE_STORAGE_SIZE, NodeStorageSize{QString(), storage})));
    ASSERT_TRUE(pumpUntil([&] { return node->GetStorageSizeMax() == 5000; }));
    EXPECT_EQ(node->GetStorageSizeUsed(), 1200u);
}

// The host reports a delete without saying which items are meant. The view takes them from the
// record that a cut or copy has left, so with no record the message must have no effect.
TEST_F(ShellFrameTest, TheHostsCopyHookDeleteReachesTheFolderViewForTheRecordedItemsOnly)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    CTvnShellViewFolder* view = frame->FolderView();
    std::vector<std::pair<int, QStringList>> started;
    // Replaces the real transfer. It notes the route and the file names, checks that the target is
    // the trash with effect 2, and returns 2 as the effect carried out.
    view->SetTransferStarter([&](int route, const QMimeData* data, int effect, const ListItemFolderView* target) {
        started.emplace_back(route, TransferData::ReadTransferFileNames(data).value_or(QStringList()));
        EXPECT_EQ(effect, 2);
        EXPECT_TRUE(target && target->kind == ListItemFolderView::KIND_TRASH);
        return 2;
    });
    // Nothing recorded: nothing happens.
    view->ClearCopyHookRecord();
    QCoreApplication::postEvent(frame.data(), new platform::MessageEvent(platform::WindowMessage(WM_TVN_COPYHOOK_DELETE)));
    // Delivers the queued message now. Without it the list would be empty merely because the
    // message had not arrived.
    QCoreApplication::sendPostedEvents(frame.data());
    EXPECT_TRUE(started.empty());

    view->SelectRow(view->FindExactLabel(QStringLiteral("keep.txt")), true);
    // The cut or copy is what writes the record that the message below relies on; selecting the
    // row alone would not do.
    ASSERT_TRUE(view->DoEditCutCopyFiles(1));
    QCoreApplication::postEvent(frame.data(), new platform::MessageEvent(platform::WindowMessage(WM_TVN_COPYHOOK_DELETE)));
    ASSERT_TRUE(pumpUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started[0].second, QStringList{QStringLiteral("keep.txt")});
    // The record and the clipboard are not the frame's own and would carry over into later tests.
    view->ClearCopyHookRecord();
    if (QGuiApplication::clipboard())
        QGuiApplication::clipboard()->clear();
}

// A worker uses the pair RaiseRunningBatchCount and LowerRunningBatchCount, and it must hold the
// frame open just as OnBatchStarted does. The second half is about the source frame, which is
// shared by all frames.
TEST_F(ShellFrameTest, ARunningTransferWorkerKeepsTheFrameOpenAndTheSourceFrameIsForgottenWhenItGoes)
{
    QPointer<CTvnShellFrame> second = factory.CreateFrame();
    ASSERT_TRUE(second);
    second->RaiseRunningBatchCount();
    platform::postClose(second.data());
    QApplication::processEvents();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetRunningBatchCount(), 1);
    second->LowerRunningBatchCount();
    second->LowerRunningBatchCount(); // never below 0
    EXPECT_EQ(second->GetRunningBatchCount(), 0);

    // Set through the class and read through the other frame, so there is one value for the whole
    // program. The refresh window, in contrast, is each frame's own.
    CTvnShellFrame::SetTransferSourceFrame(second.data());
    EXPECT_EQ(frame->GetTransferSourceFrame(), second.data());
    EXPECT_EQ(frame->GetRefreshWindow(), frame.data());
    platform::postClose(second.data());
    ASSERT_TRUE(pumpUntil([&] { return second.isNull(); }));
    // The frame has to take itself out of the shared value as it goes, or the others would keep a
    // pointer to a deleted window.
    EXPECT_EQ(frame->GetTransferSourceFrame(), nullptr);
}

// Waits only for the node to have its figures and then reads the row without running more events.
// The row has to be updated in the same step as the node.
TEST_F(ShellFrameTest, StorageFiguresShowInTheNodeListAtOnce)
{
    CTvnShellViewNode* list = frame->NodeView();
    ASSERT_EQ(frame->ActiveView(), list);
    const int row = list->FindExactLabel(title);
    ASSERT_GE(row, 0);
    CTvnStorageInfo storage;
    // Units are powers of two: 3 times 2^30 bytes must read "3.00 GB". Dividing by 10^9 would give
    // 3.22.
    storage.m_maxSize = 50ULL << 30;
    storage.m_usedSize = 3ULL << 30;
    QCoreApplication::postEvent(frame.data(), new platform::MessageEvent(platform::WindowMessage::withValue(
                                                  WM_TVN_NODE_STORAGE_SIZE, NodeStorageSize{title, storage})));
    ASSERT_TRUE(pumpUntil([&] { return node->GetStorageSizeMax() == storage.m_maxSize; }));
    EXPECT_EQ(list->GetItemText(row, CTvnShellViewNode::COL_STORAGE), CTvnShellViewNode::StorageText(*node));
    EXPECT_TRUE(list->GetItemText(row, CTvnShellViewNode::COL_STORAGE).startsWith(QStringLiteral("3.00 GB")))
        << list->GetItemText(row, CTvnShellViewNode::COL_STORAGE).toStdString();
}

TEST_F(ShellFrameTest, ToolWindowItemsOfTheViewsFollowTheApplication)
{
    // A disk node's history and ticket items open tool windows: enabled only when
    // the application has them.
    CTvnShellViewNode* list = frame->NodeView();
    const int row = list->FindExactLabel(title);
    ASSERT_GE(row, 0);
    list->ClearSelection();
    list->SelectRow(row, true);
    for (const int id : {ExplorerCommand::FILE_HISTORY, ExplorerCommand::TICKET_LIST})
        EXPECT_FALSE(frame->UpdateCommandState(id).enabled) << id;
    // These are the application's commands, with ids other than the view's items that open the
    // windows. An item is enabled when both the view's rule and the application agree, so the loop
    // before this fails on the application's side and the check after ClearSelection on the
    // view's.
    app.enabledAppCommands.insert({ExplorerCommand::OPEN_HISTORY_WINDOW, ExplorerCommand::OPEN_TICKET_LIST_WINDOW});
    for (const int id : {ExplorerCommand::FILE_HISTORY, ExplorerCommand::TICKET_LIST})
        EXPECT_TRUE(frame->UpdateCommandState(id).enabled) << id;
    // The view's own rule still holds: nothing selected, nothing to open.
    list->ClearSelection();
    EXPECT_FALSE(frame->UpdateCommandState(ExplorerCommand::FILE_HISTORY).enabled);
    // The File menu's application items.
    EXPECT_TRUE(frame->UpdateCommandState(ID_NEW_WINDOW).enabled);
    EXPECT_TRUE(frame->UpdateCommandState(ID_EXIT_APPLICATION).enabled);
}

TEST_F(ShellFrameTest, TheFileMenuOpensTheOpenedFilesListAfterAccountSettings)
{
    QMenu* file = frame->MenuOf(9710);
    ASSERT_TRUE(file);
    const QList<QAction*> actions = file->actions();
    // Found by command id and not by a fixed place, so items added further up do not break the
    // test.
    const auto at = std::find_if(actions.begin(), actions.end(),
                                 [](QAction* action) { return action->data().toInt() == ID_ACCOUNT_SETTINGS; });
    ASSERT_NE(at, actions.end());
    // Must hold before the next line reads the neighbour; if Account Settings were the last item
    // there would be none.
    ASSERT_NE(at + 1, actions.end());
    QAction* opened = *(at + 1);
    EXPECT_EQ(opened->data().toInt(), ID_OPENED_FILES_LIST);
    EXPECT_EQ(opened->text(), QStringLiteral("&Opened Files List"));
    // Enabled by the application's rule, and run by the application.
    emit file->aboutToShow();
    // The menu's items take their states when it is about to open. That is why the signal is sent
    // again after the command has been allowed.
    EXPECT_FALSE(opened->isEnabled());
    app.enabledAppCommands.insert(ID_OPENED_FILES_LIST);
    emit file->aboutToShow();
    ASSERT_TRUE(opened->isEnabled());
    opened->trigger();
    EXPECT_EQ(app.appCommands, std::vector<int>{ID_OPENED_FILES_LIST});
}

// Takes the state out of one frame with GetShownView and puts it into another, as a new window
// does. An empty node title means the node list, where sorting and mode count; otherwise title and
// path name the folder.
TEST_F(ShellFrameTest, ANewWindowTakesTheNodeListsOrderAndModeOrTheShownFolder)
{
    // The node list sorted by login, descending, in list mode.
    CTvnShellViewNode* list = frame->NodeView();
    list->SortItems(CTvnShellViewNode::COL_LOGIN, 1);
    list->SetViewMode(CTvnShellView::MODE_LIST);
    ITvnShellFrame::ShownView shown = frame->GetShownView();
    EXPECT_TRUE(shown.nodeTitle.isEmpty());
    EXPECT_EQ(shown.sortColumn, CTvnShellViewNode::COL_LOGIN);
    EXPECT_EQ(shown.sortOrder, 1);
    EXPECT_EQ(shown.viewMode, CTvnShellView::MODE_LIST);

    QPointer<CTvnShellFrame> second = factory.CreateFrame();
    ASSERT_TRUE(second);
    second->ShowNodeListAs(shown.sortColumn, shown.sortOrder, shown.viewMode);
    // Kept when the node list fills itself again.
    second->ShowNodeList();
    // ShowNodeList has just filled the list anew, so a mode or an order that was merely applied to
    // the old rows would be lost by now.
    EXPECT_EQ(second->NodeView()->GetViewMode(), CTvnShellView::MODE_LIST);
    EXPECT_EQ(second->NodeView()->ItemSortGetLastColumn(), CTvnShellViewNode::COL_LOGIN);
    // The two readers have opposite senses: the descending order passed as 1 reads back as false
    // here and as 1 from GetShownView.
    EXPECT_FALSE(second->NodeView()->ItemSortGetLastOrder());
    EXPECT_EQ(second->GetShownView().sortOrder, 1);

    // A shown folder is named with its node.
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Photos/")));
    ASSERT_TRUE(listed());
    shown = frame->GetShownView();
    EXPECT_EQ(shown.nodeTitle, title);
    EXPECT_EQ(shown.folderPath, QStringLiteral("/Photos/"));
    // The QPointer does not own the frame, so it is deleted here while the fixture's application
    // and nodes are still there.
    delete second.data();
}

namespace {

// Runs `show` and reports the object name of the popup menu it opened (closing
// it), or "" when none opened.
QString popupOpenedBy(const std::function<void()>& show)
{
    QString name;
    // Queued before `show` runs, because a popup menu may run an event loop of its own and return
    // only when closed. The timer fires inside that loop, notes the name and closes the menu.
    QTimer::singleShot(0, [&name] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            name = popup->objectName();
            popup->close();
        }
    });
    show();
    // If no menu opened, the timer has not fired yet. It has to run before this function returns,
    // since it holds a reference to the local name.
    QCoreApplication::processEvents();
    return name;
}

// Qt sends ShortcutOverride ahead of KeyPress, and a label editor can claim a key through it. Sent
// this way, the events go straight to the target and past Qt's shortcut lookup, so an action's
// shortcut does not fire and the key has to be handled on its way from the widget.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
    QCoreApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
}

// A dialog of the frame that notes the close code the program sends it.
class NotingDialog : public QDialog {
public:
    // Keeps a reference to the caller's vector, which therefore has to outlive the dialog.
    NotingDialog(QWidget* parent, std::vector<int>& codes) : QDialog(parent), m_codes(codes) {}
    bool event(QEvent* event) override
    {
        // Each program message ends here, so the dialog does not react to the close code by itself
        // and stays until its parent deletes it. Only the close codes are noted; ordinary Qt
        // events take the usual way.
        if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
            if (message->message().message == WM_TVN_MODAL_DIALOG_CLOSE)
                m_codes.push_back(int(message->message().wParam));
            return true;
        }
        return QDialog::event(event);
    }

private:
    std::vector<int>& m_codes;
};

// Every command of the menu bar and of a context menu with the state its rule gives.
void collectCommands(const QList<QAction*>& actions, std::map<int, bool>& out)
{
    for (QAction* action : actions) {
        // An action with a submenu is no command itself, so only what lies inside it is collected.
        if (QMenu* sub = action->menu())
            collectCommands(sub->actions(), out);
        else if (!action->isSeparator() && action->data().isValid())
            out[action->data().toInt()] = action->isEnabled();
    }
}

} // namespace

// The same Edit commands depend on the view with the focus: the node list offers Select All but
// neither Cut nor Paste, and the folder view enables Copy once a row is selected. The keys are
// then tried on the list widget itself.
TEST_F(ShellFrameTest, EditCommandsAndKeysReachTheViewWithTheFocus)
{
    using namespace ExplorerCommand;
    // The node list: cut, copy and paste only while a title is being edited.
    EXPECT_FALSE(frame->UpdateCommandState(EDIT_CUT).enabled);
    EXPECT_FALSE(frame->UpdateCommandState(EDIT_PASTE).enabled);
    EXPECT_TRUE(frame->UpdateCommandState(EDIT_SELECT_ALL).enabled);
    ASSERT_TRUE(frame->ActionOf(EDIT_COPY));
    EXPECT_EQ(frame->ActionOf(EDIT_COPY)->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(frame->MenuOf(9713)->title(), QStringLiteral("&Edit"));

    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    CTvnShellViewFolder* view = frame->FolderView();
    QWidget* list = view->CurrentView();
    view->ClearSelection();
    EXPECT_FALSE(frame->UpdateCommandState(EDIT_COPY).enabled);
    // Ctrl+A selects every row but the trash; the Edit menu's Copy puts them on the clipboard.
    sendKey(list, Qt::Key_A, Qt::ControlModifier);
    // The rows are counted from the labels, so the expectation follows the listing: four rows give
    // three selected.
    EXPECT_EQ(view->SelectedRows().size(), labels(*view).size() - 1);
    view->ClearSelection();
    view->SelectRow(view->FindExactLabel(QStringLiteral("keep.txt")), true);
    EXPECT_TRUE(frame->UpdateCommandState(EDIT_COPY).enabled);
    emit frame->MenuOf(9713)->aboutToShow(); // the menu opens: its items take their states
    EXPECT_TRUE(frame->ActionOf(EDIT_COPY)->isEnabled());
    EXPECT_FALSE(frame->ActionOf(EDIT_UNDO)->isEnabled());
    frame->ActionOf(EDIT_COPY)->trigger();
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData());
    // Reads the names back from the clipboard as a paste would, which checks the format as well as
    // the command.
    EXPECT_EQ(TransferData::ReadTransferFileNames(QGuiApplication::clipboard()->mimeData()),
              QStringList{QStringLiteral("keep.txt")});
    // F2 edits the name; the editor keeps its own keys (Ctrl+A selects its text).
    sendKey(list, Qt::Key_F2);
    ASSERT_TRUE(view->Editor());
    view->EndLabelEdit(false);
    // The edit is dropped at once, but the editor may go only when events run, so its end is
    // awaited before the next key is sent to the list.
    ASSERT_TRUE(pumpUntil([&] { return !view->Editor(); }));
    // F5 lists again.
    sendKey(list, Qt::Key_F5);
    // The start of the listing is awaited first. listed() alone would already hold before F5 had
    // any effect.
    ASSERT_TRUE(pumpUntil([&] { return view->IsNavigating(); }));
    ASSERT_TRUE(listed());
    view->ClearCopyHookRecord();
    QGuiApplication::clipboard()->clear();
}

// A cut leaves traces in three places: the row's mark, the record for the host's copy hook and the
// clipboard. Escape has to undo them together, but it may empty the clipboard only while the
// content is the program's own.
TEST_F(ShellFrameTest, EscapeCancelsACutAndLeavesOtherProgramsClipboardAlone)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    CTvnShellViewFolder* view = frame->FolderView();
    const int row = view->FindExactLabel(QStringLiteral("keep.txt"));
    view->SelectRow(row, true);
    frame->RunCommand(ExplorerCommand::EDIT_CUT);
    EXPECT_TRUE(view->IsCutItem(row));
    TransferData::CopyHookRecord record;
    ASSERT_TRUE(view->ReadCopyHookRecord(record));
    EXPECT_FALSE(record.placeholder.isEmpty());
    sendKey(view->CurrentView(), Qt::Key_Escape);
    EXPECT_FALSE(view->IsCutItem(row));
    EXPECT_TRUE(view->SelectedRows().isEmpty());
    // An emptied clipboard can give no data object at all or one without formats, depending on the
    // platform, so both are accepted.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!data || data->formats().isEmpty());
    // Reading succeeds with an empty record as well. Comparing with a default one is what shows
    // that it was cleared.
    ASSERT_TRUE(view->ReadCopyHookRecord(record));
    EXPECT_EQ(record, TransferData::CopyHookRecord{});

    QGuiApplication::clipboard()->setText(QStringLiteral("someone else's"));
    sendKey(view->CurrentView(), Qt::Key_Escape);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("someone else's"));
    QGuiApplication::clipboard()->clear();
}

// The same view has to open different menus depending on how the menu was asked for and where. A
// menu shows itself by its object name, which popupOpenedBy reports.
TEST_F(ShellFrameTest, ARightClickWhereNoRowIsClearsTheSelectionAndOpensTheBackgroundMenu)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    CTvnShellViewFolder* view = frame->FolderView();
    // Details puts the rows one under the other, which leaves free space below the few there are.
    // The events are run so that the layout is done before the point is measured.
    view->OnCommand(ExplorerCommand::DETAILS);
    QCoreApplication::processEvents();
    QWidget* viewport = view->ReportView()->viewport();
    const QPoint empty(viewport->width() / 2, viewport->height() - 5);
    // Guards the test itself: were there a row at the point, the right click would test something
    // else.
    ASSERT_FALSE(view->ReportView()->indexAt(empty).isValid());
    const int row = view->FindExactLabel(QStringLiteral("keep.txt"));
    view->SelectRow(row, true);

    // The menu key keeps the selection: the item's menu.
    EXPECT_EQ(popupOpenedBy([&] {
                  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
                  QCoreApplication::sendEvent(view, &key);
              }),
              QStringLiteral("FW_RIGHTMENU_ONITEM"));
    EXPECT_EQ(view->SelectedRows(), QList<int>{row});
    // A right click on the empty area: no selection, the background's menu.
    EXPECT_EQ(popupOpenedBy([&] {
                  // The event takes its position in the view's coordinates, while the point was
                  // measured in the viewport, so it is mapped over; the global position belongs to
                  // the same spot.
                  QContextMenuEvent click(QContextMenuEvent::Mouse, viewport->mapTo(view, empty),
                                          viewport->mapToGlobal(empty));
                  QCoreApplication::sendEvent(view, &click);
              }),
              QStringLiteral("IDR_RIGHTMENU_ONBGD"));
    EXPECT_TRUE(view->SelectedRows().isEmpty());

    // The node list: the selection goes and no item's menu opens.
    frame->ShowNodeList();
    CTvnShellViewNode* nodes = frame->NodeView();
    nodes->SelectRow(nodes->FindExactLabel(title), true);
    QWidget* nodeViewport = nodes->CurrentView()->viewport();
    const QPoint below(nodeViewport->width() / 2, nodeViewport->height() - 5);
    ASSERT_FALSE(nodes->CurrentView()->indexAt(below).isValid());
    // The empty name means that no popup was active when the timer ran. The selection must still
    // be gone afterwards, as the last check asks.
    EXPECT_EQ(popupOpenedBy([&] {
                  QContextMenuEvent click(QContextMenuEvent::Mouse, nodeViewport->mapTo(nodes, below),
                                          nodeViewport->mapToGlobal(below));
                  QCoreApplication::sendEvent(nodes, &click);
              }),
              QString());
    EXPECT_TRUE(nodes->SelectedRows().isEmpty());
}

// The server accepts the request and then does not finish its answer, so the listing cannot end by
// itself and only the cancel can have stopped it.
TEST_F(ShellFrameTest, TheIndicatorsCancelEndsAListingThatDoesNotAnswer)
{
    files.script(testsupport::FakeDiskFiles::ListPath, {testsupport::FakeResponse::stalled()});
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    CTvnShellViewFolder* view = frame->FolderView();
    EXPECT_TRUE(view->IsNavigating());
    QPushButton* cancel = frame->ActivityIndicator()->CancelButton();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("&Cancel"));
    // click() works on the button whether or not the indicator has come up after its delay. The
    // listing must have ended when the call returns, as no events are run before the checks.
    cancel->click();
    EXPECT_FALSE(view->IsNavigating());
    EXPECT_TRUE(frame->ActivityIndicator()->isHidden());
    // A cancelled listing has to leave a text in the view in place of the rows, here the one for
    // code 0.
    EXPECT_EQ(view->GetErrorText(), CTvnShellViewFolder::ErrorTextFor(0));
}

// Closing has to clean up beyond the window itself: the dialogs are told, and a cut that nobody
// could finish any more is withdrawn from the clipboard and from the copy hook's record.
TEST_F(ShellFrameTest, ClosingAFrameEndsItsDialogsAndItsClipboardTransfer)
{
    QPointer<CTvnShellFrame> second = factory.CreateFrame();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->ShowNodeFolder(title, QStringLiteral("/")));
    // Written out because the fixture's listed() looks at the first frame only.
    ASSERT_TRUE(pumpUntil([&] { return !second->FolderView()->IsNavigating(); }));
    CTvnShellViewFolder* view = second->FolderView();
    view->SelectRow(view->FindExactLabel(QStringLiteral("keep.txt")), true);
    second->RunCommand(ExplorerCommand::EDIT_CUT);
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(QLatin1String(TransferData::MimeTransferSourceInfo)));
    // Declared before the dialog that writes to it. The dialog belongs to the second frame and is
    // deleted with it, so the codes have to be kept outside.
    std::vector<int> codes;
    (new NotingDialog(second.data(), codes))->show();
    platform::postClose(second.data());
    // The dialog hears 3 before the frame goes; the frame's cut ends with it.
    ASSERT_TRUE(pumpUntil([&] { return second.isNull(); }));
    // Exactly one code: a frame that told its dialogs twice on the way out would fail here.
    EXPECT_EQ(codes, std::vector<int>{3});
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(!data || !data->hasFormat(QLatin1String(TransferData::MimeTransferSourceInfo)));
    TransferData::CopyHookRecord record;
    // Read through the first frame, as the second is gone. The record is shared by the frames'
    // views, which is why a closing frame must clear its own.
    ASSERT_TRUE(frame->FolderView()->ReadCopyHookRecord(record));
    EXPECT_EQ(record, TransferData::CopyHookRecord{});
}

// Every item of the menu bar and the context menus, on each kind of node and on a
// disk's files and folders: with every window of the program at hand, an item is
// disabled only where its own rule says so.
TEST_F(ShellFrameTest, EveryMenuItemIsEnabledUnlessItsRuleSaysNo)
{
    using namespace ExplorerCommand;
    // With these commands allowed, no item is off for lack of its window, and what stays disabled
    // comes from the item's own rule.
    app.enabledAppCommands = {ID_NEW_WINDOW, ID_CHECK_FOR_UPDATES, ID_APP_ABOUT, ID_OPENED_FILES_LIST, ID_FIND_FILES,
                              ID_BACKUP_TOOL, ID_ACCESS_TICKET_LIST, ID_OPERATION_HISTORY};
    for (auto [type, device, name] : {std::tuple{1, 6, "PC"}, std::tuple{2, 0, "Shared"}, std::tuple{3, 0, "Ticket"}}) {
        nodes.AddNode(std::make_shared<CTvnNode>(type, device, QStringLiteral("https://host"), QString(),
                                                 QStringLiteral("login"), QStringLiteral("pw"), QStringLiteral("/"),
                                                 QStringLiteral("/Sync/"), QString::fromLatin1(name), 0, 0, 48, 48, 0,
                                                 0, 0, 0));
    }
    // The nodes were added behind the frame's back; the refresh makes the rows that the loop below
    // looks for.
    frame->RunCommand(ID_TVN_REFRESH);
    // Collects the ids that are disabled in the menu bar and the given context menu together. The
    // opening signal goes to each menu of the frame first, because items take their states from
    // it. The context menu is read second, so its state counts where both hold the same id.
    const auto disabled = [&](const std::unique_ptr<QMenu>& context) {
        std::map<int, bool> states;
        for (QMenu* menu : frame->findChildren<QMenu*>())
            emit menu->aboutToShow();
        collectCommands(frame->menuBar()->actions(), states);
        collectCommands(context->actions(), states);
        // Guards against an empty result: if the menus were not found, no item would be disabled
        // and the comparison would say little.
        EXPECT_GT(states.size(), 20u);
        std::set<int> out;
        for (auto [id, enabled] : states)
            if (!enabled)
                out.insert(id);
        return out;
    };

    // The node list: Account Settings belongs to a folder; nothing is cut, copied or
    // published from the list (the Edit menu's items serve a title being edited);
    // addresses exist for shared folders and tickets only; versions and tickets are
    // the online disk's.
    // The File menu's new items and the View menu's Arrange By are a folder's.
    const std::set<int> nodeList{ID_ACCOUNT_SETTINGS, CUT,          COPY,         NEW_TICKET,   EDIT_CUT,
                                 EDIT_COPY,           EDIT_PASTE,   EDIT_UNDO,    NEW_FOLDER,   NEW_TEXT_FILE,
                                 ARRANGE_NAME,        ARRANGE_SIZE, ARRANGE_TYPE, ARRANGE_DATE};
    struct Case {
        QString node;
        // In the loop over the nodes these ids come on top of `nodeList`; in the loop over the
        // disk's folder they are the whole expected set.
        std::set<int> extra;
    };
    CTvnShellViewNode* list = frame->NodeView();
    for (const Case& c : {Case{title, {COPY_URL}}, Case{QStringLiteral("PC"), {COPY_URL, FILE_HISTORY, TICKET_LIST}},
                          Case{QStringLiteral("Shared"), {FILE_HISTORY, TICKET_LIST}},
                          Case{QStringLiteral("Ticket"), {FILE_HISTORY, TICKET_LIST}}}) {
        SCOPED_TRACE(c.node.toStdString());
        const int row = list->FindExactLabel(c.node);
        ASSERT_GE(row, 0);
        list->ClearSelection();
        list->SelectRow(row, true);
        // Starts from what is disabled for each node and adds the row's own. For PC that makes 14
        // + 3 = 17 ids. The sets are compared whole, so an item wrongly enabled fails as well as
        // one wrongly disabled.
        std::set<int> expected = nodeList;
        expected.insert(c.extra.begin(), c.extra.end());
        EXPECT_EQ(disabled(list->BuildContextMenu()), expected);
    }

    // The disk's folder: no address to copy on the online disk; nothing to paste or
    // undo; nothing to cut or copy without a selection; versions are a file's; a
    // top folder of the disk is kept.
    ASSERT_TRUE(frame->ShowNodeFolder(title, QString()));
    ASSERT_TRUE(listed());
    CTvnShellViewFolder* view = frame->FolderView();
    // The empty name stands for no selection. Photos differs from keep.txt in two ids: it cannot
    // be deleted, being a top folder, and it has no history, being no file.
    for (const Case& c : {Case{QString(), {COPY_URL, PASTE, EDIT_CUT, EDIT_COPY, EDIT_PASTE, EDIT_UNDO}},
                          Case{QStringLiteral("keep.txt"), {COPY_URL, EDIT_PASTE, EDIT_UNDO}},
                          Case{QStringLiteral("Photos"), {COPY_URL, DELETE_ITEMS, FILE_HISTORY, EDIT_PASTE, EDIT_UNDO}}}) {
        SCOPED_TRACE(c.node.toStdString());
        view->ClearSelection();
        // The selection was just cleared, so skipping this step makes the first case ask for the
        // menu with no row selected.
        if (!c.node.isEmpty())
            view->SelectRow(view->FindExactLabel(c.node), true);
        EXPECT_EQ(disabled(view->BuildContextMenu()), c.extra);
    }
}
