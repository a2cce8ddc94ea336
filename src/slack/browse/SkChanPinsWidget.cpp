/*
 * Fetches the pinned messages of one conversation and paints them as a scrolling stack of items,
 * each an author line over a message body. A new target fetches at once; pin events and a
 * returning connection ask for a refetch, which a throttle timer and a pending flag hold to one at
 * a time. An answer goes to Scroll::setItems, which reuses the old items, lays them out and sets
 * the scroll range. Painting, partial repaints and the context menu all take item positions from
 * positionedItems, so they agree on what is where.
 */
#include "slack/browse/SkChanPinsWidgetImpl.h"

#include "core/gui/MoxSettings.h"
#include "slack/ui/SkAlignedOverlay.h"
#include "slack/ui/SkMenu.h"
#include "toolkit/MoxSpinner.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QTimerEvent>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace SkChanPinsWidgetImpl {

namespace {

constexpr Sk::UserLineFeats::Flags LineFeats = Sk::UserLineFeats::Name | Sk::UserLineFeats::Avatar
    | Sk::UserLineFeats::BotTag;

template <typename R>
Item* itemOf(R* r)
{
    return SkBrowse::ownerOf<Item>(r);
}

// Repaints `r`, given relative to the item, where the item shows.
void updateInItem(Item* it, const QRect& r)
{
    // The null rectangle means the item lies outside the visible part, where there is nothing to
    // repaint.
    const QRect place = it->owner->placeOf(it);
    if (!place.isNull())
        it->owner->viewport()->update(r.translated(place.topLeft()));
}

QString timeText(SkTs ts)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(ts.secsSinceEpoch()));
    const QLocale loc = QLocale::system();
    return loc.toString(at.time(), QLocale::ShortFormat) + QStringLiteral("  ")
        + loc.toString(at.date(), QLocale::ShortFormat);
}

} // namespace

// A line whose height stays the same needs just its own repaint; a new height shifts the items
// below, so the whole stack is measured again. The second callback gets a rectangle relative to
// the line and moves it into the item.
const Sk::EasyUserLine::Callbacks userLineCbs{
    [](Sk::EasyUserLine* l) {
        Item* it = itemOf(l);
        const int before = l->size().height();
        l->runLayout();
        if (l->size().height() == before)
            updateInItem(it, it->lineRect(it->owner->viewport()->width()));
        else
            it->owner->wantSizing();
    },
    [](Sk::EasyUserLine* l, const QRect& r) {
        Item* it = itemOf(l);
        updateInItem(it, r.translated(it->lineRect(it->owner->viewport()->width()).topLeft()));
    },
};

// A layout change in a message can alter its height, so it asks for a new measuring pass; a
// repaint rectangle is moved from the body's coordinates to the item's.
const Sk::MsgView::Callbacks msgViewCbs{
    [](Sk::MsgView* v) { itemOf(v)->owner->wantSizing(); },
    [](Sk::MsgView* v, const QRect& r) {
        Item* it = itemOf(v);
        updateInItem(it, r.translated(it->msgRect().topLeft()));
    },
};

// ---- Item ----------------------------------------------------------------------------------

Item::Item(Scroll* o, const Sk::UserLineStyle& lineStyle, const Sk::MsgViewStyle& viewStyle) : owner(o)
{
    line.owner = this;
    view.owner = this;
    line.setStyle(lineStyle);
    line.setCallbacks(&userLineCbs);
    view.setStyle(viewStyle);
    view.setCallbacks(&msgViewCbs);
}

// One and a half line heights in whole pixels: 20 gives 30, and 15 gives 22. A line without a
// valid size yet counts as 0.
int Item::bandHeight() const
{
    const int h = qMax(line.size().height(), 0);
    return h + h / 2;
}

QRect Item::bandRect(int width) const
{
    return QRect(0, 0, width, bandHeight());
}

// Centred in the band's height: a line of 20 in a band of 30 starts at 5. A right-to-left
// lineDirection puts it at the right edge.
QRect Item::lineRect(int width) const
{
    return QStyle::alignedRect(lineDirection, Qt::AlignLeft | Qt::AlignVCenter, line.size().expandedTo(QSize(0, 0)),
        bandRect(width));
}

QRect Item::timeRect(int width) const
{
    return bandRect(width).adjusted(0, 0, -Margin, 0);
}

// Starts one Margin below the band; painting and the message callback both take the body's origin
// from here.
QRect Item::msgRect() const
{
    return QRect(QPoint(Margin, bandHeight() + Margin), view.size().expandedTo(QSize(0, 0)));
}

// The union covers the band, the line and the body with the margin between them: a band of 30 and
// a body 100 high give 130 plus Margin, and ItemGap is added below.
int Item::height(int width) const
{
    return (bandRect(width) | lineRect(width) | msgRect()).height() + ItemGap;
}

// ---- Scroll --------------------------------------------------------------------------------

Scroll::Scroll(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(2 * fontMetrics().height());
    const QFont base = viewport()->font();
    QFont normal = base;
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Without preferences the viewport's font and the system's fixed font are used as they are.
    if (g_preferences) {
        normal = g_preferences->message_buffer.resolve(base);
        code = g_preferences->message_monospace.resolve(base);
    }
    QFont bold = normal;
    bold.setWeight(75);
    lineStyle = Sk::UserLineStyle::create(layoutDirection(), bold, palette());
    viewStyle = Sk::MsgViewStyle::create(normal, code, palette(),
        g_preferences ? g_preferences->emoji_reaction_size_mode : 0);
}

Scroll::~Scroll() = default;

QSize Scroll::sizeHint() const
{
    return QSize(400, 400);
}

// Old items are reused from the end of the pool, so an item may get another message than before
// and every part of it is set again. Going from five messages to three reuses three items and
// frees two; going from three to five makes two new ones.
void Scroll::setItems(SkWorld w, const QVector<Sk::MsgPith>& msgs)
{
    world = w;
    QVector<Util::RefCounted<Item>> pool;
    pool.swap(items);
    items.reserve(msgs.size());
    for (const Sk::MsgPith& m : msgs) {
        Util::RefCounted<Item> it;
        if (!pool.isEmpty()) {
            it = pool.takeLast();
            // A reused view may still carry the highlight of its former message.
            it->view.setHighlight(Sk::MsgViewHit::Highlight());
        } else {
            it = Util::RefCounted<Item>::make(this, lineStyle, viewStyle);
        }
        it->line.setParams(w, m.author(), LineFeats);
        it->line.runLayout();
        it->msg = m;
        it->view.setWorld(w);
        it->view.setMsgText(m.text());
        it->view.setAttaches(m.attaches());
        it->view.setBups(m.bups());
        it->view.setFiles(m.files());
        it->view.setEmojiRxns(m.rxns());
        items.append(it);
    }
    pool.clear();
    // The measuring follows right here, so a pass already waiting is not needed.
    sizingTimer.stop();
    remakeSizing();
}

void Scroll::remakeSizing()
{
    sizingDirty = false;
    const int w = viewport()->width();
    int sum = 0;
    for (const Util::RefCounted<Item>& it : qAsConst(items)) {
        // The width is handed on just when it changed; otherwise the items keep their layout and
        // the dirty checks below decide.
        if (it->laidOutWidth != w) {
            it->line.setMaxWidth(w);
            it->view.setMaxWidth(qMax(w - 2 * Margin, 0));
            it->laidOutWidth = w;
        }
        if (it->line.isLayoutDirty())
            it->line.runLayout();
        if (it->view.isLayoutDirty())
            it->view.runLayout();
        sum += it->height(w);
    }
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    // The range ends where the last item meets the bottom edge: a sum of 1000 and a page of 400
    // give 0 to 600. Content shorter than the page gives 0.
    verticalScrollBar()->setRange(0, qMax(sum - page, 0));
    viewport()->update();
}

// The zero timer fires once control is back in the event loop, so many changes in one go cost a
// single pass.
void Scroll::wantSizing()
{
    sizingDirty = true;
    if (!sizingTimer.isActive())
        sizingTimer.start(0, this);
}

// Walks the stack from the top and stops at the first item that reaches the bottom edge. With a
// scroll value of 100, a page of 400 and heights 60, 200 and 300, the first item is skipped, the
// second is placed at -40 and the third at 160, where the walk ends.
QVector<Placed> Scroll::positionedItems() const
{
    QVector<Placed> out;
    const int v = verticalScrollBar()->value();
    const int w = viewport()->width();
    const int bottom = v + viewport()->height();
    int top = 0;
    for (const Util::RefCounted<Item>& it : items) {
        const int h = it->height(w);
        if (top + h >= v)
            out.append({it.get(), QRect(0, top - v, w, h)});
        if (top + h >= bottom)
            break;
        top += h;
    }
    return out;
}

QRect Scroll::placeOf(const Item* item) const
{
    for (const Placed& p : positionedItems()) {
        if (p.item == item)
            return p.rect;
    }
    return QRect();
}

void Scroll::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != sizingTimer.timerId())
        return QAbstractScrollArea::timerEvent(e);
    // A zero timer would fire again on each turn of the loop if it were left running.
    sizingTimer.stop();
    if (sizingDirty)
        remakeSizing();
}

void Scroll::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    const QRect exposed = e->rect();
    for (const Placed& pl : positionedItems()) {
        if (pl.rect.intersects(exposed))
            paintItem(&p, pl, exposed);
    }
}

// Parts outside the exposed area are skipped. The band is filled first because the line and the
// time are drawn on top of it.
void Scroll::paintItem(QPainter* p, const Placed& pl, const QRect& exposed)
{
    Item* it = pl.item;
    const QPoint o = pl.rect.topLeft();
    const int w = pl.rect.width();
    const QRect band = it->bandRect(w).translated(o);
    if (band.intersects(exposed)) {
        p->fillRect(band, palette().color(QPalette::Active, QPalette::AlternateBase));
        const QRect lr = it->lineRect(w).translated(o);
        if (lr.intersects(exposed))
            it->line.paint(p, Sk::UserLineState::Normal, lr.topLeft(), exposed);
        // A message without a timestamp gets no time text.
        if (!it->msg.ts().isNull()) {
            p->setPen(palette().color(QPalette::Disabled, QPalette::Text));
            p->setFont(font());
            p->drawText(it->timeRect(w).translated(o), Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignRight,
                timeText(it->msg.ts()));
        }
    }
    const QRect mr = it->msgRect().translated(o);
    if (mr.intersects(exposed))
        it->view.paint(p, mr.topLeft(), exposed);
}

void Scroll::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Done at once and not through the timer, so the next paint already has the layout for the new
    // size. A change of height alone keeps the line widths and just sets a new range.
    remakeSizing();
}

void Scroll::contextMenuEvent(QContextMenuEvent* e)
{
    for (const Placed& pl : positionedItems()) {
        if (!pl.rect.contains(e->pos()))
            continue;
        const Sk::MsgPith& m = pl.item->msg;
        auto* menu = new QMenu(this);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        Sk::addNormalMsgQActions(menu, window(), world, m.chan(), m.author(), m.ts(), m.threadTs(), m.text(),
            m.flags());
        menu->popup(e->globalPos());
        return;
    }
}

// Moves the pixels already painted, and Qt repaints the strip that comes free. Item positions need
// no update, as they are worked out from the scroll bar's value.
void Scroll::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}

// ---- Priv ----------------------------------------------------------------------------------

Priv::Priv(SkChanPinsWidget* owner)
    : QObject(owner), q(owner), throttleTimer(new QTimer(this)), scroll(new Scroll(owner))
{
    throttleTimer->setObjectName(QStringLiteral("throttleTimer"));
    throttleTimer->setSingleShot(true);
    throttleTimer->setInterval(ThrottleMs);
    connect(throttleTimer, &QTimer::timeout, this, &Priv::servePendingRefetch);
    cues.owner = this;
    worldObs.owner = this;
    query.owner = this;
    // Net state 2 is the connected one, so coming back online asks for fresh pins.
    worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props changed) {
        if ((changed & 4) && o->netState() == 2)
            SkBrowse::ownerOf<Priv>(o)->wantRefetch();
    });
    query.setCallback(
        [](Sk::ChanPinsQuery* h, const QVector<Sk::MsgPith>& msgs) { SkBrowse::ownerOf<Priv>(h)->onAnswer(msgs); });
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll, 1);
}

Priv::~Priv() = default;

// A new target is fetched without regard to the throttle, and a refetch pending for the old one is
// dropped. A null world or channel cancels the query.
void Priv::setParams(SkWorld w, SkId c)
{
    if (w == world && c == chan)
        return;
    world = w;
    chan = c;
    if (world && !chan.isNull())
        query.start(world, chan);
    else
        query.cancel();
    throttleTimer->stop();
    refetchPending = false;
    worldObs.setParams(world, 4);
    cues.set(world, [](Sk::Relay::WorldCue* r, const Sk::Cue::Bundle& b) {
        Priv* p = SkBrowse::ownerOf<Priv>(r);
        for (const Sk::Cue::Event* ev : b.events) {
            // One matching event is enough: the refetch brings the whole list, so the rest of the
            // bundle is not looked at.
            if (ev->type == Sk::Cue::EventType::Pin && static_cast<const Sk::Cue::PinEvent*>(ev)->chan == p->chan) {
                p->wantRefetch();
                return;
            }
        }
    });
    startOverlayTimer();
}

// While a query or the throttle runs, requests just set a flag, so ten pin events in that time
// lead to one more fetch.
void Priv::wantRefetch()
{
    if (!world || chan.isNull())
        return;
    if (!query.isRunning() && !throttleTimer->isActive())
        startThrottledFetch();
    else
        refetchPending = true;
}

// Called both when the throttle ends and when an answer arrives; the earlier of the two finds the
// other still running and returns, and the later one starts the fetch.
void Priv::servePendingRefetch()
{
    if (!refetchPending || query.isRunning() || throttleTimer->isActive())
        return;
    refetchPending = false;
    if (world && !chan.isNull())
        startThrottledFetch();
}

void Priv::startThrottledFetch()
{
    // The interval counts from the start of the fetch, not from its answer.
    throttleTimer->start();
    query.start(world, chan);
    startOverlayTimer();
}

// Puts the decision off until the current calls are done. When onAnswer starts a pending refetch
// straight away, updateOverlay finds the query running again and keeps the overlay instead of
// removing and remaking it.
void Priv::startOverlayTimer()
{
    if (!overlayTimer.isActive())
        overlayTimer.start(0, this);
}

void Priv::onAnswer(const QVector<Sk::MsgPith>& msgs)
{
    scroll->setItems(world, msgs);
    startOverlayTimer();
    servePendingRefetch();
}

void Priv::updateOverlay()
{
    if (query.isRunning() && SkAlignedOverlay::widgetHasViableStateForShowingOverlay(q)) {
        // A second fetch keeps the overlay already shown.
        if (overlay)
            return;
        overlay = new SkAlignedOverlay(q);
        overlay->setTarget(scroll->viewport());
        auto* layout = new QVBoxLayout(overlay);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new MoxSpinner(overlay);
        spinner->setActive(true);
        layout->addWidget(spinner);
        overlay->alignShowAndRaise();
    } else if (overlay) {
        // The pointer turns null with the deletion, so the next fetch makes a new overlay.
        delete overlay.data();
    }
}

void Priv::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == overlayTimer.timerId()) {
        overlayTimer.stop();
        updateOverlay();
    }
}

} // namespace SkChanPinsWidgetImpl

using namespace SkChanPinsWidgetImpl;

SkChanPinsWidget::SkChanPinsWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
}

SkChanPinsWidget::~SkChanPinsWidget() = default;

SkWorld SkChanPinsWidget::world() const
{
    return d->world;
}

SkId SkChanPinsWidget::chan() const
{
    return d->chan;
}

void SkChanPinsWidget::setParams(SkWorld world, SkId chan)
{
    d->setParams(world, chan);
}

// The frame is drawn by the inner scroll area, so both frame calls go there.
int SkChanPinsWidget::frameStyle() const
{
    return d->scroll->frameStyle();
}

void SkChanPinsWidget::setFrameStyle(int style)
{
    d->scroll->setFrameStyle(style);
}
