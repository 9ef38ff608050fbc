#pragma once

#include "app/application/AppOnlineQueue.h"
#include "app/application/AppServices.h"
#include "app/application/FenwoldCommandLineInfo.h"
#include "app/application/InstanceChecker.h"
#include "app/application/ShellFrameInterfaces.h"
#include "app/application/TvnCtrlWnd.h"
#include "app/application/TvnMultiTopApp.h"
#include "app/application/TvnOnlineAction.h"
#include "app/application/TvnOnlineManager.h"
#include "core/actions/INotificationMonitorCallback.h"
#include "core/actions/ITvnSyncManagerProvider.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnSyncManagerInterfaces.h"
#include "core/foundation/ShellCoreLib.h"
#include "platform/WindowMessage.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CTvnShellSettings;
class CTvnNodeList;
class CTvnNode;
struct CTvnStorageInfo;
struct CTvnDiskOemInfo;

// The main program's application object: the core library's host (settings, node
// list, monitors, frames), the receiver of the engines' callbacks, the frame list,
// the command line and single instance, and the control window with the
// notification icon. It lives on the main thread; the callbacks come from engine
// threads and reach windows only by posting.
class CFenwoldApp : public QObject,
                    public CTvnMultiTopApp,
                    public ITvnShellCoreClientInterface,
                    public CTvnOnlineActionCheckOnline::ICallback,
                    public CTvnOnlineActionUpdateOfflineCache::ICallback,
                    public CTvnOnlineActionCheckStorage::ICallback,
                    public CTvnOnlineActionCheckOemInfo::ICallback,
                    public IMonitorManagerFileStatusCallback,
                    public ITvnSyncManagerProvider,
                    public ISyncManagerSyncOperationCallback,
                    public ISyncManagerSyncActionCallback,
                    public INotificationMonitorCallback,
                    public ICtrlWndHost {
    Q_OBJECT
public:
    explicit CFenwoldApp(QObject* parent = nullptr);
    ~CFenwoldApp() override;

    // Start-up as far as the program has it; false ends the program with
    // ExitCode() (0 when the request went to a running first instance).
    bool InitInstance(const QStringList& arguments);
    int ExitInstance();
    int ExitCode() const { return m_exitCode; }

    // Pieces the start-up makes; tests set their own before or instead of it.
    void SetShellSettings(CTvnShellSettings* settings) { m_settings = settings; }
    void SetNodeList(CTvnNodeList* nodes) { m_nodes = nodes; }
    void SetFrameFactory(ITvnShellFrameFactory* factory) { m_frameFactory = factory; }
    void SetOnlineQueue(IAppOnlineQueue* queue) { m_online = queue; }
    void SetSyncControl(IAppSyncControl* sync) { m_sync = sync; }
    void SetEventLogWindow(IEventLogWindow* window) { m_eventLog = window; }
    // Creates the control window with this tray backend (the Qt one when null).
    void CreateControlWindow(std::unique_ptr<ITrayBackend> tray = {});
    // Questions asked with Yes/No (string 2108); tests script the answer.
    void SetQuestionHook(std::function<bool(const QString&)> ask) { m_ask = std::move(ask); }

    // ITvnShellCoreClientInterface
    CTvnShellSettings* GetTvnShellSettings() override { return m_settings; }
    CTvnNodeList* GetTvnNodeList() override { return m_nodes; }
    CTvnFileMonitorManager* GetTvnFileMonitorManager() override { return m_fileMonitor; }
    CTvnSyncManager* GetTvnSyncManager() override { return m_syncManager; }
    void RegisterActiveTransferWindow(QObject* window) override;
    void UnregisterActiveTransferWindow(QObject* window) override;
    void OnFrameWindowOpened(QObject*) override {}
    void OnFrameWindowClosed(QObject*) override {}
    void PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath) override;

    CTvnCtrlWnd* GetControlWindow() const { return m_ctrlWnd.get(); }
    bool IsTransferInProgress() const;
    // As OpenNewFolder with the node's title, without bringing the window forward.
    void OpenNodeInNewFrame(const CTvnNode& node, const QString& remotePath);
    bool StartNodeSync(const CTvnNode& node, const QString& subPath, bool silent, bool force);

    // Queuing online work.
    void UpdateTvnNodeOnlineStatus();
    void UpdateTvnNodeOfflineCache(const QString& nodeTitle);
    void UpdateTvnNodeStorageSize(const QString& nodeTitle);
    void UpdateTvnNodeOemInfo();
    // Asks the control window to synchronise the whole node. Any thread.
    void PostStartSync(const QString& nodeTitle);
    // A change of the node made on another computer. Any thread.
    void OnNodeChangedElsewhere(const QString& nodeTitle, const QString& noticeText);

    // Online-status callbacks (engine thread): owned copies are posted to the frames
    // (the records are valid only during the call; null records post nothing).
    void OnTvnNodeOnlineStatusChanged(const QString& nodeTitle, int state) override;
    void OnUpdateOfflineCacheActionStart(QString nodeTitle) override;
    void OnUpdateOfflineCacheActionFinish(QString nodeTitle, int result) override;
    void OnTvnNodeCheckStorage(const QString& nodeTitle, const CTvnStorageInfo* storage) override;
    void OnTvnNodeCheckOemInfo(const CTvnDiskOemInfo* info) override;

    // IMonitorManagerFileStatusCallback (file monitor engine thread)
    void OnFileStatusNone(const std::shared_ptr<CTvnFileMonitor>&) override {}
    void OnFileStatusOpened(const std::shared_ptr<CTvnFileMonitor>&) override {}
    void OnFileStatusModified(const std::shared_ptr<CTvnFileMonitor>&) override {}
    void OnFileStatusClosed(const std::shared_ptr<CTvnFileMonitor>& monitor) override;
    void OnFileStatusClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor) override;

    // Sync callbacks (sync engine thread)
    void OnSyncOperationStart(QString title) override;
    void OnSyncOperationFinish(QString title) override;
    void OnSyncActionSuccess(CTvnSyncAction*) override;
    void OnSyncActionAborted(CTvnSyncAction*) override;
    void OnSyncActionFailure(CTvnSyncAction*) override;

    // INotificationMonitorCallback (one push thread per node)
    void OnNotifyMonitorRegisterError(const QString& nodeTitle) override;
    void OnNotifyMonitorConnected(const QString& nodeTitle) override;
    void OnNotifyMonitorConnectError(const QString& nodeTitle) override;
    void OnNotifyMonitorDisconnected(const QString& nodeTitle) override;
    void OnNotifyMonotorNotificationSync(const QString& nodeTitle, const QString& source, const QString& message,
                                         int globalSync, int suspended) override;
    void OnNotifyMonitorNotificationNotify(const QString& nodeTitle, const QString& source, const QString& message,
                                           int globalSync, int suspended) override;

    // ICtrlWndHost
    std::vector<MenuNode> LoadMenuNodes() override;
    bool IsSyncInProgress() override;
    bool IsExitEnabled() override { return !IsTransferInProgress(); }
    void StartNodeSyncByTitle(const QString& title, const QString& subPath, bool silent, bool force) override;
    ITvnShellFrame* GetMainFrame() override { return CTvnMultiTopApp::GetMainFrame(); }

    // The hand-over at start-up ("/eai <name>").
    bool LoadAccountInfoFromShmem(const QString& name);
    // A request a later start forwarded (ID_TVN_OPEN_SHORTCUT / ID_TVN_OPEN_NEW_WINDOW).
    void OnForwardedRequest(const CInstanceChecker::Request& request);
    // ID_TVN_OPEN_SHORTCUT: opens the pending forwarded address.
    void OpenShortcut();

protected:
    bool event(QEvent* event) override;

private:
    void openFrame(const QString& nodeTitle, const QString& remotePath, bool bringToFront);
    void onPushNotice(const QString& nodeTitle, const QString& source, const QString& message, bool syncNotice,
                      int globalSync, int suspended);
    void postFileMonitor(uint message, const std::shared_ptr<CTvnFileMonitor>& monitor);
    void showError(const QString& text);
    // Runs `work` on the main thread (at once when called there).
    void onMainThread(std::function<void()> work);

    std::unique_ptr<CTvnShellSettings> m_ownSettings;
    std::unique_ptr<CTvnNodeList> m_ownNodes;
    CTvnShellSettings* m_settings = nullptr;
    CTvnNodeList* m_nodes = nullptr;
    CTvnFileMonitorManager* m_fileMonitor = nullptr;
    CTvnSyncManager* m_syncManager = nullptr;
    IAppOnlineQueue* m_online = nullptr;
    CTvnOnlineManager m_onlineManager;
    std::unique_ptr<CAppOnlineQueue> m_ownOnline;
    IAppSyncControl* m_sync = nullptr;
    ITvnShellFrameFactory* m_frameFactory = nullptr;
    IEventLogWindow* m_eventLog = nullptr;
    std::function<bool(const QString&)> m_ask;

    CInstanceChecker m_instanceChecker;
    std::optional<CInstanceChecker::Request> m_forwarded; // the one pending forwarded request
    std::unique_ptr<CTvnCtrlWnd> m_ctrlWnd;
    platform::WindowHandle m_ctrlHandle;
    platform::WindowHandle m_self;

    mutable std::mutex m_transferMutex;
    std::vector<QObject*> m_transferWindows;
    bool m_logOpen = false;
    int m_exitCode = 0;
};
