#pragma once

#include "platform/Export.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The rows of an SListView: per row the texts of its columns, an image index into
// the view's image list, the caller's item data and a group id. One model serves
// every display mode of the view, so switching modes keeps rows, selection and
// the current row. GUI thread only.
//
// Groups shown under headings: a group made with InsertGroup has a heading row of
// its own (no item: never selected, not counted by the callers' item logic), and
// its rows stand together below it, in the order the groups were inserted. Rows
// without such a group stand before the first heading. Inserting, sorting and
// moving keep that layout; groups that were never inserted are plain numbers.
class VELMORA_CORE_EXPORT SListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The role under which item data and group id are readable through Qt's API.
    static constexpr int ItemDataRole = Qt::UserRole + 1;
    static constexpr int GroupRole = Qt::UserRole + 2;
    // True on a group's heading row.
    static constexpr int HeadingRole = Qt::UserRole + 3;
    static constexpr int NO_GROUP = -1;

    struct Column {
        QString title;
        Qt::Alignment alignment = Qt::AlignLeft;
    };

    explicit SListModel(QObject* parent = nullptr);

    // ---- columns ----
    // Inserts a column before `index` (clamped to the end); returns its index.
    int InsertColumn(int index, const QString& title, Qt::Alignment alignment = Qt::AlignLeft);
    bool DeleteColumn(int index);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    const Column& GetColumn(int index) const { return m_columns.at(static_cast<size_t>(index)); }

    // ---- rows ----
    // Inserts a row before `index` (clamped to 0 .. count, and into its group's run
    // below the heading when the group has one); returns its index.
    int InsertItem(int index, const QString& label, int image = -1, qintptr data = 0, int group = NO_GROUP);
    // Deletes a row; a heading row is deleted only with its group (RemoveAllGroups).
    bool DeleteItem(int row);
    // Deletes every row but the group headings.
    void DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }
    bool IsValidRow(int row) const { return row >= 0 && row < GetItemCount(); }

    // Column 0 is the label; reads of a missing cell give "".
    QString GetItemText(int row, int column) const;
    bool SetItemText(int row, int column, const QString& text);
    int GetItemImage(int row) const;
    bool SetItemImage(int row, int image);
    qintptr GetItemData(int row) const;
    bool SetItemData(int row, qintptr data);
    int GetItemGroup(int row) const;
    // Moves the row to the end of the new group's run when groups have headings.
    bool SetItemGroup(int row, int group);

    // ---- groups with headings ----
    // Appends a group with its heading row; the heading's row, or -1 when the id is
    // taken or NO_GROUP.
    int InsertGroup(int group, const QString& header);
    // Deletes every heading row; the rows stay, without group.
    void RemoveAllGroups();
    int GetGroupCount() const { return static_cast<int>(m_groups.size()); }
    // The groups' ids in their order.
    std::vector<int> GetGroupIds() const;
    bool IsGroupHeading(int row) const;
    // The heading row of a group, -1 when it has none.
    int GroupHeadingRow(int group) const;
    QString GetGroupHeader(int group) const;
    // The first row below a group's heading and one past its last row (both the
    // row after the heading when the group is empty); -1 without a heading.
    int GroupBegin(int group) const;
    int GroupEnd(int group) const;
    // A row's own icon in place of its image (a thumbnail); a null icon drops it.
    bool SetItemIcon(int row, const QIcon& icon);
    // A row that cannot be selected (a heading of the caller's own); rows are
    // selectable unless told otherwise.
    bool SetItemSelectable(int row, bool selectable);
    bool IsItemSelectable(int row) const;
    // The cut mark: a row put on the clipboard by Cut is shown dimmed until pasted.
    bool SetItemCut(int row, bool cut);
    bool IsItemCut(int row) const;

    // The icons that image indexes refer to.
    void SetImageList(const QList<QIcon>& icons);
    const QList<QIcon>& GetImageList() const { return m_images; }

    // Moves the row at `from` so that it stands before the row that is at `to`
    // before the move (`to` may be the row count). Selection and the current row
    // move with it. False for a bad index; true (and nothing moves) for no change.
    bool MoveItem(int from, int to);

    // Reorders the rows by `compare` (negative, zero, positive for two row indexes
    // as they were before the sort); rows that compare equal keep their order.
    // Selection and the current row follow their rows. With headings, each group's
    // rows are sorted below their heading and `compare` sees only two rows of one group.
    void SortItems(const std::function<int(int rowA, int rowB)>& compare);

    // Whether cells may be edited through the view's editor.
    void SetEditable(bool editable) { m_editable = editable; }
    bool IsEditable() const { return m_editable; }

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        QStringList texts;
        int image = -1;
        qintptr data = 0;
        int group = NO_GROUP;
        QIcon icon;
        bool cut = false;
        bool heading = false;
        bool selectable = true;
    };
    struct Group {
        int id = NO_GROUP;
        int headingRow = -1;
        QString header;
    };
    Row* rowAt(int row);
    const Row* rowAt(int row) const;
    void changed(int row, int firstColumn, int lastColumn, const QList<int>& roles);
    const Group* findGroup(int group) const;
    // Where a row of `group` may stand: the group's run, or the rows before the
    // first heading.
    std::pair<int, int> runOf(int group) const;
    // The group's position among the headings (-1: stands before them).
    int segmentOf(const Row& row) const;
    void shiftHeadings(int fromRow, int by);
    void findHeadings();
    void reorder(const std::vector<int>& order);

    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    std::vector<Group> m_groups; // in heading order
    QList<QIcon> m_images;
    bool m_editable = false;
};
