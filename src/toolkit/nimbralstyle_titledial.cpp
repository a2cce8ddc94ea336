// Title bars of sub-windows and dials: figures drawn point by point in
// palette colours.

#include "toolkit/nimbralstyle.h"
#include "toolkit/nimbralstyle_p.h"

#include <QPainter>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

using namespace SwatchColors;
using namespace Nimbral;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct TitleButtons {
    bool close, unshade, shade, maximize, normal, minimize, help;
};

// A minimised window swaps shade for unshade and minimize for normal; a maximised one swaps
// maximize for normal. With both size hints set, a minimised window that isn't maximised therefore
// shows maximize and normal but no minimize.
TitleButtons visibleButtons(const QStyleOptionTitleBar* tb)
{
    const Qt::WindowFlags f = tb->titleBarFlags;
    const bool minimized = tb->titleBarState & Qt::WindowMinimized;
    const bool maximized = tb->titleBarState & Qt::WindowMaximized;
    TitleButtons b;
    b.close = f & Qt::WindowSystemMenuHint;
    b.unshade = (f & Qt::WindowShadeButtonHint) && minimized;
    b.shade = (f & Qt::WindowShadeButtonHint) && !minimized;
    b.maximize = (f & Qt::WindowMaximizeButtonHint) && !maximized;
    b.normal = ((f & Qt::WindowMinimizeButtonHint) && minimized) || ((f & Qt::WindowMaximizeButtonHint) && maximized);
    b.minimize = (f & Qt::WindowMinimizeButtonHint) && !minimized;
    b.help = f & Qt::WindowContextHelpButtonHint;
    return b;
}

// A small window figure (outline, thick title line, corner points) in r.
void drawWindowGlyph(QPainter* p, const QRect& r)
{
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's right and bottom edges,
    // so both are pulled in to keep the outline inside r.
    p->drawRect(rectOf(r.left(), r.top(), r.right() - 1, r.bottom() - 1));
    p->drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
    p->drawPoint(r.topLeft());
    p->drawPoint(r.topRight());
    p->drawPoint(r.bottomLeft());
    p->drawPoint(r.bottomRight());
}

void drawCorners(QPainter* p, const QRect& r)
{
    p->drawPoint(r.topLeft());
    p->drawPoint(r.topRight());
    p->drawPoint(r.bottomLeft());
    p->drawPoint(r.bottomRight());
}

// The dial angle for a fraction 0..1 of its travel.
double dialAngle(bool wrapping, double fraction)
{
    // Angles are in radians, counter-clockwise from three o'clock. Wrapping starts at the bottom
    // (270 degrees) and goes once round clockwise.
    if (wrapping)
        return 1.5 * kPi - 2.0 * kPi * fraction;
    // Without wrapping the travel covers 300 degrees clockwise: fraction 0 gives 240 degrees, 0.5
    // gives 90 (straight up) and 1 gives -60.
    return (8.0 * kPi - 10.0 * kPi * fraction) / 6.0;
}

} // namespace

// Places the system menu at the left, the buttons inwards from the right and the label in between,
// with visualRect mirroring the result for right-to-left layouts. Hidden buttons and other
// sub-controls get the QCommonStyle rectangle.
QRect NimbralStyle::titleBarSubControlRect(const QStyleOptionComplex* option, SubControl sc,
    const QWidget* widget) const
{
    const QRect base = QCommonStyle::subControlRect(CC_TitleBar, option, sc, widget);
    const auto* tb = qstyleoption_cast<const QStyleOptionTitleBar*>(option);
    if (!tb)
        return base;
    const QRect& r = option->rect;
    const int h = r.height();
    // delta is the step from one button to the next and side the button's size, so neighbours
    // stand two pixels apart: a height of 24 gives steps of 20 and buttons of 18.
    const int delta = h - 4;
    const int side = h - 6;
    const Qt::WindowFlags f = tb->titleBarFlags;
    const TitleButtons vis = visibleButtons(tb);

    switch (sc) {
    case SC_TitleBarSysMenu:
        if (f & Qt::WindowSystemMenuHint)
            return visualRect(option->direction, r, QRect(r.left() + 5, r.top() + 3, side, side));
        return visualRect(option->direction, r, base);
    case SC_TitleBarLabel: {
        if (!(f & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint)))
            return visualRect(option->direction, r, base);
        QRect label = r;
        if (f & Qt::WindowSystemMenuHint)
            label.setLeft(label.left() + delta);
        // Each hint costs the right side one step. The system menu hint counts here as well as on
        // the left because it also brings the close button; shade and unshade share a step since
        // only one of them shows. At height 24 with all five hints the label loses 20 pixels on
        // the left and 100 on the right.
        for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                 Qt::WindowMaximizeButtonHint, Qt::WindowShadeButtonHint, Qt::WindowContextHelpButtonHint})
            if (f & hint)
                label.setRight(label.right() - delta);
        return visualRect(option->direction, r, label);
    }
    default:
        break;
    }

    // Buttons from the right edge inwards.
    const struct {
        SubControl sc;
        bool visible;
    } order[] = {
        {SC_TitleBarCloseButton, vis.close},
        {SC_TitleBarUnshadeButton, vis.unshade},
        {SC_TitleBarShadeButton, vis.shade},
        {SC_TitleBarMaxButton, vis.maximize},
        {SC_TitleBarNormalButton, vis.normal},
        {SC_TitleBarMinButton, vis.minimize},
        {SC_TitleBarContextHelpButton, vis.help},
    };
    int offset = 0;
    // The offset covers the visible buttons up to and including the requested one, so hidden
    // buttons leave no hole. At height 24 with only close and minimize showing, close starts 23
    // pixels before r.right() and minimize 43.
    for (const auto& b : order) {
        if (b.visible)
            offset += delta;
        if (b.sc != sc)
            continue;
        if (!b.visible)
            break;
        return visualRect(option->direction, r, QRect(r.right() - 3 - offset, r.top() + 3, side, side));
    }
    return visualRect(option->direction, r, base);
}

// Paints background and frame only; the caller adds the glyph. The painter isn't saved here and is
// left with the light pen, so a caller must set its own pen afterwards. Sunken takes precedence
// over hover.
void Nimbral::drawMdiButton(QPainter* p, const QStyleOptionTitleBar* option, QRect b, bool hover, bool sunken)
{
    const QPalette& pal = option->palette;
    const QColor button = pal.color(QPalette::Button);
    QColor dark;
    dark.setHsv(button.hue(), button.saturation(), std::min(255, int(button.value() * 0.7)));
    QColor light(255, 255, 255, 60);
    const QColor highlight = pal.color(QPalette::Highlight);
    if (sunken) {
        p->fillRect(b.adjusted(1, 1, -1, -1), highlight.darker(120));
        light = highlight.darker(130);
    } else if (hover) {
        p->fillRect(b.adjusted(1, 1, -1, -1), QColor(255, 255, 255, 20));
    }
    const bool active = option->titleBarState & QStyle::State_Active;
    p->setPen(active ? highlight.darker(180) : dark.darker(110));
    // The sides stop two pixels short of each corner, and one point set diagonally inwards joins
    // them into a rounded frame.
    p->drawLine(b.left() + 2, b.top(), b.right() - 2, b.top());
    p->drawLine(b.left() + 2, b.bottom(), b.right() - 2, b.bottom());
    p->drawLine(b.left(), b.top() + 2, b.left(), b.bottom() - 2);
    p->drawLine(b.right(), b.top() + 2, b.right(), b.bottom() - 2);
    p->drawPoint(b.left() + 1, b.top() + 1);
    p->drawPoint(b.right() - 1, b.top() + 1);
    p->drawPoint(b.left() + 1, b.bottom() - 1);
    p->drawPoint(b.right() - 1, b.bottom() - 1);
    p->setPen(light);
    p->drawLine(b.left() + 2, b.top() + 1, b.right() - 2, b.top() + 1);
    p->drawLine(b.left() + 1, b.top() + 2, b.left() + 1, b.bottom() - 2);
}

// Paints from back to front: fill, frame, caption, then the requested buttons. Rectangles are
// asked of the proxy, so a style wrapped around this one can move the parts and the painting
// follows.
void NimbralStyle::drawTitleBar(const QStyleOptionComplex* option, QPainter* p, const QWidget* widget) const
{
    const auto* tb = qstyleoption_cast<const QStyleOptionTitleBar*>(option);
    if (!tb)
        return;
    const NbSwatchPtr swatchPtr = m_priv->swatchFor(option->palette);
    const NbSwatch& sw = *swatchPtr;
    const QPalette& pal = option->palette;
    const QRect& r = option->rect;
    const bool active = tb->titleBarState & State_Active;
    const QColor hl = pal.color(QPalette::Highlight);
    const QColor frame = active ? hl.darker(180) : pal.color(QPalette::Dark).darker(110);
    const QColor lightLine = active ? hl.lighter(120) : pal.color(QPalette::Window).lighter(120);
    const QColor fill = active ? hl : pal.color(QPalette::Window);
    const QColor text1 = active ? pal.color(QPalette::Text).lighter(120) : pal.color(QPalette::Text);
    const QColor glyph = active ? QColor(Qt::white) : QColor(Qt::black);

    p->save();
    const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
    p->fillRect(rectOf(x1 + 1, y1 + 1, x2 - 1, y2), fill);
    p->setPen(frame);
    p->drawLine(x1 + 5, y1, x2 - 5, y1);
    p->drawLine(x1, y1 + 4, x1, y2);
    p->drawLine(x2, y1 + 4, x2, y2);
    p->drawLine(x2, y2, x1, y2);
    // Offsets from the top left corner that trace the curve between the top line and the side; the
    // right corner uses them with x counted back from x2.
    const QPoint corner[] = {{4, 1}, {3, 1}, {2, 2}, {1, 3}, {1, 4}};
    for (const QPoint& c : corner) {
        p->drawPoint(x1 + c.x(), y1 + c.y());
        p->drawPoint(x2 - c.x(), y1 + c.y());
    }
    p->setPen(lightLine);
    p->drawLine(x1 + 6, y1 + 1, x2 - 6, y1 + 1);

    const QRect label = proxy()->subControlRect(CC_TitleBar, option, SC_TitleBarLabel, widget);
    // Taking off 14 pixels leaves at least seven on either side of the centred caption. That keeps
    // it clear of the neighbouring buttons, whose rectangles can reach a few pixels into the
    // label.
    const QString caption = p->fontMetrics().elidedText(tb->text, Qt::ElideRight, label.width() - 14);
    p->setPen(text1);
    p->drawText(label.translated(1, 1), Qt::AlignCenter, caption);
    // When active, the pass above serves as a shadow one pixel right and down, and the white text
    // goes over it. When inactive, that pass is the whole caption.
    if (active) {
        p->setPen(Qt::white);
        p->drawText(label, Qt::AlignCenter, caption);
    }

    const TitleButtons vis = visibleButtons(tb);
    // Skips a button unless it is both requested and visible, then paints its background and sets
    // the glyph pen before calling drawGlyph. Hover and pressed looks apply only to the active
    // sub-control.
    auto button = [&](SubControl sc, bool condition, auto drawGlyph) {
        if (!(option->subControls & sc) || !condition)
            return;
        const QRect b = proxy()->subControlRect(CC_TitleBar, option, sc, widget);
        if (!b.isValid())
            return;
        const bool isActive = option->activeSubControls & sc;
        drawMdiButton(p, tb, b, isActive && (option->state & State_MouseOver),
            isActive && (option->state & State_Sunken));
        p->setPen(glyph);
        drawGlyph(b);
    };

    button(SC_TitleBarMinButton, vis.minimize, [&](const QRect& b) {
        const QPoint c = b.adjusted(5, 5, -5, -5).center();
        p->drawLine(c.x() - 2, c.y() + 3, c.x() + 3, c.y() + 3);
        p->drawLine(c.x() - 2, c.y() + 4, c.x() + 3, c.y() + 4);
        p->drawLine(c.x() - 3, c.y() + 3, c.x() - 3, c.y() + 4);
        p->drawLine(c.x() + 4, c.y() + 3, c.x() + 4, c.y() + 4);
    });
    button(SC_TitleBarMaxButton, vis.maximize, [&](const QRect& b) {
        p->drawRect(rectOf(b.left() + 5, b.top() + 5, b.right() - 6, b.bottom() - 6));
        p->drawLine(b.left() + 6, b.top() + 6, b.right() - 6, b.top() + 6);
        drawCorners(p, rectOf(b.left() + 5, b.top() + 5, b.right() - 5, b.bottom() - 5));
    });
    button(SC_TitleBarCloseButton, vis.close, [&](const QRect& b) {
        const int l = b.left(), t = b.top(), rr = b.right(), bb = b.bottom();
        p->drawLine(l + 6, t + 5, rr - 5, bb - 6);
        p->drawLine(l + 5, t + 6, rr - 6, bb - 5);
        p->drawLine(rr - 6, t + 5, l + 5, bb - 6);
        p->drawLine(rr - 5, t + 6, l + 6, bb - 5);
        drawCorners(p, rectOf(l + 5, t + 5, rr - 5, bb - 5));
        p->drawLine(l + 6, t + 6, rr - 6, bb - 6);
        p->drawLine(l + 6, bb - 6, rr - 6, t + 6);
    });
    button(SC_TitleBarNormalButton, vis.normal, [&](const QRect& b) {
        const QRect front = rectOf(b.left() + 5, b.top() + 8, b.right() - 8, b.bottom() - 5);
        const QRect back = rectOf(b.left() + 8, b.top() + 5, b.right() - 5, b.bottom() - 8);
        drawWindowGlyph(p, front);
        p->save();
        // Cutting front out of the clip keeps the rear window's lines from showing through the
        // front one, which has no fill. The restore below brings the earlier clip back.
        p->setClipRegion(QRegion(back).subtracted(QRegion(front)));
        drawWindowGlyph(p, back);
        p->restore();
    });
    button(SC_TitleBarContextHelpButton, vis.help, [&](const QRect& b) {
        QCommonStyle::standardIcon(SP_DialogHelpButton, option, widget)
            .paint(p, b.adjusted(4, 4, -4, -4), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    });
    button(SC_TitleBarShadeButton, vis.shade, [&](const QRect& b) {
        drawArrow(p, rectOf(b.left() + 5, b.top() + 7, b.right() - 5, b.bottom() - 7), Qt::UpArrow, sw, true);
    });
    button(SC_TitleBarUnshadeButton, vis.unshade, [&](const QRect& b) {
        drawArrow(p, rectOf(b.left() + 5, b.top() + 7, b.right() - 5, b.bottom() - 7), Qt::DownArrow, sw, true);
    });
    // TitleButtons has no entry for the system menu, so the hint is tested directly.
    button(SC_TitleBarSysMenu, tb->titleBarFlags & Qt::WindowSystemMenuHint, [&](const QRect& b) {
        if (!tb->icon.isNull()) {
            tb->icon.paint(p, b);
            return;
        }
        const QPixmap pm = proxy()->standardIcon(SP_TitleBarMenuButton, option, widget).pixmap(16, 16);
        p->save();
        proxy()->drawItemPixmap(p, b, Qt::AlignCenter, pm);
        p->restore();
    });
    p->restore();
}

QVector<QPointF> Nimbral::calcLines(const QStyleOptionSlider* option)
{
    QVector<QPointF> lines;
    const int width = option->rect.width();
    const int height = option->rect.height();
    const double rr = std::min(width, height) * 0.5;
    const int R = static_cast<int>(rr);
    // Long ticks are a sixth of the radius but at least 4, and never more than half the radius: R
    // 50 gives 8, R 12 gives 4, R 6 gives 3.
    const int big = std::min(std::max(R / 6, 4), R / 2);
    const qint64 ns = option->tickInterval;
    if (ns == 0)
        return lines;
    const qint64 minimum = option->minimum;
    const qint64 maximum = option->maximum;
    // Rounds up so that a last partial step still counts: 0 to 100 in steps of 30 gives (100 + 29)
    // / 30 = 4 notches and five ticks. The 64-bit type keeps a wide range from overflowing.
    qint64 notches = (maximum + ns - 1 - minimum) / ns;
    if (notches < 1)
        return lines;
    if (maximum < minimum || maximum - minimum > 1000) {
        // Ranges above 1000 are treated as 1000 long, which limits the number of ticks: an
        // interval of 10 gives 100 notches however large the maximum.
        notches = (ns + 999) / ns;
        if (notches < 0)
            return lines;
    }
    const double cx = width * 0.5 + 0.5;
    const double cy = height * 0.5 + 0.5;
    // A page step of 0 would make the modulo below divide by zero. With 1 every tick is long.
    const qint64 page = option->pageStep ? option->pageStep : 1;
    const int small = big / 2;
    lines.reserve(int(2 * (notches + 1)));
    for (qint64 i = 0; i <= notches; ++i) {
        const double a = dialAngle(option->dialWrapping, double(i) / double(notches));
        const double c = std::cos(a);
        const double s = std::sin(a);
        double from, to;
        // Multiples of the page step get long ticks: with an interval of 5 and a page of 10, every
        // second one. At a radius of 50 long ticks run from 42 to 50 and short ones from 45 to 49.
        if (i == 0 || (i * ns) % page == 0) {
            from = rr - big;
            to = rr;
        } else {
            from = rr - 1 - small;
            to = rr - 1;
        }
        lines << QPointF(cx + from * c, cy - from * s) << QPointF(cx + to * c, cy - to * s);
    }
    return lines;
}

QPointF Nimbral::calcRadialPos(const QStyleOptionSlider* option, double offset)
{
    const int width = option->rect.width();
    const int height = option->rect.height();
    const int m = std::min(width, height);
    const qint64 minimum = option->minimum;
    const qint64 maximum = option->maximum;
    // Measured from the minimum, so an inverted dial with a non-zero minimum
    // still ends at its stops.
    const qint64 current = option->upsideDown ? qint64(option->sliderPosition)
                                              : maximum - option->sliderPosition + minimum;
    // Without upsideDown the position has been mirrored within the range: between 10 and 20,
    // position 12 becomes 18, a fraction of 0.8. An empty range points straight up, which also
    // avoids dividing by zero.
    double a;
    if (maximum == minimum)
        a = kPi / 2;
    else
        a = dialAngle(option->dialWrapping, double(current - minimum) / double(maximum - minimum));
    // For a side of 100 the full distance is 50 - 3 - 8 = 39, so an offset of 0.7 gives 27.3.
    const double distance = offset * (m / 2 - 3 - std::min(m / 4, std::max(m / 12, 4)));
    return QPointF(width * 0.5 + distance * std::cos(a), height * 0.5 - distance * std::sin(a));
}

void Nimbral::drawDial(const QStyleOptionSlider* option, QPainter* p)
{
    const QPalette& pal = option->palette;
    const QRect& rect = option->rect;
    QColor button = pal.color(QPalette::Button);
    const QColor window = pal.color(QPalette::Window);
    if (button == window)
        button = DeriveColors::adjustLightness(button, 0.01);
    const double m = std::min(rect.width(), rect.height()) * 0.5;
    const double r = m - m / 50.0;

    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    if (option->subControls & QStyle::SC_DialTickmarks) {
        p->setPen(pal.color(QPalette::Disabled, QPalette::Text));
        const QVector<QPointF> lines = calcLines(option);
        if (!lines.isEmpty())
            p->drawLines(lines);
    }

    // The body is inset by a sixth of the radius, leaving a ring for the ticks. A 100 by 100
    // rectangle gives r 49, d about 8.17 and s 79, so the body's radius of 39.5 ends before the
    // long ticks, which start at 42.
    const double d = r / 6.0;
    const double x = rect.left() + (rect.width() - 2 * r) / 2.0 + d + 1.5;
    const double y = rect.top() + (rect.height() - 2 * r) / 2.0 + d + 1.5;
    const int s = static_cast<int>(2 * r - 2 * d - 2);
    const QColor rim = DeriveColors::adjustLightness(window, -0.1);
    p->setBrush((option->state & QStyle::State_Enabled) ? QBrush(button) : QBrush(Qt::NoBrush));
    p->setPen(rim);
    p->drawEllipse(QRectF(x, y, s, s));
    p->setBrush(Qt::NoBrush);
    p->setPen(DeriveColors::adjustLightness(button, 0.03));
    p->drawEllipse(QRectF(x + 1, y + 1, s - 2, s - 2));

    if (option->state & QStyle::State_HasFocus) {
        QColor c = pal.color(QPalette::Highlight);
        int h, sat, v, alpha;
        c.getHsv(&h, &sat, &v, &alpha);
        c.setHsv(h, std::min(sat, 160), std::max(v, 230), 127);
        p->setPen(QPen(c, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(QRectF(x - 1, y - 1, s + 2, s + 2));
    }

    // The angle comes from the same dialAngle as the ticks, so the handle lines up with them. At a
    // side of 100 its centre is 27.3 from the middle and its radius 8, well within the body.
    const QPointF pos = calcRadialPos(option, 0.7);
    const double hr = r / 7.0;
    p->setBrush(window);
    p->setPen(rim);
    p->drawEllipse(QRectF(pos.x() - hr - 1, pos.y() - hr - 1, 2 * hr + 2, 2 * hr + 2));
    p->restore();
}
