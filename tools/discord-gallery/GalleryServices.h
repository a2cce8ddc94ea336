#pragma once

#include <QtCore/QByteArray>

// The image globals the message views need that the test environment leaves
// out: web images, the tooltip window and a small emoji database.
void ensureGalleryImageServices();

class QColor;
class QImage;

// WebP bytes of `img`, the format the loopback CDN serves pictures in.
QByteArray galleryWebp(const QImage& img);
// A square of one colour, as WebP.
QByteArray galleryWebp(const QColor& color, int side = 256);
