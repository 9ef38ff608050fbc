/*
 * Builds filled-in dialogs and tool windows on demand and pairs each with a .png name, once per
 * language. SecondaryScenes() hands out the list; calling an entry's make function sets the
 * locale, then runs a builder that creates, fills and shows one widget and gives its ownership to
 * the caller. Builders that need an account share one SceneService, created on first use, so its
 * fake server, node list and host persist from scene to scene. The property dialogs and the event
 * log are pumped until loaded, or until a timeout, before a page or row is picked.
 */
#include "programs/SecondaryScenes.h"

#include "app/dialogs/DlgAbout.h"
#include "app/dialogs/DlgAddDiskSize.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/DlgNodeProperty.h"
#include "app/dialogs/DlgPropertyChildlen.h"
#include "app/dialogs/DlgPublishFileTicket.h"
#include "app/dialogs/DlgPublishFolderTicket.h"
#include "app/dialogs/DlgUsedDiskSpace.h"
#include "app/dialogs/EventLogFormView.h"
#include "app/dialogs/EventLogFrame.h"
#include "app/dialogs/FileMonitorFrame.h"
#include "app/dialogs/FileMonitorView.h"
#include "app/dialogs/GroupedList.h"
#include "app/dialogs/PlansListCtrl.h"
#include "app/dialogs/TicketListFormView.h"
#include "app/dialogs/TicketListFrame.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnRecords.h"
#include "core/res/CoreStrings.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

// The 64-bit type matters: 50 * GiB is 53687091200, which does not fit in 32 bits.
constexpr quint64 GiB = quint64(1) << 30;
const char* const kLogin = "ann@example.com";
const char* const kPassword = "secret1";

// Runs the event loop by hand until busy() turns false, so that queued events and timers the
// windows depend on are delivered while the builder waits. It gives up after 15 seconds without
// reporting it, so a caller cannot assume the work has finished when this returns.
void pumpWhile(const std::function<bool()>& busy)
{
    QElapsedTimer waited;
    waited.start();
    while (busy() && waited.elapsed() < 15000) {
        // Each pass handles events for at most about 10 ms and then sleeps 5 ms, which keeps the
        // wait from spinning a core while nothing is pending.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Makes one history entry for the fake account's operation log. The size is sent as text, and the
// one date string fills both "opedate" and "filedate". The source follows from the operation
// number: 402 gives "web", while 1 or 301 gives "ANN-LAPTOP".
QJsonObject logItem(int number, int operation, const QString& name, const QString& path, const char* date,
                    qint64 size, bool folder = false)
{
    return QJsonObject{{QStringLiteral("no"), number},
                       {QStringLiteral("operation"), operation},
                       {QStringLiteral("filename"), name},
                       {QStringLiteral("filepath"), path},
                       {QStringLiteral("filesize"), QString::number(size)},
                       {QStringLiteral("opedate"), QString::fromLatin1(date)},
                       {QStringLiteral("opesrc"), operation >= 400 ? QStringLiteral("web") : QStringLiteral("ANN-LAPTOP")},
                       {QStringLiteral("filefolderflag"), folder ? QStringLiteral("Folder") : QStringLiteral("File")},
                       {QStringLiteral("opeuser"), QString::fromLatin1(kLogin)},
                       {QStringLiteral("filedate"), QString::fromLatin1(date)}};
}

// The fake Disk web API with an account that has storage figures, plans, versions,
// tickets and an operation history; the node list and a host the windows use.
struct SceneService {
    // The members are already constructed when this body runs, so it only fills them: accounts
    // first, then files, storage, plans, versions, tickets and log, and last the settings and
    // nodes that the windows are handed through the host.
    SceneService()
    {
        // The port is known only once the server member exists, so the address is published here,
        // before a scene opens a window. The variable belongs to the process and stays set after
        // this constructor returns.
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        const QString login = QString::fromLatin1(kLogin);
        // Both logins and passwords are repeated in the two nodes added at the end of this
        // constructor. Change them together, or a node will carry credentials the fake API does
        // not know.
        api.addAccount(login, QString::fromLatin1(kPassword));
        api.addAccount(QStringLiteral("office@example.com"), QStringLiteral("pw"));
        // The second account gets an explicitly empty history, so the log entries set further down
        // belong to the first login alone.
        account.setOperationLog(QStringLiteral("office@example.com"), QJsonArray{});
        // This has to stay a reference: the folders and files below must land in the tree held by
        // the fake service, not in a local copy.
        testsupport::FakeFileTree& tree = files.tree(login);
        for (const char* folder : {"/Documents", "/Documents/Contracts", "/Documents/Contracts/2026", "/Photos"})
            tree.addFolder(QString::fromUtf8(folder));
        // Odd values of i go into the 2026 subfolder and even ones directly into Contracts, six
        // files each. Sizes grow by 9000 bytes, from 140000 for i = 0 to 239000 for i = 11, so no
        // two are equal.
        for (int i = 0; i < 12; ++i)
            tree.addFile(QStringLiteral("/Documents/Contracts/%1 contract %2.pdf").arg(i % 2 ? "2026/" : "").arg(i + 1),
                         140000 + quint64(i) * 9000);
        // The same four figures are passed to the first node below. Keep them equal so the server
        // and the node agree about the disk.
        files.setStorage(login, 50 * GiB, 31 * GiB, 26 * GiB, 2 * GiB);
        account.setPlans({{QStringLiteral("STD50"), QStringLiteral("50"), QStringLiteral("JPY"), 50 * GiB, 300},
                          {QStringLiteral("PRO100"), QStringLiteral("100"), QStringLiteral("JPY"), 100 * GiB, 500},
                          {QStringLiteral("PRO500"), QStringLiteral("500"), QStringLiteral("JPY"), 500 * GiB, 1500}});
        account.setHistoryNumber(login, QStringLiteral("/"), 5);
        const QString report = QStringLiteral("/Documents/Quarterly report 2026.docx");
        // Each date string has 19 characters, so the size expression gives 148000 + 19 * 100 =
        // 149900 bytes for all three versions. The date also goes into the version's identifier,
        // which keeps the identifiers distinct.
        for (const char* day : {"2026-11-02T09:15:00", "2026-11-20T16:40:12", "2026-12-01T18:40:00"})
            account.addVersion(login, report, {QStringLiteral("H%1").arg(QString::fromLatin1(day)), QString::fromLatin1(day),
                                               148000 + quint64(std::strlen(day)) * 100, QStringLiteral("ANN-LAPTOP")});
        // Two rows name a file and carry flag 1; two name folders created above and carry flag 2.
        // Both kinds are needed, because the ticket window has a scene for files and one for
        // folders.
        const struct {
            const char* code;
            const char* path;
            int flag, count, limit, kind;
            const char* password;
            const char* expiry;
            const char* update;
        } tickets[] = {
            {"T8KD2", "/Documents/Quarterly report 2026.docx", 1, 3, 10, 0, "", "2026/12/31", "2026-12-10 09:12:00"},
            {"T3MX9", "/Documents/Quarterly report 2026.docx", 1, 12, 0, 0, "s3cret", "", "2026-12-02 18:00:00"},
            {"T7QA1", "/Photos", 2, 0, 0, 2, "family", "2027/01/31", "2026-12-05 12:30:00"},
            {"T1ZZ4", "/Documents/Contracts", 2, 0, 0, 1, "team26", "", "2026-11-28 08:45:00"},
        };
        for (const auto& t : tickets) {
            testsupport::FakeDiskAccount::Ticket ticket;
            ticket.accessCode = QString::fromLatin1(t.code);
            ticket.filePath = QString::fromUtf8(t.path);
            ticket.fileFolderFlag = t.flag;
            ticket.accessCount = t.count;
            ticket.accessCountLimit = t.limit;
            ticket.shareKind = t.kind;
            ticket.accessPassword = QString::fromLatin1(t.password);
            ticket.accessDateLimit = QString::fromLatin1(t.expiry);
            ticket.updateDate = QString::fromLatin1(t.update);
            // The table has no creation column; the update time is used for both dates.
            ticket.createDate = QString::fromLatin1(t.update);
            account.addTicket(login, ticket);
        }
        // Seven entries, newest first, with varied operation numbers, two folder entries and two
        // without a file name. The event log scene selects a second row, so do not cut this down
        // to a single entry.
        account.setOperationLog(
            login, QJsonArray{logItem(1, 1, QStringLiteral("Quarterly report 2026.docx"), QStringLiteral("/Documents/"),
                                      "2026/12/10 09:12:44", 151552),
                              logItem(2, 2, QStringLiteral("holiday-photo-017.jpg"), QStringLiteral("/Photos/"),
                                      "2026/12/09 20:03:10", 3365000),
                              logItem(3, 3, QStringLiteral("Contracts"), QStringLiteral("/Documents/"),
                                      "2026/12/08 11:45:02", 0, true),
                              logItem(4, 6, QStringLiteral("old draft.txt"), QStringLiteral("/Documents/"),
                                      "2026/12/07 08:01:55", 2048),
                              logItem(5, 101, QStringLiteral("Photos"), QStringLiteral("/"), "2026/12/05 12:30:00", 0, true),
                              logItem(6, 301, QString(), QStringLiteral("/"), "2026/12/04 07:45:12", 0),
                              logItem(7, 402, QString(), QStringLiteral("/"), "2026/12/01 10:10:10", 0)});
        // Client options that offer the account and plan changes.
        CTvnDiskOemInfo options;
        options.m_bEnableAccountNameChange = true;
        options.m_bEnablePasswordChange = true;
        options.m_bEnablePlanChange = true;
        settings.SetDiskOemInfo(&options);
        // The host is given pointers to sibling members here. They are declared before it, so they
        // are destroyed after it.
        host.setShellSettings(&settings);
        host.setNodeList(&nodes);
        host.setFileMonitorManager(&monitors);
        // The returned node is kept in disk, the one the scene builders work on. It repeats the
        // login, password and storage figures registered with the fake services above.
        disk = nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk.example.com"), QString(), login,
                                                        QString::fromLatin1(kPassword), QStringLiteral("/"),
                                                        QStringLiteral("/"), QStringLiteral("Ann's Cloud"), 0, 4, 48,
                                                        48, 50 * GiB, 31 * GiB, 26 * GiB, 2 * GiB));
        // A second node whose storage figures are all zero, next to the first one with real
        // numbers.
        nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk.example.com"), QString(),
                                                 QStringLiteral("office@example.com"), QStringLiteral("pw"), QStringLiteral("/"),
                                                 QStringLiteral("/"), QStringLiteral("Office Cloud"), 0, 4, 48, 48, 0, 0, 0, 0));
        // The ULL suffix is needed: 2048 << 20 is 2147483648, one more than a 32-bit int can hold.
        // The result is 2 GiB.
        disk->SetCacheInfo(true, true, 2048ULL << 20);
    }
    ~SceneService()
    {
        for (const auto& entry : nodes.GetNodes())
            nodes.RemoveNode(entry.first);
    }

    // Declaration order is construction order here. The test CA comes before the server that is
    // set up with its TLS mode, the server before the API, and the API before the files, transfer
    // and account fakes built on it. Destruction runs the other way round, so reordering these
    // members would break the chain.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::FakeDiskAccount account{api, files};
    CTvnFileMonitorManager monitors;
    CTvnNodeList nodes;
    CTvnShellSettings settings;
    TestHost host;
    std::shared_ptr<CTvnNode> disk;
};

// Creates the service on the first call and returns the same object afterwards. Scenes that never
// ask for it, such as the capacity bar, do not start it themselves.
SceneService& service()
{
    static SceneService s;
    return s;
}

// The explorer frame as the property dialogs see it: it only listens.
class SceneFrame : public QObject, public IPropertyDialogHost {
public:
    QObject* PropertyFrameWindow() override { return this; }
    // Transfers and synchronisation are reported as idle and there is no sync manager, so the
    // dialogs are shown in their resting state.
    bool IsTransferInProgress() override { return false; }
    bool IsSyncInProgress() override { return false; }
    CTvnSyncManager* GetSyncManager() override { return nullptr; }
    // Refuses the change and leaves the node alone, so the shared disk keeps its login for the
    // scenes that follow.
    bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>&, const QString&) override { return false; }
    void UpdateTvnNodeStorageSize(const QString&) override {}
    bool CancelPendingOnlineChecks() override { return false; }
    void UpdateSyncFolderLink(const std::shared_ptr<CTvnNode>&) override {}
};

// One static frame serves every property dialog, so the pointer they receive stays valid however
// long the caller keeps them.
SceneFrame& sceneFrame()
{
    static SceneFrame frame;
    return frame;
}

// Gives the same node as sharedDisk(), as a plain reference for dialogs that do not take a shared
// pointer. The service owns it and keeps it alive.
CTvnNode& sampleDisk()
{
    return *service().disk;
}

// Builds the plan list once. The provider is deliberately held through a static pointer and not
// deleted, so the returned reference is valid until the process ends. The three priced rows match
// the sizes and prices given to the fake account; FREE10 exists only here.
const CTvnPlanProvider& samplePlans()
{
    static const CTvnPlanProvider* plans = [] {
        auto* p = new CTvnPlanProvider;
        const struct {
            const char* code;
            quint64 size;
            quint32 price;
        } rows[] = {{"FREE10", 10, 0}, {"STD50", 50, 300}, {"PRO100", 100, 500}, {"PRO500", 500, 1500}};
        // Sizes in the table are whole GiB and are scaled here, so the STD50 row becomes 50 * 2^30
        // bytes.
        for (const auto& r : rows)
            p->AddPlan(std::make_unique<CTvnPlan>(QString::fromLatin1(r.code), QString::fromLatin1(r.code), r.size * GiB,
                                                  r.price, QStringLiteral("JPY")));
        return p;
    }();
    return *plans;
}

// Waits until all pages of the dialog are idle at the same moment. The scan starts again from page
// 0 on each pass and stops at the first busy page; a dialog without pages returns at once. The
// time limit of pumpWhile applies.
void waitForPages(const CDlgProperty& dialog)
{
    pumpWhile([&] {
        for (int i = 0; i < dialog.PageCount(); ++i)
            if (!dialog.Page(i)->IsIdle())
                return true;
        return false;
    });
}

// ---- the about box, the account and disk-size dialogs, the capacity bar ----

std::unique_ptr<QWidget> about()
{
    auto dialog = std::make_unique<CDlgAbout>();
    dialog->show();
    return dialog;
}

// Fills the form but does not submit it, so the shared node is not changed from here. The text in
// the first field equals the account's password; only the name mode also fills a second field,
// with the new login.
std::unique_ptr<QWidget> account(int mode)
{
    auto dialog = std::make_unique<CDlgChangeAccOrPass>(&sampleDisk(), nullptr, mode);
    dialog->Input(0)->setText(QStringLiteral("secret1"));
    if (mode == CDlgChangeAccOrPass::MODE_ACCOUNT_NAME)
        dialog->Input(1)->setText(QStringLiteral("ann.new@example.com"));
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> diskSize(bool confirming)
{
    // 50 GiB is the size the sample disk has in the service, and the login comes from the same
    // node, so the dialog describes one consistent account.
    auto dialog = std::make_unique<CDlgAddDiskSize>(&samplePlans(), sampleDisk().GetLogin(), 50 * GiB);
    dialog->NewList()->item(0)->setSelected(true);
    // The plan must be selected before accept(), which works on the current choice. Showing the
    // dialog comes last, so it is visible whatever accept() did to it.
    if (confirming)
        dialog->accept();
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> usedSpace()
{
    auto frame = std::make_unique<QWidget>();
    frame->setWindowTitle(QStringLiteral("Capacity bar"));
    auto* layout = new QVBoxLayout(frame.get());
    // Three cases worth seeing side by side: ordinary use (31 of 50 GiB), a total of zero, where a
    // ratio cannot be computed, and use above the total (52 of 50 GiB, or 104 percent).
    for (const auto& [used, total] : {std::pair<quint64, quint64>{31 * GiB, 50 * GiB}, {0, 0}, {52 * GiB, 50 * GiB}}) {
        // The frame is the Qt parent and deletes the bars, so the raw pointers need no cleanup
        // here.
        auto* bar = new CDlgUsedDiskSpace(frame.get());
        bar->SetDiskSpace(used, total);
        layout->addWidget(bar);
    }
    frame->show();
    return frame;
}

// ---- publishing access tickets ----

std::shared_ptr<CTvnNode> sharedDisk()
{
    return service().disk;
}

std::unique_ptr<QWidget> newFileTicket()
{
    auto dialog = std::make_unique<CDlgPublishFileTicket>(QStringLiteral("/Documents/budget.ods"), sharedDisk(), nullptr,
                                                          &service().host);
    dialog->show();
    // The choices are made through the dialog's own widgets, after it is shown, so its change
    // handlers run as they would for a user.
    dialog->LimitBox()->setCurrentIndex(5);
    dialog->ExpiryCheck()->setChecked(true);
    return dialog;
}

std::unique_ptr<QWidget> newFolderTicket()
{
    auto dialog =
        std::make_unique<CDlgPublishFolderTicket>(QStringLiteral("/Photos"), sharedDisk(), nullptr, &service().host);
    dialog->show();
    dialog->PermissionBox()->setCurrentIndex(1);
    return dialog;
}

// Shows a ticket that already exists: this constructor overload takes a ticket record instead of a
// path. The record is written out here, not read from the fake account, so editing the account's
// T8KD2 entry does not change this scene.
std::unique_ptr<QWidget> shownTicket()
{
    auto ticket = std::make_shared<CTvnTicket>(
        QStringLiteral("T8KD2"), QString::fromLatin1(kLogin), QStringLiteral("/Documents/Quarterly report 2026.docx"),
        QStringLiteral("s3cret"), QStringLiteral("https://share.example/T8KD2"), 1, 3, 10, QStringLiteral("2026/12/31"), 0,
        QStringLiteral("2026/12/10 09:12:00"), QStringLiteral("2026/12/10 09:12:00"));
    auto dialog = std::make_unique<CDlgPublishFileTicket>(ticket, sharedDisk(), nullptr, &service().host);
    dialog->show();
    return dialog;
}

// ---- node and file properties ----

std::unique_ptr<QWidget> nodeProperty(int page)
{
    auto dialog = std::make_unique<CDlgNodeProperty>(QStringLiteral("shot"), sharedDisk(), nullptr, &sceneFrame(),
                                                     &service().host);
    // Open() must come first because it gets the pages going; the tab is switched only after they
    // have settled, so late loading does not alter the page after it was chosen. The page argument
    // is a plain tab index, and the scenes use 0 to 3.
    dialog->Open();
    waitForPages(*dialog);
    dialog->Tabs()->setCurrentIndex(page);
    return dialog;
}

// Describes either the report or the Contracts folder, both under /Documents/. A folder gets size
// 0; the file gets 151552 bytes, the same as its entry in the operation log.
std::unique_ptr<QWidget> fileProperty(bool folder, int page)
{
    PropertyItem item;
    item.folder = folder;
    item.name = folder ? QStringLiteral("Contracts") : QStringLiteral("Quarterly report 2026.docx");
    item.size = folder ? 0 : 151552;
    // The time is fixed in UTC, so the item refers to the same instant on every machine.
    item.modifyTime = QDateTime(QDate(2026, 12, 10), QTime(2, 45, 2), Qt::UTC);
    auto dialog = std::make_unique<CDlgFileProperty>(item, QStringLiteral("/Documents/"), QStringLiteral("shot"), sharedDisk(),
                                                     nullptr, &sceneFrame(), &service().host);
    dialog->Open();
    waitForPages(*dialog);
    dialog->ShowPage(page);
    return dialog;
}

// ---- tool windows ----

std::unique_ptr<QWidget> eventLog()
{
    auto frame = std::make_unique<CEventLogFrame>(&service().host);
    frame->show();
    // The reload finishes later, through the event loop, so the row can be selected only after the
    // wait. Row 1 of group 0 must exist by then; it comes from the log entries set up in
    // SceneService.
    frame->View()->ReloadEventLog();
    pumpWhile([&] { return frame->View()->IsLoading(); });
    frame->View()->List()->Row(0, 1)->setSelected(true);
    frame->resize(860, 430);
    return frame;
}

// A watched copy in a given state.
class SceneMonitor : public CTvnFileMonitor {
public:
    // The base class gets a null third argument, and the state comes from the caller.
    // GetLastState() returns that value unchanged, so the window can show a state without a real
    // file being opened or edited.
    SceneMonitor(const QString& local, const QString& remote, TvnFmState state)
        : CTvnFileMonitor(local, remote, nullptr, 0), m_state(state)
    {
    }
    TvnFmState GetLastState() const override { return m_state; }

private:
    TvnFmState m_state;
};

std::unique_ptr<QWidget> openedFiles()
{
    // This manager is separate from the one in SceneService. It is static because the window keeps
    // working with it after this function has returned.
    static CTvnFileMonitorManager monitors;
    // Static initialisation makes the registration run once. The scene is built at least once per
    // language, and without this the second call would register the same four files again.
    static const bool filled = [] {
        const struct {
            const char* name;
            const char* remote;
            CTvnFileMonitor::TvnFmState state;
        } rows[] = {{"Quarterly report 2026.docx", "/Documents/", CTvnFileMonitor::TVN_FM_STATE_MODIFIED},
                    {"budget.ods", "/Documents/", CTvnFileMonitor::TVN_FM_STATE_OPENED},
                    {"holiday-photo-017.jpg", "/Photos/", CTvnFileMonitor::TVN_FM_STATE_CLOSED},
                    {"notes.md", "/", CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED}};
        for (const auto& r : rows)
            monitors.RegisterFileMonitor(std::make_shared<SceneMonitor>(
                QStringLiteral("/home/ann/.cache/Velmora/tmp/") + QString::fromUtf8(r.name),
                QString::fromUtf8(r.remote) + QString::fromUtf8(r.name), r.state));
        return true;
    }();
    Q_UNUSED(filled);
    auto frame = std::make_unique<CFileMonitorFrame>(&monitors);
    frame->show();
    frame->View()->SetSelectedItem(0);
    return frame;
}

std::unique_ptr<QWidget> ticketList(bool folders)
{
    auto frame = std::make_unique<CTicketListFrame>(&service().host);
    frame->show();
    // The kind is chosen before the reload and before VisibleList() is asked for, so both refer to
    // the folder list when folders are wanted.
    if (folders)
        frame->View()->SetKind(CTicketListFormView::KIND_FOLDER);
    frame->View()->ReloadTicketList();
    CGroupedList* list = frame->View()->VisibleList();
    // The group count is tested first, so RowCount(0) is not called on a list without groups. An
    // empty list leaves the window without a selection.
    if (list->GroupCount() > 0 && list->RowCount(0) > 0)
        list->Row(0, 0)->setSelected(true);
    frame->resize(900, 400);
    return frame;
}

// Each scene in English and in Japanese.
std::vector<SecondaryScene> inBothLanguages(const std::vector<SecondaryScene>& scenes)
{
    std::vector<SecondaryScene> all;
    // The language is the outer loop, so all English scenes come before the Japanese ones and a
    // run in list order changes locale only once on the way. "about" becomes "about-en.png" and,
    // after the whole first block, "about-ja.png".
    for (const char* language : {"en", "ja"}) {
        for (const SecondaryScene& scene : scenes) {
            const QString name = scene.file;
            all.push_back({name + QLatin1Char('-') + QLatin1String(language) + QStringLiteral(".png"),
                           [make = scene.make, language] {
                               // The locale is set when the scene is made, not when the list is
                               // built, and before make() so the widget picks up its texts in that
                               // language. It is not restored afterwards.
                               CoreStrings::setLocale(QLocale(QString::fromLatin1(language)));
                               return make();
                           }});
        }
    }
    return all;
}

} // namespace

// The list is built on the first call and then shared: 23 scenes in two languages give 46 entries.
// Building it creates no widget and does not start the service; that happens when an entry's make
// function is called. The names become file names, so they must stay unique.
const std::vector<SecondaryScene>& SecondaryScenes()
{
    static const std::vector<SecondaryScene> scenes = inBothLanguages({
        {QStringLiteral("about"), [] { return about(); }},
        {QStringLiteral("account-change-password"), [] { return account(CDlgChangeAccOrPass::MODE_PASSWORD); }},
        {QStringLiteral("account-change-name"), [] { return account(CDlgChangeAccOrPass::MODE_ACCOUNT_NAME); }},
        {QStringLiteral("account-confirm-password"), [] { return account(CDlgChangeAccOrPass::MODE_CONFIRM); }},
        {QStringLiteral("disk-size-choose"), [] { return diskSize(false); }},
        {QStringLiteral("disk-size-confirm"), [] { return diskSize(true); }},
        {QStringLiteral("used-space-bar"), [] { return usedSpace(); }},
        {QStringLiteral("ticket-new-file"), [] { return newFileTicket(); }},
        {QStringLiteral("ticket-new-folder"), [] { return newFolderTicket(); }},
        {QStringLiteral("ticket-existing-file"), [] { return shownTicket(); }},
        {QStringLiteral("property-node-disk-size"), [] { return nodeProperty(0); }},
        {QStringLiteral("property-node-history-limit"), [] { return nodeProperty(1); }},
        {QStringLiteral("property-node-sync"), [] { return nodeProperty(2); }},
        {QStringLiteral("property-node-file-cache"), [] { return nodeProperty(3); }},
        {QStringLiteral("property-file-detail"), [] { return fileProperty(false, CDlgFileProperty::PAGE_DETAIL); }},
        {QStringLiteral("property-file-histories"), [] { return fileProperty(false, CDlgFileProperty::PAGE_HISTORY); }},
        {QStringLiteral("property-file-tickets"), [] { return fileProperty(false, CDlgFileProperty::PAGE_TICKETS); }},
        {QStringLiteral("property-folder-detail"), [] { return fileProperty(true, CDlgFileProperty::PAGE_DETAIL); }},
        {QStringLiteral("property-folder-tickets"), [] { return fileProperty(true, CDlgFileProperty::PAGE_TICKETS); }},
        {QStringLiteral("window-event-log"), [] { return eventLog(); }},
        {QStringLiteral("window-opened-files"), [] { return openedFiles(); }},
        {QStringLiteral("window-ticket-list-files"), [] { return ticketList(false); }},
        {QStringLiteral("window-ticket-list-folders"), [] { return ticketList(true); }},
    });
    return scenes;
}
