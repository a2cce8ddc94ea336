// The style's metrics, hints, sizes and painted primitives and controls.

#include <QtTest/QtTest>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include "support/TestMain.h"
#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"
#include "toolkit/nimbraltestutil.h"

namespace tst_nimbralstyle {
namespace {

using namespace SwatchColors;
using namespace NimbralTest;

namespace {

// Reports an indicator 40 pixels wide and passes other metrics on to the wrapped style. The number
// differs from both the 14 and the font height that the style itself reports, so a size built from
// it shows which object answered the query.
class BigIndicatorProxy : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override
    {
        if (m == PM_IndicatorWidth)
            return 40;
        // Goes through QProxyStyle, which hands the query to the base style given to the
        // constructor, so the other metrics keep the values of the wrapped style.
        return QProxyStyle::pixelMetric(m, o, w);
    }
};

} // namespace

// Runs the style without showing a window: queries are compared with fixed numbers or with the
// common style's answer plus an offset, and painting goes into an image whose pixels are compared
// with swatch colours. QTest calls the private slots one by one, and a slot ending in _data fills
// the table for the slot of the same name. The class has no fields, so a slot builds its own style
// and options and does not depend on the others. Q_OBJECT in a .cpp file needs the moc include at
// the end.
class TestNimbralStyle : public QObject {
    Q_OBJECT
private slots:
    void frame();
    void pixelMetrics_data();
    void pixelMetrics();
    void widgetDependentMetrics();
    void styleHints();
    void contentsSizes();
    void subElementRects();
    void queriesGoThroughProxy();

    void helpers();
    void nullOptionPaintsNothing();
    void arrows_data();
    void arrows();
    void buttonPanels();
    void checkAndRadioIndicators();
    void focusFrameInItemViews();
    void closeAndCustomButtons();
    void itemText();

    void progressFillRects_data();
    void progressFillRects();
    void progressBarContents();
    void progressLabelSplitsColours();
    void splitterAndSizeGrip();
    void headerSections();
    void tabShape();
};

// Pins the style's identity: its object name, its base class and the numbers of its custom
// primitives, which are offsets from PE_CustomBase and so stay clear of the built-in elements.
void TestNimbralStyle::frame()
{
    NimbralStyle style;
    QCOMPARE(style.objectName(), QStringLiteral("Nimbral"));
    QCOMPARE(int(NimbralStyle::PE_NimbralNewTabButton), int(QStyle::PE_CustomBase) + 1);
    QCOMPARE(int(NimbralStyle::PE_NimbralSideButton), int(QStyle::PE_CustomBase) + 2);
    QCOMPARE(int(NimbralStyle::PE_NimbralSeparatorLine), int(QStyle::PE_CustomBase) + 3);
    QVERIFY(qobject_cast<QCommonStyle*>(&style));
    // The expected factor is exactly 1. main() has Qt assume 96 DPI, so the result should not
    // follow the screen the test runs on.
    QCOMPARE(Nimbral::dpiScaled(10), 10.0);
}

// These metrics are read with neither an option nor a widget. A metric that takes its size from a
// font then has to fall back: the indicators give 14, while the tab spaces and the tab icon size
// give -1. widgetDependentMetrics() covers several of the same metrics with a font at hand.
void TestNimbralStyle::pixelMetrics_data()
{
    // The metric travels as an int, which QTest can store without registering the enum;
    // pixelMetrics() casts it back.
    QTest::addColumn<int>("metric");
    QTest::addColumn<int>("expected");
    const struct {
        QStyle::PixelMetric m;
        int v;
        const char* name;
    } rows[] = {
        {QStyle::PM_ButtonMargin, 6, "ButtonMargin"},
        {QStyle::PM_ButtonShiftHorizontal, 0, "ButtonShiftHorizontal"},
        {QStyle::PM_ButtonShiftVertical, 1, "ButtonShiftVertical"},
        {QStyle::PM_DefaultFrameWidth, 1, "DefaultFrameWidth"},
        {QStyle::PM_SpinBoxFrameWidth, 1, "SpinBoxFrameWidth"},
        {QStyle::PM_MaximumDragDistance, -1, "MaximumDragDistance"},
        {QStyle::PM_ScrollBarExtent, 14, "ScrollBarExtent"},
        {QStyle::PM_ScrollBarSliderMin, 26, "ScrollBarSliderMin"},
        {QStyle::PM_SliderThickness, 15, "SliderThickness"},
        {QStyle::PM_SliderLength, 15, "SliderLength"},
        {QStyle::PM_SliderTickmarkOffset, 4, "SliderTickmarkOffset"},
        {QStyle::PM_SplitterWidth, 5, "SplitterWidth"},
        {QStyle::PM_ComboBoxFrameWidth, 1, "ComboBoxFrameWidth"},
        {QStyle::PM_TabBarTabOverlap, 1, "TabBarTabOverlap"},
        {QStyle::PM_TabBarTabHSpace, -1, "TabBarTabHSpace without option"},
        {QStyle::PM_TabBarTabVSpace, -1, "TabBarTabVSpace without option"},
        {QStyle::PM_HeaderMargin, 2, "HeaderMargin"},
        {QStyle::PM_TitleBarHeight, 24, "TitleBarHeight"},
        {QStyle::PM_MenuPanelWidth, 0, "MenuPanelWidth"},
        {QStyle::PM_SubMenuOverlap, 0, "SubMenuOverlap"},
        {QStyle::PM_IndicatorWidth, 14, "IndicatorWidth without font"},
        {QStyle::PM_ExclusiveIndicatorHeight, 14, "ExclusiveIndicatorHeight without font"},
        {QStyle::PM_ToolBarHandleExtent, 10, "ToolBarHandleExtent"},
        {QStyle::PM_ToolBarSeparatorExtent, 9, "ToolBarSeparatorExtent"},
        {QStyle::PM_SmallIconSize, 16, "SmallIconSize"},
        {QStyle::PM_TabBarIconSize, -1, "TabBarIconSize without widget"},
        {QStyle::PM_MessageBoxIconSize, 48, "MessageBoxIconSize"},
        {QStyle::PM_ButtonIconSize, 16, "ButtonIconSize"},
        {QStyle::PM_TabCloseIndicatorWidth, 16, "TabCloseIndicatorWidth"},
        {QStyle::PM_TreeViewIndentation, 12, "TreeViewIndentation"},
        {QStyle::PM_TitleBarButtonSize, 19, "TitleBarButtonSize"},
    };
    // The name becomes the data tag, so a failure report says which metric was wrong.
    for (const auto& r : rows)
        QTest::newRow(r.name) << int(r.m) << r.v;
    // Metrics the style leaves alone come from the common style.
    QTest::newRow("MenuButtonIndicator") << int(QStyle::PM_MenuButtonIndicator)
                                         << QCommonStyle().pixelMetric(QStyle::PM_MenuButtonIndicator);
}

void TestNimbralStyle::pixelMetrics()
{
    QFETCH(int, metric);
    QFETCH(int, expected);
    NimbralStyle style;
    QCOMPARE(style.pixelMetric(QStyle::PixelMetric(metric)), expected);
}

// The same metric can change with the widget or option passed in, so the queries here are made in
// pairs that differ in that one argument.
void TestNimbralStyle::widgetDependentMetrics()
{
    NimbralStyle style;
    QToolButton tool;
    QPushButton push;
    // A pressed tool button does not move its contents, whereas a push button moves them down by
    // one pixel.
    QCOMPARE(style.pixelMetric(QStyle::PM_ButtonShiftVertical, nullptr, &tool), 0);
    QCOMPARE(style.pixelMetric(QStyle::PM_ButtonShiftVertical, nullptr, &push), 1);

    QStyleOption opt;
    opt.fontMetrics = QFontMetrics(QApplication::font());
    const int fh = opt.fontMetrics.height();
    // The product is cut to a whole number before the constant is added. With a font height of 16,
    // the horizontal space is 20 + 4 = 24 and the vertical one is int(12.8) + 2 = 14.
    QCOMPARE(style.pixelMetric(QStyle::PM_TabBarTabHSpace, &opt), int(1.25 * fh) + 4);
    QCOMPARE(style.pixelMetric(QStyle::PM_TabBarTabVSpace, &opt), int(0.8 * fh) + 2);
    // With font metrics in the option the indicator is as tall as the font, instead of the fixed
    // 14 expected in pixelMetrics_data().
    QCOMPARE(style.pixelMetric(QStyle::PM_IndicatorHeight, &opt), fh);

    QListView list;
    QFont big = list.font();
    // A size set in pixels makes the list's font differ from the default, so a result taken from
    // the application font or from the fixed 16 would not match listFh.
    big.setPixelSize(30);
    list.setFont(big);
    const int listFh = QFontMetrics(big).height();
    QCOMPARE(style.pixelMetric(QStyle::PM_SmallIconSize, nullptr, &list), listFh);
    // A push button is not an item view, so its small icons stay at 16 whatever its font is.
    QCOMPARE(style.pixelMetric(QStyle::PM_SmallIconSize, nullptr, &push), 16);
    QCOMPARE(style.pixelMetric(QStyle::PM_TreeViewIndentation, nullptr, &list), listFh);
}

void TestNimbralStyle::styleHints()
{
    NimbralStyle style;
    QCOMPARE(style.styleHint(QStyle::SH_UnderlineShortcut), 1);
    QCOMPARE(style.styleHint(QStyle::SH_Widget_Animate), 0);
    QCOMPARE(style.styleHint(QStyle::SH_EtchDisabledText), 0);
    QCOMPARE(style.styleHint(QStyle::SH_ItemView_ScrollMode), 1);
    QCOMPARE(style.styleHint(QStyle::SH_Menu_SubMenuPopupDelay), 10);
    QCOMPARE(style.styleHint(QStyle::SH_Menu_SubMenuSloppyCloseTimeout), 500);
    // Text in a message box can be selected with the mouse and its links clicked, but the keyboard
    // flags are not part of the expected value.
    QCOMPARE(style.styleHint(QStyle::SH_MessageBox_TextInteractionFlags),
        int(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse));

    // The popup hint depends on the option: 0 without one, 1 for a fixed list and 0 again once the
    // text can be edited.
    QCOMPARE(style.styleHint(QStyle::SH_ComboBox_Popup), 0);
    QStyleOptionComboBox combo;
    combo.editable = false;
    QCOMPARE(style.styleHint(QStyle::SH_ComboBox_Popup, &combo), 1);
    combo.editable = true;
    QCOMPARE(style.styleHint(QStyle::SH_ComboBox_Popup, &combo), 0);

    // Without an option there is no palette to take a colour from, so the hint is 0.
    QCOMPARE(style.styleHint(QStyle::SH_Table_GridLineColor), 0);
    QStyleOption opt;
    opt.palette = testPalette();
    // styleHint() returns an int, so the colour comes back as its packed ARGB bits. The cast to
    // QRgb makes the comparison unsigned, since an opaque colour has its top bit set and would be
    // negative as an int.
    QCOMPARE(QRgb(style.styleHint(QStyle::SH_Table_GridLineColor, &opt)), sc(GridLine).rgb());

    QListView list;
    QTreeView tree;
    // The widget decides here: a list extends the selection over the decoration, while a tree does
    // not.
    QCOMPARE(style.styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, &list), 1);
    QCOMPARE(style.styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, &tree), 0);
}

// Most expected sizes are written as the result of commonSize() plus what the style adds. This
// keeps them valid for whatever font the machine has, and a change to the padding shows up as a
// plain difference.
void TestNimbralStyle::contentsSizes()
{
    ExposedStyle style;
    const QFontMetrics fm(QApplication::font());
    const int fh = fm.height();

    QStyleOptionButton btn;
    btn.fontMetrics = fm;
    btn.text = QStringLiteral("OK");
    const QSize contents(20, fh);
    const QSize base = style.commonSize(QStyle::CT_PushButton, &btn, contents);
    // Half a font height is added on both sides, cut to whole pixels before doubling. A height of
    // 17 gives 2 * int(8.5) = 16, not 17.
    QCOMPARE(style.sizeFromContents(QStyle::CT_PushButton, &btn, contents), base + QSize(2 * int(0.5 * fh), 0));
    QDialogButtonBox box;
    // The box creates and owns this button. Passing it as the widget is the sole difference from
    // the call above, and it brings the width to 80.
    QPushButton* inBox = box.addButton(QDialogButtonBox::Ok);
    QCOMPARE(style.sizeFromContents(QStyle::CT_PushButton, &btn, contents, inBox).width(), 80);
    // Icon-only buttons keep the common size.
    QStyleOptionButton iconOnly;
    iconOnly.fontMetrics = fm;
    QCOMPARE(style.sizeFromContents(QStyle::CT_PushButton, &iconOnly, contents, inBox),
        style.commonSize(QStyle::CT_PushButton, &iconOnly, contents, inBox));

    QStyleOptionButton check;
    check.fontMetrics = fm;
    // Without a text the box is a square of the font height, so the content height of 3 is raised
    // to fh and no label spacing is added.
    QCOMPARE(style.sizeFromContents(QStyle::CT_CheckBox, &check, QSize(0, 3)), QSize(fh, fh));
    check.text = QStringLiteral("x");
    // With a text the width is the label, the indicator and the gap between them. For a font
    // height of 16 and a spacing of 6 that would be 10 + 16 + 6 = 32.
    QCOMPARE(style.sizeFromContents(QStyle::CT_CheckBox, &check, QSize(10, 3)),
        QSize(10 + fh + style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing), fh));

    QStyleOptionToolButton tool;
    QCOMPARE(style.sizeFromContents(QStyle::CT_ToolButton, &tool, QSize(16, 16)),
        style.commonSize(QStyle::CT_ToolButton, &tool, QSize(16, 16)) + QSize(2, 2));
    QStyleOptionFrame line;
    line.fontMetrics = fm;
    QCOMPARE(style.sizeFromContents(QStyle::CT_LineEdit, &line, QSize(50, fh)),
        style.commonSize(QStyle::CT_LineEdit, &line, QSize(50, fh)) + QSize(4, 3));
    QStyleOptionComboBox combo;
    combo.editable = false;
    QCOMPARE(style.sizeFromContents(QStyle::CT_ComboBox, &combo, QSize(50, fh)),
        style.commonSize(QStyle::CT_ComboBox, &combo, QSize(50, fh)) + QSize(8, 3));

    // Header section: margins around the text, and a sort indicator as wide as the height.
    QStyleOptionHeader hdr;
    hdr.fontMetrics = fm;
    hdr.text = QStringLiteral("Name");
    hdr.orientation = Qt::Horizontal;
    // The text is measured on its own here, so the header checks below do not depend on the common
    // style.
    const QSize t = fm.size(Qt::TextSingleLine | Qt::TextBypassShaping, hdr.text);
    // An invalid QSize is passed in, yet the expected size follows from the text and font of the
    // option alone.
    const QSize plain = style.sizeFromContents(QStyle::CT_HeaderSection, &hdr, QSize());
    // The header margin of 2 is applied on all four sides. A text of 30 by 16 gives a section of
    // 34 by 20.
    QCOMPARE(plain, QSize(2 + t.width() + 2, t.height() + 4));
    hdr.sortIndicator = QStyleOptionHeader::SortUp;
    // The sort arrow is a square as wide as the section is high, plus a margin of 2. The 34 by 20
    // section becomes 34 + 20 + 2 = 56 wide and keeps its height.
    QCOMPARE(style.sizeFromContents(QStyle::CT_HeaderSection, &hdr, QSize()),
        QSize(plain.width() + plain.height() + 2, plain.height()));
    hdr.orientation = Qt::Vertical;
    // In a vertical header the arrow goes along the height and takes the section's width as its
    // side, so 34 by 20 becomes 34 by 20 + 34 + 2 = 56.
    QCOMPARE(style.sizeFromContents(QStyle::CT_HeaderSection, &hdr, QSize()),
        QSize(plain.width(), plain.height() + plain.width() + 2));

    QStyleOptionGroupBox group;
    group.fontMetrics = fm;
    group.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    // The group has no title text. The frame adds 2 to both dimensions and a quarter of the font
    // height goes on top, so with a height of 16 the result is 102 by 56.
    QCOMPARE(style.sizeFromContents(QStyle::CT_GroupBox, &group, QSize(100, 50)), QSize(102, 50 + int(0.25 * fh) + 2));
    // The option is that of a tool button, not of a tab, and the contents size comes back as
    // given.
    QCOMPARE(style.sizeFromContents(QStyle::CT_TabBarTab, &tool, QSize(33, 17)), QSize(33, 17));
}

void TestNimbralStyle::subElementRects()
{
    ExposedStyle style;
    QStyleOptionProgressBar bar;
    // The rectangle does not start at the origin, so a result that dropped the offset would be
    // noticed. Groove, contents and label share the whole bar, which puts the label on top of the
    // fill.
    bar.rect = QRect(3, 4, 50, 10);
    for (auto se : {QStyle::SE_ProgressBarGroove, QStyle::SE_ProgressBarContents, QStyle::SE_ProgressBarLabel})
        QCOMPARE(style.subElementRect(se, &bar), bar.rect);

    QStyleOptionDockWidget dock;
    dock.rect = QRect(0, 0, 200, 24);
    dock.title = QStringLiteral("Dock");
    dock.fontMetrics = QFontMetrics(QApplication::font());
    const QRect base = style.commonRect(QStyle::SE_DockWidgetTitleBarText, &dock);
    // The title text is moved 4 pixels in from the side where it starts: left here, right once the
    // layout is mirrored, and the bottom for a vertical title bar.
    QCOMPARE(style.subElementRect(QStyle::SE_DockWidgetTitleBarText, &dock), base.adjusted(4, 0, 0, 0));
    dock.direction = Qt::RightToLeft;
    QCOMPARE(style.subElementRect(QStyle::SE_DockWidgetTitleBarText, &dock),
        style.commonRect(QStyle::SE_DockWidgetTitleBarText, &dock).adjusted(0, 0, -4, 0));
    // The option is reused, so the direction has to go back before the vertical case. The base
    // rectangle is also asked for again after a change, as it depends on these fields.
    dock.direction = Qt::LeftToRight;
    dock.verticalTitleBar = true;
    dock.rect = QRect(0, 0, 24, 200);
    QCOMPARE(style.subElementRect(QStyle::SE_DockWidgetTitleBarText, &dock),
        style.commonRect(QStyle::SE_DockWidgetTitleBarText, &dock).adjusted(0, 0, 0, -4));

    QStyleOptionFrame line;
    line.rect = QRect(0, 0, 100, 20);
    line.lineWidth = 1;
    // Two pixels are taken off at both sides while top and bottom stay, so the text keeps its full
    // height.
    QCOMPARE(style.subElementRect(QStyle::SE_LineEditContents, &line),
        style.commonRect(QStyle::SE_LineEditContents, &line).adjusted(2, 0, -2, 0));
}

// Checks that the style asks its proxy for metrics rather than calling its own method, which is
// what lets a proxy style change a metric used inside a size calculation.
void TestNimbralStyle::queriesGoThroughProxy()
{
    // The proxy owns its base style.
    BigIndicatorProxy proxy(new NimbralStyle);
    QStyleOptionButton check;
    check.fontMetrics = QFontMetrics(QApplication::font());
    // The check box has no text, so its width is just the indicator. 40 comes from
    // BigIndicatorProxy; a direct call on the base style would have given the font height.
    QCOMPARE(proxy.sizeFromContents(QStyle::CT_CheckBox, &check, QSize(0, 3), nullptr).width(), 40);
}

// Covers the drawing helpers directly, without a style object. The painters live in inner blocks
// so that they are finished before the image is read.
void TestNimbralStyle::helpers()
{
    const NbSwatch& sw = testSwatch();
    QImage img = blank(QSize(10, 10));
    {
        QPainter p(&img);
        p.setPen(Qt::red);
        // The guard saves the painter state here, after the red pen was set, so that pen is what
        // restore() must bring back.
        PSave save(&p);
        p.setPen(Qt::blue);
        p.setRenderHint(QPainter::Antialiasing, true);
        save.restore();
        QCOMPARE(p.pen().color(), QColor(Qt::red));
        QVERIFY(!p.testRenderHint(QPainter::Antialiasing));
        p.setPen(Qt::green);
        // A second restore() must do nothing, since the saved state has already been given back.
        // If it restored once more, the green pen would be lost.
        save.restore();
        QCOMPARE(p.pen().color(), QColor(Qt::green));
    }

    // Radius 0.5 takes the square, unantialiased form: exact outline and fill.
    {
        QPainter p(&img);
        Nimbral::paintBorderedRoundRect(&p, QRect(0, 0, 10, 10), 0.5, sw, Outline, Base);
    }
    // Exact colours in opposite corners show that nothing was rounded or blended, and that the
    // outline lies on the last row and column inside the rectangle.
    QCOMPARE(at(img, 0, 0), sc(Outline));
    QCOMPARE(at(img, 9, 9), sc(Outline));
    QCOMPARE(at(img, 1, 1), sc(Base));
    img = blank(QSize(10, 10));
    {
        QPainter p(&img);
        // Neither call may leave a pixel: the first has no colour for outline or fill, the second
        // has a rectangle of zero width.
        Nimbral::paintBorderedRoundRect(&p, QRect(0, 0, 10, 10), 3, sw, None, None);
        Nimbral::paintBorderedRoundRect(&p, QRect(0, 0, 0, 10), 3, sw, Outline, Base);
    }
    QCOMPARE(paintedBounds(img), QRect());

    // Outline bands stay inside the rectangle even with wide margins.
    {
        QPainter p(&img);
        // Bands 3 thick on a square 4 wide overlap and would reach past the far side if not cut
        // off. Clipped to the square they cover all of it, which gives the 16 red pixels counted
        // below.
        Nimbral::fillRectOutline(&p, QRect(2, 2, 4, 4), QMargins(3, 3, 3, 3), Qt::red);
        // The bottom edge is a row of 10 pixels and the left edge a column of 2. They share the
        // corner, so 10 + 2 - 1 = 11 blue pixels are expected.
        Nimbral::fillRectEdges(&p, QRect(0, 8, 10, 2), Qt::LeftEdge | Qt::BottomEdge, QMargins(1, 1, 1, 1), Qt::blue);
    }
    QCOMPARE(paintedBounds(img), QRect(0, 2, 10, 8));
    QCOMPARE(countColor(img, Qt::red), 16);
    QCOMPARE(countColor(img, Qt::blue), 11);

    // A one-pixel-wide arrow still draws; an empty rectangle draws nothing.
    img = blank(QSize(10, 10));
    {
        QPainter p(&img);
        Nimbral::drawArrow(&p, QRect(4, 0, 0, 10), Qt::DownArrow, QBrush(Qt::red));
    }
    QCOMPARE(paintedBounds(img), QRect());
    {
        QPainter p(&img);
        Nimbral::drawArrow(&p, QRect(4, 0, 1, 10), Qt::DownArrow, QBrush(Qt::red));
        // The helper must leave the painter's hints as they were, because callers go on drawing
        // with the same painter.
        QVERIFY(!p.testRenderHint(QPainter::Antialiasing));
    }
    QVERIFY(!paintedBounds(img).isEmpty());

    // Marks too small for their own stroke are skipped.
    img = blank(QSize(10, 10));
    // This pen belongs to the caller and is passed to the marks, which set it up for their own
    // stroke and leave it changed.
    QPen scratch;
    {
        QPainter p(&img);
        // The check is too narrow and the hyphen too flat, so both dimensions are covered as a
        // reason to skip.
        Nimbral::drawCheck(&p, scratch, QRectF(1, 1, 0.6, 8), sw, Text);
        Nimbral::drawHyphen(&p, scratch, QRectF(1, 1, 8, 0.6), sw, Text);
    }
    QCOMPARE(paintedBounds(img), QRect());
    {
        QPainter p(&img);
        Nimbral::drawCheck(&p, scratch, QRectF(1, 1, 8, 8), sw, Text);
    }
    QVERIFY(!paintedBounds(img).isEmpty());
    // A default pen has a square cap and a width of 1, so these values can only have been set by
    // the drawing call.
    QCOMPARE(scratch.capStyle(), Qt::RoundCap);
    QCOMPARE(scratch.widthF(), 2.0);
}

// An element drawn without an option must neither crash nor touch the image. A new element that
// reads its option before testing it would be caught by these loops.
void TestNimbralStyle::nullOptionPaintsNothing()
{
    NimbralStyle style;
    QImage img = blank(QSize(20, 20));
    QPainter p(&img);
    // The standard primitives are numbered from 0 without gaps up to this last one. Custom
    // elements lie far beyond the range, hence the separate call after the loop.
    for (int pe = 0; pe <= int(QStyle::PE_PanelMenu); ++pe)
        style.drawPrimitive(QStyle::PrimitiveElement(pe), nullptr, &p);
    style.drawPrimitive(NimbralStyle::PE_NimbralSideButton, nullptr, &p);
    for (int ce = 0; ce <= int(QStyle::CE_ShapedFrame); ++ce)
        style.drawControl(QStyle::ControlElement(ce), nullptr, &p);
    // Ends painting so that the image is complete when its pixels are read.
    p.end();
    QCOMPARE(paintedBounds(img), QRect());
}

void TestNimbralStyle::arrows_data()
{
    // A row gives the side of a square option rectangle and the box the arrow must fill. The box
    // is the same for all four directions.
    QTest::addColumn<int>("side");
    QTest::addColumn<QRect>("box");
    // Arrow boxes are 12 minus a quarter of the side, matched to its parity.
    QTest::newRow("13") << 13 << QRect(2, 2, 9, 9);
    // In whole numbers 14 / 4 is 3 and 12 - 3 is 9. That is odd while 14 is even, so the box grows
    // to 10 and can be centred exactly with a margin of 2. For 13 the same sum gives 9, which
    // already fits.
    QTest::newRow("14") << 14 << QRect(2, 2, 10, 10);
    // A null box stands for an arrow that must not be painted at all; arrows() tests for it with
    // isNull().
    QTest::newRow("too small") << 2 << QRect();
    QTest::newRow("one wide") << 1 << QRect();
}

void TestNimbralStyle::arrows()
{
    QFETCH(int, side);
    QFETCH(QRect, box);
    NimbralStyle style;
    for (auto pe : {QStyle::PE_IndicatorArrowDown, QStyle::PE_IndicatorArrowUp, QStyle::PE_IndicatorArrowLeft,
             QStyle::PE_IndicatorArrowRight}) {
        QStyleOption opt;
        // Disabled arrows keep the indicator colour.
        prepare(opt, QRect(0, 0, side, side), QStyle::State_None);
        const QImage img = primitive(style, pe, opt);
        const QRect painted = paintedBounds(img);
        // Goes on with the next direction instead of returning, so that all four are checked for a
        // side that is too small.
        if (box.isNull()) {
            QCOMPARE(painted, QRect());
            continue;
        }
        // The arrow may be smaller than its box along the way it points, so this asks for
        // containment; the full extent is checked below for the other dimension.
        QVERIFY2(box.contains(painted),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(painted.x())
                           .arg(painted.y())
                           .arg(painted.width())
                           .arg(painted.height())));
        // Up and down arrows have their base across the width, left and right ones across the
        // height. The base has to span the whole box.
        const bool vertical = pe == QStyle::PE_IndicatorArrowDown || pe == QStyle::PE_IndicatorArrowUp;
        if (vertical)
            QCOMPARE(painted.width(), box.width());
        else
            QCOMPARE(painted.height(), box.height());
        // At least one pixel must carry the exact colour, so a shape made up of blended edge
        // pixels alone would fail.
        QCOMPARE(countColor(img, sc(Indicator)) > 0, true);
    }
}

void TestNimbralStyle::buttonPanels()
{
    NimbralStyle style;
    const QRect r(0, 0, 40, 20);
    QStyleOptionButton flat;
    prepare(flat, r);
    // A flat button at rest leaves its background alone, and its panel appears once it is pressed.
    flat.features = QStyleOptionButton::Flat;
    QCOMPARE(paintedBounds(primitive(style, QStyle::PE_PanelButtonCommand, flat)), QRect());
    flat.state |= QStyle::State_Sunken;
    QImage img = primitive(style, QStyle::PE_PanelButtonCommand, flat);
    QCOMPARE(paintedBounds(img), r);
    QCOMPARE(at(img, 20, 10), sc(ButtonPressed));

    // One expected panel, read at three points in the middle row: the centre for the fill, one
    // pixel in from the left for the inner ring, and the left edge for the outline.
    struct Case {
        QStyle::PrimitiveElement pe;
        QStyle::State state;
        SwatchColor fill;
        SwatchColor ring; // None: the fill shows where the ring would be
        SwatchColor outline;
    };
    // The rows contrast near cases. A checked command button has an inner ring while a checked
    // tool button has none, and focus changes the outline only together with
    // State_KeyboardFocusChange, as the last two rows show.
    const Case cases[] = {
        {QStyle::PE_PanelButtonCommand, QStyle::State_Enabled, Button, ButtonSpecular, Outline},
        {QStyle::PE_PanelButtonCommand, QStyle::State_Enabled | QStyle::State_On, Gutter, ButtonPressedSpecular,
            Outline},
        {QStyle::PE_PanelButtonTool, QStyle::State_Enabled | QStyle::State_On, Gutter, None, Outline},
        {QStyle::PE_PanelButtonTool, QStyle::State_Enabled | QStyle::State_Sunken, ButtonPressed, ButtonPressedSpecular,
            Outline},
        {QStyle::PE_PanelButtonTool, QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange,
            Button, ButtonSpecular, FocusOutline},
        {QStyle::PE_PanelButtonTool, QStyle::State_Enabled | QStyle::State_HasFocus, Button, ButtonSpecular, Outline},
    };
    for (const Case& c : cases) {
        QStyleOptionButton opt;
        prepare(opt, r, c.state);
        img = primitive(style, c.pe, opt);
        QCOMPARE(at(img, 20, 10), sc(c.fill));
        // When no ring is expected, the pixel must show the fill, which proves that the fill
        // reaches right up to the outline.
        QCOMPARE(at(img, 1, 10), sc(c.ring == None ? c.fill : c.ring));
        QCOMPARE(at(img, 0, 10), sc(c.outline));
    }

    // An enabled default button has the focus outline.
    QStyleOptionButton def;
    prepare(def, r);
    def.features = QStyleOptionButton::DefaultButton;
    QCOMPARE(at(primitive(style, QStyle::PE_PanelButtonCommand, def), 0, 10), sc(FocusOutline));
}

void TestNimbralStyle::checkAndRadioIndicators()
{
    NimbralStyle style;
    QStyleOptionButton box;
    prepare(box, QRect(0, 0, 16, 16), QStyle::State_Enabled | QStyle::State_Off);
    QImage img = primitive(style, QStyle::PE_IndicatorCheckBox, box);
    // The very corner has the plain outline colour, so the box has square corners.
    QCOMPARE(at(img, 0, 0), sc(Outline));
    QCOMPARE(at(img, 8, 8), sc(Base));
    box.state = QStyle::State_Enabled | QStyle::State_On;
    img = primitive(style, QStyle::PE_IndicatorCheckBox, box);
    QVERIFY(countColor(img, sc(Text)) > 0);
    // The partly checked state is combined with a press, so both the changed fill and the colour
    // of the mark on top of it are seen at once.
    box.state = QStyle::State_Enabled | QStyle::State_NoChange | QStyle::State_Sunken;
    img = primitive(style, QStyle::PE_IndicatorCheckBox, box);
    QCOMPARE(at(img, 2, 2), sc(Highlight));
    QCOMPARE(at(img, 8, 8), sc(HighlightedText)); // the hyphen crosses the centre
    // Five rows above the centre the fill is visible again, so the mark is a thin horizontal
    // stroke.
    QCOMPARE(at(img, 8, 3), sc(Highlight));
    // In a flat box the frame and fill are left out and the mark is drawn in the window text
    // colour, as it then stands directly on the window.
    box.features = QStyleOptionButton::Flat;
    box.state = QStyle::State_Enabled | QStyle::State_On;
    img = primitive(style, QStyle::PE_IndicatorCheckBox, box);
    QCOMPARE(at(img, 0, 0), QColor(Qt::transparent));
    QVERIFY(countColor(img, sc(WindowText)) > 0);

    QStyleOptionButton radio;
    // With an odd side of 17, pixel 8 is the exact centre. It hits the dot, row 3 lies between dot
    // and ring, and the corner stays transparent because the shape is round.
    prepare(radio, QRect(0, 0, 17, 17), QStyle::State_Enabled | QStyle::State_On);
    img = primitive(style, QStyle::PE_IndicatorRadioButton, radio);
    QCOMPARE(at(img, 8, 8), sc(WindowText));
    QCOMPARE(at(img, 8, 3), sc(Base));
    QCOMPARE(at(img, 0, 0).alpha(), 0);
}

// The frame depends on the view behind the option, so a real table with a model and a selection is
// passed as the widget. The checks build on each other: selection, grid and state flags carry over
// from one to the next.
void TestNimbralStyle::focusFrameInItemViews()
{
    NimbralStyle style;
    QStandardItemModel model(4, 3);
    QTableView table;
    table.setModel(&model);
    table.setSelectionMode(QAbstractItemView::ExtendedSelection);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);

    QStyleOptionFocusRect opt;
    prepare(opt, QRect(0, 0, 30, 12),
        QStyle::State_Enabled | QStyle::State_KeyboardFocusChange | QStyle::State_Item | QStyle::State_Selected);
    // With a single row selected, the selection itself shows where the focus is and no extra frame
    // is drawn.
    table.selectRow(1);
    QCOMPARE(paintedBounds(primitive(style, QStyle::PE_FrameFocusRect, opt, &table)), QRect());

    // Adds row 2 and keeps row 1, since the flags have no Clear. With two rows selected, the
    // focused one has to be told apart and gets a frame.
    table.selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QImage img = primitive(style, QStyle::PE_FrameFocusRect, opt, &table);
    QCOMPARE(at(img, 1, 6), sc(SelectionFocusOutline)); // two pixels thick with the grid shown
    QCOMPARE(at(img, 2, 6).alpha(), 0);
    table.setShowGrid(false);
    img = primitive(style, QStyle::PE_FrameFocusRect, opt, &table);
    // Without the grid the frame is a single pixel thick, so pixel 1 is already empty. The grid
    // stays off for the checks that follow.
    QCOMPARE(at(img, 0, 6), sc(SelectionFocusOutline));
    QCOMPARE(at(img, 1, 6).alpha(), 0);

    // An unselected item gets the focus outline; without the keyboard, nothing.
    opt.state &= ~QStyle::State_Selected;
    QCOMPARE(at(primitive(style, QStyle::PE_FrameFocusRect, opt, &table), 0, 6), sc(FocusOutline));
    opt.state &= ~QStyle::State_KeyboardFocusChange;
    QCOMPARE(paintedBounds(primitive(style, QStyle::PE_FrameFocusRect, opt, &table)), QRect());
}

void TestNimbralStyle::closeAndCustomButtons()
{
    NimbralStyle style;
    QStyleOption opt;
    // The state holds hover but not State_Enabled, which is added further down. The sample point
    // (8, 1) lies near the top edge, clear of the mark in the middle, so it shows the background
    // alone.
    prepare(opt, QRect(0, 0, 16, 16), QStyle::State_MouseOver);
    // Hovered but disabled: no background.
    QImage img = primitive(style, QStyle::PE_IndicatorTabClose, opt);
    QCOMPARE(at(img, 8, 1).alpha(), 0);
    QVERIFY(countColor(img, sc(Highlight)) == 0);
    opt.state |= QStyle::State_Enabled;
    img = primitive(style, QStyle::PE_IndicatorTabClose, opt);
    QCOMPARE(at(img, 8, 1), sc(Highlight));
    opt.state |= QStyle::State_Sunken;
    // The new-tab button reuses the option. It is still hovered, and the press takes precedence
    // over the hover colour.
    QCOMPARE(at(primitive(style, NimbralStyle::PE_NimbralNewTabButton, opt), 8, 1), sc(FocusOutline));

    prepare(opt, QRect(0, 0, 10, 3));
    img = primitive(style, NimbralStyle::PE_NimbralSeparatorLine, opt);
    // The separator fills its whole rectangle, 10 * 3 = 30 pixels, instead of drawing a thin line
    // inside it.
    QCOMPARE(countColor(img, sc(Outline)), 30);

    // The rectangle starts at row 1 to leave room above it, where the outline is expected to spill
    // over.
    prepare(opt, QRect(0, 1, 12, 10));
    img = primitive(style, NimbralStyle::PE_NimbralSideButton, opt);
    QCOMPARE(at(img, 0, 5), sc(Outline));
    QCOMPARE(at(img, 1, 5), sc(ButtonSpecular));
    QCOMPARE(at(img, 5, 5), sc(Button));
    QCOMPARE(at(img, 5, 0), sc(Outline)); // the outline reaches one row above
    opt.direction = Qt::RightToLeft;
    img = primitive(style, NimbralStyle::PE_NimbralSideButton, opt);
    // Mirrored, the outline moves to the right edge, column 11, and the left column shows the
    // inner highlight instead.
    QCOMPARE(at(img, 11, 5), sc(Outline));
    QCOMPARE(at(img, 0, 5), sc(ButtonSpecular));
}

void TestNimbralStyle::itemText()
{
    NimbralStyle style;
    QImage img = blank(QSize(40, 20));
    QPainter p(&img);
    p.setPen(Qt::red);
    // An empty text must return without drawing, even though a valid colour role is given.
    style.drawItemText(&p, img.rect(), Qt::AlignCenter, testPalette(), true, QString(), QPalette::ButtonText);
    QCOMPARE(paintedBounds(img), QRect());
    // With NoRole the painter's own pen is used, so the text comes out red even though it is drawn
    // as disabled.
    style.drawItemText(&p, img.rect(), Qt::AlignCenter, testPalette(), false, QStringLiteral("WW"), QPalette::NoRole);
    QVERIFY(countColor(img, Qt::red) > 0);
    // Clears the red text of the previous call, which would otherwise spoil the count of red
    // pixels below.
    img.fill(Qt::transparent);
    style.drawItemText(&p, img.rect(), Qt::AlignCenter, testPalette(), false, QStringLiteral("WW"),
        QPalette::ButtonText);
    p.end();
    // The palette colour of the role must replace the pen, which is still red from the start of
    // the test.
    QVERIFY(countColor(img, QColor(0x10, 0x10, 0x10)) > 0);
    QCOMPARE(countColor(img, Qt::red), 0);
}

// Covers how a bar is split into a filled part and the rest. The filled length is rounded down:
// INT_MAX / 2 of INT_MAX on 100 pixels is just under 50 and gives 49, leaving 51. The two parts
// add up to the whole bar.
void TestNimbralStyle::progressFillRects_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QRect>("filled");
    QTest::addColumn<QRect>("rest");
    const QRect h(10, 0, 100, 8);
    const QRect v(0, 0, 20, 100);
    const int H = Qt::Horizontal, V = Qt::Vertical, L = Qt::LeftToRight, R = Qt::RightToLeft;
    QTest::newRow("ltr") << H << L << false << 0 << 100 << 25 << QRect(10, 0, 25, 8) << QRect(35, 0, 75, 8);
    // The fill starts at the right edge, at 10 + 100 - 25 = 85. Inverting has the same effect as
    // mirroring, so a bar with both fills from the left again.
    QTest::newRow("rtl") << H << R << false << 0 << 100 << 25 << QRect(85, 0, 25, 8) << QRect(10, 0, 75, 8);
    QTest::newRow("ltr inverted") << H << L << true << 0 << 100 << 25 << QRect(85, 0, 25, 8) << QRect(10, 0, 75, 8);
    QTest::newRow("rtl inverted") << H << R << true << 0 << 100 << 25 << QRect(10, 0, 25, 8) << QRect(35, 0, 75, 8);
    // A vertical bar grows from the bottom: 40 of 100 pixels begin at row 60. Inverting makes it
    // grow from the top.
    QTest::newRow("vertical") << V << L << false << 0 << 100 << 40 << QRect(0, 60, 20, 40) << QRect(0, 0, 20, 60);
    QTest::newRow("vertical inverted") << V << L << true << 0 << 100 << 40 << QRect(0, 0, 20, 40)
                                       << QRect(0, 40, 20, 60);
    // Progress below the minimum counts as none. The fill has zero width but keeps its position
    // and height, and the rest covers the bar.
    QTest::newRow("below minimum") << H << L << false << 50 << 100 << 10 << QRect(10, 0, 0, 8) << QRect(10, 0, 100, 8);
    // Large ranges must not overflow the multiplication.
    QTest::newRow("huge range") << H << L << false << 0 << INT_MAX << INT_MAX / 2 << QRect(10, 0, 49, 8)
                                << QRect(59, 0, 51, 8);
    // Here even the difference maximum - minimum, 4294967295, does not fit in an int. Progress 0
    // is 2147483648 steps above the minimum, a hair over half, which gives 50 pixels.
    QTest::newRow("full negative range") << H << L << false << INT_MIN << INT_MAX << 0 << QRect(10, 0, 50, 8)
                                         << QRect(60, 0, 50, 8);
    // Equal limits of zero mean that the amount is unknown. The whole bar counts as filled and the
    // rest has no height, with no division by the empty range.
    QTest::newRow("indeterminate") << V << L << false << 0 << 0 << 0 << v << QRect(0, 0, 20, 0);
    Q_UNUSED(h)
}

void TestNimbralStyle::progressFillRects()
{
    QFETCH(int, orientation);
    QFETCH(int, direction);
    QFETCH(bool, inverted);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, progress);
    QFETCH(QRect, filled);
    QFETCH(QRect, rest);
    QStyleOptionProgressBar bar;
    // Must match the rectangles h and v behind the expected values in progressFillRects_data().
    bar.rect = orientation == Qt::Horizontal ? QRect(10, 0, 100, 8) : QRect(0, 0, 20, 100);
    bar.orientation = Qt::Orientation(orientation);
    bar.direction = Qt::LayoutDirection(direction);
    bar.invertedAppearance = inverted;
    bar.minimum = minimum;
    bar.maximum = maximum;
    bar.progress = progress;
    // The function returns its results through these three references.
    QRect f, n;
    bool indeterminate = false;
    Nimbral::progressBarFillRects(&bar, f, n, indeterminate);
    QCOMPARE(f, filled);
    QCOMPARE(n, rest);
    QCOMPARE(indeterminate, minimum == 0 && maximum == 0);
}

// Paints the same split that progressFillRects() checks as numbers. The option is changed step by
// step, so later checks keep the inversion and limits set before them.
void TestNimbralStyle::progressBarContents()
{
    NimbralStyle style;
    QStyleOptionProgressBar bar;
    prepare(bar, QRect(0, 0, 20, 100));
    bar.orientation = Qt::Vertical;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = 40;
    QImage img = control(style, QStyle::CE_ProgressBarContents, bar, QSize(20, 100));
    QCOMPARE(paintedBounds(img), QRect(0, 60, 20, 40));
    // The fill has its own frame: an outline at its top left corner, a highlight one pixel further
    // in, and the plain colour in the middle.
    QCOMPARE(at(img, 0, 60), sc(HighlightOutline));
    QCOMPARE(at(img, 1, 61), sc(HighlightSpecular));
    QCOMPARE(at(img, 10, 80), sc(Highlight));
    bar.invertedAppearance = true;
    QCOMPARE(paintedBounds(control(style, QStyle::CE_ProgressBarContents, bar, QSize(20, 100))), QRect(0, 0, 20, 40));
    bar.progress = 0;
    // With no progress not even the outline of the fill may show, so the image stays empty.
    QCOMPARE(paintedBounds(control(style, QStyle::CE_ProgressBarContents, bar, QSize(20, 100))), QRect());
    // Both limits are now 0, which makes the bar indeterminate and fills it completely although
    // progress is 0.
    bar.maximum = 0;
    QCOMPARE(paintedBounds(control(style, QStyle::CE_ProgressBarContents, bar, QSize(20, 100))), bar.rect);

    img = control(style, QStyle::CE_ProgressBarGroove, bar, QSize(20, 100));
    QCOMPARE(at(img, 0, 0), sc(Outline));
    QCOMPARE(at(img, 5, 5), sc(Base));
}

// The label is drawn in two colours that meet where the fill ends. Half of 200 pixels puts that
// border at column 100, in the middle of the centred text.
void TestNimbralStyle::progressLabelSplitsColours()
{
    NimbralStyle style;
    QStyleOptionProgressBar bar;
    prepare(bar, QRect(0, 0, 200, 30));
    bar.fontMetrics = QFontMetrics(QApplication::font());
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = 50;
    // Full block characters and wide capitals give large solid areas, so there are opaque pixels
    // to test on both sides of the border.
    bar.text = QStringLiteral("\u2588\u2588\u2588\u2588\u2588\u2588MMMMMMMM");
    const QImage img = control(style, QStyle::CE_ProgressBarLabel, bar, QSize(200, 30));
    bool sawText = false, sawHighlighted = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x) {
            const QColor c = at(img, x, y);
            if (c.alpha() != 255)
                continue; // antialiased edges blend with the transparent background
            // Text colour never crosses into the filled half and vice versa.
            if (x < 100) {
                // The two text colours are told apart by the red channel alone: light on the
                // filled half, dark on the rest. The column is reported on failure.
                QVERIFY2(c.red() > 0x80, qPrintable(QString::number(x)));
                sawHighlighted = true;
            } else {
                QVERIFY2(c.red() < 0x80, qPrintable(QString::number(x)));
                sawText = true;
            }
        }
    // Without these two checks a label that painted nothing would pass, since the loop skips
    // pixels that are not opaque.
    QVERIFY(sawText);
    QVERIFY(sawHighlighted);
}

void TestNimbralStyle::splitterAndSizeGrip()
{
    NimbralStyle style;
    QStyleOption opt;
    // A handle 3 pixels wide has no room for the grip and stays empty.
    prepare(opt, QRect(0, 0, 3, 200), QStyle::State_Horizontal);
    QCOMPARE(paintedBounds(control(style, QStyle::CE_Splitter, opt, QSize(5, 200))), QRect());
    prepare(opt, QRect(0, 0, 5, 200), QStyle::State_Horizontal);
    QImage img = control(style, QStyle::CE_Splitter, opt, QSize(5, 200));
    // The grip is centred in the 5 by 200 handle: (5 - 3) / 2 = 1 across, and 87.5 along, rounded
    // up to 88.
    QCOMPARE(paintedBounds(img), QRect(1, 88, 3, 25));
    QCOMPARE(at(img, 2, 99), sc(ButtonSpecular));
    QCOMPARE(at(img, 1, 99), sc(SoftOutline));
    prepare(opt, QRect(0, 0, 200, 5), QStyle::State_None);
    // Without State_Horizontal the handle lies flat and its grip is a single row, 27 pixels long,
    // starting at 86.5 rounded up to 87.
    QCOMPARE(paintedBounds(control(style, QStyle::CE_Splitter, opt, QSize(200, 5))), QRect(87, 2, 27, 1));

    prepare(opt, QRect(0, 0, 30, 30));
    QCOMPARE(countColor(control(style, QStyle::CE_SizeGrip, opt, QSize(30, 30)), sc(WindowDarker)), 21);
    opt.direction = Qt::RightToLeft;
    // The mirrored grip is expected to have a different number of pixels, so the two directions
    // are pinned separately.
    QCOMPARE(countColor(control(style, QStyle::CE_SizeGrip, opt, QSize(30, 30)), sc(WindowDarker)), 15);

    // A dock resize handle is a splitter across the other way.
    prepare(opt, QRect(0, 0, 5, 200), QStyle::State_None);
    img = blank(QSize(5, 200));
    {
        QPainter p(&img);
        style.drawPrimitive(QStyle::PE_IndicatorDockWidgetResizeHandle, &opt, &p);
    }
    // These are the bounds CE_Splitter gave above with State_Horizontal set, while the option here
    // has State_None: the flag has the opposite meaning for the two elements.
    QCOMPARE(paintedBounds(img), QRect(1, 88, 3, 25));
}

void TestNimbralStyle::headerSections()
{
    NimbralStyle style;
    QStandardItemModel model(2, 3);
    QTableView table;
    table.setModel(&model);
    table.resize(400, 200);
    QHeaderView* header = table.horizontalHeader();

    QStyleOptionHeader opt;
    prepare(opt, QRect(0, 0, 40, 20));
    opt.orientation = Qt::Horizontal;
    opt.position = QStyleOptionHeader::End;
    // The last section draws a line on its right unless it is stretched to the end of the header,
    // so the setting is turned off first and on afterwards.
    header->setStretchLastSection(false);
    QImage img = control(style, QStyle::CE_HeaderSection, opt, QSize(40, 20), header);
    QCOMPARE(at(img, 39, 5), sc(Outline));
    QCOMPARE(at(img, 20, 19), sc(Outline));
    QCOMPARE(at(img, 20, 5), sc(Window));
    header->setStretchLastSection(true);
    img = control(style, QStyle::CE_HeaderSection, opt, QSize(40, 20), header);
    QCOMPARE(at(img, 39, 5), sc(Window));
    QCOMPARE(at(img, 20, 19), sc(Outline));

    // A section ending where the header's contents end needs no right line either.
    header->setStretchLastSection(false);
    // The rectangle starts at 0 and QRect::right() is left + width - 1, so the added 1 puts its
    // last column exactly on the last column of the header's contents.
    opt.rect = QRect(0, 0, header->contentsRect().right() + 1, 20);
    img = control(style, QStyle::CE_HeaderSection, opt, opt.rect.size(), header);
    QCOMPARE(at(img, opt.rect.right(), 5), sc(Window));

    opt.rect = QRect(0, 0, 40, 20);
    opt.orientation = Qt::Vertical;
    opt.position = QStyleOptionHeader::Middle;
    img = control(style, QStyle::CE_HeaderSection, opt, QSize(40, 20), table.verticalHeader());
    QCOMPARE(at(img, 39, 5), sc(Outline));
    QCOMPARE(at(img, 5, 19), sc(Outline));
    // A row header section has its lines on the right and at the bottom; the left edge stays
    // plain.
    QCOMPARE(at(img, 0, 5), sc(Window));

    // The sorted-column mark, skipped in a row-selecting view.
    QStyleOptionHeader label;
    // The label covers columns 2 to 41 and rows 2 to 21, as if inset by the header margin of 2.
    // The mark is drawn outside it, in the margin of the section, which is why row 22 and column 0
    // are sampled and the image is larger than the label.
    prepare(label, QRect(2, 2, 40, 20), QStyle::State_Enabled | QStyle::State_On);
    label.orientation = Qt::Horizontal;
    table.setSelectionBehavior(QAbstractItemView::SelectItems);
    img = control(style, QStyle::CE_HeaderLabel, label, QSize(50, 30), header);
    QCOMPARE(at(img, 20, 22), sc(HeaderSelectedMark));
    QCOMPARE(at(img, 0, 22), sc(HeaderSelectedMark));
    // When whole rows are selected, all columns would carry the mark, so it is left out.
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    img = control(style, QStyle::CE_HeaderLabel, label, QSize(50, 30), header);
    QCOMPARE(at(img, 20, 22).alpha(), 0);
}

void TestNimbralStyle::tabShape()
{
    NimbralStyle style;
    QStyleOptionTab tab;
    // The tab covers columns 10 to 69 and rows 10 to 33, with free space around it in the image so
    // that painting beyond its rectangle can be seen.
    prepare(tab, QRect(10, 10, 60, 24), QStyle::State_Enabled | QStyle::State_Selected);
    tab.shape = QTabBar::RoundedNorth;
    tab.position = QStyleOptionTab::Middle;
    QImage img = control(style, QStyle::CE_TabBarTabShape, tab, QSize(100, 50));
    QCOMPARE(at(img, 10, 20), sc(Outline));
    QCOMPARE(at(img, 11, 20), sc(WindowSpecular));
    QCOMPARE(at(img, 40, 20), sc(Window));
    // A selected tab opens into the page: its bottom two rows are window-coloured
    // with specular ends.
    QCOMPARE(at(img, 40, 32), sc(Window));
    QCOMPARE(at(img, 40, 33), sc(Window));
    QCOMPARE(at(img, 11, 33), sc(WindowSpecular));
    // Row 34 is the first one below the tab; the opening must not reach past the tab's own
    // rectangle.
    QCOMPARE(at(img, 40, 34).alpha(), 0);
    // It overlaps its right neighbour by the tab overlap.
    QCOMPARE(at(img, 70, 20), sc(Outline));

    tab.state = QStyle::State_Enabled;
    tab.position = QStyleOptionTab::End;
    img = control(style, QStyle::CE_TabBarTabShape, tab, QSize(100, 50));
    QCOMPARE(at(img, 40, 20), sc(TabInactiveFrameless));
    // An unselected tab leaves its bottom rows empty, where the selected one runs on into the
    // page.
    QCOMPARE(at(img, 40, 32).alpha(), 0);
    // Unselected tabs sit lower by the tab shift.
    const int shift = style.pixelMetric(QStyle::PM_TabBarTabShiftVertical, &tab);
    QCOMPARE(at(img, 40, 10 + shift), sc(Outline));
    // With no shift the row above would lie outside the tab's rectangle and say nothing about the
    // shift.
    if (shift > 0)
        QCOMPARE(at(img, 40, 10 + shift - 1).alpha(), 0);
    // The last tab has no right neighbour to overlap, so its outline stays in its own last column,
    // 69, and column 70 is empty.
    QCOMPARE(at(img, 69, 20), sc(Outline));
    QCOMPARE(at(img, 70, 20).alpha(), 0);
}

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Set before the application object exists, so that the screen resolution and the default font
    // are worked out at 96 DPI from the start. The fixed pixel numbers in the tests count on this.
    QApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    // Created after the application, because the slots build widgets and fonts, which need one.
    TestNimbralStyle test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_nimbralstyle

#include "tst_nimbralstyle.moc"
