/*
 * Provides a vertical dial that reports relative movement instead of a scroll position, and a
 * button painted to match it. Drags and wheel turns on the dial are scaled, possibly inverted, and
 * fed to applyFloatMovement, which emits them as real and as whole steps. Both widgets follow the
 * same high visibility preference: at rest they show a flat strip with a thin separator, and
 * otherwise the style's own button panel.
 */
#include "toolkit/DuzDragDial.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QStyleOption>

namespace {

bool isNimbral(const QStyle* s)
{
    return qobject_cast<const NimbralStyle*>(s) != nullptr;
}

// Picks the panel element that suits the current style. It is looked up at each paint, so a change
// of style needs no extra handling.
QStyle::PrimitiveElement sidePrimitive(const QStyle* s)
{
    if (isNimbral(s))
        return NimbralStyle::PE_NimbralSideButton;
    return s->inherits("QFusionStyle") ? QStyle::PE_PanelButtonTool : QStyle::PE_PanelButtonBevel;
}

// Counts as off while no preferences object exists.
bool prefHighVisibility()
{
    return g_preferences && g_preferences->high_visibility_chat_scrollbar;
}

}

// Fills the strip with the Base colour and draws a one pixel separator on its leading edge.
// Colours come from the Active group, so the strip looks the same in an inactive window.
void DuzDialPaint::paintMinimal(QPainter* p, const QRect& r, const QPalette& pal, Qt::LayoutDirection dir)
{
    const QColor base = pal.color(QPalette::Active, QPalette::Base);
    const bool darkWindow = pal.color(QPalette::Active, QPalette::Window).lightness() < 128;
    // A higher factor gives a darker line; dark windows get the stronger step.
    const QColor sep = base.darker(darkWindow ? 114 : 107);
    QRect line = r;
    QRect rest = r;
    // Edges are inclusive. For a strip from 0 to 9 the separator is column 9 and the rest 0 to 8;
    // left to right it is column 0 and the rest 1 to 9.
    if (dir == Qt::RightToLeft) {
        line.setLeft(r.right());
        rest.setRight(r.right() - 1);
    } else {
        line.setRight(r.left());
        rest.setLeft(r.left() + 1);
    }
    p->fillRect(line, sep);
    p->fillRect(rest, pal.brush(QPalette::Active, QPalette::Base));
}

DuzDragDial::DuzDragDial(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setRange(0, 1000);
    setCursor(Qt::OpenHandCursor);
    // Makes Qt send the hover events that event() turns into m_hovered.
    setAttribute(Qt::WA_Hover);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DuzDragDial::preferencesChanged);
    // Loads the initial values; the signal reports later changes.
    preferencesChanged();
}

void DuzDragDial::preferencesChanged()
{
    const bool wasHigh = m_highVisibility;
    m_invertDrag = g_preferences && g_preferences->invert_drag_scroll;
    m_invertWheel = g_preferences && g_preferences->invert_wheel_scroll;
    m_highVisibility = prefHighVisibility();
    // The invert flags are read when the next drag or wheel event arrives, so just the visibility
    // calls for a repaint.
    if (m_highVisibility != wasHigh)
        update();
}

QSize DuzDragDial::sizeHint() const
{
    return QScrollBar::sizeHint();
}

// Emits the exact movement at once and collects fractions until they round to a whole step. Two
// moves of 0.4 emit movedInt once: the first leaves 0.4, the second makes 0.8, which rounds to 1
// and leaves -0.2. Keeping the rest stops slow drags from being lost to rounding.
void DuzDragDial::applyFloatMovement(double d)
{
    if (std::abs(d) < 0.00001)
        return;
    emit movedReal(d);
    m_remainder += d;
    const int n = qRound(m_remainder);
    m_remainder -= n;
    if (n != 0)
        emit movedInt(n);
}

bool DuzDragDial::event(QEvent* e)
{
    if (e->type() == QEvent::HoverEnter)
        m_hovered = true;
    else if (e->type() == QEvent::HoverLeave)
        m_hovered = false;
    return QScrollBar::event(e);
}

void DuzDragDial::mousePressEvent(QMouseEvent* e)
{
    // The base never sees the press, so no slider or page step moves.
    m_pressed = true;
    // Global coordinates keep the distance right even if the widget itself moves during the drag.
    m_lastPos = e->globalPos();
    setCursor(Qt::ClosedHandCursor);
    repaint();
    // Fractions left from earlier movement must not count towards this drag.
    m_remainder = 0;
}

void DuzDragDial::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pressed)
        return;
    const QPoint pos = e->globalPos();
    // Measures from the previous event, not from the press. At a scale of 1, dragging 10 pixels
    // down gives -10, or 10 when inverted.
    double d = (pos.y() - m_lastPos.y()) * m_dragScale;
    if (!m_invertDrag)
        d = -d;
    m_lastPos = pos;
    applyFloatMovement(d);
}

void DuzDragDial::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = false;
    setCursor(Qt::OpenHandCursor);
    repaint();
    m_remainder = 0;
}

void DuzDragDial::injectWheelEvent(QWheelEvent* e)
{
    // Accepted so that the event does not travel on to the parent widget.
    e->accept();
    double d;
    // The angle is preferred and scaled; pixel deltas serve when there is no angle and are used as
    // they are.
    if (!e->angleDelta().isNull()) {
        d = e->angleDelta().y() * m_wheelScale;
        if (m_invertWheel)
            d = -d;
    } else {
        d = e->pixelDelta().y();
    }
    applyFloatMovement(d);
}

void DuzDragDial::wheelEvent(QWheelEvent* e)
{
    injectWheelEvent(e);
}

// Left empty to suppress the scroll bar's built-in context menu.
void DuzDragDial::contextMenuEvent(QContextMenuEvent*)
{
}

void DuzDragDial::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    opt.state |= m_pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    if (m_hovered)
        opt.state |= QStyle::State_MouseOver;
    const QStyle::PrimitiveElement pe = sidePrimitive(style());
    // At rest the dial is the flat strip; a press brings up the panel even without high
    // visibility.
    if (!m_pressed && !m_highVisibility) {
        DuzDialPaint::paintMinimal(&p, rect(), palette(), layoutDirection());
        return;
    }
    if (!isNimbral(style()))
        p.fillRect(rect(), palette().color(QPalette::Base));
    style()->drawPrimitive(pe, &opt, &p, this);
}

DuzLockButton::DuzLockButton(QWidget* parent) : QPushButton(parent)
{
    setFixedHeight(40);
    // Clicking the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DuzLockButton::preferencesChanged);
    m_highVisibility = prefHighVisibility();
    if (m_highVisibility)
        update();
}

QSize DuzLockButton::sizeHint() const
{
    // The width is a token minimum; the layout decides the real one.
    return QSize(1, 40);
}

void DuzLockButton::preferencesChanged()
{
    const bool high = prefHighVisibility();
    if (high != m_highVisibility) {
        m_highVisibility = high;
        update();
    }
}

// Builds one palette per state from the widget's own. The enabled one puts the highlight colour on
// the button, and the current group set on each decides which colours are read when no group is
// named.
void DuzLockButton::remakePalettes()
{
    m_disabledPalette = palette();
    const bool nimbral = isNimbral(style());
    if (nimbral)
        m_disabledPalette.setColor(QPalette::Button, m_disabledPalette.color(QPalette::Active, QPalette::Base));
    m_enabledPalette = m_disabledPalette;
    m_disabledPalette.setCurrentColorGroup(QPalette::Disabled);
    const QColor hl = m_enabledPalette.color(QPalette::Active, QPalette::Highlight);
    m_enabledPalette.setColor(QPalette::Button, hl);
    if (!nimbral)
        m_enabledPalette.setColor(QPalette::Window, hl);
    m_enabledPalette.setCurrentColorGroup(QPalette::Active);
}

bool DuzLockButton::event(QEvent* e)
{
    const bool r = QPushButton::event(e);
    // The palettes are rebuilt at the next paint, so several changes in a row cost one rebuild.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        m_palettesValid = false;
    return r;
}

void DuzLockButton::paintEvent(QPaintEvent*)
{
    if (!m_palettesValid) {
        remakePalettes();
        m_palettesValid = true;
    }
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const bool disabled = !isEnabled();
    opt.palette = disabled ? m_disabledPalette : m_enabledPalette;
    // Disabled is the resting look and shows no icon unless high visibility is on.
    if (disabled && !m_highVisibility) {
        DuzDialPaint::paintMinimal(&p, rect(), palette(), layoutDirection());
        return;
    }
    const QStyle::PrimitiveElement pe = sidePrimitive(style());
    if (!isNimbral(style())) {
        // Other styles show the state through flags: disabled loses its raised edge, enabled is
        // drawn as if hovered.
        if (disabled)
            opt.state &= ~QStyle::State_Raised;
        else
            opt.state |= QStyle::State_MouseOver;
        p.fillRect(rect(), palette().color(QPalette::Base));
    }
    style()->drawPrimitive(pe, &opt, &p, this);

    // Leaves out the one pixel column at the leading edge, so the icon is centred on the rest. At
    // 20 by 40 the area is 19 wide and the icon 19 square.
    QRect area = rect();
    if (pe == NimbralStyle::PE_NimbralSideButton) {
        if (opt.direction == Qt::RightToLeft)
            area.setRight(area.right() - 1);
        else
            area.setLeft(area.left() + 1);
    }
    const int side = qMin(area.width(), area.height());
    const QPixmap pm = MoxGuiIcons::qiconOfShape(128).pixmap(QSize(side, side),
        disabled ? QIcon::Normal : QIcon::Selected, QIcon::Off);
    const QRect iconRect = QStyle::alignedRect(opt.direction, Qt::AlignCenter, QSize(side, side), area);
    p.setOpacity(disabled ? 0.3 : 0.8);
    p.drawPixmap(iconRect, pm);
}

Util::LambdaWidgetAction* Util::wrappedWidgetActionFn(QObject* parent, std::function<QWidget*(QWidget*)> fn)
{
    // The function is taken by value and moved on, which spares a second copy of what it captured.
    return new LambdaWidgetAction(parent, std::move(fn));
}
