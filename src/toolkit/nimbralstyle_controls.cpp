// Control elements: push buttons, tabs, progress bars, headers, splitters,
// size grips, rubber bands, dock titles, combo labels, tool bars, items.

#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOption>
#include <QTableView>
#include <QToolBar>
#include <QWindow>

#include <cmath>

using namespace SwatchColors;
using namespace Nimbral;

namespace {

// Paints the style's control elements through one dispatcher, which either hands an element to the
// menu painter or the common style or looks up the swatch for the option's palette and calls one
// helper. Most helpers cast the option to the type they need and draw nothing when the cast or a
// version check fails. Composite steps, such as a button's bevel and label, go back through
// proxy(), so a wrapping style can replace them. The progress contents and label share one
// rectangle calculation, so the text changes colour exactly where the fill ends. The helpers are
// const, and results reach the caller only through the painter.
QWindow* topLevelWindowHandle(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    return widget->window()->windowHandle();
}

// Qt::TextShowMnemonic makes the painter treat "&" as a shortcut marker and not as text. Adding
// TextHideMnemonic keeps that parsing but drops the underline, so both flags are set together when
// the style hint says not to underline.
int mnemonicFlags(const QStyle* style, const QStyleOption* option, const QWidget* widget)
{
    int flags = Qt::TextShowMnemonic;
    if (!style->styleHint(QStyle::SH_UnderlineShortcut, option, widget))
        flags |= Qt::TextHideMnemonic;
    return flags;
}

// Moves one edge inwards by n and leaves the other three in place. A negative n pushes the edge
// outwards, which the tab painting uses to grow a shape past its own rect.
QRect shrinkAt(QRect r, Qt::Edge edge, int n)
{
    switch (edge) {
    case Qt::TopEdge:
        r.setTop(r.top() + n);
        break;
    case Qt::LeftEdge:
        r.setLeft(r.left() + n);
        break;
    case Qt::RightEdge:
        r.setRight(r.right() - n);
        break;
    case Qt::BottomEdge:
        r.setBottom(r.bottom() - n);
        break;
    }
    return r;
}

// Shifts the whole rect n pixels towards the given edge with its size unchanged, unlike shrinkAt,
// which moves a single edge.
QRect moveAcross(QRect r, Qt::Edge edge, int n)
{
    switch (edge) {
    case Qt::TopEdge:
        return r.translated(0, -n);
    case Qt::LeftEdge:
        return r.translated(-n, 0);
    case Qt::RightEdge:
        return r.translated(n, 0);
    case Qt::BottomEdge:
        return r.translated(0, n);
    }
    return r;
}

} // namespace

// Splits the bar's rect into two parts that meet without a gap or overlap along the bar's axis.
// Range 0 to 100, progress 25 and width 200 give 25 * 200 / 100 = 50 filled pixels and 150
// unfilled ones.
void Nimbral::progressBarFillRects(const QStyleOptionProgressBar* option, QRect& filled, QRect& nonFilled,
    bool& indeterminate)
{
    const QRect r = option->rect;
    const bool vertical = option->orientation == Qt::Vertical;
    const int length = vertical ? r.height() : r.width();
    // Widening to 64 bits before subtracting keeps extreme int limits from overflowing, and the
    // floor of 1 prevents a division by zero when minimum equals maximum.
    const qint64 range = std::max<qint64>(1, qint64(option->maximum) - option->minimum);
    // Progress below the minimum counts as the minimum; progress above the maximum is cut later by
    // the clamp to the bar's length.
    const qint64 progress = std::max(option->progress, option->minimum);
    // Minimum and maximum both 0 is Qt's convention for a busy bar. The whole length then counts
    // as filled and the unfilled rect is empty.
    indeterminate = option->minimum == 0 && option->maximum == 0;
    qint64 fill = indeterminate ? length : (progress - option->minimum) * length / range;
    fill = std::clamp<qint64>(fill, 0, length);
    const int n = static_cast<int>(fill);

    if (!vertical) {
        const bool rtl = option->direction == Qt::RightToLeft;
        // Right-to-left layout and inverted appearance each flip the starting side, so together
        // they cancel out: the bar grows from the left when both are set or neither is.
        const bool fromLeft = rtl == option->invertedAppearance;
        if (fromLeft) {
            filled = QRect(r.left(), r.top(), n, r.height());
            nonFilled = QRect(r.left() + n, r.top(), r.width() - n, r.height());
        } else {
            // QRect::right() is the last pixel inside the rect, hence the + 1. For pixels 0 to 199
            // and n = 50 the fill starts at 150 and ends at 199.
            filled = QRect(r.right() - n + 1, r.top(), n, r.height());
            nonFilled = QRect(r.left(), r.top(), r.width() - n, r.height());
        }
    } else {
        // A vertical bar grows upwards from the bottom unless inverted. Layout direction plays no
        // part here.
        if (!option->invertedAppearance) {
            filled = QRect(r.left(), r.bottom() - n + 1, r.width(), n);
            nonFilled = QRect(r.left(), r.top(), r.width(), r.height() - n);
        } else {
            filled = QRect(r.left(), r.top(), r.width(), n);
            nonFilled = QRect(r.left(), r.top() + n, r.width(), r.height() - n);
        }
    }
}

// Returns the strip lying just inside the given edge of rect. A value that is not one single edge
// yields an empty rect.
QRect Nimbral::rectFromInnerEdgeWithThickness(QRect rect, Qt::Edge edge, int thickness)
{
    Q_UNUSED(thickness) // the strip is always two pixels
    QRect strip;
    switch (edge) {
    case Qt::TopEdge:
        strip = QRect(rect.left(), rect.top(), rect.width(), 2);
        break;
    case Qt::LeftEdge:
        strip = QRect(rect.left(), rect.top(), 2, rect.height());
        break;
    case Qt::RightEdge:
        // Starting at right() - 1 covers the last two columns, because right() itself is still
        // inside the rect. The bottom case works the same way with rows.
        strip = QRect(rect.right() - 1, rect.top(), 2, rect.height());
        break;
    case Qt::BottomEdge:
        strip = QRect(rect.left(), rect.bottom() - 1, rect.width(), 2);
        break;
    default:
        return QRect();
    }
    // A rect thinner than two pixels would otherwise get a strip that sticks out of it.
    return strip.intersected(rect);
}

// Works in two stages: the first switch sorts out elements that are handled elsewhere, the second
// calls the helper. A new element needs a case in both, since with only the second it goes to
// QCommonStyle, and with only the first nothing is drawn.
void NimbralStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    if (!option)
        return;
    switch (element) {
    case CE_MenuItem:
    case CE_MenuBarItem:
    case CE_MenuBarEmptyArea:
    case CE_MenuVMargin:
    case CE_MenuHMargin:
    case CE_MenuEmptyArea:
        drawMenuControl(element, option, painter, widget);
        return;
    case CE_PushButton:
    case CE_PushButtonLabel:
    case CE_TabBarTabShape:
    case CE_ProgressBarGroove:
    case CE_ProgressBarContents:
    case CE_ProgressBarLabel:
    case CE_HeaderSection:
    case CE_HeaderLabel:
    case CE_SizeGrip:
    case CE_Splitter:
    case CE_RubberBand:
    case CE_DockWidgetTitle:
    case CE_ComboBoxLabel:
    case CE_ToolBar:
    case CE_ItemViewItem:
    case CE_ShapedFrame:
        break;
    default:
        QCommonStyle::drawControl(element, option, painter, widget);
        return;
    }

    // The helpers receive a reference to the object behind this pointer, so the pointer is kept in
    // a local that lasts until the helper returns.
    const NbSwatchPtr swatchPtr = m_priv->swatchFor(option->palette);
    const NbSwatch& sw = *swatchPtr;
    QPainter* p = painter;

    switch (element) {
    case CE_PushButton:
        drawPushButton(option, p, widget, sw);
        return;
    case CE_PushButtonLabel:
        drawPushButtonLabel(option, p, widget, sw);
        return;
    case CE_ProgressBarGroove:
        drawProgressBarGroove(option, p, widget, sw);
        return;
    case CE_ProgressBarContents:
        drawProgressBarContents(option, p, widget, sw);
        return;
    case CE_ProgressBarLabel:
        drawProgressBarLabel(option, p, widget, sw);
        return;
    case CE_TabBarTabShape:
        drawTabBarTabShape(option, p, widget, sw);
        return;
    case CE_HeaderSection:
        drawHeaderSection(option, p, widget, sw);
        return;
    case CE_HeaderLabel:
        drawHeaderLabel(option, p, widget, sw);
        return;
    case CE_SizeGrip:
        drawSizeGrip(option, p, widget, sw);
        return;
    case CE_Splitter:
        drawSplitter(option, p, widget, sw);
        return;
    case CE_RubberBand:
        drawRubberBand(option, p, widget, sw);
        return;
    case CE_DockWidgetTitle:
        drawDockWidgetTitle(option, p, widget, sw);
        return;
    case CE_ComboBoxLabel:
        drawComboBoxLabel(option, p, widget, sw);
        return;
    case CE_ToolBar:
        drawToolBar(option, p, widget, sw);
        return;
    case CE_ItemViewItem:
        drawItemViewItem(option, p, widget, sw);
        return;
    case CE_ShapedFrame:
        drawShapedFrame(option, p, widget, sw);
        return;
    default:
        break;
    }
}

// The bevel has to come first because the label is painted on top of it. The label gets a copy of
// the option with its rect narrowed to the contents area, which leaves the caller's option
// untouched.
void NimbralStyle::drawPushButton(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch&) const
{
    const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!btn)
        return;
    proxy()->drawControl(CE_PushButtonBevel, option, p, widget);
    QStyleOptionButton label(*btn);
    label.rect = subElementRect(SE_PushButtonContents, option, widget);
    proxy()->drawControl(CE_PushButtonLabel, &label, p, widget);
}

// Without an icon the text is centred in the rect. With one, icon, gap and text are centred as a
// group, and the text takes the space beside the icon.
void NimbralStyle::drawPushButtonLabel(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    const QRect& r = option->rect;
    const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!btn)
        return;
    int flags = Qt::AlignVCenter | mnemonicFlags(proxy(), option, widget);
    QRect label = r;
    const bool shifted = option->state & (State_Sunken | State_On);
    const QPoint shift(proxy()->pixelMetric(PM_ButtonShiftHorizontal, option, widget),
        proxy()->pixelMetric(PM_ButtonShiftVertical, option, widget));
    if (btn->icon.isNull()) {
        flags |= Qt::AlignHCenter;
    } else {
        const QIcon::Mode mode = (option->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QIcon::State st = (option->state & State_On) ? QIcon::On : QIcon::Off;
        // Passing the window handle lets the icon supply a pixmap for that window's device pixel
        // ratio; a null widget gives a null handle.
        const QPixmap pm = btn->icon.pixmap(topLevelWindowHandle(widget), btn->iconSize, mode, st);
        // Pixmap sizes are in device pixels while the layout is in logical ones: a 32 pixel wide
        // pixmap at ratio 2 takes up 16.
        const int iw = static_cast<int>(pm.width() / pm.devicePixelRatio());
        const int ih = static_cast<int>(pm.height() / pm.devicePixelRatio());
        const int tw = btn->text.isEmpty() ? 0 : option->fontMetrics.boundingRect(r, flags, btn->text).width();
        // For a rect 100 wide at x = 0, an icon of 16 and text of 40, the group is 16 + 40 + 4 =
        // 60 wide, so the icon starts at 20. It ends at pixel 35 and the label begins at 40. The
        // position is worked out left to right and then mirrored by visualRect.
        QRect icon(r.x() + (r.width() - iw - (btn->text.isEmpty() ? 0 : tw + 4)) / 2, r.y() + (r.height() - ih) / 2, iw,
            ih);
        icon = visualRect(option->direction, r, icon);
        if (option->direction == Qt::RightToLeft)
            label.setRight(icon.left() - 4);
        else
            label.setLeft(icon.right() + 5);
        // The label's edge was taken from the unshifted icon just above, so icon and label each
        // receive the pressed offset once. Shifting the icon earlier would move the text twice
        // horizontally.
        if (shifted)
            icon.translate(shift);
        p->drawPixmap(icon, pm);
        flags |= Qt::AlignLeft;
    }
    if (shifted)
        label.translate(shift);
    // Room for the menu arrow comes off the trailing end of the label only; the icon has already
    // been placed. Centred text therefore moves by half the indicator's width, for example 6
    // pixels for an indicator of 12.
    if (btn->features & QStyleOptionButton::HasMenu) {
        const int mi = proxy()->pixelMetric(PM_MenuButtonIndicator, option, widget);
        if (option->direction == Qt::RightToLeft)
            label.setLeft(label.left() + mi);
        else
            label.setRight(label.right() - mi);
    }
    proxy()->drawItemText(p, label, flags, option->palette, option->state & State_Enabled, btn->text,
        QPalette::ButtonText);
}

void NimbralStyle::drawProgressBarGroove(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    PSave save(p);
    paintBorderedRoundRect(p, r, 0, sw, Outline, Base);
}

// Paints the filled part as an outlined block with a lighter line one pixel inside it. A busy bar
// is painted over its full length.
void NimbralStyle::drawProgressBarContents(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    if (!pb)
        return;
    QRect filled, rest;
    bool indeterminate = false;
    progressBarFillRects(pb, filled, rest, indeterminate);
    // At or below the minimum there is nothing to show, so the border of an empty block must not
    // be painted. The busy case is exempt because its progress may well equal its minimum.
    if (!indeterminate && pb->progress <= pb->minimum)
        return;
    PSave save(p);
    paintBorderedRoundRect(p, filled, 0, sw, HighlightOutline, Highlight);
    paintBorderedRoundRect(p, filled.adjusted(1, 1, -1, -1), 0, sw, HighlightSpecular, None);
}

// Draws the same text at the same place up to twice, once in each colour, with each pass clipped
// to its part of the bar. Letters that straddle the end of the fill thus change colour partway
// through.
void NimbralStyle::drawProgressBarLabel(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* pb = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    if (!pb || pb->text.isEmpty())
        return;
    const QRect inner = r.adjusted(2, 2, -2, -2);
    if (!inner.isValid())
        return;
    // The text is centred in the full rect and only then cut to the inner one, so the two pixel
    // margin keeps it off the frame without moving its centre.
    const QRect textRect = alignedRect(option->direction, Qt::AlignCenter,
        option->fontMetrics.size(Qt::TextBypassShaping, pb->text), r)
                               .intersected(inner);
    if (!textRect.isValid())
        return;
    QRect filled, rest;
    bool indeterminate = false;
    progressBarFillRects(pb, filled, rest, indeterminate);
    // With the fill on pixels 0 to 99 and text on 80 to 119, the filled part takes 80 to 99 and
    // the rest takes 100 to 119. If the text lies wholly in one part, the other intersection is
    // invalid and a single unclipped pass is enough.
    const QRect onRest = textRect.intersected(rest);
    const QRect onFill = textRect.intersected(filled);
    const bool split = onRest.isValid() && onFill.isValid();
    PSave save(p);
    p->setBrush(Qt::NoBrush);
    auto drawPart = [&](const QRect& clip, SwatchColor color) {
        if (!clip.isValid())
            return;
        p->setPen(sw.pen(color));
        if (split) {
            p->save();
            // ReplaceClip discards the clip in force, so the save and restore around it are what
            // bring the earlier clip back for the second pass.
            p->setClipRect(clip, Qt::ReplaceClip);
        }
        p->drawText(QRectF(textRect), pb->text, QTextOption(Qt::AlignCenter));
        if (split)
            p->restore();
    };
    drawPart(onRest, Text);
    drawPart(onFill, HighlightedText);
}

// Describes the tab by four edges relative to the page, so one drawing path serves all four
// rounded shapes: inner faces the page, outer faces away, and before and after are the two ends
// along the bar. Other shapes go to QCommonStyle.
void NimbralStyle::drawTabBarTabShape(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab || tab->version < 3)
        return;
    Qt::Edge outer, before, after, inner;
    switch (tab->shape) {
    case QTabBar::RoundedNorth:
        outer = Qt::TopEdge;
        before = Qt::LeftEdge;
        after = Qt::RightEdge;
        inner = Qt::BottomEdge;
        break;
    case QTabBar::RoundedSouth:
        outer = Qt::BottomEdge;
        before = Qt::LeftEdge;
        after = Qt::RightEdge;
        inner = Qt::TopEdge;
        break;
    case QTabBar::RoundedWest:
        outer = Qt::LeftEdge;
        before = Qt::TopEdge;
        after = Qt::BottomEdge;
        inner = Qt::RightEdge;
        break;
    case QTabBar::RoundedEast:
        outer = Qt::RightEdge;
        before = Qt::TopEdge;
        after = Qt::BottomEdge;
        inner = Qt::LeftEdge;
        break;
    default:
        QCommonStyle::drawControl(CE_TabBarTabShape, option, p, widget);
        return;
    }
    const bool horizontal = tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::RoundedSouth;
    // In a right-to-left horizontal bar the Beginning tab also counts as last, so it is not
    // extended to the right by the overlap.
    const bool last = tab->position == QStyleOptionTab::End
        || (horizontal && option->direction == Qt::RightToLeft && tab->position == QStyleOptionTab::Beginning);
    const bool only = tab->position == QStyleOptionTab::OnlyOneTab;
    const bool selected = option->state & State_Selected;
    const int overlap = proxy()->pixelMetric(PM_TabBarTabOverlap, option, widget);

    // The clip stops two pixels short of the page side while the shape runs two pixels past it, so
    // the border on that side is never visible and the tab looks open. For a north tab on rows 0
    // to 29, the clip ends at row 27 and the shape at row 31.
    QRect clip = shrinkAt(r, inner, 2);
    QRect shape = shrinkAt(r, inner, -2);
    // A tab with a neighbour after it is widened by the overlap, so the borders of the two fall on
    // the same pixels. Clip and shape must grow together or the added border would be cut off.
    if (!last && !only) {
        clip = shrinkAt(clip, after, -overlap);
        shape = shrinkAt(shape, after, -overlap);
    }
    // Only the outer edge moves in, so unselected tabs are shorter than the selected one but still
    // meet the page side.
    if (!selected)
        shape = shrinkAt(shape, outer, proxy()->pixelMetric(PM_TabBarTabShiftVertical, option, widget));

    SwatchColor fill = Window;
    if (!selected) {
        bool documentMode = tab->documentMode;
        fill = ((tab->features & QStyleOptionTab::HasFrame) && !documentMode) ? TabInactiveFramed
                                                                              : TabInactiveFrameless;
    }
    p->save();
    p->setClipRect(clip, Qt::ReplaceClip);
    paintBorderedRoundRect(p, shape, 0, sw, Outline, fill);
    paintBorderedRoundRect(p, shape.adjusted(1, 1, -1, -1), 0, sw, selected ? WindowSpecular : None, None);
    p->restore();

    if (selected) {
        // This strip is the two pixel band the clip left out: in the north example rows 26 and 27
        // are moved down to 28 and 29. Filling it with the window colour joins the selected tab to
        // the page.
        QRect strip = moveAcross(rectFromInnerEdgeWithThickness(clip, inner, 2), inner, 2);
        // Taking one pixel off each end puts the strip's end columns in line with the inner
        // highlight drawn above, which the edge fill then continues.
        strip = shrinkAt(shrinkAt(strip, before, 1), after, 1);
        if (strip.isValid())
            p->fillRect(strip, sw.color(Window));
        fillRectEdges(p, strip, Qt::Edges(before) | after, kOne, sw.color(WindowSpecular));
    }
}

// Works out which sides of the section carry a separator line, fills the remaining area and then
// draws those lines.
void NimbralStyle::drawHeaderSection(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* hdr = qstyleoption_cast<const QStyleOptionHeader*>(option);
    if (!hdr)
        return;
    const bool rtl = option->direction == Qt::RightToLeft;
    const auto* hv = qobject_cast<const QHeaderView*>(widget);
    // True when the section at the far end of the header already meets the header's border or is
    // stretched to it. Its closing line is then left out so that it does not double up with that
    // border.
    bool flush = false;
    if (hv) {
        const QStyleOptionHeader::SectionPosition pos = hdr->position;
        bool atFarEnd = pos == QStyleOptionHeader::OnlyOneSection;
        // In right-to-left layout the Beginning section is taken as the far end, and its left side
        // is the one compared with the contents rect.
        if (hdr->orientation == Qt::Horizontal)
            atFarEnd = atFarEnd || pos == (rtl ? QStyleOptionHeader::Beginning : QStyleOptionHeader::End);
        else
            atFarEnd = atFarEnd || pos == QStyleOptionHeader::End;
        if (atFarEnd) {
            const QRect cr = hv->contentsRect();
            bool endsHere;
            if (hdr->orientation == Qt::Horizontal)
                endsHere = rtl ? r.left() == cr.left() : r.right() == cr.right();
            else
                endsHere = r.bottom() == cr.bottom();
            flush = hv->stretchLastSection() || endsHere;
        }
    }
    Qt::Edges edges;
    if (hdr->orientation == Qt::Horizontal) {
        if (!rtl) {
            // The corner button of a table is not a QHeaderView, so it is recognised by class
            // name. In right-to-left layout its separator belongs on the left.
            edges = flush ? Qt::Edges(Qt::BottomEdge) : (Qt::RightEdge | Qt::BottomEdge);
        } else if (!hv && hdr->position == QStyleOptionHeader::OnlyOneSection && widget
            && widget->inherits("QTableCornerButton")) {
            edges = Qt::LeftEdge | Qt::BottomEdge;
        } else {
            // Beginning and Middle sections carry the line on their right and the others have
            // none, which leaves one line between neighbours. A Beginning section that is not
            // flush also closes its left side.
            switch (hdr->position) {
            case QStyleOptionHeader::Beginning:
                edges = flush ? (Qt::RightEdge | Qt::BottomEdge) : (Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
                break;
            case QStyleOptionHeader::Middle:
                edges = Qt::RightEdge | Qt::BottomEdge;
                break;
            default:
                edges = Qt::BottomEdge;
                break;
            }
        }
    } else if (hdr->orientation == Qt::Vertical) {
        const Qt::Edge side = rtl ? Qt::LeftEdge : Qt::RightEdge;
        edges = flush ? Qt::Edges(side) : (side | Qt::BottomEdge);
    }
    // The background is pulled in by one pixel on each side that has a line. A section on columns
    // 0 to 99 with a right edge is filled up to column 98, and column 99 is left for the line.
    const QRect fill(QPoint(r.left() + ((edges & Qt::LeftEdge) ? 1 : 0), r.top() + ((edges & Qt::TopEdge) ? 1 : 0)),
        QPoint(r.right() - ((edges & Qt::RightEdge) ? 1 : 0), r.bottom() - ((edges & Qt::BottomEdge) ? 1 : 0)));
    if (fill.isValid())
        p->fillRect(fill, sw.color(Window));
    fillRectEdges(p, r, edges, kOne, sw.color(Outline));
}

// Places the optional icon, draws the text in the space left over, and finally marks sections
// whose State_On flag is set.
void NimbralStyle::drawHeaderLabel(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* hdr = qstyleoption_cast<const QStyleOptionHeader*>(option);
    if (!hdr)
        return;
    const bool rtl = option->direction == Qt::RightToLeft;
    QRect label = r;
    if (!hdr->icon.isNull()) {
        // The icon is square and no larger than the text height or either side of the section: 80
        // by 20 with a font height of 16 gives 16.
        const int side = std::min({r.width(), r.height(), option->fontMetrics.height()});
        const QIcon::Mode mode = (option->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QPixmap pm = hdr->icon.pixmap(topLevelWindowHandle(widget), QSize(side, side), mode, QIcon::Off);
        const QSize logical(qRound(pm.width() / pm.devicePixelRatio()), qRound(pm.height() / pm.devicePixelRatio()));
        const QRect placed = alignedRect(option->direction, hdr->iconAlignment, logical, r);
        const QRect visible = placed.intersected(r);
        if (visible.isValid())
            p->drawPixmap(visible.topLeft(), pm);
        // The text gives up the icon's logical width plus the header margin on its leading side,
        // so a 16 pixel icon with a margin of 4 moves it by 20.
        const int cut = proxy()->pixelMetric(PM_HeaderMargin, option, widget)
            + static_cast<int>(pm.width() / pm.devicePixelRatio());
        if (rtl)
            label.setRight(label.right() - cut);
        else
            label.setLeft(label.left() + cut);
    }
    proxy()->drawItemText(p, label, hdr->textAlignment, option->palette, option->state & State_Enabled, hdr->text,
        QPalette::ButtonText);

    if (option->state & State_On) {
        if (const auto* hv = qobject_cast<const QHeaderView*>(widget)) {
            // The mark tells selected sections from unselected ones, which means nothing with a
            // single section.
            if (hv->count() < 2)
                return;
            if (const auto* view = qobject_cast<const QAbstractItemView*>(hv->parentWidget())) {
                const auto b = view->selectionBehavior();
                // Selecting whole rows touches every column, so column headers would all be marked
                // together; the same holds for row headers when whole columns are selected.
                if ((b == QAbstractItemView::SelectRows && hv->orientation() == Qt::Horizontal)
                    || (b == QAbstractItemView::SelectColumns && hv->orientation() == Qt::Vertical))
                    return;
            }
        }
        const QColor mark = sw.color(HeaderSelectedMark);
        if (hdr->orientation == Qt::Horizontal) {
            // The rect reaches one pixel below the section, so the mark lies just outside it: for
            // a bottom at row 23 it falls on row 24. The vertical cases do the same beyond the
            // right or left side.
            fillRectEdges(p, QRect(QPoint(r.left() - 2, r.top() + 1), QPoint(r.right() + 1, r.bottom() + 1)),
                Qt::BottomEdge, kOne, mark);
        } else if (!rtl) {
            fillRectEdges(p, QRect(QPoint(r.left() + 1, r.top() - 2), QPoint(r.right() + 1, r.bottom() + 1)),
                Qt::RightEdge, kOne, mark);
        } else {
            fillRectEdges(p, QRect(QPoint(r.left() - 1, r.top() - 2), QPoint(r.right() - 1, r.bottom() + 1)),
                Qt::LeftEdge, kOne, mark);
        }
    }
}

// Tests a six by six grid of points, three pixels apart, and keeps a triangle in the corner where
// the grip sits. Left to right, (-3, 6) sums to 3 and is drawn while (-6, 6) sums to 0 and is not;
// right to left, the points with j greater than i form the lower left triangle.
void NimbralStyle::drawSizeGrip(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const QPoint c((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    static constexpr int offsets[] = {-6, -3, 0, 3, 6, 9};
    for (int i : offsets) {
        for (int j : offsets) {
            bool dot = false;
            if (option->direction == Qt::LeftToRight)
                dot = i + j > 0;
            else if (option->direction == Qt::RightToLeft)
                dot = j > i;
            if (!dot)
                continue;
            // The darker pixel has to follow the lighter 2 by 2 square, since it covers the
            // square's top left corner to give the dot its relief.
            p->fillRect(QRect(c.x() + i, c.y() + j, 2, 2), sw.color(WindowLighter));
            p->fillRect(QRect(c.x() + i, c.y() + j, 1, 1), sw.color(WindowDarker));
        }
    }
}

void NimbralStyle::drawSplitter(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    // Below five pixels in either direction no handle is drawn.
    if (r.width() < 5 || r.height() < 5)
        return;
    // State_Horizontal means the panes sit side by side, so the handle is a narrow upright bar.
    // The minimum keeps its length within the splitter's rect.
    const QSize size = (option->state & State_Horizontal) ? QSize(D(1), std::min(r.height(), D(25)))
                                                          : QSize(std::min(r.width(), D(25)), D(1));
    const QRect handle = alignedRect(option->direction, Qt::AlignCenter, size, r);
    p->fillRect(handle, sw.color(ButtonSpecular));
    fillRectOutline(p, handle.adjusted(-1, 0, 1, 0), kOne, sw.color(SoftOutline));
}

// Derives both colours from the palette's active highlight, so the band looks the same whether or
// not the window is active.
void NimbralStyle::drawRubberBand(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch&) const
{
    const QRect& r = option->rect;
    if (!qstyleoption_cast<const QStyleOptionRubberBand*>(option))
        return;
    const QColor c = option->palette.color(QPalette::Active, QPalette::Highlight);
    QColor pen = c.darker(120);
    pen.setAlpha(180);
    // A band that is its own window is filled opaquely; one drawn inside another widget, or with
    // no widget given, lets the content show through.
    const int alpha = (widget && widget->isWindow()) ? 255 : 80;
    // Halving and adding 110 turns any highlight into a pale tint: a channel of 48 becomes 134,
    // and 255 becomes 237.
    const QColor fill(std::min(255, c.red() / 2 + 110), std::min(255, c.green() / 2 + 110),
        std::min(255, c.blue() / 2 + 110), alpha);
    p->save();
    p->setPen(pen);
    p->setRenderHint(QPainter::Antialiasing, true);
    // With antialiasing, a one pixel line is sharp only when centred on a pixel, hence the half
    // pixel offset. The rect uses right - left instead of the width, so columns 10 to 19 get
    // strokes at 10.5 and 19.5.
    p->translate(0.5, 0.5);
    p->setBrush(fill);
    p->drawRoundedRect(QRectF(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top()), 1.0, 1.0);
    p->setPen(QColor(255, 255, 255, 40));
    // The fill brush is still set, so this faint inner outline also lays the fill over the
    // interior a second time, making a translucent band denser there than at its rim.
    p->drawRoundedRect(QRectF(r.left() + 1, r.top() + 1, r.right() - r.left() - 2, r.bottom() - r.top() - 2), 1.0, 1.0);
    p->restore();
}

// For a vertical title bar the painter is turned so that the text reads from bottom to top, and
// the text rect is converted to match.
void NimbralStyle::drawDockWidgetTitle(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    const QRect& r = option->rect;
    const auto* dw = qstyleoption_cast<const QStyleOptionDockWidget*>(option);
    if (!dw || dw->version < 2)
        return;
    p->save();
    QRect t = subElementRect(SE_DockWidgetTitleBarText, option, widget);
    if (dw->verticalTitleBar) {
        // With r at the origin, 20 wide and 200 high, text on x 2 to 17 and y 30 to 190 becomes x
        // 9 to 169 and y 2 to 17. The painter transform below maps that rect back to the original
        // area, so the two must be changed together.
        t = QRect(QPoint(r.bottom() + r.left() - t.bottom(), r.top() - r.left() + t.left()),
            QPoint(r.bottom() + r.left() - t.top(), r.top() - r.left() + t.right()));
        p->translate(r.left(), r.bottom() + 1);
        p->rotate(-90);
        p->translate(-r.left(), -r.top());
    }
    if (!dw->title.isEmpty()) {
        // Eliding has to come after the conversion, because only then is t.width() the length
        // available along a vertical bar.
        const QString elided = p->fontMetrics().elidedText(dw->title, Qt::ElideRight, t.width());
        proxy()->drawItemText(p, t, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, option->palette,
            option->state & State_Enabled, elided, QPalette::WindowText);
    }
    p->restore();
}

// Draws the icon and, for combos that are not editable, the current text. An editable combo gets
// only its icon here.
void NimbralStyle::drawComboBoxLabel(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (!cb)
        return;
    QRect edit = proxy()->subControlRect(CC_ComboBox, cb, SC_ComboBoxEditField, widget);
    p->save();
    // The clip is set from the edit field before the icon moves that rect along. The text rect
    // keeps its full width when moved, so this clip is what stops long text at the end of the
    // field.
    p->setClipRect(edit);
    if (!cb->currentIcon.isNull()) {
        const QIcon::Mode mode = (option->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QPixmap pm = cb->currentIcon.pixmap(cb->iconSize, mode, QIcon::Off);
        const QRect iconRect = alignedRect(option->direction, Qt::AlignLeft | Qt::AlignVCenter,
            QSize(cb->iconSize.width() + 4, edit.height()), edit);
        if (cb->editable)
            p->fillRect(iconRect, option->palette.brush(QPalette::Base));
        proxy()->drawItemPixmap(p, iconRect, Qt::AlignCenter, pm);
        // This must match the width of the icon box above: an icon size of 16 gives a box of 20
        // and moves the text by 20.
        const int dx = cb->iconSize.width() + 4;
        if (option->direction == Qt::RightToLeft)
            edit.translate(-dx, 0);
        else
            edit.translate(dx, 0);
    }
    if (!cb->currentText.isEmpty() && !cb->editable) {
        proxy()->drawItemText(p, edit.adjusted(1, 0, -1, 0),
            visualAlignment(option->direction, Qt::AlignLeft | Qt::AlignVCenter), option->palette,
            option->state & State_Enabled, cb->currentText, QPalette::ButtonText);
    }
    p->restore();
}

// The outline is drawn only for a floating tool bar; a docked one, or a call without a QToolBar,
// gets just the background.
void NimbralStyle::drawToolBar(const QStyleOption* option, QPainter* p, const QWidget* widget, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    if (!qstyleoption_cast<const QStyleOptionToolBar*>(option))
        return;
    p->fillRect(r, option->palette.color(QPalette::Window));
    if (const auto* tb = qobject_cast<const QToolBar*>(widget)) {
        if (tb->isFloating())
            fillRectOutline(p, r, kOne, sw.color(Outline));
    }
}

void NimbralStyle::drawItemViewItem(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* vi = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    if (!vi || vi->version < 4)
        return;
    if (const auto* table = qobject_cast<const QTableView*>(widget)) {
        // The outline runs one pixel outside the cell, where the table's grid lines are, so
        // adjacent cells paint the lines they share in the same colour.
        if (table->showGrid() && table->gridStyle() == Qt::SolidLine)
            fillRectOutline(p, r.adjusted(-1, -1, 1, 1), kOne, sw.color(GridLine));
    }
    QCommonStyle::drawControl(CE_ItemViewItem, option, p, widget);
}

// Line frames become a single pixel line through the middle, whatever line width the option asks
// for: top 10 and height 5 put a horizontal line on row 12. Other shapes are left to QCommonStyle.
void NimbralStyle::drawShapedFrame(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* fr = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (!fr || fr->version < 3)
        return;
    if (fr->frameShape == QFrame::HLine) {
        p->fillRect(QRect(r.left(), r.top() + r.height() / 2, r.width(), 1), sw.color(Outline));
        return;
    }
    if (fr->frameShape == QFrame::VLine) {
        p->fillRect(QRect(r.left() + r.width() / 2, r.top(), 1, r.height()), sw.color(Outline));
        return;
    }
    QCommonStyle::drawControl(CE_ShapedFrame, option, p, widget);
}
