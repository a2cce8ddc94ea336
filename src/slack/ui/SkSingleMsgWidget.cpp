#include "slack/ui/SkSingleMsgWidget.h"

#include "core/MoxGlobalEvents.h"
#include "core/gui/MoxSettings.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkSingleMsgWidget_p.h"

#include <QtGui/QCursor>
#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

namespace Sk::SingleMsgWidgetImpl {

const MsgView::Callbacks msgViewCbs = {
    [](MsgView* v) { static_cast<Priv::View*>(v)->owner->updateGeometry(); },
    [](MsgView* v, const QRect&) { static_cast<Priv::View*>(v)->owner->update(); },
};

Priv::Priv(SingleMsgWidget* w) : QObject(w), owner(w)
{
    view.owner = w;
    view.setCallbacks(&msgViewCbs);
    view.setMaxWidth(viewWidth);
}

Priv::~Priv()
{
    view.setCallbacks(nullptr);
}

void Priv::rebuildStyle()
{
    QFont normal = owner->font();
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    quint8 rxnSize = 0;
    if (g_preferences) {
        normal = g_preferences->message_buffer.resolve(owner->font());
        code = g_preferences->message_monospace.resolve(owner->font());
        rxnSize = g_preferences->emoji_reaction_size_mode;
    }
    const bool wasDirty = view.isLayoutDirty();
    view.setStyle(MsgViewStyle::create(normal, code, owner->palette(), rxnSize));
    changed(wasDirty);
}

void Priv::setViewWidth(int width)
{
    viewWidth = width;
    view.setMaxWidth(width);
}

void Priv::ensureLayout()
{
    if (view.isLayoutDirty())
        view.runLayout();
}

void Priv::changed(bool wasDirty)
{
    owner->update();
    if (!wasDirty && view.isLayoutDirty())
        owner->updateGeometry();
}

QPoint Priv::toMsgPos(const QPoint& widgetPos) const
{
    if (widgetPos.isNull())
        return QPoint();
    const QPoint q = widgetPos - owner->contentsRect().topLeft();
    return owner->rect().contains(q) ? q : QPoint();
}

void Priv::updatePointer(const QPoint& widgetPos)
{
    const QPoint q = toMsgPos(widgetPos);
    bool onLink = false;
    if (!q.isNull()) {
        ensureLayout();
        onLink = view.hitTest(q).kind == MsgViewHit::Result::LinkUrl;
    }
    if (onLink) {
        if (owner->cursor().shape() != Qt::PointingHandCursor)
            owner->setCursor(Qt::PointingHandCursor);
        handCursor = true;
    } else {
        if (handCursor)
            owner->unsetCursor();
        handCursor = false;
    }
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
        startPointerTimer();
    } else if (e->timerId() == pointerTimer.timerId()) {
        pointerTimer.stop();
        const QPoint p = owner->mapFromGlobal(QCursor::pos());
        updatePointer(owner->rect().contains(p) ? p : QPoint());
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
    if (world == d->view.world())
        return;
    d->relayoutTimer.stop();
    const bool wasDirty = d->view.isLayoutDirty();
    d->view.setWorld(world);
    d->changed(wasDirty);
}

QString SingleMsgWidget::msgText() const
{
    return d->text;
}

void SingleMsgWidget::setMsgText(const QString& text)
{
    d->relayoutTimer.stop();
    const bool wasDirty = d->view.isLayoutDirty();
    d->text = text;
    d->view.setMsgText(text);
    d->changed(wasDirty);
}

void SingleMsgWidget::setMsgPith(const MsgPith& pith)
{
    d->relayoutTimer.stop();
    const bool wasDirty = d->view.isLayoutDirty();
    d->text = pith.text();
    d->view.setMsgText(d->text);
    d->view.setFiles(pith.files());
    d->view.setAttaches(pith.attaches());
    d->view.setBups(pith.bups());
    d->view.setEmojiRxns(pith.rxns());
    d->changed(wasDirty);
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
    d->relayoutTimer.stop();
    // Lay out for what the mode says from now on, not for the other mode's width.
    const QMargins m = contentsMargins();
    const int w = adapts ? qMax(width() - m.left() - m.right(), 0) : d->contentWidth;
    const bool wasDirty = d->view.isLayoutDirty();
    d->setViewWidth(w);
    d->changed(wasDirty);
}

int SingleMsgWidget::contentWidth() const
{
    return d->contentWidth;
}

void SingleMsgWidget::setContentWidth(int width)
{
    if (width == d->contentWidth)
        return;
    d->relayoutTimer.stop();
    d->contentWidth = width;
    if (d->adapts) {
        updateGeometry();
        return;
    }
    const bool wasDirty = d->view.isLayoutDirty();
    d->setViewWidth(width);
    d->changed(wasDirty);
}

QSize SingleMsgWidget::sizeHint() const
{
    d->ensureLayout();
    const QMargins m = contentsMargins();
    return QSize(d->contentWidth + m.left() + m.right(), d->view.size().height() + m.top() + m.bottom());
}

void SingleMsgWidget::mousePressEvent(QMouseEvent* e)
{
    const QPoint q = d->toMsgPos(e->pos());
    if (q.isNull())
        return;
    d->ensureLayout();
    const MsgViewHit::Result hit = d->view.hitTest(q);
    const bool link = hit.kind == MsgViewHit::Result::LinkUrl;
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
    if (underMouse())
        d->startPointerTimer();
    QWidget::moveEvent(e);
}

void SingleMsgWidget::resizeEvent(QResizeEvent* e)
{
    if (d->adapts) {
        const QMargins m = contentsMargins();
        const int w = qMax(e->size().width() - m.left() - m.right(), 0);
        if (w != d->viewWidth) {
            d->setViewWidth(w);
            if (d->view.isLayoutDirty() && !d->relayoutTimer.isActive())
                d->relayoutTimer.start(0, d);
        }
    }
    d->startPointerTimer();
    QWidget::resizeEvent(e);
}

} // namespace Sk
