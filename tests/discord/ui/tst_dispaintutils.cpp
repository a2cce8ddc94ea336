/*
 * Checks the status circle by painting it into a transparent image and measuring which pixels it
 * touched, then checks two containers without painting. The painting tests share one helper that
 * draws a status code into a given rectangle, and another that returns the bounds of what was
 * drawn. The last test takes a two-way set through inserts, removals and walks, each step building
 * on the pairs the earlier ones left.
 */
#include "discord/ui/DisPaintUtils.h"
#include "discord/ui/ManagerUtils.h"

#include "support/TestMain.h"
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_dispaintutils {
namespace {

// The box of pixels with any alpha.
QRect paintedBox(const QImage& img)
{
    // Starts null; uniting a null rectangle with another gives the other, so the first painted
    // pixel becomes the box. If no pixel is painted it stays null.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage paintStatus(const QRect& rect, int code)
{
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    // A new image holds undefined pixels; without this fill paintedBox() would count leftovers as
    // painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    // The cast lets the tests pass codes outside the named statuses, such as 5.
    DisPaintUtils::drawUserStatusCircle(&p, rect, DisUserStatusCode(code));
    return img;
}

class TestDisPaintUtils : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusTable_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("text");
        // Codes 0 and 5 lie just outside the four that have a colour and a text, and must give
        // neither.
        QTest::newRow("0") << 0 << QColor(Qt::transparent) << QString();
        QTest::newRow("offline") << 1 << QColor(127, 127, 127) << "Offline";
        QTest::newRow("idle") << 2 << QColor(250, 166, 26) << "Idle";
        QTest::newRow("dnd") << 3 << QColor(240, 71, 71) << "Do Not Disturb";
        QTest::newRow("online") << 4 << QColor(67, 181, 129) << "Online";
        QTest::newRow("5") << 5 << QColor(Qt::transparent) << QString();
    }

    void statusTable()
    {
        QFETCH(int, code);
        QFETCH(QColor, color);
        QFETCH(QString, text);
        QCOMPARE(DisPaintUtils::userStatusCodeToColor(DisUserStatusCode(code)), color);
        QCOMPARE(DisPaintUtils::userStatusCodeToText(DisUserStatusCode(code)), text);
        const QImage img = paintStatus(QRect(4, 4, 8, 8), code);
        if (color.alpha() == 0) {
            QVERIFY(paintedBox(img).isNull());
        } else {
            // Equality means that the circle reaches all four sides of its square and spills over
            // none.
            QCOMPARE(paintedBox(img), QRect(4, 4, 8, 8));
            // Taken near the middle of the square, away from the edge, where smoothing would blend
            // the colour with the transparent ground.
            QCOMPARE(img.pixelColor(8, 8), color);
        }
    }

    void circleGeometry_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("circle");
        // The circle's side is the shorter one, 6, and the 4 left over are split evenly: x = 10 +
        // 4 / 2 = 12.
        QTest::newRow("10x6") << QRect(10, 10, 10, 6) << QRect(12, 10, 6, 6);
        QTest::newRow("6x10") << QRect(10, 10, 6, 10) << QRect(10, 12, 6, 6);
        // 5 are left over, and 5 / 2 rounds down to 2, so x is again 12.
        QTest::newRow("11x6 truncates") << QRect(10, 10, 11, 6) << QRect(12, 10, 6, 6);
        QTest::newRow("5x5") << QRect(3, 3, 5, 5) << QRect(3, 3, 5, 5);
    }

    void circleGeometry()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, circle);
        const QImage img = paintStatus(rect, 4);
        QCOMPARE(paintedBox(img), circle);
        QCOMPARE(img.pixelColor(circle.center()), QColor(67, 181, 129));
    }

    void painterStateKept()
    {
        QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        // Pen, brush and hint are set to values the drawing is unlikely to leave behind by chance,
        // so a missing restore shows.
        const QPen pen(Qt::red, 3);
        const QBrush brush(Qt::blue, Qt::Dense3Pattern);
        p.setPen(pen);
        p.setBrush(brush);
        p.setRenderHint(QPainter::Antialiasing, false);
        DisPaintUtils::drawUserStatusCircle(&p, QRect(0, 0, 10, 10), DisUserStatusCode::Idle);
        QCOMPARE(p.pen(), pen);
        QCOMPARE(p.brush(), brush);
        QVERIFY(!p.testRenderHint(QPainter::Antialiasing));
    }

    void emptyUsersList()
    {
        DisUsersList list;
        list.setChannelId(FlakeId(5));
        // A list that was given nothing but a channel id does not take it over.
        QVERIFY(list.channelId().isNull());
    }

    void biSet()
    {
        // Only the addresses serve as keys; the values are never read, so they need no
        // initialising.
        int objs[4];
        using Key = Util::PtrKey<int>;
        ManagerUtils::BiSet<FlakeId, Key> set;
        set.insert(FlakeId(1), &objs[0]);
        set.insert(FlakeId(1), &objs[1]);
        set.insert(FlakeId(2), &objs[1]);
        set.insert(FlakeId(2), &objs[1]); // twice is once
        set.insert(FlakeId(3), &objs[2]);
        // Five inserts, one of them a repeat, leave four pairs. &objs[1] stands under both 1 and
        // 2.
        QCOMPARE(int(set.size()), 4);

        auto bsOf = [&](quint64 a) {
            QVector<int*> out;
            set.forEachB(FlakeId(a), [&](Key k) { out.append(k.get()); });
            return out;
        };
        QCOMPARE(bsOf(1), (QVector<int*>{&objs[0], &objs[1]}));
        QCOMPARE(bsOf(2), (QVector<int*>{&objs[1]}));
        QVERIFY(bsOf(4).isEmpty());

        // Drops the pairs of &objs[1] under every key: 1 keeps &objs[0], while 2 loses its last
        // pair and is no longer contained.
        set.removeB(&objs[1]);
        QCOMPARE(bsOf(1), (QVector<int*>{&objs[0]}));
        QVERIFY(bsOf(2).isEmpty());
        QVERIFY(!set.containsA(FlakeId(2)));
        set.removeB(&objs[3]); // absent: nothing

        set.erase(FlakeId(3), &objs[2]);
        // Erasing a pair that is already gone does nothing.
        set.erase(FlakeId(3), &objs[2]);
        QVector<QPair<int*, quint64>> pairs;
        // The callback gets the B side first, the opposite of the order insert() takes.
        set.forEachPair([&](Key b, FlakeId a) { pairs.append({b.get(), a.value()}); });
        QCOMPARE(pairs, (QVector<QPair<int*, quint64>>{{&objs[0], 1}}));

        // Composite keys walk only their own key, not a neighbour sharing a part.
        ManagerUtils::BiSet<std::pair<FlakeId, int>, Key> sized;
        sized.insert({FlakeId(7), 32}, &objs[0]);
        sized.insert({FlakeId(7), 64}, &objs[1]);
        int n = 0;
        sized.forEachB({FlakeId(7), 32}, [&](Key k) {
            QCOMPARE(k.get(), &objs[0]);
            ++n;
        });
        // The comparison in the callback proves nothing if the callback never runs, so the calls
        // are counted too.
        QCOMPARE(n, 1);
    }
};

MOX_TEST_MAIN(TestDisPaintUtils)

} // namespace
} // namespace tst_dispaintutils

#include "tst_dispaintutils.moc"
