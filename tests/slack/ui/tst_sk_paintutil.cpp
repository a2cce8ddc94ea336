/*
 * Checks the presence dot and the loading pattern by painting them on transparent images and
 * reading the pixels back. The helpers return the painted image, inkBounds() tells where anything
 * was drawn, and known pixels tell the colour. The dot's cached pixmap is also looked up in
 * QPixmapCache, under a key rebuilt here from size, colours and pixel ratio.
 */
#include "slack/ui/SkPaintUtil.h"

#include "support/InkBounds.h"

#include "support/TestMain.h"
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QPixmapCache>
#include <QtTest/QtTest>

namespace tst_sk_paintutil {
namespace {

const QColor kFill(30, 160, 90);
const QColor kRing(120, 120, 140);
const QColor kFirst(200, 40, 40);
const QColor kSecond(40, 40, 200);

// The size is in logical pixels: 30 by 30 at ratio 2 makes a 60 by 60 image. It starts
// transparent, so whatever inkBounds() finds was painted by the code under test.
QImage blank(int w, int h, qreal dpr = 1)
{
    QImage img(int(w * dpr), int(h * dpr), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(dpr);
    return img;
}

QImage dot(QRect rect, Sk::MaybePresType pres, qreal dpr = 1)
{
    QImage img = blank(30, 30, dpr);
    QPainter p(&img);
    SkPaintUtil::drawUserPresCircle(&p, kFill, kRing, rect, pres);
    return img;
}

// The cache key the views share: the 32-bit hash combine over the look.
QString presKey(qreal dpr, int side, int height, bool active)
{
    // Must mix the same values in the same order as the drawing code, or the lookups miss.
    // Unsigned overflow simply wraps.
    quint32 h = 0;
    for (const quint32 v : {quint32(qHash(dpr)), quint32(side), quint32(height), quint32(kFill.rgba()),
             quint32(kRing.rgba()), active ? 1u : 0u})
        h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
    return QStringLiteral("sk_pres_%1").arg(h);
}

QImage loading(QRect area, QRect exposed)
{
    QImage img = blank(40, 40);
    QPainter p(&img);
    SkPaintUtil::paintLoadingPattern(&p, area, exposed, kFirst, kSecond);
    return img;
}

class TestSkPaintUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty cache before each test, so a hit proves that this test's own drawing filled it.
    void init() { QPixmapCache::clear(); }

    void presenceDot_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<int>("pres");
        QTest::addColumn<QSize>("image");  // the cached dot
        QTest::addColumn<QRect>("placed"); // where it is drawn
        // The side is the smaller of 10 and 7, and the spare 3 columns are halved downwards to 1,
        // so x goes from 4 to 5.
        QTest::newRow("wide, active") << QRect(4, 5, 10, 7) << 1 << QSize(7, 7) << QRect(5, 5, 7, 7);
        // Spare height is halved downwards and taken off both ends: 11 - 8 = 3 gives 1, so 9 rows
        // remain from y = 6. In the next row 12 - 8 = 4 gives 2, so 8 rows remain from y = 7.
        QTest::newRow("tall, odd spare") << QRect(4, 5, 8, 11) << 1 << QSize(8, 9) << QRect(4, 6, 8, 9);
        QTest::newRow("tall, even spare, away") << QRect(4, 5, 8, 12) << 2 << QSize(8, 8) << QRect(4, 7, 8, 8);
    }
    void presenceDot()
    {
        QFETCH(QRect, rect);
        QFETCH(int, pres);
        QFETCH(QSize, image);
        QFETCH(QRect, placed);
        const QImage img = dot(rect, Sk::MaybePresType(pres));
        QVERIFY(placed.contains(inkBounds(img)));
        // The ring reaches every edge; an antialiased dot may leave a corner row faint.
        QVERIFY(inkBounds(img).width() >= placed.width() - 1 && inkBounds(img).height() >= placed.height() - 1);
        QPixmap cached;
        QVERIFY(QPixmapCache::find(presKey(1, image.width(), image.height(), pres == 1), &cached));
        QCOMPARE(cached.size(), image);
        // Active dots are filled, rings are not.
        const QPoint centre = placed.center();
        QCOMPARE(qAlpha(img.pixel(centre)) > 200, pres == 1);
    }

    void noPresenceDrawsNothing()
    {
        // Presence 0 draws nothing, and neither does a rectangle without width, even for an active
        // user.
        QVERIFY(inkBounds(dot(QRect(2, 2, 10, 10), 0)).isNull());
        QVERIFY(inkBounds(dot(QRect(2, 2, 0, 10), 1)).isNull());
    }

    void ratioTwoHasItsOwnEntry()
    {
        const QImage one = dot(QRect(0, 0, 10, 7), 1);
        const QImage two = dot(QRect(0, 0, 10, 7), 1, 2);
        QPixmap a, b;
        QVERIFY(QPixmapCache::find(presKey(1, 7, 7, true), &a));
        QVERIFY(QPixmapCache::find(presKey(2, 7, 7, true), &b));
        QCOMPARE(a.size(), QSize(7, 7));
        // The logical side is still 7, so ratio 2 doubles it to 14 device pixels.
        QCOMPARE(b.size(), QSize(14, 14));
        QCOMPARE(b.devicePixelRatio(), 2.0);
        // Drawn at the same logical place, in twice the device pixels.
        QCOMPARE(inkBounds(two).topLeft(), inkBounds(one).topLeft() * 2);
    }

    void paletteColours()
    {
        QPalette pal;
        pal.setColor(QPalette::Active, QPalette::Highlight, kFill);
        pal.setColor(QPalette::Disabled, QPalette::Text, kRing);
        QImage img = blank(20, 20);
        {
            QPainter p(&img);
            // Both looks go to the same place. The ring leaves the middle open, so the centre
            // pixel read below still has the fill colour.
            SkPaintUtil::drawUserPresCircle(&p, pal, QRect(0, 0, 12, 12), 1);
            SkPaintUtil::drawUserPresCircle(&p, pal, QRect(0, 0, 12, 12), 2);
        }
        // The keys contain kFill and kRing, so a hit shows that the fill came from the active
        // highlight and the ring from the disabled text colour.
        QVERIFY(QPixmapCache::find(presKey(1, 12, 12, true), nullptr));
        QVERIFY(QPixmapCache::find(presKey(1, 12, 12, false), nullptr));
        QCOMPARE(QColor(img.pixel(6, 6)), kFill);
    }

    void loadingPattern()
    {
        const QRect area(4, 4, 24, 24);
        const QImage img = loading(area, QRect(0, 0, 40, 40));
        QCOMPARE(inkBounds(img), area);
        // Squares of 12 pixels start at the area's corner, so the columns are 4 to 15 and 16 to
        // 27, and the rows likewise. The top left square has the second colour, and neighbours
        // alternate.
        QCOMPARE(QColor(img.pixel(4, 4)), kSecond);
        QCOMPARE(QColor(img.pixel(15, 15)), kSecond);
        QCOMPARE(QColor(img.pixel(16, 4)), kFirst);
        QCOMPARE(QColor(img.pixel(4, 27)), kFirst);
        QCOMPARE(QColor(img.pixel(27, 27)), kSecond);

        // Only the exposed part is painted; outside the area nothing is.
        QCOMPARE(inkBounds(loading(area, QRect(14, 20, 5, 30))), QRect(14, 20, 5, 8));
        const QImage part = loading(area, QRect(14, 20, 5, 30));
        // The colour still changes between columns 15 and 16, so the squares are counted from the
        // area and not from the exposed part. Otherwise partial repaints wouldn't join up.
        QCOMPARE(QColor(part.pixel(15, 20)), kFirst);
        QCOMPARE(QColor(part.pixel(16, 20)), kSecond);
        QVERIFY(inkBounds(loading(area, QRect(30, 0, 10, 40))).isNull());
        // A ragged edge: the last row and column are cut by the area.
        QCOMPARE(inkBounds(loading(QRect(0, 0, 13, 25), QRect(0, 0, 40, 40))), QRect(0, 0, 13, 25));
    }
};

MOX_TEST_MAIN(TestSkPaintUtil)

} // namespace
} // namespace tst_sk_paintutil

#include "tst_sk_paintutil.moc"
