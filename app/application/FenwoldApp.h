#pragma once

#include "app/application/AppOnlineQueue.h"
#include "app/application/AppServices.h"
#include "app/application/AutoBackupHost.h"
#include "app/application/DlgUpdater.h"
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
#include <set>
#include <vector>

class CAppSyncControl;
class CFileSearchFrame;
class CDlgProgress;
class CTvnSyncProgressDlg;
class ProgressProxy;
class CTvnAutoBackupDlg;
class CTvnAutoBackupScheduler;
class CTvnFileMonitorManager;
class CTvnShellSettings;
class CTvnNodeList;
class QWidget;
namespace platform {
class NamedMutex;
class SharedMemory;
}
class CTvnNode;
struct CTvnStorageInfo;
struct CTvnDiskOemInfo;

// Makes the tool window of a kind (once per process; the window hides when closed).
using ToolWindowMaker = std::function<QWidget*()>;
// Told each time the window of a kind was opened (shown and raised), with the
// title of the main explorer window's node (empty on the node list).
using ToolWindowOpened = std::function<void(QWidget* window, const QString& mainNodeTitle)>;
// Registers the maker of a tool-window kind for this process; kinds without one
// have their commands disabled.
void RegisterToolWindowKind(ToolWindowKind kind, ToolWindowMaker make, ToolWindowOpened opened = {});
// Registers the core library's tool windows this program has (search, backup).
void RegisterCoreToolWindows();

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
                    public ICtrlWndHost,
                    public IAutoBackupHost {
    Q_OBJECT
public:
    explicit CFenwoldApp(QObject* parent = nullptr);
    ~CFenwoldApp() override;

    // Start-up as far as the program has it; false ends the program with
    // ExitCode() (0 when the request went to a running first instance).
    bool InitInstance(const QStringList& arguments);
    int ExitInstance();
    int ExitCode() const { return m_exitCode; }

    // Start-up steps that can fail (and where tests make one fail).
    enum StartupStep {
        STEP_BASE = 1, STEP_CORE_LIB = 2, STEP_OBJECTS = 3, STEP_LOG = 4, STEP_FORMATS = 6, STEP_PROFILE = 7,
        STEP_TEMPLATE = 8, STEP_COMMAND_LINE = 9, STEP_LOAD_NODES = 10, STEP_LOAD_OEM_INFO = 11,
        STEP_HAND_OVER = 12, STEP_INSTANCE = 13, STEP_FIRST_FRAME = 14, STEP_CONTROL_WINDOW = 15,
        STEP_SHOW_FRAME = 16, STEP_TRACK_INSTANCE = 17, STEP_ONLINE = 18, STEP_FIRST_VIEW = 19,
        STEP_FILE_MONITOR = 20, STEP_SYNC_PROGRESS = 21, STEP_SYNC_MANAGER = 22, STEP_COPY_HOOK = 23,
        STEP_AUTO_BACKUP = 24, STEP_UPDATE_CHECK = 25
    };
    // Tests: a step for which this returns true fails as if its object had failed.
    void SetStartupFailureHook(std::function<bool(int step)> fail) { m_failStep = std::move(fail); }
    // Tests: told the name of each engine or object as shutdown stops or deletes it
    // ("copyhook", "online", "filemonitor", "sync", "syncprogress", "updater",
    // "scheduler", "ctrlwnd", "nodes", "settings").
    void SetShutdownTrace(std::function<void(const QString&)> trace) { m_shutdownTrace = std::move(trace); }
    // Information boxes (211 and the like); tests record them.
    void SetInformationHook(std::function<void(const QString&)> inform) { m_inform = std::move(inform); }
    // Warning boxes (an update not installed); tests record them.
    void SetWarningHook(std::function<void(const QString&)> warn) { m_warn = std::move(warn); }
    // What ends the event loop once the exit command passed its checks (default: quit).
    void SetQuitHook(std::function<void()> quit) { m_quit = std::move(quit); }
    // Makes the update dialog (default: a CDlgUpdater on the update server).
    using UpdaterFactory = std::function<std::unique_ptr<CDlgUpdater>(bool silent, QWidget* owner, IUpdaterHost* host)>;
    void SetUpdaterFactory(UpdaterFactory factory) { m_updaterFactory = std::move(factory); }
    // The random source of the backup countdowns (default: the global generator).
    void SetRandomSource(std::function<unsigned()> random) { m_random = std::move(random); }
    // Makes the automatic-backup runners (default: the real ones).
    void SetBackupRunnerFactory(std::function<std::unique_ptr<CTvnAutoBackupDlg>(CTvnAutoBackupScheduler*)> factory)
    {
        m_runnerFactory = std::move(factory);
    }
    // The access-ticket list, once it exists (null: none, the exit check is skipped).
    void SetTicketListWindow(ITicketListWindow* window) { m_ticketList = window; }

    // Application commands (ID_EXIT_APPLICATION, ID_CHECK_FOR_UPDATES, links, tool windows).
    void OnExitApplication();
    // ID_NEW_WINDOW: another explorer window showing what the active one shows.
    void OnNewWindow();
    void OnCheckForUpdates();
    void OnServiceLink(int id);
    // The update rule of an application command: whether it is enabled now.
    bool IsCommandEnabled(int id) const override;
    bool IsClosing() const { return m_closing; }
    // SIGTERM, SIGINT or SIGHUP: the program ends without questions (GUI thread).
    void OnTerminationSignal(int signal);
    // A termination signal came (also during start-up): the program does not run on.
    bool IsTerminated() const { return m_terminated; }
    // Without a notification icon nothing shows the program once its last window
    // is closed: that close is the exit command.
    bool HasNotificationIcon() const;
    // Deletes every explorer frame and tool window (the end of the program, before
    // ExitInstance).
    void DestroyAllFrames();
    // Opens (once per process) or re-shows the tool window of that kind; null when
    // the kind has no window in this program.
    QWidget* OpenFrameWnd(ToolWindowKind kind);
    // ID_FIND_FILES: the search window, raised, with the main frame's current node
    // chosen; null when it cannot be made.
    CFileSearchFrame* OnFindFiles();
    // The explorer's search box: as OnFindFiles, then the query is set and the
    // search starts; false when none started (a search still runs, nothing to search).
    bool FindFiles(const QString& query);
    // The search window once it was opened, else null (the explorer frames ask it
    // whether a search runs).
    CFileSearchFrame* GetSearchWindow() const;
    // ID_BACKUP_TOOL: the backup window, raised, on the main frame's current node
    // when it is a device of the account (else on "All nodes").
    void OnBackupTool();

    CTvnAutoBackupScheduler* GetAutoBackupScheduler() const { return m_scheduler.get(); }
    CDlgUpdater* GetUpdateDialog() const { return m_updater.get(); }
    IUpdaterHost* GetUpdaterHost() { return m_updaterHost.get(); }

    // The copy-hook record shared with the file-manager extension.
    static constexpr std::size_t COPY_HOOK_SIZE = 1072;
    bool CreateCopyHookExtMMF();
    // The record, locked (at most 1000 ms); null when it cannot be had.
    unsigned char* LockCopyHookExtMMF();
    void UnlockCopyHookExtMMF();
    // Zeroes the record; `release` also drops the drag or clipboard source kept for it.
    void ClearCopyHookExtMMF(bool release);
    // The last drag or clipboard source: kept here, never in the shared record.
    void SetCopyHookDataObject(std::shared_ptr<QObject> source) { m_copyHookDataObject = std::move(source); }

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
    CTvnFileMonitorManager* GetTvnFileMonitorManager() override { return m_fileMonitor.get(); }
    CTvnSyncManager* GetTvnSyncManager() override { return m_syncManager.get(); }
    void RegisterActiveTransferWindow(QObject* window) override;
    void UnregisterActiveTransferWindow(QObject* window) override;
    void OnFrameWindowOpened(QObject*) override {}
    void OnFrameWindowClosed(QObject*) override {}
    void PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam) override;
    void OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath) override;

    CTvnCtrlWnd* GetControlWindow() const { return m_ctrlWnd.get(); }
    // The sync progress window, and what the sync engine's thread drives it through.
    CDlgProgress* GetSyncProgressDialog() const { return m_syncProgress.get(); }
    CTvnSyncProgressDlg* GetSyncProgressWindow() const;
    bool IsTransferInProgress() const;
    // As OpenNewFolder with the node's title, without bringing the window forward.
    void OpenNodeInNewFrame(const CTvnNode& node, const QString& remotePath);
    bool StartNodeSync(const CTvnNode& node, const QString& subPath, bool silent, bool force);

    // Queuing online work.
    void UpdateTvnNodeOnlineStatus();
    void UpdateTvnNodeOfflineCache(const QString& nodeTitle);
    void UpdateTvnNodeStorageSize(const QString& nodeTitle);
    void UpdateTvnNodeOemInfo();
    // Before a node changes: the pending checks are dropped, the running one
    // aborted; true when some were pending.
    bool CancelPendingOnlineChecks();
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

    // IAutoBackupHost
    std::shared_ptr<CTvnNode> LookupNode(const QString& title) override;
    bool AskContinueAbnormalBackup() override;
    void DeleteTempBackupArchives() override;
    QString ComputerName() override;
    unsigned Random() override;
    ITvnShellCoreClientInterface* CoreClient() override { return this; }
    std::unique_ptr<ITvnBackupTransfer> MakeBackupTransfer() override;

    // The hand-over at start-up ("/eai <name>").
    bool LoadAccountInfoFromShmem(const QString& name);
    // A request a later start forwarded (ID_TVN_OPEN_SHORTCUT / ID_TVN_OPEN_NEW_WINDOW).
    void OnForwardedRequest(const CInstanceChecker::Request& request);
    // ID_TVN_OPEN_SHORTCUT: opens the pending forwarded address.
    void OpenShortcut();

protected:
    bool event(QEvent* event) override;

private:
    class UpdaterHost;
    bool initInstance(const QStringList& arguments);
    void openFrame(const QString& nodeTitle, const QString& remotePath, bool bringToFront);
    void onPushNotice(const QString& nodeTitle, const QString& source, const QString& message, bool syncNotice,
                      int globalSync, int suspended);
    void postFileMonitor(uint message, const std::shared_ptr<CTvnFileMonitor>& monitor);
    void showError(const QString& text);
    void reportUnusableFolder(const QString& folder);
    bool stepFails(int step) const { return m_failStep && m_failStep(step); }
    bool failStep(int step, const QString& fatalLine);
    void traceStop(const char* what);
    void destroyMainFrame();
    // Runs `work` on the main thread (at once when called there).
    void onMainThread(std::function<void()> work);

    std::unique_ptr<CTvnShellSettings> m_ownSettings;
    std::unique_ptr<CTvnNodeList> m_ownNodes;
    CTvnShellSettings* m_settings = nullptr;
    CTvnNodeList* m_nodes = nullptr;
    std::unique_ptr<CTvnFileMonitorManager> m_fileMonitor;
    std::unique_ptr<CTvnSyncManager> m_syncManager;
    std::unique_ptr<CAppSyncControl> m_ownSync;
    std::unique_ptr<CDlgProgress> m_syncProgress;
    std::unique_ptr<ProgressProxy> m_syncProgressProxy;
    std::unique_ptr<CTvnAutoBackupScheduler> m_scheduler;
    std::unique_ptr<CDlgUpdater> m_updater;
    std::unique_ptr<IUpdaterHost> m_updaterHost;
    UpdaterFactory m_updaterFactory;
    std::function<std::unique_ptr<CTvnAutoBackupDlg>(CTvnAutoBackupScheduler*)> m_runnerFactory;
    std::unique_ptr<platform::NamedMutex> m_copyHookMutex;
    std::unique_ptr<platform::SharedMemory> m_copyHookMemory;
    bool m_copyHookLocked = false;
    std::shared_ptr<QObject> m_copyHookDataObject;
    ITicketListWindow* m_ticketList = nullptr;
    std::function<bool(int)> m_failStep;
    std::function<void(const QString&)> m_shutdownTrace;
    std::function<void(const QString&)> m_inform;
    std::function<void(const QString&)> m_warn;
    std::function<void()> m_quit;
    std::function<unsigned()> m_random;
    bool m_onlineStarted = false;
    bool m_silentUpdate = false;
    bool m_closing = false;
    bool m_terminated = false;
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

    // The online disks whose storage was asked for after their first answer.
    std::mutex m_storageAskedMutex;
    std::set<QString> m_storageAsked;
    mutable std::mutex m_transferMutex;
    std::vector<QObject*> m_transferWindows;
    bool m_logOpen = false;
    int m_exitCode = 0;
};
