#pragma once

#include "app/explorer/ExplorerCommands.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

// The folder view's command decisions as plain functions over what the view shows:
// the update rules, the context menus, new names, label checks and the action plans
// its handlers queue. CTvnShellViewFolder fills them from its rows and runs them.
namespace FolderCommands {

// The view at one moment: the node, the folder, the selection in index order.
struct Snapshot {
    struct Item {
        int kind = 0;        // ListItemFolderView kinds: 6 file, 7 folder, 8 parent, 9 trash
        int special = 0;     // special kind of a folder (7 the sync folder)
        bool offlineCached = false;
    };
    bool hasNode = false;
    bool onlineDisk = false;
    int nodeType = 0;
    bool deviceRoot = false;
    bool editing = false;      // a label is being edited
    bool editCanUndo = false;  // ... and its edit box can undo
    bool syncRunning = false;
    bool withinSyncFolder = false; // the current folder lies inside the node's remote sync folder
    bool isSyncFolder = false;     // the current folder is the sync folder itself
    bool clipboard = false;        // CheckClipboard
    std::vector<Item> selected;
};

bool IsParentOrTrash(const Snapshot::Item& item);
// Folders of special kind 3 to 7 (Documents, Movies, Music, Photos, the sync folder).
bool IsProtectedFolder(const Snapshot::Item& item);

// The update rule of a command while the folder view is active; nullopt for a
// command the view has no rule for. Popup-only rules (shortcuts, arrange) give the
// popup's state.
std::optional<CommandState> CommandRule(int id, const Snapshot& snapshot);

// What the context menu shows beyond the snapshot.
struct MenuContext {
    int viewMode = 0;          // CTvnShellView modes (-1 large icons ... 3 list)
    int sortColumn = 0;        // last sort column, 0..3
};
// The folder view's context menu with its states set: menu 144 with nothing
// selected, 290 when the first selected item is the trash item, else 143; the
// synchronisation entries inserted as the folder and selection call for.
std::unique_ptr<QMenu> BuildContextMenu(const Snapshot& snapshot, const MenuContext& context);

// ---- names ----
// The first name of a new item not taken (exactly) by `taken`: the plain name,
// then the numbered forms with 2, 3, ... (strings 610/611 for folders, 613/614 for
// text files).
QString NewItemName(bool folder, const QStringList& taken);
// The file-name extension as the design's shell finds it: from the last '.', empty
// when a blank follows it or there is none.
QString FileExtension(const QString& name);

// ---- label checks ----
enum class LabelStep {
    Accept,          // go on: create or rename
    Refuse,          // message (242 or the control-character text), the text stays, edit again
    Duplicate,       // another row has the name (any case): old text back, edit again
    AskExtension,    // a file's extension changes: 243 OK/Cancel first
    Unchanged,       // rename to the same name in any case: old text back, nothing queued
};
struct LabelCheck {
    LabelStep step = LabelStep::Accept;
    int messageId = 0; // with Refuse
    QString name;      // the trimmed name
};
// `text` as edited, `oldText` the item's text before the edit, `creating` the
// creating flag, `isFile` for file rows, `takenByOther` whether another row has a
// label equal to the name ignoring case.
LabelCheck CheckLabel(const QString& text, const QString& oldText, bool creating, bool isFile,
                      const std::function<bool(const QString&)>& takenByOther);
// The nine characters a name may not hold.
bool HasRefusedCharacter(const QString& name);

// ---- action plans ----
struct PlannedAction {
    enum class Kind {
        Download,
        CachedDownload,
        CreateIfNotExist,
        CreateFileIfNotExist,
        CachedMoveWithinNode,
        CachedMoveWhenFree, // the move, unless the server already has the destination
        CachedDeleteProg,
        TrashDelete,
        Refresh,
    };
    Kind kind = Kind::Refresh;
    QString displayText;
    QString path;   // the remote path acted on (a move's destination)
    QString source; // a move's source path; a created file's name
    quint32 options = 0;
    std::optional<QDateTime> modifyTime;
    quint64 size = 0;
};
struct ActionPlan {
    int progressTitleId = 0; // program string; 0 none
    int progressTextId = 0;
    bool silent = false;
    bool showProgress = false;
    bool cancelAllowed = false;
    bool indefinite = false;
    bool takeTransferLock = false;
    std::vector<PlannedAction> actions;
};

// Opening a file that is not taken from the local sync folder: the (cached)
// download opened and watched, then the refresh.
ActionPlan PlanOpenFile(const QString& currentPath, const QString& name, bool fileCache, bool cacheLimit,
                        const std::optional<QDateTime>& modifyTime, quint64 size);
// A new folder or text file named `name` in `currentPath`.
ActionPlan PlanCreate(bool folder, const QString& currentPath, const QString& name);
// The rename of `oldName` to `newName`: moved unless the server already has the
// new path (asked when the action runs, never on the GUI thread; the refresh then
// shows the item unchanged).
ActionPlan PlanRename(bool folder, const QString& currentPath, const QString& oldName, const QString& newName);
// The delete of the selected rows (name, kind, special): parent and trash items
// and protected folders are skipped; names go out whole.
struct NamedItem {
    QString name;
    Snapshot::Item item;
};
ActionPlan PlanDelete(const QString& currentPath, const std::vector<NamedItem>& selected);
// The delete question: 241 on the online disk, else 214.
int DeleteQuestion(bool onlineDisk);
ActionPlan PlanEmptyTrash(const QString& rootDir);

// The local copy of a remote file inside the node's sync folder: the local sync
// root joined segment by segment with the part of `remotePath` after
// `syncRootDir`; empty when the path is not below it or a segment is unsafe.
QString LocalSyncCopyPath(const QString& localSyncRoot, const QString& syncRootDir, const QString& remotePath);

// Copy URL of a shared folder: base + "/" + node name + folder (+ item name), the
// path's segments percent-encoded; empty when the node is no shared folder or the
// selection is not one file or folder.
QString FolderUrl(int nodeType, const QString& baseAddress, const QString& nodeName, const QString& currentPath,
                  const std::vector<NamedItem>& selected);

} // namespace FolderCommands
