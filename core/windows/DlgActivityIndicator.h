#pragma once

#include "platform/Export.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
#include <QPushButton>

// Told when an activity indicator is shown and hidden: first the show or hide,
// then the window's geometry (in its parent's coordinates) after the change.
class VELMORA_CORE_EXPORT IActivityIndicatorCallback {
public:
    virtual void OnActivityIndicatorShow() = 0;
    virtual void OnActivityIndicatorWindowShown(const QRect& geometry) = 0;
    virtual void OnActivityIndicatorHide() = 0;
    virtual void OnActivityIndicatorWindowHidden(const QRect& geometry) = 0;

protected:
    ~IActivityIndicatorCallback() = default;
};

// A small borderless busy overlay (blue panel, a white bold line of text, a busy
// bar) shown over a view while it waits for a listing. It is a child widget of
// the window it covers and paints itself slightly transparent (242/255), so it
// needs no compositor. The owner creates it once, then shows and hides it; the
// bar moves only while it is visible. With a mouse-event window set, clicks and
// other mouse input pass through it to the window beneath. With a cancel handler
// it also offers a Cancel button (a sibling laid over its lower part, so the
// panel itself still lets the mouse through), kept above the panel however the
// owner raises it, so it looks and reads as any other button.
class VELMORA_CORE_EXPORT CDlgActivityIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int IDS_PLACEHOLDER = 2964; // "Progress..."
    static constexpr int OPACITY = 242;          // of 255
    static constexpr QRgb BACKGROUND = 0xFF479DDF; // RGB(71, 157, 223)
    static constexpr int TEXT_PIXEL_SIZE = 20;

    explicit CDlgActivityIndicator(QWidget* parent = nullptr);
    ~CDlgActivityIndicator() override;

    void SetActivityIndicatorCallback(IActivityIndicatorCallback* callback) { m_callback = callback; }
    // The window that gets the mouse input over the indicator (null: the indicator
    // takes it itself).
    void SetMouseEventWindow(QWidget* window);
    QWidget* MouseEventWindow() const { return m_mouseWindow; }
    // Shows core string `id` (texts set before or while shown alike); the panel
    // grows to the text's width, so the owner centres it after this.
    void SetActivityIndicatorText(int stringId);
    QString Text() const;
    // Centres the indicator over `window`: over its central widget when it is a
    // main window that has one, otherwise over the window itself.
    void CenterWindow(QWidget* window);

    QLabel* TextLabel() const { return m_text; }
    QProgressBar* Bar() const { return m_bar; }

    // Offers a Cancel button that calls `handler` (an empty handler takes it away).
    void SetCancelHandler(std::function<void()> handler);
    QPushButton* CancelButton() const { return m_cancel.data(); }

    // Shows or hides the indicator and reports it to the callback.
    void setVisible(bool visible) override;

    // The top-left corner of a window of `size` centred on `anchor`.
    static QPoint CenteredTopLeft(const QRect& anchor, const QSize& size);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    IActivityIndicatorCallback* m_callback = nullptr;
    QPointer<QWidget> m_mouseWindow;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QPointer<QPushButton> m_cancel; // a child of the covered window
    std::function<void()> m_cancelHandler;
    int m_panelHeight = 0;
    bool m_shown = false;

    void placeCancelButton();
    void fitToText();
};
