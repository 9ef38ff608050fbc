#pragma once

#include "core/foundation/ShellCoreLib.h"
#include "platform/WindowMessage.h"

#include <QString>

#include <mutex>
#include <vector>

// What both host doubles share: slots 0-2 return what the test set, slots 4-7 are
// counted, posts, sends and OpenNewFolder are recorded. Thread-safe.
class RecordingHost : public ITvnShellCoreClientInterface {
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

    explicit RecordingHost(int resourceFlag) : m_resourceFlag(resourceFlag) {}
    virtual ~RecordingHost() = default;

    // The binding record for InitTorvaneShellCoreLib.
    CTvnShellCoreConf conf() { return CTvnShellCoreConf{this, m_resourceFlag}; }

    void setShellSettings(CTvnShellSettings* settings);
    void setNodeList(CTvnNodeList* nodes);
    void setFileMonitorManager(CTvnFileMonitorManager* manager);

    // Totals of slots 4-7 over all windows.
    Counters counters() const;
    std::vector<Message> messages() const;
    std::vector<Folder> openedFolders() const;

    CTvnShellSettings* GetTvnShellSettings() override;
    CTvnNodeList* GetTvnNodeList() override;
    CTvnFileMonitorManager* GetTvnFileMonitorManager() override;
    void RegisterActiveTransferWindow(QObject* window) override;
    void UnregisterActiveTransferWindow(QObject* window) override;
    void OnFrameWindowOpened(QObject* window) override;
    void OnFrameWindowClosed(QObject* window) override;
    void PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath) override;

protected:
    enum class Slot { Register, Unregister, Opened, Closed };
    // Called under the host's mutex after slots 4-7 were counted.
    virtual void windowNotified(Slot, QObject*) {}
    // Called after a post or send was recorded, without the mutex held.
    virtual void deliver(uint, quintptr, qintptr, bool) {}

    mutable std::mutex m_mutex;

private:
    void notify(Slot slot, QObject* window);
    void record(uint message, quintptr wParam, qintptr lParam, bool send);

    const int m_resourceFlag;
    CTvnShellSettings* m_settings = nullptr;
    CTvnNodeList* m_nodes = nullptr;
    CTvnFileMonitorManager* m_monitor = nullptr;
    Counters m_counters;
    std::vector<Message> m_messages;
    std::vector<Folder> m_folders;
};

// A recording stand-in for the main program's side of the core binding (resource
// flag 0). The running-transfer list behaves as the main program's; posts and sends
// are recorded and delivered to every frame added with addFrame() as
// platform::MessageEvent.
class TestHost : public RecordingHost {
public:
    TestHost() : RecordingHost(0) {}

    void setSyncManager(CTvnSyncManager* manager);

    // Top-level frames that receive PostMessageToAllFrames/SendMessageToAllFrames.
    void addFrame(QObject* frame);
    void removeFrame(QObject* frame);

    std::vector<QObject*> activeTransferWindows() const;

    CTvnSyncManager* GetTvnSyncManager() override;

protected:
    void windowNotified(Slot slot, QObject* window) override;
    void deliver(uint message, quintptr wParam, qintptr lParam, bool send) override;

private:
    CTvnSyncManager* m_sync = nullptr;
    std::vector<QObject*> m_transferWindows;
    std::vector<std::pair<QObject*, platform::WindowHandle>> m_frames;
};
