// Applying what a session reports: update lists, events, then operation
// responses, then the world's cue relays, all on the GUI thread.

#include "core/MoxClock.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQueryAnswer.h"
#include "slack/model/SkUnreads.h"
#include "slack/session/SkSession.h"
#include "slack/session/SkSessionPend.h"

#include <QtCore/QDebug>

#include <algorithm>
#include <limits>

using namespace SkMngImpl;
using namespace SkRelayImpl;
using Sk::Cue::RespError;
using Sk::Cue::RespType;

namespace {

// Callers use the result without a test, so the manager must exist before a bundle is applied.
SkManagerPrivate* gm()
{
    return g_managerPriv;
}

// Indexed by the type of a waiting query. Each callback is tested before it is called, so a kind
// may leave out those it has no use for.
SkQueryImpl::QueryKindOps g_queryKinds[256];

// The cast is unchecked: the caller must have matched the type field first, as the switches in
// applyResp and applyEvent do.
template <typename T>
const T& as(const Sk::Cue::Resp* r)
{
    return *static_cast<const T*>(r);
}
template <typename T>
const T& as(const Sk::Cue::Event* e)
{
    return *static_cast<const T*>(e);
}

// A timer already running keeps its deadline, so many cues of one bundle end in a single run of
// its handler.
void startIdle(Timer& t, int ms, QObject* owner)
{
    t.startUnlessActive(ms, owner);
}

// ---- Waiting queries ----------------------------------------------------------------

enum class Answer {
    Result,        // result callback whatever the error
    ResultOrError, // result callback on no error, else the error callback
};

// Removes the waiting entry before the handle is called; true when there was one.
bool answerWaitingQuery(const Sk::Cue::Resp* r, Answer how)
{
    auto& waiting = gm()->waitingQueries;
    const auto it = waiting.find(r->opId);
    if (it == waiting.end())
        return false;
    // Copied because the erase below ends the entry. With the entry gone before any callback runs,
    // a callback may change the waiting queries freely.
    const SkQueryImpl::WaitingQuery q = it->second;
    waiting.erase(it);
    const SkQueryImpl::QueryKindOps& ops = g_queryKinds[q.type];
    // Runs for every answer, failed ones included, and before the result or error callback.
    if (ops.settle)
        ops.settle(q.handle, *r);
    const bool ok = r->error == RespError::None;
    // With Result the callback also gets failed responses and must look at the error itself. With
    // ResultOrError a time-out, for example, reaches the error callback as code 4 and the result
    // callback is not called.
    if (how == Answer::Result || ok) {
        if (ops.result)
            ops.result(q.handle, *r);
    } else if (how == Answer::ResultOrError && ops.error) {
        ops.error(q.handle, SkQueryImpl::queryErrorCode(r->error));
    }
    // Says only that a query was waiting; it is true even when its kind has no callback for this
    // outcome.
    return true;
}

// ---- Responses ------------------------------------------------------------------------

template <typename V>
int indexOfOp(const V& v, Sk::OpId op)
{
    // Gives the first entry with this id, or -1. Callers must test for -1 before they convert the
    // index to size_t.
    for (int i = 0; i < int(v.size()); ++i) {
        if (v[i].opId == op)
            return i;
    }
    return -1;
}

void noteHeard(FullSession* s, SkTs ts)
{
    // Only ever moves forward, so an older message that arrives late leaves it as it is.
    if (s->newestHeard < ts)
        s->newestHeard = ts;
}

// Retires a pending message of `chan` and `thread` whose text has
// `hash` and that the own message at `ts` may be the delivery of: one the
// service may have taken, made while every stored message of the channel
// was older than `ts` (service time against service time), and not a
// message that already ended a copy. A copy still waiting for its answer is
// answered by it too: the answer may be lost, and its time-out then finds
// nothing left to fail. One message retires one copy, so a text sent twice
// stays once. A page's row (`fromPage`) ends no copy made without a bound.
void retireDelivered(FullSession* s, SkId chan, SkTs thread, quint64 hash, SkTs ts, bool fromPage)
{
    // The answer to the send, the echo event and a page row can all report the same message. The
    // first to end a copy records channel and time here, and the others then stop at this test.
    // Without it, a text sent twice would lose both copies to one delivery.
    if (!hash || ts.isNull() || s->copyEnders.count({chan, ts}))
        return;
    // A copy still on its way is the likelier owner: a page may bring its
    // delivery before its answer, and a failed copy of the same text must
    // not take it, also when the page may not end that copy (made without
    // a bound): its answer or echo will.
    int found = -1;
    bool unboundOnItsWay = false;
    for (size_t i = 0; i < s->pendMsgs.size(); ++i) {
        const PendMsg& p = s->pendMsgs[i];
        // The time test is strict: a message no newer than what was stored when the copy was made
        // cannot be its delivery. The text is hashed last, only for copies that pass the cheaper
        // tests.
        if (p.chan != chan || p.thread != thread || (p.flags & PendMsg::NotPosted) || !(p.newestStored < ts)
            || SkImpl::hashMsgText_QString(p.text) != hash)
            continue;
        // The row may not end this copy, but one still on its way is remembered, because it may be
        // the true owner of the row.
        if (fromPage && (p.flags & PendMsg::NoBound)) {
            unboundOnItsWay |= p.opId != 0;
            continue;
        }
        // The first match is kept unless it is a failed copy and a later one is still on its way.
        // With a failed copy at index 0 and one with operation 7 at index 2, found goes from 0 to
        // 2 and the search ends.
        if (found < 0 || (s->pendMsgs[size_t(found)].opId == 0 && p.opId != 0))
            found = int(i);
        if (p.opId != 0)
            break;
    }
    // When only a failed copy matched while an unbounded one is on its way, nothing is retired, as
    // the row more likely belongs to the latter.
    if (found < 0 || (unboundOnItsWay && s->pendMsgs[size_t(found)].opId == 0))
        return;
    // Read before the erase, since observers need to know whether the copy was shown in the
    // channel as well as in its thread.
    const bool alsoInChan = s->pendMsgs[size_t(found)].flags & PendMsg::AlsoInChan;
    s->pendMsgs.erase(s->pendMsgs.begin() + found);
    s->copyEnders.insert({chan, ts});
    dispatchPendingMsgsChanged(UsesGM(), s->world, chan, thread, alsoInChan);
}

void sendMsgOutcome(FullSession* s, const Sk::Cue::Resp* r)
{
    // The echo of the message may have retired the copy already: a bundle applies its events
    // before its responses, so finding no entry is an ordinary case.
    const int i = indexOfOp(s->pendMsgs, r->opId);
    if (i < 0) {
        qDebug() << "received send msg response from session but couldn't find associated pend msg data";
        return;
    }
    PendMsg& p = s->pendMsgs[size_t(i)];
    // These are copied because the success path erases the entry that p refers to, while the
    // dispatch at the end still needs them.
    const SkId chan = p.chan;
    const SkTs thread = p.thread;
    const bool alsoInChan = p.flags & PendMsg::AlsoInChan;
    if (r->error == RespError::None) {
        s->pendMsgs.erase(s->pendMsgs.begin() + i);
        // Only a SendMsg response has a time to read; for other types the time stays null and
        // nothing is recorded as delivered.
        const SkTs delivered = r->type == RespType::SendMsg ? static_cast<const Sk::Cue::SendMsg*>(r)->ts : SkTs();
        if (!delivered.isNull()) {
            // Keeps a later echo or page row of this message from ending a second copy with the
            // same text.
            s->copyEnders.insert({chan, delivered});
            noteHeard(s, delivered);
        }
    } else {
        // Zero marks a copy that no longer waits for an answer. retireDelivered relies on it to
        // prefer copies still on their way.
        p.opId = 0;
        p.flags |= PendMsg::Failed;
        // With these two errors the service did not take the message, so retireDelivered must
        // never match the copy. After other errors, such as a time-out, the message may still turn
        // up and retire it.
        if (r->error == RespError::ConnectionOffline || r->error == RespError::ServerIndicatedFailure)
            p.flags |= PendMsg::NotPosted;
        if (r->type == RespType::SendMsg) {
            const auto* sent = static_cast<const Sk::Cue::SendMsg*>(r);
            p.failureReason = sent->serviceError;
            // A time-out counts as possibly posted only when the request had been written out;
            // before that the service cannot have seen it.
            if (r->error == RespError::TimedOut && sent->requestWritten)
                p.flags |= PendMsg::MaybePosted;
        }
    }
    dispatchPendingMsgsChanged(UsesGM(), s->world, chan, thread, alsoInChan);
}

QVector<SkId> takeUserInfoWaiting(FullSession* s, Sk::OpId op)
{
    // Stays empty when the operation is unknown, so callers can loop over the result without a
    // test.
    QVector<SkId> users;
    const int i = indexOfOp(s->userInfoWaitings, op);
    if (i >= 0) {
        // The list is copied out before its entry is removed. The removal does not keep the order
        // of the remaining entries, which are looked up by id alone.
        users = s->userInfoWaitings[i].users;
        kiv::unordered_remove_iter_swap(s->userInfoWaitings, &s->userInfoWaitings[i]);
    }
    return users;
}

void userInfoOutcome(FullSession* s, const Sk::Cue::UserInfoQuery& r)
{
    // Taken whatever the outcome, so that no answered operation stays in the waiting list.
    const QVector<SkId> asked = takeUserInfoWaiting(s, r.opId);
    SkCache* cache = s->cache.get();
    QVector<SkId> fallback;
    const auto toFallback = [&](SkId u) {
        // Ids that start with B are not tried a second time: they are marked failed at once and
        // never join the fallback request.
        if (u.leadingChar() == 'B') {
            if (cache)
                cache->markUserQueryFailed(u);
        } else {
            fallback.append(u);
        }
    };
    // Three outcomes: these errors fail every user asked for, a success retries only the users it
    // lists as failed, and other errors retry all. If U1, U2 and B3 were asked and the query timed
    // out, U1 and U2 go to the fallback and B3 is marked failed.
    switch (r.error) {
    case RespError::Unknown:
    case RespError::ConnectionOffline:
    case RespError::AuthRejected:
        if (cache) {
            for (SkId u : asked)
                cache->markUserQueryFailed(u);
        }
        break;
    case RespError::None:
        for (SkId u : r.failed)
            toFallback(u);
        break;
    default:
        for (SkId u : asked)
            toFallback(u);
        break;
    }
    if (fallback.isEmpty())
        return;
    // The fallback is a request of its own with a new id. Its entry is stored before the request
    // is made, so that userInfoFallbackOutcome can find the users again.
    const Sk::OpId op = newOpId(UsesGM(), s);
    s->userInfoWaitings.append({op, fallback});
    s->sess->userInfoQueryFallback(op, fallback);
}

void userInfoFallbackOutcome(FullSession* s, const Sk::Cue::UserInfoQueryFallback& r)
{
    // Taken before the cache test, so the entry goes away even when there is no cache to mark.
    const QVector<SkId> asked = takeUserInfoWaiting(s, r.opId);
    if (!s->cache)
        return;
    // There is no third attempt: users missing from a good answer, or all users asked when the
    // answer failed, are marked failed.
    if (r.error == RespError::None) {
        for (SkId u : r.missing)
            s->cache->markUserQueryFailed(u);
    } else {
        for (SkId u : asked)
            s->cache->markUserQueryFailed(u);
    }
}

// A query that failed as a whole gives back the channels still waiting on
// it: asked again once the connection is back when it was refused offline,
// else after the pause, which an answer ends.
void chanInfoOutcome(FullSession* s, const Sk::Cue::ChanInfoQuery& r)
{
    auto& waitings = s->chanInfoWaitings;
    const auto it = std::find_if(waitings.begin(), waitings.end(),
        [&](const ChanInfoQueryWaiting& q) { return q.opId == r.opId; });
    QVector<SkId> asked;
    if (it != waitings.end()) {
        asked = it->chans;
        // Erased before the search below, which would otherwise find this query's own entry and
        // take every channel as waiting elsewhere.
        waitings.erase(it);
    }
    if (r.error == RespError::None) {
        // Any good answer ends the pause, even one that lists channels it could not describe.
        s->chanQueryPause.answered();
        if (s->cache) {
            for (SkId c : r.failed)
                s->cache->markChanQueryFailed(c);
        }
        return;
    }
    if (!s->cache || asked.isEmpty())
        return;
    bool back = false;
    for (SkId c : asked) {
        const bool waitsElsewhere = std::any_of(waitings.begin(), waitings.end(),
            [c](const ChanInfoQueryWaiting& q) { return q.chans.contains(c); });
        // A channel is given back only if no other query carries it and it is still waiting. Of
        // C1, C2 and C3, with C2 in a second query and C3 updated meanwhile, only C1 is asked
        // again.
        if (waitsElsewhere || s->cache->chanQueryState(c) != SkCache::Waiting)
            continue;
        s->cache->markChanQueryStateUnqueried(c);
        back = true;
    }
    if (!back)
        return;
    // An offline refusal says nothing about the service, so it does not lengthen the pause.
    if (r.error != RespError::ConnectionOffline)
        s->chanQueryPause.failed(MoxClock::monotonicMs(), r.retryAfterMs);
    // Not connected, the handler keeps the wish until the session is.
    s->setFlag(FullSession::ChansQueryWanted, true);
    startIdle(s->chansObsQueryTimer, 0, s);
}

void memberCountOutcome(FullSession* s, const Sk::Cue::ChanUserCountQuery& r)
{
    const int i = indexOfOp(s->quedMemberCounts, r.opId);
    // An errored count keeps its entry until the server state is reset.
    if (i < 0 || r.error != RespError::None || !s->cache)
        return;
    s->cache->setChanUserCount(r.chan, r.count);
    // Fills the gap with the last entry. The order of this list carries no meaning here, since
    // entries are found by operation id.
    s->quedMemberCounts[size_t(i)] = s->quedMemberCounts.back();
    s->quedMemberCounts.pop_back();
    dispatchChanMemberCountChanged(UsesGM(), s, r.chan);
}

// A follow-up of a conversation whose newest page is stored: its failure
// holds back only itself, not the pages a log wishes for meanwhile.
bool followUpOnly(const FullSession* s, const HistFetch& f, const Sk::HistKey& key)
{
    // False for an ordinary page, and also for a follow-up whose conversation has no Live record:
    // such a failure counts against the conversation.
    if (!f.followUp)
        return false;
    const auto h = s->histDatas.find(key);
    return h != s->histDatas.end() && (h->second->flags & ChanHistData::Live);
}

// A failed page is forgotten and wished for again: recording it would mark
// the conversation fetched with nothing in it. Its key waits longer after
// each failure, its kind of request as long as the service asked, and a
// conversation or thread the service does not know is not asked for again.
bool dropFailedFetch(FullSession* s, const Sk::Cue::Resp* r)
{
    // True for every failed response, even if its fetch is no longer listed, so the callers never
    // treat a failed answer as a page.
    if (r->error == RespError::None)
        return false;
    const int i = indexOfOp(s->histFetches, r->opId);
    if (i >= 0) {
        const HistFetch f = s->histFetches[size_t(i)];
        s->histFetches.erase(s->histFetches.begin() + i);
        // Kind 0 stands for the conversation itself, so its key has a null thread whatever the
        // fetch holds there.
        const Sk::HistKey key{f.chan, f.kind == 0 ? SkTs() : f.thread};
        const qint64 now = MoxClock::monotonicMs();
        // Tested first, so that a not-found answer from a connection that is gone does not mark
        // the conversation as gone.
        if (f.stale) {
            // Asked on a connection that is gone: nothing to hold against the new one.
        } else if (r->notFound) {
            // Wait and follow-up entries of this key are dropped along with it, as there is
            // nothing left to ask for again.
            s->histGone.insert(key);
            s->histBackoffs.erase(key);
            s->histFollowUps.erase(key);
        } else if (r->error != RespError::ConnectionOffline && !followUpOnly(s, f, key)) {
            // Refused offline, the page never reached the service; a
            // follow-up's failure holds back only the follow-up.
            s->histBackoffs[key].failed(now);
        }
        // Stands apart from the chain above, so a wait the service asked for is kept even when the
        // fetch was stale. Only kinds 0 and 1 have a slot in this array.
        if (r->retryAfterMs && f.kind <= 1) {
            qint64& kindNotBefore = s->histKindNotBeforeMs[f.kind];
            // The later of the two limits holds. At 10000 with a wait of 3000 the new limit is
            // 13000, but one already at 15000 stays.
            kindNotBefore = qMax(kindNotBefore, now + qint64(r->retryAfterMs));
        }
        histFollowUpAnswered(s, f, r);
        // Wakes the history handler, since the fetch that has just ended may leave room for a page
        // still wished for.
        startIdle(gm()->histObsTimer, 0, gm());
    }
    return true;
}

void retireDeliveredIn(FullSession* s, const Sk::Cue::Resp* r, Sk::Slice<Sk::Cue::HistMsg> msgs)
{
    // Needs the fetch entry, which sessProcessFetchedHistory erases; the callers must therefore
    // run this first.
    const int i = indexOfOp(s->histFetches, r->opId);
    if (i < 0)
        return;
    const HistFetch& f = s->histFetches[size_t(i)];
    const SkId chan = f.chan;
    const SkTs thread = f.kind == 0 ? SkTs() : f.thread; // a row ends a copy of the conversation it was listed in
    for (const Sk::Cue::HistMsg& m : msgs)
        retireDelivered(s, chan, thread, m.textHash, m.ts, true);
}

void chanHistOutcome(FullSession* s, const Sk::Cue::FetchChanHist& r)
{
    // A failed page stops here, before its empty range could be recorded as covered.
    if (dropFailedFetch(s, &r))
        return;
    retireDeliveredIn(s, &r, r.msgs);
    // The channel is looked up now because the response is tied to it only through the fetch
    // entry, which is gone once the page has been processed.
    SkId pinChan;
    if (r.flags & Sk::Cue::FetchChanHist::PinCountKnown) {
        for (const HistFetch& f : s->histFetches) {
            // A page asked on a connection that is gone says nothing of pins since.
            if (f.opId == r.opId && f.kind <= 1 && !f.stale) {
                pinChan = f.chan;
                break;
            }
        }
    }
    // Has to come before sessProcessFetchedHistory, while the fetch can still be found by its
    // operation id.
    followUpIfLeftOpen(UsesGM(), s, r.opId, r.flags & Sk::Cue::FetchChanHist::LeftOpen);
    sessProcessFetchedHistory(UsesGM(), s, r.opId, r.msgs, r.range, r.flags & Sk::Cue::FetchChanHist::MoreAvailable);
    if (!pinChan.isNull() && s->cache && s->cache->setChanPinCount(pinChan, int(r.pinCount)))
        dispatchChanPinCountChanged(UsesGM(), s->world, pinChan);
}

void ownThreadsOutcome(FullSession* s, const Sk::Cue::FetchOwnThreads& r)
{
    // Cleared for failed answers too; otherwise threadSubscrChanged would never start the timer
    // again.
    s->setFlag(FullSession::OwnThreadsFetching, false);
    const bool changed = applyThreadReadStates(s, r);
    if (s->cache)
        s->cache->markSubscrThreadsDirty();
    startIdle(s->subscrThreadsTimer, 0, s);
    if (changed)
        dispatchAllUnreadCountersChangedInWorld(UsesGM(), s->world);
    dispatchOwnThreadsObsCallbacks(UsesGM(), s->world, 3);
    // Keeps the list fresh while it is wanted: each answer sets up the next round five seconds
    // later. A timer already running, such as the short one from threadSubscrChanged, is not
    // pushed back.
    if (s->flag(FullSession::OwnThreadsWanted) && s->isConnected() && !s->ownThreadsTimer.isActive())
        s->ownThreadsTimer.start(5000, s);
}

void diaglopOutcome(FullSession* s, const Sk::Cue::DiaglopFetch& r)
{
    const int i = indexOfOp(s->diaglopFetchings, r.opId);
    if (i < 0)
        return;
    // Copied out, since the entry that owns it is erased before the dialog is opened.
    const QByteArray id = s->diaglopFetchings[size_t(i)].dialogId;
    s->diaglopFetchings.erase(s->diaglopFetchings.begin() + i);
    gm()->fgManager->openDiaglop(s->world, id, r.diaglop);
}

void applyResp(FullSession* s, const Sk::Cue::Resp* r)
{
    switch (r->type) {
    case RespType::SendMsg:
        return sendMsgOutcome(s, r);
    case RespType::DeleteFile:
        // Logs only when a query was waiting and its deletion failed; an unknown operation or a
        // success returns quietly.
        if (!answerWaitingQuery(r, Answer::ResultOrError) || r->error == RespError::None)
            return;
        qDebug() << "file delete error yikes";
        return;
    case RespType::ChanInfoQuery:
        return chanInfoOutcome(s, as<Sk::Cue::ChanInfoQuery>(r));
    case RespType::MarkConv:
        return markConvAnswered(s, *r);
    // These kinds get their result callback on failure as well, so it has to check the error
    // itself.
    case RespType::ChanNameQuery:
    case RespType::UserListQuery:
    case RespType::UserNameQuery:
    case RespType::FetchChanPins:
    case RespType::FetchMentions:
        answerWaitingQuery(r, Answer::Result);
        return;
    case RespType::UserInfoQuery:
        return userInfoOutcome(s, as<Sk::Cue::UserInfoQuery>(r));
    case RespType::UserInfoQueryFallback:
        return userInfoFallbackOutcome(s, as<Sk::Cue::UserInfoQueryFallback>(r));
    case RespType::ChanUserCountQuery:
        return memberCountOutcome(s, as<Sk::Cue::ChanUserCountQuery>(r));
    case RespType::FetchChanHist:
        return chanHistOutcome(s, as<Sk::Cue::FetchChanHist>(r));
    case RespType::FetchThreadHist: {
        const auto& t = as<Sk::Cue::FetchThreadHist>(r);
        // The same order as for a channel page: failure first, then the copies and the follow-up,
        // and last the processing that erases the fetch.
        if (dropFailedFetch(s, r))
            return;
        retireDeliveredIn(s, r, t.msgs);
        followUpIfLeftOpen(UsesGM(), s, r->opId, t.leftOpen);
        return sessProcessFetchedHistory(UsesGM(), s, r->opId, t.msgs, t.range, t.moreAvailable);
    }
    case RespType::FetchChansList:
        if (answerWaitingQuery(r, Answer::Result)) {
            // The relays are notified directly on the next line, so a pending run of this timer
            // would only tell them the same again.
            s->chansListChgTimer.stop();
            sessNotifyRelaysOfChansListChg(UsesGM(), s);
        }
        return;
    case RespType::FetchOwnThreads:
        return ownThreadsOutcome(s, as<Sk::Cue::FetchOwnThreads>(r));
    case RespType::FetchCustomEmoji:
        if (s->cache)
            s->cache->clearCustomEmojis();
        dispatchCustEmojisChg(UsesGM(), s->world);
        return;
    case RespType::FetchReadStates:
        return applyChanReadStates(UsesGM(), s, as<Sk::Cue::FetchReadStates>(r));
    case RespType::FetchFilesList:
        answerWaitingQuery(r, Answer::ResultOrError);
        return;
    case RespType::SearchMsgs:
        answerWaitingQuery(r, Answer::ResultOrError);
        return;
    case RespType::OpenConvUsers:
    case RespType::OpenConvChan: // a query started by channel completes too
        answerWaitingQuery(r, Answer::Result);
        startIdle(s->topLevelUnreadsTimer, 0, s);
        return;
    case RespType::CloseConv:
        startIdle(s->topLevelUnreadsTimer, 0, s);
        return;
    case RespType::AttachOptions:
    case RespType::DiaglopSuggests:
    case RespType::FetchBupWagOptions:
        answerWaitingQuery(r, Answer::ResultOrError);
        return;
    case RespType::DiaglopFetch:
        return diaglopOutcome(s, as<Sk::Cue::DiaglopFetch>(r));
    default:
        return;
    }
}

// ---- Events ---------------------------------------------------------------------------

void chanJoined(FullSession* s, SkId chan)
{
    startIdle(s->chansListChgTimer, 0, s);
    auto& h = s->histDatas;
    // Keys sort by channel and then by thread, so the span from the null thread to the highest one
    // covers the conversation and all its threads.
    const auto lo = h.lower_bound(Sk::HistKey{chan, SkTs()});
    const auto hi = h.upper_bound(Sk::HistKey{chan, SkTs(std::numeric_limits<quint64>::max())});
    if (lo == hi)
        return;
    // What was recorded as fetched before the join no longer counts, so the pages are asked for
    // anew.
    h.erase(lo, hi);
    startIdle(gm()->histObsTimer, 0, gm());
}

void threadSubscrChanged(FullSession* s, const Sk::Cue::ThreadSubscrChangedEvent& e)
{
    if (s->cache)
        s->cache->markSubscrThreadsDirty();
    startIdle(s->subscrThreadsTimer, 0, s);
    dispatchOwnThreadsObsCallbacks(UsesGM(), s->world, 2);
    // An ended subscription needs no new list from the service; the steps above already have it
    // read again from the database.
    if (!e.subscribed)
        return;
    // The wish outlives this request: ownThreadsOutcome tests it to decide on another round. The
    // short delay gathers several subscription changes into one fetch.
    s->setFlag(FullSession::OwnThreadsWanted, true);
    if (!s->flag(FullSession::OwnThreadsFetching) && !s->ownThreadsTimer.isActive())
        s->ownThreadsTimer.start(100, s);
}

void memberJoinedLeft(FullSession* s, const Sk::Cue::MemberJoinedLeftChanEvent& e)
{
    // When the session's own user joins, the count is set to unknown instead of raised by one, and
    // the timer is started so that it gets asked for.
    if (e.joined && e.user == s->sess->userId()) {
        if (s->cache)
            s->cache->setChanUserCount(e.chan, SkCache::NoCount);
        startIdle(s->memberCountTimer, 10, s);
        return;
    }
    sessTryModifyChanUserCount(UsesGM(), s, e.chan, e.joined ? 1 : -1);
}

void presUpdated(FullSession* s, const Sk::Cue::PresUpdatedEvent& e)
{
    using Sk::Obs::User;
    if (!s->cache)
        return;
    for (const Sk::Cue::PresUpdated& p : e.entries) {
        // Entries that repeat the known presence stop here, so observers hear of real changes
        // only.
        if (!s->cache->updateUserPres(p.user, p.presence))
            continue;
        const Sk::MaybePresType pres = p.presence;
        dispatchKey<16>(
            gm()->relays.users, InWorld<SkId>{s->world, p.user},
            [](User* o) { return (o->props() & User::Presence) != 0; },
            [pres](User* o) {
                // Stored before the callback, so that a callback reading the observer sees the new
                // presence.
                Sk::Obs::UserAccess::pres(o) = pres;
                if (o->callback())
                    o->callback()(o, User::Presence, false);
            });
    }
}

void deskNotif(FullSession* s, const Sk::Cue::DeskNotifEvent& e)
{
    // A channel in the foreground also silences notifications for its threads, while a foreground
    // thread on its own silences nothing.
    for (const Sk::HistKey& k : s->fgKeys) {
        if (k.chan == e.chan && k.thread.isNull())
            return;
    }
    addNotifItem(UsesGM(), s->world, e.chan, e.threadTs, e.title, e.subtitle, e.content);
}

void mutedChansChanged(FullSession* s, const Sk::Cue::MutedChansChangedEvent& e)
{
    using Sk::Obs::Chan;
    // Stops unless the set really changed, which spares a walk over all the channel observers of
    // this world.
    if (!s->cache || !s->cache->setMutedChans(e.chans))
        return;
    SkCache* cache = s->cache.get();
    dispatchWorld<32>(
        gm()->relays.chans, s->world,
        [cache](Chan* o) { return (o->props() & Chan::Muted) && o->isMuted() != cache->chanIsMuted(o->chan()); },
        [cache](Chan* o) {
            // Tested again because the callback of an earlier observer may have brought this one
            // up to date already.
            if (o->isMuted() == cache->chanIsMuted(o->chan()))
                return;
            Sk::Obs::ChanLoaded l;
            // The two states are known to differ here, so the new one is simply the opposite of
            // the old.
            l.isMuted = !o->isMuted();
            Sk::Obs::ChanAccess::storeFlags(o, Chan::Muted, l);
            if (o->callback())
                o->callback()(o, Chan::Muted);
        },
        SkId(), SkId(std::numeric_limits<quint64>::max()));
    using Sk::Obs::UnreadCount;
    // Counters of a single thread are passed over; only those of a whole conversation follow the
    // muted set.
    const auto mutedDiffers = [cache](UnreadCount* o) {
        return o->thread().isNull() && Sk::Obs::UnreadCountAccess::muted(o) != cache->chanIsMuted(o->chan());
    };
    dispatchWorld<32>(
        gm()->relays.unreadCounts, s->world, mutedDiffers,
        [mutedDiffers](UnreadCount* o) {
            if (!mutedDiffers(o))
                return;
            bool& muted = Sk::Obs::UnreadCountAccess::muted(o);
            muted = !muted;
            if (o->callback())
                o->callback()(o);
        },
        Sk::HistKey::lowest(), Sk::HistKey::highest());
    dispatchTopLevelUnreads(UsesGM(), s, 1);
}

void applyEvent(FullSession* s, const Sk::Cue::Event* e)
{
    using T = Sk::Cue::EventType;
    switch (e->type) {
    case T::Message:
        return sessMessageEvents(UsesGM(), s, &as<Sk::Cue::MsgEvent>(e));
    case T::ChanJoined:
        return chanJoined(s, as<Sk::Cue::ChanJoinedEvent>(e).chan);
    case T::ChanLeft:
        startIdle(s->chansListChgTimer, 0, s);
        return sessTryModifyChanUserCount(UsesGM(), s, as<Sk::Cue::ChanLeftEvent>(e).chan, -1);
    case T::ChanMarked:
        return applyChanMarked(UsesGM(), s, as<Sk::Cue::ChanMarkedEvent>(e));
    case T::ThreadMarked:
        return applyThreadMarked(UsesGM(), s, as<Sk::Cue::ThreadMarkedEvent>(e));
    case T::ThreadSubscrChanged:
        return threadSubscrChanged(s, as<Sk::Cue::ThreadSubscrChangedEvent>(e));
    case T::ChanOpenedClosed:
        startIdle(s->chansListChgTimer, 0, s);
        return;
    case T::MemberJoinedLeftChan:
        return memberJoinedLeft(s, as<Sk::Cue::MemberJoinedLeftChanEvent>(e));
    case T::PresUpdated:
        return presUpdated(s, as<Sk::Cue::PresUpdatedEvent>(e));
    case T::DeskNotif:
        return deskNotif(s, as<Sk::Cue::DeskNotifEvent>(e));
    case T::EmojiRxn: {
        const auto& x = as<Sk::Cue::EmojiRxnEvent>(e);
        // Patches the message in the cache only; no observer is told at this point. An unknown
        // change counts as a removal, since just Added is compared.
        if (s->cache)
            s->cache->msgRxnModify(x.chan, x.ts, x.user, x.name, x.change == Sk::Cue::EmojiRxnType::Added);
        return;
    }
    case T::Pin: {
        const auto& x = as<Sk::Cue::PinEvent>(e);
        if (s->cache && s->cache->setChanPinCount(x.chan, int(x.pinCount)))
            dispatchChanPinCountChanged(UsesGM(), s->world, x.chan);
        return;
    }
    case T::EmojiChanged:
        // The event starts a fetch, and the cached emojis are cleared only when its response comes
        // in.
        s->sess->fetchCustomEmoji(newOpId(UsesGM(), s));
        return;
    case T::DiaglopOpened: {
        const Sk::OpId op = newOpId(UsesGM(), s);
        const QByteArray& id = as<Sk::Cue::DiaglopOpenedEvent>(e).diaglopId;
        // Stored before the fetch, because diaglopOutcome finds the dialog's id through this entry
        // and drops an answer that has none.
        s->diaglopFetchings.push_back({id, op});
        s->sess->fetchDiaglop(op, id);
        return;
    }
    case T::TeamPrefChanged:
        return sessCheckMaybeUpdateWspaceInfo(UsesGM(), s);
    case T::MutedChansChanged:
        return mutedChansChanged(s, as<Sk::Cue::MutedChansChangedEvent>(e));
    default:
        return;
    }
}

// Widening a range by v: a range with a zero end becomes (v, v); 0 leaves it.
Sk::TsRange widened(Sk::TsRange r, SkTs v)
{
    // With both the range and v at zero the result is still a null range.
    if (r.isNull())
        return {v, v};
    if (v.isNull())
        return r;
    // Grows the range at either end and never shrinks it: (5, 9) with 12 gives (5, 12), while with
    // 7 it stays (5, 9).
    return {qMin(r.first, v), qMax(r.last, v)};
}

} // namespace

// ---- Query answers ------------------------------------------------------------------

void SkQueryImpl::setQueryKindOps(QueryType type, const QueryKindOps& ops)
{
    // Replaces the whole record of this kind, so a caller has to pass all its callbacks at once.
    g_queryKinds[type] = ops;
}

int SkQueryImpl::queryErrorCode(Sk::Cue::RespError e)
{
    // Two errors share code 2, and whatever has no case of its own, such as Unknown, gives 0. So 0
    // does not mean success; answerWaitingQuery asks for a code only on failure.
    switch (e) {
    case RespError::ConnectionOffline:
        return 1;
    case RespError::InvalidServerResponse:
        return 3;
    case RespError::ServerIndicatedFailure:
    case RespError::AuthRejected:
        return 2;
    case RespError::TimedOut:
        return 4;
    default:
        return 0;
    }
}

// ---- The bundle -----------------------------------------------------------------------

void FullSession::cue(const Sk::Cue::Bundle& bundle)
{
    // The update lists go first because they mark the cache: the events and responses after them,
    // and the callbacks they run, then read the new rows.
    if (!bundle.teams.isEmpty())
        teamsUpdated(UsesGM(), this, bundle.teams);
    if (!bundle.chans.isEmpty())
        chansUpdated(UsesGM(), this, bundle.chans);
    if (!bundle.users.isEmpty())
        usersUpdated(UsesGM(), this, bundle.users);
    for (const Sk::Cue::Event* e : bundle.events)
        applyEvent(this, e);
    for (const Sk::Cue::Resp* r : bundle.resps) {
        applyResp(this, r);
        // Freed only now, so a callback that starts a request gets a fresh id.
        freeOpId(UsesGM(), r->opId);
    }
    // Checked only now, since the steps above run callbacks. A session that is not the current one
    // of its world relays nothing.
    if (getSessionForWorld(world) == this)
        dispatchWorldCue(UsesGM(), world, bundle);
}

// ---- Update lists ---------------------------------------------------------------------

void SkMngImpl::teamsUpdated(UsesGM, FullSession* s, Sk::Slice<Sk::Cue::TeamUpdated> teams)
{
    SkCache* cache = s->cache.get();
    if (!cache)
        return;
    SkManagerPrivate* d = gm();
    // All teams are marked before the first observer runs, so a callback that reads another team
    // of this bundle gets the new data. The marks also have to precede the read of the icon URL.
    for (const Sk::Cue::TeamUpdated& t : teams) {
        cache->markTeamUpdated(t.team);
        d->images->purgeNonMatchingTeamIconUrl(s->world, t.team, cache->teamIconUrl(t.team));
    }
    for (const Sk::Cue::TeamUpdated& t : teams) {
        using Sk::Obs::Team;
        // Callbacks may add or remove observers, so the loop works on a snapshot of slots with
        // their generations, and not on live iterators.
        QVarLengthArray<Store<InWorld<SkId>, Team*>::SlotGen, 16> snap;
        auto& teamObs = d->relays.teams;
        const InWorld<SkId> key{s->world, t.team};
        const auto lo = teamObs.mayContain(key) ? teamObs.lower_bound(key) : teamObs.end();
        for (auto it = lo, end = endOfKey(teamObs, lo, key); it != end; ++it) {
            if (teamObs.valueAt(it->second)->props() & 1)
                snap.append({it->second, teamObs.generationAt(it->second)});
        }
        if (!snap.isEmpty()) {
            const QString name = cache->teamName(t.team);
            for (const auto& sg : snap) {
                // A slot freed or reused since the snapshot has another generation; its observer
                // must not be touched.
                if (!teamObs.stillCurrent(sg))
                    continue;
                Team* o = teamObs.valueAt(sg.slot);
                Sk::Obs::TeamAccess::name(o) = name;
                if (o->callback())
                    o->callback()(o, 1, false);
            }
        }

        auto& icons = d->relays.teamIcons;
        QVarLengthArray<std::pair<RelayUtil::RelayCbMap<Sk::TeamIconKey, const SharedImage&>::SlotGen, int>, 16> isnap;
        // The key ends in the icon size, so the span from the lowest to the highest int takes in
        // every size asked for.
        for (auto it = icons.lower_bound(Sk::TeamIconKey{s->world, t.team, std::numeric_limits<int>::min()}),
                  end = icons.upper_bound(Sk::TeamIconKey{s->world, t.team, std::numeric_limits<int>::max()});
             it != end; ++it)
            isnap.append({{it->second, icons.generationAt(it->second)}, it->first.size});
        if (isnap.isEmpty())
            continue;
        const QString url = cache->teamIconUrl(t.team);
        for (const auto& e : isnap) {
            if (!icons.stillCurrent(e.first) || url.isEmpty())
                continue;
            const SharedImage img = d->images->getTeamIcon({s->world, t.team, e.second, url}).image;
            // Without an image the relay is not called and keeps what it shows.
            if (img.isNull())
                continue;
            const auto elem = icons.valueAt(e.first.slot);
            elem.fn(elem.context, img);
        }
    }
}

void SkMngImpl::chansUpdated(UsesGM, FullSession* s, Sk::Slice<Sk::Cue::ChanUpdated> chans)
{
    using Sk::Obs::Chan;
    SkCache* cache = s->cache.get();
    if (!cache)
        return;
    // Marked in a pass of its own, so that no callback below can read an old entry of a channel
    // later in the list.
    for (const Sk::Cue::ChanUpdated& c : chans)
        cache->markChanUpdated(c.chan);
    const SkId own = s->sess->userId();
    auto& store = gm()->relays.chans;
    for (const Sk::Cue::ChanUpdated& c : chans) {
        const InWorld<SkId> key{s->world, c.chan};
        if (!store.mayContain(key))
            continue;
        QVarLengthArray<Store<InWorld<SkId>, Chan*>::SlotGen, 16> snap;
        Chan::Props u = 0;
        const auto lo = store.lower_bound(key);
        for (auto it = lo, end = endOfKey(store, lo, key); it != end; ++it) {
            const Chan::Props p = store.valueAt(it->second)->props() & 0xFFF;
            if (!p)
                continue;
            // Gathers what all the observers want, so one load serves them. If one wants Name and
            // another Muted, the cache is asked once for both.
            u |= p;
            snap.append({it->second, store.generationAt(it->second)});
        }
        if (snap.isEmpty())
            continue;
        Sk::Obs::ChanLoaded l;
        Sk::CacheLoad::Chan r;
        r.found = &l.found;
        r.type = &l.type;
        // Ties each property to the request field that asks for it and the variable that receives
        // it; a new flag property needs a row here to be loaded.
        const struct {
            Chan::Props prop;
            bool* Sk::CacheLoad::Chan::*request;
            bool* loaded;
        } flags[] = {{Chan::Private, &Sk::CacheLoad::Chan::isPrivate, &l.isPrivate},
            {Chan::Shared, &Sk::CacheLoad::Chan::isShared, &l.isShared},
            {Chan::General, &Sk::CacheLoad::Chan::isGeneral, &l.isGeneral},
            {Chan::Joined, &Sk::CacheLoad::Chan::isJoined, &l.isJoined},
            {Chan::Open, &Sk::CacheLoad::Chan::isOpen, &l.isOpen},
            {Chan::Muted, &Sk::CacheLoad::Chan::isMuted, &l.isMuted}};
        for (const auto& f : flags) {
            if (u & f.prop)
                r.*f.request = f.loaded;
        }
        // The direct user is loaded for Name as well, because the naming step may need it to build
        // the name of a direct conversation.
        if (u & (Chan::Name | Chan::DirectUser))
            r.directUser = &l.directUser;
        if (u & Chan::Name) {
            r.name = &l.name;
            r.members = &l.members;
        }
        cache->chanLoad(c.chan, r);
        for (const auto& sg : snap) {
            if (!store.stillCurrent(sg))
                continue;
            Chan* o = store.valueAt(sg.slot);
            // An observer's wishes may have changed through an earlier callback. Masking with what
            // was loaded keeps fields never asked for from being stored.
            const Chan::Props changed = o->props() & u;
            Sk::Obs::ChanAccess::storeFlags(o, changed, l);
            Sk::Obs::ChanAccess::applyNaming(o, changed, l, own);
            if (o->callback())
                o->callback()(o, changed);
        }
    }
}

void SkMngImpl::usersUpdated(UsesGM, FullSession* s, Sk::Slice<Sk::Cue::UserUpdated> users)
{
    using Sk::Obs::User;
    SkCache* cache = s->cache.get();
    if (!cache)
        return;
    const SkId own = s->sess->userId();
    // As with channels, every user is marked before any observer reloads from the cache.
    for (const Sk::Cue::UserUpdated& u : users) {
        cache->markUserUpdated(u.user, u.updated);
        if (u.user == own)
            startIdle(s->ownUserNameTimer, 10, s);
    }
    SkManagerPrivate* d = gm();
    for (const Sk::Cue::UserUpdated& u : users) {
        // The record has arrived, so a query still queued for this user is no longer needed.
        const int q = s->quedUserIds.indexOf(u.user);
        if (q >= 0)
            s->quedUserIds.remove(q);
        dispatchKey<16>(
            d->relays.users, InWorld<SkId>{s->world, u.user}, [](User* o) { return (o->props() & User::Record) != 0; },
            [](User* o) {
                // Each observer loads its own fields from the cache, which must already hold the
                // mark made above.
                Sk::Obs::UserAccess::reload(o);
                if (o->callback())
                    o->callback()(o, User::Props(o->props() & User::Record), false);
            });

        auto& avs = d->relays.userAvatars;
        QVarLengthArray<std::pair<RelayUtil::RelayCbMap<WorldUserAvKey, const SharedImage&>::SlotGen, int>, 16> snap;
        for (auto it = avs.lower_bound(WorldUserAvKey{s->world, u.user, std::numeric_limits<int>::min()}),
                  end = avs.upper_bound(WorldUserAvKey{s->world, u.user, std::numeric_limits<int>::max()});
             it != end; ++it)
            snap.append({{it->second, avs.generationAt(it->second)}, it->first.size});
        if (snap.isEmpty())
            continue;
        SkId team;
        QByteArray hash;
        Sk::CacheLoad::User r;
        r.team = &team;
        r.avatarHash = &hash;
        cache->userLoad(u.user, r);
        for (const auto& e : snap) {
            if (!avs.stillCurrent(e.first))
                continue;
            SharedImage img;
            // A missing team or hash, or a size below 1, leaves the image null. Unlike a team icon
            // it is passed on all the same, so an avatar that was removed disappears.
            if (!team.isNull() && !hash.isNull() && e.second >= 1)
                img = d->images->getUserAvatar({team, u.user, e.second, hash}).image;
            const auto elem = avs.valueAt(e.first.slot);
            elem.fn(elem.context, img);
        }
    }
}

// ---- Messages -------------------------------------------------------------------------

void SkMngImpl::sessMessageEvents(UsesGM, FullSession* s, const Sk::Cue::MsgEvent* e)
{
    if (s->world == 0)
        return;
    // Dropped from the cache first, for every kind of change, so that whatever runs below reads
    // the new row.
    if (s->cache)
        s->cache->markMsgUpdated(e->chan, e->ts);
    bool ownThreadsChanged = false;
    bool reopen = false;
    const SkId own = s->sess->userId();

    if (e->kind == Sk::Cue::MsgCudType::Created) {
        noteHeard(s, e->ts);
        if (e->chan.leadingChar() == 'D' && s->cache) {
            Sk::MaybeChanType type = 0;
            bool open = false;
            Sk::CacheLoad::Chan r;
            r.type = &type;
            r.isOpen = &open;
            s->cache->chanLoad(e->chan, r);
            // A direct conversation the cache does not know (type 0), or knows as closed, is
            // opened when a message comes in. One that is open already needs no request.
            reopen = type == 0 || (type == Sk::MaybeChanType(Sk::ChanType::Direct) && !open);
        }
        // The echo of an own message. It is not a page row, so it may also end a copy made without
        // a bound.
        if (e->user == own)
            retireDelivered(s, e->chan, e->threadTs, e->textHash, e->ts, false);
        // A reply can belong to two conversations: one at 50 in thread 40 that is also listed in
        // the channel gives the channel's key and the key of thread 40.
        QVarLengthArray<Sk::HistKey, 2> keys;
        if (e->listedInChan)
            keys.append({e->chan, SkTs()});
        if (!e->threadTs.isNull())
            keys.append({e->chan, e->threadTs});
        for (const Sk::HistKey& key : keys) {
            const auto h = s->histDatas.find(key);
            // Only a Live conversation has its newest page stored, so only there does the new
            // message join the last range without a gap. With (10, 20) and a message at 25, the
            // range becomes (10, 25).
            if (h != s->histDatas.end() && (h->second->flags & ChanHistData::Live)) {
                Sk::TsRanges& rs = h->second->ranges;
                if (rs.size() == 0 || rs.at(rs.size() - 1).isNull())
                    rs.add(Sk::TsRange{e->ts, e->ts});
                else
                    rs.add(widened(rs.at(rs.size() - 1), e->ts)); // a ts of 0 adds the last range unchanged
            }
        }
        countLiveMessage(UsesGM(), s, *e, keys);
    } else if (e->kind == Sk::Cue::MsgCudType::Updated && e->threadTs == e->ts) {
        // An edit whose thread time equals its own time concerns the first message of a thread,
        // which the lists of own threads have to hear about.
        ownThreadsChanged = true;
    }

    if (ownThreadsChanged)
        dispatchOwnThreadsObsCallbacks(UsesGM(), s->world, 2);
    if (reopen)
        s->sess->openConvByChan(newOpId(UsesGM(), s), e->chan);
}

// ---- Counts, notifications, workspace info ----------------------------------------------

void SkMngImpl::sessTryModifyChanUserCount(UsesGM, FullSession* s, SkId chan, int delta)
{
    // Observers are told only when the cache says that the stored count changed.
    if (s->cache && s->cache->modifyChanUserCount(chan, delta))
        dispatchChanMemberCountChanged(UsesGM(), s, chan);
}

void SkMngImpl::addNotifItem(UsesGM, SkWorld world, SkId chan, SkTs thread, const QString& title,
    const QString& subtitle, const QString& content)
{
    Sk::TextNotifBase* n = addTextNotif(UsesGM());
    n->setWorld(world);
    n->setChan(chan);
    n->setThread(thread);
    n->setText(QLatin1Char('[') + title + QLatin1String("] <") + subtitle + QLatin1String("> ") + content);
    n->setDismissable(true);
    n->setEnabled(true);
    // Comes last, so that the popup finds the text and all the other fields set.
    n->showPopupIfAllowed();
}

void SkMngImpl::sessCheckMaybeUpdateWspaceInfo(UsesGM, FullSession* s)
{
    // Preference events that leave the workspace info as it was stop at this comparison and reach
    // no observer.
    const quint64 hash = s->sess->wspaceInfo().hash();
    if (hash == s->wspaceInfoHash)
        return;
    // Stored before the dispatch, so a callback that leads back here finds equal hashes and
    // returns.
    s->wspaceInfoHash = hash;
    using Sk::Obs::World;
    dispatchKey<16>(
        gm()->relays.worlds, s->world, [](World* o) { return (o->props() & 8) != 0; },
        [](World* o) {
            if (o->callback())
                o->callback()(o, 8);
        });
}

// ---- History --------------------------------------------------------------------------

void SkMngImpl::sessProcessFetchedHistory(UsesGM, FullSession* s, Sk::OpId op, Sk::Slice<Sk::Cue::HistMsg> msgs,
    Sk::TsRange range, bool moreAvailable)
{
    const int i = indexOfOp(s->histFetches, op);
    if (i < 0)
        return;
    // Copied, since the entry is erased below while its bounds and kind are still needed.
    const HistFetch f = s->histFetches[size_t(i)];
    const Sk::HistKey key{f.chan, f.kind == 0 ? SkTs() : f.thread};
    // Done before the stale test: the rows of a stale page are stored too, so cached versions of
    // them must go.
    if (s->cache) {
        for (const Sk::Cue::HistMsg& m : msgs)
            s->cache->markMsgUpdated(f.chan, m.ts);
    }
    SkManagerPrivate* d = gm();
    if (f.stale) {
        // Its rows are stored, but what the session missed since the page
        // was answered lies between them and what it heard after the new
        // hello: the conversation's pages are asked again, as after any reset.
        s->histFetches.erase(s->histFetches.begin() + i);
        startIdle(d->histObsTimer, 0, d);
        return;
    }
    auto& data = s->histDatas[key];
    if (!data)
        data = new ChanHistData;
    s->histFetches.erase(s->histFetches.begin() + i);
    // A good page clears the wait built up by earlier failures, so the next failure starts from
    // the beginning.
    s->histBackoffs.erase(key);
    histFollowUpAnswered(s, f, nullptr);
    // Without a lower bound the page ends at its newest side. With no upper bound either, it is
    // the newest page, and the conversation becomes Live; when nothing more is available, the walk
    // back is complete.
    if (f.oldest.isNull() && f.limit > 0) {
        if (f.latest.isNull())
            data->flags |= ChanHistData::Live;
        if (!moreAvailable)
            data->flags |= ChanHistData::Complete;
    }
    // An older page that brings nothing older than what was stored when it
    // was asked for (its anchor) ends the walk back, whatever it says of
    // more: asked again it would bring the same.
    if (f.fetchKind == 1 && (range.isNull() || (!f.anchor.isNull() && !(range.first < f.anchor))))
        data->flags |= ChanHistData::Complete;
    // The bounds of the request count as covered even where no row lies on them: rows (20, 30)
    // asked for between 10 and 40 give (10, 40). A null bound adds nothing.
    const Sk::TsRange covered = widened(widened(range, f.oldest), f.latest);
    data->ranges.add(covered);
    // Observers are told after the range has been added, so a look at the record from a callback
    // includes this page.
    dispatchChanHistFetched(UsesGM(), s->world, key, covered);
    startIdle(d->histObsTimer, 0, d);
    if (s->isFg(key))
        startIdle(d->fgChansTimer, 0, d);
}
