#pragma once

#include "app/dialogs/TvnComnManagerDialog.h"
#include "core/windows/FileBackupInfo.h"
#include "platform/StoppableThread.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CTvnAutoBackupScheduler;
class CTvnNode;
class IAutoBackupHost;

// One of the application's hidden automatic-backup runners: it zips and uploads
// one setting's source with the backup action on its own manager, follows the
// progress, writes the outcome to the database, reports it to the backup tool
// window and afterwards deletes older archives of the same source. It is found by
// the title "VelmoraTvnAutoBackupDlgClass" and receives the add, reload and stop
// messages of the backup tool and its settings dialog.
//
// Everything here runs on the main thread: the manager's result slots (engine
// thread) only post to the runner; the record is touched only on the main thread.
class CTvnAutoBackupDlg : public CTvnComnManagerDialog {
    Q_OBJECT
public:
    static constexpr int IDD = 414;
    static constexpr const char* TITLE = "VelmoraTvnAutoBackupDlgClass";

    // The manager's result slots in the order of IComnManagerComnActionCallback.
    enum ResultSlot { SLOT_SUCCESS, SLOT_ABORTED, SLOT_ERROR, SLOT_OVERSIZE, SLOT_LOCAL_DISK_FULL,
                      SLOT_REMOTE_DISK_FULL, SLOT_LOCAL_OPEN, SLOT_LOCAL_READ, SLOT_LOCAL_WRITE,
                      SLOT_UNAUTHORIZED };

    CTvnAutoBackupDlg(IAutoBackupHost& host, CTvnAutoBackupScheduler* scheduler);
    ~CTvnAutoBackupDlg() override;

    // Starts one backup of `record` to `node` on this runner.
    void StartBackup(const std::shared_ptr<CTvnNode>& node, const std::shared_ptr<CFileBackupInfo>& record);

    bool IsBusy() const { return m_busy; }
    bool IsStopped() const { return m_stopped; }
    bool IsEnded() const { return m_ended; }
    bool IsFinished() const { return m_finished; }
    const std::shared_ptr<CFileBackupInfo>& CurrentRecord() const { return m_record; }
    // The user deleted the running setting: the abort that follows is no failure.
    void StopRunning();

    // ---- handlers (main thread; public so the rules can be driven directly) ----
    void OnAsyncTransferStarted();
    void OnTransferProgress(const QString& percent, qint64 total);
    void OnAsyncTransferFinished();
    void OnActionResult(ResultSlot slot);

    // ---- the runners' shared operations ----
    // finish_date = now, as "%Y/%m/%d %H:%M:%S" local time.
    static void StampFinishDate(CFileBackupInfo& record);
    // Posts WM_TVN_AUTOBACKUP_STATUS with `record` to the backup windows of this
    // process (a copy) and of the user's other processes (its fields).
    static void PostBackupStatus(const CFileBackupInfo& record, bool refresh);
    // The stored setting of these fields (node, device, folder, name, start date).
    static std::optional<CFileBackupInfo> StoredSetting(const CFileBackupInfo& fields);
    // The source path an automatic archive at `remotePath` was made of, or "" for a
    // foreign file or an archive of another kind.
    static QString GetArchiveSourceKey(const QString& remotePath, const CTvnNode& node);
    // From one listing of the node's automatic-backup folder: the archives to
    // delete, so that per source only those with the `keep` newest times stay.
    // Entries without a source key (foreign files, other archives) are never chosen.
    struct ListedEntry {
        QString href;     // the entry's path, decoded
        bool isFolder = false;
        QString modified; // "%Y/%m/%d %H:%M:%S", so text order is time order
    };
    static QStringList SelectArchivesToPrune(const std::vector<ListedEntry>& entries, const CTvnNode& node,
                                             int keep = 1);
    // The node's automatic-backup folder for this computer.
    static QString AutoBackupFolder(const CTvnNode& node, const QString& computerName);
    // Lists that folder on a short worker and queues the deletions on this runner's
    // manager when the listing is back.
    void PruneAutoBackups(const std::shared_ptr<CTvnNode>& node);

signals:
    // The runner became idle (tests and the scheduler's log).
    void idle();

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    qintptr OnAsyncTransferStart(quintptr wParam, qintptr lParam) override;
    qintptr OnAsyncTransferFinish(quintptr wParam, qintptr lParam) override;
    bool OnMessage(platform::WindowMessage& message) override;

    // Queues the backup (and nothing else) on the manager; tests replace it.
    virtual void RegisterBackupActions(const std::shared_ptr<CTvnNode>& node, const CFileBackupInfo& record);
    // Queues the deletion of each archive on the manager; tests replace it.
    virtual void RegisterPruneDeletes(const std::shared_ptr<CTvnNode>& node, const QStringList& archives);

    void OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionAborted(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionError(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction*) override;
    void OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*) override;

    IAutoBackupHost& Host() { return m_host; }

private:
    void PostResult(ResultSlot slot);
    // Status and status line = string 2314 with the finish date, a blank and `reason`;
    // reported; state 10; written.
    void AbnormalEnd(const QString& reason);
    // "Preparing", finish date now, state 0, written.
    void BackToIdle();
    void BecomeIdle();
    void Write();

    IAutoBackupHost& m_host;
    CTvnAutoBackupScheduler* m_scheduler;
    bool m_busy = false;
    bool m_stopped = false;
    bool m_ended = false;
    bool m_finished = false;
    std::shared_ptr<CFileBackupInfo> m_record;
    std::shared_ptr<CTvnNode> m_node;
    platform::StoppableThread m_pruneThread{QStringLiteral("CTvnAutoBackupDlg::PruneAutoBackups")};
};
