/*
 * Runs a modeless progress window for a batch: the setters keep the values and pass them to the
 * item line, the speed line, the caption and the bar. show() resets the window for a new run,
 * positions follow, and setEnded() turns Stop into Close. The flags m_ended and m_cancelEnabled
 * decide what Stop, Esc and the close box do, while m_indefinite makes the bar setters store their
 * values without drawing them. The atomics in m_state are shared with the proxies and tell which
 * visibility was asked for and whether the dialog still exists.
 */
#include "core/windows/DlgProgress.h"

#include "core/actions/ITvnSyncManagerProvider.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnComnManager.h"
#include "core/res/CoreStrings.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QVBoxLayout>

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent)
{
    // Text that looks like markup is shown as it stands instead of being rendered.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Follows the width the layout gives, however long the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The label's own text() holds the cut form, so the whole text is kept apart for later cuts and
// the tooltip.
void CElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setToolTip(text);
    updateElided();
}

QSize CElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void CElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateElided();
}

void CElidedLabel::updateElided()
{
    const int width = contentsRect().width();
    // Without a width yet, the text goes in uncut; the next resize cuts it.
    QLabel::setText(width > 0 ? fontMetrics().elidedText(m_fullText, Qt::ElideRight, width) : m_fullText);
}

CDlgProgress::CDlgProgress(QWidget* parent, ITvnComnManagerProvider* comnProvider,
                           ITvnSyncManagerProvider* syncProvider)
    : QDialog(parent), m_comnProvider(comnProvider), m_syncProvider(syncProvider)
{
    // A caption with a close box, no help or size grip; never modal.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);

    m_item = new CElidedLabel(this);
    m_item->setAccessibleName(CoreStrings::text(IDS_PROGRESS_ITEM_NAME));
    m_speed = new QLabel(this);
    m_speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_speed->setAccessibleName(CoreStrings::text(IDS_PROGRESS_SPEED_NAME));
    // Room for "999.9 KB/s" so the item line does not jump when the speed changes.
    m_speed->setMinimumWidth(m_speed->fontMetrics().horizontalAdvance(QStringLiteral("9999.9 MB/s")));
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, m_maxOfSingle);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(CoreStrings::text(IDS_PROGRESS_BAR_NAME));
    m_stop = new QPushButton(CoreStrings::text(IDS_PROGRESS_STOP), this);
    m_stop->setDefault(true);
    connect(m_stop, &QPushButton::clicked, this, [this] { OnBnClickedStop(); });

    auto* lines = new QHBoxLayout;
    lines->addWidget(m_item, 1);
    lines->addWidget(m_speed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lines);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // A fixed, comfortable width whatever the texts: long item lines are cut.
    const int width = fontMetrics().averageCharWidth() * 60;
    // The item label claims no width by itself, so this minimum supplies it. With an average
    // character of 7 pixels the line is 420 wide; a speed label of 80 leaves 340 for the item.
    m_item->setMinimumWidth(width - m_speed->minimumWidth());
    m_item->setFullText(QString());
}

// A holder of SharedState() keeps the state alive, so it can still read the flag after the dialog
// is gone.
CDlgProgress::~CDlgProgress()
{
    // Proxies on worker threads see this before anything is torn down.
    m_state->alive.store(false, std::memory_order_release);
}

bool CDlgProgress::create()
{
    m_created = true;
    ensurePolished();
    adjustSize();
    return true;
}

// Replaces the whole caption; a ratio comes back only with the next setRatio(), which builds on
// m_title.
void CDlgProgress::setTitle(const QString& title)
{
    m_title = title;
    setWindowTitle(title);
}

void CDlgProgress::setText(const QString& text)
{
    m_item->setFullText(text);
}

void CDlgProgress::setSpeed(const QString& speed)
{
    m_speed->setText(speed);
}

void CDlgProgress::setRatio(const QString& ratio)
{
    setWindowTitle(Caption(m_title, ratio));
}

void CDlgProgress::setMaxOfAmount(int)
{
    // One bar only: the batch position shows in the caption's ratio.
}

void CDlgProgress::setMaxOfSingle(int maximum)
{
    // While the bar is busy the maximum is only stored, because a new range would end the busy
    // display; stopIndefiniteProgress() applies it.
    m_maxOfSingle = maximum;
    if (!m_indefinite)
        m_bar->setRange(0, maximum);
}

// A negative position never wakes a non-cancellable window: after show(false), -1 leaves the bar
// busy and Stop off, while 0 turns Stop on. The m_ended test keeps a late position from undoing
// setEnded().
void CDlgProgress::setPosOfSingle(int position)
{
    if (position >= 0 && !m_cancelEnabled && !m_ended) {
        // The first real progress of a non-cancellable show: Stop becomes live and
        // the busy bar a normal one.
        m_cancelEnabled = true;
        m_stop->setEnabled(true);
        stopIndefiniteProgress();
    }
    m_posOfSingle = position;
    if (!m_indefinite)
        m_bar->setValue(position);
}

void CDlgProgress::setPosOfAmount(int)
{
}

void CDlgProgress::startIndefiniteProgress()
{
    m_indefinite = true;
    m_bar->setRange(0, 0); // a busy indicator
}

void CDlgProgress::stopIndefiniteProgress()
{
    // A bar that is not busy keeps its range and value untouched.
    if (!m_indefinite)
        return;
    m_indefinite = false;
    m_bar->setRange(0, m_maxOfSingle);
    m_bar->setValue(m_posOfSingle);
}

void CDlgProgress::show(bool cancelable)
{
    m_state->visible.store(true, std::memory_order_release);
    ApplyShow(cancelable);
}

// Clears what the last run left, the Close label and m_ended included, but keeps the maximum, then
// places the window and brings it to the front.
void CDlgProgress::ApplyShow(bool cancelable)
{
    m_ended = false;
    m_stop->setText(CoreStrings::text(IDS_PROGRESS_STOP));
    m_cancelEnabled = cancelable;
    m_stop->setEnabled(cancelable);
    if (!cancelable)
        startIndefiniteProgress();
    setSpeed(QString());
    setRatio(QString());
    setPosOfAmount(0);
    m_posOfSingle = 0;
    // The bar can be busy here even for a cancelable show, if startIndefiniteProgress() ran first.
    if (!m_indefinite)
        m_bar->setValue(0);

    // Placement() centres by the window's size, so the size must be settled before the move.
    adjustSize();
    QRandomGenerator* random = QRandomGenerator::global();
    // Draws from 0 to 149, which Placement() turns into offsets from -75 to 74.
    const int r1 = int(random->bounded(2 * PLACEMENT_SPREAD));
    const int r2 = int(random->bounded(2 * PLACEMENT_SPREAD));
    move(Placement(anchorRect(), frameGeometry().size(), r1, r2));

    QWidget::show();
    raise();
    activateWindow();
    m_stop->setFocus(Qt::ActiveWindowFocusReason);
}

void CDlgProgress::hide()
{
    m_state->visible.store(false, std::memory_order_release);
    ApplyHide();
}

// Ends the busy state as well, since a later cancelable show would not do so itself.
void CDlgProgress::ApplyHide()
{
    stopIndefiniteProgress();
    QWidget::hide();
}

void CDlgProgress::setFocus()
{
    activateWindow();
    QWidget::setFocus(Qt::ActiveWindowFocusReason);
}

void CDlgProgress::enableCancel(bool enable)
{
    m_cancelEnabled = enable;
    m_stop->setEnabled(enable);
}

// The button stays live as Close although m_cancelEnabled is false; the handlers therefore test
// m_ended first.
void CDlgProgress::setEnded()
{
    stopIndefiniteProgress();
    m_ended = true;
    m_cancelEnabled = false;
    m_stop->setText(CoreStrings::text(IDS_PROGRESS_CLOSE));
    m_stop->setEnabled(true);
}

// Answers from the requested state, not from the widget. A call through a const object reaches
// QWidget::isVisible() instead.
bool CDlgProgress::isVisible()
{
    return m_state->visible.load(std::memory_order_acquire);
}

bool CDlgProgress::isWindow()
{
    return m_created;
}

void CDlgProgress::SetCenterWindow(QWidget* window)
{
    m_centerWindow = window;
}

// Asks whichever managers exist to stop; a null provider or manager is skipped. A click leaves the
// window open until it is ended or hidden.
void CDlgProgress::OnBnClickedStop()
{
    // Ended, there is nothing left to stop.
    if (m_ended) {
        hide();
        return;
    }
    if (m_comnProvider)
        if (CTvnComnManager* manager = m_comnProvider->GetTvnComnManager())
            manager->StopTransfer();
    if (m_syncProvider)
        if (CTvnSyncManager* manager = m_syncProvider->GetTvnSyncManager())
            manager->StopSync();
}

void CDlgProgress::OnCancel()
{
    // Must precede the m_cancelEnabled test: setEnded() clears that flag, and Esc could then no
    // longer close an ended window.
    if (m_ended) {
        hide();
        return;
    }
    if (!m_cancelEnabled)
        return;
    OnBnClickedStop();
    hide();
}

// QDialog calls this for Esc; its own version would hide the window without stopping the batch.
void CDlgProgress::reject()
{
    OnCancel();
}

void CDlgProgress::accept()
{
    // Enter presses the default button (Stop); nothing else closes the window.
}

void CDlgProgress::closeEvent(QCloseEvent* event)
{
    // The window is the manager's for its whole life: closing only hides it.
    event->ignore();
    OnCancel();
}

QString CDlgProgress::ItemText() const
{
    return m_item->fullText();
}

QString CDlgProgress::SpeedText() const
{
    return m_speed->text();
}

QString CDlgProgress::Caption(const QString& title, const QString& ratio)
{
    // Both places are filled in one pass, so a "%2" inside the title is not replaced.
    return QStringLiteral("%1 %2").arg(title, ratio);
}

// For an anchor of 800 by 600 at the origin the centre is (399, 299). A window of 400 by 120 then
// starts at (199, 239), and r1 = 0 with r2 = 149 moves it to (273, 164).
QPoint CDlgProgress::Placement(const QRect& anchor, const QSize& size, int r1, int r2)
{
    const QPoint centred = anchor.center() - QPoint(size.width() / 2, size.height() / 2);
    return centred + QPoint(r2 - PLACEMENT_SPREAD, r1 - PLACEMENT_SPREAD);
}

QRect CDlgProgress::anchorRect() const
{
    if (QWidget* centre = m_centerWindow.data())
        return centre->frameGeometry();
    // The parent may be a child widget, so its top-level window supplies the screen position.
    if (QWidget* owner = parentWidget())
        return owner->window()->frameGeometry();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return QRect(0, 0, 800, 600);
}
