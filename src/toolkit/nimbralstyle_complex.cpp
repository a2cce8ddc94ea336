// Complex controls: spin boxes, combo boxes, scroll bars, sliders and group
// boxes. Title bars and dials share this dispatch (nimbralstyle_titledial.cpp).

#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

#include <QAbstractSpinBox>
#include <QPainter>
#include <QSlider>
#include <QStyleOption>

#include <algorithm>

using namespace SwatchColors;
using namespace Nimbral;

namespace {

// Both tests are needed: State_Sunken belongs to the whole control and activeSubControls names the
// part. With the state alone, pressing one arrow would show every part as pressed.
bool pressed(const QStyleOptionComplex* o, QStyle::SubControl sc)
{
    return (o->activeSubControls & sc) && (o->state & QStyle::State_Sunken);
}

// Insets on a very small widget can turn a rect inside out, with right before left; such a rect is
// skipped.
void fillIfValid(QPainter* p, const QRect& r, const QColor& c)
{
    if (r.isValid())
        p->fillRect(r, c);
}

// One scroll-bar part: outline edges, face and inner ring.
void paintScrollPart(QPainter* p, const NbSwatch& sw, const QRect& edgesRect, Qt::Edges edges, const QRect& face,
    bool isPressed, bool emptyRange)
{
    // Pressed wins over an empty range. A part with nothing to scroll blends into the window
    // colour and loses its inner ring.
    SwatchColor fill = Button, ring = ButtonSpecular;
    if (isPressed) {
        fill = ButtonPressed;
        ring = ButtonPressedSpecular;
    } else if (emptyRange) {
        fill = Window;
        ring = None;
    }
    // edgesRect may reach past face, as it does for the slider. The ring comes last because it
    // lies on the outermost pixels of the face and would be covered by the fill.
    fillRectEdges(p, edgesRect, edges, kOne, sw.color(Outline));
    fillIfValid(p, face, sw.color(fill));
    if (ring != None)
        fillRectOutline(p, face, kOne, sw.color(ring));
}

// Paints from back to front: groove, slider shadow, slider, then the two line buttons, each only
// if the option's subControls ask for it. The style passed in is the proxy, so the rects reflect a
// proxy style's changes. Equal minimum and maximum mean there is nothing to scroll.
void drawScrollBar(const QStyle* style, const QStyleOptionSlider* opt, QPainter* p, const QWidget* widget,
    const NbSwatch& sw)
{
    const bool horizontal = opt->orientation == Qt::Horizontal;
    const bool rtl = opt->direction == Qt::RightToLeft;
    const bool enabled = opt->state & QStyle::State_Enabled;
    const bool emptyRange = opt->minimum == opt->maximum;
    const QRect groove = style->subControlRect(QStyle::CC_ScrollBar, opt, QStyle::SC_ScrollBarGroove, widget);
    const QRect s = style->subControlRect(QStyle::CC_ScrollBar, opt, QStyle::SC_ScrollBarSlider, widget);
    const QRect sub = style->subControlRect(QStyle::CC_ScrollBar, opt, QStyle::SC_ScrollBarSubLine, widget);
    const QRect add = style->subControlRect(QStyle::CC_ScrollBar, opt, QStyle::SC_ScrollBarAddLine, widget);

    if (opt->subControls & QStyle::SC_ScrollBarGroove) {
        // The groove is outlined on one long side only: the top of a horizontal bar, the left of a
        // vertical one, or the right when right-to-left. g then gives up that pixel so the fill
        // below does not cover the line.
        Qt::Edge edge = horizontal ? Qt::TopEdge : (rtl ? Qt::RightEdge : Qt::LeftEdge);
        fillRectEdges(p, groove, edge, kOne, sw.color(Outline));
        QRect g = groove;
        switch (edge) {
        case Qt::TopEdge:
            g.setTop(g.top() + 1);
            break;
        case Qt::LeftEdge:
            g.setLeft(g.left() + 1);
            break;
        default:
            g.setRight(g.right() - 1);
            break;
        }
        if (enabled) {
            // Each ring is one pixel wide and g shrinks after it. A horizontal groove 15 high
            // keeps 14 rows after the outline, and the three rings leave 8 for the plain gutter
            // colour.
            for (int k = 0; k < 3; ++k) {
                fillRectOutline(p, g, kOne, sw.gutterShadows[k]);
                g.adjust(1, 1, -1, -1);
            }
            fillIfValid(p, g, sw.color(Gutter));
        } else {
            fillIfValid(p, g, sw.color(GutterDisabled));
        }
    }

    const bool hasSlider = opt->subControls & QStyle::SC_ScrollBarSlider;
    if ((opt->subControls & QStyle::SC_ScrollBarGroove) && hasSlider && enabled && !emptyRange) {
        // Up to three fading lines on each side of the slider, as if it cast a shadow.
        auto shadowLines = [&](int gap, auto line) {
            // gap counts the free groove pixels beyond the slider's own outline, and at most half
            // of them get shadow. A gap of 9 gives 3 lines, a gap of 5 gives 2, and a gap of 1
            // gives none.
            const int n = gap < 2 ? 0 : std::min(3, gap / 2);
            for (int k = 0; k < n; ++k)
                line(k, sw.gutterShadows[k]);
        };
        if (horizontal) {
            // Column s.left() - 1 belongs to the slider's outline, so the shadow starts at
            // s.left() - 2. Each further line is one pixel shorter at both ends, which tapers the
            // shadow as it fades.
            shadowLines(s.left() - groove.left() - 1, [&](int k, const QColor& c) {
                fillIfValid(p, rectOf(s.left() - 2 - k, s.top() + 2 + k, s.left() - 2 - k, s.bottom() - 1 - k), c);
            });
            shadowLines(groove.right() - 1 - s.right(), [&](int k, const QColor& c) {
                fillIfValid(p, rectOf(s.right() + 2 + k, s.top() + 2 + k, s.right() + 2 + k, s.bottom() - 1 - k), c);
            });
        } else {
            // The side that carries the outline is inset one pixel more, and that side is the
            // right one when right-to-left.
            const int x1 = rtl ? s.left() + 1 : s.left() + 2;
            const int x2 = rtl ? s.right() - 2 : s.right() - 1;
            shadowLines(s.top() - groove.top() - 1, [&](int k, const QColor& c) {
                fillIfValid(p, rectOf(x1 + k, s.top() - 2 - k, x2 - k, s.top() - 2 - k), c);
            });
            shadowLines(groove.bottom() - 1 - s.bottom(), [&](int k, const QColor& c) {
                fillIfValid(p, rectOf(x1 + k, s.bottom() + 2 + k, x2 - k, s.bottom() + 2 + k), c);
            });
        }
    }

    if (hasSlider) {
        const bool down = pressed(opt, QStyle::SC_ScrollBarSlider);
        // Across its direction of travel the slider is outlined one pixel outside its rect. When
        // it touches a line button, that pixel falls on the button's own inner edge, so the two
        // share a single line. On the outlined long side the line lies inside the rect, and only
        // there does the face give up a pixel.
        if (horizontal)
            paintScrollPart(p, sw, rectOf(s.left() - 1, s.top(), s.right() + 1, s.bottom()),
                Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge, rectOf(s.left(), s.top() + 1, s.right(), s.bottom()), down,
                emptyRange);
        else if (!rtl)
            paintScrollPart(p, sw, rectOf(s.left(), s.top() - 1, s.right(), s.bottom() + 1),
                Qt::TopEdge | Qt::LeftEdge | Qt::BottomEdge, rectOf(s.left() + 1, s.top(), s.right(), s.bottom()), down,
                emptyRange);
        else
            paintScrollPart(p, sw, rectOf(s.left(), s.top() - 1, s.right(), s.bottom() + 1),
                Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge, rectOf(s.left(), s.top(), s.right() - 1, s.bottom()),
                down, emptyRange);
    }

    auto arrowInside = [&](const QRect& face, Qt::ArrowType type) {
        // A quarter of the shorter side is left free all round: a 14 by 13 face gives q = 3 and an
        // arrow area of 8 by 7.
        const int q = std::min(face.width(), face.height()) / 4;
        drawArrow(p, face.adjusted(q, q, -q, -q), type, sw, !emptyRange);
    };

    if (opt->subControls & QStyle::SC_ScrollBarSubLine) {
        const QRect& r = sub;
        // The button is outlined on the bar's long outer side and on the side towards the groove,
        // and face leaves out exactly those pixels. In a horizontal right-to-left bar the groove
        // lies to the left of this button, so the inner edge is the left one.
        Qt::Edges edges;
        QRect face;
        if (horizontal && !rtl) {
            edges = Qt::TopEdge | Qt::RightEdge;
            face = rectOf(r.left(), r.top() + 1, r.right() - 1, r.bottom());
        } else if (horizontal) {
            edges = Qt::TopEdge | Qt::LeftEdge;
            face = rectOf(r.left() + 1, r.top() + 1, r.right(), r.bottom());
        } else if (!rtl) {
            edges = Qt::LeftEdge | Qt::BottomEdge;
            face = rectOf(r.left() + 1, r.top(), r.right(), r.bottom() - 1);
        } else {
            edges = Qt::RightEdge | Qt::BottomEdge;
            face = rectOf(r.left(), r.top(), r.right() - 1, r.bottom() - 1);
        }
        paintScrollPart(p, sw, r, edges, face, pressed(opt, QStyle::SC_ScrollBarSubLine), emptyRange);
        arrowInside(face, !horizontal ? Qt::UpArrow : (rtl ? Qt::RightArrow : Qt::LeftArrow));
    }

    if (opt->subControls & QStyle::SC_ScrollBarAddLine) {
        const QRect& r = add;
        // One expression serves both orientations: the top edge is the long side of a horizontal
        // bar but the inner side of a vertical one, and the left or right edge takes the other
        // part.
        const Qt::Edges edges = Qt::TopEdge | (rtl ? Qt::RightEdge : Qt::LeftEdge);
        const QRect face = rtl ? rectOf(r.left(), r.top() + 1, r.right() - 1, r.bottom())
                               : rectOf(r.left() + 1, r.top() + 1, r.right(), r.bottom());
        paintScrollPart(p, sw, r, edges, face, pressed(opt, QStyle::SC_ScrollBarAddLine), emptyRange);
        arrowInside(face, !horizontal ? Qt::DownArrow : (rtl ? Qt::LeftArrow : Qt::RightArrow));
    }
}

void drawSliderTicks(const QStyle* style, const QStyleOptionSlider* opt, QPainter* p, const QWidget* widget,
    const NbSwatch& sw)
{
    PSave save(p);
    p->setPen(sw.pen(Outline));
    const int tickSize = style->pixelMetric(QStyle::PM_SliderTickmarkOffset, opt, widget);
    const int available = style->pixelMetric(QStyle::PM_SliderSpaceAvailable, opt, widget);
    const int len = style->pixelMetric(QStyle::PM_SliderLength, opt, widget);
    const int minimum = opt->minimum;
    const int maximum = opt->maximum;
    qint64 interval = opt->tickInterval;
    // Without a tick interval the ticks follow the single step, unless such ticks would be two
    // pixels apart or less. For 0 to 100 with step 1 over 84 pixels, one step maps to 1 pixel, so
    // the page step is used.
    if (interval <= 0) {
        interval = opt->singleStep;
        if (QStyle::sliderPositionFromValue(minimum, maximum, opt->singleStep, available)
                - QStyle::sliderPositionFromValue(minimum, maximum, 0, available)
            <= 2)
            interval = opt->pageStep;
    }
    // A step of 0 or less would keep the loop below from advancing.
    interval = std::max<qint64>(interval, 1);
    if (qint64(minimum) > qint64(maximum) + 1)
        return;
    const QRect& r = opt->rect;
    const bool horizontal = opt->orientation == Qt::Horizontal;
    // The handle's centre travels this distance, not the full length, so ticks are placed over the
    // span and moved by half a handle to line up with it.
    const int span = (horizontal ? r.width() : r.height()) - len;
    const bool above = opt->tickPosition & QSlider::TicksAbove;
    const bool below = opt->tickPosition & QSlider::TicksBelow;
    // A step past the maximum still marks the maximum, unless every value
    // already has its tick.
    const qint64 last = interval == 1 ? qint64(maximum) : qint64(maximum) + 1;
    // For 0 to 99 in steps of 10, v reaches 100, which last still allows, and the tick is clamped
    // to 99. The 64-bit counter cannot overflow when maximum is close to the int limit.
    for (qint64 v = minimum; v <= last; v += interval) {
        const int vv = int(std::min<qint64>(v, maximum));
        const int pos = QStyle::sliderPositionFromValue(minimum, maximum, vv, span, opt->upsideDown) + len / 2;
        // Ticks at the two ends of the range start one pixel nearer the edge and are therefore one
        // pixel longer than the others.
        const int extra = (vv == minimum || vv == maximum) ? 1 : 2;
        if (horizontal) {
            const int x = r.left() + pos;
            if (above)
                p->drawLine(x, r.top() + extra, x, r.top() + tickSize);
            if (below)
                p->drawLine(x, r.bottom() - extra, x, r.bottom() - tickSize);
        } else {
            const int y = r.top() + pos;
            if (above)
                p->drawLine(r.left() + extra, y, r.left() + tickSize, y);
            if (below)
                p->drawLine(r.right() - extra, y, r.right() - tickSize, y);
        }
    }
}

} // namespace

// Starts from QCommonStyle's rect and replaces only the parts this style lays out itself, so
// scroll bars keep the inherited geometry. Where a part has a left and right side, it is worked
// out left to right and visualRect() mirrors it. Painting and hit testing both use the result.
QRect NimbralStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
    const QWidget* widget) const
{
    if (control == CC_TitleBar)
        return titleBarSubControlRect(option, subControl, widget);

    const QRect base = QCommonStyle::subControlRect(control, option, subControl, widget);
    if (!option)
        return base;
    const QRect& orect = option->rect;
    const int w = orect.width();
    const int h = orect.height();

    switch (control) {
    case CC_SpinBox: {
        const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        if (!spin)
            return base;
        const int fw = spin->frame ? 1 : 0;
        // With a width of 100, a frame of 1 and bw = 14, the edit field ends at column 84 and the
        // buttons start at 85. The upper button ends at row h / 2 - 1 and the lower begins at h /
        // 2, so they never overlap, also for odd heights.
        const int bw = D(14);
        const bool noButtons = spin->buttonSymbols == QAbstractSpinBox::NoButtons;
        QRect r;
        switch (subControl) {
        case SC_SpinBoxUp:
            if (noButtons)
                return QRect();
            r = rectOf(w - fw - bw, fw, w - fw + 1, h / 2 - 1);
            break;
        case SC_SpinBoxDown:
            if (noButtons)
                return QRect();
            r = rectOf(w - fw - bw, h / 2, w - fw + 1, orect.bottom() - fw);
            break;
        case SC_SpinBoxFrame:
            r = orect;
            break;
        case SC_SpinBoxEditField:
            r = noButtons ? rectOf(fw, fw, w - fw - 1, h - 1 - fw)
                          : rectOf(fw, fw, w - fw - bw - 1 - std::max(fw - 1, 0), h - 1 - fw);
            break;
        default:
            r = base;
            break;
        }
        return visualRect(option->direction, orect, r);
    }

    case CC_ComboBox: {
        const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (!cb)
            return QRect();
        const int fw = cb->frame ? proxy()->pixelMetric(PM_ComboBoxFrameWidth, option, widget) : 0;
        const QRect r = orect.adjusted(fw, fw, -fw, -fw);
        // The arrow area is about as wide as the shorter inner side. A 100 by 23 box with a frame
        // of 1 has sq = 21: the edit field ends at column 77 and the arrow starts at 79. Column 78
        // between them is where drawComboBox() puts the divider of an editable box.
        const int sq = std::min(r.width(), r.height());
        if (sq <= 0)
            return QRect();
        switch (subControl) {
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            return orect;
        case SC_ComboBoxEditField:
            return visualRect(option->direction, orect,
                rectOf(r.left() + (cb->editable ? 0 : D(4)), r.top(), r.right() - sq, r.bottom()));
        case SC_ComboBoxArrow:
            return visualRect(option->direction, orect, rectOf(r.right() - sq + 2, r.top(), r.right(), r.bottom()));
        default:
            return base;
        }
    }

    case CC_Slider: {
        const auto* sl = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!sl)
            return base;
        const int ts = proxy()->pixelMetric(PM_SliderTickmarkOffset, option, widget);
        const QPoint c((orect.left() + orect.right()) / 2, (orect.top() + orect.bottom()) / 2);
        // Ticks above push groove and handle down by the tick size, ticks below push them up, and
        // ticks on both sides cancel out. For a vertical slider the same shift goes right or left.
        int shift = 0;
        if (sl->tickPosition & QSlider::TicksAbove)
            shift += ts;
        if (sl->tickPosition & QSlider::TicksBelow)
            shift -= ts;
        const bool horizontal = sl->orientation == Qt::Horizontal;
        if (subControl == SC_SliderGroove) {
            QRect g = base;
            if (horizontal) {
                g.setHeight(D(7));
                g.moveCenter(QPoint(c.x(), c.y() + shift));
            } else {
                g.setWidth(D(7));
                g.moveCenter(QPoint(c.x() + shift, c.y()));
            }
            return g;
        }
        if (subControl == SC_SliderHandle) {
            // The base rect supplies only the position along the slider, which follows the value;
            // thickness and length come from the metrics, centred on the same shifted line as the
            // groove.
            const int th = proxy()->pixelMetric(PM_SliderThickness);
            const int len = proxy()->pixelMetric(PM_SliderLength);
            if (horizontal)
                return QRect(base.left(), c.y() - th / 2 + shift, len, th);
            return QRect(c.x() - th / 2 + shift, base.top(), th, len);
        }
        return base;
    }

    case CC_GroupBox: {
        const auto* gb = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (!gb)
            return base;
        const int fh = option->fontMetrics.height();
        const bool hasCheck = gb->subControls & SC_GroupBoxCheckBox;
        const bool hasLabel = gb->subControls & SC_GroupBoxLabel;
        switch (subControl) {
        case SC_GroupBoxCheckBox:
        case SC_GroupBoxLabel: {
            const int tw = option->fontMetrics.size(Qt::TextBypassShaping, gb->text).width();
            const int iw = proxy()->pixelMetric(PM_IndicatorWidth, option, widget);
            const int ih = proxy()->pixelMetric(PM_IndicatorHeight, option, widget);
            // Check box and label are aligned as one block. With a font height of 15, an indicator
            // of 13 and text 60 wide, checkPart is 13 + 5 = 18 and total is 78; centred in 200,
            // the check box starts at 61 and the label at 79.
            const int checkPart = hasCheck ? iw + fh / 3 : 0;
            const int total = checkPart + tw;
            const int halign = int(gb->textAlignment & Qt::AlignHorizontal_Mask);
            int x0 = 0;
            if (halign == Qt::AlignRight)
                x0 = w - total;
            else if (halign == Qt::AlignHCenter)
                x0 = (w - total) / 2;
            QRect r;
            // The check box is centred on the text line when the font is taller: 15 against 13
            // puts it at row 1. A smaller font leaves it at the top.
            if (subControl == SC_GroupBoxCheckBox)
                r = QRect(x0, fh > ih ? (fh - ih) / 2 : 0, iw, ih);
            else
                r = QRect(x0 + checkPart, 0, tw, fh);
            return visualRect(option->direction, orect, r);
        }
        case SC_GroupBoxFrame:
        case SC_GroupBoxContents: {
            QRect r = orect;
            // The title sits above the frame, which starts below the taller of indicator and text
            // plus a quarter of the font height: with 13 and 15 that is 15 + 3 = 18 pixels down.
            // With neither check box nor label the frame takes the whole rect.
            if (hasCheck || hasLabel)
                r.setTop(
                    r.top() + std::max(pixelMetric(PM_ExclusiveIndicatorHeight), fh) + static_cast<int>(0.25 * fh));
            if (subControl == SC_GroupBoxContents && (gb->subControls & SC_GroupBoxFrame))
                r.adjust(1, 1, -1, -1);
            return r;
        }
        default:
            return base;
        }
    }

    default:
        return base;
    }
}

void NimbralStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
    const QWidget* widget) const
{
    if (!option)
        return;
    // Controls without a painter here leave before the swatch lookup, so they cost no cache entry.
    switch (control) {
    case CC_SpinBox:
    case CC_ComboBox:
    case CC_ScrollBar:
    case CC_Slider:
    case CC_GroupBox:
    case CC_TitleBar:
    case CC_Dial:
        break;
    default:
        QCommonStyle::drawComplexControl(control, option, painter, widget);
        return;
    }

    if (control == CC_TitleBar) {
        drawTitleBar(option, painter, widget);
        return;
    }
    if (control == CC_Dial) {
        if (const auto* dial = qstyleoption_cast<const QStyleOptionSlider*>(option))
            drawDial(dial, painter);
        return;
    }

    // The counted pointer must stay alive until the painter function returns. Nested proxy() calls
    // may look up other palettes and push this swatch out of the cache; the extra reference stops
    // the cache from refilling it in place while sw is still in use.
    const NbSwatchPtr swatchPtr = m_priv->swatchFor(option->palette);
    const NbSwatch& sw = *swatchPtr;
    QPainter* p = painter;

    switch (control) {
    case CC_SpinBox:
        drawSpinBox(option, p, widget, sw);
        return;
    case CC_ComboBox:
        drawComboBox(option, p, widget, sw);
        return;
    case CC_ScrollBar:
        drawScrollBar(option, p, widget, sw);
        return;
    case CC_Slider:
        drawSlider(option, p, widget, sw);
        return;
    case CC_GroupBox:
        drawGroupBox(option, p, widget, sw);
        return;
    default:
        return;
    }
}

void NimbralStyle::drawSpinBox(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const bool rtl = option->direction == Qt::RightToLeft;
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (!spin)
        return;
    const QRect up = proxy()->subControlRect(CC_SpinBox, option, SC_SpinBoxUp, widget);
    const QRect down = proxy()->subControlRect(CC_SpinBox, option, SC_SpinBoxDown, widget);
    const bool upEnabled = spin->stepEnabled & QAbstractSpinBox::StepUpEnabled;
    const bool downEnabled = spin->stepEnabled & QAbstractSpinBox::StepDownEnabled;
    if (spin->frame) {
        // The union covers both buttons, widened by a row above and below to take in the frame
        // rows, so the divider runs the full height.
        const QRect buttons = (up | down).adjusted(0, -1, 0, 1);
        p->save();
        paintBorderedRoundRect(p, r, 0, sw, None, Base);
        // The button colour goes on top of the base fill, inside the button column. ReplaceClip
        // sets aside any clip the painter came with, and restore() brings it back before the
        // pressed faces are drawn.
        p->setClipRect(buttons, Qt::ReplaceClip);
        paintBorderedRoundRect(p, rtl ? buttons.adjusted(1, 0, 0, 0) : buttons.adjusted(0, 0, -1, 0), 0, sw, None,
            Button);
        p->restore();
        if (pressed(option, SC_SpinBoxUp) && upEnabled)
            fillIfValid(p, up, sw.color(ButtonPressed));
        if (pressed(option, SC_SpinBoxDown) && downEnabled)
            fillIfValid(p, down, sw.color(ButtonPressed));
        // Drawn after the pressed faces, which start in the same column and would cover it. The
        // outer frame follows last, over the border pixels that the fills left free.
        fillRectEdges(p, buttons, rtl ? Qt::RightEdge : Qt::LeftEdge, kOne, sw.color(Outline));
        PSave save(p);
        paintBorderedRoundRect(p, r, 0, sw, (option->state & State_HasFocus) ? FocusOutline : Outline, None);
    }
    if (spin->buttonSymbols == QAbstractSpinBox::PlusMinus) {
        PSave save(p);
        // Plus and minus are five pixels wide and centred one pixel right of the middle, from
        // cu.x() - 1 to cu.x() + 3; the upright of the plus stands at cu.x() + 1.
        const QPoint cu((up.left() + up.right()) / 2, (up.top() + up.bottom()) / 2);
        p->setPen(sw.pen(upEnabled ? Indicator : IndicatorDisabled));
        p->drawLine(cu.x() - 1, cu.y(), cu.x() + 3, cu.y());
        p->drawLine(cu.x() + 1, cu.y() - 2, cu.x() + 1, cu.y() + 2);
        const QPoint cd((down.left() + down.right()) / 2, (down.top() + down.bottom()) / 2);
        p->setPen(sw.pen(downEnabled ? Indicator : IndicatorDisabled));
        p->drawLine(cd.x() - 1, cd.y(), cd.x() + 3, cd.y());
    } else if (spin->buttonSymbols == QAbstractSpinBox::UpDownArrows) {
        // The side insets swap for right-to-left, keeping the wider one on the same logical side.
        // The rects are also shifted by one row, which brings the up and down arrows closer
        // together.
        const int inL = rtl ? 5 : 4;
        const int inR = rtl ? 4 : 5;
        drawArrow(p, rectOf(up.left() + inL, up.top() + 1, up.right() - inR, up.bottom() + 1), Qt::UpArrow, sw,
            upEnabled);
        drawArrow(p, rectOf(down.left() + inL, down.top(), down.right() - inR, down.bottom() - 1), Qt::DownArrow, sw,
            downEnabled);
    }
}

void NimbralStyle::drawComboBox(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const bool rtl = option->direction == Qt::RightToLeft;
    const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (!cb)
        return;
    p->save();
    const SwatchColor outline = focusOutlineRule(option);
    const bool sunken = option->state & State_Sunken;
    const QRect arrow = proxy()->subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    if (cb->editable) {
        p->fillRect(r, sw.color(sunken ? ButtonPressed : Button));
        if (cb->frame) {
            QStyleOptionFrame frame;
            // Assigning through the base class copies the common fields such as state, palette and
            // direction but leaves version and type alone, so the option can still be cast to
            // QStyleOptionFrame.
            frame.QStyleOption::operator=(*option);
            frame.rect = r;
            // Hover is dropped while the box is sunken, so only one of the two reaches the frame.
            // State_KeyboardFocusChange is added in both cases.
            if (sunken)
                frame.state = (option->state & (State_Enabled | State_HasFocus)) | State_KeyboardFocusChange
                    | State_Sunken;
            else
                frame.state = (option->state & (State_Enabled | State_HasFocus | State_MouseOver))
                    | State_KeyboardFocusChange;
            proxy()->drawPrimitive(PE_FrameLineEdit, &frame, p, widget);
        }
        const QRect edit = proxy()->subControlRect(CC_ComboBox, option, SC_ComboBoxEditField, widget);
        // Runs from just past the edit field to the edge of the widget. Its first column carries
        // the divider, and the ring is inset by one pixel so that it does not cover it.
        const QRect b = rtl ? rectOf(r.left(), r.top() + 1, edit.left() - 1, r.bottom() - 1)
                            : rectOf(edit.right() + 1, r.top() + 1, r.right(), r.bottom() - 1);
        fillRectEdges(p, b, rtl ? Qt::RightEdge : Qt::LeftEdge, kOne, sw.color(outline));
        fillRectOutline(p, b.adjusted(1, 1, -1, -1), kOne, sw.color(sunken ? ButtonPressedSpecular : ButtonSpecular));
    } else {
        QStyleOptionButton btn;
        btn.QStyleOption::operator=(*option);
        btn.rect = r;
        // Only these flags carry over to the button panel. Focus also sets
        // State_KeyboardFocusChange, and a sunken box swaps hover for State_Sunken.
        btn.state = option->state
            & (State_Enabled | State_HasFocus | State_MouseOver | State_Active | State_KeyboardFocusChange);
        if (option->state & State_HasFocus)
            btn.state |= State_KeyboardFocusChange;
        if (sunken) {
            btn.state &= ~State_MouseOver;
            btn.state |= State_Sunken;
        }
        proxy()->drawPrimitive(PE_PanelButtonCommand, &btn, p, widget);
    }
    if (option->subControls & SC_ComboBoxArrow) {
        // Leaves 4/13 of the shorter side free all round: a 20 by 21 arrow area gives 6 after
        // truncation, so the arrow gets 8 by 9.
        const int inset = static_cast<int>(std::min(arrow.width(), arrow.height()) * 4.0 / 13.0);
        drawArrow(p, arrow.adjusted(inset, inset, -inset, -inset), Qt::DownArrow, sw, true);
    }
    p->restore();
}

// Casts the option and hands over to the file-local function. The leading :: in the call is
// needed, since inside this class the plain name would find this member instead.
void NimbralStyle::drawScrollBar(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!sb)
        return;
    ::drawScrollBar(proxy(), sb, p, widget, sw);
}

void NimbralStyle::drawSlider(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const auto* sl = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!sl)
        return;
    const QRect groove = proxy()->subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    const QRect handle = proxy()->subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    const SwatchColor outline = focusOutlineRule(option);
    if ((option->subControls & SC_SliderGroove) && groove.isValid()) {
        PSave save(p);
        paintBorderedRoundRect(p, groove, 2.0, sw, outline, (option->state & State_Enabled) ? Gutter : Window);
    }
    // Ticks come after the groove and before the handle, so the handle covers any tick it
    // overlaps.
    if (option->subControls & SC_SliderTickmarks)
        drawSliderTicks(proxy(), sl, p, widget, sw);
    if (option->subControls & SC_SliderHandle) {
        const bool down = pressed(option, SC_SliderHandle);
        PSave save(p);
        // The first call paints outline and face; the second, one pixel further in and with fill
        // None, adds only the inner ring and leaves the face as it is.
        paintBorderedRoundRect(p, handle, 0, sw, outline, down ? ButtonPressed : Button);
        paintBorderedRoundRect(p, handle.adjusted(1, 1, -1, -1), 0, sw, down ? ButtonPressedSpecular : ButtonSpecular,
            None);
    }
}

void NimbralStyle::drawGroupBox(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    const auto* gb = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (!gb)
        return;
    p->save();
    const QRect label = proxy()->subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
    const QRect check = proxy()->subControlRect(CC_GroupBox, option, SC_GroupBoxCheckBox, widget);
    if (option->subControls & SC_GroupBoxFrame) {
        QStyleOptionFrame frame;
        frame.QStyleOption::operator=(*option);
        // These three fields belong to the frame option and not to QStyleOption, so the base
        // assignment does not bring them along.
        frame.features = gb->features;
        frame.lineWidth = gb->lineWidth;
        frame.midLineWidth = gb->midLineWidth;
        frame.rect = proxy()->subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget);
        proxy()->drawPrimitive(PE_FrameGroupBox, &frame, p, widget);
    }
    if ((option->subControls & SC_GroupBoxLabel) && !gb->text.isEmpty()) {
        p->setPen(QPen(option->palette.brush(QPalette::WindowText), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // TextShowMnemonic treats an ampersand in the title as a shortcut mark. When the style
        // hint says not to underline shortcuts, TextHideMnemonic is added so that the mark is
        // still removed but nothing is underlined.
        int mnemonic = Qt::TextShowMnemonic;
        if (!proxy()->styleHint(SH_UnderlineShortcut, option, widget))
            mnemonic |= Qt::TextHideMnemonic;
        proxy()->drawItemText(p, label, int(gb->textAlignment) | Qt::AlignLeft | mnemonic, option->palette,
            option->state & State_Enabled, gb->text, QPalette::NoRole);
        // Nested in the label branch, so a group box without a title shows no focus rect. The rect
        // is one pixel wider than the text on each side.
        if (option->state & State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(*option);
            focus.rect = label.adjusted(-1, 0, 1, 0);
            proxy()->drawPrimitive(PE_FrameFocusRect, &focus, p, widget);
        }
    }
    if (option->subControls & SC_GroupBoxCheckBox) {
        QStyleOptionButton box;
        // The copied state carries on, off and enabled over to the indicator, which is then drawn
        // like any other check box.
        box.QStyleOption::operator=(*option);
        box.rect = check;
        proxy()->drawPrimitive(PE_IndicatorCheckBox, &box, p, widget);
    }
    p->restore();
}
