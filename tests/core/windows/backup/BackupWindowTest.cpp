// The backup window over the fake Disk web API: manual backups restored byte for
// byte, the listing with its computers, marks and pruning, the rows of nodes that
// cannot be listed, the runners' reports, the commands' refusals and the frame.
#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/archive/ArchiveFiles.h"
#include "RunnerWindow.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/FileBackupFormView.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/SListView.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/FolderMoves.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <zip.h>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using archivetest::treeOf;
using archivetest::writeFile;
using Row = FileBackupRows::Row;

namespace {

// Runs the real backup frame against a fake service on a local TLS server. A test puts archives
// into the service's tree or starts a backup, chooses a node with show(), and lets the event loop
// run until the listing or the batch has ended. It then compares the list's rows, the recorded
// message boxes and the files left on the service or on disk. Message boxes and target dialogs are
// replaced by functions that record the request and answer at once. The frame depends on the host,
// nodes, settings and server, so it is made last and torn down first.
class BackupWindowTest : public ::testing::Test {
protected:
    static constexpr const char* Login = "user@example.com";
    static constexpr const char* Password = "pw";

    BackupWindowTest()
    {
        // Many expectations are written as English text, so the language must not depend on the
        // machine that runs them.
        CoreStrings::setLocale(QLocale(QLocale::English));
        host.setFileMonitorManager(testsupport::placeholderFileMonitor());
        host.setNodeList(&nodes);
        host.setShellSettings(&settings);
        // conf() is taken after the monitor, node list and settings have been given to the host,
        // so that the library starts with them. The frame is made further down, when the library
        // is ready.
        const CTvnShellCoreConf conf = host.conf();
        InitTorvaneShellCoreLib(&conf);
        // Set before the frame exists, so boxes are recorded from its first moment on. The texts
        // collect in `boxes`, in the order they come, until a test clears them.
        CoreMessageBox::SetHook([this](const CoreMessageBox::Request& request) {
            boxes << request.text;
            return answer(request);
        });
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
        // The first number is 10 GiB, 10 × 2^30 bytes; the test of a full node replaces it.
        files.setStorage(QString::fromLatin1(Login), 10737418240ULL, 0, 0, 0);
        addNode("Disk", Login, Password);
        thisComputer = settings.GetComputerNameW();
        frame = std::make_unique<CFileBackupFrame>();
        frame->show();
        // Stands for the dialog that asks where to restore. The call is kept as
        // "start|proposal|flag", with 1 at the end for a folder, and the answer is whatever
        // targetFolder or targetFile holds at that moment.
        view()->SetTargetChooser([this](const QString& start, const QString& proposal, bool folder) {
            chooserCalls << (start + QLatin1Char('|') + proposal + QLatin1Char('|') + QString::number(folder));
            return folder ? targetFolder : targetFile;
        });
    }
    ~BackupWindowTest() override
    {
        // The frame goes while nodes, server and library still exist. The hook, the library's
        // configuration and the language outlive a single test, so they are put back: the hook
        // refers to this fixture, and the configuration to its members.
        frame.reset();
        for (const auto& [title, node] : nodes.GetNodes())
            nodes.RemoveNode(title);
        server.stop();
        CoreMessageBox::SetHook({});
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        CoreStrings::resetLocale();
    }

    // Agrees to whatever is asked, so confirmations for restoring or deleting go through. Hooks
    // that a test sets for itself use it too.
    int answer(const CoreMessageBox::Request& request)
    {
        if (request.buttons == CoreMessageBox::OkCancel)
            return CoreMessageBox::AnswerOk;
        if (request.buttons == CoreMessageBox::YesNo)
            return CoreMessageBox::AnswerYes;
        return CoreMessageBox::AnswerOk;
    }

    void addNode(const char* title, const char* login, const char* password)
    {
        ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
            1, 9, QStringLiteral("https://disk"), QString(), QString::fromLatin1(login), QString::fromLatin1(password),
            QStringLiteral("/"), QStringLiteral("/Sync/"), QString::fromLatin1(title), 0, 4, 48, 48, 0, 0, 0, 0)));
    }

    CFileBackupFormView* view() { return frame->FormView(); }
    // The files of the first account; other accounts added by a test have trees of their own.
    testsupport::FakeFileTree& tree() { return files.tree(QString::fromLatin1(Login)); }

    // Chooses the node (or "All nodes") and waits for the listing.
    void show(const QString& title)
    {
        frame->SetBackupNode(title);
        // A node without backups still gives a heading and a note, so waiting for a row count
        // above zero ends for it too.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return view()->List()->GetItemCount() > 0 && !view()->IsBrowsing(); },
                                           60s));
    }
    // Waits for the frame's batches to end and the list that follows.
    void settle()
    {
        // Transfers, backup, restore and listing have to be idle at the same moment, because the
        // end of one can start the next.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] {
                return host.activeTransferWindows().empty() && !view()->IsBackingup() && !view()->IsRestoring() &&
                       !view()->IsBrowsing();
            },
            60s));
        // A batch's end can ask for a new listing that has not begun yet. These 50 ms let it
        // start; without them the wait below could pass on the old rows.
        QTest::qWait(50);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return !view()->IsBrowsing(); }, 60s));
    }

    // Name cells top to bottom ("[heading]" for the list's group headings).
    QStringList names()
    {
        QStringList texts;
        SListView* list = view()->List();
        // Brackets mark the headings of nodes. Computer names are plain rows here, so an expected
        // list holds "[Disk]" but "PC-X".
        for (int r = 0; r < list->GetItemCount(); ++r)
            texts << (list->IsGroupHeading(r) ? QLatin1Char('[') + list->GetItemText(r, 0) + QLatin1Char(']')
                                              : list->GetItemText(r, 0));
        return texts;
    }
    // Listing requests the service has had so far.
    int listings()
    {
        int count = 0;
        // Counts retries as well. The number keeps growing during a test, so callers note it first
        // and compare with that value plus one.
        for (const testsupport::FakeRequest& request : server.requests())
            count += request.path == testsupport::FakeDiskFiles::ListPath ? 1 : 0;
        return count;
    }
    // Gives the topmost match, or -1. When several versions share a name, the kind narrows the
    // search. Sorting and listing move rows, so a number should be looked up again after either.
    int rowOf(const QString& name, const QString& kindText = {})
    {
        SListView* list = view()->List();
        for (int r = 0; r < list->GetItemCount(); ++r)
            if (list->GetItemText(r, 0) == name &&
                (kindText.isEmpty() || list->GetItemText(r, CFileBackupFormView::COL_KIND) == kindText))
                return r;
        return -1;
    }
    void select(int row)
    {
        // Restore and delete work on the selection, so an earlier row must not stay selected
        // beside the new one.
        view()->List()->SelectionModel()->clearSelection();
        ASSERT_TRUE(view()->List()->SetSelectedItem(row));
    }
    // Puts the archive file `local` on the service as computer PC-X's backup of
    // /home/ann/Report/, lists the node and returns the archive's row (-1: none).
    int stageReportArchive(const QString& local)
    {
        QFile file(local);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // Files added through `transfer` have contents that a restore can download, unlike those
        // put into tree() with a size alone. The name carries 1 March 2026, 01:00, which is where
        // the restored name "Report_2026-03-01.01" comes from.
        transfer.addFile(QString::fromLatin1(Login),
                         QStringLiteral("/Backup/Win/PC-X/") + archiveOf(QStringLiteral("/home/ann/Report/"), 1),
                         testsupport::FakeDiskContent::bytes(file.readAll()));
        show(QStringLiteral("Disk"));
        return rowOf(QStringLiteral("Report"));
    }
    // This computer's automatic backup of notes.txt, started at `startDate`, as its
    // runner reports it while it runs.
    CFileBackupInfo runningSetting(const QString& startDate)
    {
        CFileBackupInfo record;
        record.nodeTitle = QStringLiteral("Disk");
        // The device decides under which computer the row appears, so this setting lands below
        // this computer's heading.
        record.backupDevice = thisComputer;
        record.fileDir = home.path() + QLatin1Char('/');
        record.fileName = QStringLiteral("notes.txt");
        record.startDate = startDate;
        record.backupProgress = CFileBackupInfo::STATE_RUNNING;
        record.backupStatus = CoreStrings::text(2316);
        return record;
    }
    // The dates lie in March 2026, and the day tells the versions of one source apart. A closing
    // slash in the source means a folder.
    QString archiveOf(const QString& source, int day, int hour = 1)
    {
        QString path = source;
        return CTvnComnActionBackupCreate::ComposeArchiveFileName(path, QDateTime(QDate(2026, 3, day), QTime(hour, 0)),
                                                                  QStringLiteral("data"));
    }

    // Members are made in this order and destroyed in reverse: the certificate authority before
    // the server that uses it, the server before the fakes that answer through it, and the port
    // before the variable that names it.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    // Sends the program's service requests to the local server. The address is read from the
    // server, since its port is known only once it runs.
    testsupport::ScopedEnvVar diskHost{"VELMORA_DISK_API_HOST",
                                       QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    TestHost host;
    CTvnNodeList nodes{false};
    // Also supplies the computer's name, under which backups are stored and listed.
    CTvnShellSettings settings{false};
    QString thisComputer;
    QStringList boxes;
    QStringList chooserCalls;
    QString targetFolder;
    QString targetFile;
    QTemporaryDir home;
    std::unique_ptr<CFileBackupFrame> frame;
};

TEST_F(BackupWindowTest, AManualBackupOfATreeIsRestoredByteForByteUnderAnotherName)
{
    const QString source = home.path() + QStringLiteral("/Bericht ä 2026");
    // The archive's file name carries the whole source path, so a long temporary folder can make
    // it too long for a file name. That says nothing about the backup itself, so the test is
    // skipped.
    if (const std::string why = archivetest::tooDeepForAnArchiveName(source + QLatin1Char('/')); !why.empty())
        GTEST_SKIP() << why;
    writeFile(source + QStringLiteral("/a b.txt"), "alpha");
    // An empty file and, below, an empty folder have no bytes to restore, so they are lost unless
    // the archive records them as entries of their own.
    writeFile(source + QStringLiteral("/leer.bin"), "");
    // 70000 bytes is more than 64 KiB (65536), so the contents do not fit in one buffer of that
    // size.
    writeFile(source + QStringLiteral("/Sub dir/日本.txt"), QByteArray(70000, 'x'));
    QDir().mkpath(source + QStringLiteral("/Empty"));

    show(QStringLiteral("Disk"));
    EXPECT_EQ(names(), (QStringList{"[Disk]", "No backups..."}));
    // The closing slash names the folder as the thing to back up. The button is locked during the
    // work so that no second backup can start.
    view()->BackupFile(source + QLatin1Char('/'));
    EXPECT_TRUE(view()->IsBackingup());
    EXPECT_FALSE(view()->BackupButton()->isEnabled());
    settle();
    EXPECT_TRUE(view()->BackupButton()->isEnabled());
    ASSERT_EQ(names(), (QStringList{"[Disk]", thisComputer, "Bericht ä 2026"})) << boxes.join('|').toStdString();
    const int row = rowOf(QStringLiteral("Bericht ä 2026"));
    const SListView* list = view()->List();
    EXPECT_EQ(list->GetItemText(row, CFileBackupFormView::COL_KIND), QStringLiteral("Manual"));
    // The only archive of its source is also the newest, hence the mark.
    EXPECT_EQ(list->GetItemText(row, CFileBackupFormView::COL_HISTORY), QStringLiteral("New"));
    EXPECT_EQ(list->GetItemText(row, CFileBackupFormView::COL_LOCATION), home.path() + QLatin1Char('/'));
    EXPECT_TRUE(list->GetItemText(row, CFileBackupFormView::COL_STATUS).endsWith(QStringLiteral(" Normal end")));

    // Restored into another folder under the proposed name.
    targetFolder = home.path() + QStringLiteral("/Restored");
    // The folder is created, and targetFolder set, before the click, because the chooser is asked
    // while the command runs.
    QDir().mkpath(targetFolder);
    select(row);
    view()->OnBnClickedRestore();
    ASSERT_TRUE(boxes.contains(QStringLiteral("Would you like to restore selected backup file?")));
    settle();
    QDir restored(targetFolder);
    const QStringList made = restored.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1) << boxes.join('|').toStdString();
    EXPECT_TRUE(made.first().startsWith(QStringLiteral("Bericht ä 2026_"))) << made.first().toStdString();
    // Compares paths and contents of both trees relative to their roots, so the new name of the
    // top folder does not count.
    EXPECT_EQ(treeOf(restored.filePath(made.first())), treeOf(source));
    EXPECT_EQ(chooserCalls.size(), 1);
    // The 1 says that a folder was asked for, as the archive's source is a folder and not a single
    // file.
    EXPECT_TRUE(chooserCalls.first().endsWith(QStringLiteral("|1")));
}

TEST_F(BackupWindowTest, TheListingShowsEveryComputerAndKeepsAnotherComputersArchives)
{
    const QString device = QStringLiteral("/Backup/Win/");
    const QString docs = QStringLiteral("/home/ann/docs/");
    // Three automatic versions and one manual archive share the source docs, so the newest mark
    // has to be decided across both kinds.
    const QString a1 = archiveOf(docs, 1), a2 = archiveOf(docs, 2), a3 = archiveOf(docs, 3);
    const QString b1 = archiveOf(QStringLiteral("/home/ann/b.txt"), 1);
    const QString manual = archiveOf(docs, 4);
    tree().addFile(device + "PC-X/AutoBackup/" + a1, 100, "application/zip", "2026/03/01 01:00:00");
    tree().addFile(device + "PC-X/AutoBackup/" + a2, 100, "application/zip", "2026/03/02 01:00:00");
    tree().addFile(device + "PC-X/AutoBackup/" + a3, 100, "application/zip", "2026/03/03 01:00:00");
    tree().addFile(device + "PC-X/AutoBackup/" + b1, 100, "application/zip", "2026/03/01 01:00:00");
    // A foreign file in the automatic folder, older than the archives. It must be neither listed
    // nor removed.
    tree().addFile(device + "PC-X/AutoBackup/notes.txt", 5, "text/plain", "1999/01/01 00:00:00");
    tree().addFile(device + "PC-X/" + manual, 6ULL << 30, "application/zip", "2026/03/04 01:00:00");
    // Another computer with only automatic archives; a folder holding only its
    // automatic folder gets one heading.
    tree().addFile(device + "PC-Y/AutoBackup/" + archiveOf(QStringLiteral("/home/bob/x/"), 5), 7, "application/zip",
                   "2026/03/05 01:00:00");
    // This computer has no folder yet: its pending automatic backup shows.
    CFileBackupInfo pending;
    pending.nodeTitle = QStringLiteral("Disk");
    // Nothing of this computer lies on the service, so its heading and the row "music" can come
    // only from the stored setting.
    pending.backupDevice = thisComputer;
    pending.fileDir = QStringLiteral("/home/ann/");
    pending.fileName = QStringLiteral("music");
    pending.startDate = QStringLiteral("2026/03/06 12:00:00");
    pending.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
    pending.backupStatus = QStringLiteral("2026/03/06 12:30:00 Abnormal end Abort");
    pending.finishDate = QStringLiteral("2026/03/06 12:30:00");
    ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupInfoToDB(pending));

    show(QStringLiteral("Disk"));
    // First sorted by the History column, marked rows first.
    // Another computer's versions are its own runner's to keep: every one is listed.
    EXPECT_EQ(names(), (QStringList{"[Disk]", "PC-X", "b.txt", "docs", "docs", "docs", "docs", "PC-Y", "x",
                                    thisComputer, "music"}))
        << names().join('|').toStdString();
    // Gives a removal started by the listing time to finish; checking the files at once could miss
    // it.
    settle();
    for (const QString& kept : {"AutoBackup/" + a1, "AutoBackup/" + a2, "AutoBackup/" + a3,
                                QStringLiteral("AutoBackup/notes.txt"), "AutoBackup/" + b1, manual})
        EXPECT_TRUE(tree().exists(device + "PC-X/" + kept)) << kept.toStdString();
    // The manual archive is the newest of its source; sizes above 4 GiB show in full.
    const SListView* list = view()->List();
    // Four rows are called "docs". The kind picks the manual one here, and the topmost automatic
    // one below.
    const int manualRow = rowOf(QStringLiteral("docs"), QStringLiteral("Manual"));
    const int autoRow = rowOf(QStringLiteral("docs"), QStringLiteral("Auto"));
    EXPECT_EQ(list->GetItemText(manualRow, CFileBackupFormView::COL_HISTORY), QStringLiteral("New"));
    EXPECT_EQ(list->GetItemText(autoRow, CFileBackupFormView::COL_HISTORY), QString());
    EXPECT_EQ(list->GetItemText(manualRow, CFileBackupFormView::COL_SIZE), QStringLiteral("6.00 GB"));
    const int pendingRow = rowOf(QStringLiteral("music"));
    EXPECT_EQ(list->GetItemText(pendingRow, CFileBackupFormView::COL_STATUS), pending.backupStatus);
    // A setting without an archive has no size to show, so the cell holds a dash.
    EXPECT_EQ(list->GetItemText(pendingRow, CFileBackupFormView::COL_SIZE), QStringLiteral("-"));

    // Every column sorts both ways; headings stay above the rows of their computer.
    for (int column = 0; column <= CFileBackupFormView::COL_SIZE; ++column) {
        // A second click on the same column turns the order round, so two clicks test both
        // directions.
        for (int click = 0; click < 2; ++click) {
            view()->OnColumnClick(column);
            const QStringList shown = names();
            // Row 0 is the node's heading and row 1 its first computer. Sorting must move rows
            // within a computer, not carry them past the next heading.
            EXPECT_EQ(shown.indexOf("PC-X"), 1) << column;
            EXPECT_LT(shown.indexOf("PC-X"), shown.indexOf("docs"));
            EXPECT_LT(shown.lastIndexOf("docs"), shown.indexOf("PC-Y")) << column;
            EXPECT_LT(shown.indexOf("b.txt"), shown.indexOf("PC-Y")) << column;
            EXPECT_EQ(shown.indexOf(thisComputer) + 1, shown.indexOf("music")) << column;
        }
    }
    view()->OnColumnClick(CFileBackupFormView::COL_SIZE);
    // The loop leaves the direction open. If the click gave ascending order, one more turns it
    // round, so the largest size comes first.
    if (view()->List()->ItemSortGetLastOrder())
        view()->OnColumnClick(CFileBackupFormView::COL_SIZE);
    // Row 2 is the first below "[Disk]" and "PC-X". 6 GiB does not fit in 32 bits, so the order
    // depends on the full size.
    EXPECT_EQ(rowOf(QStringLiteral("docs"), QStringLiteral("Manual")), 2) << "the 6 GiB archive comes first";
}

// Opening the window prunes this computer's automatic archives by its kept
// versions, as its runner does: two kept versions leave the two newest of a
// source. Another computer's automatic archives are never deleted, and all listed.
TEST_F(BackupWindowTest, TheListingKeepsTheVersionsTheNodeKeeps)
{
    // Both folders get three versions of one source each. They differ in the computer alone, so a
    // difference in what survives comes from that.
    const QString own = QStringLiteral("/Backup/Win/") + thisComputer + QStringLiteral("/AutoBackup/");
    const QString other = QStringLiteral("/Backup/Win/PC-X/AutoBackup/");
    const QString docs = QStringLiteral("/home/ann/docs/");
    const QString notes = QStringLiteral("/home/ann/notes/");
    // Two first, then one: the second pass adds the days again, including the one just removed,
    // and must then remove more.
    for (const unsigned kept : {2u, 1u}) {
        SCOPED_TRACE(kept);
        CFileBackupInfo history;
        history.nodeTitle = QStringLiteral("Disk");
        history.historyNum = int(kept);
        // Zero means that no number is stored for the title yet. The first pass therefore inserts
        // it, and the second changes it.
        ASSERT_TRUE(CDBFileBackupInfo().GetBackupHistoryNum(history.nodeTitle) == 0
                        ? CDBFileBackupInfo().AddFileBackupHistoryInfoToDB(history)
                        : CDBFileBackupInfo().UpdateBackupHistoryNum(history.nodeTitle, kept));
        for (int day = 1; day <= 3; ++day) {
            const QByteArray time = QStringLiteral("2026/03/0%1 01:00:00").arg(day).toLatin1();
            tree().addFile(own + archiveOf(docs, day), 100, "application/zip", time);
            tree().addFile(other + archiveOf(notes, day), 100, "application/zip", time);
        }
        show(QStringLiteral("Disk"));
        // Day 1 goes with either number, so its disappearance shows that pruning has run. Only
        // then does it make sense to check what is left.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return !tree().exists(own + archiveOf(docs, 1)); }, 60s));
        settle();
        // Of days 1 to 3, two kept versions leave 2 and 3, and one leaves 3 alone. The listing has
        // to show the same number of rows.
        EXPECT_EQ(tree().exists(own + archiveOf(docs, 2)), kept == 2);
        EXPECT_TRUE(tree().exists(own + archiveOf(docs, 3)));
        EXPECT_EQ(names().count(QStringLiteral("docs")), int(kept)) << names().join('|').toStdString();
        for (int day = 1; day <= 3; ++day)
            EXPECT_TRUE(tree().exists(other + archiveOf(notes, day))) << day;
        EXPECT_EQ(names().count(QStringLiteral("notes")), 3) << names().join('|').toStdString();
    }
}

// The Status column shows each status whole, as the listing and the runners'
// reports write it; the column is never narrowed below its first width.
TEST_F(BackupWindowTest, StatusesAreReadWhole)
{
    // Stands for the automatic-backup runner, which is found by its registered window title.
    RunnerWindow runner;
    ASSERT_TRUE(platform::WindowRegistry::registerWindow(&runner, QString::fromLatin1(AutoBackupMessages::RUNNER_TITLE),
                                                         QString::fromLatin1(AutoBackupMessages::RUNNER_TITLE)));
    tree().addFile(QStringLiteral("/Backup/Win/PC-X/AutoBackup/") + archiveOf(QStringLiteral("/home/ann/docs/"), 1), 100,
                   "application/zip", "2026/12/16 11:20:28");
    CFileBackupInfo ended = runningSetting(QStringLiteral("2026/12/16 10:00:00"));
    // A name of its own, so this ended setting stays apart from "notes.txt", which is reported
    // further down.
    ended.fileName = QStringLiteral("music");
    ended.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
    ended.backupStatus = QStringLiteral("2026/12/16 10:30:00 Abnormal end: the node could not be reached");
    ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupInfoToDB(ended));
    show(QStringLiteral("Disk"));
    const QTreeView* report = view()->List()->ReportView();
    // Measures the status in the list's own font and compares it with the column's width, so the
    // check holds for whatever font the machine uses. The returned width lets a caller make sure
    // that there was text at all.
    const auto readWhole = [&](const QString& name) {
        const int row = rowOf(name);
        const QString status = view()->List()->GetItemText(row, CFileBackupFormView::COL_STATUS);
        const int needed = report->fontMetrics().horizontalAdvance(status);
        EXPECT_GE(report->columnWidth(CFileBackupFormView::COL_STATUS), needed) << status.toStdString();
        return needed;
    };
    EXPECT_GT(readWhole(QStringLiteral("docs")), 0);
    readWhole(QStringLiteral("music"));

    CFileBackupInfo record = runningSetting(QStringLiteral("2026/12/16 11:30:00"));
    // A short text comes first and a long one second, for the same setting, so the column has to
    // grow with a report and not just with a listing.
    for (const QString& progress : {QStringLiteral("Transfering 42%"),
                                    QStringLiteral("2026/12/16 11:31:02 Abnormal end: the node could not be reached")}) {
        record.progressText = progress;
        AutoBackupMessages::PostStatus(record, false);
        // A posted report arrives later through the event loop, so the width is measured once the
        // cell shows the new text.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] {
                const int row = rowOf(QStringLiteral("notes.txt"));
                return row >= 0 && view()->List()->GetItemText(row, CFileBackupFormView::COL_STATUS) == progress;
            },
            60s));
        readWhole(QStringLiteral("notes.txt"));
    }
    EXPECT_GE(report->columnWidth(CFileBackupFormView::COL_STATUS), 200);
}

// A backup follows no link: a chosen link is refused with a message and nothing
// is uploaded.
TEST_F(BackupWindowTest, AChosenLinkIsRefused)
{
    writeFile(home.path() + QStringLiteral("/outside/id_ed25519"), "PRIVATE KEY");
    QDir().mkpath(home.path() + QStringLiteral("/Docs"));
    const QString fileLink = home.path() + QStringLiteral("/key");
    const QString folderLink = home.path() + QStringLiteral("/docs-link");
    // One link to a file and one to a folder, both with targets that exist, so the refusal cannot
    // come from a missing source.
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/outside/id_ed25519"), fileLink));
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/Docs"), folderLink));
    show(QStringLiteral("Disk"));
    // The folder is passed with its closing slash, as a chosen folder is. With the slash the
    // system would resolve the link to its target, so the link has to be recognised by the path
    // without it.
    for (const QString& chosen : {fileLink, folderLink + QLatin1Char('/')}) {
        SCOPED_TRACE(chosen.toStdString());
        boxes.clear();
        view()->BackupFile(chosen);
        // The refusal comes before the batch starts, so there is no end to wait for.
        EXPECT_FALSE(view()->IsBackingup());
        EXPECT_EQ(boxes, QStringList{chosen + QStringLiteral(
                                                  " is a link. A backup follows no link: choose the file or folder itself.")});
    }
    // Looks through the whole tree, so an archive uploaded to an unexpected folder would be found
    // too.
    for (const QString& path : tree().paths())
        EXPECT_FALSE(path.endsWith(QLatin1String(".zip"))) << path.toStdString();
}

// An archive declaring more than the disk holds is refused before a byte is
// written, with the disk-full message.
TEST_F(BackupWindowTest, ARestoreThatCannotFitSaysTheDiskIsFull)
{
    const QString local = home.path() + QStringLiteral("/huge.zip");
    // The entry holds 4096 bytes but declares 2^50, one pebibyte. Refusing it in time depends on
    // reading the declared size before unpacking.
    archivetest::writeRawArchive(local, {{"Report/", {}},
                                         {"Report//zeros.bin", QByteArray(4096, '\0'), 0, quint64(1) << 50}});
    const int row = stageReportArchive(local);
    ASSERT_GE(row, 0) << names().join('|').toStdString();
    targetFolder = home.path() + QStringLiteral("/restore");
    QDir().mkpath(targetFolder);
    select(row);
    view()->OnBnClickedRestore();
    settle();
    EXPECT_TRUE(boxes.contains(QStringLiteral("Backup restore failed!\nNot enough free disk space on local hard drive.")))
        << boxes.join('|').toStdString();
    // Not even the item's empty folder may be left behind.
    EXPECT_TRUE(treeOf(targetFolder).empty());
}

// A listing the service never answers ends with Cancel or Escape: its request and
// the retries stop (a retry would be answered), the node says so, and Refresh
// lists again. Time-outs are a tenth of their length, so a listing that waited
// them out would retry within seconds.
TEST_F(BackupWindowTest, AListingThatNeverEndsIsCancelledAndRefreshListsAgain)
{
    platform::ScaledClock clock(10);
    platform::ScopedClock useClock(clock);
    enum class How { CancelButton, EscapeKey };
    for (const How how : {How::CancelButton, How::EscapeKey}) {
        SCOPED_TRACE(int(how));
        const int before = listings();
        // The 1 limits the stalled answer to one request, so it has to be set again for each
        // round. Later requests, including the Refresh at the end, get the normal answer.
        server.reply("GET", testsupport::FakeDiskFiles::ListPath, testsupport::FakeResponse::stalled(),
                     testsupport::FakeServer::Match::Exact, 1);
        // The person acts while the window waits for the listing.
        bool acted = false;
        QTimer person;
        // The timer fires inside the loop in which the window waits. It holds back until the
        // request has arrived and Cancel can be seen, and `acted` keeps later ticks from acting
        // again.
        QObject::connect(&person, &QTimer::timeout, [&] {
            QPushButton* cancel = frame->ActivityIndicator()->CancelButton();
            if (acted || listings() == before || !cancel || !cancel->isVisible())
                return;
            acted = true;
            EXPECT_EQ(frame->ActivityIndicator()->Text(), QStringLiteral("Browsing..."));
            // Both ways must lead to the same end. Escape goes to the list, where the keyboard
            // focus may well be, and not to the button.
            if (how == How::CancelButton)
                QTest::mouseClick(cancel, Qt::LeftButton);
            else
                QTest::keyClick(view()->List(), Qt::Key_Escape);
        });
        // Started before the node is chosen, because that call may itself wait for the listing.
        person.start(5);
        frame->SetBackupNode(QStringLiteral("Disk"));
        ASSERT_TRUE(testsupport::pumpUntil([&] { return acted && !view()->IsBrowsing(); }, 60s));
        person.stop();
        // One more than before is the cancelled request itself; a retry would make it two.
        EXPECT_EQ(listings(), before + 1) << "no retry";
        EXPECT_EQ(names(), (QStringList{"[Disk]", "Listing cancelled. Press Refresh to list again."}));
        EXPECT_FALSE(frame->IsActivityIndicatorVisible());
        EXPECT_TRUE(view()->RefreshButton()->isEnabled());

        QTest::mouseClick(view()->RefreshButton(), Qt::LeftButton);
        // The cancelled note must give way to the normal one, which shows that cancelling does not
        // hold back later listings.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return names() == QStringList{"[Disk]", "No backups..."} && !view()->IsBrowsing(); }, 60s))
            << names().join('|').toStdString();
    }
}

// A note on a node reads across the columns, which it leaves empty: the longest,
// a cancelled listing, shows whole, in Japanese too.
TEST_F(BackupWindowTest, ANoteOnANodeReadsAcrossTheColumns)
{
    // The note's length depends on the language, so the widths are measured for both. The
    // fixture's end puts the language back.
    for (const QLocale::Language language : {QLocale::English, QLocale::Japanese}) {
        SCOPED_TRACE(QLocale::languageToString(language).toStdString());
        CoreStrings::setLocale(QLocale(language));
        const int before = listings();
        server.reply("GET", testsupport::FakeDiskFiles::ListPath, testsupport::FakeResponse::stalled(),
                     testsupport::FakeServer::Match::Exact, 1);
        // The listing waits in the window's own loop: the person cancels it there.
        bool cancelled = false;
        QTimer person;
        QObject::connect(&person, &QTimer::timeout, [&] {
            if (cancelled || listings() == before || !view()->IsBrowsing())
                return;
            // Set before the call, so a tick that comes while the listing is being cancelled
            // returns at once.
            cancelled = true;
            view()->CancelListing();
        });
        person.start(5);
        frame->SetBackupNode(QStringLiteral("Disk"));
        ASSERT_TRUE(testsupport::pumpUntil([&] { return cancelled && !view()->IsBrowsing(); }, 60s));
        person.stop();

        const QString note = CoreStrings::text(2952);
        const int row = rowOf(note);
        ASSERT_GE(row, 0) << names().join('|').toStdString();
        QTreeView* report = view()->List()->ReportView();
        // The text and the icon in front of it together need this width. It is more than the name
        // column has and less than the whole header, so the note can be read just because the
        // first cell spans the row.
        const int width = report->fontMetrics().horizontalAdvance(note) + report->iconSize().width();
        EXPECT_GT(width, report->columnWidth(CFileBackupFormView::COL_NAME)) << "more than the name column holds";
        EXPECT_TRUE(report->isFirstColumnSpanned(row, QModelIndex()));
        EXPECT_LT(width, report->header()->length());
    }
}

// A backup can end while the window lists (the window lists as the backup starts):
// its refresh then comes during a listing that may have read the folders before
// the archive arrived, and the listing that follows shows the archive.
TEST_F(BackupWindowTest, ARefreshAskedWhileListingListsAgainOnceTheListingEnds)
{
    // The first listing's answer is taken before the archive arrives and held back
    // until the backup's refresh has come.
    struct Gate {
        // Shared by the server's handler and the test's timer, so both flags are read and written
        // under this mutex.
        std::mutex mutex;
        std::condition_variable changed;
        // `held` says that the first answer has been taken, `released` that the refresh has been
        // delivered and the answer may go out.
        bool held = false, released = false;
    };
    // Shared ownership, because the handler keeps a copy that may still be in use when this
    // function ends.
    const auto gate = std::make_shared<Gate>();
    // The usual handler. The replacement calls it for the answer, and it is put back at the end.
    const testsupport::FakeWebApi::Operation list = api.operation(testsupport::FakeDiskFiles::ListPath);
    api.addOperation(testsupport::FakeDiskFiles::ListPath, [gate, list](const testsupport::FakeRequest& request) {
        // The answer is made before the wait, so it shows the folders as they were before the
        // archive arrived.
        const testsupport::FakeResponse reply = list(request);
        std::unique_lock lock(gate->mutex);
        if (!gate->held) {
            gate->held = true;
            // The wait gives the mutex free, so the timer can take it. After 30 seconds it ends on
            // its own, so a missed signal does not block the server for good.
            gate->changed.wait_for(lock, 30s, [&] { return gate->released; });
        }
        return reply;
    });
    const QString archive = QStringLiteral("/Backup/Win/") + thisComputer + QLatin1Char('/') +
                            archiveOf(QStringLiteral("/home/ann/Report/"), 1);
    bool backedUp = false;
    QTimer backup;
    QObject::connect(&backup, &QTimer::timeout, [&] {
        {
            // Locked in a scope of its own: the same function takes this mutex again further down,
            // and a std::mutex must not be locked twice by one thread.
            std::lock_guard lock(gate->mutex);
            if (backedUp || !gate->held)
                return;
        }
        // Set before events are sent, so a further tick cannot add the archive again.
        backedUp = true;
        EXPECT_TRUE(view()->IsBrowsing());
        tree().addFile(archive, 100, "application/zip", "2026/03/01 01:00:00");
        platform::postCommand(frame.get(), CTvnComnActionRefresh::ID_TVN_REFRESH);
        // Delivers the posted command right now, while the first answer is still held back. Left
        // to the event loop, it might come after the listing had ended.
        QCoreApplication::sendPostedEvents(frame.get());
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    });
    backup.start(5);
    frame->SetBackupNode(QStringLiteral("Disk"));
    // The held answer does not contain the archive, so its row can come only from a second
    // listing.
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return backedUp && rowOf(QStringLiteral("Report")) >= 0 && !view()->IsBrowsing(); }, 60s))
        << names().join('|').toStdString();
    backup.stop();
    api.addOperation(testsupport::FakeDiskFiles::ListPath, list);
}

TEST_F(BackupWindowTest, NodesThatCannotBeListedShowOneRow)
{
    // No such account exists on the service, so the login is refused. "Empty" below has an account
    // but no backups.
    addNode("Locked", "other@example.com", "wrong");
    api.addAccount(QStringLiteral("empty@example.com"), QString::fromLatin1(Password));
    addNode("Empty", "empty@example.com", Password);
    // The nodes were added after the frame had been made, so its chooser has to read the list
    // again.
    frame->FormView()->ReloadNodeList();
    show(QString());
    // "Locked" was added before "Empty" but comes after it: the headings follow the titles, not
    // the order of adding. One node that fails does not keep the others from being listed.
    EXPECT_EQ(names(), (QStringList{"[Disk]", "No backups...", "[Empty]", "No backups...", "[Locked]",
                                    "Node is offline..."}));
    // Not while a listing runs, and not for "All nodes".
    view()->OnBnClickedBackup();
    EXPECT_EQ(boxes.last(), QStringLiteral("Please select the name of the node."));
    view()->OnBnClickedAuto();
    EXPECT_EQ(boxes.last(), QStringLiteral("Please select the name of the node."));
    view()->OnBnClickedRestore();
    EXPECT_EQ(boxes.last(), QStringLiteral("Please select the backup data."));
    // Row 1 is the note "No backups...". A row is selected now, so the refusal changes from asking
    // for a selection to saying that this one cannot be restored.
    select(1);
    view()->OnBnClickedRestore();
    EXPECT_EQ(boxes.last(), QStringLiteral("Can't restore this file/folder."));
}

TEST_F(BackupWindowTest, RestoreAndDeleteAskForARowOnlyWhileTheWindowIsIdle)
{
    show(QString());
    // Nothing may be selected, or the commands would go on to their confirmation and not ask for a
    // row.
    ASSERT_LT(view()->List()->GetSelectedItem(), 0);
    for (const auto command : {&CFileBackupFormView::OnBnClickedRestore, &CFileBackupFormView::OnBnClickedDelete}) {
        boxes.clear();
        (view()->*command)();
        EXPECT_EQ(boxes, QStringList{QStringLiteral("Please select the backup data.")});
        // Listing (1) or backing up (0): the command waits without a word.
        for (const int browsing : {1, 0}) {
            // The busy state is set by hand, without real work. Enabling has to follow with the
            // same argument, so that the next round starts from an idle window.
            view()->DisableUiOnBackupStart(browsing);
            (view()->*command)();
            view()->EnableUiOnBackupFinish(browsing);
        }
        // Still the one box from the idle call: neither busy state added another.
        EXPECT_EQ(boxes.size(), 1);
    }
}

TEST_F(BackupWindowTest, TheSourceMayBeTwoGibibytesAndNoMore)
{
    // A node that refuses the login: an accepted backup ends before it compresses.
    addNode("Locked", "other@example.com", "wrong");
    frame->FormView()->ReloadNodeList();
    show(QStringLiteral("Locked"));
    const QString big = home.path() + QStringLiteral("/big.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte above 2^31. resize() sets the length without writing contents, so the file is
        // made quickly.
        ASSERT_TRUE(file.resize(2147483649LL));
    }
    // The chooser gives the same path both times; between the two clicks only the file's length
    // changes.
    view()->SetSourceChooser([&] { return big; });
    view()->OnBnClickedBackup();
    EXPECT_EQ(boxes.last(), QStringLiteral("The size of the backup file exceeds 2G bytes. "));
    EXPECT_FALSE(view()->IsBackingup());
    {
        QFile file(big);
        // Exactly 2^31 bytes, 2147483648, is the largest size accepted.
        ASSERT_TRUE(file.resize(2147483648LL));
    }
    boxes.clear();
    // Accepted: the backup starts, and the node's refusal is reported.
    view()->OnBnClickedBackup();
    // Nothing has been said yet, although the login will be refused: the failure arrives with the
    // batch's end, after settle().
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(view()->IsBackingup());
    settle();
    EXPECT_EQ(boxes, QStringList{"The requested operation failed."});
    EXPECT_TRUE(view()->BackupButton()->isEnabled());
}

TEST_F(BackupWindowTest, AFullNodeFailsABackupWithItsOwnBoxEvenWhileTheWindowIsHidden)
{
    // The node's storage is set to be full, so even a file of five bytes cannot be stored.
    files.setStorage(QString::fromLatin1(Login), 1000, 1000, 1000, 0);
    const QString source = home.path() + QStringLiteral("/notes.txt");
    writeFile(source, "notes");
    show(QStringLiteral("Disk"));
    QList<QWidget*> owners;
    // Takes the place of the fixture's hook, so it has to record the text and give the answer
    // itself. The owner is kept as well, to show that the box belongs to the frame.
    CoreMessageBox::SetHook([&](const CoreMessageBox::Request& request) {
        boxes << request.text;
        owners << request.owner;
        EXPECT_EQ(request.caption, QStringLiteral("Velmora"));
        return answer(request);
    });
    view()->BackupFile(source);
    ASSERT_TRUE(view()->IsBackingup());
    // Closing only hides the window; the batch goes on and its end still reaches the view.
    frame->close();
    settle();
    EXPECT_EQ(boxes, QStringList{"File backup failed!\nNot enough free disk space on Server."});
    // Exactly one box: a failure must not be told twice, by the batch and again by the view.
    ASSERT_EQ(owners.size(), 1);
    EXPECT_EQ(owners.first(), frame.get());
    EXPECT_FALSE(view()->IsBackingup());
    EXPECT_TRUE(view()->BackupButton()->isEnabled());
    EXPECT_TRUE(view()->RestoreButton()->isEnabled());
    // Folders may have been made on the way, but no file may lie below /Backup/ after the failure.
    for (const QString& path : tree().paths())
        EXPECT_TRUE(tree().isFolder(path) || !path.startsWith(QStringLiteral("/Backup/"))) << path.toStdString();
}

TEST_F(BackupWindowTest, RunnerReportsAndDeletedSettingsReachTheirPlaces)
{
    // Collects the messages that the window sends to the runner, so that stopping a setting can be
    // checked below.
    RunnerWindow runner;
    ASSERT_TRUE(platform::WindowRegistry::registerWindow(&runner, QString::fromLatin1(AutoBackupMessages::RUNNER_TITLE),
                                                         QString::fromLatin1(AutoBackupMessages::RUNNER_TITLE)));
    show(QStringLiteral("Disk"));

    // A report of a setting the list does not show yet adds it under its computer.
    CFileBackupInfo record = runningSetting(QStringLiteral("2026/03/06 12:00:00"));
    record.progressText = QStringLiteral("Transfering 42%");
    // 2048 bytes are shown as "2 KB". The size goes with the running transfer and gives way to a
    // dash in the later report.
    record.sizeInBytes = 2048;
    AutoBackupMessages::PostStatus(record, false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return rowOf(QStringLiteral("notes.txt")) >= 0; }, 60s));
    EXPECT_EQ(names(), (QStringList{"[Disk]", thisComputer, "notes.txt"}));
    int row = rowOf(QStringLiteral("notes.txt"));
    EXPECT_EQ(view()->List()->GetItemText(row, CFileBackupFormView::COL_STATUS), QStringLiteral("Transfering 42%"));
    EXPECT_EQ(view()->List()->GetItemText(row, CFileBackupFormView::COL_SIZE), QStringLiteral("2 KB"));
    // Later reports change only the status and the size.
    record.backupStatus = CoreStrings::text(2315);
    // Same folder, file name and start date, so the report has to find the existing row and not
    // add a second one.
    record.progressText = CoreStrings::text(2315);
    AutoBackupMessages::PostStatus(record, false);
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return view()->List()->GetItemText(row, CFileBackupFormView::COL_SIZE) == QStringLiteral("-"); }, 60s));
    // Node, computer and file: the second report added no row, which also keeps `row` valid.
    EXPECT_EQ(names().size(), 3);

    // Deleting the pending setting stops it in the runner.
    select(rowOf(QStringLiteral("notes.txt")));
    view()->OnBnClickedDelete();
    EXPECT_EQ(boxes.last(), QStringLiteral("Would you like to delete selected backup file?"));
    // The stop message reaches the runner through the event loop, so it is not there as soon as
    // the command returns.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !runner.received.empty(); }, 60s));
    EXPECT_EQ(runner.received.front().first, WM_TVN_AUTOBACKUP_STOP);
    // Start date and file name are part of what identifies a setting, so the runner can tell which
    // one to stop.
    EXPECT_EQ(runner.received.front().second.startDate, record.startDate);
    EXPECT_EQ(runner.received.front().second.fileName, QStringLiteral("notes.txt"));
    EXPECT_EQ(rowOf(QStringLiteral("notes.txt")), -1);

    // A report asking for a refresh lists again.
    AutoBackupMessages::PostStatus(record, true);
    // Posting returns before the report is handled, so the rows are unchanged. The computer's
    // heading, left over from the deleted row, goes with the listing that follows.
    EXPECT_EQ(names(), (QStringList{"[Disk]", thisComputer}));
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return names() == QStringList{"[Disk]", "No backups..."} && !view()->IsBrowsing(); }, 60s))
        << names().join('|').toStdString();
}

TEST_F(BackupWindowTest, AnArchiveWithEntriesOutsideItsItemRestoresNothingOutsideTheChosenFolder)
{
    // A foreign tool's archive under this program's name: one entry climbs out.
    const QString local = home.path() + QStringLiteral("/hostile.zip");
    zipFile zip = zipOpen64(QFile::encodeName(local).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    // minizip stores names as given, so "..", and a leading slash reach the archive. From
    // restore/into the third name leads through into/Report up to restore/escaped.txt.
    for (const char* name : {"Report/", "Report/ok.txt", "Report/../../escaped.txt", "/absolute.txt"}) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        zipWriteInFileInZip(zip, "x", 1);
        zipCloseFileInZip(zip);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    const int row = stageReportArchive(local);
    ASSERT_GE(row, 0) << names().join('|').toStdString();
    // Two levels below the temporary folder, so an entry that climbs out would still land where
    // the checks below look for it.
    const QString inside = home.path() + QStringLiteral("/restore/into");
    QDir().mkpath(inside);
    targetFolder = inside;
    select(row);
    view()->OnBnClickedRestore();
    settle();
    // The failure is reported and nothing lies outside the chosen folder.
    EXPECT_TRUE(boxes.contains(QStringLiteral("The requested operation failed."))) << boxes.join('|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/restore/escaped.txt")));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/escaped.txt")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/absolute.txt")));
    // Catches a file beside the chosen folder under a name that the single checks do not think of.
    for (const auto& [path, content] : treeOf(home.path() + QStringLiteral("/restore")))
        EXPECT_TRUE(path.startsWith(QStringLiteral("into"))) << path.toStdString();
}

// What a restore's result alone does not say is told in a box of its own: the name
// it restores under taken meanwhile (by a link to an outside folder, which gets
// nothing): that nothing was restored, not the save dialog's "change the file
// name"; and where its item lies when the folder it restores into was moved away
// meanwhile (a link to the outside folder put at that folder's name).
TEST_F(BackupWindowTest, ARestoreSaysWhatTookItsNameAndWhereItsItemNowLies)
{
    const QString local = home.path() + QStringLiteral("/report.zip");
    // "last.txt" stands at the end on purpose: the swap below waits for it, so the rest of the
    // item is already unpacked by then.
    archivetest::writeRawArchive(local, {{"Report/", {}}, {"Report//a.txt", "alpha"}, {"Report//last.txt", "last"}});
    ASSERT_GE(stageReportArchive(local), 0) << names().join('|').toStdString();
    const QString outside = home.path() + QStringLiteral("/outside");
    // A file that belongs to the outside folder. Its being the only one there at the end shows
    // that nothing was written through the link.
    writeFile(outside + QStringLiteral("/keep.txt"), "theirs");
    const QString chosen = home.path() + QStringLiteral("/restore");
    const QString moved = home.path() + QStringLiteral("/restore.moved");
    const QString restored = QStringLiteral("/Report_2026-03-01.01");
    const struct {
        const char* name;
        bool folderMoved; // the chosen folder moves away, else the target's name is taken
        QString box;
    } cases[] = {
        {"the name taken", false, CoreStrings::Format(2955, {chosen + restored})},
        {"the folder moved away", true, CoreStrings::Format(2954, {moved + restored})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(chosen));
        targetFolder = chosen;
        // With the folder moved, the link takes the chosen folder's own name; otherwise it takes
        // the name the item is to be restored under.
        const QString link = c.folderMoved ? chosen : chosen + restored;
        bool swapped = false;
        // Called before a file is written; returning 0 lets the write go on. `swapped` keeps the
        // exchange to one time and stays false if a step of it fails, which is checked after the
        // restore.
        archivetest::ScopedBeforeWrite write([&](const QString& file) {
            if (!swapped && file.endsWith(QStringLiteral("/last.txt")))
                swapped = (!c.folderMoved || QFile::rename(chosen, moved)) && QFile::link(outside, link);
            return 0;
        });
        boxes.clear();
        select(rowOf(QStringLiteral("Report")));
        view()->OnBnClickedRestore();
        settle();
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(boxes.contains(c.box)) << boxes.join('|').toStdString();
        // Text 2411 is the save dialog's advice to change the name, which does not fit here, as
        // the name was not typed in by the person.
        EXPECT_FALSE(boxes.contains(CoreStrings::Format(2411, {chosen + restored}))) << boxes.join('|').toStdString();
        EXPECT_EQ(treeOf(outside).size(), 1u) << "nothing lands outside";
        // Removes the link itself, not its target. It has to go first: where the link stands at
        // the chosen folder's name, clearing that folder would otherwise reach through it to the
        // outside one.
        QFile::remove(link);
        // A folder that does not exist counts as removed, so the same line clears up after both
        // cases.
        ASSERT_TRUE(QDir(chosen).removeRecursively() && QDir(moved).removeRecursively());
    }
}

// A restore copied to another file system whose private folder cannot be removed
// (something was put into it meanwhile) names that folder in the window's box after
// what its end says: below the full disk's words when the disk filled, alone when the
// copy was stopped (the seam answers as a stop does).
TEST_F(BackupWindowTest, ARestoreThatLeavesItsCopysFolderSaysWhereItLiesAfterItsEnd)
{
    const QString local = home.path() + QStringLiteral("/report.zip");
    archivetest::writeRawArchive(local, {{"Report/", {}}, {"Report//a.txt", "alpha"}, {"Report//last.txt", "last"}});
    ASSERT_GE(stageReportArchive(local), 0) << names().join('|').toStdString();
    const QString chosen = home.path() + QStringLiteral("/restore");
    const struct {
        const char* name;
        int error; // the copy's second item fails with it
        QString before; // what the box says before the folder
    } cases[] = {
        {"the disk full", ENOSPC,
         QStringLiteral("Backup restore failed!\nNot enough free disk space on local hard drive.")},
        {"stopped", ECANCELED, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(chosen));
        targetFolder = chosen;
        QString privateFolder;
        int items = 0;
        // Steers the steps of the final move. EXDEV for a rename says that source and target lie
        // on different file systems, which makes the restore copy. The count rises for copy steps
        // alone, and the second one fails with the case's error.
        const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
            if (step == platform::MoveStep::Rename)
                return EXDEV;
            if (step != platform::MoveStep::Copy || ++items != 2)
                return 0;
            // The private folder's name begins with a dot and has a changing end, so it is looked
            // up by pattern, with hidden entries included.
            const QStringList copies = QDir(chosen).entryList({".velmora-copy-*"}, QDir::Dirs | QDir::Hidden);
            privateFolder = chosen + QLatin1Char('/') + copies.value(0);
            // The foreign file is what keeps the folder from being removed when the restore cleans
            // up.
            writeFile(privateFolder + QStringLiteral("/put.txt"), "put");
            return c.error;
        });
        boxes.clear();
        select(rowOf(QStringLiteral("Report")));
        view()->OnBnClickedRestore();
        settle();
        // Still empty if the second copy step was never reached, in which case the checks below
        // would prove nothing.
        ASSERT_FALSE(privateFolder.isEmpty());
        const QString left = CoreStrings::Format(3083, {privateFolder, CoreStrings::text(3084)});
        ASSERT_FALSE(boxes.isEmpty());
        // For the full disk the box holds the failure, a blank line and the folder. A stop has no
        // words of its own, so the box begins with the folder and no blank line.
        EXPECT_EQ(boxes.last(), c.before.isEmpty() ? left : c.before + QStringLiteral("\n\n") + left)
            << boxes.join('|').toStdString();
        // Just "put.txt" is left, so the item already copied was cleared away again.
        EXPECT_EQ(treeOf(privateFolder).size(), 1u) << "what was put there stays";
        ASSERT_TRUE(QDir(chosen).removeRecursively());
    }
}

// The box at an action's end: a failure's words, or the action's own instead; then
// the private folder of a restore's copy that stays, whatever the end; none for a
// success or a stop that tells nothing. The folder is named where it lies, with why
// it stays, in the person's language.
TEST(BackupWindowBoxes, TheEndsWordsThenTheCopysFolderLeft)
{
    const QString folder = QStringLiteral("/home/ann/Restore/.velmora-copy-0123456789ab");
    const QString moved = QStringLiteral("/home/ann/Elsewhere");
    // Each case gives the expected reason. A move by another program has a text of its own and so
    // has a folder that is not empty; other errors are put into words by ReasonInWords, with
    // EPERM's words where no error number is known.
    const struct {
        const char* name;
        bool moved;
        int error;
        QString why;
    } folders[] = {
        {"moved by another program", true, 0, CoreStrings::text(3085)},
        {"something put into it", false, ENOTEMPTY, CoreStrings::text(3084)},
        {"refused", false, EACCES, ReasonInWords(EACCES)},
        {"another failure of the system's", false, EIO, ReasonInWords(EIO)},
        {"no reason known", false, 0, ReasonInWords(EPERM)},
    };
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name);
        const QString lies = f.moved ? moved : folder;
        EXPECT_EQ(TvnBackupArchive::PrivateFolderLeftText(lies, f.moved, f.error),
                  CoreStrings::Format(3083, {lies, f.why}));
    }
    // The path must stay as it is while the words around it are translated. The two English
    // fragments would show a reason left untranslated inside the sentence.
    for (const char* language : {"ja", "zh"}) {
        SCOPED_TRACE(language);
        CoreStrings::setLocale(QLocale(QString::fromLatin1(language)));
        const QString text = TvnBackupArchive::PrivateFolderLeftText(folder, false, EACCES);
        EXPECT_TRUE(text.contains(folder)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("could not"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("the system"))) << text.toStdString();
        // The language is shared by the whole process, so it is put back before the next round and
        // for the tests that follow.
        CoreStrings::resetLocale();
    }

    const QString failed = CoreStrings::text(2015);
    const QString full = CoreStrings::text(2079);
    const QString taken = CoreStrings::Format(2955, {QStringLiteral("/home/ann/Restore/Report")});
    const QString lies = CoreStrings::Format(2954, {QStringLiteral("/home/ann/Moved/Report")});
    const QString left = TvnBackupArchive::PrivateFolderLeftText(folder, false, ENOTEMPTY);
    const QString apart = QStringLiteral("\n\n");
    // The action's own words replace the failure's, and the folder's text comes after them. The
    // blank line stands only between two texts that are both there: failed, taken and left give
    // taken, a blank line, then left.
    const struct {
        const char* name;
        QString result; // a failure's words (none for a success or a stop)
        QString own;
        QString after;
        QString box; // none: empty
    } ends[] = {
        {"a success or a stop that tells nothing", {}, {}, {}, {}},
        {"a success that tells where its item lies", {}, lies, {}, lies},
        {"a success or a stop that left the copy's folder", {}, {}, left, left},
        {"a success that tells both", {}, lies, left, lies + apart + left},
        {"a failure with nothing more", failed, {}, {}, failed},
        {"a failure in its own words", failed, taken, {}, taken},
        {"a failure that left the copy's folder", failed, {}, left, failed + apart + left},
        {"a failure in its own words that left it", failed, taken, left, taken + apart + left},
        {"a full disk that left it", full, {}, left, full + apart + left},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        // Compared as standard strings, so that a mismatch is printed as readable text.
        EXPECT_EQ(CTvnCoreToolFrame::EndBoxText(e.result, e.own, e.after).toStdString(), e.box.toStdString());
    }
}

TEST_F(BackupWindowTest, TheFrameHidesWhenClosedAndStartsOnAllNodesWhenShown)
{
    EXPECT_EQ(frame->minimumSize(), QSize(700, 460));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora - Backup Tool"));
    show(QStringLiteral("Disk"));
    EXPECT_EQ(view()->NodeChooser()->currentText(), QStringLiteral("Disk"));
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    // Closing hides the frame but is still reported to the host, once.
    EXPECT_EQ(host.counters().closed, 1);
    // The same frame is shown again, and the earlier choice of "Disk" must not come back with it.
    frame->show();
    EXPECT_EQ(view()->NodeChooser()->currentIndex(), 0);
    // The fixture builds its frame directly, and a frame made that way is not given out as the
    // existing instance.
    EXPECT_EQ(CFileBackupFrame::ExistingInstance(), nullptr);
}

} // namespace
