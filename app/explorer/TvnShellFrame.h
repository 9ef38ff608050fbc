#pragma once

#include "app/application/AppMessages.h"
#include "app/application/ShellFrameInterfaces.h"
#include "app/dialogs/DlgProperty.h"
#include "app/explorer/ExplorerCommands.h"
#include "app/explorer/FrameBars.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/TvnFileThumbManager.h"
#include "core/foundation/TvnNodeProperty.h"
#include "core/foundation/shared/CopyHookRecord.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "platform/WindowMessage.h"

#include <QDialog>
#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class CAddressBar;
class CDlgActivityIndicator;
class CDlgUsedDiskSpace;
class CStatusBarEx;
class CTvnShellView;
class CTvnShellViewFolder;
class CTvnShellViewNode;
class CTvnShellViewTrash;
class ITvnShellFrameApp;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QStackedWidget;
class QToolBar;

// The frame's menu bar as data: popups with their items, built into QMenus by
// CTvnShellFrame and inspected by tests as built. An item with id 0 and no
// children is a separator; one with children is a popup (greyed while none of its
// items is enabled).
struct FrameMenuItem {
    int id = 0;     // command id (0 for popups and separators)
    int textId = 0; // program string of the text
    std::vector<FrameMenuItem> items;
};

namespace ShellFrame {
inline constexpr int ID_ACCOUNT_SETTINGS = 32981;
inline constexpr int ID_ABOUT = 32982;
// A dialog of the frame ended with result 8: the frame closes without asking.
inline constexpr uint WM_TVN_CLOSE_FRAME = platform::WM_APP + 2051;
// The extension's host took the placeholder of a drag or clipboard copy: download
// into the folder it wrote into the copy-hook record / delete the sources.
using TransferData::WM_TVN_COPYHOOK_TRANSFER;
using TransferData::WM_TVN_COPYHOOK_DELETE;
inline constexpr int INDICATOR_DELAY_MS = 3000;

// Menu 128 as this window has it: File, Edit, View and Help.
const std::vector<FrameMenuItem>& MainMenu();
// The key shown beside a menu item (the views take these keys while their list
// has the focus; edit controls keep their own); empty for none.
QKeySequence CommandShortcut(int id);
// The view command an edit command of the frame stands for (32909 -> 33014,
// 32910 -> 33015, 32911 -> 33016, 32914 -> 33077, 32959 -> 33078), 0 for others.
int ViewEditCommand(int frameId);

// What a close of the frame leads to (WM_CLOSE, the window's close box, a
// cancelled re-login).
enum class CloseStep {
    HideOnNodeList, // the only frame: hidden and back on the node list; the program runs on
    ExitApplication, // the only frame without a notification icon: the exit command, with its questions
    RaiseProgress,  // a batch of this frame runs: its progress windows come to the front
    Refuse,         // the only frame while the program transfers: nothing happens
    Confirm,        // the only frame: ask about files open in local programs, then close
    Close,          // closes
};
// Whether the application's rule leaves a command enabled (no rule: enabled).
bool AppAllows(ITvnShellFrameApp& app, int id);
// Without a notification icon a hidden program could not be reached again.
CloseStep DecideClose(bool onlyFrame, bool appExiting, int batchCount, bool appTransfers,
                      bool notificationIcon = true);

// The window title: "<product> - <node title>:<path>", the product alone without a node.
QString WindowTitle(const QString& nodeTitle, const QString& path);
// The folder a path stands for: "" and "/" the node's root folder; a path always
// begins and ends with '/'.
QString FolderPath(const QString& rootDir, const QString& path);
} // namespace ShellFrame

// The explorer window: the node list, or one folder of one node, in one frame.
// Holds the current node, the views (only the active one shown), the menu bar and
// the status bar, the activity indicator and the frame's action managers.
// Registers itself with the application's frame list when made and leaves it when
// destroyed; the only frame is hidden instead of closed. GUI thread.
class CTvnShellFrame : public CTvnComnManagerFrame,
                       public ITvnShellFrame,
                       public ITvnShellViewHost,
                       public IPropertyDialogHost,
                       public IActivityIndicatorCallback {
    Q_OBJECT
public:
    explicit CTvnShellFrame(ITvnShellFrameApp& app, QWidget* parent = nullptr);
    ~CTvnShellFrame() override;

    // ---- ITvnShellFrame ----
    QObject* FrameWindow() override { return this; }
    QString GetCurrentNodeTitle() const override;
    bool IsFrameVisible() const override { return isVisible(); }
    void ShowFrame(bool show) override;
    void ShowNodeList() override;
    bool ShowNodeFolder(const QString& nodeTitle, const QString& remotePath) override;
    bool ConfirmExit() override;
    QObject* GetActiveView() override;
    ShownView GetShownView() const override;
    void ShowNodeListAs(int sortColumn, int sortOrder, int viewMode) override;

    // ---- the frame's own operations ----
    // Lists again the folder the address names, in the folder view.
    bool ListCurrentFolder();
    void SetAddress(const QString& path, bool trash);
    QString GetAddress() const { return m_address; }
    void AbortListing();
    void ReLogin();
    bool CheckClipboard() const;
    // Runs a command as the menu would: the active view first, then the frame, then
    // the application.
    void RunCommand(int id);
    // The update rule of a command (the same routing).
    CommandState UpdateCommandState(int id) const;
    int GetRunningBatchCount() const { return m_batchCount.load(); }
    // The About box, modal; ended by the program (8) it closes the frame.
    void ShowAbout();
    QDialog* AboutDialog() const { return m_about.data(); }

    // ---- the bars ----
    // Shows the upper tool bar of the current node's kind and the lower one;
    // false hides them all (the main band stays).
    void ShowToolBars(bool show);
    // The online disk's used-space bar shows the current node's figures.
    void UpdateUsedSpaceBar();
    // The Help menu's service items (password reset, the service's links) from the
    // client options, before "About".
    void UpdateHelpMenu();
    // The slider goes to width / 4; unless `noApply`, the folder or trash view
    // shown takes the size.
    void SetThumbnailSlider(int width, int height, bool noApply);
    // Shows the slider where thumbnails are drawn, hides it elsewhere.
    void UpdateThumbnailSliderState() override;
    // One level up: the parent folder, the node list from a node's root.
    void GoUp();
    // A fixed folder of the current node; back where the window was when it fails.
    bool OpenSpecialFolder(const QString& path);
    // An address typed into the address bar: "title:path", a node's title, or a
    // path of the current node (the trash's name opens the online disk's trash).
    void NavigateToAddress(const QString& text);
    // The address bar's entry at `index` was picked.
    void OnAddressPicked(int index);
    void FocusAddressBar();
    // Commands of the bars (11004 to 11047).
    static bool IsBarCommand(int id);
    QToolBar* ToolBar(FrameBars::UpperBar bar) const;
    QToolBar* LowerToolBar() const { return m_lowerBar; }
    QToolBar* MainBand() const { return m_mainBand; }
    CAddressBar* AddressBar() const { return m_addressBar; }
    QLineEdit* SearchBox() const { return m_searchBox; }
    QSlider* ThumbnailSlider() const { return m_slider; }
    CDlgUsedDiskSpace* UsedSpaceBar() const { return m_usedSpace; }
    QMenu* ViewDropDown() const { return m_viewMenu; }
    // The reload button's state: true while the place shown is not listed.
    bool IsReloadUnlisted() const { return m_reloadUnlisted; }
    // The property dialogs by key ("<node title>[<folder path><name>]:<n>").
    void CloseAllPropertyDialogs();
    CDlgProperty* PropertyDialog(const QString& key) const;
    int PropertyDialogCount() const { return static_cast<int>(m_propertyDialogs.size()); }

    CTvnShellView* ActiveView() const { return m_activeView; }
    CTvnShellViewNode* NodeView() const { return m_nodeView; }
    CTvnShellViewFolder* FolderView() const { return m_folderView; }
    CTvnShellViewTrash* TrashView() const { return m_trashView; }
    QMenu* MenuOf(int popupTextId) const;
    QAction* ActionOf(int id) const;
    QString StatusText(int pane) const;
    CDlgActivityIndicator* ActivityIndicator() const { return m_indicator; }

    // Message boxes: tests script the answer (textId -> AskAnswer), also from the
    // text the box would show.
    void SetAskHook(std::function<int(int textId)> hook)
    {
        m_askHook = [hook = std::move(hook)](int textId, const QString&) { return hook(textId); };
    }
    void SetAskHook(std::function<int(int textId, const QString& text)> hook) { m_askHook = std::move(hook); }

    // ---- ITvnShellViewHost ----
    CTvnFileSystemService* GetFileSystemService() override { return GetTvnFileSystemService(); }
    std::shared_ptr<CTvnNode> GetCurrentNode() override { return m_node.GetTvnNode(); }
    CTvnNodeList* GetNodeList() override;
    bool IsFrameVisible() override { return isVisible(); }
    void SetStatusBarText(int pane, const QString& text) override;
    void StartActivityIndicator() override;
    void StopActivityIndicator() override;
    void SetReloadButtonState(bool unlisted) override;
    void SetAddress(const QString& path) override { SetAddress(path, false); }
    void OnViewModeChanged(int mode) override;
    void PostRefresh() override;
    void OpenNewFolder(const QString& title, const QString& path) override;
    void OnReLoginCancelled() override;
    bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login) override;
    void OnAccountNodeAdded(const std::shared_ptr<CTvnNode>& node) override;
    void PostCloseFrame() override;
    void MakeMainFrame() override;
    void PostAppCommand(int id) override;
    bool IsAppCommandEnabled(int id) override;
    void OnBatchStarted() override;
    void OnBatchFinished(CTvnComnManager* manager) override;
    CTvnComnManager* GetIdleTvnComnManager() override { return CTvnComnManagerFrame::GetIdleTvnComnManager(); }
    QObject* GetRefreshWindow() override { return this; }
    bool ShowNodeTrash(const QString& title) override;
    CTvnFileThumbManager* GetThumbnailManager() override { return &m_thumbs; }
    CTvnSyncManager* GetSyncManager() override;
    bool StartNodeSync(const std::shared_ptr<CTvnNode>& node, const QString& subPath) override;
    void PostStartSync(const QString& title, const QString& folder) override;
    bool CancelPendingOnlineChecks() override;
    bool IsTransferInProgress() override;
    bool IsSyncInProgress() override;
    int GetTopLevelFrameCount() override;
    bool IsSingleVisibleFrame() override;
    int Ask(int textId, const QString& text, AskButtons buttons, AskIcon icon) override;
    QObject* GetTransferSourceFrame() override;
    void RaiseRunningBatchCount() override;
    void LowerRunningBatchCount() override;
    void ShowPropertyDialog(const QString& folderPath, const std::shared_ptr<CTvnNode>& node, const PropertyItem* item,
                            int page) override;

    // ---- IPropertyDialogHost ----
    QObject* PropertyFrameWindow() override { return this; }
    void UpdateTvnNodeStorageSize(const QString& nodeTitle) override;
    void UpdateSyncFolderLink(const std::shared_ptr<CTvnNode>& node) override;
    // The frame of the application's transfer source view: set when a view of a
    // frame starts a drag or puts items on the clipboard (null clears it). GUI thread.
    static void SetTransferSourceFrame(QObject* frame);

    // ---- IActivityIndicatorCallback ----
    void OnActivityIndicatorShow() override {}
    void OnActivityIndicatorWindowShown(const QRect&) override;
    void OnActivityIndicatorHide() override {}
    void OnActivityIndicatorWindowHidden(const QRect&) override {}

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenus();
    void addMenuItems(QMenu* menu, const std::vector<FrameMenuItem>& items);
    void updateMenu(QMenu* menu);
    // The edit control of the frame's bars that has the keyboard focus (the
    // address bar's or the search box), or null: edit commands go there first.
    QLineEdit* focusedBarEdit() const;
    bool runEditCommand(int id);
    // Ends the shown view's listing (the indicator's Cancel, Escape).
    void cancelListing();
    // Tells the dialogs of the frame to close with `result` (WM_TVN_MODAL_DIALOG_CLOSE).
    void closeDialogs(int result);
    void switchTo(CTvnShellView* view);
    bool onFrameCommand(int id);
    void onRefresh();
    void onClose();
    void closeForGood();
    void onMessage(const platform::WindowMessage& message);
    void setCurrentNode(std::shared_ptr<CTvnNode> node);
    // The node list's node of `title`; null, logged as `method`'s failure, when none.
    std::shared_ptr<CTvnNode> lookupNode(const QString& title, const char* method) const;
    // ---- the bars (TvnShellFrameBars.cpp) ----
    void createBars();
    void fillAddressBar(const QString& path, bool trash);
    bool onBarCommand(int id);
    CommandState barCommandState(int id) const;
    // Enables the bars' buttons and the search box by their rules.
    void updateBarStates();
    void onSearchEnter();
    void onSliderMoved(int position);
    void openLocalSyncFolder();
    void openTrash();
    // Back where the window was after a place could not be shown: `from` the view
    // shown before, `title` and `previousPath` its node and folder.
    void fallBack(CTvnShellView* from, const QString& title, const QString& previousPath, bool trashTarget);
    CTvnShellView* trashView() const;
    bool thumbnailsPending() const;
    void trashGoUp(const QString& title, const QString& rootDir);
    // Runs a call that runs a nested event loop; false when the frame was closed
    // meanwhile (it is then deleted once the outermost such call has returned).
    bool runNested(const std::function<void()>& call);
    void onPropertyDialogClosed(const QString& key);

    ITvnShellFrameApp& m_app;
    std::atomic<int> m_batchCount{0};
    CTvnNodeProperty m_node;
    mutable std::mutex m_titleMutex;
    QString m_nodeTitle;
    QString m_address = QStringLiteral("/");
    QStackedWidget* m_stack = nullptr;
    CTvnShellViewNode* m_nodeView = nullptr;
    CTvnShellViewFolder* m_folderView = nullptr;
    CTvnShellViewTrash* m_trashView = nullptr;
    CTvnShellView* m_activeView = nullptr;
    // Thumbnails of the folder view, fetched on the manager's own thread.
    CTvnFileThumbManager m_thumbs;
    CStatusBarEx* m_statusBar = nullptr;
    QLabel* m_panes[2] = {};
    CDlgActivityIndicator* m_indicator = nullptr;
    QPointer<QWidget> m_indicatorOwner;
    QTimer m_indicatorTimer;
    std::vector<QMenu*> m_menus;
    std::vector<QAction*> m_actions;
    QPointer<QDialog> m_confirmExit;
    QPointer<QDialog> m_about;
    std::map<QString, QPointer<CDlgProperty>> m_propertyDialogs;
    std::function<int(int, const QString&)> m_askHook;
    bool m_closing = false;
    // Calls of this frame that run a nested event loop (the trash listing); a close
    // meanwhile deletes the frame only once the last of them has returned.
    int m_nestedCalls = 0;
    bool m_deletePending = false;
    QToolBar* m_upperBars[3] = {}; // device, online disk, access ticket
    QToolBar* m_mainBand = nullptr;
    QToolBar* m_lowerBar = nullptr;
    CAddressBar* m_addressBar = nullptr;
    QAction* m_reload = nullptr;
    QLineEdit* m_searchBox = nullptr;
    QSlider* m_slider = nullptr;
    CDlgUsedDiskSpace* m_usedSpace = nullptr;
    QMenu* m_viewMenu = nullptr;
    QPointer<QAction> m_helpSeparator;
    std::vector<QAction*> m_barActions;
    bool m_reloadUnlisted = true;
    bool m_searchRunning = false;
    platform::WindowHandle m_self;
};

// Makes the explorer frames of the main program (the application's
// ITvnShellFrameFactory): each frame is registered, shows the node list and is
// visible when made.
class CTvnShellFrameFactory : public ITvnShellFrameFactory {
public:
    // Makes the desktop's icon theme (with its fallback) the frames' one.
    explicit CTvnShellFrameFactory(ITvnShellFrameApp& app);
    ITvnShellFrame* CreateShellFrame(ITvnShellFrame* other) override;
    // The same, returning the concrete frame.
    CTvnShellFrame* CreateFrame();

private:
    ITvnShellFrameApp& m_app;
};
