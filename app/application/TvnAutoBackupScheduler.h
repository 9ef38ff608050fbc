#pragma once

#include "core/windows/FileBackupInfo.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class CTvnAutoBackupDlg;
class CTvnNode;
class IAutoBackupHost;

// The application's automatic-backup scheduler: examines every setting once per
// pass, decides when one is due, spreads the start over the hour with a random
// countdown and hands due backups to one of five hidden runners.
//
// It runs on the main thread from a 1000 ms timer, one setting per tick, so the
// settings, the list and the runners are touched only there; a reload swaps the
// list while runners keep the records they run. The pass is not re-entered while
// the abnormal-end question is open.
class CTvnAutoBackupScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int RUNNER_COUNT = 5;
    static constexpr std::chrono::milliseconds TICK{1000};
    using RunnerFactory = std::function<std::unique_ptr<CTvnAutoBackupDlg>(CTvnAutoBackupScheduler*)>;

    // `factory` makes the runners (default: CTvnAutoBackupDlg on `host`).
    explicit CTvnAutoBackupScheduler(IAutoBackupHost& host, RunnerFactory factory = {});
    ~CTvnAutoBackupScheduler() override;

    // Creates the missing runners, asks for a reload, clears the stop flag and
    // starts the timer when it is not running. Always true.
    bool RunAutoBackup();
    // Start-up: settings still marked running were ended by the last exit.
    void CheckLastAbnormalBackup();
    // Replaces the list with the database's settings; false without a database.
    bool LoadBackupInfo();
    // Whether `record` is due now; asks string 2247 for an abnormal end (No moves
    // every abnormal setting to 20 and deletes leftover archives).
    bool IsTimeToBackup(CFileBackupInfo& record);
    // The due test without effects on other settings (a runner's restart check).
    bool IsTimeToRestart(CFileBackupInfo& record);
    // A new random start delay: 60 to 2100 passes.
    void BackupCutDown(CFileBackupInfo& record);
    // WM_TVN_AUTOBACKUP_ADD: appends the setting (dropped without a list) and runs.
    void AddBackup(std::unique_ptr<CFileBackupInfo> record);
    // WM_TVN_AUTOBACKUP_STOP: stops the runner that runs that setting (same start date).
    void StopBackup(const CFileBackupInfo& record);
    // Exit: stops the passes and destroys the runners.
    void CloseAutoBackupThread();
    // The exit command's Yes: no new pass, no question.
    void SetStopFlag() { m_stop = true; }

    // One step of a pass (the timer's tick; tests call it directly).
    void Tick();

    bool IsRunning() const { return m_running; }
    bool IsStopping() const { return m_stop; }
    bool AnyRunnerBusy() const;
    const std::vector<std::shared_ptr<CFileBackupInfo>>& Records() const { return m_records; }
    CTvnAutoBackupDlg* Runner(int index) const;

    // The start rule: start now when the countdown is at most 5 or when it would
    // run past minute 55 of the hour.
    static bool IsStartDue(int countdown, int minute);
    // The time rule alone: the hour, and the weekday for weekly settings (Monday 1
    // to Sunday 7), at `localNow`.
    static bool IsScheduledHour(const CFileBackupInfo& record, const QDateTime& localNow);

private:
    bool DueTest(CFileBackupInfo& record, bool sideEffects);
    CTvnAutoBackupDlg* FreeRunner() const;
    void EndPasses();
    void Write(const CFileBackupInfo& record);

    IAutoBackupHost& m_host;
    RunnerFactory m_factory;
    std::vector<std::shared_ptr<CFileBackupInfo>> m_records;
    bool m_hasList = false;
    bool m_stop = false;
    bool m_reload = false;
    bool m_running = false;
    bool m_asking = false;
    int m_index = -1; // the next setting of the pass; -1 at the start of a pass
    QTimer m_timer;
    std::array<std::unique_ptr<CTvnAutoBackupDlg>, RUNNER_COUNT> m_runners;
};
