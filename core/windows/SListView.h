#pragma once

#include "core/windows/SListEdit.h"
#include "core/windows/SListModel.h"
#include "platform/Export.h"

#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QStackedLayout;
class QTreeView;
class SListItemDelegate;
class SListView;

// What a comparison is told about the sort in progress.
struct SListSortContext {
    int column = 0;
    const SListView* view = nullptr;
    bool ascending = true;
};
// A comparison of two rows (their indexes as they were when the sort started):
// negative, zero or positive. It may read the view (texts, item data) freely.
using SListCompareFunc = std::function<int(int rowA, int rowB, const SListSortContext& context)>;

// The list view base of the explorer views, the opened-files view, the search
// results and the core's own lists: one set of rows (SListModel) shown in one of
// four modes (large icons, details with columns, small icons, list), with sorting
// by column with a remembered column and order, a selection hook, moving and
// finding rows, and an in-place cell editor (SListEdit) for any column of a row.
//
// Every mode shows the same model through the same selection model, so switching
// modes keeps the selection and the current row. Icons come from an image list by
// index, or from a row's own icon (SetItemIcon), which is where thumbnails go; the
// large-icon size is SetIconViewSize's. GUI thread only.
class VELMORA_CORE_EXPORT SListView : public QWidget {
    Q_OBJECT
public:
    // The view styles (the values SetViewStyle takes and GetViewStyle returns).
    enum ViewStyle : int { VIEW_ICON = 0, VIEW_REPORT = 1, VIEW_SMALLICON = 2, VIEW_LIST = 3 };
    static constexpr QSize DEFAULT_LARGE_ICON{32, 32};
    static constexpr QSize SMALL_ICON{16, 16};

    explicit SListView(QWidget* parent = nullptr);
    ~SListView() override;

    SListModel* Model() const { return m_model; }
    QItemSelectionModel* SelectionModel() const { return m_selection; }
    // The details (report) view and the view of the three icon modes.
    QTreeView* ReportView() const { return m_report; }
    // How often the report view has laid out its rows (each time costs every row).
    int ReportLayouts() const;
    QListView* IconView() const { return m_icons; }
    // The view of the current mode.
    QAbstractItemView* CurrentView() const;

    // A bar shown above the list (a notice); the rows start below it, never under
    // it. Null removes it. The view takes ownership.
    void SetTopBar(QWidget* bar);

    // ---- columns ----
    int InsertColumn(int index, const QString& title, int width, Qt::Alignment alignment = Qt::AlignLeft);
    bool DeleteColumn(int index);
    int GetColumnCount() const { return m_model->GetColumnCount(); }
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // Widens the column so its widest text (of the rows the details view measures,
    // up to a thousand beside those in sight) and its title show whole; a column
    // that is wide enough keeps its width (the one it was given, or the user's).
    void FitColumnToContents(int column);

    // ---- rows (see SListModel) ----
    int InsertItem(int index, const QString& label, int image = -1, qintptr data = 0,
                   int group = SListModel::NO_GROUP);
    bool DeleteItem(int row) { return m_model->DeleteItem(row); }
    void DeleteAllItems() { m_model->DeleteAllItems(); }
    int GetItemCount() const { return m_model->GetItemCount(); }
    QString GetItemText(int row, int column) const { return m_model->GetItemText(row, column); }
    bool SetItemText(int row, int column, const QString& text) { return m_model->SetItemText(row, column, text); }
    qintptr GetItemData(int row) const { return m_model->GetItemData(row); }
    bool SetItemData(int row, qintptr data) { return m_model->SetItemData(row, data); }
    int GetItemGroup(int row) const { return m_model->GetItemGroup(row); }

    // ---- groups with headings (see SListModel) ----
    // The details mode shows each group under its heading across the row; the icon
    // modes leave headings out.
    int InsertGroup(int group, const QString& header) { return m_model->InsertGroup(group, header); }
    void RemoveAllGroups() { m_model->RemoveAllGroups(); }
    bool IsGroupHeading(int row) const { return m_model->IsGroupHeading(row); }

    // ---- icons ----
    void SetImageList(const QList<QIcon>& icons) { m_model->SetImageList(icons); }
    // A row's own picture in place of its image-list icon (thumbnails).
    bool SetItemIcon(int row, const QIcon& icon) { return m_model->SetItemIcon(row, icon); }
    // Icon size of the large-icon mode (a thumbnail size, or the default 32 x 32).
    void SetIconViewSize(const QSize& size);
    QSize GetIconViewSize() const { return m_largeIcon; }

    // ---- groups ----
    // Group view: in the details mode the first row of each group listed here gets
    // its header above it (the group's text over a rule); empty turns it off.
    void SetGroupHeaders(const QMap<int, QString>& headers);
    // The band a group header takes above `row` in the details view; empty when
    // the row starts no group with a header.
    QRect GroupHeaderRect(int row) const;

    // ---- behaviour ----
    void SetSingleSelection(bool single);
    // Cell editing: a click on a cell of the selected row (any column in the
    // details mode, the label in the others) or F2 opens the editor.
    void SetLabelEditing(bool enabled);
    bool IsLabelEditing() const { return m_model->IsEditable(); }

    // ---- selection ----
    // Selects the row and makes it current (other rows keep their state) and
    // scrolls it into view; false for an index outside 0 .. count-1.
    bool SetSelectedItem(int row);
    // The highest-numbered selected row, or -1.
    int GetSelectedItem() const;
    // The row that last became selected and current (-1 when none, or when it was
    // deleted). It follows its row when rows are sorted or moved.
    int SelectedItem() const;

    // Moves the row at `oldIndex` to `newIndex` as if a copy were inserted before
    // the row at `newIndex` and the old row deleted: texts, image, item data and
    // selection go with it, and its group too when `group` is 0 or more (with -1 the
    // moved row belongs to no group). Nothing happens when the indexes are equal.
    void ReInsertItem(int group, int newIndex, int oldIndex);

    // ---- sorting ----
    // Sorts by the column's text (Compare): the same column again toggles the order,
    // another one starts ascending. Called by a click on a column header.
    virtual bool ItemSort(int column);
    // A header click calls `handler` instead of ItemSort (views with sort rules of
    // their own); an empty one restores ItemSort.
    void SetColumnClickHandler(std::function<void(int column)> handler) { m_columnClick = std::move(handler); }
    // Sorts with `compare`; `order` below 0 ascending, above 0 descending, 0 as
    // ItemSort. False for a column outside 0..31 and for an empty list (the column
    // and order are remembered all the same).
    bool ItemSortCustom(int column, int order, const SListCompareFunc& compare);
    void ItemSortClearHistory();
    int ItemSortGetLastColumn() const { return m_lastSortColumn; }
    bool ItemSortGetLastOrder() const { return m_lastSortAscending; }

    // Comparisons for ItemSortCustom: text ignoring case, size texts, date texts.
    static int Compare(int rowA, int rowB, const SListSortContext& context);
    static int CompareSize(int rowA, int rowB, const SListSortContext& context);
    static int CompareDate(int rowA, int rowB, const SListSortContext& context);

    // Index of the first row other than `skip` (and no heading) whose label equals
    // `text` ignoring case, or -1.
    int FindLabelNoCase(const QString& text, int skip) const;

    // 0 large icons, 1 details, 2 small icons, 3 list; other values are ignored.
    // An open edit is committed first.
    void SetViewStyle(int style);
    int GetViewStyle() const { return m_viewStyle; }

    // ---- cell editing ----
    // Opens the editor on the cell (what a click on the selected row or F2 does);
    // false when editing is off, the cell does not exist, or the mode shows only
    // labels and `column` is not 0.
    bool EditLabel(int row, int column);
    // The open editor, or null.
    SListEdit* Editor() const { return m_editor; }
    // Ends an open edit as Enter (commit) or Esc (cancel) would.
    void EndLabelEdit(bool commit);

signals:
    // A row became selected and current: the new row and the one before (-1).
    void selectItemChanged(int item, int previousItem);
    void labelEditBegun(int item, int column);
    // The edit was committed; the cell now holds `text` (unless a subclass's
    // OnEndlabeleditEx decided otherwise).
    void labelEdited(int item, int column, const QString& text);
    void labelEditCanceled(int item, int column);
    // Double click, or the platform's activation (Enter, or a single click where
    // the desktop asks for that).
    void itemDoubleClicked(int row);
    void itemActivated(int row);

protected:
    // Hooks for derived views; the base's do what their comments say.
    // A row became selected and current (before SelectedItem() changes): nothing.
    virtual void OnSelectItemChange(int newItem, int previousItem);
    // The editor opened on the cell: nothing.
    virtual void OnBeginlabeleditEx(int item, int column);
    // The edit was committed: writes the text into the cell.
    virtual void OnEndlabeleditEx(int item, int column, const QString& text);
    // The edit was cancelled: nothing (the cell keeps its text).
    virtual void OnCancellabeleditEx(int item, int column);

private:
    friend class SListItemDelegate;
    friend class SListReportView;
    // The header text of the group `row` starts; empty when it starts none.
    QString groupHeaderOf(int row) const;
    int groupHeaderHeight() const;
    void editorCreated(SListItemDelegate* delegate, SListEdit* editor, const QModelIndex& index);
    void editorCommitted(SListEdit* editor, const QModelIndex& index, const QString& text);
    void editorClosed(QWidget* editor);
    void currentOrSelectionChanged();
    // Spans heading rows across the details view and hides them in the icon view.
    void placeHeadings(int first, int last);
    void placeAllHeadings();
    void applyViewStyle();
    void updateSortIndicator();

    SListModel* m_model = nullptr;
    QItemSelectionModel* m_selection = nullptr;
    QTreeView* m_report = nullptr;
    QListView* m_icons = nullptr;
    QStackedLayout* m_stack = nullptr;
    QPointer<QWidget> m_topBar;
    // One delegate per view: a delegate's signals reach every view it serves.
    SListItemDelegate* m_reportDelegate = nullptr;
    SListItemDelegate* m_iconDelegate = nullptr;
    SListItemDelegate* m_editDelegate = nullptr;
    QPointer<SListEdit> m_editor;
    QPersistentModelIndex m_editIndex;
    bool m_editCommitted = false;
    QPersistentModelIndex m_selectedItem;
    int m_lastSortColumn = -1;
    bool m_lastSortAscending = true;
    int m_viewStyle = VIEW_REPORT;
    QSize m_largeIcon = DEFAULT_LARGE_ICON;
    QMap<int, QString> m_groupHeaders;
    std::function<void(int)> m_columnClick;
};
