#pragma once

#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Export.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <atomic>
#include <memory>

class ITvnComnManagerProvider;
class ITvnSyncManagerProvider;
class QProgressBar;
class QPushButton;

// What the progress window shares with the proxies that worker threads drive it
// through: both outlive each other safely.
struct VELMORA_CORE_EXPORT ProgressWindowState {
    // What the last show()/hide() asked for (not the window's actual state).
    std::atomic<bool> visible{false};
    // Cleared when the dialog is destroyed; proxies do nothing from then on.
    std::atomic<bool> alive{true};
};

// A label that shows its text on one line, cut with an ellipsis at the end when
// it does not fit (the item line).
class VELMORA_CORE_EXPORT CElidedLabel : public QLabel {
public:
    explicit CElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElided();
    QString m_fullText;
};

// The progress window of a batch: the caption is the batch title followed by the
// ratio ("2/5"), then the item line, the speed line, one bar and the Stop button.
// A modeless dialog of the GUI thread: its 18 operations are called here on that
// thread only; worker threads drive it through a ProgressProxy.
//
// Stop reaches the running manager through its provider; Esc and the close box
// stop and hide only while Stop is live, otherwise they do nothing.
class VELMORA_CORE_EXPORT CDlgProgress : public QDialog, public CTvnSyncProgressDlg {
    Q_OBJECT
public:
    // Core strings of the window.
    static constexpr int IDS_PROGRESS_STOP = 2940;
    static constexpr int IDS_PROGRESS_ITEM_NAME = 2941;
    static constexpr int IDS_PROGRESS_SPEED_NAME = 2942;
    static constexpr int IDS_PROGRESS_BAR_NAME = 2943;
    static constexpr int IDS_PROGRESS_CLOSE = 3070;
    // Largest offset (either way) of a shown window from its centred place.
    static constexpr int PLACEMENT_SPREAD = 75;

    // An action manager passes itself and no sync provider; the main program's sync
    // window passes no comn provider and its sync-manager provider.
    CDlgProgress(QWidget* parent, ITvnComnManagerProvider* comnProvider, ITvnSyncManagerProvider* syncProvider);
    ~CDlgProgress() override;

    // ---- the progress-window operations (GUI thread) ----
    bool create() override;
    void setTitle(const QString& title) override;
    void setText(const QString& text) override;
    void setSpeed(const QString& speed) override;
    void setRatio(const QString& ratio) override;
    void setMaxOfAmount(int amount) override;
    void setMaxOfSingle(int maximum) override;
    void setPosOfSingle(int position) override;
    void setPosOfAmount(int index) override;
    void startIndefiniteProgress() override;
    void stopIndefiniteProgress() override;
    void show(bool cancelable) override;
    void hide() override;
    void setFocus() override;
    void enableCancel(bool enable) override;
    void setEnded() override;
    bool isVisible() override;
    bool isWindow() override;
    using QWidget::isVisible;
    using QWidget::setFocus;
    using QWidget::show;

    // The window to centre on when shown (null: the owner). A window that is gone
    // by then is ignored.
    void SetCenterWindow(QWidget* window);
    // The Stop button's click (Close once ended: it only hides the window).
    void OnBnClickedStop();
    // Esc or the close box: Stop and hide while Stop is live, hide once ended;
    // nothing otherwise.
    void OnCancel();

    // show()/hide() without touching the requested-visibility flag: what a proxy
    // runs here after it set the flag at call time.
    void ApplyShow(bool cancelable);
    void ApplyHide();

    std::shared_ptr<ProgressWindowState> SharedState() const { return m_state; }

    // ---- what is shown (tests, screenshots) ----
    const QString& Title() const { return m_title; }
    QString ItemText() const;
    QString SpeedText() const;
    bool IsCancelEnabled() const { return m_cancelEnabled; }
    bool IsEnded() const { return m_ended; }
    bool IsIndefinite() const { return m_indefinite; }
    QProgressBar* Bar() const { return m_bar; }
    QPushButton* StopButton() const { return m_stop; }
    CElidedLabel* ItemLabel() const { return m_item; }

    // ---- decisions ----
    // The caption: the title, a blank and the ratio.
    static QString Caption(const QString& title, const QString& ratio);
    // Where a window of `size` goes: centred on `anchor`, moved by (r2 - spread)
    // across and (r1 - spread) down; r1, r2 are drawn from 0 .. 2*spread-1.
    static QPoint Placement(const QRect& anchor, const QSize& size, int r1, int r2);

protected:
    void reject() override;
    void accept() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QRect anchorRect() const;

    ITvnComnManagerProvider* m_comnProvider;
    ITvnSyncManagerProvider* m_syncProvider;
    std::shared_ptr<ProgressWindowState> m_state = std::make_shared<ProgressWindowState>();
    QString m_title;
    bool m_created = false;
    bool m_cancelEnabled = true;
    bool m_ended = false;
    bool m_indefinite = false;
    int m_maxOfSingle = 100;
    int m_posOfSingle = 0;
    CElidedLabel* m_item = nullptr;
    QLabel* m_speed = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_stop = nullptr;
    QPointer<QWidget> m_centerWindow;
};
