/*
 * Passes the application's synchronisation requests on to the sync manager, turning node
 * references into the pointers it takes. Two methods do more: the repair runs its steps in a fixed
 * order, and the preparation hands over the callbacks and windows that a following start relies
 * on.
 */
#include "app/application/AppSyncControl.h"

#include "core/actions/TvnSyncManager.h"
#include "core/windows/TvnComnProgressDlg.h"

CAppSyncControl::CAppSyncControl(CTvnSyncManager& manager, ISyncManagerSyncOperationCallback* operation,
                                 ISyncManagerSyncActionCallback* action, CTvnSyncProgressDlg* progress)
    : m_manager(manager), m_operation(operation), m_action(action), m_progress(progress)
{
}

bool CAppSyncControl::SyncInProgress() const
{
    return m_manager.SyncInProgress();
}

bool CAppSyncControl::HasLocalSyncRoot(const CTvnNode& node) const
{
    return m_manager.HasLocalSyncRoot(&node);
}

bool CAppSyncControl::RepairLocalSyncRoot(const CTvnNode& node)
{
    // A fresh folder: the old cache describes files that are no longer there.
    m_manager.DeleteSyncRootCache(&node);
    // An empty path means there is no usable root: the repair fails with the cache already dropped
    // and no monitors started.
    if (m_manager.GetLocalSyncRoot(&node, true).isEmpty())
        return false;
    m_manager.StartSyncManager(&node);
    return true;
}

bool CAppSyncControl::AskRepairQuestion(const CTvnNode& node, const std::function<bool()>& ask, bool again)
{
    // Replaces the interface's default, which ignores `again` and asks every time.
    return m_manager.AskRepairQuestion(&node, ask, again);
}

void CAppSyncControl::PrepareSync(QObject* controlWindow, const QString& progressTitle)
{
    m_manager.SetOperationCallback(m_operation);
    m_manager.SetActionCallback(m_action);
    m_manager.SetControlWindow(controlWindow);
    // The progress window only when it is to be seen.
    m_manager.SetProgressDialog(progressTitle.isEmpty() ? nullptr : m_progress);
    // With an empty title the window is detached from the manager and keeps its former title.
    if (m_progress && !progressTitle.isEmpty())
        m_progress->setTitle(progressTitle);
}

bool CAppSyncControl::StartSync(const CTvnNode& node, const QString& subPath, bool force)
{
    return m_manager.StartSync(&node, subPath, force);
}

QString CAppSyncControl::RefuseLinkedSyncFolder(const CTvnNode& node, bool callerTells)
{
    return m_manager.RefuseLinkedSyncFolder(&node, callerTells);
}
