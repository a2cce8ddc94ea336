#pragma once

#include <QtCore/QRect>
#include <QtGui/QImage>

// Columns and rows of a painted image that hold any non-transparent pixel.
inline QRect inkBounds(const QImage& img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                r |= QRect(x, y, 1, 1);
    return r;
}
