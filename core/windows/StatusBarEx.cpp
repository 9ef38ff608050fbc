/*
 * Turns the actions and releases of sliders placed in the bar into one hScroll signal, emitted
 * only while the bar has a parent.
 */
#include "core/windows/StatusBarEx.h"

#include <QAbstractSlider>

CStatusBarEx::CStatusBarEx(QWidget* parent) : QStatusBar(parent) {}

void CStatusBarEx::AddScrollControl(QAbstractSlider* control, int stretch)
{
    if (control == nullptr)
        return;
    addPermanentWidget(control, stretch);
    // At actionTriggered, sliderPosition() already holds the new position while value() still has
    // the old one.
    connect(control, &QAbstractSlider::actionTriggered, this,
            [this, control](int action) { OnHScroll(action, control->sliderPosition(), control); });
    connect(control, &QAbstractSlider::sliderReleased, this, [this, control] {
        OnHScroll(QAbstractSlider::SliderMove, control->sliderPosition(), control);
    });
}

void CStatusBarEx::OnHScroll(int action, int position, QAbstractSlider* control)
{
    if (parentWidget() != nullptr)
        emit hScroll(action, position, control);
}
