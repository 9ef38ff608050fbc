#pragma once

#include "core/foundation/ShellCoreLib.h"
#include "platform/WindowMessage.h"

#include <QString>

#include <mutex>
#include <vector>

// A recording stand-in for the main program's side of the core binding (resource
// flag 0). Slots 0-3 return what the test set; the running-transfer list behaves as
// the main program's; posts and sends are recorded and delivered to every frame
// added with addFrame() as platform::MessageEvent.
class TestHost : public ITvnShellCoreClientInterface {
public:
    struct Message {
        uint message = 0;
        quintptr wParam = 0;
        qintptr lParam = 0;
        bool sent = false; // SendMessageToAllFrames rather than PostMessageToAllFrames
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

    TestHost() = default;
    virtual ~TestHost() = default;

    // The binding record for InitTorvaneShellCoreLib.
    CTvnShellCoreConf conf() { return CTvnShellCoreConf{this, 0}; }

    void setShellSettings(CTvnShellSettings* settings);
    void setNodeList(CTvnNodeList* nodes);
    void setFileMonitorManager(CTvnFileMonitorManager* manager);
    void setSyncManager(CTvnSyncManager* manager);

    // Top-level frames that receive PostMessageToAllFrames/SendMessageToAllFrames.
    void addFrame(QObject* frame);
    void removeFrame(QObject* frame);

    std::vector<QObject*> activeTransferWindows() const;
    Counters counters() const;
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
    void deliver(uint message, quintptr wParam, qintptr lParam, bool send);

    mutable std::mutex m_mutex;
    CTvnShellSettings* m_settings = nullptr;
    CTvnNodeList* m_nodes = nullptr;
    CTvnFileMonitorManager* m_monitor = nullptr;
    CTvnSyncManager* m_sync = nullptr;
    std::vector<QObject*> m_transferWindows;
    std::vector<std::pair<QObject*, platform::WindowHandle>> m_frames;
    Counters m_counters;
    std::vector<Message> m_messages;
    std::vector<Folder> m_folders;
};
