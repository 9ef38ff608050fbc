#pragma once

#include "core/foundation/ShellCoreLib.h"

#include <QString>

#include <map>
#include <mutex>
#include <vector>

// A recording stand-in for the shell extension's side of the core binding
// (resource flag 1, no sync manager). Frame notifications are counted per window;
// posts and sends are only recorded, as the extension has no frames to reach.
class ExtHost : public ITvnShellCoreClientInterface {
public:
    struct Message {
        uint message = 0;
        quintptr wParam = 0;
        qintptr lParam = 0;
        bool sent = false;
    };
    struct Folder {
        QString nodeTitle;
        QString remoteFolderPath;
    };
    struct Counters {
        int registered = 0;
        int unregistered = 0;
        int opened = 0;
        int closed = 0;
    };

    ExtHost() = default;
    virtual ~ExtHost() = default;

    CTvnShellCoreConf conf() { return CTvnShellCoreConf{this, 1}; }

    void setShellSettings(CTvnShellSettings* settings);
    void setNodeList(CTvnNodeList* nodes);
    void setFileMonitorManager(CTvnFileMonitorManager* manager);

    // Totals of slots 4-7 over all windows.
    Counters counters() const;
    // Slots 4 and 6 minus slots 5 and 7 for one window.
    int windowCount(QObject* window) const;
    std::vector<Message> messages() const;
    std::vector<Folder> openedFolders() const;

    CTvnShellSettings* GetTvnShellSettings() override;
    CTvnNodeList* GetTvnNodeList() override;
    CTvnFileMonitorManager* GetTvnFileMonitorManager() override;
    CTvnSyncManager* GetTvnSyncManager() override;
    void RegisterActiveTransferWindow(QObject* window) override;
    void UnregisterActiveTransferWindow(QObject* window) override;
    void OnFrameWindowOpened(QObject* window) override;
    void OnFrameWindowClosed(QObject* window) override;
    void PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath) override;

private:
    mutable std::mutex m_mutex;
    CTvnShellSettings* m_settings = nullptr;
    CTvnNodeList* m_nodes = nullptr;
    CTvnFileMonitorManager* m_monitor = nullptr;
    Counters m_counters;
    std::map<QObject*, int> m_windows;
    std::vector<Message> m_messages;
    std::vector<Folder> m_folders;
};
