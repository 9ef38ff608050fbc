/*
 * Re-places registered child widgets when their owner changes size. SetOwner fixes the base size,
 * and controls have to be registered while the owner still has it, or their offsets start out
 * wrong. OnSize works from the recorded rectangles, not the current ones, so repeated resizes do
 * not add up.
 */
#include "core/windows/ResizeControl.h"

namespace {

QPoint moved(const QPoint& p, int anchor, int dx, int dy)
{
    const bool right = anchor == CResizeControl::ANCHOR_RIGHT || anchor == CResizeControl::ANCHOR_BOTH;
    const bool bottom = anchor == CResizeControl::ANCHOR_BOTTOM || anchor == CResizeControl::ANCHOR_BOTH;
    return QPoint(p.x() + (right ? dx : 0), p.y() + (bottom ? dy : 0));
}

} // namespace

void CResizeControl::SetOwner(QWidget* owner)
{
    m_owner = owner;
    m_ownerSize = owner != nullptr ? owner->size() : QSize();
}

bool CResizeControl::SetResize(QWidget* control, int topLeftAnchor, int bottomRightAnchor)
{
    // mapTo below needs the owner to be an ancestor of the control.
    if (m_owner.isNull() || control == nullptr || !m_owner->isAncestorOf(control))
        return false;
    const QRect rect(control->mapTo(m_owner.data(), QPoint(0, 0)), control->size());
    m_records.push_back(_tagResize{control, rect, topLeftAnchor, bottomRightAnchor});
    return true;
}

void CResizeControl::OnSize(int cx, int cy)
{
    if (m_owner.isNull())
        return;
    // Measured from the size at SetOwner, so both are negative when the owner is smaller than
    // that.
    const int dx = cx - m_ownerSize.width();
    const int dy = cy - m_ownerSize.height();
    for (const _tagResize& record : m_records) {
        QWidget* control = record.control.data();
        // The QPointer turns null when the control is deleted; its record stays and is passed
        // over.
        if (control == nullptr)
            continue;
        QRect target = Resized(record.rect, record.topLeftAnchor, record.bottomRightAnchor, dx, dy);
        // Recorded in the owner's coordinates; the control is placed in its parent's.
        if (control->parentWidget() != m_owner)
            target.moveTopLeft(control->parentWidget()->mapFrom(m_owner.data(), target.topLeft()));
        control->setGeometry(target);
        control->update();
    }
}

QRect CResizeControl::Resized(const QRect& rect, int topLeftAnchor, int bottomRightAnchor, int dx, int dy)
{
    // Both corners are moved as exclusive edges (right + 1, bottom + 1), as the
    // rectangle's size is their difference.
    const QPoint topLeft = moved(rect.topLeft(), topLeftAnchor, dx, dy);
    // With x 10, width 80, dx 20 and only this corner anchored right, the edge moves from 90 to
    // 110 and the width becomes 100; with both corners anchored right, x becomes 30 and the width
    // stays 80.
    const QPoint bottomRight = moved(QPoint(rect.x() + rect.width(), rect.y() + rect.height()), bottomRightAnchor, dx, dy);
    return QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
}
