// Pixel metrics, contents sizes, style hints and sub-element rectangles.

#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QListView>
#include <QStyleOption>
#include <QToolButton>

using Nimbral::D;
using Nimbral::truncPx;

namespace {

// Reads the option without a null test, so callers check it first or have a successful option cast
// behind them.
int fontHeightOfOption(const QStyleOption* option)
{
    return option->fontMetrics.height();
}

// Used where the widget's own font should decide, or as the fallback when no option was passed.
// The widget must not be null.
int fontHeightOfWidget(const QWidget* widget)
{
    return QFontMetrics(widget->font()).height();
}

} // namespace

// Mixes plain pixel values, values passed through D, and values taken from the font height. Other
// methods here query it through proxy(), so a wrapping proxy style can override a metric and sizes
// follow.
int NimbralStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ButtonMargin:
        return D(6);
    case PM_ButtonDefaultIndicator:
    case PM_ButtonShiftHorizontal:
        return 0;
    case PM_ButtonShiftVertical:
        // Tool buttons keep their contents still when pressed. A null widget fails the cast and
        // gets the shift.
        return qobject_cast<const QToolButton*>(widget) ? 0 : D(1);
    case PM_DefaultFrameWidth:
    case PM_SpinBoxFrameWidth:
        return 1;
    case PM_MaximumDragDistance:
        // A negative distance turns off the snap back, so a dragged scroll bar slider keeps
        // following the pointer however far it strays.
        return -1;
    case PM_ScrollBarExtent:
        return D(14);
    case PM_ScrollBarSliderMin:
    case PM_DialogButtonsSeparator:
        return D(26);
    case PM_SliderThickness:
    case PM_SliderLength:
        return D(15);
    case PM_SliderTickmarkOffset:
        return D(4);
    case PM_DockWidgetHandleExtent:
    case PM_SplitterWidth:
        return D(5);
    case PM_ComboBoxFrameWidth:
    case PM_TabBarTabOverlap:
    case PM_ToolBarItemSpacing:
    case PM_ToolBarItemMargin:
    case PM_DockWidgetTitleMargin:
        return D(1);
    case PM_TabBarTabHSpace:
        // Tab padding grows with the font: at height 16 the horizontal part is 20 plus D(4).
        // Without an option there is no font to measure, and D(-1) is returned.
        if (option)
            return truncPx(1.25 * fontHeightOfOption(option)) + D(4);
        return D(-1);
    case PM_TabBarTabVSpace:
        if (option)
            return truncPx(0.8 * fontHeightOfOption(option)) + D(2);
        return D(-1);
    case PM_TabBarBaseOverlap:
    case PM_HeaderMargin:
    case PM_ToolTipLabelFrameWidth:
    case PM_DockWidgetTitleBarButtonMargin:
        return D(2);
    case PM_TitleBarHeight:
        return D(24);
    // Menus get no margin or panel width from here; menuSizeFromContents builds the frame and
    // margins into each item instead, and drawMenuControl paints nothing for the margin elements.
    case PM_MenuHMargin:
    case PM_MenuVMargin:
    case PM_MenuPanelWidth:
    case PM_MenuBarPanelWidth:
    case PM_MenuBarItemSpacing:
    case PM_MenuBarVMargin:
    case PM_MenuBarHMargin:
    case PM_ToolBarFrameWidth:
    case PM_ScrollView_ScrollBarSpacing:
    case PM_ScrollView_ScrollBarOverlap:
    case PM_SubMenuOverlap:
        return 0;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        // Indicators are as large as the text is high. The option's font wins over the widget's,
        // and a fixed size remains when neither is given.
        if (option)
            return fontHeightOfOption(option);
        if (widget)
            return fontHeightOfWidget(widget);
        return D(14);
    case PM_ToolBarHandleExtent:
        return 5 * D(2);
    case PM_ToolBarSeparatorExtent:
        return D(9);
    case PM_ListViewIconSize:
    case PM_SmallIconSize:
        // Item views get icons of exactly their font height, which is the case the CT_ItemViewItem
        // branch of sizeFromContents looks for when it tightens rows.
        if (qobject_cast<const QAbstractItemView*>(widget))
            return fontHeightOfWidget(widget);
        return D(16);
    case PM_TabBarIconSize:
        return widget ? fontHeightOfWidget(widget) : D(-1);
    case PM_MessageBoxIconSize:
        return D(48);
    case PM_ButtonIconSize:
        if (option)
            return fontHeightOfOption(option);
        if (widget)
            return fontHeightOfWidget(widget);
        return D(16);
    case PM_TabCloseIndicatorWidth:
    case PM_TabCloseIndicatorHeight:
        return D(16);
    case PM_TreeViewIndentation:
        return widget ? fontHeightOfWidget(widget) : D(12);
    case PM_TitleBarButtonSize:
        return D(19);
    default:
        break;
    }
    return QCommonStyle::pixelMetric(metric, option, widget);
}

// Works in two stages: the first switch settles types that need no base size, the second corrects
// what QCommonStyle returned. A type added to the first switch must return, or break to reach the
// second.
QSize NimbralStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
    const QWidget* widget) const
{
    switch (type) {
    case CT_MenuItem:
    case CT_MenuBarItem:
    case CT_Menu:
        return menuSizeFromContents(type, option, contentsSize, widget);
    case CT_TabBarTab:
        // QTabBar has already added the tab space metrics to the contents before it asks, so
        // adding padding here would count it twice.
        return contentsSize;
    case CT_CheckBox:
    case CT_RadioButton: {
        const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!btn)
            break;
        const bool radio = type == CT_RadioButton;
        const int iw = proxy()->pixelMetric(radio ? PM_ExclusiveIndicatorWidth : PM_IndicatorWidth, option, widget);
        const int ih = proxy()->pixelMetric(radio ? PM_ExclusiveIndicatorHeight : PM_IndicatorHeight, option, widget);
        int w = contentsSize.width() + iw;
        // The gap after the indicator is charged when there is a label or icon to separate from
        // it; a bare check box is just contents plus indicator.
        if (!btn->icon.isNull() || !btn->text.isEmpty())
            w += proxy()->pixelMetric(radio ? PM_RadioButtonLabelSpacing : PM_CheckBoxLabelSpacing, option, widget);
        // The taller part sets the height: 14 pixel text beside a 16 pixel indicator gives 16.
        return QSize(w, std::max(contentsSize.height(), ih));
    }
    default:
        break;
    }

    QSize base = QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
    switch (type) {
    case CT_PushButton:
        if (const auto* btn = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            if (!btn->text.isEmpty()) {
                // Buttons with text gain half a font height on each side, so 16 in total at height
                // 16. Icon-only buttons keep the base width.
                base.rwidth() += 2 * truncPx(0.5 * fontHeightOfOption(option));
                // Text buttons placed directly in a dialog button box share a minimum width, which
                // evens out short labels.
                if (widget && qobject_cast<const QDialogButtonBox*>(widget->parentWidget()))
                    base.setWidth(std::max(base.width(), D(80)));
            }
        }
        return base;
    case CT_ToolButton:
        return base + QSize(2, 2);
    case CT_ComboBox:
        base.rheight() += 3;
        if (const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(option))
            base.rwidth() += cb->editable ? 2 * D(2) : 2 * D(4);
        return base;
    case CT_LineEdit:
        // The width added here is the amount that subElementRect takes off again for
        // SE_LineEditContents, D(2) on each side.
        return base + QSize(2 * D(2), 3);
    case CT_SizeGrip:
        return base + QSize(4, 4);
    case CT_MdiControls:
        base.rwidth() -= 1;
        return base;
    case CT_HeaderSection: {
        const auto* hdr = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (!hdr)
            return base;
        const int margin = proxy()->pixelMetric(PM_HeaderMargin, option, widget);
        const bool hasIcon = !hdr->icon.isNull();
        // The icon is counted as a square of the font height, whatever its real size.
        const int i = hasIcon ? fontHeightOfOption(option) : 0;
        const QSize t = hdr->fontMetrics.size(Qt::TextSingleLine | Qt::TextBypassShaping, hdr->text);
        int h = std::max(i, t.height()) + 2 * margin;
        // With margin 2, an icon, font height 16 and text of 50 by 16, the height is 16 + 4 = 20
        // and the width 2 + 18 + 50 + 2 = 72. The text's trailing margin is dropped for a null
        // string.
        int w = margin + (hasIcon ? margin + i : 0) + t.width() + (!hdr->text.isNull() ? margin : 0);
        if (hdr->sortIndicator != QStyleOptionHeader::None) {
            // A horizontal header reserves a square as high as the section plus one margin for the
            // sort arrow, so the 72 above becomes 94.
            if (hdr->orientation == Qt::Horizontal)
                w += h + margin;
            else
                h += w + margin;
        }
        return QSize(w, h);
    }
    case CT_GroupBox: {
        const auto* gb = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (!gb)
            return base;
        // Starts again from the contents and ignores the base size. At font height 16, a framed
        // and titled box around 200 by 100 becomes 202 by 106: 4 for the title and 2 for the
        // frame.
        QSize s = contentsSize;
        const bool frame = gb->subControls & SC_GroupBoxFrame;
        if (frame)
            s.rwidth() += 2;
        if (gb->subControls & (SC_GroupBoxCheckBox | SC_GroupBoxLabel))
            s.rheight() += truncPx(0.25 * fontHeightOfOption(option));
        if (frame)
            s.rheight() += 2;
        return s;
    }
    case CT_ItemViewItem: {
        const auto* vi = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        if (!vi || vi->version < 4)
            return base;
        const int fh = fontHeightOfOption(option);
        // Removes two extra pixels when the decoration is as high as the font, so a row of 18
        // becomes 16. Rows of other heights, such as those with larger icons, stay as they are.
        if (base.height() == fh + 2 && vi->decorationSize.height() == fh)
            base.setHeight(fh);
        return base;
    }
    default:
        return base;
    }
}

// Most hints are plain switches, grouped by the value they return; unlisted hints go to
// QCommonStyle.
int NimbralStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
    QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_EtchDisabledText:
    case SH_DitherDisabledText:
    case SH_MainWindow_SpaceBelowMenuBar:
    case SH_Menu_AllowActiveAndDisabled:
    case SH_ScrollView_FrameOnlyAroundContents:
    case SH_ToolBox_SelectedPageTitleBold:
    case SH_RubberBand_Mask:
    case SH_WindowFrame_Mask:
    case SH_DialogButtonBox_ButtonsHaveIcons:
    case SH_MessageBox_CenterButtons:
    case SH_WizardStyle:
    case SH_ScrollBar_Transient:
    case SH_Menu_SupportsSections:
    case SH_Widget_Animate:
    case SH_Menu_SubMenuResetWhenReenteringParent:
        return 0;
    case SH_ScrollBar_MiddleClickAbsolutePosition:
    case SH_Slider_SnapToValue:
    case SH_PrintDialog_RightAlignButtons:
    case SH_FontDialog_SelectAssociatedText:
    case SH_MenuBar_AltKeyNavigation:
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_MenuBar_MouseTracking:
    case SH_ItemView_ChangeHighlightOnFocus:
    case SH_TitleBar_NoBorder:
    case SH_Slider_StopMouseOverSlider:
    case SH_Menu_SloppySubMenus:
    // drawMenuControl reads this hint through proxy() to decide whether shortcut letters are
    // underlined.
    case SH_UnderlineShortcut:
    case SH_TitleBar_AutoRaise:
    case SH_ScrollBar_ContextMenu:
    case SH_ItemView_MovementWithoutUpdatingSelection:
    case SH_ItemView_ArrowKeysNavigateIntoChildren:
    case SH_Menu_SubMenuUniDirection:
    case SH_Menu_SubMenuUniDirectionFailCount:
    case SH_Menu_SubMenuSloppySelectOtherActions:
    case SH_Menu_SubMenuDontStartSloppyOnLeave:
    case SH_ItemView_ScrollMode:
        return 1;
    case SH_Menu_SubMenuPopupDelay:
        // Milliseconds before a hovered submenu opens; the sloppy close timeout below uses the
        // same unit.
        return 10;
    case SH_MessageBox_TextInteractionFlags:
        return Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse;
    case SH_Menu_SubMenuSloppyCloseTimeout:
        return 500;
    case SH_ComboBox_Popup:
        // A combo box that is not editable opens its list like a menu, over the box itself. This
        // is how combo entries come to be sized and painted as menu items. Editable ones, or a
        // call without a combo option, get the ordinary drop-down list.
        if (const auto* cb = qstyleoption_cast<const QStyleOptionComboBox*>(option))
            return cb->editable ? 0 : 1;
        return 0;
    case SH_Table_GridLineColor: {
        // The colour comes from the option's palette, so without an option there is nothing to
        // look up. Callers receive the packed RGB value as an int.
        if (!option)
            return 0;
        const NbSwatchPtr swatch = m_priv->swatchFor(option->palette);
        return static_cast<int>(swatch->color(SwatchColors::GridLine).rgb());
    }
    case SH_ItemView_ShowDecorationSelected:
        // Highlights the icon along with the text in list views; other views, and a null widget,
        // get 0.
        return qobject_cast<const QListView*>(widget) ? 1 : 0;
    default:
        break;
    }
    return QCommonStyle::styleHint(hint, option, widget, returnData);
}

// Progress bar parts bypass QCommonStyle, while the remaining elements start from its rectangle
// and some are then trimmed.
QRect NimbralStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    switch (element) {
    case SE_ProgressBarGroove:
    case SE_ProgressBarContents:
    case SE_ProgressBarLabel:
        // Groove, contents and label all cover the full rectangle, so the label lies over the bar
        // instead of beside it.
        return option ? option->rect : QRect();
    default:
        break;
    }
    QRect r = QCommonStyle::subElementRect(element, option, widget);
    switch (element) {
    case SE_PushButtonFocusRect:
        r.adjust(0, 1, 0, -1);
        break;
    case SE_LineEditContents:
        r.adjust(D(2), 0, -D(2), 0);
        break;
    case SE_DockWidgetTitleBarText:
        if (const auto* dw = qstyleoption_cast<const QStyleOptionDockWidget*>(option)) {
            // The version test comes first because verticalTitleBar exists from version 2 of the
            // option. The four pixels come off the end where the text starts: the bottom for a
            // vertical bar, the right for right-to-left, otherwise the left.
            if (dw->version >= 2 && dw->verticalTitleBar)
                r.setBottom(r.bottom() - 4);
            else if (dw->version >= 2 && option->direction == Qt::RightToLeft)
                r.setRight(r.right() - 4);
            else if (dw->version >= 2)
                r.setLeft(r.left() + 4);
        }
        break;
    default:
        break;
    }
    return r;
}
