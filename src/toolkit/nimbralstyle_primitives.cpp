// Primitive elements and item text.

#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyleOption>
#include <QTableView>
#include <QToolButton>

#include <cmath>

using namespace SwatchColors;
using namespace Nimbral;

namespace {

// The option must not be null. drawPrimitive rejects a null option before it calls any helper, so
// none of them test for it again.
bool hasState(const QStyleOption* o, QStyle::StateFlag f)
{
    return o->state & f;
}

// Drops one pixel from each side. QRect's right and bottom are inclusive, so a side of 2 pixels or
// less comes out invalid: 0..1 becomes 1..0. That is why callers test isValid() before they fill
// the result.
QRect innerRect(const QRect& r)
{
    return QRect(QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() - 1, r.bottom() - 1));
}

// Whether a selected item's focus frame would only repeat the selection.
bool selectionMakesFocusFrameRedundant(const QAbstractItemView* view)
{
    const QItemSelectionModel* sm = view->selectionModel();
    if (!sm)
        return false;
    // The selection is a list of ranges. Several ranges, or none at all, leave it unclear which
    // item has focus, so the frame is still wanted.
    const QItemSelection sel = sm->selection();
    if (sel.size() != 1)
        return false;
    const QItemSelectionRange& range = sel.first();
    // Outside a table a single range is enough, whatever its size. A table needs the finer tests
    // below, because one range can cover many cells.
    const auto* table = qobject_cast<const QTableView*>(view);
    if (!table)
        return true;
    if (range.top() == range.bottom() && range.left() == range.right())
        return true;
    // With whole-row selection, a range of rows 3..3 already marks the focused row, while 3..4
    // leaves two candidates and keeps the frame. The column test below mirrors this.
    if (view->selectionBehavior() == QAbstractItemView::SelectRows && range.top() == range.bottom())
        return true;
    if (view->selectionBehavior() == QAbstractItemView::SelectColumns && range.left() == range.right())
        return true;
    return false;
}

// Draws nothing unless focus came from the keyboard. Item view cells get a square frame whose
// colour and thickness depend on the selection; everything else gets a slightly rounded outline.
void drawFocusRect(QPainter* p, const QStyleOption* option, const QWidget* widget, const NbSwatch& sw)
{
    const auto* fr = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
    if (!fr || !hasState(option, QStyle::State_KeyboardFocusChange))
        return;
    const QRect& r = option->rect;
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (hasState(option, QStyle::State_Item) && view) {
        if (!hasState(option, QStyle::State_Selected)) {
            fillRectOutline(p, r, QMargins(1, 1, 1, 1), sw.color(FocusOutline));
            return;
        }
        // Current and selected item normally coincide in this mode, so the highlight already shows
        // where focus is.
        if (view->selectionMode() == QAbstractItemView::SingleSelection)
            return;
        // The frame on a selected cell is 2 pixels thick in a table that shows its grid, and 1
        // pixel in other views.
        int t = 1;
        if (const auto* table = qobject_cast<const QTableView*>(view))
            t = table->showGrid() ? 2 : 1;
        if (selectionMakesFocusFrameRedundant(view))
            return;
        fillRectOutline(p, r, QMargins(t, t, t, t), sw.color(SelectionFocusOutline));
        return;
    }
    PSave save(p);
    paintBorderedRoundRect(p, r, 1.0, sw, FocusOutline, None);
}

// Paints the body with its outline first, then a second ring one pixel further in. The tool flag
// picks the tool button look, which skips the flat and default button handling and uses a smaller
// radius.
void drawButtonPanel(QPainter* p, const QStyleOption* option, const NbSwatch& sw, bool tool)
{
    const bool sunken = hasState(option, QStyle::State_Sunken);
    const bool on = hasState(option, QStyle::State_On);
    SwatchColor outline = focusOutlineRule(option);
    if (!tool) {
        if (const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // A flat button shows no panel until it is pressed or checked, not even an outline for
            // keyboard focus.
            if ((btn->features & QStyleOptionButton::Flat) && !sunken && !on)
                return;
            // An enabled default button takes the same outline colour as one with keyboard focus,
            // overriding the choice made by focusOutlineRule.
            if ((btn->features & QStyleOptionButton::DefaultButton) && hasState(option, QStyle::State_Enabled))
                outline = FocusOutline;
        }
    }
    // Pressed wins over checked, so a checked button still reacts visibly while the mouse is held
    // down on it.
    const SwatchColor fill = sunken ? ButtonPressed : on ? Gutter : Button;
    SwatchColor ring;
    // A checked tool button that is not pressed gets None for its ring, whereas a checked command
    // button keeps the pressed ring.
    if (tool)
        ring = sunken ? ButtonPressedSpecular : on ? None : ButtonSpecular;
    else
        ring = (sunken || on) ? ButtonPressedSpecular : ButtonSpecular;
    const double radius = tool ? 1.25 : 2.0;
    PSave save(p);
    paintBorderedRoundRect(p, option->rect, radius, sw, outline, fill);
    // Must follow the body, whose fill also covers this ring. For a rect spanning 0..99 the ring
    // runs along 1..98.
    paintBorderedRoundRect(p, option->rect.adjusted(1, 1, -1, -1), radius, sw, ring, None);
}

// Draws the box, then a hyphen or a check mark centred in it. The option has to be a
// QStyleOptionButton, otherwise nothing is painted; drawIndicatorItemViewItemCheck builds one for
// that reason. The scratch pen belongs to the style's private data and is shared with the menu
// check mark.
void drawCheckBox(QPainter* p, const QStyleOption* option, const NbSwatch& sw, QPen& scratch)
{
    const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!btn)
        return;
    const QRect& r = option->rect;
    const bool flat = btn->features & QStyleOptionButton::Flat;
    const bool sunken = hasState(option, QStyle::State_Sunken);
    const QRect inner = innerRect(r);
    // A flat check box has no frame or background, so the mark sits directly on whatever lies
    // behind it.
    if (!flat) {
        fillRectOutline(p, r, QMargins(1, 1, 1, 1), sw.color(focusOutlineRule(option)));
        if (inner.isValid())
            p->fillRect(inner, sw.color(sunken ? Highlight : Base));
    }
    // The mark must contrast with its background. That is the box's own fill when there is one,
    // which turns to Highlight while pressed; a flat box depends on whether the surrounding item
    // is selected.
    SwatchColor mark;
    if (!flat)
        mark = sunken ? HighlightedText : Text;
    else
        mark = hasState(option, QStyle::State_Selected) ? HighlightedText : WindowText;
    // Sizes are kept as doubles so that an odd side still has an exact centre. For a 14x14 rect at
    // the origin, iw and ih are 12, the centre is (7, 7), the hyphen box is 8.4 square and the
    // check box is 7.68 by 9.6.
    const double iw = r.width() - 2;
    const double ih = r.height() - 2;
    const QPointF centre(inner.x() + iw / 2.0, inner.y() + ih / 2.0);
    // The partly checked state is tested first, so it wins if State_On is set as well.
    if (hasState(option, QStyle::State_NoChange)) {
        QRectF box(0, 0, 0.7 * iw, 0.7 * ih);
        box.moveCenter(centre);
        drawHyphen(p, scratch, box, sw, mark);
    } else if (hasState(option, QStyle::State_On)) {
        QRectF box(0, 0, 0.64 * iw, 0.8 * ih);
        box.moveCenter(centre);
        drawCheck(p, scratch, box, sw, mark);
    }
}

void drawRadio(QPainter* p, const QStyleOption* option, const NbSwatch& sw)
{
    const QRect& r = option->rect;
    const bool sunken = hasState(option, QStyle::State_Sunken);
    const QPointF c(r.x() + r.width() / 2.0, r.y() + r.height() / 2.0);
    // Taking one pixel off the diameter leaves half a pixel on each side for a one-pixel stroke,
    // which is centred on the path. In a 13x13 rect, rho is 6 and the ellipse spans 0.5..12.5, so
    // the stroke ends at 0 and 13. The dot radius is then about 2.59. A rect that is not square
    // uses its shorter side.
    const double rho = (std::min(r.width(), r.height()) - 1) / 2.0;
    PSave save(p);
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(sw.pen(focusOutlineRule(option)));
    p->setBrush(sw.brush(sunken ? Highlight : Base));
    p->drawEllipse(QRectF(c.x() - rho, c.y() - rho, 2 * rho, 2 * rho));
    if (hasState(option, QStyle::State_On)) {
        p->setPen(Qt::NoPen);
        p->setBrush(sw.brush(sunken ? HighlightedText : WindowText));
        const double dot = rho / 2.32;
        p->drawEllipse(c, dot, dot);
    }
}

// Works out a centred box for the arrow and passes it to drawArrow. Each side is capped at 12
// scaled pixels, reduced by a quarter of the shorter side, then adjusted to divide evenly. With s
// = 12, a 16x16 rect gives q = 4 and an 8x8 box at offset 4.
void drawIndicatorArrow(QPainter* p, QStyle::PrimitiveElement pe, const QStyleOption* option, const QWidget* widget,
    const NbSwatch& sw)
{
    const QRect& r = option->rect;
    int w = r.width();
    int h = r.height();
    if (w < 2 || h < 2)
        return;
    const int s = static_cast<int>(dpiScaled(12));
    const int m = std::min(w, h);
    const int q = m / 4;
    int aw = std::min(w, s) - q;
    int ah = std::min(h, s) - q;
    if (aw < 3 || ah < 3)
        return;
    int x1 = r.x();
    if (pe == QStyle::PE_IndicatorArrowDown) {
        // Applies to a tool button with a default action and a separate menu part, when the caller
        // passed something other than a tool button option. The arrow shrinks by a further quarter
        // and is centred in an area one pixel wider, on the same side where
        // drawIndicatorButtonDropDown widens its panel: left in left-to-right layouts, right
        // otherwise.
        const auto* tb = qobject_cast<const QToolButton*>(widget);
        if (tb && !qstyleoption_cast<const QStyleOptionToolButton*>(option)
            && tb->popupMode() != QToolButton::InstantPopup && tb->defaultAction()) {
            aw -= static_cast<int>(0.25 * m);
            ah -= static_cast<int>(0.25 * m);
            w += 1;
            if (option->direction == Qt::LeftToRight)
                x1 -= 1;
        }
    }
    // Box and area must both be odd or both be even, or the halved difference below would round
    // and push the arrow off centre. With w = 17 and aw = 8, aw becomes 9 and the margins are
    // exactly 4 on both sides.
    if ((aw & 1) != (w & 1))
        aw += 1;
    if ((ah & 1) != (h & 1))
        ah += 1;
    const QRect box(x1 + (w - aw) / 2, r.y() + (h - ah) / 2, aw, ah);
    Qt::ArrowType type = Qt::UpArrow;
    switch (pe) {
    case QStyle::PE_IndicatorArrowDown:
        type = Qt::DownArrow;
        break;
    case QStyle::PE_IndicatorArrowLeft:
        type = Qt::LeftArrow;
        break;
    case QStyle::PE_IndicatorArrowRight:
        type = Qt::RightArrow;
        break;
    // The remaining case is the up arrow, which type already holds.
    default:
        break;
    }
    drawArrow(p, box, type, sw, true);
}

void drawToolBarHandle(QPainter* p, const QStyleOption* option, const NbSwatch& sw)
{
    const QRect& r = option->rect;
    if (!(r.width() > 2 && r.height() > 2))
        return;
    const int d = static_cast<int>(dpiScaled(2));
    const bool horizontal = hasState(option, QStyle::State_Horizontal);
    // The longer run of dots goes across the toolbar's direction: 2 columns by 3 rows when
    // horizontal, 3 by 2 when vertical.
    const int cols = horizontal ? 2 : 3;
    const int rows = horizontal ? 3 : 2;
    // Dots and the gaps between them are both d wide, so n dots need 2n - 1 units and start 2d
    // apart. With d = 2, a horizontal toolbar gets a grid of 6x10 pixels.
    const QSize grid((2 * cols - 1) * d, (2 * rows - 1) * d);
    const QRect g = QStyle::alignedRect(option->direction, Qt::AlignCenter, grid, r);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            p->fillRect(QRect(g.x() + col * 2 * d, g.y() + row * 2 * d, d, d), sw.color(SoftOutline));
}

void drawToolBarSeparator(QPainter* p, const QStyleOption* option, const NbSwatch& sw)
{
    const QRect& r = option->rect;
    // A vertical toolbar gets a horizontal groove: a darker line with a lighter one directly
    // below. Both shades come from the option's palette instead of the swatch, and the painter is
    // saved because the pen changes.
    if (!hasState(option, QStyle::State_Horizontal)) {
        const int y = r.top() + r.height() / 2;
        const QColor window = option->palette.color(QPalette::Window);
        p->save();
        p->setPen(window.darker(110));
        p->drawLine(r.left() + 6, y, r.right() - 6, y);
        p->setPen(window.lighter(110));
        p->drawLine(r.left() + 6, y + 1, r.right() - 6, y + 1);
        p->restore();
        return;
    }
    const int x = r.left() + r.width() / 2;
    int y1 = r.top() + 3, y2 = r.bottom() - 3;
    // The 3 pixel inset at each end is dropped on short toolbars. At a height of 10 it still
    // leaves 4 pixels of line; at 9 the line takes the full height.
    if (r.height() < 10) {
        y1 = r.top();
        y2 = r.bottom();
    }
    // The rect ends at x and only its right edge is painted, which yields a single vertical line
    // in the middle column.
    fillRectEdges(p, QRect(QPoint(r.left(), y1), QPoint(x, y2)), Qt::RightEdge, QMargins(1, 1, 1, 1),
        sw.color(SoftOutline));
}

// Shared by the new tab button (plus) and the tab close button (cross), so both have the same
// hover background, pen and inset.
void drawTabButtonGlyph(QPainter* p, const QStyleOption* option, const NbSwatch& sw, bool plus)
{
    const QRect& r = option->rect;
    const bool sunken = hasState(option, QStyle::State_Sunken);
    PSave save(p);
    SwatchColor glyph = WindowText;
    // A disabled button ignores the mouse and keeps the plain glyph. The glyph colour changes
    // together with the background so that it stays readable.
    if (hasState(option, QStyle::State_MouseOver) && hasState(option, QStyle::State_Enabled)) {
        paintSolidRoundRect(p, r, 2.0, sw, sunken ? FocusOutline : Highlight);
        glyph = HighlightedText;
    }
    // This is a copy, because the swatch is shared and must not change after it has been handed
    // out.
    QPen pen = sw.pen(glyph);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(1.5);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->setRenderHint(QPainter::Antialiasing, true);
    const int k = static_cast<int>(dpiScaled(5));
    const double x = r.x() + k;
    const double y = r.y() + k;
    // Width left after an inset of k on both sides. In a 16x16 rect with k = 5 it is 6: the cross
    // runs from 4.5 to 11.5, while the arms of the plus run from 4 to 12 through the centre at 8.
    const double gw = r.width() - 2.0 * k;
    const double gh = r.height() - 2.0 * k;
    if (!plus) {
        p->drawLine(QPointF(x - 0.5, y - 0.5), QPointF(x + gw + 0.5, y + gh + 0.5));
        p->drawLine(QPointF(x - 0.5, y + gh + 0.5), QPointF(x + gw + 0.5, y - 0.5));
    } else {
        p->drawLine(QPointF(x + gw / 2, y - 1), QPointF(x + gw / 2, y + gh + 1));
        p->drawLine(QPointF(x - 1, y + gh / 2), QPointF(x + gw + 1, y + gh / 2));
    }
}

void drawSideButton(QPainter* p, const QStyleOption* option, const NbSwatch& sw)
{
    const QRect& r = option->rect;
    const bool rtl = option->direction == Qt::RightToLeft;
    const bool sunken = hasState(option, QStyle::State_Sunken);
    // Leaves out the column that carries the side outline: the right one in right-to-left layouts,
    // the left one otherwise. The fill below therefore does not paint over that line.
    const QRect f = rtl ? r.adjusted(0, 0, -1, 0) : r.adjusted(1, 0, 0, 0);
    // The rect is grown by a row above and below, so the top and bottom lines land just outside
    // the option's rect and are visible only where the painter's clip lets them through. The fill
    // can then use the full height.
    fillRectEdges(p, r.adjusted(0, -1, 0, 1), Qt::TopEdge | Qt::BottomEdge | (rtl ? Qt::RightEdge : Qt::LeftEdge),
        QMargins(1, 1, 1, 1), sw.color(Outline));
    if (f.isValid())
        p->fillRect(f, sw.color(sunken ? ButtonPressed : Button));
    fillRectOutline(p, f, QMargins(1, 1, 1, 1), sw.color(sunken ? ButtonPressedSpecular : ButtonSpecular));
}

} // namespace

// Entry point for all primitives. It fetches the swatch for the option's palette once, then tries
// the style's own elements, then the standard ones, and leaves whatever remains to QCommonStyle. A
// case that returns without drawing suppresses the base class drawing too. Helpers that build on
// another element go through proxy(), so a wrapping proxy style can still replace that inner
// element.
void NimbralStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    if (!option)
        return;
    // Keep this pointer for the whole call, since sw refers to the object it holds. Nested proxy()
    // drawing can look up other palettes and change the cache in the meantime.
    const NbSwatchPtr swatchPtr = m_priv->swatchFor(option->palette);
    const NbSwatch& sw = *swatchPtr;
    const QRect& r = option->rect;
    QPainter* p = painter;

    // The style's own elements are not enumerators of PrimitiveElement, so they are matched as
    // integers in a separate switch.
    switch (static_cast<int>(pe)) {
    case PE_NimbralNewTabButton:
        drawTabButtonGlyph(p, option, sw, true);
        return;
    case PE_NimbralSideButton:
        drawSideButton(p, option, sw);
        return;
    case PE_NimbralSeparatorLine:
        p->fillRect(r, sw.color(Outline));
        return;
    default:
        break;
    }

    switch (pe) {
    // These frames are left blank on purpose: returning here keeps QCommonStyle from drawing its
    // own.
    case PE_FrameDefaultButton:
    case PE_FrameMenu:
    case PE_FrameStatusBarItem:
    case PE_FrameWindow:
        return;
    case PE_Frame:
        // The popup of a combo box is drawn as a menu panel. Its class is private to Qt, so it can
        // only be recognised by name. The option is copied because the caller's one is const.
        if (widget && widget->inherits("QComboBoxPrivateContainer")) {
            QStyleOption copy(*option);
            copy.state |= State_Raised;
            proxy()->drawPrimitive(PE_PanelMenu, &copy, p, widget);
            return;
        }
        fillRectOutline(p, r, QMargins(1, 1, 1, 1), sw.color(Outline));
        return;
    case PE_FrameDockWidget:
        drawFrameDockWidget(option, p, widget, sw);
        return;
    case PE_FrameFocusRect:
        drawFocusRect(p, option, widget, sw);
        return;
    case PE_FrameGroupBox:
        drawFrameGroupBox(option, p, widget, sw);
        return;
    case PE_FrameLineEdit:
        drawFrameLineEdit(option, p, widget, sw);
        return;
    case PE_FrameTabWidget:
        drawFrameTabWidget(option, p, widget, sw);
        return;
    case PE_FrameTabBarBase:
        drawFrameTabBarBase(option, p, widget, sw);
        return;
    case PE_PanelMenu:
        drawPanelMenu(option, p, widget, sw);
        return;
    case PE_PanelLineEdit:
        drawPanelLineEdit(option, p, widget, sw);
        return;
    case PE_PanelScrollAreaCorner:
        drawPanelScrollAreaCorner(option, p, widget, sw);
        return;
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel:
        drawButtonPanel(p, option, sw, false);
        return;
    case PE_PanelButtonTool:
        drawButtonPanel(p, option, sw, true);
        return;
    case PE_IndicatorButtonDropDown:
        drawIndicatorButtonDropDown(option, p, widget, sw);
        return;
    case PE_IndicatorCheckBox:
        drawCheckBox(p, option, sw, m_priv->checkBoxPenScratch);
        return;
    case PE_IndicatorItemViewItemCheck:
        drawIndicatorItemViewItemCheck(option, p, widget, sw);
        return;
    case PE_IndicatorMenuCheckMark:
        drawIndicatorMenuCheckMark(option, p, widget, sw);
        return;
    case PE_IndicatorRadioButton:
        drawRadio(p, option, sw);
        return;
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight:
    case PE_IndicatorArrowUp:
        drawIndicatorArrow(p, pe, option, widget, sw);
        return;
    case PE_IndicatorHeaderArrow:
        drawIndicatorHeaderArrow(option, p, widget, sw);
        return;
    case PE_IndicatorBranch:
        drawIndicatorBranch(option, p, widget, sw);
        return;
    case PE_IndicatorToolBarHandle:
        drawToolBarHandle(p, option, sw);
        return;
    case PE_IndicatorToolBarSeparator:
        drawToolBarSeparator(p, option, sw);
        return;
    case PE_IndicatorDockWidgetResizeHandle:
        drawIndicatorDockWidgetResizeHandle(option, p, widget, sw);
        return;
    case PE_IndicatorTabClose:
        drawTabButtonGlyph(p, option, sw, false);
        return;
    default:
        break;
    }
    QCommonStyle::drawPrimitive(pe, option, painter, widget);
}

// Draws with the pen already set unless a role asks for another colour, and leaves the painter's
// pen as it found it. The enabled flag has no effect here, so disabled text looks different only
// through the palette passed in.
void NimbralStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
    const QString& text, QPalette::ColorRole textRole) const
{
    Q_UNUSED(enabled)
    if (text.isEmpty())
        return;
    if (textRole == QPalette::NoRole) {
        painter->drawText(rect, flags, text);
        return;
    }
    const QBrush& roleBrush = pal.brush(textRole);
    // Has to be a copy: painter->pen() returns a reference, and the old value is needed after
    // setPen to restore it.
    const QPen oldPen = painter->pen();
    // The pen already has the right brush, so there is no need to swap it and put it back.
    if (roleBrush == oldPen.brush()) {
        painter->drawText(rect, flags, text);
        return;
    }
    painter->setPen(QPen(roleBrush, oldPen.widthF(), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawText(rect, flags, text);
    painter->setPen(oldPen);
}

void NimbralStyle::drawFrameDockWidget(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch&) const
{
    const QRect& r = option->rect;
    const QColor window = option->palette.color(QPalette::Window);
    p->save();
    p->setPen(window.darker(120));
    // drawRect with a one-pixel pen covers one pixel more than the rect's width and height.
    // Shrinking by one keeps the frame inside: a rect spanning 0..99 is stroked along 0 and 99.
    p->drawRect(r.adjusted(0, 0, -1, -1));
    p->setPen(QPen(option->palette.light(), 1.0));
    // The light left line ends on the pixel where the dark bottom line begins. The dark line is
    // drawn later and so owns that corner.
    p->drawLine(QPoint(r.left() + 1, r.top() + 1), QPoint(r.left() + 1, r.bottom() - 1));
    p->setPen(window.darker(120));
    p->drawLine(QPoint(r.left() + 1, r.bottom() - 1), QPoint(r.right() - 2, r.bottom() - 1));
    p->drawLine(QPoint(r.right() - 1, r.top() + 1), QPoint(r.right() - 1, r.bottom() - 1));
    p->restore();
}

// A flat group box is reduced to a line along its top; otherwise a full square-cornered outline is
// drawn. The flat flag can come from a group box option or from a frame option of version 3 or
// later.
void NimbralStyle::drawFrameGroupBox(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    bool flat = false;
    if (option->version >= 1) {
        if (const auto* gb = qstyleoption_cast<const QStyleOptionGroupBox*>(option))
            flat = gb->features & QStyleOptionFrame::Flat;
        else if (const auto* fr = qstyleoption_cast<const QStyleOptionFrame*>(option))
            flat = fr->version >= 3 && (fr->features & QStyleOptionFrame::Flat);
    }
    PSave save(p);
    if (flat)
        fillRectEdges(p, r, Qt::TopEdge, QMargins(1, 1, 1, 1), sw.color(SoftOutline));
    else
        paintBorderedRoundRect(p, r, 0, sw, SoftOutline, None);
}

void NimbralStyle::drawFrameLineEdit(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    PSave save(p);
    // Any kind of focus highlights a line edit, including a mouse click, unlike focusOutlineRule,
    // which also asks for a keyboard focus change.
    paintBorderedRoundRect(p, r, 0, sw, hasState(option, State_HasFocus) ? FocusOutline : Outline, None);
}

void NimbralStyle::drawFrameTabWidget(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const QRect inner = innerRect(r);
    if (inner.isValid())
        p->fillRect(inner, sw.color(Window));
    const auto* tw = qstyleoption_cast<const QStyleOptionTabWidgetFrame*>(option);
    // Other options get just the background. Both rings come after the fill because the inner one
    // lies on pixels the fill has covered.
    if (tw && tw->version >= 2) {
        fillRectOutline(p, r, QMargins(1, 1, 1, 1), sw.color(Outline));
        fillRectOutline(p, r.adjusted(1, 1, -1, -1), QMargins(1, 1, 1, 1), sw.color(WindowSpecular));
    }
}

// Draws two parallel lines along one side of the rect, chosen by the tab shape: the outline on the
// outermost pixel and a specular line one pixel further in. For south tabs in a rect with rows
// 0..1, the outline is row 1 and the specular line row 0.
void NimbralStyle::drawFrameTabBarBase(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* tbb = qstyleoption_cast<const QStyleOptionTabBarBase*>(option);
    if (!tbb || tbb->version < 2)
        return;
    Qt::Edge edge = Qt::TopEdge;
    QRect in = r;
    switch (tbb->shape) {
    case QTabBar::RoundedSouth:
    case QTabBar::TriangularSouth:
        edge = Qt::BottomEdge;
        in.setBottom(r.bottom() - 1);
        break;
    case QTabBar::RoundedWest:
    case QTabBar::TriangularWest:
        edge = Qt::LeftEdge;
        in.setLeft(r.left() + 1);
        break;
    case QTabBar::RoundedEast:
    case QTabBar::TriangularEast:
        edge = Qt::RightEdge;
        in.setRight(r.right() - 1);
        break;
    // Covers the north shapes, for which edge already holds TopEdge.
    default:
        in.setTop(r.top() + 1);
        break;
    }
    fillRectEdges(p, r, edge, QMargins(1, 1, 1, 1), sw.color(Outline));
    fillRectEdges(p, in, edge, QMargins(1, 1, 1, 1), sw.color(WindowSpecular));
}

void NimbralStyle::drawPanelMenu(const QStyleOption* option, QPainter* p, const QWidget*, const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    fillRectOutline(p, r, QMargins(1, 1, 1, 1), sw.color(SoftOutline));
    const QRect inner = innerRect(r);
    if (inner.isValid())
        p->fillRect(inner, sw.color(Window));
}

void NimbralStyle::drawPanelLineEdit(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* fr = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (!fr || fr->version < 3)
        return;
    {
        // The inner scope restores the painter before the frame is drawn, so a proxy style's frame
        // does not inherit this pen or brush.
        PSave save(p);
        paintSolidRoundRect(p, r, 0, sw, Base);
    }
    // A line width of zero means a line edit without a frame. The original option is passed on, so
    // its frame data remains available to the frame drawing.
    if (fr->lineWidth > 0)
        proxy()->drawPrimitive(PE_FrameLineEdit, option, p, widget);
}

void NimbralStyle::drawPanelScrollAreaCorner(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const bool rtl = option->direction == Qt::RightToLeft;
    const QRect f = rtl ? r.adjusted(0, 0, -1, 0) : r.adjusted(1, 0, 0, 0);
    if (f.isValid())
        p->fillRect(f, sw.color(Window));
    // Drawn after the fill, which covers the top row as well. The side line is the column that f
    // leaves out.
    fillRectEdges(p, r, Qt::TopEdge | (rtl ? Qt::RightEdge : Qt::LeftEdge), QMargins(1, 1, 1, 1), sw.color(Outline));
}

// Draws the menu part of a split tool button as a tool button panel, made one pixel wider towards
// the main part so that the two borders overlap and do not show as a double line.
void NimbralStyle::drawIndicatorButtonDropDown(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    QStyleOption copy(*option);
    if (option->direction == Qt::RightToLeft)
        copy.rect.setRight(copy.rect.right() + 1);
    else
        copy.rect.setLeft(copy.rect.left() - 1);
    proxy()->drawPrimitive(PE_PanelButtonTool, &copy, p, widget);
}

void NimbralStyle::drawIndicatorItemViewItemCheck(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    QStyleOptionButton btn;
    // Calls the base assignment explicitly. It copies state, rect, palette and the like but leaves
    // the type as a button option, which drawCheckBox needs for its cast. The button features keep
    // their defaults, so the box is not flat.
    btn.QStyleOption::operator=(*option);
    btn.state &= ~State_MouseOver;
    proxy()->drawPrimitive(PE_IndicatorCheckBox, &btn, p, widget);
}

void NimbralStyle::drawIndicatorMenuCheckMark(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    SwatchColor c;
    if (hasState(option, State_On) || hasState(option, State_Selected))
        c = HighlightedText;
    else
        c = hasState(option, State_Enabled) ? WindowText : DisabledText;
    const int m = std::min(r.width(), r.height());
    QRectF box(0, 0, 0.64 * m, 0.8 * m);
    // QRectF gives the true centre, while QRect::center() rounds down: for a side spanning 0..15
    // that is 8 against 7. A 16x16 rect gets a check box of 10.24 by 12.8.
    box.moveCenter(QRectF(r).center());
    drawCheck(p, m_priv->checkBoxPenScratch, box, sw, c);
}

void NimbralStyle::drawIndicatorHeaderArrow(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    const auto* hdr = qstyleoption_cast<const QStyleOptionHeader*>(option);
    if (!hdr)
        return;
    const QRect ar = r.translated(0, -1);
    // The arrow is the reverse of the indicator's name. QHeaderView reports ascending order as
    // SortDown, so an ascending column shows an arrow pointing up. With no indicator set, nothing
    // is drawn.
    if (hdr->sortIndicator == QStyleOptionHeader::SortUp)
        drawArrow(p, ar, Qt::DownArrow, sw, true);
    else if (hdr->sortIndicator == QStyleOptionHeader::SortDown)
        drawArrow(p, ar, Qt::UpArrow, sw, true);
}

// Draws just the expand arrow, no connecting lines, so items without children stay blank. An open
// branch points down; a closed one points in the reading direction.
void NimbralStyle::drawIndicatorBranch(const QStyleOption* option, QPainter* p, const QWidget*,
    const NbSwatch& sw) const
{
    const QRect& r = option->rect;
    if (!hasState(option, State_Children))
        return;
    Qt::ArrowType type = Qt::DownArrow;
    if (!hasState(option, State_Open))
        type = option->direction == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow;
    SwatchColor c = Indicator;
    if (hasState(option, State_Selected)) {
        const auto* vi = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        // The selection highlight reaches under the branch area only when decorations are shown as
        // selected. Without that, the normal indicator colour is the one that contrasts.
        if (vi && vi->version >= 4 && vi->showDecorationSelected)
            c = HighlightedText;
    }
    // A quarter of the shorter side is trimmed all round: a 20x16 area gives q = 4 and a 12x8
    // arrow box.
    const int q = std::min(r.width(), r.height()) / 4;
    drawArrow(p, r.adjusted(q, q, -q, -q), type, sw.brush(c));
}

void NimbralStyle::drawIndicatorDockWidgetResizeHandle(const QStyleOption* option, QPainter* p, const QWidget* widget,
    const NbSwatch&) const
{
    QStyleOption copy(*option);
    // Flips the orientation flag: a handle marked horizontal is drawn as a splitter without that
    // mark, and the reverse. The change is made on a copy because the option is const.
    copy.state ^= State_Horizontal;
    proxy()->drawControl(CE_Splitter, &copy, p, widget);
}
