/*
 * Shows one message in a widget of its own: MsgView lays out, hit-tests and paints, and Priv ties
 * it to the widget's style, width and pointer. Setters wrap their work in change(), which may
 * leave the layout dirty; ensureLayout() then runs it before a size hint, a paint or a hit test.
 * The layout width is contentWidth or, in adapting mode, the widget's width inside its margins.
 * Two zero-length timers put off geometry requests and pointer checks until control is back in the
 * event loop.
 */
#include "slack/ui/SkSingleMsgWidget.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkPointerTrack.h"
#include "slack/ui/SkSingleMsgWidget_p.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

namespace Sk::SingleMsgWidgetImpl {

// Filled by position: geometry first, then repaint. The casts hold because the table is installed
// only on Priv's own View. The given rectangle is ignored and the whole widget repainted.
const MsgView::Callbacks msgViewCbs = {
    [](MsgView* v) { static_cast<Priv::View*>(v)->owner->updateGeometry(); },
    [](MsgView* v, const QRect&) { static_cast<Priv::View*>(v)->owner->update(); },
};

Priv::Priv(SingleMsgWidget* w) : QObject(w), owner(w)
{
    // Set before the callbacks, which use owner without a check.
    view.owner = w;
    view.setCallbacks(&msgViewCbs);
    view.setMaxWidth(viewWidth);
}

Priv::~Priv()
{
    // Unhooked first, so that nothing the view does while it is destroyed reaches the widget.
    view.setCallbacks(nullptr);
}

void Priv::rebuildStyle()
{
    QFont normal = owner->font();
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    quint8 rxnSize = 0;
    // Without preferences the widget's font, the system's fixed font and reaction size 0 stay in
    // force.
    if (g_preferences) {
        normal = g_preferences->message_buffer.resolve(owner->font());
        code = g_preferences->message_monospace.resolve(owner->font());
        rxnSize = g_preferences->emoji_reaction_size_mode;
    }
    // Taken before setStyle(), since afterwards changed() could not tell a new dirty layout from
    // an old one.
    const bool wasDirty = view.isLayoutDirty();
    view.setStyle(MsgViewStyle::create(normal, code, owner->palette(), rxnSize));
    changed(wasDirty);
}

void Priv::setViewWidth(int width)
{
    viewWidth = width;
    view.setMaxWidth(width);
}

int Priv::adaptedWidth(int widgetWidth) const
{
    const QMargins m = owner->contentsMargins();
    // With margins of 8 on both sides, 300 becomes 284; a width of 10 would give -6 and is held at
    // 0.
    return qMax(widgetWidth - m.left() - m.right(), 0);
}

void Priv::ensureLayout()
{
    if (view.isLayoutDirty())
        view.runLayout();
}

void Priv::changed(bool wasDirty)
{
    owner->update();
    // Only the step from clean to dirty asks for new geometry; a layout that was dirty before has
    // had its request.
    if (!wasDirty && view.isLayoutDirty())
        owner->updateGeometry();
}

QPoint Priv::toMsgPos(const QPoint& widgetPos) const
{
    return PointerTrack::contentPos(owner, widgetPos);
}

void Priv::updatePointer(const QPoint& widgetPos)
{
    // Only links get the hand, though mousePressEvent() also answers a right click on an image.
    PointerTrack::follow(owner, &handCursor, widgetPos, [this](const QPoint& q) {
        ensureLayout();
        return view.hitTest(q).kind == MsgViewHit::Result::LinkUrl;
    });
}

void Priv::startPointerTimer()
{
    if (!pointerTimer.isActive())
        pointerTimer.start(0, this);
}

void Priv::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == relayoutTimer.timerId()) {
        relayoutTimer.stop();
        owner->updateGeometry();
        // The new geometry can move links under a resting pointer, so the cursor is checked in a
        // later timer event.
        startPointerTimer();
    } else if (e->timerId() == pointerTimer.timerId()) {
        pointerTimer.stop();
        updatePointer(PointerTrack::restingPos(owner));
    } else {
        QObject::timerEvent(e);
    }
}

} // namespace Sk::SingleMsgWidgetImpl

namespace Sk {

using SingleMsgWidgetImpl::Priv;

SingleMsgWidget::SingleMsgWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMouseTracking(true);
    d->rebuildStyle();
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, d, [this] { d->rebuildStyle(); });
}

SingleMsgWidget::~SingleMsgWidget()
{
    // Before the widget half goes: the view calls back into it.
    delete d;
}

SkWorld SingleMsgWidget::world() const
{
    return d->view.world();
}

void SingleMsgWidget::setWorld(SkWorld world)
{
    if (world != d->view.world())
        d->change([&] { d->view.setWorld(world); });
}

QString SingleMsgWidget::msgText() const
{
    return d->text;
}

void SingleMsgWidget::setMsgText(const QString& text)
{
    d->change([&] {
        d->text = text;
        d->view.setMsgText(text);
    });
}

void SingleMsgWidget::setMsgPith(const MsgPith& pith)
{
    // All parts go into one change(), so the dirty check covers the whole set and not each setter.
    d->change([&] {
        d->text = pith.text();
        d->view.setMsgText(d->text);
        d->view.setFiles(pith.files());
        d->view.setAttaches(pith.attaches());
        d->view.setBups(pith.bups());
        d->view.setEmojiRxns(pith.rxns());
    });
}

bool SingleMsgWidget::adaptsWhenResized() const
{
    return d->adapts;
}

void SingleMsgWidget::setAdaptsWhenResized(bool adapts)
{
    if (adapts == d->adapts)
        return;
    d->adapts = adapts;
    // Lay out for what the mode says from now on, not for the other mode's width.
    d->change([&] { d->setViewWidth(adapts ? d->adaptedWidth(width()) : d->contentWidth); });
}

int SingleMsgWidget::contentWidth() const
{
    return d->contentWidth;
}

void SingleMsgWidget::setContentWidth(int width)
{
    if (width == d->contentWidth)
        return;
    // A pending request is dropped, because the branches below ask for new geometry themselves
    // where it is needed.
    d->relayoutTimer.stop();
    d->contentWidth = width;
    // In adapting mode this width counts only for sizeHint(); the layout goes on following the
    // widget.
    if (d->adapts)
        updateGeometry();
    else
        d->change([&] { d->setViewWidth(width); });
}

QSize SingleMsgWidget::sizeHint() const
{
    d->ensureLayout();
    const QMargins m = contentsMargins();
    // The height comes from the layout at its present width. A contentWidth of 400 and a laid-out
    // height of 60 with margins of 4 all round give 408 by 68.
    return QSize(d->contentWidth + m.left() + m.right(), d->view.size().height() + m.top() + m.bottom());
}

void SingleMsgWidget::mousePressEvent(QMouseEvent* e)
{
    const QPoint q = d->toMsgPos(e->pos());
    // A null point stands for no position over the message.
    if (q.isNull())
        return;
    d->ensureLayout();
    const MsgViewHit::Result hit = d->view.hitTest(q);
    const bool link = hit.kind == MsgViewHit::Result::LinkUrl;
    // Links answer to any button, images only to the right one.
    const bool image = hit.kind == MsgViewHit::Result::ImageUrl && e->button() == Qt::RightButton;
    if (link || image)
        mousePressInWidgetOnUrl(d->view.world(), this, hit.url, e->globalPos(), e->button());
}

void SingleMsgWidget::mouseMoveEvent(QMouseEvent* e)
{
    d->updatePointer(e->localPos().toPoint());
}

void SingleMsgWidget::leaveEvent(QEvent* e)
{
    // A check still pending would otherwise run after the pointer has gone; the null point then
    // drops the hand cursor.
    d->pointerTimer.stop();
    d->updatePointer(QPoint());
    QWidget::leaveEvent(e);
}

void SingleMsgWidget::paintEvent(QPaintEvent* e)
{
    d->ensureLayout();
    QPainter p(this);
    d->view.paint(&p, contentsRect().topLeft(), e->rect());
}

void SingleMsgWidget::moveEvent(QMoveEvent* e)
{
    // The widget can move under a still pointer, which brings no mouse event.
    if (underMouse())
        d->startPointerTimer();
    QWidget::moveEvent(e);
}

void SingleMsgWidget::resizeEvent(QResizeEvent* e)
{
    if (d->adapts) {
        const int w = d->adaptedWidth(e->size().width());
        if (w != d->viewWidth) {
            d->setViewWidth(w);
            // The request waits for the timer, so a run of resize events leads to a single one.
            if (d->view.isLayoutDirty() && !d->relayoutTimer.isActive())
                d->relayoutTimer.start(0, d);
        }
    }
    d->startPointerTimer();
    QWidget::resizeEvent(e);
}

} // namespace Sk
