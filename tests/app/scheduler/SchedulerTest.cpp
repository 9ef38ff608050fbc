// The automatic-backup scheduler: due times, the start rule, runners and reloads,
// with the clock seam and a database of its own.
#include "app/application/TvnAutoBackupDlg.h"
#include "app/application/TvnAutoBackupScheduler.h"
#include "core/foundation/nodes/NodeDbFixture.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DBFileBackupInfo.h"
#include "platform/Clock.h"
#include "platform/WindowRegistry.h"
#include "support/FakeAutoBackupHost.h"
#include "support/TestHost.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A runner that records what it would queue instead of running the backup.
class RecordingRunner : public CTvnAutoBackupDlg {
public:
    using CTvnAutoBackupDlg::CTvnAutoBackupDlg;
    // Source paths in the order they would have been queued. The list grows over several runs of
    // the same runner.
    QStringList started;
    QStringList pruned;

protected:
    // The base class still does its checks and changes its state, but no result will come back by
    // itself. A test has to call OnActionResult and the OnAsyncTransfer functions to move the run
    // on.
    void RegisterBackupActions(const std::shared_ptr<CTvnNode>&, const CFileBackupInfo& record) override
    {
        started.append(record.SourcePath());
    }
    void RegisterPruneDeletes(const std::shared_ptr<CTvnNode>&, const QStringList& archives) override
    {
        pruned += archives;
    }
};

// A window titled as the backup tool that keeps what it receives.
class StatusWindow : public QObject {
public:
    // The record is a copy taken on receipt, so later changes to the live record do not alter
    // earlier reports. refresh is the message's wParam.
    struct Report {
        CFileBackupInfo record;
        quintptr refresh;
    };
    std::vector<Report> reports;
    bool event(QEvent* event) override
    {
        if (auto* message = platform::MessageEvent::from(event)) {
            if (message->message().message == WM_TVN_AUTOBACKUP_STATUS) {
                // A status message that carries no record is swallowed without a report.
                if (auto* record = message->message().value<CFileBackupInfo>())
                    reports.push_back({*record, message->message().wParam});
                return true;
            }
        }
        return QObject::event(event);
    }
};

// Fixes everything a due time depends on: the clock is set by hand, the local zone is UTC and the
// settings live in the fixture's database. The scheduler is advanced by explicit Tick calls, so a
// test decides how many steps happen.
class Scheduler : public NodeDbTest {
protected:
    void SetUp() override
    {
        NodeDbTest::SetUp();
        ASSERT_TRUE(m_other->AddNode(QStringLiteral("n")));
        // The node exists twice, as a row in the database and as an object in the host's map.
        // Tests that start a runner directly take the object from the map.
        host.nodes.insert(QStringLiteral("n"), MakeNode(QStringLiteral("n")));
        host.client = &coreHost;
        coreHost.setFileMonitorManager(nullptr);
        ASSERT_TRUE(sources.isValid());
        // The resource string has a %s for the program name. Registering the window under the
        // finished title is what lets the runners' status messages arrive here.
        const QString title = CoreStrings::text(2055).replace(QStringLiteral("%s"), QStringLiteral("Velmora"));
        ASSERT_TRUE(platform::WindowRegistry::registerWindow(&statusWindow, QStringLiteral("tool"), title));
    }
    void TearDown() override
    {
        // As a member the scheduler would outlive TearDown, so it is dropped first, while the
        // database and the host are still in place.
        scheduler.reset();
        NodeDbTest::TearDown();
    }

    // 2026-12-14 is a Monday.
    void At(int hour, int minute, int day = 14)
    {
        clock.set(QDateTime(QDate(2026, 12, day), QTime(hour, minute), Qt::UTC));
    }
    // A setting whose source exists (or not).
    CFileBackupInfo Setting(const QString& name, int day, int hour, bool sourceExists = true)
    {
        CFileBackupInfo info;
        info.nodeTitle = QStringLiteral("n");
        info.fileName = name;
        info.fileDir = sources.path() + QLatin1Char('/');
        info.backupDevice = QStringLiteral("pc-1");
        // The last character of the name becomes the last digit of the start date: "s6" gives
        // 10:00:06 and "a" gives 10:00:0a. Settings used together need names that end differently
        // to keep their start dates apart.
        info.startDate = QStringLiteral("2026/12/01 10:00:0") + name.right(1);
        info.finishDate = QStringLiteral("-");
        info.backupStatus = CoreStrings::text(2315);
        // Day 0 means daily, and 1 to 7 run from Monday to Sunday.
        info.executeDate = day;
        info.executeTime = hour;
        info.backupType = 1;
        if (sourceExists) {
            QFile file(info.SourcePath());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("data");
        }
        return info;
    }
    void Store(const CFileBackupInfo& info) { ASSERT_TRUE(CDBFileBackupInfo().AddFileBackupInfoToDB(info)); }
    // Reads the whole table again instead of looking at the scheduler's records, so it shows what
    // was really written. An unknown name gives a default-constructed record.
    CFileBackupInfo Stored(const QString& name)
    {
        CFileBackupInfoList list;
        CDBFileBackupInfo().GetAllFileBackupInfoFromDB(&list);
        for (const auto& info : list) {
            if (info->fileName == name)
                return *info;
        }
        return {};
    }
    CTvnAutoBackupScheduler& MakeScheduler()
    {
        // The factory captures the fixture, so the scheduler must not outlive it. Every runner it
        // makes is a RecordingRunner, which is what the casts in this fixture rely on.
        scheduler = std::make_unique<CTvnAutoBackupScheduler>(host, [this](CTvnAutoBackupScheduler* owner) {
            return std::make_unique<RecordingRunner>(host, owner);
        });
        return *scheduler;
    }
    RecordingRunner* Runner(int i) { return static_cast<RecordingRunner*>(scheduler->Runner(i)); }
    // A slot without a runner counts as idle, so this also works when the runners are not there.
    int BusyRunners()
    {
        int busy = 0;
        for (int i = 0; i < CTvnAutoBackupScheduler::RUNNER_COUNT; ++i)
            busy += Runner(i) && Runner(i)->IsBusy() ? 1 : 0;
        return busy;
    }
    // Handles the posted messages at once, without running an event loop.
    void Deliver() { QCoreApplication::sendPostedEvents(); }

    // The order of the members matters: scopedClock refers to clock and so comes after it, and the
    // scheduler is last, which destroys it before the host and the windows it uses.
    platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(3, 0), Qt::UTC)};
    platform::ScopedClock scopedClock{clock};
    platform::ScopedLocalZone zone{"UTC"};
    QTemporaryDir sources;
    TestHost coreHost;
    testsupport::FakeAutoBackupHost host;
    StatusWindow statusWindow;
    std::unique_ptr<CTvnAutoBackupScheduler> scheduler;
};

TEST_F(Scheduler, DueTimeTable)
{
    auto& s = MakeScheduler();
    struct Case {
        const char* name;
        int state;
        const char* finish;
        int day, hour;
        int nowHour, nowDay;
        bool due;
    };
    // A setting is due during the whole of its hour, at most once a day. A daily setting for 3
    // that finished on the 13th is due on the 14th at 03:59; one that finished at 03:10 on the
    // 14th is not. State 50 blocks it, while state 20 leaves the date rule in charge.
    const Case cases[] = {
        {"daily, its hour", 0, "-", 0, 3, 3, 14, true},
        {"daily, minute 59 of its hour", 0, "-", 0, 3, 3, 14, true},
        {"daily, the next hour", 0, "-", 0, 3, 4, 14, false},
        {"daily, ran today", 0, "2026/12/14 03:10:00", 0, 3, 3, 14, false},
        {"daily, ran yesterday", 0, "2026/12/13 03:10:00", 0, 3, 3, 14, true},
        {"running", 50, "-", 0, 3, 3, 14, false},
        {"acknowledged, ran today", 20, "2026/12/14 01:00:00", 0, 3, 3, 14, false},
        {"acknowledged, yesterday", 20, "2026/12/13 01:00:00", 0, 3, 3, 14, true},
        {"Monday setting on Monday", 0, "-", 1, 3, 3, 14, true},
        {"Sunday setting on Monday", 0, "-", 7, 3, 3, 14, false},
        {"Sunday setting on Sunday", 0, "-", 7, 3, 3, 20, true},
        {"Saturday setting on Sunday", 0, "-", 6, 3, 3, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(c.nowHour, 59, c.nowDay);
        // No source file is made: whether a setting is due does not depend on its source being
        // there.
        CFileBackupInfo info = Setting(QStringLiteral("a"), c.day, c.hour, false);
        info.backupProgress = c.state;
        info.finishDate = QString::fromLatin1(c.finish);
        EXPECT_EQ(s.IsTimeToBackup(info), c.due);
    }
    // No row has the abnormal state 10, the one state that leads to a question.
    EXPECT_EQ(host.asked, 0);
}

TEST_F(Scheduler, AbnormalEndQuestion)
{
    auto& s = MakeScheduler();
    // All three are set for 9 o'clock while the clock shows 3, so the time rule alone would start
    // none of them.
    CFileBackupInfo a = Setting(QStringLiteral("a"), 0, 9);
    CFileBackupInfo b = Setting(QStringLiteral("b"), 0, 9);
    CFileBackupInfo c = Setting(QStringLiteral("c"), 0, 9);
    a.backupProgress = b.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
    a.finishDate = QStringLiteral("2026/12/14 02:00:00"); // today: not a reason for state 10
    // The settings go to the database first because LoadBackupInfo builds the scheduler's records
    // from there.
    for (const auto* info : {&a, &b, &c})
        Store(*info);
    ASSERT_TRUE(s.LoadBackupInfo());

    // Yes: due, whatever the hour and the date; nothing else changes.
    host.answerYes = true;
    EXPECT_TRUE(s.IsTimeToBackup(*s.Records().front()));
    EXPECT_EQ(host.asked, 1);
    // The answer Yes by itself writes nothing: the stored state is still abnormal until a run
    // begins.
    EXPECT_EQ(Stored(QStringLiteral("b")).backupProgress, 10);

    // No: every abnormal setting is acknowledged (20, finish date now), written, and
    // the leftover archives go.
    host.answerYes = false;
    // Moving the clock to 03:30 lets the acknowledgement's finish date be told from the dates
    // stored before.
    At(3, 30);
    EXPECT_FALSE(s.IsTimeToBackup(*s.Records().front()));
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        const CFileBackupInfo stored = Stored(QString::fromLatin1(name));
        EXPECT_EQ(stored.backupProgress, 20);
        EXPECT_EQ(stored.finishDate, QStringLiteral("2026/12/14 03:30:00"));
    }
    EXPECT_EQ(Stored(QStringLiteral("c")).backupProgress, 0);
    // One answer covers both settings, so the archives are deleted once and not once per setting,
    // and the earlier Yes deleted none.
    EXPECT_EQ(host.tempArchivesDeleted, 1);

    // While stopping nobody is asked: the time rule decides.
    CFileBackupInfo d = Setting(QStringLiteral("d"), 0, 3);
    // This record is neither stored nor loaded. Its hour is 3, the clock shows 03:30 and its
    // finish date is "-", so the time rule says due.
    d.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
    s.SetStopFlag();
    EXPECT_TRUE(s.IsTimeToBackup(d));
    EXPECT_EQ(host.asked, 2);
}

TEST_F(Scheduler, StartRuleTable)
{
    struct Case {
        int countdown, minute;
        bool start;
    };
    // A start is due when the countdown is 5 or less, or when its whole minutes added to the
    // current minute reach 55. 300 seconds at minute 50 give 5 + 50 = 55 and start; at minute 49
    // the sum is 54 and the setting waits. 2000 seconds at minute 10 give 33 + 10 = 43.
    const Case cases[] = {{5, 0, true},    {0, 0, true},     {-3, 0, true},   {6, 0, false},
                          {3600, 0, true},  {2000, 10, false}, {300, 50, true}, {300, 49, false}, {2100, 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.countdown << " at minute " << c.minute);
        EXPECT_EQ(CTvnAutoBackupScheduler::IsStartDue(c.countdown, c.minute), c.start);
    }
}

TEST_F(Scheduler, CountdownSpreadsTheStart)
{
    auto& s = MakeScheduler();
    // The results follow (r mod 35 + 1) * 60: 0 gives 60, 34 gives 2100, and 35 wraps round to 60
    // again. The countdown thus lies between 1 and 35 minutes.
    host.randoms = {0, 34, 35};
    CFileBackupInfo info;
    s.BackupCutDown(info);
    EXPECT_EQ(info.countdown, 60);
    s.BackupCutDown(info);
    EXPECT_EQ(info.countdown, 2100);
    s.BackupCutDown(info);
    EXPECT_EQ(info.countdown, 60);
}

TEST_F(Scheduler, SixDueSettingsRunFiveAtATime)
{
    for (int i = 1; i <= 6; ++i)
        Store(Setting(QStringLiteral("s%1").arg(i), 0, 3));
    At(3, 56); // countdown 60 -> 1 + 56 >= 55: start at once
    auto& s = MakeScheduler();
    ASSERT_TRUE(s.RunAutoBackup());
    // A tick deals with one setting, so six ticks make one full pass over the six.
    for (int i = 0; i < 6; ++i)
        s.Tick();
    EXPECT_EQ(BusyRunners(), 5);
    QStringList started;
    for (int i = 0; i < CTvnAutoBackupScheduler::RUNNER_COUNT; ++i)
        started += Runner(i)->started;
    EXPECT_EQ(started.size(), 5);
    EXPECT_FALSE(started.join(QLatin1Char(',')).contains(QStringLiteral("s6")));
    // The setting that found no free runner keeps its idle state, which is what lets a later pass
    // pick it up.
    EXPECT_EQ(s.Records()[5]->backupProgress, 0);
    EXPECT_EQ(s.Records()[0]->backupProgress, 50);
    EXPECT_EQ(s.Records()[0]->progressText, CoreStrings::text(2315));
    // The batch's start writes the running state.
    Runner(0)->OnAsyncTransferStarted();
    EXPECT_EQ(Stored(QStringLiteral("s1")).backupProgress, 50);

    // A runner is free again: the sixth starts in the next pass.
    Runner(0)->OnAsyncTransferFinished();
    for (int i = 0; i < 6; ++i)
        s.Tick();
    // Runner 0 is the only free one, so it gets the sixth setting. Its list still holds s1 from
    // the first pass, hence the size of 2.
    EXPECT_EQ(Runner(0)->started.size(), 2);
    EXPECT_TRUE(Runner(0)->started.last().endsWith(QStringLiteral("s6")));
}

TEST_F(Scheduler, CountdownHoldsTheStartUntilItRunsOut)
{
    Store(Setting(QStringLiteral("a"), 0, 3));
    At(3, 0);
    // At minute 0 a countdown of 60 gives 1 + 0, far from 55, and the clock does not move. Only
    // the countdown reaching 5 can start this setting.
    host.randoms = {0}; // countdown 60
    auto& s = MakeScheduler();
    s.RunAutoBackup();
    int ticks = 0;
    // The limit of 100 ends the loop should the runner stay idle; the count below then fails.
    while (!Runner(0)->IsBusy() && ticks < 100)
        s.Tick(), ++ticks;
    // From 60 down to 5 is 55 steps, and the first tick, which still sees 60, makes it 56.
    EXPECT_EQ(ticks, 56) << "60 passes of one setting, started at 5 or less";
}

TEST_F(Scheduler, EmptySettingsEndTheSchedulerAndAddRestartsIt)
{
    auto& s = MakeScheduler();
    s.RunAutoBackup();
    EXPECT_TRUE(s.IsRunning());
    // The first tick loads the settings, finds none and ends the scheduler. The runners stay, so
    // the message further down still has a receiver.
    s.Tick();
    EXPECT_FALSE(s.IsRunning());

    // The settings dialog adds one: it is stored, then announced.
    const CFileBackupInfo added = Setting(QStringLiteral("a"), 0, 3);
    Store(added);
    // The message goes to a runner's window and not to the scheduler: the runner passes the
    // announcement on.
    ASSERT_TRUE(platform::postMessage(Runner(0), platform::WindowMessage::withValue(WM_TVN_AUTOBACKUP_ADD, added)));
    Deliver();
    EXPECT_TRUE(s.IsRunning());
    s.Tick();
    EXPECT_TRUE(s.IsRunning());
    // The setting was both stored and announced, yet it is listed once.
    ASSERT_EQ(s.Records().size(), 1u);
    EXPECT_EQ(s.Records().front()->fileName, QStringLiteral("a"));

    // The runners are found by their title.
    EXPECT_EQ(platform::WindowRegistry::find(QString(), QStringLiteral("VelmoraTvnAutoBackupDlgClass")).get(), Runner(0));

    // Closing also removes the runners, unlike the scheduler ending by itself for want of
    // settings.
    s.CloseAutoBackupThread();
    EXPECT_FALSE(s.IsRunning());
    EXPECT_EQ(s.Runner(0), nullptr);
}

TEST_F(Scheduler, AbnormalEndsOfTheLastRun)
{
    CFileBackupInfo running = Setting(QStringLiteral("a"), 0, 3);
    // A running state found in the database at start means that the last process ended in the
    // middle of this backup.
    running.backupProgress = CFileBackupInfo::STATE_RUNNING;
    running.finishDate = QStringLiteral("2026/12/13 03:40:00");
    Store(running);
    Store(Setting(QStringLiteral("b"), 0, 3));
    auto& s = MakeScheduler();
    // Turns each stored 50 into 10 and writes the reason, led by the finish date the record
    // already had. A setting in state 0 is left as it was.
    s.CheckLastAbnormalBackup();
    const CFileBackupInfo a = Stored(QStringLiteral("a"));
    EXPECT_EQ(a.backupProgress, 10);
    EXPECT_EQ(a.backupStatus, QStringLiteral("2026/12/13 03:40:00 Abnormal end Abort"));
    EXPECT_EQ(Stored(QStringLiteral("b")).backupProgress, 0);
}

TEST_F(Scheduler, YesRestartsEveryAbnormalSettingAtOnce)
{
    for (const char* name : {"a", "b"}) {
        // The hour is 9 and the clock shows 3, so nothing but the answer Yes can start these two.
        CFileBackupInfo info = Setting(QString::fromLatin1(name), 0, 9);
        info.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
        Store(info);
    }
    host.answerYes = true;
    At(3, 0);
    auto& s = MakeScheduler();
    s.RunAutoBackup();
    // A single tick starts both settings: after a Yes they wait for neither their turn in the pass
    // nor a countdown, and the question is asked once for all.
    s.Tick();
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(BusyRunners(), 2);
    for (const auto& record : s.Records())
        EXPECT_EQ(record->backupProgress, 50);
}

// ---- the runner's status rules ----

class Runner : public Scheduler {
protected:
    void SetUp() override
    {
        Scheduler::SetUp();
        // This makes the runners. The tests below do not tick the scheduler, so it starts nothing
        // beside the run under test.
        MakeScheduler().RunAutoBackup();
        // Inside this class the name Runner means the class itself and hides the fixture's
        // Runner(int), so the scheduler is asked directly and the cast is repeated.
        runner = static_cast<RecordingRunner*>(scheduler->Runner(0));
        // The runner shares this object, so tests read the live state here and the written state
        // through Stored.
        record = std::make_shared<CFileBackupInfo>(Setting(QStringLiteral("a"), 0, 3));
        Store(*record);
        At(3, 20);
    }
    // Delivering at once brings the report of the start to the status window before the test looks
    // at it.
    void Start()
    {
        runner->StartBackup(host.nodes.value(QStringLiteral("n")), record);
        Deliver();
    }
    RecordingRunner* runner = nullptr;
    std::shared_ptr<CFileBackupInfo> record;
};

TEST_F(Runner, ProgressThenSuccess)
{
    Start();
    EXPECT_TRUE(runner->IsBusy());
    ASSERT_EQ(runner->started.size(), 1);
    EXPECT_EQ(record->backupProgress, 50);
    // The finish date is set when the run starts. If the run breaks off, the record already holds
    // a time for the message about it.
    EXPECT_EQ(record->finishDate, QStringLiteral("2026/12/14 03:20:00"));
    ASSERT_FALSE(statusWindow.reports.empty());
    EXPECT_EQ(statusWindow.reports.back().record.progressText, CoreStrings::text(2315));

    runner->OnTransferProgress(QStringLiteral("42%"), 1234);
    Deliver();
    EXPECT_EQ(record->progressText, QStringLiteral("Transfering 42%"));
    EXPECT_EQ(record->backupStatus, QStringLiteral("Transfering"));
    EXPECT_EQ(record->sizeInBytes, 1234u);
    EXPECT_EQ(statusWindow.reports.back().record.progressText, QStringLiteral("Transfering 42%"));
    EXPECT_EQ(statusWindow.reports.back().refresh, 0u);

    // Five minutes later, so that the finish date written at the end differs from the one set at
    // the start.
    At(3, 25);
    // The text "100%" already completes the record and writes it to the database, before the
    // action's own result comes in.
    runner->OnTransferProgress(QStringLiteral("100%"), 1234);
    EXPECT_TRUE(runner->IsFinished());
    EXPECT_EQ(record->backupProgress, 0);
    EXPECT_EQ(Stored(QStringLiteral("a")).finishDate, QStringLiteral("2026/12/14 03:25:00"));

    runner->OnActionResult(CTvnAutoBackupDlg::SLOT_SUCCESS);
    Deliver();
    EXPECT_EQ(Stored(QStringLiteral("a")).backupProgress, 0);
    EXPECT_EQ(Stored(QStringLiteral("a")).backupStatus, CoreStrings::text(2315));
    // A refresh value of 1 comes with the final result; the progress report above carried 0.
    EXPECT_EQ(statusWindow.reports.back().refresh, 1u) << "the tool lists again";
    runner->OnAsyncTransferFinished();
    EXPECT_FALSE(runner->IsBusy());
    EXPECT_EQ(runner->CurrentRecord(), nullptr);
}

TEST_F(Runner, AbortAfterTheLastByteIsStillAnAbnormalEnd)
{
    Start();
    // The last byte puts the state back to 0. The result that follows has the final say and
    // replaces it with 10.
    runner->OnTransferProgress(QStringLiteral("100%"), 10);
    runner->OnActionResult(CTvnAutoBackupDlg::SLOT_ABORTED);
    const CFileBackupInfo stored = Stored(QStringLiteral("a"));
    EXPECT_EQ(stored.backupProgress, 10);
    EXPECT_TRUE(stored.backupStatus.endsWith(QStringLiteral("Abnormal end Abort"))) << stored.backupStatus.toStdString();
    // OnAsyncTransferFinished was not called here: the abort result alone frees the runner.
    EXPECT_FALSE(runner->IsBusy());
}

TEST_F(Runner, ResultTable)
{
    struct Case {
        CTvnAutoBackupDlg::ResultSlot slot;
        bool stopped;
        int state;
        int reason; // 0: "Preparing"
    };
    // After a stop, an error or an abort is the expected end, so the setting returns to state 0
    // with its normal status. Without a stop the same two slots are abnormal ends with a reason.
    const Case cases[] = {
        {CTvnAutoBackupDlg::SLOT_ERROR, false, 10, 2015},
        {CTvnAutoBackupDlg::SLOT_ERROR, true, 0, 0},
        {CTvnAutoBackupDlg::SLOT_ABORTED, true, 0, 0},
        {CTvnAutoBackupDlg::SLOT_ABORTED, false, 10, 2317},
        {CTvnAutoBackupDlg::SLOT_OVERSIZE, false, 10, 2319},
        {CTvnAutoBackupDlg::SLOT_LOCAL_DISK_FULL, false, 10, 2079},
        {CTvnAutoBackupDlg::SLOT_REMOTE_DISK_FULL, false, 10, 2230},
        {CTvnAutoBackupDlg::SLOT_LOCAL_OPEN, false, 10, 2012},
        {CTvnAutoBackupDlg::SLOT_LOCAL_READ, false, 10, 2013},
        {CTvnAutoBackupDlg::SLOT_LOCAL_WRITE, false, 10, 2014},
        {CTvnAutoBackupDlg::SLOT_UNAUTHORIZED, false, 10, 2224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << (c.stopped ? " stopped" : ""));
        // The rows share one record, and the row before may have left it in state 10.
        record->backupProgress = 0;
        Start();
        if (c.stopped)
            runner->StopRunning();
        runner->OnActionResult(c.slot);
        const CFileBackupInfo stored = Stored(QStringLiteral("a"));
        EXPECT_EQ(stored.backupProgress, c.state);
        if (c.reason == 0)
            EXPECT_EQ(stored.backupStatus, CoreStrings::text(2315));
        else
            EXPECT_EQ(stored.backupStatus, QStringLiteral("2026/12/14 03:20:00 Abnormal end ") + CoreStrings::text(c.reason));
        // Ends the batch so that the next row can start. The unstopped row after two stopped ones
        // shows that a new start clears the stop flag.
        runner->OnAsyncTransferFinished();
    }
}

// A source that is gone, or that became a link (a backup follows none), ends
// the run before anything is queued, with its reason.
TEST_F(Runner, AMissingOrLinkedSourceQueuesNothing)
{
    const QString source = record->SourcePath();
    const QString elsewhere = source + QStringLiteral(".elsewhere");
    struct Case {
        const char* name;
        bool link;
        QString reason;
    };
    const Case cases[] = {{"missing", false, CoreStrings::text(2228)},
                          {"a link", true, CoreStrings::Format(2950, {source})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture created the source, and a link can be made only where no file has that name.
        // In the second row the source is already gone and the call just returns false.
        QFile::remove(source);
        if (c.link) {
            QFile out(elsewhere);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_TRUE(QFile::link(elsewhere, source));
        }
        record->backupProgress = 0;
        // Reports of the row before would otherwise satisfy the check at the end.
        statusWindow.reports.clear();
        Start();
        EXPECT_TRUE(runner->started.isEmpty());
        EXPECT_FALSE(runner->IsBusy());
        const CFileBackupInfo stored = Stored(QStringLiteral("a"));
        EXPECT_EQ(stored.backupProgress, 10);
        EXPECT_EQ(stored.backupStatus, QStringLiteral("2026/12/14 03:20:00 Abnormal end ") + c.reason);
        ASSERT_FALSE(statusWindow.reports.empty());
        EXPECT_TRUE(statusWindow.reports.back().record.progressText.endsWith(c.reason));
    }
}

TEST_F(Runner, StopReachesOnlyTheRunnerOfThatSetting)
{
    Start();
    auto other = std::make_shared<CFileBackupInfo>(Setting(QStringLiteral("b"), 0, 3));
    // The second runner is started directly with another setting, so two runs are going on at the
    // same time.
    static_cast<RecordingRunner*>(scheduler->Runner(1))->StartBackup(host.nodes.value(QStringLiteral("n")), other);

    // The backup tool posts the deleted setting to the first runner.
    ASSERT_TRUE(platform::postMessage(runner, platform::WindowMessage::withValue(WM_TVN_AUTOBACKUP_STOP, *other)));
    Deliver();
    // The message carried a copy of the record, so the receiver finds the matching run by what the
    // record says and not by its address, and passes the stop on to it.
    EXPECT_TRUE(scheduler->Runner(1)->IsStopped());
    EXPECT_FALSE(runner->IsStopped()) << "the receiver runs another setting";
}

// ---- pruning ----

struct NodeMaker : NodeDbTest {
    using NodeDbTest::MakeNode;
};

TEST(Pruning, ArchiveSourceKeys)
{
    const auto node = NodeMaker::MakeNode(QStringLiteral("n"), 1, 6, QStringLiteral("u"), QStringLiteral("box"));
    QString source = QStringLiteral("/home/u/docs");
    const QString name =
        CTvnComnActionBackupCreate::ComposeArchiveFileName(source, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)),
                                                           QStringLiteral("data"));
    const QString folder = QStringLiteral("/MyStorage/Backup/Win/pc-1/AutoBackup/");
    EXPECT_EQ(CTvnAutoBackupDlg::GetArchiveSourceKey(folder + name, *node), QStringLiteral("/home/u/docs"));
    // The node's own name may stand in front of the folder. Both forms of the path must give the
    // same key, or one source would be counted as two.
    EXPECT_EQ(CTvnAutoBackupDlg::GetArchiveSourceKey(QStringLiteral("/box") + folder + name, *node),
              QStringLiteral("/home/u/docs"));
    // Same source and same time; only the tag is "manual" instead of "data". Such an archive was
    // not made by the scheduler, and its key is empty.
    QString other = QStringLiteral("/home/u/docs");
    const QString otherTag = CTvnComnActionBackupCreate::ComposeArchiveFileName(
        other, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), QStringLiteral("manual"));
    EXPECT_EQ(CTvnAutoBackupDlg::GetArchiveSourceKey(folder + otherTag, *node), QString());
    EXPECT_EQ(CTvnAutoBackupDlg::GetArchiveSourceKey(folder + QStringLiteral("notes.txt"), *node), QString());
    EXPECT_EQ(CTvnAutoBackupDlg::GetArchiveSourceKey(folder + QStringLiteral("x_data_y.zip"), *node), QString());
    EXPECT_EQ(CTvnAutoBackupDlg::GetArchiveSourceKey(QString(), *node), QString());
}

TEST(Pruning, OnlyOlderArchivesOfOneSourceGo)
{
    const auto node = NodeMaker::MakeNode(QStringLiteral("n"), 1, 9, QStringLiteral("u"), QString());
    const QString folder = CTvnAutoBackupDlg::AutoBackupFolder(*node, QStringLiteral("pc-1"));
    EXPECT_EQ(folder, QStringLiteral("/Backup/Win/pc-1/AutoBackup/"));
    const auto archive = [&](const char* path, int day) {
        QString source = QString::fromLatin1(path);
        return folder
            + CTvnComnActionBackupCreate::ComposeArchiveFileName(source, QDateTime(QDate(2026, 1, day), QTime(1, 0)),
                                                                 QStringLiteral("data"));
    };
    using Entry = CTvnAutoBackupDlg::ListedEntry;
    // The day in each name follows the number, but pruning goes by the listed time of an entry. b1
    // and b2 show the difference: their names are a day apart, their listed times are equal, and
    // both stay.
    const QString a1 = archive("/home/u/a.txt", 1), a2 = archive("/home/u/a.txt", 2), a3 = archive("/home/u/a.txt", 3);
    const QString b1 = archive("/home/u/b.txt", 1), b2 = archive("/home/u/b.txt", 2);
    QString manualSource = QStringLiteral("/home/u/a.txt");
    const QString manual = folder
        + CTvnComnActionBackupCreate::ComposeArchiveFileName(manualSource, QDateTime(QDate(2026, 1, 1), QTime(1, 0)),
                                                             QStringLiteral("manual"));
    // The list is out of order on purpose: the newest archive of a.txt comes first and its middle
    // one last. The last entry has a valid archive name but lies one folder too high, so it
    // belongs to no source.
    const std::vector<Entry> entries = {
        {a3, false, QStringLiteral("2026/01/03 01:00:00")},
        {a1, false, QStringLiteral("2026/01/01 01:00:00")},
        {b1, false, QStringLiteral("2026/01/05 01:00:00")},
        {b2, false, QStringLiteral("2026/01/05 01:00:00")}, // same time: both kept
        {a2, false, QStringLiteral("2026/01/02 01:00:00")},
        // Foreign files and other archives: no source, never deleted, however old.
        {folder + QStringLiteral("notes.txt"), false, QStringLiteral("2000/01/01 00:00:00")},
        {folder + QStringLiteral("old.zip"), false, QStringLiteral("2001/01/01 00:00:00")},
        {folder + QStringLiteral("x_data_y.zip"), false, QStringLiteral("2002/01/01 00:00:00")},
        {manual, false, QStringLiteral("2003/01/01 00:00:00")},
        {folder + QStringLiteral("sub"), true, QStringLiteral("1999/01/01 00:00:00")},
        {QStringLiteral("/Backup/Win/pc-1/") + a1.section(QLatin1Char('/'), -1), false, QStringLiteral("1999/01/01 00:00:00")},
    };
    // With no history number stored, one archive per source stays. For a.txt that is the one of 3
    // January, so a1 and a2 go; the comparison also fixes their order.
    const QStringList doomed = CTvnAutoBackupDlg::SelectArchivesToPrune(entries, *node);
    EXPECT_EQ(doomed, (QStringList{a1, a2}));
}

} // namespace

namespace {

TEST_F(Runner, AcknowledgedSettingThatRanTodayStaysIdle)
{
    // State 20 with a finish date of today: the user has already dealt with this failure, so the
    // runner refuses the start and leaves both state and date alone.
    record->backupProgress = CFileBackupInfo::STATE_ABNORMAL_ACKNOWLEDGED;
    record->finishDate = QStringLiteral("2026/12/14 01:00:00");
    Start();
    EXPECT_FALSE(runner->IsBusy());
    EXPECT_TRUE(runner->started.isEmpty());
    EXPECT_EQ(record->backupProgress, 20);
    EXPECT_EQ(record->finishDate, QStringLiteral("2026/12/14 01:00:00"));
}

TEST_F(Scheduler, AddWithoutAListIsDroppedAndReloadRestarts)
{
    auto& s = MakeScheduler();
    // AddBackup starts the scheduler even without RunAutoBackup, and the runners are made too, as
    // the reload message below needs one.
    s.AddBackup(std::make_unique<CFileBackupInfo>(Setting(QStringLiteral("a"), 0, 3)));
    EXPECT_TRUE(s.Records().empty()) << "nothing loaded yet: the copy is dropped";
    EXPECT_TRUE(s.IsRunning());
    s.Tick(); // loads: empty, ends
    EXPECT_FALSE(s.IsRunning());

    Store(Setting(QStringLiteral("b"), 0, 3));
    ASSERT_TRUE(platform::postMessage(Runner(0), platform::WindowMessage(WM_TVN_AUTOBACKUP_RELOAD)));
    Deliver();
    EXPECT_TRUE(s.IsRunning());
    s.Tick();
    ASSERT_EQ(s.Records().size(), 1u);
    // The setting dropped at the beginning does not come back: the list is read from the database,
    // where only "b" was stored.
    EXPECT_EQ(s.Records().front()->fileName, QStringLiteral("b"));
}

} // namespace
