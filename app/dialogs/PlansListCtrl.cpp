/*
 * Shows plans as two-part rows, a filled size box beside a smaller price. Texts and plan number
 * live in the item's data roles, and the delegate reads the texts back when painting. Row height
 * and the painted text both follow the list's font, so the constructor's font choice sets the
 * scale of the whole row.
 */
#include "app/dialogs/PlansListCtrl.h"

#include <QPainter>

#include <algorithm>
#include <QStyledItemDelegate>

namespace {

const QColor kBlue(97, 144, 207);

class PlanDelegate : public QStyledItemDelegate {
public:
    // The list is also the delegate's parent, so m_list stays valid for the delegate's lifetime.
    explicit PlanDelegate(CPlansListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), m_list->RowHeight());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        // Pen, brush, font and render hint change below; save and restore keep them from leaking
        // into the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(option.rect, Qt::white);
        const QRect row = option.rect.adjusted(2, 3, -2, -3);
        painter->setPen(QPen(kBlue, 1));
        painter->setBrush(selected ? kBlue : QColor(Qt::white));
        // A one-pixel outline is drawn one pixel wider and taller than its rectangle, so the size
        // is cut by one to stay inside the row.
        painter->drawRect(row.adjusted(0, 0, -1, -1));
        // The size box: the left two fifths of the row, set in from its edges.
        const QRect sizeBox(row.left() + 5, row.top() + 5, row.width() * 2 / 5 - 10, row.height() - 10);
        painter->fillRect(sizeBox, selected ? QColor(Qt::white) : kBlue);
        QFont font = option.font;
        painter->setFont(font);
        painter->setPen(selected ? kBlue : QColor(Qt::white));
        painter->drawText(sizeBox, Qt::AlignCenter | Qt::TextSingleLine, index.data(CPlansListCtrl::SizeRole).toString());
        // Fills what the size box leaves. An item 300 wide at x 0 gives a row from 2 to 297; the
        // size box is 296 * 2 / 5 - 10 = 108 wide and ends at 114, so the price box starts at 115
        // and is 183 wide.
        const QRect priceBox(sizeBox.right() + 1, row.top(), row.right() - sizeBox.right(), row.height());
        QFont small = font;
        // The price gets 55 percent of the font height, with a floor of 8 pixels: a height of 30
        // gives 16, and 14 would give 7 but becomes 8.
        small.setPixelSize(std::max(8, QFontMetrics(font).height() * 11 / 20));
        painter->setFont(small);
        painter->setPen(selected ? QColor(Qt::white) : kBlue);
        painter->drawText(priceBox, Qt::AlignCenter | Qt::TextSingleLine, index.data(CPlansListCtrl::PriceRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(selected ? QColor(Qt::white) : kBlue, 1, Qt::DotLine));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(row.adjusted(2, 2, -3, -3));
        }
        painter->restore();
    }

private:
    CPlansListCtrl* m_list;
};

} // namespace

CPlansListCtrl::CPlansListCtrl(QWidget* parent) : QListWidget(parent)
{
    QFont big = font();
    big.setPixelSize(25);
    big.setBold(true);
    setFont(big);
    setItemDelegate(new PlanDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view may reuse one size hint for all rows, which holds because RowHeight depends on the
    // font and not on the row.
    setUniformItemSizes(true);
    setStyleSheet(QStringLiteral("CPlansListCtrl { background: white; }"));
}

int CPlansListCtrl::RowHeight() const
{
    return 2 * QFontMetrics(font()).height();
}

int CPlansListCtrl::AddRow(const QString& size, const QString& price, int plan)
{
    // Constructing the item with the list as parent appends it and gives the list ownership, so
    // its row is count() - 1.
    new QListWidgetItem(this);
    const int row = count() - 1;
    SetRow(row, size, price, plan);
    return row;
}

void CPlansListCtrl::SetRow(int row, const QString& size, const QString& price, int plan)
{
    QListWidgetItem* it = item(row);
    // item() returns null for a row out of range, and the call then changes nothing.
    if (!it)
        return;
    it->setData(SizeRole, size);
    it->setData(PriceRole, price);
    it->setData(PlanRole, plan);
    // The painted texts sit in custom roles that assistive tools don't read, so both are joined
    // here, as "size price".
    it->setData(Qt::AccessibleTextRole, size + QLatin1Char(' ') + price);
}

QString CPlansListCtrl::SizeText(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(SizeRole).toString() : QString();
}

QString CPlansListCtrl::PriceText(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(PriceRole).toString() : QString();
}

int CPlansListCtrl::PlanIndex(int row) const
{
    const QListWidgetItem* it = item(row);
    // -1 marks a missing row, apart from plan number 0.
    return it ? it->data(PlanRole).toInt() : -1;
}
