#pragma once

#include "app/explorer/FolderCommands.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TvnShellView.h"
#include "core/actions/TvnSyncManager.h"
#include "core/remotefs/ITvnFsRequestExternalCallback.h"
#include "platform/LocalFailure.h"

#include <QDateTime>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QHash>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class CFWDataSource;
class CFWDropSource;
class CTvnFile;
class QMimeData;
struct TransferThreadParam;
namespace TransferData {
struct CTvnTransferSourceInfo;
struct CopyHookRecord;
} // namespace TransferData
class CTvnFileProvider;
class CTvnFileSystemService;
class QLabel;
class QPushButton;
class QFrame;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QMenu;

// Item data of a folder-view row.
struct ListItemFolderView : ListItem {
    enum Kind : int { KIND_FILE = 6, KIND_FOLDER = 7, KIND_PARENT = 8, KIND_TRASH = 9 };
    enum Special : int {
        SPECIAL_NONE = 0,
        SPECIAL_MYSTORAGE = 1,
        SPECIAL_PUBLIC_HTML = 2,
        SPECIAL_DOCUMENTS = 3,
        SPECIAL_MOVIES = 4,
        SPECIAL_MUSIC = 5,
        SPECIAL_PHOTOS = 6,
        SPECIAL_SYNC = 7,
    };
    ListItemFolderView(int k, int s) : ListItem(k, s) {}
    QString name;
    quint64 size = 0;
    std::optional<QDateTime> modifyTime;
    int ticketCount = 0;
    // A file: an up-to-date copy is in the offline file cache; a folder: its
    // listing is in the listing cache.
    bool offlineCached = false;
};

// Decisions of the folder listing, as plain functions.
namespace FolderListing {
// The name of a listed entry: only when `href` lies directly inside the listed
// folder (`folderRemotePath`, ending with '/'): the rest is one segment (an ending
// '/' allowed), not empty, ".", "..", and without control characters. Empty
// otherwise (the folder itself included).
QString RemoteChildName(const QString& href, const QString& folderRemotePath);
// The name of a listed entry whose href may be in the percent-encoded form of the
// back end: tried against the folder's plain path, then against its encoded path
// (the name then decoded and checked again). Empty when the entry is not a child.
QString ListedChildName(const QString& href, const QString& folderRemotePath);
// True when `href` names the listed folder itself.
bool IsListedFolder(const QString& href, const QString& folderRemotePath);
// The forms a listed folder's hrefs start with: "/" + node name + path where the
// node has a name and is neither the online disk nor an access ticket, and the
// path alone (back ends such as the Disk web API give bare paths).
QStringList FolderForms(const CTvnNode& node, const QString& path);
// ListedChildName and IsListedFolder over every form.
QString ListedChildName(const QString& href, const QStringList& folderForms);
bool IsListedFolder(const QString& href, const QStringList& folderForms);
// The remote path of a folder of the node ("/" + node name + path on nodes that
// are neither the online disk nor access tickets).
QString FolderRemotePath(const CTvnNode& node, const QString& path);
bool IsOnlineDisk(const CTvnNode& node);
// The folder "/" of a device that is not the online disk, or of a shared folder.
bool IsDeviceRoot(const CTvnNode& node, const QString& path);
// Whether an entry of a device root is shown.
bool IsDeviceRootEntry(const QString& name);
// Special kind of a folder named `name` inside `path`.
int SpecialKind(const CTvnNode& node, const QString& path, const QString& name);
// Stored sort style -> (column, order); nullopt for 0xffff (keep the current).
std::optional<std::pair<int, int>> SortFromStyle(int style);
// Stored view style -> view mode; nullopt for 0xffff (keep the current).
std::optional<int> ModeFromViewStyle(int style);
// What a failed fresh listing leads to: 403/404 show "does not exist" and then
// the node list (at the node's root) or the parent folder; 401 asks for the login
// again; anything else (a time-out too: it is never sent again by itself) leaves
// the list as it is with the error and its Retry shown.
enum class ErrorStep { NodeList, Parent, ReLogin, Fail };
ErrorStep DecideError(int status, bool atRoot);
// The parent of a folder path ("/a/b/" -> "/a/").
QString ParentPath(const QString& path);
// Whether a fresh listing (`listing`: what it holds, as a digest) that finds the
// folder's local copy not up to date asks for the node's sync, its last sync having
// ended as `last`. After a clean one (or none) it does. After one that left something
// over or failed, only when the listing is not the one the view last asked for
// (`askedFor`, which an asking listing sets): a sync that failed never starts the
// next one by itself, while a change seen since still starts one.
bool AsksForSync(CTvnSyncManager::SyncEnd last, quint64 listing, std::optional<quint64>& askedFor);
} // namespace FolderListing

// The folder view: one remote folder of the frame's current node, listed from
// the listing cache at once and refilled from the fresh reply with selection and
// scroll kept; the error, re-login and retry rules; sorting and status texts.
class CTvnShellViewFolder : public CTvnShellView {
    Q_OBJECT
public:
    // Column indexes.
    enum Column : int { COL_NAME = 0, COL_SIZE = 1, COL_TYPE = 2, COL_DATE = 3 };

    explicit CTvnShellViewFolder(ITvnShellViewHost* host, QWidget* parent = nullptr);
    ~CTvnShellViewFolder() override;

    // Lists `path` (relative to the node, '/'-separated, beginning and ending with
    // '/'): 200 when started, -1 without a service or node.
    int Navigate(const QString& path);
    // Rebuilds the rows from `provider` (none: the list is emptied). 200, or -1
    // without a current node.
    int FillListItems(const QString* path, CTvnFileProvider* provider, bool cached);
    // Sorts; a negative column c stands for column ~c and is not stored.
    void SortItems(int column, int order);
    bool ItemSort(int column) override;

    QString GetCurrentPath() const { return m_currentPath; }
    // Ends a running listing (the wait's Cancel, Escape): the request is aborted,
    // the list keeps what the listing cache showed and the notice offers Retry.
    // False when no listing ran.
    bool CancelNavigation();

    // The notice shown above the rows when a listing failed or was cancelled, and
    // its Retry button.
    bool IsErrorShown() const;
    QString GetErrorText() const;
    QPushButton* RetryButton() const { return m_retry; }

    // Opens a row: a folder in place or in a new window, the trash, a file in its
    // local program.
    void OpenItem(int row, bool newWindow) override;
    bool ResetForNode() override;
    void SetViewMode(int mode) override;
    void UpdateStatusBarInfo() override;
    QString CreateShortcut(const QString& folder) override;
    bool UpdateCommand(int id, CommandState& state) const override;
    // The view modes are stored for the current folder first, so the folder shows
    // in that mode the next time it comes from the listing cache.
    bool OnCommand(int id) override;
    // The folder tree under `folderPath` (relative to `pathPrefix`, both on the
    // node), listed synchronously: `folders` in pre-order (each folder before its
    // sub-folders, each ending with '/'), `files` and `sizes` in listing order per
    // folder, all relative to the prefix. Only direct children of each listed folder
    // count. 200, the first failed listing's status, or -1 without a node or service.
    static int ListRemoteDir(QStringList& folders, QStringList& files, QList<quint64>& sizes, QString folderPath,
                             const QString& pathPrefix, const CTvnNode* node, CTvnFileSystemService* service,
                             bool recursive);
    // The local tree under `localPath`: `folders` in pre-order, `files` with their
    // paths. Symbolic links to folders are not entered (logged); links to files are
    // listed. 0, or the errno of the first folder that cannot be read, so a caller
    // never takes an unreadable folder for an empty one.
    static int ListLocalDir(QStringList& folders, QStringList& files, const QString& localPath, bool recursive);
    // The text shown for a failed listing's status (0: the listing was cancelled),
    // told by what the listing's request met on this computer where that was its
    // own set-up (its trust anchors' file, a server certificate they refuse).
    static QString ErrorTextFor(int status, const platform::LocalFailure& local = {});

    // ---- commands and menus (TvnShellViewFolderCommands.cpp) ----
    // How long opening a folder waits for a running rename or folder creation.
    static constexpr int TRANSFER_LOCK_WAIT_MS = 3000;
    // The view as the update rules and menus see it.
    FolderCommands::Snapshot MakeSnapshot() const;
    // The update rule of a folder-view command; nullopt when the view has none.
    std::optional<CommandState> FolderCommandState(int id) const;
    // Runs a folder-view command; false when it is not one.
    bool OnFolderCommand(int id);
    // The context menu for the current selection, built with its states (shown by
    // a right click; tests inspect it and run a chosen command through OnCommand).
    std::unique_ptr<QMenu> BuildContextMenu() const override;
    // Whether something to paste is on the clipboard: text while a label is edited,
    // else copied remote items or local files.
    bool CheckClipboard() const;
    // A "New Folder" or "New Text Document.txt" row, its label edited.
    void NewItem(bool folder);
    // Edits the label of the one selected row.
    bool BeginRename();
    // Queue the server side of an accepted label (true when queued).
    bool CreateItem(int row, const QString& name);
    bool RenameItem(int row, const QString& name);
    void OnFileDelete();
    void OnFileEmptyTrash();
    void OnClearCache();
    // The frame's property dialog of the first selected file or folder, on a page
    // (CDlgFileProperty::PageKind).
    void OnItemProperties(int page);
    // The publishing dialog of a new access ticket for the first selected item.
    void OnNewTicket();
    void CopyUrl() override;
    void SelectAllItems();
    bool IsCreating() const { return m_creating; }
    bool IsTransferLocked() const { return m_transferLock; }
    // ---- transfers (GUI thread) ----
    // Each returns the effect carried out (1 copy, 2 move), or 0 when nothing was
    // started. A folder item as target makes its sub-folder the destination.
    // Remote items of the same node into the remote trash (target: the trash item).
    int TransferFilesInnerTrash(const QMimeData* data, int effect, const ListItemFolderView* target);
    // Remote items of the same node into a folder of it.
    int TransferFilesInnerTvn(const QMimeData* data, int effect, const ListItemFolderView* target);
    // Remote items of another node into a folder of this frame's node.
    int TransferFilesTvnToTvn(const QMimeData* data, int effect, const ListItemFolderView* target);
    // Local files and folders (the data's file: URLs) into a folder of this frame's node.
    int TransferFilesWinToTvn(const QMimeData* data, int effect, const ListItemFolderView* target);
    // Remote items into the local folder the copy-hook record names.
    int TransferFilesTvnToWin();
    // The same for a record and the data object it stands for.
    int TransferFilesTvnToWinFrom(const TransferData::CopyHookRecord& record, const QMimeData* data);
    // A drag out of the program: downloads the items into `stagingFolder` with the
    // progress window while a local event loop runs; the file: URLs of the items,
    // empty on Cancel or failure.
    QList<QUrl> DownloadForDragOut(const TransferData::CTvnTransferSourceInfo& info, const QStringList& names,
                                   const QString& stagingFolder);
    // Tests: the next worker threads fail to start.
    void SetTransferStartFailsForTesting(bool fail);
    // Tests: waits (dispatching events) until every transfer worker has ended.
    void WaitForTransferWorkers();
    // ---- drag and drop, clipboard (TvnShellViewFolderDragDrop.cpp) ----
    // Makes a "&&&" placeholder folder in the private temporary folder and records
    // it in the copy-hook record with `mode` (1 drag, 2 clipboard) and the data
    // source's generation number; false when the folder or the record fails.
    bool CreateCopyHookExtDummyFolder(QString& placeholder, int mode, CFWDataSource* source);
    // The data source of the selection (item names, source record, and the
    // preferred effect when not 0), or null with the record cleared.
    std::unique_ptr<CFWDataSource> CreateOleDataSource(int mode, int preferredEffect);
    // Names of the selected items in list order, folders ending with "/", without
    // the parent-folder and trash items.
    QStringList SelectedTransferNames() const;
    // The drag image of the visible selected items and the pointer's offset in it.
    QPixmap CreateDragImageBitmap(QPoint& hotSpot, const QPoint& cursor) const;
    // Cut (2) or Copy (1) of the selection to the clipboard; Paste from it.
    bool DoEditCutCopyFiles(int preferredEffect);
    void DoEditPasteFiles();
    // Starts a drag of the selection (left or right button).
    void OnLvnBegindrag(bool rightButton);
    // The extension's host deleted the placeholder: the items go to the trash.
    void DeleteCopyHookSources();
    // The copy-hook record for the download into a host's folder (locked read with
    // a 1000 ms wait), its clearing (the data source released), and the data source
    // a record's generation number names (null when stale).
    bool ReadCopyHookRecord(TransferData::CopyHookRecord& out);
    void ClearCopyHookRecord();
    const QMimeData* CopyHookDataObject(quint64 generation) const;
    // Cut marks.
    bool IsCutItem(int row) const;
    void ClearCutMarks();
    // Cut marks, the copy-hook record, and the clipboard while it holds the
    // program's data.
    void ClearClipboardTransfer() override;
    // The drop target's handlers (the list's viewports send their drag events here).
    void OnDragEnter(QDragEnterEvent* event);
    void OnDragOver(QDragMoveEvent* event);
    void OnDragLeave(QDragLeaveEvent* event);
    void OnDropEx(QDropEvent* event);
    // The highlighted drop-target row, -1 for none.
    int DropTargetRow() const { return m_dropTargetRow; }
    CFWDropSource& DropSource() { return *m_dropSource; }
    // Seams: the right-drag menu's choice (32809, 32810, anything else cancels), the
    // drag-out download, and the transfer a drop or paste starts.
    using DropMenuChooser = std::function<int(QMenu& menu, const QPoint& globalPos)>;
    void SetDropMenuChooser(DropMenuChooser chooser) { m_dropMenuChooser = std::move(chooser); }
    using DragOutDownload = std::function<QList<QUrl>(const TransferData::CTvnTransferSourceInfo& info,
                                                      const QStringList& names, const QString& stagingFolder)>;
    void SetDragOutDownload(DragOutDownload download) { m_dragOutDownload = std::move(download); }
    using TransferStarter = std::function<int(int route, const QMimeData* data, int effect,
                                              const ListItemFolderView* target)>;
    void SetTransferStarter(TransferStarter starter) { m_transferStarter = std::move(starter); }

protected:
    QString ThumbnailFolder() const override { return m_currentPath; }
    bool event(QEvent* event) override;
    // Escape ends a running listing first; otherwise the selection and the cut go.
    void OnDeselectAll() override;
    void OnEndlabeleditEx(int item, int column, const QString& text) override;
    void OnCancellabeleditEx(int item, int column) override;

private:
    class DragDropFilter;
    void initDragDrop();
    // Cut, Copy and Paste (33014-33016); false for other ids.
    bool OnEditCommand(int id);
    int dragEffect(const QDropEvent* event, int row) const;
    int dropTargetAt(const QPoint& viewportPos) const;
    void setDropTarget(int row);
    bool isSelectedNotTarget(int row) const;
    int startTransfer(int route, const QMimeData* data, int effect, const ListItemFolderView* target);
    QList<QUrl> dragOutDownload(const TransferData::CTvnTransferSourceInfo& info, const QStringList& names);
    std::unique_ptr<CFWDropSource> m_dropSource;
    DragDropFilter* m_dragDropFilter = nullptr;
    int m_dropTargetRow = -1;
    bool m_rightDrag = false;
    DropMenuChooser m_dropMenuChooser;
    DragOutDownload m_dragOutDownload;
    TransferStarter m_transferStarter;

    class NavigateCallback;
    void onNavigateFinish(quint64 generation, bool error, int status);
    void showError(int status);
    void hideError();
    void insertColumns();
    int addEntryIcon(const CTvnFile& file, int special);
    // Commands (TvnShellViewFolderCommands.cpp).
    const ListItemFolderView* folderItem(int row) const;
    int rowOf(const ListItemFolderView* item) const;
    std::vector<FolderCommands::NamedItem> selectedNamedItems() const;
    void openFile(const ListItemFolderView& item, const CTvnNode& node);
    // Opens the local copy of a synced file in its program, off the GUI thread.
    void openLocalCopy(const QString& local);
    bool queuePlan(const FolderCommands::ActionPlan& plan, const char* method);
    bool startLabelEdit(int row);
    void restartLabelEdit(const QString& text);
    void endLabelEdit(int row, const QString& text);
    void startSync(bool thisFolder);

    class TransferThreads;
    // Common start of the transfers: the count raised, an idle manager prepared.
    std::shared_ptr<TransferThreadParam> prepareTransfer(int kind, int effect, const QString& title,
                                                         std::shared_ptr<CTvnNode> sourceNode);
    int startTransferWorker(const std::shared_ptr<TransferThreadParam>& param, const char* function);
    // InnerTvn and TvnToTvn: remote items of the data into the target folder.
    int startRemoteTransfer(int kind, const char* function, const QMimeData* data, int effect,
                            const ListItemFolderView* target);
    // The rows Select All and Cut leave alone: the last parent-folder row and the
    // last trash row (-1 for none).
    std::pair<int, int> parentAndTrashRows() const;
    QString transferTargetFolder(const ListItemFolderView* target) const;
    TransferThreads& transferThreads();

    std::shared_ptr<TransferThreads> m_transferThreads;
    std::unique_ptr<NavigateCallback> m_callback;
    quint64 m_generation = 0;
    QString m_currentPath = QStringLiteral("/");
    // The parent listed after a missing folder was told: the walk up to the nearest
    // folder that exists tells it once, not once per missing level.
    QString m_missingWalk;
    // The listing (digest) of each folder ("<title>:<path>") the view last asked a sync for.
    QHash<QString, quint64> m_syncAskedFor;
    QFrame* m_errorBar = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_retry = nullptr;
    // Label editing: a new item's edit (creating flag), the row being edited and its
    // text before the edit.
    bool m_creating = false;
    const ListItemFolderView* m_editItem = nullptr;
    QString m_editOldText;
    // Held from a rename or folder creation until the view's batch ends.
    bool m_transferLock = false;
};
