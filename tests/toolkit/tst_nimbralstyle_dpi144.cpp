// The style's lengths on a 144-DPI screen (factor 1.5), in a process of its own
// because the factor is fixed on first use.

#include <QtTest/QtTest>

#include <QApplication>
#include <QCommonStyle>
#include <QPainter>
#include <QStyleOption>

#include "support/TestMain.h"
#include "toolkit/nimbralstyle.h"

namespace tst_nimbralstyle_dpi144 {
namespace {

class TestNimbralStyleDpi144 : public QObject {
    Q_OBJECT
private slots:
    void pixelMetrics_data();
    void pixelMetrics();
    void unscaledLengthsStayPut();
    void splitterGripScales();
};

// Rows hold the metric as int because the column is declared that way; pixelMetrics() casts it
// back to the enum.
void TestNimbralStyleDpi144::pixelMetrics_data()
{
    QTest::addColumn<int>("metric");
    QTest::addColumn<int>("expected");
    QTest::newRow("ScrollBarExtent") << int(QStyle::PM_ScrollBarExtent) << 21;
    QTest::newRow("ToolBarHandleExtent") << int(QStyle::PM_ToolBarHandleExtent) << 15;
    QTest::newRow("ButtonMargin") << int(QStyle::PM_ButtonMargin) << 9;
    QTest::newRow("SliderThickness") << int(QStyle::PM_SliderThickness) << 22;
    QTest::newRow("SplitterWidth") << int(QStyle::PM_SplitterWidth) << 7;
    // The frame widths and the button shift are expected to stay one whole pixel at factor 1.5.
    QTest::newRow("ComboBoxFrameWidth") << int(QStyle::PM_ComboBoxFrameWidth) << 1;
    QTest::newRow("TitleBarHeight") << int(QStyle::PM_TitleBarHeight) << 36;
    QTest::newRow("TitleBarButtonSize") << int(QStyle::PM_TitleBarButtonSize) << 28;
    QTest::newRow("ToolBarSeparatorExtent") << int(QStyle::PM_ToolBarSeparatorExtent) << 13;
    QTest::newRow("IndicatorWidth") << int(QStyle::PM_IndicatorWidth) << 21;
    QTest::newRow("SmallIconSize") << int(QStyle::PM_SmallIconSize) << 24;
    QTest::newRow("TreeViewIndentation") << int(QStyle::PM_TreeViewIndentation) << 18;
    // pixelMetrics() passes no style option, so this row fixes the answer for a missing one: -1
    // rather than a length.
    QTest::newRow("TabBarTabHSpace without option") << int(QStyle::PM_TabBarTabHSpace) << -1;
    QTest::newRow("DefaultFrameWidth") << int(QStyle::PM_DefaultFrameWidth) << 1;
    QTest::newRow("SpinBoxFrameWidth") << int(QStyle::PM_SpinBoxFrameWidth) << 1;
    QTest::newRow("ButtonShiftVertical") << int(QStyle::PM_ButtonShiftVertical) << 1;
}

void TestNimbralStyleDpi144::pixelMetrics()
{
    QFETCH(int, metric);
    QFETCH(int, expected);
    NimbralStyle style;
    QCOMPARE(style.pixelMetric(QStyle::PixelMetric(metric)), expected);
}

void TestNimbralStyleDpi144::unscaledLengthsStayPut()
{
    NimbralStyle style;
    // 6 * 1.5 = 9.0 shows that the factor is in force, so the unscaled results below cannot come
    // from a plain factor of 1.
    QCOMPARE(Nimbral::dpiScaled(6), 9.0);

    // The dock title inset is 4 pixels at any DPI.
    class Exposed : public NimbralStyle {
    public:
        // The qualified call skips virtual dispatch and gives QCommonStyle's rectangle without
        // NimbralStyle's change, which is the baseline for the comparison below.
        QRect common(const QStyleOption* o) const
        {
            return QCommonStyle::subElementRect(SE_DockWidgetTitleBarText, o, nullptr);
        }
    } exposed;
    QStyleOptionDockWidget dock;
    dock.rect = QRect(0, 0, 30, 200);
    dock.verticalTitleBar = true;
    dock.title = QStringLiteral("Dock");
    dock.fontMetrics = QFontMetrics(QApplication::font());
    // Only the bottom edge of the vertical title moves, up by 4. An inset that followed the factor
    // would be 6 and fail here.
    QCOMPARE(exposed.subElementRect(QStyle::SE_DockWidgetTitleBarText, &dock),
        exposed.common(&dock).adjusted(0, 0, 0, -4));

    // Menu metrics scale only the frame thickness.
    const Nimbral::MenuItemMetrics m = Nimbral::MenuItemMetrics::ofFontHeight(15);
    // Two pixels above and two below a font height of 15 give 15 + 2 * 2 = 19.
    QCOMPARE(m.frameThickness, 1);
    QCOMPARE(m.totalHeight, 15 + 2 * (1 + 1));
}

void TestNimbralStyleDpi144::splitterGripScales()
{
    NimbralStyle style;
    QStyleOption opt;
    // A width of 9 gives columns 0 to 8, so column 4, sampled below, is the middle one.
    opt.rect = QRect(0, 0, 9, 200);
    opt.state = QStyle::State_Horizontal;
    QImage img(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // On a fully transparent image, a non-zero alpha can only come from the style's painting.
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        style.drawControl(QStyle::CE_Splitter, &opt, &p);
    }
    // A 37-pixel grip, one pixel wide plus its outline.
    int rows = 0;
    for (int y = 0; y < img.height(); ++y)
        rows += qAlpha(img.pixel(4, y)) != 0;
    QCOMPARE(rows, 37);
}

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // The override has to precede the first length the process asks for, or the expected values
    // above would be compared at another factor.
    Nimbral::overrideDpiFactorForTests(1.5);
    // Qt needs this attribute set before the QApplication exists. It holds font sizes to 96 DPI
    // whatever the screen reports.
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    TestNimbralStyleDpi144 test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_nimbralstyle_dpi144

#include "tst_nimbralstyle_dpi144.moc"
