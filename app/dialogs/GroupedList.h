#pragma once

#include <QList>
#include <QTreeWidget>

#include <functional>

// The report list of the tool windows that group their rows: one header row per
// group (its title, spanning the row, never selected) with the group's rows under
// it, always expanded. Rows are QTreeWidgetItems the caller makes; the list owns
// them. A sort orders the rows inside each group. GUI thread.
class CGroupedList : public QTreeWidget {
    Q_OBJECT
public:
    explicit CGroupedList(QWidget* parent = nullptr);

    // Removes every group and row.
    void Reset();
    // Adds a group at the end; its id is its position.
    int AddGroup(const QString& title);
    int GroupCount() const { return topLevelItemCount(); }
    // The group of that title, or -1.
    int FindGroup(const QString& title) const;
    QString GroupTitle(int group) const;
    int RowCount(int group) const;
    QTreeWidgetItem* Row(int group, int index) const;
    // Puts `row` into the group at `position` (clamped); the list owns it.
    void InsertRow(int group, int position, QTreeWidgetItem* row);
    // The group a row stands in (-1 for a header or a foreign item).
    int GroupOf(const QTreeWidgetItem* row) const;
    // Every row of every group, in display order.
    QList<QTreeWidgetItem*> AllRows() const;
    // The selected rows in display order.
    QList<QTreeWidgetItem*> SelectedRows() const;
    // Orders each group's rows by `less` (stable); the selection and the current
    // row stay on their rows.
    void SortRows(const std::function<bool(const QTreeWidgetItem*, const QTreeWidgetItem*)>& less);
    // Every column as wide as its widest text (once a list is filled).
    void FitColumns();
    // The header's sort arrow.
    void SetSortArrow(int column, bool ascending);
    // Rows that may not take the keyboard focus (placeholders): a move onto one is
    // refused.
    void SetFocusRule(std::function<bool(const QTreeWidgetItem*)> mayTakeFocus) { m_mayTakeFocus = std::move(mayTakeFocus); }

signals:
    void headerClicked(int column);

private:
    std::function<bool(const QTreeWidgetItem*)> m_mayTakeFocus;
    bool m_refusingFocus = false;
};
