/*
 * Shows the program's nodes as a grouped list and carries out the commands on them: opening,
 * adding, editing, renaming, deleting and clearing caches. ResetForNode rebuilds the rows from the
 * host's node list; after that a row is tied to its node only by the title in its name column,
 * which is looked up again for each action. Nodes are added and edited in modal dialogs that go
 * through makeNodeDialog and runNodeDialog, and m_nodeDialog lets the closing and option code
 * reach the one that is running. A new title or login is applied to the node first and then
 * carried over to the sync folder, its monitors and its link. The host supplies the node list, the
 * sync manager and the file service.
 */
#include "app/explorer/TvnShellViewNode.h"

#include "app/dialogs/DlgNewAccessTicket.h"
#include "app/dialogs/DlgNewNode.h"
#include "app/dialogs/DlgNewSharedFolder.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/SyncFolderLink.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/SListEdit.h"
#include "platform/Clock.h"
#include "platform/Settings.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QItemSelectionModel>
#include <QListView>
#include <QTreeView>
#include <QUrl>

namespace {

// Program pictures of the image list, in index order (index = device type + 4 for
// the devices of an account).
const int kImageResources[] = {151, 195, 414, 196, 415, 191, 193, 187, 188, 192, 189, 190, 194, 231, 241, 242};

// Gives an index into kImageResources, not a resource number. Device type 1 gives index 5
// (resource 191) and type 11 gives 15 (resource 242), the last entry, so a further device type
// needs both a new picture at the end and a higher limit here. A type outside 1 to 11 falls back
// to index 1.
int imageOf(const CTvnNode& node)
{
    switch (node.GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return 3;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return 4;
    default: {
        const int type = node.GetDeviceType();
        return type >= 1 && type <= 11 ? type + 4 : 1;
    }
    }
}

// Row kinds alternate with the add kinds, so a shared folder's row is 3 while the item that adds
// one is 2. The -1 for other node types makes ResetForNode leave the node out of the list.
int kindOf(const CTvnNode& node)
{
    switch (node.GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE:
        return ListItemNodeView::KIND_DEVICE;
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return ListItemNodeView::KIND_SHARED;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return ListItemNodeView::KIND_TICKET;
    default:
        return -1;
    }
}

// Both tests are needed because the device type alone does not say that the node is a device. The
// cloud group, the property dialog, the sync link and the history commands all depend on this
// answer.
bool isDisk(const CTvnNode& node)
{
    return node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE && node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
}

} // namespace

// The columns are inserted in the order of the Column enum, whose values address them later in
// SetItemText and GetItemText. The list itself stays empty until ResetForNode is called.
CTvnShellViewNode::CTvnShellViewNode(ITvnShellViewHost* host, QWidget* parent) : CTvnShellView(host, parent)
{
    InsertColumn(COL_NAME, ExplorerText::Format(502), 250);
    // Wide enough for the add item's "Add new account".
    InsertColumn(COL_STATUS, ExplorerText::Format(508), 150);
    InsertColumn(COL_LOGIN, ExplorerText::Format(505), 180);
    InsertColumn(COL_STORAGE, ExplorerText::Format(9601), 160);
    // A double click opens in the present frame, while the OPEN command passes true and opens a
    // new one.
    connect(this, &SListView::itemDoubleClicked, this, [this](int row) { OpenItem(row, false); });
    connect(SelectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Rebuilding the list changes the selection too; without this test the status bar would be
        // computed from half-filled rows.
        if (m_listReady)
            UpdateStatusBarInfo();
    });
    // The base version is named on purpose: the override would also report the mode to the host
    // while the view is still being constructed.
    CTvnShellView::SetViewMode(m_viewMode);
}

CTvnShellViewNode::~CTvnShellViewNode()
{
    // The selection connection lasts until the QObject base is destroyed, so a selection change
    // during the teardown of the base classes must find the list marked as not ready.
    m_listReady = false;
}

// ---- listing ----

QString CTvnShellViewNode::StorageText(const CTvnNode& node)
{
    // Figures no check reported are shown as unknown, as the used-space bar shows
    // a total of 0, never as the defaults a new node starts with.
    const quint64 max = node.IsStorageReported() ? node.GetStorageSizeMax() : 0;
    // A node that did report its figures but gave a maximum of 0 ends here as well, so the "used
    // of max" text is not built with a zero maximum.
    if (!max)
        return ExplorerText::Format(15105);
    return ExplorerText::Format(9602, {CTvnFile::CreateContentLenString(node.GetStorageSizeUsed()),
                                       CTvnFile::CreateContentLenString(max)});
}

// Rebuilds everything from the node list, then applies the remembered sort and view mode, so a
// refresh keeps both. The selection is not carried over. Without a host or node list it returns
// before touching the rows that are already there.
bool CTvnShellViewNode::ResetForNode()
{
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    if (!nodes)
        return false;
    // Selection signals are ignored from here until the flag is set again at the end, where one
    // UpdateStatusBarInfo call makes up for them. Painting is switched off for the same stretch,
    // so each path out after this point has to switch both back on.
    m_listReady = false;
    setUpdatesEnabled(false);
    DeleteAllListItems();
    ResetImageLists();
    SetGroupHeaders({{GROUP_CONFIGURATION, ExplorerText::Format(512)},
                     {GROUP_CLOUD, ExplorerText::Format(513)},
                     {GROUP_DEVICES, ExplorerText::Format(514)}});
    // The pictures are registered in array order straight after the reset, because imageOf and the
    // add items refer to them by their position in the array.
    for (int resource : kImageResources)
        GetIconImageIndex(QStringLiteral("._NODE_%1_").arg(resource), ProgramIcon(resource));

    // The add items: an account, and (so they can be added at all) a shared folder
    // and an access ticket, each with the picture of its kind.
    const struct {
        int kind, text, hint, image;
    } adds[] = {{ListItemNodeView::KIND_ADD, 500, 501, 0},
                {ListItemNodeView::KIND_ADD_SHARED, 8723, 8724, 1},
                {ListItemNodeView::KIND_ADD_TICKET, 8725, 8726, 2}};
    int index = 0;
    for (const auto& add : adds) {
        const QString text = ExplorerText::Format(add.text);
        // The position passed in is only the wanted one; the texts go to the row that
        // InsertListItem returns.
        const int row = InsertListItem(index++, text, add.image, std::make_unique<ListItemNodeView>(add.kind, text),
                                       GROUP_CONFIGURATION);
        SetItemText(row, COL_STATUS, ExplorerText::Format(add.hint));
    }

    for (const auto& [title, node] : nodes->GetNodes()) {
        const int kind = node ? kindOf(*node) : -1;
        // Skipped before the position is advanced, so an empty entry or an unknown node type
        // leaves no gap in the rows.
        if (kind < 0)
            continue;
        const int row = InsertListItem(index++, title, imageOf(*node), std::make_unique<ListItemNodeView>(kind, title),
                                       isDisk(*node) ? GROUP_CLOUD : GROUP_DEVICES);
        SetItemText(row, COL_STATUS, node->GetOnlineStatus());
        SetItemText(row, COL_LOGIN, node->GetLogin());
        SetItemText(row, COL_STORAGE, StorageText(*node));
    }
    SortItems(m_sortColumn, m_sortOrder);
    RestoreViewMode();
    setUpdatesEnabled(true);
    m_listReady = true;
    UpdateStatusBarInfo();
    // A visible frame with no node at all does not open the account dialog by
    // itself: a modal dialog at start-up would hold the program's exit and the
    // second-instance hand-over until it is answered. The add items are listed first.
    return true;
}

void CTvnShellViewNode::RestoreViewMode()
{
    SetViewMode(m_viewMode);
}

// A click on the column already sorted turns the order round, and another column starts at -1.
// With the initial state of column 0 and order -1, the first click on the name column sorts with 1
// and the next one with -1 again.
bool CTvnShellViewNode::ItemSort(int column)
{
    const int order = column == m_sortColumn ? -m_sortOrder : -1;
    SortItems(column, order);
    return true;
}

// Sorts with a comparison that looks at the group first and at the column only within a group,
// then puts the add items back on top. The column and order are remembered for ItemSort and for
// the next ResetForNode.
void CTvnShellViewNode::SortItems(int column, int order)
{
    // Rows stay in their groups: configuration, online disks, other nodes.
    ItemSortCustom(column, order, [](int a, int b, const SListSortContext& context) {
        const int ga = context.view->GetItemGroup(a);
        const int gb = context.view->GetItemGroup(b);
        // A negative result puts row a first: the configuration group (0) against the devices
        // group (2) gives -2, whatever the column texts are.
        if (ga != gb)
            return ga - gb;
        return SListView::Compare(a, b, context);
    });
    // The add items on top: the account first, then the shared folder and the ticket.
    for (int kind : {ListItemNodeView::KIND_ADD_TICKET, ListItemNodeView::KIND_ADD_SHARED, ListItemNodeView::KIND_ADD})
        MoveItemKindToTop(kind, 0);
    m_sortColumn = column;
    // An order of 0 leaves the choice to the list, so the order it really used is read back.
    // Storing the 0 would leave ItemSort with nothing to negate.
    m_sortOrder = order == 0 ? (ItemSortGetLastOrder() ? -1 : 1) : order;
}

void CTvnShellViewNode::SetViewMode(int mode)
{
    CTvnShellView::SetViewMode(mode);
    // The mode is read back from the base instead of being copied from the argument, so the member
    // and the host get the one that is in force.
    m_viewMode = GetViewMode();
    if (m_host)
        m_host->OnViewModeChanged(m_viewMode);
}

// Updates the node and its row together. When either is missing nothing changes, so a result that
// arrives after the node was deleted or before it was listed is dropped. The text is read from the
// node after the state is set, as the node words it.
void CTvnShellViewNode::SetNodeOnlineStatus(const QString& title, int state)
{
    const int row = FindExactLabel(title);
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    const std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(title) : nullptr;
    if (row < 0 || !node)
        return;
    node->SetOnlineState(state);
    SetItemText(row, COL_STATUS, node->GetOnlineStatus());
    if (m_listReady)
        UpdateStatusBarInfo();
}

// ---- rows ----

int CTvnShellViewNode::rowKind(int row) const
{
    const ListItem* item = GetListItem(row);
    // A row without item data gives -1, which matches no kind, so callers can pass a row that may
    // not exist and still compare the result.
    return item ? item->kind : -1;
}

bool CTvnShellViewNode::isAddRow(int row) const
{
    return ListItemNodeView::IsAddKind(rowKind(row));
}

// Finds the node by the row's title and logs a miss under the name of the calling method. The
// result is null without a host, without a node list or for an unknown title, so it has to be
// tested. An add row has no node and would be logged as an error; callers test isAddRow or the
// kind first.
std::shared_ptr<CTvnNode> CTvnShellViewNode::lookup(int row, const char* method) const
{
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    const QString title = GetItemText(row, COL_NAME);
    std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(title) : nullptr;
    if (!node)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewNode::%1(): CTvnNodeList::lookup() failed with arg: \"%2\"")
                                       .arg(QLatin1String(method), title));
    return node;
}

// The text stays empty when the selected node is no longer in the node list, and the empty text
// still replaces what the pane showed before.
void CTvnShellViewNode::UpdateStatusBarInfo()
{
    if (!m_host)
        return;
    const QList<int> rows = SelectedRows();
    QString pane0;
    if (rows.isEmpty()) {
        const int count = GetItemCount();
        pane0 = count == 1 ? ExplorerText::Format(400) : ExplorerText::Format(401, {QString::number(count)});
    } else if (rows.size() == 1) {
        const int row = rows.first();
        if (isAddRow(row)) {
            pane0 = GetItemText(row, COL_LOGIN);
        } else if (const auto node = lookup(row, "UpdateStatusBarInfo")) {
            pane0 = ExplorerText::Format(411, {node->GetOnlineStatus(), node->GetLogin()});
        }
    } else {
        pane0 = ExplorerText::Format(403, {QString::number(rows.size())});
    }
    m_host->SetStatusBarText(0, pane0);
    m_host->SetStatusBarText(1, QString());
}

// ---- opening ----

bool CTvnShellViewNode::HasCompleteLogin(const CTvnNode& node)
{
    const bool base = !node.GetBaseAddress().isEmpty();
    const bool login = !node.GetLogin().isEmpty();
    const bool password = !node.GetPassword().isEmpty();
    // The disk is tested before the general device rule because it needs no node name. A ticket
    // needs no password, while shared folders and devices of a type other than 0 need all four
    // values. What is left over counts as incomplete.
    if (isDisk(node))
        return base && login && password;
    if (node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return base && login;
    if (node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER || node.GetDeviceType() != 0)
        return base && !node.GetNodeName().isEmpty() && login && password;
    return false;
}

// Returns at once when the credentials are complete, otherwise runs the edit dialog modally. The
// node is held by a shared pointer, so it can still be examined after the dialog even if the list
// has dropped it meanwhile.
bool CTvnShellViewNode::CheckNodeLogin(const QString& title)
{
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    const std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(title) : nullptr;
    if (!node)
        return false;
    if (HasCompleteLogin(*node))
        return true;
    const int type = node->GetNodeType();
    // The range test relies on the three node types having consecutive values with the shared
    // folder in the middle; makeNodeDialog has no dialog for other types.
    if (type < CTvnNode::TVN_NODE_TYPE_DEVICE || type > CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return false;
    // The node's own dialog asks for what is missing (an access ticket too is
    // edited, never added a second time).
    return runNodeDialog(makeNodeDialog(type, CDlgNewItem::MODE_EDIT, node)).Saved() && HasCompleteLogin(*node);
}

// ---- node dialogs ----

std::unique_ptr<CDlgNewItem> CTvnShellViewNode::makeNodeDialog(int nodeType, int mode,
                                                              const std::shared_ptr<CTvnNode>& node)
{
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    ITvnShellViewHost* host = m_host;
    // The poster captures the host pointer and not the view, so it does not reach through the
    // view's members. The login changer below does capture the view, which works because the
    // dialog is the view's child and is destroyed with it.
    CDlgNewItem::CommandPoster post = [host](int id) {
        if (host)
            host->PostAppCommand(id);
    };
    switch (nodeType) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE: {
        auto dialog = std::make_unique<CDlgNewNode>(this, nodes, mode, node, std::move(post));
        dialog->SetLoginChanger(
            [this](const std::shared_ptr<CTvnNode>& changed, const QString& login) { return ChangeNodeLogin(changed, login); });
        return dialog;
    }
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return std::make_unique<CDlgNewSharedFolder>(this, nodes, mode, node, std::move(post));
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return std::make_unique<CDlgNewAccessTicket>(this, nodes, mode, node, std::move(post));
    default:
        return nullptr;
    }
}

// Runs the dialog in a nested event loop, during which the view, the dialog or both may be
// destroyed. Each is therefore watched by a QPointer and tested before it is used again. A null
// dialog gives the default outcome: result 0, nothing saved.
CTvnShellViewNode::DialogOutcome CTvnShellViewNode::runNodeDialog(std::unique_ptr<CDlgNewItem> owned)
{
    DialogOutcome outcome;
    if (!owned || !m_host)
        return outcome;
    // From here the view owns the dialog as its Qt child: when the view goes while
    // the dialog runs, both are gone and nothing of either is touched.
    QPointer<CTvnShellViewNode> self(this);
    QPointer<CDlgNewItem> dialog(owned.release());
    // Published before the loop starts, so that CanCloseView and OnOemInfoChanged can reach the
    // dialog while it runs.
    m_nodeDialog = dialog;
    outcome.result = m_dialogRunner ? m_dialogRunner(*dialog) : dialog->exec();
    if (!self) {
        // The view is gone, so not even m_host may be read here. The outcome has saved still
        // false, which makes callers treat it as nothing stored.
        outcome.result = 8;
        return outcome;
    }
    // Cleared before the frame's close is posted: CanCloseView refuses for as long as a dialog is
    // set.
    m_nodeDialog = nullptr;
    if (!dialog) {
        m_host->PostCloseFrame();
        outcome.result = 8;
        return outcome;
    }
    // The save state and the stored node have to be read before the dialog is deleted. The
    // outcome's shared pointer then keeps the node alive on its own.
    outcome.saved = dialog->GetSaveArmed() == 0;
    outcome.stored = dialog->GetResultNode();
    delete dialog.data();
    if (outcome.result == 8)
        m_host->PostCloseFrame();
    return outcome;
}

// Translates the row kind into a node type, runs the create dialog and refreshes the list after a
// save. For example, kind 4 becomes the access ticket type; once saved, it skips the account steps
// and only shows the list again. The result comes from a local, so it can be returned even when
// the view was destroyed.
int CTvnShellViewNode::AddNode(int kind)
{
    int type = 0;
    if (kind == ListItemNodeView::KIND_ADD)
        type = CTvnNode::TVN_NODE_TYPE_DEVICE;
    else if (kind == ListItemNodeView::KIND_ADD_SHARED)
        type = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
    else if (kind == ListItemNodeView::KIND_ADD_TICKET)
        type = CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET;
    if (!type || !m_host)
        return 0;
    QPointer<CTvnShellViewNode> self(this);
    const DialogOutcome outcome = runNodeDialog(makeNodeDialog(type, CDlgNewItem::MODE_CREATE, nullptr));
    if (self && outcome.Saved()) {
        if (type == CTvnNode::TVN_NODE_TYPE_DEVICE && outcome.stored) {
            m_host->OnAccountNodeAdded(outcome.stored);
            // Called for each stored device, but it makes a link only for an online disk.
            CreateSyncFolderLink(*outcome.stored);
        }
        m_host->ShowNodeList();
    }
    return outcome.result;
}

void CTvnShellViewNode::OnFileEdit()
{
    if (!m_host)
        return;
    if (m_host->GetTopLevelFrameCount() > 1) {
        m_host->Ask(200, ExplorerText::Format(200), ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Information);
        return;
    }
    const QList<int> rows = SelectedRows();
    if (rows.size() != 1 || isAddRow(rows.first()))
        return;
    const QString title = GetItemText(rows.first(), COL_NAME);
    CTvnNodeList* nodes = m_host->GetNodeList();
    const std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(title) : nullptr;
    if (!node) {
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("CTvnShellViewNode::OnFileEdit(): CTvnNodeList::lookup() failed with arg: \"%1\"")
                        .arg(title));
        m_host->ShowNodeList();
        return;
    }
    // The online disk's account is changed on the service, in its property dialog.
    if (isDisk(*node)) {
        // Comes before the transfer and sync tests, so a disk's properties can be opened while
        // either runs. The other nodes are edited locally and have to wait.
        m_host->ShowPropertyDialog(QString(), node, nullptr, 0);
        return;
    }
    if (m_host->IsTransferInProgress()) {
        m_host->Ask(211, ExplorerText::Format(211), ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Exclamation);
        return;
    }
    if (m_host->IsSyncInProgress())
        return;
    pauseOnlineChecks(false);
    QPointer<CTvnShellViewNode> self(this);
    const DialogOutcome outcome = runNodeDialog(makeNodeDialog(node->GetNodeType(), CDlgNewItem::MODE_EDIT, node));
    // Result 8 means the frame is closing, so the list is left alone. With any other result, a
    // cancelled dialog included, it is read again.
    if (self && outcome.result != 8)
        m_host->ShowNodeList();
}

CDlgNewItem* CTvnShellViewNode::NodeDialog() const
{
    return m_nodeDialog.data();
}

void CTvnShellViewNode::OnOemInfoChanged(const CTvnDiskOemInfo& info)
{
    if (m_nodeDialog)
        m_nodeDialog->ShowForgotPassword(info);
}

// With a dialog open, closing takes two rounds. The dialog is posted a close message with result 8
// and this call refuses, because the dialog's event loop is still on the stack. When that loop has
// ended, runNodeDialog posts the frame's close, and the next call finds no dialog and lets the
// base decide.
bool CTvnShellViewNode::CanCloseView()
{
    if (!m_nodeDialog)
        return CTvnShellView::CanCloseView();
    platform::postMessage(m_nodeDialog.data(), platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
    return false;
}

void CTvnShellViewNode::OpenItem(int row, bool newWindow)
{
    if (!m_host || !GetListItem(row))
        return;
    const int kind = rowKind(row);
    if (kind == ListItemNodeView::KIND_DEVICE || kind == ListItemNodeView::KIND_SHARED ||
        kind == ListItemNodeView::KIND_TICKET) {
        const QString title = GetItemText(row, COL_NAME);
        // False also covers a view destroyed while the dialog ran, so the return keeps the lines
        // below from using a dead object.
        if (!CheckNodeLogin(title))
            return;
        if (newWindow)
            m_host->OpenNewFolder(title, QStringLiteral("/"));
        else if (!m_host->ShowNodeFolder(title, QStringLiteral("/")))
            m_host->ShowNodeList();
    } else if (ListItemNodeView::IsAddKind(kind)) {
        AddNode(kind);
    }
}

// ---- shortcuts and addresses ----

QString CTvnShellViewNode::CreateShortcut(const QString& folder)
{
    // Only the first selected row gets a shortcut. An empty result stands for no selection, an add
    // item or a node that was not found.
    const int row = FirstSelectedRow();
    if (row < 0 || isAddRow(row))
        return {};
    const auto node = lookup(row, "CreateShortcut");
    if (!node)
        return {};
    return WriteNodeShortcut(folder, *node, node->GetRootDir(), node->GetTitle());
}

QString CTvnShellViewNode::NodeUrl(const CTvnNode& node)
{
    if (node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER)
        return node.GetBaseAddress() + QLatin1Char('/') + node.GetNodeName() + node.GetRootDir();
    if (node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET) {
        // The ticket gate is a setting; only an https address is used.
        const QString gate = platform::Settings::value(
            QStringLiteral("TicketGateUrl"),
            QStringLiteral("https://%1/ticketgate/").arg(platform::Settings::value(QLatin1String(platform::Settings::DiskApiHost))));
        if (QUrl(gate).scheme() != QLatin1String("https"))
            return {};
        // The login follows the gate directly. The default ends in a slash, so a configured gate
        // has to end in one too.
        return gate + node.GetLogin();
    }
    return {};
}

void CTvnShellViewNode::CopyUrl()
{
    const int row = FirstSelectedRow();
    const int kind = rowKind(row);
    if (kind != ListItemNodeView::KIND_SHARED && kind != ListItemNodeView::KIND_TICKET) {
        // A selection without an address still goes through the clipboard call, with an empty
        // string; only a failed lookup skips it.
        CopyUrlToClipboard(QString());
        return;
    }
    if (const auto node = lookup(row, "CopyUrl"))
        CopyUrlToClipboard(NodeUrl(*node));
}

// ---- titles and logins ----

int CTvnShellViewNode::CheckNewTitle(const QString& oldTitle, const QString& text) const
{
    const QString title = text.trimmed();
    // The comparison ignores case, so changing "Work" to " work " counts as no change and the old
    // title stays.
    if (title.isEmpty() || title.compare(oldTitle, Qt::CaseInsensitive) == 0)
        return -1;
    // The longest accepted title has 127 UTF-16 units. This test stands before the name checks, so
    // a title that is too long gets its message even if it also holds refused characters.
    if (title.size() >= MAX_TITLE_LENGTH)
        return 1281;
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    if (!nodes)
        return -1;
    // Titles name local folders: another node's title in any case is taken.
    for (const auto& entry : nodes->GetNodes())
        if (entry.first.compare(title, Qt::CaseInsensitive) == 0)
            return -1;
    // Titles name local sync folders: the characters file names refuse.
    static const QString kRefused = QStringLiteral("\\/:*?\"<>|");
    // Only the bare names are refused, as they mean the present and the parent folder; a title
    // such as "a.b" passes.
    if (title == QLatin1String(".") || title == QLatin1String(".."))
        return -1;
    for (const QChar c : title)
        if (kRefused.contains(c) || c.unicode() < 0x20)
            return -1;
    return 0;
}

// Tells whether other activity forbids changing the node configuration. Further frames and running
// transfers are explained to the user, a running sync blocks without a message. The host is used
// untested, so callers check it first.
bool CTvnShellViewNode::configurationBlocked(bool checkTransfers)
{
    if (m_host->GetTopLevelFrameCount() > 1 && !m_host->IsSingleVisibleFrame()) {
        m_host->Ask(200, ExplorerText::Format(200), ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Information);
        return true;
    }
    if (checkTransfers && m_host->IsTransferInProgress()) {
        m_host->Ask(211, ExplorerText::Format(211), ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Exclamation);
        return true;
    }
    return checkTransfers && m_host->IsSyncInProgress();
}

void CTvnShellViewNode::StartRename()
{
    if (!m_host || configurationBlocked(false))
        return;
    const QList<int> rows = SelectedRows();
    if (rows.size() != 1)
        return;
    const int row = rows.first();
    // Refused for the add item, with other frames open, while transfers or a sync run.
    if (isAddRow(row) || m_host->GetTopLevelFrameCount() > 1 || m_host->IsTransferInProgress() ||
        m_host->IsSyncInProgress())
        return;
    // Kept because the label's text changes during the edit, while the node can only be found
    // under its old title.
    m_oldTitle = GetItemText(row, COL_NAME);
    SetLabelEditing(true);
    const bool editing = EditLabel(row, COL_NAME);
    // Only this command starts an edit: clicks never do.
    ReportView()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    IconView()->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Editing stays enabled only while an editor is open; otherwise OnEndlabeleditEx is what
    // finishes the rename.
    if (!editing)
        SetLabelEditing(false);
}

void CTvnShellViewNode::OnBeginlabeleditEx(int item, int)
{
    m_oldTitle = GetItemText(item, COL_NAME);
}

void CTvnShellViewNode::OnEndlabeleditEx(int item, int column, const QString& text)
{
    if (column != COL_NAME)
        return;
    const int check = CheckNewTitle(m_oldTitle, text);
    // A positive check value serves as both the message number and the string number, so 1281 is
    // passed on twice.
    if (check > 0)
        m_host->Ask(check, ExplorerText::Format(check), ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Information);
    if (check != 0)
        return; // the label keeps the old title
    const QString title = text.trimmed();
    // The node is renamed first and the label follows only on success. Otherwise the row would
    // show a title that no lookup finds.
    if (renameItem(item, title))
        SetItemText(item, COL_NAME, title);
}

void CTvnShellViewNode::pauseOnlineChecks(bool wait)
{
    // The 100 ms are spent only when a check was really cancelled, so repeated calls in a loop
    // cost nothing once the queue is empty.
    if (m_host->CancelPendingOnlineChecks() && wait)
        platform::Clock::instance().sleep(std::chrono::milliseconds(100));
}

// Must run after the node has its new title, since the new name is taken from the node. False
// means either that there was no local folder or that renaming it failed; HasLocalSyncParent for
// the old title tells the two apart.
bool CTvnShellViewNode::moveSyncSide(CTvnSyncManager& sync, const CTvnNode& node, const QString& oldTitle)
{
    bool moved = false;
    if (sync.HasLocalSyncParent(oldTitle)) {
        moved = sync.RenameLocalSyncFolder(node.GetTitle(), oldTitle);
        if (!moved)
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewNode::RenameItem(): failed to rename local SYNC folder!"));
    }
    if (!moved) {
        // Nothing moved the monitors over: they watch on under the new title.
        sync.RemoveTvnNotifyMonitor(oldTitle, 0);
        sync.RemoveSyncRootMonitor(oldTitle);
        sync.AddTvnNotifyMonitor(&node, false);
        sync.AddSyncRootMonitor(&node, false);
    }
    // Has to follow the folder's move: making the new link creates a missing sync folder, and one
    // made under the new title beforehand would be in the way of the rename.
    UpdateSyncFolderLink(node, oldTitle);
    return moved;
}

bool CTvnShellViewNode::renameItem(int row, const QString& newTitle)
{
    CTvnNodeList* nodes = m_host->GetNodeList();
    const std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(m_oldTitle) : nullptr;
    if (!node) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewNode::RenameItem(): CTvnNodeList::lookup() failed with "
                                                  "arg: \"%1\"")
                                       .arg(m_oldTitle));
        return false;
    }
    // Pending checks are stopped before the title changes, because their results are matched to
    // nodes by title in SetNodeOnlineStatus.
    pauseOnlineChecks(true);
    // The node list decides first. If it refuses, the row data, the address and the sync side are
    // all still unchanged.
    if (!nodes->RenameNode(m_oldTitle, newTitle)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewNode::RenameItem(): CTvnNodeList::RenameNode() failed "
                                                  "with arg: \"%1\"")
                                       .arg(newTitle));
        return false;
    }
    if (auto* item = static_cast<ListItemNodeView*>(GetListItem(row)))
        item->name = newTitle;
    m_host->SetAddress(QStringLiteral("/"));
    if (CTvnSyncManager* sync = m_host->GetSyncManager())
        moveSyncSide(*sync, *node, m_oldTitle);
    return true;
}

bool CTvnShellViewNode::ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login)
{
    if (!node)
        return false;
    // Read before the new login is set, as it is needed below to see whether the title was the
    // login and to find what is stored under it.
    const QString oldLogin = node->GetLogin();
    node->SetLogin(login);
    // The push registration is the login's: it is made again under the new one.
    CTvnSyncManager* sync = m_host ? m_host->GetSyncManager() : nullptr;
    if (sync) {
        sync->RemoveTvnNotifyMonitor(node->GetTitle(), 1);
        sync->AddTvnNotifyMonitor(node.get(), false);
    }
    // With title and login both "user1", a change to "user2" goes on to rename the node. A node
    // titled "Work" is finished here, as its sync folder and link hang on the title and not on the
    // login.
    if (node->GetTitle() != oldLogin)
        return true;
    // The node is titled by its login: the title follows.
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    if (!nodes)
        return false;
    pauseOnlineChecks(true);
    if (!nodes->RenameNode(oldLogin, login))
        return false;
    m_host->ShowNodeList();
    // A local sync folder that stayed under the old title fails the change.
    return !sync || moveSyncSide(*sync, *node, oldLogin) || !sync->HasLocalSyncParent(oldLogin);
}

// ---- the "Sync" link ----

void CTvnShellViewNode::CreateSyncFolderLink(const CTvnNode& node)
{
    CTvnSyncManager* sync = m_host ? m_host->GetSyncManager() : nullptr;
    // Only online disks get a link. An empty root means no local folder could be given, and then
    // there is nothing to link to.
    if (!sync || !isDisk(node))
        return;
    const QString root = sync->GetLocalSyncRoot(&node, true);
    if (!root.isEmpty())
        SyncFolderLink::Add(root, SyncFolderLink::Label(node.GetTitle()));
}

void CTvnShellViewNode::DeleteSyncFolderLink(const QString& title)
{
    SyncFolderLink::Remove(CTvnSyncManager::GetLocalSyncParent(title, false), SyncFolderLink::Label(title));
}

void CTvnShellViewNode::UpdateSyncFolderLink(const CTvnNode& node, const QString& oldTitle)
{
    // A node without a link does not gain one by being renamed, so a bookmark the user has removed
    // stays removed.
    if (!SyncFolderLink::Exists(CTvnSyncManager::GetLocalSyncParent(oldTitle, false), SyncFolderLink::Label(oldTitle)))
        return;
    DeleteSyncFolderLink(oldTitle);
    CreateSyncFolderLink(node);
}

// ---- deleting and clearing ----

void CTvnShellViewNode::deleteNodes()
{
    if (!m_host || configurationBlocked(true))
        return;
    if (m_host->Ask(213, ExplorerText::Format(213), ITvnShellViewHost::YesNo, ITvnShellViewHost::AskIcon::Question) !=
        ITvnShellViewHost::AnswerYes)
        return;
    CTvnNodeList* nodes = m_host->GetNodeList();
    CTvnFileSystemService* service = m_host->GetFileSystemService();
    CTvnSyncManager* sync = m_host->GetSyncManager();
    QStringList titles;
    // Titles are collected before anything is deleted, since the questions below run while the
    // list is live and row numbers may not last.
    for (int row : SelectedRows())
        if (!isAddRow(row))
            titles << GetItemText(row, COL_NAME);
    for (const QString& title : titles) {
        pauseOnlineChecks(true);
        if (sync && sync->HasLocalSyncParent(title)) {
            const int answer = m_host->Ask(225, ExplorerText::Format(225, {title}), ITvnShellViewHost::YesNoCancel,
                                           ITvnShellViewHost::AskIcon::Question);
            // With two nodes selected, Yes for the first and Cancel for the second removes the
            // first completely and leaves the second untouched. The loop is left by break and not
            // by return so that the list is still refreshed.
            if (answer != ITvnShellViewHost::AnswerYes && answer != ITvnShellViewHost::AnswerNo)
                break; // the nodes deleted so far stay deleted
            // Both stop the node's monitors; Yes also moves its folder to the trash.
            if (!sync->RecycleLocalSyncFolder(title, answer == ITvnShellViewHost::AnswerYes))
                CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewNode::OnFileDelete(): "
                                                          "CTvnSyncManager::RecycleLocalSyncFolder() failed with arg: \"%1\"")
                                               .arg(title));
            // After No the folder stays on disk, so its link still leads somewhere and is kept.
            if (answer == ITvnShellViewHost::AnswerYes)
                DeleteSyncFolderLink(title);
        } else if (sync) {
            // No local folder, but its monitors may run all the same.
            sync->RemoveTvnNotifyMonitor(title, 0);
            sync->RemoveSyncRootMonitor(title);
        }
        if (sync)
            sync->ClearSyncCacheForNode(title);
        if (service)
            service->RemoveFolderFromOfflineCache(QStringLiteral("/"), title);
        if (nodes && !nodes->RemoveNode(title))
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewNode::OnFileDelete(): CTvnNodeList::RemoveNode() "
                                                      "failed with arg: \"%1\"")
                                           .arg(title));
    }
    m_host->ShowNodeList();
}

void CTvnShellViewNode::clearCache()
{
    // Uses the host untested; OnCommand checks it before the call.
    if (m_host->Ask(237, ExplorerText::Format(237), ITvnShellViewHost::YesNo, ITvnShellViewHost::AskIcon::Question) !=
        ITvnShellViewHost::AnswerYes)
        return;
    CTvnFileSystemService* service = m_host->GetFileSystemService();
    if (!service)
        return;
    for (int row : SelectedRows()) {
        if (isAddRow(row))
            continue;
        pauseOnlineChecks(false);
        const QString title = GetItemText(row, COL_NAME);
        service->RemoveFolderFromOfflineCache(QStringLiteral("/"), title);
        service->OfflineCacheClear(title);
    }
}

// ---- commands ----

bool CTvnShellViewNode::OnCommand(int id)
{
    using namespace ExplorerCommand;
    switch (id) {
    case OPEN: {
        const QList<int> rows = SelectedRows();
        for (int row : rows)
            if (rows.size() == 1 || !isAddRow(row))
                OpenItem(row, true);
        return true;
    }
    case FILE_HISTORY:
        if (m_host)
            m_host->PostAppCommand(OPEN_HISTORY_WINDOW);
        return true;
    case TICKET_LIST:
        if (m_host)
            m_host->PostAppCommand(OPEN_TICKET_LIST_WINDOW);
        return true;
    case RENAME:
        StartRename();
        return true;
    case PROPERTIES:
        OnFileEdit();
        return true;
    case CLEAR_CACHE:
        if (m_host)
            clearCache();
        return true;
    case DELETE_ITEMS:
        deleteNodes();
        return true;
    case SELECT_ALL:
        // While a title is being edited the command selects its text and leaves the rows alone.
        if (SListEdit* editor = Editor()) {
            editor->selectAll();
            return true;
        }
        for (int row = 0; row < GetItemCount(); ++row)
            SelectRow(row, !isAddRow(row));
        return true;
    case CUT:
    case COPY:
    case PASTE:
    case UNDO:
        // Only a title being edited takes them.
        if (SListEdit* editor = Editor()) {
            if (id == CUT)
                editor->cut();
            else if (id == COPY)
                editor->copy();
            else if (id == PASTE)
                editor->paste();
            else if (editor->isUndoAvailable())
                editor->undo();
        }
        // Reported as handled even with no editor open, so these commands do not reach the base
        // class from this view.
        return true;
    default:
        return CTvnShellView::OnCommand(id);
    }
}

bool CTvnShellViewNode::UpdateCommand(int id, CommandState& state) const
{
    using namespace ExplorerCommand;
    const QList<int> rows = SelectedRows();
    const int first = rows.isEmpty() ? -1 : rows.first();
    // Asks the node list directly and not through lookup(), which would log an error each time a
    // command state is queried for a title that is not found.
    auto firstNode = [&]() -> std::shared_ptr<CTvnNode> {
        CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
        return first >= 0 && nodes ? nodes->LookupNode(GetItemText(first, COL_NAME)) : nullptr;
    };
    // Shared by the commands that change nodes, which are disabled while a transfer or sync runs.
    const bool busy = m_host && (m_host->IsTransferInProgress() || m_host->IsSyncInProgress());
    switch (id) {
    case OPEN:
        state.enabled = !rows.isEmpty();
        return true;
    case SHORTCUT_DESKTOP:
    case SHORTCUT_DOCUMENTS:
    case SHORTCUT_CUSTOM:
        state.enabled = rows.size() == 1 && !isAddRow(first);
        return true;
    case COPY_URL:
        state.enabled = rows.size() == 1 &&
                        (rowKind(first) == ListItemNodeView::KIND_SHARED || rowKind(first) == ListItemNodeView::KIND_TICKET);
        return true;
    case FILE_HISTORY:
    case TICKET_LIST: {
        // Needs exactly one selected row. An add item finds no node under its text in the usual
        // case, and the command is then disabled.
        const auto node = rows.size() == 1 ? firstNode() : nullptr;
        state.enabled = node && isDisk(*node);
        return true;
    }
    case RENAME:
        state.enabled = !busy && rows.size() == 1 && !isAddRow(first);
        return true;
    case PROPERTIES: {
        // The online disk: its property dialog; other nodes: their edit dialog while
        // no other window is open and nothing runs.
        const auto node = rows.size() == 1 && !isAddRow(first) ? firstNode() : nullptr;
        // The host is used without a test because a node can only have been found through it.
        state.enabled = node && (isDisk(*node) || (m_host->GetTopLevelFrameCount() <= 1 && !busy));
        return true;
    }
    case CLEAR_CACHE:
        state.enabled = std::any_of(rows.begin(), rows.end(), [this](int row) { return !isAddRow(row); });
        return true;
    case DELETE_ITEMS:
        state.enabled = !busy && first >= 0 && !isAddRow(first);
        return true;
    case SELECT_ALL:
        state.enabled = GetItemCount() > 0;
        return true;
    case CUT:
    case COPY:
        state.enabled = Editor() != nullptr;
        return true;
    case PASTE: {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
        // Besides an open editor, the clipboard has to offer text; its data pointer can be null
        // and is tested first.
        state.enabled = Editor() != nullptr && data && data->hasText();
        return true;
    }
    case UNDO:
        state.enabled = Editor() != nullptr && Editor()->isUndoAvailable();
        return true;
    default:
        return CTvnShellView::UpdateCommand(id, state);
    }
}
