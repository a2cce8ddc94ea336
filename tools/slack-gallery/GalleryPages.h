#pragma once

#include "gallery-common/GalleryShell.h"

#include "core/SharedImage.h"

#include <QtGui/QPainter>

class SkTestWorld;

// Pages run on the Slack test world: the manager on a temporary data
// directory, the session seam on the fake Slack. A page that shows a
// workspace adds it (SkTestWorld::addWorld).
using GalleryPage = GalleryPageOf<SkTestWorld>;

// A rounded square of `colour` with a white letter, as a fetched avatar.
inline SharedImage galleryAvatar(const QColor& colour, const QString& letter, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(img.rect(), size / 5, size / 5);
        p.setPen(Qt::white);
        QFont f;
        f.setPixelSize(size * 2 / 3);
        f.setBold(true);
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, letter);
    }
    return SharedImage::createPlain(QPixmap::fromImage(img), img.size());
}
