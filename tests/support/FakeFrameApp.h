#pragma once

// The application as the explorer frames see it: a real frame list, the node list
// it is given, scripted state, and a record of what the frames asked of it.

#include "app/application/AppMessages.h"
#include "app/application/TvnMultiTopApp.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "core/foundation/TvnNode.h"

#include <QString>
#include <QStringList>

#include <set>
#include <vector>

namespace testsupport {

class FakeFrameApp : public ITvnShellFrameApp {
public:
    explicit FakeFrameApp(CTvnNodeList* list) : nodes(list) {}
    CTvnMultiTopApp& Frames() override { return frames; }
    CTvnNodeList* GetNodeList() override { return nodes; }
    CTvnFileMonitorManager* GetFileMonitorManager() override { return nullptr; }
    CTvnSyncManager* GetSyncManager() override { return sync; }
    void RegisterActiveTransferWindow(QObject*) override { ++transferWindows; }
    void UnregisterActiveTransferWindow(QObject*) override { --transferWindows; }
    bool IsTransferInProgress() override { return transferWindows > 0; }
    bool IsSyncInProgress() override { return false; }
    bool IsExitConfirmed() override { return false; }
    bool IsExiting() override { return exiting; }
    void UpdateTvnNodeOnlineStatus() override { ++onlineChecks; }
    void OpenNewFolder(const QString& title, const QString& path) override { newFolders << title + u':' + path; }
    void PostAppCommand(int id) override { appCommands.push_back(id); }
    // The application's own commands: Exit while no transfer runs, the others when
    // listed in `enabledAppCommands`.
    bool UpdateAppCommand(int id, CommandState& state) override
    {
        if (!CFenwoldFrameApp::IsAppCommand(id))
            return false;
        state.enabled = id == ID_EXIT_APPLICATION ? !IsTransferInProgress() : enabledAppCommands.count(id) != 0;
        return true;
    }
    bool StartNodeSync(const CTvnNode& node, const QString& subPath) override
    {
        syncs << node.GetTitle() + u':' + subPath;
        return true;
    }
    QObject* GetControlWindow() override { return controlWindow; }

    CTvnMultiTopApp frames;
    CTvnNodeList* nodes;
    CTvnSyncManager* sync = nullptr;
    QObject* controlWindow = nullptr;
    int transferWindows = 0;
    bool exiting = false;
    int onlineChecks = 0;
    QStringList newFolders;
    QStringList syncs;
    std::vector<int> appCommands;
    std::set<int> enabledAppCommands{ID_NEW_WINDOW};
};

} // namespace testsupport
