/*
 * Builds ready-made windows, each already shown and owned by the caller, and lists them as file
 * name and maker function. A maker that needs server data first calls service(), which on its
 * first call starts a loopback server, fills it with accounts, files and archives, and initialises
 * the core library against it. The makers then drive the real windows through their own methods
 * and use waitFor() to let listings and searches finish. Everything runs on the GUI thread, so a
 * QApplication must exist before a maker is called. The boxes about a leftover folder are composed
 * from texts alone and need no server.
 */
#include "programs/BackupSearchScenes.h"

#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/FileAutoBackupDlg.h"
#include "core/windows/FileBackupFormView.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/FileSearchFormView.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/SListView.h"
#include "core/windows/TvnCoreToolFrame.h"
#include "support/ExtHost.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <cerrno>

namespace {

constexpr quint64 MiB = quint64(1) << 20;

// Waits (handling events) until `done`, at most ten seconds.
void waitFor(const std::function<bool()>& done)
{
    // The condition is tested before the first round, so one that already holds returns at once
    // with no events handled. A time-out is not reported: the caller goes on with whatever the
    // window shows by then. The short sleep keeps the loop from using a whole core.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Two disk accounts on the fake service, their nodes and a host for the core's
// windows: one with the backups of two computers, both with files to search.
struct SampleService {
    // Members are built before this body runs, so the server already has its port when the
    // variable is set. The library is initialised last, once the host has its monitor, nodes and
    // settings.
    SampleService()
    {
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        addAccount("Cloud Disk", "ann@velmora.example",
                   {"/Documents/Quarterly report 2026.docx", "/Documents/report-draft.txt", "/Photos/report card.jpg",
                    "/Projects 2026/annual report.pdf", "/旅行のメモ.txt", "/Music/song.mp3"});
        addAccount("Team Disk", "team@velmora.example",
                   {"/Shared/Team report.odt", "/Shared/Minutes/2026-03 report.txt", "/報告書 2026.docx"});
        const QString device = QStringLiteral("/Backup/Win/");
        // The two manual archives and the automatic one below share one source folder, which gives
        // that source several dates. Sizes are in bytes: 25 * MiB is 26214400.
        addArchive(device + "OFFICE-PC/", "/home/ann/Documents/Reports/", 10, 9, 24 * MiB);
        addArchive(device + "OFFICE-PC/", "/home/ann/Documents/Reports/", 12, 18, 25 * MiB);
        addArchive(device + "OFFICE-PC/AutoBackup/", "/home/ann/Documents/Reports/", 13, 3, 25 * MiB);
        addArchive(device + "OFFICE-PC/AutoBackup/", "/home/ann/Pictures/Holiday 2026/", 13, 4, 612 * MiB);
        addArchive(device + "ANN-LAPTOP/", "/home/ann/Music/Playlists/", 2, 21, 3 * MiB);
        // A single file as the source, without the trailing slash that the folders above carry.
        addArchive(device + "ANN-LAPTOP/", "/home/ann/notes.txt", 11, 8, 14 * 1024);

        host.setFileMonitorManager(testsupport::placeholderFileMonitor());
        host.setNodeList(&nodes);
        host.setShellSettings(&settings);
        const CTvnShellCoreConf conf = host.conf();
        InitTorvaneShellCoreLib(&conf);
    }

    // Makes the account on the server, its files, and the node that signs in to it. Login and
    // password must be the same in both places, and the title is the key by which the scenes
    // choose the node.
    void addAccount(const char* title, const char* login, std::initializer_list<const char*> paths)
    {
        api.addAccount(QString::fromLatin1(login), QStringLiteral("secret1"));
        // The size follows from the path's length in UTF-8 bytes, so files differ without a table
        // of sizes: "/Music/song.mp3" has 15 bytes and becomes 45001 bytes long. The added 1 keeps
        // a size above zero.
        for (const char* path : paths)
            files.tree(QString::fromLatin1(login)).addFile(QString::fromUtf8(path), 1 + qstrlen(path) * 3000);
        nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk.example.com"), QString(),
                                                 QString::fromLatin1(login), QStringLiteral("secret1"),
                                                 QStringLiteral("/"), QStringLiteral("/Sync/"),
                                                 QString::fromUtf8(title), 0, 4, 48, 48, 0, 0, 0, 0));
    }
    // Puts an archive into Ann's tree, so it belongs to the "Cloud Disk" node; that account must
    // have been added before.
    void addArchive(const QString& folder, const char* source, int day, int hour, quint64 size)
    {
        QString path = QString::fromUtf8(source);
        const QDateTime time(QDate(2026, 3, day), QTime(hour, 12, 40));
        // The name is made by the core's own function, so it has the form that the backup code
        // itself gives to archives.
        const QString name =
            CTvnComnActionBackupCreate::ComposeArchiveFileName(path, time, QStringLiteral("data"));
        // The service's zone is UTC+9: the listing shows the local time again.
        const QByteArray serviceTime =
            time.toUTC().addSecs(9 * 3600).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1();
        // On a machine set to UTC, day 10 at hour 9 is sent as "2026/03/10 18:12:40".
        files.tree(QStringLiteral("ann@velmora.example")).addFile(folder + name, size, "application/zip", serviceTime);
    }

    // Order matters from here on: the server is made with the test CA in place, the API needs the
    // server, and the files need the API. Destruction would run the other way round.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    CTvnNodeList nodes{false};
    CTvnShellSettings settings{false};
    ExtHost host;
};

SampleService& service()
{
    // Made on the first call and shared by later scenes, so a change to its files or settings
    // shows in the scenes made afterwards.
    static SampleService* sample = new SampleService; // lives to the program's end
    return *sample;
}

std::unique_ptr<QWidget> backupWindow()
{
    service();
    auto frame = std::make_unique<CFileBackupFrame>();
    frame->resize(1060, 560);
    frame->show();
    frame->SetBackupNode(QStringLiteral("Cloud Disk"));
    CFileBackupFormView* view = frame->FormView();
    // Rows alone are not enough, as they may appear while the listing still runs; selecting a row
    // waits for the end of it.
    waitFor([&] { return view->List()->GetItemCount() > 2 && !view->IsBrowsing(); });
    // The newest backup of the reports chosen, as a person about to restore it.
    for (int row = 0; row < view->List()->GetItemCount(); ++row) {
        if (view->List()->GetItemText(row, CFileBackupFormView::COL_NAME) == QLatin1String("Reports") &&
            view->List()->GetItemText(row, CFileBackupFormView::COL_HISTORY) == CoreStrings::text(2311)) {
            view->List()->SetSelectedItem(row);
            break;
        }
    }
    return frame;
}

// The backup window while the service keeps its listing waiting: "Browsing..."
// with its Cancel. The window is grabbed while it waits (its listing holds the
// thread), then the listing is cancelled; the scene is that picture.
std::unique_ptr<QWidget> backupWindowBrowsing()
{
    SampleService& sample = service();
    // The stalled reply must be in place before SetBackupNode() asks for the listing.
    sample.server.reply("GET", testsupport::FakeDiskFiles::ListPath, testsupport::FakeResponse::stalled(),
                        testsupport::FakeServer::Match::Exact, 1);
    auto frame = std::make_unique<CFileBackupFrame>();
    frame->resize(1060, 560);
    frame->show();
    QPixmap picture;
    QTimer grab;
    // The timer has to run before SetBackupNode(), which keeps this thread until the listing ends;
    // the picture can be taken only from inside that wait. Ticks before the Cancel button is
    // visible, or after the first picture, do nothing. The grab comes before the click, because
    // the click ends the state to be shown. Being declared last, the timer is destroyed before the
    // picture and the frame its handler refers to.
    QObject::connect(&grab, &QTimer::timeout, [&] {
        QPushButton* cancel = frame->ActivityIndicator()->CancelButton();
        if (!picture.isNull() || !cancel || !cancel->isVisible())
            return;
        picture = frame->grab();
        cancel->click();
    });
    grab.start(50);
    frame->SetBackupNode(QStringLiteral("Cloud Disk"));
    // Also waits for the cancelled listing to wind down, since the frame is destroyed when this
    // function returns.
    waitFor([&] { return !picture.isNull() && !frame->FormView()->IsBrowsing(); });
    auto scene = std::make_unique<QLabel>();
    scene->setPixmap(picture);
    scene->setWindowTitle(frame->windowTitle());
    scene->resize(picture.size());
    return scene;
}

// The box a restore's end shows when the private folder of its copy stays (something
// was put into it): under the full disk's words, and alone after a stop, where
// another program moved it away.
std::unique_ptr<QWidget> restoreLeftBox(bool diskFull)
{
    const QString copy = QStringLiteral("/home/ann/Documents/.velmora-copy-Qm3xT8aK2pLw.velmora-part");
    const QString left = diskFull ? TvnBackupArchive::PrivateFolderLeftText(copy, false, ENOTEMPTY)
                                  : TvnBackupArchive::PrivateFolderLeftText(
                                        QStringLiteral("/home/ann/Documents/Reports (old)"), true, 0);
    // With an empty first text the box has the folder's message alone; with the disk-full text it
    // has both.
    const QString text = CTvnCoreToolFrame::EndBoxText(diskFull ? CoreStrings::text(2079) : QString(), QString(), left);
    auto box = std::make_unique<QMessageBox>(diskFull ? QMessageBox::Warning : QMessageBox::Information,
                                             QStringLiteral("Velmora"), text, QMessageBox::Ok);
    box->show();
    return box;
}

std::unique_ptr<QWidget> settingsDialog()
{
    SampleService& sample = service();
    const struct {
        const char* dir;
        const char* name;
        int day;
        int hour;
    } settings[] = {{"/home/ann/Documents/", "Reports", 0, 3},
                    {"/home/ann/Pictures/", "Holiday 2026", 5, 22},
                    {"/home/ann/", "notes.txt", 1, 12}};
    CDBFileBackupInfo database;
    // Records are added only to an empty table, so making the scene again, or starting with stored
    // settings, adds no duplicates.
    if (database.GetCount() == 0) {
        int second = 0;
        for (const auto& s : settings) {
            CFileBackupInfo record;
            record.nodeTitle = QStringLiteral("Cloud Disk");
            record.backupDevice = sample.settings.GetComputerNameW();
            record.fileDir = QString::fromUtf8(s.dir);
            record.fileName = QString::fromUtf8(s.name);
            record.executeDate = s.day;
            record.executeTime = s.hour;
            // Counts up to give each record its own start time, 10:00:01 to 10:00:03.
            // BackupWindowPeer.cpp finds a setting's row by this value, so equal ones could not be
            // told apart.
            record.startDate = QStringLiteral("2026/03/01 10:00:%1").arg(++second, 2, 10, QLatin1Char('0'));
            record.finishDate = QStringLiteral("-");
            record.backupType = 1;
            database.AddFileBackupInfoToDB(record);
        }
    }
    auto dialog = std::make_unique<CFileAutoBackupDlg>(nullptr, QStringLiteral("Cloud Disk"));
    dialog->SourceEdit()->setText(QStringLiteral("/home/ann/Music/"));
    // The index is the hour plus one, as BackupWindowPeer.cpp also sets it, so 21 selects hour 20.
    dialog->HourBox()->setCurrentIndex(21);
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> searchWindow()
{
    service();
    auto frame = std::make_unique<CFileSearchFrame>();
    frame->resize(820, 540);
    frame->show();
    // Two searches in the same frame, the second started after the first has ended or timed out.
    // Of the nine files made by addAccount(), one ends in ".mp3" and six have "report" in their
    // names.
    for (const char* query : {"*.mp3", "report"}) {
        frame->SetSearchNode(QString());
        frame->SetSearchQuery(QString::fromUtf8(query));
        frame->StartSearch();
        waitFor([&] { return !frame->IsSerchInProgress(); });
    }
    return frame;
}

// The search window while its search runs: the "Searching..." panel over it.
std::unique_ptr<QWidget> searchWindowSearching()
{
    service();
    auto frame = std::make_unique<CFileSearchFrame>();
    frame->resize(820, 540);
    frame->show();
    // The panel is put up directly and StartSearch() is not called, so the picture does not depend
    // on timing.
    frame->ShowActivityIndicator(2011);
    return frame;
}

} // namespace

const std::vector<BackupSearchScene>& BackupSearchScenes()
{
    // The entries hold functions, so asking for the list opens no window and starts no server;
    // that happens when a caller runs make(). The list is static, so the returned reference stays
    // valid.
    static const std::vector<BackupSearchScene> scenes = {
        {QStringLiteral("backup-window.png"), [] { return backupWindow(); }},
        {QStringLiteral("backup-window-browsing.png"), [] { return backupWindowBrowsing(); }},
        {QStringLiteral("backup-restore-left-disk-full.png"), [] { return restoreLeftBox(true); }},
        {QStringLiteral("backup-restore-left-stopped.png"), [] { return restoreLeftBox(false); }},
        {QStringLiteral("backup-settings.png"), [] { return settingsDialog(); }},
        {QStringLiteral("search-window.png"), [] { return searchWindow(); }},
        {QStringLiteral("search-window-searching.png"), [] { return searchWindowSearching(); }},
    };
    return scenes;
}
