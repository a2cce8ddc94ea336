#include "support/DisSessionProbe.h"
#include "support/DisTestEnv.h"
#include "support/FakeClock.h"
#include "support/RandomSeeds.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisPermissions.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuff.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QSharedPointer>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

#include <algorithm>

namespace tst_dishistory_random {
namespace {

using FakeEtf::Term;

const FlakeId Own(1030);
// A second account in the same guilds: it receives every message too.
const FlakeId Other(1031);
const QString OwnToken = QStringLiteral("rig-token");
const QString OtherToken = QStringLiteral("rig-token-b");
const FlakeId Guild(900);
const FlakeId Chan(77);
// Another guild, whose channel keeps changing while the first is away.
const FlakeId Guild2(901);
const FlakeId Chan2(78);
// What @everyone may do in both guilds.
const int Everyone = int(DisPerms::ReadMessages | DisPerms::SendMessages | DisPerms::ReadMessageHistory);

using DisProbe::askWorker;
using DisProbe::ChannelHistory;

// The seeds to run: MOX_HISTORY_SEEDS (a seed, a range or a list, see
// RandomSeeds) instead of the few kept for every run. Each once listed too
// little: an empty page taken for the beginning (42, 52), a channel refused
// for good (57), a hole after a guild outage (10), the walk never reaching
// the top (21, 40), a short page (lagging or cut) taken for the beginning
// (15010, 15041, 15057, 15071, 15182, 15583, 15586, 30133, 30143, 30203,
// 30215); or left the channel in two stretches, a gap of rows told deleted
// holding back the empty page below them (70368). Two once had a right ask
// taken for a wrong one, asked again after a break the client handled only
// after its first ask (70636, 70287).
QVector<quint32> seedsToRun()
{
    return RandomSeeds::fromEnv("MOX_HISTORY_SEEDS",
        {10, 21, 40, 42, 52, 57, 15010, 15041, 15057, 15071, 15182, 15583, 15586, 30133, 30143, 30203, 30215, 70368,
            70636, 70287});
}

// Holds a session's worker thread once it has handled its `count`th gateway
// message from now, until released: the worker lags behind what comes
// meanwhile, its old connection's messages still to handle.
class WorkerGate {
public:
    bool arm(DisSession* s, int count)
    {
        state->left.storeRelease(count);
        const QSharedPointer<State> st = state;
        return askWorker(s, [&](DisSessionWorker* w) {
            connection = QObject::connect(
                w->socket, &QWebSocket::binaryMessageReceived, w->socket,
                [st](const QByteArray&) {
                    if (st->left.fetchAndAddOrdered(-1) == 1) {
                        st->reached.storeRelease(1);
                        st->go.acquire();
                    }
                },
                Qt::DirectConnection);
            return bool(connection);
        });
    }
    bool waitReached() const
    {
        return DiscordRig::waitUntil([this] { return state->reached.loadAcquire() == 1; });
    }
    void release()
    {
        QObject::disconnect(connection);
        state->go.release();
    }
    ~WorkerGate() { release(); }

private:
    struct State {
        QAtomicInt left;
        QAtomicInt reached;
        QSemaphore go;
    };
    QSharedPointer<State> state = QSharedPointer<State>::create();
    QMetaObject::Connection connection;
};

// What the fake does with the next history page asked.
// LaggingRead: a newest page leaves out a message delivered live in the
// last few seconds, listing newer ones (a read from a replica behind).
// CutShort: a page lists fewer rows than it could, where the store holds a
// message below the rows it lists.
enum class Fault { None, RateLimited, ServerError, Dropped, IgnoresBefore, HeldOver, LaggingRead, CutShort };

// One history page of the channel as the fake saw it.
struct Asked {
    int resets = 0; // store resets the fake had sent when it came
    // The store generation the client asked an older page in: a reset the
    // fake sent before it came may reach the client only after it asked,
    // and throw the page away. -1: the client no longer had the page on its
    // way as it came, thrown away.
    qint64 generation = -1;
    QString anchor;  // "before", empty for the newest page
    int account = 0; // whose token asked
    // Of that account's breaks in delivery, how many the client had surely
    // handled when it asked (-1: none known); a newest page on its way
    // stands until the client handles a break after it.
    int handled = -1;
    qint64 sentMs = 0;
    bool failed = false;
    bool held = false; // kept back; on its way until released
    bool released = false;
    QVector<quint64> rows; // the messages its answer lists
};

QVector<FlakeId> stretchesOf(FlakeId channel, QVector<qint64>* his = nullptr)
{
    QVector<FlakeId> los;
    MoxStmt st(g_disClient->db, "select lo, hi from history_stretch where channel_id = ? order by lo");
    st.bind(1, channel);
    while (st.step()) {
        los << FlakeId(quint64(st.colInt64(0)));
        if (his)
            his->append(st.colInt64(1));
    }
    return los;
}

// The client and the log together against the fake, in random order: the
// channel opened, reopened and scrolled, pinned messages, mentions, edits of
// old and of never-stored messages, posts, own sends, bulk deletes, failed
// pages, fresh READYs with posts in the wait, a page of the old session
// landing after the new READY, an answer that ignores "before", the guild
// away and read access lost (with pages on their way across, and pages
// asked during it), history unreadable, a RESUME that replays, and a second
// account in the guild with its own resets and its own access, a newest
// page lagging behind a message delivered live, a page cut short. Half the
// runs have no store reset, which would refetch everything and hide earlier
// holes. An edit races a newest page held at the fake, and the second
// account's worker lags a burst behind a store reset by the first. Once
// settled, scrolled to the top and walked down to the end, the log lists the
// fake's history whole; after every step no message the fake holds is
// stored as deleted.
class TestDisHistoryRandom : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    DisSession* session = nullptr;
    DisSession* other = nullptr;
    QScopedPointer<DisChannelView> page;
    DisChanBuff* buff = nullptr;
    // Per account (the first, the second): its messages come on its gateway
    // connection; an IDENTIFY not held is answered with READY and the guilds.
    bool delivers[2] = {true, true};
    bool holdIdentify[2] = {false, false};
    int identifies[2] = {0, 0};
    // The guild is away for the account; it may see the channel; it may read
    // its history; its RESUME is awaited, with what it missed kept to replay.
    bool away[2] = {false, false};
    bool view[2] = {true, true};
    bool readHistory[2] = {true, true};
    bool resuming[2] = {false, false};
    QVector<quint64> replay[2];
    // Each break in an account's delivery (a fresh READY, the guild away,
    // a change of the channel's overwrites, any store reset) counts here
    // when the fake makes it. The client knows of it only once its worker
    // has handled the dispatch that tells it: the last sent to the account,
    // the dispatch that tells its latest break (a READY for one none told,
    // as a reset), and whether that READY is still to come.
    int breaks[2] = {0, 0};
    qint64 lastSeqTo[2] = {0, 0};
    qint64 breakSeq[2] = {0, 0};
    bool breakUntold[2] = {false, false};
    // Each time the client was seen to have handled every break made so far
    // on the account: its own count of breaks then, and the fake's.
    QVector<QPair<quint64, int>> breaksHandled[2];
    // Newest pages of the channel the account's session sent while its
    // guild is away and it knows (by their order among the client's newest
    // pages: one sent before may reach the fake after).
    QSet<quint64> outageAsks[2];
    quint64 outageSerial[2] = {0, 0};
    bool outageKnown[2] = {false, false};
    ChannelHistory history;
    QVector<Fault> faults;
    QVector<Asked> asked;
    // Counts the seeds played: a reply of an earlier one says nothing of this one's pages.
    int seedRuns = 0;
    // What the fake saw the client do wrong while it asked.
    QStringList wrongAsks;
    int resets = 0;
    qint64 reopenMs = 0;
    int fakeSession = 1;
    quint64 nextId = 0;
    QRandomGenerator idRng;
    // Chooses what a lagging or a cut page leaves out.
    QRandomGenerator faultRng;
    // Messages delivered live by the step now taken; a lagging read may
    // leave them out.
    QSet<quint64> lagCandidates;
    // Delivered on some account and not yet seen stored.
    QSet<quint64> undelivered;
    // Deleted from the fake's history: listed only as deleted, if at all;
    // and those of them the store did not hold once the delete was handled,
    // which no page, pins, mentions or late arrival may bring back.
    QSet<quint64> deleted;
    QSet<quint64> deletedUnstored;
    // Edits the fake made, counted: each is newer than the one before. The
    // newest edit of each message the store has shown, since the store
    // generation noted; a wipe forgets them.
    int editCount = 0;
    QHash<quint64, int> editsShown;
    quint64 editsShownGeneration = 0;

    // Sparse and ascending, as the service's ids are: a time in the high
    // bits, anything below.
    quint64 newId()
    {
        nextId = (((nextId >> 22) + 1 + idRng.bounded(5000)) << 22) | idRng.bounded(1 << 22);
        return nextId;
    }

    bool receives(int a) const { return delivers[a] && !away[a] && view[a]; }

    // Whether the worker has stored every message delivered.
    bool deliveredStored()
    {
        for (auto it = undelivered.begin(); it != undelivered.end();) {
            MoxStmt st(g_disClient->db, "select count(*) from message where id = ?");
            st.bind(1, FlakeId(*it));
            if (!st.step() || st.colInt(0) != 1)
                return false;
            it = undelivered.erase(it);
        }
        return true;
    }

    DisSession* sessionOf(int account) const { return account ? other : session; }

    // A break in the account's delivery, told by the dispatch just sent to
    // it, or by the READY to come.
    void countBreak(int account, bool told)
    {
        ++breaks[account];
        if (told)
            breakSeq[account] = lastSeqTo[account];
        else
            breakUntold[account] = true;
    }

    // A READY just sent to the account: it tells every break made before.
    void readySent(int account)
    {
        lastSeqTo[account] = env->rig.gateway.lastSeq();
        breakSeq[account] = lastSeqTo[account];
        breakUntold[account] = false;
    }

    // Notes each account whose worker has handled every break made so far
    // (a later dispatch stands for one lost with its connection: a READY
    // came after it), with the worker's count of breaks then, once the
    // client has taken that count in: the worker hands it over in turns.
    void noteBreaksHandled()
    {
        for (int a = 0; a < 2; ++a) {
            if (breakUntold[a])
                continue;
            const int made = breaks[a];
            const qint64 need = breakSeq[a];
            // Shared: an answer that comes too late writes nothing gone.
            const QSharedPointer<quint64> count = QSharedPointer<quint64>::create(0);
            DisSession* s = sessionOf(a);
            if (!askWorker(s, [need, count](DisSessionWorker* w) {
                    *count = w->deliveryBreaks;
                    return need <= 0 || (w->lastSequence != 0xFFFFFFFFu && qint64(w->lastSequence) >= need);
                }))
                continue;
            const quint64 counted = *count;
            if (DiscordRig::waitUntil([s, counted] { return s->deliveryBreaks >= counted; }))
                breaksHandled[a] << qMakePair(counted, made);
        }
    }

    // How many of the account's breaks the client had surely handled when
    // its own count was `count`; -1 when none is known.
    int breaksHandledAt(int account, quint64 count) const
    {
        int handled = -1;
        for (const auto& seen : breaksHandled[account]) {
            if (seen.first <= count)
                handled = qMax(handled, seen.second);
        }
        return handled;
    }

    // `send` goes to the account's newest open connection; false when it
    // has none. Afterwards the fake sends to the newest again, as its HELLO
    // to a new connection must.
    bool to(int account, const std::function<void(LoopbackGateway&)>& send)
    {
        const QString token = account ? OtherToken : OwnToken;
        LoopbackGateway& gw = env->rig.gateway;
        const QVector<LoopbackGateway::Connection> cs = gw.connections();
        for (int i = cs.size() - 1; i >= 0; --i) {
            if (cs[i].open && !cs[i].closing && cs[i].token == token) {
                const qint64 seq = gw.lastSeq();
                gw.useConnection(i);
                send(gw);
                gw.useConnection(-1);
                if (gw.lastSeq() != seq)
                    lastSeqTo[account] = gw.lastSeq();
                return true;
            }
        }
        return false;
    }

    // The guild and its channel, as every READY's guild list brings them,
    // and the other guild.
    bool guildUp(int account = 0)
    {
        if (!to(account, [this](LoopbackGateway& gw) {
                gw.sendDispatch("GUILD_CREATE", Term::fromJson(guildJson()));
                gw.sendDispatch("GUILD_CREATE", Term::fromJson(guild2Json()));
            }))
            return false;
        const FlakeId own = account ? Other : Own;
        return DiscordRig::waitUntil([own] {
            MoxStmt st(g_disClient->db,
                "select count(*) from guild_channel c join guild_member m on m.guild_id = c.guild_id "
                "where c.id in (?, ?) and m.user_id = ?");
            st.bind(1, Chan);
            st.bind(2, Chan2);
            st.bind(3, own);
            return st.step() && st.colInt(0) == 2;
        });
    }

    // A change in the other guild on every account that is up, waited for
    // until stored: whatever came before it on those connections is handled.
    bool otherGuildChanges(int count)
    {
        quint64 last = 0;
        for (int i = 0; i < count; ++i) {
            const quint64 id = newId();
            QJsonObject m = history.message(id);
            m.insert(QStringLiteral("channel_id"), Chan2.toString());
            m.insert(QStringLiteral("guild_id"), Guild2.toString());
            for (int a = 0; a < 2; ++a) {
                if (delivers[a] && !resuming[a]
                    && to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("MESSAGE_CREATE", Term::fromJson(m)); }))
                    last = id;
            }
        }
        if (!last)
            return true;
        const bool stored = DiscordRig::waitUntil([last] {
            MoxStmt st(g_disClient->db, "select count(*) from message where id = ?");
            st.bind(1, FlakeId(last));
            return st.step() && st.colInt(0) == 1;
        });
        // And its announcement, posted before the worker answers this.
        for (DisSession* s : {session, other})
            askWorker(s, [](DisSessionWorker*) { return true; });
        QCoreApplication::processEvents();
        return stored;
    }

    // An IDENTIFY of an account not held: answered at once, the guilds sent
    // after its READY; from here it delivers again. A RESUME gets what the
    // account missed first; the gateway's RESUMED follows.
    void onFrame(const LoopbackGateway::ClientFrame& f)
    {
        const int account = f.d().value(QStringLiteral("token")).toString() == OtherToken ? 1 : 0;
        DiscordRig& rig = env->rig;
        if (f.op() == 6) {
            rig.gateway.useConnection(f.connection);
            for (quint64 id : qAsConst(replay[account])) {
                rig.gateway.sendDispatch("MESSAGE_CREATE", Term::fromJson(history.message(id)));
                // A late copy of a message deleted since: never stored again.
                if (!deleted.contains(id))
                    undelivered.insert(id);
            }
            rig.gateway.useConnection(-1);
            lastSeqTo[account] = rig.gateway.lastSeq();
            replay[account].clear();
            resuming[account] = false;
            return;
        }
        if (f.op() != 2)
            return;
        ++identifies[account];
        ++fakeSession;
        countBreak(account, false);
        replay[account].clear();
        resuming[account] = false;
        if (holdIdentify[account])
            return;
        rig.gateway.useConnection(f.connection);
        rig.gateway.sendDispatch("READY",
            DiscordRig::readyFor(account ? Other : Own, QStringLiteral("auto-%1-%2").arg(account).arg(fakeSession)));
        rig.gateway.sendDispatch("GUILD_CREATE", Term::fromJson(guildJson()));
        rig.gateway.sendDispatch("GUILD_CREATE", Term::fromJson(guild2Json()));
        rig.gateway.useConnection(-1);
        readySent(account);
        delivers[account] = true;
        away[account] = false;
    }

    // A reset empties the store both accounts share: the other one drops its
    // session and identifies again. Every message deleted so far is from
    // then on one the store never held: nothing may store it again.
    void resetSent()
    {
        ++fakeSession;
        ++resets;
        delivers[0] = delivers[1] = false;
        countBreak(0, false);
        countBreak(1, false);
        deletedUnstored.unite(deleted);
    }

    // One message to every account that receives the channel; an account
    // whose RESUME is awaited gets it then.
    void deliver(const QJsonObject& m, quint64 id)
    {
        for (int a = 0; a < 2; ++a) {
            if (resuming[a] && !away[a] && view[a])
                replay[a] << id;
            else if (receives(a)
                && to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("MESSAGE_CREATE", Term::fromJson(m)); })) {
                undelivered.insert(id);
            }
        }
    }

    // A lagging read: one of the rows just delivered live left out where a
    // newer and an older row stay listed (newest first); half the time the
    // next older row the fake holds is listed in its place, as the service
    // fills a page.
    void lagBehind(QVector<quint64>* rows)
    {
        QVector<int> recent;
        for (int i = 1; i + 1 < rows->size(); ++i) {
            if (lagCandidates.contains(rows->at(i)))
                recent << i;
        }
        if (recent.isEmpty())
            return;
        rows->removeAt(recent[int(faultRng.bounded(recent.size()))]);
        if (faultRng.bounded(2) == 0)
            return;
        const auto below = std::lower_bound(history.ids.cbegin(), history.ids.cend(), rows->last());
        if (below != history.ids.cbegin())
            rows->append(*(below - 1));
    }

    // A page cut short: only its newest rows, whatever the store holds below
    // them: a short page tells nothing of what lies below it.
    void cutShort(QVector<quint64>* rows)
    {
        if (rows->size() < 2)
            return;
        rows->resize(1 + int(faultRng.bounded(rows->size() - 1)));
    }

    // A row of the channel stored, and not told deleted, below where an
    // empty page claimed the beginning; empty when none.
    QString beginningContradicted() const
    {
        MoxStmt st(g_disClient->db,
            "select b.floor, (select min(m.id) from message m where m.channel_id = b.channel_id and m.id < b.floor "
            "and not exists (select 1 from deleted_message d where d.id = m.id and d.inferred_ms is null)) from "
            "history_beginning b where b.channel_id = ?");
        st.bind(1, Chan);
        if (!st.step() || !st.colIsNotNull(1))
            return QString();
        return QStringLiteral("%1 stored below the beginning claimed at %2").arg(st.colInt64(1)).arg(st.colInt64(0));
    }

    // A message the fake holds stored as deleted; empty when none.
    QString existingDeleted() const
    {
        MoxStmt st(g_disClient->db, "select id from message where channel_id = ? and deleted = 1");
        st.bind(1, Chan);
        while (st.step()) {
            const quint64 id = quint64(st.colInt64(0));
            if (!deleted.contains(id) && std::binary_search(history.ids.cbegin(), history.ids.cend(), id))
                return QStringLiteral("%1 exists, stored as deleted").arg(id);
        }
        return QString();
    }

    // Messages the fake delivers on the gateway where they are received.
    void post(int count, QRandomGenerator& rng)
    {
        for (int i = 0; i < count; ++i) {
            const quint64 id = newId();
            history.ids << id;
            history.authors.insert(id, 7 + int(rng.bounded(2)));
            deliver(history.message(id), id);
        }
    }

    // The user's own message, as the service answers and echoes it.
    LoopbackHttpServer::Response sent(const LoopbackHttpServer::Request& r)
    {
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const quint64 id = newId();
        history.ids << id;
        history.authors.insert(id, int(Own.value()));
        QJsonObject m = history.message(id);
        m.insert(QStringLiteral("content"), body.value(QStringLiteral("content")));
        m.insert(QStringLiteral("nonce"), body.value(QStringLiteral("nonce")));
        deliver(m, id);
        return LoopbackHttpServer::json(QJsonDocument(m).toJson(QJsonDocument::Compact));
    }

    // Every page asked has landed or waits for a retry that has been let
    // go, every announcement is handled. Pacing and retry timers are fired,
    // the program's clock moved past a retry's wait.
    bool settle()
    {
        const bool settled = DiscordRig::waitUntil(
            [&] {
                if (!deliveredStored())
                    return false;
                // An account not held identifies again after a reset, paced; not
                // while another's IDENTIFY waits for its READY.
                for (int a = 0; a < 2; ++a) {
                    if (holdIdentify[a] || holdIdentify[1 - a])
                        continue;
                    DisSession* s = sessionOf(a);
                    const bool up = askWorker(s, [](DisSessionWorker* w) {
                        if (w->identifyPacingTimer->isActive()) {
                            const qint64 wait = w->identifyDueMs - MoxClock::monotonicMs();
                            if (wait > 0)
                                MoxClockTest::advance(wait);
                            fire(w->identifyPacingTimer);
                        } else if (w->reconnectTimer->isActive()
                            && (!w->socket || w->socket->state() == QAbstractSocket::UnconnectedState)) {
                            // Not while an attempt connects: firing again would start it anew.
                            fire(w->reconnectTimer);
                        }
                        return !w->gatewaySessionId.isEmpty();
                    });
                    if (!up || !delivers[a] || resuming[a])
                        return false;
                }
                // Pages held back stay on their way.
                const int held = env->rig.http.heldCount();
                int running = 0;
                int inFlight = 0;
                for (DisSession* s : {session, other}) {
                    if (!s->historyQueue.isEmpty() && s->historyTimer->isActive()) {
                        s->historySentOnce = false;
                        fire(s->historyTimer);
                    }
                    for (QNetworkReply* r : s->networkManager()->findChildren<QNetworkReply*>())
                        running += r->isFinished() ? 0 : 1;
                    inFlight += s->historyInFlight.size();
                    if (!s->historyQueue.isEmpty())
                        return false;
                }
                if (running > held || inFlight > held)
                    return false;
                for (DisSession* s : {session, other}) {
                    if (s->historyRetries.isEmpty())
                        continue;
                    qint64 due = s->historyRetries.first().dueMs;
                    for (const DisSession::HistoryRetry& r : qAsConst(s->historyRetries))
                        due = qMin(due, r.dueMs);
                    if (due > MoxClock::monotonicMs())
                        MoxClockTest::advance(due - MoxClock::monotonicMs());
                    fire(s->historyRetryTimer);
                    return false;
                }
                // Asking the workers ran the event loop: a RESUME answered then
                // has replayed messages not yet stored.
                return deliveredStored();
            },
            // Generous: a loaded machine takes long over a burst's pages
            // through the decoding pool, the worker and the inbox.
            60000);
        // What was stored last is announced before each worker answers.
        for (DisSession* s : {session, other})
            askWorker(s, [](DisSessionWorker*) { return true; });
        QCoreApplication::processEvents();
        if (settled)
            noteBreaksHandled();
        return settled;
    }

    // Sends what the client paces, until a page is held back; false when the
    // client asked none (settled, it has nothing else queued or on its way
    // but held pages).
    bool holdNewestPage()
    {
        noteBreaksHandled();
        faults.prepend(Fault::HeldOver);
        g_disClient->fetchRecentHistoryForChannel(Chan);
        DiscordRig::waitUntil([&] {
            bool asking = false;
            for (DisSession* s : {session, other}) {
                if (s->historyTimer->isActive()) {
                    s->historySentOnce = false;
                    fire(s->historyTimer);
                }
                asking |= !s->historyQueue.isEmpty() || !s->historyInFlight.isEmpty();
            }
            return env->rig.http.heldCount() > 0 || !asking;
        });
        faults.removeAll(Fault::HeldOver);
        return env->rig.http.heldCount() > 0;
    }

    void releaseHeld()
    {
        env->rig.http.releaseHeld();
        for (Asked& a : asked)
            a.released = true;
    }

    // Whether the log shows its oldest row with nothing above it hidden.
    bool atTop() const
    {
        const DuzView* v = buff->view();
        const FlakeId oldest = buff->oldestBuffItem().id;
        for (int i = 0; i < v->count(); ++i) {
            const auto* g = qobject_cast<const DisBuffGroupWidget*>(v->itemAt(i).widget);
            if (g)
                return v->itemAt(i).offset >= 0 && !g->contents.empty() && g->contents.front().first.id == oldest;
        }
        return false;
    }

    // What each account's session was doing, for the failure's message.
    bool failed(const char* what)
    {
        qWarning("%s", what);
        for (int a = 0; a < 2; ++a) {
            DisSession* s = sessionOf(a);
            QString sid;
            int state = -1;
            int timers = 0;
            askWorker(s, [&](DisSessionWorker* w) {
                sid = w->gatewaySessionId;
                state = int(w->stateType);
                timers = (w->reconnectTimer->isActive() ? 1 : 0) | (w->identifyPacingTimer->isActive() ? 2 : 0)
                    | (w->socket ? 4 : 0) | (w->socket && w->socket->isValid() ? 8 : 0);
                return true;
            });
            qWarning("account %d: session '%s', state %d, worker %d, delivers %d, held %d, identifies %d, away %d, "
                     "view %d, history %d, resuming %d, pages queued %d, sent %d, to retry %d",
                a, qPrintable(sid), state, timers, delivers[a], holdIdentify[a], identifies[a], away[a], view[a],
                readHistory[a], resuming[a], int(s->historyQueue.size()), int(s->historyInFlight.size()),
                int(s->historyRetries.size()));
        }
        return false;
    }

    // A reset by op 9: the store is emptied, the shown channel asked again
    // while the new session waits for its READY; what is posted then is
    // never delivered. `held`: a page asked before the reset lands only after
    // the new READY, or, when another account asked it, may land at once.
    bool freshReady(QRandomGenerator& rng, bool held, int account = 0, bool guildAway = false)
    {
        DisSession* own = sessionOf(account);
        const int identified = identifies[account];
        // Outside the window that paces a repeated IDENTIFY.
        MoxClockTest::advance(DisClientImpl::RepeatedInvalidWindowMs + 1000);
        // A channel refused to all is asked nothing.
        if (held && !holdNewestPage())
            held = false;
        const int askedBy = asked.isEmpty() ? account : asked.last().account;
        holdIdentify[account] = true;
        if (!to(account, [](LoopbackGateway& gw) { gw.sendOp(9, Term::boolean(false)); }))
            return failed("no connection");
        // The old session is over: what is asked from here is within none.
        resetSent();
        if (!DiscordRig::waitUntil([&] {
                // The other account's IDENTIFY may be paced.
                return identifies[account] > identified;
            }))
            return failed("no IDENTIFY");
        if (!DiscordRig::waitUntil(
                [&] { return askWorker(own, [](DisSessionWorker* w) { return !w->identifyWaitsForReset; }); }))
            return failed("no reset");
        // The reset emptied the store, what was delivered with it.
        undelivered.clear();
        if (held && askedBy != account && rng.bounded(2))
            releaseHeld();
        post(int(rng.bounded(1, 160)), rng);
        if (!settle())
            return failed("not settled in the wait");
        ++fakeSession;
        const QString id = QStringLiteral("sess-%1").arg(fakeSession);
        // In an outage the new READY lists the guild unavailable: it comes
        // back only later, posts missed meanwhile, more at once on its return.
        DiscordRig::ReadyGuild unavailable;
        unavailable.id = Guild;
        unavailable.unavailable = true;
        DiscordRig::ReadyGuild second;
        second.id = Guild2;
        second.channels = {Chan2};
        second.everyone = Everyone;
        const QVector<DiscordRig::ReadyGuild> listed = guildAway ? QVector<DiscordRig::ReadyGuild>{unavailable, second}
                                                                 : QVector<DiscordRig::ReadyGuild>{};
        if (!to(account, [&](LoopbackGateway& gw) {
                gw.sendDispatch("READY", DiscordRig::readyFor(account ? Other : Own, id, listed));
            }))
            return failed("no connection");
        readySent(account);
        if (!DiscordRig::waitUntil(
                [&] { return askWorker(own, [&](DisSessionWorker* w) { return w->gatewaySessionId == id; }); }))
            return failed("no READY");
        if (guildAway) {
            holdIdentify[account] = false;
            delivers[account] = true;
            away[account] = true;
            if (held)
                releaseHeld();
            held = false;
            post(int(rng.bounded(1, 60)), rng);
            if (rng.bounded(2))
                reopen();
            if (!settle())
                return failed("not settled in the outage");
        }
        if (!guildUp(account))
            return failed("no guild");
        if (guildAway) {
            away[account] = false;
            post(1 + int(rng.bounded(3)), rng);
        }
        holdIdentify[account] = false;
        delivers[account] = true;
        away[account] = false;
        if (held)
            releaseHeld();
        if (!settle())
            return failed("not settled after READY");
        return true;
    }

    void reopen()
    {
        page->setChannelId(FlakeId());
        QCoreApplication::processEvents();
        page->setChannelId(Chan);
        buff = page->priv()->buff;
        reopenMs = MoxClock::monotonicMs();
    }

    // The channel as the guild lists it, with the accounts' own overwrites.
    QJsonObject channelJson() const
    {
        QJsonArray overwrites;
        for (int a = 0; a < 2; ++a) {
            const int deny = (view[a] ? 0 : int(DisPerms::ReadMessages))
                | (readHistory[a] ? 0 : int(DisPerms::ReadMessageHistory));
            if (deny) {
                overwrites.append(QJsonObject{{QStringLiteral("id"), (a ? Other : Own).toString()},
                    {QStringLiteral("type"), QStringLiteral("member")}, {QStringLiteral("allow"), 0},
                    {QStringLiteral("deny"), deny}});
            }
        }
        return QJsonObject{{QStringLiteral("id"), Chan.toString()}, {QStringLiteral("type"), 0},
            {QStringLiteral("guild_id"), Guild.toString()}, {QStringLiteral("name"), QStringLiteral("c")},
            {QStringLiteral("position"), 0}, {QStringLiteral("permission_overwrites"), overwrites}};
    }

    static QJsonArray everyoneRole(FlakeId guild)
    {
        return QJsonArray{
            QJsonObject{{QStringLiteral("id"), guild.toString()}, {QStringLiteral("name"), QStringLiteral("@everyone")},
                {QStringLiteral("permissions"), Everyone}, {QStringLiteral("position"), 0}}};
    }

    QJsonObject guildJson() const
    {
        return QJsonObject{{QStringLiteral("id"), Guild.toString()}, {QStringLiteral("name"), QStringLiteral("g")},
            {QStringLiteral("owner_id"), QStringLiteral("1")}, {QStringLiteral("roles"), everyoneRole(Guild)},
            {QStringLiteral("channels"), QJsonArray{channelJson()}}};
    }

    static QJsonObject guild2Json()
    {
        return QJsonObject{{QStringLiteral("id"), Guild2.toString()}, {QStringLiteral("name"), QStringLiteral("h")},
            {QStringLiteral("owner_id"), QStringLiteral("1")}, {QStringLiteral("roles"), everyoneRole(Guild2)},
            {QStringLiteral("channels"),
                QJsonArray{QJsonObject{{QStringLiteral("id"), Chan2.toString()}, {QStringLiteral("type"), 0},
                    {QStringLiteral("name"), QStringLiteral("d")}, {QStringLiteral("position"), 0}}}}};
    }

    // New access to the channel for both accounts, told to every account
    // that is up. Losing read access is a break in delivery; so is any
    // change of overwrites an account receives, as the store both share
    // cannot tell it whether its own access changed.
    bool setAccess(bool view0, bool history0, bool view1, bool history1)
    {
        const bool views[2] = {view0, view1};
        const bool histories[2] = {history0, history1};
        const bool lost[2] = {view[0] && !view0, view[1] && !view1};
        for (int a = 0; a < 2; ++a) {
            view[a] = views[a];
            readHistory[a] = histories[a];
        }
        const QJsonObject c = channelJson();
        for (int a = 0; a < 2; ++a) {
            const bool told = delivers[a] && !resuming[a]
                && to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("CHANNEL_UPDATE", Term::fromJson(c)); });
            if (told || lost[a])
                countBreak(a, told);
        }
        return true;
    }

    bool allReadable() const { return view[0] && view[1] && readHistory[0] && readHistory[1]; }

    // The guild away for both accounts, or read access lost for either or
    // both: sometimes a newest page is on its way across the start, and
    // pages are asked during it by the other guild's changes or a reopen.
    // Sometimes nothing is posted once it is over.
    bool outage(QRandomGenerator& rng, bool guild)
    {
        const bool held = rng.bounded(2) && holdNewestPage();
        if (guild) {
            for (int a = 0; a < 2; ++a) {
                const bool sent = to(a, [](LoopbackGateway& gw) {
                    gw.sendDispatch("GUILD_DELETE",
                        Term::map({{Term::bin("id"), Term::bin(Guild.toString().toUtf8())},
                            {Term::bin("unavailable"), Term::boolean(true)}}));
                });
                if (!sent)
                    return failed("no connection");
                away[a] = true;
                countBreak(a, true);
            }
        } else {
            const int which = int(rng.bounded(3)); // the first, the second, both
            setAccess(which == 1, readHistory[0], which == 0, readHistory[1]);
        }
        // The drop has reached the client; pages sent before its sessions
        // knew are on their way across the start.
        if (!otherGuildChanges(1))
            return failed("other guild not stored");
        if (guild) {
            if (!DiscordRig::waitUntil(
                    [&] { return session->awayGuilds.contains(Guild) && other->awayGuilds.contains(Guild); }))
                return failed("guild not known away");
            for (int a = 0; a < 2; ++a) {
                outageKnown[a] = true;
                outageAsks[a].clear();
                outageSerial[a] = g_disClient->d->newestPagesSent;
            }
        }
        post(int(rng.bounded(1, 30)), rng);
        if (held)
            releaseHeld();
        for (int i = 0, n = int(rng.bounded(3)); i < n; ++i) {
            if (rng.bounded(2))
                reopen();
            else if (!otherGuildChanges(1 + int(rng.bounded(3))))
                return failed("other guild not stored");
            post(int(rng.bounded(0, 20)), rng);
        }
        if (guild) {
            for (int a = 0; a < 2; ++a) {
                outageKnown[a] = false;
                if (!guildUp(a))
                    return failed("no guild");
                away[a] = false;
            }
        } else {
            setAccess(true, readHistory[0], true, readHistory[1]);
        }
        if (rng.bounded(2))
            post(int(rng.bounded(1, 5)), rng);
        return settle();
    }

    // Old messages, stored or not, as pins and mentions carry them.
    QVector<quint64> someOld(QRandomGenerator& rng) const
    {
        QVector<quint64> out;
        const int n = 1 + int(rng.bounded(3));
        for (int i = 0; i < n; ++i)
            out << history.ids[int(rng.bounded(qMax(1, history.ids.size() / 2)))];
        return out;
    }

    // Once a worker has handled the deletes it was told, the store knows each
    // of them; a worker may still be busy with a burst that came before.
    bool deletesKnown(const QSet<quint64>& gone)
    {
        return DiscordRig::waitUntil([&] {
            for (quint64 id : gone) {
                MoxStmt k(g_disClient->db, "select count(*) from deleted_message where id = ?");
                k.bind(1, FlakeId(id));
                if (!k.step() || k.colInt(0) == 0)
                    return false;
            }
            return true;
        });
    }

    // A moderator's purge: some old messages and some of the newest, told to
    // the accounts that receive the channel.
    // The messages the fake deletes: gone from its history, pins and
    // mentions, and remembered as deleted; their ids as the events name them.
    QJsonArray forgetDeleted(const QSet<quint64>& gone, QVector<quint64>* pins, QVector<quint64>* mentions)
    {
        QJsonArray ids;
        for (quint64 id : gone) {
            ids.append(QString::number(id));
            history.ids.removeOne(id);
            deleted.insert(id);
            pins->removeAll(id);
            mentions->removeAll(id);
        }
        return ids;
    }

    bool bulkDelete(QRandomGenerator& rng, QVector<quint64>* pins, QVector<quint64>* mentions)
    {
        if ((!receives(0) && !receives(1)) || resuming[0] || resuming[1] || history.ids.size() < 20)
            return true;
        QSet<quint64> gone;
        for (int i = 0, n = 1 + int(rng.bounded(6)); i < n; ++i)
            gone.insert(history.ids[int(rng.bounded(history.ids.size()))]);
        for (int i = 0, n = int(rng.bounded(6)); i < n; ++i)
            gone.insert(history.ids[history.ids.size() - 1 - i]);
        const QJsonArray ids = forgetDeleted(gone, pins, mentions);
        for (quint64 id : qAsConst(gone))
            undelivered.remove(id);
        const QJsonObject d{{QStringLiteral("ids"), ids}, {QStringLiteral("channel_id"), Chan.toString()},
            {QStringLiteral("guild_id"), Guild.toString()}};
        for (int a = 0; a < 2; ++a) {
            if (receives(a))
                to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("MESSAGE_DELETE_BULK", Term::fromJson(d)); });
        }
        if (!deletesKnown(gone))
            return failed("deletes not handled");
        return otherGuildChanges(1);
    }

    // The account removed from the guild and added again: nothing posted
    // meanwhile reaches it; on its return posts come at once.
    bool removedAndBack(QRandomGenerator& rng, int account)
    {
        if (!delivers[account] || resuming[account] || away[account])
            return true;
        const FlakeId own = account ? Other : Own;
        const QJsonObject d{{QStringLiteral("guild_id"), Guild.toString()},
            {QStringLiteral("user"),
                QJsonObject{{QStringLiteral("id"), own.toString()}, {QStringLiteral("username"), QStringLiteral("own")},
                    {QStringLiteral("discriminator"), QStringLiteral("0001")}}}};
        if (!to(account, [&](LoopbackGateway& gw) { gw.sendDispatch("GUILD_MEMBER_REMOVE", Term::fromJson(d)); }))
            return failed("no connection");
        away[account] = true;
        countBreak(account, true);
        if (!DiscordRig::waitUntil([&] { return sessionOf(account)->awayGuilds.contains(Guild); }))
            return failed("removal not known");
        post(int(rng.bounded(1, 40)), rng);
        if (rng.bounded(2))
            reopen();
        if (!settle())
            return failed("not settled while removed");
        if (!guildUp(account))
            return failed("no guild");
        away[account] = false;
        post(1 + int(rng.bounded(3)), rng);
        return true;
    }

    // Deletes, one by one or in bulk, of stored messages and of some never
    // stored, while a newest page taken before them may be on its way, or
    // an account awaiting its RESUME will have them replayed late.
    bool deleteAcross(QRandomGenerator& rng, QVector<quint64>* pins, QVector<quint64>* mentions)
    {
        int teller = -1;
        for (int a = 0; a < 2; ++a) {
            if (receives(a) && !resuming[a])
                teller = a;
        }
        if (teller < 0 || history.ids.size() < 20)
            return true;
        const bool held = rng.bounded(2) && holdNewestPage();
        if (rng.bounded(2))
            resume(1 - teller);
        post(int(rng.bounded(0, 5)), rng);
        QSet<quint64> gone;
        for (int i = 0, n = 1 + int(rng.bounded(4)); i < n; ++i)
            gone.insert(history.ids[int(rng.bounded(history.ids.size()))]);
        for (int i = 0, n = int(rng.bounded(5)); i < n; ++i)
            gone.insert(history.ids[history.ids.size() - 1 - i]);
        const QJsonArray ids = forgetDeleted(gone, pins, mentions);
        const bool bulk = rng.bounded(2);
        if (!to(teller, [&](LoopbackGateway& gw) {
                if (bulk) {
                    gw.sendDispatch("MESSAGE_DELETE_BULK",
                        Term::fromJson(
                            QJsonObject{{QStringLiteral("ids"), ids}, {QStringLiteral("channel_id"), Chan.toString()},
                                {QStringLiteral("guild_id"), Guild.toString()}}));
                    return;
                }
                for (const QJsonValue& id : qAsConst(ids)) {
                    gw.sendDispatch("MESSAGE_DELETE",
                        Term::fromJson(
                            QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("channel_id"), Chan.toString()},
                                {QStringLiteral("guild_id"), Guild.toString()}}));
                }
            }))
            return failed("no connection");
        if (!deletesKnown(gone))
            return failed("deletes not handled");
        for (quint64 id : qAsConst(gone)) {
            undelivered.remove(id);
            MoxStmt st(g_disClient->db, "select count(*) from message where id = ?");
            st.bind(1, FlakeId(id));
            if (st.step() && st.colInt(0) == 0)
                deletedUnstored.insert(id);
        }
        if (held)
            releaseHeld();
        return true;
    }

    // A message the fake deleted stored as not deleted, or one deleted
    // before anything stored it stored at all; empty when none.
    QString deleteUndone() const
    {
        MoxStmt st(g_disClient->db, "select id, deleted from message where channel_id = ?");
        st.bind(1, Chan);
        while (st.step()) {
            const quint64 id = quint64(st.colInt64(0));
            if (deletedUnstored.contains(id))
                return QStringLiteral("%1, deleted before it was stored, stored").arg(id);
            if (deleted.contains(id) && !st.colBool(1)) {
                MoxStmt known(g_disClient->db, "select count(*) from deleted_message where id = ?");
                known.bind(1, FlakeId(id));
                return QStringLiteral("%1, deleted, stored as not deleted (the delete %2 in the store)")
                    .arg(id)
                    .arg(known.step() && known.colInt(0) ? "known" : "unknown");
            }
        }
        return QString();
    }

    // A new edit of the message in the fake's history, newer than any
    // before, told to the accounts that receive the channel; its text, or
    // empty when none does.
    QString edit(quint64 id)
    {
        ++editCount;
        const QString text = QStringLiteral("edit %1 of %2").arg(editCount).arg(id);
        const QDateTime at = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC).addSecs(editCount);
        history.edits.insert(id, qMakePair(text, at.toString(Qt::ISODateWithMs)));
        const QJsonObject m = history.message(id);
        bool told = false;
        for (int a = 0; a < 2; ++a) {
            if (receives(a) && !resuming[a])
                told |= to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("MESSAGE_UPDATE", Term::fromJson(m)); });
        }
        return told ? text : QString();
    }

    // A message whose stored text went back from an edit the store showed in
    // the same generation, or that shows an edit without its mark; empty
    // when none. What the store shows now is noted.
    QString editUndone()
    {
        if (editsShownGeneration != g_disClient->d->storeGeneration) {
            editsShown.clear();
            editsShownGeneration = g_disClient->d->storeGeneration;
        }
        static const QRegularExpression edited(QStringLiteral("^edit (\\d+) of "));
        QSet<quint64> seen;
        MoxStmt st(g_disClient->db, "select id, content, edited from message where channel_id = ?");
        st.bind(1, Chan);
        while (st.step()) {
            const quint64 id = quint64(st.colInt64(0));
            seen.insert(id);
            // A deleted message's row may keep any text.
            if (deleted.contains(id))
                continue;
            const QString content = st.colString(1);
            const QRegularExpressionMatch m = edited.match(content);
            const int shown = m.hasMatch() ? m.captured(1).toInt() : 0;
            const int before = editsShown.value(id);
            if (shown < before)
                return QStringLiteral("%1 shows '%2' after edit %3").arg(id).arg(content).arg(before);
            if (shown && !st.colBool(2))
                return QStringLiteral("%1 shows edit %2 without its mark").arg(id).arg(shown);
            if (shown)
                editsShown.insert(id, shown);
        }
        for (auto it = editsShown.constBegin(); it != editsShown.constEnd(); ++it) {
            if (!seen.contains(it.key()))
                return QStringLiteral("%1, shown with edit %2, gone without a wipe").arg(it.key()).arg(it.value());
        }
        return QString();
    }

    // An edit racing a page: the newest page is held at the fake, a newer
    // edit of a row it lists arrives and is stored, then the page lands;
    // the edited text and its mark stay. Where no page is asked, one of the
    // newest messages is edited.
    bool editAcrossPage(QRandomGenerator& rng)
    {
        QVector<quint64> rows;
        if (holdNewestPage()) {
            for (const Asked& a : qAsConst(asked)) {
                if (a.held && !a.released)
                    rows = a.rows;
            }
        } else {
            rows = history.ids.mid(qMax(0, history.ids.size() - 50));
        }
        QString text;
        quint64 id = 0;
        if (!rows.isEmpty()) {
            id = rows[int(rng.bounded(rows.size()))];
            text = edit(id);
        }
        if (!text.isEmpty()) {
            const bool stored = DiscordRig::waitUntil([&] {
                MoxStmt st(g_disClient->db, "select content from message where id = ?");
                st.bind(1, FlakeId(id));
                return st.step() && st.colString(0) == text;
            });
            if (!stored) {
                releaseHeld();
                return failed("edit not stored");
            }
            const QString undone = editUndone();
            if (!undone.isEmpty()) {
                releaseHeld();
                return failed(qPrintable(undone));
            }
        }
        releaseHeld();
        if (!settle())
            return failed("not settled after the page");
        if (text.isEmpty())
            return true;
        MoxStmt st(g_disClient->db, "select content, edited from message where id = ?");
        st.bind(1, FlakeId(id));
        if (!st.step() || st.colString(0) != text || !st.colBool(1))
            return failed(qPrintable(QStringLiteral("%1: the page put back '%2'").arg(id).arg(st.colString(0))));
        return true;
    }

    // The second account's worker lags a burst behind while an op 9 of the
    // first empties the store: messages deleted before the wipe, some of
    // the burst it has still to handle and some older, are never stored
    // again, whether or not the lagging account is told the deletes too.
    bool lagAcrossWipe(QRandomGenerator& rng, QVector<quint64>* pins, QVector<quint64>* mentions)
    {
        for (int a = 0; a < 2; ++a) {
            if (!receives(a) || resuming[a] || holdIdentify[a])
                return true;
        }
        const int first = history.ids.size();
        WorkerGate gate;
        // The gate comes within the first 100 messages of the burst.
        if (!gate.arm(other, 1 + int(rng.bounded(100))))
            return failed("no gate");
        post(200 + int(rng.bounded(200)), rng);
        // What tells of a failure asks both workers: not while one is held.
        const auto fail = [&](const char* what) {
            gate.release();
            return failed(what);
        };
        if (!gate.waitReached())
            return fail("the second account's worker never held");
        QSet<quint64> gone;
        const int late = first + 150; // past the gate
        for (int i = 0, n = 1 + int(rng.bounded(6)); i < n; ++i)
            gone.insert(history.ids[late + int(rng.bounded(history.ids.size() - late))]);
        for (int i = 0, n = first ? int(rng.bounded(3)) : 0; i < n; ++i)
            gone.insert(history.ids[int(rng.bounded(first))]);
        const QJsonArray ids = forgetDeleted(gone, pins, mentions);
        const QJsonObject d{{QStringLiteral("ids"), ids}, {QStringLiteral("channel_id"), Chan.toString()},
            {QStringLiteral("guild_id"), Guild.toString()}};
        const bool bothTold = rng.bounded(2);
        for (int a = 0; a < (bothTold ? 2 : 1); ++a) {
            if (!to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("MESSAGE_DELETE_BULK", Term::fromJson(d)); }))
                return fail("no connection");
        }
        for (quint64 id : qAsConst(gone))
            undelivered.remove(id);
        if (!deletesKnown(gone))
            return fail("deletes not handled");
        const quint64 generation = g_disClient->d->storeGeneration;
        if (!to(0, [](LoopbackGateway& gw) { gw.sendOp(9, Term::boolean(false)); }))
            return fail("no connection");
        resetSent();
        if (!DiscordRig::waitUntil([&] { return g_disClient->d->storeGeneration != generation; }))
            return fail("no wipe");
        // The wipe emptied the store; the lagging worker writes what it still
        // has after it.
        undelivered.clear();
        gate.release();
        return true;
    }

    // A RESUME of an account that is up: what is posted until it comes is
    // replayed to it.
    void resume(int account)
    {
        if (!delivers[account] || resuming[account])
            return;
        resuming[account] = true;
        to(account, [](LoopbackGateway& gw) { gw.sendOp(7); });
    }

    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r)
    {
        if (r.method == "POST")
            return sent(r);
        const QString before = r.queryItem(QStringLiteral("before"));
        Asked a;
        a.resets = resets;
        a.anchor = before;
        a.account = r.header("authorization") == OtherToken.toUtf8() ? 1 : 0;
        a.sentMs = MoxClock::monotonicMs();
        if (!before.isNull()) {
            QPointer<QNetworkReply> reply;
            for (const DisSession::HistorySent& h : qAsConst(sessionOf(a.account)->historyInFlight)) {
                if (h.fetch.kind == DisQueuedChanFetch::EarlierThan && h.fetch.channel == Chan
                    && h.fetch.message.toString() == before) {
                    a.generation = qint64(h.fetch.generation);
                    reply = h.reply;
                }
            }
            if (a.generation < 0)
                a.failed = true;
            // Given up before its answer was read (a reopen cuts a page on
            // its way too long): thrown away.
            const int index = asked.size();
            const int seedRun = seedRuns;
            if (reply) {
                connect(reply.data(), &QNetworkReply::finished, reply.data(), [this, reply, index, seedRun] {
                    if (reply && reply->error() == QNetworkReply::OperationCanceledError && seedRun == seedRuns
                        && index < asked.size())
                        asked[index].failed = true;
                });
            }
        }
        if (before.isNull()) {
            // The client's count of breaks when it asked: no more than that of
            // any newest page of the channel it has on its way.
            bool onItsWay = false;
            quint64 count = 0;
            for (const DisSession::HistorySent& h : qAsConst(sessionOf(a.account)->historyInFlight)) {
                if (h.fetch.kind == DisQueuedChanFetch::MostRecent && h.fetch.channel == Chan) {
                    count = onItsWay ? qMin(count, h.fetch.breaks) : h.fetch.breaks;
                    onItsWay = true;
                }
            }
            a.handled = onItsWay ? breaksHandledAt(a.account, count) : -1;
            // A page on its way, asked once the client had handled every
            // break made on its account so far, stands for this one while
            // the fake makes none, unless a reopen cut it after its wait.
            for (const Asked& o : qAsConst(asked)) {
                const bool cut = reopenMs > o.sentMs && reopenMs - o.sentMs >= 30000;
                if (o.anchor.isNull() && o.held && !o.released && o.resets == resets && o.handled >= 0
                    && o.handled == breaks[o.account] && !cut)
                    wrongAsks << QStringLiteral(
                        "newest page asked by account %1 while one account %2 asked is on its way")
                                     .arg(a.account)
                                     .arg(o.account);
            }
            if (away[a.account] && outageKnown[a.account]) {
                for (const DisSession::HistorySent& h : qAsConst(sessionOf(a.account)->historyInFlight)) {
                    if (h.fetch.kind == DisQueuedChanFetch::MostRecent && h.fetch.channel == Chan
                        && h.fetch.pageSerial > outageSerial[a.account])
                        outageAsks[a.account].insert(h.fetch.pageSerial);
                }
                if (outageAsks[a.account].size() > 1)
                    wrongAsks
                        << QStringLiteral("newest page asked %1 times in one outage").arg(outageAsks[a.account].size());
            }
        }
        Fault f = Fault::None;
        // The held-over page is a newest page; other faults wait for theirs.
        for (int i = 0; i < faults.size(); ++i) {
            if (faults[i] == Fault::HeldOver && !before.isNull())
                continue;
            if (faults[i] == Fault::IgnoresBefore && before.isNull())
                continue;
            if (faults[i] == Fault::LaggingRead && !before.isNull())
                continue;
            f = faults.takeAt(i);
            break;
        }
        LoopbackHttpServer::Response out;
        switch (f) {
        case Fault::RateLimited:
            out = LoopbackHttpServer::json(R"({"message":"slow down","retry_after":3})", 429);
            out.header("Retry-After", "3");
            a.failed = true;
            break;
        case Fault::ServerError:
            out = LoopbackHttpServer::Response::withStatus(503, "{}");
            a.failed = true;
            break;
        case Fault::Dropped:
            out.dropConnection = true;
            a.failed = true;
            break;
        default:
            if (!view[a.account]) {
                out = LoopbackHttpServer::json("{\"message\":\"Missing Access\",\"code\":50001}", 403);
                a.failed = true;
            } else if (!readHistory[a.account]) {
                // The service lists nothing to one who may not read the
                // history: a page that brought nothing, asked again later.
                out = LoopbackHttpServer::json("[]");
                a.failed = true;
            } else {
                a.rows = history.pageIds(r, f == Fault::IgnoresBefore);
                if (f == Fault::LaggingRead)
                    lagBehind(&a.rows);
                else if (f == Fault::CutShort)
                    cutShort(&a.rows);
                out = history.list(a.rows);
            }
            break;
        }
        if (f == Fault::HeldOver) {
            out.hold = true;
            a.held = true;
            // Its answer may be thrown away: it counts as aborted.
            a.failed = true;
        }
        asked << a;
        return out;
    }

    // Every stretch holds every message the fake has in its range; empty
    // when it does, else the first message missing.
    QString stretchHole() const
    {
        // One snapshot: the worker may commit a message and the stretch
        // reaching it between two separate reads.
        MoxSql::beginTransaction(g_disClient->db);
        QSet<quint64> stored;
        {
            MoxStmt st(g_disClient->db, "select id from message where channel_id = ?");
            st.bind(1, Chan);
            while (st.step())
                stored.insert(quint64(st.colInt64(0)));
        }
        QVector<qint64> his;
        const QVector<FlakeId> los = stretchesOf(Chan, &his);
        MoxSql::endTransaction(g_disClient->db);
        for (int i = 0; i < los.size(); ++i) {
            for (quint64 id : history.ids) {
                if (id >= los[i].value() && qint64(id) <= his[i] && !stored.contains(id))
                    return QStringLiteral("%1 missing from stretch %2-%3").arg(id).arg(los[i].value()).arg(his[i]);
            }
        }
        return QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
    }

    void cleanupTestCase()
    {
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    void historyListedWhole_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : seedsToRun())
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void historyListedWhole()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        idRng.seed(seed);
        faultRng.seed(seed);
        lagCandidates.clear();
        FakeClockScope clock(1000000);
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        DiscordRig& rig = env->rig;
        history = ChannelHistory();
        history.channel = Chan.value();
        faults.clear();
        asked.clear();
        ++seedRuns;
        wrongAsks.clear();
        undelivered.clear();
        deleted.clear();
        deletedUnstored.clear();
        editCount = 0;
        editsShown.clear();
        editsShownGeneration = g_disClient->d->storeGeneration;
        fakeSession = 1;
        resets = 0;
        reopenMs = 0;
        for (int a = 0; a < 2; ++a) {
            delivers[a] = true;
            holdIdentify[a] = false;
            identifies[a] = 0;
            away[a] = false;
            view[a] = true;
            readHistory[a] = true;
            resuming[a] = false;
            replay[a].clear();
            breaks[a] = 0;
            lastSeqTo[a] = 0;
            breakSeq[a] = 0;
            breakUntold[a] = false;
            breaksHandled[a].clear();
            outageAsks[a].clear();
            outageKnown[a] = false;
        }
        nextId = quint64(700000000000000000);
        const int initial = 200 + int(rng.bounded(200));
        for (int i = 0; i < initial; ++i)
            history.ids << newId();
        QVector<quint64> pins = someOld(rng);
        QVector<quint64> mentions = someOld(rng);
        // Half the runs reset no store; some start with the channel's history
        // unreadable, with the channel refused, or readable by the second
        // account alone.
        const bool noResets = rng.bounded(2);
        const int start = int(rng.bounded(6));
        static const char* const starts[] = {"history unreadable", "channel refused", "the second account alone reads",
            "", "", ""};
        if (start == 0)
            readHistory[0] = readHistory[1] = false;
        else if (start == 1)
            view[0] = view[1] = false;
        else if (start == 2)
            view[0] = false;
        rig.http.setFallback([&](const LoopbackHttpServer::Request& r) {
            if (r.path == history.path())
                return answer(r);
            if (r.path == "/api/v6/channels/77/pins")
                return history.list(pins);
            if (r.path == "/api/v6/users/@me/mentions")
                return history.list(mentions);
            return LoopbackHttpServer::Response::withStatus(404);
        });
        session = rig.identifySession(Own, OwnToken, QStringLiteral("sess-1"));
        QVERIFY(session);
        other = rig.identifySession(Other, OtherToken, QStringLiteral("sess-b1"));
        QVERIFY(other);
        QObject listening;
        connect(&rig.gateway, &LoopbackGateway::frameReceived, &listening,
            [&](const LoopbackGateway::ClientFrame& f) { onFrame(f); });
        QVERIFY(guildUp(0));
        QVERIFY(guildUp(1));

        page.reset(new DisChannelView);
        page->resize(700, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        page->setChannelId(Chan);
        buff = page->priv()->buff;
        QVERIFY(settle());

        QStringList steps;
        if (*starts[start])
            steps << QString::fromLatin1(starts[start]) + QLatin1Char(':');
        for (int step = 0; step < 24; ++step) {
            int kind = int(rng.bounded(25));
            while (noResets && (kind == 6 || kind == 8 || kind == 9 || kind == 10 || kind == 19 || kind == 24))
                kind = int(rng.bounded(25));
            steps << QString::number(kind);
            switch (kind) {
            case 0:
                post(1 + int(rng.bounded(rng.bounded(2) ? 5 : 140)), rng);
                break;
            case 1:
                for (int i = 0; i < 3; ++i) {
                    buff->scrollPageUp();
                    QCoreApplication::processEvents();
                    buff->checkOldestMessage();
                }
                break;
            case 2:
                pins = someOld(rng);
                session->fetchPinnedMessages(Chan);
                break;
            case 3: {
                mentions = someOld(rng);
                QPointer<DisDreadFetchOp> op = session->fetchMentions(FlakeId(), 25, true, true, &listening);
                QVERIFY(DiscordRig::waitUntil([&] { return !op || op->isFinished(); }));
                break;
            }
            case 4: {
                // An edit of an old message, stored or never stored, with its author.
                const quint64 id = someOld(rng).first();
                QJsonObject m = history.message(id);
                m.insert(QStringLiteral("content"), QStringLiteral("edited %1").arg(id));
                m.insert(QStringLiteral("edited_timestamp"), QStringLiteral("2020-01-01T00:00:00.000000+00:00"));
                rig.gateway.sendDispatch("MESSAGE_UPDATE", Term::fromJson(m));
                break;
            }
            case 5: {
                static const Fault failing[] = {Fault::RateLimited, Fault::ServerError, Fault::Dropped};
                faults << failing[rng.bounded(3)];
                break;
            }
            case 6:
                QVERIFY(freshReady(rng, rng.bounded(2) == 1));
                break;
            case 7:
                QVERIFY(outage(rng, true));
                break;
            case 8: {
                // A service that drops "before" ends the walk at once; only a
                // reset of the store lets the channel be walked again.
                faults << Fault::IgnoresBefore;
                for (int i = 0; i < 100 && faults.contains(Fault::IgnoresBefore); ++i) {
                    buff->scrollPageUp();
                    QCoreApplication::processEvents();
                    buff->checkOldestMessage();
                    QVERIFY(settle());
                    if (g_disClient->channelsWithOldestMessageFetched().contains(Chan))
                        break;
                }
                faults.removeAll(Fault::IgnoresBefore);
                QVERIFY(freshReady(rng, false));
                break;
            }
            case 9:
                // The second account's own reset, with posts in its wait
                // that only the first delivers, sometimes while a page the
                // first asked is on its way.
                QVERIFY(freshReady(rng, rng.bounded(2) == 1, 1));
                break;
            case 10: {
                // A burst both accounts deliver, and a reset of either before
                // their inboxes have caught up.
                post(200 + int(rng.bounded(200)), rng);
                const int account = int(rng.bounded(2));
                if (!delivers[account] || resuming[account])
                    break;
                QVERIFY(to(account, [](LoopbackGateway& gw) { gw.sendOp(9, Term::boolean(false)); }));
                resetSent();
                // The reset may empty the store after the burst is written.
                undelivered.clear();
                break;
            }
            case 11:
                buff->scrollEnd();
                break;
            case 12:
                QVERIFY(outage(rng, false));
                break;
            case 13: {
                // Access changes while the channel is open: the history turns
                // unreadable, the channel refused, or readable by the second
                // account alone; or all of it readable again, with an own
                // message sent at once.
                const int next = allReadable() ? int(rng.bounded(3)) : 3;
                if (next == 0)
                    setAccess(true, false, true, false);
                else if (next == 1)
                    setAccess(false, readHistory[0], false, readHistory[1]);
                else if (next == 2)
                    setAccess(false, true, true, true);
                else
                    setAccess(true, true, true, true);
                if (next == 3 && rng.bounded(2))
                    g_disClient->sendMessageAsUser(Own, Chan, QStringLiteral("own %1").arg(step));
                if (rng.bounded(2))
                    reopen();
                QVERIFY(otherGuildChanges(1));
                break;
            }
            case 14:
                if (view[0] && delivers[0] && !resuming[0])
                    g_disClient->sendMessageAsUser(Own, Chan, QStringLiteral("own %1").arg(step));
                break;
            case 15:
                QVERIFY(otherGuildChanges(1 + int(rng.bounded(3))));
                break;
            case 16:
                resume(int(rng.bounded(2)));
                post(int(rng.bounded(1, 30)), rng);
                break;
            case 17:
                QVERIFY(bulkDelete(rng, &pins, &mentions));
                break;
            case 18: {
                // Posts, then a newest page that lags behind one of them,
                // as a read from a replica a few ms behind does.
                const int was = history.ids.size();
                post(2 + int(rng.bounded(4)), rng);
                for (int i = was; i < history.ids.size(); ++i) {
                    if (undelivered.contains(history.ids[i]))
                        lagCandidates.insert(history.ids[i]);
                }
                faults.prepend(Fault::LaggingRead);
                g_disClient->fetchRecentHistoryForChannel(Chan);
                QVERIFY(settle());
                faults.removeAll(Fault::LaggingRead);
                lagCandidates.clear();
                break;
            }
            case 19:
                // The store emptied in an outage: the new READY lists the
                // guild unavailable, by op 9 of either account.
                QVERIFY(freshReady(rng, rng.bounded(2) == 1, int(rng.bounded(2)), true));
                break;
            case 20:
                QVERIFY(removedAndBack(rng, int(rng.bounded(2))));
                break;
            case 21:
                QVERIFY(deleteAcross(rng, &pins, &mentions));
                break;
            case 22:
                // The next page cut short: the newest, or one scrolled to.
                faults.prepend(Fault::CutShort);
                if (rng.bounded(2)) {
                    g_disClient->fetchRecentHistoryForChannel(Chan);
                } else {
                    for (int i = 0; i < 3; ++i) {
                        buff->scrollPageUp();
                        QCoreApplication::processEvents();
                        buff->checkOldestMessage();
                    }
                }
                QVERIFY(settle());
                faults.removeAll(Fault::CutShort);
                break;
            case 23:
                QVERIFY(editAcrossPage(rng));
                break;
            case 24:
                QVERIFY(lagAcrossWipe(rng, &pins, &mentions));
                break;
            default:
                reopen();
                break;
            }
            const QString trail = steps.join(QLatin1Char(' '));
            QVERIFY2(settle() || failed("not settled"), qPrintable(trail));
            QVERIFY2(wrongAsks.isEmpty(),
                qPrintable(wrongAsks.join(QStringLiteral("; ")) + QStringLiteral("; ") + trail));
            const QString hole = stretchHole();
            QVERIFY2(hole.isEmpty(), qPrintable(hole + QStringLiteral("; ") + trail));
            const QString undone = deleteUndone();
            QVERIFY2(undone.isEmpty(), qPrintable(undone + QStringLiteral("; ") + trail));
            const QString unedited = editUndone();
            QVERIFY2(unedited.isEmpty(), qPrintable(unedited + QStringLiteral("; ") + trail));
            const QString lost = existingDeleted();
            QVERIFY2(lost.isEmpty(), qPrintable(lost + QStringLiteral("; ") + trail));
            const QString below = beginningContradicted();
            QVERIFY2(below.isEmpty(), qPrintable(below + QStringLiteral("; ") + trail));
        }
        faults.clear();
        // Everything readable again, as the user would wait for.
        if (!allReadable()) {
            setAccess(true, true, true, true);
            QVERIFY(otherGuildChanges(1));
        }
        QVERIFY(settle());

        // Scrolled to the top: each page up lets the log ask for what lies
        // below its stretch. The oldest may have been fetched already, with
        // holes above it the view has not passed since.
        for (int i = 0; i < 400 && !(g_disClient->channelsWithOldestMessageFetched().contains(Chan) && atTop()); ++i) {
            buff->scrollPageUp();
            QCoreApplication::processEvents();
            buff->checkOldestMessage();
            QVERIFY(settle());
        }
        const QString trail = steps.join(QLatin1Char(' ')) + (noResets ? QStringLiteral(", no resets") : QString());
        QVERIFY2(g_disClient->channelsWithOldestMessageFetched().contains(Chan), qPrintable(trail));
        // Then down through the whole log to its end, settling at each band:
        // a hole anywhere on the way is asked as the view passes it.
        for (int i = 0; i < 800 && !buff->isStuckToEnd(); ++i) {
            buff->scrollPageDown();
            QCoreApplication::processEvents();
            buff->checkOldestMessage();
            QVERIFY2(settle(), qPrintable(trail));
        }
        QVERIFY2(buff->isStuckToEnd(), qPrintable(trail));
        QVERIFY2(wrongAsks.isEmpty(), qPrintable(wrongAsks.join(QStringLiteral("; ")) + QStringLiteral("; ") + trail));
        const QString hole = stretchHole();
        QVERIFY2(hole.isEmpty(), qPrintable(hole + QStringLiteral("; ") + trail));

        // What the log lists, oldest to newest, walked as the view walks it;
        // a message stored as deleted is shown as such, and left out here.
        QVector<quint64> listed;
        for (DisBuffItem item = buff->oldestBuffItem(); !item.isNull() && listed.size() <= history.ids.size() + 1000;
             item = buff->findAdjacentItems(item).after) {
            if (deleted.contains(item.id.value())) {
                MoxStmt st(g_disClient->db, "select deleted from message where id = ?");
                st.bind(1, item.id);
                if (st.step() && st.colBool(0))
                    continue;
            }
            listed << item.id.value();
        }
        if (listed != history.ids) {
            QStringList missing;
            for (quint64 id : qAsConst(history.ids)) {
                if (!listed.contains(id))
                    missing << QString::number(id);
            }
            QStringList extra;
            for (quint64 id : qAsConst(listed)) {
                if (!history.ids.contains(id))
                    extra << QString::number(id);
            }
            QVector<qint64> his;
            const QVector<FlakeId> los = stretchesOf(Chan, &his);
            QStringList st;
            for (int i = 0; i < los.size(); ++i)
                st << QStringLiteral("%1-%2").arg(los[i].value()).arg(his[i]);
            qWarning("steps %s; missing %s; not the fake's %s; stretches %s", qPrintable(trail),
                qPrintable(missing.join(QLatin1Char(' '))), qPrintable(extra.join(QLatin1Char(' '))),
                qPrintable(st.join(QLatin1Char(' '))));
        }
        QCOMPARE(listed.size(), history.ids.size());
        QVERIFY2(listed == history.ids, qPrintable(trail));

        // A long run over many seeds tells what each one did.
        if (qEnvironmentVariableIsSet("MOX_HISTORY_SEEDS"))
            qInfo("steps %s", qPrintable(trail));

        // One stretch from the beginning to the newest message.
        QVector<qint64> his;
        const QVector<FlakeId> los = stretchesOf(Chan, &his);
        QCOMPARE(los, QVector<FlakeId>({FlakeId(0)}));
        QVERIFY(his.first() >= qint64(history.ids.last()));

        // No older page asked twice in one store generation of the client
        // unless the earlier one failed or may have been thrown away.
        for (int i = 0; i < asked.size(); ++i) {
            if (asked[i].anchor.isNull() || asked[i].failed)
                continue;
            for (int j = i + 1; j < asked.size(); ++j) {
                QVERIFY2(asked[j].generation != asked[i].generation || asked[j].anchor != asked[i].anchor,
                    qPrintable(QStringLiteral("before=%1 asked again (by %2 in generation %3 after %4 resets, then by "
                                              "%5 in generation %6 after %7 resets; now generation %8); %9")
                                   .arg(asked[i].anchor)
                                   .arg(asked[i].account)
                                   .arg(asked[i].generation)
                                   .arg(asked[i].resets)
                                   .arg(asked[j].account)
                                   .arg(asked[j].generation)
                                   .arg(asked[j].resets)
                                   .arg(g_disClient->d->storeGeneration)
                                   .arg(trail)));
            }
        }
    }

    void cleanup()
    {
        page.reset();
        buff = nullptr;
        session = nullptr;
        other = nullptr;
        env.reset();
    }
};

MOX_RANDOM_TEST_MAIN(TestDisHistoryRandom)

} // namespace
} // namespace tst_dishistory_random

#include "tst_dishistory_random.moc"
