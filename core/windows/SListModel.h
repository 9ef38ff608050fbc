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
class VELMORA_CORE_EXPORT SListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The role under which item data and group id are readable through Qt's API.
    static constexpr int ItemDataRole = Qt::UserRole + 1;
    static constexpr int GroupRole = Qt::UserRole + 2;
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
    // Inserts a row before `index` (clamped to 0 .. count); returns its index.
    int InsertItem(int index, const QString& label, int image = -1, qintptr data = 0, int group = NO_GROUP);
    bool DeleteItem(int row);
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
    bool SetItemGroup(int row, int group);
    // A row's own icon in place of its image (a thumbnail); a null icon drops it.
    bool SetItemIcon(int row, const QIcon& icon);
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
    // Selection and the current row follow their rows.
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
    };
    Row* rowAt(int row);
    const Row* rowAt(int row) const;
    void changed(int row, int firstColumn, int lastColumn, const QList<int>& roles);

    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    QList<QIcon> m_images;
    bool m_editable = false;
};
