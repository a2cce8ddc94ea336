/*
 * Lets a single QCommonStyle subclass paint, measure and lay out the program's widgets. Qt calls
 * the public overrides; the drawing ones work out which element or control is meant and pass it to
 * a private function, usually with the swatch for the option's palette. Painting and hit testing
 * have to agree on where each part lies, so both go by subControlRect(). State shared between the
 * const methods sits behind m_priv, while the Nimbral functions after the class need no style
 * object.
 */
#pragma once

#include <QCommonStyle>
#include <QPointF>
#include <QVector>

#include "core/gui/nimbralcolor.h"

// Only names are needed here. Files that look inside the swatch or the private data include
// nimbralstyle_p.h as well.
class NimbralStylePrivate;
struct NbSwatch;
class QStyleOptionProgressBar;
class QStyleOptionSlider;
class QStyleOptionTitleBar;

// The program's own widget style. Every colour it paints comes from a swatch
// derived once per palette; every length it uses goes through proxy() so a
// proxy style sitting on top sees and may change each query.
class NimbralStyle : public QCommonStyle {
    Q_OBJECT
public:
    // Primitive elements requested by the program's own widgets.
    static constexpr QStyle::PrimitiveElement PE_NimbralNewTabButton = QStyle::PrimitiveElement(
        QStyle::PE_CustomBase + 1);
    // The offset from PE_CustomBase must differ for each constant, or drawPrimitive() could not
    // tell the requests apart.
    static constexpr QStyle::PrimitiveElement PE_NimbralSideButton = QStyle::PrimitiveElement(
        QStyle::PE_CustomBase + 2);
    static constexpr QStyle::PrimitiveElement PE_NimbralSeparatorLine = QStyle::PrimitiveElement(
        QStyle::PE_CustomBase + 3);

    NimbralStyle();
    ~NimbralStyle() override;

    // Declaring one overload of polish() or unpolish() hides the inherited ones from calls made
    // through a NimbralStyle, so the overloads are declared together even where they only forward.
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void polish(QApplication* app) override;
    void unpolish(QApplication* app) override;
    void polish(QPalette& pal) override;

    QRect itemPixmapRect(const QRect& r, int flags, const QPixmap& pixmap) const override;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
        const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawItemPixmap(QPainter* painter, const QRect& rect, int alignment, const QPixmap& pixmap) const override;
    QPalette standardPalette() const override;

    // Besides Qt, this style's own composite controls call it: drawComboBox() for its line-edit
    // frame or button panel, drawGroupBox() for its frame, focus rect and check box. They go
    // through proxy(), so a proxy style can replace those pieces too.
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
        const QWidget* widget = nullptr) const override;
    // A null option draws nothing. Title bars and dials branch off before a swatch is looked up,
    // and controls without a painter here go to QCommonStyle.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    // Forwards to QCommonStyle, whose hit test asks subControlRect() for the parts, so a rectangle
    // changed there moves the clickable area along with the picture.
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
        const QWidget* widget = nullptr) const override;
    // Rects are first laid out left to right and then mirrored inside the option's rect for
    // right-to-left. An empty rect means the part is absent, as with the buttons of a spin box set
    // to NoButtons.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
        const QWidget* widget = nullptr) const override;
    // Both option and widget may be null: subControlRect() asks for PM_SliderThickness and
    // PM_SliderLength with neither, so those answers cannot rely on them.
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
        const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
        const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
        QStyleHintReturn* returnData = nullptr) const override;
    QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap, const QStyleOption* option) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
        const QWidget* widget = nullptr) const override;

    // Not part of the public interface; the painting files share it.
    NimbralStylePrivate* priv() const { return m_priv; }

private:
    void drawMenuControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const;
    QSize menuSizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
        const QWidget* widget) const;
    // Receives the arguments of subControlRect() unchanged for CC_TitleBar, and its result is
    // returned with no further mirroring.
    QRect titleBarSubControlRect(const QStyleOptionComplex* option, SubControl subControl, const QWidget* widget) const;
    // Takes no swatch, unlike the functions below, because drawComplexControl() calls it before
    // looking one up.
    void drawTitleBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    // drawControl, one function per element.
    void drawPushButton(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawPushButtonLabel(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawProgressBarGroove(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawProgressBarContents(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawProgressBarLabel(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawTabBarTabShape(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawHeaderSection(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawHeaderLabel(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawSizeGrip(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawSplitter(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawRubberBand(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawDockWidgetTitle(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawComboBoxLabel(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawToolBar(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawItemViewItem(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawShapedFrame(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    // drawPrimitive, one function per element or group.
    void drawFrameDockWidget(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawFrameGroupBox(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawFrameLineEdit(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawFrameTabWidget(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawFrameTabBarBase(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawPanelMenu(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawPanelLineEdit(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawPanelScrollAreaCorner(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawIndicatorButtonDropDown(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawIndicatorItemViewItemCheck(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawIndicatorMenuCheckMark(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawIndicatorHeaderArrow(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    void drawIndicatorBranch(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawIndicatorDockWidgetResizeHandle(const QStyleOption* option, QPainter* p, const QWidget* widget,
        const NbSwatch& sw) const;
    // drawComplexControl, one function per control.
    void drawSpinBox(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    // In this group sw is good only for the length of the call. The caller holds the counted
    // pointer; once nobody does, a full cache may refill the same object for another palette.
    void drawComboBox(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawScrollBar(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    void drawSlider(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;
    // Has the same signature as its neighbours but colours its text from the option's palette and
    // leaves the rest to other primitives.
    void drawGroupBox(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const;

    // Owned: created in the constructor and deleted in the destructor. Constness does not pass
    // through the pointer, so const drawing methods can still reorder and refill the swatch cache
    // behind it.
    NimbralStylePrivate* m_priv;
};

namespace Nimbral {

// x times the screen's DPI over 96. The factor is fixed on first use.
double dpiScaled(double x);

// Test seam: the DPI factor to use instead of the screen's. Only effective
// when called before the first dpiScaled() in the process.
void overrideDpiFactorForTests(double factor);

// Every margin and column of a menu item, from one font height.
struct MenuItemMetrics {
    int fontHeight;
    int frameThickness;
    int leftMargin;
    int rightMarginForText;
    int rightMarginForArrow;
    int topMargin;
    int bottomMargin;
    int checkWidth;
    int checkRightSpace;
    int iconRightSpace;
    int mnemonicSpacing;
    int arrowSpacing;
    int arrowWidth;
    int separatorHeight;
    int totalHeight;

    static MenuItemMetrics ofFontHeight(int h);
};

namespace Tweak {
// Dynamic property: a menu bar carrying it as true has no ruler line.
extern const char* const menubar_no_ruler;
} // namespace Tweak

bool hasTweakTrue(const QObject* object, const char* name);

void progressBarFillRects(const QStyleOptionProgressBar* option, QRect& filled, QRect& nonFilled, bool& indeterminate);
QRect rectFromInnerEdgeWithThickness(QRect rect, Qt::Edge edge, int thickness);

void drawMdiButton(QPainter* painter, const QStyleOptionTitleBar* option, QRect rect, bool hover, bool sunken);
// Called for CC_Dial after the option has been cast successfully, so option is not null there. It
// gets no swatch.
void drawDial(const QStyleOptionSlider* option, QPainter* painter);
QVector<QPointF> calcLines(const QStyleOptionSlider* option);
QPointF calcRadialPos(const QStyleOptionSlider* option, double offset);

} // namespace Nimbral
