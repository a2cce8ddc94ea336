/*
 * A small widget that shows one of three states as a segmented button and lets the user pick
 * another with a press. partSpan divides the width, and partAt, the hit tests and the painting all
 * go through it, so what is drawn matches what reacts. The state and the hovered part live in
 * Priv; the handlers change them and call update, and paintEvent draws from them.
 */
#include "discord/guild/DisAllowDenyControl.h"

#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QIcon>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionToolButton>

namespace {

// 54 divides by three without remainder, so at the hinted size each part is an 18 by 18 square and
// there is no gap.
constexpr int HintWidth = 54;
constexpr int HintHeight = 18;
constexpr int LineInset = 2;
constexpr qreal IconOpacity = 0.9;

} // namespace

// icons is indexed by State value. hovered holds a State value too, or -1 for none.
struct DisAllowDenyControl::Priv {
    State state = Neutral;
    int hovered = -1;
    QIcon icons[3];
};

DisAllowDenyControl::DisAllowDenyControl(QWidget* parent) : QWidget(parent), d(new Priv)
{
    // Neutral gets no icon; its null QIcon is skipped when painting.
    d->icons[Deny] = MoxGuiIcons::qiconOfShape(226);
    d->icons[Allow] = MoxGuiIcons::qiconOfShape(239);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Defined here because unique_ptr needs the complete Priv to delete it, and the header only
// declares it.
DisAllowDenyControl::~DisAllowDenyControl() = default;

DisAllowDenyControl::State DisAllowDenyControl::state() const
{
    return d->state;
}

void DisAllowDenyControl::setState(State state)
{
    if (state == d->state)
        return;
    d->state = state;
    update();
}

QPair<int, int> DisAllowDenyControl::partSpan(State part, int width)
{
    const int t = width / 3;
    // The remainder goes in front of neutral. Width 56 gives t = 18 and r = 2: deny 0 to 17, gap
    // 18 to 19, neutral 20 to 37, allow 38 to 55. Below width 3 the spans are empty and partAt
    // finds nothing.
    const int r = width - 3 * t;
    switch (part) {
    case Deny:
        return {0, t - 1};
    case Neutral:
        return {t + r, 2 * t + r - 1};
    case Allow:
        return {2 * t + r, 3 * t + r - 1};
    }
    return {0, -1};
}

int DisAllowDenyControl::partAt(int x, int width)
{
    for (State s : {Deny, Neutral, Allow}) {
        const QPair<int, int> span = partSpan(s, width);
        if (x >= span.first && x <= span.second)
            return s;
    }
    return -1;
}

QSize DisAllowDenyControl::sizeHint() const
{
    return QSize(HintWidth, HintHeight);
}

void DisAllowDenyControl::mousePressEvent(QMouseEvent* event)
{
    const int part = event->pos().y() >= 0 && event->pos().y() < height() ? partAt(event->pos().x(), width()) : -1;
    if (part < 0 || part == d->state)
        return;
    // The new state is stored before the signal goes out, so a slot that calls state() already
    // sees it.
    d->state = State(part);
    update();
    emit stateEdited(d->state);
}

// The empty override leaves the release accepted. QWidget's own handler would ignore it and let it
// pass on to the parent.
void DisAllowDenyControl::mouseReleaseEvent(QMouseEvent*)
{
}

void DisAllowDenyControl::mouseMoveEvent(QMouseEvent* event)
{
    const int part = rect().contains(event->pos()) ? partAt(event->pos().x(), width()) : -1;
    if (part == d->hovered)
        return;
    d->hovered = part;
    update();
}

void DisAllowDenyControl::enterEvent(QEvent*)
{
    // Without tracking, move events arrive only while a button is held, and hovering would not be
    // noticed.
    setMouseTracking(true);
}

void DisAllowDenyControl::leaveEvent(QEvent*)
{
    setMouseTracking(false);
    if (d->hovered < 0)
        return;
    d->hovered = -1;
    update();
}

void DisAllowDenyControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width();
    const int h = height();
    for (State part : {Deny, Neutral, Allow}) {
        const QPair<int, int> span = partSpan(part, w);
        QStyleOptionToolButton opt;
        opt.initFrom(this);
        // Each pass draws the button at full widget size and clips it to one part, so the three
        // pieces join into one button instead of three with their own borders.
        opt.rect = rect();
        opt.subControls = QStyle::SC_ToolButton;
        opt.state |= QStyle::State_Raised;
        // initFrom sets this flag when the mouse is anywhere over the widget. It is cleared here
        // and set again for the hovered part alone.
        opt.state &= ~QStyle::State_MouseOver;
        if (part == d->state) {
            opt.state |= QStyle::State_Sunken;
            opt.state &= ~QStyle::State_Raised;
            opt.activeSubControls = QStyle::SC_ToolButton;
            opt.palette.setColor(QPalette::Button, opt.palette.color(QPalette::Button).darker(120));
        }
        if (part == d->hovered)
            opt.state |= QStyle::State_MouseOver;
        p.save();
        p.setClipRect(QRect(span.first, 0, span.second - span.first + 1, h));
        style()->drawComplexControl(QStyle::CC_ToolButton, &opt, &p, this);
        p.restore();
    }

    // Separators around the neutral part, placed so the sunken part reads
    // as pressed in.
    const QColor window = palette().color(QPalette::Window);
    QColor dark = window.darker(110);
    dark.setAlpha(160);
    QColor light = window.lighter(170);
    light.setAlpha(100);
    const QPair<int, int> neutral = partSpan(Neutral, w);
    const int l = neutral.first;
    const int r = neutral.second;
    auto line = [&](int x, const QColor& c) {
        p.setPen(c);
        p.drawLine(x, LineInset, x, h - 1 - LineInset);
    };
    // The lines move with the sunken part. At width 54 neutral spans 18 to 35: deny puts dark
    // lines at 17 and 35, neutral at 18 and 35, allow at 18 and 36, with light lines beside them.
    switch (d->state) {
    case Deny:
        line(l - 1, dark);
        line(r, dark);
        line(l, light);
        line(r - 1, light);
        line(r + 1, light);
        break;
    case Neutral:
        line(l, dark);
        line(r, dark);
        line(l - 1, light);
        line(r + 1, light);
        break;
    case Allow:
        line(l, dark);
        line(r + 1, dark);
        line(l + 1, light);
        line(r, light);
        line(l - 1, light);
        break;
    }

    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    p.setOpacity(IconOpacity);
    for (State part : {Deny, Neutral, Allow}) {
        const QIcon& icon = d->icons[part];
        if (icon.isNull())
            continue;
        const QPair<int, int> span = partSpan(part, w);
        const bool current = part == d->state;
        // The margins add up to 6 either way, so the icon keeps its size and moves down one pixel
        // when its part is pressed. At 54 by 18 the box is 12 by 12.
        const int top = current ? 4 : 3;
        const int bottom = current ? 2 : 3;
        const QRect box(span.first + 3, top, span.second - span.first + 1 - 6, h - top - bottom);
        icon.paint(&p, box, Qt::AlignCenter, mode, current ? QIcon::On : QIcon::Off);
    }
}
