// The folder view's commands end to end in an explorer frame, driven on the GUI
// thread as the program drives them: context menus built from the listed view,
// new folders and files, renames and deletes over the fake Disk web API and over
// a real Apache WebDAV server, with names holding blanks, '#', '%', '+' and
// non-ASCII letters.
#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/DlgPropertyChildlen.h"
#include "app/application/TvnMultiTopApp.h"
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewTrash.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/explorer/TvnShellViewNode.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncManagerInterfaces.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/LocalFileOpener.h"
#include "core/windows/SListEdit.h"
#include "support/ApacheDav.h"
#include "support/FakeDiskApi.h"
#include "support/FakeFrameApp.h"
#include "support/FakeServer.h"
#include "support/FakeShellViewHost.h"
#include "support/SessionLog.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/StubProgram.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskContent.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include <QSet>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <QTemporaryDir>

#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

#include <unistd.h>

using testsupport::pumpUntil;
using namespace ExplorerCommand;

namespace {

using FrameApp = testsupport::FakeFrameApp;

QStringList labels(const CTvnShellView& view)
{
    QStringList out;
    for (int row = 0; row < view.GetItemCount(); ++row)
        out << view.GetItemText(row, 0);
    return out;
}

// What every test here shares: the core bound to a recording host (the frame's
// managers start with it), a frame over a node, scripted answers.
class CommandsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        // The tool windows the views' commands open exist here.
        app.enabledAppCommands.insert({OPEN_HISTORY_WINDOW, OPEN_TICKET_LIST_WINDOW});
        coreHost.setFileMonitorManager(&monitors);
        const CTvnShellCoreConf conf = coreHost.conf();
        ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
    }
    void TearDown() override
    {
        delete frame.data();
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        CoreStrings::resetLocale();
    }
    void openFrame(const std::shared_ptr<CTvnNode>& node, const QString& path)
    {
        ASSERT_TRUE(nodes.AddNode(node));
        title = node->GetTitle();
        frame = factory.CreateFrame();
        ASSERT_TRUE(frame);
        frame->SetAskHook([this](int textId) {
            asked.push_back(textId);
            if (answers.empty())
                return int(ITvnShellViewHost::AnswerOk);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        ASSERT_TRUE(frame->ShowNodeFolder(title, path));
        ASSERT_TRUE(listed());
    }
    CTvnShellViewFolder* view() const { return frame->FolderView(); }
    bool listed()
    {
        return pumpUntil([this] { return !view()->IsNavigating(); });
    }
    // The batch ended and the refresh it posted listed the folder again.
    bool settled(const std::function<bool()>& condition)
    {
        return pumpUntil([&] {
            return frame->GetRunningBatchCount() == 0 && !view()->IsNavigating() && !view()->IsTransferLocked() &&
                   condition();
        });
    }
    SListEdit* editor()
    {
        pumpUntil([this] { return view()->Editor() != nullptr; });
        return view()->Editor();
    }
    // Types `text` into the open label editor and presses Enter.
    void type(const QString& text)
    {
        SListEdit* edit = editor();
        ASSERT_TRUE(edit);
        edit->setText(text);
        view()->EndLabelEdit(true);
    }
    void select(const QStringList& names)
    {
        view()->ClearSelection();
        for (const QString& name : names) {
            const int row = view()->FindExactLabel(name);
            ASSERT_GE(row, 0) << name.toStdString();
            view()->SelectRow(row, true);
        }
    }

    // Opened copies are watched by it (it is not started: nothing polls them).
    CTvnFileMonitorManager monitors;
    // Given to the application by the tests that need one (not started).
    CTvnSyncManager syncManager;
    TestHost coreHost;
    CTvnNodeList nodes;
    QString title;
    FrameApp app{&nodes};
    CTvnShellFrameFactory factory{app};
    QPointer<CTvnShellFrame> frame;
    std::vector<int> asked;
    std::deque<int> answers;
};

// ---- over the fake Disk web API ----

class DiskCommands : public CommandsFixture {
protected:
    static constexpr const char* Login = "ann@example.com";
    static constexpr const char* Password = "secret-pass1";

    DiskCommands()
    {
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
        testsupport::FakeFileTree& t = tree();
        t.addFolder(QStringLiteral("/Docs"));
        t.addFolder(QStringLiteral("/Documents"));
        t.addFolder(QStringLiteral("/New Folder"));
        t.addFile(QStringLiteral("/keep.txt"), 1200);
        t.addFile(QStringLiteral("/旅行のメモ.txt"), 300);
    }
    void SetUp() override
    {
        CommandsFixture::SetUp();
        static int serial = 0;
        openFrame(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), QString::fromLatin1(Login),
                                             QString::fromLatin1(Password), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                             QStringLiteral("Commands disk %1").arg(++serial), 0, 0, 48, 48, 0, 0, 0, 0),
                  QStringLiteral("/"));
    }
    testsupport::FakeFileTree& tree() { return files.tree(QString::fromLatin1(Login)); }

    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    // Versions and tickets the property dialogs list.
    testsupport::FakeDiskAccount account{api, files};
};

// Stands for the application's control window: records the syncs asked of it.
class ControlWindow : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
            if (const auto* request = message->message().value<StartSyncRequest>();
                request && message->message().message == WM_TVN_START_SYNC)
                requests << request->title + u':' + request->subPath;
            return true;
        }
        return QObject::event(event);
    }
    QStringList requests;
};

} // namespace

TEST_F(DiskCommands, ContextMenusBuiltFromTheListedView)
{
    ASSERT_TRUE(labels(*view()).contains(QStringLiteral("keep.txt")));
    // The background: Create New offered, nothing to paste, the view mode checked.
    view()->ClearSelection();
    std::unique_ptr<QMenu> menu = view()->BuildContextMenu();
    EXPECT_EQ(menu->objectName(), QStringLiteral("IDR_RIGHTMENU_ONBGD"));
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_BGD_CREATE_NEW_POPUP)->isEnabled());
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), PASTE)->isEnabled());
    EXPECT_TRUE(ExplorerMenus::FindAction(menu.get(), LARGE_ICONS)->isChecked());

    // A file: open, rename, delete, its properties, versions and a new ticket; no
    // address to copy on the online disk.
    select({QStringLiteral("keep.txt")});
    menu = view()->BuildContextMenu();
    EXPECT_EQ(menu->objectName(), QStringLiteral("FW_RIGHTMENU_ONITEM"));
    for (int id : {OPEN, RENAME, DELETE_ITEMS, CUT, COPY, PROPERTIES, FILE_HISTORY, NEW_TICKET})
        EXPECT_TRUE(ExplorerMenus::FindAction(menu.get(), id)->isEnabled()) << id;
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), COPY_URL)->isEnabled());

    // A protected folder cannot be deleted; the trash item gets its own menu.
    select({QStringLiteral("Documents")});
    menu = view()->BuildContextMenu();
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), DELETE_ITEMS)->isEnabled());
    EXPECT_TRUE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP)->isEnabled());
    EXPECT_FALSE(frame->UpdateCommandState(DELETE_ITEMS).enabled);
    select({QStringLiteral("Trash")});
    menu = view()->BuildContextMenu();
    EXPECT_EQ(menu->objectName(), QStringLiteral("FW_RIGHTMENU_ONITEM_TRASH"));
    EXPECT_TRUE(frame->UpdateCommandState(EMPTY_TRASH).enabled);

    // The chosen entry runs as the command: Select All leaves the trash item out.
    view()->ClearSelection();
    view()->OnCommand(SELECT_ALL);
    EXPECT_EQ(view()->SelectedRows().size(), view()->GetItemCount() - 1);
    EXPECT_FALSE(view()->SelectedRows().contains(view()->FindExactLabel(QStringLiteral("Trash"))));

    // The node list's menu for the node.
    frame->ShowNodeList();
    CTvnShellViewNode* nodeView = frame->NodeView();
    nodeView->SelectRow(nodeView->FindExactLabel(title), true);
    menu = nodeView->BuildContextMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(ExplorerMenus::FindAction(menu.get(), FILE_HISTORY)->text(), QStringLiteral("Operatio&n History"));
    EXPECT_TRUE(ExplorerMenus::FindAction(menu.get(), FILE_HISTORY)->isEnabled());
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), CUT)->isEnabled());
    EXPECT_TRUE(ExplorerMenus::FindAction(menu.get(), RENAME)->isEnabled());
    // Tool windows the application doesn't have leave their items greyed.
    app.enabledAppCommands.erase(OPEN_HISTORY_WINDOW);
    app.enabledAppCommands.erase(OPEN_TICKET_LIST_WINDOW);
    menu = nodeView->BuildContextMenu();
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), FILE_HISTORY)->isEnabled());
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), TICKET_LIST)->isEnabled());
    nodeView->ClearSelection();
    EXPECT_FALSE(nodeView->BuildContextMenu());
}

TEST_F(DiskCommands, NewFolderAndFileAreCreatedWithTheirCheckedNames)
{
    const QString folderName = QStringLiteral("Reise #1 50% + Ü");
    // "New Folder" is taken: the new row is "New Folder (2)", its label edited.
    frame->RunCommand(NEW_FOLDER);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("New Folder (2)"));
    EXPECT_TRUE(view()->IsCreating());
    EXPECT_FALSE(frame->UpdateCommandState(NEW_FOLDER).enabled) << "not while a label is edited";

    // A refused name: 242, the text stays and the edit starts again.
    type(QStringLiteral("a/b"));
    EXPECT_EQ(asked, std::vector<int>{242});
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("a/b"));
    // A name another row has in any case: the old text comes back, edit again.
    type(QStringLiteral("DOCS"));
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("New Folder (2)"));
    type(QStringLiteral("  ") + folderName + QStringLiteral(" "));
    ASSERT_TRUE(settled([&] { return labels(*view()).contains(folderName); }))
        << labels(*view()).join(u'|').toStdString();
    EXPECT_TRUE(tree().isFolder(u'/' + folderName));
    EXPECT_FALSE(view()->IsCreating());

    // A text file whose extension the user changes: 243; Cancel keeps editing.
    frame->RunCommand(NEW_TEXT_FILE);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("New Text Document.txt"));
    answers = {ITvnShellViewHost::AnswerCancel};
    asked.clear();
    type(QStringLiteral("notes"));
    EXPECT_EQ(asked, std::vector<int>{243});
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("New Text Document.txt"));
    type(QStringLiteral("Notiz #2 + 100%.txt"));
    ASSERT_TRUE(settled([&] {
        return tree().exists(QStringLiteral("/Notiz #2 + 100%.txt")) &&
               labels(*view()).contains(QStringLiteral("Notiz #2 + 100%.txt"));
    }))
        << labels(*view()).join(u'|').toStdString();
    EXPECT_TRUE(tree().exists(QStringLiteral("/Notiz #2 + 100%.txt")));
    EXPECT_FALSE(tree().isFolder(QStringLiteral("/Notiz #2 + 100%.txt")));
}

TEST_F(DiskCommands, RenameAndDelete)
{
    // Renaming to the same name in other case ends without a server call.
    select({QStringLiteral("keep.txt")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("KEEP.TXT"));
    EXPECT_FALSE(view()->Editor());
    EXPECT_EQ(frame->GetRunningBatchCount(), 0);
    EXPECT_EQ(view()->GetItemText(view()->FindExactLabel(QStringLiteral("keep.txt")), 0), QStringLiteral("keep.txt"));

    select({QStringLiteral("keep.txt")});
    frame->RunCommand(RENAME);
    testsupport::ScopedSessionLog log(QStringLiteral("RenameTest"));
    type(QStringLiteral("kept #2 + 5%.txt"));
    // Until the batch ends, folders open only after it (the rename holds the lock).
    EXPECT_TRUE(view()->IsTransferLocked());
    ASSERT_TRUE(settled([&] { return labels(*view()).contains(QStringLiteral("kept #2 + 5%.txt")); }))
        << labels(*view()).join(u'|').toStdString();
    EXPECT_FALSE(tree().exists(QStringLiteral("/keep.txt")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/kept #2 + 5%.txt")));
    // The free name was asked for by the engine, never by the GUI thread.
    const QString guiThread = QStringLiteral(" TID:%1 ").arg(::getpid());
    bool tested = false;
    for (const QString& line : log.text().split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("_EXIST() with arg")))
            continue;
        tested = true;
        EXPECT_FALSE(line.contains(guiThread)) << line.toStdString();
    }
    EXPECT_TRUE(tested);
    // A name the server has: nothing moves, no error, the row stays.
    tree().addFile(QStringLiteral("/taken.txt"), 10);
    select({QStringLiteral("kept #2 + 5%.txt")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("taken.txt"));
    ASSERT_TRUE(settled([&] { return true; }));
    EXPECT_TRUE(tree().exists(QStringLiteral("/kept #2 + 5%.txt")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("LVL:ERROR"))) << log.text().toStdString();

    // Protected folders sort to the top: with one in the selection it comes first
    // and Delete is off (the Delete key sends the command all the same).
    select({QStringLiteral("Docs"), QStringLiteral("Documents")});
    EXPECT_FALSE(frame->UpdateCommandState(DELETE_ITEMS).enabled);
    frame->RunCommand(DELETE_ITEMS);
    EXPECT_TRUE(asked.empty());

    // A folder and a file with a non-ASCII name. The online disk asks 241; No
    // does nothing.
    select({QStringLiteral("Docs"), QStringLiteral("旅行のメモ.txt")});
    answers = {ITvnShellViewHost::AnswerNo};
    frame->RunCommand(DELETE_ITEMS);
    EXPECT_EQ(asked, std::vector<int>{241});
    EXPECT_EQ(frame->GetRunningBatchCount(), 0);
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(DELETE_ITEMS);
    ASSERT_TRUE(settled([&] { return !labels(*view()).contains(QStringLiteral("Docs")); }));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Docs")));
    EXPECT_FALSE(tree().exists(QStringLiteral("/旅行のメモ.txt")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/Documents")));
}

TEST_F(DiskCommands, OpeningAFolderWaitsForARunningRename)
{
    // Time stands still: the wait lasts until the batch ends, however busy the machine.
    platform::ManualClock clock;
    platform::ScopedClock scopedClock(clock);
    select({QStringLiteral("keep.txt")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("renamed.txt"));
    ASSERT_TRUE(view()->IsTransferLocked());
    // The folder opens once the rename's batch has ended (and released the lock).
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("Docs")), false);
    EXPECT_FALSE(view()->IsTransferLocked());
    EXPECT_TRUE(tree().exists(QStringLiteral("/renamed.txt")));
    ASSERT_TRUE(listed());
    EXPECT_EQ(view()->GetCurrentPath(), QStringLiteral("/Docs/"));
}

TEST_F(DiskCommands, OpeningAFolderDuringARenameThatOutlastsTheWaitOpensNothing)
{
    platform::ManualClock clock;
    platform::ScopedClock scopedClock(clock);
    // The server holds the rename's move back.
    files.script(testsupport::FakeDiskFiles::MovePath, {testsupport::FakeResponse::stalled()});
    select({QStringLiteral("keep.txt")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("renamed.txt"));
    ASSERT_TRUE(view()->IsTransferLocked());
    // The batch runs and the server holds its move (on a busy machine the batch's
    // thread may not have started yet).
    ASSERT_TRUE(pumpUntil([this] {
        for (const testsupport::FakeRequest& request : server.requests()) {
            if (request.path.startsWith(testsupport::FakeDiskFiles::MovePath))
                return true;
        }
        return false;
    }));
    // The wait's time passes while the view waits.
    QTimer::singleShot(0, [&clock] {
        clock.advance(std::chrono::milliseconds(CTvnShellViewFolder::TRANSFER_LOCK_WAIT_MS));
    });
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("Docs")), false);
    EXPECT_FALSE(view()->IsTransferLocked());
    EXPECT_FALSE(view()->IsNavigating());
    EXPECT_EQ(view()->GetCurrentPath(), QStringLiteral("/"));
    EXPECT_EQ(frame->GetRunningBatchCount(), 1);
    // The held move's deadline passes and the rename's batch ends; the view stays.
    testsupport::ScopedStallJumps jumps(server, [&clock](std::chrono::milliseconds by) { clock.advance(by); });
    ASSERT_TRUE(settled([] { return true; }));
    EXPECT_EQ(view()->GetCurrentPath(), QStringLiteral("/"));
}

TEST_F(DiskCommands, OpeningFoldersTrashAndTheParent)
{
    select({QStringLiteral("Docs")});
    frame->RunCommand(OPEN); // Open always opens folders in new windows
    EXPECT_EQ(app.newFolders, QStringList{title + QStringLiteral(":/Docs/")});
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("Docs")), false);
    ASSERT_TRUE(listed());
    EXPECT_EQ(view()->GetCurrentPath(), QStringLiteral("/Docs/"));
    EXPECT_EQ(frame->GetAddress(), QStringLiteral("/Docs/"));
    // The Trash item shows the node's trash in this window.
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("Trash")), false);
    EXPECT_EQ(frame->ActiveView(), static_cast<CTvnShellView*>(frame->TrashView()));
}

TEST_F(DiskCommands, ClearCacheSyncAndUndo)
{
    // Docs listed once: its listing is in the cache.
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("Docs")), false);
    ASSERT_TRUE(listed());
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    select({QStringLiteral("Docs")});
    ASSERT_TRUE(frame->UpdateCommandState(CLEAR_CACHE).enabled);
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(CLEAR_CACHE);
    EXPECT_EQ(asked, std::vector<int>{238});
    const auto* docs = static_cast<const ListItemFolderView*>(view()->GetListItem(view()->FindExactLabel(QStringLiteral("Docs"))));
    EXPECT_FALSE(docs->offlineCached);
    QString dir;
    EXPECT_FALSE(frame->GetFileSystemService()->OfflineCacheLookup(QStringLiteral("/Docs/"), title, dir));
    EXPECT_FALSE(frame->UpdateCommandState(CLEAR_CACHE).enabled);

    // Synchronisation of the node, and of a selected folder.
    view()->ClearSelection();
    frame->RunCommand(SYNCHRONIZE);
    select({QStringLiteral("Docs")});
    frame->RunCommand(SYNCHRONIZE_FOLDER);
    EXPECT_EQ(app.syncs, (QStringList{title + u':', title + QStringLiteral(":/Docs/")}));

    // Undo and Select All work on the label while it is edited.
    select({QStringLiteral("keep.txt")});
    frame->RunCommand(RENAME);
    ASSERT_TRUE(editor());
    EXPECT_FALSE(frame->UpdateCommandState(UNDO).enabled);
    editor()->insert(QStringLiteral("x"));
    EXPECT_TRUE(frame->UpdateCommandState(UNDO).enabled);
    frame->RunCommand(UNDO);
    EXPECT_EQ(editor()->text(), QStringLiteral("keep.txt"));
    editor()->deselect();
    frame->RunCommand(SELECT_ALL);
    EXPECT_EQ(editor()->selectedText(), QStringLiteral("keep.txt"));
    view()->EndLabelEdit(false);
    EXPECT_FALSE(view()->Editor());
    EXPECT_EQ(frame->GetRunningBatchCount(), 0);
}

TEST_F(DiskCommands, OpeningAFileDownloadsItIntoTheCacheAndWatchesIt)
{
    // The desktop's program for every type exits at once: xdg-mime is answered by a
    // script first in PATH, the entry lives in the sandbox's applications folder.
    QTemporaryDir bin;
    testsupport::ScopedEnvVar path{"PATH", QFile::encodeName(bin.path()) + ":" + qgetenv("PATH")};
    const QString applications = platform::Paths::homeDir() + QStringLiteral("/.local/share/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    QFile entry(applications + QStringLiteral("/quick.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Quick\nExec=/bin/true %f\n");
    entry.close();
    QFile script(bin.filePath(QStringLiteral("xdg-mime")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho quick.desktop\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray bytes("Reisenotizen #1 + 100%\n");
    transfer.addFile(QString::fromLatin1(Login), QStringLiteral("/旅行のメモ.txt"), testsupport::FakeDiskContent::bytes(bytes));
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("旅行のメモ.txt")), false);
    ASSERT_TRUE(settled([&] { return monitors.GetFileMonitorCount() == 1; })) << asked.size();
    const auto watched = monitors.AcquireMonitorArray();
    const QString copy = watched.front()->GetDstFile();
    EXPECT_EQ(watched.front()->GetSrcFile(), QStringLiteral("/旅行のメモ.txt"));
    monitors.ReleaseMonitorArray();
    QFile local(copy);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly)) << copy.toStdString();
    EXPECT_EQ(local.readAll(), bytes);
    // The copy is the node's offline cache copy of the folder (the node caches files).
    QString cacheDir;
    ASSERT_TRUE(frame->GetFileSystemService()->OfflineCacheLookup(QStringLiteral("/"), title, cacheDir));
    EXPECT_TRUE(copy.endsWith(u'/' + cacheDir + QStringLiteral("/旅行のメモ.txt"))) << copy.toStdString();
    EXPECT_TRUE(asked.empty());
}

TEST_F(DiskCommands, PublishedItemsCarryTheTicketEmblem)
{
    testsupport::FakeDiskAccount::Ticket ticket;
    ticket.filePath = QStringLiteral("/keep.txt");
    ticket.accessCode = QStringLiteral("AC0001");
    account.addTicket(QString::fromLatin1(Login), ticket);
    ticket.filePath = QStringLiteral("/Docs/");
    ticket.fileFolderFlag = 2;
    account.addTicket(QString::fromLatin1(Login), ticket);
    tree().addFile(QStringLiteral("/plain.txt"), 10);
    frame->RunCommand(ID_TVN_REFRESH);
    ASSERT_TRUE(settled([this] { return view()->FindExactLabel(QStringLiteral("plain.txt")) >= 0; }));
    auto image = [this](const char* name) {
        return view()->Model()->GetItemImage(view()->FindExactLabel(QString::fromUtf8(name)));
    };
    // The same type, published or not: two pictures; unpublished ones share theirs.
    EXPECT_NE(image("keep.txt"), image("plain.txt"));
    EXPECT_EQ(image("旅行のメモ.txt"), image("plain.txt"));
    EXPECT_NE(image("Docs"), image("New Folder"));
    EXPECT_GE(image("keep.txt"), 0);
}

TEST_F(DiskCommands, AFreshListingOfAnOutOfDateSyncFolderStartsItsSyncOnce)
{
    ControlWindow control;
    app.controlWindow = &control;
    app.sync = &syncManager;
    for (const char* name : {"/Sync/one.txt", "/Sync/two.txt", "/Sync/three.txt"})
        tree().addFile(QString::fromUtf8(name), 20);
    ASSERT_FALSE(syncManager.GetLocalSyncRoot(frame->GetCurrentNode().get(), true).isEmpty());

    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Sync/")));
    ASSERT_TRUE(listed());
    ASSERT_TRUE(pumpUntil([&] { return !control.requests.isEmpty(); }));
    QTest::qWait(50);
    // The cached listing asks nothing; the fresh one once, however many files differ.
    EXPECT_EQ(control.requests, QStringList{title + QStringLiteral(":/Sync/")});

    // Outside the sync folder nothing is asked.
    control.requests.clear();
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Docs/")));
    ASSERT_TRUE(listed());
    QTest::qWait(50);
    EXPECT_TRUE(control.requests.isEmpty());
}

TEST_F(DiskCommands, AFileOfTheSyncFolderOpensFromItsLocalCopy)
{
    CTvnSyncManager& sync = syncManager;
    app.sync = &sync;
    tree().addFile(QStringLiteral("/Sync/a b #1.txt"), 20);
    tree().addFile(QStringLiteral("/Sync/only remote.txt"), 20);
    tree().addFolder(QStringLiteral("/Sync/Sub"));
    const QString localRoot = sync.GetLocalSyncRoot(frame->GetCurrentNode().get(), true);
    ASSERT_FALSE(localRoot.isEmpty());
    QFile local(localRoot + QStringLiteral("a b #1.txt"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.close();
    // No program of its own for the type: the desktop's opener gets it.
    testsupport::StubProgram types(QStringLiteral("xdg-mime"), 1);

    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Sync/")));
    ASSERT_TRUE(listed());
    {
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 0);
        view()->OpenItem(view()->FindExactLabel(QStringLiteral("a b #1.txt")), false);
        ASSERT_TRUE(pumpUntil([&] { return opener.ran(); }));
        EXPECT_EQ(opener.arguments(), QStringList{local.fileName()});
        QTest::qWait(100);
    }
    EXPECT_EQ(frame->GetRunningBatchCount(), 0) << "nothing downloaded";
    EXPECT_TRUE(asked.empty());
    {
        // No program takes it: the open did not start, and the user is told which
        // file has no program for its type.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4);
        view()->OpenItem(view()->FindExactLabel(QStringLiteral("a b #1.txt")), false);
        ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
        EXPECT_EQ(asked, std::vector<int>{LocalFileOpener::TEXT_NO_PROGRAM});
        asked.clear();
    }

    // Inside the sync folder the background offers "Synchronize"; at the sync folder
    // itself not "Synchronize This Folder", for a sub-folder it does.
    view()->ClearSelection();
    std::unique_ptr<QMenu> menu = view()->BuildContextMenu();
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()).front(), SYNCHRONIZE);
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), SYNCHRONIZE_FOLDER));
    EXPECT_TRUE(frame->UpdateCommandState(SYNCHRONIZE).enabled);
    EXPECT_FALSE(frame->UpdateCommandState(SYNCHRONIZE_FOLDER).enabled);
    select({QStringLiteral("Sub")});
    menu = view()->BuildContextMenu();
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()).front(), SYNCHRONIZE_FOLDER);
    EXPECT_TRUE(frame->UpdateCommandState(SYNCHRONIZE_FOLDER).enabled);
    frame->RunCommand(SYNCHRONIZE_FOLDER);
    EXPECT_EQ(app.syncs, QStringList{title + QStringLiteral(":/Sync/Sub/")});
}

TEST_F(DiskCommands, ARemoteFileNoProgramOpensIsToldByItsNameAndType)
{
    // No default program for the type (the download's engine asks "xdg-mime"), and
    // the desktop's opener finds none either.
    testsupport::StubProgram types(QStringLiteral("xdg-mime"), 1);
    testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4);
    view()->OpenItem(view()->FindExactLabel(QStringLiteral("keep.txt")), false);
    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
    // Downloaded, handed to the desktop, and refused there.
    ASSERT_EQ(opener.arguments().size(), 1);
    EXPECT_EQ(QFileInfo(opener.arguments().front()).fileName(), QStringLiteral("keep.txt"));
    EXPECT_EQ(asked, std::vector<int>{LocalFileOpener::TEXT_NO_PROGRAM});
    EXPECT_TRUE(settled([] { return true; }));
    const QString text = LocalFileOpener::NoProgramText(opener.arguments().front());
    EXPECT_TRUE(text.contains(QStringLiteral("\"keep.txt\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(platform::Shell::typeName(QStringLiteral("keep.txt")))) << text.toStdString();
}

TEST_F(DiskCommands, ArrangeByAndShortcuts)
{
    frame->RunCommand(ARRANGE_SIZE);
    EXPECT_EQ(view()->ItemSortGetLastColumn(), 1);
    EXPECT_TRUE(frame->UpdateCommandState(ARRANGE_SIZE).checked);
    EXPECT_FALSE(frame->UpdateCommandState(ARRANGE_NAME).checked);
    // Special rows stay on top whatever the order.
    EXPECT_EQ(view()->GetItemText(0, 0), QStringLiteral("Documents"));

    // A shortcut of a selected folder on the desktop; none for a file.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    select({QStringLiteral("keep.txt")});
    EXPECT_FALSE(frame->UpdateCommandState(SHORTCUT_DESKTOP).enabled);
    select({QStringLiteral("Docs")});
    ASSERT_TRUE(frame->UpdateCommandState(SHORTCUT_DESKTOP).enabled);
    frame->RunCommand(SHORTCUT_DESKTOP);
    const QStringList written = QDir(desktop).entryList({QStringLiteral("*.desktop")});
    ASSERT_EQ(written.size(), 1) << desktop.toStdString();
    QFile entry(QDir(desktop).filePath(written.front()));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("/Docs/"));
    entry.remove();
}

TEST(FolderViewCopyUrl, ASharedFolderCopiesItsAddress)
{
    CoreStrings::setLocale(QLocale(QLocale::English));
    CTvnNodeList nodes;
    testsupport::FakeShellViewHost host(&nodes);
    host.currentNode = std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0,
                                                  QStringLiteral("http://files.example:8080"), QStringLiteral("team"),
                                                  QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("/"), QString(),
                                                  QStringLiteral("copy url"), 0, 0, 48, 48, 0, 0, 0, 0);
    CTvnShellViewFolder view(&host);
    CommandState state;
    ASSERT_TRUE(view.UpdateCommand(COPY_URL, state));
    EXPECT_TRUE(state.enabled);
    view.OnCommand(COPY_URL);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://files.example:8080/team/"));
    // Another kind of node copies an empty text.
    host.currentNode = std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), QStringLiteral("u"),
                                                  QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                                  QStringLiteral("disk"), 0, 0, 48, 48, 0, 0, 0, 0);
    view.OnCommand(COPY_URL);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    CoreStrings::resetLocale();
}

// ---- over Apache mod_dav ----

namespace {

class DavCommands : public CommandsFixture {
protected:
    static void SetUpTestSuite() { s_dav = ApacheDav::startIfAvailable(); }
    static void TearDownTestSuite() { s_dav.reset(); }

    void SetUp() override
    {
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        QDir served(s_dav->nodeDir(QStringLiteral("dav")));
        served.removeRecursively();
        ASSERT_TRUE(served.mkpath(QStringLiteral("MyStorage/Alt Ordner")));
        QFile file(served.filePath(QStringLiteral("MyStorage/x y.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
        file.close();
        s_dav->shareWithServer();
        CommandsFixture::SetUp();
        static int serial = 0;
        openFrame(std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC,
                                             s_dav->baseUrl(), QStringLiteral("dav"), s_dav->user(), s_dav->password(),
                                             QStringLiteral("/"), QString(), QStringLiteral("Commands pc %1").arg(++serial),
                                             0, 4, 48, 48, 0, 0, 0, 0),
                  QStringLiteral("/MyStorage/"));
    }
    QString served(const QString& path) const { return s_dav->nodeDir(QStringLiteral("dav")) + path; }

    static std::unique_ptr<ApacheDav> s_dav;
};

std::unique_ptr<ApacheDav> DavCommands::s_dav;

} // namespace

TEST_F(DavCommands, CreateRenameDeleteOnTheServer)
{
    ASSERT_TRUE(labels(*view()).contains(QStringLiteral("x y.txt"))) << labels(*view()).join(u'|').toStdString();
    const QString folder = QStringLiteral("Ordner #1 %+ é");
    frame->RunCommand(NEW_FOLDER);
    type(folder);
    ASSERT_TRUE(settled([&] { return labels(*view()).contains(folder); })) << s_dav->errorLog().toStdString();
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("/MyStorage/") + folder)).isDir());

    frame->RunCommand(NEW_TEXT_FILE);
    type(QStringLiteral("b c #%+ ü.txt"));
    ASSERT_TRUE(settled([&] {
        return QFileInfo(served(QStringLiteral("/MyStorage/b c #%+ ü.txt"))).isFile() &&
               labels(*view()).contains(QStringLiteral("b c #%+ ü.txt"));
    }))
        << s_dav->errorLog().toStdString();
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("/MyStorage/b c #%+ ü.txt"))).isFile());

    // Rename a file and a folder.
    select({QStringLiteral("x y.txt")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("x #%+ ü.txt"));
    ASSERT_TRUE(settled([&] { return labels(*view()).contains(QStringLiteral("x #%+ ü.txt")); }))
        << s_dav->errorLog().toStdString();
    QFile renamed(served(QStringLiteral("/MyStorage/x #%+ ü.txt")));
    ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
    EXPECT_EQ(renamed.readAll(), QByteArray("content"));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/MyStorage/x y.txt"))));

    select({QStringLiteral("Alt Ordner")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("Neu + 100%"));
    ASSERT_TRUE(settled([&] { return labels(*view()).contains(QStringLiteral("Neu + 100%")); }))
        << s_dav->errorLog().toStdString();
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("/MyStorage/Neu + 100%"))).isDir());

    // A rename onto a name the server already has (not listed here) moves nothing.
    ASSERT_TRUE(QDir(served(QStringLiteral("/MyStorage"))).mkdir(QStringLiteral("hidden")));
    s_dav->shareWithServer();
    select({QStringLiteral("Neu + 100%")});
    frame->RunCommand(RENAME);
    type(QStringLiteral("hidden"));
    ASSERT_TRUE(settled([&] { return labels(*view()).contains(QStringLiteral("hidden")); }));
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("/MyStorage/Neu + 100%"))).isDir());

    // Delete: a device asks 214.
    select({folder, QStringLiteral("x #%+ ü.txt")});
    answers = {ITvnShellViewHost::AnswerYes};
    frame->RunCommand(DELETE_ITEMS);
    EXPECT_EQ(asked, std::vector<int>{214});
    ASSERT_TRUE(settled([&] { return !labels(*view()).contains(folder); })) << s_dav->errorLog().toStdString();
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/MyStorage/") + folder)));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/MyStorage/x #%+ ü.txt"))));
    EXPECT_TRUE(QFile::exists(served(QStringLiteral("/MyStorage/b c #%+ ü.txt"))));
}

TEST_F(DavCommands, NothingIsCreatedAtTheDeviceRoot)
{
    ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/")));
    ASSERT_TRUE(listed());
    EXPECT_EQ(labels(*view()), QStringList{QStringLiteral("MyStorage")});
    EXPECT_FALSE(frame->UpdateCommandState(NEW_FOLDER).enabled);
    frame->RunCommand(NEW_FOLDER);
    EXPECT_FALSE(view()->Editor());
    select({QStringLiteral("MyStorage")});
    EXPECT_FALSE(frame->UpdateCommandState(RENAME).enabled);
    EXPECT_FALSE(frame->UpdateCommandState(DELETE_ITEMS).enabled);
    frame->RunCommand(DELETE_ITEMS);
    EXPECT_TRUE(asked.empty());
}

TEST_F(DiskCommands, PropertiesOpenOneDialogPerItemOnTheAskedPage)
{
    select({QStringLiteral("keep.txt")});
    frame->RunCommand(PROPERTIES);
    ASSERT_EQ(frame->PropertyDialogCount(), 1);
    const QString key = title + QStringLiteral("/keep.txt:0");
    auto* dialog = qobject_cast<CDlgFileProperty*>(frame->PropertyDialog(key));
    ASSERT_TRUE(dialog) << key.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Tabs()->currentIndex(), 0);
    EXPECT_EQ(dialog->Item().size, 1200u);

    // The same item again raises the same dialog, on the page asked for.
    frame->RunCommand(FILE_HISTORY);
    EXPECT_EQ(frame->PropertyDialogCount(), 1);
    EXPECT_EQ(dialog->Tabs()->currentIndex(), 1);
    frame->RunCommand(TICKET_LIST);
    EXPECT_EQ(dialog->Tabs()->currentIndex(), 2);

    // A folder has its own dialog; the node list's Properties opens the node's.
    select({QStringLiteral("Docs")});
    frame->RunCommand(PROPERTIES);
    EXPECT_EQ(frame->PropertyDialogCount(), 2);

    // Closed when idle: the frame forgets and deletes it.
    QPointer<CDlgProperty> closing = dialog;
    ASSERT_TRUE(pumpUntil([&] {
        for (int i = 0; i < dialog->PageCount(); ++i)
            if (!dialog->Page(i)->IsIdle())
                return false;
        return true;
    }));
    dialog->CloseWhenIdle();
    EXPECT_TRUE(pumpUntil([&] { return closing.isNull(); }));
    EXPECT_EQ(frame->PropertyDialogCount(), 1);
}

TEST_F(DiskCommands, ANewTicketIsPublishedFromTheFolderViewAndTheViewKeepsItsDialog)
{
    select({QStringLiteral("keep.txt")});
    QString caption;
    bool refusedClose = false;
    QTimer::singleShot(0, frame, [&] {
        QDialog* dialog = view()->TicketDialog();
        ASSERT_TRUE(dialog);
        caption = dialog->windowTitle();
        // The frame may not close while the dialog is open: the view closes it first.
        refusedClose = !view()->CanCloseView();
    });
    frame->RunCommand(NEW_TICKET);
    EXPECT_EQ(caption, QStringLiteral("Velmora - Create File Access Ticket"));
    EXPECT_TRUE(refusedClose);
    EXPECT_FALSE(view()->TicketDialog());
    EXPECT_TRUE(pumpUntil([&] { return frame.isNull(); })) << "ended by the program: the frame closes";
}
