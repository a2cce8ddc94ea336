/*
 * Animates a busy indicator from a basic timer whose running state is also the widget's active
 * state. Each tick advances a frame counter and asks for a repaint, and paintEvent() turns the
 * counter into the position of the brightest square. An idle spinner paints just its frame, if
 * that is enabled. Size hint and painting build the same style option, so they agree on the space
 * the frame takes.
 */
#include "toolkit/MoxSpinner.h"
#include "core/gui/nimbralcolor.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>

namespace MoxSpinnerImpl {
struct Priv {
    QBasicTimer timer;
    qint32 frame = 0;
    bool frameDrawn = true;
};

static QStyleOptionFrame frameOption(const QWidget* w)
{
    QStyleOptionFrame opt;
    opt.initFrom(w);
    opt.frameShape = QFrame::StyledPanel;
    opt.state |= QStyle::State_Sunken;
    return opt;
}
}

MoxSpinner::MoxSpinner(QWidget* parent) : QWidget(parent), d(new MoxSpinnerImpl::Priv)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setForegroundRole(QPalette::WindowText);
}

MoxSpinner::~MoxSpinner()
{
    d->timer.stop();
}

bool MoxSpinner::isActive() const
{
    return d->timer.isActive();
}

void MoxSpinner::setActive(bool active)
{
    if (active == d->timer.isActive())
        return;
    // The counter is not reset, so a restarted spinner goes on from the square where it stopped.
    if (active)
        d->timer.start(75, this);
    else
        d->timer.stop();
    update();
}

bool MoxSpinner::isFrameDrawn() const
{
    return d->frameDrawn;
}

void MoxSpinner::setFrameDrawn(bool drawn)
{
    if (drawn == d->frameDrawn)
        return;
    d->frameDrawn = drawn;
    update();
    // The frame is part of the size hint, so the layout has to ask for it again.
    updateGeometry();
}

QSize MoxSpinner::sizeHint() const
{
    const int h = fontMetrics().height();
    if (!d->frameDrawn)
        return QSize(h, h);
    const QStyleOptionFrame opt = MoxSpinnerImpl::frameOption(this);
    const QRect contents = style()->subElementRect(QStyle::SE_ShapedFrameContents, &opt, this);
    // Widget size minus contents size is what the style's frame takes up; adding it to the font
    // height keeps the squares' area the same with or without a frame.
    return QSize(h + (width() - contents.width()), h + (height() - contents.height()));
}

void MoxSpinner::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Wraps before the signed counter overflows. The largest value leaves 3 modulo 4 and 0
    // follows, so the head does not jump.
    d->frame = d->frame == 2147483647 ? 0 : d->frame + 1;
    update();
}

void MoxSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QRect r = rect();
    if (d->frameDrawn) {
        const QStyleOptionFrame opt = MoxSpinnerImpl::frameOption(this);
        style()->drawControl(QStyle::CE_ShapedFrame, &opt, &p, this);
        r = style()->subElementRect(QStyle::SE_ShapedFrameContents, &opt, this);
    }
    if (!d->timer.isActive())
        return;
    if (d->frameDrawn)
        p.fillRect(r, palette().color(QPalette::Base));

    const QMargins m = contentsMargins();
    r = r.marginsRemoved(m);
    int side = qMin(r.width(), r.height());
    if (side <= 0)
        return;
    if (d->frameDrawn)
        side = qMax(1, side - 2);
    r = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, QSize(side, side), r);
    // Odd sides get a gap of one pixel and even sides two, so the grid fills the square: side 15
    // gives cells of 7 at 0 and 8, side 14 cells of 6 at 0 and 8.
    const int cell = qMax(1, (side - 1) / 2);
    const int step = (side % 2) ? cell + 1 : cell + 2;

    const QColor fg = palette().color(QPalette::Active, foregroundRole());
    const QColor bg = palette().color(d->frameDrawn ? QPalette::Base : backgroundRole());
    const Nimbral::Rgb fgRgb = Nimbral::rgb_of_qcolor(fg);
    const Nimbral::Rgb bgRgb = Nimbral::rgb_of_qcolor(bg);
    static const QPoint grid[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int head = d->frame % 4;
    for (int i = 0; i < 4; ++i) {
        // The blend fractions for i = 1, 2, 3 are 0, 1/3 and 2/3. As i counts clockwise from the
        // head, the square the head has just left gets 2/3 and the one it enters next gets 0.
        const QColor c = i == 0 ? fg : Nimbral::qcolor_of_rgb(Nimbral::Rgb::lerp(bgRgb, fgRgb, (i - 1) / 3.0));
        const QPoint& g = grid[(head + i) % 4];
        p.fillRect(QRect(r.left() + g.x() * step, r.top() + g.y() * step, cell, cell), c);
    }
}
