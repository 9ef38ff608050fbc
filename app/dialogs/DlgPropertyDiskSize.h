#pragma once

#include "app/dialogs/DlgPropertyChildlen.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CTvnPlanProvider;
class CDlgNodeProperty;
class QLabel;
class QPushButton;

// The Disk Size page of a node: the used, history, trash, available and total
// sizes in bytes and as short texts, a two-layer pie of the shares, and the plan
// upgrade. The loader asks the service for the figures (stored in the node) and
// for the plans the upgrade offers. Until the service answers, the node's used
// and total sizes are shown when a storage check reported them in this run; the
// split of the used size only as the service gives it.
class CDlgPropertyDiskSize : public CDlgPropertyChildlen {
    Q_OBJECT
public:
    explicit CDlgPropertyDiskSize(CDlgNodeProperty* owner);
    ~CDlgPropertyDiskSize() override;

    // ---- decisions ----
    // The figures as far as the service gave them: a figure it did not give (or
    // that follows from one it did not give) is empty, and reads "N/A".
    struct Figures {
        std::optional<quint64> maximum, used, available, real, history, trash;
    };
    // The figures from the sizes given: available is maximum - used, history is
    // used - trash - real, each 0 where the figures do not add up (over quota).
    static Figures FiguresOf(std::optional<quint64> maximum, std::optional<quint64> used, std::optional<quint64> real,
                             std::optional<quint64> trash);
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
    // slice closes the circle. Only given figures are drawn: without the split of
    // the used size its slices are left out (the used share stays empty) and
    // without the used size nothing but the capacity is known. Empty when the
    // maximum is 0 or not given.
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
