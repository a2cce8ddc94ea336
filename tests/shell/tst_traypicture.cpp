/*
 * Checks the tray icon pictures in three ways: painting the icons must not load a Qt image plugin,
 * each stored PNG must look like the SVG drawing at its size, and unreadable files must give empty
 * results. The plugin check reads the process's own memory map, so it works on Linux only and must
 * run before the other tests, since the SVG and image code they use could load plugins that stay
 * mapped.
 */
#include "shell/MoxTrayPicture.h"
#include "toolkit/MoxPngIcon.h"
#include "toolkit/MoxStyledWindow.h"

#include "support/TestMain.h"
#include <QtCore/QFile>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <QtTest/QtTest>

namespace tst_traypicture {
namespace {

// The shared objects of this process whose path contains `part`.
QStringList mappedLibraries(const char* part)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList found;
    // Returns a marker, not an empty list, because the caller takes an empty list as success.
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(maps unreadable)")};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        // A library usually has several mappings with the same path, so repeats are dropped; lines
        // without a slash have no file behind them.
        if (slash >= 0 && line.contains(part) && !found.contains(QString::fromUtf8(line.mid(slash))))
            found.append(QString::fromUtf8(line.mid(slash)));
    }
    return found;
}

QImage renderSvg(int size)
{
    QSvgRenderer svg(QStringLiteral(":/images/MoxtrelTrayIcon.svg"));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the drawing need not cover every pixel.
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p);
    return image;
}

// The largest difference of any channel of any pixel.
int maxDifference(const QImage& a, const QImage& b)
{
    // Both images must have the same size, as the loops follow the first one's; the caller checks
    // this beforehand.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = qMax(worst,
                qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                    qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q)))));
        }
    }
    return worst;
}

class TestTrayPicture : public QObject {
    Q_OBJECT

private slots:
    // First, while nothing else has read an image in this process.
    void drawingIconsLoadsNoImagePlugin()
    {
        QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&canvas);
        MoxTrayPicture::icon().paint(&p, QRect(0, 0, 24, 24));
        MoxStyledWindowLinuxImpl::appIcon().paint(&p, QRect(0, 0, 64, 64));
        p.end();
        QCOMPARE(mappedLibraries("/imageformats/"), QStringList());
        QCOMPARE(mappedLibraries("/iconengines/"), QStringList());
    }

    // The pictures are the drawing, pre-rendered; after a change of the
    // drawing they are rendered again at the same sizes (tools/icons'
    // "mox_iconenc render").
    void picturesMatchTheDrawing()
    {
        const QIcon icon = MoxTrayPicture::icon();
        QList<QSize> expected;
        for (const int size : MoxTrayPicture::sizes()) {
            const QString path = QStringLiteral(":/images/MoxtrelTrayIcon-%1.png").arg(size);
            const QImage png = MoxPngIcon::readPng(path);
            QVERIFY2(!png.isNull(), qPrintable(path));
            QCOMPARE(png.size(), QSize(size, size));
            // Allows each channel to be off by 2 of 255, enough for rounding but not for a changed
            // drawing.
            QVERIFY2(maxDifference(png, renderSvg(size)) <= 2, qPrintable(path));
            expected.append(QSize(size, size));
        }
        QCOMPARE(icon.availableSizes(), expected);
    }

    void unreadableFilesGiveNoPixmap()
    {
        // An existing image in another format must be refused as well, not only a missing file.
        QVERIFY(MoxPngIcon::readPng(QStringLiteral(":/images/MoxtrelTrayIcon.svg")).isNull());
        QVERIFY(MoxPngIcon::readPng(QStringLiteral(":/no/such.png")).isNull());
        const QIcon icon = MoxPngIcon::fromPngFiles({QStringLiteral(":/no/such.png")});
        QVERIFY(icon.availableSizes().isEmpty());
        QVERIFY(icon.pixmap(16, 16).isNull());
    }
};

MOX_TEST_MAIN(TestTrayPicture)

} // namespace
} // namespace tst_traypicture

#include "tst_traypicture.moc"
