#pragma once

#include "platform/Export.h"

#include <QPointer>
#include <QStatusBar>

class QAbstractSlider;

// A status bar that passes on the moves of a slider or scroll bar placed in it
// (a thumbnail-size slider, say) as horizontal scroll notices for its parent.
class VELMORA_CORE_EXPORT CStatusBarEx : public QStatusBar {
    Q_OBJECT
public:
    explicit CStatusBarEx(QWidget* parent = nullptr);

    // Adds the control as a permanent widget and passes its moves on.
    void AddScrollControl(QAbstractSlider* control, int stretch = 0);
    // A move of an embedded control: passed on to the parent as hScroll, when the
    // status bar has a parent.
    void OnHScroll(int action, int position, QAbstractSlider* control);

signals:
    // To the parent: the control's action (QAbstractSlider::SliderAction), its
    // position and the control.
    void hScroll(int action, int position, QAbstractSlider* control);
};
