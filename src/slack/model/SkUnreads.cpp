// The unread rules of the Slack model, in one place: what counts, what reads,
// what the service's states and marks change, and the workspace sums.

#include "slack/model/SkUnreads.h"

#include "core/MoxClock.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkDbHash.h"

#include <algorithm>

using namespace SkMngImpl;
using namespace SkRelayImpl;

namespace {

SkManagerHooks::JoinLeaveModeReader g_joinLeaveModeReader = nullptr;

} // namespace

// ---- Join and leave messages ----------------------------------------------------------

void SkManagerHooks::setJoinLeaveModeReader(JoinLeaveModeReader reader)
{
    g_joinLeaveModeReader = reader;
}

void SkManagerPrivate::refreshJoinLeaveCounts()
{
    joinLeaveCounts = (g_joinLeaveModeReader ? g_joinLeaveModeReader() : 2) == 2;
}

// ---- Observers and marks --------------------------------------------------------------

void SkMngImpl::notifyUnreadCount(UsesGM, const InWorld<Sk::HistKey>& key)
{
    dispatchKey<16>(g_managerPriv->relays.unreadCounts, key, keepAll, [](Sk::Obs::UnreadCount* o) {
        if (o->callback())
            o->callback()(o);
    });
}

void SkMngImpl::addMarkConv(FullSession* s, const Sk::HistKey& key, SkTs ts)
{
    bool found = false;
    for (QuedMarkConv& m : s->quedMarkConvs) {
        if (m.key == key) {
            if (m.ts < ts) {
                // Read here since: no longer only a retry, though a pause it waits on goes on.
                m.ts = ts;
                m.retry = false;
            }
            found = true;
            break;
        }
    }
    if (!found)
        s->quedMarkConvs.push_back({key, ts});
    // A timer waiting out a failed mark's pause would hold this one too.
    if (s->markConvTimer.isActive() && s->markConvTimer.intervalMs() > 250)
        s->markConvTimer.stop();
    s->markConvTimer.startUnlessActive(250, s);
}

void SkMngImpl::markConvHeard(FullSession* s, const Sk::HistKey& key, SkTs ts)
{
    if (ts.isNull())
        return;
    for (MarkConvOut& m : s->markConvsOut) {
        if (m.key == key && !(ts < m.ts))
            m.superseded = true;
    }
    auto& q = s->quedMarkConvs;
    q.erase(std::remove_if(q.begin(), q.end(),
                [&](const QuedMarkConv& m) { return m.retry && m.key == key && !(ts < m.ts); }),
        q.end());
}

void SkMngImpl::markConvAnswered(FullSession* s, const Sk::Cue::Resp& r)
{
    using Sk::Cue::RespError;
    auto& out = s->markConvsOut;
    const auto it = std::find_if(out.begin(), out.end(), [&](const MarkConvOut& m) { return m.opId == r.opId; });
    if (it == out.end())
        return;
    const MarkConvOut m = *it;
    out.erase(it);
    if (r.error == RespError::None) {
        s->markConvPause.answered();
        return;
    }
    const qint64 now = MoxClock::monotonicMs();
    if (r.retryAfterMs)
        s->markConvHoldMs = qMax(s->markConvHoldMs, now + qint64(r.retryAfterMs));
    // The service read it and said no (logged by the session): asked again
    // it says the same.
    const bool refused = r.error == RespError::ServerIndicatedFailure || r.error == RespError::AuthRejected;
    if (m.superseded || (refused && !r.retryAfterMs))
        return;
    // Refused offline, it never reached the service: it waits for the connection only.
    qint64 notBefore = 0;
    if (r.error != RespError::ConnectionOffline) {
        s->markConvPause.failed(now, r.retryAfterMs);
        notBefore = s->markConvPause.notBeforeMs;
    }
    bool found = false;
    for (QuedMarkConv& q : s->quedMarkConvs) {
        if (q.key != m.key)
            continue;
        // A queued mark at or past it is newer: the failed one goes in it.
        if (q.ts < m.ts) {
            q.ts = m.ts;
            q.retry = true;
            q.notBeforeMs = qMax(q.notBeforeMs, notBefore);
        }
        found = true;
        break;
    }
    if (!found)
        s->quedMarkConvs.push_back({m.key, m.ts, notBefore, true});
    s->markConvTimer.startUnlessActive(250, s);
}

// ---- Live messages --------------------------------------------------------------------

void SkMngImpl::countLiveMessage(UsesGM, FullSession* s, const Sk::Cue::MsgEvent& e,
    const QVarLengthArray<Sk::HistKey, 2>& keys)
{
    const SkId own = s->sess->userId();
    QVarLengthArray<Sk::HistKey, 2> changed;
    bool threadCounted = false;
    for (const Sk::HistKey& key : keys) {
        ChanReadInfo& info = s->readInfos[key];
        if (e.user == own || s->isFg(key)) {
            if (info.lastRead < e.ts) {
                addMarkConv(s, key, e.ts);
                info.lastRead = e.ts;
            }
            continue;
        }
        // Joins and leaves (subtypes 3 to 6) count only in the mode that counts them.
        const bool joinLeave = e.subtype >= 3 && e.subtype <= 6;
        if (!joinLeave || g_managerPriv->joinLeaveCounts)
            ++info.unreadCount;
        if (std::find(changed.begin(), changed.end(), key) == changed.end())
            changed.append(key);
        threadCounted |= !key.thread.isNull();
    }
    if (!changed.isEmpty()) {
        for (const Sk::HistKey& key : changed)
            notifyUnreadCount(UsesGM(), InWorld<Sk::HistKey>{s->world, key});
        s->topLevelUnreadsTimer.startUnlessActive(0, s);
    }
    if (threadCounted)
        s->subscrThreadsTimer.startUnlessActive(0, s);
}

// ---- The service's read states and marks ----------------------------------------------

void SkMngImpl::applyChanReadStates(UsesGM, FullSession* s, const Sk::Cue::FetchReadStates& r)
{
    if (r.chans.isEmpty())
        return;
    for (const Sk::Cue::ChanReadInfo& c : r.chans) {
        const Sk::HistKey key{c.chan, SkTs()};
        markConvHeard(s, key, c.lastRead);
        if (s->readInfos.count(key))
            continue;
        const bool fg = s->isFg(key);
        const bool unreads = c.hasUnreads && !fg;
        const quint32 mentions = fg ? 0 : c.mentionCount;
        s->readInfos[key] = ChanReadInfo{c.lastRead, unreads ? 1u : 0u,
            mentions | (unreads ? ChanReadInfo::HasPlus : 0u)};
    }
    dispatchAllUnreadCountersChangedInWorld(UsesGM(), s->world);
    s->topLevelUnreadsTimer.startUnlessActive(0, s);
}

bool SkMngImpl::applyThreadReadStates(FullSession* s, const Sk::Cue::FetchOwnThreads& r)
{
    bool changed = false;
    for (const Sk::Cue::FetchedThreadRoot& root : r.roots) {
        const Sk::HistKey key{root.chan, root.ts};
        markConvHeard(s, key, root.lastRead);
        const quint32 unread = s->isFg(key) ? 0 : root.unreadReplies;
        const auto it = s->readInfos.find(key);
        if (it == s->readInfos.end()) {
            if (root.lastRead.isNull())
                continue;
            s->readInfos[key] = ChanReadInfo{root.lastRead, unread, 0};
            changed = true;
            continue;
        }
        ChanReadInfo& e = it->second;
        if (e.unreadCount == unread && e.mentions == 0 && e.lastRead == root.lastRead)
            continue;
        const SkTs lastRead = root.lastRead.isNull() ? e.lastRead : root.lastRead;
        if (lastRead.isNull())
            continue;
        e = ChanReadInfo{lastRead, unread, 0};
        changed = true;
    }
    return changed;
}

void SkMngImpl::applyChanMarked(UsesGM, FullSession* s, const Sk::Cue::ChanMarkedEvent& e)
{
    markConvHeard(s, Sk::HistKey{e.chan, SkTs()}, e.lastRead);
    const auto it = s->readInfos.find(Sk::HistKey{e.chan, SkTs()});
    if (it == s->readInfos.end() || !(it->second.lastRead < e.lastRead))
        return;
    it->second = ChanReadInfo{e.lastRead, e.unreadCount, e.mentionCount};
    dispatchAllUnreadCountersChangedInWorld(UsesGM(), s->world);
    s->topLevelUnreadsTimer.startUnlessActive(0, s);
}

void SkMngImpl::applyThreadMarked(UsesGM, FullSession* s, const Sk::Cue::ThreadMarkedEvent& e)
{
    const Sk::HistKey key{e.chan, e.threadTs};
    markConvHeard(s, key, e.lastRead);
    const auto it = s->readInfos.find(key);
    if (it == s->readInfos.end() || !(it->second.lastRead < e.lastRead))
        return;
    ChanReadInfo& info = it->second;
    info.lastRead = e.lastRead;
    if (info.unreadCount != 0) {
        bool atNewest = false;
        const auto h = s->histDatas.find(key);
        if (h != s->histDatas.end() && (h->second->flags & ChanHistData::Live) && h->second->ranges.size() > 0) {
            const Sk::TsRange& last = h->second->ranges.at(h->second->ranges.size() - 1);
            atNewest = !last.isNull() && last.last == e.lastRead;
        } else if (s->cache) {
            const SkTs latest = s->cache->threadInfoLatestReply(e.chan, e.threadTs);
            atNewest = !latest.isNull() && latest == e.lastRead;
        }
        if (atNewest) {
            info.unreadCount = 0;
            info.mentions &= ChanReadInfo::MentionMask;
        }
    }
    dispatchAllUnreadCountersChangedInWorld(UsesGM(), s->world);
    s->subscrThreadsTimer.startUnlessActive(0, s);
}

// ---- Foreground and resets ------------------------------------------------------------

bool SkMngImpl::readFgToNewest(FullSession* s, const Sk::HistKey& key)
{
    const auto ri = s->readInfos.find(key);
    const auto hd = s->histDatas.find(key);
    if (ri == s->readInfos.end() || (ri->second.unreadCount == 0 && !ri->second.hasPlus()) || hd == s->histDatas.end()
        || !(hd->second->flags & ChanHistData::Live))
        return false;
    const Sk::TsRanges& ranges = hd->second->ranges;
    if (ranges.size() != 0 && !ranges.at(ranges.size() - 1).isNull())
        addMarkConv(s, key, ranges.at(ranges.size() - 1).last);
    ri->second.unreadCount = 0;
    ri->second.mentions &= ~ChanReadInfo::HasPlus;
    s->topLevelUnreadsTimer.startUnlessActive(0, s);
    if (!key.thread.isNull())
        s->subscrThreadsTimer.startUnlessActive(0, s);
    return true;
}

void SkMngImpl::forgetReadStates(FullSession* s)
{
    s->readInfos.clear();
}

// ---- Workspace sums -------------------------------------------------------------------

bool SkMngImpl::updateUnreadsHash(FullSession* s)
{
    SkImpl::DbHash hash;
    for (const auto& [key, info] : s->readInfos) {
        if (info.unreadCount == 0)
            continue;
        hash.add(key.chan.value());
        hash.add(key.thread.value());
        hash.add(info.unreadCount);
    }
    if (hash.h == s->unreadsHash)
        return false;
    s->unreadsHash = hash.h;
    return true;
}

bool SkMngImpl::updateSubscrThreadsUnread(FullSession* s)
{
    qint32 n = 0;
    if (s->cache) {
        for (const Sk::HistKey& k : s->cache->subscrThreads()) {
            const auto it = s->readInfos.find(k);
            if (it != s->readInfos.end() && it->second.unreadCount != 0)
                ++n;
        }
    }
    bool changed = false;
    if (n != s->subscrThreadsUnread) {
        s->subscrThreadsUnread = n;
        changed = true;
    }
    if ((n > 0) != s->flag(FullSession::SubscrThreadsHaveUnread)) {
        s->setFlag(FullSession::SubscrThreadsHaveUnread, n > 0);
        changed = true;
    }
    return changed;
}
