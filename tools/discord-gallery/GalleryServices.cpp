/*
 * Sets up the image globals that gallery pages draw with and encodes pictures as WebP in memory.
 * Each global is made only if it is missing, so several pages may ask for them. The colour
 * overload fills a square and passes it to the image overload.
 */
#include "GalleryServices.h"

#include <QtGui/QImage>
#include <QtGui/QImageWriter>

#include "support/MiniTwemojiDb.h"

#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxTwemojiImages.h"
#include "toolkit/MoxWebImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>

void ensureGalleryImageServices()
{
    if (!g_webImages)
        g_webImages = new MoxWebImages(nullptr);
    if (!MoxGlobalTooltipWindow::current())
        MoxGlobalTooltipWindow::initGlobalData();
    if (!g_twemojiImages) {
        const QString path = QDir::temp().filePath(QStringLiteral("moxtrel-gallery-twemoji.moxdb"));
        // The path is fixed, so a database left by an earlier run is removed before building anew.
        QFile::remove(path);
        // These are the two emoji that the channel page uses in its reactions.
        MiniTwemojiDb::makeDb(path,
            {{1, MiniTwemojiDb::codepoints({0x1F44D}), {"thumbsup"}, 0},
                {2, MiniTwemojiDb::codepoints({0x1F389}), {"tada"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(path);
    }
}

QByteArray galleryWebp(const QImage& img)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "webp").write(img);
    return out;
}

QByteArray galleryWebp(const QColor& color, int side)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(color);
    return galleryWebp(img);
}
