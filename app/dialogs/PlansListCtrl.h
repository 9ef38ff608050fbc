#pragma once

#include <QListWidget>
#include <QString>

// The plan list of the disk-size dialog: each row a size box ("100GB") and a price
// ("(980Yen/Month)"), drawn as a framed tile, blue on white, the selected row the
// other way round. Rows are twice as high as the list's font.
class CPlansListCtrl : public QListWidget {
    Q_OBJECT
public:
    static constexpr int SizeRole = Qt::UserRole + 1;
    static constexpr int PriceRole = Qt::UserRole + 2;
    static constexpr int PlanRole = Qt::UserRole + 3; // index in the plan list, -1 for none

    explicit CPlansListCtrl(QWidget* parent = nullptr);

    // Appends a row; returns its index.
    int AddRow(const QString& size, const QString& price, int plan);
    // Sets both texts of an existing row.
    void SetRow(int row, const QString& size, const QString& price, int plan);
    QString SizeText(int row) const;
    QString PriceText(int row) const;
    int PlanIndex(int row) const;
    int RowHeight() const;
};
