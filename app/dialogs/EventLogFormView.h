#pragma once

#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CEventLogFrame;
class CGroupedList;
class CNodeSelectBox;
class CTvnEventLog;
class CTvnNode;
class ITvnShellCoreClientInterface;
class QGroupBox;
class QMenu;
class QTreeWidgetItem;

// The item data of a row of the event-log list.
struct EventLogRow {
    enum State : int { ENTRY = 0, LOADING = 1, DONE = 2, NOT_SUPPORTED = 3, FAILED = 4 };
    int state = ENTRY;
    std::unique_ptr<CTvnEventLog> entry; // a copy of the history entry (ENTRY only)
    std::shared_ptr<CTvnNode> node;      // the node of the row's group
    bool canOpen = false;                // operations 1 to 5
    bool canOpenFolder = false;          // operations 1 to 6

    EventLogRow();
    EventLogRow(int state, std::shared_ptr<CTvnNode> node, std::unique_ptr<CTvnEventLog> entry = {});
    ~EventLogRow();
};

// The view of the event-log window: a node box ("All nodes" and the online-disk
// accounts) and the grouped list of the chosen nodes' operation histories, each
// node's history fetched by a loader thread of its own service and added row by
// row as it arrives; sorting by column, and Open / Open Containing Folder.
class CEventLogFormView : public QWidget {
    Q_OBJECT
public:
    static constexpr int ID_OPEN = 33107;
    static constexpr int ID_OPEN_FOLDER = 33108;
    enum Column : int { COL_NAME = 0, COL_SIZE = 1, COL_OPERATION = 2, COL_LOCATION = 3, COL_DATE = 4, COL_HOST = 5 };

    CEventLogFormView(CEventLogFrame* frame, ITvnShellCoreClientInterface* client);
    ~CEventLogFormView() override;

    // ---- decisions ----
    // The operation's name (a string number).
    static int OperationTextId(int code);
    static bool CanOpen(int code) { return code >= 1 && code <= 5; }
    static bool CanOpenFolder(int code) { return code >= 1 && code <= 6; }
    // The name shown for an entry, and whether it shows the information picture
    // rather than the item's own; `path` is the location shown.
    struct Shown {
        QString name;
        QString path;
        bool infoImage = false;
    };
    static Shown ShownOf(const CTvnEventLog& entry);
    // The texts of an entry's row (columns 0 to 5).
    static QStringList RowTexts(const CTvnEventLog& entry);
    // The placeholder text of a state.
    static int PlaceholderTextId(int state);
    // The order of two rows by a column (see the .cpp); negative when `a` comes first.
    static int CompareRows(const EventLogRow& a, const EventLogRow& b, int column, bool ascending);

    // ---- what the window does ----
    // ID_TVN_REFRESH: lists the nodes chosen in the node box again (nothing while a
    // load runs).
    void ReloadEventLog();
    // A push notification for the node: reloads when the window shows it.
    void RefreshNode(const QString& nodeTitle);
    // Fills the node box again ("All nodes" selected), as the window is shown.
    void ResetNodeBox();
    // Selects the node's entry in the node box (entry 0 when it is not there).
    void SelectNode(const QString& title);
    bool IsLoading() const { return m_loading; }
    void OnOpen();
    void OnOpenFolder();
    // The context menu of the selection: (open, open folder) enabled.
    std::pair<bool, bool> MenuState() const;
    void SortByColumn(int column);

    CGroupedList* List() const { return m_list; }
    CNodeSelectBox* NodeBox() const { return m_nodes; }
    int TotalEntries() const { return m_total; }
    // The row data of a list item (null for a header).
    static EventLogRow* RowOf(const QTreeWidgetItem* item);

protected:
    bool event(QEvent* event) override;

private:
    void addRow(std::unique_ptr<EventLogRow> row);
    void fillEntry(QTreeWidgetItem* item, const EventLogRow& row);
    void setPlaceholder(QTreeWidgetItem* item, const EventLogRow& row);
    void sortRows();
    void onLoadDone();
    void showContextMenu(const QPoint& position);

    CEventLogFrame* m_frame;
    ITvnShellCoreClientInterface* m_client;
    QGroupBox* m_box = nullptr;
    CNodeSelectBox* m_nodes = nullptr;
    CGroupedList* m_list = nullptr;
    std::vector<int> m_entries; // entry rows per group
    int m_total = 0;
    int m_sortColumn = COL_DATE;
    bool m_ascending = false;
    bool m_loading = false;
    platform::WindowHandle m_handle;
    platform::StoppableThread m_loader{QStringLiteral("CEventLogFormView")};
};
