/*
 * Works out which history pages to fetch from what the registered observers want, and tells
 * observers about fetching, pending messages and finished fetches. An observer registers under its
 * world and conversation and arms a timer when its wants change. histObsUpdated gathers the wants
 * of each world by key, fits the queue of fetches to them and has the queue tried;
 * chansFetchingRefresh compares running and queued fetches with the shared fetchStates set, which
 * isFetching reads. Callbacks may change the registrations, so the dispatch over two keys works
 * from a snapshot.
 */
#include "slack/model/SkHistObs.h"

#include "core/MoxClock.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkManagerPriv.h"

#include <map>

using namespace SkMngImpl;
using namespace SkRelayImpl;

// Views read a copy's flags as the model keeps them.
static_assert(quint8(Sk::HistPendingMsg::AlsoInChan) == quint8(PendMsg::AlsoInChan)
        && quint8(Sk::HistPendingMsg::Failed) == quint8(PendMsg::Failed)
        && quint8(Sk::HistPendingMsg::MaybePosted) == quint8(PendMsg::MaybePosted),
    "a pending copy's flags are handed to views as they are");

namespace {

SkManagerPrivate* gm()
{
    return g_managerPriv;
}

using HistStore = Store<InWorld<Sk::HistKey>, Sk::HistObs*>;

// What a world's observers want of one key: kind 0 the newest page, 1 the
// page older than the anchor.
struct Wish {
    quint32 kind = 0;
    SkTs anchor;
    bool followUp = false;
    // The newest page beats an older one, and among older pages the lower anchor wins: kind 1 at
    // 30 beats kind 1 at 50.
    bool beats(const Wish& o) const { return kind != o.kind ? kind < o.kind : anchor < o.anchor; }
};

void armHistObsTimer()
{
    // A running timer is left alone, so a burst of observer changes arms it once.
    if (SkManagerPrivate* d = gm())
        d->histObsTimer.startUnlessActive(0, d);
}

template <typename Keep, typename Call>
void dispatchHist(SkWorld world, const Sk::HistKey& key, Keep keep, Call call)
{
    dispatchKey<16>(gm()->relays.hists, InWorld<Sk::HistKey>{world, key}, keep, call);
}

std::map<Sk::HistKey, Wish> wishesOf(FullSession* s)
{
    std::map<Sk::HistKey, Wish> wishes;
    HistStore& store = gm()->relays.hists;
    const auto lo = store.lower_bound(InWorld<Sk::HistKey>{s->world, Sk::HistKey::lowest()});
    const auto hi = store.upper_bound(InWorld<Sk::HistKey>{s->world, Sk::HistKey::highest()});
    for (auto it = lo; it != hi; ++it) {
        const Sk::HistObs* o = store.valueAt(it->second);
        const Sk::TsRange r = o->tsRange();
        // Both ends must be set; an observer with no full range that does not ask for the newest
        // page wants nothing.
        const bool hasRange = !r.first.isNull() && !r.last.isNull();
        const bool keepNewest = o->props() & Sk::HistObs::KeepNewest;
        if (!keepNewest && !hasRange)
            continue;
        const Sk::HistKey key = it->first.inner;
        if (s->histGone.count(key))
            continue; // the service said it does not exist
        const auto hit = s->histDatas.find(key);
        const ChanHistData* h = hit != s->histDatas.end() ? hit->second.data() : nullptr;
        Wish w;
        // The newest page goes first: an observer that wants both gets its older page only in a
        // later pass, once the history is Live.
        if (keepNewest && !(h && (h->flags & ChanHistData::Live))) {
            w = Wish{0, SkTs()};
        } else if (hasRange && !(h && (h->flags & ChanHistData::Complete))) {
            const SkTs oldest = h && h->ranges.size() ? h->ranges.at(0).first : SkTs();
            // Strictly less, so something older than the view's first row must have been fetched.
            // With 50 as the oldest, a view starting at 80 is served, while one starting at 50
            // asks for the page before 50.
            if (!oldest.isNull() && oldest < r.first)
                continue; // fetched far enough back
            w = Wish{1, oldest};
        } else {
            continue;
        }
        // Several observers may share a key; only the wish that beats the others survives.
        const auto [wit, fresh] = wishes.emplace(key, w);
        if (!fresh && w.beats(wit->second))
            wit->second = w;
    }
    // A follow-up that is due: the newest page, whether or not a log shows
    // the conversation. One on its way, or waiting out a back-off, leaves
    // the slot to what the logs wish.
    const qint64 now = MoxClock::monotonicMs();
    for (const auto& [key, fu] : s->histFollowUps) {
        // Assigned, not emplaced: a due follow-up replaces even a log's wish for an older page.
        if (!fu.asked && histFollowUpReadyAt(s, key, fu) <= now && !s->histGone.count(key))
            wishes[key] = Wish{0, SkTs(), true};
    }
    return wishes;
}

bool hasFetchFor(const FullSession* s, const Sk::HistKey& key)
{
    for (const HistFetch& f : s->histFetches) {
        // A running fetch of kind 0 counts for the channel, whatever its thread field holds; a
        // queued one goes by its thread as it is.
        if (f.chan == key.chan && (f.kind == 0 ? SkTs() : f.thread) == key.thread)
            return true;
    }
    for (const QuedHistFetch& q : s->quedHistFetches) {
        if (q.chan == key.chan && q.thread == key.thread)
            return true;
    }
    return false;
}

} // namespace

namespace Sk {

HistObs::~HistObs()
{
    unregister(&RelayMaps::hists, InWorld<HistKey>{m_world, HistKey{m_chan, m_thread}}, m_slot);
}

void HistObs::setParams(SkWorld world, SkId chan, SkTs thread, Props props)
{
    // Returning here keeps the reported range, which any real change clears below.
    if (world == m_world && chan == m_chan && thread == m_thread && props == m_props)
        return;
    const bool otherKey = world != m_world || chan != m_chan || thread != m_thread;
    if (m_slot != NoSlot) {
        // Must come before the members change, since the old key is built from them. The timer is
        // armed even if nothing is registered afterwards, because a wish may have gone with the
        // old key.
        unregister(&RelayMaps::hists, InWorld<HistKey>{m_world, HistKey{m_chan, m_thread}}, m_slot);
        armHistObsTimer();
    }
    m_world = world;
    m_chan = chan;
    m_thread = thread;
    m_props = props;
    m_range = TsRange();
    if (world != 0 && !chan.isNull()) {
        registerIn(&RelayMaps::hists, InWorld<HistKey>{world, HistKey{chan, thread}}, this, m_slot);
        // A log opened on the conversation: the user is looking now.
        if (otherKey && (props & KeepNewest) && gm())
            histKeyOpened(UsesGM(), world, HistKey{chan, thread});
        armHistObsTimer();
    }
}

void HistObs::setTsRange(const TsRange& range)
{
    if (m_world == 0 || m_chan.isNull() || range == m_range)
        return;
    m_range = range;
    armHistObsTimer();
}

bool HistObs::isFetching() const
{
    if (m_world == 0 || m_chan.isNull() || !(m_props & ReportFetching) || !gm())
        return false;
    // Gives the state as of the last chansFetchingRefresh, so a fetch queued since then does not
    // show yet.
    return gm()->fetchStates.count(ChanIsFetchingKey{m_world, HistKey{m_chan, m_thread}}) != 0;
}

HistPendingMsgList HistObs::pendingMsgs() const
{
    if (m_world == 0 || m_chan.isNull() || !(m_props & ReportPending) || !gm())
        return {};
    return getPendingMsgs(UsesGM(), m_world, m_chan, m_thread);
}

bool hack_getHistPendingMsg(SkWorld world, PendMsgId id, HistPendingMsg* out)
{
    const FullSession* s = gm() ? getSessionForWorld(world) : nullptr;
    if (!s)
        return false;
    // `out` is written only on a match and receives a copy, which later changes to the record do
    // not reach.
    for (const PendMsg& p : s->pendMsgs) {
        if (p.id == id) {
            *out = HistPendingMsg{p.user, p.chan, p.thread, p.created, p.text, p.id, p.flags, p.failureReason};
            return true;
        }
    }
    return false;
}

bool hack_getQuickEditMessage(SkWorld world, SkId chan, SkTs thread, SkTs* ts, QString* text)
{
    const FullSession* s = gm() ? getSessionForWorld(world) : nullptr;
    if (!s)
        return false;
    const auto h = s->histDatas.find(HistKey{chan, thread});
    // Without the newest page, the latest stored row may not be the user's latest message, so
    // nothing is offered.
    if (h == s->histDatas.end() || !(h->second->flags & ChanHistData::Live))
        return false;
    const SkId user = s->sess->userId();
    if (user.isNull() || !s->dbConn.conn())
        return false;
    // A thread offers only its own replies, never the user's channel messages.
    const char* sql = thread.isNull()
        ? "\n        select ts, content from message\n        where channel_id = ?\n"
          "        and (thread_ts = ? or listed_in_channel = 1)\n        and user_id = ?\n"
          "        order by ts desc limit 1\n    "
        : "\n        select ts, content from message\n        where channel_id = ?\n"
          "        and thread_ts = ?\n        and user_id = ?\n"
          "        order by ts desc limit 1\n    ";
    // Both variants take channel, thread and user in the same order, so one bindAll serves. For a
    // channel the thread is null, and replies also listed in the channel qualify.
    Stmt st(s->dbConn, sql);
    st.bindAll(chan, thread, user);
    const bool found = st.step();
    if (found) {
        *ts = st.colSkTs(0);
        *text = st.st.colString(1);
    }
    st.reset();
    return found;
}

} // namespace Sk

Sk::HistPendingMsgList SkMngImpl::getPendingMsgs(UsesGM, SkWorld world, SkId chan, SkTs thread)
{
    Sk::HistPendingMsgList out;
    const FullSession* s = getSessionForWorld(world);
    if (!s)
        return out;
    for (const PendMsg& p : s->pendMsgs) {
        if (p.chan != chan)
            continue;
        // A reply in thread 7 flagged AlsoInChan appears for thread 7 and for the channel; without
        // the flag, for thread 7 only.
        if (p.thread == thread || (thread.isNull() && (p.flags & PendMsg::AlsoInChan)))
            out.append(Sk::HistPendingMsg{p.user, p.chan, p.thread, p.created, p.text, p.id, p.flags, p.failureReason});
    }
    return out;
}

void SkMngImpl::histObsUpdated(UsesGM)
{
    SkManagerPrivate* d = gm();
    const QVector<SkWorld> worlds = d->worldList;
    for (const SkWorld w : worlds) {
        FullSession* s = getSessionForWorld(w);
        if (!s)
            continue;
        std::map<Sk::HistKey, Wish> wishes = wishesOf(s);
        auto& qued = s->quedHistFetches;
        for (auto it = qued.begin(); it != qued.end();) {
            const auto wit = wishes.find(Sk::HistKey{it->chan, it->thread});
            // An entry whose key has no wish left is dropped. Fetches already running are in
            // histFetches, which this loop does not touch.
            if (wit == wishes.end()) {
                it = qued.erase(it);
                continue;
            }
            // Changed in place, so the entry keeps its turn, while extra starts over for the new
            // page. With A at anchor 50 and B queued, and wishes for A at 30 and C, the queue
            // becomes A at 30, then C.
            if (it->kind != wit->second.kind || it->anchor != wit->second.anchor) {
                it->kind = wit->second.kind;
                it->anchor = wit->second.anchor;
                it->extra = 0;
            }
            it->followUp = wit->second.followUp;
            // What remains in the map has no entry yet, so the loop below cannot queue a key
            // twice.
            wishes.erase(wit);
            ++it;
        }
        for (const auto& [key, wish] : wishes) {
            QuedHistFetch q;
            q.chan = key.chan;
            q.thread = key.thread;
            q.kind = wish.kind;
            q.anchor = wish.anchor;
            q.followUp = wish.followUp;
            qued.push_back(q);
        }
        tryQuedHistFetches(UsesGM(), s);
    }
    d->chansFetchingTimer.startUnlessActive(0, d);
}

void SkMngImpl::chansFetchingRefresh(UsesGM)
{
    SkManagerPrivate* d = gm();
    QVarLengthArray<ChanIsFetchingKey, 8> changed;
    // States without a fetch go first, then new ones are added. With A and B in the set and
    // fetches now for B and C, A and C are reported and B stays silent.
    for (auto it = d->fetchStates.begin(); it != d->fetchStates.end();) {
        const FullSession* s = getSessionForWorld(it->world);
        if (s && hasFetchFor(s, it->key)) {
            ++it;
            continue;
        }
        changed.append(*it);
        it = d->fetchStates.erase(it);
    }
    const auto note = [d, &changed](SkWorld w, const Sk::HistKey& key) {
        if (d->fetchStates.insert(ChanIsFetchingKey{w, key}).second)
            changed.append(ChanIsFetchingKey{w, key});
    };
    for (const auto& entry : d->worldTable) {
        const FullSession* s = entry.second;
        for (const HistFetch& f : s->histFetches)
            note(entry.first, Sk::HistKey{f.chan, f.kind == 0 ? SkTs() : f.thread});
        for (const QuedHistFetch& q : s->quedHistFetches)
            note(entry.first, Sk::HistKey{q.chan, q.thread});
    }
    // Callbacks start only once the set is up to date, so isFetching called from one gives the new
    // answer.
    for (const ChanIsFetchingKey& k : changed) {
        dispatchHist(
            k.world, k.key, [](Sk::HistObs* o) { return (o->props() & Sk::HistObs::ReportFetching) != 0; },
            [](Sk::HistObs* o) {
                if (o->callbacks() && o->callbacks()->fetchingChanged)
                    o->callbacks()->fetchingChanged(o);
            });
    }
}

void SkMngImpl::dispatchPendingMsgsChanged(UsesGM, SkWorld world, SkId chan, SkTs thread, bool alsoInChan)
{
    using Sk::HistObs;
    if (Sk::g_manager)
        Q_EMIT Sk::g_manager->sendsProgressed();
    HistStore& store = gm()->relays.hists;
    const auto keep = [](HistObs* o) { return (o->props() & HistObs::ReportPending) != 0; };
    const auto call = [](HistObs* o) {
        if (o->callbacks() && o->callbacks()->pendingMsgsChanged)
            o->callbacks()->pendingMsgsChanged(o);
    };
    const InWorld<Sk::HistKey> key{world, Sk::HistKey{chan, thread}};
    // Only a thread reply also posted to the channel concerns two keys; the common dispatch covers
    // the rest.
    if (thread.isNull() || !alsoInChan) {
        dispatchKey<16>(store, key, keep, call);
        return;
    }
    // One snapshot over both keys, so a callback cannot add an observer late.
    QVarLengthArray<HistStore::SlotGen, 16> snap;
    for (const auto& k : {key, InWorld<Sk::HistKey>{world, Sk::HistKey{chan, SkTs()}}}) {
        for (auto it = store.lower_bound(k); it != store.upper_bound(k); ++it) {
            if (keep(store.valueAt(it->second)))
                snap.append({it->second, store.generationAt(it->second)});
        }
    }
    for (const auto& sg : snap) {
        // An earlier callback may have destroyed or re-registered this observer, so its slot is
        // tested right before use.
        if (store.stillCurrent(sg))
            call(store.valueAt(sg.slot));
    }
}

void SkMngImpl::dispatchChanHistFetched(UsesGM, SkWorld world, const Sk::HistKey& key, Sk::TsRange covered)
{
    // No filter by props here, unlike the fetching and pending dispatches: an observer of the key
    // needs only a fetchFinished callback to be told.
    dispatchHist(
        world, key, [](Sk::HistObs*) { return true; },
        [covered](Sk::HistObs* o) {
            if (o->callbacks() && o->callbacks()->fetchFinished)
                o->callbacks()->fetchFinished(o, covered);
        });
}
