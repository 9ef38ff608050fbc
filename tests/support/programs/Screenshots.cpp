// Shows each window of the program with sample content and saves a picture of it:
//   VelmoraScreenshots <folder> [language]
// Run under the offscreen platform (scripts/screenshot.sh). A window is added by
// one entry in shots() below: a file name and a function that builds the window
// with its sample content.
#include "app/application/DlgUpdater.h"
#include "app/application/TrayBackend.h"
#include "app/application/TvnCtrlWnd.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/dialogs/DlgNewAccessTicket.h"
#include "app/dialogs/DlgNewNode.h"
#include "app/dialogs/DlgNewSharedFolder.h"
#include "app/dialogs/LinkOpener.h"
#include "app/application/TvnMultiTopApp.h"
#include "app/explorer/ExplorerIcons.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/explorer/TvnShellViewNode.h"
#include "app/explorer/TvnShellViewTrash.h"
#include "app/res/AppStrings.h"
#include "programs/BackupSearchScenes.h"
#include "programs/SecondaryScenes.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/DlgConfirmExit.h"
#include "core/windows/DlgProgress.h"
#include "core/windows/SListView.h"
#include "platform/Shell.h"
#include "platform/StringTable.h"
#include "support/FakeDiskApi.h"
#include "support/FakeFrameApp.h"
#include "support/FakeServer.h"
#include "support/FakeShellViewHost.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>
#include <QAbstractItemView>
#include <QDialog>
#include <QTimer>
#include "app/explorer/AddressBar.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Builds a set of windows with sample content and saves one picture of each. Every Shot joins a
// file name to a function that makes a window; main() takes the list from shots(), calls the
// function, lets the event loop run a few rounds, paints the result under a caption and destroys
// it before the next one is made. Simple dialogs and lists are filled in directly, the single
// views work against ShotHost and the shared sample nodes, and whole frames list files from a fake
// disk service on loopback. Environment folders, string tables and language are process-wide, so
// main() sets them before the first window is built.
struct Shot {
    QString file;
    // Called when the shot's turn comes, not when the list is made, so texts the builder reads
    // from the string tables are in the language set for that shot. It must return a window, since
    // the result is dereferenced without a test.
    std::function<std::unique_ptr<QWidget>()> make;
    // Taken in this language instead of the one asked for (tables and Qt's buttons).
    std::optional<QLocale> language = std::nullopt;
};

// The offer to upload a file opened from a node, changed in a local program and
// closed (core string 2053), as the explorer view asks it: the file by its place on
// the node.
std::unique_ptr<QWidget> uploadOffer()
{
    // The text is looked up on each call, which lets the same builder serve both the shot in the
    // asked language and the Japanese one.
    const QString text = ExplorerText::FillPlaceholders(
        CoreStrings::text(2053), {QStringLiteral("/Documents/議事録 12月.txt")});
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Velmora"), text,
                                             QMessageBox::Yes | QMessageBox::No);
    // Shown rather than executed: exec() would block until someone answered, and the box could
    // never be handed back to be pictured.
    box->show();
    return box;
}

// With cancelable false the single-item bar and the speed are left untouched, so that picture
// shows the title, item and ratio alone as set here.
std::unique_ptr<QWidget> progressWindow(bool cancelable, const QString& item)
{
    auto dialog = std::make_unique<CDlgProgress>(nullptr, nullptr, nullptr);
    dialog->create();
    dialog->setTitle(QStringLiteral("Uploading..."));
    dialog->show(cancelable);
    dialog->setText(item);
    dialog->setRatio(QStringLiteral("2/5"));
    if (cancelable) {
        // The maximum goes in before the position, so that 40 is measured against 100 and the bar
        // stands at two fifths.
        dialog->setMaxOfSingle(100);
        dialog->setPosOfSingle(40);
        dialog->setSpeed(QStringLiteral("1.2 MB/s"));
    }
    return dialog;
}

// A restore's window at its end, as it stands under the end's box: Close, not Stop.
std::unique_ptr<QWidget> endedRestore()
{
    auto dialog = std::make_unique<CDlgProgress>(nullptr, nullptr, nullptr);
    dialog->create();
    dialog->setTitle(QStringLiteral("Restore"));
    dialog->show(true);
    dialog->setRatio(QStringLiteral("1/1"));
    dialog->setText(CoreStrings::text(3031));
    // One of one gives a full bar, in step with the ratio text "1/1".
    dialog->setMaxOfSingle(1);
    dialog->setPosOfSingle(1);
    // Comes last, since it turns the running window shown above as cancellable into the ended one.
    dialog->setEnded();
    return dialog;
}

std::unique_ptr<QWidget> confirmExit()
{
    auto dialog = std::make_unique<CDlgConfirmExit>();
    // The state texts come from the string table and follow the language, while the paths are
    // fixed and look the same in every language.
    dialog->SetRows({
        {QStringLiteral("/home/ann/.cache/Velmora/tmp/Quarterly report 2026.docx"), CoreStrings::text(2048), 100, 1},
        {QStringLiteral("/home/ann/.cache/Velmora/tmp/holiday-photo-017.jpg"), CoreStrings::text(2045), 10, 2},
        {QStringLiteral("/home/ann/.cache/Velmora/tmp/budget.ods"), CoreStrings::text(2043), 10000, 3},
    });
    dialog->show();
    return dialog;
}

// A list with sample files (name, size, type, modified), two rows selected.
SListView* sampleList(QWidget* parent)
{
    struct Sample {
        const char* name;
        bool folder;
        const char* size;
        const char* modified;
    };
    // Sizes and times are finished texts that go into the cells as they are; folders have an empty
    // size.
    const Sample samples[] = {
        {"Documents", true, "", "2026/11/02 09:12:44"},
        {"Photos 2026", true, "", "2026/12/01 18:03:10"},
        {"Quarterly report 2026.docx", false, "148 KB", "2026/12/10 11:45:02"},
        {"holiday-photo-017.jpg", false, "3.21 MB", "2026/08/14 16:20:31"},
        {"budget.ods", false, "26 KB", "2026/12/12 08:01:55"},
        {"notes.txt", false, "2 KB", "2026/12/13 21:17:09"},
        {"presentation.pdf", false, "12.40 MB", "2026/10/29 14:33:00"},
        {"song.mp3", false, "5.02 MB", "2025/06/21 10:10:10"},
        {"archive.zip", false, "1.07 GB", "2026/01/05 07:45:12"},
        {"script.sh", false, "1 KB", "2026/12/14 09:00:00"},
    };
    // Made with a plain new, so the parent owns it. A caller that passes null has to give it an
    // owner afterwards, as activityIndicator() does with setCentralWidget().
    auto* list = new SListView(parent);
    list->InsertColumn(0, QStringLiteral("Name"), 230);
    list->InsertColumn(1, QStringLiteral("Size"), 80, Qt::AlignRight);
    list->InsertColumn(2, QStringLiteral("Type"), 150);
    list->InsertColumn(3, QStringLiteral("Modified"), 150);
    QList<QIcon> icons;
    for (const Sample& sample : samples) {
        const QString name = QString::fromUtf8(sample.name);
        // The icon is appended before its row is inserted, so the row's image index is the list's
        // size less one: the third sample gets index 2. Swapping the two steps would shift every
        // index by one.
        icons.append(platform::Shell::icon(name, sample.folder));
        // Inserting at the current count appends the row. The cells below are set through the
        // returned row number, not through a counter of their own.
        const int row = list->InsertItem(list->GetItemCount(), name, static_cast<int>(icons.size()) - 1);
        list->SetItemText(row, 1, QString::fromUtf8(sample.size));
        list->SetItemText(row, 2, platform::Shell::typeName(name, sample.folder));
        list->SetItemText(row, 3, QString::fromUtf8(sample.modified));
    }
    // Until here the rows hold only index numbers; the icons they refer to are handed over once
    // all of them are collected.
    list->SetImageList(icons);
    // Rows count from 0 in the order of the table, so 2 and 4 are "Quarterly report 2026.docx" and
    // "budget.ods". This holds because nothing has sorted the list yet; listView() sorts only
    // after this function returns.
    list->SetSelectedItem(2);
    list->SetSelectedItem(4);
    return list;
}

std::unique_ptr<QWidget> listView(int style)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("SListView"));
    window->resize(640, 300);
    SListView* list = sampleList(window.get());
    // There is no layout, so the list takes the window's size once, here. The resize to 640 by 300
    // has to come first, and a later resize would not carry over to the list.
    list->setGeometry(window->rect());
    list->SetViewStyle(style);
    list->ItemSort(0);
    window->show();
    list->setFocus();
    return window;
}

std::unique_ptr<QWidget> activityIndicator()
{
    auto frame = std::make_unique<QMainWindow>();
    frame->setWindowTitle(QStringLiteral("Velmora"));
    frame->resize(640, 360);
    SListView* list = sampleList(nullptr);
    // The main window takes ownership of the list, which was created without a parent.
    frame->setCentralWidget(list);
    auto* indicator = new CDlgActivityIndicator(frame.get());
    indicator->SetMouseEventWindow(list);
    frame->show();
    // Centring needs the frame's final place and size, so it follows the frame's show().
    indicator->CenterWindow(frame.get());
    indicator->show();
    return frame;
}

// The update dialog as it shows while checking or downloading.
std::unique_ptr<QWidget> updateDialog(int textId, int position)
{
    auto dialog = std::make_unique<CDlgUpdater>(false, nullptr, nullptr);
    // The widgets are found by object name and used without a null test: the dialog must keep a
    // QLabel called "message" and a QProgressBar called "progress". The text's "%s" is replaced
    // here because the string table returns it unfilled.
    dialog->findChild<QLabel*>(QStringLiteral("message"))
        ->setText(AppStrings::text(textId).replace(QStringLiteral("%s"), QStringLiteral("Velmora")));
    // QProgressBar ignores a value outside its range, so the 62 of the downloading shot shows only
    // while the bar's range includes it.
    dialog->findChild<QProgressBar*>(QStringLiteral("progress"))->setValue(position);
    dialog->show();
    return dialog;
}

// The notification icon's menu as the control window builds it, with sample nodes.
std::unique_ptr<QWidget> trayMenu()
{
    const std::vector<ICtrlWndHost::MenuNode> nodes = {
        {QStringLiteral("ann@example.org"), 1, 9}, {QStringLiteral("Home pc"), 1, 6},
        {QStringLiteral("Living-room NAS"), 1, 4}, {QStringLiteral("Team share"), 2, 0},
        {QStringLiteral("Holiday photos (ticket)"), 3, 9},
    };
    auto menu = std::make_unique<QMenu>();
    menu->setWindowTitle(QStringLiteral("Velmora"));
    // The entries come from the control window's own model, so a change to that model shows up in
    // the picture without a change here.
    FillTrayMenu(*menu, CTvnCtrlWnd::MenuModel(nodes, false, true), {});
    // popup() returns at once, unlike exec(), which leaves the open menu to be grabbed by main().
    menu->popup(QPoint(0, 0));
    return menu;
}

// ---- explorer views ----

// The frame's part for the views: its status bar shows what the view writes.
class ShotHost : public testsupport::FakeShellViewHost {
public:
    using FakeShellViewHost::FakeShellViewHost;
    void SetStatusBarText(int pane, const QString& text) override
    {
        // The fake's own handling still runs first, so this override adds the visible label
        // without taking away what the base class does with the text.
        FakeShellViewHost::SetStatusBarText(pane, text);
        // The index is checked against the array's two places, and the label against null, because
        // the panes are empty until ExplorerShot's constructor fills them.
        if (pane >= 0 && pane < 2 && panes[pane])
            panes[pane]->setText(text);
    }
    // Not owned here: the labels are children of the window and are deleted with it.
    QLabel* panes[2] = {};
};

// An explorer window around a view: the view, a status bar with two panes, and
// the host that owns the pieces the view uses.
class ExplorerShot : public QMainWindow {
public:
    // The host is built from the node list before the body runs, so its panes can be filled in
    // below. The builders then create the view with the host's address and make it the central
    // widget.
    explicit ExplorerShot(CTvnNodeList* nodes) : host(nodes)
    {
        resize(760, 440);
        // The loop variable is a reference to the pointer, so each new label is stored in the
        // host's array and not in a copy.
        for (QLabel*& pane : host.panes) {
            pane = new QLabel(this);
            // Stretch factors 3 and 1 give the first pane three quarters of the shared width and
            // the second one quarter.
            statusBar()->addWidget(pane, pane == host.panes[0] ? 3 : 1);
        }
    }
    // Views receive a pointer to this member, so it must stay in place while they use it. It is
    // public so that a builder can set the current node.
    ShotHost host;
};

// One list serves the views and the frames for the whole run, so a change that one shot makes to a
// node is seen by the shots after it.
CTvnNodeList& sampleNodes()
{
    static CTvnNodeList nodes;
    // Filled on the first call only; without this test every further call would add the same six
    // nodes again.
    if (nodes.GetNodeCount() == 0) {
        // The 64-bit type matters: 50 * GiB is 53687091200, which does not fit in 32 bits.
        constexpr quint64 GiB = 1073741824ULL;
        struct Sample {
            int type, device;
            const char *title, *login, *name;
            quint64 max, used;
            int state;
        };
        // Other builders find the online disk by the title "My Cloud Disk", and the fake service
        // knows it by its login, so both must change together with those places. Its used space is
        // 12 GiB plus a third, about 24.7 percent of 50 GiB.
        const Sample samples[] = {
            {1, 9, "My Cloud Disk", "ann@example.com", "", 50 * GiB, 12 * GiB + GiB / 3, CTvnNode::TVN_ONLINE_ONLINE},
            {1, 6, "Office PC", "ann@example.com", "office-pc", 0, 0, CTvnNode::TVN_ONLINE_ONLINE},
            {1, 4, "Home NAS", "ann@example.com", "home-nas", 0, 0, CTvnNode::TVN_ONLINE_OFFLINE},
            {1, 1, "Phone", "ann@example.com", "ann-phone", 0, 0, CTvnNode::TVN_ONLINE_UNKNOWN},
            {2, 0, "Team share", "bob@example.com", "team", 0, 0, CTvnNode::TVN_ONLINE_ONLINE},
            {3, 0, "写真のチケット", "T9X2KQ", "", 0, 0, CTvnNode::TVN_ONLINE_UNKNOWN},
        };
        for (const Sample& s : samples) {
            // The constructor takes the name and login first and the title much later, while the
            // table has the title first. They are all strings, so the compiler would not notice a
            // swap.
            auto node = std::make_shared<CTvnNode>(s.type, s.device, QStringLiteral("https://disk.example.com"),
                                                   QString::fromUtf8(s.name), QString::fromUtf8(s.login),
                                                   QStringLiteral("secret1"), QStringLiteral("/"),
                                                   QStringLiteral("/Sync/"), QString::fromUtf8(s.title), 0, 4, 48, 48,
                                                   s.max, s.used, 0, 0);
            node->SetOnlineState(s.state);
            nodes.AddNode(node);
        }
    }
    return nodes;
}

std::unique_ptr<QWidget> nodeList()
{
    auto window = std::make_unique<ExplorerShot>(&sampleNodes());
    window->setWindowTitle(QStringLiteral("Velmora"));
    auto* view = new CTvnShellViewNode(&window->host, window.get());
    window->setCentralWidget(view);
    // Fills the list from the host's nodes; the row can be looked up by its label only after this.
    view->ResetForNode();
    view->SelectRow(view->FindExactLabel(QStringLiteral("My Cloud Disk")), true);
    window->show();
    return window;
}

std::unique_ptr<QWidget> folderView(int mode)
{
    auto window = std::make_unique<ExplorerShot>(&sampleNodes());
    // Set before the view is created and filled, so the view finds its node from the start.
    window->host.currentNode = sampleNodes().LookupNode(QStringLiteral("My Cloud Disk"));
    window->setWindowTitle(QStringLiteral("My Cloud Disk - /"));
    auto* view = new CTvnShellViewFolder(&window->host, window.get());
    window->setCentralWidget(view);
    struct Entry {
        const char* name;
        bool folder;
        const char* time;
        quint64 size;
    };
    // Sizes are in bytes here and the view makes the text: 151552 is 148 * 1024 and 26624 is 26 *
    // 1024, the same files that sampleList() labels "148 KB" and "26 KB".
    const Entry entries[] = {
        {"Documents", true, "2026/11/02 09:12:44", 0},
        {"Photos", true, "2026/12/01 18:03:10", 0},
        {"Music", true, "2026/10/21 20:40:00", 0},
        {"Movies", true, "2026/09/30 12:00:00", 0},
        {"Sync", true, "2026/12/14 08:30:00", 0},
        {"Projects 2026", true, "2026/12/12 17:55:00", 0},
        {"Quarterly report 2026.docx", false, "2026/12/10 11:45:02", 151552},
        {"holiday-photo-017.jpg", false, "2026/08/14 16:20:31", 3365000},
        {"旅行のメモ.txt", false, "2026/12/13 21:17:09", 2048},
        {"budget.ods", false, "2026/12/12 08:01:55", 26624},
        {"presentation.pdf", false, "2026/10/29 14:33:00", 13002342},
        {"song.mp3", false, "2025/06/21 10:10:10", 5263000},
    };
    CTvnFileProvider provider;
    // Each file goes in with a path from the root, such as "/budget.ods", while the row is found
    // below by its bare label "budget.ods".
    for (const Entry& e : entries)
        provider.AddFile(std::make_unique<CTvnFile>(QLatin1Char('/') + QString::fromUtf8(e.name), e.folder, QString(),
                                                    QString::fromLatin1(e.time), e.size));
    const QString root = QStringLiteral("/");
    // Both arguments are addresses of locals, so the view must have finished with them by the time
    // this function returns.
    view->FillListItems(&root, &provider, false);
    view->SetViewMode(mode);
    // Selected by label and not by row number, so the order in which the view sorts its entries
    // does not matter.
    view->SelectRow(view->FindExactLabel(QStringLiteral("budget.ods")), true);
    window->show();
    return window;
}

// ---- the explorer frame ----


// The fake Disk web API on loopback holding the online disk's sample folder.
struct ShotDiskService {
    ShotDiskService()
    {
        // The members declared below are already constructed when this body runs, so the server
        // has its port. The variable must be set before a frame makes its first request, or that
        // request would not go to this server.
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        const QString login = QStringLiteral("ann@example.com");
        // Login and password must equal those of the "My Cloud Disk" node in sampleNodes(), which
        // the frames use for this account.
        api.addAccount(login, QStringLiteral("secret1"));
        testsupport::FakeFileTree& tree = files.tree(login);
        // The folders go in before the files, so "/Photos" exists when the pictures are added to
        // it.
        for (const char* folder : {"/Documents", "/Photos", "/Music", "/Movies", "/Projects 2026", "/写真 2026"})
            tree.addFolder(QString::fromUtf8(folder));
        const struct {
            const char* name;
            quint64 size;
            const char* type;
        } samples[] = {
            {"/Quarterly report 2026.docx", 151552, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
            {"/holiday-photo-017.jpg", 3365000, "image/jpeg"},
            {"/旅行のメモ.txt", 2048, "text/plain"},
            {"/budget.ods", 26624, "application/vnd.oasis.opendocument.spreadsheet"},
            {"/presentation.pdf", 13002342, "application/pdf"},
            {"/song.mp3", 5263000, "audio/mpeg"},
        };
        for (const auto& sample : samples)
            tree.addFile(QString::fromUtf8(sample.name), sample.size, sample.type);
        // Pictures whose thumbnails the service makes, and a trash.
        for (const char* photo : {"/Photos/Beach at dawn.jpg", "/Photos/Harbour.jpg", "/Photos/Hiking trail.png",
                                  "/Photos/Lake 2026.jpg", "/Photos/Old town.jpeg", "/Photos/Snow festival.jpg",
                                  "/Photos/Sunset ferry.png", "/Photos/雪まつり.jpg", "/Photos/trip notes.txt"})
            tree.addFile(QString::fromUtf8(photo), 2400000, "image/jpeg");
        // The keys differ from one another so that each entry can be told apart. The path is the
        // place the item was deleted from; trashFrame() finds the first entry by the last part of
        // its path.
        const struct {
            const char* path;
            const char* key;
            bool folder;
            quint64 size;
            const char* when;
        } trashed[] = {
            {"/Documents/Draft contract v2.docx", "t1", false, 48128, "2026/11/28 09:14:00"},
            {"/Photos/blurred-shot.jpg", "t2", false, 3145728, "2026/12/01 18:40:00"},
            {"/Old projects", "t3", true, 0, "2026/12/03 11:05:00"},
            {"/Music/demo take 3.mp3", "t4", false, 7340032, "2026/12/10 21:22:00"},
            {"/古い下書き.txt", "t5", false, 8192, "2026/12/12 08:00:00"},
        };
        for (const auto& t : trashed) {
            testsupport::FakeDiskAccount::TrashItem item;
            item.path = QString::fromUtf8(t.path);
            item.fileKey = QString::fromLatin1(t.key);
            item.folder = t.folder;
            item.size = t.size;
            item.datetime = QString::fromLatin1(t.when);
            account.addTrashItem(login, item);
        }
    }
    // The order of these members matters: the server uses the test authority's certificate, and
    // each fake below takes references to ones above it. Construction runs downwards and
    // destruction upwards, so a reference never outlives its object.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::FakeDiskAccount account{api, files};
};

// Handles the frame's events until `done` holds (at most 10 s).
void pumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is tested first, so one that already holds returns without handling an event.
    // Running out of time is not reported: the caller goes on with the window as it is then.
    while (!done() && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the wait from using a whole processor while the answer is on its
        // way from another thread.
        QThread::msleep(5);
    }
}

testsupport::FakeFrameApp& shotFrameApp()
{
    // The application behind the frames: New Window and Exit enabled.
    static testsupport::FakeFrameApp app(&sampleNodes());
    // Nothing uses this object by name; its constructor does the work. Being built on the first
    // call, it has the server running and the host variable set before the first frame exists, and
    // as a static it serves all later frames.
    static ShotDiskService service;
    return app;
}

// With folder false the frame stays on the node list and mode has no effect.
std::unique_ptr<QWidget> shellFrame(bool folder, int mode = CTvnShellView::MODE_LARGE_ICONS)
{
    std::unique_ptr<CTvnShellFrame> frame(CTvnShellFrameFactory(shotFrameApp()).CreateFrame());
    if (!folder) {
        frame->NodeView()->SelectRow(frame->NodeView()->FindExactLabel(QStringLiteral("My Cloud Disk")), true);
        return frame;
    }
    frame->ShowNodeFolder(QStringLiteral("My Cloud Disk"), QStringLiteral("/"));
    // The listing completes on this thread's event loop.
    pumpUntil([&] { return !frame->FolderView()->IsNavigating(); });
    // Only MODE_DETAILS leads to the details command. Every other mode, such as the MODE_ICONS
    // that addressDropDown() and fileMenu() pass, ends in large icons.
    frame->RunCommand(mode == CTvnShellView::MODE_DETAILS ? ExplorerCommand::DETAILS : ExplorerCommand::LARGE_ICONS);
    CTvnShellViewFolder* view = frame->FolderView();
    // Has to follow the wait above: before the listing arrives there is no such row to find.
    view->SelectRow(view->FindExactLabel(QStringLiteral("budget.ods")), true);
    return frame;
}

// The large-icon view of a folder of pictures, once every thumbnail arrived.
std::unique_ptr<QWidget> thumbnailFrame()
{
    std::unique_ptr<CTvnShellFrame> frame(CTvnShellFrameFactory(shotFrameApp()).CreateFrame());
    frame->ShowNodeFolder(QStringLiteral("My Cloud Disk"), QStringLiteral("/Photos/"));
    CTvnShellViewFolder* view = frame->FolderView();
    pumpUntil([&] { return !view->IsNavigating(); });
    view->SetThumbnailSize(96, 96);
    frame->RunCommand(ExplorerCommand::LARGE_ICONS);
    // Both tests are needed. Before the first request nothing is pending, so that test alone could
    // end the wait at once; the count alone could end it with a request still open. Eight is the
    // number of pictures in the folder, the ninth file being "trip notes.txt".
    pumpUntil([&] { return view->GetThumbnailCacheSize() >= 8 && !view->AreThumbnailsPending(); });
    return frame;
}

// The online disk's trash in the details mode, one entry selected.
std::unique_ptr<QWidget> trashFrame()
{
    std::unique_ptr<CTvnShellFrame> frame(CTvnShellFrameFactory(shotFrameApp()).CreateFrame());
    // No wait follows, unlike in the folder frames: the row is looked up right away, so the list
    // has to be filled when this call returns.
    frame->ShowNodeTrash(QStringLiteral("My Cloud Disk"));
    frame->RunCommand(ExplorerCommand::DETAILS);
    CTvnShellViewTrash* view = frame->TrashView();
    view->SelectRow(view->FindExactLabel(QStringLiteral("Draft contract v2.docx")), true);
    return frame;
}

// A window's picture with its open popup (a drop-down list, a menu) drawn where
// it shows on the screen.
std::unique_ptr<QWidget> withPopup(QWidget& window, QWidget& popup)
{
    // grab() draws the window and its child widgets but not other top-level windows, so a popup
    // has to be painted on separately.
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    // The popup's corner is taken to screen coordinates and from there into the window's: a popup
    // at (120, 80) over a window at (100, 50) is drawn at (20, 30). Whatever reaches past the
    // window's edge is cut off, as the picture does not grow.
    painter.drawPixmap(window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0))), popup.grab());
    // Painting must end before the pixmap is copied into the label.
    painter.end();
    auto label = std::make_unique<QLabel>();
    label->setPixmap(picture);
    label->setWindowTitle(window.windowTitle());
    // The label is made exactly as large as the picture, so that main()'s grab of it neither cuts
    // nor pads it. It holds pixels only, so the window and popup may be destroyed afterwards.
    label->resize(picture.size());
    return label;
}

// The online disk's folder with the address bar's list open.
std::unique_ptr<QWidget> addressDropDown()
{
    std::unique_ptr<QWidget> frame = shellFrame(true, CTvnShellView::MODE_ICONS);
    // The cast is valid because shellFrame() returns a CTvnShellFrame on both of its paths.
    auto* shell = static_cast<CTvnShellFrame*>(frame.get());
    shell->NavigateToAddress(QStringLiteral("/Photos/"));
    shell->AddressBar()->showPopup();
    // A few rounds of events let the popup be laid out and painted before it is grabbed.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // view() is the list inside the drop-down; window() climbs from it to the top-level popup that
    // frames it.
    QWidget* popup = shell->AddressBar()->view()->window();
    return withPopup(*frame, *popup);
}

// The online disk's folder with the File menu open.
std::unique_ptr<QWidget> fileMenu()
{
    std::unique_ptr<QWidget> frame = shellFrame(true, CTvnShellView::MODE_ICONS);
    auto* shell = static_cast<CTvnShellFrame*>(frame.get());
    QMenu* menu = shell->MenuOf(9710);
    QMenuBar* bar = shell->menuBar();
    // popup() emits this signal as well, so slots connected to it run twice here and must stand
    // being repeated.
    emit menu->aboutToShow();
    // The menu opens at the lower left corner of its title in the menu bar, where a click would
    // put it.
    menu->popup(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft()));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return withPopup(*frame, *menu);
}

// A web address that no program on the computer opened.
std::unique_ptr<QWidget> linkFailed()
{
    QDialog* box = LinkOpener::ShowFailure(QStringLiteral("https://help.velmora.example/start?lang=en"), nullptr);
    // The unique_ptr below owns the box. If closing it also deleted it, the pointer would be left
    // dangling and the box deleted twice.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return std::unique_ptr<QWidget>(box);
}

// A first start: no node yet, the window asks for an account by itself.
std::unique_ptr<QWidget> firstRun()
{
    // An empty list and an application of its own, since the shared ones already have nodes and
    // the frame would then not ask for an account. Both are static so that they outlive the frame.
    static CTvnNodeList noNodes;
    static testsupport::FakeFrameApp app(&noNodes);
    std::unique_ptr<CTvnShellFrame> frame(CTvnShellFrameFactory(app).CreateFrame());
    // Shown now: the dialog opens from the event loop, modal; its picture is taken
    // while it is open, then it is cancelled.
    frame->ShowNodeList();
    std::unique_ptr<QWidget> picture;
    // The modal dialog runs an event loop of its own inside processEvents(), which does not return
    // while the dialog is open. A timer still fires within that inner loop, so the picture is
    // taken and the dialog closed from there.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // No modal dialog yet means another try at the next tick. Once there is a picture, later
        // ticks do nothing, so it is not replaced.
        if (!open || picture)
            return;
        picture = withPopup(*frame, *open);
        // Cancelling ends the dialog's inner loop; without it the loop below would never get
        // control back.
        open->reject();
    });
    poll.start(100);
    QElapsedTimer waited;
    waited.start();
    while (!picture && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The sentence becomes the picture, so the shot is still saved and main() does not count it as
    // failed.
    if (!picture)
        return std::make_unique<QLabel>(QStringLiteral("no account dialog opened"));
    return picture;
}

std::unique_ptr<QWidget> reLogin()
{
    // Static because the dialog gets the node's address and is still in use after this function
    // has returned.
    static CTvnNode node(1, 9, QStringLiteral("https://disk.example.com"), QString(), QStringLiteral("ann@example.com"),
                         QStringLiteral("secret1"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                         QStringLiteral("My Cloud Disk"), 0, 4, 48, 48, 0, 0, 0, 0);
    auto dialog = std::make_unique<CDlgChangeAccOrPass>(&node, nullptr);
    dialog->Input(0)->setText(QStringLiteral("ann@example.com"));
    dialog->show();
    return dialog;
}

// The node dialogs as a first-time user meets them (a few inputs filled in).
CTvnNodeList& dialogNodes()
{
    // Kept apart from sampleNodes(), so the dialogs start without existing nodes and nothing they
    // do reaches the list that the views show.
    static CTvnNodeList nodes;
    return nodes;
}

std::unique_ptr<QWidget> addAccount()
{
    auto dialog = std::make_unique<CDlgNewNode>(nullptr, &dialogNodes());
    dialog->EmailInput()->setText(QStringLiteral("ann@example.com"));
    dialog->showForgotPassword(QStringLiteral("visible"));
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> addSharedFolder()
{
    auto dialog = std::make_unique<CDlgNewSharedFolder>(nullptr, &dialogNodes());
    dialog->AddressInput()->setText(QStringLiteral("team-share/Documents"));
    dialog->LoginInput()->setText(QStringLiteral("bob"));
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> addAccessTicket()
{
    auto dialog = std::make_unique<CDlgNewAccessTicket>(nullptr, &dialogNodes());
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> nodeSaved()
{
    auto dialog = std::make_unique<CDlgNewAccessTicket>(nullptr, &dialogNodes());
    // Jumps to the last page directly, with no ticket entered and no request waited for.
    dialog->gotoFinishPage();
    dialog->show();
    return dialog;
}

const std::vector<Shot>& shots()
{
    // Pictures are made in this order. File names must be unique, including those of the scenes
    // appended below, because a later picture of the same name would replace the earlier one.
    static const std::vector<Shot> all = {
        {QStringLiteral("progress-cancellable.png"),
         [] { return progressWindow(true, QStringLiteral("holiday photos 2026.zip")); }},
        {QStringLiteral("progress-not-cancellable.png"),
         [] { return progressWindow(false, QStringLiteral("Preparing...")); }},
        {QStringLiteral("progress-long-item.png"),
         [] {
             return progressWindow(true, QStringLiteral("/Documents/Projects/2026/Quarterly reports for the board of "
                                                        "directors/Final versions/Q4 financial summary (approved).pdf"));
         }},
        {QStringLiteral("progress-ended.png"), [] { return endedRestore(); }},
        {QStringLiteral("progress-ended-ja.png"), [] { return endedRestore(); }, QLocale(QLocale::Japanese)},
        {QStringLiteral("confirm-exit.png"), [] { return confirmExit(); }},
        {QStringLiteral("upload-offer.png"), [] { return uploadOffer(); }},
        {QStringLiteral("upload-offer-ja.png"), [] { return uploadOffer(); }, QLocale(QLocale::Japanese)},
        {QStringLiteral("activity-indicator.png"), [] { return activityIndicator(); }},
        {QStringLiteral("listview-icon.png"), [] { return listView(SListView::VIEW_ICON); }},
        {QStringLiteral("listview-report.png"), [] { return listView(SListView::VIEW_REPORT); }},
        {QStringLiteral("listview-smallicon.png"), [] { return listView(SListView::VIEW_SMALLICON); }},
        {QStringLiteral("listview-list.png"), [] { return listView(SListView::VIEW_LIST); }},
        {QStringLiteral("update-checking.png"), [] { return updateDialog(CDlgUpdater::IDS_CHECKING, 0); }},
        {QStringLiteral("update-downloading.png"), [] { return updateDialog(CDlgUpdater::IDS_DOWNLOADING, 62); }},
        {QStringLiteral("tray-menu.png"), [] { return trayMenu(); }},
        {QStringLiteral("explorer-nodelist.png"), [] { return nodeList(); }},
        {QStringLiteral("explorer-folder-largeicons.png"), [] { return folderView(CTvnShellView::MODE_LARGE_ICONS); }},
        {QStringLiteral("explorer-folder-icons.png"), [] { return folderView(CTvnShellView::MODE_ICONS); }},
        {QStringLiteral("explorer-folder-details.png"), [] { return folderView(CTvnShellView::MODE_DETAILS); }},
        {QStringLiteral("explorer-folder-smallicons.png"), [] { return folderView(CTvnShellView::MODE_SMALL_ICONS); }},
        {QStringLiteral("explorer-folder-list.png"), [] { return folderView(CTvnShellView::MODE_LIST); }},
        {QStringLiteral("relogin.png"), [] { return reLogin(); }},
        {QStringLiteral("node-add-account.png"), [] { return addAccount(); }},
        {QStringLiteral("node-add-shared-folder.png"), [] { return addSharedFolder(); }},
        {QStringLiteral("node-add-access-ticket.png"), [] { return addAccessTicket(); }},
        {QStringLiteral("node-saved.png"), [] { return nodeSaved(); }},
        {QStringLiteral("frame-nodelist.png"), [] { return shellFrame(false); }},
        {QStringLiteral("frame-folder.png"), [] { return shellFrame(true); }},
        {QStringLiteral("frame-folder-details.png"), [] { return shellFrame(true, CTvnShellView::MODE_DETAILS); }},
        {QStringLiteral("frame-folder-thumbnails.png"), [] { return thumbnailFrame(); }},
        {QStringLiteral("frame-trash.png"), [] { return trashFrame(); }},
        {QStringLiteral("frame-address-dropdown.png"), [] { return addressDropDown(); }},
        {QStringLiteral("frame-first-run.png"), [] { return firstRun(); }},
        {QStringLiteral("frame-file-menu.png"), [] { return fileMenu(); }},
        {QStringLiteral("link-failed.png"), [] { return linkFailed(); }},
    };
    // The lambda is called on the spot, once, so the joined list is built at the first call and
    // the returned reference stays valid until the program ends.
    static const std::vector<Shot> withSecondary = [] {
        std::vector<Shot> shots = all;
        // Appended without a language, so main() takes these in the one asked for unless the scene
        // switches it itself.
        for (const SecondaryScene& scene : SecondaryScenes())
            shots.push_back({scene.file, scene.make});
        for (const BackupSearchScene& scene : BackupSearchScenes())
            shots.push_back({scene.file, scene.make});
        return shots;
    }();
    return withSecondary;
}

// The window's picture under a plain caption bar, since the offscreen platform
// draws no window frame and the caption carries part of what the window says.
QImage withCaption(QWidget& window)
{
    const QPixmap body = window.grab();
    const QFontMetrics metrics(window.font());
    // The bar is the font's height plus 12 pixels: with a height of 16 it is 28, and a body of 400
    // by 300 gives a picture of 400 by 328.
    const int barHeight = metrics.height() + 12;
    QImage image(body.width(), body.height() + barHeight, QImage::Format_ARGB32);
    // A new QImage has undefined content, so it is filled first; otherwise see-through parts of
    // the body would show random pixels.
    image.fill(window.palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.fillRect(0, 0, image.width(), barHeight, window.palette().color(QPalette::Highlight));
    painter.setPen(window.palette().color(QPalette::HighlightedText));
    painter.setFont(window.font());
    // Eight pixels stay free on each side, so a picture 400 wide leaves 384 for the title. The
    // title is shortened to that same width and ends in an ellipsis instead of being cut through a
    // letter.
    painter.drawText(QRect(8, 0, image.width() - 16, barHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(window.windowTitle(), Qt::ElideRight, image.width() - 16));
    painter.drawPixmap(0, barHeight, body);
    painter.setPen(window.palette().color(QPalette::Mid));
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height. Without the
    // shrinking, the right and bottom lines would fall outside the picture. It is drawn last so
    // the body does not cover it.
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    return image;
}

} // namespace

// Exits 0 when every picture was saved, 2 without a folder argument, and 1 when a folder could not
// be made or at least one picture could not be written.
int main(int argc, char** argv)
{
    // The sample nodes live in a database of their own, never the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Done before QApplication and before anything looks these folders up, since a path read
    // earlier would still point to the user's own. Each variable gets a separate subfolder named
    // after itself.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    QApplication app(argc, argv);
    ExplorerIcons::UseDesktopTheme();
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: VelmoraScreenshots <folder> [language, e.g. ja_JP]\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath() creates missing parent folders too and also succeeds when the folder is already
    // there, so repeated runs can use the same one.
    if (!QDir().mkpath(folder)) {
        err << "cannot create " << folder << "\n";
        return 1;
    }
    CoreStrings::registerTable();
    // A shot's own language comes first, then the one on the command line, then the default. With
    // "ja_JP" as the argument, a shot without a language is taken in Japanese.
    const auto useLanguage = [&](const std::optional<QLocale>& language) {
        if (language)
            CoreStrings::setLocale(*language);
        else if (argc > 2)
            CoreStrings::setLocale(QLocale(QString::fromLocal8Bit(argv[2])));
        else
            CoreStrings::resetLocale();
        // Qt's own texts, such as the Yes and No buttons, are translated separately from the
        // program's tables, so they have to be installed again after each change of locale.
        platform::StringTable::installQtTranslations();
    };
    useLanguage(std::nullopt);

    int failures = 0;
    for (const Shot& shot : shots()) {
        // Nothing to do for other shots: the language asked for was set before the loop and is set
        // again at the end of each round.
        if (shot.language)
            useLanguage(shot.language);
        std::unique_ptr<QWidget> window = shot.make();
        // Several rounds, because handling the show event can post layout and paint events that
        // are delivered only in a later one.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QString path = QDir(folder).filePath(shot.file);
        // The format follows from the file name's ".png" suffix. A failed save is counted and the
        // loop goes on, so one bad file does not cost the remaining pictures.
        if (withCaption(*window).save(path)) {
            // Saved paths go to standard output and errors to standard error, so a calling script
            // can read the list alone. The temporary stream writes its text out when it is
            // destroyed at the end of the statement.
            QTextStream(stdout) << path << "\n";
        } else {
            err << "cannot write " << path << "\n";
            ++failures;
        }
        // A shot (or a scene that switched the language itself) leaves the next
        // one in the language asked for.
        window.reset();
        useLanguage(std::nullopt);
    }
    return failures == 0 ? 0 : 1;
}
