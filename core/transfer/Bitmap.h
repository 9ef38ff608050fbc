#pragma once

#include "platform/Export.h"

#include <QImage>

// A decoded picture handed to the windows that show thumbnails. Holds its own copy
// of the pixels, so it may be made on a transfer thread and shown on the GUI thread.
class VELMORA_CORE_EXPORT CBitmap {
public:
    explicit CBitmap(QImage image) : m_image(std::move(image)) {}

    const QImage& image() const { return m_image; }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }

private:
    QImage m_image;
};
