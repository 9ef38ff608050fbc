/*
 * Adapts the sync manager to the interface the application works with. The callbacks and the
 * progress window are only stored at construction; they reach the manager with each PrepareSync,
 * which therefore comes before StartSync.
 */
#pragma once

#include "app/application/AppServices.h"

class CTvnSyncManager;
class CTvnSyncProgressDlg;
class ISyncManagerSyncOperationCallback;
class ISyncManagerSyncActionCallback;

// The application's synchronisation control on the real sync manager.
class CAppSyncControl : public IAppSyncControl {
public:
    CAppSyncControl(CTvnSyncManager& manager, ISyncManagerSyncOperationCallback* operation,
                    ISyncManagerSyncActionCallback* action, CTvnSyncProgressDlg* progress);

    bool SyncInProgress() const override;
    bool HasLocalSyncRoot(const CTvnNode& node) const override;
    bool RepairLocalSyncRoot(const CTvnNode& node) override;
    bool AskRepairQuestion(const CTvnNode& node, const std::function<bool()>& ask, bool again) override;
    void PrepareSync(QObject* controlWindow, const QString& progressTitle) override;
    bool StartSync(const CTvnNode& node, const QString& subPath, bool force) override;
    QString RefuseLinkedSyncFolder(const CTvnNode& node, bool callerTells) override;

private:
    // Neither this nor the pointers below are owned, so they must stay valid while this object is
    // in use.
    CTvnSyncManager& m_manager;
    ISyncManagerSyncOperationCallback* m_operation;
    ISyncManagerSyncActionCallback* m_action;
    // May be null; no title is set then.
    CTvnSyncProgressDlg* m_progress;
};
