#include "core/gui/SharedImage.h"

#include <QtCore/QGlobalStatic>

namespace {
Q_GLOBAL_STATIC(QPixmap, g_nullPixmap)
}

SharedImageData::~SharedImageData() = default;

const QPixmap& SharedImage::pixmap() const
{
    return d ? d->m_pixmap : *g_nullPixmap();
}

quint32 SharedImage::bytesSize() const
{
    if (!d)
        return 0;
    const QPixmap& p = d->m_pixmap;
    return quint32(p.width()) * quint32(p.height()) * (quint32(p.depth()) / 8u);
}

SharedImage SharedImage::createPlain(const QPixmap& pixmap, const QSize& layoutSize)
{
    return SharedImage(new SharedImageData(pixmap, layoutSize));
}
