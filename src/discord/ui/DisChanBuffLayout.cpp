#include "discord/ui/DisChanBuffPriv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "toolkit/DuzDragDial.h"

#include <QtCore/QScopedValueRollback>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <limits>

// Arrivals outside the known stretches are settled at once for the
// first of a turn, and with the next turn for the rest; the view is laid
// out only when what is listed changed.
void DisChanBuffPriv::queueSettle()
{
    if (laidOutThisTurn)
        return;
    openTurn();
    if (settleArrivals())
        layOutForTurn();
}

// Messages that arrive together are placed and laid out together: the
// view is laid out at once for the first change of a turn of the event
// loop and once more on the next turn for all that came after it, however
// many they were.
void DisChanBuffPriv::queueRelayout()
{
    if (laidOutThisTurn) {
        relayoutWanted = true;
        return;
    }
    layOutForTurn();
}

// Opens this turn's allowance of rows, once a turn.
void DisChanBuffPriv::openTurn()
{
    if (laidOutThisTurn)
        return;
    laidOutThisTurn = true;
    turnStart = steps;
    QMetaObject::invokeMethod(
        q, [this] { nextTurn(); }, Qt::QueuedConnection);
}

void DisChanBuffPriv::layOutForTurn()
{
    openTurn();
    relayoutWanted = false;
    settleArrivals();
    // The view keeps what it shows until the places it needs are known,
    // walked to a bounded number of rows per turn.
    {
        QScopedValueRollback<bool> turnBound(budgeted, true);
        shortOfSteps = false;
        const bool placed = placeForLayout() && !shortOfSteps;
        shortOfSteps = false;
        if (!placed) {
            relayoutWanted = true;
            return;
        }
    }
    q->receiveViewLayout();
}

void DisChanBuffPriv::nextTurn()
{
    laidOutThisTurn = false;
    if (relayoutWanted)
        layOutForTurn();
    else if (!outside.isEmpty())
        queueSettle();
}

// Rows this turn may still read: a layout owed to a change stops short
// of the allowance and goes on next turn; the user's own scroll and
// the rows of the groups laid out are not bounded.
int DisChanBuffPriv::allowance() const
{
    if (!budgeted)
        return std::numeric_limits<int>::max();
    return int(qBound<qint64>(0, turnStart + DisChanBuff::RowsReadPerTurn - steps, 1 << 30));
}

// A read that stopped short of its end marks what used it as unknown.
bool DisChanBuffPriv::within(bool done)
{
    if (!done)
        shortOfSteps = true;
    return done;
}

// After a layout owed to a change: one that stopped short shows nothing
// until the next turn completes it.
void DisChanBuffPriv::settleLayout()
{
    if (shortOfSteps) {
        view->setUpdatesEnabled(false);
        relayoutWanted = true;
    } else if (!view->updatesEnabled()) {
        view->setUpdatesEnabled(true);
    }
}

// Places the first message of every listed group and the newest stored
// message (which decides whether the end is on screen), reading at most
// `budget` rows: true once all are known.
bool DisChanBuffPriv::placeForLayout()
{
    int budget = allowance();
    QVector<DisRunPlaces::Row> targets;
    if (!channel.isNull()) {
        DisBuffItem n;
        if (!newestStoredWithin(&budget, &n))
            return false;
        if (!n.isNull())
            targets.append(rowOf(n));
        // The view asks whether the oldest group is on screen.
        if (!oldestStoredWithin(&budget, &n) || !walkBelow(n, &budget))
            return false;
    }
    // Where each listed group is derived from now; never from a row
    // now hidden. The top one is where the reader reads.
    DisRunPlaces::Row top{FlakeId(0), FlakeId()};
    DisRunPlaces::Row bottom = top;
    for (const auto& g : groupList) {
        const DisBuffItem& first = g.first.first;
        if (first.kind != DisBuffItem::Stored)
            continue;
        budget = qMin(budget, allowance());
        DisBuffItem from = first;
        if (DisChanBuffHooks::isUserIgnored(first.authorId) || !stillStored(first.id)) {
            if (!handOver(first.id, &budget, &from))
                return false;
            if (from.isNull())
                continue;
        }
        targets.append(rowOf(from));
        if (top.id == FlakeId(0) || from.id < top.id)
            top = rowOf(from);
        if (bottom.id == FlakeId(0) || bottom.id < from.id)
            bottom = rowOf(from);
    }
    std::sort(targets.begin(), targets.end(),
        [](const DisRunPlaces::Row& a, const DisRunPlaces::Row& b) { return a.id < b.id; });
    // ... and the run just above each: the view walks across runs that
    // came between listed groups (an author shown again).
    for (const DisRunPlaces::Row& t : targets) {
        budget = qMin(budget, allowance());
        if (!runs.resolve(t, &budget, reader) || !runs.linkPrevious(t, &budget, reader))
            return false;
        DisRunPlaces::Row prev;
        if (runs.knownBefore(t.id, &prev) && prev.id != FlakeId(0) && !runs.resolve(prev, &budget, reader))
            return false;
    }
    // The view walks up from the newest group (now, or once the reader
    // goes back to the end), or from the top one listed, as far as it
    // needs: the runs above are placed as well.
    if (!placeAbove(newestItem(), view->count() + 2, &budget))
        return false;
    if (stuckToEnd)
        return true;
    if (top.id != FlakeId(0) && !placeAbove(storedItem(top.id, top.author), 2, &budget))
        return false;
    // ... and down from the bottom one, over rows now hidden.
    return bottom.id == FlakeId(0) || walkBelow(storedItem(bottom.id, bottom.author), &budget);
}

// Walks on from `x` over the next few groups' shown messages, and the
// hidden rows between them, so that the view finds them without a walk.
bool DisChanBuffPriv::walkBelow(DisBuffItem x, int* budget)
{
    for (int n = 0, boundaries = 0; n < 2 * DisChanBuff::MaxGroupMessages && boundaries < 3; ++n) {
        *budget = qMin(*budget, allowance());
        if (x.isNull() || runs.knownNewest(x.id))
            return true;
        ShortScope s(this);
        const DisBuffItem next = storedAfter(x);
        if (s.failed())
            return false;
        *budget = qMin(*budget, allowance());
        if (!next.isNull() && !runs.resolve(rowOf(next), budget, reader))
            return false;
        if (!close(x, next))
            ++boundaries;
        x = next;
    }
    return true;
}

// Places the runs of the `groups` groups above the one holding `item`.
bool DisChanBuffPriv::placeAbove(const DisBuffItem& item, int groups, int* budget)
{
    if (item.isNull())
        return true;
    DisBuffSpan span = spanOf(item);
    for (int k = 0; k < groups; ++k) {
        *budget = qMin(*budget, allowance());
        if (span.first.kind == DisBuffItem::Stored && !runs.linkPrevious(rowOf(span.first), budget, reader))
            return false;
        const DisBuffItem before = adjacent(span.first).before;
        if (before.isNull())
            return true;
        if (before.kind == DisBuffItem::Stored && !runs.resolve(rowOf(before), budget, reader))
            return false;
        span = spanOf(before);
    }
    return true;
}

int DisChanBuffPriv::groupIndexOf(const QWidget* w) const
{
    for (int i = 0; i < groupList.size(); ++i) {
        if (groupList[i].second == w)
            return i;
    }
    return -1;
}

bool DisChanBuffPriv::isCurrent(const QWidget* w) const
{
    const int i = groupIndexOf(w);
    return i >= 0 && groupGen[i] == gen;
}

// The listed group of this generation that starts where `span` does.
DisBuffGroupWidget* DisChanBuffPriv::listedFor(const DisBuffSpan& span) const
{
    if (!span.isValid())
        return nullptr;
    for (int i = 0; i < groupList.size(); ++i) {
        if (groupGen[i] == gen && sameItem(groupList[i].first.first, span.first))
            return groupList[i].second;
    }
    return nullptr;
}

// The messages a span holds, oldest first.
QVector<DisBuffItem> DisChanBuffPriv::itemsOf(const DisBuffSpan& span)
{
    QVector<DisBuffItem> items;
    DisBuffItem item = span.first;
    while (!item.isNull()) {
        items.append(item);
        if (sameItem(item, span.last) || items.size() > DisChanBuff::MaxGroupMessages)
            break;
        item = adjacent(item).after;
    }
    return items;
}

// A message whose widget already shows it in that slot keeps its
// laid-out text: a group that changed lays out only what it gained.
void DisChanBuffPriv::fillGroup(DisBuffGroupWidget* w, const DisBuffSpan& span, bool keepShown)
{
    // The rows of a group laid out are read whatever this turn's reads.
    const QVector<DisBuffItem> items = [&] {
        QScopedValueRollback<bool> whole(budgeted, false);
        return itemsOf(span);
    }();
    // A group above a hole tells that messages are missing. The walk
    // to the item before (over hidden rows) keeps to the turn's reads:
    // one that runs short leaves the layout to a later turn.
    // The oldest group, when what lies below it is not held from the
    // beginning, carries the top edge's band.
    bool holeAbove = false;
    bool edgeAbove = false;
    DisBuffItem before;
    {
        ShortScope s(this);
        before = adjacent(span.first).before;
        if (!s.failed()) {
            holeAbove = holeBetween(before, span.first);
            edgeAbove = before.isNull() && !heldFromBeginning(span.first);
        }
    }
    if (keepShown && size_t(items.size()) == w->contents.size() && w->showsHoleAbove() == holeAbove
        && w->showsEdgeAbove() == edgeAbove) {
        bool same = true;
        for (int i = 0; same && i < items.size(); ++i)
            same = sameItem(w->contents[size_t(i)].first, items[i]);
        if (same)
            return;
    }
    listedDirty = true;
    w->setUpdatesEnabled(false);
    DisBuffGroupParams params;
    params.userId = span.first.authorId;
    params.guildId = context.guildId;
    params.drawSeparator = true;
    params.holeAbove = holeAbove;
    params.edgeAbove = edgeAbove;
    if (span.first.kind == DisBuffItem::Stored) {
        params.timeMs = qint64(span.first.id.toMSecsSinceEpoch_Discord());
    } else if (span.first.kind == DisBuffItem::Pending) {
        const auto& map = g_disClient->pendingMessages();
        auto it = map.constFind(span.first.id);
        params.timeMs = it == map.constEnd() ? 0 : it->created;
    }
    w->setFramingContent(params);
    // The band keeps what it knew of this group's page; a band new here
    // learns its page's row at the next near-end check, which reads the
    // store, and tells meanwhile what the client holds in memory of any
    // page asked within its hole: never what the widget told before.
    if (holeAbove || edgeAbove) {
        const FlakeId row = w->bandKey() == span.first.id ? w->bandRow() : FlakeId();
        int waitS = 0;
        const DisBandState st = bandStateFor(span.first.id, row, edgeAbove, before, span.first, &waitS);
        w->setBand(span.first.id, row, st, waitS);
        if (st == DisBandState::Waiting)
            tickWaits(true);
    }

    size_t i = 0;
    for (const DisBuffItem& item : items) {
        DisBuffMsgContentWidget* content;
        bool shown = false;
        if (i < w->contents.size()) {
            content = w->contents[i].second;
            shown = keepShown && sameItem(w->contents[i].first, item) && sameItem(content->buffItem(), item);
            w->contents[i].first = item;
        } else {
            content = pool->takeContentWidget();
            w->contentLayout()->addWidget(content);
            // On screen, the layout counts it only once it is shown.
            if (w->isVisible())
                content->show();
            w->contents.emplace_back(item, content);
        }
        if (!shown) {
            content->setContents(context.channelId, item);
            ++fills;
        }
        if (content->textSelectionEnabled() != textSelection)
            content->setTextSelectionEnabled(textSelection);
        if (highlight.type != NoHighlight && highlight.messageId == item.id)
            content->setHighlight(highlight.type);
        else if (content->highlight() != NoHighlight)
            content->setHighlight(NoHighlight);
        ++i;
    }
    while (w->contents.size() > i) {
        DisBuffMsgContentWidget* content = w->contents.back().second;
        w->contents.pop_back();
        content->setParent(nullptr);
        content->removeEventFilter(q);
        content->clearResourcesOnly();
        pool->releaseContentWidget(content);
    }
    w->setUpdatesEnabled(true);
}

void DisChanBuffPriv::setGroup(int i, const DisBuffSpan& span)
{
    fillGroup(groupList[i].second, span, true);
    groupList[i].first = span;
    groupGen[i] = gen;
}

// Where a listed group's first message now belongs; a message no longer
// shown hands over to its nearest shown neighbour.
DisBuffItem DisChanBuffPriv::currentItem(const DisBuffItem& old)
{
    if (old.kind == DisBuffItem::Pending) {
        if (g_disClient->pendingMessages().contains(old.id))
            return old;
        return newestItem();
    }
    // Still shown, and still stored (a reset empties the store).
    if (!DisChanBuffHooks::isUserIgnored(old.authorId) && stillStored(old.id))
        return old;
    int budget = allowance();
    DisBuffItem next;
    if (!within(handOver(old.id, &budget, &next)))
        return DisBuffItem();
    return next.isNull() ? newestStored() : next;
}

// Every listed group of an older generation is derived again from its
// first message; one whose span another group already holds is left
// for the view to drop.
void DisChanBuffPriv::syncListed()
{
    if (syncedGen == gen)
        return;
    noteReading();
    syncedGen = gen;
    // Groups whose first message still shows go first: where the reader
    // reads keeps its widget, and a group handed over to a message
    // another one holds is the one left.
    QVector<bool> handedOver(groupList.size());
    for (int i = 0; i < groupList.size(); ++i) {
        const DisBuffItem& old = groupList[i].first.first;
        handedOver[i] = groupGen[i] != gen && old.kind == DisBuffItem::Stored
            && (DisChanBuffHooks::isUserIgnored(old.authorId) || !stillStored(old.id));
    }
    for (bool pass : {false, true}) {
        for (int i = 0; i < groupList.size(); ++i) {
            if (groupGen[i] == gen || handedOver[i] != pass)
                continue;
            ShortScope s(this);
            const DisBuffItem item = currentItem(groupList[i].first.first);
            const DisBuffSpan span = spanOf(item);
            if (s.failed()) {
                // Derived again once the rest is read.
                syncedGen = 0;
                return;
            }
            if (item.isNull() || listedFor(span))
                continue;
            setGroup(i, span);
        }
    }
}

// The one place that decides which widget shows a span.
DisBuffGroupWidget* DisChanBuffPriv::groupWidgetFor(const DisBuffSpan& span)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < groupList.size(); ++i) {
            if ((groupGen[i] == gen) != (pass == 0) || !sameItem(groupList[i].first.first, span.first))
                continue;
            if (pass == 1 || !sameItem(groupList[i].first.last, span.last))
                setGroup(i, span);
            return groupList[i].second;
        }
    }
    DisBuffGroupWidget* w = pool->takeGroupWidget();
    fillGroup(w, span);
    groupList.append({span, w});
    groupGen.append(gen);
    return w;
}

// Taken as the last layout left it: heights that changed since (an
// edit, a reaction, a delete, an image or a preview that came) do not
// move it.
void DisChanBuffPriv::noteReading()
{
    if (reading.set || stuckToEnd || view->count() == 0)
        return;
    if (seen.set) {
        reading = seen;
        return;
    }
    reading = measureReading();
}

// After a layout: where the reader reads now.
void DisChanBuffPriv::noteSeen()
{
    seen = Reading();
    if (!stuckToEnd && !shortOfSteps && !reading.set && view->count() > 0)
        seen = measureReading();
}

DisChanBuffPriv::Reading DisChanBuffPriv::measureReading() const
{
    const DuzViewItem at = view->itemAt(view->count() > 1 ? 1 : 0);
    const int i = groupIndexOf(at.widget);
    if (i < 0)
        return Reading();
    const DisBuffGroupWidget* w = groupList[i].second;
    DisBuffItem item = groupList[i].first.first;
    int y = at.offset;
    if (!w->contents.empty())
        y += w->contents.front().second->mapTo(w, QPoint()).y();
    if (view->count() == 1) {
        // One group fills the view: the first of its messages that
        // starts on screen, else the one the view's top cuts.
        for (const auto& entry : w->contents) {
            const int top = at.offset + entry.second->mapTo(w, QPoint()).y();
            if (entry.first.isNull() || top > 0)
                break;
            item = entry.first;
            y = top;
        }
    }
    // A message whose header alone shows counts as shown; its height is
    // kept as it is, or a layout from it would move what it measured.
    return Reading{item, y, true};
}

// Lays the view out around the reading position, moved by `delta`:
// false when there is none to keep.
bool DisChanBuffPriv::layOutFromReading(int delta)
{
    if (!reading.set)
        return false;
    const DisBuffItem item = currentItem(reading.item);
    const DisBuffSpan span = spanOf(item);
    if (shortOfSteps)
        return true;
    reading.set = false;
    if (item.isNull())
        return false;
    DisBuffGroupWidget* w = groupWidgetFor(span);
    const int y = reading.y + delta;
    // Its group is laid out on screen first, then moved so that the
    // message comes where it was: it need not open its group now.
    const int top = qBound(0, y, view->height() - 1);
    view->adaptOffset(w, top);
    for (const auto& entry : w->contents) {
        if (sameItem(entry.first, item)) {
            const int inGroup = entry.second->mapTo(w, QPoint()).y();
            if (top != y - inGroup && !shortOfSteps && groupIndexOf(w) >= 0)
                view->adaptOffset(w, y - inGroup);
            break;
        }
    }
    if (shortOfSteps)
        reading.set = true;
    return true;
}

// A scroll moves what the last layout showed by the scroll alone:
// heights that changed since above the message read (an image that
// loaded) do not add to it. False when the message is not in a group
// of the view that is still current.
bool DisChanBuffPriv::scrollFromSeen(int delta)
{
    if (!seen.set || delta == 0)
        return false;
    for (int i = 0; i < view->count(); ++i) {
        DisBuffGroupWidget* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
        if (!isCurrent(w))
            continue;
        for (size_t k = 0; k < w->contents.size(); ++k) {
            if (!sameItem(w->contents[k].first, seen.item))
                continue;
            const int y = seen.y + delta;
            const int was = w->contents[k].second->mapTo(w, QPoint()).y();
            // The pass measures the group as it is now; then the message
            // is put where the scroll takes it.
            view->adaptOffset(w, y - was);
            if (groupIndexOf(w) >= 0 && k < w->contents.size()) {
                const int inGroup = w->contents[k].second->mapTo(w, QPoint()).y();
                if (inGroup != was)
                    view->adaptOffset(w, y - inGroup);
            }
            return true;
        }
    }
    return false;
}

// The newest group's bottom never stays above the view's, and the
// oldest group's top never below the view's top.
void DisChanBuffPriv::keepEndsInView()
{
    if (view->count() == 0) {
        setStuck(true);
        pinNewest();
        return;
    }
    const int H = view->height();
    const DuzViewItem first = view->itemAt(0);
    const DuzViewItem last = view->itemAt(view->count() - 1);
    DisBuffGroupWidget* oldestW = listedFor(oldestSpan());
    DisBuffGroupWidget* newestW = listedFor(newestSpan());
    if (shortOfSteps)
        return;
    if (newestW && last.widget == newestW) {
        const bool fits = oldestW && first.widget == oldestW && last.offset - first.offset + last.height <= H;
        if (fits || last.offset + last.height <= H) {
            view->adaptOffset(last.widget, H - last.height);
            setStuck(true);
            return;
        }
    }
    if (oldestW && first.widget == oldestW && first.offset > 0)
        view->adaptOffset(first.widget, 0);
}

void DisChanBuffPriv::pinNewest()
{
    reading.set = false;
    seen.set = false;
    syncListed();
    const DisBuffSpan span = newestSpan();
    if (shortOfSteps)
        return;
    if (span.isValid())
        view->adaptPivot(groupWidgetFor(span), 1.0, 1.0);
    else
        view->clear(); // nothing left to show (a store reset)
    settleLayout();
}

void DisChanBuffPriv::setStuck(bool stuck)
{
    stuckToEnd = stuck;
    lockButton->setEnabled(!stuck);
}

void DisChanBuffPriv::refreshWhere(const std::function<bool(const DisBuffItem&)>& match, bool* any)
{
    for (const auto& g : groupList) {
        for (const auto& entry : g.second->contents) {
            if (match(entry.first)) {
                // Its height may change: the message read stays where it is.
                noteReading();
                entry.second->setContents(context.channelId, entry.first);
                entry.second->update();
                *any = true;
            }
        }
    }
}

void DisChanBuffPriv::forgetStoreReadsAndRelayout()
{
    forgetStoreReads();
    queueRelayout();
}

void DisChanBuffPriv::updateListedIds()
{
    if (!listedDirty)
        return;
    listedIds.clear();
    listedPending.clear();
    for (const auto& g : groupList) {
        for (const auto& entry : g.second->contents) {
            listedIds.insert(entry.first.id);
            if (entry.first.kind == DisBuffItem::Pending)
                listedPending.insert(entry.first.id);
        }
    }
    listedDirty = false;
}

// Whether a listed group shows a stored row at or above the id.
bool DisChanBuffPriv::listedFrom(FlakeId id)
{
    updateListedIds();
    for (const FlakeId listed : qAsConst(listedIds)) {
        if (!(listed < id) && !listedPending.contains(listed))
            return true;
    }
    return false;
}

// Whether some listed group shows the item with this id.
bool DisChanBuffPriv::isListed(FlakeId id)
{
    updateListedIds();
    return listedIds.contains(id);
}

// Whether a listed pending message is no longer pending: sent (its echo
// stored), cancelled or resent.
bool DisChanBuffPriv::listedPendingGone()
{
    updateListedIds();
    const auto& map = g_disClient->pendingMessages();
    for (const FlakeId id : qAsConst(listedPending)) {
        if (!map.contains(id))
            return true;
    }
    return false;
}

DisBuffMsgContentWidget* DisChanBuffPriv::firstListedContent(FlakeId id) const
{
    for (const auto& g : groupList) {
        for (const auto& entry : g.second->contents) {
            if (entry.first.id == id)
                return entry.second;
        }
    }
    return nullptr;
}
void DisChanBuff::scrollPageUp()
{
    updateViewWithDelta(height());
}
void DisChanBuff::scrollPageDown()
{
    updateViewWithDelta(-height());
}

void DisChanBuff::scrollEnd()
{
    d->setStuck(true);
    updateLockButton();
    receiveViewLayout();
}

void DisChanBuff::updateViewWithDelta(int delta)
{
    d->settleArrivals();
    d->syncListed();
    if (d->shortOfSteps)
        return;
    DuzView* view = d->view;
    if (view->count() == 0) {
        if (!d->channel.isNull() && !d->newestItem().isNull()) {
            d->setStuck(true);
            d->pinNewest();
        } else if (delta != 0 && !d->channel.isNull()) {
            // A wheel step or a key on an empty log: the reader moved.
            d->readerMoved();
            if (!d->checkTimer->isActive())
                d->checkTimer->start();
        }
        return;
    }
    if (!d->checkTimer->isActive())
        d->checkTimer->start();
    if (delta != 0)
        d->readerMoved();
    // A scroll stops at either end of the log; a log that fits the view
    // stays at its bottom whichever way it is scrolled.
    if (delta != 0 && !d->reading.set) {
        const int H = view->height();
        const DuzViewItem first = view->itemAt(0);
        const DuzViewItem last = view->itemAt(view->count() - 1);
        DisBuffGroupWidget* oldestW = d->listedFor(d->oldestSpan());
        DisBuffGroupWidget* newestW = d->listedFor(d->newestSpan());
        const bool bothEnds = newestW && last.widget == newestW && oldestW && first.widget == oldestW;
        if (bothEnds && last.offset - first.offset + last.height <= H) {
            view->adaptOffset(last.widget, H - last.height);
            d->setStuck(true);
            d->noteSeen();
            return;
        }
        if (newestW && last.widget == newestW && last.offset + delta <= H - last.height) {
            view->adaptOffset(last.widget, H - last.height);
            d->setStuck(true);
            d->noteSeen();
            return;
        }
        if (oldestW && first.widget == oldestW && first.offset + delta > 0) {
            view->adaptOffset(first.widget, 0);
            d->setStuck(false);
            d->noteSeen();
            return;
        }
    }
    if (delta != 0)
        d->setStuck(false);
    if (!d->layOutFromReading(delta) && !d->scrollFromSeen(delta)) {
        // The second group anchors the walk; a group the change left behind
        // hands that over to the nearest one still listed.
        int anchor = -1;
        for (int i : {1, 0, 2}) {
            if (i < view->count() && d->isCurrent(view->itemAt(i).widget)) {
                anchor = i;
                break;
            }
        }
        for (int i = 0; anchor < 0 && i < view->count(); ++i) {
            if (d->isCurrent(view->itemAt(i).widget))
                anchor = i;
        }
        if (anchor < 0) {
            d->setStuck(true);
            d->pinNewest();
            return;
        }
        const DuzViewItem item = view->itemAt(anchor);
        view->adaptOffset(item.widget, item.offset + delta);
    }
    if (!d->shortOfSteps)
        d->keepEndsInView();
    d->settleLayout();
    d->noteSeen();
}

QWidget* DisChanBuff::earlier(QWidget* w)
{
    return d->neighbourGroup(w, true);
}

QWidget* DisChanBuff::later(QWidget* w)
{
    return d->neighbourGroup(w, false);
}

// The group the view asks for beside a listed one; none while the reads it
// needs wait for a later turn.
DisBuffGroupWidget* DisChanBuffPriv::neighbourGroup(const QWidget* w, bool older)
{
    const int i = groupIndexOf(w);
    if (i < 0)
        return nullptr;
    ShortScope s(this);
    const DisBuffAdjacentSpans adj = adjacentSpans(groupList[i].first);
    const DisBuffSpan& span = older ? adj.before : adj.after;
    return span.isValid() && !s.failed() ? groupWidgetFor(span) : nullptr;
}

void DisChanBuff::released(QWidget* w)
{
    const int i = d->groupIndexOf(w);
    if (i < 0)
        return;
    DisBuffGroupWidget* group = d->groupList[i].second;
    d->groupList.removeAt(i);
    d->groupGen.removeAt(i);
    d->listedDirty = true;
    group->clearResourcesOnly();
    d->pool->releaseGroupWidget(group);
}

void DisChanBuff::receiveViewLayout()
{
    // A layout owed to a change waits for its places (layOutForTurn).
    if (d->relayoutWanted)
        return;
    d->openTurn();
    QScopedValueRollback<bool> turnBound(d->budgeted, true);
    d->shortOfSteps = false;
    d->settleArrivals();
    d->syncListed();
    const bool pin = d->stuckToEnd && d->newestSpan().isValid();
    if (d->shortOfSteps)
        d->relayoutWanted = true;
    else if (pin)
        d->pinNewest();
    else {
        // Whatever changed height since, the message read stays put.
        d->noteReading();
        updateViewWithDelta(0);
    }
    d->settleLayout();
    d->shortOfSteps = false;
    if (!d->checkTimer->isActive())
        d->checkTimer->start();
}
