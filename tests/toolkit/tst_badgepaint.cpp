/*
 * Tests badge painting stage by stage: font measures derived from a larger font, colours taken
 * from the theme, cached bubble images and number layouts, and the finished badge. Each stage gets
 * small fixed inputs, and its sizes, data pointers or pixels are compared with values worked out
 * in the test. The global data is set up before and released after each test function and each
 * data row, because the cache tests count how many new entries push an old one out.
 */
#include "core/gui/MoxAppTheme.h"
#include "support/InkBounds.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_badgepaint {
namespace {

using namespace MoxBadgePaint;

namespace {

QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

BadgePaintColors testColors()
{
    BadgePaintColors c;
    c.fill = QBrush(QColor(200, 30, 30));
    c.textPen = QPen(Qt::white);
    // An alpha of 40 makes the shadow neither empty nor solid, so the geometry test can tell its
    // band from both the bubble and the bare image.
    c.shadow = QBrush(QColor(0, 0, 0, 40));
    return c;
}

}

class TestBadgePaint : public QObject {
    Q_OBJECT

private slots:
    void init() { initGlobalData(); }
    void cleanup() { deinitGlobalData(); }

    void fillBorderRectBands()
    {
        QImage img = blank(20, 20);
        {
            // The inner block ends the painter before the image is read.
            QPainter p(&img);
            MoxPaintUtils::fillBorderRect(&p, QRect(2, 3, 10, 12), QMargins(1, 2, 3, 4), Qt::black);
        }
        // Rect spans x 2..11, y 3..14; the band widths are left 1, top 2, right 3, bottom 4.
        const auto ink = [&](int x, int y) { return qAlpha(img.pixel(x, y)) == 255; };
        // At y 5 the top band, rows 3 and 4, is over, so a point between the side bands is empty.
        QVERIFY(ink(2, 3) && ink(11, 4) && !ink(6, 5));
        QVERIFY(ink(2, 8) && !ink(3, 8));
        // The right band starts at 11 - 3 + 1 = 9, so x 8 is the last empty column before it.
        QVERIFY(ink(9, 8) && !ink(8, 8) && ink(11, 8));
        // The bottom band covers rows 11 to 14, from 14 - 4 + 1.
        QVERIFY(ink(5, 11) && !ink(5, 10) && ink(5, 14));
        // One pixel beyond each of the four edges has to stay untouched.
        QVERIFY(!ink(1, 3) && !ink(12, 3) && !ink(2, 2) && !ink(2, 15));
    }

    void fontData_data()
    {
        QTest::addColumn<int>("basePoints");
        QTest::addColumn<int>("badgePoints");
        QTest::newRow("10 -> 8") << 10 << 8;
        // The rows fit four fifths of the base size with the fraction dropped: 11 gives 8.8 and so
        // 8, while 15 gives exactly 12.
        QTest::newRow("11 -> 8 truncated") << 11 << 8;
        QTest::newRow("15 -> 12") << 15 << 12;
    }
    void fontData()
    {
        QFETCH(int, basePoints);
        QFETCH(int, badgePoints);
        QFont base;
        base.setPointSize(basePoints);
        BadgeFontData fd;
        deriveFontDataFromLargerFont(&fd, base);
        QCOMPARE(fd.font.pointSize(), badgePoints);
        QCOMPARE(fd.font.weight(), 75);
        // Glyph sizes differ between systems, so the expected values come from the derived font's
        // own box for the digit 0. Each margin is truncated before it is used: a box 11 high and 7
        // wide would give a height of 11 + 2 * 4 = 19 and a side margin of 4.
        const QRect box = QFontMetrics(fd.font).boundingRect(QLatin1Char('0'));
        QCOMPARE(fd.digitHeight, double(box.height()));
        QCOMPARE(fd.height, box.height() + 2 * int(box.height() * 0.4));
        QCOMPARE(fd.sideMargin, int(box.width() * 0.7));
    }

    void fontDataFromPixelSizedFont()
    {
        QFont base;
        base.setPixelSize(20);
        BadgeFontData fd;
        deriveFontDataFromLargerFont(&fd, base);
        // A font sized in pixels reports a point size of -1, so the pixel size has to be scaled
        // instead: 20 becomes 16.
        QCOMPARE(fd.font.pixelSize(), 16);
        QVERIFY(fd.height > 0);
    }

    void themeColors_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<int>("shadowAlpha");
        QTest::newRow("light window") << QColor("#dddde2") << 40;
        QTest::newRow("dark window") << QColor("#3c3d40") << 35;
    }
    void themeColors()
    {
        QFETCH(QColor, window);
        QFETCH(int, shadowAlpha);
        // The theme colours are global. They are put back before the first comparison, because a
        // failing QCOMPARE returns at once and would leave the test's colours in place for later
        // tests.
        const MoxAppTheme::ThemeColors saved = MoxAppTheme::getGlobalThemeColors();
        MoxAppTheme::ThemeColors t;
        t.window = window;
        t.unread_badge = QColor(1, 2, 3);
        t.unread_badge_text = QColor(4, 5, 6);
        MoxAppTheme::setGlobalThemeColors(t);
        BadgePaintColors c;
        setColorsFromGlobalTheme(&c);
        MoxAppTheme::setGlobalThemeColors(saved);
        QCOMPARE(c.fill.color(), QColor(1, 2, 3));
        QCOMPARE(c.textPen.color(), QColor(4, 5, 6));
        QCOMPARE(c.shadow.color(), QColor(0, 0, 0, shadowAlpha));
        QCOMPARE(c.shadow.style(), Qt::SolidPattern);
    }

    void bubbleGeometry()
    {
        const BadgePaintColors c = testColors();
        // The shadow offset adds to the height: 20 by 14 with an offset of 2 is laid out as 20 by
        // 16, and at scale 2 the pixmap has 40 by 32 device pixels.
        const SharedImage img = badgeBubbleImage(2.0, QSize(20, 14), 2, BubblePill, c.fill, c.shadow);
        QCOMPARE(img.pixmap().size(), QSize(40, 32));
        QCOMPARE(img.layoutSize(), QSize(20, 16));
        const QImage px = img.pixmap().toImage();
        // Pill: radius 14 device pixels leaves the corner empty, the middle full.
        QCOMPARE(qAlpha(px.pixel(0, 0)), 0);
        // The bubble fills device rows 0 to 27, so (20, 14) lies in its middle, while row 30 falls
        // into the shadow rows 28 to 31.
        QCOMPARE(px.pixelColor(20, 14), QColor(200, 30, 30));
        // The shadow shows as a band of 4 device pixels under the bubble.
        QVERIFY(qAlpha(px.pixel(20, 30)) > 0 && qAlpha(px.pixel(20, 30)) < 255);

        // A brush with an invalid colour paints no shadow, but the image keeps the room for it, so
        // the size does not depend on the shadow's colour.
        const SharedImage noShadow = badgeBubbleImage(2.0, QSize(20, 14), 2, BubblePill, c.fill, QBrush(QColor()));
        QCOMPARE(noShadow.pixmap().size(), QSize(40, 32));
        QCOMPARE(qAlpha(noShadow.pixmap().toImage().pixel(20, 30)), 0);

        // With no offset there is no extra row, and a square has its corner pixel filled.
        const SharedImage square = badgeBubbleImage(1.0, QSize(20, 14), 0, BubbleSquare, c.fill, c.shadow);
        QCOMPARE(square.pixmap().size(), QSize(20, 14));
        QCOMPARE(qAlpha(square.pixmap().toImage().pixel(0, 0)), 255);
    }

    void bubbleCacheAndWeakMap()
    {
        const BadgePaintColors c = testColors();
        SharedImage held = badgeBubbleImage(1.0, QSize(10, 10), 2, BubblePill, c.fill, c.shadow);
        // The pointer is only compared. As held keeps the image alive, a newer image cannot get
        // the same address and make a comparison pass by chance.
        const SharedImageData* heldData = held.data();
        QCOMPARE(badgeBubbleImage(1.0, QSize(10, 10), 2, BubblePill, c.fill, c.shadow).data(), heldData);
        // Eight newer bubbles push the first out of the cache of eight.
        for (int w = 20; w < 28; ++w)
            badgeBubbleImage(1.0, QSize(w, 10), 2, BubblePill, c.fill, c.shadow);
        // Still held by us, so the weak map finds the same image.
        QCOMPARE(badgeBubbleImage(1.0, QSize(10, 10), 2, BubblePill, c.fill, c.shadow).data(), heldData);
        // Colours are part of the key.
        QVERIFY(badgeBubbleImage(1.0, QSize(10, 10), 2, BubblePill, QBrush(Qt::blue), c.shadow).data() != heldData);
    }

    void miniText()
    {
        QImage dev = blank(10, 10);
        QFont base;
        base.setPointSize(10);
        BadgeFontData fd;
        deriveFontDataFromLargerFont(&fd, base);

        const BadgeMiniText seven = badgeMiniTextOf(&dev, fd, 7, false);
        QCOMPARE(seven.data()->layout.text(), QStringLiteral("7"));
        const BadgeMiniText many = badgeMiniTextOf(&dev, fd, 120, true);
        QCOMPARE(many.data()->layout.text(), QStringLiteral("120+"));
        QVERIFY(many.size().width() > seven.size().width());
        // The height comes from the measured digit, not from the line height of the text layout.
        QCOMPARE(seven.size().height(), qRound(fd.digitHeight));
        // The same number and flag share one layout, while the plus flag alone is enough to get
        // another.
        QCOMPARE(badgeMiniTextOf(&dev, fd, 7, false).data(), seven.data());
        QVERIFY(badgeMiniTextOf(&dev, fd, 7, true).data() != seven.data());

        // A handle made without a layout reports an invalid size, and drawing it must leave the
        // image empty.
        QCOMPARE(BadgeMiniText().size(), QSize(-1, -1));
        QImage img = blank(20, 20);
        {
            QPainter p(&img);
            BadgeMiniText().draw(&p, QRect(0, 0, 20, 20));
        }
        QVERIFY(inkBounds(img).isNull());
    }

    // A layout that left the cache of 50 lives only while a handle holds it.
    void miniTextReleasedWithLastHandle()
    {
        QImage dev = blank(10, 10);
        BadgeFontData fd;
        deriveFontDataFromLargerFont(&fd, QFont());
        BadgeMiniText held = badgeMiniTextOf(&dev, fd, 1, false);
        // The weak pointers watch both layouts without keeping them alive. Number 1 also has the
        // handle held, whereas number 2 has nothing but the cache once this statement ends.
        QWeakPointer<BadgeMiniTextData> weakHeld = held.data();
        QWeakPointer<BadgeMiniTextData> weakDropped = badgeMiniTextOf(&dev, fd, 2, false).data();
        // Fifty new numbers push both earlier layouts out of the cache. Number 2 is gone with
        // that, and number 1 is still found because of its handle.
        for (int n = 100; n < 150; ++n)
            badgeMiniTextOf(&dev, fd, n, false);
        QVERIFY(weakDropped.isNull());
        QCOMPARE(badgeMiniTextOf(&dev, fd, 1, false).data(), weakHeld.toStrongRef());
        held = BadgeMiniText();
        // The request for number 1 just above may have put it back into the cache, so dropping the
        // handle is not enough and fifty more numbers have to follow.
        for (int n = 200; n < 250; ++n)
            badgeMiniTextOf(&dev, fd, n, false);
        QVERIFY(weakHeld.isNull());
    }

    void numberBadgePlacement_data()
    {
        QTest::addColumn<int>("align");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("plus");
        QTest::newRow("right, one digit") << int(Qt::AlignRight) << 7 << false;
        QTest::newRow("left, wide") << int(Qt::AlignLeft) << 120 << true;
        QTest::newRow("centre") << int(Qt::AlignHCenter) << 7 << false;
        QTest::newRow("no flag centres") << 0 << 1234 << true;
    }
    void numberBadgePlacement()
    {
        QFETCH(int, align);
        QFETCH(int, number);
        QFETCH(bool, plus);
        QFont base;
        base.setPointSize(10);
        BadgeFontData fd;
        deriveFontDataFromLargerFont(&fd, base);
        const BadgePaintColors c = testColors();
        QImage devImg = blank(1, 1);
        const BadgeMiniText text = badgeMiniTextOf(&devImg, fd, number, plus);
        // A one-digit badge whose text and margins are narrower than its height is a circle.
        if (number == 7)
            fd.height = qRound(text.data()->width) + 2 * fd.sideMargin + 4;

        QImage img = blank(120, 41);
        // Covers x 10 to 100 and y 0 to 40.
        const QRect r(10, 0, 91, 41); // odd widths and heights exercise the integer halves
        {
            QPainter p(&img);
            paintNumberBadge(&fd, &c, &p, r, Qt::Alignment(align), number, plus);
        }
        // A badge is as wide as its text and both side margins, but not narrower than it is high.
        // For the number 7 the height was set 4 above that sum, so the height wins.
        const int w = qMax(qRound(text.data()->width) + 2 * fd.sideMargin, fd.height);
        // The expected left edge when centred: with w 21 this is 10 - 10 + 45 = 45.
        int x = r.left() - w / 2 + r.width() / 2;
        // QRect::right() is the last column inside, 100 here, so 1 is added to get the edge; w 21
        // gives x 80 and a last column of 100.
        if (align == Qt::AlignRight)
            x = r.right() + 1 - w;
        else if (align == Qt::AlignLeft)
            x = r.left();
        // The top of r is 0 and so is left out; a height of 18 gives (41 - 18) / 2 = 11.
        const int y = (r.height() - fd.height) / 2;
        const QRect ink = inkBounds(img);
        QCOMPARE(ink.left(), x);
        QCOMPARE(ink.right(), x + w - 1);
        QCOMPARE(ink.top(), y);
        QCOMPARE(ink.bottom(), y + fd.height + 2 - 1); // plus the shadow band
        if (number == 7)
            QCOMPARE(w, fd.height); // one digit makes a circle
        else
            QVERIFY(w > fd.height);
        // The number is drawn in the text pen over the fill.
        bool sawText = false;
        // Only the rows of the bubble are searched, not the shadow. A pixel must be fully white,
        // so one such pixel inside a digit is enough and blended edges do not count.
        for (int xx = ink.left(); xx <= ink.right(); ++xx)
            for (int yy = ink.top(); yy < ink.top() + fd.height; ++yy)
                sawText |= img.pixelColor(xx, yy) == QColor(Qt::white);
        QVERIFY(sawText);
    }
};

MOX_TEST_MAIN(TestBadgePaint)

} // namespace
} // namespace tst_badgepaint

#include "tst_badgepaint.moc"
