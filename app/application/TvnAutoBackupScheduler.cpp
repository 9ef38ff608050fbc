/*
 * Works through the backup settings one per timer tick, decides whether the setting is due and
 * hands it to an idle runner. RunAutoBackup creates the runners, requests a reload and starts the
 * timer; Tick loads the list at a pass start and then steps m_index through it. DueTest judges
 * state, last finish date and hour, and the countdown picks the moment within the hour. Records
 * are shared with the runners, so both sides see the same state. Once m_stop is set, the next tick
 * ends the passes, and only RunAutoBackup clears it.
 */
#include "app/application/TvnAutoBackupScheduler.h"

#include "app/application/AutoBackupHost.h"
#include "app/application/TvnAutoBackupDlg.h"
#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DBFileBackupInfo.h"
#include "platform/Clock.h"

#include <QRegularExpression>

CTvnAutoBackupScheduler::CTvnAutoBackupScheduler(IAutoBackupHost& host, RunnerFactory factory)
    : m_host(host), m_factory(std::move(factory))
{
    if (!m_factory) {
        m_factory = [this](CTvnAutoBackupScheduler* scheduler) {
            return std::make_unique<CTvnAutoBackupDlg>(m_host, scheduler);
        };
    }
    m_timer.setInterval(TICK);
    connect(&m_timer, &QTimer::timeout, this, &CTvnAutoBackupScheduler::Tick);
}

CTvnAutoBackupScheduler::~CTvnAutoBackupScheduler()
{
    CloseAutoBackupThread();
}

CTvnAutoBackupDlg* CTvnAutoBackupScheduler::Runner(int index) const
{
    return index >= 0 && index < RUNNER_COUNT ? m_runners[size_t(index)].get() : nullptr;
}

bool CTvnAutoBackupScheduler::AnyRunnerBusy() const
{
    for (const auto& runner : m_runners) {
        if (runner && runner->IsBusy())
            return true;
    }
    return false;
}

CTvnAutoBackupDlg* CTvnAutoBackupScheduler::FreeRunner() const
{
    for (const auto& runner : m_runners) {
        if (runner && !runner->IsBusy())
            return runner.get();
    }
    return nullptr;
}

bool CTvnAutoBackupScheduler::RunAutoBackup()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnAutoBackupScheduler::RunAutoBackup() invoked..."));
    for (auto& runner : m_runners) {
        if (!runner) {
            runner = m_factory(this);
            runner->CreateModeless();
            runner->hide();
        }
    }
    // A pass under way is not restarted: the request waits until Tick reaches the next pass start,
    // and m_index keeps its place.
    m_reload = true;
    m_stop = false;
    if (!m_running) {
        m_running = true;
        m_index = -1;
        m_timer.start();
    }
    return true;
}

// A failed write is only logged; the record in memory keeps its new state and the caller goes on.
void CTvnAutoBackupScheduler::Write(const CFileBackupInfo& record)
{
    if (!CDBFileBackupInfo().UpdateBackupStatus(record))
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnAutoBackupScheduler: CDBFileBackupInfo::UpdateBackupStatus() failed!"));
}

void CTvnAutoBackupScheduler::CheckLastAbnormalBackup()
{
    if (!LoadBackupInfo())
        return;
    for (const auto& record : m_records) {
        if (record->backupProgress != CFileBackupInfo::STATE_RUNNING)
            continue;
        record->backupStatus = CoreStrings::text(2314).replace(QStringLiteral("%s"), record->finishDate)
            + QLatin1Char(' ') + CoreStrings::text(2317);
        // This state makes DueTest ask the user later. It has to be written, because RunAutoBackup
        // requests a fresh list from the database.
        record->backupProgress = CFileBackupInfo::STATE_ABNORMAL;
        Write(*record);
    }
}

bool CTvnAutoBackupScheduler::LoadBackupInfo()
{
    CFileBackupInfoList loaded;
    const bool ok = CDBFileBackupInfo().GetAllFileBackupInfoFromDB(&loaded);
    // Runners keep the records they run; the list takes fresh ones.
    std::vector<std::shared_ptr<CFileBackupInfo>> records;
    for (auto& record : loaded)
        records.push_back(std::shared_ptr<CFileBackupInfo>(std::move(record)));
    // The old list is replaced even when the query failed, so the caller must act on the result;
    // Tick ends the passes then.
    m_records.swap(records);
    m_hasList = true;
    return ok;
}

bool CTvnAutoBackupScheduler::IsScheduledHour(const CFileBackupInfo& record, const QDateTime& localNow)
{
    if (localNow.time().hour() != record.executeTime)
        return false;
    // Day 0 stands for daily. With executeTime 13 and executeDate 3 the setting matches on
    // Wednesdays from 13:00 to 13:59.
    return record.executeDate == 0 || record.executeDate == localNow.date().dayOfWeek();
}

bool CTvnAutoBackupScheduler::IsStartDue(int countdown, int minute)
{
    // A countdown of 1200 counts as 20 minutes: at minute 34 the sum is 54 and the start waits, at
    // minute 35 it is 55 and the start is due.
    return countdown <= 5 || countdown / 60 + minute >= 55;
}

bool CTvnAutoBackupScheduler::DueTest(CFileBackupInfo& record, bool sideEffects)
{
    const QDateTime now = platform::LocalZone::now();
    if (record.backupProgress == CFileBackupInfo::STATE_RUNNING)
        return false;
    // The first three numbers of the finish date are read as year, month and day; a text with
    // fewer does not block the setting. An abnormal setting skips this test, so a backup broken
    // off today can be continued today.
    if (record.finishDate != QLatin1String("-") && record.backupProgress != CFileBackupInfo::STATE_ABNORMAL) {
        static const QRegularExpression numbers(QStringLiteral("\\d+"));
        QList<int> parts;
        for (auto it = numbers.globalMatch(record.finishDate); it.hasNext() && parts.size() < 3;)
            parts.append(it.next().captured().toInt());
        if (parts.size() == 3 && parts[0] == now.date().year() && parts[1] == now.date().month()
            && parts[2] == now.date().day())
            return false; // at most one run a day
    }
    // While stopping, nobody is asked: an abnormal end is judged by the time rule.
    if (record.backupProgress == CFileBackupInfo::STATE_ABNORMAL && !m_stop) {
        // The timer can fire while the question is open. The flag makes Tick return at once, so no
        // second question opens and m_index does not move.
        m_asking = true;
        const bool yes = m_host.AskContinueAbnormalBackup();
        m_asking = false;
        if (yes)
            return true;
        // One No settles all abnormal settings, so the next one does not ask again. The new finish
        // date also makes the day test above hold them back for the rest of today.
        if (sideEffects) {
            const QString finish = platform::LocalZone::now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
            for (const auto& other : m_records) {
                if (other->backupProgress != CFileBackupInfo::STATE_ABNORMAL)
                    continue;
                other->finishDate = finish;
                other->backupProgress = CFileBackupInfo::STATE_ABNORMAL_ACKNOWLEDGED;
                Write(*other);
            }
        }
        m_host.DeleteTempBackupArchives();
        return false;
    }
    return IsScheduledHour(record, now);
}

bool CTvnAutoBackupScheduler::IsTimeToBackup(CFileBackupInfo& record)
{
    return DueTest(record, true);
}

bool CTvnAutoBackupScheduler::IsTimeToRestart(CFileBackupInfo& record)
{
    return DueTest(record, false);
}

void CTvnAutoBackupScheduler::BackupCutDown(CFileBackupInfo& record)
{
    record.countdown = int(m_host.Random() % 35 + 1) * 60;
}

void CTvnAutoBackupScheduler::AddBackup(std::unique_ptr<CFileBackupInfo> record)
{
    // The reload requested below waits for busy runners, so the appended setting can already take
    // part in passes until then.
    if (record && m_hasList) {
        BackupCutDown(*record);
        m_records.push_back(std::shared_ptr<CFileBackupInfo>(std::move(record)));
    }
    RunAutoBackup();
}

void CTvnAutoBackupScheduler::StopBackup(const CFileBackupInfo& record)
{
    for (const auto& runner : m_runners) {
        // The start date is the key, because the record passed in need not be the object the
        // runner holds.
        if (runner && runner->CurrentRecord() && runner->CurrentRecord()->startDate == record.startDate) {
            runner->StopRunning();
            return;
        }
    }
}

void CTvnAutoBackupScheduler::EndPasses()
{
    m_timer.stop();
    m_running = false;
    m_index = -1;
}

void CTvnAutoBackupScheduler::CloseAutoBackupThread()
{
    // Passes end before the runners go, so no tick hands work to one being destroyed. The
    // destructor calls this again, which is harmless because the slots are then empty.
    m_stop = true;
    EndPasses();
    for (auto& runner : m_runners) {
        if (runner) {
            runner->DestroyWindow();
            runner.reset();
        }
    }
}

void CTvnAutoBackupScheduler::Tick()
{
    if (m_asking || !m_running)
        return;
    if (m_stop) {
        EndPasses();
        return;
    }
    if (m_index < 0) {
        // Reloading only between passes keeps m_index valid for the list it counts through. While
        // a runner is busy the request stays pending and the pass uses the old list.
        if (m_reload && !AnyRunnerBusy()) {
            if (!LoadBackupInfo())
                m_stop = true;
            m_reload = false;
            for (const auto& record : m_records)
                BackupCutDown(*record);
        }
        // With an empty list, index 0 would point past the end. The timer rests until
        // RunAutoBackup, which AddBackup also calls, starts it again.
        if (m_records.empty())
            m_stop = true;
        if (m_stop) {
            EndPasses();
            return;
        }
        m_index = 0;
    }

    // Hold the record: a question below runs a nested event loop.
    const std::shared_ptr<CFileBackupInfo> record = m_records[size_t(m_index)];
    const std::shared_ptr<CTvnNode> node = m_host.LookupNode(record->nodeTitle);
    // Read before the due test, because a No changes the state. Abnormal before and due now means
    // the user answered Yes.
    const bool wasAbnormal = record->backupProgress == CFileBackupInfo::STATE_ABNORMAL;
    const bool due = IsTimeToBackup(*record);

    if (wasAbnormal && due) {
        // The user chose to continue: every abnormal setting starts again now.
        for (const auto& other : std::vector<std::shared_ptr<CFileBackupInfo>>(m_records)) {
            if (other->backupProgress != CFileBackupInfo::STATE_ABNORMAL)
                continue;
            other->backupProgress = CFileBackupInfo::STATE_IDLE;
            Write(*other);
            const std::shared_ptr<CTvnNode> otherNode = m_host.LookupNode(other->nodeTitle);
            CTvnAutoBackupDlg* runner = FreeRunner();
            // A setting without a node or a free runner is left idle and must pass the normal due
            // test later.
            if (runner && otherNode)
                runner->StartBackup(otherNode, other);
        }
    }

    const bool eligible = node && due
        && (record->backupProgress == CFileBackupInfo::STATE_IDLE
            || record->backupProgress == CFileBackupInfo::STATE_ABNORMAL_ACKNOWLEDGED);
    if (eligible) {
        if (IsStartDue(record->countdown, platform::LocalZone::now().time().minute())) {
            // Without a free runner no new delay is drawn, so a later pass can try again.
            if (CTvnAutoBackupDlg* runner = FreeRunner()) {
                runner->StartBackup(node, record);
                BackupCutDown(*record);
            }
        }
    } else if (record->countdown == 0) {
        // Settings that are not eligible count down too and draw a new delay at 0.
        BackupCutDown(*record);
    }
    --record->countdown;

    // The list may have changed during a question; the pass goes on by position.
    if (++m_index >= int(m_records.size()))
        m_index = -1;
}
