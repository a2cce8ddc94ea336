/*
 * Draws presence dots and loading checkerboards, and lays out one-line texts. A presence dot is
 * rendered once into a pixmap and then found again in the application-wide QPixmapCache, under a
 * key hashed from the values that decide its look. The checkerboard is filled straight onto the
 * painter, square by square, and only where it is exposed.
 */
#include "slack/ui/SkPaintUtil.h"

#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>
#include <QtGui/QTextLayout>

#include <algorithm>

namespace {

constexpr int kLoadingSquare = 12;

// Mixes one value into the running hash. The shifts make the order count, so swapping side and
// height generally changes the result.
void hashCombine(quint32& h, quint32 v)
{
    h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
}

QPixmap renderPresCircle(qreal dpr, int side, int height, const QColor& fill, const QColor& ring, bool active)
{
    // Sized in device pixels, with fractions cut off: a side of 9 at a ratio of 1.5 gives 13.
    QPixmap pm(int(side * dpr), int(height * dpr));
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal pw = 1.25 * dpr;
        // A stroke straddles its outline, so the box is inset by half the pen to keep the ring
        // inside the pixmap.
        QRectF box(pw / 2, pw / 2, pm.width() - pw, pm.height() - pw);
        if (active) {
            p.setPen(QPen(fill, pw, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            p.setBrush(fill);
            box.adjust(0.25, 0, -0.25, -0.5);
        } else {
            p.setPen(QPen(ring, pw, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            p.setBrush(Qt::NoBrush);
        }
        const qreal s = std::min(box.width(), box.height());
        p.drawEllipse(QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s));
    }
    // Set only after painting, because the drawing above counts device pixels; a ratio set earlier
    // would scale it twice.
    pm.setDevicePixelRatio(dpr);
    return pm;
}

} // namespace

namespace SkPaintUtil {

void drawUserPresCircle(QPainter* painter, const QColor& fill, const QColor& ring, const QRect& rect,
    Sk::MaybePresType pres)
{
    const int side = std::min(rect.width(), rect.height());
    if (pres == 0 || side <= 0)
        return;
    const int dx = (rect.width() - side) / 2;
    // In a 10 by 13 rect the side is 10, dy is 1 and the height 11, so the middle lies at 1 + 5.5
    // = 6.5, half of 13.
    const int dy = (rect.height() - side) / 2;
    // One row more when the spare height is odd, so the dot centres exactly.
    const int height = side + ((rect.height() - side) % 2);
    const qreal dpr = painter->device()->devicePixelRatioF();
    const bool active = pres == 1;

    // Whatever renderPresCircle takes must go into the key, or a dot made for another look would
    // be found and drawn.
    quint32 h = 0;
    hashCombine(h, qHash(dpr));
    hashCombine(h, quint32(side));
    hashCombine(h, quint32(height));
    hashCombine(h, fill.rgba());
    hashCombine(h, ring.rgba());
    hashCombine(h, active ? 1u : 0u);
    const QString key = QStringLiteral("sk_pres_%1").arg(h);

    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        pm = renderPresCircle(dpr, side, height, fill, ring, active);
        QPixmapCache::insert(key, pm);
    }
    painter->drawPixmap(QPoint(rect.x() + dx, rect.y() + dy), pm);
}

void drawUserPresCircle(QPainter* painter, const QPalette& palette, const QRect& rect, Sk::MaybePresType pres)
{
    drawUserPresCircle(painter, palette.color(QPalette::Active, QPalette::Highlight),
        palette.color(QPalette::Disabled, QPalette::Text), rect, pres);
}

void paintLoadingPattern(QPainter* painter, QRect area, QRect exposed, const QColor& first, const QColor& second)
{
    const QRect clip = area & exposed;
    if (clip.isEmpty())
        return;
    // Only the rows and columns that reach the clip.
    const int row0 = (clip.top() - area.top()) / kLoadingSquare;
    // bottom() and right() are the last pixels inside, so the loops include row1 and col1. A clip
    // over pixels 10 to 30 of the area covers rows 0 to 2.
    const int row1 = (clip.bottom() - area.top()) / kLoadingSquare;
    const int col0 = (clip.left() - area.left()) / kLoadingSquare;
    const int col1 = (clip.right() - area.left()) / kLoadingSquare;
    for (int row = row0; row <= row1; ++row) {
        for (int col = col0; col <= col1; ++col) {
            // Counted from the area's corner, not the clip's, so that partial repaints continue
            // the same pattern.
            const QRect square(area.left() + col * kLoadingSquare, area.top() + row * kLoadingSquare, kLoadingSquare,
                kLoadingSquare);
            const QRect part = square & clip;
            if (!part.isEmpty())
                painter->fillRect(part, (row + col) % 2 ? first : second);
        }
    }
}

} // namespace SkPaintUtil

qreal SkPaintUtil::layOutSingleLine(QTextLayout& layout, const QString& text)
{
    layout.clearLayout();
    layout.setText(text);
    // Works on the layout's own options, so that the caller's other settings survive and only
    // wrapping is turned off.
    QTextOption opt = layout.textOption();
    opt.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(opt);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setNumColumns(text.size());
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    return line.horizontalAdvance();
}
