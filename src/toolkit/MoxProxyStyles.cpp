/*
 * Paints tab labels with a badge after the text, and swaps the icon of Qt's extension buttons, on
 * top of a separate instance of the application's style. One shared proxy is built on first use by
 * instance(), and whatever it does not handle goes on to its base. A tab's badge value comes from
 * a registered lookup function: subElementRect() asks for it to keep room beside the text, and
 * drawControl() asks again to paint the bubble. Both use font measures cached in the private
 * object. Some offsets differ over a Nimbral base, so that choice is remembered when the base is
 * set.
 */
#include "toolkit/MoxProxyStyles.h"

#include "core/gui/MoxSettings.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>

class MoxMainToolBarProxyStylePriv {
public:
    MoxBadgePaint::BadgeFontData fontData;
    MoxBadgePaint::BadgePaintColors colors;
    // A QPointer goes null when its widget dies, so a new widget at the same address is not
    // mistaken for the one already measured.
    QPointer<const QWidget> fontWidget;
    bool baseIsNimbral = false;
    bool colorsSet = false;

    void updateBadgePaintDataForWidget(const QWidget* widget);
};

// Colours are fetched once for the life of the style, while font measures are derived again when a
// different widget asks. A null widget keeps the last measures.
void MoxMainToolBarProxyStylePriv::updateBadgePaintDataForWidget(const QWidget* widget)
{
    if (!colorsSet) {
        MoxBadgePaint::setColorsFromGlobalTheme(&colors);
        colorsSet = true;
    }
    if (widget && widget != fontWidget.data()) {
        fontWidget = widget;
        MoxBadgePaint::deriveFontDataFromLargerFont(&fontData, widget->font());
    }
}

MoxMainToolBarProxyStyle* MoxMainToolBarProxyStyle::g_instance = nullptr;

// The cast selects the constructor that takes a QStyle over the one that takes a style name. The
// real base is set afterwards in instance().
MoxMainToolBarProxyStyle::MoxMainToolBarProxyStyle()
    : QProxyStyle(static_cast<QStyle*>(nullptr)), d(new MoxMainToolBarProxyStylePriv)
{
}

MoxMainToolBarProxyStyle::~MoxMainToolBarProxyStyle()
{
    delete d;
}

// QProxyStyle takes ownership of its base, so the application's own style object must not be
// handed to it; a second instance of the same kind is made instead. If no factory key matches, no
// base is set here and QProxyStyle falls back to its default.
MoxMainToolBarProxyStyle* MoxMainToolBarProxyStyle::instance()
{
    if (g_instance)
        return g_instance;
    auto* s = new MoxMainToolBarProxyStyle;
    g_instance = s;
    QStyle* app = QApplication::style();
    if (qobject_cast<NimbralStyle*>(app)) {
        s->setBaseStyle(new NimbralStyle);
        s->d->baseIsNimbral = true;
    } else {
        QStyle* base = nullptr;
        const QString name = app ? app->objectName() : QString();
        // Object name and factory key may differ in case, as "fusion" and "Fusion" do. Should two
        // keys match, the earlier style is deleted and the later one kept.
        for (const QString& key : QStyleFactory::keys()) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                delete base;
                base = QStyleFactory::create(key);
            }
        }
        if (base)
            s->setBaseStyle(base);
    }
    return s;
}

// Clearing the pointer lets a later instance() build a new style over whatever application style
// is current by then.
void MoxMainToolBarProxyStyle::destroyInstanceIfAny()
{
    delete g_instance;
    g_instance = nullptr;
}

bool MoxMainToolBarProxyStyle::baseIsNimbral() const
{
    return d->baseIsNimbral;
}

namespace {
MoxProxyStylesImpl::TabBadgeLookup g_tabBadgeLookup = nullptr;
}

void MoxProxyStylesImpl::setTabBadgeLookup(TabBadgeLookup lookup)
{
    g_tabBadgeLookup = lookup;
}

int MoxProxyStylesImpl::tabBadgeFromPaintOpt(const QStyleOptionTab* opt, const QWidget* widget)
{
    if (!g_tabBadgeLookup || !opt || opt->rect.width() < 2 || opt->rect.height() < 2)
        return 0;
    // The tab is found by position: this point lies one pixel inside the painted rectangle's
    // corner, which is why rectangles under 2 by 2 were turned away above.
    const QPoint probe = opt->rect.topLeft() + QPoint(1, 1);
    const auto* bar = qobject_cast<const QTabBar*>(widget);
    if (!bar)
        return 0;
    // A pressed tab dragged over the first tab must not borrow its badge.
    if ((opt->state & QStyle::State_Sunken) && opt->position != QStyleOptionTab::Beginning && bar->count() > 0
        && bar->tabRect(0).contains(probe))
        return 0;
    const int index = bar->tabAt(probe);
    if (index < 0)
        return 0;
    return g_tabBadgeLookup(bar, index);
}

namespace {

// Guards the static_casts to QStyleOptionTab: type and version must both fit before fields such as
// icon and text may be read.
bool isTabOption(const QStyleOption* opt)
{
    return opt && opt->type == QStyleOption::SO_Tab && opt->version >= 3;
}

}

int MoxMainToolBarProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const
{
    switch (metric) {
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
        if (d->baseIsNimbral)
            return 0;
        break;
    case PM_ToolBarExtensionExtent:
        return 23;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, opt, widget);
}

QSize MoxMainToolBarProxyStyle::sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
    const QWidget* widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, opt, size, widget);
    // The width is fixed whatever the text or icon; the height stays the one the base worked out.
    if (type == CT_TabBarTab)
        s.setWidth(40);
    return s;
}

QIcon MoxMainToolBarProxyStyle::standardIcon(StandardPixmap sp, const QStyleOption* opt, const QWidget* widget) const
{
    if (sp == SP_DialogCloseButton)
        return MoxGuiIcons::qiconOfShape(226);
    return QProxyStyle::standardIcon(sp, opt, widget);
}

QRect MoxMainToolBarProxyStyle::subElementRect(SubElement element, const QStyleOption* opt, const QWidget* widget) const
{
    switch (element) {
    case SE_TabWidgetTabBar: {
        QRect r = QProxyStyle::subElementRect(element, opt, widget);
        if (d->baseIsNimbral)
            r.setLeft(r.left() - 1);
        return r;
    }
    case SE_TabWidgetRightCorner: {
        const auto* tw = qstyleoption_cast<const QStyleOptionTabWidgetFrame*>(opt);
        if (!tw || opt->version < 2 || opt->type != QStyleOption::SO_TabWidgetFrame)
            break;
        const QRect pane = subElementRect(SE_TabWidgetTabPane, opt, widget);
        const QRect bar = subElementRect(SE_TabWidgetTabBar, opt, widget);
        // The band spans the pane's width and the tab bar's height. With a pane from x 0 to 299, a
        // bar from y 0 to 23 and a 40 by 20 corner widget, the widget lands at (260, 2); a
        // right-to-left layout mirrors it to the left end.
        const QRect band(QPoint(pane.left(), bar.top()), QPoint(pane.right(), bar.bottom()));
        return alignedRect(opt->direction, Qt::AlignRight | Qt::AlignVCenter, tw->rightCornerWidgetSize, band);
    }
    case SE_TabBarTabRightButton: {
        QRect r = QProxyStyle::subElementRect(element, opt, widget);
        // Pins the button two pixels inside the tab's trailing edge: a tab ending at x 99 gets a
        // button ending at 97.
        if (d->baseIsNimbral && opt) {
            if (opt->direction == Qt::RightToLeft)
                r.moveLeft(opt->rect.left() + 2);
            else
                r.moveRight(opt->rect.right() - 2);
        }
        return r;
    }
    case SE_TabBarTabText: {
        if (!isTabOption(opt))
            break;
        if (MoxProxyStylesImpl::tabBadgeFromPaintOpt(static_cast<const QStyleOptionTab*>(opt), widget) == 0)
            break;
        // Must come before the reserve is worked out, which reads fontData.
        d->updateBadgePaintDataForWidget(widget);
        QRect r = QProxyStyle::subElementRect(element, opt, widget);
        // QTabBar elides its text to this rectangle, so shrinking it leaves space for the badge.
        // With a side margin of 4 and a height of 14 the reserve is max(12, 14) = 14. A rectangle
        // no wider than the reserve becomes empty, with its right edge one left of its left edge.
        const int reserve = qMax(3 * d->fontData.sideMargin, d->fontData.height);
        if (r.width() > reserve)
            r.setRight(r.right() - reserve);
        else
            r.setRight(r.left() - 1);
        return r;
    }
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, opt, widget);
}

// Paints the label in order: icon, text, then badge, whose place depends on where the text ended.
// Other elements, and options that are not full tab options, go to the base.
void MoxMainToolBarProxyStyle::drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
    const QWidget* widget) const
{
    if (element != CE_TabBarTabLabel || !isTabOption(opt)) {
        QProxyStyle::drawControl(element, opt, p, widget);
        return;
    }
    const auto* tab = static_cast<const QStyleOptionTab*>(opt);
    const int shift = pixelMetric(PM_TabBarTabShiftVertical, opt, widget);
    const bool selected = opt->state & State_Selected;
    const QRect R = opt->rect;
    QRect T = R;

    if (!tab->icon.isNull()) {
        // The icon is a square with two pixels free above and below: 20 in a tab 24 high. The text
        // area then starts right after it.
        const int side = R.height() - 4;
        const QRect iconRect(R.left() + 2, R.top() + 2 + (selected ? shift : 0), side, side);
        const bool clip = selected && shift != 0;
        if (clip) {
            p->save();
            QRect c = R;
            c.setBottom(c.bottom() - shift);
            p->setClipRect(c, Qt::ReplaceClip);
        }
        tab->icon.paint(p, iconRect, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        if (clip)
            p->restore();
        T.setLeft(iconRect.right() + 1);
    }

    const int badge = MoxProxyStylesImpl::tabBadgeFromPaintOpt(tab, widget);
    // The low bit means "more" and the rest is the count: 7 gives 3 with a plus. A value of 1
    // gives count 0 with a plus, which is drawn below as 1 with a plus.
    const int count = badge >> 1;
    const bool plus = badge & 1;

    T.translate(R.height() / 3, selected ? -shift : 0);
    p->setPen(opt->palette.color(QPalette::WindowText));
    p->setBrush(Qt::NoBrush);
    QRect bounds;
    p->drawText(T, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, tab->text, &bounds);

    const int n = (plus && count == 0) ? 1 : count;
    if (n == 0)
        return;
    const int left = bounds.isValid() ? bounds.right() + d->fontData.height / 2 + 1 : T.left();
    const QRect B = subElementRect(SE_TabBarTabRightButton, opt, widget);
    // With the preference on, the badge may reach just 3 pixels into the close button's rectangle;
    // otherwise it may use the whole of it. For a rectangle starting at 76 and 16 wide, the limit
    // is 79 or 92.
    const int room = (g_preferences && g_preferences->close_button_on_channel_tabs) ? 3 : B.width();
    const int limit = B.left() + room;
    if (limit - left <= 0)
        return;

    d->updateBadgePaintDataForWidget(widget);
    p->save();
    const int h = qMin(T.height() - 4, d->fontData.height);
    const MoxBadgePaint::BadgeMiniText text = MoxBadgePaint::badgeMiniTextOf(p->device(), d->fontData, n, plus);
    const int textWidth = text.isNull() ? -1 : qRound(text.data()->width);
    // The width is at least the height, so short text does not make a bubble narrower than it is
    // tall.
    const int w = qMax(textWidth + 2 * d->fontData.sideMargin, h);
    // A badge that fits follows the text; otherwise it is pushed back from the limit and may cover
    // the text's end. With limit 92 and width 20, a left of 60 is kept, while 80 leaves only 12
    // pixels and gives x = 92 - 1 - 20 = 71.
    const int x = (limit - left >= w) ? left : limit - 1 - w;
    const int y = T.top() + (T.height() - h) / 2;
    const double ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const SharedImage bubble = MoxBadgePaint::badgeBubbleImage(ratio, QSize(w, h), 2, MoxBadgePaint::BubblePill,
        d->colors.fill, d->colors.shadow);
    p->drawPixmap(QPoint(x, y), bubble.pixmap());
    p->setPen(d->colors.textPen);
    p->setBrush(Qt::NoBrush);
    text.draw(p, QRect(x, y, w, h));
    p->restore();
}

void MoxMainToolBarProxyStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
    const QWidget* widget) const
{
    const auto* tb = qstyleoption_cast<const QStyleOptionToolButton*>(opt);
    const bool ext = widget
        && (widget->objectName() == QLatin1String("qt_menubar_ext_button")
            || widget->objectName() == QLatin1String("qt_toolbar_ext_button"));
    if (cc != CC_ToolButton || !tb || !ext) {
        QProxyStyle::drawComplexControl(cc, opt, p, widget);
        return;
    }
    // The base paints the button from a copy without an icon, so that its own extension arrow does
    // not show under the one painted below.
    QStyleOptionToolButton copy = *tb;
    copy.icon = QIcon();
    QProxyStyle::drawComplexControl(cc, &copy, p, widget);
    const int side = qMin(qMin(opt->rect.width(), opt->rect.height()), opt->fontMetrics.height());
    const QRect iconRect = alignedRect(opt->direction, Qt::AlignCenter, QSize(side, side), opt->rect);
    MoxGuiIcons::qiconOfShape(128).paint(p, iconRect, Qt::AlignCenter,
        (opt->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
}
