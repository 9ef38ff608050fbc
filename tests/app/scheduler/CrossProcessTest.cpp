// The automatic-backup messages between processes: a settings dialog and a backup
// window in another process (as the file-manager extension's host shows them) add
// a setting to this process's runners, hear the runner's report and stop the
// setting again.
#include "app/application/TvnAutoBackupDlg.h"
#include "app/application/TvnAutoBackupScheduler.h"
#include "core/foundation/nodes/NodeDbFixture.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileBackupFormView.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/SListView.h"
#include "support/TestActions.h"
#include "platform/Clock.h"
#include "support/FakeAutoBackupHost.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A runner that records the backups it would queue.
class QuietRunner : public CTvnAutoBackupDlg {
public:
    using CTvnAutoBackupDlg::CTvnAutoBackupDlg;
    QStringList started;

protected:
    // Takes the place of the step that would queue the transfers: a due setting is noted by its
    // path and nothing is uploaded.
    void RegisterBackupActions(const std::shared_ptr<CTvnNode>&, const CFileBackupInfo& record) override
    {
        started.append(record.SourcePath());
    }
};

class CrossProcess : public NodeDbTest {
protected:
    void SetUp() override
    {
        NodeDbTest::SetUp();
        api.addAccount(QStringLiteral("user@example.com"), QStringLiteral("pw"));
        // The node is entered twice, as a database row and in the host's map below. Both must
        // agree in title, numbers and account.
        ASSERT_TRUE(m_other->AddNode(QStringLiteral("n"), 1, 9, QStringLiteral("user@example.com")));
        host.nodes.insert(QStringLiteral("n"), MakeNode(QStringLiteral("n"), 1, 9, QStringLiteral("user@example.com"),
                                                         QString()));
        host.client = &coreHost;
        coreHost.setFileMonitorManager(nullptr);
        // A source the settings dialog accepts: inside the Documents folder.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QDir().mkpath(documents);
        source = documents + QStringLiteral("/cross process.txt");
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    // The scheduler goes first, while the host, the server and the database it works with are
    // still there; the base class closes down last.
    void TearDown() override
    {
        scheduler.reset();
        server.stop();
        NodeDbTest::TearDown();
    }

    // With the zone pinned to UTC below, the local hour is 3, the hour both tests give their
    // settings, so a setting is due from the start unless a test moves the clock.
    platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(3, 55), Qt::UTC)};
    platform::ScopedClock scopedClock{clock};
    platform::ScopedLocalZone zone{"UTC"};
    testsupport::ScopedTestCa ca;
    // The order of these members matters: the certificate authority must exist before the TLS
    // server, and the server must have its port before the environment variable below is built
    // from it.
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    // Set for the whole process, so a child started with QProcess inherits it and talks to the
    // same fake server.
    testsupport::ScopedEnvVar diskHost{"VELMORA_DISK_API_HOST",
                                       QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    TestHost coreHost;
    testsupport::FakeAutoBackupHost host;
    QString source;
    std::unique_ptr<CTvnAutoBackupScheduler> scheduler;
};

TEST_F(CrossProcess, ASettingAddedElsewhereRunsHereAndItsReportAndStopCrossBack)
{
    scheduler = std::make_unique<CTvnAutoBackupScheduler>(host, [this](CTvnAutoBackupScheduler* owner) {
        return std::make_unique<QuietRunner>(host, owner);
    });
    scheduler->RunAutoBackup();
    // The cast holds because the factory above makes nothing but QuietRunner objects.
    auto* runner = static_cast<QuietRunner*>(scheduler->Runner(0));
    ASSERT_NE(runner, nullptr);

    QProcess peer;
    // Only the peer's error output goes straight to the test's own; its standard output stays in
    // the pipe, where readLines takes it as the peer's reports.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString bin = qEnvironmentVariable("VELMORA_TEST_BIN", QCoreApplication::applicationDirPath());
    // The arguments go as a list, so the space in the file name does not split the path. The last
    // one is the hour, checked below as executeTime 3.
    peer.start(bin + QStringLiteral("/BackupWindowPeer"), {QStringLiteral("n"), source, QStringLiteral("3")});
    ASSERT_TRUE(peer.waitForStarted(60000));
    QStringList lines;
    auto readLines = [&] {
        // Takes whole lines only and never blocks; half a line stays buffered until the next call.
        while (peer.canReadLine())
            lines << QString::fromUtf8(peer.readLine()).trimmed();
    };

    // The setting comes as its fields and is read from the database here (the first
    // pass loads the list the added copy joins).
    scheduler->Tick();
    // The peer's line and the setting itself come by different ways and in no fixed order, so the
    // wait is for both. Pumping is needed for the messages to be delivered.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            readLines();
            return !lines.isEmpty() && std::any_of(scheduler->Records().begin(), scheduler->Records().end(),
                                                   [&](const auto& r) { return r->SourcePath() == source; });
        },
        60s))
        << lines.join('|').toStdString();
    ASSERT_FALSE(lines.isEmpty());
    ASSERT_TRUE(lines.first().startsWith(QStringLiteral("added ")));
    // Skips the six characters of "added " and keeps the start date the peer gave its setting,
    // which must equal the one read here.
    const QString startDate = lines.first().mid(6);
    std::shared_ptr<CFileBackupInfo> record;
    for (const auto& r : scheduler->Records())
        if (r->SourcePath() == source)
            record = r;
    EXPECT_EQ(record->startDate, startDate);
    EXPECT_EQ(record->executeTime, 3);
    EXPECT_EQ(record->executeDate, 0);

    // Due at 03:55: a runner starts it, and its report reaches the other window,
    // which deletes the setting's row: the stop comes back to the runner.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            // Ticks only until a runner has taken the setting; from then on the loop just pumps
            // messages and reads the peer's lines.
            if (!scheduler->AnyRunnerBusy())
                scheduler->Tick();
            readLines();
            return lines.contains(QStringLiteral("deleted"));
        },
        60s))
        << lines.join('|').toStdString();
    // The lines are collected and never dropped, so the status can still be looked up after
    // "deleted" has arrived.
    EXPECT_TRUE(lines.contains(QStringLiteral("status 50 Preparing"))) << lines.join('|').toStdString();
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            // The stop travels as a message and may arrive after the peer's "deleted" line, so all
            // runners are asked until one has stopped.
            for (int i = 0; i < CTvnAutoBackupScheduler::RUNNER_COUNT; ++i)
                if (scheduler->Runner(i)->IsStopped())
                    return true;
            return false;
        },
        60s));
    // Comes last because it blocks without the test's pumping: by now the report and the stop have
    // both crossed.
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.exitCode(), 0);
}

TEST_F(CrossProcess, ADueSettingRunsAtItsHourAndTheBackupWindowShowsItsReport)
{
    CTvnNodeList nodes(true);
    CTvnShellSettings settings(false);
    coreHost.setNodeList(&nodes);
    coreHost.setShellSettings(&settings);
    coreHost.setFileMonitorManager(testsupport::placeholderFileMonitor());
    // Taken after the three setters, so that the library gets this test's node list, settings and
    // file monitor. The frame is made only once the library is set up.
    const CTvnShellCoreConf conf = coreHost.conf();
    ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
    CFileBackupFrame frame;
    frame.show();
    frame.SetBackupNode(QStringLiteral("n"));
    CFileBackupFormView* view = frame.FormView();
    // The list must be settled at two rows before the setting exists; the third row awaited
    // further down can then only come from the runner's report.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return view->List()->GetItemCount() == 2 && !view->IsBrowsing(); }, 60s));

    CFileBackupInfo setting;
    setting.nodeTitle = QStringLiteral("n");
    // The name must be this computer's, since the report is looked for under that name in the
    // list.
    setting.backupDevice = settings.GetComputerNameW();
    // The folder keeps its closing slash, so that folder and name together give exactly the source
    // path the runner records.
    setting.fileDir = QFileInfo(source).path() + QLatin1Char('/');
    setting.fileName = QFileInfo(source).fileName();
    setting.startDate = QStringLiteral("2026/12/01 08:00:00");
    setting.finishDate = QStringLiteral("-");
    setting.executeTime = 3;
    setting.backupStatus = QStringLiteral("Preparing");
    // Written to the database before the scheduler is made: here the setting is found by reading,
    // not through a message from another process.
    ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupInfoToDB(setting));
    scheduler = std::make_unique<CTvnAutoBackupScheduler>(host, [this](CTvnAutoBackupScheduler* owner) {
        return std::make_unique<QuietRunner>(host, owner);
    });
    // Not yet at 02:59; at 03:55 it starts at once, whatever its countdown.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(2, 59), Qt::UTC));
    // The fixture starts at 03:55, when the setting is already due, so the clock had to be turned
    // back before this first pass.
    scheduler->RunAutoBackup();
    for (int i = 0; i < 5; ++i)
        scheduler->Tick();
    EXPECT_FALSE(scheduler->AnyRunnerBusy());
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(3, 55), Qt::UTC));
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            scheduler->Tick();
            return scheduler->AnyRunnerBusy();
        },
        60s));
    // Exactly one entry: the repeated ticks have not started the setting twice.
    EXPECT_EQ(static_cast<QuietRunner*>(scheduler->Runner(0))->started, QStringList{source});
    // The runner's report: the running setting under this computer.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return view->List()->GetItemCount() == 3; }, 60s));
    // Row 1 is the computer and row 2 below it the file, shown by its name without the folder.
    EXPECT_EQ(view->List()->GetItemText(1, 0), settings.GetComputerNameW());
    EXPECT_EQ(view->List()->GetItemText(2, 0), QFileInfo(source).fileName());
    EXPECT_EQ(view->List()->GetItemText(2, CFileBackupFormView::COL_STATUS), QStringLiteral("Preparing"));
    EXPECT_EQ(view->List()->GetItemText(2, CFileBackupFormView::COL_KIND), QStringLiteral("Auto"));
    // The scheduler goes before the library is given an empty configuration, which replaces the
    // one pointing to this test's local node list and settings before they go out of scope.
    scheduler.reset();
    const CTvnShellCoreConf none;
    InitTorvaneShellCoreLib(&none);
}

} // namespace
