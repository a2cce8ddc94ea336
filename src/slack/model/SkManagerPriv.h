#pragma once

// The manager's inside, shared by the model's parts: the managed-session
// records, the world table, the coalescing timers and the relay stores.

#include "slack/model/SkCache.h"
#include "slack/model/SkFgRegistry.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkImageDispenser.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkModelKeys.h"
#include "slack/model/SkQuery.h"
#include "slack/model/SkRelay.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QObject>
#include <QtCore/QSharedData>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

class QTimerEvent;

namespace SkQueryImpl {
// A query waiting for the response with its id, and the managed session the
// request went through (its deletion cancels the query).
struct WaitingQuery {
    QueryType type = 0;
    QueryBase* handle = nullptr;
    Sk::MngSessId sess = 0;
};

// Drops the waiting query of that operation id, when there is one.
template <QueryType T>
void removeWaitingQuery(absl::btree_map<Sk::OpId, WaitingQuery>& waiting, Sk::OpId op)
{
    const auto it = waiting.find(op);
    if (it != waiting.end())
        waiting.erase(it);
}

// The answering step's first half: removes the waiting entry of `op` and
// clears its handle's id, so the handle no longer counts as waiting and its
// callback may restart or destroy it. A copy of the entry (type 0 when
// nothing waited for `op`).
WaitingQuery takeWaiting(Sk::OpId op);
}

namespace SkMngImpl {

// Marks the functions that use the process-wide manager.
struct UsesGM {};

// A QBasicTimer that remembers the interval it was last started with.
class Timer {
public:
    void start(int ms, QObject* owner)
    {
        m_ms = ms;
        m_timer.start(ms, owner);
    }
    // Started only when idle, so the interval counts from the first trigger.
    bool startUnlessActive(int ms, QObject* owner)
    {
        if (m_timer.isActive())
            return false;
        start(ms, owner);
        return true;
    }
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }
    // 0 while idle.
    int id() const { return m_timer.isActive() ? m_timer.timerId() : 0; }
    int intervalMs() const { return m_ms; }
    bool matches(const QTimerEvent* e) const;

private:
    QBasicTimer m_timer;
    int m_ms = -1;
};

class ManagedSession : public QObject {
    Q_OBJECT
public:
    ManagedSession(SkSession* s, Sk::MngSessId id, bool full, QObject* parent)
        : QObject(parent), sess(s), sessId(id), isFull(full)
    {
    }
    ~ManagedSession() override;

    SkSession* sess;
    Sk::MngSessId sessId;
    bool isFull;
};

// A session whose user, team or database file is not known yet.
class LimboSession final : public ManagedSession, public Sk::ISessionDelegate {
    Q_OBJECT
public:
    LimboSession(SkSession* s, Sk::MngSessId id, QObject* parent) : ManagedSession(s, id, false, parent) {}
    ~LimboSession() override;

    void cue(const Sk::Cue::Bundle&) override {}
    void userAndTeamChanged() override;
    void connStateChanged(const Sk::ConnState&) override {}
    void dbFileChanged() override;
    void webSocketAuthDidNotWork() override {}
    void rtmHelloCompleted() override {}
    void connFailed() override {}
    void dataInterrupted() override {}

    bool openWanted = false;
};

struct PendMsg {
    // NotPosted: the service never took it (refused offline, or it said
    // no), so no message can be its delivery. NoBound: made before anything
    // was heard live and before its conversation's newest page, so only its
    // answer or a live echo ends it, never a page's row. MaybePosted: its
    // request went out and its answer was lost, so the service may hold it
    // (the view says so; the bit is Sk::HistPendingMsg's too).
    // FailedBeforeQuit: it had failed when a quit began; NamedAtQuit: the
    // event log has named it as not sent (Sk::QuitSends).
    enum Flags : quint8 {
        AlsoInChan = 1,
        Failed = 2,
        NotPosted = 4,
        NoBound = 8,
        MaybePosted = 16,
        FailedBeforeQuit = 32,
        NamedAtQuit = 64
    };
    Sk::OpId opId = 0; // 0 once the send failed
    SkId user;
    SkId chan;
    SkTs thread;
    qint64 created = 0; // ms since the epoch
    QString text;
    Sk::PendMsgId id = 0;
    quint8 flags = 0;
    // The newest message stored in the channel when the copy was made
    // (before the conversation's newest page, at least the newest heard
    // live anywhere less 2 s): its delivery, made by the service after it,
    // has a later ts.
    SkTs newestStored;
    QString failureReason; // what the service said when it refused the copy
};

struct ChanReadInfo {
    static constexpr quint32 HasPlus = 0x80000000u;
    static constexpr quint32 MentionMask = 0x7FFFFFFFu;
    SkTs lastRead;
    quint32 unreadCount = 0;
    quint32 mentions = 0; // bits 0-30 the mention count, bit 31 has-plus
    bool hasPlus() const { return mentions & HasPlus; }
    quint32 mentionCount() const { return mentions & MentionMask; }
};

struct ChanHistData : QSharedData {
    enum Flags : quint8 { Live = 1, Complete = 2 };
    Sk::TsRanges ranges;
    quint8 flags = 0;
};

// What a wished-for history page is: kind 0 the newest messages, 1 the
// messages before the anchor, any other the whole history.
struct QuedHistFetch {
    SkId chan;
    SkTs thread;
    quint32 kind = 0;
    quint32 extra = 0; // travels with the request
    SkTs anchor;
    bool followUp = false; // the newest page asked once more after one that left a judgement open
};

struct HistFetch {
    quint32 kind = 0; // 0 channel, 1 thread
    Sk::OpId opId = 0;
    SkId chan;
    SkTs thread;
    SkTs latest;
    SkTs oldest;
    qint32 limit = 0;
    // The queued fetch it was sent for.
    quint32 fetchKind = 0;
    quint32 extra = 0;
    SkTs anchor;
    // Sent before the server state was last reset: its page may have been
    // answered before a gap in what the session heard, so it claims nothing.
    bool stale = false;
    bool followUp = false; // as its queued fetch's; it asks no other
    qint64 askedMs = 0;    // MoxClock::monotonicMs() when sent
};

// A newest page that left a judgement open is followed by one more newest
// page of its conversation this long after it was asked: the replica
// allowance (10 s) and a second.
qint64 histFollowUpAfterMs();

// How long a conversation or thread waits before a page that failed is
// asked for again: doubling from the first failure up to the cap.
constexpr qint32 HistBackoffFirstMs = 2000;
constexpr qint32 HistBackoffMaxMs = 256000;

struct HistBackoff {
    qint64 notBeforeMs = 0; // MoxClock::monotonicMs()
    qint32 delayMs = 0;
    // After one more failure: the delay doubles from the first up to the cap.
    void failed(qint64 nowMs)
    {
        delayMs = delayMs ? qMin(delayMs * 2, HistBackoffMaxMs) : HistBackoffFirstMs;
        notBeforeMs = nowMs + delayMs;
    }
};

// The newest page of a conversation asked once more after one that left a
// judgement open. It stays until a newest page asked at or after its due
// time lands: a failed attempt is asked again after a back-off of its own,
// which holds no other page of the conversation.
struct HistFollowUp {
    qint64 dueMs = 0;   // MoxClock::monotonicMs(); the later one's when two merge
    Sk::OpId asked = 0; // the attempt on its way
    HistBackoff backoff;
};

// The pause after a failed request before it is asked again: doubling from
// the first failure up to the cap, never shorter than the service's
// Retry-After, and forgotten at the next answer.
struct RetryPause {
    static constexpr qint32 FirstMs = 1000;
    static constexpr qint32 MaxMs = 60000;
    qint64 notBeforeMs = 0; // MoxClock::monotonicMs()
    qint32 delayMs = 0;
    void failed(qint64 nowMs, quint32 retryAfterMs)
    {
        delayMs = delayMs ? qMin(delayMs * 2, MaxMs) : FirstMs;
        notBeforeMs = nowMs + qMax(qint64(delayMs), qint64(retryAfterMs));
    }
    void answered() { *this = RetryPause(); }
};

struct QuedMarkConv {
    Sk::HistKey key;
    SkTs ts;
    // Put back after it failed: not sent before this time
    // (MoxClock::monotonicMs()), and dropped once a mark at or past it is heard.
    qint64 notBeforeMs = 0;
    bool retry = false;
};

// A mark sent and not yet answered. Superseded: a mark of the conversation
// at or past it was sent after it, or heard; sent again it could move the
// service's mark back.
struct MarkConvOut {
    Sk::OpId opId = 0;
    Sk::HistKey key;
    SkTs ts;
    bool superseded = false;
};

struct QuedMemberCount {
    Sk::OpId opId = 0;
    SkId chan;
};

struct DiaglopFetching {
    QByteArray dialogId;
    Sk::OpId opId = 0;
};

struct UserInfoQueryWaiting {
    Sk::OpId opId = 0;
    QVector<SkId> users;
};

struct ChanInfoQueryWaiting {
    Sk::OpId opId = 0;
    QVector<SkId> chans;
};

struct ChanIsFetchingKey {
    SkWorld world = 0;
    Sk::HistKey key;
    bool operator<(const ChanIsFetchingKey& o) const noexcept
    {
        return world != o.world ? world < o.world : key < o.key;
    }
};

// Manager timers, in the order their events are matched.
enum class MngTimer { WorldAssoc, UserObs, HistObs, ChansFetching, FgChans };
// Session timers, in field order.
enum class SessTimer {
    ChansObsQuery,
    UsersQuery,
    HistObsKick,
    MemberCount,
    MarkConv,
    PresSub,
    OwnUserName,
    TopLevelUnreads,
    SubscrThreads,
    OwnThreads,
    ChansListChg,
    HistFollowUp,
};

// A session whose user, team and database file are known; it owns the
// session's read-only connection, its read model and its model state.
class FullSession final : public ManagedSession, public Sk::ISessionDelegate {
    Q_OBJECT
public:
    enum Flags : quint8 {
        ChansQueryWanted = 1,
        PresSubWanted = 2,
        BasicChansListFetched = 4,
        OwnThreadsFetching = 8,
        OwnThreadsWanted = 16,
        SubscrThreadsHaveUnread = 32,
    };

    FullSession(SkSession* s, Sk::MngSessId id, SkWorld w, const Sk::DbConnRef& conn, QObject* parent);
    ~FullSession() override;

    void cue(const Sk::Cue::Bundle& bundle) override;
    void userAndTeamChanged() override;
    void connStateChanged(const Sk::ConnState& state) override;
    void dbFileChanged() override;
    void webSocketAuthDidNotWork() override;
    void rtmHelloCompleted() override;
    void resumeWishes();
    void connFailed() override;
    void dataInterrupted() override;

    Timer& timer(SessTimer t);
    bool isConnected() const { return sess->connState() == Sk::ConnState::Connected; }
    bool flag(Flags f) const { return sessFlags & f; }
    void setFlag(Flags f, bool on) { sessFlags = on ? quint8(sessFlags | f) : quint8(sessFlags & ~f); }
    void resetServerState();
    bool isFg(const Sk::HistKey& key) const { return std::find(fgKeys.begin(), fgKeys.end(), key) != fgKeys.end(); }

    SkWorld world;
    Sk::DbConnRef dbConn;
    SkCacheRef cache;
    QVector<SkId> quedUserIds;
    std::vector<QuedHistFetch> quedHistFetches;
    std::vector<QuedMarkConv> quedMarkConvs;
    std::vector<MarkConvOut> markConvsOut;
    RetryPause markConvPause;
    // No mark before this time (MoxClock::monotonicMs()), as a Retry-After asked.
    qint64 markConvHoldMs = 0;
    std::vector<QuedMemberCount> quedMemberCounts;
    std::map<Sk::HistKey, ChanReadInfo> readInfos;
    std::map<Sk::HistKey, QExplicitlySharedDataPointer<ChanHistData>> histDatas;
    std::vector<HistFetch> histFetches;
    // After failed pages; a page that arrives or a new connection forgets them.
    std::map<Sk::HistKey, HistBackoff> histBackoffs;
    // What the service said does not exist: not asked for again on this connection.
    std::set<Sk::HistKey> histGone;
    // Conversations whose newest page is asked once more; a new connection
    // forgets them, its own newest pages being asked anyway.
    std::map<Sk::HistKey, HistFollowUp> histFollowUps;
    // Per fetch kind (0 channel, 1 thread): no page before this time
    // (MoxClock::monotonicMs()), as the service's Retry-After asked.
    qint64 histKindNotBeforeMs[2] = {0, 0};
    std::vector<PendMsg> pendMsgs;
    // Own messages that ended a copy, each by channel and ts: none ends another.
    std::set<std::pair<SkId, SkTs>> copyEnders;
    // The newest message ts this session heard live (an event or a send's
    // answer) in any conversation, kept across resets: the bound of a copy
    // made before its conversation's newest page. Pages never set it: their
    // rows may be old.
    SkTs newestHeard;
    std::set<SkId> presSubUsers;
    quint64 presSubHash = 0;
    quint64 wspaceInfoHash = 0;
    quint64 unreadsHash = 0;
    QVarLengthArray<Sk::HistKey, 1> fgKeys;
    std::vector<DiaglopFetching> diaglopFetchings;
    QVector<UserInfoQueryWaiting> userInfoWaitings;
    // The channels each conversation query asked and that still wait on it.
    std::vector<ChanInfoQueryWaiting> chanInfoWaitings;
    RetryPause chanQueryPause;
    Timer chansObsQueryTimer;
    Timer usersQueryTimer;
    Timer histObsKickTimer;
    Timer memberCountTimer;
    Timer markConvTimer;
    Timer presSubTimer;
    Timer ownUserNameTimer;
    Timer topLevelUnreadsTimer;
    Timer subscrThreadsTimer;
    Timer ownThreadsTimer;
    Timer chansListChgTimer;
    Timer histFollowUpTimer; // the first follow-up not yet due
    qint32 subscrThreadsUnread = 0;
    quint8 sessFlags = 0;
    // The operation ids sent through this session whose responses are due.
    absl::btree_set<Sk::OpId> owedOps;

protected:
    void timerEvent(QTimerEvent* e) override;
};

extern SkManagerPrivate* g_managerPriv;

ManagedSession* findManagedSession(UsesGM, Sk::MngSessId id);
// The full session the world table gives the world; null when none.
FullSession* getSessionForWorld(SkWorld world);
// The same, only when the session has a read model.
inline FullSession* getSessionWithCache(SkWorld world)
{
    FullSession* s = getSessionForWorld(world);
    return s && s->cache ? s : nullptr;
}
void tryUpgradeSessions(UsesGM);
void updateSessionWorldAssociations(UsesGM);
void deliverSessWorldObsConnState(UsesGM, FullSession* s);
// A new operation id from the manager's pool for a request sent through the
// session, which owes it until its response is applied; and its return.
Sk::OpId newOpId(UsesGM, FullSession* s);
void freeOpId(UsesGM, Sk::OpId op);
// The deleted session's responses never come: its waiting queries stop
// running without a callback and every id it owed is free again.
void dropSessionOps(UsesGM, FullSession* s);
void refreshFgChans(UsesGM);
void dismissNotifsInChan(UsesGM, SkWorld world, SkId chan, SkTs thread);
// Makes a notification item (through the hook, else the least form); the
// manager owns it and deletes it once it is dismissed.
Sk::TextNotifBase* addTextNotif(UsesGM);

// Throttles: the queued users in one query at most every 250 ms, and one
// history page at most every 500 ms, while connected.
constexpr int HistPaceMs = 500;
void tryQuedUsersQuery(UsesGM, FullSession* s);
void sendQuedUsersQuery(UsesGM, FullSession* s);
void tryQuedHistFetches(UsesGM, FullSession* s);
// Asks the newest page of the conversation of the newest page `op` once
// more when that page left a judgement open (and was no follow-up itself).
void followUpIfLeftOpen(UsesGM, FullSession* s, Sk::OpId op, bool leftOpen);
// Arms the follow-up timer for the first follow-up not yet due.
void armHistFollowUps(FullSession* s);
// When a waiting follow-up may go: its due time, its own back-off, the
// conversation's and its kind's Retry-After.
qint64 histFollowUpReadyAt(const FullSession* s, const Sk::HistKey& key, const HistFollowUp& f);
// A newest page of the conversation landed (`failed` false) or failed:
// the follow-up waiting for it is let go or put back.
void histFollowUpAnswered(FullSession* s, const HistFetch& page, const Sk::Cue::Resp* failed);
// A log that opens the conversation again: its page is asked for without
// waiting out the key's own back-off, which goes on if the page fails too;
// a Retry-After in force still holds.
void histKeyOpened(UsesGM, SkWorld world, const Sk::HistKey& key);

// Dispatchers.
void sessNotifyRelaysOfChansListChg(UsesGM, FullSession* s);
void dispatchTopLevelUnreads(UsesGM, FullSession* s, Sk::Relay::TopLevelUnreads::Props changed);
void dispatchOwnThreadsObsCallbacks(UsesGM, SkWorld world, Sk::Relay::OwnThreads::Props props);
void dispatchCustEmojisChg(UsesGM, SkWorld world);
void dispatchWorldCue(UsesGM, SkWorld world, const Sk::Cue::Bundle& bundle);
void dispatchWorldDb(UsesGM, SkWorld world, const Sk::DbConnRef& conn, const SkCacheRef& cache);
void dispatchChanMemberCountChanged(UsesGM, FullSession* s, SkId chan);
void dispatchChanPinCountChanged(UsesGM, SkWorld world, SkId chan);
void dispatchAllUnreadCountersChangedInWorld(UsesGM, SkWorld world);
// A fetched custom emoji image reaches every image handle of its key.
void dispatchCustEmojiImg(UsesGM, const Sk::CustEmojiImgFetchResult& r);
// The history observers of a conversation (and of its channel for a reply
// also posted there) are told that its pending messages changed; those of
// one key that a page of it was stored.
void dispatchPendingMsgsChanged(UsesGM, SkWorld world, SkId chan, SkTs thread, bool alsoInChan);
void dispatchChanHistFetched(UsesGM, SkWorld world, const Sk::HistKey& key, Sk::TsRange covered);

// Cue application.
void teamsUpdated(UsesGM, FullSession* s, Sk::Slice<Sk::Cue::TeamUpdated> teams);
void chansUpdated(UsesGM, FullSession* s, Sk::Slice<Sk::Cue::ChanUpdated> chans);
void usersUpdated(UsesGM, FullSession* s, Sk::Slice<Sk::Cue::UserUpdated> users);
void sessMessageEvents(UsesGM, FullSession* s, const Sk::Cue::MsgEvent* e);
void sessTryModifyChanUserCount(UsesGM, FullSession* s, SkId chan, int delta);
void addNotifItem(UsesGM, SkWorld world, SkId chan, SkTs thread, const QString& title, const QString& subtitle,
    const QString& content);
void sessCheckMaybeUpdateWspaceInfo(UsesGM, FullSession* s);
void sessProcessFetchedHistory(UsesGM, FullSession* s, Sk::OpId op, Sk::Slice<Sk::Cue::HistMsg> msgs, Sk::TsRange range,
    bool moreAvailable);
// Coalesces a mark-conversation request: a mark never moves back, and the
// first mark of a burst starts the 250 ms send timer.
void addMarkConv(FullSession* s, const Sk::HistKey& key, SkTs ts);

// History wishes and fetch states.
Sk::HistPendingMsgList getPendingMsgs(UsesGM, SkWorld world, SkId chan, SkTs thread);
void histObsUpdated(UsesGM);
void chansFetchingRefresh(UsesGM);

// Timer handlers.
void userObserversUpdated(UsesGM);
void chansObsQueryTimeout(UsesGM, FullSession* s);
void tryQuedChanMemberCountQuery(UsesGM, FullSession* s);
void tryQuedMarkConv(UsesGM, FullSession* s);
void presSubChgTimeout(UsesGM, FullSession* s);
void topLevelUnreadsChgTimeout(UsesGM, FullSession* s);
void subscrThreadsUnreadTimeout(UsesGM, FullSession* s);
void fetchOwnThreadsTimeout(UsesGM, FullSession* s);

// The world observers' net state of a connection state.
quint8 netStateOf(Sk::ConnState s);
// The association score of a connection state.
int assocScoreOf(Sk::ConnState s);

} // namespace SkMngImpl

class SkManagerPrivate : public QObject {
    Q_OBJECT
public:
    explicit SkManagerPrivate(SkManager* q);
    ~SkManagerPrivate() override;

    SkMngImpl::Timer& timer(SkMngImpl::MngTimer t);
    void refreshJoinLeaveCounts();

    SkManager* q;
    QVector<SkMngImpl::ManagedSession*> sessions;
    absl::btree_map<SkWorld, SkMngImpl::FullSession*> worldTable;
    Sk::MakeOpId opIds;
    Sk::MakeMngSessId sessIds;
    QVector<SkWorld> worldList;
    SkMngImpl::Timer worldAssocTimer;
    SkMngImpl::Timer userObsTimer;
    SkMngImpl::Timer histObsTimer;
    SkMngImpl::Timer chansFetchingTimer;
    SkMngImpl::Timer fgChansTimer;
    quint32 pendMsgIdCounter = 0;
    // A quit has begun (Sk::QuitSends::begin).
    bool quitBegun = false;
    SkImageDispenser* images = nullptr;
    Sk::FgManagerBase* fgManager = nullptr;
    absl::btree_set<SkMngImpl::ChanIsFetchingKey> fetchStates;
    QVector<Sk::TextNotifBase*> notifItems;
    SkRelayImpl::RelayMaps relays;
    absl::btree_map<Sk::OpId, SkQueryImpl::WaitingQuery> waitingQueries;
    bool joinLeaveCounts = true;

    void on_teamIconFetchFinished(const Sk::TeamIconFetchResult& r);
    void on_userAvatarFetchFinished(const Sk::UserAvatarFetchResult& r);
    void on_emojiFetchFinished(const Sk::CustEmojiImgFetchResult& r);
    void on_fgManagerRefreshTriggered();
    void on_appPrefsChanged();

protected:
    void timerEvent(QTimerEvent* e) override;
};
