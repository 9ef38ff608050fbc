#pragma once

#include "core/actions/TvnFileMonitor.h"
#include "core/foundation/MainProgramRequest.h"
#include "core/foundation/ShellCoreLib.h"
#include "platform/WindowMessage.h"
#include "shellext/ExtCoreFrames.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CTvnFileMonitorManager;
class CTvnNode;
class CTvnNodeList;
class CTvnShellSettings;
class QWidget;

namespace platform {
class StoppableThread;
}

namespace shellext {

class CTorvaneShellExtWnd;
struct CTvnExtRequest;

// The extension's application object, one per process: it binds the core library
// when a file manager's host loads the module (nothing when registration does), owns
// the settings, node list and opened-file monitor of the extension (no sync), the
// extension window and the core windows it opened, and counts what runs, so the host
// neither quits nor lets the module go while work it started is running.
class CTorvaneShellExtApp : public ITvnShellCoreClientInterface, public IMonitorManagerFileStatusCallback {
public:
    // The process's object (created on first use, never destroyed).
    static CTorvaneShellExtApp* GetApp();

    // Message boxes (GUI thread): the answer is IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7.
    enum class Icon { Information, Warning, Question };
    enum class Buttons { Ok, YesNo, YesNoCancel };
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    using MessageBoxFn = std::function<int(QWidget* owner, Icon icon, const QString& text, Buttons buttons)>;
    // Tests: replaces the boxes (an empty function restores QMessageBox).
    void SetMessageBox(MessageBoxFn box);
    int MessageBox(QWidget* owner, Icon icon, const QString& text, Buttons buttons);
    // Asks from any thread on the extension window's thread; `negative` when it
    // cannot be asked (no window, a stop).
    int AskOnGuiThread(Icon icon, const QString& text, Buttons buttons, int negative);

    // Tests: the makers of the core windows (default: the core library's own).
    void SetCoreFrameFactory(ExtCoreFrameFactory factory);

    // The host check: full work for the file manager's host, the base only for
    // registration, refused for anyone else. 1 on success.
    int InitInstance(const char* host);
    int ExitInstance();
    bool IsBound() const { return m_bound; }

    // ITvnShellCoreClientInterface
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

    // IMonitorManagerFileStatusCallback (monitor engine thread)
    void OnFileStatusNone(const std::shared_ptr<CTvnFileMonitor>& monitor) override;
    void OnFileStatusOpened(const std::shared_ptr<CTvnFileMonitor>& monitor) override;
    void OnFileStatusModified(const std::shared_ptr<CTvnFileMonitor>& monitor) override;
    void OnFileStatusClosed(const std::shared_ptr<CTvnFileMonitor>& monitor) override;
    void OnFileStatusClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor) override;

    // The extension window (one per process), made on first use; null when it
    // cannot be made. GUI thread.
    CTorvaneShellExtWnd* GetTvnExtWnd();
    // A command of a handler (`caller`, e.g. "CTvnShellContextMenuExt::CmdFindFiles"):
    // the request posted to the extension window; logged and dropped without one.
    static void PostExtRequest(const char* caller, uint message, int kind, const QString& nodeTitle,
                               const QString& remoteFolder, const QStringList& localPaths);
    CTorvaneShellExtWnd* ExistingExtWnd() const { return m_extWnd.get(); }
    // The host is asked to quit: false while something of ours runs (its progress
    // windows are raised with `prompt`); otherwise, with `prompt`, the answer about
    // files still open in local programs.
    bool CanCloseExplorerWindow(bool prompt);
    bool ConfirmExitWithOpenFiles();
    bool IsBackupRunning();
    // S_FALSE while the window, a core window or an upload runs (a manager of theirs
    // is busy), or a file is still watched, else the module's own rule. GUI thread.
    int DllCanUnloadNow();

    // The extension window's work (GUI thread).
    void OpenSearchWindow(const CTvnExtRequest& request);
    void OpenBackupWindow(const CTvnExtRequest& request);
    void OnFileUpload(const CTvnExtRequest& request);
    // The window goes: the monitor stops at once and is replaced on its next use.
    void StopMonitorForRestart();

    // Counters (tests and the close checks).
    int ExtWndCount() const { return m_extWndCount.load(); }
    int SearchFrameCount() const { return m_searchCount.load(); }
    int BackupFrameCount() const { return m_backupCount.load(); }
    IExtSearchFrame* SearchFrame() const { return m_searchFrame.get(); }
    IExtBackupFrame* BackupFrame() const { return m_backupFrame.get(); }
    // Tests: waits for the upload threads started so far.
    void WaitForUploads();

    // The remote folder uploads go to: the target confined to the node's area (a
    // target with an empty, "." or ".." segment, or outside the node's root, becomes
    // the root). Ends in '/'.
    static QString ConfineTargetFolder(const CTvnNode& node, const QString& target);
    // The node's area: its root folder, "/iCloud/" or "/MyStorage/" by device type.
    static QString NodeRootFolder(const CTvnNode& node);
    // The main program's request to open a folder of a node; none for node types
    // that have none.
    static std::optional<MainProgramRequest::Request> OpenFolderRequest(const CTvnNode& node, const QString& remotePath);
    // Hands `message` to the running main program over the local channel; when none
    // runs, starts `program` without arguments and sends it once the program
    // listens (retried for up to 10 s of the clock; the host stays meanwhile).
    void HandToMainProgram(const QString& program, const platform::ChannelMessage& message);

private:
    CTorvaneShellExtApp();
    std::atomic<int>* counterOf(QObject* window);
    void destroyWindows();
    // The core window of that kind (made on first use, once per process) and whether
    // it showed already; null when it cannot be made.
    IExtCoreFrame* OpenFrameWnd(bool search, bool& wasVisible);

    bool m_bound = false;
    std::unique_ptr<CTvnNodeList> m_nodes;
    std::unique_ptr<CTvnShellSettings> m_settings;
    std::unique_ptr<CTvnFileMonitorManager> m_monitor;
    std::atomic<bool> m_monitorRestart{false};
    std::unique_ptr<CTorvaneShellExtWnd> m_extWnd;
    std::unique_ptr<IExtSearchFrame> m_searchFrame;
    std::unique_ptr<IExtBackupFrame> m_backupFrame;
    std::atomic<int> m_extWndCount{0};
    std::atomic<int> m_searchCount{0};
    std::atomic<int> m_backupCount{0};
    std::atomic<int> m_handOvers{0}; // requests waiting for a main program that starts
    static constexpr std::chrono::milliseconds kHandOverPatience{10000};
    static constexpr std::chrono::milliseconds kHandOverRetry{100};
    // Guards the window and frame pointers against the counting threads.
    std::recursive_mutex m_lock;
    std::mutex m_objectsLock;
    std::vector<std::unique_ptr<platform::StoppableThread>> m_uploads;
    ExtCoreFrameFactory m_frames;
    bool m_framesSet = false;
    MessageBoxFn m_box;
    platform::WindowHandle m_gui; // the application object: questions from other threads
};

} // namespace shellext
