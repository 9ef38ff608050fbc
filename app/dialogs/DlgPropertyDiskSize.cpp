/*
 * Shows how a node's storage is divided, as rows of figures and as a pie chart with a shadow.
 * Figures the node already holds are shown at once; a loader job then asks the service for fresh
 * ones and for the plan list, and delivers the two separately. Both sources pass through
 * FiguresOf, which derives the history and available sizes, and showFigures, which fills the rows
 * and requests a repaint. Painting turns the same stored figures into slices. Rows, colours and
 * slices share one index order: real, history, trash, available.
 */
#include "app/dialogs/DlgPropertyDiskSize.h"

#include "app/dialogs/DlgNodeProperty.h"
#include "app/dialogs/SecondaryText.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/remotefs/TvnFileSystemService.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>
#include <stop_token>

namespace {

// Slice colours (real, history, trash, available): the top layer and its shadow.
const QColor kLight[4] = {QColor(71, 156, 223), QColor(49, 184, 128), QColor(254, 223, 10), QColor(254, 126, 156)};
const QColor kDark[4] = {QColor(42, 93, 133), QColor(29, 110, 76), QColor(152, 133, 6), QColor(152, 75, 93)};

// The maximum must not be zero; PieSlices returns early in that case. Converting to double before
// multiplying keeps large byte counts from overflowing.
double percentOf(quint64 value, quint64 maximum)
{
    return static_cast<double>(value) * 100.0 / static_cast<double>(maximum);
}

} // namespace

CDlgPropertyDiskSize::CDlgPropertyDiskSize(CDlgNodeProperty* owner) : CDlgPropertyChildlen(owner), m_node(owner)
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    const int labels[5] = {1058, 1059, 1060, 1061, 1062};
    for (int row = 0; row < 5; ++row) {
        const int line = row < 4 ? row : 5; // the separator stands above the total
        if (row < 4) {
            m_swatches[row] = new QWidget(this);
            m_swatches[row]->setFixedSize(30, 14);
            m_swatches[row]->setStyleSheet(QStringLiteral("background: %1;").arg(kLight[row].name()));
            grid->addWidget(m_swatches[row], line, 0);
        }
        QLabel* label = MakeRowLabel(ExplorerText::Format(labels[row]));
        label->setMinimumWidth(80);
        grid->addWidget(label, line, 1);
        m_bytes[row] = new QLabel(this);
        m_bytes[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_bytes[row]->setMinimumWidth(120);
        grid->addWidget(m_bytes[row], line, 2);
        m_sizes[row] = new QLabel(this);
        m_sizes[row]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_sizes[row]->setMinimumWidth(60);
        grid->addWidget(m_sizes[row], line, 3);
    }
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    grid->addWidget(separator, 4, 0, 1, 4);
    grid->setColumnStretch(4, 1);

    m_chartArea = new QWidget(this);
    m_chartArea->setMinimumSize(220, 150);
    // The chart area is a plain widget, so its paint events are caught in eventFilter and drawn by
    // this page.
    m_chartArea->installEventFilter(this);
    m_upgrade = new QPushButton(ExplorerText::Format(1074), this);
    m_upgrade->hide();
    connect(m_upgrade, &QPushButton::clicked, this, &CDlgPropertyDiskSize::OnOption);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_upgrade);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSubTitle(ExplorerText::Format(1052)));
    layout->addLayout(grid);
    layout->addWidget(m_chartArea, 1);
    layout->addLayout(buttonRow);

    // The sizes a storage check reported first (it gives no split of the used
    // size), the service's when they come.
    const std::shared_ptr<CTvnNode>& node = m_node->Node();
    if (node->IsStorageReported())
        m_figures = FiguresOf(node->GetStorageSizeMax(), node->GetStorageSizeUsed(), std::nullopt, std::nullopt);
    showFigures();
    // Called from the constructor, so it runs this class's StartLoad and not an override of a
    // subclass.
    StartLoad();
}

CDlgPropertyDiskSize::~CDlgPropertyDiskSize() = default;

// Derives the two sizes that are not passed in, each only when all its inputs are known. With
// maximum 100, used 60, real 40 and trash 5, available becomes 40 and history 15. The sizes are
// unsigned, so both differences are held at 0 where a plain subtraction would wrap to a huge
// number.
CDlgPropertyDiskSize::Figures CDlgPropertyDiskSize::FiguresOf(std::optional<quint64> maximum,
                                                              std::optional<quint64> used, std::optional<quint64> real,
                                                              std::optional<quint64> trash)
{
    Figures figures;
    figures.maximum = maximum;
    figures.used = used;
    figures.real = real;
    figures.trash = trash;
    if (maximum && used)
        figures.available = *maximum > *used ? *maximum - *used : 0;
    if (used && real && trash)
        figures.history = *used > *trash + *real ? *used - *trash - *real : 0;
    return figures;
}

// Gives start and span of each slice in percent of the maximum, or nothing when the maximum is
// unknown or zero. With maximum 1000, real 400, history 100, trash 5 and used 505 the shares are
// 40, 10 and 0.5, the last raised to 1. The slices then start at 0, 40 and 50, and the available
// one runs from 51 to 100. An unknown or zero part still gets an entry of zero span, since the
// painter picks the colour by index.
std::vector<CDlgPropertyDiskSize::Slice> CDlgPropertyDiskSize::PieSlices(const Figures& figures)
{
    if (!figures.maximum || *figures.maximum == 0)
        return {};
    const quint64 maximum = *figures.maximum;
    // A share between 0 and 1 percent still shows as 1.
    const auto share = [maximum](quint64 value) {
        const double percent = percentOf(value, maximum);
        return percent > 0 && percent < 1 ? 1.0 : percent;
    };
    const std::optional<quint64> parts[3] = {figures.real, figures.history, figures.trash};
    std::vector<Slice> slices;
    double total = 0;
    for (int i = 0; i < 3; ++i) {
        Slice slice;
        slice.start = total;
        if (parts[i]) {
            const double part = share(*parts[i]);
            // The running total is capped at 97, 98 and 99 in turn, which leaves room for a later
            // small slice and at least 1 percent for the available one. If real fills the whole
            // maximum, it ends at 97.
            total = std::min(total + part, 97.0 + i);
            slice.drawn = part >= 0.1 && total > slice.start;
        }
        slice.span = total - slice.start;
        slices.push_back(slice);
    }
    // Without the split the used share stays empty, as large as the used size.
    if (!figures.history && figures.used)
        total = std::max(total, std::min(share(*figures.used), 99.0));
    // The last slice takes the rest of the circle. With maximum 200, used 50 and no split, it
    // starts at 25 and spans 75, and the first quarter stays blank.
    slices.push_back({total, 100.0 - total, figures.available.has_value()});
    return slices;
}

void CDlgPropertyDiskSize::showFigures()
{
    const std::optional<quint64> values[5] = {m_figures.real, m_figures.history, m_figures.trash, m_figures.available,
                                              m_figures.maximum};
    for (int row = 0; row < 5; ++row) {
        // An unknown figure gets its own text and no short size, which keeps it apart from a known
        // size of 0.
        if (!values[row]) {
            m_bytes[row]->setText(ExplorerText::Format(15105));
            m_sizes[row]->clear();
            continue;
        }
        m_bytes[row]->setText(ExplorerText::Format(15106, {SecondaryText::FormatNumberWithSeparators(*values[row])}));
        m_sizes[row]->setText(CTvnFile::CreateContentLenString(*values[row]));
    }
    m_chartArea->update();
}

QString CDlgPropertyDiskSize::ByteText(int row) const
{
    return row >= 0 && row < 5 ? m_bytes[row]->text() : QString();
}

QString CDlgPropertyDiskSize::SizeText(int row) const
{
    return row >= 0 && row < 5 ? m_sizes[row]->text() : QString();
}

void CDlgPropertyDiskSize::StartLoad()
{
    // The figures and plans are asked for once per page.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    m_upgrade->setEnabled(false);
    // Taken here on the GUI thread, because the job must not touch the live node that this thread
    // changes.
    const std::shared_ptr<const CTvnNode> node = NodeCopy();
    const platform::WindowHandle page = Handle();
    StartLoader([this, node, page](const platform::StopToken& stop) -> Deliver {
        CTvnFileSystemService service;
        // Declared after the service, so it is destroyed first and a late stop cannot call Abort
        // on a service that is gone. If the stop was requested before this line, the callback runs
        // at once.
        const std::stop_callback abort(stop.stopToken(), [&service] { service.Abort(); });
        CTvnStorageInfo storage;
        if (service._STORAGE_INFO(node.get(), &storage, true) == 200) {
            // The node takes the figures given on the GUI thread; the page shows them.
            page.invoke([this, storage] {
                const auto given = [&storage](CTvnStorageInfo::Figure figure, quint64 value) {
                    return storage.IsGiven(figure) ? std::optional<quint64>(value) : std::nullopt;
                };
                const std::optional<quint64> maximum = given(CTvnStorageInfo::MAX_SIZE, storage.m_maxSize);
                std::optional<quint64> used = given(CTvnStorageInfo::USED_SIZE, storage.m_usedSize);
                const std::optional<quint64> real = given(CTvnStorageInfo::REAL_SIZE, storage.m_realSize);
                const std::optional<quint64> trash = given(CTvnStorageInfo::TRASH_SIZE, storage.m_trashSize);
                // Used is raised to at least the sum of its known parts. With used 50, real 40 and
                // trash 20 it becomes 60, so history comes out as 0 and available shrinks to
                // match.
                if (used && real && trash)
                    used = std::max(*used, *real + *trash);
                CTvnNode& shown = *m_node->Node();
                if (maximum)
                    shown.SetStorageSizeMax(*maximum);
                if (used)
                    shown.SetStorageSizeUsed(*used);
                if (real)
                    shown.SetStorageSizeReal(*real);
                if (trash)
                    shown.SetStorageSizeTrash(*trash);
                // Set only when both are known, as the constructor reads this pair once the node
                // is marked as reported.
                if (maximum && used)
                    shown.SetStorageReported(true);
                m_figures = FiguresOf(maximum, used, real, trash);
                showFigures();
            });
        }
        // A stop during the first call ends the job before the second request. The empty closure
        // still lets StartLoader mark the page idle.
        if (stop.isStopping())
            return {};
        if (service._CONFIG_PLAN_LIST(node.get()) != 200) {
            CNetwork::LogFailedCall(
                QStringLiteral("CDlgNodeProperty::getPlanList(): CTvnFileSystemService::_CONFIG_PLAN_LIST() failed"));
            return {};
        }
        // The service ends with the job, so the plans are copied into a provider that outlives it.
        // It is held by a shared pointer because the closure is stored in a std::function, which
        // must be copyable.
        auto plans = std::make_shared<CTvnPlanProvider>();
        const CTvnPlanProvider* fetched = service.getTvnPlanProvider();
        for (int i = 0; i < fetched->GetPlanCount(); ++i)
            plans->AddPlan(std::make_unique<CTvnPlan>(*fetched->GetPlanAt(i)));
        plans->SetPlanInfo(fetched->GetInfoMsg(), fetched->GetInfoUrl());
        return [this, plans] {
            m_plans = plans;
            bool offered = false;
            if (CTvnShellSettings* settings = m_node->Settings()) {
                // The settings are read under their own lock. Without settings the offer stays
                // false and the button hidden.
                std::lock_guard lock(*settings);
                offered = settings->GetEnablePlanChange();
            }
            m_upgrade->setVisible(offered);
            m_upgrade->setEnabled(offered);
        };
    });
}

void CDlgPropertyDiskSize::OnOption()
{
    m_node->AddDiskSize();
}

bool CDlgPropertyDiskSize::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chartArea && event->type() == QEvent::Paint) {
        // Qt allows painting on a widget only during its paint event, and the filter runs inside
        // that event. Returning true keeps the event from the widget itself.
        PaintChart(m_chartArea);
        return true;
    }
    return CDlgPropertyChildlen::eventFilter(watched, event);
}

void CDlgPropertyDiskSize::PaintChart(QWidget* area)
{
    const std::vector<Slice> slices = PieSlices(m_figures);
    if (slices.empty())
        return;
    QPainter painter(area);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The ellipse is twice as wide as high and leaves room for the shadow. An area of 220 by 150
    // gives a side of 200, so the top ellipse is 200 by 100 at (10, 5) and its shadow ends at 115.
    const int side = std::min(area->width() - 20, (area->height() - 20) * 2);
    const QRect top((area->width() - side) / 2, 5, side, std::max(10, side / 2));
    // The shadow layer first, the slices 10 px above it.
    for (int layer = 0; layer < 2; ++layer) {
        const QRect ellipse = layer == 0 ? top.translated(0, 10) : top;
        for (size_t i = 0; i < slices.size(); ++i) {
            if (!slices[i].drawn)
                continue;
            painter.setBrush(layer == 0 ? kDark[i] : kLight[i]);
            // From the leftmost point over the top: clockwise from 180 degrees.
            const int start = static_cast<int>((180.0 - slices[i].start * 3.6) * 16);
            // Qt counts angles in sixteenths of a degree, counter-clockwise when positive, and one
            // percent is 3.6 degrees. A slice from 25 spanning 75 starts at 1440, the top of the
            // ellipse, and spans -4320, three quarters clockwise.
            const int span = -static_cast<int>(slices[i].span * 3.6 * 16);
            painter.drawPie(ellipse, start, span);
        }
    }
}
