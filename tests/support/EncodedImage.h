#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QDebug>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>

// A one-colour image of `size`, encoded as `format` ("png", "webp", ...) by
// Qt's own writer.
inline QByteArray encoded(const QSize& size, const char* format, QColor color = Qt::red)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, format);
    if (!writer.write(img))
        qWarning() << "cannot write" << format << writer.errorString();
    return out;
}
