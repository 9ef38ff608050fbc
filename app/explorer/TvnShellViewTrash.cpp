/*
 * Shows the trash of the host's current node as a flat list and turns its commands into queued
 * action plans. Navigate copies the service's listing into `m_trash` and makes one row per usable
 * entry, each holding the href and trash key that restores and deletions are later built from.
 * OnCommand checks UpdateCommand first; the restore, delete and empty handlers then ask the user
 * and hand a plan to QueuePlan. Chosen sort order, view mode and thumbnail size are stored in the
 * node and read back by ResetForNode. `m_listReady` is down while rows are rebuilt, which keeps
 * selection changes away from the status bar.
 */
#include "app/explorer/TvnShellViewTrash.h"

#include "app/explorer/AddressBar.h"
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeProperty.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/WaitCursor.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QPointer>

using FolderCommands::ActionPlan;
using FolderCommands::PlannedAction;

namespace {

QString quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// A plan with its progress window (title `titleId`, "Preparing...", Cancel, no
// figures).
ActionPlan progressPlan(int titleId)
{
    ActionPlan plan;
    plan.progressTitleId = titleId;
    plan.progressTextId = 2006;
    plan.showProgress = true;
    plan.cancelAllowed = true;
    plan.indefinite = true;
    return plan;
}

// Closes the restore and delete plans, so the view is refreshed after their actions. With no rows
// to act on, it is the plan's only action.
PlannedAction refresh()
{
    PlannedAction action;
    action.kind = PlannedAction::Kind::Refresh;
    return action;
}

} // namespace

// ---- decisions ----

namespace TrashView {

// For folder "/", the href "/a/b/c.txt" gives the name "c.txt" and the path "/a/b/", and the
// folder entry "/a/b/" gives "b" and "/a/".
std::optional<RowText> RowOf(const QString& href, const QString& folder)
{
    // An href equal to the folder is the folder itself, not an entry in it. The prefix is compared
    // as plain text, so `folder` is expected to end with '/'.
    if (!href.startsWith(folder) || href.size() <= folder.size())
        return std::nullopt;
    QString rest = href.mid(folder.size());
    // Without this, the last section of "a/b/" would be the empty text after the final slash and
    // every folder entry would be rejected.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const QString name = rest.section(QLatin1Char('/'), -1);
    // An empty name comes from an href such as "//" below "/": the rest is "/", which the chop
    // reduces to nothing.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    QString held = href;
    if (held.endsWith(QLatin1Char('/')))
        held.chop(1);
    // The + 1 keeps the slash: in "/a/b/c.txt" the last one is at index 4, so the first 5
    // characters, "/a/b/", remain. Without any slash the index is -1 and the path is empty.
    return RowText{name, held.left(held.lastIndexOf(QLatin1Char('/')) + 1)};
}

ActionPlan PlanRestore(const std::vector<Selected>& rows)
{
    ActionPlan plan = progressPlan(322);
    // Rows without a trash key are kept here, unlike in PlanDelete; their action carries the href
    // and an empty key.
    for (const Selected& row : rows) {
        PlannedAction restore;
        restore.kind = PlannedAction::Kind::TrashRestore;
        restore.displayText = quoted(row.name);
        restore.path = row.href;
        restore.trashKey = row.trashKey;
        plan.actions.push_back(restore);
    }
    plan.actions.push_back(refresh());
    return plan;
}

// Shared by PlanDelete and OnFileDelete, so the rows that are logged as skipped are exactly those
// the plan leaves out.
bool DeleteSkips(const Selected& row)
{
    return row.trashKey.isEmpty();
}

ActionPlan PlanDelete(const QString& folder, const std::vector<Selected>& rows)
{
    ActionPlan plan = progressPlan(323);
    for (const Selected& row : rows) {
        if (DeleteSkips(row))
            continue;
        // RowOf removed the slash from folder names, so it is put back here: the folder "docs" in
        // "/" becomes the path "/docs/", and the progress text shows the slash as well.
        const QString name = row.folder ? row.name + QLatin1Char('/') : row.name;
        PlannedAction remove;
        remove.kind = PlannedAction::Kind::TrashDelete;
        remove.displayText = quoted(name);
        remove.path = folder + name;
        remove.trashKey = row.trashKey;
        plan.actions.push_back(remove);
    }
    plan.actions.push_back(refresh());
    return plan;
}

std::pair<int, int> SortOfNodeStyle(int style)
{
    // The fallback pair is COL_NAME with -1, ascending.
    return FolderListing::SortFromStyle(style).value_or(std::make_pair(0, -1));
}

int ModeOfNodeStyle(int style)
{
    return FolderListing::ModeFromViewStyle(style).value_or(CTvnShellView::MODE_ICONS);
}

} // namespace TrashView

// ---- the view ----

CTvnShellViewTrash::CTvnShellViewTrash(ITvnShellViewHost* host, QWidget* parent)
    : CTvnShellView(host, parent), m_trash(std::make_unique<CTvnFileProvider>())
{
    setObjectName(QStringLiteral("trashView"));
    // A trash entry's name cannot be edited.
    SetLabelEditing(false);
    insertColumns();
    // Clearing and filling the list can change the selection while rows are incomplete, so the
    // status bar is left alone until `m_listReady` is set again.
    connect(SelectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_listReady)
            UpdateStatusBarInfo();
    });
}

CTvnShellViewTrash::~CTvnShellViewTrash()
{
    // The connection from the constructor lasts until the QObject base is destroyed. With the flag
    // down, a selection change during teardown does not reach UpdateStatusBarInfo.
    m_listReady = false;
}

void CTvnShellViewTrash::insertColumns()
{
    // Runs from the constructor and again from each ResetForNode, so the old columns have to go
    // first or they would pile up.
    while (GetColumnCount() > 0)
        DeleteColumn(0);
    // Columns go in by ascending Column value, because sorting and SetItemText address them by
    // these numbers.
    InsertColumn(COL_NAME, ExplorerText::Format(604), 250);
    InsertColumn(COL_SIZE, ExplorerText::Format(605), 100, Qt::AlignRight);
    InsertColumn(COL_TYPE, ExplorerText::Format(606), 120);
    InsertColumn(COL_DATE, ExplorerText::Format(608), 135);
    InsertColumn(COL_PATH, ExplorerText::Format(609), 120);
}

const ListItemTrashView* CTvnShellViewTrash::TrashItem(int row) const
{
    // The cast is unchecked: each row of this view must be inserted with a ListItemTrashView, as
    // Navigate does. A null item stays null, so callers test the result.
    return static_cast<const ListItemTrashView*>(GetListItem(row));
}

bool CTvnShellViewTrash::ResetForNode()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return false;
    // Lowered before the rows and columns go, so that nothing reads a half-reset list through the
    // selection handler.
    m_listReady = false;
    DeleteAllListItems();
    ResetImageLists();
    insertColumns();
    // The node's own picture, as the address bar shows it.
    window()->setWindowIcon(AddressBar::Image(AddressBar::NodeImage(*node)));
    sortByNodeStyle();
    // Calls SetViewMode and not switchMode, because the mode comes from the node and need not be
    // stored there again.
    SetViewMode(TrashView::ModeOfNodeStyle(node->GetViewStyle()));
    const QSize stored(int(node->GetThumbWidth()), int(node->GetThumbHeight()));
    // SetThumbnailSize writes to the node on success, so an unchanged size is not set again.
    if (stored != GetThumbnailSize())
        SetThumbnailSize(stored.width(), stored.height());
    // Set before Navigate, which lowers it again only once its own checks pass; an early -1
    // therefore leaves the view marked ready.
    m_listReady = true;
    return Navigate(m_folder, true) == 200;
}

int CTvnShellViewTrash::Navigate(const QString& folder, bool fresh)
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    CTvnFileSystemService* service = m_host ? m_host->GetFileSystemService() : nullptr;
    // The listing processes events, so a second call can arrive while the first is still running;
    // IsNavigating turns it away. All these checks come before the rows are cleared, so a refused
    // call leaves the list as it was.
    if (IsNavigating() || !node || !service || !fresh)
        return -1;
    WaitCursor wait;
    m_listReady = false;
    DeleteAllListItems();
    service->_LIST_ABORT(node.get());

    // The listing keeps this thread's events going: the window may go meanwhile.
    QPointer<CTvnShellViewTrash> self(this);
    // Must be set before the listing starts to process events, or a nested Navigate would get
    // through.
    m_navigating = true;
    m_host->StartActivityIndicator();
    const int status = service->_TRASH_LIST(node.get());
    // Once the view is gone no member may be touched, not even `m_host`, so this returns before
    // the flag and the indicator are reset.
    if (!self)
        return -1;
    m_navigating = false;
    m_host->StopActivityIndicator();
    // On failure `m_trash` keeps its earlier copies, but the list stays empty because rows are
    // made only for status 200.
    if (status != 200) {
        CNetwork::LogFailedCall(QStringLiteral("CTvnShellViewTrash::Navigate(): CTvnFileSystemService::_TRASH_LIST() failed!"));
    } else {
        // The view's own copies: the service's provider is the next listing's.
        m_trash = std::make_unique<CTvnFileProvider>();
        if (CTvnFileProvider* listed = service->getTvnFileProvider()) {
            for (int i = 0; i < listed->GetFileCount(); ++i) {
                if (const CTvnFile* file = listed->GetFileAt(i))
                    m_trash->AddFile(std::make_unique<CTvnFile>(file));
            }
        }
    }

    // Taken over on failure too, and needed before the loop below, which passes it to RowOf.
    m_folder = folder;
    if (status == 200) {
        // Counts inserted rows, not listed entries, so entries rejected by RowOf leave no gaps.
        int index = 0;
        for (int i = 0; i < m_trash->GetFileCount(); ++i) {
            CTvnFile* file = m_trash->GetFileAt(i);
            const std::optional<TrashView::RowText> text = file ? TrashView::RowOf(file->getHref(), m_folder) : std::nullopt;
            if (!text)
                continue;
            const bool folderEntry = file->getIsDirectory();
            auto item = std::make_unique<ListItemTrashView>(folderEntry ? ListItemTrashView::KIND_FOLDER
                                                                        : ListItemTrashView::KIND_FILE);
            item->href = file->getHref();
            item->trashKey = file->getFileKey();
            // The 0 keeps folders from carrying a size; their size cell is left blank below as
            // well.
            item->size = folderEntry ? 0 : file->getContentLen();
            if (const QDateTime* time = file->getModifyTime())
                item->modifyTime = *time;
            const int image = GetIconImageIndexLazy(TypeIconKey(text->name, folderEntry),
                                                    [&] { return CTvnFile::GetSysIcon(file->getSysIconIdx()); });
            // `item` is empty after the move, so its fields must be filled before this call. The
            // returned row is the one the cell texts go to.
            const int row = InsertListItem(index++, text->name, image, std::move(item));
            if (!folderEntry)
                SetItemText(row, COL_SIZE, file->getContentLenStr());
            SetItemText(row, COL_TYPE, file->getSysFileDesc());
            SetItemText(row, COL_DATE, file->getModifyTimeStr());
            SetItemText(row, COL_PATH, text->path);
        }
    }
    // Type names ("Excel 2007 spreadsheet") are read whole.
    FitColumnToContents(COL_TYPE);
    // Rows were inserted in the order of the listing, so the node's sort has to be applied again
    // after filling.
    sortByNodeStyle();
    m_listReady = true;
    // Called directly because the selection handler was held off during the rebuild. It also runs
    // after a failed listing, when the list is empty.
    UpdateStatusBarInfo();
    return status;
}

void CTvnShellViewTrash::sortByNodeStyle()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    // Without a node, style 0 goes through the same conversion.
    const auto [column, order] = TrashView::SortOfNodeStyle(node ? node->GetSortStyle() : 0);
    // COL_PATH + 1 is 5, the number of columns. Unlike SortItems, this only applies the stored
    // order and writes nothing to the node.
    ItemSortCustom(column, order, ColumnCompare(column, COL_PATH + 1));
}

void CTvnShellViewTrash::SortItems(int column, int order)
{
    const SListCompareFunc compare = ColumnCompare(column, COL_PATH + 1);
    // A column without a comparison leaves both the list and the node's stored style as they were.
    if (!compare)
        return;
    ItemSortCustom(column, order, compare);
    // The order the list now has is what the node keeps.
    if (const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr) {
        CTvnNodeProperty property;
        property.SetTvnNode(node);
        // Stores the order the list reports after sorting, not the `order` argument: the Arrange
        // commands and ItemSort pass 0, which is neither ascending (-1) nor descending (1).
        property.SetTvnNodeSortStyle(column, ItemSortGetLastOrder());
    }
    if (m_host)
        m_host->OnViewModeChanged(GetViewMode()); // the View menu's checks follow
}

bool CTvnShellViewTrash::ItemSort(int column)
{
    SortItems(column, 0);
    return true;
}

void CTvnShellViewTrash::SetViewMode(int mode)
{
    CTvnShellView::SetViewMode(mode);
    // Reports the mode read back from the view, so the host hears what the base class settled on.
    if (m_host)
        m_host->OnViewModeChanged(GetViewMode());
}

void CTvnShellViewTrash::switchMode(int mode)
{
    // Only this path stores the mode; ResetForNode goes straight to SetViewMode. Without a node
    // the view still switches, but nothing is kept.
    if (const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr) {
        CTvnNodeProperty property;
        property.SetTvnNode(node);
        property.SetTvnNodeViewStyle(static_cast<quint32>(mode));
    }
    SetViewMode(mode);
    if (m_host)
        m_host->UpdateThumbnailSliderState();
}

bool CTvnShellViewTrash::SetThumbnailSize(int width, int height)
{
    // A size the base class turns down is never stored in the node.
    if (!CTvnShellView::SetThumbnailSize(width, height))
        return false;
    if (const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr) {
        CTvnNodeProperty property;
        property.SetTvnNode(node);
        property.SetTvnNodeThumbSize(QSize(width, height));
    }
    return true;
}

void CTvnShellViewTrash::UpdateStatusBarInfo()
{
    ShowFileStatus([this](int row) -> std::optional<quint64> {
        const ListItemTrashView* item = TrashItem(row);
        // No value marks a row as one without a file size, which is not the same as a file of 0
        // bytes.
        if (!item || item->kind != ListItemTrashView::KIND_FILE)
            return std::nullopt;
        return item->size;
    });
}

// ---- commands ----

std::vector<TrashView::Selected> CTvnShellViewTrash::selectedRows() const
{
    std::vector<TrashView::Selected> rows;
    for (int row : SelectedRows()) {
        if (const ListItemTrashView* item = TrashItem(row))
            rows.push_back({GetItemText(row, COL_NAME), item->href, item->trashKey,
                            item->kind == ListItemTrashView::KIND_FOLDER});
    }
    return rows;
}

// The return value tells whether the id is handled here or by the base class; whether the command
// may run is in `state.enabled`.
bool CTvnShellViewTrash::UpdateCommand(int id, CommandState& state) const
{
    using namespace ExplorerCommand;
    const bool selected = !SelectedRows().isEmpty();
    switch (id) {
    case OPEN:
        state.enabled = selected;
        return true;
    case DELETE_ITEMS:
        state.enabled = selected && m_host && m_host->GetCurrentNode();
        return true;
    // Neither depends on the selection. A missing node is caught later, in OnFileEmptyTrash.
    case EMPTY_TRASH:
    case SELECT_ALL:
        state.enabled = true;
        return true;
    case ARRANGE_NAME:
    case ARRANGE_SIZE:
    case ARRANGE_TYPE:
    case ARRANGE_DATE:
        state.enabled = true;
        // Relies on the ARRANGE ids following each other in column order: ARRANGE_SIZE minus
        // ARRANGE_NAME must be 1, which is COL_SIZE. OnCommand uses the same subtraction.
        state.checked = ItemSortGetLastColumn() == id - ARRANGE_NAME;
        return true;
    // Answered here as disabled so that the base class is not asked; OnCommand then swallows them
    // instead of passing them on.
    case SYNCHRONIZE:
    case SYNCHRONIZE_FOLDER:
    case COPY_URL:
    case RENAME:
    case PROPERTIES:
    case CUT:
    case COPY:
    case PASTE:
    case FILE_HISTORY:
    case TICKET_LIST:
    case NEW_TICKET:
    case UNDO:
    case NEW_FOLDER:
    case NEW_TEXT_FILE:
    case SHORTCUT_DESKTOP:
    case SHORTCUT_DOCUMENTS:
    case SHORTCUT_CUSTOM:
    case CLEAR_CACHE:
        state.enabled = false;
        return true;
    default:
        return CTvnShellView::UpdateCommand(id, state);
    }
}

bool CTvnShellViewTrash::OnCommand(int id)
{
    using namespace ExplorerCommand;
    CommandState state;
    // An id that UpdateCommand does not know is not stopped here and goes on to the switch.
    if (UpdateCommand(id, state) && !state.enabled)
        return true; // a disabled command does nothing here
    switch (id) {
    case OPEN:
        OnFileOpen();
        return true;
    case DELETE_ITEMS:
        OnFileDelete();
        return true;
    case EMPTY_TRASH:
        OnFileEmptyTrash();
        return true;
    case SELECT_ALL:
        for (int row = 0; row < GetItemCount(); ++row)
            SelectRow(row, true);
        return true;
    case ARRANGE_NAME:
    case ARRANGE_SIZE:
    case ARRANGE_TYPE:
    case ARRANGE_DATE:
        SortItems(id - ARRANGE_NAME, 0);
        return true;
    default:
        // View mode commands have no case of their own; an id that stands for no mode goes to the
        // base class.
        if (const std::optional<int> mode = ModeOfCommand(id)) {
            switchMode(*mode);
            return true;
        }
        return CTvnShellView::OnCommand(id);
    }
}

void CTvnShellViewTrash::OpenItem(int row, bool)
{
    // Only the Restore command gathers restores; a double click or Enter on one
    // row restores nothing.
    const ListItemTrashView* item = TrashItem(row);
    if (m_restoreRows && item)
        m_restoreRows->push_back({GetItemText(row, COL_NAME), item->href, item->trashKey,
                                  item->kind == ListItemTrashView::KIND_FOLDER});
}

void CTvnShellViewTrash::OnFileOpen()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    // A node can only come from a host, so past this check `m_host` is not null and Ask needs no
    // test of its own.
    if (!node)
        return;
    const QList<int> rows = SelectedRows();
    if (!rows.isEmpty() && m_host->Ask(235, AppStrings::text(235), ITvnShellViewHost::YesNo,
                                       ITvnShellViewHost::AskIcon::Question) != ITvnShellViewHost::AnswerYes)
        return;
    std::vector<TrashView::Selected> gathered;
    // Points to a local vector, so it must be cleared before this function returns; until then
    // OpenItem adds each row to it.
    m_restoreRows = &gathered;
    for (int row : rows)
        OpenItem(row, false);
    m_restoreRows = nullptr;
    QueuePlan(TrashView::PlanRestore(gathered), QStringLiteral("CTvnShellViewTrash::OnFileOpen"));
}

void CTvnShellViewTrash::OnFileDelete()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return;
    const std::vector<TrashView::Selected> rows = selectedRows();
    // With nothing selected no question is asked, and the plan holds only the refresh.
    if (!rows.empty() && m_host->Ask(236, AppStrings::text(236), ITvnShellViewHost::YesNo,
                                     ITvnShellViewHost::AskIcon::Question) != ITvnShellViewHost::AnswerYes)
        return;
    // PlanDelete drops these rows silently, so the log is the only trace of them. If all rows lack
    // a key, just the refresh is queued.
    for (const TrashView::Selected& row : rows) {
        if (TrashView::DeleteSkips(row))
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewTrash::OnFileDelete(): \"%1\" has no trash key; "
                                                        "not deleted (its path would name other entries too)")
                                             .arg(row.href));
    }
    QueuePlan(TrashView::PlanDelete(m_folder, rows), QStringLiteral("CTvnShellViewTrash::OnFileDelete"));
}

void CTvnShellViewTrash::OnFileEmptyTrash()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return;
    if (m_host->Ask(234, AppStrings::text(234), ITvnShellViewHost::YesNo, ITvnShellViewHost::AskIcon::Question) !=
        ITvnShellViewHost::AnswerYes)
        return;
    // Built from the node's root folder and not from the rows, so it depends neither on the
    // selection nor on what the list shows.
    QueuePlan(FolderCommands::PlanEmptyTrash(node->GetRootDir()), QStringLiteral("CTvnShellViewTrash::OnFileEmptyTrash"));
}

// ---- the context menu ----

std::unique_ptr<QMenu> CTvnShellViewTrash::BuildContextMenu() const
{
    using namespace ExplorerCommand;
    const bool selected = !SelectedRows().isEmpty();
    std::unique_ptr<QMenu> menu =
        ExplorerMenus::Build(selected ? ExplorerMenus::TrashViewItemMenu() : ExplorerMenus::TrashViewBackgroundMenu());
    // One list serves both menus: ids absent from the chosen menu are passed over. The view modes
    // and Refresh get their state from the base class through UpdateCommand's default case.
    for (int id : {OPEN, DELETE_ITEMS, LARGE_ICONS, ICONS, DETAILS, ARRANGE_NAME, ARRANGE_SIZE, ARRANGE_TYPE,
                   ARRANGE_DATE, REFRESH, EMPTY_TRASH}) {
        // A new state for each id, so a check mark set for one command cannot carry over to the
        // next.
        CommandState state;
        if (!ExplorerMenus::FindAction(menu.get(), id) || !UpdateCommand(id, state))
            continue;
        ExplorerMenus::EnableCommand(menu.get(), id, state.enabled);
        if (state.checked)
            ExplorerMenus::CheckCommand(menu.get(), id, true);
    }
    return menu;
}

