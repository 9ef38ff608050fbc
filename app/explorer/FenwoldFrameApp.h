#pragma once

#include "app/explorer/ITvnShellFrameApp.h"

#include <functional>

class CFenwoldApp;

// The main program's application object as its explorer frames see it. The exit
// marks come from the application's exit command through the two hooks (both
// false until set).
class CFenwoldFrameApp : public ITvnShellFrameApp {
public:
    explicit CFenwoldFrameApp(CFenwoldApp& app) : m_app(app) {}

    void SetExitMarks(std::function<bool()> exitConfirmed, std::function<bool()> exiting)
    {
        m_exitConfirmed = std::move(exitConfirmed);
        m_exiting = std::move(exiting);
    }

    CTvnMultiTopApp& Frames() override;
    CTvnNodeList* GetNodeList() override;
    CTvnFileMonitorManager* GetFileMonitorManager() override;
    CTvnSyncManager* GetSyncManager() override;
    void RegisterActiveTransferWindow(QObject* window) override;
    void UnregisterActiveTransferWindow(QObject* window) override;
    bool IsTransferInProgress() override;
    bool IsSyncInProgress() override;
    bool IsExitConfirmed() override { return m_exitConfirmed && m_exitConfirmed(); }
    bool IsExiting() override { return m_exiting && m_exiting(); }
    bool HasNotificationIcon() override;
    bool CancelPendingOnlineChecks() override;
    void UpdateTvnNodeOnlineStatus() override;
    void UpdateTvnNodeStorageSize(const QString& nodeTitle) override;
    void OpenNewFolder(const QString& title, const QString& path) override;
    void PostAppCommand(int id) override;
    bool UpdateAppCommand(int id, CommandState& state) override;
    bool StartNodeSync(const CTvnNode& node, const QString& subPath) override;
    QObject* GetControlWindow() override;

    // The application's own commands (exit, new window, update check, tool windows,
    // About, service links): their update rule is the application's
    // (CFenwoldApp::IsCommandEnabled). Other ids are not the application's.
    static bool IsAppCommand(int id);

private:
    CFenwoldApp& m_app;
    std::function<bool()> m_exitConfirmed;
    std::function<bool()> m_exiting;
};
