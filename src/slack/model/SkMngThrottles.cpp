#include "slack/model/SkManagerPriv.h"

#include "core/MoxClock.h"
#include "slack/session/SkSessionTestSeam.h"

#include <limits>

using namespace SkMngImpl;

void SkMngImpl::tryQuedUsersQuery(UsesGM, FullSession* s)
{
    if (s->usersQueryTimer.isActive() || s->quedUserIds.isEmpty() || !s->isConnected())
        return;
    s->usersQueryTimer.start(250, s);
    sendQuedUsersQuery(UsesGM(), s);
}

void SkMngImpl::sendQuedUsersQuery(UsesGM, FullSession* s)
{
    const Sk::OpId op = newOpId(UsesGM(), s);
    s->userInfoWaitings.append(UserInfoQueryWaiting{op, s->quedUserIds});
    s->sess->userInfoQuery(op, s->quedUserIds);
    s->quedUserIds.clear();
}

namespace {

// An in-flight fetch for the same history page.
bool inFlight(const FullSession* s, const QuedHistFetch& q)
{
    for (const HistFetch& f : s->histFetches) {
        if (!f.stale && f.chan == q.chan && f.thread == q.thread && f.fetchKind == q.kind && f.anchor == q.anchor)
            return true;
    }
    return false;
}

// When the queued fetch may go: after its key's back-off and its kind's
// Retry-After.
qint64 notBefore(const FullSession* s, const QuedHistFetch& q)
{
    const Sk::HistKey key{q.chan, q.thread};
    const auto b = s->histBackoffs.find(key);
    const qint64 keyAt = b != s->histBackoffs.end() ? b->second.notBeforeMs : 0;
    return qMax(keyAt, s->histKindNotBeforeMs[q.thread.isNull() ? 0 : 1]);
}

} // namespace

void SkMngImpl::tryQuedHistFetches(UsesGM, FullSession* s)
{
    if (s->histObsKickTimer.isActive() || s->quedHistFetches.empty())
        return;
    if (!s->isConnected()) {
        s->histObsKickTimer.start(1000, s);
        return;
    }
    // The first that is neither in flight nor held back; when all that are
    // not in flight are held back, look again once the first may go.
    const qint64 now = MoxClock::monotonicMs();
    qint64 wait = std::numeric_limits<qint64>::max();
    auto it = s->quedHistFetches.begin();
    for (; it != s->quedHistFetches.end(); ++it) {
        if (inFlight(s, *it))
            continue;
        const qint64 at = notBefore(s, *it);
        if (at <= now)
            break;
        wait = qMin(wait, at - now);
    }
    if (it == s->quedHistFetches.end()) {
        if (wait != std::numeric_limits<qint64>::max())
            s->histObsKickTimer.start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())), s);
        return;
    }
    const QuedHistFetch q = *it;
    s->quedHistFetches.erase(it);

    HistFetch f;
    f.kind = q.thread.isNull() ? 0 : 1;
    f.opId = newOpId(UsesGM(), s);
    f.chan = q.chan;
    f.thread = q.thread;
    f.fetchKind = q.kind;
    f.extra = q.extra;
    f.anchor = q.anchor;
    f.followUp = q.followUp;
    f.askedMs = now;
    if (f.followUp) {
        // It stays until a page answers for it.
        const auto fu = s->histFollowUps.find(Sk::HistKey{q.chan, q.thread});
        if (fu != s->histFollowUps.end())
            fu->second.asked = f.opId;
    }
    if (q.kind == 0 || q.kind == 1)
        f.limit = 200;
    if (q.kind == 1)
        f.latest = q.anchor;
    s->histFetches.push_back(f);
    if (f.kind == 0) {
        Sk::FetchChanHistParams p;
        p.chan = f.chan;
        p.latest = f.latest;
        p.oldest = f.oldest;
        p.limit = f.limit;
        if (q.kind == 0)
            p.options = Sk::FetchChanHistParams::IncludePinCount;
        s->sess->fetchChanHist(f.opId, p);
    } else {
        Sk::FetchThreadHistParams p;
        p.chan = f.chan;
        p.threadTs = f.thread;
        p.latest = f.latest;
        p.oldest = f.oldest;
        p.limit = f.limit;
        s->sess->fetchThreadHist(f.opId, p);
    }
    s->histObsKickTimer.start(HistPaceMs, s);
    g_managerPriv->chansFetchingTimer.startUnlessActive(0, g_managerPriv);
}

qint64 SkMngImpl::histFollowUpAfterMs()
{
    return qint64(SkSessionTestSeam::pageLagMs()) + 1000;
}

void SkMngImpl::followUpIfLeftOpen(UsesGM, FullSession* s, Sk::OpId op, bool leftOpen)
{
    if (!leftOpen)
        return;
    for (const HistFetch& f : s->histFetches) {
        if (f.opId != op)
            continue;
        if (f.stale || f.followUp || f.fetchKind != 0)
            return;
        const qint64 at = f.askedMs + histFollowUpAfterMs();
        HistFollowUp& fu = s->histFollowUps[Sk::HistKey{f.chan, f.kind == 0 ? SkTs() : f.thread}];
        fu.dueMs = qMax(fu.dueMs, at);
        armHistFollowUps(s);
        return;
    }
}

qint64 SkMngImpl::histFollowUpReadyAt(const FullSession* s, const Sk::HistKey& key, const HistFollowUp& f)
{
    const auto b = s->histBackoffs.find(key);
    const qint64 keyAt = b != s->histBackoffs.end() ? b->second.notBeforeMs : 0;
    return qMax(qMax(f.dueMs, f.backoff.notBeforeMs), qMax(keyAt, s->histKindNotBeforeMs[key.thread.isNull() ? 0 : 1]));
}

void SkMngImpl::histFollowUpAnswered(FullSession* s, const HistFetch& page, const Sk::Cue::Resp* failed)
{
    // A page asked on a connection that is gone is no follow-up's: those went with it.
    if (page.stale || page.fetchKind != 0)
        return;
    const Sk::HistKey key{page.chan, page.kind == 0 ? SkTs() : page.thread};
    const auto it = s->histFollowUps.find(key);
    if (it == s->histFollowUps.end())
        return;
    HistFollowUp& fu = it->second;
    if (!failed) {
        if (page.askedMs >= fu.dueMs)
            s->histFollowUps.erase(it);
        else if (fu.asked == page.opId)
            fu.asked = 0; // a later judgement left open waits for its own time
    } else if (fu.asked == page.opId) {
        // Put back; refused offline it goes once the connection is back.
        fu.asked = 0;
        if (failed->error != Sk::Cue::RespError::ConnectionOffline)
            fu.backoff.failed(MoxClock::monotonicMs());
    }
    armHistFollowUps(s);
}

void SkMngImpl::armHistFollowUps(FullSession* s)
{
    const qint64 now = MoxClock::monotonicMs();
    qint64 first = std::numeric_limits<qint64>::max();
    bool due = false;
    for (const auto& [key, fu] : s->histFollowUps) {
        if (fu.asked)
            continue; // its answer decides
        const qint64 at = histFollowUpReadyAt(s, key, fu);
        if (at <= now)
            due = true;
        else
            first = qMin(first, at);
    }
    // What is due goes with the wished pages.
    if (due)
        g_managerPriv->histObsTimer.startUnlessActive(0, g_managerPriv);
    if (first == std::numeric_limits<qint64>::max())
        s->histFollowUpTimer.stop();
    else
        s->histFollowUpTimer.start(int(qMin<qint64>(first - now, std::numeric_limits<int>::max())), s);
}

void SkMngImpl::histKeyOpened(UsesGM, SkWorld world, const Sk::HistKey& key)
{
    FullSession* s = getSessionForWorld(world);
    if (!s)
        return;
    const qint64 now = MoxClock::monotonicMs();
    bool released = false;
    // The delays stay: a failure of this page, or of the follow-up waiting
    // out its own back-off, doubles them as before.
    const auto b = s->histBackoffs.find(key);
    if (b != s->histBackoffs.end() && b->second.notBeforeMs > now) {
        b->second.notBeforeMs = 0;
        released = true;
    }
    const auto fu = s->histFollowUps.find(key);
    if (fu != s->histFollowUps.end() && fu->second.backoff.notBeforeMs > now) {
        fu->second.backoff.notBeforeMs = 0;
        released = true;
        armHistFollowUps(s);
    }
    if (!released)
        return;
    // A longer kick waits out a back-off; the pace after a page stays.
    if (s->histObsKickTimer.isActive() && s->histObsKickTimer.intervalMs() > HistPaceMs)
        s->histObsKickTimer.stop();
}
