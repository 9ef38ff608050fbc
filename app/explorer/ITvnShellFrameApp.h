#pragma once

#include "app/explorer/ExplorerCommands.h"

#include <QString>

class CTvnFileMonitorManager;
class CTvnMultiTopApp;
class CTvnNode;
class CTvnNodeList;
class CTvnSyncManager;
class QObject;

// What an explorer frame needs of the application that holds it: the frame list,
// the shared objects, the running transfers, the exit marks and the application's
// own commands. The main program's application object stands behind it
// (CFenwoldFrameApp); tests use a double. GUI thread.
class ITvnShellFrameApp {
public:
    virtual ~ITvnShellFrameApp() = default;

    virtual CTvnMultiTopApp& Frames() = 0;
    virtual CTvnNodeList* GetNodeList() = 0;
    virtual CTvnFileMonitorManager* GetFileMonitorManager() = 0;
    virtual CTvnSyncManager* GetSyncManager() = 0;
    // The frame runs a batch (the program then refuses to exit) / no longer.
    virtual void RegisterActiveTransferWindow(QObject* window) = 0;
    virtual void UnregisterActiveTransferWindow(QObject* window) = 0;
    virtual bool IsTransferInProgress() = 0;
    virtual bool IsSyncInProgress() = 0;
    // The exit command confirmed the exit (files open in local programs).
    virtual bool IsExitConfirmed() = 0;
    // The application is closing its frames for good.
    virtual bool IsExiting() = 0;
    // The program shows a notification icon (where the desktop has a tray).
    virtual bool HasNotificationIcon() { return true; }
    // Queues a check of every node's online state.
    virtual void UpdateTvnNodeOnlineStatus() = 0;
    // Queues a storage check of one node; every frame hears its figures.
    virtual void UpdateTvnNodeStorageSize(const QString& /*nodeTitle*/) {}
    // Drops the pending online checks and aborts the running one; true when some
    // were pending.
    virtual bool CancelPendingOnlineChecks() { return false; }
    // Opens another explorer frame at (title, path).
    virtual void OpenNewFolder(const QString& title, const QString& path) = 0;
    // A command neither the view nor the frame handles (exit, new window, tool
    // windows): posted to the application.
    virtual void PostAppCommand(int id) = 0;
    // The application's update rule for such a command; false when it has none.
    virtual bool UpdateAppCommand(int id, CommandState& state) = 0;
    // Starts a sync of the node's sync folder ("") or of a remote sub-folder, as the
    // application's own sync commands do; false when it did not start (an
    // application without synchronisation starts none).
    virtual bool StartNodeSync(const CTvnNode&, const QString&) { return false; }
    // The application's hidden control window (it takes WM_TVN_START_SYNC), or
    // null where there is none.
    virtual QObject* GetControlWindow() { return nullptr; }
};
