#pragma once

#include "platform/Export.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

// Keeps chosen child widgets of a window with absolutely placed children anchored
// to its right and bottom edges when it is resized. Windows laid out with Qt's
// layouts do not need it.
class VELMORA_CORE_EXPORT CResizeControl {
public:
    // Anchor of a corner: fixed, moves with the right edge, with the bottom edge,
    // or with both.
    enum Anchor : int { ANCHOR_NONE = 0, ANCHOR_RIGHT = 1, ANCHOR_BOTTOM = 2, ANCHOR_BOTH = 3 };

    // One registered control: its rectangle in the owner's client coordinates when
    // it was registered and the anchors of its two corners.
    struct _tagResize {
        QPointer<QWidget> control;
        QRect rect;
        int topLeftAnchor = ANCHOR_NONE;
        int bottomRightAnchor = ANCHOR_NONE;
    };

    // Stores the owner and its current size; comes first.
    void SetOwner(QWidget* owner);
    // Records the control's current rectangle with its anchors. False without an
    // owner or for a control that is not inside it.
    bool SetResize(QWidget* control, int topLeftAnchor, int bottomRightAnchor);
    // Places every recorded control for an owner of cx x cy (call from resizeEvent).
    void OnSize(int cx, int cy);

    // Where a control recorded at `rect` goes when the owner grew by dx, dy.
    static QRect Resized(const QRect& rect, int topLeftAnchor, int bottomRightAnchor, int dx, int dy);

private:
    QPointer<QWidget> m_owner;
    QSize m_ownerSize;
    std::vector<_tagResize> m_records;
};
