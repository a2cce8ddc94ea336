// What the message views paint must stay readable in every preset: text at
// 4.5:1 and marks at 3:1 against what they are painted on, measured in grabs.

#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "core/gui/MoxAppTheme.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisTextView.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QPainter>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include "support/TestMain.h"
#include <map>

namespace tst_disreadability {
namespace {

} // namespace
} // namespace tst_disreadability

Q_DECLARE_METATYPE(MoxAppTheme::ThemeType)

namespace tst_disreadability {
namespace {

using namespace MoxAppTheme;

namespace {

constexpr Orvo::Type OwnerMarkShape = 20;

// The widget painted over the base colour, as the message log shows it.
QImage onBase(QWidget* w, const QColor& base)
{
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(base);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The pixel of `img` in `r` that stands out most against `background`.
QColor mostContrasting(const QImage& img, const QRect& r, const QColor& background)
{
    QColor best = background;
    double bestRatio = 1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const double ratio = MoxColor::contrastRatio(c, background);
            if (ratio > bestRatio) {
                bestRatio = ratio;
                best = c;
            }
        }
    }
    return best;
}

// The most frequent colour of `r` other than `except`.
QColor mostFrequentOther(const QImage& img, const QRect& r, const QColor& except)
{
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y)];
    counts.erase(except.rgb());
    QRgb best = except.rgb();
    int n = 0;
    for (const auto& [rgb, count] : counts) {
        if (count > n) {
            n = count;
            best = rgb;
        }
    }
    return QColor(best);
}

QString ratioText(const char* what, double ratio)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what)).arg(ratio, 0, 'f', 2);
}

} // namespace

class TestDisReadability : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestFont::useAsApplicationFont(13); }

    void cleanup()
    {
        MoxGuiIcons::deinitGlobalData();
        setGlobalThemeColors(ThemeColors());
        QApplication::setPalette(QPalette());
    }

    void presets_data()
    {
        QTest::addColumn<ThemeType>("theme");
        QTest::newRow("carbon") << Carbon;
        QTest::newRow("polar") << Polar;
        QTest::newRow("stealth") << Stealth;
        QTest::newRow("sakura") << Sakura;
    }

    void presets()
    {
        QFETCH(ThemeType, theme);
        // As the application starts: the theme, then the icons and views.
        const ThemeColors colors = namedThemeColors(theme);
        setGlobalThemeColors(colors);
        QApplication::setPalette(themeColorsToPalette(colors));
        MoxGuiIcons::initGlobalData();
        DisTestEnv env;
        QVERIFY(env.start());
        const QColor base = colors.base;

        // The time of a group header.
        DisGroupUserLine line;
        line.setDisplayFonts(TestFont::font(13));
        DisGroupUserLine::Params p;
        p.name = QStringLiteral("alice");
        p.timeMs = 1772356200000;
        line.setParams(p);
        line.resize(400, line.lineHeight());
        const QImage header = onBase(&line, base);
        const QRect timeArea(line.width() - 160, 0, 160, line.height());
        const double time = MoxColor::contrastRatio(mostContrasting(header, timeArea, base), base);
        QVERIFY2(time >= 4.5, qPrintable(ratioText("time", time)));

        // Inline code against its own band.
        DisTextView view;
        view.setFromParams(QStringLiteral("`make dist`"), FlakeId(), DisText::ContentMode::Normal);
        view.resize(300, 40);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage code = onBase(&view, base);
        const QColor band = mostFrequentOther(code, code.rect(), base);
        QVERIFY(band != base);
        const double inlineCode = MoxColor::contrastRatio(mostContrasting(code, code.rect(), band), band);
        QVERIFY2(inlineCode >= 4.5, qPrintable(ratioText("inline code", inlineCode)));

        // Marks: the circle of a user without avatar, the owner mark.
        QImage marks(64, 32, QImage::Format_RGB32);
        marks.fill(base);
        {
            QPainter painter(&marks);
            painter.drawPixmap(0, 0, g_disAvatarImages->noAvatarPixmap(QSize(32, 32)));
            MoxGuiIcons::qiconOfShape(OwnerMarkShape).paint(&painter, QRect(40, 8, 16, 16));
        }
        const double circle = MoxColor::contrastRatio(mostContrasting(marks, QRect(0, 0, 32, 32), base), base);
        QVERIFY2(circle >= 3, qPrintable(ratioText("no-avatar circle", circle)));
        const double owner = MoxColor::contrastRatio(mostContrasting(marks, QRect(40, 8, 16, 16), base), base);
        QVERIFY2(owner >= 3, qPrintable(ratioText("owner mark", owner)));
    }
};

MOX_TEST_MAIN(TestDisReadability)

} // namespace
} // namespace tst_disreadability

#include "tst_disreadability.moc"
