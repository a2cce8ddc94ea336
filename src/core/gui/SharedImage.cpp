/*
 * Lets callers read a handle without checking for pixels: pixmap() falls back to one shared null
 * pixmap, whose zero size makes bytesSize() 0. A 10 by 10 pixmap of depth 32 counts as 400 bytes.
 */
#include "core/gui/SharedImage.h"

#include <QtCore/QGlobalStatic>

namespace {
Q_GLOBAL_STATIC(QPixmap, g_nullPixmap)
}

SharedPixmapData::~SharedPixmapData() = default;

const QPixmap& SharedImage::pixmap() const
{
    const QPixmap* p = d ? d->pixmapOrNull() : nullptr;
    return p ? *p : *g_nullPixmap();
}

quint32 SharedImage::bytesSize() const
{
    const QPixmap& p = pixmap();
    return quint32(p.width()) * quint32(p.height()) * (quint32(p.depth()) / 8u);
}

SharedImage SharedImage::createPlain(const QPixmap& pixmap, const QSize& layoutSize)
{
    return SharedImage(new SharedPixmapData(pixmap, layoutSize));
}
