#include "discord/ui/DisChanBuff.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/BuffMidScrollHandler.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisManager.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <limits>
#include <map>

namespace {
bool ignoredByManager(FlakeId user)
{
    return g_disManager && g_disManager->isUserMuted(user);
}
constexpr int AdjacencyCacheSize = 300;
constexpr int NearEndCheckMs = 300;
constexpr int CopyIconShape = 32;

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
    explicit DisChanBuffPriv(DisChanBuff* q) : q(q) {}

    struct Context {
        int kind = 0; // 0 not set, 1 guild text channel, 2 private channel
        FlakeId channelId;
        FlakeId guildId;
    };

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

    // From `from`, the nearest stored message in the statement's direction
    // whose author is not ignored.
    DisBuffItem walk(MoxStmt& st, FlakeId from)
    {
        FlakeId id, author;
        while (stepRow(st, from, &id, &author)) {
            if (!DisChanBuffHooks::isUserIgnored(author))
                return storedItem(id, author);
            from = id;
        }
        return DisBuffItem();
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

    DisBuffItem oldestStored()
    {
        FlakeId id, author;
        if (!stepRow(oldestStmt, FlakeId(), &id, &author))
            return DisBuffItem();
        if (!DisChanBuffHooks::isUserIgnored(author))
            return storedItem(id, author);
        return walk(nextStmt, id);
    }

    DisBuffItem newestStored()
    {
        FlakeId id, author;
        if (!stepRow(newestStmt, FlakeId(), &id, &author))
            return DisBuffItem();
        if (!DisChanBuffHooks::isUserIgnored(author))
            return storedItem(id, author);
        return walk(prevStmt, id);
    }

    DisBuffItem oldestItem()
    {
        if (channel.isNull())
            return DisBuffItem();
        if (!oldestKnown) {
            oldest = oldestStored();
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
            newest = newestPending();
            if (newest.isNull())
                newest = newestStored();
            newestKnown = true;
        }
        return newest;
    }

    DisBuffAdjacentItems adjacent(const DisBuffItem& item)
    {
        if (DisBuffAdjacentItems* hit = itemCache.object(item))
            return *hit;
        DisBuffAdjacentItems adj;
        if (item.isNull()) {
            return adj;
        } else if (item.kind == DisBuffItem::Stored) {
            adj.before = walk(prevStmt, item.id);
            adj.after = walk(nextStmt, item.id);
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
        itemCache.insert(item, adj, 1);
        return adj;
    }

    static bool close(const DisBuffItem& a, const DisBuffItem& b)
    {
        return !b.isNull() && b.authorId == a.authorId && qAbs(b.timeMs - a.timeMs) <= DisChanBuff::GroupGapMs;
    }

    const int* knownPlace(const DisBuffItem& item) const
    {
        if (item.kind == DisBuffItem::Stored) {
            auto it = runPlaces.find(item.id);
            return it == runPlaces.end() ? nullptr : &it->second.place;
        }
        auto it = pendingPlaces.constFind(item.id);
        return it == pendingPlaces.constEnd() ? nullptr : &*it;
    }

    void rememberPlace(const DisBuffItem& item, int place)
    {
        if (item.kind == DisBuffItem::Stored)
            runPlaces[item.id] = Placed{place, item.authorId};
        else
            pendingPlaces.insert(item.id, place);
    }

    static qint64 timeOf(FlakeId id) { return qint64(id.toMSecsSinceEpoch_Discord()); }

    // A stored message has arrived; its row is in the store. The places known
    // stay right unless it came after they were counted and sits where it
    // changes one: then the message just above it has a place that no longer
    // follows from the message before it. That is told from the places alone
    // where they can; else the message above is checked against the store
    // once, when the queued relayout runs.
    void noteStoredArrival(FlakeId id)
    {
        const auto above = runPlaces.upper_bound(id);
        if (above == runPlaces.end())
            return;
        const auto self = runPlaces.find(id);
        if (self != runPlaces.end()) {
            const Placed& x = self->second;
            const Placed& y = above->second;
            if (y.place > 0) {
                // Counted over this very message, or over what it now splits.
                if (y.author != x.author || y.place != x.place + 1)
                    placesStale = true;
                return;
            }
            // A run's first message stays first unless this one joins it.
            if (y.author != x.author || qAbs(timeOf(above->first) - timeOf(id)) > DisChanBuff::GroupGapMs)
                return;
        }
        placesToCheck.insert(above->first);
    }

    // Whether the known place of a stored message still follows from the
    // message before it in the store.
    bool placeStillHolds(FlakeId id)
    {
        const auto it = runPlaces.find(id);
        if (it == runPlaces.end())
            return true;
        const DisBuffItem item = storedItem(id, it->second.author);
        const DisBuffItem prev = walk(prevStmt, id);
        if (it->second.place == 0)
            return !close(item, prev);
        if (!close(item, prev) || it == runPlaces.begin())
            return false;
        const auto below = std::prev(it);
        return below->first == prev.id && below->second.place == it->second.place - 1;
    }

    // The item's place in its run of close messages by one author, counted
    // from the run's oldest message. Places are remembered so that the next
    // span of a long run needs no new walk to the run's start.
    int placeInRun(const DisBuffItem& item)
    {
        if (const int* known = knownPlace(item))
            return *known;
        QVector<DisBuffItem> chain{item};
        DisBuffItem cur = item;
        int startPlace = 0;
        bool ended = false;
        // Pending messages come last and live in memory.
        while (cur.kind != DisBuffItem::Stored) {
            const DisBuffItem prev = adjacent(cur).before;
            if (!close(cur, prev)) {
                ended = true;
                break;
            }
            if (const int* known = knownPlace(prev)) {
                startPlace = *known + 1;
                ended = true;
                break;
            }
            chain.append(prev);
            cur = prev;
        }
        if (!ended)
            walkRunBack(&chain, std::numeric_limits<int>::max(), &startPlace);
        for (int i = 0; i < chain.size(); ++i)
            rememberPlace(chain[chain.size() - 1 - i], startPlace + i);
        return startPlace + chain.size() - 1;
    }

    // The stored part of placeInRun: from the chain's last item, one
    // statement stepped backwards (a long run costs one read of the store
    // rather than one per message), at most `budget` rows. True when the
    // run's start or a known place (then `startPlace`) was reached.
    bool walkRunBack(QVector<DisBuffItem>* chain, int budget, int* startPlace)
    {
        DisBuffItem cur = chain->last();
        bool ended = false;
        runBackStmt.bind(1, channel);
        runBackStmt.bind(2, cur.id);
        for (int n = 0; n < budget; ++n) {
            ++steps;
            if (!runBackStmt.step()) {
                ended = true;
                break;
            }
            const FlakeId id = runBackStmt.colFlake(0);
            const FlakeId author = runBackStmt.colFlake(1);
            if (id.isNull()) {
                ended = true;
                break;
            }
            if (DisChanBuffHooks::isUserIgnored(author))
                continue;
            const DisBuffItem prev = storedItem(id, author);
            if (!close(cur, prev)) {
                ended = true;
                break;
            }
            if (const int* known = knownPlace(prev)) {
                *startPlace = *known + 1;
                ended = true;
                break;
            }
            chain->append(prev);
            cur = prev;
        }
        runBackStmt.reset();
        return ended;
    }

    // Stored messages after the newest one with a known place, counted on
    // from it (a message close to the one before it has the next place, any
    // other starts a run), at most `budget` rows: true once the newest
    // stored message has its place. A burst stored before the view heard of
    // it is counted over several turns this way, never in one long walk.
    bool countPlacesForward(const DisBuffItem& newest, int budget)
    {
        if (newest.kind != DisBuffItem::Stored || knownPlace(newest))
            return true;
        // A short run is counted back from its end at once, as placeInRun
        // would, with a quarter of the rows; a long one is looked at that
        // way once.
        if (newest.id != probedNewest) {
            probedNewest = newest.id;
            QVector<DisBuffItem> chain{newest};
            int startPlace = 0;
            const qint64 before = steps;
            if (walkRunBack(&chain, budget / 4, &startPlace)) {
                for (int i = 0; i < chain.size(); ++i)
                    rememberPlace(chain[chain.size() - 1 - i], startPlace + i);
                return true;
            }
            budget -= int(steps - before);
        }
        auto below = runPlaces.lower_bound(newest.id);
        if (below == runPlaces.begin())
            return true; // nothing to count from: placeInRun walks back
        --below;
        DisBuffItem cur = storedItem(below->first, below->second.author);
        int place = below->second.place;
        bool reached = false;
        runForwardStmt.bind(1, channel);
        runForwardStmt.bind(2, cur.id);
        for (int n = 0; n < budget; ++n) {
            ++steps;
            if (!runForwardStmt.step()) {
                reached = true;
                break;
            }
            const FlakeId id = runForwardStmt.colFlake(0);
            const FlakeId author = runForwardStmt.colFlake(1);
            if (DisChanBuffHooks::isUserIgnored(author))
                continue;
            const DisBuffItem next = storedItem(id, author);
            place = close(next, cur) ? place + 1 : 0;
            rememberPlace(next, place);
            cur = next;
            if (id == newest.id || newest.id < id) {
                reached = true;
                break;
            }
        }
        runForwardStmt.reset();
        return reached;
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
        DisBuffAdjacentSpans adj;
        const DisBuffItem before = adjacent(span.first).before;
        if (!before.isNull())
            adj.before = spanOf(before);
        const DisBuffItem after = adjacent(span.last).after;
        if (!after.isNull())
            adj.after = spanOf(after);
        spanCache.insert(span, adj, 1);
        return adj;
    }

    DisBuffSpan newestSpan()
    {
        if (!newestSpanKnown) {
            newestSpanValue = spanOf(newestItem());
            newestSpanKnown = true;
        }
        return newestSpanValue;
    }

    DisBuffSpan oldestSpan()
    {
        if (!oldestSpanKnown) {
            oldestSpanValue = spanOf(oldestItem());
            oldestSpanKnown = true;
        }
        return oldestSpanValue;
    }

    FlakeId nearingEndId()
    {
        if (channel.isNull())
            return FlakeId();
        if (!nearingKnown) {
            nearingKnown = true;
            nearing = FlakeId();
            FlakeId id, author;
            if (stepRow(nearingStmt, FlakeId(), &id, &author)) {
                if (!DisChanBuffHooks::isUserIgnored(author))
                    nearing = id;
                else
                    nearing = walk(nextStmt, id).id;
            }
        }
        return nearing;
    }

    // Places of stored messages stay valid when the change only added
    // messages that moved none of them.
    void invalidate(bool keepStoredPlaces = false)
    {
        oldestKnown = newestKnown = oldestSpanKnown = newestSpanKnown = nearingKnown = false;
        itemCache.clear();
        spanCache.clear();
        pendingPlaces.clear();
        if (!keepStoredPlaces)
            runPlaces.clear();
        placesStale = false;
        placesToCheck.clear();
        invalidationQueued = false;
        nearEndReported = false;
        listedMayHaveGrown = true;
    }

    // Messages that arrive together are placed and laid out together: the
    // view is laid out at once for the first change of a turn of the event
    // loop and once more on the next turn for all that came after it, however
    // many they were.
    void queueRelayout(bool invalidateFirst)
    {
        invalidationQueued = invalidationQueued || invalidateFirst;
        if (laidOutThisTurn) {
            relayoutWanted = true;
            return;
        }
        layOutForTurn();
    }

    void layOutForTurn()
    {
        laidOutThisTurn = true;
        relayoutWanted = false;
        QMetaObject::invokeMethod(
            q, [this] { nextTurn(); }, Qt::QueuedConnection);
        // Pinned to the end, the newest message's place is needed: counted
        // on from the places known, a bounded number per turn, the view
        // keeping what it shows until it has it.
        applyQueuedInvalidation();
        if (stuckToEnd && !countPlacesForward(newestItem(), DisChanBuff::PlacesCountedPerTurn)) {
            relayoutWanted = true;
            return;
        }
        q->receiveViewLayout();
    }

    void nextTurn()
    {
        laidOutThisTurn = false;
        if (relayoutWanted)
            layOutForTurn();
    }

    // Readers outside a layout see the sequence as the store holds it.
    void applyQueuedInvalidation()
    {
        if (!invalidationQueued)
            return;
        bool keep = !placesStale;
        for (auto it = placesToCheck.constBegin(); keep && it != placesToCheck.constEnd(); ++it)
            keep = placeStillHolds(*it);
        invalidate(keep);
    }

    int groupIndexOf(const QWidget* w) const
    {
        for (int i = 0; i < groupList.size(); ++i) {
            if (groupList[i].second == w)
                return i;
        }
        return -1;
    }

    DisBuffGroupWidget* listedWidget(const DisBuffSpan& span) const
    {
        for (const auto& g : groupList) {
            if (g.first == span)
                return g.second;
        }
        return nullptr;
    }

    static bool sameItem(const DisBuffItem& a, const DisBuffItem& b) { return a.id == b.id && a.kind == b.kind; }

    // With keepShown, a message whose widget already shows it in that slot
    // keeps its laid-out text: a group that grows lays out only what it
    // gained.
    void fillGroup(DisBuffGroupWidget* w, const DisBuffSpan& span, bool keepShown = false)
    {
        listedDirty = true;
        w->setUpdatesEnabled(false);
        DisBuffGroupParams params;
        params.userId = span.first.authorId;
        params.guildId = context.guildId;
        params.drawSeparator = true;
        if (span.first.kind == DisBuffItem::Stored) {
            params.timeMs = qint64(span.first.id.toMSecsSinceEpoch_Discord());
        } else if (span.first.kind == DisBuffItem::Pending) {
            const auto& map = g_disClient->pendingMessages_hack();
            auto it = map.constFind(span.first.id);
            params.timeMs = it == map.constEnd() ? 0 : it->created;
        }
        w->setFramingContent(params);

        size_t i = 0;
        DisBuffItem item = span.first;
        while (!item.isNull()) {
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
            if (item.id == span.last.id)
                break;
            item = adjacent(item).after;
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

    // A listed group that now stands for a longer or shorter span from the
    // same first message keeps its widget and what it already shows.
    void regrow(int i, const DisBuffSpan& span)
    {
        fillGroup(groupList[i].second, span, true);
        groupList[i].first = span;
    }

    // Once the store changed, a listed group whose run went on past its last
    // message takes in the rest before the view walks on from it: the walk
    // must never meet the same widget twice.
    void regrowListed()
    {
        if (!listedMayHaveGrown)
            return;
        listedMayHaveGrown = false;
        for (int i = 0; i < groupList.size(); ++i) {
            const DisBuffSpan after = adjacentSpans(groupList[i].first).after;
            if (after.isValid() && sameItem(after.first, groupList[i].first.first))
                regrow(i, after);
        }
    }

    DisBuffGroupWidget* findOrCreateGroupWidget(const DisBuffSpan& span)
    {
        if (DisBuffGroupWidget* w = listedWidget(span))
            return w;
        for (int i = 0; i < groupList.size(); ++i) {
            if (sameItem(groupList[i].first.first, span.first)) {
                regrow(i, span);
                return groupList[i].second;
            }
        }
        DisBuffGroupWidget* w = pool->takeGroupWidget();
        fillGroup(w, span);
        groupList.append({span, w});
        return w;
    }

    void pinNewest()
    {
        const DisBuffSpan span = newestSpan();
        if (span.isValid())
            view->adaptPivot(findOrCreateGroupWidget(span), 1.0, 1.0);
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
        q->receiveViewLayout();
    }

    // Whether some listed group shows the item with this id.
    bool isListed(FlakeId id)
    {
        if (listedDirty) {
            listedIds.clear();
            for (const auto& g : groupList) {
                for (const auto& entry : g.second->contents)
                    listedIds.insert(entry.first.id);
            }
            listedDirty = false;
        }
        return listedIds.contains(id);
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

    // Takes the pending entry out of the client and tells every listener, so
    // each log drops it. False when the nonce is no longer pending.
    static bool retirePending(FlakeId nonce, DisPendingMsg* out)
    {
        auto& map = g_disClient->pendingMessages_hack();
        auto it = map.find(nonce);
        if (it == map.end())
            return false;
        *out = *it;
        map.erase(it);
        DisChanges changes;
        disAddChange(&changes, DisChange::MessageDeleted, nonce, out->channelId);
        emit g_disClient->disChanges(changes);
        return true;
    }

    static bool pendingSettled(FlakeId nonce)
    {
        const auto& map = g_disClient->pendingMessages_hack();
        auto it = map.constFind(nonce);
        if (it == map.constEnd())
            return false;
        return it->failed || QDateTime::currentMSecsSinceEpoch() - it->created >= DisChanBuff::PendingSettleMs;
    }

    void execPendingMenu(FlakeId nonce, const QPoint& pos)
    {
        std::unique_ptr<QMenu> menu(new QMenu);
        QAction* cancel = menu->addAction(tr("Cancel"));
        QAction* resend = menu->addAction(tr("Resend"));
        // While the message may still arrive, cancelling would hide it and a
        // second send would post it twice.
        const bool settled = pendingSettled(nonce);
        cancel->setEnabled(settled);
        resend->setEnabled(settled);
        QObject::connect(cancel, &QAction::triggered, cancel, [nonce] {
            DisPendingMsg gone;
            retirePending(nonce, &gone);
        });
        QObject::connect(resend, &QAction::triggered, resend, [nonce] {
            DisPendingMsg gone;
            if (retirePending(nonce, &gone))
                g_disClient->sendMessageAsUser(gone.userId, gone.channelId, gone.content);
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
    FlakeId channel;
    Context context;
    DisChanBuffHighlight highlight;
    QVector<std::pair<DisBuffSpan, DisBuffGroupWidget*>> groupList;
    DisBuffItem oldest, newest;
    DisBuffSpan oldestSpanValue, newestSpanValue;
    FlakeId nearing;
    bool oldestKnown = false, newestKnown = false, oldestSpanKnown = false, newestSpanKnown = false,
         nearingKnown = false;
    MoxKVCache<DisBuffItem, DisBuffAdjacentItems> itemCache;
    MoxKVCache<DisBuffSpan, DisBuffAdjacentSpans> spanCache;
    // A stored message's place in its author's run, and that author; ordered,
    // so that an arriving message finds the placed one above it.
    struct Placed {
        int place;
        FlakeId author;
    };
    std::map<FlakeId, Placed> runPlaces;
    QHash<FlakeId, int> pendingPlaces;
    bool placesStale = false;
    FlakeId probedNewest;
    QSet<FlakeId> placesToCheck;
    bool invalidationQueued = false;
    bool listedMayHaveGrown = false;
    bool relayoutWanted = false;
    bool laidOutThisTurn = false;
    QSet<FlakeId> listedIds;
    bool listedDirty = true;
    MoxStmt prevStmt, nextStmt, oldestStmt, newestStmt, nearingStmt, runBackStmt, runForwardStmt;
    QTimer* checkTimer = nullptr;
    DisBuffWidgetsManager* pool = nullptr;
    DuzView* view = nullptr;
    DuzDragDial* dial = nullptr;
    DuzLockButton* lockButton = nullptr;
    bool stuckToEnd = true;
    bool nearEndReported = false;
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
    d->prevStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = :channel_id and id < :message_id "
        "order by id desc limit 1");
    d->runBackStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = :channel_id and "
        "id < :message_id order by id desc");
    d->runForwardStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = :channel_id and "
        "id > :message_id order by id asc");
    d->nextStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = :channel_id and id > :message_id "
        "order by id asc limit 1");
    d->oldestStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = :channel_id and id in "
        "(select min(id) from message where channel_id = :channel_id)");
    d->newestStmt = MoxStmt(db,
        "select id, author_id from message where channel_id = :channel_id and id in "
        "(select max(id) from message where channel_id = :channel_id)");
    d->nearingStmt = MoxStmt(db,
        "select id, author_id from message where id in (select coalesce((select id from "
        "message where channel_id = :channel_id order by id asc limit 1 offset 50), "
        "(select max(id) from message where channel_id = :channel_id)))");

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
    connect(d->view, &DuzView::layoutChanged, this, &DisChanBuff::receiveViewLayout);
    connect(d->checkTimer, &QTimer::timeout, this, &DisChanBuff::checkOldestMessage);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, &DisChanBuff::receivePreferencesChanged);
    if (g_disManager)
        connect(g_disManager, &DisManager::mutedUsersChanged, this, [this] { d->invalidateAndRelayout(); });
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
    d->context = {};
    if (channelId.isNull()) {
        d->view->clear();
        return;
    }
    d->computeContext();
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
    d->stuckToEnd = true;
    updateLockButton();
    receiveViewLayout();
}

void DisChanBuff::updateViewWithDelta(int delta)
{
    d->applyQueuedInvalidation();
    d->regrowListed();
    DuzView* view = d->view;
    const int H = view->height();
    if (view->count() == 0) {
        if (!d->channel.isNull() && !d->newestItem().isNull()) {
            d->setStuck(true);
            d->pinNewest();
        }
        return;
    }
    if (!d->checkTimer->isActive())
        d->checkTimer->start();
    const DuzViewItem first = view->itemAt(0);
    const DuzViewItem last = view->itemAt(view->count() - 1);
    const bool oldestListed = d->listedWidget(d->oldestSpan()) != nullptr;
    const bool newestListed = d->listedWidget(d->newestSpan()) != nullptr;
    if (oldestListed && newestListed && last.offset - first.offset + last.height <= H) {
        view->adaptOffset(last.widget, H - last.height);
        d->setStuck(true);
        return;
    }
    if (newestListed && last.widget == d->listedWidget(d->newestSpan()) && last.offset + delta <= H - last.height) {
        view->adaptOffset(last.widget, H - last.height);
        d->setStuck(true);
        return;
    }
    if (oldestListed && first.widget == d->listedWidget(d->oldestSpan()) && first.offset + delta > 0) {
        view->adaptOffset(first.widget, 0);
        return;
    }
    if (delta != 0)
        d->setStuck(false);
    if (view->count() >= 2) {
        const DuzViewItem anchor = view->itemAt(1);
        view->adaptOffset(anchor.widget, anchor.offset + delta);
    } else {
        view->adaptOffset(view->origin(), view->offset() + delta);
    }
}

DisBuffItem DisChanBuff::oldestBuffItem()
{
    d->applyQueuedInvalidation();
    return d->oldestItem();
}
DisBuffItem DisChanBuff::newestBuffItem()
{
    d->applyQueuedInvalidation();
    return d->newestItem();
}
DisBuffSpan DisChanBuff::findSpanContainingItem(const DisBuffItem& item)
{
    d->applyQueuedInvalidation();
    return d->spanOf(item);
}
DisBuffAdjacentItems DisChanBuff::findAdjacentItems(const DisBuffItem& item)
{
    d->applyQueuedInvalidation();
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
    const DisBuffSpan before = d->adjacentSpans(d->groupList[i].first).before;
    return before.isValid() ? d->findOrCreateGroupWidget(before) : nullptr;
}

QWidget* DisChanBuff::later(QWidget* w)
{
    const int i = d->groupIndexOf(w);
    if (i < 0)
        return nullptr;
    DisBuffSpan after = d->adjacentSpans(d->groupList[i].first).after;
    if (after.isValid() && DisChanBuffPriv::sameItem(after.first, d->groupList[i].first.first)) {
        d->regrow(i, after);
        after = d->adjacentSpans(after).after;
    }
    return after.isValid() ? d->findOrCreateGroupWidget(after) : nullptr;
}

void DisChanBuff::released(QWidget* w)
{
    const int i = d->groupIndexOf(w);
    if (i < 0)
        return;
    DisBuffGroupWidget* group = d->groupList[i].second;
    d->groupList.removeAt(i);
    d->listedDirty = true;
    group->clearResourcesOnly();
    d->pool->releaseGroupWidget(group);
}

void DisChanBuff::receiveViewLayout()
{
    d->applyQueuedInvalidation();
    if (d->stuckToEnd && d->newestSpan().isValid())
        d->pinNewest();
    else
        updateViewWithDelta(0);
    if (!d->checkTimer->isActive())
        d->checkTimer->start();
}

void DisChanBuff::checkOldestMessage()
{
    bool nearEnd = false;
    const FlakeId nearing = d->nearingEndId();
    if (!nearing.isNull()) {
        for (const auto& g : d->groupList) {
            for (const auto& entry : g.second->contents) {
                if (entry.first.kind != DisBuffItem::Stored || nearing < entry.first.id)
                    continue;
                QWidget* content = entry.second;
                const QPoint bottom = content->mapTo(d->view, QPoint(0, content->height() - 1));
                if (bottom.y() >= 0) {
                    nearEnd = true;
                    break;
                }
            }
            if (nearEnd)
                break;
        }
    }
    if (nearEnd == d->nearEndReported)
        return;
    d->nearEndReported = nearEnd;
    if (!nearEnd || d->channel.isNull())
        return;
    FlakeId id, author;
    if (d->stepRow(d->oldestStmt, FlakeId(), &id, &author))
        emit nearingEndOfAvailableMessagesWithOldestId(id);
}

void DisChanBuff::disChanges(const DisChanges& changes)
{
    if (changes.overflowed() && !d->channel.isNull())
        d->computeContext();
    if (!d->context.channelId.isNull()) {
        bool any = false;
        bool pendingGone = false;
        for (const DisChange::Item& item : changes.items) {
            if (item.type != DisChange::MessageDeleted || item.id1 != d->context.channelId)
                continue;
            const FlakeId id = item.id0;
            // A cancelled pending message leaves the log instead of showing as deleted.
            if (!g_disClient->pendingMessages_hack().contains(id)) {
                const DisBuffMsgContentWidget* w = d->firstListedContent(id);
                if (w && w->buffItem().kind == DisBuffItem::Pending) {
                    pendingGone = true;
                    continue;
                }
            }
            if (d->isListed(id))
                d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
        }
        if (pendingGone)
            d->queueRelayout(true);
        else if (any)
            d->queueRelayout(false);
    }
    if (d->context.kind != 0 && changes.items.size() == 1 && changes.items[0].type == DisChange::MessageCreated
        && changes.items[0].id1 == d->context.channelId) {
        const FlakeId id = changes.items[0].id0;
        if (g_disClient->pendingMessages_hack().contains(id)) {
            receiveMessageCreated(id, d->context.channelId, FlakeId(), FlakeId());
        } else if (d->isListed(id)) {
            bool listedPending = false;
            for (const auto& g : d->groupList) {
                for (const auto& entry : g.second->contents)
                    listedPending = listedPending || (entry.first.kind == DisBuffItem::Pending && entry.first.id == id);
            }
            if (listedPending)
                d->queueRelayout(true);
        }
    }
}

void DisChanBuff::receiveMessageCreated(const FlakeId& messageId, const FlakeId& receivedChanId, const FlakeId&,
    const FlakeId&)
{
    if (receivedChanId != d->channel || d->channel.isNull())
        return;
    const FlakeId id = messageId;
    if (d->isListed(id)) {
        bool any = false;
        d->refreshWhere([id](const DisBuffItem& b) { return b.id == id; }, &any);
        return;
    }
    // A pending message never moves a stored one.
    if (!g_disClient->pendingMessages_hack().contains(id))
        d->noteStoredArrival(id);
    d->queueRelayout(true);
}

void DisChanBuff::receiveChannelHistoryFetched(const FlakeId& fetchedChanId)
{
    if (fetchedChanId == d->channel && !d->channel.isNull())
        d->invalidateAndRelayout();
}

void DisChanBuff::receivePreferencesChanged()
{
    for (const auto& g : d->groupList)
        g.second->updateFromPreferences();
    for (const auto& g : d->groupList)
        d->fillGroup(g.second, g.first);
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
