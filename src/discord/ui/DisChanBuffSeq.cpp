#include "discord/ui/DisChanBuffPriv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientHistory.h"

#include <algorithm>

namespace {
// Rows known stored are kept up to this many, then learned afresh.
constexpr int StoredRowsKept = 4096;
}

// What is listed: every stored row of the channel, and the holes
// between them: ids that no stretch of the store holds. The stretches
// are read once and again after a page of history, a reset, and
// arrivals outside them (each extends the live stretch); they are kept
// merged, neighbours joined, in ascending order.
const QVector<DisStretch::Stretch>& DisChanBuffPriv::stretches()
{
    if (!stretchesKnown) {
        held.clear();
        if (!channel.isNull()) {
            stretchStmt.bind(1, channel);
            while (stretchStmt.step()) {
                ++steps;
                const DisStretch::Stretch st{stretchStmt.colInt64(0), stretchStmt.colInt64(1)};
                if (!held.isEmpty() && st.lo <= held.last().hi + 1)
                    held.last().hi = qMax(held.last().hi, st.hi);
                else
                    held.append(st);
            }
            stretchStmt.reset();
        }
        stretchesKnown = true;
    }
    return held;
}

// The stretch holding the id, or null.
const DisStretch::Stretch* DisChanBuffPriv::stretchOf(qint64 id)
{
    const QVector<DisStretch::Stretch>& all = stretches();
    auto it = std::upper_bound(all.begin(), all.end(), id,
        [](qint64 v, const DisStretch::Stretch& st) { return v < st.lo; });
    if (it == all.begin())
        return nullptr;
    --it;
    return id <= it->hi ? &*it : nullptr;
}

// A row told inside the newest stretch changes no stretch.
bool DisChanBuffPriv::inNewestStretch(FlakeId id)
{
    const QVector<DisStretch::Stretch>& all = stretches();
    return !all.isEmpty() && all.last().contains(id);
}

// Whether some id strictly between the two lies in no stretch.
bool DisChanBuffPriv::holeBetween(FlakeId older, FlakeId newer)
{
    const qint64 lo = qint64(older.value()) + 1, hi = qint64(newer.value()) - 1;
    if (hi < lo)
        return false;
    const DisStretch::Stretch* st = stretchOf(lo);
    return !st || st->hi < hi;
}

// The newest stored row of the channel, whoever wrote it; null when none.
FlakeId DisChanBuffPriv::newestRow()
{
    if (!newestRowKnown) {
        newestRowId = FlakeId();
        FlakeId id, author;
        if (stepRow(newestStmt, FlakeId(), &id, &author))
            newestRowId = id;
        newestRowKnown = true;
        // Rows stored above the newest one read before, not yet told: an
        // end of the shown rows found below them no longer holds.
        if (!endsReadAt.isNull() && endsReadAt < newestRowId) {
            runs.storedUpTo(newestRowId);
            for (auto it = handovers.begin(); it != handovers.end();) {
                if (it->done && it->found.isNull())
                    it = handovers.erase(it);
                else
                    ++it;
            }
        }
        endsReadAt = newestRowId;
    }
    return newestRowId;
}

// Whether a hole lies between two neighbouring items: for a copy at the
// end as the newer one, up to the newest stored row; a copy shown above a
// row sits just below it.
bool DisChanBuffPriv::holeBetween(const DisBuffItem& a, const DisBuffItem& b)
{
    if (a.isNull() || b.isNull())
        return false;
    const FlakeId aRow = a.kind == DisBuffItem::Stored ? a.id : rowUnder(a);
    const FlakeId bRow = b.kind == DisBuffItem::Stored ? b.id : rowUnder(b);
    // Ordered by the row each stands at, a copy before its row, copies at
    // the end last.
    const bool aFirst = !aRow.isNull()
        && (bRow.isNull() || aRow < bRow || (aRow == bRow && a.kind == DisBuffItem::Pending));
    const DisBuffItem& older = aFirst ? a : b;
    const FlakeId olderRow = aFirst ? aRow : bRow;
    const FlakeId newerRow = aFirst ? bRow : aRow;
    if (olderRow.isNull())
        return false;
    // The highest id at or below the older one.
    const FlakeId olderTop = older.kind == DisBuffItem::Stored ? olderRow : FlakeId(olderRow.value() - 1);
    if (!newerRow.isNull())
        return holeBetween(olderTop, newerRow);
    const FlakeId top = newestRow();
    return !top.isNull() && olderTop < top && holeBetween(olderTop, FlakeId(top.value() + 1));
}

// The lowest stored row at or above an id, whoever wrote it; null when
// none.
FlakeId DisChanBuffPriv::rowFrom(qint64 id)
{
    ++steps;
    FlakeId row;
    fromStmt.bind(1, channel);
    fromStmt.bind(2, (long long)id);
    fromStmt.bind(3, 1);
    if (fromStmt.step())
        row = fromStmt.colFlake(0);
    fromStmt.reset();
    return row;
}

// The row a page is asked below to fill the hole just above `older`.
FlakeId DisChanBuffPriv::rowAboveHole(FlakeId older)
{
    const DisStretch::Stretch* st = stretchOf(qint64(older.value()));
    return rowFrom(st ? st->hi + 1 : qint64(older.value()) + 1);
}

// The end below a stored row: the lowest row above the nearest hole
// under it, the oldest row when none; null when everything below it is
// held from the beginning.
FlakeId DisChanBuffPriv::endBelow(FlakeId id)
{
    const DisStretch::Stretch* st = stretchOf(qint64(id.value()));
    // A row stored alone right above a stretch (the row a page was asked
    // below) ends where that stretch ends.
    if (!st)
        st = stretchOf(qint64(id.value()) - 1);
    if (!st)
        return id;
    if (st->reachesBeginning())
        return FlakeId();
    return rowFrom(st->lo);
}

bool DisChanBuffPriv::heldFromBeginning(const DisBuffItem& item)
{
    const FlakeId at = item.kind == DisBuffItem::Stored ? item.id : rowUnder(item);
    if (at.isNull()) {
        const QVector<DisStretch::Stretch>& all = stretches();
        return !all.isEmpty() && all.first().reachesBeginning();
    }
    const DisStretch::Stretch* st = stretchOf(qint64(at.value()));
    if (!st)
        st = stretchOf(qint64(at.value()) - 1);
    return st && st->reachesBeginning();
}

// The item before `item` as the walks left it, without reading: the
// check below runs apart from the turns' reads.
bool DisChanBuffPriv::knownBefore(const DisBuffItem& item, DisBuffItem* out)
{
    if (const DisBuffAdjacentItems* hit = itemCache.object(item)) {
        *out = hit->before;
        return true;
    }
    DisRunPlaces::Row r;
    if (item.kind != DisBuffItem::Stored)
        return false;
    const DisBuffItem copy = copyAbove(item.id, true);
    if (!copy.isNull()) {
        *out = copy;
        return true;
    }
    if (!runs.knownBefore(item.id, &r))
        return false;
    *out = r.id == FlakeId(0) ? DisBuffItem() : storedItem(r.id, r.author);
    return true;
}

// Stored arrivals told outside the known stretches are placed together,
// once a turn, with one read of the stretches for all of them. What the
// runs know below the lowest id whose holding changed stays true; what
// they know above it (a walk that met the arrivals first) goes. True
// when what is listed changed.
bool DisChanBuffPriv::settleArrivals()
{
    if (outside.isEmpty())
        return false;
    QVector<DisRunPlaces::Row> told;
    told.swap(outside);
    const bool known = stretchesKnown;
    const QVector<DisStretch::Stretch> was = held;
    stretchesKnown = false;
    const QVector<DisStretch::Stretch>& now = stretches();
    std::sort(told.begin(), told.end(),
        [](const DisRunPlaces::Row& a, const DisRunPlaces::Row& b) { return a.id < b.id; });
    // Without the stretches read before, the holes may have changed from
    // the lowest arrival up.
    const qint64 from = known ? firstChange(was, now) : qint64(told.first().id.value());
    // The holes changed from `from` up: what was derived across them
    // (what the runs or the listed groups hold there, the band of a
    // copy on its way, which reaches the newest row) is derived again;
    // so is that band when a row, shown or not, comes above the newest.
    bool shown = movesCopiesBand(told.last().id);
    if (from >= 0) {
        if (runs.holdsFrom(FlakeId(quint64(from)))) {
            runs.clear();
            shown = true;
        } else {
            shown = shown || !oldestPending().isNull() || listedFrom(FlakeId(quint64(from)));
        }
    }
    for (int i = 0; i < told.size(); ++i) {
        if (i > 0 && told[i].id == told[i - 1].id)
            continue;
        const FlakeId author = noteStored(told[i].id, told[i].author);
        shown = shown || (!author.isNull() && !DisChanBuffHooks::isUserIgnored(author));
    }
    if (shown)
        newGeneration();
    // Arrivals above every stretch held before them: the channel's
    // newest page joins them.
    if (known && (was.isEmpty() || qint64(told.last().id.value()) > was.last().hi))
        g_disClient->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(channel));
    return shown;
}

// Whether a stored row told now comes above the newest row a copy on its
// way was banded against.
bool DisChanBuffPriv::movesCopiesBand(FlakeId id)
{
    return newestRowKnown && newestRowId < id && !endCopy(false).isNull();
}

// The lowest id whose holding differs between two sets of stretches;
// -1 when they are the same.
qint64 DisChanBuffPriv::firstChange(const QVector<DisStretch::Stretch>& a, const QVector<DisStretch::Stretch>& b)
{
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        if (i >= a.size())
            return b[i].lo;
        if (i >= b.size())
            return a[i].lo;
        if (a[i].lo != b[i].lo)
            return qMin(a[i].lo, b[i].lo);
        if (a[i].hi != b[i].hi)
            return qMin(a[i].hi, b[i].hi) + 1;
    }
    return -1;
}

// One step of a statement: the row's (id, author), or false.
bool DisChanBuffPriv::stepRow(MoxStmt& st, FlakeId messageId, FlakeId* id, FlakeId* author)
{
    ++steps;
    st.bind(1, channel);
    if (messageId.isNull() == false)
        st.bind(2, messageId);
    const bool row = st.step();
    if (row) {
        *id = st.colFlake(0);
        *author = st.colFlake(1);
    }
    st.reset();
    return row && !id->isNull();
}

DisBuffItem DisChanBuffPriv::storedItem(FlakeId id, FlakeId author)
{
    DisBuffItem item;
    item.id = id;
    item.authorId = author;
    item.timeMs = qint64(id.toMSecsSinceEpoch_Discord());
    item.kind = DisBuffItem::Stored;
    return item;
}

// The shown stored neighbours of a shown stored message, from what the
// walks learned when they can.
DisBuffItem DisChanBuffPriv::storedBefore(const DisBuffItem& item)
{
    DisRunPlaces::Row r;
    if (runs.knownBefore(item.id, &r))
        return r.id == FlakeId(0) ? DisBuffItem() : storedItem(r.id, r.author);
    FlakeId id, author;
    if (!stepRow(prevStmt, item.id, &id, &author)) {
        runs.link(DisRunPlaces::Row{FlakeId(0), FlakeId()}, rowOf(item));
        return DisBuffItem();
    }
    if (!DisChanBuffHooks::isUserIgnored(author)) {
        runs.link(DisRunPlaces::Row{id, author}, rowOf(item));
        return storedItem(id, author);
    }
    // Rows by ignored authors above it: read over turns.
    int budget = allowance();
    if (!within(runs.linkPrevious(rowOf(item), &budget, reader)) || !runs.knownBefore(item.id, &r))
        return DisBuffItem();
    return r.id == FlakeId(0) ? DisBuffItem() : storedItem(r.id, r.author);
}

DisBuffItem DisChanBuffPriv::storedAfter(const DisBuffItem& item)
{
    newestRow(); // an end found before rows were stored above it goes
    DisRunPlaces::Row r;
    if (runs.knownAfter(item.id, &r))
        return storedItem(r.id, r.author);
    // No walk over a trailing stretch of ignored rows, nor over one a
    // layout walked already.
    if (runs.knownNewest(item.id))
        return DisBuffItem();
    const auto h = handovers.constFind(item.id);
    if (h != handovers.constEnd() && h->done) {
        if (!h->found.isNull())
            runs.link(rowOf(item), rowOf(h->found));
        return h->found;
    }
    FlakeId id, author;
    if (!stepRow(nextStmt, item.id, &id, &author))
        return DisBuffItem();
    DisBuffItem next = storedItem(id, author);
    // Rows by ignored authors below it: read over turns.
    if (DisChanBuffHooks::isUserIgnored(author)) {
        int budget = allowance();
        if (!within(handOver(item.id, &budget, &next)))
            return DisBuffItem();
    }
    if (!next.isNull())
        runs.link(rowOf(item), rowOf(next));
    return next;
}

DisBuffItem DisChanBuffPriv::pendingItem(FlakeId nonce, const DisPendingMsg& m)
{
    DisBuffItem item;
    item.id = nonce;
    item.authorId = m.userId;
    item.timeMs = m.created;
    item.kind = DisBuffItem::Pending;
    return item;
}

DisBuffItem DisChanBuffPriv::oldestPending()
{
    const auto& map = g_disClient->pendingMessages();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it->channelId == channel)
            return pendingItem(it.key(), *it);
    }
    return DisBuffItem();
}

// Where the channel's copies show this generation: one read for each row
// a passed copy shows above.
const DisChanBuffPriv::CopyPlaces& DisChanBuffPriv::copyPlaces()
{
    if (copies.known)
        return copies;
    copies = CopyPlaces();
    copies.known = true;
    const auto& map = g_disClient->pendingMessages();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it->channelId != channel)
            continue;
        FlakeId row = it->shownBefore;
        if (!row.isNull()) {
            auto a = copies.rowAuthor.constFind(row);
            if (a == copies.rowAuthor.constEnd()) {
                FlakeId stored, author;
                // Above a row no longer stored or hidden, it shows at the end.
                if (!stepRow(rowStmt, row, &stored, &author) || stored != row
                    || DisChanBuffHooks::isUserIgnored(author))
                    author = FlakeId();
                a = copies.rowAuthor.insert(row, author);
            }
            if (a->isNull())
                row = FlakeId();
        }
        if (row.isNull()) {
            copies.atEnd.append(it.key());
        } else {
            copies.above[row].append(it.key());
            copies.rowOfCopy.insert(it.key(), row);
        }
    }
    return copies;
}

FlakeId DisChanBuffPriv::rowUnder(const DisBuffItem& item)
{
    if (item.kind != DisBuffItem::Pending)
        return FlakeId();
    return copyPlaces().rowOfCopy.value(item.id);
}

DisBuffItem DisChanBuffPriv::copyAt(const QVector<FlakeId>& nonces, int i)
{
    if (i < 0 || i >= nonces.size())
        return DisBuffItem();
    const auto& map = g_disClient->pendingMessages();
    const auto it = map.constFind(nonces[i]);
    return it == map.constEnd() ? DisBuffItem() : pendingItem(it.key(), *it);
}

// The first or last copy shown just above a stored row; null when none
// is (a copy gone without a new generation leaves the rows joined).
DisBuffItem DisChanBuffPriv::copyAbove(FlakeId row, bool last)
{
    const CopyPlaces& placed = copyPlaces();
    const auto it = placed.above.constFind(row);
    if (it == placed.above.constEnd())
        return DisBuffItem();
    return copyAt(*it, last ? it->size() - 1 : 0);
}

// The oldest or newest copy shown at the end.
DisBuffItem DisChanBuffPriv::endCopy(bool newest)
{
    const QVector<FlakeId>& end = copyPlaces().atEnd;
    return copyAt(end, newest ? end.size() - 1 : 0);
}

// The oldest shown stored message, reading at most *budget rows: true
// once known. A leading stretch of ignored rows is read once.
bool DisChanBuffPriv::oldestStoredWithin(int* budget, DisBuffItem* out)
{
    *out = DisBuffItem();
    FlakeId id, author;
    if (!stepRow(oldestStmt, FlakeId(), &id, &author))
        return true;
    if (!DisChanBuffHooks::isUserIgnored(author)) {
        *out = storedItem(id, author);
        return true;
    }
    return handOver(id, budget, out);
}

DisBuffItem DisChanBuffPriv::oldestStored()
{
    int budget = allowance();
    DisBuffItem item;
    within(oldestStoredWithin(&budget, &item));
    return item;
}

// The newest shown stored message, reading at most *budget rows: true
// once known. A trailing stretch of ignored rows is read once.
bool DisChanBuffPriv::newestStoredWithin(int* budget, DisBuffItem* out)
{
    *out = DisBuffItem();
    FlakeId id, author;
    if (!stepRow(newestStmt, FlakeId(), &id, &author))
        return true;
    DisRunPlaces::Row r;
    if (!runs.newestShown(DisRunPlaces::Row{id, author}, budget, reader, &r))
        return false;
    if (r.id != FlakeId(0))
        *out = storedItem(r.id, r.author);
    return true;
}

DisBuffItem DisChanBuffPriv::newestStored()
{
    int budget = allowance();
    DisBuffItem item;
    within(newestStoredWithin(&budget, &item));
    return item;
}

DisBuffItem DisChanBuffPriv::oldestItem()
{
    if (channel.isNull())
        return DisBuffItem();
    if (!oldestKnown) {
        ShortScope s(this);
        oldest = oldestStored();
        if (s.failed())
            return DisBuffItem();
        const DisBuffItem copy = oldest.isNull() ? endCopy(false) : copyAbove(oldest.id, false);
        if (!copy.isNull())
            oldest = copy;
        oldestKnown = true;
    }
    return oldest;
}

DisBuffItem DisChanBuffPriv::newestItem()
{
    if (channel.isNull())
        return DisBuffItem();
    if (!newestKnown) {
        ShortScope s(this);
        newest = endCopy(true);
        if (newest.isNull())
            newest = newestStored();
        if (s.failed())
            return DisBuffItem();
        newestKnown = true;
    }
    return newest;
}

DisBuffAdjacentItems DisChanBuffPriv::adjacent(const DisBuffItem& item)
{
    if (DisBuffAdjacentItems* hit = itemCache.object(item))
        return *hit;
    ShortScope s(this);
    DisBuffAdjacentItems adj;
    if (item.isNull()) {
        return adj;
    } else if (item.kind == DisBuffItem::Stored) {
        adj.before = copyAbove(item.id, true);
        if (adj.before.isNull())
            adj.before = storedBefore(item);
        // Only the true end of the stored rows leads to the copies: a read
        // that stopped short knows nothing yet.
        ShortScope a(this);
        adj.after = storedAfter(item);
        const DisBuffItem copy = !adj.after.isNull() ? copyAbove(adj.after.id, false)
            : a.failed()                             ? DisBuffItem()
                                                     : endCopy(false);
        if (!copy.isNull())
            adj.after = copy;
    } else if (item.kind == DisBuffItem::Pending && g_disClient->pendingMessages().contains(item.id)) {
        // A copy made without a new generation: placed afresh with it.
        if (!copies.rowOfCopy.contains(item.id) && !copies.atEnd.contains(item.id))
            copies.known = false;
        const CopyPlaces& placed = copyPlaces();
        const FlakeId row = placed.rowOfCopy.value(item.id);
        if (row.isNull()) {
            const int i = placed.atEnd.indexOf(item.id);
            adj.before = i > 0 ? copyAt(placed.atEnd, i - 1) : newestStored();
            adj.after = copyAt(placed.atEnd, i + 1);
        } else {
            // Just above its row, after the copies typed before it.
            const QVector<FlakeId> above = placed.above.value(row);
            const int i = above.indexOf(item.id);
            const DisBuffItem under = storedItem(row, placed.rowAuthor.value(row));
            adj.before = i > 0 ? copyAt(above, i - 1) : storedBefore(under);
            adj.after = i + 1 < above.size() ? copyAt(above, i + 1) : under;
        }
    }
    if (!s.failed())
        itemCache.insert(item, adj, 1);
    return adj;
}

bool DisChanBuffPriv::close(const DisBuffItem& a, const DisBuffItem& b)
{
    if (b.isNull() || b.authorId != a.authorId || qAbs(b.timeMs - a.timeMs) > DisChanBuff::GroupGapMs)
        return false;
    // A copy shown above a later row stands alone: the runs of the stored
    // rows around it are counted without it.
    if (!rowUnder(a).isNull() || !rowUnder(b).isNull())
        return false;
    // Never across a hole.
    return !holeBetween(a, b);
}

void DisChanBuffPriv::rememberPlace(const DisBuffItem& item, int place)
{
    if (item.kind == DisBuffItem::Stored)
        runs.remember(rowOf(item), place);
    else
        pendingPlaces.insert(item.id, place);
}

// The item's place in its run of close messages by one author, counted
// from the run's oldest message. Places are remembered so that the next
// span of a long run needs no new walk to the run's start.
int DisChanBuffPriv::placeInRun(const DisBuffItem& item)
{
    if (item.kind == DisBuffItem::Stored) {
        int budget = allowance();
        within(runs.resolve(rowOf(item), &budget, reader));
        const int* known = runs.place(item.id);
        return known ? *known : 0;
    }
    auto known = pendingPlaces.constFind(item.id);
    if (known != pendingPlaces.constEnd())
        return *known;
    // Pending messages come last and live in memory.
    ShortScope s(this);
    QVector<DisBuffItem> chain{item};
    DisBuffItem cur = item;
    int startPlace = 0;
    for (;;) {
        const DisBuffItem prev = adjacent(cur).before;
        if (!close(cur, prev))
            break;
        if (prev.kind == DisBuffItem::Stored) {
            startPlace = placeInRun(prev) + 1;
            break;
        }
        auto p = pendingPlaces.constFind(prev.id);
        if (p != pendingPlaces.constEnd()) {
            startPlace = *p + 1;
            break;
        }
        chain.append(prev);
        cur = prev;
    }
    if (s.failed())
        return 0;
    for (int i = 0; i < chain.size(); ++i)
        rememberPlace(chain[chain.size() - 1 - i], startPlace + i);
    return startPlace + chain.size() - 1;
}

DisBuffSpan DisChanBuffPriv::spanOf(const DisBuffItem& item)
{
    DisBuffSpan span{item, item};
    if (item.isNull())
        return span;
    const int place = placeInRun(item);
    for (int k = place % DisChanBuff::MaxGroupMessages; k > 0; --k) {
        const DisBuffItem prev = adjacent(span.first).before;
        if (!close(span.first, prev))
            break;
        span.first = prev;
    }
    int lastPlace = place;
    const int end = (place / DisChanBuff::MaxGroupMessages + 1) * DisChanBuff::MaxGroupMessages - 1;
    while (lastPlace < end) {
        const DisBuffItem next = adjacent(span.last).after;
        if (!close(span.last, next))
            break;
        span.last = next;
        rememberPlace(next, ++lastPlace);
    }
    return span;
}

DisBuffAdjacentSpans DisChanBuffPriv::adjacentSpans(const DisBuffSpan& span)
{
    if (DisBuffAdjacentSpans* hit = spanCache.object(span))
        return *hit;
    ShortScope s(this);
    DisBuffAdjacentSpans adj;
    const DisBuffItem before = adjacent(span.first).before;
    if (!before.isNull())
        adj.before = spanOf(before);
    const DisBuffItem after = adjacent(span.last).after;
    if (!after.isNull())
        adj.after = spanOf(after);
    if (!s.failed())
        spanCache.insert(span, adj, 1);
    return adj;
}

DisBuffSpan DisChanBuffPriv::newestSpan()
{
    return endSpan(&DisChanBuffPriv::newestItem, &newestSpanKnown, &newestSpanValue);
}

DisBuffSpan DisChanBuffPriv::oldestSpan()
{
    return endSpan(&DisChanBuffPriv::oldestItem, &oldestSpanKnown, &oldestSpanValue);
}

// An end's span, kept for the generation once every read it needs is done.
DisBuffSpan DisChanBuffPriv::endSpan(DisBuffItem (DisChanBuffPriv::*end)(), bool* known, DisBuffSpan* value)
{
    if (!*known) {
        ShortScope s(this);
        *value = spanOf((this->*end)());
        if (s.failed())
            return DisBuffSpan();
        *known = true;
    }
    return *value;
}

// The messages shown may have changed: every group is derived again
// before the view walks from it.
void DisChanBuffPriv::newGeneration()
{
    ++gen;
    oldestKnown = newestKnown = oldestSpanKnown = newestSpanKnown = newestRowKnown = false;
    itemCache.clear();
    spanCache.clear();
    pendingPlaces.clear();
    copies = CopyPlaces();
}

// A change not told message by message: nothing known about the store
// is kept.
void DisChanBuffPriv::forgetStoreReads()
{
    newGeneration();
    runs.clear();
    handovers.clear();
    storedRows.clear();
    outside.clear();
    askedNear.clear();
    stretchesKnown = false;
}

// A stored row was added or changed: its author, null when the row is
// not stored.
FlakeId DisChanBuffPriv::noteStored(FlakeId id, FlakeId author)
{
    if (author.isNull()) {
        FlakeId stored;
        if (!stepRow(rowStmt, id, &stored, &author) || stored != id)
            return FlakeId();
    }
    const bool ignored = DisChanBuffHooks::isUserIgnored(author);
    runs.noteArrival(DisRunPlaces::Row{id, author}, ignored);
    if (!ignored && !handovers.isEmpty())
        dropHandoversAcross(id);
    return author;
}

bool DisChanBuffPriv::handOver(FlakeId from, int* budget, DisBuffItem* out)
{
    newestRow(); // an end found before rows were stored above it goes
    Handover& h = handovers[from];
    if (h.cursor.isNull())
        h.cursor = from;
    // A walk from lower down that already went past where this one is
    // read only hidden rows between: go on from the furthest of them,
    // so that groups handed over together read the rows once.
    for (auto it = handovers.constBegin(); !h.done && it != handovers.constEnd(); ++it) {
        if (it.key() < h.cursor && (h.cursor < it->cursor || (it->done && it->found.isNull()))) {
            h.cursor = it->cursor;
            h.found = it->found;
            h.done = it->done;
        }
    }
    // Past the newest shown row, nothing shown follows.
    DisRunPlaces::Row last;
    if (!h.done && runs.knownLastShown(&last) && last.id < h.cursor)
        h.done = true;
    while (!h.done) {
        if (*budget <= 0)
            return false;
        --*budget;
        FlakeId id, author;
        if (!stepRow(nextStmt, h.cursor, &id, &author)) {
            h.done = true;
            break;
        }
        h.cursor = id;
        if (!DisChanBuffHooks::isUserIgnored(author)) {
            h.found = storedItem(id, author);
            h.done = true;
            break;
        }
        // Another group's walk from this hidden row: go on from where it is.
        const auto other = handovers.constFind(id);
        if (other != handovers.constEnd()) {
            h.cursor = other->cursor;
            h.found = other->found;
            h.done = other->done;
        }
    }
    *out = h.found;
    return true;
}

void DisChanBuffPriv::dropHandoversAcross(FlakeId id)
{
    for (auto it = handovers.begin(); it != handovers.end();) {
        const bool across = it.key() < id && (!(it->cursor < id) || (it->done && it->found.isNull()));
        if (across)
            it = handovers.erase(it);
        else
            ++it;
    }
}

// A row stays stored, inside the listed stretch, until the store or
// the stretch is read afresh (forgetStoreReads()): one found is not looked up
// again before that.
bool DisChanBuffPriv::stillStored(FlakeId id)
{
    if (storedRows.contains(id))
        return true;
    FlakeId stored, author;
    if (!stepRow(rowStmt, id, &stored, &author) || stored != id)
        return false;
    if (storedRows.size() >= StoredRowsKept)
        storedRows.clear();
    storedRows.insert(id);
    return true;
}
