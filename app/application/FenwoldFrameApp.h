/*
 * Adapts the application object to the interface the explorer frames work with. Nearly every call
 * goes straight to CFenwoldApp and no state is kept here, so answers reflect the application at
 * that moment. Commands take two paths: PostAppCommand posts them to the application, while
 * UpdateAppCommand asks at once whether one is enabled.
 */
#pragma once

#include "app/application/AppMessages.h"
#include "app/application/FenwoldApp.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "platform/WindowMessage.h"

// The application object as the explorer frames see it.
class CFenwoldFrameApp : public ITvnShellFrameApp {
public:
    // Only a reference is kept, so the application object must outlive this adapter.
    explicit CFenwoldFrameApp(CFenwoldApp& app) : m_app(app) {}

    CTvnMultiTopApp& Frames() override { return m_app; }
    CTvnNodeList* GetNodeList() override { return m_app.GetTvnNodeList(); }
    CTvnFileMonitorManager* GetFileMonitorManager() override { return m_app.GetTvnFileMonitorManager(); }
    CTvnSyncManager* GetSyncManager() override { return m_app.GetTvnSyncManager(); }
    void RegisterActiveTransferWindow(QObject* window) override { m_app.RegisterActiveTransferWindow(window); }
    void UnregisterActiveTransferWindow(QObject* window) override { m_app.UnregisterActiveTransferWindow(window); }
    bool IsTransferInProgress() override { return m_app.IsTransferInProgress(); }
    bool IsSyncInProgress() override { return m_app.IsSyncInProgress(); }
    // The exit command asked about open files before it closes the frames.
    bool IsExitConfirmed() override { return m_app.IsClosing(); }
    bool IsExiting() override { return m_app.IsClosing(); }
    void UpdateTvnNodeOnlineStatus() override { m_app.UpdateTvnNodeOnlineStatus(); }
    void OpenNewFolder(const QString& title, const QString& path) override { m_app.OpenNewFolder(title, path); }
    // Posted, not called, so that a command such as exit, which closes frames, does not run inside
    // the calling frame's own handler.
    void PostAppCommand(int id) override { platform::postCommand(&m_app, id); }
    bool UpdateAppCommand(int id, CommandState& state) override
    {
        switch (id) {
        case ID_NEW_WINDOW:
        case ID_EXIT_APPLICATION:
        case ID_CHECK_FOR_UPDATES:
        case ID_APP_ABOUT:
        case ID_FIND_FILES:
        case ID_OPENED_FILES_LIST:
        case ID_BACKUP_TOOL:
        case ID_ACCESS_TICKET_LIST:
        case ID_OPERATION_HISTORY:
        case ID_PASSWORD_RESET:
            break;
        default:
            // Both ends of the link range belong to it. For any other id the result is false and
            // state stays untouched, which tells the caller that the command is not the
            // application's.
            if (id < ID_SERVICE_LINK_FIRST || id > ID_SERVICE_LINK_LAST)
                return false;
        }
        state.enabled = m_app.IsCommandEnabled(id);
        return true;
    }

private:
    CFenwoldApp& m_app;
};
