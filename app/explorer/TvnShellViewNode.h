#pragma once

#include "app/explorer/TvnShellView.h"

#include <QPointer>

#include <functional>
#include <memory>

class CDlgNewItem;
class CTvnSyncManager;
class QMenu;
class CTvnNode;
struct CTvnDiskOemInfo;

// Item data of a node-list row.
struct ListItemNodeView : ListItem {
    // 0 the add item (2 and 4 count as add items too); nodes by node type 1, 2, 3.
    enum Kind : int { KIND_ADD = 0, KIND_DEVICE = 1, KIND_ADD_SHARED = 2, KIND_SHARED = 3, KIND_ADD_TICKET = 4,
                      KIND_TICKET = 5 };
    ListItemNodeView(int k, QString n) : ListItem(k, 0), name(std::move(n)) {}
    QString name;
    static bool IsAddKind(int kind) { return kind == KIND_ADD || kind == KIND_ADD_SHARED || kind == KIND_ADD_TICKET; }
};

// The node list: the "Add Account" item and one row per node, grouped into the
// configuration, the online disks ("Cloud") and the other nodes ("Devices"), with
// each node's online state, login and storage figures. Nodes are opened, given a
// new title, deleted, their caches cleared, shortcuts written and addresses copied.
class CTvnShellViewNode : public CTvnShellView {
    Q_OBJECT
public:
    enum Column : int { COL_NAME = 0, COL_STATUS = 1, COL_LOGIN = 2, COL_STORAGE = 3 };
    enum Group : int { GROUP_CONFIGURATION = 0, GROUP_CLOUD = 1, GROUP_DEVICES = 2 };
    static constexpr int MAX_TITLE_LENGTH = 128;

    explicit CTvnShellViewNode(ITvnShellViewHost* host, QWidget* parent = nullptr);
    ~CTvnShellViewNode() override;

    // Lists the nodes again. False without a host or node list.
    bool ResetForNode() override;
    void RestoreViewMode();
    void SortItems(int column, int order);
    bool ItemSort(int column) override;
    void SetViewMode(int mode) override;
    void SetNodeOnlineStatus(const QString& title, int state);
    void UpdateStatusBarInfo() override;
    void OpenItem(int row, bool newWindow) override;
    QString CreateShortcut(const QString& folder) override;
    void CopyUrl() override;
    bool OnCommand(int id) override;
    bool UpdateCommand(int id, CommandState& state) const override;

    // True when the node has complete credentials, or the node's dialog asked for
    // them and stored them.
    bool CheckNodeLogin(const QString& title);
    // Runs the add dialog of an account (kind 0), a shared folder (2) or an access
    // ticket (4); the node list is shown again when a node was stored. The
    // dialog's result (0 for other kinds).
    int AddNode(int kind);
    // With no node at all, the account dialog opens by itself: from the event loop
    // once the caller has returned (start-up, a refresh), and only while the node
    // list is shown, still empty, in a visible window without a node dialog.
    void OfferFirstAccount();
    // Properties of a node (command 32936): its dialog in edit mode.
    void OnFileEdit();
    // New client options: passed on to an open node dialog.
    void OnOemInfoChanged(const CTvnDiskOemInfo& info);
    // Closes an open node dialog with result 8 first; true when none was open.
    bool CanCloseView() override;
    // How node dialogs run: exec() unless a test scripts them. The runner gets the
    // dialog and returns its result.
    using DialogRunner = std::function<int(CDlgNewItem&)>;
    void SetDialogRunner(DialogRunner runner) { m_dialogRunner = std::move(runner); }
    // The node dialog while one runs.
    CDlgNewItem* NodeDialog() const;
    static bool HasCompleteLogin(const CTvnNode& node);
    // Gives the node a new login; a node titled by its login takes the new login
    // as title.
    bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login);
    // The renaming rules: the new title `text` (trimmed) for the node titled
    // `oldTitle`. 0 accepted, -1 refused silently, or a string number to show.
    int CheckNewTitle(const QString& oldTitle, const QString& text) const;
    // Starts editing the label of the one selected node (command 32934).
    void StartRename();

    // The "Sync" link of an online-disk node among the desktop's bookmarks (it leads
    // to the node's local sync folder, made when missing). Update: the link of
    // `oldTitle`, when there is one, gives way to the node's.
    void CreateSyncFolderLink(const CTvnNode& node);
    void DeleteSyncFolderLink(const QString& title);
    void UpdateSyncFolderLink(const CTvnNode& node, const QString& oldTitle);
    // Address of a shared folder or access ticket (empty for other nodes).
    static QString NodeUrl(const CTvnNode& node);
    // The storage column's text: "used of max" for nodes with a known maximum.
    static QString StorageText(const CTvnNode& node);
    // The context menu for the selection with its states (null with nothing
    // selected); a right click shows it (TvnShellViewNodeMenu.cpp).
    std::unique_ptr<QMenu> BuildContextMenu() const override;

protected:
    void OnBeginlabeleditEx(int item, int column) override;
    void OnEndlabeleditEx(int item, int column, const QString& text) override;

private:
    // Drops the application's pending online checks before a node changes; `wait`
    // gives the running one time to end.
    void pauseOnlineChecks(bool wait);
    // The sync side of a node that now has the title of `node` (was `oldTitle`):
    // its local sync folder moves with it, or, where there is none to move, its
    // monitors are started again under the new title.
    bool moveSyncSide(CTvnSyncManager& sync, const CTvnNode& node, const QString& oldTitle);
    int rowKind(int row) const;
    bool isAddRow(int row) const;
    std::shared_ptr<CTvnNode> lookup(int row, const char* method) const;
    bool renameItem(int row, const QString& newTitle);
    void deleteNodes();
    void clearCache();
    bool configurationBlocked(bool checkTransfers);
    // Makes the dialog of a node kind (kinds of ListItemNodeView) in `mode`.
    std::unique_ptr<CDlgNewItem> makeNodeDialog(int nodeType, int mode, const std::shared_ptr<CTvnNode>& node);
    // What a node dialog ended with: its result, whether it stored a node (its
    // save went through) and that node.
    struct DialogOutcome {
        int result = 0;
        bool saved = false;
        std::shared_ptr<CTvnNode> stored;
        bool Saved() const { return saved && (result == 1 || result == 2); }
    };
    // Runs it as the view's node dialog. Result 8 (closed by the program) posts the
    // frame's close.
    DialogOutcome runNodeDialog(std::unique_ptr<CDlgNewItem> dialog);

    QString m_oldTitle;
    QPointer<CDlgNewItem> m_nodeDialog;
    bool m_firstAccountPending = false;
    DialogRunner m_dialogRunner;
    int m_viewMode = MODE_DETAILS;
    int m_sortColumn = 0;
    int m_sortOrder = -1;
};
