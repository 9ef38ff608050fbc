#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CGroupedList;
class CNodeSelectBox;
class CTicketListFrame;
class CTvnComnAction;
class CTvnTicket;
class ITvnShellCoreClientInterface;
class QComboBox;
class QDialog;
class QStackedWidget;
class QToolButton;
class QTreeWidgetItem;

// The item data of a row of the access-ticket lists.
struct TicketRow {
    enum State : int { TICKET = 0, LOADING = 1, DONE = 3, NOT_SUPPORTED = 4, FAILED = 5 };
    int state = TICKET;
    std::unique_ptr<CTvnTicket> ticket; // a copy (TICKET only)
    QString nodeTitle;

    TicketRow(int state, QString nodeTitle, std::unique_ptr<CTvnTicket> ticket = {});
    ~TicketRow();
};

// The view of the access-ticket list window: the kind box (file or folder
// tickets), the node box ("All nodes" and the online-disk accounts), the modify
// and delete buttons, and one grouped list per kind. The lists are filled node
// after node on the GUI thread; deletions run on the frame's action managers.
class CTicketListFormView : public QWidget {
    Q_OBJECT
public:
    enum Command : int {
        ID_MODIFY = 33080,
        ID_COPY_URL = 33081,
        ID_DELETE = 33082,
        ID_DELETE_ALL = 33083,
        ID_RELOAD = 33084,
    };
    enum Kind : int { KIND_FILE = 0, KIND_FOLDER = 1 };

    CTicketListFormView(CTicketListFrame* frame, ITvnShellCoreClientInterface* client);
    ~CTicketListFormView() override;

    // ---- decisions ----
    // The texts of a ticket's row in the file or folder list.
    static QStringList RowTexts(const CTvnTicket& ticket, bool folder);
    static int PlaceholderTextId(int state);
    // The order of two rows of a list by a column; negative when `a` comes first.
    static int CompareRows(const TicketRow& a, const TicketRow& b, int column, bool ascending, bool folder);
    // The items of the context menu for the selected ticket rows.
    static std::vector<int> MenuItems(int selectedTickets, bool listHasTickets);

    // ---- what the window does ----
    void ReloadTicketList();
    void ResetNodeBox();
    void SelectNode(const QString& title);
    void SetKind(int kind);
    int Kind() const { return m_kind; }
    void UpdateTicketButtons();
    void OnModify();
    void OnCopyUrl();
    void OnDelete();
    void OnDeleteAll();
    // The frame's report at the end of a deletion batch.
    void OnDeletedCount(int count);
    void SortByColumn(int column);
    bool IsReloading() const { return m_reloading; }
    // The open publishing dialog (the exit closes it first).
    QDialog* OpenDialog() const { return m_dialog.data(); }

    CGroupedList* List(int kind) const { return m_lists[kind]; }
    CGroupedList* VisibleList() const { return m_lists[m_kind]; }
    CNodeSelectBox* NodeBox() const { return m_nodes; }
    QComboBox* KindBox() const { return m_kindBox; }
    QToolButton* ModifyButton() const { return m_modify; }
    QToolButton* DeleteButton() const { return m_delete; }
    static TicketRow* RowOf(const QTreeWidgetItem* item);
    // The selected ticket rows of the visible list.
    std::vector<TicketRow*> SelectedTickets() const;

    // ---- test seams ----
    // Answers the questions and reports (text, yes/no) -> 6 yes, 7 no, 1 OK.
    void SetAskHook(std::function<int(const QString&, bool)> hook) { m_askHook = std::move(hook); }
    // Runs the publishing dialog in place of exec().
    void SetDialogHook(std::function<int(QDialog*)> hook) { m_dialogHook = std::move(hook); }

protected:
    bool event(QEvent* event) override;

private:
    void addRow(std::unique_ptr<TicketRow> row);
    void placeRow(int kind, int group, const TicketRow& row, bool replace);
    void sortList(int kind);
    void showContextMenu(int kind, const QPoint& position);
    void runCommand(int id);
    void setControlsEnabled(bool enabled);
    void startDeletions(std::vector<std::unique_ptr<CTvnComnAction>> deletions);
    int ask(const QString& text, bool yesNo);

    CTicketListFrame* m_frame;
    ITvnShellCoreClientInterface* m_client;
    QComboBox* m_kindBox = nullptr;
    CNodeSelectBox* m_nodes = nullptr;
    QToolButton* m_modify = nullptr;
    QToolButton* m_delete = nullptr;
    QStackedWidget* m_stack = nullptr;
    CGroupedList* m_lists[2] = {};
    std::vector<int> m_tickets[2]; // ticket rows per group
    int m_sortColumn[2] = {0, 0};
    bool m_ascending[2] = {true, true};
    int m_kind = KIND_FILE;
    bool m_reloading = false;
    QPointer<QDialog> m_dialog;
    std::function<int(const QString&, bool)> m_askHook;
    std::function<int(QDialog*)> m_dialogHook;
};
