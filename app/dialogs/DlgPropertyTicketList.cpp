/*
 * Fills the ticket page of a file or folder and acts on its four buttons. LoadJob fetches the
 * tickets and hands back a closure that stores them in m_tickets and has sortAndShow build the
 * rows. Row i of the list is m_tickets[i], and the button handlers rely on that to turn a row into
 * a ticket. Controls stay off until a load has succeeded, and the list is loaded again after the
 * ticket dialog has been opened.
 */
#include "app/dialogs/DlgPropertyTicketList.h"

#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/SecondaryText.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/ListHeader.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <stop_token>

namespace {

using SecondaryText::Sign;
using SecondaryText::TextOrder;
using TicketList = std::vector<std::shared_ptr<CTvnTicket>>;

int byUpdate(const CTvnTicket& a, const CTvnTicket& b)
{
    return TextOrder(a.getUpdateDate(), b.getUpdateDate());
}

// Falls back to the update date when the chosen column ties, so tickets with equal values still
// have a meaningful order.
int orUpdate(int value, const CTvnTicket& a, const CTvnTicket& b)
{
    return value != 0 ? value : byUpdate(a, b);
}

} // namespace

CDlgPropertyTicketList::CDlgPropertyTicketList(CDlgFileProperty* owner) : CDlgPropertyList(owner)
{
    SetSubTitle(ExplorerText::Format(1103));
    struct Column {
        int title;
        int width;
        Qt::Alignment align;
    };
    // Files have six columns and folders four, so the same index means different things.
    // CompareTickets and RowTexts must keep to this order.
    const std::vector<Column> columns =
        owner->Item().folder
            ? std::vector<Column>{{957, 64, Qt::AlignLeft}, {990, 150, Qt::AlignHCenter}, {350, 115, Qt::AlignLeft},
                                  {989, 115, Qt::AlignLeft}}
            : std::vector<Column>{{957, 64, Qt::AlignLeft},  {988, 94, Qt::AlignRight},   {956, 106, Qt::AlignRight},
                                  {954, 62, Qt::AlignHCenter}, {350, 115, Qt::AlignLeft}, {989, 115, Qt::AlignLeft}};
    QStringList titles;
    for (const Column& column : columns)
        titles << ExplorerText::Format(column.title);
    m_list->setHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        m_list->setColumnWidth(i, columns[size_t(i)].width);
        m_list->headerItem()->setTextAlignment(i, columns[size_t(i)].align | Qt::AlignVCenter);
    }
    ListHeader::FitTitles(m_list->header());
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    SetButtonTexts(1104, 1105, 1106, 1107);
    // The load comes last because sortAndShow takes the column count and alignments from the
    // header set up above.
    StartLoad();
}

// Chooses the key by column index and page kind. Column 3, for example, is the creation date for a
// folder but the password flag for a file; a file's column 4, the update date, is handled by the
// default case.
int CDlgPropertyTicketList::CompareTickets(const CTvnTicket& a, const CTvnTicket& b, int column, bool folder)
{
    switch (column) {
    case 0:
        return orUpdate(SecondaryText::ExpiryOrder(a.getAccessDateLimit(), b.getAccessDateLimit()), a, b);
    case 1:
        return orUpdate(folder ? Sign(a.getShareKind() - b.getShareKind()) : Sign(a.getAccessCount() - b.getAccessCount()), a,
                        b);
    case 2: {
        if (folder)
            return byUpdate(a, b);
        const int x = a.getAccessCountLimit();
        const int y = b.getAccessCountLimit();
        // No limit (0) comes after every limit.
        return orUpdate(x != 0 && y != 0 ? Sign(x - y) : Sign(y - x), a, b);
    }
    case 3:
        if (folder)
            return orUpdate(TextOrder(a.getCreateDate(), b.getCreateDate()), a, b);
        return orUpdate(Sign(int(a.isPasswordSet()) - int(b.isPasswordSet())), a, b);
    case 5:
        return orUpdate(TextOrder(a.getCreateDate(), b.getCreateDate()), a, b);
    default:
        return byUpdate(a, b);
    }
}

QStringList CDlgPropertyTicketList::RowTexts(const CTvnTicket& ticket, bool folder)
{
    QStringList texts;
    texts << SecondaryText::ExpiryText(ticket.getAccessDateLimit());
    if (folder) {
        texts << SecondaryText::ShareKindText(ticket.getShareKind());
    } else {
        texts << QString::number(ticket.getAccessCount())
              << SecondaryText::LimitText(ticket.getAccessCountLimit())
              << (ticket.isPasswordSet() ? ExplorerText::Format(991) : QString());
    }
    texts << SecondaryText::ServerTimeText(ticket.getUpdateDate()) << SecondaryText::ServerTimeText(ticket.getCreateDate());
    return texts;
}

// Resets the page state at once, then returns a job that works on a copy of the node and of the
// path instead of reading them from the page.
CDlgPropertyList::Job CDlgPropertyTicketList::LoadJob()
{
    m_loaded = false;
    m_tickets.clear();
    const std::shared_ptr<const CTvnNode> node = NodeCopy();
    const QString path = m_item->RemotePath();
    return [this, node, path](const platform::StopToken& stop) -> Deliver {
        CTvnFileSystemService service;
        // Declared after the service so that it is destroyed first: a stop request can then never
        // call Abort on a service that is gone.
        const std::stop_callback abort(stop.stopToken(), [&service] { service.Abort(); });
        std::shared_ptr<TicketList> tickets;
        if (service._TICKET_LIST(path, node.get()) == 200) {
            // A null list means the call failed, while an empty one means there are no tickets.
            // The tickets are copied because the service ends with this job.
            tickets = std::make_shared<TicketList>();
            CTvnTicketProvider* list = service.getTvnTicketProvider();
            for (int i = 0; i < list->GetTicketCount(); ++i)
                tickets->push_back(std::make_shared<CTvnTicket>(*list->GetTicketAt(i)));
        } else {
            CNetwork::LogFailedCall(QStringLiteral("CDlgFileProperty::getTicketList(): "
                                                   "CTvnFileSystemService::_TICKET_LIST() failed with arg: \"%1\"")
                                        .arg(path));
        }
        // A stopped load delivers nothing, so neither the list nor an error box appears.
        if (stop.isStopping())
            return {};
        return [this, tickets] {
            if (!tickets) {
                m_item->Ask(998, CDlgProperty::BUTTONS_OK, CDlgProperty::ICON_ERROR);
                EnableControls(false);
                return;
            }
            m_loaded = true;
            m_tickets = *tickets;
            sortAndShow();
            EnableControls(true);
        };
    };
}

void CDlgPropertyTicketList::sortAndShow()
{
    const bool folder = m_item->Item().folder;
    std::stable_sort(m_tickets.begin(), m_tickets.end(), [&](const auto& a, const auto& b) {
        const int value = CompareTickets(*a, *b, m_sortColumn, folder);
        // Descending order tests for a positive value instead of negating the ascending test, so
        // equal tickets compare false both ways, as the sort requires.
        return m_ascending ? value < 0 : value > 0;
    });
    m_list->clear();
    for (const std::shared_ptr<CTvnTicket>& ticket : m_tickets) {
        // Rows are added in the order of m_tickets, which keeps row numbers valid as indexes.
        auto* row = new QTreeWidgetItem(m_list, RowTexts(*ticket, folder));
        for (int column = 0; column < m_list->columnCount(); ++column)
            row->setTextAlignment(column, Qt::Alignment(m_list->headerItem()->textAlignment(column)));
    }
    m_list->header()->setSortIndicator(m_sortColumn, m_ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // An empty list keeps the widths set in the constructor.
    if (!m_tickets.empty())
        for (int column = 0; column < m_list->columnCount(); ++column)
            m_list->resizeColumnToContents(column);
}

// A click on the current column turns the direction round; another column starts ascending.
void CDlgPropertyTicketList::SortByColumn(int column)
{
    if (column == m_sortColumn) {
        m_ascending = !m_ascending;
    } else {
        m_sortColumn = column;
        m_ascending = true;
    }
    sortAndShow();
    EnableControls(true);
}

void CDlgPropertyTicketList::EnableControls(bool enable)
{
    // Requests to enable are ignored until m_loaded is set, for instance when a header is clicked
    // during a load.
    CDlgPropertyList::EnableControls(enable && m_loaded);
    if (enable && m_loaded)
        Button(1)->setEnabled(true);
}

void CDlgPropertyTicketList::OnButton1()
{
    EnableControls(false);
    m_item->OpenTicketDialog(nullptr);
    StartLoad();
}

void CDlgPropertyTicketList::OnButton2(int row)
{
    // A row outside the list, such as -1, opens no dialog, but the list is still reloaded.
    if (row >= 0 && static_cast<size_t>(row) < m_tickets.size())
        m_item->OpenTicketDialog(m_tickets[static_cast<size_t>(row)]);
    StartLoad();
}

void CDlgPropertyTicketList::OnButton3()
{
    // Holds shared pointers of its own, so the chosen tickets stay alive even if m_tickets is
    // cleared meanwhile.
    TicketList selected;
    for (int row : SelectedRows())
        selected.push_back(m_tickets[static_cast<size_t>(row)]);
    m_item->DeleteTickets(selected);
}

void CDlgPropertyTicketList::OnButton4()
{
    m_item->DeleteTickets(m_tickets);
}
