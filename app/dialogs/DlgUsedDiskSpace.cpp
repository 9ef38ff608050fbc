/*
 * Shows a label, a percentage bar and a size text in one row and refreshes the last two from a
 * pair of byte counts. The constructor and later updates go through the same setter, which leaves
 * the arithmetic and the wording to a static function that touches no widget.
 */
#include "app/dialogs/DlgUsedDiskSpace.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnFile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>

CDlgUsedDiskSpace::CDlgUsedDiskSpace(QWidget* parent) : QWidget(parent)
{
    m_label = new QLabel(ExplorerText::Format(1211), this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(100, 14);
    m_size = new QLabel(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(5);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    layout->addWidget(m_size);
    // A total of 0 stands for unknown figures, so the text and the tool tip are already filled
    // before the first real update.
    SetDiskSpace(0, 0);
}

CDlgUsedDiskSpace::Display CDlgUsedDiskSpace::Describe(quint64 used, quint64 total)
{
    Display display;
    if (total == 0) {
        display.text = ExplorerText::Format(15105);
        return display;
    }
    // Over quota the share passes 100: the bar shows full rather than nothing.
    const double share = static_cast<double>(used) / static_cast<double>(total) * 100.0;
    // The cast drops the fraction: 2 of 3 is 66.67 and shows as 66, while 3 of 2 is 150 and shows
    // as 100.
    display.position = share >= 100.0 ? 100 : static_cast<int>(share);
    display.text = CTvnFile::CreateContentLenString(used) + QStringLiteral(" / ") + CTvnFile::CreateContentLenString(total);
    return display;
}

void CDlgUsedDiskSpace::SetDiskSpace(quint64 used, quint64 total)
{
    const Display display = Describe(used, total);
    m_bar->setValue(display.position);
    m_size->setText(display.text);
    m_bar->setToolTip(display.text);
}

QString CDlgUsedDiskSpace::SizeText() const
{
    return m_size->text();
}

void CDlgUsedDiskSpace::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(248, 249, 253));
}
