#pragma once

#include <QString>

#include <memory>

class CTvnComnManager;
class CTvnSyncManager;
class QObject;
class CTvnFileSystemService;
class CTvnNode;
class CTvnNodeList;
struct PropertyItem;

// What the explorer views need of the frame that holds them and of the
// application behind it. The explorer frame implements it; tests use a recording
// double (tests/support/FakeShellViewHost.h). Every call comes on the GUI thread.
class ITvnShellViewHost {
public:
    // Icons of the message boxes the views ask through Ask().
    enum class AskIcon { Information, Exclamation, Question, Error };
    // Buttons, and the answers Ask() gives back.
    enum AskButtons : int { Ok = 0, YesNo = 1, YesNoCancel = 2, OkCancel = 3 };
    enum AskAnswer : int { AnswerOk = 1, AnswerCancel = 2, AnswerYes = 6, AnswerNo = 7 };

    virtual ~ITvnShellViewHost() = default;

    // ---- the frame's services ----
    // The frame's own file-system service (its listings are aborted per frame).
    virtual CTvnFileSystemService* GetFileSystemService() = 0;
    // The node the frame shows, or null while it shows the node list.
    virtual std::shared_ptr<CTvnNode> GetCurrentNode() = 0;
    // The application's node list.
    virtual CTvnNodeList* GetNodeList() = 0;
    virtual bool IsFrameVisible() = 0;

    // ---- the frame's bars ----
    virtual void SetStatusBarText(int pane, const QString& text) = 0;
    // "Browsing..." after a delay while a listing runs.
    virtual void StartActivityIndicator() = 0;
    virtual void StopActivityIndicator() = 0;
    // Reload button: true = the folder is not listed (offer a reload).
    virtual void SetReloadButtonState(bool unlisted) = 0;
    virtual void SetAddress(const QString& path) = 0;
    // The view mode changed: the frame checks its View menu items (32997, 32800..32803).
    virtual void OnViewModeChanged(int mode) = 0;

    // ---- navigation ----
    // Posts ID_TVN_REFRESH to the frame: the current folder is listed again.
    virtual void PostRefresh() = 0;
    virtual bool ShowNodeFolder(const QString& title, const QString& path) = 0;
    virtual void ShowNodeList() = 0;
    // Opens another explorer frame at (title, path).
    virtual void OpenNewFolder(const QString& title, const QString& path) = 0;
    // The user cancelled the login asked after a refusal: the frame closes as the
    // user's close would (the only frame hides on the node list).
    virtual void OnReLoginCancelled() = 0;
    // The login given again after a refusal differs from the node's: the node-list
    // view's login change (which may give the node a new title).
    virtual bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login) = 0;
    // An online-disk account was added: when the application's sync manager runs,
    // the node gets its notification and sync-root monitors and its local sync
    // folder, so it syncs without a restart.
    virtual void OnAccountNodeAdded(const std::shared_ptr<CTvnNode>& node) = 0;
    // A modal dialog of the view ended with result 8 (the program closed it):
    // WM_TVN_CLOSE_FRAME.
    virtual void PostCloseFrame() = 0;
    // Items were dropped or pasted into the view: its frame becomes the
    // application's main frame.
    virtual void MakeMainFrame() = 0;

    // Posts a command to the application's main window (tool windows: 33075, 33097).
    virtual void PostAppCommand(int id) = 0;
    // Whether the application's rule allows such a command (its tool window exists).
    virtual bool IsAppCommandEnabled(int id) = 0;

    // ---- action batches of the frame ----
    // A batch of the view started: the frame's running batch count goes up and the
    // frame joins the application's running transfers.
    virtual void OnBatchStarted() = 0;
    // It ended: the count goes down unless it is 0, the frame leaves the running
    // transfers and `manager` goes back to the frame's idle pool.
    virtual void OnBatchFinished(CTvnComnManager* manager) = 0;
    // An idle action manager of the frame (busy until its batch ends); null when
    // the frame has none to give.
    virtual CTvnComnManager* GetIdleTvnComnManager() = 0;
    // The window a batch's refresh action posts ID_TVN_REFRESH to (the frame).
    virtual QObject* GetRefreshWindow() = 0;

    // ---- the folder view's other destinations ----
    // Shows the node's trash; false when it cannot be shown.
    virtual bool ShowNodeTrash(const QString& title) = 0;
    // The application's sync manager, or null.
    virtual CTvnSyncManager* GetSyncManager() = 0;
    // Starts a sync of the node's sync folder ("") or of a remote sub-folder.
    virtual bool StartNodeSync(const std::shared_ptr<CTvnNode>& node, const QString& subPath) = 0;
    // A listed folder's local copy is out of date: asks the application's control
    // window to sync it (WM_TVN_START_SYNC with the node title and the folder),
    // without waiting.
    virtual void PostStartSync(const QString& title, const QString& folder) = 0;

    // Opens (or raises) the frame's property dialog: of `node` (null: the frame's
    // node) on page `page`, or with `item` of that item in `folderPath`.
    virtual void ShowPropertyDialog(const QString& /*folderPath*/, const std::shared_ptr<CTvnNode>& /*node*/,
                                    const PropertyItem* /*item*/, int /*page*/)
    {
    }

    // ---- application state ----
    // Before a node is given a new title or login, deleted or its cache cleared:
    // the application's pending online checks are dropped and the running one is
    // aborted. True when some were pending.
    virtual bool CancelPendingOnlineChecks() { return false; }
    virtual bool IsTransferInProgress() = 0;
    virtual bool IsSyncInProgress() = 0;
    virtual int GetTopLevelFrameCount() = 0;
    virtual bool IsSingleVisibleFrame() = 0;

    // ---- transfer workers ----
    // The frame of the view items were last dragged or copied from, while it is
    // still a window; null otherwise. Its questions are asked through it.
    virtual QObject* GetTransferSourceFrame() = 0;
    // A transfer worker counts as a running batch of the frame while it runs; the
    // count never goes below 0.
    virtual void RaiseRunningBatchCount() = 0;
    virtual void LowerRunningBatchCount() = 0;

    // A message box owned by the frame, captioned with the product name; blocks
    // until answered; returns an AskAnswer.
    virtual int Ask(int textId, const QString& text, AskButtons buttons, AskIcon icon) = 0;
};
