/*
 * Forwards progress calls to a dialog that may be destroyed while workers still report. Each
 * setter captures its argument by value in a closure, and post hands that closure to the window
 * handle, to run on the dialog's thread. The alive and visible flags sit in a state object the
 * proxy co-owns, so isWindow and isVisible can answer after the dialog is gone and without waiting
 * for its thread.
 */
#include "core/windows/ProgressProxy.h"

#include <QThread>

// A null dialog leaves the state null, so isWindow stays false and the calls do nothing.
ProgressProxy::ProgressProxy(CDlgProgress* dialog)
    : m_dialog(dialog), m_handle(dialog), m_state(dialog ? dialog->SharedState() : nullptr)
{
}

ProgressProxy::~ProgressProxy() = default;

void ProgressProxy::post(std::function<void(CDlgProgress&)> operation)
{
    // Only an early way out: the dialog may still go right after this check, and then the handle
    // drops the closure.
    if (!isWindow())
        return;
    // The call event's receiver is the dialog itself: Qt runs it only while the
    // dialog exists and drops it unrun when the dialog is destroyed first.
    CDlgProgress* dialog = m_dialog;
    m_handle.invoke([dialog, operation = std::move(operation)] { operation(*dialog); });
}

bool ProgressProxy::create()
{
    if (!isWindow())
        return false;
    if (m_dialog->thread() == QThread::currentThread())
        return m_dialog->create();
    post([](CDlgProgress& d) { d.create(); });
    return isWindow();
}

void ProgressProxy::setTitle(const QString& title)
{
    post([title](CDlgProgress& d) { d.setTitle(title); });
}

void ProgressProxy::setText(const QString& text)
{
    post([text](CDlgProgress& d) { d.setText(text); });
}

void ProgressProxy::setSpeed(const QString& speed)
{
    post([speed](CDlgProgress& d) { d.setSpeed(speed); });
}

void ProgressProxy::setRatio(const QString& ratio)
{
    post([ratio](CDlgProgress& d) { d.setRatio(ratio); });
}

void ProgressProxy::setMaxOfAmount(int amount)
{
    post([amount](CDlgProgress& d) { d.setMaxOfAmount(amount); });
}

void ProgressProxy::setMaxOfSingle(int maximum)
{
    post([maximum](CDlgProgress& d) { d.setMaxOfSingle(maximum); });
}

void ProgressProxy::setPosOfSingle(int position)
{
    post([position](CDlgProgress& d) { d.setPosOfSingle(position); });
}

void ProgressProxy::setPosOfAmount(int index)
{
    post([index](CDlgProgress& d) { d.setPosOfAmount(index); });
}

void ProgressProxy::startIndefiniteProgress()
{
    post([](CDlgProgress& d) { d.startIndefiniteProgress(); });
}

void ProgressProxy::stopIndefiniteProgress()
{
    post([](CDlgProgress& d) { d.stopIndefiniteProgress(); });
}

void ProgressProxy::show(bool cancelable)
{
    if (!isWindow())
        return;
    // Set before posting, so a worker that asks isVisible right after show gets true although the
    // dialog has not run ApplyShow yet.
    m_state->visible.store(true, std::memory_order_release);
    post([cancelable](CDlgProgress& d) { d.ApplyShow(cancelable); });
}

void ProgressProxy::hide()
{
    if (!isWindow())
        return;
    // After show and then hide, isVisible is already false even while both operations still wait
    // in the queue.
    m_state->visible.store(false, std::memory_order_release);
    post([](CDlgProgress& d) { d.ApplyHide(); });
}

void ProgressProxy::setFocus()
{
    post([](CDlgProgress& d) { d.setFocus(); });
}

void ProgressProxy::enableCancel(bool enable)
{
    post([enable](CDlgProgress& d) { d.enableCancel(enable); });
}

void ProgressProxy::setEnded()
{
    post([](CDlgProgress& d) { d.setEnded(); });
}

bool ProgressProxy::isVisible()
{
    return m_state && m_state->visible.load(std::memory_order_acquire);
}

bool ProgressProxy::isWindow()
{
    return m_state && m_state->alive.load(std::memory_order_acquire);
}
