/*
 * Checks a binary table of icon shapes, from its raw bytes up to drawn icons. Hand-made tables go
 * through parseTable and decodeShape, the embedded table is walked shape by shape, and the
 * remaining tests draw through MoxGuiIcons with given colours, modes, lengths and device pixel
 * ratios. The theme colours are set once for the run, while the global icon data is set up before
 * each test and torn down after it. MoxGuiIcons numbers shapes from 1 but the offsets are indexed
 * from 0, so shape 86 is offsets[85].
 */
#include "core/gui/MoxAppTheme.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtCore/QtEndian>
#include <QtTest/QtTest>

namespace tst_guiicons {
namespace {

using namespace MoxGuiIconsImpl;

namespace {

QByteArray le32(qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// A table of one shape: one triangle covering the top-left half.
QByteArray oneTriangleTable()
{
    // Sixteen bytes in all: the shape count, one offset counted from the start of the shape data,
    // and 8 bytes of shape data. Those are the number of polygons, the number of points in the
    // polygon, and three x, y pairs of one byte each.
    QByteArray t = le32(1) + le32(0);
    t += char(1);
    t += char(3);
    const uchar pts[] = {0, 0, 255, 0, 0, 255};
    t += QByteArray(reinterpret_cast<const char*>(pts), sizeof pts);
    return t;
}

// Counts the pixels that are not fully transparent, in device pixels whatever the image's ratio.
// The ink is united with what bounds already holds, so pass an empty rectangle to get the extent
// of the ink alone.
int inkCount(const QImage& img, QRect* bounds = nullptr)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) {
                ++n;
                if (bounds)
                    *bounds |= QRect(x, y, 1, 1);
            }
    return n;
}

int maxAlpha(const QImage& img)
{
    int a = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            a = qMax(a, qAlpha(img.pixel(x, y)));
    return a;
}

}

class TestGuiIcons : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        MoxAppTheme::ThemeColors t;
        t.icon = QColor(10, 20, 30);
        t.disabled_icon = QColor(150, 150, 150);
        t.highlighted_text = QColor(250, 250, 250);
        MoxAppTheme::setGlobalThemeColors(t);
    }
    void init() { MoxGuiIcons::initGlobalData(); }
    void cleanup() { MoxGuiIcons::deinitGlobalData(); }

    void loaderFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("result");
        QTest::newRow("3 bytes") << QByteArray(3, '\1') << int(LoadResult::TooSmall);
        QTest::newRow("empty") << QByteArray() << int(LoadResult::TooSmall);
        // The count itself takes 4 bytes, so this table passes the size check, and its count is
        // refused before the lack of offsets matters.
        QTest::newRow("count 0") << le32(0) << int(LoadResult::Corrupt);
        QTest::newRow("count negative") << le32(-5) + le32(0) << int(LoadResult::Corrupt);
        // Three offsets need 4 + 3 * 4 = 16 bytes and 12 are given. In the next row the count
        // times 4 does not fit into 32 bits, and the answer must still be Truncated.
        QTest::newRow("offsets missing") << le32(3) + le32(0) + le32(0) << int(LoadResult::Truncated);
        QTest::newRow("huge count") << le32(0x7fffffff) + le32(0) << int(LoadResult::Truncated);
        QTest::newRow("valid") << oneTriangleTable() << int(LoadResult::Ok);
    }
    void loaderFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, result);
        ShapeResrcInfo info;
        QCOMPARE(int(parseTable(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &info)), result);
        if (result == int(LoadResult::Ok)) {
            QCOMPARE(info.count, 1);
            QCOMPARE(info.shapeDataSize, 8);
        }
        QCOMPARE(loadResultMessage(LoadResult::TooSmall), QStringLiteral("Embedded resource data is too small"));
        QCOMPARE(loadResultMessage(LoadResult::Corrupt), QStringLiteral("Embedded resource data is corrupt"));
    }

    // Every read is checked against the data: a shape that runs past the end
    // draws nothing instead of reading beyond the table.
    void truncatedShapesDrawNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("offset");
        const QByteArray full = oneTriangleTable();
        // parseTable accepts this table, because its count and offset are whole. The shape data is
        // 7 bytes instead of 8, which decodeShape has to notice.
        QTest::newRow("points cut short") << full.left(full.size() - 1) << 0;
        QTest::newRow("counts cut short") << le32(1) + le32(0) + QByteArray(1, '\2') << 0;
        QTest::newRow("zero polygons") << le32(1) + le32(0) + QByteArray(1, '\0') << 0;
        QTest::newRow("offset at end") << full << 8;
        QTest::newRow("offset past end") << full << 1000;
        QTest::newRow("negative offset") << full << -1;
    }
    void truncatedShapesDrawNothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, offset);
        ShapeResrcInfo info;
        QCOMPARE(parseTable(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), &info), LoadResult::Ok);
        QVector<QPolygonF> polys;
        QVERIFY(!decodeShape(info, offset, &polys));
        QVERIFY(polys.isEmpty());
        QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // Points decode into the unit square, so the scale spreads a shape over the whole 16
            // by 16 image. The enclosing block ends the painter before the pixels are read.
            QPainter p(&img);
            p.setBrush(Qt::black);
            p.scale(16, 16);
            drawShapePolygons(&p, &info, offset);
        }
        QCOMPARE(inkCount(img), 0);
    }

    void bufferTableDraws()
    {
        initGlobalFromBuffer(oneTriangleTable());
        QCOMPARE(MoxGuiIcons::shapeCount(), 1);
        const SharedImage img = MoxGuiIcons::imageOfShapeColorLength(1, Qt::black, 20);
        const QImage px = img.pixmap().toImage();
        // The triangle covers the half where x + y is below 20, so (2, 2) lies well inside and
        // (17, 17) in the empty half. Both keep away from the slanted edge, where smoothing could
        // give a partial alpha.
        QCOMPARE(qAlpha(px.pixel(2, 2)), 255);
        QCOMPARE(qAlpha(px.pixel(17, 17)), 0);
        QVERIFY(MoxGuiIcons::qiconOfShape(2).isNull());
    }

    // The shipped table: 276 shapes stored back to back, each decoding
    // within bounds into real polygons that leave visible ink.
    void shippedTableIsValid()
    {
        const ShapeResrcInfo* info = resourceInfo();
        QVERIFY(info);
        QCOMPARE(info->count, 276);
        int expectedOffset = 0;
        for (int k = 0; k < info->count; ++k) {
            // The decoder reports in used how many bytes a shape took, so the running sum must hit
            // the next offset exactly. With the comparison after the loop, this rules out gaps,
            // overlaps and bytes left at the end.
            QCOMPARE(info->offsets[k], expectedOffset);
            QVector<QPolygonF> polys;
            int used = 0;
            QVERIFY2(decodeShape(*info, info->offsets[k], &polys, &used), qPrintable(QString::number(k + 1)));
            QVERIFY(!polys.isEmpty());
            for (const QPolygonF& poly : polys) {
                QVERIFY(poly.size() >= 3);
                QVERIFY(QRectF(0, 0, 1, 1).contains(poly.boundingRect()));
            }
            expectedOffset += used;
            QImage img = MoxGuiIcons::imageOfShapeColorLength(k + 1, Qt::black, 32).pixmap().toImage();
            const int ink = inkCount(img);
            // A shape must mark more than 20 of the 32 * 32 = 1024 pixels and leave at least one
            // clear, so an empty image and a solid block both fail.
            QVERIFY2(ink > 20 && ink < 32 * 32, qPrintable(QString("shape %1 ink %2").arg(k + 1).arg(ink)));
        }
        QCOMPARE(expectedOffset, info->shapeDataSize);

        // Embedded uncompressed, so the table is read in place.
        QFile f(QStringLiteral(":/images/IconPolygons.bin"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.map(0, f.size()));
    }

    void shapeNumbers()
    {
        for (int t : {0, 277, -1, -1000})
            QVERIFY2(MoxGuiIcons::qiconOfShape(t).isNull(), qPrintable(QString::number(t)));
        QVERIFY(MoxGuiIcons::imageOfShapeColorLength(0, Qt::black, 16).isNull());
        QVERIFY(MoxGuiIcons::imageOfShapeModeLength(277, QIcon::Normal, 16).isNull());
        QVERIFY(!MoxGuiIcons::qiconOfShape(1).isNull());
        QVERIFY(!MoxGuiIcons::qiconOfShape(276).isNull());
    }

    void paintAtRatioTwo()
    {
        const QIcon icon = MoxGuiIcons::qiconOfShape(86); // a filled square
        QImage img(48, 64, QImage::Format_ARGB32_Premultiplied);
        // At ratio 2 the 48 by 64 device pixels are an area of 24 by 32 units. The rectangle below
        // starts at device pixel (8, 4), and its smaller side of 16 gives a square of 32 device
        // pixels, hence the bounds that are checked.
        img.setDevicePixelRatio(2.0);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            icon.paint(&p, QRect(4, 2, 16, 24));
        }
        QRect ink;
        QVERIFY(inkCount(img, &ink) > 0);
        // Drawn as a square of the smaller side at the rectangle's top-left.
        QVERIFY(ink.left() >= 8 && ink.right() < 8 + 32);
        QVERIFY(ink.top() >= 4 && ink.bottom() < 4 + 32);
        // The length of 32 counts device pixels, so at ratio 2 the layout size is 32 / 2 = 16.
        const SharedImage made = getIconSharedImage(MoxGuiIconsImpl::resourceInfo()->offsets[85], 32, 2.0,
            QColor(10, 20, 30).rgba(), QBrush(QColor(10, 20, 30)));
        QCOMPARE(made.pixmap().size(), QSize(32, 32));
        QCOMPARE(made.layoutSize(), QSize(16, 16));
        QCOMPARE(img.pixelColor(8 + 16, 4 + 16), QColor(10, 20, 30));
    }

    void modesAndColours()
    {
        const QIcon icon = MoxGuiIcons::qiconOfShape(86);
        const QImage normal = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage();
        const QImage active = icon.pixmap(QSize(16, 16), QIcon::Active).toImage();
        const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
        const QImage selected = icon.pixmap(QSize(16, 16), QIcon::Selected).toImage();
        QCOMPARE(normal.pixelColor(8, 8), QColor(10, 20, 30));
        QCOMPARE(active, normal);
        QCOMPARE(disabled.pixelColor(8, 8), QColor(150, 150, 150));
        QCOMPARE(selected.pixelColor(8, 8), QColor(250, 250, 250));
        QCOMPARE(MoxGuiIcons::normalIconColor(), QColor(10, 20, 30));

        // Same colour and length as the normal mode: the very same image.
        const SharedImage a = MoxGuiIcons::imageOfShapeModeLength(86, QIcon::Normal, 16);
        const SharedImage b = MoxGuiIcons::imageOfShapeColorLength(86, QColor(10, 20, 30), 16);
        QCOMPARE(a.data(), b.data());
        QVERIFY(a.data() != MoxGuiIcons::imageOfShapeModeLength(86, QIcon::Disabled, 16).data());
    }

    void translucentColourDrawsTranslucent()
    {
        const SharedImage img = MoxGuiIcons::imageOfShapeColorLength(86, QColor(0, 0, 255, 128), 16);
        // Where the shape covers a pixel fully, the alpha is that of the colour, 128. Paint laid
        // twice over the same pixel would build up to more.
        QCOMPARE(maxAlpha(img.pixmap().toImage()), 128);
        const SharedImage opaque = MoxGuiIcons::imageOfShapeColorLength(86, QColor(0, 0, 255), 16);
        QVERIFY(img.data() != opaque.data());
        QCOMPARE(maxAlpha(opaque.pixmap().toImage()), 255);
    }

    // The engine keeps its last image alive, so it is found again after
    // thirty others have pushed it out of the cache.
    void engineKeepsImage()
    {
        QIcon icon = MoxGuiIcons::qiconOfShape(5);
        const QPixmap first = icon.pixmap(QSize(20, 20));
        const qint64 key = first.cacheKey();
        // Lengths 30 to 61 of another shape make 32 images that the test does not hold, none of
        // which can match shape 5 at length 20.
        for (int len = 30; len < 62; ++len)
            MoxGuiIcons::imageOfShapeColorLength(6, Qt::red, len);
        // The cache key identifies the pixmap's data, so equal keys mean the same image and not a
        // new drawing with equal pixels.
        QCOMPARE(icon.pixmap(QSize(20, 20)).cacheKey(), key);
        const QIcon copy = icon; // shares the engine
        QVERIFY(!copy.isNull());
    }
};

MOX_TEST_MAIN(TestGuiIcons)

} // namespace
} // namespace tst_guiicons

#include "tst_guiicons.moc"
