#pragma once

#include "app/dialogs/DlgPropertyList.h"

#include <memory>
#include <vector>

class CTvnTicket;

// The Access Ticket page of a file or folder: the tickets published for it in a
// sortable list, with add, check and modify, delete the selected ones and delete all.
class CDlgPropertyTicketList : public CDlgPropertyList {
    Q_OBJECT
public:
    explicit CDlgPropertyTicketList(CDlgFileProperty* owner);

    // The page's order of two tickets by a column (see the .cpp), before the
    // direction is applied; negative when `a` comes first ascending.
    static int CompareTickets(const CTvnTicket& a, const CTvnTicket& b, int column, bool folder);
    // The texts of a ticket's row.
    static QStringList RowTexts(const CTvnTicket& ticket, bool folder);

    void EnableControls(bool enable) override;
    bool IsLoaded() const { return m_loaded; }
    // The tickets in the order shown.
    const std::vector<std::shared_ptr<CTvnTicket>>& Tickets() const { return m_tickets; }
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }

protected:
    void OnButton1() override;
    void OnButton2(int row) override;
    void OnButton3() override;
    void OnButton4() override;
    void SortByColumn(int column) override;
    Job LoadJob() override;

private:
    void sortAndShow();

    std::vector<std::shared_ptr<CTvnTicket>> m_tickets;
    bool m_loaded = false;
    int m_sortColumn = 0;
    bool m_ascending = false;
};
