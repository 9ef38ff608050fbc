#pragma once

#include "app/explorer/ExplorerCommands.h"
#include "app/explorer/TvnFileThumb.h"
#include "core/actions/TvnComnManagerInterfaces.h"
#include "core/windows/SListView.h"

#include "platform/WindowMessage.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QDialog>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CTvnFileMonitor;
class CTvnNode;
class ITvnShellViewHost;
class QContextMenuEvent;
class QKeyEvent;
class ShellViewThumbCallback;
namespace FolderCommands {
struct ActionPlan;
}

// Posted to a view by its thumbnail callback when a batch starts and ends.
inline constexpr uint WM_TVN_THUMB_DOWNLOAD_START = platform::WM_APP + 420;
inline constexpr uint WM_TVN_THUMB_DOWNLOAD_FINISH = platform::WM_APP + 421;

// The item data of a row of an explorer view: a kind and a subkind (the views
// give their meanings). Owned by the view.
struct ListItem {
    int kind = 0;
    int subkind = 0;
    ListItem(int k, int s) : kind(k), subkind(s) {}
    virtual ~ListItem() = default;
};

// The common base of the explorer views (folder, node list, trash): the icon
// cache with its one image list (16, 32 and thumbnail-size pictures under one
// index), the four view modes, the keys, node shortcuts and Copy URL, and the
// command routing of the views. GUI thread only.
class CTvnShellView : public SListView,
                      public IComnManagerComnActionCallback,
                      public IComnManagerAsyncOperationCallback {
    Q_OBJECT
public:
    // View modes: the SListView styles, and large icons (thumbnails) as -1.
    enum ViewMode : int { MODE_LARGE_ICONS = -1, MODE_ICONS = 0, MODE_DETAILS = 1, MODE_SMALL_ICONS = 2, MODE_LIST = 3 };
    static constexpr int MIN_THUMB = 48;
    static constexpr int MAX_THUMB = 96;

    explicit CTvnShellView(ITvnShellViewHost* host, QWidget* parent = nullptr);
    ~CTvnShellView() override;

    ITvnShellViewHost* Host() const { return m_host; }

    // ---- rows and their item data ----
    // Inserts a row that owns `item`.
    int InsertListItem(int index, const QString& label, int image, std::unique_ptr<ListItem> item,
                       int group = SListModel::NO_GROUP);
    ListItem* GetListItem(int row) const;
    virtual void DeleteAllListItems();
    bool IsItemKind(int row, int kind, int subkind = 0) const;
    // The last row of that kind moves to index 0 (kinds 7, 8 and 9 without a group,
    // others into group 0).
    void MoveItemKindToTop(int kind, int subkind);
    // Selected rows in index order.
    QList<int> SelectedRows() const;
    int FirstSelectedRow() const;
    // Exact label search from the start; -1 when none.
    int FindExactLabel(const QString& label) const;
    void SelectRow(int row, bool select);
    void ClearSelection();
    // Before a context menu: a right click where no row is clears the selection
    // (the background's menu follows), as file managers do; a right click on a row
    // and the menu key keep it.
    void PrepareContextSelection(const QContextMenuEvent* event);

    // ---- icons ----
    // Index of the cached picture of `key`; new keys get `icon` drawn at 16, 32 and
    // the thumbnail size (the 48 x 48 picture centred on a transparent canvas).
    // -1 for a null icon, and nothing is added then.
    // The key of an entry's type icon: one for folders, one per extension (any
    // case), one for names without an extension.
    static QString TypeIconKey(const QString& name, bool folder);
    int GetIconImageIndex(const QString& key, const QIcon& icon);
    // The same, calling `makeIcon` only for a key not cached yet: looking a type's
    // icon up for every row holds up the window when a large folder is shown.
    template <class MakeIcon>
    int GetIconImageIndexLazy(const QString& key, MakeIcon&& makeIcon)
    {
        const int index = GetIconImageIndex(key, QIcon());
        return index >= 0 ? index : GetIconImageIndex(key, makeIcon());
    }
    virtual void ResetImageLists();
    void ClearIconCache();
    int GetIconCacheSize() const { return static_cast<int>(m_icons.size()); }
    QSize GetThumbnailSize() const { return m_thumbSize; }
    // 48..96 each; the cached icons are drawn again at the new size. False (and
    // nothing changes) outside the range or for the current size.
    virtual bool SetThumbnailSize(int width, int height);
    // The picture of an icon at the thumbnail size: centred, transparent around.
    static QImage CenteredOnCanvas(const QIcon& icon, const QSize& canvas);
    // A picture of the program's own (node kinds, special folders, trash) by its
    // resource number; never null.
    static QIcon ProgramIcon(int resource);

    // ---- thumbnails (the frame's thumbnail engine reports to the view) ----
    // The view's side of the engine's reports: made once, shared with the engine,
    // safe to call after the view is gone.
    std::shared_ptr<IFileThumbManagerCallback> ThumbnailCallback();
    // A batch of thumbnails is being fetched for the view.
    bool AreThumbnailsPending() const;
    // Shows the cached picture of `key` on the row (the type icon in the small
    // sizes, the picture at the thumbnail size); false when none is cached. The
    // type icon is the row's own image.
    bool ApplyCachedThumbnail(int row, const QString& key);
    bool HasThumbnail(int row) const;
    void ClearThumbnailCache();
    int GetThumbnailCacheSize() const { return static_cast<int>(m_thumbnails.size()); }

    // The comparison of a column of the explorer lists (0 name, 1 size, 2 type,
    // 3 date, then text columns) among `columnCount`; empty for another column.
    static SListCompareFunc ColumnCompare(int column, int columnCount);

    // ---- modes ----
    virtual int GetViewMode() const { return m_viewMode; }
    virtual void SetViewMode(int mode);
    // The mode a View command (Large Icons to Details) chooses; none for any other.
    static std::optional<int> ModeOfCommand(int id);

    // ---- what the views add ----
    virtual void UpdateStatusBarInfo();
    virtual void OpenItem(int row, bool newWindow);
    virtual bool ResetForNode() { return false; }
    virtual bool IsNavigating() const { return m_navigating; }
    virtual void CopyUrl();
    // Writes a node shortcut into `folder` for the view's selection; the path
    // written or empty.
    virtual QString CreateShortcut(const QString& folder);
    bool CopyUrlToClipboard(const QString& text);
    // The base's writer: a desktop entry for `node` at `remotePath`. A shortcut
    // that cannot be written is told in a box with the folder and the reason
    // (program string TEXT_SHORTCUT_FAILED).
    static constexpr int TEXT_SHORTCUT_FAILED = 874;
    QString WriteNodeShortcut(const QString& folder, const CTvnNode& node, const QString& remotePath,
                              const QString& name);

    // ---- commands ----
    // True when the view handled the command.
    virtual bool OnCommand(int id);
    // True when the view has a rule for the command (state filled).
    virtual bool UpdateCommand(int id, CommandState& state) const;

    // The context menu a right click (or the menu key) shows now; null for none.
    virtual std::unique_ptr<QMenu> BuildContextMenu() const { return nullptr; }

    bool IsNotRenaming() const { return Editor() == nullptr; }
    // Releases what this view put on the clipboard for a transfer: cut marks, the
    // copy-hook record, and the clipboard while it holds the program's data
    // (Escape, closing the last frame). The base has nothing to release.
    virtual void ClearClipboardTransfer() {}
    // The command a key stands for while the list has the focus (Ctrl+X, Ctrl+C,
    // Ctrl+V, Ctrl+A, F2, F5, Delete), or 0. Enter and Escape have their own
    // handling; the label editor keeps every key it uses.
    static int CommandForKey(const QKeyEvent& key);
    // Whether the frame may close now (a view with an open modal dialog of its own
    // closes it first and answers false).
    virtual bool CanCloseView();
    // Runs an access-ticket dialog of the view modally (at most one; a previous one
    // is deleted); result 8 closes the frame. Returns the dialog's result.
    int ShowTicketDialog(QDialog* dialog);
    QDialog* TicketDialog() const { return m_ticketDialog.data(); }

    // ---- reports of the frame's action managers (engine threads) ----
    // Batch start and end are posted to the view; failures are told to the user in
    // a message box on the GUI thread while the engine waits.
    void OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionAborted(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnAsyncOperationStart(CTvnComnManager* manager) override;
    void OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra) override;

    // ---- files opened from a node in a local program ----
    // The copy is gone or was closed unchanged: the watch ends.
    void OnFileMonitorClosed(const std::shared_ptr<CTvnFileMonitor>& monitor);
    // The copy was changed and let go of: asks (2053) whether to upload it; Yes
    // uploads it to its remote file and lists the folder again, and the watch ends;
    // No keeps watching it for later changes.
    void OnFileMonitorClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Shows BuildContextMenu() and runs the chosen command.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Enter with one selected row opens it, with several sends Open (32920).
    virtual void OnEnterKey();
    virtual void OnDeleteKey();
    // Escape: every row loses its selection and the clipboard transfer ends.
    virtual void OnDeselectAll();
    // A command from a key: run when its update rule allows it.
    void runKeyCommand(int id);
    void applyImageList();
    // The status bar of a list of files and folders whose columns 1, 2 and 3 hold
    // the size, type and date texts: `fileSize` gives a row's byte size, nullopt for
    // a row that is no file.
    void ShowFileStatus(const std::function<std::optional<quint64>(int row)>& fileSize);
    // Queues the plan's actions on an idle manager of the frame, reporting to this
    // view, with the plan's progress window. `caller` ("CTvnShellViewFolder::OnFileDelete")
    // names the log lines. False when the frame has no manager to give.
    bool QueuePlan(const FolderCommands::ActionPlan& plan, const QString& caller);
    // The folder whose pictures the view shows (empty: none). A picture of another
    // folder or node is kept in the cache but not shown.
    virtual QString ThumbnailFolder() const { return {}; }

    ITvnShellViewHost* m_host;
    bool m_navigating = false;
    QPointer<QDialog> m_ticketDialog;
    bool m_listReady = true;

private:
    // Logs the slot and asks the user with the core string `textId`, or `text` when
    // given (GUI thread).
    void reportActionResult(const char* slot, int textId, const QString& text = {});
    friend class ShellViewThumbCallback;
    // A picture the engine delivered (GUI thread).
    void takeThumbnail(const QString& path, const std::shared_ptr<const CTvnNode>& node, const QImage& bitmap);
    QIcon composeThumbnail(const QIcon& typeIcon, const QImage& bitmap) const;
    void recomposeThumbnails();

    platform::WindowHandle m_self{this};
    struct CachedIcon {
        QIcon source;
        int index = -1;
    };
    QIcon compose(const QIcon& source) const;

    std::vector<std::unique_ptr<ListItem>> m_items;
    QHash<QString, CachedIcon> m_icons;
    QList<QIcon> m_images;
    QSize m_thumbSize{MIN_THUMB, MIN_THUMB};
    int m_viewMode = MODE_ICONS;
    // The received pictures by key (FileThumbs::CacheKey), and the rows showing one.
    QHash<QString, QImage> m_thumbnails;
    struct ThumbRow {
        QString key;
        QIcon typeIcon;
    };
    QHash<const ListItem*, ThumbRow> m_thumbRows;
    std::shared_ptr<ShellViewThumbCallback> m_thumbCallback;
};
