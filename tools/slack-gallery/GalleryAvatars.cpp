/*
 * Paints square letter tiles in memory and hands them to the test world as the avatars of users
 * U2, U3 and U6, all at the one pixel size that the caller asks for.
 */
#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include <QtGui/QPainter>

namespace {

// A rounded square of one colour with a white letter.
SharedImage letterAvatar(const QColor& colour, const QString& letter, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted below.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(img.rect(), size / 5, size / 5);
        p.setPen(Qt::white);
        QFont f;
        // The pixel size must stay above zero: size 48 gives 32, while size 1 would give 0 and is
        // raised to 1.
        f.setPixelSize(qMax(size * 2 / 3, 1));
        f.setBold(true);
        p.setFont(f);
        p.drawText(img.rect(), Qt::AlignCenter, letter);
    }
    return SharedImage::createPlain(QPixmap::fromImage(img), img.size());
}

} // namespace

void deliverFixtureAvatars(SkTestWorld* tw, int size)
{
    tw->deliverAvatar(SkId::literal("U2"), size, letterAvatar(QColor(0x2e, 0x7d, 0xd2), QStringLiteral("B"), size));
    tw->deliverAvatar(SkId::literal("U3"), size, letterAvatar(QColor(0xc6, 0x28, 0x28), QStringLiteral("C"), size));
    tw->deliverAvatar(SkId::literal("U6"), size, letterAvatar(QColor(0x2e, 0x9d, 0x4e), QStringLiteral("D"), size));
}
