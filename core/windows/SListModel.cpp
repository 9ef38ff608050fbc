/*
 * Keeps the list's rows in one flat vector in which group headings are ordinary entries marked by
 * a flag, and answers the views' queries from it. Next to it m_groups caches the row number of
 * each heading, in the same order as the headings stand in the vector; the run of rows belonging
 * to a group is worked out from those numbers. Structural changes therefore have two duties: to
 * run inside Qt's begin/end or layout signals, and to bring the cached numbers up to date before
 * the closing signal, because slots called by it ask for heading rows. Sorting goes through a
 * permutation that also carries the persistent indexes along.
 */
#include "core/windows/SListModel.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <numeric>

SListModel::SListModel(QObject* parent) : QAbstractTableModel(parent) {}

int SListModel::InsertColumn(int index, const QString& title, Qt::Alignment alignment)
{
    index = std::clamp(index, 0, GetColumnCount());
    if (m_columns.empty()) {
        // The label column is always there (the icon modes show it without any
        // column): the first column only gives it a title.
        m_columns.push_back(Column{title, alignment});
        // columnCount() reports one column even while m_columns is empty, so for the views nothing
        // is inserted here. Announcing an insertion would make them count two columns.
        emit headerDataChanged(Qt::Horizontal, 0, 0);
        return 0;
    }
    beginInsertColumns(QModelIndex(), index, index);
    m_columns.insert(m_columns.begin() + index, Column{title, alignment});
    // Rows store only as many texts as were set, and a missing cell reads as empty. Inserting at 1
    // turns {a, b} into {a, "", b}, while a row holding just {a} needs no change.
    for (Row& r : m_rows)
        if (r.texts.size() > index)
            r.texts.insert(index, QString());
    endInsertColumns();
    return index;
}

bool SListModel::DeleteColumn(int index)
{
    if (index < 0 || index >= GetColumnCount())
        return false;
    // The reverse of the first insertion: the column count seen by the views stays 1, so only the
    // header is announced as changed. The rows keep their texts and the labels remain readable.
    if (GetColumnCount() == 1) {
        // The label column stays, untitled.
        m_columns.clear();
        emit headerDataChanged(Qt::Horizontal, 0, 0);
        return true;
    }
    beginRemoveColumns(QModelIndex(), index, index);
    m_columns.erase(m_columns.begin() + index);
    for (Row& r : m_rows)
        if (r.texts.size() > index)
            r.texts.removeAt(index);
    endRemoveColumns();
    return true;
}

int SListModel::InsertItem(int index, const QString& label, int image, qintptr data, int group)
{
    const auto [first, last] = runOf(group);
    // With a group's heading at row 3 and the next heading at row 6 the run is {4, 6}: a request
    // for row 0 becomes 4, and one for row 99 becomes 6, right before the next heading.
    index = std::clamp(index, first, last);
    beginInsertRows(QModelIndex(), index, index);
    Row r;
    r.texts.append(label);
    r.image = image;
    r.data = data;
    r.group = group;
    m_rows.insert(m_rows.begin() + index, std::move(r));
    // A heading standing exactly at the insertion row is pushed down too, so the comparison
    // includes `index`. The group's own heading is above the run and keeps its number.
    shiftHeadings(index, 1);
    endInsertRows();
    return index;
}

bool SListModel::DeleteItem(int row)
{
    // Headings are refused because erasing one here would leave its entry in m_groups pointing at
    // some other row.
    if (!IsValidRow(row) || m_rows[static_cast<size_t>(row)].heading)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    // The cached numbers still date from before the erase, so the headings to correct are those
    // from row + 1 on.
    shiftHeadings(row + 1, -1);
    endRemoveRows();
    return true;
}

void SListModel::DeleteAllItems()
{
    beginResetModel();
    std::erase_if(m_rows, [](const Row& r) { return !r.heading; });
    // With the items gone the headings close up to rows 0, 1, 2 and so on, and a single shift
    // cannot express that.
    findHeadings();
    endResetModel();
}

// ---- groups ----

const SListModel::Group* SListModel::findGroup(int group) const
{
    for (const Group& g : m_groups)
        if (g.id == group)
            return &g;
    return nullptr;
}

// The range is half open, from the first row a member may take to one past the last. With headings
// at rows 2 and 5 in a list of 8 rows, the first group gives {3, 5}, the second {6, 8}, and an id
// without a heading {0, 2}. Without headings the whole list is one run.
std::pair<int, int> SListModel::runOf(int group) const
{
    if (m_groups.empty())
        return {0, GetItemCount()};
    for (size_t i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].id != group)
            continue;
        const int end = i + 1 < m_groups.size() ? m_groups[i + 1].headingRow : GetItemCount();
        return {m_groups[i].headingRow + 1, end};
    }
    return {0, m_groups.front().headingRow};
}

int SListModel::segmentOf(const Row& row) const
{
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].id == row.group)
            return static_cast<int>(i);
    return -1;
}

void SListModel::shiftHeadings(int fromRow, int by)
{
    for (Group& g : m_groups)
        if (g.headingRow >= fromRow)
            g.headingRow += by;
}

// Headings are matched to m_groups by order alone, not by id. This holds because sorting keeps
// headings in m_groups order and single-row moves refuse headings.
void SListModel::findHeadings()
{
    size_t next = 0;
    for (size_t row = 0; row < m_rows.size() && next < m_groups.size(); ++row)
        if (m_rows[row].heading)
            m_groups[next++].headingRow = static_cast<int>(row);
}

int SListModel::InsertGroup(int group, const QString& header)
{
    if (group == NO_GROUP || findGroup(group) != nullptr)
        return -1;
    // A new group goes last, which puts its heading behind the existing rows and keeps m_groups in
    // heading order.
    const int row = GetItemCount();
    beginInsertRows(QModelIndex(), row, row);
    Row r;
    r.texts.append(header);
    r.group = group;
    r.heading = true;
    m_rows.push_back(std::move(r));
    m_groups.push_back(Group{group, row, header});
    endInsertRows();
    // Rows already given this group move below their new heading.
    if (std::any_of(m_rows.begin(), m_rows.end() - 1, [group](const Row& each) { return each.group == group; }))
        SortItems([](int, int) { return 0; });
    // The row is looked up again because the sort may have moved the heading. With row A of group
    // 7 and row B of none, the heading of group 7 is appended at row 2; the sort yields B,
    // heading, A, and the result is 1.
    return GroupHeadingRow(group);
}

// The remaining rows keep their group numbers, so inserting a group with the same id later gathers
// them under it again.
void SListModel::RemoveAllGroups()
{
    if (m_groups.empty())
        return;
    beginResetModel();
    std::erase_if(m_rows, [](const Row& r) { return r.heading; });
    m_groups.clear();
    endResetModel();
}

std::vector<int> SListModel::GetGroupIds() const
{
    std::vector<int> ids;
    ids.reserve(m_groups.size());
    for (const Group& g : m_groups)
        ids.push_back(g.id);
    return ids;
}

bool SListModel::IsGroupHeading(int row) const
{
    const Row* r = rowAt(row);
    return r != nullptr && r->heading;
}

int SListModel::GroupHeadingRow(int group) const
{
    const Group* g = findGroup(group);
    return g != nullptr ? g->headingRow : -1;
}

QString SListModel::GetGroupHeader(int group) const
{
    const Group* g = findGroup(group);
    return g != nullptr ? g->header : QString();
}

int SListModel::GroupBegin(int group) const
{
    // The id is checked first because runOf() answers an unknown id with the run before the first
    // heading, not with a failure.
    return findGroup(group) != nullptr ? runOf(group).first : -1;
}

int SListModel::GroupEnd(int group) const
{
    return findGroup(group) != nullptr ? runOf(group).second : -1;
}

// The pointer goes into m_rows and holds only until rows are inserted, erased or reordered.
SListModel::Row* SListModel::rowAt(int row)
{
    return IsValidRow(row) ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

const SListModel::Row* SListModel::rowAt(int row) const
{
    return IsValidRow(row) ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

void SListModel::changed(int row, int firstColumn, int lastColumn, const QList<int>& roles)
{
    // Callers pass GetColumnCount() - 1 as the last column, which is -1 for a list without
    // columns; the maximum turns that into the label column 0.
    emit dataChanged(index(row, firstColumn), index(row, std::max(firstColumn, lastColumn)), roles);
}

QString SListModel::GetItemText(int row, int column) const
{
    const Row* r = rowAt(row);
    return r != nullptr && column >= 0 && column < r->texts.size() ? r->texts.at(column) : QString();
}

bool SListModel::SetItemText(int row, int column, const QString& text)
{
    Row* r = rowAt(row);
    if (r == nullptr || column < 0 || column >= std::max(1, GetColumnCount()))
        return false;
    // Fills the gap up to the cell: setting column 3 on a row with one text leaves columns 1 and 2
    // empty. The check above bounds how far it can grow.
    while (r->texts.size() <= column)
        r->texts.append(QString());
    r->texts[column] = text;
    changed(row, column, column, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

int SListModel::GetItemImage(int row) const
{
    const Row* r = rowAt(row);
    return r != nullptr ? r->image : -1;
}

bool SListModel::SetItemImage(int row, int image)
{
    Row* r = rowAt(row);
    if (r == nullptr)
        return false;
    r->image = image;
    changed(row, 0, 0, {Qt::DecorationRole});
    return true;
}

qintptr SListModel::GetItemData(int row) const
{
    const Row* r = rowAt(row);
    return r != nullptr ? r->data : 0;
}

bool SListModel::SetItemData(int row, qintptr data)
{
    Row* r = rowAt(row);
    if (r == nullptr)
        return false;
    r->data = data;
    return true;
}

int SListModel::GetItemGroup(int row) const
{
    const Row* r = rowAt(row);
    return r != nullptr ? r->group : NO_GROUP;
}

bool SListModel::SetItemGroup(int row, int group)
{
    Row* r = rowAt(row);
    if (r == nullptr || r->heading)
        return false;
    if (r->group == group)
        return true;
    r->group = group;
    if (m_groups.empty())
        return true;
    // To the end of its new group's run (the row itself still counts in the old one).
    const int to = runOf(group).second;
    // Both destinations mean the row already stands where it should. Qt's beginMoveRows() rejects
    // them, so they must not reach it.
    if (to == row || to == row + 1)
        return true;
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), to);
    Row moved = std::move(m_rows[static_cast<size_t>(row)]);
    m_rows.erase(m_rows.begin() + row);
    // `to` counts rows as they were before the erase. Moving row 2 to 6 inserts at 5, since
    // everything behind row 2 has moved up by one; moving row 5 to 3 inserts at 3.
    m_rows.insert(m_rows.begin() + (to > row ? to - 1 : to), std::move(moved));
    // The row may have crossed several headings, each of which shifted by one.
    findHeadings();
    endMoveRows();
    return true;
}

bool SListModel::SetItemIcon(int row, const QIcon& icon)
{
    Row* r = rowAt(row);
    if (r == nullptr)
        return false;
    r->icon = icon;
    changed(row, 0, 0, {Qt::DecorationRole});
    return true;
}

bool SListModel::SetItemCut(int row, bool cut)
{
    Row* r = rowAt(row);
    if (r == nullptr)
        return false;
    if (r->cut != cut) {
        r->cut = cut;
        changed(row, 0, GetColumnCount() - 1, {Qt::DecorationRole, Qt::ForegroundRole});
    }
    return true;
}

bool SListModel::SetItemSelectable(int row, bool selectable)
{
    Row* r = rowAt(row);
    if (r == nullptr || r->heading)
        return false;
    r->selectable = selectable;
    // An empty role list tells the views that any role may have changed; the selectable state is a
    // flag and has no role of its own.
    changed(row, 0, GetColumnCount() - 1, {});
    return true;
}

bool SListModel::IsItemSelectable(int row) const
{
    const Row* r = rowAt(row);
    return r != nullptr && !r->heading && r->selectable;
}

bool SListModel::IsItemCut(int row) const
{
    const Row* r = rowAt(row);
    return r != nullptr && r->cut;
}

namespace {
// The icon as the disabled state draws it, in every size it has.
QIcon dimmed(const QIcon& icon)
{
    QIcon result;
    // An icon may report no sizes, for instance when it is rendered on demand. Without the
    // substitute sizes the loop would add nothing and the result would be a null icon.
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(32, 32), QSize(48, 48)};
    // The disabled pixmaps are added under the normal mode, so an enabled row draws them as they
    // are.
    for (const QSize& size : sizes)
        result.addPixmap(icon.pixmap(size, QIcon::Disabled));
    return result;
}
} // namespace

void SListModel::SetImageList(const QList<QIcon>& icons)
{
    m_images = icons;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(GetItemCount() - 1, 0), {Qt::DecorationRole});
}

bool SListModel::MoveItem(int from, int to)
{
    if (!IsValidRow(from) || to < 0 || to > GetItemCount() || m_rows[static_cast<size_t>(from)].heading)
        return false;
    // With headings a row moves only inside its own run.
    const auto [first, last] = runOf(m_rows[static_cast<size_t>(from)].group);
    // Since the row cannot leave its run it crosses no heading, and the cached heading rows stay
    // valid without a rescan.
    to = std::clamp(to, first, last);
    if (to == from || to == from + 1)
        return true;
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to))
        return false;
    Row moved = std::move(m_rows[static_cast<size_t>(from)]);
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + (to > from ? to - 1 : to), std::move(moved));
    endMoveRows();
    return true;
}

void SListModel::SortItems(const std::function<int(int rowA, int rowB)>& compare)
{
    if (m_rows.size() < 2)
        return;
    // The sort permutes row numbers and leaves m_rows alone until reorder(), so `compare` can read
    // the rows under their old numbers throughout.
    std::vector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable merge sort: comparisons need not be a strict order (long texts
    // compare equal to anything) and must never make the sort leave its range.
    if (m_groups.empty()) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(a, b) < 0; });
    } else {
        // Worked out once per row, as segmentOf() searches the groups and the sort compares far
        // more often than there are rows.
        std::vector<int> segment(m_rows.size());
        for (size_t row = 0; row < m_rows.size(); ++row)
            segment[row] = segmentOf(m_rows[row]);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const Row& ra = m_rows[static_cast<size_t>(a)];
            const Row& rb = m_rows[static_cast<size_t>(b)];
            const int sa = segment[static_cast<size_t>(a)];
            const int sb = segment[static_cast<size_t>(b)];
            if (sa != sb)
                return sa < sb;
            // Within a segment the heading comes first whatever `compare` would say.
            if (ra.heading != rb.heading)
                return ra.heading;
            return !ra.heading && compare(a, b) < 0;
        });
    }
    reorder(order);
}

// `order` must name every old row exactly once: order[i] is the old row that ends at i. For {2, 0,
// 1} the inverse newRowOf is {1, 2, 0}, so old row 0 is now row 1.
void SListModel::reorder(const std::vector<int>& order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(order.size());
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(m_rows[static_cast<size_t>(order[i])]));
    }
    m_rows = std::move(sorted);
    findHeadings();
    // Fetched after layoutAboutToBeChanged, because the selection model and views may create
    // persistent indexes in answer to that signal, and those need remapping as well.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before)
        after.append(index(newRowOf[static_cast<size_t>(idx.row())], idx.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int SListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : GetItemCount();
}

int SListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : std::max(1, GetColumnCount());
}

QVariant SListModel::data(const QModelIndex& index, int role) const
{
    const Row* r = index.isValid() ? rowAt(index.row()) : nullptr;
    if (r == nullptr)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return GetItemText(index.row(), column);
    case Qt::DecorationRole: {
        if (column != 0)
            return QVariant();
        // A row's own icon wins over its image index. An index outside the image list gives no
        // icon rather than an error.
        QIcon icon = r->icon;
        if (icon.isNull() && r->image >= 0 && r->image < m_images.size())
            icon = m_images.at(r->image);
        if (icon.isNull())
            return QVariant();
        return r->cut ? dimmed(icon) : icon;
    }
    case Qt::ForegroundRole:
        if (r->cut)
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return QVariant();
    case Qt::TextAlignmentRole:
        // The label column can exist without an entry in m_columns, and GetColumn() would then be
        // out of range.
        if (column < GetColumnCount())
            return QVariant::fromValue(GetColumn(column).alignment | Qt::AlignVCenter);
        return QVariant();
    case ItemDataRole:
        return QVariant::fromValue(static_cast<qint64>(r->data));
    case GroupRole:
        return r->group;
    case HeadingRole:
        return r->heading;
    default:
        return QVariant();
    }
}

bool SListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    return SetItemText(index.row(), index.column(), value.toString());
}

QVariant SListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Testing against the real column count leaves the header of an untitled label column blank.
    if (orientation != Qt::Horizontal || section < 0 || section >= GetColumnCount())
        return QVariant();
    if (role == Qt::DisplayRole)
        return GetColumn(section).title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(GetColumn(section).alignment | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags SListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A heading is no item: keys and clicks pass it by.
    if (IsGroupHeading(index.row()))
        return Qt::ItemNeverHasChildren;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (IsItemSelectable(index.row()))
        f |= Qt::ItemIsSelectable;
    if (m_editable)
        f |= Qt::ItemIsEditable;
    return f;
}
