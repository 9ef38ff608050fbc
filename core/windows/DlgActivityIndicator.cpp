#include "core/windows/DlgActivityIndicator.h"

#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Dialog units of the indicator's layout, turned into pixels with the font's
// average character width (x / 4) and height (y / 8).
int dluX(const QFontMetrics& m, int x)
{
    return x * m.averageCharWidth() / 4;
}

int dluY(const QFontMetrics& m, int y)
{
    return y * m.height() / 8;
}

} // namespace

CDlgActivityIndicator::CDlgActivityIndicator(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);

    m_text = new QLabel(CoreStrings::text(IDS_PLACEHOLDER), this);
    m_text->setAlignment(Qt::AlignCenter);
    QFont font = m_text->font();
    font.setPixelSize(TEXT_PIXEL_SIZE);
    font.setBold(true);
    m_text->setFont(font);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_text->setPalette(palette);

    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0); // busy: the bar moves while shown
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(m_text->text());

    // 110 x 75 units: the text from y 26, the bar (10 high) at y 46, 14 units in.
    const QFontMetrics metrics(this->font());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(dluX(metrics, 14), dluY(metrics, 18), dluX(metrics, 14), dluY(metrics, 14));
    layout->setSpacing(dluY(metrics, 4));
    layout->addWidget(m_text, 1);
    m_bar->setFixedHeight(std::max(dluY(metrics, 10), 8));
    layout->addWidget(m_bar);
    m_panelHeight = dluY(metrics, 75);
    setFixedHeight(m_panelHeight);
    fitToText();
    QWidget::hide();
}

void CDlgActivityIndicator::fitToText()
{
    // At least 110 units wide, wider when the text needs it: no text is cut.
    const QMargins margins = layout()->contentsMargins();
    setFixedWidth(std::max(dluX(QFontMetrics(font()), 110),
                           m_text->sizeHint().width() + margins.left() + margins.right()));
    placeCancelButton();
}

void CDlgActivityIndicator::SetCancelHandler(std::function<void()> handler)
{
    m_cancelHandler = std::move(handler);
    if (!m_cancelHandler) {
        if (m_cancel) {
            QMargins margins = layout()->contentsMargins();
            margins.setBottom(margins.bottom() - (height() - m_panelHeight));
            layout()->setContentsMargins(margins);
            delete m_cancel.data();
            setFixedHeight(m_panelHeight);
        }
        return;
    }
    if (!m_cancel && parentWidget()) {
        m_cancel = new QPushButton(CoreStrings::text(2940), parentWidget());
        m_cancel->setObjectName(QStringLiteral("activityIndicatorCancel"));
        m_cancel->setVisible(isVisible());
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            if (m_cancelHandler)
                m_cancelHandler();
        });
        // Room for the button below the bar.
        const int extra = m_cancel->sizeHint().height() + 8;
        QMargins margins = layout()->contentsMargins();
        margins.setBottom(margins.bottom() + extra);
        layout()->setContentsMargins(margins);
        setFixedHeight(m_panelHeight + extra);
        placeCancelButton();
    }
}

void CDlgActivityIndicator::placeCancelButton()
{
    if (!m_cancel)
        return;
    const QSize size = m_cancel->sizeHint();
    m_cancel->setGeometry(x() + (width() - size.width()) / 2, y() + height() - size.height() - 8, size.width(),
                          size.height());
    if (isVisible())
        m_cancel->raise();
}

void CDlgActivityIndicator::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placeCancelButton();
}

CDlgActivityIndicator::~CDlgActivityIndicator()
{
    delete m_cancel.data();
}

void CDlgActivityIndicator::SetMouseEventWindow(QWidget* window)
{
    m_mouseWindow = window;
    // Mouse input then reaches whatever lies beneath the indicator: the window
    // it covers.
    setAttribute(Qt::WA_TransparentForMouseEvents, window != nullptr);
}

void CDlgActivityIndicator::SetActivityIndicatorText(int stringId)
{
    m_text->setText(CoreStrings::text(stringId));
    m_bar->setAccessibleName(m_text->text());
    fitToText();
}

QString CDlgActivityIndicator::Text() const
{
    return m_text->text();
}

void CDlgActivityIndicator::CenterWindow(QWidget* window)
{
    if (window == nullptr)
        return;
    QWidget* anchor = window;
    if (auto* frame = qobject_cast<QMainWindow*>(window); frame != nullptr && frame->centralWidget() != nullptr)
        anchor = frame->centralWidget();
    QRect area(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    if (parentWidget() != nullptr)
        area.moveTopLeft(parentWidget()->mapFromGlobal(area.topLeft()));
    move(CenteredTopLeft(area, size()));
}

QPoint CDlgActivityIndicator::CenteredTopLeft(const QRect& anchor, const QSize& size)
{
    return QPoint(anchor.left() + (anchor.width() - size.width()) / 2,
                  anchor.top() + (anchor.height() - size.height()) / 2);
}

bool CDlgActivityIndicator::event(QEvent* event)
{
    // The panel paints over what lies beneath it: whoever raises it (it raises
    // itself when shown, the explorer again after that), its button goes on top.
    if (event->type() == QEvent::ZOrderChange && m_cancel)
        m_cancel->raise();
    return QWidget::event(event);
}

void CDlgActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor background = QColor::fromRgb(BACKGROUND);
    background.setAlpha(OPACITY);
    painter.fillRect(rect(), background);
}

void CDlgActivityIndicator::setVisible(bool visible)
{
    // Reported once per show and hide of the indicator itself (also while the
    // window around it is hidden), never when only that window hides or shows.
    const bool was = m_shown;
    QWidget::setVisible(visible);
    if (m_cancel) {
        m_cancel->setVisible(visible);
        placeCancelButton();
    }
    if (visible == was)
        return;
    m_shown = visible;
    if (visible) {
        raise();
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CDlgActivityIndicator::OnShowWindow() invoked..."));
        if (m_callback != nullptr) {
            m_callback->OnActivityIndicatorShow();
            m_callback->OnActivityIndicatorWindowShown(geometry());
        }
    } else {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CDlgActivityIndicator::OnHideWindow() invoked..."));
        if (m_callback != nullptr) {
            m_callback->OnActivityIndicatorHide();
            m_callback->OnActivityIndicatorWindowHidden(geometry());
        }
    }
}
