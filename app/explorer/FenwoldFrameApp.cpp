/*
 * Adapts the application object to the interface the explorer frames use. The calls are forwarded
 * to one CFenwoldApp reference, so no transfer, sync or node state is kept here, and the adapter
 * must not outlive that object. Update requests are filtered first: UpdateAppCommand() asks
 * IsAppCommand() before it takes the enabled state from the application, while PostAppCommand()
 * sends its id on without that test.
 */
#include "app/explorer/FenwoldFrameApp.h"

#include "app/application/AppMessages.h"
#include "app/application/FenwoldApp.h"
#include "app/application/TvnCtrlWnd.h"

CTvnMultiTopApp& CFenwoldFrameApp::Frames()
{
    return m_app;
}

CTvnNodeList* CFenwoldFrameApp::GetNodeList()
{
    return m_app.GetTvnNodeList();
}

CTvnFileMonitorManager* CFenwoldFrameApp::GetFileMonitorManager()
{
    return m_app.GetTvnFileMonitorManager();
}

CTvnSyncManager* CFenwoldFrameApp::GetSyncManager()
{
    return m_app.GetTvnSyncManager();
}

void CFenwoldFrameApp::RegisterActiveTransferWindow(QObject* window)
{
    m_app.RegisterActiveTransferWindow(window);
}

void CFenwoldFrameApp::UnregisterActiveTransferWindow(QObject* window)
{
    m_app.UnregisterActiveTransferWindow(window);
}

bool CFenwoldFrameApp::CancelPendingOnlineChecks()
{
    return m_app.CancelPendingOnlineChecks();
}

bool CFenwoldFrameApp::HasNotificationIcon()
{
    return m_app.HasNotificationIcon();
}

bool CFenwoldFrameApp::IsTransferInProgress()
{
    return m_app.IsTransferInProgress();
}

bool CFenwoldFrameApp::IsSyncInProgress()
{
    return m_app.IsSyncInProgress();
}

void CFenwoldFrameApp::UpdateTvnNodeOnlineStatus()
{
    m_app.UpdateTvnNodeOnlineStatus();
}

void CFenwoldFrameApp::UpdateTvnNodeStorageSize(const QString& nodeTitle)
{
    m_app.UpdateTvnNodeStorageSize(nodeTitle);
}

void CFenwoldFrameApp::OpenNewFolder(const QString& title, const QString& path)
{
    m_app.OpenNewFolder(title, path);
}

void CFenwoldFrameApp::PostAppCommand(int id)
{
    platform::postCommand(&m_app, id);
}

bool CFenwoldFrameApp::IsAppCommand(int id)
{
    // A new application command has to be listed here too; otherwise UpdateAppCommand() answers
    // false for it and its enabled state is not taken from the application.
    switch (id) {
    case ID_NEW_WINDOW:
    case ID_EXIT_APPLICATION:
    case ID_CHECK_FOR_UPDATES:
    case ID_APP_ABOUT:
    case ID_OPENED_FILES_LIST:
    case ID_FIND_FILES:
    case ID_BACKUP_TOOL:
    case ID_ACCESS_TICKET_LIST:
    case ID_OPERATION_HISTORY:
    case ID_PASSWORD_RESET:
        return true;
    default:
        // The service links are one run of ids with both ends included, so they need no cases of
        // their own.
        return id >= ID_SERVICE_LINK_FIRST && id <= ID_SERVICE_LINK_LAST;
    }
}

bool CFenwoldFrameApp::UpdateAppCommand(int id, CommandState& state)
{
    // The application's rule says yes to ids it does not know: only its own are asked.
    if (!IsAppCommand(id))
        return false;
    // Only `enabled` is written, and only for an application command; after a false return `state`
    // is as the caller left it.
    state.enabled = m_app.IsCommandEnabled(id);
    return true;
}

bool CFenwoldFrameApp::StartNodeSync(const CTvnNode& node, const QString& subPath)
{
    // Both trailing flags are fixed at false, so a frame cannot choose them through this
    // interface.
    return m_app.StartNodeSync(node, subPath, false, false);
}

QObject* CFenwoldFrameApp::GetControlWindow()
{
    return m_app.GetControlWindow();
}
