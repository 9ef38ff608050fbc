#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

// The capacity bar the explorer frame places in the online disk's tool bar: the
// label "Capacity", a bar of the used share and "<used> / <total>" (or "N/A GB"
// while the figures are unknown). GUI thread.
class CDlgUsedDiskSpace : public QWidget {
    Q_OBJECT
public:
    explicit CDlgUsedDiskSpace(QWidget* parent = nullptr);

    // Shows the node's figures; the frame calls it whenever they change.
    void SetDiskSpace(quint64 used, quint64 total);

    // ---- decisions ----
    struct Display {
        int position = 0; // 0 .. 100
        QString text;
    };
    // The bar's position (used / total x 100, truncated; 0 without a total, 100
    // when over quota) and the size text.
    static Display Describe(quint64 used, quint64 total);

    QProgressBar* Bar() const { return m_bar; }
    QString SizeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_size = nullptr;
};
