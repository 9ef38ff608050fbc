/*
 * Fills a grouped list with the event log entries of the nodes chosen in a box, one group per
 * node, and opens what an entry names. ReloadEventLog puts a placeholder into the groups and
 * starts a loader, which queries the service and hands rows back through the view's handle to
 * addRow; onLoadDone then ends the load. m_loading spans that whole stretch and turns further
 * reloads away. m_entries keeps a group's entry count at the group's own index, so the counts and
 * the groups have to be rebuilt together.
 */
#include "app/dialogs/EventLogFormView.h"

#include "app/application/AppMessages.h"
#include "app/dialogs/DialogLook.h"
#include "app/dialogs/EventLogFrame.h"
#include "app/dialogs/GroupedList.h"
#include "app/dialogs/SecondaryText.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/ListHeader.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QVBoxLayout>

#include <stop_token>

namespace {

// The list item of a row; it owns the row's data.
class EventLogItem : public QTreeWidgetItem {
public:
    explicit EventLogItem(std::unique_ptr<EventLogRow> row) : data(std::move(row)) {}
    std::unique_ptr<EventLogRow> data;
};

QIcon infoIcon()
{
    return DialogLook::ThemeIcon("dialog-information", QStyle::SP_MessageBoxInformation);
}

QIcon failureIcon()
{
    return DialogLook::ThemeIcon("dialog-error", QStyle::SP_MessageBoxCritical);
}

} // namespace

EventLogRow::EventLogRow() = default;

EventLogRow::EventLogRow(int s, std::shared_ptr<CTvnNode> n, std::unique_ptr<CTvnEventLog> e)
    : state(s), entry(std::move(e)), node(std::move(n))
{
    // Placeholder rows carry a state and a node but no entry. For real entries the two flags are
    // worked out once here, and the menu and the open commands read them from the row.
    if (entry) {
        canOpen = CEventLogFormView::CanOpen(entry->getOpeCode());
        canOpenFolder = CEventLogFormView::CanOpenFolder(entry->getOpeCode());
    }
}

EventLogRow::~EventLogRow() = default;

CEventLogFormView::CEventLogFormView(CEventLogFrame* frame, ITvnShellCoreClientInterface* client)
    : QWidget(frame), m_frame(frame), m_client(client), m_handle(this)
{
    m_box = new QGroupBox(ExplorerText::Format(1150), this);
    m_nodes = new CNodeSelectBox(m_box);
    m_nodes->setFixedWidth(225);
    m_nodes->setObjectName(QStringLiteral("11003"));
    auto* boxLayout = new QHBoxLayout(m_box);
    boxLayout->setContentsMargins(20, 8, 20, 8);
    boxLayout->addWidget(m_nodes);
    boxLayout->addStretch(1);
    // The activated signal reports a user's choice and not an index set by code, so SelectNode
    // starts no load. The command is posted, and the reload runs from event() rather than inside
    // the box's own signal, which matters because the reload disables the box.
    connect(m_nodes, &QComboBox::activated, this, [this] { m_handle.postCommand(ID_TVN_REFRESH); });

    m_list = new CGroupedList(this);
    m_list->setHeaderLabels({ExplorerText::Format(1151), ExplorerText::Format(351), ExplorerText::Format(1152),
                             ExplorerText::Format(355), ExplorerText::Format(1153), ExplorerText::Format(353)});
    const int widths[] = {160, 60, 79, 150, 116, 100};
    for (int column = 0; column < 6; ++column)
        m_list->setColumnWidth(column, widths[column]);
    m_list->headerItem()->setTextAlignment(COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(COL_OPERATION, Qt::AlignHCenter | Qt::AlignVCenter);
    ListHeader::FitTitles(m_list->header());
    m_list->SetSortArrow(m_sortColumn, m_ascending);
    // Placeholder rows are refused the focus; only rows that hold a log entry may take it.
    m_list->SetFocusRule([](const QTreeWidgetItem* item) {
        const EventLogRow* row = RowOf(item);
        return row && row->state == EventLogRow::ENTRY;
    });
    connect(m_list, &CGroupedList::headerClicked, this, &CEventLogFormView::SortByColumn);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnOpen(); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &CEventLogFormView::showContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_box);
    layout->addWidget(m_list, 1);
}

CEventLogFormView::~CEventLogFormView()
{
    // A load still running ends at its next step; what it posts is dropped.
    m_loader.requestStop();
    // The loader's callbacks capture this view, so it has to be stopped before the members go.
    m_loader.stop();
    // The wait cursor of a load that never reported its end goes with the view.
    if (m_loading)
        QApplication::restoreOverrideCursor();
}

// ---- decisions ----

int CEventLogFormView::OperationTextId(int code)
{
    switch (code) {
    case 1: return 1154;
    case 2: return 1155;
    case 3: return 1156;
    case 4: return 1157;
    case 5: return 1158;
    case 6: return 1159;
    case 101: return 1160;
    case 102: return 1161;
    // These four codes share one operation text; ShownOf tells them apart by putting a different
    // text in the name column.
    case 201: case 401: case 402: case 403: return 1167;
    case 202: return 1162;
    case 203: return 1163;
    case 204: return 1164;
    case 301: return 1165;
    case 302: return 1166;
    default: return 1168;
    }
}

CEventLogFormView::Shown CEventLogFormView::ShownOf(const CTvnEventLog& entry)
{
    // The flag tells fillEntry that the name is a descriptive text and not a file name, so the row
    // gets the information icon instead of a file type's icon.
    Shown shown{entry.getFileName(), entry.getFilePath(), false};
    switch (entry.getOpeCode()) {
    case 201: return {ExplorerText::Format(1169), shown.path, true};
    case 401: return {ExplorerText::Format(1170), shown.path, true};
    case 402: return {ExplorerText::Format(1171), shown.path, true};
    case 403: return {ExplorerText::Format(1179), shown.path, true};
    case 301:
    case 302:
        // The whole trash emptied or restored.
        if (entry.getFileName().isEmpty())
            return {ExplorerText::Format(1180), ExplorerText::Format(612), true};
        return shown;
    default:
        return shown;
    }
}

QStringList CEventLogFormView::RowTexts(const CTvnEventLog& entry)
{
    const Shown shown = ShownOf(entry);
    // The size cell stays blank for folders and for operations whose item cannot be opened. The
    // texts stand in column order, because fillEntry writes them to the columns by index.
    const bool sized = CanOpen(entry.getOpeCode()) && !entry.isFolder();
    return {shown.name, sized ? CTvnFile::CreateContentLenString(entry.getFileSize()) : QString(),
            ExplorerText::Format(OperationTextId(entry.getOpeCode())), shown.path,
            SecondaryText::ServerTimeText(entry.getOpeDate()), entry.getOpeSrc()};
}

int CEventLogFormView::PlaceholderTextId(int state)
{
    switch (state) {
    case EventLogRow::LOADING: return 1174;
    case EventLogRow::DONE: return 1175;
    case EventLogRow::NOT_SUPPORTED: return 1003;
    default: return 1176;
    }
}

int CEventLogFormView::CompareRows(const EventLogRow& a, const EventLogRow& b, int column, bool ascending)
{
    // Placeholders come before entries, the higher state first, in either order.
    if (!a.entry || !b.entry)
        return SecondaryText::Sign(b.state - a.state);
    const CTvnEventLog& x = *a.entry;
    const CTvnEventLog& y = *b.entry;
    int value = 0;
    switch (column) {
    case COL_NAME:
        // The recorded name decides, not the text on screen: an entry whose name ShownOf replaces
        // is still sorted by the name in its record.
        value = SecondaryText::TextOrder(x.getFileName(), y.getFileName());
        break;
    case COL_SIZE:
        // Sizes are compared rather than subtracted, since the difference of two file sizes need
        // not fit an int.
        value = x.getFileSize() < y.getFileSize() ? -1 : (x.getFileSize() > y.getFileSize() ? 1 : 0);
        break;
    case COL_OPERATION:
        value = SecondaryText::Sign(x.getOpeCode() - y.getOpeCode());
        break;
    case COL_LOCATION:
        value = SecondaryText::TextOrder(x.getFilePath(), y.getFilePath());
        if (value == 0)
            value = SecondaryText::TextOrder(x.getFileName(), y.getFileName());
        break;
    case COL_HOST:
        value = SecondaryText::TextOrder(x.getOpeSrc(), y.getOpeSrc());
        break;
    default:
        break;
    }
    // Equal values fall back to the operation date, and the date column, which has no case of its
    // own, gets its order here too. The sign is turned after this step, so a descending sort also
    // reverses the order among equals.
    if (value == 0)
        value = SecondaryText::TextOrder(x.getOpeDate(), y.getOpeDate());
    return ascending ? value : -value;
}

EventLogRow* CEventLogFormView::RowOf(const QTreeWidgetItem* item)
{
    // The cast gives null for a null item and for items of another class, such as a group's
    // heading, so callers test the result. The pointer is borrowed and is valid as long as its
    // item lives.
    const auto* row = dynamic_cast<const EventLogItem*>(item);
    return row ? row->data.get() : nullptr;
}

// ---- the node box ----

void CEventLogFormView::ResetNodeBox()
{
    CTvnNodeList* nodes = m_client ? m_client->GetTvnNodeList() : nullptr;
    // Without a client or a node list the box is still initialised, just with no nodes of its own
    // to offer.
    m_nodes->InitContent(CNodeSelectBox::CONTENT_ONLINE_DISK,
                         nodes ? CNodeSelectBox::NodesOf(*nodes) : std::vector<CNodeSelectBox::Node>{});
}

void CEventLogFormView::SelectNode(const QString& title)
{
    const int index = title.isEmpty() ? -1 : m_nodes->findText(title);
    // A title that is empty or not found gives -1 and falls back to the box's first item. Setting
    // the index starts no load; the caller has to ask for one.
    m_nodes->setCurrentIndex(index > 0 ? index : 0);
}

// ---- loading ----

void CEventLogFormView::ReloadEventLog()
{
    if (m_loading)
        return;
    m_loading = true;
    m_nodes->setEnabled(false);
    // Painting is off while the groups are torn down and rebuilt. Both ways out of this method
    // have to turn it on again, the early return for an empty selection included.
    m_list->setUpdatesEnabled(false);
    m_list->Reset();
    m_entries.clear();
    m_total = 0;
    m_frame->SetStatusText(1, QString());

    std::vector<QString> titles;
    m_nodes->GetSelectedNodeTitles(titles);
    CTvnNodeList* list = m_client ? m_client->GetTvnNodeList() : nullptr;
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    for (const QString& title : titles)
        if (std::shared_ptr<CTvnNode> node = list ? list->LookupNode(title) : nullptr)
            nodes.push_back(std::move(node));
    // This exit comes before the wait cursor is set, so it undoes only the flag, the box and the
    // painting.
    if (nodes.empty()) {
        m_list->setUpdatesEnabled(true);
        m_loading = false;
        m_nodes->setEnabled(true);
        return;
    }
    // Groups and counts are added in step, which lets addRow use a group's index for m_entries.
    // The groups must exist before the first addRow, as a row without a group is dropped.
    for (const std::shared_ptr<CTvnNode>& node : nodes) {
        m_list->AddGroup(node->GetTitle());
        m_entries.push_back(0);
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_frame->SetStatusText(0, ExplorerText::Format(1174));
    for (const std::shared_ptr<CTvnNode>& node : nodes) {
        const bool account = node->GetNodeType() == 1 && node->GetDeviceType() == 9;
        addRow(std::make_unique<EventLogRow>(account ? EventLogRow::LOADING : EventLogRow::NOT_SUPPORTED, node));
    }
    m_list->setUpdatesEnabled(true);

    // The loader lists node after node on a service of its own; every row it finds
    // comes back here as an owned copy.
    std::vector<std::pair<std::shared_ptr<CTvnNode>, std::shared_ptr<const CTvnNode>>> work;
    // The loader queries with a node object of its own, while the shared original travels along
    // for the rows and is used again on the view's side.
    for (const std::shared_ptr<CTvnNode>& node : nodes)
        work.emplace_back(node, std::make_shared<const CTvnNode>(node.get()));
    const platform::WindowHandle view = m_handle;
    m_loader.stop();
    m_loader.start([this, view, work](const platform::StopToken& stop) {
        CTvnFileSystemService service;
        // A stop request calls Abort on the service, so a listing in progress can be cut short
        // instead of being waited for. Declared after the service, the callback is unregistered
        // before the service is destroyed.
        const std::stop_callback abort(stop.stopToken(), [&service] { service.Abort(); });
        for (const auto& [shown, copy] : work) {
            if (stop.isStopping())
                break;
            const int status = service._EVENT_LOG_LIST(QString(), copy.get());
            int posted = 0;
            CTvnEventLogProvider* logs = service.getTvnEventLogProvider();
            for (CTvnEventLog* entry = logs->FindFirstEventLog(); entry; entry = logs->FindNextEventLog()) {
                // The provider's entry is copied before the loop moves on. A shared pointer keeps
                // the callback copyable; the row then receives its own copy.
                auto copied = std::make_shared<CTvnEventLog>(*entry);
                view.invoke([this, shown, copied] {
                    addRow(std::make_unique<EventLogRow>(EventLogRow::ENTRY, shown, std::make_unique<CTvnEventLog>(*copied)));
                });
                ++posted;
            }
            // A bad status counts as a failure only when nothing arrived: a listing that breaks
            // off after 5 entries keeps those 5 rows and shows no failure row.
            const bool failed = status != 200 && posted == 0;
            // The order matters: the DONE row takes the place of the loading row, and a FAILED row
            // then takes the place of the DONE row.
            view.invoke([this, shown, failed] {
                addRow(std::make_unique<EventLogRow>(EventLogRow::DONE, shown));
                if (failed)
                    addRow(std::make_unique<EventLogRow>(EventLogRow::FAILED, shown));
            });
        }
        // This is sent after an early break as well, since onLoadDone is what frees the box, the
        // cursor and the flag.
        view.invoke([this] { onLoadDone(); });
    });
}

void CEventLogFormView::onLoadDone()
{
    sortRows();
    m_list->FitColumns();
    m_frame->SetStatusText(0, ExplorerText::Format(1173));
    m_nodes->setEnabled(true);
    // The override cursor is a stack, so it is restored once per load. The flag is the record of
    // that, and the destructor relies on it in the same way.
    if (m_loading)
        QApplication::restoreOverrideCursor();
    m_loading = false;
}

void CEventLogFormView::RefreshNode(const QString& nodeTitle)
{
    if (m_loading)
        return;
    const int groups = m_list->GroupCount();
    // With two or more groups the list is reloaded whichever node changed; a single group is
    // reloaded only when it shows the named node.
    if (groups >= 2 || (groups == 1 && m_list->GroupTitle(0) == nodeTitle)) {
        // Reloaded as shown; the node box stays as the user left it.
        ReloadEventLog();
        m_nodes->setEnabled(true);
    }
}

void CEventLogFormView::addRow(std::unique_ptr<EventLogRow> row)
{
    const int group = row->node ? m_list->FindGroup(row->node->GetTitle()) : -1;
    if (group < 0)
        return; // a node no longer shown
    // Counts entry rows and leaves placeholders out, so 0 means that the group still shows a
    // placeholder or nothing.
    int& entries = m_entries[static_cast<size_t>(group)];
    // The group's first placeholder row, which a final state or the first entry replaces.
    QTreeWidgetItem* placeholder = nullptr;
    for (int i = 0; i < m_list->RowCount(group) && !placeholder; ++i)
        if (const EventLogRow* shown = RowOf(m_list->Row(group, i)); shown && shown->state != EventLogRow::ENTRY)
            placeholder = m_list->Row(group, i);
    const int state = row->state;
    const bool replace = (state == EventLogRow::ENTRY && entries == 0) ||
                         ((state == EventLogRow::DONE || state == EventLogRow::FAILED) && entries == 0);
    // Once a group has entries they speak for themselves, and the closing DONE row is discarded
    // together with its data.
    if (state == EventLogRow::DONE && entries > 0)
        return;
    auto* item = new EventLogItem(std::move(row));
    if (replace && placeholder) {
        // The position has to be read first, because deleting the item takes it out of the tree.
        const int index = placeholder->parent()->indexOfChild(placeholder);
        delete placeholder;
        m_list->InsertRow(group, index, item);
    } else {
        // Further entries go in behind the existing ones: with 3 entries shown, the new row gets
        // index 3. The sort below then moves it to its place.
        m_list->InsertRow(group, entries, item);
    }
    if (state == EventLogRow::ENTRY) {
        // Both fill methods run after the insertion. Spanning the first column in setPlaceholder
        // has an effect only on an item that is already in the tree.
        fillEntry(item, *item->data);
        ++entries;
        ++m_total;
        sortRows();
        m_frame->SetStatusText(1, ExplorerText::Format(1172, {QString::number(m_total)}));
    } else {
        setPlaceholder(item, *item->data);
    }
}

void CEventLogFormView::fillEntry(QTreeWidgetItem* item, const EventLogRow& row)
{
    const CTvnEventLog& entry = *row.entry;
    const QStringList texts = RowTexts(entry);
    for (int column = 0; column < texts.size(); ++column)
        item->setText(column, texts[column]);
    item->setTextAlignment(COL_SIZE, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(COL_OPERATION, Qt::AlignHCenter | Qt::AlignVCenter);
    const Shown shown = ShownOf(entry);
    item->setIcon(0, shown.infoImage ? infoIcon() : platform::Shell::icon(entry.getFileName(), entry.isFolder()));
}

void CEventLogFormView::setPlaceholder(QTreeWidgetItem* item, const EventLogRow& row)
{
    item->setText(0, ExplorerText::Format(PlaceholderTextId(row.state)));
    item->setIcon(0, row.state == EventLogRow::FAILED ? failureIcon() : infoIcon());
    // Enabled without selectable keeps placeholders out of the selection the commands work on.
    item->setFlags(Qt::ItemIsEnabled);
    item->setFirstColumnSpanned(true);
}

void CEventLogFormView::sortRows()
{
    const int column = m_sortColumn;
    const bool ascending = m_ascending;
    // Both rows are dereferenced unchecked, which holds because addRow inserts nothing but
    // EventLogItem rows with data.
    m_list->SortRows([column, ascending](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return CompareRows(*RowOf(a), *RowOf(b), column, ascending) < 0;
    });
}

void CEventLogFormView::SortByColumn(int column)
{
    // A second click on the same column turns the order round; another column starts ascending.
    if (column == m_sortColumn) {
        m_ascending = !m_ascending;
    } else {
        m_sortColumn = column;
        m_ascending = true;
    }
    sortRows();
    m_list->SetSortArrow(m_sortColumn, m_ascending);
}

// ---- commands ----

std::pair<bool, bool> CEventLogFormView::MenuState() const
{
    // The menu offers its commands for exactly one selected entry, although OnOpen and
    // OnOpenFolder themselves walk through the whole selection.
    const QList<QTreeWidgetItem*> selected = m_list->SelectedRows();
    if (selected.size() != 1)
        return {false, false};
    const EventLogRow* row = RowOf(selected.first());
    if (!row || row->state != EventLogRow::ENTRY)
        return {false, false};
    return {row->canOpen, row->canOpenFolder};
}

void CEventLogFormView::showContextMenu(const QPoint& position)
{
    const auto [open, folder] = MenuState();
    QMenu menu(this);
    QAction* openAction = menu.addAction(ExplorerText::Format(ID_OPEN));
    QAction* folderAction = menu.addAction(ExplorerText::Format(ID_OPEN_FOLDER));
    openAction->setEnabled(open);
    folderAction->setEnabled(folder);
    menu.setDefaultAction(openAction);
    QPoint at = position;
    // A request without a usable point, as from the keyboard, opens the menu at the centre of the
    // first selected row, or at the viewport's corner when nothing is selected.
    if (at.isNull() || !m_list->viewport()->rect().contains(at)) {
        const QList<QTreeWidgetItem*> selected = m_list->SelectedRows();
        at = selected.isEmpty() ? QPoint() : m_list->visualItemRect(selected.first()).center();
    }
    // A menu closed without a choice returns null, which matches neither action.
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(at));
    if (chosen == openAction)
        OnOpen();
    else if (chosen == folderAction)
        OnOpenFolder();
}

void CEventLogFormView::OnOpen()
{
    for (QTreeWidgetItem* item : m_list->SelectedRows()) {
        const EventLogRow* row = RowOf(item);
        if (!row || !row->entry || !row->canOpen)
            continue;
        const CTvnEventLog& entry = *row->entry;
        QString folder = entry.getFilePath();
        // Trailing slashes go so that the join adds exactly one: "/docs/" and "a.txt" give
        // "/docs/a.txt", and the root "/" becomes empty and gives "/a.txt".
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        const QString remotePath = folder + QLatin1Char('/') + entry.getFileName();
        // A folder opens in a new window, its path ending in a slash; a file is handed to the
        // frame for download.
        if (entry.isFolder()) {
            if (m_client)
                m_client->OpenNewFolder(row->node->GetTitle(), remotePath + QLatin1Char('/'));
            continue;
        }
        m_frame->DownloadAndOpen(*row->node, remotePath, entry);
    }
}

void CEventLogFormView::OnOpenFolder()
{
    for (QTreeWidgetItem* item : m_list->SelectedRows()) {
        const EventLogRow* row = RowOf(item);
        // Opens the recorded location itself, so the path is passed on unchanged and the entry's
        // name plays no part.
        if (row && row->entry && row->canOpenFolder && m_client)
            m_client->OpenNewFolder(row->node->GetTitle(), row->entry->getFilePath());
    }
}

bool CEventLogFormView::event(QEvent* event)
{
    // Command events end here even when their id is not handled; the rest goes to QWidget.
    if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
        if (command->id() == ID_TVN_REFRESH)
            ReloadEventLog();
        return true;
    }
    return QWidget::event(event);
}
