#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

#include <QString>

#include <memory>
#include <vector>

class CTvnPlanProvider;
class CDlgNodeProperty;
class QLabel;
class QPushButton;

// The Disk Size page of a node: the used, history, trash, available and total
// sizes in bytes and as short texts, a two-layer pie of the shares, and the plan
// upgrade. The loader asks the service for the figures (stored in the node) and
// for the plans the upgrade offers.
class CDlgPropertyDiskSize : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertyDiskSize(CDlgNodeProperty* owner);
    ~CDlgPropertyDiskSize() override;

    // ---- decisions ----
    struct Figures {
        quint64 maximum = 0, available = 0, real = 0, history = 0, trash = 0;
    };
    // The five values from the node's sizes; available and history are 0 where
    // the figures do not add up (over quota, before the first answer).
    static Figures FiguresOf(quint64 maximum, quint64 used, quint64 real, quint64 trash);
    // A slice of the pie in percent of the whole: where it starts, how far it runs,
    // and whether it is drawn.
    struct Slice {
        double start = 0;
        double span = 0;
        bool drawn = false;
    };
    // The four slices (real, history, trash, available) of the shares: shares
    // between 0 and 1 count 1, the running total stops at 97, 98 and 99 so the
    // slices after keep 1 percent, a share below 0.1 is not drawn, and the last
    // slice closes the circle. Empty when the maximum is 0.
    static std::vector<Slice> PieSlices(const Figures& figures);

    void StartLoad() override;
    void OnOption() override;

    // The plans of the last load (null until they came).
    const CTvnPlanProvider* Plans() const { return m_plans.get(); }
    // Draws the pie (the chart area's paint).
    void PaintChart(QWidget* area);
    QPushButton* UpgradeButton() const { return m_upgrade; }
    QString ByteText(int row) const;
    QString SizeText(int row) const;
    const Figures& Shown() const { return m_figures; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFigures();

    CDlgNodeProperty* m_node;
    Figures m_figures;
    QLabel* m_bytes[5] = {};
    QLabel* m_sizes[5] = {};
    QWidget* m_swatches[4] = {};
    QWidget* m_chartArea = nullptr;
    QPushButton* m_upgrade = nullptr;
    std::shared_ptr<CTvnPlanProvider> m_plans;
    bool m_loadStarted = false;
};
