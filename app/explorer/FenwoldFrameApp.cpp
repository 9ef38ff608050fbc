#include "app/explorer/FenwoldFrameApp.h"

#include "app/application/AppMessages.h"
#include "app/application/FenwoldApp.h"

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

void CFenwoldFrameApp::OpenNewFolder(const QString& title, const QString& path)
{
    m_app.OpenNewFolder(title, path);
}

void CFenwoldFrameApp::PostAppCommand(int id)
{
    platform::postCommand(&m_app, id);
}

bool CFenwoldFrameApp::AppCommandState(int id, bool transferInProgress, CommandState& state)
{
    switch (id) {
    case ID_EXIT_APPLICATION:
        state.enabled = !transferInProgress;
        return true;
    case ID_NEW_WINDOW:
        state.enabled = true;
        return true;
    default:
        return false;
    }
}

bool CFenwoldFrameApp::UpdateAppCommand(int id, CommandState& state)
{
    return AppCommandState(id, m_app.IsTransferInProgress(), state);
}

bool CFenwoldFrameApp::StartNodeSync(const CTvnNode& node, const QString& subPath)
{
    return m_app.StartNodeSync(node, subPath, false, false);
}
