// Complex controls, menus, title bars and dials of the program's style.

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QGroupBox>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTableView>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/TestMain.h"
#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"
#include "toolkit/nimbraltestutil.h"

namespace tst_nimbralcomplex {
namespace {

using namespace SwatchColors;
using namespace NimbralTest;

namespace {

// A font whose line height is exactly h pixels, if the installed fonts have one.
bool fontOfHeight(int h, QFont* out)
{
    QFont f = QApplication::font();
    // Tries 6 to 39 pixels in rising order and takes the first match, because a font's line height
    // differs from its pixel size and depends on the family.
    for (int px = 6; px < 40; ++px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).height() == h) {
            *out = f;
            return true;
        }
    }
    // The caller's font is left untouched here, so the result must be checked before the font is
    // used, as menuSizes does by skipping.
    return false;
}

// Replaces two metrics with values that differ from the wrapped style's own. A rectangle that
// follows them proves that the wrapped style asks its proxy for metrics and not itself.
class MetricProxy : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override
    {
        if (m == PM_ComboBoxFrameWidth)
            return 3;
        if (m == PM_SliderThickness)
            return 9;
        return QProxyStyle::pixelMetric(m, o, w);
    }
};

} // namespace

// Most slots call the style directly with hand-filled options and compare rectangles, sizes or
// single pixels, which needs no visible window. The last two use real widgets, to show that the
// same geometry serves mouse clicks and that common widgets can be painted. Slots with a _data
// partner run once per row.
class TestNimbralComplex : public QObject {
    Q_OBJECT
private slots:
    void spinBoxRects_data();
    void spinBoxRects();
    void comboBoxRects();
    void sliderRects();
    void groupBoxRects();
    void rectsGoThroughProxy();
    void titleBarRects_data();
    void titleBarRects();

    void spinBoxPainting();
    void scrollBarPainting();
    void sliderAndComboPainting();
    void sliderTicks_data();
    void sliderTicks();
    void titleBarCaption();

    void menuItemMetrics_data();
    void menuItemMetrics();
    void menuSizes();
    void comboPopupUsesMenuFont();
    void menuPainting();
    void menuBarRuler();

    void dialNotches();
    void dialHandle();

    void clicksLandOnSpinButtons_data();
    void clicksLandOnSpinButtons();
    void everyStandardWidgetPaints();
};

// The four numbers of rectOf are left, top, right and bottom, all inclusive. With a frame the two
// buttons share rows 1 to 22, 11 rows each; without one they share rows 0 to 23, 12 rows each, and
// start one column further right.
void TestNimbralComplex::spinBoxRects_data()
{
    QTest::addColumn<bool>("frame");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("symbols");
    QTest::addColumn<QRect>("up");
    QTest::addColumn<QRect>("down");
    QTest::addColumn<QRect>("edit");
    const int L = Qt::LeftToRight, R = Qt::RightToLeft;
    const int arrows = QAbstractSpinBox::UpDownArrows, none = QAbstractSpinBox::NoButtons;
    QTest::newRow("framed") << true << L << arrows << rectOf(85, 1, 100, 11) << rectOf(85, 12, 100, 22)
                            << rectOf(1, 1, 84, 22);
    // Right to left mirrors a column x to 99 - x, so the buttons' 85 to 100 become -1 to 14 and
    // the field's 1 to 84 become 15 to 98.
    QTest::newRow("framed rtl") << true << R << arrows << rectOf(-1, 1, 14, 11) << rectOf(-1, 12, 14, 22)
                                << rectOf(15, 1, 98, 22);
    QTest::newRow("frameless") << false << L << arrows << rectOf(86, 0, 101, 11) << rectOf(86, 12, 101, 23)
                               << rectOf(0, 0, 85, 23);
    // Without buttons both button rectangles are null and the field takes all the space inside the
    // frame.
    QTest::newRow("no buttons") << true << L << none << QRect() << QRect() << rectOf(1, 1, 98, 22);
}

void TestNimbralComplex::spinBoxRects()
{
    QFETCH(bool, frame);
    QFETCH(int, direction);
    QFETCH(int, symbols);
    QFETCH(QRect, up);
    QFETCH(QRect, down);
    QFETCH(QRect, edit);
    NimbralStyle style;
    QStyleOptionSpinBox opt;
    // Inclusive edges make this 100 by 24, the size that clicksLandOnSpinButtons gives its real
    // spin box.
    opt.rect = rectOf(0, 0, 99, 23);
    opt.frame = frame;
    opt.direction = Qt::LayoutDirection(direction);
    opt.buttonSymbols = QAbstractSpinBox::ButtonSymbols(symbols);
    QCOMPARE(style.subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp), up);
    QCOMPARE(style.subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxDown), down);
    QCOMPARE(style.subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField), edit);
    QCOMPARE(style.subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxFrame), opt.rect);
}

void TestNimbralComplex::comboBoxRects()
{
    NimbralStyle style;
    QStyleOptionComboBox opt;
    opt.rect = rectOf(0, 0, 119, 23);
    opt.frame = true;
    opt.editable = false;
    // A read-only box starts its text at 5, four columns further in than the editable one below at
    // 1. Both end at 96, which leaves column 97 for the dividing line before the arrow at 98.
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField), rectOf(5, 1, 96, 22));
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow), rectOf(98, 1, 118, 22));
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxFrame), opt.rect);
    opt.editable = true;
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField), rectOf(1, 1, 96, 22));
    opt.direction = Qt::RightToLeft;
    // Mirroring maps x to 119 - x, so 98 to 118 becomes 1 to 21.
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow), rectOf(1, 1, 21, 22));
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxListBoxPopup), opt.rect);
    // A box too small for its frame has no parts; a foreign option has none either.
    opt.rect = rectOf(0, 0, 1, 1);
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow), QRect());
    QStyleOptionComplex plain;
    plain.rect = rectOf(0, 0, 119, 23);
    QCOMPARE(style.subControlRect(QStyle::CC_ComboBox, &plain, QStyle::SC_ComboBoxArrow), QRect());
}

void TestNimbralComplex::sliderRects()
{
    ExposedStyle style;
    QStyleOptionSlider opt;
    opt.rect = QRect(0, 0, 200, 30);
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.sliderPosition = opt.sliderValue = 50;
    opt.tickPosition = QSlider::NoTicks;
    // The common rectangles supply the position and length along the slider. The style's own work,
    // checked below, is the placement and thickness across it.
    const QRect baseGroove = style.commonRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove);
    const QRect baseHandle = style.commonRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle);
    // The groove is 7 thick and centred; the handle 15 × 15 on the same centre line.
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove),
        QRect(baseGroove.x(), 11, baseGroove.width(), 7));
    // The centre line of a height of 30 is row 14, so the groove starts at 14 - 3 = 11 and the
    // handle at 14 - 7 = 7.
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle), QRect(baseHandle.x(), 7, 15, 15));
    opt.tickPosition = QSlider::TicksAbove;
    // Ticks on one side push groove and handle 4 pixels away from them: 11 becomes 15 and 7
    // becomes 11. Ticks on both sides cancel out, so the handle returns to 7.
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove).y(), 15);
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle).y(), 11);
    opt.tickPosition = QSlider::TicksBothSides;
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle).y(), 7);

    opt.orientation = Qt::Vertical;
    opt.rect = QRect(0, 0, 30, 200);
    opt.tickPosition = QSlider::TicksBelow;
    const QRect vHandle = style.commonRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle);
    // A vertical slider applies the same rule to x. TicksBelow puts the ticks on the right, so the
    // shift is 4 to the left: 14 - 7 - 4 = 3 for the handle and 7 for the groove.
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle),
        QRect(14 - 7 - 4, vHandle.y(), 15, 15));
    QCOMPARE(style.subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove).x(), 14 - 3 - 4);
}

void TestNimbralComplex::groupBoxRects()
{
    NimbralStyle style;
    QStyleOptionGroupBox opt;
    opt.rect = QRect(0, 0, 200, 100);
    opt.fontMetrics = QFontMetrics(QApplication::font());
    opt.text = QStringLiteral("Group");
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxCheckBox;
    opt.textAlignment = Qt::AlignLeft;
    // Sizes are derived from the font in use instead of fixed numbers, so the test does not depend
    // on which fonts are installed.
    const int fh = opt.fontMetrics.height();
    const int tw = opt.fontMetrics.size(Qt::TextBypassShaping, opt.text).width();
    // The gap after the indicator is a third of the font height, rounded down: a height of 15
    // gives 15 + 5 = 20 as the label's start.
    const int check = fh + fh / 3; // indicators are one font height square
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox), QRect(0, 0, fh, fh));
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel), QRect(check, 0, tw, fh));
    opt.textAlignment = Qt::AlignHCenter;
    // Indicator, gap and label are centred as one block, so the label sits one check width to the
    // right of the block's start.
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel).x(),
        (200 - check - tw) / 2 + check);
    opt.textAlignment = Qt::AlignRight | Qt::AlignTop;
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox).x(), 200 - check - tw);
    opt.direction = Qt::RightToLeft;
    opt.textAlignment = Qt::AlignLeft;
    // AlignLeft means the leading side here, so right to left puts the indicator against the right
    // edge.
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox), QRect(200 - fh, 0, fh, fh));

    // The title row is at least 14 high and is followed by a quarter of the font height. For a
    // font height of 15 that is 15 + 3 = 18, so the frame starts at row 18 and the contents one
    // pixel inside it.
    const int top = std::max(14, fh) + int(0.25 * fh);
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame), rectOf(0, top, 199, 99));
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents), rectOf(1, top + 1, 198, 98));
    // With neither frame, label nor indicator requested there is nothing to make room for, and the
    // contents fill the whole box.
    opt.subControls = QStyle::SC_GroupBoxContents;
    QCOMPARE(style.subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents), opt.rect);
}

void TestNimbralComplex::rectsGoThroughProxy()
{
    // QProxyStyle takes ownership of the style it is given, so the bare new is not a leak.
    MetricProxy proxy(new NimbralStyle);
    QStyleOptionComboBox combo;
    combo.rect = rectOf(0, 0, 119, 23);
    combo.frame = true;
    combo.editable = true;
    // A frame of 3 leaves 3 to 116 across and 3 to 20 down. The field ends at the inner right edge
    // less the inner height, 116 - 18 = 98; with the usual frame of 1 the same sum is 118 - 22 =
    // 96, as in comboBoxRects.
    QCOMPARE(proxy.subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxEditField, nullptr),
        rectOf(3, 3, 116 - 18, 20));
    QStyleOptionSlider slider;
    slider.rect = QRect(0, 0, 200, 30);
    slider.orientation = Qt::Horizontal;
    slider.maximum = 100;
    // The handle is 15 high with the style's own thickness, so 9 can have come just from the
    // proxy.
    QCOMPARE(proxy.subControlRect(QStyle::CC_Slider, &slider, QStyle::SC_SliderHandle, nullptr).height(), 9);
}

void TestNimbralComplex::titleBarRects_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("subControl");
    QTest::addColumn<QRect>("expected");
    const int sys = Qt::WindowSystemMenuHint | Qt::WindowTitleHint;
    const int minmax = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    const int shade = Qt::WindowShadeButtonHint;
    const int normal = Qt::WindowNoState, minimized = Qt::WindowMinimized;
    // Buttons are 18 wide and 20 apart, counted from the right: close at 276, maximize at 256,
    // minimize at 236.
    QTest::newRow("close") << (sys | minmax) << normal << int(QStyle::SC_TitleBarCloseButton) << QRect(276, 3, 18, 18);
    QTest::newRow("max") << (sys | minmax) << normal << int(QStyle::SC_TitleBarMaxButton) << QRect(256, 3, 18, 18);
    QTest::newRow("min") << (sys | minmax) << normal << int(QStyle::SC_TitleBarMinButton) << QRect(236, 3, 18, 18);
    QTest::newRow("sysmenu") << (sys | minmax) << normal << int(QStyle::SC_TitleBarSysMenu) << QRect(5, 3, 18, 18);
    // The label starts 20 in, after the system menu, and gives up 20 on the right for each of the
    // three buttons: 299 - 60 = 239.
    QTest::newRow("label") << (sys | minmax) << normal << int(QStyle::SC_TitleBarLabel) << rectOf(20, 0, 299 - 60, 23);
    // Shade takes the place next to close and pushes the others one step left, so minimize moves
    // from 236 to 216.
    QTest::newRow("shade") << (sys | minmax | shade) << normal << int(QStyle::SC_TitleBarShadeButton)
                           << QRect(256, 3, 18, 18);
    QTest::newRow("min with shade") << (sys | minmax | shade) << normal << int(QStyle::SC_TitleBarMinButton)
                                    << QRect(216, 3, 18, 18);
    // Minimized: Normal and Unshade take the places of Minimize and Shade.
    QTest::newRow("unshade") << (sys | minmax | shade) << minimized << int(QStyle::SC_TitleBarUnshadeButton)
                             << QRect(256, 3, 18, 18);
    QTest::newRow("normal") << (sys | minmax | shade) << minimized << int(QStyle::SC_TitleBarNormalButton)
                            << QRect(216, 3, 18, 18);
    // Without the system menu hint the close button takes no place: the label starts at 0 and
    // gives up 2 * 20, and minimize moves right from 236 to 256.
    QTest::newRow("no sysmenu label") << (int(Qt::WindowTitleHint) | minmax) << normal << int(QStyle::SC_TitleBarLabel)
                                      << rectOf(0, 0, 299 - 40, 23);
    QTest::newRow("no sysmenu min") << (int(Qt::WindowTitleHint) | minmax) << normal
                                    << int(QStyle::SC_TitleBarMinButton) << QRect(256, 3, 18, 18);
}

void TestNimbralComplex::titleBarRects()
{
    QFETCH(int, flags);
    QFETCH(int, state);
    QFETCH(int, subControl);
    QFETCH(QRect, expected);
    ExposedStyle style;
    QStyleOptionTitleBar opt;
    opt.rect = QRect(0, 0, 300, 24);
    opt.titleBarFlags = Qt::WindowFlags(flags);
    opt.titleBarState = state;
    QCOMPARE(style.subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SubControl(subControl)), expected);
    // In that case the close button's rectangle must equal the one from the common style instead
    // of a place in the row.
    if (!(flags & Qt::WindowSystemMenuHint)) {
        QCOMPARE(style.subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarCloseButton),
            style.commonRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarCloseButton));
    }
}

void TestNimbralComplex::spinBoxPainting()
{
    NimbralStyle style;
    QStyleOptionSpinBox opt;
    opt.rect = rectOf(0, 0, 99, 23);
    opt.palette = testPalette();
    opt.frame = true;
    // Sunken applies to the active sub-control alone, so the up button is pressed while the down
    // button keeps its normal face.
    opt.state = QStyle::State_Enabled | QStyle::State_Sunken;
    opt.activeSubControls = QStyle::SC_SpinBoxUp;
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled;
    opt.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    const QImage img = complexControl(style, QStyle::CC_SpinBox, opt, QSize(100, 24));
    QCOMPARE(at(img, 0, 0), sc(Outline));
    QCOMPARE(at(img, 40, 12), sc(Base));
    QCOMPARE(at(img, 85, 12), sc(Outline)); // the line between field and buttons
    // Both samples lie near the buttons' left edge, clear of the arrows: row 3 in the upper
    // button, row 20 in the lower.
    QCOMPARE(at(img, 87, 3), sc(ButtonPressed));
    QCOMPARE(at(img, 87, 20), sc(Button));
    // Stepping down is disabled: its arrow uses the disabled indicator colour.
    QVERIFY(countColor(img, sc(Indicator)) > 0);
    QVERIFY(countColor(img, sc(IndicatorDisabled)) > 0);
    QCOMPARE(at(img, 99, 12), sc(Outline));
}

void TestNimbralComplex::scrollBarPainting()
{
    ExposedStyle style;
    QStyleOptionSlider opt;
    opt.rect = QRect(0, 0, 200, 14);
    opt.palette = testPalette();
    opt.orientation = Qt::Horizontal;
    opt.minimum = 0;
    opt.maximum = 100;
    opt.pageStep = 20;
    opt.sliderPosition = opt.sliderValue = 50;
    opt.subControls = QStyle::SC_All;
    opt.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    // The lambda captures opt by reference, so later changes to the state or range take effect at
    // the next call.
    auto paint = [&] { return complexControl(style, QStyle::CC_ScrollBar, opt, QSize(200, 14)); };
    QImage img = paint();
    const QRect groove = style.subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove);
    const QRect s = style.subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider);
    // Samples are taken up to five pixels left of the slider, and this makes sure that they still
    // fall in the groove.
    QVERIFY(s.left() - groove.left() > 8);
    const int midY = (s.top() + s.bottom()) / 2;
    QCOMPARE(at(img, groove.left() + 2, groove.top()), sc(Outline));
    QCOMPARE(at(img, groove.left() + 4, groove.top() + 1), testSwatch().gutterShadows[0]);
    QCOMPARE(at(img, groove.left() + 5, midY), sc(Gutter));
    // The slider's shadow fades away from it.
    QCOMPARE(at(img, s.left() - 2, midY), testSwatch().gutterShadows[0]);
    // Going outwards from the slider come its outline at 1, the three shadow shades at 2, 3 and 4,
    // and the plain gutter from 5. The outline lies outside the slider's own rectangle, and the
    // shading on the right mirrors the left.
    QCOMPARE(at(img, s.left() - 3, midY), testSwatch().gutterShadows[1]);
    QCOMPARE(at(img, s.left() - 4, midY), testSwatch().gutterShadows[2]);
    QCOMPARE(at(img, s.left() - 5, midY), sc(Gutter));
    QCOMPARE(at(img, s.right() + 2, midY), testSwatch().gutterShadows[0]);
    QCOMPARE(at(img, s.left() + 5, midY), sc(Button));
    QCOMPARE(at(img, s.left() - 1, midY), sc(Outline));

    // Disabled: a flat gutter, no shadows, arrows still in the indicator colour.
    opt.state = QStyle::State_Horizontal;
    img = paint();
    QCOMPARE(at(img, groove.left() + 1, groove.top() + 1), sc(GutterDisabled));
    QCOMPARE(at(img, s.left() - 2, midY), sc(GutterDisabled));
    QVERIFY(countColor(img, sc(Indicator)) > 0);

    // An empty range: window-coloured slider and disabled arrows.
    opt.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    opt.maximum = 0;
    opt.sliderPosition = opt.sliderValue = 0;
    img = paint();
    // The slider's size depends on the range, so its rectangle is asked for again; midY still
    // holds because the bar's height has not changed.
    const QRect s0 = style.subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider);
    QCOMPARE(at(img, (s0.left() + s0.right()) / 2, midY), sc(Window));
    // With nothing to scroll, neither arrow may keep the enabled colour, so the count must be
    // exactly zero and not merely smaller.
    QCOMPARE(countColor(img, sc(Indicator)), 0);
    QVERIFY(countColor(img, sc(IndicatorDisabled)) > 0);
}

void TestNimbralComplex::sliderAndComboPainting()
{
    NimbralStyle style;
    QStyleOptionSlider slider;
    slider.rect = QRect(0, 0, 200, 30);
    slider.palette = testPalette();
    slider.orientation = Qt::Horizontal;
    slider.maximum = 100;
    slider.tickInterval = 50;
    slider.tickPosition = QSlider::TicksBelow;
    slider.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle | QStyle::SC_SliderTickmarks;
    slider.state = QStyle::State_Enabled;
    QImage img = complexControl(style, QStyle::CC_Slider, slider, QSize(200, 30));
    const int len = style.pixelMetric(QStyle::PM_SliderLength);
    // Three ticks: the ends one pixel from the edge, the middle two.
    QCOMPARE(at(img, len / 2, 28), sc(Outline));
    QCOMPARE(at(img, len / 2, 29).alpha(), 0);
    // A tick lines up with the centre of the handle at that value. The handle's left edge travels
    // over 200 - len pixels, so half a handle length is added to it.
    const int mid = QStyle::sliderPositionFromValue(0, 100, 50, 200 - len) + len / 2;
    QCOMPARE(at(img, mid, 27), sc(Outline));
    QCOMPARE(at(img, mid, 28).alpha(), 0);
    const QRect handle = style.subControlRect(QStyle::CC_Slider, &slider, QStyle::SC_SliderHandle);
    QCOMPARE(at(img, handle.center().x(), handle.center().y()), sc(Button));
    // The handle's outermost column is outline, so the light inner edge is found one pixel in.
    QCOMPARE(at(img, handle.left() + 1, handle.center().y()), sc(ButtonSpecular));

    QStyleOptionComboBox combo;
    combo.rect = rectOf(0, 0, 119, 23);
    combo.palette = testPalette();
    combo.frame = true;
    combo.editable = true;
    combo.subControls = QStyle::SC_All;
    combo.state = QStyle::State_Enabled;
    img = complexControl(style, QStyle::CC_ComboBox, combo, QSize(120, 24));
    // Column 97 is the dividing line that the rectangles leave free, and 98 is the light first
    // column of the arrow button.
    QCOMPARE(at(img, 97, 12), sc(Outline));
    QCOMPARE(at(img, 98, 12), sc(ButtonSpecular));
    QVERIFY(countColor(img, sc(Indicator)) > 0);
}

void TestNimbralComplex::sliderTicks_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("pageStep");
    QTest::addColumn<QVector<int>>("values");
    const QVector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // From 9 the next step would be 12, two past the maximum, so the row ends without a tick at
    // 10.
    QTest::newRow("every third") << 10 << 3 << 5 << QVector<int>{0, 3, 6, 9};
    // The step after 10 lands one past the end, but must not add a second tick at 10.
    QTest::newRow("every value once") << 10 << 1 << 5 << all;
    // An interval of 0 falls back to the single step, which sliderTicks sets to 1.
    QTest::newRow("single step") << 10 << 0 << 5 << all;
    // A step landing exactly one past the maximum is drawn at the maximum, so 0 + 11 gives a tick
    // at 10.
    QTest::newRow("step just past the end") << 10 << 11 << 5 << QVector<int>{0, 10};
    // A single step of 1 would crowd 1001 ticks into 200 pixels, so the page step of 250 is used
    // instead.
    QTest::newRow("too fine: page step") << 1000 << 0 << 250 << QVector<int>{0, 250, 500, 750, 1000};
}

void TestNimbralComplex::sliderTicks()
{
    QFETCH(int, maximum);
    QFETCH(int, interval);
    QFETCH(int, pageStep);
    QFETCH(QVector<int>, values);
    NimbralStyle style;
    QStyleOptionSlider slider;
    prepare(slider, QRect(0, 0, 200, 30));
    slider.orientation = Qt::Horizontal;
    slider.minimum = 0;
    slider.maximum = maximum;
    slider.singleStep = 1;
    slider.pageStep = pageStep;
    slider.tickInterval = interval;
    slider.tickPosition = QSlider::TicksBelow;
    slider.subControls = QStyle::SC_SliderTickmarks;
    // Ticks on the same value would paint the same pixels: count strokes instead.
    LineRecorder device(QSize(200, 30));
    {
        // The inner scope ends the painter before the recorded lines are read.
        QPainter p(&device);
        style.drawComplexControl(QStyle::CC_Slider, &slider, &p);
    }
    const int len = style.pixelMetric(QStyle::PM_SliderLength);
    QCOMPARE(device.lines().size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        const int x = QStyle::sliderPositionFromValue(0, maximum, values[i], 200 - len) + len / 2;
        const bool end = values[i] == 0 || values[i] == maximum;
        // Strokes run from near the bottom edge up to row 25. Those at the two ends of the range
        // start at 28, the others at 27, so the ends are one pixel longer.
        QCOMPARE(device.lines()[i], QLineF(x, 29 - (end ? 1 : 2), x, 25));
    }
}

void TestNimbralComplex::titleBarCaption()
{
    NimbralStyle style;
    QStyleOptionTitleBar opt;
    opt.rect = QRect(0, 0, 300, 24);
    opt.palette = testPalette();
    opt.titleBarFlags = Qt::WindowTitleHint;
    opt.subControls = QStyle::SC_TitleBarLabel;
    opt.text = QStringLiteral("MMMM Window");
    opt.state = QStyle::State_Enabled;
    auto paint = [&] { return complexControl(style, QStyle::CC_TitleBar, opt, QSize(300, 24)); };
    QImage img = paint();
    QCOMPARE(at(img, 150, 20), QColor(0xe0, 0xe0, 0xe0)); // inactive: window fill
    // Below the light top line, no white: the caption is drawn once, in the text colour.
    QCOMPARE(countColor(img.copy(0, 2, 300, 22), Qt::white), 0);
    QVERIFY(countColor(img, QColor(0x20, 0x20, 0x20)) > 0);
    // The active look is chosen by titleBarState, not by opt.state, which stays the same for both
    // paintings.
    opt.titleBarState = QStyle::State_Active;
    img = paint();
    QCOMPARE(at(img, 150, 20), QColor(0x30, 0x70, 0xc0));
    QVERIFY(countColor(img, Qt::white) > 0);
    // The active bar's top row is a darker shade of its fill. It is sampled at x 10 because the
    // rounded corner leaves x 2 transparent.
    QCOMPARE(at(img, 10, 0).rgb(), QColor(0x30, 0x70, 0xc0).darker(180).rgb());
    QCOMPARE(at(img, 2, 0).alpha(), 0); // rounded top corners
}

void TestNimbralComplex::menuItemMetrics_data()
{
    QTest::addColumn<int>("h");
    QTest::addColumn<QVector<int>>("expected");
    // Values follow the order of the got list in menuItemMetrics. The last one is the font height
    // plus both margins and two frame lines: 15 + 1 + 1 + 2 = 19, and 17 + 2 + 2 + 2 = 23.
    QTest::newRow("15") << 15 << QVector<int>{15, 1, 3, 10, 3, 1, 1, 7, 3, 5, 22, 10, 5, 11, 19};
    QTest::newRow("17") << 17 << QVector<int>{17, 1, 4, 11, 4, 2, 2, 8, 4, 5, 25, 11, 6, 11, 23};
    // A height of 0 must still give usable numbers: the separator keeps 1 pixel, and the total is
    // the two frame lines.
    QTest::newRow("0") << 0 << QVector<int>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
}

void TestNimbralComplex::menuItemMetrics()
{
    QFETCH(int, h);
    QFETCH(QVector<int>, expected);
    const Nimbral::MenuItemMetrics m = Nimbral::MenuItemMetrics::ofFontHeight(h);
    const QVector<int> got{m.fontHeight, m.frameThickness, m.leftMargin, m.rightMarginForText, m.rightMarginForArrow,
        m.topMargin, m.bottomMargin, m.checkWidth, m.checkRightSpace, m.iconRightSpace, m.mnemonicSpacing,
        m.arrowSpacing, m.arrowWidth, m.separatorHeight, m.totalHeight};
    QCOMPARE(got, expected);
}

void TestNimbralComplex::menuSizes()
{
    QFont font;
    // The expected sizes are worked out from the metrics for a height of 15, so another font
    // cannot be used in its place.
    if (!fontOfHeight(15, &font))
        QSKIP("no installed font is 15 pixels high");
    ExposedStyle style;
    QStyleOptionMenuItem item;
    item.fontMetrics = QFontMetrics(font);
    item.menuItemType = QStyleOptionMenuItem::Normal;
    item.text = QStringLiteral("Item");
    const QSize c(50, 15);
    // A width of 50 grows by 2 for the frame, 3 for the left margin, 7 + 3 for the check column
    // and 10 for the right margin, which makes 75.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, c), QSize(75, 19));
    item.text = QStringLiteral("Item\tCtrl+I");
    // A tab in the text adds the mnemonic spacing of 22: 75 + 22 = 97. The shortcut's own width is
    // not added here.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, c), QSize(97, 19));
    item.text = QStringLiteral("Item");
    item.menuItemType = QStyleOptionMenuItem::SubMenu;
    // A submenu replaces the right text margin of 10 by arrow spacing 10, arrow width 5 and right
    // arrow margin 3, so 75 becomes 83.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, c), QSize(83, 19));
    item.menuItemType = QStyleOptionMenuItem::Normal;
    QPixmap pm(8, 8);
    pm.fill(Qt::red);
    item.icon = QIcon(pm);
    // An icon makes the item 20 wider than the plain 75, although the pixmap itself is 8 wide.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, c), QSize(95, 19));
    item.menuItemType = QStyleOptionMenuItem::Separator;
    item.icon = QIcon();
    // A separator gets the same 25 of horizontal padding but takes its height of 11 from the
    // metrics, whatever height is passed in.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(0, 0)), QSize(25, 11));
    QStyleOption notAnItem;
    // An option of another type carries no menu data, so the size comes back unchanged.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &notAnItem, c), c);

    QStyleOptionMenuItem barItem;
    barItem.fontMetrics = QFontMetrics(font);
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuBarItem, &barItem, QSize(30, 15)), QSize(30 + 14, 15 + 1 + 4));

    QMenu menu;
    menu.addAction(QStringLiteral("One"));
    QStyleOption menuOpt;
    menuOpt.fontMetrics = QFontMetrics(font);
    QCOMPARE(style.sizeFromContents(QStyle::CT_Menu, &menuOpt, QSize(100, 50), &menu),
        style.commonSize(QStyle::CT_Menu, &menuOpt, QSize(100, 50), &menu));
    menu.addSeparator();
    // The option and contents are the same as before; the added separator alone raises the height
    // from 50 to 55. That is why the menu has to be passed as the widget.
    QCOMPARE(style.sizeFromContents(QStyle::CT_Menu, &menuOpt, QSize(100, 50), &menu), QSize(100, 55));
}

void TestNimbralComplex::comboPopupUsesMenuFont()
{
    NimbralStyle style;
    QFont menuFont = QApplication::font();
    menuFont.setPixelSize(30);
    // This font is application-wide state, and it is set back at the end so that later tests do
    // not measure with 30 pixels.
    QApplication::setFont(menuFont, "QMenu");
    const int menuHeight = QFontMetrics(QApplication::font("QMenu")).height();
    QComboBox combo;
    QStyleOptionMenuItem item;
    item.fontMetrics = QFontMetrics(QApplication::font());
    item.menuItemType = QStyleOptionMenuItem::Normal;
    const int expected = Nimbral::MenuItemMetrics::ofFontHeight(menuHeight).totalHeight;
    // The option carries the ordinary application font, so a height that fits the 30 pixel font
    // shows that the QMenu font was used in its place.
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(10, 10), &combo).height(), expected);
    // A combo box with a font of its own measures with the option's font.
    combo.setFont(QApplication::font());
    QCOMPARE(style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(10, 10), &combo).height(),
        Nimbral::MenuItemMetrics::ofFontHeight(item.fontMetrics.height()).totalHeight);
    QApplication::setFont(QApplication::font(), "QMenu");
}

void TestNimbralComplex::menuPainting()
{
    NimbralStyle style;
    QStyleOptionMenuItem sep;
    sep.rect = QRect(0, 0, 100, 11);
    sep.palette = testPalette();
    sep.menuItemType = QStyleOptionMenuItem::Separator;
    QImage img = control(style, QStyle::CE_MenuItem, sep, QSize(100, 11));
    // Exactly 100 pixels in a width of 100 means one full line and no more; the next check places
    // it in the middle row, 11 / 2 = 5.
    QCOMPARE(countColor(img, sc(SoftOutline)), 100);
    QCOMPARE(at(img, 50, 5), sc(SoftOutline));

    QStyleOptionMenuItem item;
    item.rect = QRect(0, 0, 120, 21);
    item.palette = testPalette();
    item.fontMetrics = QFontMetrics(QApplication::font());
    item.menuItemType = QStyleOptionMenuItem::SubMenu;
    item.text = QStringLiteral("Item");
    item.checkType = QStyleOptionMenuItem::NonExclusive;
    item.checked = true;
    item.state = QStyle::State_Enabled | QStyle::State_Selected;
    auto paint = [&] { return control(style, QStyle::CE_MenuItem, item, QSize(120, 21)); };
    img = paint();
    QCOMPARE(at(img, 0, 0), sc(Highlight));
    QVERIFY(countColor(img, Qt::white) > 0); // check, text and arrow in highlighted text
    item.state |= QStyle::State_Sunken;
    // Pressing swaps the bar's fill for the focus outline colour.
    QCOMPARE(at(paint(), 0, 0), sc(FocusOutline));
    // Selected but disabled is not active: no bar.
    item.state = QStyle::State_Selected;
    img = paint();
    QCOMPARE(at(img, 0, 0).alpha(), 0);
    QVERIFY(countColor(img, sc(Indicator)) > 0); // the submenu arrow
}

void TestNimbralComplex::menuBarRuler()
{
    NimbralStyle style;
    QMenuBar bar;
    QStyleOptionMenuItem opt;
    opt.rect = QRect(0, 0, 60, 20);
    opt.palette = testPalette();
    opt.fontMetrics = QFontMetrics(QApplication::font());
    opt.text = QStringLiteral("File");
    opt.state = QStyle::State_Enabled | QStyle::State_Selected;
    // The menu bar is passed along because the ruler can be switched off by a property on the
    // widget.
    auto paint = [&](QStyle::ControlElement ce) { return control(style, ce, opt, QSize(60, 20), &bar); };
    // Selected but neither sunken nor focused: painted like any other item.
    QImage img = paint(QStyle::CE_MenuBarItem);
    QCOMPARE(at(img, 2, 2), sc(Window));
    // The ruler is the bottom row. Items and the empty area both draw it, so it continues past the
    // last item.
    QCOMPARE(at(img, 30, 19), sc(SoftOutline));
    img = paint(QStyle::CE_MenuBarEmptyArea);
    QCOMPARE(at(img, 30, 19), sc(SoftOutline));
    QCOMPARE(at(img, 30, 5), sc(Window));
    opt.state |= QStyle::State_Sunken;
    img = paint(QStyle::CE_MenuBarItem);
    QCOMPARE(at(img, 2, 2), sc(Highlight));
    // The highlight of an opened item covers the ruler as well.
    QCOMPARE(at(img, 30, 19), sc(Highlight));

    bar.setProperty(Nimbral::Tweak::menubar_no_ruler, true);
    opt.state = QStyle::State_Enabled;
    QCOMPARE(at(paint(QStyle::CE_MenuBarItem), 30, 19), sc(Window));
    // Without the ruler the empty area has nothing to draw and leaves its pixels untouched, while
    // an item still fills with the window colour.
    QVERIFY(!anyPainted(paint(QStyle::CE_MenuBarEmptyArea)));
    // The property has to be true: setting it to false acts as if it were unset, and a null widget
    // counts as unset too.
    bar.setProperty(Nimbral::Tweak::menubar_no_ruler, false);
    QCOMPARE(at(paint(QStyle::CE_MenuBarItem), 30, 19), sc(SoftOutline));
    QVERIFY(!Nimbral::hasTweakTrue(nullptr, Nimbral::Tweak::menubar_no_ruler));
    // Dynamic properties are matched by name, so changing this string would silently cut off
    // widgets that set it as text.
    QCOMPARE(QByteArray(Nimbral::Tweak::menubar_no_ruler), QByteArray("_nimbral_menubar_no_ruler"));
}

void TestNimbralComplex::dialNotches()
{
    QStyleOptionSlider dial;
    dial.rect = QRect(0, 0, 100, 100);
    dial.minimum = 0;
    dial.maximum = 100;
    dial.tickInterval = 10;
    dial.pageStep = 50;
    const QVector<QPointF> lines = Nimbral::calcLines(&dial);
    // The result holds two points per notch. 0 to 100 in steps of 10 makes 11 notches, hence 22
    // points.
    QCOMPARE(lines.size(), 22);
    QVector<int> longOnes;
    for (int i = 0; i < lines.size() / 2; ++i) {
        const QLineF l(lines[2 * i], lines[2 * i + 1]);
        // The small tolerance absorbs rounding in the computed end points.
        if (l.length() > 8.0 - 1e-9) // long lines are big = 8 for a radius of 50
            longOnes << i;
    }
    // Notches on multiples of the page step are long: 0, 50 and 100 are numbers 0, 5 and 10.
    QCOMPARE(longOnes, (QVector<int>{0, 5, 10}));
    // The first notch is at the lower left, the last at the lower right.
    QVERIFY(lines[1].x() < 50 && lines[1].y() > 50);
    QVERIFY(lines[21].x() > 50 && lines[21].y() > 50);

    dial.maximum = 5000;
    // A range of 5000 would need 501 notches, but the count is capped at 101.
    QCOMPARE(Nimbral::calcLines(&dial).size(), 2 * 101);
    dial.minimum = INT_MIN;
    dial.maximum = INT_MAX;
    // The full int range does not fit in an int difference, so this also shows that the span is
    // computed without overflow.
    QCOMPARE(Nimbral::calcLines(&dial).size(), 2 * 101);
    dial.tickInterval = 0;
    // An interval of 0 gives no notches at all, where a division by it would fail.
    QVERIFY(Nimbral::calcLines(&dial).isEmpty());
}

void TestNimbralComplex::dialHandle()
{
    QStyleOptionSlider dial;
    dial.rect = QRect(0, 0, 100, 100);
    // An empty range has no fraction of travel to compute, since that would divide by zero; the
    // handle is placed straight above the centre.
    dial.minimum = dial.maximum = 7;
    dial.sliderPosition = 7;
    dial.upsideDown = true;
    const QPointF top = Nimbral::calcRadialPos(&dial, 0.7);
    QCOMPARE(top.x(), 50.0);
    QVERIFY(top.y() < 50);

    // A shifted range behaves like the same travel from zero, in either direction.
    for (bool upsideDown : {true, false}) {
        for (int pos : {0, 3, 10}) {
            QStyleOptionSlider a = dial, b = dial;
            a.upsideDown = b.upsideDown = upsideDown;
            a.minimum = 0;
            a.maximum = 10;
            a.sliderPosition = pos;
            b.minimum = 10;
            b.maximum = 20;
            b.sliderPosition = pos + 10;
            // Position 3 of 0 to 10 and 13 of 10 to 20 are both 30 % of the way. An uneven
            // position is included because one in the middle would look the same in both
            // directions.
            QCOMPARE(Nimbral::calcRadialPos(&b, 0.7), Nimbral::calcRadialPos(&a, 0.7));
        }
    }

    NimbralStyle style;
    dial.minimum = 0;
    dial.maximum = 100;
    dial.sliderPosition = 0;
    dial.palette = testPalette();
    dial.subControls = QStyle::SC_DialTickmarks;
    dial.tickInterval = 10;
    dial.state = QStyle::State_Enabled;
    const QImage img = complexControl(style, QStyle::CC_Dial, dial, QSize(100, 100));
    QCOMPARE(at(img, 50, 50), QColor(0xd0, 0xd0, 0xd0)); // the disc in the button colour
    // The expected place comes from the same function and the same factor of 0.7 as the checks
    // above, so this ties the painting to the computed position.
    const QPointF h = Nimbral::calcRadialPos(&dial, 0.7);
    QCOMPARE(at(img, int(h.x()), int(h.y())), QColor(0xe0, 0xe0, 0xe0)); // the handle
}

void TestNimbralComplex::clicksLandOnSpinButtons_data()
{
    QTest::addColumn<int>("direction");
    QTest::newRow("ltr") << int(Qt::LeftToRight);
    QTest::newRow("rtl") << int(Qt::RightToLeft);
}

void TestNimbralComplex::clicksLandOnSpinButtons()
{
    QFETCH(int, direction);
    // setStyle does not take ownership, so the style is declared before the spin box and outlives
    // it.
    NimbralStyle style;
    QSpinBox spin;
    spin.setStyle(&style);
    spin.setLayoutDirection(Qt::LayoutDirection(direction));
    spin.setRange(0, 10);
    spin.resize(100, 24);
    spin.show();
    QVERIFY(QTest::qWaitForWindowExposed(&spin));
    const bool rtl = direction == Qt::RightToLeft;
    // Both columns lie inside the buttons from spinBoxRects: 93 in 85 to 100, and its mirror image
    // 99 - 93 = 6 in -1 to 14. The heights 6 and 18 used below fall in the upper and lower button.
    const int buttonX = rtl ? 6 : 93;
    QTest::mouseClick(&spin, Qt::LeftButton, {}, QPoint(buttonX, 6));
    QCOMPARE(spin.value(), 1);
    QTest::mouseClick(&spin, Qt::LeftButton, {}, QPoint(buttonX, 18));
    QCOMPARE(spin.value(), 0);
    // The edit field takes clicks without stepping.
    QTest::mouseClick(&spin, Qt::LeftButton, {}, QPoint(rtl ? 90 : 10, 12));
    QCOMPARE(spin.value(), 0);
}

void TestNimbralComplex::everyStandardWidgetPaints()
{
    // Shared by all four rounds and declared outside them, so it outlives the widgets that point
    // to it.
    NimbralStyle style;
    for (Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Each combination of direction and enabled state builds a fresh tree. What is checked is
        // that painting runs through and yields an image; no pixel is compared.
        for (bool enabled : {true, false}) {
            QWidget top;
            top.setStyle(&style);
            top.setLayoutDirection(dir);
            auto* lay = new QVBoxLayout(&top);
            auto* tabs = new QTabWidget;
            tabs->setTabsClosable(true);
            // A view does not own its model, so the model gets the tab widget as parent and is
            // destroyed with it.
            auto* model = new QStandardItemModel(3, 3, tabs);
            auto* table = new QTableView;
            table->setModel(model);
            table->setSortingEnabled(true);
            tabs->addTab(table, QStringLiteral("Table"));
            tabs->addTab(new QWidget, QStringLiteral("Other"));
            lay->addWidget(tabs);
            auto* push = new QPushButton(QStringLiteral("Push"));
            // setMenu does not take ownership either, hence the button as parent; having a menu
            // also makes the button show its indicator.
            push->setMenu(new QMenu(push));
            lay->addWidget(push);
            auto* check = new QCheckBox(QStringLiteral("Check"));
            check->setTristate(true);
            // The third state has a mark of its own, apart from checked and unchecked.
            check->setCheckState(Qt::PartiallyChecked);
            lay->addWidget(check);
            lay->addWidget(new QRadioButton(QStringLiteral("Radio")));
            auto* bar = new QProgressBar;
            bar->setValue(40);
            lay->addWidget(bar);
            auto* spin = new QSpinBox;
            // The plus and minus symbols are drawn differently from the arrows of the plain spin
            // box added next.
            spin->setButtonSymbols(QAbstractSpinBox::PlusMinus);
            lay->addWidget(spin);
            lay->addWidget(new QSpinBox);
            auto* combo = new QComboBox;
            combo->addItem(QStringLiteral("A"));
            lay->addWidget(combo);
            auto* editable = new QComboBox;
            editable->setEditable(true);
            lay->addWidget(editable);
            auto* slider = new QSlider(Qt::Horizontal);
            slider->setTickPosition(QSlider::TicksBothSides);
            lay->addWidget(slider);
            lay->addWidget(new QScrollBar(Qt::Horizontal));
            lay->addWidget(new QScrollBar(Qt::Vertical));
            auto* dial = new QDial;
            dial->setNotchesVisible(true);
            lay->addWidget(dial);
            auto* group = new QGroupBox(QStringLiteral("Group"));
            group->setCheckable(true);
            lay->addWidget(group);
            auto* split = new QSplitter;
            split->addWidget(new QWidget);
            split->addWidget(new QWidget);
            lay->addWidget(split);
            auto* tools = new QToolBar;
            tools->addAction(QStringLiteral("Act"));
            tools->addSeparator();
            auto* drop = new QToolButton;
            drop->setPopupMode(QToolButton::MenuButtonPopup);
            drop->setMenu(new QMenu(drop));
            tools->addWidget(drop);
            lay->addWidget(tools);
            auto* mdi = new QMdiArea;
            // The sub-window brings in a title bar painted by the style.
            mdi->addSubWindow(new QWidget)->setWindowTitle(QStringLiteral("Sub"));
            mdi->setMinimumHeight(120);
            lay->addWidget(mdi);
            auto* menuBar = new QMenuBar;
            QMenu* menu = menuBar->addMenu(QStringLiteral("File"));
            // The tab separates the shortcut text, so one entry covers the label, shortcut and
            // check column.
            menu->addAction(QStringLiteral("Open\tCtrl+O"))->setCheckable(true);
            menu->addSeparator();
            menu->addMenu(QStringLiteral("More"))->addAction(QStringLiteral("Inner"));
            lay->setMenuBar(menuBar);
            // A widget's style does not reach its children by itself.
            for (QWidget* w : top.findChildren<QWidget*>())
                w->setStyle(&style);
            // Disabling the top widget reaches its children, so it is enough to set it once here.
            top.setEnabled(enabled);
            top.resize(400, 900);
            // grab lays out and renders widgets that have not been shown, so no window has to
            // appear.
            const QImage img = top.grab().toImage();
            QVERIFY(!img.isNull());
            menu->setStyle(&style);
            // A menu is a window of its own and is not part of the top widget's picture, so it is
            // grabbed separately.
            QVERIFY(!menu->grab().toImage().isNull());
        }
    }
}

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Has to come before the application object is created. It fixes the resolution at 96 dots per
    // inch, so font sizes in pixels do not depend on the screen.
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    TestNimbralComplex test;
    // qExec returns the number of failed tests, which makes the exit code nonzero on failure.
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_nimbralcomplex

#include "tst_nimbralcomplex.moc"
