/*
 * Paints a topic as one line of rich text, handles presses on its links and keeps the cursor in
 * step with what lies under the pointer. Setters hand the text to the rich text object, and layout
 * waits until painting or hit testing calls ensureLayout(). The rich text asks for repaints
 * through a callback table that leads back to the widget. When the widget moves or resizes under
 * the mouse, a zero timer repeats the pointer check afterwards.
 */
#include "slack/ui/SkTopicLabel.h"

#include "slack/ui/SkMenu.h"
#include "slack/ui/SkPointerTrack.h"
#include "slack/ui/SkTopicLabel_p.h"
#include "toolkit/nimbralstyle.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

namespace Sk::TopicLabelImpl {

namespace {
// One line, however long the topic.
constexpr int NoWrapWidth = 16777215;
} // namespace

// The casts hold because Priv installs this table only on its own Text member, which carries the
// owner pointer. The second callback gets a rectangle in text coordinates, so it is shifted by the
// contents origin before the widget repaints it.
const RichText::Callbacks rtcbs = {
    [](RichText* t) { static_cast<Priv::Text*>(t)->owner->update(); },
    [](RichText* t, const QRect& r) {
        TopicLabel* w = static_cast<Priv::Text*>(t)->owner;
        w->update(r.translated(w->contentsRect().topLeft()));
    },
};

// The callbacks go in last, so the setup calls before them cannot reach the widget.
Priv::Priv(TopicLabel* w) : QObject(w), owner(w)
{
    rich.owner = w;
    rich.setMaxWidth(NoWrapWidth);
    restyle();
    rich.setCallbacks(&rtcbs);
}

Priv::~Priv()
{
    // Detached first, so tearing down the text cannot call update() on a widget that is itself
    // being destroyed.
    rich.setCallbacks(nullptr);
}

void Priv::restyle()
{
    rich.setStyle(RichTextStyle::create(owner->font(), owner->font()));
    palette = RichTextPalette::createFromQPalette(owner->palette());
}

void Priv::setParams()
{
    rich.setParams(RichTextParams{world, text, 0});
    // Setting only marks the text; the new topic must show now.
    owner->update();
}

void Priv::ensureLayout()
{
    if (rich.isLayoutDirty())
        rich.runLayout();
}

QPoint Priv::toTextPos(const QPoint& widgetPos) const
{
    return PointerTrack::contentPos(owner, widgetPos);
}

void Priv::updatePointer(const QPoint& widgetPos)
{
    PointerTrack::follow(owner, &handCursor, widgetPos, [this](const QPoint& q) {
        // A hit test needs current line positions, and the text may have changed since the last
        // paint.
        ensureLayout();
        return rich.hitTest(q).kind == 1;
    });
}

void Priv::startPointerTimer()
{
    // Several moves and resizes in a row share one pending timer, so the pointer is checked once
    // after they are done.
    if (!pointerTimer.isActive())
        pointerTimer.start(0, this);
}

void Priv::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != pointerTimer.timerId()) {
        QObject::timerEvent(e);
        return;
    }
    pointerTimer.stop();
    updatePointer(PointerTrack::restingPos(owner));
}

} // namespace Sk::TopicLabelImpl

namespace Sk {

using TopicLabelImpl::Priv;

TopicLabel::TopicLabel(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

TopicLabel::~TopicLabel()
{
    // Deleted here although it is a QObject child: the base class would free it only after the
    // TopicLabel part is gone.
    delete d;
}

SkWorld TopicLabel::world() const
{
    return d->world;
}

void TopicLabel::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->world = world;
    d->setParams();
}

QString TopicLabel::text() const
{
    return d->text;
}

void TopicLabel::setText(const QString& slackText)
{
    d->text = slackText;
    d->setParams();
}

QSize TopicLabel::sizeHint() const
{
    // The width hint is 0, so a long topic never asks its layout for more room; the Expanding
    // policy takes what is left over.
    return QSize(0, d->rich.style().textHeight());
}

void TopicLabel::paintEvent(QPaintEvent* e)
{
    d->ensureLayout();
    if (!d->world || d->text.isEmpty())
        return;
    const QRect box = contentsRect();
    QPainter p(this);
    p.setClipRect(box);
    d->rich.draw(&p, box.topLeft(), d->palette, e->rect());
    if (d->rich.size().width() <= box.width() || !qobject_cast<NimbralStyle*>(style()))
        return;
    const QColor back = palette().color(backgroundRole());
    // A box of 15 pixels or less has no room for text beside the fade, so it is covered with the
    // background.
    if (box.width() < TopicLabelImpl::MinFadeWidth) {
        p.fillRect(box, back);
        return;
    }
    // QRect::right() is the last column inside the box, hence the minus one. With left 0 and width
    // 100, right() is 99 and the fade covers columns 85 to 99, which is 15.
    const QRect fade(box.right() - (TopicLabelImpl::FadeColumns - 1), box.top(), TopicLabelImpl::FadeColumns,
        box.height());
    if (!fade.intersects(e->rect()))
        return;
    QLinearGradient g(fade.left(), 0, fade.right(), 0);
    // The same colour at alpha 0, so only the opacity changes across the fade and not the hue.
    QColor clear = back;
    clear.setAlpha(0);
    g.setColorAt(0, clear);
    g.setColorAt(1, back);
    p.fillRect(fade, g);
}

void TopicLabel::mousePressEvent(QMouseEvent* e)
{
    const QPoint q = d->toTextPos(e->pos());
    // A null point stands for no position, so the press skips the link test and goes to QWidget.
    if (!q.isNull()) {
        d->ensureLayout();
        const RichTextHit hit = d->rich.hitTest(q);
        if (hit.kind == 1 && mousePressInWidgetOnUrl(d->world, this, hit.url, e->globalPos(), e->button())) {
            e->accept();
            return;
        }
    }
    QWidget::mousePressEvent(e);
}

void TopicLabel::mouseMoveEvent(QMouseEvent* e)
{
    d->updatePointer(e->localPos().toPoint());
    QWidget::mouseMoveEvent(e);
}

void TopicLabel::leaveEvent(QEvent* e)
{
    // Stopped first; a check still pending would otherwise run after the pointer has left.
    d->pointerTimer.stop();
    d->updatePointer(QPoint());
    QWidget::leaveEvent(e);
}

void TopicLabel::moveEvent(QMoveEvent* e)
{
    // No mouse move event arrives when the widget slides under a resting pointer, so the cursor
    // has to be checked separately.
    if (underMouse())
        d->startPointerTimer();
    QWidget::moveEvent(e);
}

void TopicLabel::resizeEvent(QResizeEvent* e)
{
    if (underMouse())
        d->startPointerTimer();
    QWidget::resizeEvent(e);
}

// The theme can change while the tab is open.
void TopicLabel::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
        d->restyle();
        // sizeHint() takes its height from the rich text style, which restyle() has just replaced.
        updateGeometry();
        update();
    }
}

} // namespace Sk
