// The folder view's commands: update rules, context menus, opening, label editing
// (new items and renames), delete, empty trash, offline cache, synchronisation,
// Copy URL and Select All. Cut, Copy, Paste and drags are the clipboard code's.
#include "app/explorer/FolderCommands.h"
#include "app/dialogs/DlgFileProperty.h"
#include "app/explorer/TvnShellViewFolder.h"

#include "app/explorer/DropRules.h"
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnComnActionCreate.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/windows/LocalFileOpener.h"
#include "core/windows/SListEdit.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "core/transfer/TvnFileTransferService.h"
#include "platform/Clock.h"
#include "platform/Shell.h"

#include <QAbstractItemView>
#include <QListView>
#include <QTreeView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace FolderCommands {

namespace {

using Item = Snapshot::Item;

constexpr int KIND_FILE = ListItemFolderView::KIND_FILE;
constexpr int KIND_FOLDER = ListItemFolderView::KIND_FOLDER;
constexpr int KIND_PARENT = ListItemFolderView::KIND_PARENT;
constexpr int KIND_TRASH = ListItemFolderView::KIND_TRASH;

// Sets only the enabled flag; the check mark keeps its default here, and FolderCommandState adds
// it for the Arrange commands.
CommandState enabled(bool on)
{
    CommandState state;
    state.enabled = on;
    return state;
}

// The size is tested before front() is read, because front() on an empty selection is undefined.
// The same order is kept in the two helpers below.
bool oneSelected(const Snapshot& s, int kind)
{
    return s.selected.size() == 1 && s.selected.front().kind == kind;
}

bool oneSelectedNotParentOrTrash(const Snapshot& s)
{
    return s.selected.size() == 1 && !IsParentOrTrash(s.selected.front());
}

bool oneFileOrFolder(const Snapshot& s)
{
    return s.selected.size() == 1 &&
           (s.selected.front().kind == KIND_FILE || s.selected.front().kind == KIND_FOLDER);
}

QString numbered(int textId, int counter)
{
    return ExplorerText::FillPlaceholders(AppStrings::text(textId), {QString::number(counter)});
}

// The refused characters of a name; control characters are told apart (the
// nine-character message would not name them).
bool hasControlCharacter(const QString& name)
{
    // Catches code units below 0x20 and 0x7f, so a tab (0x09) or a line break pasted into a name
    // is found. CheckLabel and LocalSyncCopyPath both rely on it.
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// A default-constructed action stands for the refresh, so the default kind in PlannedAction must
// not change. Each plan below puts it last, so that the list is read again after the change and
// not before it.
PlannedAction refresh()
{
    return PlannedAction{};
}

// Encodes a path segment by segment, because encoding it whole would turn the slashes into %2F as
// well. Empty segments survive the split and join, so leading and trailing slashes stay: "/Team/a
// b#1.txt" becomes "/Team/a%20b%231.txt".
QString encodedPath(const QString& path)
{
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

} // namespace

bool IsParentOrTrash(const Item& item)
{
    return item.kind == KIND_PARENT || item.kind == KIND_TRASH;
}

// The test is a range, so it depends on the order of the SPECIAL_ constants: a value added between
// SPECIAL_DOCUMENTS and SPECIAL_SYNC becomes protected too. Protected folders cannot be deleted,
// but CommandRule still lets them be renamed, cut and copied.
bool IsProtectedFolder(const Item& item)
{
    return item.kind == KIND_FOLDER && item.special >= ListItemFolderView::SPECIAL_DOCUMENTS &&
           item.special <= ListItemFolderView::SPECIAL_SYNC;
}

// Decides from the snapshot alone, without touching the view, the clipboard or the node. An empty
// result means that the id has no rule here, which is different from a disabled command; callers
// must test for it before they read the state.
std::optional<CommandState> CommandRule(int id, const Snapshot& s)
{
    using namespace ExplorerCommand;
    // Null when nothing is selected. Each rule tests first, or the size of the selection, before
    // it looks at the item.
    const Item* first = s.selected.empty() ? nullptr : &s.selected.front();
    // Nothing can be created, renamed, deleted, cut or pasted at a device root, or when there is
    // no node.
    const bool changeable = s.hasNode && !s.deviceRoot;
    switch (id) {
    case SYNCHRONIZE:
        // Two ways lead to a synchronisation of the whole sync folder: the sync folder itself is
        // the one selected item, or nothing is selected and the open folder lies within it. A
        // running synchronisation blocks both.
        return enabled(s.hasNode && !s.syncRunning &&
                       ((s.selected.size() == 1 && first->kind == KIND_FOLDER &&
                         first->special == ListItemFolderView::SPECIAL_SYNC) ||
                        (s.selected.empty() && s.withinSyncFolder)));
    case SYNCHRONIZE_FOLDER:
        // Works on one selected subfolder or, with no selection, on the open folder. The sync
        // folder itself is left out in the second case, since SYNCHRONIZE already covers it.
        return enabled(s.hasNode && !s.syncRunning && s.withinSyncFolder &&
                       (oneSelected(s, KIND_FOLDER) || (s.selected.empty() && !s.isSyncFolder)));
    case OPEN:
        return enabled(!s.selected.empty());
    case NEW_FOLDER:
    case NEW_TEXT_FILE:
        // Off during a label edit: the view keeps a single m_editItem, so a second new item would
        // take the place of the one being named.
        return enabled(changeable && !s.editing);
    case SHORTCUT_DESKTOP:
    case SHORTCUT_DOCUMENTS:
    case SHORTCUT_CUSTOM:
        // No selection is allowed as well as one folder; a file, the parent row or the trash
        // switches the shortcuts off.
        return enabled(s.selected.size() <= 1 && (!first || first->kind == KIND_FOLDER));
    case COPY_URL:
        return enabled(s.nodeType == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER && s.selected.size() <= 1 &&
                       (!first || !IsParentOrTrash(*first)));
    case OPEN_LOCAL_SYNC_FOLDER:
        return enabled(s.onlineDisk);
    case FILE_HISTORY:
        return enabled(s.onlineDisk && oneSelected(s, KIND_FILE));
    case TICKET_LIST:
    case NEW_TICKET:
        return enabled(s.onlineDisk && oneSelectedNotParentOrTrash(s));
    case RENAME:
        return enabled(changeable && oneSelectedNotParentOrTrash(s));
    case PROPERTIES:
        return enabled(s.onlineDisk && oneFileOrFolder(s));
    case CLEAR_CACHE:
        // One cached item in the selection is enough, and an empty selection gives false.
        // OnClearCache then goes through all selected rows and skips the parent and trash rows.
        return enabled(std::any_of(s.selected.begin(), s.selected.end(),
                                   [](const Item& item) { return !IsParentOrTrash(item) && item.offlineCached; }));
    case DELETE_ITEMS:
        // Only the first selected item is looked at. With a plain file first and a protected
        // folder second the command is on, and PlanDelete leaves the protected folder out.
        return enabled(changeable && first && !IsParentOrTrash(*first) && !IsProtectedFolder(*first));
    case EMPTY_TRASH:
        return enabled(first && first->kind == KIND_TRASH);
    case CUT:
    case COPY:
        // During a label edit both stay on whatever is selected, even where the folder's items may
        // not be changed.
        return enabled(s.editing || (changeable && first && !IsParentOrTrash(*first)));
    case PASTE:
        // The clipboard flag changes its meaning with the edit: CheckClipboard answers for text
        // while a label is edited and for files otherwise. The edited row is selected, so the
        // second half, which wants an empty selection, could not cover the edit.
        return enabled((s.editing && s.clipboard) || (changeable && s.selected.empty() && s.clipboard));
    case UNDO:
        return enabled(s.editing && s.editCanUndo);
    case SELECT_ALL:
    case ARRANGE_NAME:
    case ARRANGE_SIZE:
    case ARRANGE_TYPE:
    case ARRANGE_DATE:
        return enabled(true);
    default:
        return std::nullopt;
    }
}

// Chooses one of three menus by the first selected item: the background menu when there is none,
// the trash menu, or the item menu. The chosen template is then adjusted step by step, and the
// caller owns the result.
std::unique_ptr<QMenu> BuildContextMenu(const Snapshot& s, const MenuContext& context)
{
    using namespace ExplorerCommand;
    using namespace ExplorerMenus;
    const Item* first = s.selected.empty() ? nullptr : &s.selected.front();
    const bool sharedFolder = s.nodeType == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
    // Both insertions go to position 0, the separator first, so the command ends up above its
    // separator. When it is called twice the later command comes out on top: 251, separator, 250,
    // separator, then the rest of the menu.
    auto insertSync = [&s](QMenu* menu, int id, int textId) {
        InsertSeparator(menu, 0);
        InsertCommand(menu, 0, id, AppStrings::text(textId), !s.syncRunning);
    };

    if (!first) {
        std::unique_ptr<QMenu> menu = Build(BackgroundMenu());
        EnableCommand(menu.get(), COPY_URL, sharedFolder);
        if (s.deviceRoot) {
            EnableCommand(menu.get(), PASTE, false);
            EnablePosition(menu.get(), POS_BGD_CREATE_NEW_POPUP, false);
        }
        if (!s.clipboard)
            EnableCommand(menu.get(), PASTE, false);
        // View modes -1, 1, 2 and 3 have their own entries; 0 and every other value mark ICONS.
        const int modeId = context.viewMode == -1 ? LARGE_ICONS
                           : context.viewMode == 1 ? DETAILS
                           : context.viewMode == 2 ? SMALL_ICONS
                           : context.viewMode == 3 ? LIST
                                                   : ICONS;
        CheckCommand(menu.get(), modeId, true);
        // Adds the column to the first Arrange id, so the four ids must be consecutive and in
        // column order: column 1 checks ARRANGE_SIZE. A column outside 0 to 3 checks nothing.
        if (context.sortColumn >= 0 && context.sortColumn <= 3)
            CheckCommand(menu.get(), ARRANGE_NAME + context.sortColumn, true);
        if (s.withinSyncFolder) {
            insertSync(menu.get(), SYNCHRONIZE, 250);
            if (!s.isSyncFolder)
                insertSync(menu.get(), SYNCHRONIZE_FOLDER, 251);
        }
        return menu;
    }
    // The trash menu is returned as built; none of the adjustments below apply to it.
    if (first->kind == KIND_TRASH)
        return Build(TrashItemMenu());

    std::unique_ptr<QMenu> menu = Build(ItemMenu());
    QMenu* m = menu.get();
    // Switched off first and then on again only for one file or folder of an online disk, so every
    // other case ends with Properties disabled. The two steps must keep this order.
    EnableCommand(m, PROPERTIES, false);
    if (!s.onlineDisk) {
        for (int id : {FILE_HISTORY, TICKET_LIST, NEW_TICKET})
            EnableCommand(m, id, false);
    } else if (oneFileOrFolder(s)) {
        EnableCommand(m, PROPERTIES, true);
    }
    if (!sharedFolder)
        EnableCommand(m, COPY_URL, false);
    if (s.deviceRoot)
        for (int id : {CUT, COPY, RENAME, DELETE_ITEMS})
            EnableCommand(m, id, false);
    // The parent row is only a way up, so everything that would act on a real item is switched off
    // for it.
    if (first->kind == KIND_PARENT) {
        EnablePosition(m, POS_ITEM_SHORTCUT_POPUP, false);
        for (int id : {COPY_URL, CUT, COPY, FILE_HISTORY, TICKET_LIST, NEW_TICKET, RENAME, DELETE_ITEMS})
            EnableCommand(m, id, false);
    }
    // Shortcuts are for folders and history is for files, so one of the two is always switched
    // off. The trash has already returned above, which leaves folders and the parent row for the
    // else branch.
    if (first->kind == KIND_FILE)
        EnablePosition(m, POS_ITEM_SHORTCUT_POPUP, false);
    else
        EnableCommand(m, FILE_HISTORY, false);
    if (IsProtectedFolder(*first))
        EnableCommand(m, DELETE_ITEMS, false);
    // These commands need exactly one target. Cut, Copy and Delete are not in the list, because
    // they work on several items.
    if (s.selected.size() > 1) {
        EnablePosition(m, POS_ITEM_SHORTCUT_POPUP, false);
        for (int id : {COPY_URL, FILE_HISTORY, TICKET_LIST, NEW_TICKET, RENAME})
            EnableCommand(m, id, false);
    }
    // The sync folder itself offers the whole synchronisation, and a folder below it offers one
    // limited to that folder. At most one of the two is inserted here, unlike in the background
    // menu.
    if (oneSelected(s, KIND_FOLDER)) {
        if (first->special == ListItemFolderView::SPECIAL_SYNC)
            insertSync(m, SYNCHRONIZE, 250);
        else if (s.withinSyncFolder)
            insertSync(m, SYNCHRONIZE_FOLDER, 251);
    }
    return menu;
}

// ---- names ----

QString NewItemName(bool folder, const QStringList& taken)
{
    // Two texts per kind: the plain one is tried first, the counted one takes a number.
    const int plain = folder ? 610 : 613;
    const int counted = folder ? 611 : 614;
    QString name = AppStrings::text(plain);
    // The counter is raised before it is used, so the first numbered name carries 2. With the
    // plain name and number 2 both taken, the result is number 3. The counted text must hold a
    // placeholder, or the loop would test the same name for ever.
    for (int counter = 1; taken.contains(name, Qt::CaseSensitive);)
        name = numbered(counted, ++counter);
    return name;
}

// Returns the part from the last dot on, with the dot: "a.tar.gz" gives ".gz" and "README" gives
// nothing. A tail with a space or a slash is not taken as an extension, so "v1. final" has none.
QString FileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = name.mid(dot);
    if (extension.contains(QLatin1Char(' ')) || extension.contains(QLatin1Char('/')))
        return {};
    return extension;
}

// ---- label checks ----

bool HasRefusedCharacter(const QString& name)
{
    // The set contains the slash, so an accepted name appended to the current path stays a single
    // segment.
    static const QString kRefused = QStringLiteral("\"\\/:*?<>|");
    return std::any_of(name.begin(), name.end(), [](QChar c) { return kRefused.contains(c); });
}

LabelCheck CheckLabel(const QString& text, const QString& oldText, bool creating, bool isFile,
                      const std::function<bool(const QString&)>& takenByOther)
{
    // The order of the checks matters: an unchanged name leaves before anything can refuse it, and
    // the extension question comes last, so the user is asked only about a name that is otherwise
    // acceptable. The trimmed name is returned with every outcome, for the caller to use or show
    // again.
    LabelCheck check;
    check.name = text.trimmed();
    // The comparison ignores case, so "report.txt" typed over "Report.txt" counts as unchanged and
    // queues nothing. A new item skips this test, because keeping the suggested name must still
    // create it.
    if (!creating && check.name.compare(oldText, Qt::CaseInsensitive) == 0) {
        check.step = LabelStep::Unchanged;
        return check;
    }
    // A text of spaces only is empty after the trim and is refused here. "." and ".." are refused
    // because they are steps in a path and not names.
    if (check.name.isEmpty() || check.name == QLatin1String(".") || check.name == QLatin1String("..") ||
        HasRefusedCharacter(check.name)) {
        check.step = LabelStep::Refuse;
        check.messageId = 242;
        return check;
    }
    if (hasControlCharacter(check.name)) {
        check.step = LabelStep::Refuse;
        check.messageId = 9830;
        return check;
    }
    // The callback may be empty; then no test for duplicates is made.
    if (takenByOther && takenByOther(check.name)) {
        check.step = LabelStep::Duplicate;
        return check;
    }
    // Only for files, since a dot in a folder name has no such meaning. From "a.txt", the name
    // "b.TXT" passes without a question, while "b.doc" or "b" asks. For a new file the suggested
    // name serves as the old one.
    if (isFile && FileExtension(check.name).compare(FileExtension(oldText), Qt::CaseInsensitive) != 0) {
        check.step = LabelStep::AskExtension;
        return check;
    }
    // No step was set, so the default of LabelCheck stands for an accepted name; endLabelEdit goes
    // on to create or rename.
    return check;
}

// ---- plans ----

ActionPlan PlanOpenFile(const QString& currentPath, const QString& name, bool fileCache, bool cacheLimit,
                        const std::optional<QDateTime>& modifyTime, quint64 size)
{
    ActionPlan plan;
    plan.progressTitleId = 2075;
    PlannedAction download;
    download.kind = fileCache ? PlannedAction::Kind::CachedDownload : PlannedAction::Kind::Download;
    download.displayText = quoted(name);
    // The path and the name are joined without a separator, so the current path must end in a
    // slash. The other plans in this group depend on the same rule.
    download.path = currentPath + name;
    // The size limit check is added only when the file cache and its limit are both on; a limit
    // without a cache has no effect. The view monitor flag is set in both cases.
    download.options = fileCache && cacheLimit ? (CTvnComnAction::TVN_CA_OTHER_VIEW_MONITOR |
                                                  CTvnComnAction::TVN_CA_OTHER_CHECK_CACHE_SIZE_LIMIT)
                                               : CTvnComnAction::TVN_CA_OTHER_VIEW_MONITOR;
    // Time and size are the ones the list showed when the file was opened; openFile copies them
    // from the row's item.
    download.modifyTime = modifyTime;
    download.size = size;
    plan.actions = {download, refresh()};
    return plan;
}

// Both kinds create only when the name does not exist yet. The folder's path carries no trailing
// slash here, while the rename and delete plans mark an existing folder with one.
ActionPlan PlanCreate(bool folder, const QString& currentPath, const QString& name)
{
    ActionPlan plan;
    plan.silent = true;
    PlannedAction create;
    create.kind = folder ? PlannedAction::Kind::CreateIfNotExist : PlannedAction::Kind::CreateFileIfNotExist;
    create.path = currentPath + name;
    if (!folder)
        create.source = name;
    plan.actions = {create, refresh()};
    // Opening the new folder waits for it; a new file holds nothing up.
    plan.takeTransferLock = folder;
    return plan;
}

// The path is the new place and the source the old one, and only the source of a folder gets the
// slash: "a" to "b" in "/docs/" gives source "/docs/a/" and path "/docs/b". The lock makes
// OpenItem wait, so that a folder is not opened while it is being moved.
ActionPlan PlanRename(bool folder, const QString& currentPath, const QString& oldName, const QString& newName)
{
    ActionPlan plan;
    plan.silent = true;
    plan.takeTransferLock = true;
    PlannedAction move;
    move.kind = PlannedAction::Kind::CachedMoveWhenFree;
    move.path = currentPath + newName;
    move.source = currentPath + oldName + (folder ? QStringLiteral("/") : QString());
    plan.actions.push_back(move);
    plan.actions.push_back(refresh());
    return plan;
}

// The number serves twice in OnFileDelete, as the id of the question and as the id of its text.
int DeleteQuestion(bool onlineDisk)
{
    return onlineDisk ? 241 : 214;
}

// Builds one delete per item, so each has its own display text, and a single refresh at the end.
// When every item is skipped the plan still holds that refresh.
ActionPlan PlanDelete(const QString& currentPath, const std::vector<NamedItem>& selected)
{
    ActionPlan plan;
    plan.progressTitleId = 321;
    plan.progressTextId = 2006;
    plan.showProgress = true;
    plan.cancelAllowed = true;
    plan.indefinite = true;
    for (const NamedItem& named : selected) {
        // CommandRule judged only the first item, so this is where the parent row, the trash and
        // protected folders further down the selection are left out.
        if (IsParentOrTrash(named.item) || IsProtectedFolder(named.item))
            continue;
        PlannedAction remove;
        remove.kind = PlannedAction::Kind::CachedDeleteProg;
        remove.displayText = quoted(named.name);
        // The trailing slash tells a folder from a file, as in the source of a rename.
        remove.path = currentPath + named.name + (named.item.kind == KIND_FOLDER ? QStringLiteral("/") : QString());
        plan.actions.push_back(remove);
    }
    plan.actions.push_back(refresh());
    return plan;
}

// One action on the root directory covers the whole trash, so there is nothing to list item by
// item. Unlike PlanDelete it does not set cancelAllowed.
ActionPlan PlanEmptyTrash(const QString& rootDir)
{
    ActionPlan plan;
    plan.progressTitleId = 323;
    plan.progressTextId = 2006;
    plan.showProgress = true;
    plan.indefinite = true;
    PlannedAction empty;
    empty.kind = PlannedAction::Kind::TrashDelete;
    empty.path = rootDir;
    plan.actions = {empty, refresh()};
    return plan;
}

// Maps a remote path to its copy below the local root, or returns an empty text. With the root
// "/home/me/Sync" and the remote root "/Sync/", "/Sync/a/b.txt" becomes "/home/me/Sync/a/b.txt".
// The remote root has to end in a slash; otherwise the rest begins with one and its empty first
// segment is refused.
QString LocalSyncCopyPath(const QString& localSyncRoot, const QString& syncRootDir, const QString& remotePath)
{
    if (localSyncRoot.isEmpty() || syncRootDir.isEmpty() || !remotePath.startsWith(syncRootDir))
        return {};
    const QStringList segments = remotePath.mid(syncRootDir.size()).split(QLatin1Char('/'));
    QString path = localSyncRoot;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments.at(i);
        // A ".." would lead out of the local root, and a backslash separates folders on Windows.
        // The empty segment also rules out the sync root itself and any path with a trailing
        // slash, so only paths written like a file's get a result.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..") ||
            segment.contains(QLatin1Char('\\')) || hasControlCharacter(segment))
            return {};
        path += segment;
        // Slashes go between segments only, so the result never ends in one.
        if (i + 1 < segments.size())
            path += QLatin1Char('/');
    }
    return path;
}

QString FolderUrl(int nodeType, const QString& baseAddress, const QString& nodeName, const QString& currentPath,
                  const std::vector<NamedItem>& selected)
{
    // An empty result means that there is no address: the node is not a shared folder, more than
    // one item is selected, or the item is the parent row or the trash. With no selection the
    // address is that of the open folder.
    if (nodeType != CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER)
        return {};
    // The current path supplies the slash after the node name, so it must begin with one: node
    // "Team", path "/docs/" and file "a b.txt" end as "/Team/docs/a%20b.txt" behind the base
    // address.
    QString path = QLatin1Char('/') + nodeName + currentPath;
    if (selected.size() == 1) {
        const int kind = selected.front().item.kind;
        if (kind != KIND_FILE && kind != KIND_FOLDER)
            return {};
        path += selected.front().name;
    } else if (!selected.empty()) {
        return {};
    }
    // Only the path is encoded. The base address is used as given, because encoding it would break
    // its scheme and host.
    return baseAddress + encodedPath(path);
}

} // namespace FolderCommands

using namespace FolderCommands;

// ---- the view's side ----

const ListItemFolderView* CTvnShellViewFolder::folderItem(int row) const
{
    // The cast is unchecked, so each item put into this view's list must be a ListItemFolderView.
    // A null from GetListItem stays null, and callers test for it.
    return static_cast<const ListItemFolderView*>(GetListItem(row));
}

// Gathers in one place what the rules and the context menu need, so that both judge the same
// state. Without a host or a node the node fields keep their defaults, while the edit, clipboard
// and selection fields are still filled.
FolderCommands::Snapshot CTvnShellViewFolder::MakeSnapshot() const
{
    Snapshot s;
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (node) {
        s.hasNode = true;
        s.onlineDisk = FolderListing::IsOnlineDisk(*node);
        s.nodeType = node->GetNodeType();
        s.deviceRoot = FolderListing::IsDeviceRoot(*node, m_currentPath);
        // The sync manager is optional; without it both sync flags stay at their defaults.
        if (CTvnSyncManager* sync = m_host->GetSyncManager()) {
            s.withinSyncFolder = sync->IsWithinRemoteSyncFolder(node.get(), m_currentPath);
            s.isSyncFolder = sync->IsRemoteSyncFolder(node.get(), m_currentPath, QString());
        }
    }
    s.editing = Editor() != nullptr;
    s.editCanUndo = s.editing && Editor()->isUndoAvailable();
    s.syncRunning = m_host && m_host->IsSyncInProgress();
    s.clipboard = CheckClipboard();
    for (int row : SelectedRows()) {
        // The three values fill Snapshot::Item by position, and the subkind becomes its special
        // field. The order follows SelectedRows, which decides the item that the rules treat as
        // the first.
        if (const ListItemFolderView* item = folderItem(row))
            s.selected.push_back({item->kind, item->subkind, item->offlineCached});
    }
    return s;
}

std::optional<CommandState> CTvnShellViewFolder::FolderCommandState(int id) const
{
    using namespace ExplorerCommand;
    std::optional<CommandState> state = CommandRule(id, MakeSnapshot());
    if (!state)
        return state;
    // Turns the id back into a column: with column 1 sorted last, ARRANGE_SIZE is the one that is
    // checked.
    if (id >= ARRANGE_NAME && id <= ARRANGE_DATE)
        state->checked = ItemSortGetLastColumn() == id - ARRANGE_NAME;
    return state;
}

bool CTvnShellViewFolder::CheckClipboard() const
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return false;
    // With a label editor open, Paste goes into its text, so files on the clipboard do not count.
    if (Editor())
        return data->hasText();
    // Copied remote items (the private format), or local files.
    return data->hasFormat(QLatin1String(TransferData::MimeTransferFile)) ||
           DropRules::KindOf(data) == DropRules::DataKind::Local;
}

std::unique_ptr<QMenu> CTvnShellViewFolder::BuildContextMenu() const
{
    MenuContext context;
    context.viewMode = GetViewMode();
    // A negative column, when there is no last sort column, is shown in the menu as sorted by
    // name.
    context.sortColumn = std::max(ItemSortGetLastColumn(), 0);
    return FolderCommands::BuildContextMenu(MakeSnapshot(), context);
}

// ---- opening ----

void CTvnShellViewFolder::OpenItem(int row, bool newWindow)
{
    // Folders and the parent row only set the target and go on to the navigation at the end. The
    // trash, a file and the way out to the node list finish inside the switch and take no notice
    // of newWindow.
    const ListItemFolderView* item = folderItem(row);
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!item || !node)
        return;
    QString target;
    switch (item->kind) {
    case ListItemFolderView::KIND_FOLDER: {
        // Built before the wait below, since the events handled there can change the list; the
        // item is not read again afterwards.
        target = m_currentPath + item->name + QLatin1Char('/');
        // A rename or folder creation of this view may still run: wait for its batch
        // at most TRANSFER_LOCK_WAIT_MS (through the clock seam). When it still runs
        // then, the lock is released and nothing opens.
        QPointer<CTvnShellViewFolder> self(this);
        const std::int64_t deadline =
            platform::Clock::instance().ticks() +
            platform::Clock::instance().timeout(std::chrono::milliseconds(TRANSFER_LOCK_WAIT_MS)).count();
        while (m_transferLock && platform::Clock::instance().ticks() < deadline) {
            // Handles pending events for up to 50 ms in each pass, so the window stays alive
            // during the wait. The view itself may be destroyed in there, which is why self is
            // tested before the loop condition reads a member again.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!self)
                return;
        }
        if (m_transferLock) {
            m_transferLock = false;
            return;
        }
        break;
    }
    case ListItemFolderView::KIND_PARENT:
        // At the root of the node there is no parent folder, so the way up leads to the list of
        // nodes.
        if (m_currentPath == node->GetRootDir()) {
            m_host->ShowNodeList();
            return;
        }
        target = FolderListing::ParentPath(m_currentPath);
        break;
    case ListItemFolderView::KIND_TRASH:
        // When the trash cannot be shown, the frame is told to show the folder that was open.
        if (!m_host->ShowNodeTrash(node->GetTitle()))
            m_host->ShowNodeFolder(node->GetTitle(), m_currentPath);
        return;
    case ListItemFolderView::KIND_FILE:
        openFile(*item, *node);
        return;
    default:
        return;
    }
    if (newWindow) {
        m_host->OpenNewFolder(node->GetTitle(), target);
        return;
    }
    m_host->SetAddress(target);
    Navigate(target);
}

void CTvnShellViewFolder::openFile(const ListItemFolderView& item, const CTvnNode& node)
{
    const QString remotePath = m_currentPath + item.name;
    // A file within the sync folder is opened from its local copy when there is one. No sync
    // manager, no valid local path or no regular file at that path all fall through to the
    // download.
    if (CTvnSyncManager* sync = m_host->GetSyncManager(); sync && sync->IsWithinRemoteSyncFolder(&node, remotePath)) {
        const QString local = LocalSyncCopyPath(sync->GetLocalSyncRoot(&node, false), node.GetSyncRootDir(), remotePath);
        if (!local.isEmpty() && QFileInfo(local).isFile()) {
            openLocalCopy(local);
            return;
        }
    }
    queuePlan(PlanOpenFile(m_currentPath, item.name, node.GetEnableFileCache(), node.GetEnableCacheSizeLimit(),
                           item.modifyTime, item.size),
              "OpenItem");
}

void CTvnShellViewFolder::openLocalCopy(const QString& local)
{
    // A start that failed is told as for a downloaded copy, through the frame.
    LocalFileOpener::Open(this, local, QStringLiteral("CTvnShellViewFolder::OpenItem()"), {}, [this](const QString& text) {
        if (m_host)
            m_host->Ask(LocalFileOpener::TEXT_NO_PROGRAM, text, ITvnShellViewHost::Ok,
                        ITvnShellViewHost::AskIcon::Exclamation);
    });
}

// ---- queuing ----

bool CTvnShellViewFolder::queuePlan(const ActionPlan& plan, const char* method)
{
    // The lock is set only once the plan has been queued. Set earlier, a refused plan would leave
    // OpenItem waiting for a batch that does not exist.
    if (!QueuePlan(plan, QStringLiteral("CTvnShellViewFolder::%1").arg(QLatin1String(method))))
        return false;
    if (plan.takeTransferLock)
        m_transferLock = true;
    return true;
}

// ---- new items and label editing ----

void CTvnShellViewFolder::NewItem(bool folder)
{
    // Only adds a row to the list and opens its label for editing. Nothing is queued until the
    // edit ends, when endLabelEdit checks the name and calls CreateItem.
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node || FolderListing::IsDeviceRoot(*node, m_currentPath) || Editor())
        return;
    QStringList taken;
    // Collects the names of all rows, so that the suggested name is not one that is already shown.
    for (int row = 0; row < GetItemCount(); ++row)
        taken << GetItemText(row, COL_NAME);
    const QString name = NewItemName(folder, taken);
    ClearSelection();
    SelectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    auto item = std::make_unique<ListItemFolderView>(folder ? ListItemFolderView::KIND_FOLDER
                                                            : ListItemFolderView::KIND_FILE,
                                                     0);
    item->name = name;
    const int image = GetIconImageIndexLazy(TypeIconKey(name, folder), [&] {
        return folder ? platform::Shell::icon(QStringLiteral("folder"), true) : platform::Shell::icon(name);
    });
    // The item moves into the list here; from now on it is reached through its row or through
    // m_editItem.
    const int row = InsertListItem(GetItemCount(), name, image, std::move(item));
    // Set before the edit starts, because both the end and the cancel handler read it to tell a
    // new item from a rename.
    m_creating = true;
    startLabelEdit(row);
}

bool CTvnShellViewFolder::BeginRename()
{
    // A rename needs exactly one selected row; with none or several nothing starts and m_creating
    // is left alone.
    const QList<int> rows = SelectedRows();
    if (rows.size() != 1)
        return false;
    m_creating = false;
    return startLabelEdit(rows.first());
}

bool CTvnShellViewFolder::startLabelEdit(int row)
{
    // Checks the row's kind and the place again, because NewItem, BeginRename and restartLabelEdit
    // all come through here.
    const ListItemFolderView* item = folderItem(row);
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!item || !node || item->kind == ListItemFolderView::KIND_PARENT || item->kind == ListItemFolderView::KIND_TRASH ||
        FolderListing::IsDeviceRoot(*node, m_currentPath))
        return false;
    // The item is remembered by pointer and not by row, since rows can move during the edit. The
    // handlers compare it with the item of the row they are given.
    m_editItem = item;
    m_editOldText = GetItemText(row, COL_NAME);
    SetLabelEditing(true);
    // Only the commands start an edit: clicks never do.
    ReportView()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    IconView()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetSelectedItem(row);
    if (EditLabel(row, COL_NAME))
        return true;
    // No editor came up, so the two marks of a running edit are taken back; otherwise a later edit
    // event could be matched to this item.
    SetLabelEditing(false);
    m_editItem = nullptr;
    return false;
}

// Compares pointers only and does not look into the item, so it may be asked about an item that
// has already left the list; the answer is then -1.
int CTvnShellViewFolder::rowOf(const ListItemFolderView* item) const
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetListItem(row) == item)
            return row;
    return -1;
}

void CTvnShellViewFolder::restartLabelEdit(const QString& text)
{
    const ListItemFolderView* item = m_editItem;
    // The editor closes after this call returns: it opens again afterwards.
    QTimer::singleShot(0, this, [this, item, text] {
        // The row is looked up again because the list may have changed before the timer fires. An
        // item that is gone ends the edit quietly.
        const int row = rowOf(item);
        if (row < 0)
            return;
        SetItemText(row, COL_NAME, text);
        // startLabelEdit takes the row's text as the old name, and the row now shows the refused
        // text. Keeping the real one matters: after "a?.txt" was typed for "a.txt", the next check
        // and any restore must still work against "a.txt".
        const QString old = m_editOldText;
        startLabelEdit(row);
        m_editOldText = old;
    });
}

void CTvnShellViewFolder::OnEndlabeleditEx(int item, int column, const QString& text)
{
    // Only the name edit started by this view is handled here; any other edit goes to the base
    // class.
    if (column != COL_NAME || !m_editItem || GetListItem(item) != m_editItem) {
        CTvnShellView::OnEndlabeleditEx(item, column, text);
        return;
    }
    endLabelEdit(item, text);
}

void CTvnShellViewFolder::OnCancellabeleditEx(int item, int column)
{
    // An edit that startLabelEdit did not begin, or one that has already finished, is ignored.
    if (column != COL_NAME || !m_editItem || GetListItem(item) != m_editItem)
        return;
    // A new item's edit ended without a text: it is created with the name it has.
    if (m_creating)
        endLabelEdit(item, GetItemText(item, COL_NAME));
    else
        m_editItem = nullptr;
}

// Finishes an edit in one of three ways: the old text comes back, the editor opens again, or the
// action is queued and the row takes the new name. m_editItem is cleared in the first and last
// case and kept while the edit restarts.
void CTvnShellViewFolder::endLabelEdit(int row, const QString& text)
{
    auto* item = static_cast<ListItemFolderView*>(GetListItem(row));
    const bool isFile = item->kind == ListItemFolderView::KIND_FILE;
    const LabelCheck check = CheckLabel(text, m_editOldText, m_creating, isFile, [this, row](const QString& name) {
        return FindLabelNoCase(name, row) >= 0;
    });
    switch (check.step) {
    case LabelStep::Unchanged:
        // Puts the old text back, because the typed one may differ from it in case or in outer
        // spaces.
        SetItemText(row, COL_NAME, m_editOldText);
        m_editItem = nullptr;
        return;
    case LabelStep::Refuse:
        m_host->Ask(check.messageId, AppStrings::text(check.messageId), ITvnShellViewHost::Ok,
                    ITvnShellViewHost::AskIcon::Error);
        // The refused text stays in the editor so that it can be corrected; the two cases below
        // start again from the old name.
        restartLabelEdit(check.name);
        return;
    case LabelStep::Duplicate:
        // No message is shown for a name that is taken: the editor just opens again with the old
        // name or, for a new item, with the suggested one.
        restartLabelEdit(m_editOldText);
        return;
    case LabelStep::AskExtension:
        // OK accepts the new extension and goes on below; any other answer opens the editor again.
        if (m_host->Ask(243, AppStrings::text(243), ITvnShellViewHost::OkCancel, ITvnShellViewHost::AskIcon::Question) !=
            ITvnShellViewHost::AnswerOk) {
            restartLabelEdit(m_editOldText);
            return;
        }
        break;
    case LabelStep::Accept:
        break;
    }
    // True means that the plan was queued, not that the item has been created or renamed yet. The
    // plan's own refresh reads the list again afterwards.
    const bool done = m_creating ? CreateItem(row, check.name) : RenameItem(row, check.name);
    if (!done) {
        SetItemText(row, COL_NAME, m_editOldText);
        m_editItem = nullptr;
        return;
    }
    m_creating = false;
    m_editItem = nullptr;
    // Changed only after RenameItem has run, because that call takes the old name for its source
    // from item->name.
    item->name = check.name;
    SetItemText(row, COL_NAME, check.name);
}

bool CTvnShellViewFolder::CreateItem(int row, const QString& name)
{
    const ListItemFolderView* item = folderItem(row);
    if (!item || name.trimmed().isEmpty())
        return false;
    if (item->kind != ListItemFolderView::KIND_FOLDER && item->kind != ListItemFolderView::KIND_FILE)
        return false;
    // Uses the name from the edit and not item->name, which still holds the suggested one.
    return queuePlan(PlanCreate(item->kind == ListItemFolderView::KIND_FOLDER, m_currentPath, name.trimmed()),
                     "CreateItem");
}

bool CTvnShellViewFolder::RenameItem(int row, const QString& name)
{
    const ListItemFolderView* item = folderItem(row);
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!item || !node || (item->kind != ListItemFolderView::KIND_FOLDER && item->kind != ListItemFolderView::KIND_FILE))
        return false;
    // item->name is still the old name here and becomes the source of the move.
    return queuePlan(PlanRename(item->kind == ListItemFolderView::KIND_FOLDER, m_currentPath, item->name, name.trimmed()),
                     "RenameItem");
}

// ---- delete, trash, cache ----

std::vector<FolderCommands::NamedItem> CTvnShellViewFolder::selectedNamedItems() const
{
    // Like the selection in MakeSnapshot, but with the names. They are copied, so the plans built
    // from them do not depend on the rows staying in the list.
    std::vector<NamedItem> items;
    for (int row : SelectedRows())
        if (const ListItemFolderView* item = folderItem(row))
            items.push_back({item->name, {item->kind, item->subkind, item->offlineCached}});
    return items;
}

void CTvnShellViewFolder::OnFileDelete()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node || FolderListing::IsDeviceRoot(*node, m_currentPath))
        return;
    const std::optional<CommandState> rule = CommandRule(ExplorerCommand::DELETE_ITEMS, MakeSnapshot());
    if (!rule || !rule->enabled)
        return; // the Delete key sends the command while it is disabled
    const int question = DeleteQuestion(FolderListing::IsOnlineDisk(*node));
    if (m_host->Ask(question, AppStrings::text(question), ITvnShellViewHost::YesNo,
                    ITvnShellViewHost::AskIcon::Question) != ITvnShellViewHost::AnswerYes)
        return;
    queuePlan(PlanDelete(m_currentPath, selectedNamedItems()), "OnFileDelete");
}

void CTvnShellViewFolder::OnFileEmptyTrash()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return;
    if (m_host->Ask(234, AppStrings::text(234), ITvnShellViewHost::YesNo, ITvnShellViewHost::AskIcon::Question) !=
        ITvnShellViewHost::AnswerYes)
        return;
    // Uses the node's root directory and not the current path, so the result is the same from any
    // folder in which the command is given.
    queuePlan(PlanEmptyTrash(node->GetRootDir()), "OnFileEmptyTrash");
}

void CTvnShellViewFolder::OnClearCache()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    CTvnFileSystemService* service = m_host ? m_host->GetFileSystemService() : nullptr;
    if (!node || !service)
        return;
    if (m_host->Ask(238, AppStrings::text(238), ITvnShellViewHost::YesNo, ITvnShellViewHost::AskIcon::Question) !=
        ITvnShellViewHost::AnswerYes)
        return;
    // Works directly on the file system service and not through a queued plan. Folders are passed
    // with a trailing slash, files without one.
    for (int row : SelectedRows()) {
        auto* item = static_cast<ListItemFolderView*>(GetListItem(row));
        if (!item || item->kind == ListItemFolderView::KIND_PARENT || item->kind == ListItemFolderView::KIND_TRASH)
            continue;
        if (item->kind == ListItemFolderView::KIND_FOLDER)
            service->RemoveFolderFromOfflineCache(m_currentPath + item->name + QLatin1Char('/'), node->GetTitle());
        else
            service->RemoveFileFromOfflineCache(m_currentPath + item->name, node->GetTitle());
        item->offlineCached = false;
    }
    // offlineCached is a plain field of the item, so the view does not learn of the change by
    // itself and has to be repainted.
    CurrentView()->viewport()->update();
}

// ---- addresses, selection, sync ----

void CTvnShellViewFolder::CopyUrl()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return;
    CopyUrlToClipboard(
        FolderUrl(node->GetNodeType(), node->GetBaseAddress(), node->GetNodeName(), m_currentPath, selectedNamedItems()));
}

void CTvnShellViewFolder::SelectAllItems()
{
    // During a label edit the command selects the text of the label and leaves the rows as they
    // are.
    if (SListEdit* editor = Editor()) {
        editor->selectAll();
        return;
    }
    const auto [parent, trash] = parentAndTrashRows();
    // The parent and trash rows are deselected and not just passed over. If one of them stayed
    // selected as the first item, CommandRule would switch Delete, Cut and Copy off.
    for (int row = 0; row < GetItemCount(); ++row)
        SelectRow(row, row != parent && row != trash);
}

// Returns -1 for a row that is missing, which equals no row number in SelectAllItems. The scan
// runs from the end, so the last row of each kind is the one found.
std::pair<int, int> CTvnShellViewFolder::parentAndTrashRows() const
{
    int parent = -1;
    int trash = -1;
    for (int row = GetItemCount() - 1; row >= 0; --row) {
        if (parent < 0 && IsItemKind(row, ListItemFolderView::KIND_PARENT))
            parent = row;
        if (trash < 0 && IsItemKind(row, ListItemFolderView::KIND_TRASH))
            trash = row;
    }
    return {parent, trash};
}

void CTvnShellViewFolder::startSync(bool thisFolder)
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return;
    if (!thisFolder) {
        // The empty sub path asks for the whole sync folder of the node, whatever is selected.
        m_host->StartNodeSync(node, QString());
        return;
    }
    const std::vector<NamedItem> selected = selectedNamedItems();
    if (selected.size() > 1)
        return;
    // With nothing selected the open folder is synchronised; with "b" selected in "/Sync/a/" the
    // sub path is "/Sync/a/b/".
    const QString subPath =
        selected.empty() ? m_currentPath : m_currentPath + selected.front().name + QLatin1Char('/');
    m_host->StartNodeSync(node, subPath);
}

// The result tells whether the id belongs to this method, not whether anything happened: a
// cancelled question or a missing node still gives true.
bool CTvnShellViewFolder::OnFolderCommand(int id)
{
    using namespace ExplorerCommand;
    switch (id) {
    case OPEN: {
        const QList<int> rows = SelectedRows();
        QList<const ListItemFolderView*> items;
        for (int row : rows)
            items << folderItem(row);
        for (const ListItemFolderView* item : items) {
            // In a selection of several, the parent row and the trash are passed over; either one
            // opens when it is the only item selected.
            if (!item || (rows.size() > 1 && (item->kind == ListItemFolderView::KIND_PARENT ||
                                               item->kind == ListItemFolderView::KIND_TRASH)))
                continue;
            const int row = rowOf(item);
            if (row >= 0)
                OpenItem(row, true);
        }
        return true;
    }
    case SYNCHRONIZE:
    case SYNCHRONIZE_FOLDER:
        startSync(id == SYNCHRONIZE_FOLDER);
        return true;
    case NEW_FOLDER:
    case NEW_TEXT_FILE:
        NewItem(id == NEW_FOLDER);
        return true;
    case RENAME:
        BeginRename();
        return true;
    case DELETE_ITEMS:
        OnFileDelete();
        return true;
    case EMPTY_TRASH:
        OnFileEmptyTrash();
        return true;
    case CLEAR_CACHE:
        OnClearCache();
        return true;
    case UNDO:
        // Without an open label editor there is nothing to undo, but the command still counts as
        // handled.
        if (SListEdit* editor = Editor(); editor && editor->isUndoAvailable())
            editor->undo();
        return true;
    case SELECT_ALL:
        SelectAllItems();
        return true;
    case ARRANGE_NAME:
    case ARRANGE_SIZE:
    case ARRANGE_TYPE:
    case ARRANGE_DATE:
        // The inverse of the check mark rule: the distance from ARRANGE_NAME is the column to sort
        // by.
        SortItems(id - ARRANGE_NAME, 0);
        return true;
    case PROPERTIES:
        // Properties, history and tickets share one call and differ only in the page that is
        // passed.
        OnItemProperties(CDlgFileProperty::PAGE_DETAIL);
        return true;
    case FILE_HISTORY:
        OnItemProperties(CDlgFileProperty::PAGE_HISTORY);
        return true;
    case TICKET_LIST:
        OnItemProperties(CDlgFileProperty::PAGE_TICKETS);
        return true;
    case NEW_TICKET:
        OnNewTicket();
        return true;
    case OPEN_LOCAL_SYNC_FOLDER:
        // The frame's own command opens it.
        platform::postCommand(m_host->GetRefreshWindow(), BAR_OPEN_LOCAL_SYNC_FOLDER);
        return true;
    default:
        // Cut, Copy, Paste, Copy URL and the shortcut commands have rules in CommandRule but no
        // case here, so they come out as not handled and are left to the caller.
        return false;
    }
}
