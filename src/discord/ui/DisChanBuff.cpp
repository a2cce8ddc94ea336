#include "discord/ui/DisChanBuff.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/BuffMidScrollHandler.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisRunPlaces.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>

namespace {
bool ignoredByManager(FlakeId user)
{
    return g_disManager && g_disManager->isUserMuted(user);
}
constexpr int AdjacencyCacheSize = 300;
constexpr int NearEndCheckMs = 300;
constexpr int CopyIconShape = 32;
constexpr int StoredRowsKept = 4096;

QString tr(const char* text)
{
    return QCoreApplication::translate("DisChanBuff", text);
}
}

namespace DisChanBuffHooks {
bool (*isUserIgnored)(FlakeId user) = ignoredByManager;
}

class DisChanBuffPriv {
public:
    explicit DisChanBuffPriv(DisChanBuff* q)
        : q(q),
          runs(
              DisChanBuff::GroupGapMs, [](FlakeId author) { return DisChanBuffHooks::isUserIgnored(author); },
              [this](FlakeId older, FlakeId newer) { return holeBetween(older, newer); }),
          reader(this)
    {
    }

    // What the log holds, and what invalidates it:
    //  - groupList: the groups handed to the view, each with the generation
    //    it was last derived in. The generation moves on with every change
    //    to the messages shown (an arrival, a pending send added or taken
    //    away, a page of history, the ignore list); a group of an older one
    //    is derived again from its first message and compared message by
    //    message before the view walks from it (syncListed), and the view
    //    only ever gets groups of the current generation (groupWidgetFor).
    //  - itemCache, spanCache, the oldest, newest and newest-row memos and the
    //    pending places: dropped with every generation (changed()).
    //  - runs, the places of stored messages in their runs and the shown
    //    neighbours learned on the way: kept across arrivals, each of which
    //    forgets only what it moves (noteArrival); cleared by a page of
    //    history, pinned messages or the ignore list (invalidate()).
    // Layouts caused by changes run once per turn of the event loop, and
    // only once the places they need are known: walking to them is bounded
    // per turn (layOutForTurn). The view's own walk in such a layout reads
    // within the same allowance; one that runs short shows nothing new until
    // a later turn completes it (settleLayout). A layout after a change keeps
    // the message read where it was (Reading).

    struct Context {
        int kind = 0; // 0 not set, 1 guild text channel, 2 private channel
        FlakeId channelId;
        FlakeId guildId;
    };

    // The store read backwards for the run places.
    struct BackReader : DisRunPlaces::Reader {
        explicit BackReader(DisChanBuffPriv* d) : d(d) {}
        void begin(FlakeId before) override
        {
            d->runBackStmt.bind(1, d->channel);
            d->runBackStmt.bind(2, before);
        }
        bool next(DisRunPlaces::Row* row) override
        {
            ++d->steps;
            if (!d->runBackStmt.step())
                return false;
            row->id = d->runBackStmt.colFlake(0);
            row->author = d->runBackStmt.colFlake(1);
            return !row->id.isNull();
        }
        void end() override { d->runBackStmt.reset(); }
        DisChanBuffPriv* d;
    };

    // What is listed: every stored row of the channel, and the holes
    // between them: ids that no stretch of the store holds. The stretches
    // are read once and again after a page of history, a reset, and
    // arrivals outside them (each extends the live stretch); they are kept
    // merged, neighbours joined, in ascending order.
    const QVector<DisStretch::Stretch>& stretches()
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
    const DisStretch::Stretch* stretchOf(qint64 id)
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
    bool inNewestStretch(FlakeId id)
    {
        const QVector<DisStretch::Stretch>& all = stretches();
        return !all.isEmpty() && all.last().contains(id);
    }

    // Whether some id strictly between the two lies in no stretch.
    bool holeBetween(FlakeId older, FlakeId newer)
    {
        const qint64 lo = qint64(older.value()) + 1, hi = qint64(newer.value()) - 1;
        if (hi < lo)
            return false;
        const DisStretch::Stretch* st = stretchOf(lo);
        return !st || st->hi < hi;
    }

    // The newest stored row of the channel, whoever wrote it; null when none.
    FlakeId newestRow()
    {
        if (!newestRowKnown) {
            newestRowId = FlakeId();
            FlakeId id, author;
            if (stepRow(newestStmt, FlakeId(), &id, &author))
                newestRowId = id;
            newestRowKnown = true;
        }
        return newestRowId;
    }

    // Whether a hole lies between two neighbouring items: for a pending
    // newer one, up to the newest stored row.
    bool holeBetween(const DisBuffItem& a, const DisBuffItem& b)
    {
        if (a.isNull() || b.isNull())
            return false;
        const bool aFirst = b.kind == DisBuffItem::Pending || (a.kind == DisBuffItem::Stored && a.id < b.id);
        const DisBuffItem& older = aFirst ? a : b;
        const DisBuffItem& newer = aFirst ? b : a;
        if (older.kind != DisBuffItem::Stored)
            return false;
        if (newer.kind == DisBuffItem::Stored)
            return holeBetween(older.id, newer.id);
        const FlakeId top = newestRow();
        return !top.isNull() && older.id < top && holeBetween(older.id, FlakeId(top.value() + 1));
    }

    // The lowest stored row at or above an id, whoever wrote it; null when
    // none.
    FlakeId rowFrom(qint64 id)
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
    FlakeId rowAboveHole(FlakeId older)
    {
        const DisStretch::Stretch* st = stretchOf(qint64(older.value()));
        return rowFrom(st ? st->hi + 1 : qint64(older.value()) + 1);
    }

    // The end below a stored row: the lowest row above the nearest hole
    // under it, the oldest row when none; null when everything below it is
    // held from the beginning.
    FlakeId endBelow(FlakeId id)
    {
        const DisStretch::Stretch* st = stretchOf(qint64(id.value()));
        if (!st)
            return id;
        if (st->reachesBeginning())
            return FlakeId();
        return rowFrom(st->lo);
    }

    // The item before `item` as the walks left it, without reading: the
    // check below runs apart from the turns' reads.
    bool knownBefore(const DisBuffItem& item, DisBuffItem* out)
    {
        if (const DisBuffAdjacentItems* hit = itemCache.object(item)) {
            *out = hit->before;
            return true;
        }
        DisRunPlaces::Row r;
        if (item.kind != DisBuffItem::Stored || !runs.knownBefore(item.id, &r))
            return false;
        *out = r.id == FlakeId(0) ? DisBuffItem() : storedItem(r.id, r.author);
        return true;
    }

    // The rows pages are asked below now: the hole of every band in the
    // view, and the end below the oldest message shown once the reader is
    // within fifty rows of it.
    QVector<FlakeId> nearEnds()
    {
        QVector<FlakeId> out;
        DisBuffItem oldestShown;
        QVector<FlakeId> shown;
        for (int i = 0; i < view->count(); ++i) {
            auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
            const int g = groupIndexOf(w);
            if (g < 0)
                continue;
            DisBuffItem before;
            if (w->showsGapAbove() && knownBefore(groupList[g].first.first, &before)) {
                const FlakeId row = before.kind == DisBuffItem::Stored ? rowAboveHole(before.id) : FlakeId();
                if (!row.isNull() && !out.contains(row))
                    out.append(row);
            }
            for (const auto& entry : w->contents) {
                if (entry.first.kind != DisBuffItem::Stored)
                    continue;
                QWidget* content = entry.second;
                if (content->mapTo(view, QPoint(0, content->height() - 1)).y() < 0)
                    continue;
                shown.append(entry.first.id);
                if (oldestShown.isNull() || entry.first.id < oldestShown.id)
                    oldestShown = entry.first;
            }
        }
        if (oldestShown.isNull())
            return out;
        const FlakeId end = endBelow(oldestShown.id);
        if (end.isNull() || out.contains(end))
            return out;
        ++steps;
        nearHoleStmt.bind(1, channel);
        nearHoleStmt.bind(2, end);
        const FlakeId nearing = nearHoleStmt.step() ? nearHoleStmt.colFlake(0) : FlakeId();
        nearHoleStmt.reset();
        for (FlakeId id : qAsConst(shown)) {
            if (!(id < end) && !(nearing < id)) {
                out.append(end);
                break;
            }
        }
        return out;
    }

    // Stored arrivals told outside the known stretches are placed together,
    // once a turn, with one read of the stretches for all of them. What the
    // runs know below the lowest id whose holding changed stays true; what
    // they know above it (a walk that met the arrivals first) goes. True
    // when what is listed changed.
    bool settleArrivals()
    {
        if (outside.isEmpty())
            return false;
        QVector<DisRunPlaces::Row> told;
        told.swap(outside);
        if (!stretchesKnown)
            return false; // nothing known to keep: read afresh when needed
        const QVector<DisStretch::Stretch> was = held;
        stretchesKnown = false;
        const QVector<DisStretch::Stretch>& now = stretches();
        std::sort(told.begin(), told.end(),
            [](const DisRunPlaces::Row& a, const DisRunPlaces::Row& b) { return a.id < b.id; });
        const qint64 from = firstChange(was, now);
        // The holes changed from `from` up: what was derived across them
        // (what the runs or the listed groups hold there, the band of a
        // copy on its way, which reaches the newest row) is derived again.
        bool shown = false;
        if (from >= 0) {
            if (runs.holdsFrom(FlakeId(quint64(from)))) {
                runs.clear();
                shown = true;
            } else {
                shown = !oldestPending().isNull() || listedFrom(FlakeId(quint64(from)));
            }
        }
        for (int i = 0; i < told.size(); ++i) {
            if (i > 0 && told[i].id == told[i - 1].id)
                continue;
            const FlakeId author = noteStored(told[i].id, told[i].author);
            shown = shown || (!author.isNull() && !DisChanBuffHooks::isUserIgnored(author));
        }
        if (shown)
            changed();
        // Arrivals above every stretch held before them: the channel's
        // newest page joins them.
        if (!told.isEmpty() && (was.isEmpty() || qint64(told.last().id.value()) > was.last().hi)
            && !g_disClient->channelsWithFetchedHistory().contains(channel))
            g_disClient->fetchRecentHistoryForChannel(channel);
        return shown;
    }

    // The lowest id whose holding differs between two sets of stretches;
    // -1 when they are the same.
    static qint64 firstChange(const QVector<DisStretch::Stretch>& a, const QVector<DisStretch::Stretch>& b)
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

    // Arrivals outside the known stretches are settled at once for the
    // first of a turn, and with the next turn for the rest; the view is laid
    // out only when what is listed changed.
    void queueSettle()
    {
        if (laidOutThisTurn)
            return;
        openTurn();
        if (settleArrivals())
            layOutForTurn();
    }

    // One step of a statement: the row's (id, author), or false.
    bool stepRow(MoxStmt& st, FlakeId messageId, FlakeId* id, FlakeId* author)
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

    static DisBuffItem storedItem(FlakeId id, FlakeId author)
    {
        DisBuffItem item;
        item.id = id;
        item.authorId = author;
        item.timeMs = qint64(id.toMSecsSinceEpoch_Discord());
        item.kind = DisBuffItem::Stored;
        return item;
    }

    static DisRunPlaces::Row rowOf(const DisBuffItem& item) { return DisRunPlaces::Row{item.id, item.authorId}; }

    // The shown stored neighbours of a shown stored message, from what the
    // walks learned when they can.
    DisBuffItem storedBefore(const DisBuffItem& item)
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

    DisBuffItem storedAfter(const DisBuffItem& item)
    {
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

    DisBuffItem pendingItem(FlakeId nonce, const DisPendingMsg& m)
    {
        DisBuffItem item;
        item.id = nonce;
        item.authorId = m.userId;
        item.timeMs = m.created;
        item.kind = DisBuffItem::Pending;
        return item;
    }

    DisBuffItem oldestPending()
    {
        const auto& map = g_disClient->pendingMessages_hack();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it->channelId == channel)
                return pendingItem(it.key(), *it);
        }
        return DisBuffItem();
    }

    DisBuffItem newestPending()
    {
        const auto& map = g_disClient->pendingMessages_hack();
        for (auto it = map.constEnd(); it != map.constBegin();) {
            --it;
            if (it->channelId == channel)
                return pendingItem(it.key(), *it);
        }
        return DisBuffItem();
    }

    // The oldest shown stored message, reading at most *budget rows: true
    // once known. A leading stretch of ignored rows is read once.
    bool oldestStoredWithin(int* budget, DisBuffItem* out)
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

    DisBuffItem oldestStored()
    {
        int budget = allowance();
        DisBuffItem item;
        within(oldestStoredWithin(&budget, &item));
        return item;
    }

    // The newest shown stored message, reading at most *budget rows: true
    // once known. A trailing stretch of ignored rows is read once.
    bool newestStoredWithin(int* budget, DisBuffItem* out)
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

    DisBuffItem newestStored()
    {
        int budget = allowance();
        DisBuffItem item;
        within(newestStoredWithin(&budget, &item));
        return item;
    }

    DisBuffItem oldestItem()
    {
        if (channel.isNull())
            return DisBuffItem();
        if (!oldestKnown) {
            ShortScope s(this);
            oldest = oldestStored();
            if (s.failed())
                return DisBuffItem();
            if (oldest.isNull())
                oldest = oldestPending();
            oldestKnown = true;
        }
        return oldest;
    }

    DisBuffItem newestItem()
    {
        if (channel.isNull())
            return DisBuffItem();
        if (!newestKnown) {
            ShortScope s(this);
            newest = newestPending();
            if (newest.isNull())
                newest = newestStored();
            if (s.failed())
                return DisBuffItem();
            newestKnown = true;
        }
        return newest;
    }

    DisBuffAdjacentItems adjacent(const DisBuffItem& item)
    {
        if (DisBuffAdjacentItems* hit = itemCache.object(item))
            return *hit;
        ShortScope s(this);
        DisBuffAdjacentItems adj;
        if (item.isNull()) {
            return adj;
        } else if (item.kind == DisBuffItem::Stored) {
            adj.before = storedBefore(item);
            adj.after = storedAfter(item);
            if (adj.after.isNull())
                adj.after = oldestPending();
        } else if (item.kind == DisBuffItem::Pending) {
            const auto& map = g_disClient->pendingMessages_hack();
            auto it = map.constFind(item.id);
            if (it != map.constEnd()) {
                for (auto b = it; b != map.constBegin();) {
                    --b;
                    if (b->channelId == channel) {
                        adj.before = pendingItem(b.key(), *b);
                        break;
                    }
                }
                if (adj.before.isNull())
                    adj.before = newestStored();
                for (auto a = it + 1; a != map.constEnd(); ++a) {
                    if (a->channelId == channel) {
                        adj.after = pendingItem(a.key(), *a);
                        break;
                    }
                }
            }
        }
        if (!s.failed())
            itemCache.insert(item, adj, 1);
        return adj;
    }

    bool close(const DisBuffItem& a, const DisBuffItem& b)
    {
        if (b.isNull() || b.authorId != a.authorId || qAbs(b.timeMs - a.timeMs) > DisChanBuff::GroupGapMs)
            return false;
        // Never across a hole.
        return !holeBetween(a, b);
    }

    void rememberPlace(const DisBuffItem& item, int place)
    {
        if (item.kind == DisBuffItem::Stored)
            runs.remember(rowOf(item), place);
        else
            pendingPlaces.insert(item.id, place);
    }

    // The item's place in its run of close messages by one author, counted
    // from the run's oldest message. Places are remembered so that the next
    // span of a long run needs no new walk to the run's start.
    int placeInRun(const DisBuffItem& item)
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

    DisBuffSpan spanOf(const DisBuffItem& item)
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

    DisBuffAdjacentSpans adjacentSpans(const DisBuffSpan& span)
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

    DisBuffSpan newestSpan()
    {
        if (!newestSpanKnown) {
            ShortScope s(this);
            newestSpanValue = spanOf(newestItem());
            if (s.failed())
                return DisBuffSpan();
            newestSpanKnown = true;
        }
        return newestSpanValue;
    }

    DisBuffSpan oldestSpan()
    {
        if (!oldestSpanKnown) {
            ShortScope s(this);
            oldestSpanValue = spanOf(oldestItem());
            if (s.failed())
                return DisBuffSpan();
            oldestSpanKnown = true;
        }
        return oldestSpanValue;
    }

    // The messages shown may have changed: every group is derived again
    // before the view walks from it.
    void changed()
    {
        ++gen;
        oldestKnown = newestKnown = oldestSpanKnown = newestSpanKnown = newestRowKnown = false;
        itemCache.clear();
        spanCache.clear();
        pendingPlaces.clear();
    }

    // A change not told message by message: nothing known about the store
    // is kept.
    void invalidate()
    {
        changed();
        runs.clear();
        handovers.clear();
        storedRows.clear();
        outside.clear();
        askedNear.clear();
        stretchesKnown = false;
    }

    // A stored row was added or changed: its author, null when the row is
    // not stored.
    FlakeId noteStored(FlakeId id, FlakeId author)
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

    // A listed group whose first message is no longer shown (its author
    // ignored, its row gone) hands over to the next shown message. The walk
    // over hidden rows to it is kept between turns, until a shown message
    // comes within what it read.
    struct Handover {
        FlakeId cursor;
        DisBuffItem found;
        bool done = false;
    };

    bool handOver(FlakeId from, int* budget, DisBuffItem* out)
    {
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

    void dropHandoversAcross(FlakeId id)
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
    // the stretch is read afresh (invalidate()): one found is not looked up
    // again before that.
    bool stillStored(FlakeId id)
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

    // Messages that arrive together are placed and laid out together: the
    // view is laid out at once for the first change of a turn of the event
    // loop and once more on the next turn for all that came after it, however
    // many they were.
    void queueRelayout()
    {
        if (laidOutThisTurn) {
            relayoutWanted = true;
            return;
        }
        layOutForTurn();
    }

    // Opens this turn's allowance of rows, once a turn.
    void openTurn()
    {
        if (laidOutThisTurn)
            return;
        laidOutThisTurn = true;
        turnStart = steps;
        QMetaObject::invokeMethod(
            q, [this] { nextTurn(); }, Qt::QueuedConnection);
    }

    void layOutForTurn()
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

    void nextTurn()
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
    int allowance() const
    {
        if (!budgeted)
            return std::numeric_limits<int>::max();
        return int(qBound<qint64>(0, turnStart + DisChanBuff::PlacesCountedPerTurn - steps, 1 << 30));
    }

    // A read that stopped short of its end marks what used it as unknown.
    bool within(bool done)
    {
        if (!done)
            shortOfSteps = true;
        return done;
    }

    // Whether reads in this scope stopped short; afterwards, the outer
    // scope learns it too.
    struct ShortScope {
        explicit ShortScope(DisChanBuffPriv* d) : d(d), was(d->shortOfSteps) { d->shortOfSteps = false; }
        ~ShortScope() { d->shortOfSteps = d->shortOfSteps || was; }
        bool failed() const { return d->shortOfSteps; }
        DisChanBuffPriv* d;
        bool was;
    };

    // After a layout owed to a change: one that stopped short shows nothing
    // until the next turn completes it.
    void settleLayout()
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
    bool placeForLayout()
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
    bool walkBelow(DisBuffItem x, int* budget)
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
    bool placeAbove(const DisBuffItem& item, int groups, int* budget)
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

    int groupIndexOf(const QWidget* w) const
    {
        for (int i = 0; i < groupList.size(); ++i) {
            if (groupList[i].second == w)
                return i;
        }
        return -1;
    }

    bool isCurrent(const QWidget* w) const
    {
        const int i = groupIndexOf(w);
        return i >= 0 && groupGen[i] == gen;
    }

    static bool sameItem(const DisBuffItem& a, const DisBuffItem& b) { return a.id == b.id && a.kind == b.kind; }

    // The listed group of this generation that starts where `span` does.
    DisBuffGroupWidget* listedFor(const DisBuffSpan& span) const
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
    QVector<DisBuffItem> itemsOf(const DisBuffSpan& span)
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
    void fillGroup(DisBuffGroupWidget* w, const DisBuffSpan& span, bool keepShown = false)
    {
        // The rows of a group laid out are read whatever this turn's reads.
        const QVector<DisBuffItem> items = [&] {
            QScopedValueRollback<bool> whole(budgeted, false);
            return itemsOf(span);
        }();
        // A group above a hole tells that messages are missing. The walk
        // to the item before (over hidden rows) keeps to the turn's reads:
        // one that runs short leaves the layout to a later turn.
        bool gapAbove = false;
        {
            ShortScope s(this);
            const DisBuffItem before = adjacent(span.first).before;
            gapAbove = !s.failed() && holeBetween(before, span.first);
        }
        if (keepShown && size_t(items.size()) == w->contents.size() && w->showsGapAbove() == gapAbove) {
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
        params.gapAbove = gapAbove;
        if (span.first.kind == DisBuffItem::Stored) {
            params.timeMs = qint64(span.first.id.toMSecsSinceEpoch_Discord());
        } else if (span.first.kind == DisBuffItem::Pending) {
            const auto& map = g_disClient->pendingMessages_hack();
            auto it = map.constFind(span.first.id);
            params.timeMs = it == map.constEnd() ? 0 : it->created;
        }
        w->setFramingContent(params);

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

    void setGroup(int i, const DisBuffSpan& span)
    {
        fillGroup(groupList[i].second, span, true);
        groupList[i].first = span;
        groupGen[i] = gen;
    }

    // Where a listed group's first message now belongs; a message no longer
    // shown hands over to its nearest shown neighbour.
    DisBuffItem currentItem(const DisBuffItem& old)
    {
        if (old.kind == DisBuffItem::Pending) {
            if (g_disClient->pendingMessages_hack().contains(old.id))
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
    void syncListed()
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
    DisBuffGroupWidget* groupWidgetFor(const DisBuffSpan& span)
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

    // Where the reader reads, taken before the groups on screen are derived
    // again: the first message of the second group and its height in the
    // view. The layout that follows keeps that message (or the next one
    // shown) where it was, as a log opened there would show it.
    struct Reading {
        DisBuffItem item;
        int y = 0;
        bool set = false;
    };

    // Taken as the last layout left it: heights that changed since (an
    // edit, a reaction, a delete, an image or a preview that came) do not
    // move it.
    void noteReading()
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
    void noteSeen()
    {
        seen = Reading();
        if (!stuckToEnd && !shortOfSteps && !reading.set && view->count() > 0)
            seen = measureReading();
    }

    Reading measureReading() const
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
    bool layOutFromReading(int delta)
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
    bool scrollFromSeen(int delta)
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
    void keepEndsInView()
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

    void pinNewest()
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

    void setStuck(bool stuck)
    {
        stuckToEnd = stuck;
        lockButton->setEnabled(!stuck);
    }

    void computeContext()
    {
        const DisChannelType type = DisCache::channelType(channel);
        if (type == DisChannelType::PrivateOneToOne || type == DisChannelType::PrivateGroup) {
            context = {2, channel, FlakeId()};
        } else if (type == DisChannelType::GuildText) {
            const FlakeId guild = DisCache::guildIdOfChannel(channel);
            if (!guild.isNull())
                context = {1, channel, guild};
        }
    }

    void refreshWhere(const std::function<bool(const DisBuffItem&)>& match, bool* any)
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

    void invalidateAndRelayout()
    {
        invalidate();
        queueRelayout();
    }

    void updateListedIds()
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
    bool listedFrom(FlakeId id)
    {
        updateListedIds();
        for (const FlakeId listed : qAsConst(listedIds)) {
            if (!(listed < id) && !listedPending.contains(listed))
                return true;
        }
        return false;
    }

    // Whether some listed group shows the item with this id.
    bool isListed(FlakeId id)
    {
        updateListedIds();
        return listedIds.contains(id);
    }

    // Whether a listed pending message is no longer pending: sent (its echo
    // stored), cancelled or resent.
    bool listedPendingGone()
    {
        updateListedIds();
        const auto& map = g_disClient->pendingMessages_hack();
        for (const FlakeId id : qAsConst(listedPending)) {
            if (!map.contains(id))
                return true;
        }
        return false;
    }

    DisBuffMsgContentWidget* firstListedContent(FlakeId id) const
    {
        for (const auto& g : groupList) {
            for (const auto& entry : g.second->contents) {
                if (entry.first.id == id)
                    return entry.second;
            }
        }
        return nullptr;
    }

    void setHighlightFromUser(const DisChanBuffHighlight& h)
    {
        q->setHighlightedMessage(h);
        emit q->selectionChangedByInteraction(h.messageId);
    }

    void execPendingMenu(FlakeId nonce, const QPoint& pos)
    {
        std::unique_ptr<QMenu> menu(new QMenu);
        QAction* cancel = menu->addAction(tr("Cancel"));
        QAction* resend = menu->addAction(tr("Resend"));
        // While the message may still arrive, cancelling would hide it and a
        // second send would post it twice. The client checks again when
        // either is chosen: the send may have moved on meanwhile.
        const auto& map = g_disClient->pendingMessages_hack();
        const auto it = map.constFind(nonce);
        cancel->setEnabled(it != map.constEnd() && disPendingMayCancel(*it));
        resend->setEnabled(it != map.constEnd() && disPendingMayResend(*it));
        QObject::connect(cancel, &QAction::triggered, cancel, [nonce] { g_disClient->cancelPendingMessage(nonce); });
        QPointer<DisChanBuff> buff(q);
        QObject::connect(resend, &QAction::triggered, resend, [nonce, buff] {
            QString problem;
            if (g_disClient->resendPendingMessage(nonce, &problem).isNull() && !problem.isEmpty())
                QMessageBox::warning(buff, tr("Resend"), problem);
        });
        menu->exec(pos);
    }

    void copySelected()
    {
        const QString text = q->selectedPlainText();
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    }

    DisChanBuff* q;
    DisRunPlaces runs;
    BackReader reader;
    FlakeId channel;
    Context context;
    DisChanBuffHighlight highlight;
    QVector<std::pair<DisBuffSpan, DisBuffGroupWidget*>> groupList;
    QVector<quint64> groupGen; // beside groupList: the generation each was derived in
    quint64 gen = 1;
    quint64 syncedGen = 0;
    DisBuffItem oldest, newest;
    DisBuffSpan oldestSpanValue, newestSpanValue;
    bool oldestKnown = false, newestKnown = false, oldestSpanKnown = false, newestSpanKnown = false;
    MoxKVCache<DisBuffItem, DisBuffAdjacentItems> itemCache;
    MoxKVCache<DisBuffSpan, DisBuffAdjacentSpans> spanCache;
    QHash<FlakeId, int> pendingPlaces;
    QHash<FlakeId, Handover> handovers;
    QSet<FlakeId> storedRows;
    Reading reading;
    Reading seen;
    bool relayoutWanted = false;
    bool laidOutThisTurn = false;
    bool budgeted = false;
    bool shortOfSteps = false;
    qint64 turnStart = 0;
    QSet<FlakeId> listedIds;
    QSet<FlakeId> listedPending;
    bool listedDirty = true;
    MoxStmt prevStmt, nextStmt, oldestStmt, newestStmt, runBackStmt, rowStmt, stretchStmt, fromStmt, nearHoleStmt;
    QVector<DisStretch::Stretch> held; // the stretches, merged
    bool stretchesKnown = false;
    FlakeId newestRowId;
    bool newestRowKnown = false;
    QVector<DisRunPlaces::Row> outside; // stored arrivals told outside the known stretches, not yet placed
    QSet<FlakeId> askedNear;            // the rows pages were asked below this approach
    QTimer* checkTimer = nullptr;
    DisBuffWidgetsManager* pool = nullptr;
    DuzView* view = nullptr;
    DuzDragDial* dial = nullptr;
    DuzLockButton* lockButton = nullptr;
    bool stuckToEnd = true;
    bool textSelection = false;
    qint64 steps = 0;
    qint64 fills = 0;
    QAction* copyAction = nullptr;
    BuffMidScrollHandler* midScroll = nullptr;
};

DisChanBuff::DisChanBuff(QWidget* parent) : QWidget(parent), d(new DisChanBuffPriv(this))
{
    d->itemCache.setMaxAndReserveCount(AdjacencyCacheSize);
    d->spanCache.setMaxAndReserveCount(AdjacencyCacheSize);
    sqlite3* db = g_disClient->db;
    // ?1 the channel, ?2 the message.
    d->prevStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id < ?2 order by id desc limit 1");
    d->runBackStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id < ?2 order by id desc");
    d->rowStmt = MoxStmt(db, "select id, author_id from message where channel_id = ?1 and id = ?2");
    d->nextStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id > ?2 order by id asc limit 1");
    d->oldestStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id in "
        "(select min(id) from message where channel_id = ?1)");
    d->newestStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = ?1 and id in "
        "(select max(id) from message where channel_id = ?1)");
    d->stretchStmt = MoxStmt(db, "select lo, hi from history_stretch where channel_id = ?1 order by lo");
    d->fromStmt = MoxStmt(db, "select id from message where channel_id = ?1 and id >= ?2 order by id asc limit ?3");
    // Near an end: the fifty-first row from ?2 up, else the newest.
    d->nearHoleStmt = MoxStmt(db,
        "select coalesce((select id from message where channel_id = ?1 and id >= ?2 order by id asc limit 1 "
        "offset 50), (select max(id) from message where channel_id = ?1))");

    d->pool = new DisBuffWidgetsManager(this);
    d->checkTimer = new QTimer(this);
    d->checkTimer->setSingleShot(true);
    d->checkTimer->setInterval(NearEndCheckMs);
    d->view = new DuzView(this, this);
    d->view->installEventFilter(this);
    d->lockButton = new DuzLockButton(this);
    d->dial = new DuzDragDial(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->view, 1);
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    side->addWidget(d->dial, 1);
    side->addWidget(d->lockButton);
    layout->addLayout(side);

    connect(g_disClient, &DisClient::disChanges, this, &DisChanBuff::disChanges);
    connect(g_disClient, &DisClient::messageCreated, this, &DisChanBuff::receiveMessageCreated);
    connect(g_disClient, &DisClient::channelHistoryFetched, this, &DisChanBuff::receiveChannelHistoryFetched);
    // Pinned messages are stored without an announcement each.
    connect(g_disClient, &DisClient::channelPinnedMessagesFetched, this, &DisChanBuff::receiveChannelHistoryFetched);
    connect(g_disClient, &DisClient::channelMessagesStored, this, &DisChanBuff::receiveChannelHistoryFetched);
    connect(d->view, &DuzView::layoutChanged, this, &DisChanBuff::receiveViewLayout);
    connect(d->checkTimer, &QTimer::timeout, this, &DisChanBuff::checkOldestMessage);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DisChanBuff::receivePreferencesChanged);
    if (g_disManager)
        connect(g_disManager, &DisManager::mutedUsersChanged, this, &DisChanBuff::receiveIgnoreListChanged);
    connect(d->dial, &DuzDragDial::movedInt, this, &DisChanBuff::updateViewWithDelta);
    connect(d->lockButton, &QPushButton::clicked, this, &DisChanBuff::scrollEnd);
    connect(d->pool, &DisBuffWidgetsManager::messageAction, this, &DisChanBuff::msgAction);

    d->copyAction = new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(CopyIconShape)), tr("Copy Selected Message"),
        this);
    connect(d->copyAction, &QAction::triggered, this, [this] { d->copySelected(); });
    addAction(d->copyAction);

    d->midScroll = new BuffMidScrollHandler(this);
    connect(d->midScroll, &BuffMidScrollHandler::scrollBy, d->dial, &DuzDragDial::movedInt);

    updateScrollbarSpeeds();
    updateLockButton();
}

DisChanBuff::~DisChanBuff()
{
    d->midScroll->end();
    // Every shown group goes back to the pool, which deletes it with itself.
    disconnect(d->view, nullptr, this, nullptr);
    d->checkTimer->stop();
    d->view->clear();
    for (auto& g : d->groupList)
        delete g.second;
    d->groupList.clear();
    d->groupGen.clear();
}

FlakeId DisChanBuff::channelId() const
{
    return d->channel;
}

void DisChanBuff::setChannelId(FlakeId channelId)
{
    if (channelId == d->channel)
        return;
    d->channel = channelId;
    d->invalidate();
    d->reading = DisChanBuffPriv::Reading();
    d->seen = DisChanBuffPriv::Reading();
    d->context = {};
    if (channelId.isNull()) {
        d->view->clear();
        return;
    }
    d->computeContext();
    // The groups of the channel shown before are no one's to derive again.
    d->view->clear();
    if (d->newestSpan().isValid())
        d->pinNewest();
    else
        d->view->clear();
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
        }
        return;
    }
    if (!d->checkTimer->isActive())
        d->checkTimer->start();
    // A scroll stops at either end of the log.
    if (delta != 0 && !d->reading.set) {
        const int H = view->height();
        const DuzViewItem first = view->itemAt(0);
        const DuzViewItem last = view->itemAt(view->count() - 1);
        DisBuffGroupWidget* oldestW = d->listedFor(d->oldestSpan());
        DisBuffGroupWidget* newestW = d->listedFor(d->newestSpan());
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

DisBuffItem DisChanBuff::oldestBuffItem()
{
    return d->oldestItem();
}
DisBuffItem DisChanBuff::newestBuffItem()
{
    return d->newestItem();
}
DisBuffSpan DisChanBuff::findSpanContainingItem(const DisBuffItem& item)
{
    return d->spanOf(item);
}
DisBuffAdjacentItems DisChanBuff::findAdjacentItems(const DisBuffItem& item)
{
    return d->adjacent(item);
}
bool DisChanBuff::isStuckToEnd() const
{
    return d->stuckToEnd;
}
DuzView* DisChanBuff::view() const
{
    return d->view;
}
DuzDragDial* DisChanBuff::dial() const
{
    return d->dial;
}
DuzLockButton* DisChanBuff::lockButton() const
{
    return d->lockButton;
}
DisBuffWidgetsManager* DisChanBuff::widgetPool() const
{
    return d->pool;
}
QVector<std::pair<DisBuffSpan, DisBuffGroupWidget*>> DisChanBuff::groups() const
{
    return d->groupList;
}
qint64 DisChanBuff::storeSteps() const
{
    return d->steps;
}
qint64 DisChanBuff::messageFills() const
{
    return d->fills;
}

QWidget* DisChanBuff::earlier(QWidget* w)
{
    const int i = d->groupIndexOf(w);
    if (i < 0)
        return nullptr;
    DisChanBuffPriv::ShortScope s(d.get());
    const DisBuffSpan before = d->adjacentSpans(d->groupList[i].first).before;
    return before.isValid() && !s.failed() ? d->groupWidgetFor(before) : nullptr;
}

QWidget* DisChanBuff::later(QWidget* w)
{
    const int i = d->groupIndexOf(w);
    if (i < 0)
        return nullptr;
    DisChanBuffPriv::ShortScope s(d.get());
    const DisBuffSpan after = d->adjacentSpans(d->groupList[i].first).after;
    return after.isValid() && !s.failed() ? d->groupWidgetFor(after) : nullptr;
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

void DisChanBuff::checkOldestMessage()
{
    // Each hole near the view is asked once per approach: again once it is
    // no longer near, or after a change of what is stored (invalidate()).
    // The client asks no page it already fetches, nor for a channel refused
    // or held.
    const QVector<FlakeId> near = d->channel.isNull() ? QVector<FlakeId>() : d->nearEnds();
    const QSet<FlakeId> asked = d->askedNear;
    d->askedNear.clear();
    for (FlakeId row : near) {
        d->askedNear.insert(row);
        if (!asked.contains(row))
            emit nearingEndOfAvailableMessagesWithOldestId(row);
    }
}

void DisChanBuff::disChanges(const DisChanges& changes)
{
    // Anything may have changed (a store reset, which empties the
    // stretches with the rows): read it all afresh.
    if (changes.overflowed() && !d->channel.isNull()) {
        d->computeContext();
        d->invalidateAndRelayout();
    }
    if (d->context.channelId.isNull())
        return;
    const auto& pending = g_disClient->pendingMessages_hack();
    bool any = false;
    bool pendingGone = false;
    for (const DisChange::Item& item : changes.items) {
        if (item.id1 != d->context.channelId)
            continue;
        // A copy's send moved on (failed, checked, named): it shows so.
        if (item.type == DisChange::MessageChanged && pending.contains(item.id0)) {
            const FlakeId id = item.id0;
            if (d->isListed(id))
                d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
            continue;
        }
        if (item.type != DisChange::MessageDeleted)
            continue;
        const FlakeId id = item.id0;
        // A cancelled pending message leaves the log instead of showing as
        // deleted; listed or not, whatever remembers it goes.
        if (!pending.contains(id)) {
            const DisBuffMsgContentWidget* w = d->firstListedContent(id);
            if ((w && w->buffItem().kind == DisBuffItem::Pending) || (!w && !d->stillStored(id))) {
                pendingGone = true;
                continue;
            }
        }
        if (d->isListed(id))
            d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
    }
    if (d->context.kind != 0 && changes.items.size() == 1 && changes.items[0].type == DisChange::MessageCreated
        && changes.items[0].id1 == d->context.channelId) {
        const FlakeId id = changes.items[0].id0;
        if (pending.contains(id))
            receiveMessageCreated(id, d->context.channelId, FlakeId(), FlakeId());
        else
            pendingGone = pendingGone || d->listedPendingGone();
    }
    if (pendingGone) {
        d->changed();
        d->queueRelayout();
    } else if (any) {
        d->queueRelayout();
    }
}

void DisChanBuff::receiveMessageCreated(const FlakeId& messageId, const FlakeId& receivedChanId,
    const FlakeId& authorId, const FlakeId& nonceId)
{
    if (receivedChanId != d->channel || d->channel.isNull())
        return;
    const FlakeId id = messageId;
    // A pending message never moves a stored one.
    const bool pending = g_disClient->pendingMessages_hack().contains(id);
    FlakeId author = pending ? authorId : FlakeId();
    bool outside = false;
    if (!pending) {
        if (d->inNewestStretch(id)) {
            author = d->noteStored(id, authorId);
        } else {
            // Told live, it may have moved the stretches (the live one
            // extends to it): placed with the turn's other such arrivals
            // (settleArrivals).
            d->outside.append(DisRunPlaces::Row{id, authorId});
            outside = true;
        }
    }
    // The echo of an own send takes the place of its pending copy, which
    // the client forgot before telling: listed or not, whatever remembers
    // the copy goes.
    const bool pendingGone = !nonceId.isNull() || d->listedPendingGone();
    if (d->isListed(id)) {
        bool any = false;
        d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
        if (!pendingGone) {
            if (any)
                d->queueRelayout();
            return;
        }
    } else if (!pendingGone && outside) {
        d->queueSettle();
        return;
    } else if (!pendingGone && !pending && !author.isNull() && DisChanBuffHooks::isUserIgnored(author)) {
        // Nothing shown changed.
        return;
    }
    d->changed();
    d->queueRelayout();
}

void DisChanBuff::receiveChannelHistoryFetched(const FlakeId& fetchedChanId)
{
    if (fetchedChanId == d->channel && !d->channel.isNull())
        d->invalidateAndRelayout();
}

void DisChanBuff::receiveIgnoreListChanged()
{
    d->invalidateAndRelayout();
}

void DisChanBuff::receivePreferencesChanged()
{
    for (const auto& g : d->groupList)
        g.second->updateFromPreferences();
    // A group of an older generation is not filled from its old messages:
    // it forgets what it shows, and is filled afresh once derived again.
    bool stale = false;
    for (int i = 0; i < d->groupList.size(); ++i) {
        DisBuffGroupWidget* w = d->groupList[i].second;
        if (d->groupGen[i] == d->gen) {
            d->fillGroup(w, d->groupList[i].first);
            continue;
        }
        for (auto& entry : w->contents)
            entry.first = DisBuffItem();
        d->listedDirty = true;
        stale = true;
    }
    if (stale)
        d->queueRelayout();
    updateScrollbarSpeeds();
}

void DisChanBuff::updateScrollbarSpeeds()
{
    if (!g_preferences)
        return;
    d->dial->setDragScale(g_preferences->mouse_drag_buffer_scroll_speed);
    d->dial->setWheelScale(g_preferences->mouse_wheel_buffer_scroll_speed);
}

void DisChanBuff::updateLockButton()
{
    d->lockButton->setEnabled(!d->stuckToEnd);
}

BuffMidScrollHandler* DisChanBuff::midScrollHandler() const
{
    return d->midScroll;
}

DisChanBuffHighlight DisChanBuff::highlightedMessage() const
{
    return d->highlight;
}

void DisChanBuff::setHighlightedMessage(const DisChanBuffHighlight& h)
{
    const DisChanBuffHighlight old = d->highlight;
    if (h == old)
        return;
    for (const auto& g : d->groupList) {
        for (const auto& entry : g.second->contents) {
            DisBuffMsgContentWidget* w = entry.second;
            if (entry.first.id == old.messageId && w->highlight() == old.type) {
                if (entry.first.id == h.messageId) {
                    w->setHighlight(h.type);
                } else {
                    w->setHighlight(NoHighlight);
                    w->clearTextSelection();
                }
            } else if (entry.first.id == h.messageId) {
                w->setHighlight(h.type);
            }
        }
    }
    d->highlight = h;
    d->copyAction->setEnabled(h.type == Selected);
}

void DisChanBuff::clearHighlightedMessage()
{
    setHighlightedMessage(DisChanBuffHighlight());
}

bool DisChanBuff::textSelectionEnabled() const
{
    return d->textSelection;
}

void DisChanBuff::setTextSelectionEnabled(bool enabled)
{
    if (enabled == d->textSelection)
        return;
    d->textSelection = enabled;
    for (const auto& g : d->groupList) {
        for (const auto& entry : g.second->contents) {
            if (entry.second->textSelectionEnabled() != enabled)
                entry.second->setTextSelectionEnabled(enabled);
        }
    }
}

QString DisChanBuff::selectedPlainText()
{
    const DisChanBuffHighlight h = d->highlight;
    if (h.type != Selected || h.messageId.isNull())
        return QString();
    if (DisBuffMsgContentWidget* w = d->firstListedContent(h.messageId)) {
        const QString selected = w->selectedPlainText();
        if (!selected.isEmpty())
            return selected;
    }
    if (DisUtils::isMessageDeleted(h.messageId) && d->context.kind == 1) {
        const FlakeId own = g_disManager ? g_disManager->activeUserId() : FlakeId();
        if (!DisUtils::userCanSeeDeletedMessagesInGuildChannel(own, d->context.channelId))
            return QString();
    }
    return DisUtils::getCopyableText(h.messageId);
}

QAction* DisChanBuff::copyMessageTextAction() const
{
    return d->copyAction;
}

void DisChanBuff::msgAction(DisBuffMsgContentWidget* widget, DisBuffMsgAction action)
{
    if (!widget)
        return;
    const DisBuffItem item = widget->buffItem();
    const FlakeId id = item.id;
    if (id.isNull())
        return;
    const DisChanBuffHighlight selected{Selected, id};
    switch (action.type) {
    case DisBuffMsgAction::TextSelected:
        if (d->highlight != selected)
            d->setHighlightFromUser(selected);
        break;
    case DisBuffMsgAction::ContextMenu:
        d->setHighlightFromUser(selected);
        if (item.kind == DisBuffItem::Pending) {
            d->execPendingMenu(id, action.pos);
        } else if (item.kind == DisBuffItem::Stored) {
            const FlakeId own = g_disManager ? g_disManager->activeUserId() : FlakeId();
            if (!own.isNull())
                DisContextMenus::popupChannelMessageContextMenu(this, own, d->channel, id, action.pos);
        }
        break;
    case DisBuffMsgAction::LeftPress:
        d->setHighlightFromUser(d->highlight == selected ? DisChanBuffHighlight() : selected);
        break;
    default:
        break;
    }
}

void DisChanBuff::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_End:
        scrollEnd();
        break;
    case Qt::Key_PageDown:
        scrollPageDown();
        break;
    case Qt::Key_PageUp:
        scrollPageUp();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool DisChanBuff::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->view)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
            d->midScroll->toggle();
            return true;
        }
        break;
    case QEvent::Wheel:
        d->dial->injectWheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
