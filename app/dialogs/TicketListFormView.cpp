/*
 * Shows the tickets of the chosen nodes in two grouped lists, one for files and one for folders,
 * and changes or deletes them on request. Menu choices and posted commands meet in runCommand. A
 * reload empties both lists, makes one group per node and feeds rows through addRow and placeRow,
 * with a placeholder row where a node has no tickets to show. Deletions go to the frame's manager
 * as one batch, whose end message leads to OnDeletedCount and another reload. m_reloading keeps
 * reloads and listings from overlapping while they dispatch events.
 */
#include "app/dialogs/TicketListFormView.h"

#include "app/application/AppMessages.h"
#include "app/application/AppUtils.h"
#include "app/dialogs/DialogLook.h"
#include "app/dialogs/DlgPublishFileTicket.h"
#include "app/dialogs/DlgPublishFolderTicket.h"
#include "app/dialogs/GroupedList.h"
#include "app/dialogs/SecondaryText.h"
#include "app/dialogs/TicketListFrame.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/res/CoreStrings.h"
#include "core/windows/ListHeader.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/WaitCursor.h"
#include "platform/Shell.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Owns its TicketRow, so deleting the list item frees the row and its ticket. Pointers from RowOf
// and SelectedTickets last no longer than the item.
class TicketItem : public QTreeWidgetItem {
public:
    explicit TicketItem(std::unique_ptr<TicketRow> row) : data(std::move(row)) {}
    std::unique_ptr<TicketRow> data;
};

// Decides which nodes are asked for tickets: a reload marks the others NOT_SUPPORTED, and
// OnDeleteAll skips them.
bool isAccount(const CTvnNode& node)
{
    return node.GetNodeType() == 1 && node.GetDeviceType() == 9;
}

// Drops trailing slashes but keeps a lone one: "/a/b//" becomes "/a/b", while "/" stays as it is.
// This is for display and icons; commands use the ticket's own path.
QString shownPath(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

TicketRow::TicketRow(int s, QString title, std::unique_ptr<CTvnTicket> t)
    : state(s), ticket(std::move(t)), nodeTitle(std::move(title))
{
}

// Defined here because the header only forward-declares CTvnTicket, and unique_ptr needs the
// complete type to delete it.
TicketRow::~TicketRow() = default;

CTicketListFormView::CTicketListFormView(CTicketListFrame* frame, ITvnShellCoreClientInterface* client)
    : QWidget(frame), m_frame(frame), m_client(client)
{
    auto* box = new QGroupBox(ExplorerText::Format(1005), this);
    m_kindBox = new QComboBox(box);
    m_kindBox->addItem(ExplorerText::Format(1002, {CoreStrings::text(2057)}));
    m_kindBox->addItem(ExplorerText::Format(1002, {ExplorerText::Format(951)}));
    m_kindBox->setFixedWidth(175);
    m_nodes = new CNodeSelectBox(box);
    m_nodes->setFixedWidth(225);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(13, 8, 13, 8);
    boxLayout->setSpacing(11);
    boxLayout->addWidget(m_kindBox);
    boxLayout->addWidget(m_nodes);
    boxLayout->addStretch(1);
    // Connected after the items are added: the first addItem changes the current index, and
    // SetKind would then run before m_stack exists.
    connect(m_kindBox, &QComboBox::currentIndexChanged, this, &CTicketListFormView::SetKind);
    // activated fires for the user's choices only, so SelectNode can change the box without
    // starting a reload.
    connect(m_nodes, &QComboBox::activated, this, [this] { platform::postCommand(this, ID_TVN_REFRESH); });

    auto makeButton = [this](const char* icon, int fallback, int label) {
        auto* button = new QToolButton(this);
        button->setIcon(DialogLook::ThemeIcon(icon, fallback));
        button->setIconSize(QSize(32, 32));
        button->setText(ExplorerText::Format(label));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        return button;
    };
    m_modify = makeButton("document-edit", QStyle::SP_FileDialogContentsView, 996);
    m_delete = makeButton("edit-delete", QStyle::SP_TrashIcon, 997);
    connect(m_modify, &QToolButton::clicked, this, &CTicketListFormView::OnModify);
    connect(m_delete, &QToolButton::clicked, this, &CTicketListFormView::OnDelete);

    m_stack = new QStackedWidget(this);
    // Seven columns for files, five for folders. The order must match RowTexts, and CompareRows
    // uses the same column numbers.
    const QStringList titles[2] = {
        {ExplorerText::Format(953), ExplorerText::Format(957), ExplorerText::Format(988), ExplorerText::Format(956),
         ExplorerText::Format(954), ExplorerText::Format(350), ExplorerText::Format(989)},
        {ExplorerText::Format(953), ExplorerText::Format(957), ExplorerText::Format(990), ExplorerText::Format(350),
         ExplorerText::Format(989)}};
    const std::vector<int> widths[2] = {{200, 75, 105, 115, 65, 116, 116}, {200, 75, 151, 116, 116}};
    for (int kind = 0; kind < 2; ++kind) {
        CGroupedList* list = new CGroupedList(m_stack);
        list->setHeaderLabels(titles[kind]);
        for (size_t column = 0; column < widths[kind].size(); ++column)
            list->setColumnWidth(static_cast<int>(column), widths[kind][column]);
        ListHeader::FitTitles(list->header());
        list->SetSortArrow(m_sortColumn[kind], m_ascending[kind]);
        // The focus rule accepts ticket rows only; for items without a TicketRow, RowOf gives null
        // and the rule says no.
        list->SetFocusRule([](const QTreeWidgetItem* item) {
            const TicketRow* row = RowOf(item);
            return row && row->state == TicketRow::TICKET;
        });
        connect(list, &CGroupedList::headerClicked, this, &CTicketListFormView::SortByColumn);
        connect(list, &QTreeWidget::itemSelectionChanged, this, &CTicketListFormView::UpdateTicketButtons);
        connect(list, &QTreeWidget::itemDoubleClicked, this, &CTicketListFormView::OnModify);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, kind](const QPoint& position) { showContextMenu(kind, position); });
        m_lists[kind] = list;
        m_stack->addWidget(list);
    }
    // placeRow copies these header alignments to the cells below, so they must be set before rows
    // are added.
    m_lists[KIND_FILE]->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    m_lists[KIND_FILE]->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    m_lists[KIND_FILE]->headerItem()->setTextAlignment(4, Qt::AlignHCenter | Qt::AlignVCenter);
    m_lists[KIND_FOLDER]->headerItem()->setTextAlignment(2, Qt::AlignHCenter | Qt::AlignVCenter);

    auto* top = new QHBoxLayout;
    top->addWidget(box, 1);
    top->addWidget(m_modify);
    top->addSpacing(16);
    top->addWidget(m_delete);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_stack, 1);
    // With empty lists nothing is selected, so both buttons start disabled.
    UpdateTicketButtons();
}

CTicketListFormView::~CTicketListFormView()
{
    delete m_dialog.data();
}

// ---- decisions ----

QStringList CTicketListFormView::RowTexts(const CTvnTicket& ticket, bool folder)
{
    // Path and expiry open both kinds of row, update and creation date close them; the columns
    // between depend on the kind. A file row thus has 2 + 3 + 2 = 7 texts, a folder row 2 + 1 + 2
    // = 5.
    QStringList texts{shownPath(ticket.getFilePath()),
                      SecondaryText::ExpiryText(ticket.getAccessDateLimit())};
    if (folder) {
        texts << SecondaryText::ShareKindText(ticket.getShareKind());
    } else {
        // The password column tells only that one is set; the mask has a fixed length and reveals
        // nothing of the password.
        texts << QString::number(ticket.getAccessCount())
              << SecondaryText::LimitText(ticket.getAccessCountLimit())
              << (ticket.isPasswordSet() ? QStringLiteral("********") : QString());
    }
    texts << SecondaryText::ServerTimeText(ticket.getUpdateDate()) << SecondaryText::ServerTimeText(ticket.getCreateDate());
    return texts;
}

int CTicketListFormView::PlaceholderTextId(int state)
{
    switch (state) {
    case TicketRow::LOADING: return 1006;
    case TicketRow::DONE: return 1004;
    case TicketRow::NOT_SUPPORTED: return 1003;
    // FAILED lands here, as does any state without a text of its own.
    default: return 998;
    }
}

// Compares the ticket's raw values rather than the shown texts, so counts sort as numbers.
// Placeholders ignore the direction: LOADING (1) against TICKET (0) gives Sign(0 - 1) = -1, so the
// placeholder comes first whether ascending or descending.
int CTicketListFormView::CompareRows(const TicketRow& a, const TicketRow& b, int column, bool ascending, bool folder)
{
    // Placeholders come first, the higher state first, in either order.
    if (!a.ticket || !b.ticket)
        return SecondaryText::Sign(b.state - a.state);
    const CTvnTicket& x = *a.ticket;
    const CTvnTicket& y = *b.ticket;
    int value = 0;
    if (folder) {
        switch (column) {
        case 0: value = SecondaryText::TextOrder(x.getFilePath(), y.getFilePath()); break;
        case 1: value = SecondaryText::ExpiryOrder(x.getAccessDateLimit(), y.getAccessDateLimit()); break;
        case 2: value = SecondaryText::Sign(x.getShareKind() - y.getShareKind()); break;
        case 4: value = SecondaryText::TextOrder(x.getCreateDate(), y.getCreateDate()); break;
        // Column 3, the update date, needs no case: value stays 0 and the tie-break below compares
        // that date.
        default: break;
        }
    } else {
        switch (column) {
        case 0: value = SecondaryText::TextOrder(x.getFilePath(), y.getFilePath()); break;
        case 1: value = SecondaryText::ExpiryOrder(x.getAccessDateLimit(), y.getAccessDateLimit()); break;
        case 2: value = SecondaryText::Sign(x.getAccessCount() - y.getAccessCount()); break;
        case 3: {
            // No limit (0) comes after every limit.
            const int p = x.getAccessCountLimit(), q = y.getAccessCountLimit();
            // A limit of 0 against 5 gives 1 and sorts later; 3 against 5 gives Sign(-2) = -1.
            // When both are 0 the result is a tie.
            value = (p == 0) != (q == 0) ? (p == 0 ? 1 : -1) : SecondaryText::Sign(p - q);
            break;
        }
        case 4: value = SecondaryText::Sign(int(x.isPasswordSet()) - int(y.isPasswordSet())); break;
        case 6: value = SecondaryText::TextOrder(x.getCreateDate(), y.getCreateDate()); break;
        // Column 5 is the update date here, again left to the tie-break.
        default: break;
        }
    }
    // Equal rows fall back to the update date. The direction is applied afterwards, so a
    // descending sort reverses the tie-break too.
    if (value == 0)
        value = SecondaryText::TextOrder(x.getUpdateDate(), y.getUpdateDate());
    return ascending ? value : -value;
}

// Modify and copy need exactly one ticket, delete at least one, delete-all any ticket in the list.
// Reload is offered in each case, so the menu is never empty.
std::vector<int> CTicketListFormView::MenuItems(int selectedTickets, bool listHasTickets)
{
    if (selectedTickets == 1)
        return {ID_MODIFY, ID_COPY_URL, ID_DELETE, ID_DELETE_ALL, ID_RELOAD};
    if (selectedTickets >= 2)
        return {ID_DELETE, ID_DELETE_ALL, ID_RELOAD};
    if (listHasTickets)
        return {ID_DELETE_ALL, ID_RELOAD};
    return {ID_RELOAD};
}

TicketRow* CTicketListFormView::RowOf(const QTreeWidgetItem* item)
{
    // The cast gives null for a null item and for items that are not ticket rows, such as group
    // headings; callers must test for it.
    const auto* row = dynamic_cast<const TicketItem*>(item);
    return row ? row->data.get() : nullptr;
}

// The pointers belong to the list items and dangle once the list is reset. Copy the ticket if it
// must outlast a reload.
std::vector<TicketRow*> CTicketListFormView::SelectedTickets() const
{
    std::vector<TicketRow*> rows;
    for (QTreeWidgetItem* item : VisibleList()->SelectedRows())
        if (TicketRow* row = RowOf(item); row && row->state == TicketRow::TICKET)
            rows.push_back(row);
    return rows;
}

// ---- node and kind boxes ----

void CTicketListFormView::ResetNodeBox()
{
    // Without a client or node list the box is still initialized, just with no nodes of its own.
    CTvnNodeList* nodes = m_client ? m_client->GetTvnNodeList() : nullptr;
    m_nodes->InitContent(CNodeSelectBox::CONTENT_ONLINE_DISK,
                         nodes ? CNodeSelectBox::NodesOf(*nodes) : std::vector<CNodeSelectBox::Node>{});
}

void CTicketListFormView::SelectNode(const QString& title)
{
    // An empty or unknown title gives -1 and falls back to entry 0, all nodes. No reload starts
    // here; the caller has to post one.
    const int index = title.isEmpty() ? -1 : m_nodes->findText(title);
    m_nodes->setCurrentIndex(index > 0 ? index : 0);
}

void CTicketListFormView::SetKind(int kind)
{
    // Any value but KIND_FOLDER counts as files, which keeps m_kind a valid index into the
    // two-element arrays, even for a combo box index of -1.
    m_kind = kind == KIND_FOLDER ? KIND_FOLDER : KIND_FILE;
    if (m_kindBox->currentIndex() != m_kind) {
        // Without the blocker, setting the index would call SetKind again through the signal and
        // post a second refresh.
        const QSignalBlocker quiet(m_kindBox);
        m_kindBox->setCurrentIndex(m_kind);
    }
    m_stack->setCurrentIndex(m_kind);
    m_frame->SetKindTitle(m_kind == KIND_FOLDER);
    // The refresh also sorts the list now shown, since a reload sorts the visible kind alone.
    platform::postCommand(this, ID_TVN_REFRESH);
}

// ---- reload ----

void CTicketListFormView::setControlsEnabled(bool enabled)
{
    // Used to switch everything off before long work; UpdateTicketButtons switches back on what
    // the selection allows.
    for (QWidget* control : {static_cast<QWidget*>(m_modify), static_cast<QWidget*>(m_delete),
                             static_cast<QWidget*>(m_nodes), static_cast<QWidget*>(m_kindBox)})
        control->setEnabled(enabled);
}

// Derives the controls' state from m_reloading and the selection, so it can be called at any time.
// Clear m_reloading before calling it to bring the controls back.
void CTicketListFormView::UpdateTicketButtons()
{
    const size_t selected = SelectedTickets().size();
    m_modify->setEnabled(!m_reloading && selected == 1);
    m_delete->setEnabled(!m_reloading && selected >= 1);
    m_nodes->setEnabled(!m_reloading);
    m_kindBox->setEnabled(!m_reloading);
}

// Rebuilds both lists node by node. For an account with two file tickets and no folder ticket,
// LOADING goes into both lists; the first ticket replaces it in the file list, the second is
// placed after the first, and DONE then replaces it in the folder list alone.
void CTicketListFormView::ReloadTicketList()
{
    // A refresh can arrive while a listing waits and dispatches events; a nested run would clear
    // the lists being filled, so it is ignored.
    if (m_reloading)
        return;
    m_reloading = true;
    setControlsEnabled(false);
    for (int kind = 0; kind < 2; ++kind) {
        // Rows and counters are cleared together, because m_tickets is indexed by group number and
        // must match the groups in the list.
        m_lists[kind]->Reset();
        m_tickets[kind].clear();
    }
    std::vector<QString> titles;
    m_nodes->GetSelectedNodeTitles(titles);
    CTvnNodeList* list = m_client ? m_client->GetTvnNodeList() : nullptr;
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    // Titles that no longer name a node are passed over and get no group.
    for (const QString& title : titles)
        if (std::shared_ptr<CTvnNode> node = list ? list->LookupNode(title) : nullptr)
            nodes.push_back(std::move(node));
    if (!nodes.empty()) {
        for (const std::shared_ptr<CTvnNode>& node : nodes) {
            // Both lists get the same groups in the same order, so one group number serves both
            // lists and both counters. addRow relies on this.
            for (int kind = 0; kind < 2; ++kind) {
                m_lists[kind]->AddGroup(node->GetTitle());
                m_tickets[kind].push_back(0);
            }
        }
        WaitCursor wait;
        CTvnFileSystemService* service = m_frame->GetTvnFileSystemService();
        for (const std::shared_ptr<CTvnNode>& node : nodes) {
            // A shared copy: the listing keeps dispatching events while it waits.
            const std::shared_ptr<const CTvnNode> copy = std::make_shared<const CTvnNode>(node.get());
            // Nodes that are not accounts keep this state and are never asked for tickets.
            int final = TicketRow::NOT_SUPPORTED;
            if (isAccount(*copy)) {
                addRow(std::make_unique<TicketRow>(TicketRow::LOADING, copy->GetTitle()));
                if (service->_TICKET_LIST(QString(), copy.get()) == 200) {
                    CTvnTicketProvider* tickets = service->getTvnTicketProvider();
                    // Each ticket is copied into its row, since the provider is filled again by
                    // the next node's listing.
                    for (CTvnTicket* ticket = tickets->FindFirstTicket(); ticket; ticket = tickets->FindNextTicket())
                        addRow(std::make_unique<TicketRow>(TicketRow::TICKET, copy->GetTitle(),
                                                           std::make_unique<CTvnTicket>(*ticket)));
                    final = TicketRow::DONE;
                } else {
                    final = TicketRow::FAILED;
                }
            }
            addRow(std::make_unique<TicketRow>(final, copy->GetTitle()));
        }
        // The hidden list stays unsorted; changing the kind posts a refresh, which sorts it then.
        sortList(m_kind);
        for (CGroupedList* shown : m_lists)
            shown->FitColumns();
    }
    // Must be cleared before UpdateTicketButtons, which would otherwise leave all the controls
    // disabled.
    m_reloading = false;
    UpdateTicketButtons();
}

// Inserts one row into a group and keeps the ticket counter in step. With replace, the new row
// takes the place of the group's placeholder, if there is one. The group must already have its
// entry in m_tickets.
void CTicketListFormView::placeRow(int kind, int group, const TicketRow& row, bool replace)
{
    CGroupedList* list = m_lists[kind];
    // A copy, ticket included, because addRow may put the same row into both lists and each item
    // owns its data.
    auto copy = std::make_unique<TicketRow>(row.state, row.nodeTitle,
                                            row.ticket ? std::make_unique<CTvnTicket>(*row.ticket) : nullptr);
    auto* item = new TicketItem(std::move(copy));
    QTreeWidgetItem* placeholder = nullptr;
    // Finds the first row of the group that is not a ticket.
    for (int i = 0; i < list->RowCount(group) && !placeholder; ++i)
        if (const TicketRow* shown = RowOf(list->Row(group, i)); shown && shown->state != TicketRow::TICKET)
            placeholder = list->Row(group, i);
    // Tickets fill the group from the top, so their count is the next free position: with two
    // tickets at 0 and 1, the third goes to 2.
    int position = m_tickets[kind][static_cast<size_t>(group)];
    if (replace && placeholder) {
        // The index has to be read before the delete, which also takes the item out of its group.
        position = placeholder->parent()->indexOfChild(placeholder);
        delete placeholder;
    }
    list->InsertRow(group, position, item);
    if (row.state == TicketRow::TICKET) {
        const QStringList texts = RowTexts(*row.ticket, kind == KIND_FOLDER);
        for (int column = 0; column < texts.size(); ++column) {
            item->setText(column, texts[column]);
            item->setTextAlignment(column, Qt::Alignment(list->headerItem()->textAlignment(column)));
        }
        item->setIcon(0, platform::Shell::icon(shownPath(row.ticket->getFilePath()), kind == KIND_FOLDER));
        ++m_tickets[kind][static_cast<size_t>(group)];
    } else {
        item->setText(0, ExplorerText::Format(PlaceholderTextId(row.state)));
        item->setIcon(0, row.state == TicketRow::FAILED
                             ? DialogLook::ThemeIcon("dialog-error", QStyle::SP_MessageBoxCritical)
                             : DialogLook::ThemeIcon("dialog-information", QStyle::SP_MessageBoxInformation));
        // Enabled but not selectable, so a placeholder cannot become part of a selection that
        // modify or delete works on.
        item->setFlags(Qt::ItemIsEnabled);
        // Works only for an item already in a tree, so it must come after InsertRow.
        item->setFirstColumnSpanned(true);
    }
}

// Decides which lists a row goes to. A ticket goes to the list of its kind; placeholders go to
// both lists, except DONE, which depends on the counters.
void CTicketListFormView::addRow(std::unique_ptr<TicketRow> row)
{
    // The file list answers for both, as the groups are the same. A row whose node has no group is
    // dropped.
    const int group = m_lists[KIND_FILE]->FindGroup(row->nodeTitle);
    if (group < 0)
        return;
    const size_t g = static_cast<size_t>(group);
    switch (row->state) {
    case TicketRow::TICKET: {
        const int kind = row->ticket->isDirectory() ? KIND_FOLDER : KIND_FILE;
        // The first ticket of a kind (counter 0) takes the place of LOADING; later ones are added
        // after it.
        placeRow(kind, group, *row, m_tickets[kind][g] == 0);
        break;
    }
    case TicketRow::LOADING:
    case TicketRow::NOT_SUPPORTED:
        // These are the first rows of a node, so there is no placeholder to replace.
        placeRow(KIND_FILE, group, *row, false);
        placeRow(KIND_FOLDER, group, *row, false);
        break;
    case TicketRow::DONE:
        // "not found" only where the node has no ticket of that kind.
        for (int kind = 0; kind < 2; ++kind)
            if (m_tickets[kind][g] == 0)
                placeRow(kind, group, *row, true);
        break;
    // FAILED replaces LOADING in both lists, as a failed listing adds no tickets.
    default:
        placeRow(KIND_FILE, group, *row, true);
        placeRow(KIND_FOLDER, group, *row, true);
        break;
    }
}

// ---- sorting ----

void CTicketListFormView::sortList(int kind)
{
    const int column = m_sortColumn[kind];
    const bool ascending = m_ascending[kind];
    const bool folder = kind == KIND_FOLDER;
    // RowOf is dereferenced untested: the rows in the groups come from placeRow, which makes them
    // all TicketItems. Testing for less than 0 makes equal rows compare false both ways, as a sort
    // order requires.
    m_lists[kind]->SortRows([column, ascending, folder](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return CompareRows(*RowOf(a), *RowOf(b), column, ascending, folder) < 0;
    });
}

// A click on the current column turns the direction round, another column starts ascending.
// Clicking column 2 twice from the initial state sorts it ascending, then descending. Column and
// direction are kept per kind and survive a reload.
void CTicketListFormView::SortByColumn(int column)
{
    const int kind = m_kind;
    if (column == m_sortColumn[kind]) {
        m_ascending[kind] = !m_ascending[kind];
    } else {
        m_sortColumn[kind] = column;
        m_ascending[kind] = true;
    }
    sortList(kind);
    m_lists[kind]->SetSortArrow(m_sortColumn[kind], m_ascending[kind]);
}

// ---- commands ----

int CTicketListFormView::ask(const QString& text, bool yesNo)
{
    // A hook answers in place of the message box, so its result must use the same codes.
    if (m_askHook)
        return m_askHook(text, yesNo);
    QMessageBox box(this);
    box.setWindowTitle(m_frame->windowTitle());
    box.setText(text);
    if (yesNo) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Everything but Yes counts as 7, including a box closed without a choice.
        return box.exec() == QMessageBox::Yes ? 6 : 7;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return 1;
}

void CTicketListFormView::OnModify()
{
    const std::vector<TicketRow*> selected = SelectedTickets();
    if (selected.size() != 1 || m_reloading)
        return;
    CTvnNodeList* list = m_client ? m_client->GetTvnNodeList() : nullptr;
    // The row stores the node's title rather than a pointer, so the node is looked up afresh and
    // may be gone by now.
    const std::shared_ptr<CTvnNode> node = list ? list->LookupNode(selected.front()->nodeTitle) : nullptr;
    if (!node)
        return;
    delete m_dialog.data();
    // The dialog works on a copy of its own: a reload meanwhile frees the rows.
    const auto ticket = std::make_shared<CTvnTicket>(*selected.front()->ticket);
    // The ticket itself decides the dialog's class, not the list it was selected in.
    CDlgPublishTicket* dialog = ticket->isDirectory()
                                    ? static_cast<CDlgPublishTicket*>(new CDlgPublishFolderTicket(ticket, node, m_frame, m_client))
                                    : new CDlgPublishFileTicket(ticket, node, m_frame, m_client);
    // m_dialog is a QPointer: if the dialog is destroyed from elsewhere while it runs, it turns
    // null and the delete below does nothing.
    m_dialog = dialog;
    setControlsEnabled(false);
    const int result = m_dialogHook ? m_dialogHook(dialog) : dialog->exec();
    delete m_dialog.data();
    // Result 8 also asks the frame to close; the reload below runs for every result, a cancelled
    // dialog included.
    if (result == 8)
        m_frame->PostCloseFrame();
    ReloadTicketList();
    UpdateTicketButtons();
}

void CTicketListFormView::OnCopyUrl()
{
    const std::vector<TicketRow*> selected = SelectedTickets();
    // Copies one URL even if more rows are selected, that of the first; the menu offers the
    // command for a single ticket.
    if (!selected.empty())
        Utils::CopyTextToClipboard(selected.front()->ticket->getAccessUrl());
}

void CTicketListFormView::OnDelete()
{
    const std::vector<TicketRow*> selected = SelectedTickets();
    // 6 is the Yes answer of ask; any other leaves lists and controls untouched.
    if (selected.empty() || m_reloading || ask(ExplorerText::Format(999), true) != 6)
        return;
    WaitCursor wait;
    setControlsEnabled(false);
    CTvnNodeList* list = m_client ? m_client->GetTvnNodeList() : nullptr;
    std::vector<std::unique_ptr<CTvnComnAction>> deletions;
    QString title;
    std::shared_ptr<CTvnNode> node;
    for (TicketRow* row : selected) {
        // Rows of one node usually follow each other, so the node is looked up when the title
        // changes, not for every row. After a failed lookup node is null and the next row tries
        // again.
        if (row->nodeTitle != title || !node) {
            title = row->nodeTitle;
            node = list ? list->LookupNode(title) : nullptr;
        }
        // Tickets of a node that has gone are left out; the others are still deleted.
        if (!node)
            continue;
        deletions.push_back(std::make_unique<CTvnComnActionTicketDelete>(
            row->ticket->getFilePath(), node.get(), std::make_shared<CTvnTicket>(*row->ticket)));
    }
    startDeletions(std::move(deletions));
}

// Covers every node chosen in the node box and both kinds of ticket, not just the rows of the
// visible list. It asks the service for the tickets afresh instead of using the rows.
void CTicketListFormView::OnDeleteAll()
{
    if (m_reloading || ask(ExplorerText::Format(999), true) != 6)
        return;
    std::vector<QString> titles;
    m_nodes->GetSelectedNodeTitles(titles);
    if (titles.empty())
        return;
    WaitCursor wait;
    setControlsEnabled(false);
    // With the flag set, reload, modify, delete and the context menu refuse to start during the
    // listings.
    m_reloading = true; // the listings below keep dispatching events
    CTvnNodeList* list = m_client ? m_client->GetTvnNodeList() : nullptr;
    CTvnFileSystemService* service = m_frame->GetTvnFileSystemService();
    // Every node is listed before the first deletion starts: a batch that ended
    // between two nodes would tell its count while later nodes still hold tickets.
    std::vector<std::unique_ptr<CTvnComnAction>> deletions;
    for (const QString& title : titles) {
        const std::shared_ptr<CTvnNode> node = list ? list->LookupNode(title) : nullptr;
        if (!node || !isAccount(*node))
            continue;
        const std::shared_ptr<const CTvnNode> copy = std::make_shared<const CTvnNode>(node.get());
        // A node whose listing fails is skipped, and the tickets of the others are still deleted.
        if (service->_TICKET_LIST(QString(), copy.get()) != 200)
            continue;
        // Copies: the next listing refills the provider.
        CTvnTicketProvider* tickets = service->getTvnTicketProvider();
        for (CTvnTicket* ticket = tickets->FindFirstTicket(); ticket; ticket = tickets->FindNextTicket())
            deletions.push_back(std::make_unique<CTvnComnActionTicketDelete>(ticket->getFilePath(), copy.get(),
                                                                              std::make_shared<CTvnTicket>(*ticket)));
    }
    // Cleared before startDeletions, which may have to enable the controls at once; the reload
    // after the batch would also be ignored with the flag still set.
    m_reloading = false;
    startDeletions(std::move(deletions));
}

// One batch for all of them, so that its end, which tells the count, comes after
// the last; without any (or without an idle manager) the controls come back.
void CTicketListFormView::startDeletions(std::vector<std::unique_ptr<CTvnComnAction>> deletions)
{
    // The frame is asked for a manager only when there is something to delete.
    CTvnComnManager* manager = deletions.empty() ? nullptr : m_frame->PrepareDeletion();
    if (!manager) {
        UpdateTicketButtons();
        return;
    }
    // The controls are not restored here: the end of the batch leads to OnDeletedCount, which does
    // it.
    manager->RegisterComnActions(std::move(deletions));
}

void CTicketListFormView::OnDeletedCount(int count)
{
    // A count of 0 has its own text. The reload waits until the report is answered, then shows
    // what is left.
    ask(count > 0 ? ExplorerText::Format(1000, {QString::number(count)}) : ExplorerText::Format(1001), false);
    ReloadTicketList();
    UpdateTicketButtons();
}

void CTicketListFormView::showContextMenu(int kind, const QPoint& position)
{
    // A request from the hidden list is ignored, because SelectedTickets reads the visible one.
    if (kind != m_kind || m_reloading)
        return;
    CGroupedList* list = m_lists[kind];
    const std::vector<TicketRow*> selected = SelectedTickets();
    QPoint at = position;
    // A position of exactly (0, 0) is also taken as a keyboard request.
    if (!list->viewport()->rect().contains(at) || at.isNull()) {
        // The keyboard's menu key: at the first selected row, and only with one.
        const QList<QTreeWidgetItem*> rows = list->SelectedRows();
        if (rows.isEmpty())
            return;
        at = list->visualItemRect(rows.first()).center();
    }
    bool hasTickets = false;
    for (QTreeWidgetItem* item : list->AllRows())
        hasTickets = hasTickets || (RowOf(item) && RowOf(item)->state == TicketRow::TICKET);
    QMenu menu(this);
    for (int id : MenuItems(static_cast<int>(selected.size()), hasTickets)) {
        // Each command id is also the id of its menu text, so a new command needs a text under the
        // same number.
        QAction* action = menu.addAction(ExplorerText::Format(id));
        action->setData(id);
        if (id == ID_MODIFY)
            menu.setDefaultAction(action);
    }
    // Waits until the menu closes; null means it was dismissed without a choice.
    QAction* chosen = menu.exec(list->viewport()->mapToGlobal(at));
    if (chosen)
        runCommand(chosen->data().toInt());
}

void CTicketListFormView::runCommand(int id)
{
    switch (id) {
    case ID_MODIFY:
        OnModify();
        break;
    case ID_COPY_URL:
        OnCopyUrl();
        break;
    case ID_DELETE:
        OnDelete();
        break;
    case ID_DELETE_ALL:
        OnDeleteAll();
        break;
    case ID_RELOAD:
    case ID_TVN_REFRESH:
        // The controls go off even if ReloadTicketList returns at once; UpdateTicketButtons then
        // sets them by the current state.
        setControlsEnabled(false);
        ReloadTicketList();
        UpdateTicketButtons();
        break;
    default:
        break;
    }
}

// Receives posted commands and the deletion report. Returning true marks them as handled; other
// events and messages go on to QWidget.
bool CTicketListFormView::event(QEvent* event)
{
    if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
        runCommand(command->id());
        return true;
    }
    if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
        if (message->message().message == WM_TVN_TICKET_LIST_COUNT) {
            // wParam carries the number of deleted tickets.
            OnDeletedCount(static_cast<int>(message->message().wParam));
            return true;
        }
    }
    return QWidget::event(event);
}
