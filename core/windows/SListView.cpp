/*
 * Presents one SListModel through two stacked Qt views, a tree view for the report style and a
 * list view for the icon and list styles, which share one selection model. Model signals lead back
 * here to mark heading rows in both views, and selection signals are condensed into one notice per
 * newly selected row. An edit starts in a delegate, which reports its opening, commit and close to
 * the list; the list calls its On... hooks and emits its signals from there. Header clicks become
 * a comparison passed to the model's sort. Besides heading rows, a header text can be painted in a
 * band above the first row of a group, and its height must enter measuring, drawing and editor
 * placement alike.
 */
#include "core/windows/SListView.h"

#include "core/windows/SListCompare.h"
#include "core/windows/ListHeader.h"
#include "core/windows/SListEdit.h"

#include <QFontMetrics>
#include <QPainter>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>

// Creates the SListEdit editor for both views and reports the edit's course to
// the view: opened, committed, and (through closeEditor) closed.
class SListItemDelegate : public QStyledItemDelegate {
public:
    explicit SListItemDelegate(SListView* view) : QStyledItemDelegate(view), m_view(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new SListEdit(parent);
        editor->setFont(parent->font());
        // Qt declares createEditor() const, but the view has to keep the delegate in order to end
        // the edit through it later, hence the cast.
        m_view->editorCreated(const_cast<SListItemDelegate*>(this), editor, index);
        return editor;
    }

    // Small icons: a label wider than its cell ends in "..." instead of running
    // over the next cell.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base size covers the cells alone. The band is added for the report view only, as the
        // icon view paints no band.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The first row of a group carries its header above it.
        if (option.widget == m_view->ReportView() && !m_view->groupHeaderOf(index.row()).isEmpty())
            size.rheight() += m_view->groupHeaderHeight();
        if (option.widget == m_view->IconView() && m_view->GetViewStyle() == SListView::VIEW_SMALLICON) {
            // With an average character width of 7 pixels the grid is 168 wide, so a label gets at
            // most 164 and a gap of 4 remains before the next cell.
            const QSize grid = m_view->IconView()->gridSize();
            if (grid.isValid())
                size.setWidth(std::min(size.width(), grid.width() - 4));
        }
        return size;
    }

    // A group heading: its title in bold and a rule to the end of the row.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!index.data(SListModel::HeadingRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        QFont font = option.font;
        font.setBold(true);
        painter->setFont(font);
        const QPalette& palette = option.palette;
        painter->setPen(palette.color(QPalette::Active, QPalette::Link));
        const QRect text = option.rect.adjusted(6, 0, -6, 0);
        // The title is shortened to the row's width before drawing, so that `used` reports where
        // the visible text ends and the rule can start from there.
        const QString title = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            text.width());
        QRect used;
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title, &used);
        // The rule begins 8 pixels after the title and is left out when it would be a mere stub.
        // With the right edge at 200, a title ending at 187 gets a rule from 195 to 200, and one
        // ending at 188 gets none.
        if (used.right() + 12 < text.right()) {
            painter->setPen(palette.color(QPalette::Active, QPalette::Mid));
            const int y = option.rect.center().y();
            painter->drawLine(used.right() + 8, y, text.right(), y);
        }
        painter->restore();
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* edit = static_cast<SListEdit*>(editor);
        edit->setText(index.data(Qt::EditRole).toString());
        edit->selectAll();
    }

    // The text goes to the list and not straight into the model, so that OnEndlabeleditEx()
    // decides what becomes of it.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* edit = static_cast<SListEdit*>(editor);
        m_view->editorCommitted(edit, index, edit->text());
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override
    {
        auto* edit = static_cast<SListEdit*>(editor);
        if (m_view->GetViewStyle() != SListView::VIEW_REPORT) {
            edit->SetFitToText(false);
            QStyledItemDelegate::updateEditorGeometry(editor, option, index);
            return;
        }
        // Over the cell, from its left edge, as wide as the text plus a margin.
        QRect cell = option.rect;
        // The option's rectangle spans the whole row height including the band. Without this the
        // editor would cover the group's header.
        if (!m_view->groupHeaderOf(index.row()).isEmpty())
            cell.setTop(cell.top() + m_view->groupHeaderHeight());
        // The geometry comes first: it sets position and height, and fitting then replaces the
        // cell's width by the text's. In the other order the cell's width would win until the next
        // keystroke.
        edit->setGeometry(cell);
        edit->SetFitToText(true);
    }

    // Ends the edit as Enter (commit) or Esc would.
    void finish(SListEdit* editor, bool commit)
    {
        // The commit has to precede the close. commitData makes the view call setModelData(),
        // which marks the edit as committed; editorClosed() reports an edit without that mark as
        // canceled.
        if (commit)
            emit commitData(editor);
        emit closeEditor(editor, commit ? QAbstractItemDelegate::SubmitModelCache
                                        : QAbstractItemDelegate::RevertModelCache);
    }

private:
    SListView* m_view;
};

// The details view: a row that starts a group draws the group's header in the
// band above its cells.
class SListReportView : public QTreeView {
public:
    explicit SListReportView(SListView* view) : QTreeView(view), m_view(view) {}

    void doItemsLayout() override
    {
        // Counted so that ReportLayouts() can tell how often the rows were laid out.
        ++m_layouts;
        QTreeView::doItemsLayout();
    }
    int layouts() const { return m_layouts; }

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString header = m_view->groupHeaderOf(index.row());
        if (header.isEmpty()) {
            QTreeView::drawRow(painter, option, index);
            return;
        }
        const int band = m_view->groupHeaderHeight();
        // The band starts at the viewport's left edge and takes its full width, so it stays put
        // when the cells scroll sideways.
        const QRect area(0, option.rect.top(), viewport()->width(), band);
        painter->save();
        painter->fillRect(area, palette().base());
        QFont bold = font();
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(palette().color(QPalette::Link));
        const QRect text = area.adjusted(6, 0, -6, -4);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, header);
        // A header 100 pixels wide starts at 6 and puts the rule's start at 114. In a viewport of
        // 300 pixels the rule then runs to 293; a header that leaves no room gets none.
        const int after = text.left() + QFontMetrics(bold).horizontalAdvance(header) + 8;
        const int y = area.top() + area.height() / 2;
        painter->setPen(palette().color(QPalette::Mid));
        if (after < area.right() - 6)
            painter->drawLine(after, y, area.right() - 6, y);
        painter->restore();
        // The base class draws the cells into a copy of the option whose top is lowered by the
        // band. The height must match what sizeHint() added, or the cells would be squeezed or
        // leave a gap.
        QStyleOptionViewItem cells = option;
        cells.rect.setTop(option.rect.top() + band);
        QTreeView::drawRow(painter, cells, index);
    }

private:
    SListView* m_view;
    int m_layouts = 0;
};

SListView::SListView(QWidget* parent) : QWidget(parent)
{
    m_model = new SListModel(this);
    m_reportDelegate = new SListItemDelegate(this);
    m_iconDelegate = new SListItemDelegate(this);

    m_report = new SListReportView(this);
    m_report->setModel(m_model);
    // The selection model made by the report view's setModel() belongs to that view; the icon view
    // merely borrows it below.
    m_selection = m_report->selectionModel();
    m_report->setRootIsDecorated(false);
    m_report->setItemsExpandable(false);
    m_report->setUniformRowHeights(true);
    m_report->setAllColumnsShowFocus(true);
    m_report->setIconSize(SMALL_ICON);
    m_report->header()->setSectionsMovable(true);
    m_report->header()->setSectionsClickable(true);
    m_report->header()->setSortIndicatorShown(true);
    // Section -1 shows no arrow until a column has been sorted.
    m_report->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_report->header()->setStretchLastSection(true);

    m_icons = new QListView(this);
    m_icons->setModel(m_model);
    // One selection for both views: a mode switch keeps selection and current row.
    QItemSelectionModel* unused = m_icons->selectionModel();
    m_icons->setSelectionModel(m_selection);
    // setSelectionModel() does not delete the model it replaces, so the icon view's first one is
    // released here.
    delete unused;
    m_icons->setMovement(QListView::Static);
    m_icons->setResizeMode(QListView::Adjust);
    m_icons->setWrapping(true);

    m_report->setItemDelegate(m_reportDelegate);
    m_icons->setItemDelegate(m_iconDelegate);
    for (SListItemDelegate* delegate : {m_reportDelegate, m_iconDelegate})
        connect(delegate, &QAbstractItemDelegate::closeEditor, this,
                [this](QWidget* editor, QAbstractItemDelegate::EndEditHint) { editorClosed(editor); });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_report), static_cast<QAbstractItemView*>(m_icons)}) {
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // User-started editing is off until SetLabelEditing() turns it on.
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setTextElideMode(Qt::ElideRight);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& index) { emit itemDoubleClicked(index.row()); });
        connect(view, &QAbstractItemView::activated, this,
                [this](const QModelIndex& index) { emit itemActivated(index.row()); });
    }
    // A handler in m_columnClick takes the place of the built-in sort; it does not run in addition
    // to it.
    connect(m_report->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (m_columnClick)
            m_columnClick(section);
        else
            ItemSort(section);
    });
    // Both signals are needed because a row is reported only once it is current and selected, and
    // either condition can be met last.
    connect(m_selection, &QItemSelectionModel::currentChanged, this, [this] { currentOrSelectionChanged(); });
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] { currentOrSelectionChanged(); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { placeHeadings(first, last); });
    // The span and hidden marks of heading rows live in the views, not in the model, so they are
    // set again after rows were reordered, reset or moved.
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { placeAllHeadings(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { placeAllHeadings(); });
    connect(m_model, &QAbstractItemModel::rowsMoved, this, [this] { placeAllHeadings(); });

    // A bar a view may set (notices) stands above the list and takes its own room.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedLayout;
    m_stack->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_stack, 1);
    m_stack->addWidget(m_report);
    m_stack->addWidget(m_icons);
    // Runs after both views are in the stack, because it makes one of them the current page.
    applyViewStyle();
}

// The views and their delegates call back into this list (a view closing with
// its layout pending lays its rows out once more), so they go while the list is
// still whole, not in the base destructor.
SListView::~SListView()
{
    // Tearing down the views may still change selection or rows, and these slots would then use
    // views that are half gone.
    disconnect(m_selection, nullptr, this, nullptr);
    disconnect(m_model, nullptr, this, nullptr);
    // The icon view goes first because the selection model it uses is owned by the report view.
    delete m_icons;
    delete m_report;
}

// The bar is placed at position 0, above the stack, which has the stretch and gives up the room. A
// previous bar is only taken out of the layout, not deleted; a null bar leaves the list alone.
void SListView::SetTopBar(QWidget* bar)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (m_topBar)
        column->removeWidget(m_topBar);
    m_topBar = bar;
    if (bar)
        column->insertWidget(0, bar);
}

int SListView::ReportLayouts() const
{
    return static_cast<const SListReportView*>(m_report)->layouts();
}

QAbstractItemView* SListView::CurrentView() const
{
    return m_viewStyle == VIEW_REPORT ? static_cast<QAbstractItemView*>(m_report)
                                      : static_cast<QAbstractItemView*>(m_icons);
}

int SListView::InsertColumn(int index, const QString& title, int width, Qt::Alignment alignment)
{
    const int column = m_model->InsertColumn(index, title, alignment);
    // Uses the index returned by the model, since the requested one may have been clamped and the
    // width would go to another column.
    m_report->setColumnWidth(column, width);
    ListHeader::FitTitles(m_report->header());
    return column;
}

bool SListView::DeleteColumn(int index)
{
    return m_model->DeleteColumn(index);
}

int SListView::GetColumnWidth(int column) const
{
    return m_report->columnWidth(column);
}

void SListView::SetColumnWidth(int column, int width)
{
    m_report->setColumnWidth(column, width);
}

// Only ever widens. With cells needing 80 pixels and the title 95, a column of 90 grows to 95,
// while one of 120 keeps its width.
void SListView::FitColumnToContents(int column)
{
    // The tree view's own measure, public through its base.
    const QAbstractItemView* measure = m_report;
    const int needed = std::max(measure->sizeHintForColumn(column), m_report->header()->sectionSizeHint(column));
    if (needed > m_report->columnWidth(column))
        m_report->setColumnWidth(column, needed);
}

int SListView::InsertItem(int index, const QString& label, int image, qintptr data, int group)
{
    return m_model->InsertItem(index, label, image, data, group);
}

void SListView::SetIconViewSize(const QSize& size)
{
    // An invalid size brings back the default. In another style the value is just stored, and the
    // grid is derived from it at the next switch to large icons.
    m_largeIcon = size.isValid() ? size : DEFAULT_LARGE_ICON;
    if (m_viewStyle == VIEW_ICON)
        applyViewStyle();
}

void SListView::SetGroupHeaders(const QMap<int, QString>& headers)
{
    m_groupHeaders = headers;
    // Rows with a header are taller than the others.
    m_report->setUniformRowHeights(m_groupHeaders.isEmpty());
    // Row heights depend on which rows carry a header, so the rows have to be measured again.
    m_report->doItemsLayout();
}

// A row carries a header when its group differs from that of the row above. Groups 1, 1, 2 give
// headers at rows 0 and 2; groups 1, 2, 1 give one at each row, so members should stand together.
// A group without an entry in the map yields an empty text, which callers take as no band.
QString SListView::groupHeaderOf(int row) const
{
    if (m_groupHeaders.isEmpty() || !m_model->IsValidRow(row))
        return {};
    const int group = m_model->GetItemGroup(row);
    if (group == SListModel::NO_GROUP || (row > 0 && m_model->GetItemGroup(row - 1) == group))
        return {};
    return m_groupHeaders.value(group);
}

// Measuring, painting, editor placement and GroupHeaderRect() all take the band's height from
// here, and they must agree to the pixel.
int SListView::groupHeaderHeight() const
{
    return QFontMetrics(font()).height() + 10;
}

QRect SListView::GroupHeaderRect(int row) const
{
    if (groupHeaderOf(row).isEmpty())
        return {};
    // The row's rectangle begins with the band, so its top is the band's top. The result is in the
    // coordinates of the report view's viewport.
    const QRect cells = m_report->visualRect(m_model->index(row, 0));
    return {0, cells.top(), m_report->viewport()->width(), groupHeaderHeight()};
}

void SListView::SetSingleSelection(bool single)
{
    const auto mode = single ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection;
    m_report->setSelectionMode(mode);
    m_icons->setSelectionMode(mode);
}

void SListView::SetLabelEditing(bool enabled)
{
    m_model->SetEditable(enabled);
    const auto triggers = enabled ? (QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed)
                                  : QAbstractItemView::NoEditTriggers;
    m_report->setEditTriggers(triggers);
    m_icons->setEditTriggers(triggers);
    // An edit still open when editing is switched off is canceled, not committed.
    if (!enabled)
        EndLabelEdit(false);
}

bool SListView::SetSelectedItem(int row)
{
    if (!m_model->IsValidRow(row))
        return false;
    const QModelIndex index = m_model->index(row, 0);
    // The row is added to the selection and rows selected before stay selected. It is selected
    // before it becomes current, so the currentChanged notice already finds both conditions met.
    m_selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // A heading or a row marked as not selectable ends here, although it has become the current
    // row by then.
    if (!m_selection->isSelected(index))
        return false;
    CurrentView()->scrollTo(index);
    return true;
}

// With several rows selected the highest row number counts: rows 2 and 5 give 5. This reads the
// live selection, unlike SelectedItem().
int SListView::GetSelectedItem() const
{
    int highest = -1;
    for (const QModelIndex& index : m_selection->selectedIndexes())
        highest = std::max(highest, index.row());
    return highest;
}

// The row last reported by currentOrSelectionChanged(). It follows that row through inserts and
// sorts, survives clearing the selection, and turns to -1 when the row is deleted.
int SListView::SelectedItem() const
{
    return m_selectedItem.isValid() ? m_selectedItem.row() : -1;
}

void SListView::currentOrSelectionChanged()
{
    const QModelIndex current = m_selection->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    // The second of the two signals for one click ends here, as does selecting the reported row
    // again after the selection was cleared.
    if (row == SelectedItem() || !m_selection->isSelected(m_model->index(row, 0)))
        return;
    const int previous = SelectedItem();
    // The hook runs before the stored row is replaced, so SelectedItem() still gives the previous
    // row inside it, whereas receivers of the signal see the new one.
    OnSelectItemChange(row, previous);
    m_selectedItem = QPersistentModelIndex(m_model->index(row, 0));
    emit selectItemChanged(row, previous);
}

// In the report a heading's first cell spans all columns so that the title and its rule have the
// full width; the other styles hide the row.
void SListView::placeHeadings(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (!m_model->IsGroupHeading(row))
            continue;
        m_report->setFirstColumnSpanned(row, QModelIndex(), true);
        m_icons->setRowHidden(row, true);
    }
}

void SListView::placeAllHeadings()
{
    for (const int group : m_model->GetGroupIds()) {
        const int row = m_model->GroupHeadingRow(group);
        placeHeadings(row, row);
    }
}

void SListView::ReInsertItem(int group, int newIndex, int oldIndex)
{
    if (newIndex == oldIndex || !m_model->IsValidRow(oldIndex))
        return;
    if (group < 0)
        m_model->SetItemGroup(oldIndex, SListModel::NO_GROUP);
    // The target is counted before the move: taking row 1 to 4 leaves it at row 3, in front of the
    // row that was at 4. Clamping lets an index past the end mean the end.
    m_model->MoveItem(oldIndex, std::clamp(newIndex, 0, m_model->GetItemCount()));
    // The move can change which rows start a group, and with it which ones need the taller height.
    if (!m_groupHeaders.isEmpty())
        m_report->doItemsLayout();
}

bool SListView::ItemSort(int column)
{
    // Order 0 is passed on to NextAscending() together with the previous column and direction,
    // from which the new direction is chosen.
    return ItemSortCustom(column, 0, &SListView::Compare);
}

bool SListView::ItemSortCustom(int column, int order, const SListCompareFunc& compare)
{
    if (!SListCompare::IsSortableColumn(column))
        return false;
    // Has to run before m_lastSortColumn is overwritten, as the choice depends on the column
    // sorted last.
    m_lastSortAscending = SListCompare::NextAscending(m_lastSortColumn, m_lastSortAscending, column, order);
    m_lastSortColumn = column;
    updateSortIndicator();
    // The result is false for an empty list, but the direction and the header's arrow have already
    // been updated.
    if (m_model->GetItemCount() == 0)
        return false;
    // The direction travels in the context and each comparison applies it itself; the model sorts
    // by the plain result. Comparisons may read cells through the view because rows stay in place
    // until all comparing is done.
    const SListSortContext context{column, this, m_lastSortAscending};
    m_model->SortItems([&](int a, int b) { return compare(a, b, context); });
    if (!m_groupHeaders.isEmpty())
        m_report->doItemsLayout(); // other rows start the groups now
    return true;
}

void SListView::ItemSortClearHistory()
{
    // Column -1 also removes the arrow from the header.
    m_lastSortColumn = -1;
    m_lastSortAscending = true;
    updateSortIndicator();
}

void SListView::updateSortIndicator()
{
    m_report->header()->setSortIndicator(m_lastSortColumn,
                                         m_lastSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// This and the next two comparisons differ only in how they read a cell's text; a sort picks one
// of them through ItemSortCustom().
int SListView::Compare(int rowA, int rowB, const SListSortContext& context)
{
    return SListCompare::Directed(context.view->GetItemText(rowA, context.column),
                                  context.view->GetItemText(rowB, context.column), context.ascending,
                                  &SListCompare::CompareText);
}

int SListView::CompareSize(int rowA, int rowB, const SListSortContext& context)
{
    return SListCompare::Directed(context.view->GetItemText(rowA, context.column),
                                  context.view->GetItemText(rowB, context.column), context.ascending,
                                  &SListCompare::CompareSizeText);
}

int SListView::CompareDate(int rowA, int rowB, const SListSortContext& context)
{
    return SListCompare::Directed(context.view->GetItemText(rowA, context.column),
                                  context.view->GetItemText(rowB, context.column), context.ascending,
                                  &SListCompare::CompareDateText);
}

// Gives the first match from the top. Passing a row as `skip` lets a caller look for another row
// with the same label without finding that row itself.
int SListView::FindLabelNoCase(const QString& text, int skip) const
{
    for (int row = 0; row < m_model->GetItemCount(); ++row)
        if (row != skip && !m_model->IsGroupHeading(row) &&
            QString::compare(m_model->GetItemText(row, 0), text, Qt::CaseInsensitive) == 0)
            return row;
    return -1;
}

void SListView::SetViewStyle(int style)
{
    // The range test relies on VIEW_ICON being the lowest and VIEW_LIST the highest style value.
    if (style < VIEW_ICON || style > VIEW_LIST || style == m_viewStyle)
        return;
    // The open editor sits in the view about to be hidden, so its text is committed while that
    // view is still the current one.
    EndLabelEdit(true);
    // Asked before m_viewStyle changes, because CurrentView() would otherwise already answer with
    // the new view.
    const bool hadFocus = CurrentView()->hasFocus();
    m_viewStyle = style;
    applyViewStyle();
    if (hadFocus)
        CurrentView()->setFocus();
    if (m_selection->currentIndex().isValid())
        CurrentView()->scrollTo(m_selection->currentIndex());
}

void SListView::applyViewStyle()
{
    const QFontMetrics metrics(font());
    switch (m_viewStyle) {
    case VIEW_ICON: {
        // Large icons in rows, the label wrapped below each.
        m_icons->setViewMode(QListView::IconMode);
        m_icons->setFlow(QListView::LeftToRight);
        m_icons->setIconSize(m_largeIcon);
        m_icons->setWordWrap(true);
        // Leaves room for at least 16 average characters. At 7 pixels each, a 48 pixel icon gives
        // max(62, 112) = 112 and a 128 pixel icon max(142, 112) = 142. The height below allows for
        // two lines of label.
        const int width = std::max(m_largeIcon.width() + 2 * metrics.averageCharWidth(), metrics.averageCharWidth() * 16);
        m_icons->setGridSize(QSize(width, m_largeIcon.height() + 2 * metrics.lineSpacing() + 12));
        m_icons->setSpacing(0);
        break;
    }
    case VIEW_SMALLICON:
        // Small icons, label to the right, in rows of equal cells.
        m_icons->setViewMode(QListView::ListMode);
        m_icons->setFlow(QListView::LeftToRight);
        m_icons->setIconSize(SMALL_ICON);
        m_icons->setWordWrap(false);
        m_icons->setGridSize(QSize(metrics.averageCharWidth() * 24, std::max(SMALL_ICON.height(), metrics.height()) + 6));
        m_icons->setSpacing(0);
        break;
    case VIEW_LIST:
        // Small icons, label to the right, in columns.
        m_icons->setViewMode(QListView::ListMode);
        m_icons->setFlow(QListView::TopToBottom);
        m_icons->setIconSize(SMALL_ICON);
        m_icons->setWordWrap(false);
        // An invalid grid size turns the grid off, so items take their own sizes and long labels
        // are not cut to a cell.
        m_icons->setGridSize(QSize());
        m_icons->setSpacing(2);
        break;
    default:
        break;
    }
    m_icons->setWrapping(true);
    m_stack->setCurrentWidget(CurrentView());
    // Focus given to the list itself ends up in the visible view.
    setFocusProxy(CurrentView());
}

bool SListView::EditLabel(int row, int column)
{
    // The model's columnCount() is at least 1, so the label can be edited even in a list without
    // columns.
    if (!IsLabelEditing() || !m_model->IsValidRow(row) || column < 0 || column >= m_model->columnCount())
        return false;
    // The icon view shows the label column only, so there would be no cell to place the editor
    // over.
    if (m_viewStyle != VIEW_REPORT && column != 0)
        return false;
    const QModelIndex index = m_model->index(row, column);
    m_selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    CurrentView()->edit(index);
    // edit() reaches createEditor() and from there editorCreated(), which fills m_editor before
    // the call returns. A heading lacks the editable flag, so no editor is opened for it.
    return !m_editor.isNull();
}

void SListView::EndLabelEdit(bool commit)
{
    // Does nothing when no edit is open, so callers need not check first.
    if (m_editor && m_editDelegate != nullptr)
        m_editDelegate->finish(m_editor, commit);
}

// Called from inside createEditor(), when the editor has neither its text nor its place yet; the
// begin hook and signal must not rely on them.
void SListView::editorCreated(SListItemDelegate* delegate, SListEdit* editor, const QModelIndex& index)
{
    m_editDelegate = delegate;
    m_editor = editor;
    m_editIndex = QPersistentModelIndex(index);
    m_editCommitted = false;
    OnBeginlabeleditEx(index.row(), index.column());
    emit labelEditBegun(index.row(), index.column());
}

void SListView::editorCommitted(SListEdit* editor, const QModelIndex& index, const QString& text)
{
    // One edit can be committed twice, for example by Enter and then by the loss of focus as the
    // editor closes. The flag is set before the hook runs, so a commit arriving during the hook is
    // dropped too.
    if (editor != m_editor || m_editCommitted)
        return;
    m_editCommitted = true;
    OnEndlabeleditEx(index.row(), index.column(), text);
    emit labelEdited(index.row(), index.column(), text);
}

void SListView::editorClosed(QWidget* editor)
{
    if (editor != m_editor)
        return;
    // The state is copied and cleared before the hook and signal run, so that a receiver may start
    // a new edit without its state being wiped afterwards.
    const QPersistentModelIndex index = m_editIndex;
    const bool committed = m_editCommitted;
    m_editor = nullptr;
    m_editDelegate = nullptr;
    m_editIndex = QPersistentModelIndex();
    m_editCommitted = false;
    // If the edited row was deleted meanwhile, the persistent index is invalid and no cancel is
    // reported, as there is no row left to name.
    if (!committed && index.isValid()) {
        OnCancellabeleditEx(index.row(), index.column());
        emit labelEditCanceled(index.row(), index.column());
    }
}

void SListView::OnSelectItemChange(int, int) {}

void SListView::OnBeginlabeleditEx(int, int) {}

// The typed text enters the model here and not in the delegate, and labelEdited follows
// afterwards, so its receivers read the new text from the cell.
void SListView::OnEndlabeleditEx(int item, int column, const QString& text)
{
    m_model->SetItemText(item, column, text);
}

void SListView::OnCancellabeleditEx(int, int) {}
