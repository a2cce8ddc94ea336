// Menus, menu items and the menu bar. Sizes and painting both derive from
// MenuItemMetrics so they always agree.

#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QStyleOption>
#include <QWindow>

#include <algorithm>

using namespace SwatchColors;
using namespace Nimbral;

// Dynamic property name that drawMenuControl looks up on the widget being painted. Setting it to
// true suppresses the line under the menu bar.
const char* const Nimbral::Tweak::menubar_no_ruler = "_nimbral_menubar_no_ruler";

// A null object counts as "not set", so callers can pass a widget pointer straight through. A
// property that was never set yields an invalid QVariant, which converts to false as well.
bool Nimbral::hasTweakTrue(const QObject* object, const char* name)
{
    if (!object)
        return false;
    return object->property(name).toBool();
}

// Derives the whole item layout from one font height, so sizing and painting must pass the same
// height to agree on columns. At h = 24 the left margin is 6, the text's right margin 16, the top
// and bottom margins 3, the gap after the icon 8 and the shortcut gap 36.
MenuItemMetrics MenuItemMetrics::ofFontHeight(int h)
{
    const int frame = truncPx(dpiScaled(1));
    MenuItemMetrics m;
    m.fontHeight = h;
    m.frameThickness = frame;
    m.leftMargin = truncPx(0.25 * h);
    m.rightMarginForText = truncPx(h * 2.0 / 3.0);
    m.rightMarginForArrow = truncPx(0.25 * h);
    m.topMargin = truncPx(0.125 * h);
    m.bottomMargin = truncPx(0.125 * h);
    // The check box is the font height less a 0.2 pad above and below, and its width is 0.8 of
    // that. At h = 25 the pad is 5, the box 15 high and 12 wide. drawMenuControl computes the same
    // pad again, so change both together.
    m.checkWidth = truncPx(0.8 * std::max(0, h - 2 * truncPx(0.2 * h)));
    m.checkRightSpace = truncPx(0.25 * h);
    m.iconRightSpace = truncPx(h / 3.0);
    m.mnemonicSpacing = truncPx(1.5 * h);
    m.arrowSpacing = truncPx(h * 2.0 / 3.0);
    m.arrowWidth = truncPx(h * 4.0 / 11.0);
    // Halving and doubling before adding 1 makes the height odd, which leaves a middle row for the
    // line. At h = 24, 16 becomes 17.
    m.separatorHeight = (truncPx(h * 2.0 / 3.0) / 2) * 2 + 1;
    m.totalHeight = h + 2 * (frame + truncPx(0.125 * h));
    return m;
}

// Adds up the columns that drawMenuControl later walks through from left to right; a column added
// or widened here needs the same change there. Cases that find nothing to add fall through to
// QCommonStyle.
QSize NimbralStyle::menuSizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
    const QWidget* widget) const
{
    switch (type) {
    case CT_MenuItem: {
        const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (!mi)
            return contentsSize;
        // QComboBox can lay out its popup entries as menu items and pass itself as the widget.
        // Unless a font was set explicitly on the combo box, its entries are measured with the
        // application's QMenu font.
        const auto* combo = qobject_cast<const QComboBox*>(widget);
        int h;
        if (combo && !combo->testAttribute(Qt::WA_SetFont)) {
            h = QFontMetrics(QApplication::font("QMenu")).height();
            if (h == -1)
                h = option->fontMetrics.height();
        } else {
            h = option->fontMetrics.height();
        }
        const MenuItemMetrics m = MenuItemMetrics::ofFontHeight(h);
        const bool hasIcon = !mi->icon.isNull();
        const bool submenu = mi->menuItemType == QStyleOptionMenuItem::SubMenu;
        // The check column is charged to every item, checkable or not, so labels in one menu start
        // at the same x.
        int w = contentsSize.width() + 2 * m.frameThickness + m.leftMargin + m.checkWidth + m.checkRightSpace;
        if (hasIcon)
            w += m.fontHeight + m.iconRightSpace;
        // A tab in the text separates the label from its shortcut, and the extra spacing keeps the
        // two apart.
        if (mi->text.contains(QLatin1Char('\t')))
            w += m.mnemonicSpacing;
        if (submenu)
            w += m.arrowWidth + m.arrowSpacing + m.rightMarginForArrow;
        else
            w += m.rightMarginForText;
        w = std::max(w, D(10));
        int height = mi->menuItemType == QStyleOptionMenuItem::Separator ? m.separatorHeight : m.totalHeight;
        // In a combo box the icon is painted at the combo's own icon size, which may exceed the
        // font height. A 32 pixel icon therefore forces a row of at least 34.
        if (hasIcon && combo)
            height = std::max(height, combo->iconSize().height() + 2);
        return QSize(w, height);
    }
    case CT_MenuBarItem: {
        const int f = option ? option->fontMetrics.height() : contentsSize.height();
        // With a font height of 12 the item gains 6 on each side, and 2 above and below plus D(1)
        // in height.
        return QSize(contentsSize.width() + 2 * truncPx(0.5 * f), contentsSize.height() + D(1) + 2 * truncPx(f / 6.0));
    }
    case CT_Menu: {
        if (option && widget) {
            const QList<QAction*> actions = widget->actions();
            const bool hasSeparator = std::any_of(actions.begin(), actions.end(),
                [](QAction* a) { return a->isSeparator(); });
            // A menu with a separator and at least two actions gets extra height: at font height
            // 24, 16 / 2 = 8. This returns directly, without consulting QCommonStyle.
            if (actions.size() >= 2 && hasSeparator)
                return QSize(contentsSize.width(),
                    contentsSize.height() + truncPx(2.0 / 3.0 * option->fontMetrics.height()) / 2);
        }
        break;
    }
    default:
        break;
    }
    return QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
}

// Paints menu bar and menu item elements. Each element has its own branch that returns early, and
// the code after the separator branch handles ordinary items.
void NimbralStyle::drawMenuControl(ControlElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    switch (element) {
    case CE_MenuVMargin:
    case CE_MenuHMargin:
    case CE_MenuEmptyArea:
        return;
    default:
        break;
    }
    const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The empty menu bar area is the one element that may arrive without a menu item option, so
    // its branch must not touch mi.
    if (!mi && element != CE_MenuBarEmptyArea)
        return;

    const NbSwatchPtr swatchPtr = m_priv->swatchFor(option->palette);
    const NbSwatch& sw = *swatchPtr;
    QPainter* p = painter;
    const QRect& r = option->rect;
    int mnemonic = Qt::TextShowMnemonic;
    // Both flags together still strip the ampersand from the text but leave out the underline.
    if (!proxy()->styleHint(SH_UnderlineShortcut, option, widget))
        mnemonic |= Qt::TextHideMnemonic;
    const bool noRuler = hasTweakTrue(widget, Tweak::menubar_no_ruler);

    if (element == CE_MenuBarEmptyArea) {
        if (noRuler)
            return;
        fillRectEdges(p, r, Qt::BottomEdge, sw.color(SoftOutline));
        // Leaves out the bottom row so the background does not cover the line just drawn. For a
        // bar one pixel high nothing remains, hence the validity test.
        const QRect above = r.adjusted(0, 0, 0, -1);
        if (above.isValid())
            p->fillRect(above, sw.color(Window));
        return;
    }

    if (element == CE_MenuBarItem) {
        // Centres by moving the top down and aligning to it: a 20 pixel item with a 14 pixel font
        // starts its text at 3.
        const QRect textRect = r.adjusted(0, (r.height() - option->fontMetrics.height()) / 2, 0, 0);
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip | mnemonic;
        // Selection alone does not highlight; the item must also be pressed, or both the option
        // and the widget must report focus.
        const bool highlighted = (option->state & State_Selected)
            && ((option->state & State_Sunken) || ((option->state & State_HasFocus) && widget && widget->hasFocus()));
        p->fillRect(r, sw.color(highlighted ? Highlight : Window));
        proxy()->drawItemText(p, textRect, flags, option->palette, option->state & State_Enabled, mi->text,
            highlighted ? QPalette::HighlightedText : QPalette::Text);
        if (!highlighted && !noRuler)
            fillRectEdges(p, r, Qt::BottomEdge, sw.color(SoftOutline));
        return;
    }

    if (element != CE_MenuItem)
        return;

    const MenuItemMetrics m = MenuItemMetrics::ofFontHeight(option->fontMetrics.height());
    const int h = m.fontHeight;
    if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
        // The rectangle ends on the middle row. For a height of 17 that is top + 8, with eight
        // rows on either side.
        fillRectEdges(p, QRect(QPoint(r.left(), r.top()), QPoint(r.right(), r.top() + r.height() / 2)), Qt::BottomEdge,
            sw.color(SoftOutline));
        return;
    }

    // Earlier branches have already returned, and nothing below returns before the matching
    // restore. Keep it so, or the painter's state stack becomes unbalanced.
    p->save();
    const bool active = (option->state & State_Selected) && (option->state & State_Enabled);
    if (active)
        p->fillRect(r, sw.color((option->state & State_Sunken) ? FocusOutline : Highlight));

    const bool submenu = mi->menuItemType == QStyleOptionMenuItem::SubMenu;
    int left = r.left() + m.frameThickness + m.leftMargin;
    int top = r.top() + m.frameThickness + m.topMargin;
    int right = r.right() - m.frameThickness - (submenu ? m.rightMarginForArrow : m.rightMarginForText);
    int bottom = r.bottom() - m.frameThickness - m.bottomMargin;
    const bool boxValid = left <= right && top <= bottom;
    // Margins can use up a tiny item completely. Text and arrow are then skipped through boxValid.
    if (!boxValid) {
        left = top = 0;
        right = bottom = -1;
    }
    // Coordinates below are worked out left to right; this clips them to the item and mirrors them
    // for right-to-left layouts. In an item 100 wide, a box at x = 10 and 20 wide moves to x = 70.
    auto place = [&](const QRect& rect) { return visualRect(option->direction, r, rect.intersected(r)); };

    if (mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked) {
        const int pad = std::max(0, truncPx(0.2 * h));
        const QRect check = place(QRect(left, top + pad, m.checkWidth, h - 2 * pad));
        if (mi->checkType == QStyleOptionMenuItem::Exclusive) {
            PSave save(p);
            p->setRenderHint(QPainter::Antialiasing, true);
            p->setPen(Qt::NoPen);
            QPalette::ColorRole role = QPalette::Text;
            if (active)
                role = QPalette::HighlightedText;
            else if (option->state & State_Enabled)
                role = QPalette::ButtonText;
            p->setBrush(option->palette.brush(role));
            const double w = check.width();
            const double hh = check.height();
            const double d = 0.75 * std::min(w, hh);
            // The diameter is also a divisor below, so an empty, fully clipped box must not get
            // through.
            if (d > 0)
                p->drawEllipse(QRectF(check.x() + w / d, check.y() + hh / d, d, d));
        } else {
            drawCheck(p, m_priv->checkBoxPenScratch, QRectF(check), sw, active ? HighlightedText : WindowText);
        }
    }

    const bool hasIcon = !mi->icon.isNull();
    if (hasIcon) {
        const QRect iconRect = place(QRect(left + m.checkWidth + m.checkRightSpace, top, h, h));
        QSize size(std::min(iconRect.width(), iconRect.height()), std::min(iconRect.width(), iconRect.height()));
        // A combo box's icon size replaces the square slot size and may be larger than the slot;
        // the pixmap is then centred on it.
        if (const auto* combo = qobject_cast<const QComboBox*>(widget))
            size = combo->iconSize();
        QIcon::Mode mode = QIcon::Normal;
        if (active)
            mode = QIcon::Selected;
        else if (!(option->state & State_Enabled))
            mode = QIcon::Disabled;
        QWindow* window = widget ? widget->windowHandle() : nullptr;
        if (size.isValid() && !size.isEmpty()) {
            const QPixmap pm = mi->icon.pixmap(window, size, mode, mi->checked ? QIcon::On : QIcon::Off);
            // The pixmap is measured in device pixels while the painter works in logical ones: 32
            // by 32 at ratio 2 is placed as 16 by 16.
            const QSize logical = pm.size() / pm.devicePixelRatio();
            p->drawPixmap(alignedRect(option->direction, Qt::AlignCenter, logical, iconRect).topLeft(), pm);
        }
    }

    if (boxValid && !mi->text.isEmpty()) {
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip | mnemonic;
        p->setPen(sw.pen(active ? HighlightedText : Text));
        const int textLeft = left + m.checkWidth + m.checkRightSpace + (hasIcon ? h + m.iconRightSpace : 0);
        // Leaves tabWidth pixels at the right for the shortcut. With right = 199 and tabWidth = 40
        // the label ends at 159 and the shortcut starts at 160, or further left when a submenu
        // arrow needs room.
        const QRect textRect = place(QRect(QPoint(textLeft, top), QPoint(right - mi->tabWidth, top + h - 1)));
        QString text = mi->text;
        const int tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            const int shortcutLeft = right - mi->tabWidth + 1 - (submenu ? m.arrowSpacing + m.arrowWidth : 0);
            const QRect shortcutRect = place(QRect(QPoint(shortcutLeft, top), QPoint(right, top + h - 1)));
            p->drawText(shortcutRect, flags, text.mid(tab + 1));
            text = text.left(tab);
        }
        p->drawText(textRect, flags, text);
    }

    if (boxValid && submenu) {
        const QRect arrow = place(QRect(QPoint(right - m.arrowWidth + 1, top), QPoint(right, bottom)));
        // Mirroring moves the arrow's box but not its shape, so the direction is switched by hand.
        drawArrow(p, arrow, option->direction == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow,
            sw.brush(active ? HighlightedText : Indicator));
    }
    p->restore();
}
