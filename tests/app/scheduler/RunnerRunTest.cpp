// A runner's whole run: the backup action on its own manager, the results back on
// the main thread, then the pruning of the node's automatic-backup folder over the
// fake Disk API, which leaves foreign files alone.
#include "app/application/TvnAutoBackupDlg.h"
#include "core/actions/ActionFixture.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/archive/ArchiveFiles.h"
#include "core/foundation/SQLiteCom.h"
#include "core/windows/DBFileBackupInfo.h"
#include "support/FakeAutoBackupHost.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::FakeDiskFiles;

// Uploads straight into the fake Disk tree.
class TreeTransfer : public ITvnBackupTransfer {
public:
    // The reference is kept for the life of the transfer, so the tree must outlive each object
    // made from it.
    explicit TreeTransfer(testsupport::FakeFileTree& tree) : m_tree(tree) {}
    // The answers are HTTP status codes, 200 for a path the tree holds and 404 for one it does
    // not. The upload and the failing download use the same convention.
    int Exist(const QString& remotePath, const CTvnNode*) override { return m_tree.exists(remotePath) ? 200 : 404; }
    int Upload(const QString&, const QString& remotePath, const CTvnNode*) override
    {
        // The local file is not read: size and type are fixed. The date matters, because 14
        // December is later than both seeded archives of the source (1 and 2 December), so pruning
        // sees this entry as the newest one.
        m_tree.addFile(remotePath, 4, "application/zip", "2026/12/14 12:00:00");
        return 200;
    }
    int Download(const QString&, const QString&, const CTvnNode*) override { return 404; }
    int Length(const QString&, const CTvnNode*, quint64&) override { return 404; }
    void SetProgressDialog(CTvnComnProgressDlg*) override {}
    void SetControlWindow(const platform::WindowHandle&) override {}
    void Abort() override {}

private:
    testsupport::FakeFileTree& m_tree;
};

class TreeHost : public testsupport::FakeAutoBackupHost {
public:
    explicit TreeHost(testsupport::FakeFileTree& tree) : m_tree(tree) {}
    // A new transfer comes from each call, but all of them write to the one tree, which is how an
    // upload made during the run shows up in the later listing.
    std::unique_ptr<ITvnBackupTransfer> MakeBackupTransfer() override { return std::make_unique<TreeTransfer>(m_tree); }

private:
    testsupport::FakeFileTree& m_tree;
};

class RunnerRun : public actiontest::ActionFixture {
protected:
    static bool pumpUntil(const std::function<bool()>& done) { return testsupport::pumpUntil(done); }
    // Builds the full remote path of an archive made at 01:00 on a December day. The composer gets
    // a local copy of the path, so the caller's string stays as it is.
    QString archive(const QString& path, int day)
    {
        QString source = path;
        return QStringLiteral("/Backup/Win/PC-1/AutoBackup/")
            + CTvnComnActionBackupCreate::ComposeArchiveFileName(source, QDateTime(QDate(2026, 12, day), QTime(1, 0)),
                                                                 QStringLiteral("data"));
    }
    testsupport::FakeFileTree& tree() { return files.tree(QString::fromLatin1(Login)); }

    // keptOlder is 0 or 1: whether the newer of the two seeded archives survives beside the new
    // one.
    void RunAndPrune(const std::shared_ptr<CTvnNode>& node, int keptOlder);

    QTemporaryDir home;
    TestHost coreHost;
};

// One run of the runner on `node`, then its pruning; the archives of the source
// that stay afterwards are checked against `kept` (older ones first).
void RunnerRun::RunAndPrune(const std::shared_ptr<CTvnNode>& node, int keptOlder)
{
    files.setStorage(QString::fromLatin1(Login), 10737418240ULL, 0, 0, 0);
    const QString source = home.path() + QStringLiteral("/report.txt");
    // Skipping, like a failed ASSERT, returns from this helper only. The calling test goes on with
    // its next statement.
    if (const std::string why = archivetest::tooDeepForAnArchiveName(source); !why.empty())
        GTEST_SKIP() << why;
    {
        // The inner block closes the file, and so flushes it, before the runner opens it.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    const QString older1 = archive(source, 1), older2 = archive(source, 2), otherSource = archive(home.path() + "/x", 1);
    tree().addFile(older1, 4, "application/zip", "2026/12/01 01:00:00");
    tree().addFile(older2, 4, "application/zip", "2026/12/02 01:00:00");
    tree().addFile(otherSource, 4, "application/zip", "2026/12/01 01:00:00");
    // Two of these names contain the "_data_" tag and still belong to no source. Their 1999 dates
    // make them the oldest entries, so a rule that looked at age alone would delete them first.
    const QString foreign[] = {QStringLiteral("/Backup/Win/PC-1/AutoBackup/notes.txt"),
                               QStringLiteral("/Backup/Win/PC-1/AutoBackup/x_data_y.zip"),
                               QStringLiteral("/Backup/Win/PC-1/AutoBackup/19990101000000_data_%%%.zip")};
    for (const QString& path : foreign)
        tree().addFile(path, 4, "application/zip", "1999/01/01 00:00:00");

    TreeHost host(tree());
    // This name and the record's device must match the PC-1 in the seeded paths, or the run would
    // work in another folder.
    host.computerName = QStringLiteral("PC-1");
    coreHost.setFileMonitorManager(testsupport::placeholderFileMonitor());
    host.client = &coreHost;
    CTvnAutoBackupDlg runner(host, nullptr);
    runner.CreateModeless();

    auto record = std::make_shared<CFileBackupInfo>();
    record->nodeTitle = node->GetTitle();
    record->fileDir = home.path() + QLatin1Char('/');
    record->fileName = QStringLiteral("report.txt");
    record->backupDevice = QStringLiteral("PC-1");
    record->finishDate = QStringLiteral("-");
    runner.StartBackup(node, record);
    // The running state is set inside StartBackup, before any event is processed.
    EXPECT_EQ(record->backupProgress, 50);

    ASSERT_TRUE(pumpUntil([&] { return !runner.IsBusy(); }));
    EXPECT_EQ(record->backupProgress, 0);
    EXPECT_EQ(record->backupStatus, QStringLiteral("Preparing"));
    EXPECT_TRUE(runner.IsFinished());

    // The newest archive and the `keptOlder` newest of the older ones stay.
    ASSERT_TRUE(pumpUntil([&] { return !tree().exists(older1) && tree().exists(older2) == (keptOlder == 1); }))
        << "the older archives of the source are deleted";
    // Starting from false makes the check fail as well when no delete request reached the server.
    bool physical = false;
    for (const auto& request : server.requests()) {
        if (request.path == FakeDiskFiles::DeletePath)
            physical = request.query.contains("physical=true");
    }
    EXPECT_TRUE(physical);
    EXPECT_TRUE(tree().exists(otherSource)) << "another source keeps its only archive";
    for (const QString& path : foreign)
        EXPECT_TRUE(tree().exists(path)) << path.toStdString();
    // notes.txt lacks the tag and is not counted. With keptOlder 1 the total is 5, the fifth being
    // older2.
    int archives = 0;
    for (const QString& path : tree().paths())
        archives += path.contains(QStringLiteral("_data_")) ? 1 : 0;
    EXPECT_EQ(archives, 4 + keptOlder) << "the new archive, the other source's, two foreign names";
    runner.DestroyWindow();
}

TEST_F(RunnerRun, SuccessThenOlderArchivesOfTheSourceGo)
{
    // No history number is stored for the node here, so just the new archive stays and both older
    // ones go.
    RunAndPrune(diskNode(), 0);
}

TEST_F(RunnerRun, TheNodesKeptVersionsStay)
{
    // A node with two kept versions: the newest older archive stays as well.
    std::shared_ptr<CTvnNode> node = diskNode();
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_TRUE(db && db->InsertNodeFullInfo(node->GetNodeType(), node->GetDeviceType(), node->GetLogin(),
                                             node->GetPassword(), node->GetBaseAddress(), node->GetNodeName(),
                                             node->GetRootDir(), node->GetSyncRootDir(), node->GetTitle(), 0, 4, 48,
                                             48, 0, 0, 0, 0));
    // A history number of 2 counts the new archive too, which leaves room for one older archive: 2
    // - 1 = 1, the value passed below.
    CFileBackupInfo kept;
    kept.nodeTitle = node->GetTitle();
    kept.historyNum = 2;
    ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupHistoryInfoToDB(kept));
    RunAndPrune(node, 1);
    EXPECT_TRUE(CDBFileBackupInfo().DeleteBackupInfoByNode(node->GetTitle()));
}

} // namespace
