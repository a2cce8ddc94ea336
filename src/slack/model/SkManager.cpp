/*
 * Keeps the list of Slack sessions, decides which of them serves each world and passes changes on
 * to observers. A session starts as a limbo record and is replaced in place by a full record once
 * its user, team and database file are known; only full records can enter the world table.
 * Delegate callbacks mostly arm timers on the shared private record, and its timerEvent then runs
 * one pass over associations, observers or foreground channels for many changes at once. Callbacks
 * to observers may delete a session or the manager itself, so code that goes on after such a call
 * first checks that both still exist.
 */
#include "slack/model/SkManager.h"

#include "core/EvLogCore.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxSql.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkUnreads.h"
#include "slack/session/SkWsWorker.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>

#include <limits>

// Both pointers are set in the SkManager constructor and cleared in its destructor before the
// private record is deleted, so a null pointer here means that there is no manager to talk to.
SkManager* Sk::g_manager = nullptr;
SkManagerPrivate* SkMngImpl::g_managerPriv = nullptr;

using namespace SkMngImpl;

namespace {

// The image and foreground factories are read once, in the SkManager constructor, so they must be
// set before the manager is made. The other two hooks are read at each use and may be set later.
SkManagerHooks::ImageDispenserFactory g_imageDispenserFactory = nullptr;
SkManagerHooks::FgManagerFactory g_fgManagerFactory = nullptr;
SkManagerHooks::TextNotifFactory g_textNotifFactory = nullptr;
SkManagerHooks::NoticeShower g_noticeShower = nullptr;

// Null before the manager exists and again at the end of its destruction. Functions that handles
// may call at such a time test it first; the others rely on a living manager.
SkManagerPrivate* gm()
{
    return g_managerPriv;
}

// Sessions are few: a scan in creation order.
int indexOfSession(Sk::MngSessId id)
{
    const QVector<ManagedSession*>& v = gm()->sessions;
    for (int i = 0; i < v.size(); ++i) {
        if (v[i]->sessId == id)
            return i;
    }
    return -1;
}

// Null goes in and comes out, so a lookup by id can be passed straight in. The isFull flag is the
// sole basis of the cast, so it must agree with the real type of the record.
FullSession* asFull(ManagedSession* m)
{
    return m && m->isFull ? static_cast<FullSession*>(m) : nullptr;
}

// The world a full session would serve now; 0 while it is no candidate.
SkWorld candidateWorld(const FullSession* s)
{
    // Works from the ids the session reports now, not from the world stored in the record, so a
    // change of user or team ends the old association at the next pass.
    const SkId user = s->sess->userId();
    const SkId team = s->sess->teamId();
    if (user.isNull() || team.isNull() || s->sess->dbFile().isNull())
        return 0;
    return Sk::hashedWorld(user, team);
}

// Called from the SkManager constructor, before a session can have been created, so the files
// found are leftovers of earlier runs. The star after the extension also matches side files such
// as session_1.moxdb-wal.
void removeStaleSessionFiles()
{
    const QDir dir(Sk::sessionDataDirPath());
    if (!dir.exists())
        return;
    const QStringList names = dir.entryList({QStringLiteral("session_*.moxdb*")}, QDir::Files | QDir::NoDotAndDotDot,
        QDir::Unsorted);
    for (const QString& name : names) {
        if (!QFile::remove(dir.filePath(name)))
            MoxSql::exitWithMessage(QStringLiteral("Failed to remove old Slack session .moxdb file"));
    }
}

} // namespace

// ---- Hooks ---------------------------------------------------------------------

void SkManagerHooks::setImageDispenserFactory(ImageDispenserFactory factory)
{
    g_imageDispenserFactory = factory;
}

void SkManagerHooks::setFgManagerFactory(FgManagerFactory factory)
{
    g_fgManagerFactory = factory;
}

void SkManagerHooks::setTextNotifFactory(TextNotifFactory factory)
{
    g_textNotifFactory = factory;
}

void SkManagerHooks::setNoticeShower(NoticeShower shower)
{
    g_noticeShower = shower;
}

// Without a shower the notice is logged as "title: text", and the modal wish has no effect.
void SkManagerHooks::showNotice(const QString& title, const QString& text, bool modal)
{
    if (g_noticeShower)
        g_noticeShower(title, text, modal);
    else
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn, title + QStringLiteral(": ") + text);
}

// ---- Tables --------------------------------------------------------------------

quint8 SkMngImpl::netStateOf(Sk::ConnState s)
{
    switch (s) {
    case Sk::ConnState::Connecting:
        return 1;
    case Sk::ConnState::Connected:
    case Sk::ConnState::Reconnecting: // the old connection still works
        return 2;
    case Sk::ConnState::Disconnecting:
        return 3;
    default:
        return 0;
    }
}

// Ranks candidates for a free world. Reconnecting scores only 1 here although netStateOf shows it
// as 2: observers are told that the connection works, while a steadily connected session is still
// the better choice for a new association.
int SkMngImpl::assocScoreOf(Sk::ConnState s)
{
    switch (s) {
    case Sk::ConnState::Connecting:
    case Sk::ConnState::Disconnecting:
    case Sk::ConnState::Reconnecting:
        return 1;
    case Sk::ConnState::Connected:
        return 2;
    default:
        return 0;
    }
}

// A stopped timer matches no event, so the chains in the timerEvent methods only ever pick a timer
// that is still running.
bool Timer::matches(const QTimerEvent* e) const
{
    return m_timer.isActive() && e->timerId() == m_timer.timerId();
}

// ---- Lookups and pools -----------------------------------------------------------

ManagedSession* SkMngImpl::findManagedSession(UsesGM, Sk::MngSessId id)
{
    if (!gm())
        return nullptr;
    const int i = indexOfSession(id);
    return i < 0 ? nullptr : gm()->sessions[i];
}

// Returns the session that holds the world in the table, which is not the same as any session
// whose ids hash to it: with two sessions of one account only the associated one is found.
FullSession* SkMngImpl::getSessionForWorld(SkWorld world)
{
    if (!gm() || world == 0)
        return nullptr;
    const auto it = gm()->worldTable.find(world);
    return it == gm()->worldTable.end() ? nullptr : it->second;
}

// The id is booked as owed by the session, so that dropSessionOps can release it if the session
// goes before the answer. An id of 0 means that none was created and is not booked.
Sk::OpId SkMngImpl::newOpId(UsesGM, FullSession* s)
{
    const Sk::OpId op = gm()->opIds.create();
    if (op != 0)
        s->owedOps.insert(op);
    return op;
}

// The booking is removed along with the id. If it stayed in owedOps, dropSessionOps would later
// free the same id a second time.
void SkMngImpl::freeOpId(UsesGM, Sk::OpId op)
{
    if (op == 0)
        return;
    // Sessions are few; an id is owed by at most one of them.
    for (ManagedSession* m : qAsConst(gm()->sessions)) {
        FullSession* s = asFull(m);
        if (s && s->owedOps.erase(op) != 0)
            break;
    }
    gm()->opIds.free(op);
}

// Ends everything the session still owes. It has to run while the record is alive, because the
// owed ids are listed there.
void SkMngImpl::dropSessionOps(UsesGM, FullSession* s)
{
    SkManagerPrivate* d = gm();
    for (auto it = d->waitingQueries.begin(); it != d->waitingQueries.end();) {
        if (it->second.sess != s->sessId) {
            ++it;
            continue;
        }
        // The handle belongs to the waiting caller and outlives this entry; with its id set to 0
        // it no longer counts as running and will not wait for an answer.
        SkQueryImpl::Access::opId(it->second.handle) = 0;
        it = d->waitingQueries.erase(it);
    }
    for (const Sk::OpId op : s->owedOps)
        d->opIds.free(op);
    s->owedOps.clear();
}

// ---- Upgrade and association -------------------------------------------------------

void SkMngImpl::tryUpgradeSessions(UsesGM)
{
    // User, team and database file can become known in different order, so both limbo callbacks
    // come here and the last piece to arrive causes the upgrade. All sessions are looked at, not
    // just the one that called.
    SkManagerPrivate* d = gm();
    bool upgraded = false;
    for (int i = 0; i < d->sessions.size(); ++i) {
        ManagedSession* m = d->sessions[i];
        if (m->isFull)
            continue;
        const Sk::DbFileRef file = m->sess->dbFile();
        if (file.isNull())
            continue;
        const SkId user = m->sess->userId();
        const SkId team = m->sess->teamId();
        if (user.isNull() || team.isNull())
            continue;
        auto* limbo = static_cast<LimboSession*>(m);
        auto* full = new FullSession(limbo->sess, limbo->sessId, Sk::hashedWorld(user, team),
            Sk::DbConnRef(file, Sk::DbMode::ReadOnly), d->q);
        // The delegate moves to the new record before the old one is deleted and before the
        // connection is opened, so no callback can reach a deleted record and the first connection
        // events already find the full one.
        full->sess->setDelegate(full);
        // The new record takes the same index and id. Callers can go on using the id, and creation
        // order, which settles ties between candidates of a world, is kept.
        d->sessions[i] = full;
        const bool open = limbo->openWanted;
        // Usually called from this record's own delegate call, which touches
        // nothing of itself afterwards.
        delete limbo;
        if (open)
            full->sess->openConnection();
        upgraded = true;
    }
    // An upgraded session serves no world yet. The association pass started here puts it into the
    // table, after the caller has returned.
    if (upgraded)
        d->worldAssocTimer.startUnlessActive(0, d);
}

// Works in three steps: gather the candidates and the best one for each world, drop table entries
// whose session no longer qualifies, then give worlds without a session to their best candidate.
// Observers are called only when the table is final, so what they look up matches what they are
// told.
void SkMngImpl::updateSessionWorldAssociations(UsesGM)
{
    SkManagerPrivate* d = gm();
    struct Candidate {
        FullSession* session;
        SkWorld world;
    };
    QVarLengthArray<Candidate, 8> all;
    absl::btree_map<SkWorld, std::pair<FullSession*, int>> best;
    for (ManagedSession* m : qAsConst(d->sessions)) {
        FullSession* s = asFull(m);
        if (!s)
            continue;
        const SkWorld w = candidateWorld(s);
        if (w == 0)
            continue;
        all.append({s, w});
        const int score = assocScoreOf(s->sess->connState());
        const auto it = best.find(w);
        if (it == best.end())
            best.emplace(w, std::make_pair(s, score));
        else if (score > it->second.second) // a tie keeps the earlier session
            it->second = std::make_pair(s, score);
    }
    // Compares the session by pointer only. The table may still name a record that sessDelete has
    // taken out of the session list, and such a record is simply not found among the candidates.
    const auto isCandidateFor = [&all](const FullSession* s, SkWorld w) {
        for (const Candidate& c : all) {
            if (c.session == s)
                return c.world == w;
        }
        return false;
    };

    QVector<SkWorld> added;
    QVector<SkWorld> removed;
    QVector<SkWorld> changed;
    for (auto it = d->worldTable.begin(); it != d->worldTable.end();) {
        const SkWorld w = it->first;
        FullSession* s = it->second;
        if (!isCandidateFor(s, w)) {
            // Its other candidates, if any, compete for it anew below.
            d->worldList.removeOne(w);
            removed.append(w);
            changed.append(w);
            it = d->worldTable.erase(it);
            continue;
        }
        // An association stays while its session is a candidate, whatever
        // the others score.
        const Sk::DbFileRef file = s->sess->dbFile();
        // The world keeps its session, but what was built on the old file is void: a new
        // connection comes first, then a new cache on top of it, and the history fetches queued
        // until now are dropped.
        if (s->dbConn.fileRef() != file) {
            s->dbConn = Sk::DbConnRef(file, Sk::DbMode::ReadOnly);
            s->cache = SkCacheRef(new SkCache(s->dbConn));
            s->histObsKickTimer.stop();
            s->quedHistFetches.clear();
            changed.append(w);
        }
        // Leaves only worlds without a session in best. If A holds a world while connecting (score
        // 1) and B is connected to it (score 2), A keeps it; had the world been free, B would have
        // got it.
        best.erase(w);
        ++it;
    }
    for (const auto& b : best) {
        d->worldTable.emplace(b.first, b.second.first);
        d->worldList.append(b.first);
        added.append(b.first);
        changed.append(b.first);
    }

    for (const SkWorld w : qAsConst(changed)) {
        // These defaults describe a world that has lost its session: null connection and cache,
        // null ids and a net state of 0. Observers of a removed world are thereby reset rather
        // than left with old values.
        Sk::DbConnRef conn;
        SkCacheRef cache;
        SkId user;
        SkId team;
        Sk::ConnState state = Sk::ConnState::Disconnected;
        if (FullSession* s = getSessionForWorld(w)) {
            conn = s->dbConn;
            cache = s->cache;
            user = s->sess->userId();
            team = s->sess->teamId();
            state = s->sess->connState();
        }
        dispatchWorldDb(UsesGM(), w, conn, cache);
        // An observer may have destroyed the manager during the dispatch. Then d dangles, so the
        // pass has to end without touching it again.
        if (!gm())
            return;
        const quint8 net = netStateOf(state);
        // Each observer holds its own copy of the values. Only the fields it asked for and that
        // differ are written, and the callback gets the mask of those: with props 6 and just the
        // net state changing from 1 to 2, it is called once with 4.
        SkRelayImpl::dispatchKey<16>(d->relays.worlds, w, SkRelayImpl::keepAll, [&](Sk::Obs::World* o) {
            Sk::Obs::World::Props noted = 0;
            if ((o->props() & 1) && o->user() != user) {
                Sk::Obs::WorldAccess::user(o) = user;
                noted |= 1;
            }
            if ((o->props() & 2) && o->team() != team) {
                Sk::Obs::WorldAccess::team(o) = team;
                noted |= 2;
            }
            if ((o->props() & 4) && o->netState() != net) {
                Sk::Obs::WorldAccess::netState(o) = net;
                noted |= 4;
            }
            if (noted && o->callback())
                o->callback()(o, noted);
        });
        if (!gm())
            return;
    }
    // Sent after the observers have been updated. A world that passes from one session to another
    // within one pass appears in both lists, so a receiver has to cope with a world that is
    // removed and added together.
    if (!added.isEmpty() || !removed.isEmpty())
        emit d->q->worldsAddedRemoved(added, removed);
    if (!gm())
        return;
    // Users, history and foreground channels are all worked out per associated session, so each is
    // gone over again once the associations may have changed.
    d->userObsTimer.startUnlessActive(0, d);
    d->histObsTimer.startUnlessActive(0, d);
    d->fgChansTimer.startUnlessActive(0, d);
}

// The association pass reports only worlds whose session or file changed. A mere change of
// connection state reaches the world observers through here, and those that already show the
// resulting net state are not called.
void SkMngImpl::deliverSessWorldObsConnState(UsesGM, FullSession* s)
{
    if (s->world == 0)
        return;
    const quint8 net = netStateOf(s->sess->connState());
    SkRelayImpl::dispatchKey<16>(
        gm()->relays.worlds, s->world, [net](Sk::Obs::World* o) { return (o->props() & 4) && o->netState() != net; },
        [net](Sk::Obs::World* o) {
            Sk::Obs::WorldAccess::netState(o) = net;
            if (o->callback())
                o->callback()(o, 4);
        });
}

// ---- Foreground and notification items ----------------------------------------------

void SkMngImpl::refreshFgChans(UsesGM)
{
    // Brings each session's fgKeys in line with what the foreground manager reports, dismisses
    // notifications of conversations that have just come to the front, and marks the ones in front
    // as read where possible.
    SkManagerPrivate* d = gm();
    const Sk::FgChans fg = d->fgManager->makeFgChans();
    // Conversations whose count changed are collected and announced after the loop, so that
    // nothing a receiver does can alter the world table while it is being walked.
    QVarLengthArray<SkRelayImpl::InWorld<Sk::HistKey>, 4> cleared;
    for (const auto& entry : d->worldTable) {
        FullSession* s = entry.second;
        const SkWorld w = entry.first;
        const auto listed = [&fg, w](const Sk::HistKey& k) {
            for (const Sk::FgChan& c : fg) {
                if (c.world == w && c.key == k)
                    return true;
            }
            return false;
        };
        for (int i = 0; i < s->fgKeys.size();) {
            if (listed(s->fgKeys[i])) {
                ++i;
                continue;
            }
            // The last key fills the gap and i stays put, so that key is tested next: from A, B, C
            // with A no longer listed, the list becomes C, B and index 0 is looked at again.
            s->fgKeys[i] = s->fgKeys.last();
            s->fgKeys.removeLast();
        }
        QVarLengthArray<Sk::HistKey, 2> fresh;
        for (const Sk::FgChan& c : fg) {
            if (c.world != w || std::find(s->fgKeys.begin(), s->fgKeys.end(), c.key) != s->fgKeys.end())
                continue;
            // The key is added at once, so a conversation listed twice by the foreground manager
            // is found on its second turn and counts as fresh only once.
            s->fgKeys.append(c.key);
            fresh.append(c.key);
        }
        for (const Sk::HistKey& k : fresh)
            dismissNotifsInChan(UsesGM(), w, k.chan, k.thread);
        // Read up to the newest fetched message, once that page is here.
        for (const Sk::HistKey& k : s->fgKeys) {
            if (readFgToNewest(s, k))
                cleared.append({w, k});
        }
    }
    for (const auto& c : cleared)
        notifyUnreadCount(UsesGM(), c);
}

// World, channel and thread must all match, so notifications of the same channel with another
// thread value stay.
void SkMngImpl::dismissNotifsInChan(UsesGM, SkWorld world, SkId chan, SkTs thread)
{
    if (world == 0)
        return;
    SkManagerPrivate* d = gm();
    QVector<Sk::TextNotifBase*>& items = d->notifItems;
    for (int i = 0; i < items.size();) {
        Sk::TextNotifBase* n = items[i];
        if (n->world() != world || n->chan() != chan || n->thread() != thread) {
            ++i;
            continue;
        }
        // Disconnecting first keeps a late dismissed signal from running the handler set up in
        // addTextNotif, which would otherwise work on an item already on its way out.
        QObject::disconnect(n, nullptr, d, nullptr);
        n->deleteLater();
        // The last item moves into this place: look at the same index again.
        kiv::unordered_remove_at_assign(items, i);
    }
}

Sk::TextNotifBase* SkMngImpl::addTextNotif(UsesGM)
{
    SkManagerPrivate* d = gm();
    Sk::TextNotifBase* n = g_textNotifFactory ? g_textNotifFactory(d->q) : new Sk::TextNotifBase(d->q);
    d->notifItems.append(n);
    // The handler takes the item off the list before scheduling its deletion; otherwise the
    // destructor of the private record could delete it again. deleteLater is needed because the
    // item is still emitting the signal. An item no longer listed has been dealt with elsewhere
    // and is left alone.
    QObject::connect(n, &Sk::TextNotifBase::dismissed, d, [d, n] {
        const int i = d->notifItems.indexOf(n);
        if (i < 0)
            return;
        kiv::unordered_remove_at_assign(d->notifItems, i);
        n->deleteLater();
    });
    return n;
}

// ---- Limbo sessions ----------------------------------------------------------------

ManagedSession::~ManagedSession() = default;
LimboSession::~LimboSession() = default;

// The call may replace and delete this very record, so nothing may follow it here or in
// dbFileChanged.
void LimboSession::userAndTeamChanged()
{
    tryUpgradeSessions(UsesGM());
}

void LimboSession::dbFileChanged()
{
    tryUpgradeSessions(UsesGM());
}

// ---- Full sessions -----------------------------------------------------------------

FullSession::FullSession(SkSession* s, Sk::MngSessId id, SkWorld w, const Sk::DbConnRef& conn, QObject* parent)
    : ManagedSession(s, id, true, parent), world(w), dbConn(conn), cache(new SkCache(conn))
{
}

FullSession::~FullSession()
{
    // Nothing fires into a half-destroyed record.
    for (Timer* t :
        {&chansObsQueryTimer, &usersQueryTimer, &histObsKickTimer, &memberCountTimer, &markConvTimer, &presSubTimer,
            &ownUserNameTimer, &topLevelUnreadsTimer, &subscrThreadsTimer, &ownThreadsTimer, &chansListChgTimer})
        t->stop();
    userInfoWaitings.clear();
    histFetches.clear();
    quedHistFetches.clear();
    quedUserIds.clear();
    // The read model may go with its last reference, before the connection it reads through.
    cache = SkCacheRef();
    dbConn = Sk::DbConnRef();
}

// HistFollowUp leaves the switch for the final return, which gives every path a timer. A new
// enumerator without its own case would silently share the follow-up timer.
Timer& FullSession::timer(SessTimer t)
{
    switch (t) {
    case SessTimer::ChansObsQuery:
        return chansObsQueryTimer;
    case SessTimer::UsersQuery:
        return usersQueryTimer;
    case SessTimer::HistObsKick:
        return histObsKickTimer;
    case SessTimer::MemberCount:
        return memberCountTimer;
    case SessTimer::MarkConv:
        return markConvTimer;
    case SessTimer::PresSub:
        return presSubTimer;
    case SessTimer::OwnUserName:
        return ownUserNameTimer;
    case SessTimer::TopLevelUnreads:
        return topLevelUnreadsTimer;
    case SessTimer::SubscrThreads:
        return subscrThreadsTimer;
    case SessTimer::OwnThreads:
        return ownThreadsTimer;
    case SessTimer::ChansListChg:
        return chansListChgTimer;
    case SessTimer::HistFollowUp:
        break;
    }
    return histFollowUpTimer;
}

// The record's world changes at once, but the table still lists the session under its old world
// until the association pass has run. In between the two can differ.
void FullSession::userAndTeamChanged()
{
    world = Sk::hashedWorld(sess->userId(), sess->teamId());
    SkManagerPrivate* d = gm();
    d->worldAssocTimer.startUnlessActive(0, d);
    emit d->q->sessUserTeamChanged(sessId, sess->userId(), sess->teamId());
}

// The state is read from the session at each use rather than taken from the argument, so after the
// signal the observers get whatever state holds by then.
void FullSession::connStateChanged(const Sk::ConnState&)
{
    SkManagerPrivate* d = gm();
    d->worldAssocTimer.startUnlessActive(0, d);
    // A receiver may delete this session.
    QPointer<FullSession> self(this);
    emit d->q->sessConnStateChanged(sessId, sess->connState());
    if (self && gm()) {
        deliverSessWorldObsConnState(UsesGM(), this);
        if (isConnected())
            resumeWishes();
    }
}

// The hello's follow-ups start before the session reports itself connected;
// a timer that ran in between found it not connected and kept its wish.
void FullSession::resumeWishes()
{
    if (flag(ChansQueryWanted))
        chansObsQueryTimer.startUnlessActive(0, this);
    if (flag(OwnThreadsWanted) && !flag(OwnThreadsFetching))
        ownThreadsTimer.startUnlessActive(100, this);
    memberCountTimer.startUnlessActive(10, this);
}

// The connection and cache are not touched here; the association pass compares the files and
// rebuilds both if they differ.
void FullSession::dbFileChanged()
{
    SkManagerPrivate* d = gm();
    d->worldAssocTimer.startUnlessActive(0, d);
}

void FullSession::webSocketAuthDidNotWork()
{
    emit gm()->q->sessAuthFailed(sessId);
}

// Drops what was learned over the connection, because changes missed during a gap would leave it
// silently out of date. The wish for the user's own threads is set again, so they are fetched once
// the session is back.
void FullSession::resetServerState()
{
    forgetReadStates(this);
    setFlag(BasicChansListFetched, false);
    presSubUsers.clear();
    presSubHash = 0;
    histDatas.clear();
    // Fetches already under way are not removed, only marked, so that their answers can be told
    // from those asked after the reset.
    for (HistFetch& f : histFetches)
        f.stale = true;
    histBackoffs.clear();
    histGone.clear();
    histFollowUps.clear();
    histFollowUpTimer.stop();
    // A count answered with an error is asked again after the next hello.
    quedMemberCounts.clear();
    gm()->histObsTimer.startUnlessActive(0, gm());
    setFlag(OwnThreadsWanted, true);
}

// Queues or sends the requests that a fresh connection needs. The query states in the cache are
// cleared first, so that lookups tried over the old connection do not block new ones.
void FullSession::rtmHelloCompleted()
{
    if (cache) {
        cache->setTeamPrefersRealName(sess->wspaceInfo().preferRealNames());
        cache->clearUserQueryStates();
        cache->clearChanQueryFailures();
    }
    sessCheckMaybeUpdateWspaceInfo(UsesGM(), this);
    // Each request gets an id of its own from newOpId, booked on this session, so ids whose
    // answers never come are released when the session is dropped.
    sess->fetchReadStates(newOpId(UsesGM(), this));
    sess->fetchCustomEmoji(newOpId(UsesGM(), this));
    sess->fetchAppsList(newOpId(UsesGM(), this));
    if (!flag(PresSubWanted)) {
        setFlag(PresSubWanted, true);
        presSubTimer.startUnlessActive(10, this);
    }
    setFlag(OwnThreadsWanted, true);
    if (!flag(OwnThreadsFetching) && !ownThreadsTimer.isActive())
        ownThreadsTimer.start(100, this);
    if (!flag(ChansQueryWanted)) {
        setFlag(ChansQueryWanted, true);
        chansObsQueryTimer.startUnlessActive(0, this);
    }
    memberCountTimer.startUnlessActive(10, this);
}

// The state is reset before the signal goes out, so receivers do not see data of the failed
// connection. The signal comes last because a receiver may delete this session.
void FullSession::connFailed()
{
    resetServerState();
    emit gm()->q->sessConnFailed(sessId);
}

void FullSession::dataInterrupted()
{
    resetServerState();
}

// Except for the users query, a timer is stopped before its handler runs. That makes it fire once,
// and a handler that starts it again is not undone by a later stop.
void FullSession::timerEvent(QTimerEvent* e)
{
    SkManagerPrivate* d = gm();
    if (histObsKickTimer.matches(e)) {
        histObsKickTimer.stop();
        d->histObsTimer.startUnlessActive(0, d);
    } else if (chansObsQueryTimer.matches(e)) {
        chansObsQueryTimer.stop();
        chansObsQueryTimeout(UsesGM(), this);
    } else if (usersQueryTimer.matches(e)) {
        // This timer keeps ticking while ids are queued. Without a connection a tick does nothing
        // and the ids wait for a later one; the first tick that finds the queue empty stops the
        // timer.
        if (quedUserIds.isEmpty())
            usersQueryTimer.stop();
        else if (isConnected())
            sendQuedUsersQuery(UsesGM(), this);
    } else if (memberCountTimer.matches(e)) {
        memberCountTimer.stop();
        tryQuedChanMemberCountQuery(UsesGM(), this);
    } else if (markConvTimer.matches(e)) {
        markConvTimer.stop();
        tryQuedMarkConv(UsesGM(), this);
    } else if (presSubTimer.matches(e)) {
        presSubTimer.stop();
        presSubChgTimeout(UsesGM(), this);
    } else if (ownUserNameTimer.matches(e)) {
        ownUserNameTimer.stop();
        if (!cache)
            return;
        QString name;
        Sk::CacheLoad::User request;
        // The cache writes the name through this pointer. If it stays empty there is no name to
        // report yet, and no signal is sent.
        request.autoName = &name;
        cache->userLoad(sess->userId(), request);
        if (!name.isEmpty())
            emit d->q->sessUserNameMaybeChanged(sessId, name);
    } else if (topLevelUnreadsTimer.matches(e)) {
        topLevelUnreadsTimer.stop();
        topLevelUnreadsChgTimeout(UsesGM(), this);
    } else if (subscrThreadsTimer.matches(e)) {
        subscrThreadsTimer.stop();
        subscrThreadsUnreadTimeout(UsesGM(), this);
    } else if (ownThreadsTimer.matches(e)) {
        ownThreadsTimer.stop();
        fetchOwnThreadsTimeout(UsesGM(), this);
    } else if (chansListChgTimer.matches(e)) {
        chansListChgTimer.stop();
        sessNotifyRelaysOfChansListChg(UsesGM(), this);
    } else if (histFollowUpTimer.matches(e)) {
        // A timer may fire early: what is not due yet waits on.
        histFollowUpTimer.stop();
        d->histObsTimer.startUnlessActive(0, d);
        armHistFollowUps(this);
    } else {
        qWarning() << "Unhandled managed session timer event";
    }
}

// ---- The private record ----------------------------------------------------------

SkManagerPrivate::SkManagerPrivate(SkManager* owner) : q(owner)
{
}

SkManagerPrivate::~SkManagerPrivate()
{
    waitingQueries.clear();
    // The notifications still listed would stay in the shell's list,
    // pointing at worlds that are gone.
    for (Sk::TextNotifBase* n : qAsConst(notifItems))
        delete n;
    notifItems.clear();
    // The rest goes in reverse field order: the stores (15 first), the
    // fetch states, the timers, the world list, the id pools, the world
    // table and the session list.
}

SkMngImpl::Timer& SkManagerPrivate::timer(MngTimer t)
{
    switch (t) {
    case MngTimer::WorldAssoc:
        return worldAssocTimer;
    case MngTimer::UserObs:
        return userObsTimer;
    case MngTimer::HistObs:
        return histObsTimer;
    case MngTimer::ChansFetching:
        return chansFetchingTimer;
    case MngTimer::FgChans:
        break;
    }
    return fgChansTimer;
}

// Each timer is stopped before its pass, so a pass can start it again for new work. A pass may
// also end with the manager destroyed, and so nothing here follows the call.
void SkManagerPrivate::timerEvent(QTimerEvent* e)
{
    if (worldAssocTimer.matches(e)) {
        worldAssocTimer.stop();
        updateSessionWorldAssociations(UsesGM());
    } else if (userObsTimer.matches(e)) {
        userObsTimer.stop();
        userObserversUpdated(UsesGM());
    } else if (histObsTimer.matches(e)) {
        histObsTimer.stop();
        histObsUpdated(UsesGM());
    } else if (chansFetchingTimer.matches(e)) {
        chansFetchingTimer.stop();
        chansFetchingRefresh(UsesGM());
    } else if (fgChansTimer.matches(e)) {
        fgChansTimer.stop();
        refreshFgChans(UsesGM());
    } else {
        qDebug() << "Unhandled SkManager timer event";
    }
}

void SkManagerPrivate::on_teamIconFetchFinished(const Sk::TeamIconFetchResult& r)
{
    if (r.status == 2)
        relays.teamIcons.call(r.key, r.image);
}

void SkManagerPrivate::on_userAvatarFetchFinished(const Sk::UserAvatarFetchResult& r)
{
    if (r.status != 2)
        return;
    // Avatars are keyed by team and user whatever the world, and the team is
    // not compared: every world that registered the user at that size gets it.
    using Key = SkRelayImpl::WorldUserAvKey;
    auto& store = relays.userAvatars;
    QVarLengthArray<RelayUtil::RelayCbMap<Key, const SharedImage&>::SlotGen, 16> snap;
    // Relies on keys sorting by world, then user, then size. In each world only the entries for
    // this user and size are taken: with registrations in worlds 3 and 8 the outer loop runs
    // twice, however many users each world has.
    for (auto it = store.begin(); it != store.end();) {
        const SkWorld w = it->first.world;
        for (auto e = store.lower_bound(Key{w, r.user, r.size}), end = store.upper_bound(Key{w, r.user, r.size});
             e != end; ++e)
            snap.append({e->second, store.generationAt(e->second)});
        // The largest possible user and size make this the end of the current world, so the
        // iterator lands on the first entry of the next one.
        it = store.upper_bound(Key{w, SkId(~quint64(0)), std::numeric_limits<int>::max()});
    }
    // Callbacks may add or remove registrations, so they run from a snapshot and not from the live
    // map. The generation noted with each slot shows whether it still holds the registration that
    // was found.
    for (const auto& sg : snap) {
        if (!store.stillCurrent(sg))
            continue;
        const auto elem = store.valueAt(sg.slot);
        elem.fn(elem.context, r.image);
    }
}

void SkManagerPrivate::on_emojiFetchFinished(const Sk::CustEmojiImgFetchResult& r)
{
    if (r.status == 2)
        dispatchCustEmojiImg(UsesGM(), r);
}

void SkManagerPrivate::on_fgManagerRefreshTriggered()
{
    refreshFgChans(UsesGM());
}

void SkManagerPrivate::on_appPrefsChanged()
{
    refreshJoinLeaveCounts();
}

// ---- SkManager -------------------------------------------------------------------

SkManager::SkManager(QObject* parent) : QObject(parent)
{
    // Registered by name so that Qt can carry these types in queued signal connections.
    qRegisterMetaType<Sk::MngSessId>("Sk::MngSessId");
    qRegisterMetaType<Sk::ConnState>("Sk::ConnState");
    qRegisterMetaType<QVector<SkWorld>>("QVector<SkWorld>");
    d = new SkManagerPrivate(this);
    // Set before the factories run, so objects made by them can already reach the manager while
    // they are being constructed.
    g_managerPriv = d;
    Sk::g_manager = this;
    d->images = g_imageDispenserFactory ? g_imageDispenserFactory(this) : new SkImageDispenser(this);
    d->fgManager = g_fgManagerFactory ? g_fgManagerFactory(this) : new Sk::FgManagerBase(this);
    d->refreshJoinLeaveCounts();
    connect(d->images, &SkImageDispenser::teamIconFetchFinished, d, &SkManagerPrivate::on_teamIconFetchFinished);
    connect(d->images, &SkImageDispenser::userAvatarFetchFinished, d, &SkManagerPrivate::on_userAvatarFetchFinished);
    connect(d->images, &SkImageDispenser::emojiFetchFinished, d, &SkManagerPrivate::on_emojiFetchFinished);
    connect(d->fgManager, &Sk::FgManagerBase::refreshTriggered, d, &SkManagerPrivate::on_fgManagerRefreshTriggered);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, d, &SkManagerPrivate::on_appPrefsChanged);
    removeStaleSessionFiles();
}

SkManager::~SkManager()
{
    // Queries outliving the manager stop running; no answer can come.
    for (const auto& w : d->waitingQueries)
        SkQueryImpl::Access::opId(w.second.handle) = 0;
    d->waitingQueries.clear();
    disconnect(d->images, nullptr, d, nullptr);
    disconnect(d->fgManager, nullptr, d, nullptr);
    // Each session loses its delegate first, so its destructor cannot call into the record. The
    // session is then deleted before its record, which does not use it while being destroyed.
    while (!d->sessions.isEmpty()) {
        ManagedSession* m = d->sessions.first();
        m->sess->setDelegate(nullptr);
        disconnect(m->sess, nullptr, this, nullptr);
        delete m->sess;
        delete m;
        d->sessions.removeFirst();
    }
    // Nothing may reach a world of a deleted session any more.
    d->worldTable.clear();
    // Deleted by hand while the private record still exists, instead of being left to the parent's
    // cleanup, which would come after d is gone.
    delete d->images;
    delete d->fgManager;
    // Handles destroyed from here on find no manager and touch no store.
    g_managerPriv = nullptr;
    Sk::g_manager = nullptr;
    // The private record was given no QObject parent, only a pointer to its owner, so it has to be
    // deleted explicitly.
    delete d;
}

// Returns 0 when an id is missing or a full session already has this world. Sessions still in
// limbo have no world to compare; should two sessions end up with the same one, the association
// pass picks between them.
Sk::MngSessId SkManager::sessCreate(const Sk::AuthInfo& auth)
{
    if (auth.userId.isNull() || auth.teamId.isNull())
        return 0;
    const SkWorld world = Sk::hashedWorld(auth.userId, auth.teamId);
    for (ManagedSession* m : qAsConst(d->sessions)) {
        const FullSession* s = asFull(m);
        if (s && s->world == world)
            return 0;
    }
    const Sk::MngSessId id = d->sessIds.create();
    auto* sess = new SkSession(this);
    auto* limbo = new LimboSession(sess, id, this);
    d->sessions.append(limbo);
    sess->setDelegate(limbo);
    // Comes after the record is listed and set as delegate, because the session may call back from
    // here and the upgrade searches the list. The limbo record may be gone afterwards, so only the
    // id is used from then on.
    sess->setAuthInfo(auth);
    d->worldAssocTimer.startUnlessActive(0, d);
    return id;
}

// The order matters: callbacks are cut off, owed ids released, the record unlisted and its world
// given up, and only then is anything deleted.
void SkManager::sessDelete(Sk::MngSessId id)
{
    const int i = indexOfSession(id);
    if (i < 0)
        return;
    ManagedSession* m = d->sessions[i];
    m->sess->setDelegate(nullptr);
    if (FullSession* s = asFull(m))
        dropSessionOps(UsesGM(), s);
    d->sessions.remove(i);
    d->sessIds.free(id);
    // Run directly, not by timer, because the table may still point at this record. The entry must
    // be gone and the observers told before the record is deleted.
    updateSessionWorldAssociations(UsesGM());
    // Deferred because the deletion may have been asked for from within one of the session's own
    // signals.
    m->sess->deleteLater();
    delete m;
}

void SkManager::sessSetAuthInfo(Sk::MngSessId id, const Sk::AuthInfo& auth)
{
    if (ManagedSession* m = findManagedSession(UsesGM(), id))
        m->sess->setAuthInfo(auth);
}

int SkManager::sessCount() const
{
    return d->sessions.size();
}

// The index must lie between 0 and sessCount() - 1, as there is no check here; worldAt, in
// contrast, answers 0 for an index out of range.
Sk::MngSessId SkManager::sessIdAt(int index) const
{
    return d->sessions.at(index)->sessId;
}

Sk::ConnState SkManager::sessConnState(Sk::MngSessId id) const
{
    const ManagedSession* m = findManagedSession(UsesGM(), id);
    return m ? m->sess->connState() : Sk::ConnState::Disconnected;
}

Sk::AuthInfo SkManager::sessAuthInfo(Sk::MngSessId id) const
{
    const ManagedSession* m = findManagedSession(UsesGM(), id);
    return m ? m->sess->authInfo() : Sk::AuthInfo();
}

// Gives 0 for an unknown id and for a session in limbo. A world returned here need not be served
// by this session, since another one may hold it in the table.
SkWorld SkManager::sessWorld(Sk::MngSessId id) const
{
    const FullSession* s = asFull(findManagedSession(UsesGM(), id));
    return s ? s->world : 0;
}

// A limbo session cannot connect yet, so the wish is noted and tryUpgradeSessions opens the
// connection after the upgrade. A close request before that takes the wish back.
void SkManager::sessOpenConn(Sk::MngSessId id)
{
    ManagedSession* m = findManagedSession(UsesGM(), id);
    if (!m)
        return;
    if (m->isFull)
        m->sess->openConnection();
    else
        static_cast<LimboSession*>(m)->openWanted = true;
}

void SkManager::sessCloseConn(Sk::MngSessId id)
{
    ManagedSession* m = findManagedSession(UsesGM(), id);
    if (!m)
        return;
    if (m->isFull)
        m->sess->closeConnection();
    else
        static_cast<LimboSession*>(m)->openWanted = false;
}

int SkManager::worldCount() const
{
    return d->worldList.size();
}

SkWorld SkManager::worldAt(int index) const
{
    return index >= 0 && index < d->worldList.size() ? d->worldList[index] : 0;
}

// Worlds are listed in the order they were associated. Those added in the same pass follow in
// ascending order, and a world that is lost and gained again moves to the end.
QVector<SkWorld> SkManager::worlds() const
{
    return d->worldList;
}
