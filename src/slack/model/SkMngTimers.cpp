// The coalescing follow-ups: whatever changed between two passes, each
// timer's handler asks the service once, paced per session.

#include "core/MoxClock.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkUnreads.h"
#include "slack/session/SkDbHash.h"

#include <limits>

using namespace SkMngImpl;
using namespace SkRelayImpl;

namespace {

constexpr SkId kLowestId;
constexpr SkId kHighestId{std::numeric_limits<quint64>::max()};

// Calls `fn` on each observer registered in the world, in key order.
template <typename V, typename Fn>
void eachInWorld(Store<InWorld<SkId>, V>& store, SkWorld world, Fn fn)
{
    const auto hi = store.upper_bound(InWorld<SkId>{world, kHighestId});
    for (auto it = store.lower_bound(InWorld<SkId>{world, kLowestId}); it != hi; ++it)
        fn(it->first.inner, store.valueAt(it->second));
}

} // namespace

void SkMngImpl::userObserversUpdated(UsesGM)
{
    SkManagerPrivate* d = g_managerPriv;
    const QVector<SkWorld> worlds = d->worldList;
    for (const SkWorld w : worlds) {
        FullSession* s = getSessionWithCache(w);
        if (!s)
            continue;
        // Rebuilt from the observers alive now: a user whose last observer
        // went away before the query left is not asked for.
        for (const SkId u : s->quedUserIds)
            s->cache->markUserQueryStateUnqueried(u);
        s->quedUserIds.clear();
        eachInWorld(d->relays.users, w, [s](SkId user, Sk::Obs::User*) {
            if (s->cache->userQueryState(user) != SkCache::Unqueried || s->quedUserIds.contains(user))
                return;
            s->quedUserIds.append(user);
            s->cache->markUserQueryStateWaiting(user);
        });
        tryQuedUsersQuery(UsesGM(), s);
    }
}

void SkMngImpl::chansObsQueryTimeout(UsesGM, FullSession* s)
{
    // Before the session says it is connected the wish is kept: the change
    // to connected asks again.
    if (!s->flag(FullSession::ChansQueryWanted) || !s->isConnected() || !s->cache)
        return;
    // After a failed query the wish waits out the pause (a timer that fires early waits again).
    const qint64 left = s->chanQueryPause.notBeforeMs - MoxClock::monotonicMs();
    if (left > 0) {
        s->chansObsQueryTimer.start(int(qMin<qint64>(left, std::numeric_limits<int>::max())), s);
        return;
    }
    s->setFlag(FullSession::ChansQueryWanted, false);
    s->chansObsQueryTimer.start(250, s);
    QVector<SkId> chans;
    eachInWorld(g_managerPriv->relays.chans, s->world, [s, &chans](SkId chan, Sk::Obs::Chan*) {
        if (s->cache->chanQueryState(chan) != SkCache::Unqueried || chans.contains(chan))
            return;
        chans.append(chan);
        s->cache->markChanQueryStateWaiting(chan);
    });
    if (chans.isEmpty())
        return;
    const Sk::OpId op = newOpId(UsesGM(), s);
    s->chanInfoWaitings.push_back({op, chans});
    s->sess->chanInfoQuery(op, chans);
}

void SkMngImpl::tryQuedChanMemberCountQuery(UsesGM, FullSession* s)
{
    if (s->memberCountTimer.isActive() || !s->isConnected() || !s->cache)
        return;
    SkId found;
    eachInWorld(g_managerPriv->relays.chans, s->world, [s, &found](SkId chan, Sk::Obs::Chan* o) {
        if (!found.isNull() || !(o->props() & Sk::Obs::Chan::MemberCount))
            return;
        const auto type = s->cache->chanType(chan);
        if ((type != 1 && type != 3) || s->cache->chanUserCount(chan) != 0x80000000u)
            return;
        for (const QuedMemberCount& q : s->quedMemberCounts) {
            if (q.chan == chan)
                return;
        }
        found = chan;
    });
    if (found.isNull())
        return;
    s->memberCountTimer.start(10, s);
    const Sk::OpId op = newOpId(UsesGM(), s);
    s->quedMemberCounts.push_back(QuedMemberCount{op, found});
    s->sess->chanUserCountQuery(op, found);
}

void SkMngImpl::tryQuedMarkConv(UsesGM, FullSession* s)
{
    if (s->markConvTimer.isActive() || s->quedMarkConvs.empty())
        return;
    if (!s->isConnected()) {
        s->markConvTimer.start(250, s);
        return; // kept; the timer polls
    }
    // The first not waiting out a failure's pause; when every one is, look
    // again when the first may go (a timer that fires early looks again).
    const qint64 now = MoxClock::monotonicMs();
    qint64 wait = std::numeric_limits<qint64>::max();
    auto it = s->quedMarkConvs.begin();
    for (; it != s->quedMarkConvs.end(); ++it) {
        const qint64 at = qMax(it->notBeforeMs, s->markConvHoldMs);
        if (at <= now)
            break;
        wait = qMin(wait, at - now);
    }
    if (it == s->quedMarkConvs.end()) {
        s->markConvTimer.start(int(qMin<qint64>(qMax<qint64>(wait, 250), std::numeric_limits<int>::max())), s);
        return;
    }
    s->markConvTimer.start(250, s);
    const QuedMarkConv m = *it;
    s->quedMarkConvs.erase(it);
    const Sk::OpId op = newOpId(UsesGM(), s);
    // Whichever of two marks of the conversation went later and reaches at
    // least as far stands for both: the other is not sent again.
    MarkConvOut sent{op, m.key, m.ts, false};
    for (MarkConvOut& o : s->markConvsOut) {
        if (o.key != m.key)
            continue;
        if (o.ts <= m.ts)
            o.superseded = true;
        else
            sent.superseded = true;
    }
    s->markConvsOut.push_back(sent);
    s->sess->markConversation(op, m.key.chan, m.key.thread, m.ts);
}

void SkMngImpl::presSubChgTimeout(UsesGM, FullSession* s)
{
    if (!s->flag(FullSession::PresSubWanted))
        return;
    if (!s->isConnected()) {
        s->presSubTimer.start(1000, s);
        return;
    }
    s->setFlag(FullSession::PresSubWanted, false);
    s->presSubTimer.start(250, s);
    s->presSubUsers.clear();
    eachInWorld(g_managerPriv->relays.users, s->world, [s](SkId user, Sk::Obs::User* o) {
        if (o->props() & Sk::Obs::User::Presence)
            s->presSubUsers.insert(user);
    });
    SkImpl::DbHash hash;
    QVector<SkId> ids;
    ids.reserve(int(s->presSubUsers.size()));
    for (const SkId u : s->presSubUsers) {
        hash.add(u.value());
        ids.append(u);
    }
    // Kept even when the session drops an oversized list, so the same set is
    // not offered again.
    if (hash.h == s->presSubHash)
        return;
    s->presSubHash = hash.h;
    s->sess->userPresSub(newOpId(UsesGM(), s), ids);
}

void SkMngImpl::topLevelUnreadsChgTimeout(UsesGM, FullSession* s)
{
    if (updateUnreadsHash(s))
        dispatchTopLevelUnreads(UsesGM(), s, 1);
}

void SkMngImpl::subscrThreadsUnreadTimeout(UsesGM, FullSession* s)
{
    if (updateSubscrThreadsUnread(s))
        dispatchTopLevelUnreads(UsesGM(), s, 2);
}

void SkMngImpl::fetchOwnThreadsTimeout(UsesGM, FullSession* s)
{
    if (!s->flag(FullSession::OwnThreadsWanted) || s->flag(FullSession::OwnThreadsFetching) || !s->isConnected())
        return;
    s->setFlag(FullSession::OwnThreadsWanted, false);
    s->setFlag(FullSession::OwnThreadsFetching, true);
    s->ownThreadsTimer.start(5000, s);
    s->sess->fetchOwnThreads(newOpId(UsesGM(), s));
    dispatchOwnThreadsObsCallbacks(UsesGM(), s->world, 1);
}
