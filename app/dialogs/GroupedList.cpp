/*
 * Keeps a two-level tree in which top-level items are group headers and their children are the
 * rows. A group's id is its top-level position, so it stays valid as long as groups are just
 * appended, until Reset. Row lookups, selection and sorting rest on this parent-child shape, with
 * GroupOf telling headers from rows. Headers are kept out of both the selection and the keyboard
 * focus.
 */
#include "app/dialogs/GroupedList.h"

#include <QHeaderView>

#include <algorithm>

CGroupedList::CGroupedList(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    header()->setSortIndicatorShown(true);
    setStyleSheet(QStringLiteral("CGroupedList { background: rgb(247,247,255); }"));
    connect(header(), &QHeaderView::sectionClicked, this, &CGroupedList::headerClicked);
    // Sends the focus back when it lands on a header or on a row the focus rule turns down.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        if (m_refusingFocus || !current)
            return;
        const bool header = GroupOf(current) < 0;
        if (header || (m_mayTakeFocus && !m_mayTakeFocus(current))) {
            m_refusingFocus = true;
            // This call changes the current item again and re-enters the handler, which
            // m_refusingFocus cuts short. The focus returns to the previous item if that was a
            // row, else to none; NoUpdate leaves the selection alone.
            setCurrentItem(previous && GroupOf(previous) >= 0 ? previous : nullptr, 0, QItemSelectionModel::NoUpdate);
            m_refusingFocus = false;
        }
    });
}

void CGroupedList::Reset()
{
    clear();
}

int CGroupedList::AddGroup(const QString& title)
{
    auto* group = new QTreeWidgetItem(this, {title});
    // Without ItemIsSelectable a header can't join an extended selection.
    group->setFlags(Qt::ItemIsEnabled);
    group->setFirstColumnSpanned(true);
    QFont font = group->font(0);
    font.setBold(true);
    group->setFont(0, font);
    group->setForeground(0, QColor(0, 51, 153));
    group->setExpanded(true);
    return topLevelItemCount() - 1;
}

int CGroupedList::FindGroup(const QString& title) const
{
    for (int group = 0; group < topLevelItemCount(); ++group)
        if (topLevelItem(group)->text(0) == title)
            return group;
    return -1;
}

QString CGroupedList::GroupTitle(int group) const
{
    const QTreeWidgetItem* item = topLevelItem(group);
    return item ? item->text(0) : QString();
}

int CGroupedList::RowCount(int group) const
{
    const QTreeWidgetItem* item = topLevelItem(group);
    return item ? item->childCount() : 0;
}

QTreeWidgetItem* CGroupedList::Row(int group, int index) const
{
    const QTreeWidgetItem* item = topLevelItem(group);
    return item ? item->child(index) : nullptr;
}

void CGroupedList::InsertRow(int group, int position, QTreeWidgetItem* row)
{
    QTreeWidgetItem* item = topLevelItem(group);
    // The list has already taken ownership, so a row for an unknown group is deleted; the caller
    // must not use its pointer afterwards.
    if (!item) {
        delete row;
        return;
    }
    // With three rows present, position 99 becomes 3 and appends, and -1 becomes 0.
    item->insertChild(std::clamp(position, 0, item->childCount()), row);
    item->setExpanded(true);
}

int CGroupedList::GroupOf(const QTreeWidgetItem* row) const
{
    // A header has no parent, and a parent that is not a top-level item here also yields -1.
    if (!row || !row->parent())
        return -1;
    return indexOfTopLevelItem(row->parent());
}

QList<QTreeWidgetItem*> CGroupedList::AllRows() const
{
    QList<QTreeWidgetItem*> rows;
    for (int group = 0; group < topLevelItemCount(); ++group)
        for (int index = 0; index < topLevelItem(group)->childCount(); ++index)
            rows << topLevelItem(group)->child(index);
    return rows;
}

QList<QTreeWidgetItem*> CGroupedList::SelectedRows() const
{
    QList<QTreeWidgetItem*> rows;
    // Walking AllRows gives display order, which selectedItems() does not promise.
    for (QTreeWidgetItem* row : AllRows())
        if (row->isSelected())
            rows << row;
    return rows;
}

void CGroupedList::SortRows(const std::function<bool(const QTreeWidgetItem*, const QTreeWidgetItem*)>& less)
{
    // Taking rows out of the tree loses their selection and the current item, so both are noted
    // first. The pointers stay valid because takeChildren doesn't delete.
    const QList<QTreeWidgetItem*> selected = SelectedRows();
    QTreeWidgetItem* current = currentItem();
    // The widget's own signals are held during the rebuild, so listeners see none of the passing
    // changes; the earlier blocking state is put back at the end.
    const bool blocked = blockSignals(true);
    for (int group = 0; group < topLevelItemCount(); ++group) {
        QTreeWidgetItem* header = topLevelItem(group);
        // Rows spanning the list (placeholders) keep spanning once put back.
        QList<QTreeWidgetItem*> spanned;
        for (int index = 0; index < header->childCount(); ++index)
            if (header->child(index)->isFirstColumnSpanned())
                spanned << header->child(index);
        QList<QTreeWidgetItem*> rows = header->takeChildren();
        // Ties keep their order: sorting by name and then by size leaves equal sizes in name
        // order.
        std::stable_sort(rows.begin(), rows.end(), less);
        header->addChildren(rows);
        header->setExpanded(true);
        for (QTreeWidgetItem* row : spanned)
            row->setFirstColumnSpanned(true);
    }
    for (QTreeWidgetItem* row : selected)
        row->setSelected(true);
    if (current && GroupOf(current) >= 0)
        setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    blockSignals(blocked);
}

void CGroupedList::FitColumns()
{
    for (int column = 0; column < columnCount(); ++column)
        resizeColumnToContents(column);
}

void CGroupedList::SetSortArrow(int column, bool ascending)
{
    // Moves just the arrow; the constructor doesn't enable the tree's own sorting, so the rows
    // wait for SortRows.
    header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
