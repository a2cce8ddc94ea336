#include "support/DisSessionProbe.h"
#include "support/DisTestEnv.h"
#include "support/FakeClock.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientOps.h"
#include "discord/client/DisSession.h"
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
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

namespace tst_dishistory_random {
namespace {

using FakeEtf::Term;

const FlakeId Own(1030);
// A second account in the same guild: it receives every message too.
const FlakeId Other(1031);
const QString OwnToken = QStringLiteral("rig-token");
const QString OtherToken = QStringLiteral("rig-token-b");
const FlakeId Guild(900);
const FlakeId Chan(77);

using DisProbe::askWorker;
using DisProbe::ChannelHistory;

// What the fake does with the next history page asked.
enum class Fault { None, RateLimited, ServerError, Dropped, IgnoresBefore, HeldOver };

// One history page as the fake saw it.
struct Asked {
    int session = 0; // the fake's gateway session it was asked in
    QString anchor;  // "before", empty for the newest page
    bool failed = false;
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
// channel opened and scrolled, pinned messages, mentions, edits of old and
// of never-stored messages, posts, failed pages, fresh READYs with posts in
// the wait, a page of the old session landing after the new READY, an
// answer that ignores "before", the guild unavailable and back, and a second
// account in the guild with its own resets, one behind a backlog. Once
// settled and scrolled to the top, the log lists the fake's history whole.
class TestDisHistoryRandom : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    DisSession* session = nullptr;
    DisSession* other = nullptr;
    // Per account (the first, the second): its messages come on its gateway
    // connection; an IDENTIFY not held is answered with READY and the guild.
    bool delivers[2] = {true, true};
    bool holdIdentify[2] = {false, false};
    int identifies[2] = {0, 0};
    ChannelHistory history;
    QVector<Fault> faults;
    QVector<Asked> asked;
    // Counts the gateway sessions of both accounts: any reset empties the
    // store both share, so a page may be asked again after one.
    int fakeSession = 1;
    quint64 nextId = 0;
    quint64 lastDelivered = 0;

    // Whether the worker has stored the last message delivered.
    bool deliveredStored() const
    {
        if (!lastDelivered)
            return true;
        MoxStmt st(g_disClient->db, "select count(*) from message where id = ?");
        st.bind(1, FlakeId(lastDelivered));
        return st.step() && st.colInt(0) == 1;
    }

    DisSession* sessionOf(int account) const { return account ? other : session; }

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
                gw.useConnection(i);
                send(gw);
                gw.useConnection(-1);
                return true;
            }
        }
        return false;
    }

    // The guild and its channel, as every READY's guild list brings them.
    bool guildUp(int account = 0)
    {
        if (!to(account, [](LoopbackGateway& gw) { gw.sendDispatch("GUILD_CREATE", Term::fromJson(guildJson())); }))
            return false;
        const FlakeId own = account ? Other : Own;
        return DiscordRig::waitUntil([own] {
            MoxStmt st(g_disClient->db,
                "select count(*) from guild_channel c join guild_member m on m.guild_id = c.guild_id "
                "where c.id = ? and c.guild_id = ? and m.user_id = ?");
            st.bind(1, Chan);
            st.bind(2, Guild);
            st.bind(3, own);
            return st.step() && st.colInt(0) == 1;
        });
    }

    // An IDENTIFY of an account not held: answered at once, the guild sent
    // after its READY; from here it delivers again.
    void onFrame(const LoopbackGateway::ClientFrame& f)
    {
        if (f.op() != 2)
            return;
        const int account = f.d().value(QStringLiteral("token")).toString() == OtherToken ? 1 : 0;
        ++identifies[account];
        ++fakeSession;
        if (holdIdentify[account])
            return;
        DiscordRig& rig = env->rig;
        rig.gateway.useConnection(f.connection);
        rig.gateway.sendDispatch("READY",
            DiscordRig::readyFor(account ? Other : Own, QStringLiteral("auto-%1-%2").arg(account).arg(fakeSession)));
        rig.gateway.sendDispatch("GUILD_CREATE", Term::fromJson(guildJson()));
        rig.gateway.useConnection(-1);
        delivers[account] = true;
    }

    // A reset empties the store both accounts share: the other one drops its
    // session and identifies again.
    void resetSent()
    {
        ++fakeSession;
        delivers[0] = delivers[1] = false;
    }

    // A message the fake delivers on the gateway while the session is up.
    void post(int count, QRandomGenerator& rng)
    {
        for (int i = 0; i < count; ++i) {
            const quint64 id = nextId++;
            history.ids << id;
            history.authors.insert(id, 7 + int(rng.bounded(2)));
            for (int a = 0; a < 2; ++a) {
                const QJsonObject m = history.message(id);
                if (delivers[a]
                    && to(a, [&](LoopbackGateway& gw) { gw.sendDispatch("MESSAGE_CREATE", Term::fromJson(m)); }))
                    lastDelivered = id;
            }
        }
    }

    // Every page asked has landed or waits for a retry that has been let
    // go, every announcement is handled. Pacing and retry timers are fired,
    // the program's clock moved past a retry's wait.
    bool settle()
    {
        return DiscordRig::waitUntil([&] {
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
                    } else if (w->reconnectTimer->isActive()) {
                        fire(w->reconnectTimer);
                    }
                    return !w->gatewaySessionId.isEmpty();
                });
                if (!up || !delivers[a])
                    return false;
            }
            // The page held over until the next READY stays on its way.
            const int held = heldOver ? env->rig.http.heldCount() : 0;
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
            return true;
        });
    }
    bool heldOver = false;

    // What each account's session was doing, for the failure's message.
    bool failed(const char* what)
    {
        qWarning("%s", what);
        for (int a = 0; a < 2; ++a) {
            DisSession* s = sessionOf(a);
            QString sid;
            int state = -1;
            askWorker(s, [&](DisSessionWorker* w) {
                sid = w->gatewaySessionId;
                state = int(w->stateType);
                return true;
            });
            qWarning("account %d: session '%s', state %d, delivers %d, held %d, identifies %d, pages queued %d, "
                     "sent %d, to retry %d",
                a, qPrintable(sid), state, delivers[a], holdIdentify[a], identifies[a], int(s->historyQueue.size()),
                int(s->historyInFlight.size()), int(s->historyRetries.size()));
        }
        return false;
    }

    // A reset by op 9: the store is emptied, the shown channel asked again
    // while the new session waits for its READY; what is posted then is
    // never delivered. `held`: a page of the old session lands only after
    // the new READY.
    bool freshReady(QRandomGenerator& rng, bool held, int account = 0)
    {
        DiscordRig& rig = env->rig;
        DisSession* own = sessionOf(account);
        const int identified = identifies[account];
        // Outside the window that paces a repeated IDENTIFY.
        MoxClockTest::advance(DisClientImpl::RepeatedInvalidWindowMs + 1000);
        if (held) {
            faults.prepend(Fault::HeldOver);
            heldOver = true;
            g_disClient->fetchRecentHistoryForChannel(Chan);
            if (!DiscordRig::waitUntil([&] {
                    if (session->historyTimer->isActive()) {
                        session->historySentOnce = false;
                        fire(session->historyTimer);
                    }
                    return rig.http.heldCount() == 1;
                }))
                return failed("held page not sent");
        }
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
        lastDelivered = 0;
        post(int(rng.bounded(1, 160)), rng);
        if (!settle())
            return failed("not settled in the wait");
        ++fakeSession;
        const QString id = QStringLiteral("sess-%1").arg(fakeSession);
        if (!to(account, [&](LoopbackGateway& gw) {
                gw.sendDispatch("READY", DiscordRig::readyFor(account ? Other : Own, id));
            }))
            return failed("no connection");
        if (!DiscordRig::waitUntil(
                [&] { return askWorker(own, [&](DisSessionWorker* w) { return w->gatewaySessionId == id; }); }))
            return failed("no READY");
        if (!guildUp(account))
            return failed("no guild");
        holdIdentify[account] = false;
        delivers[account] = true;
        if (held) {
            heldOver = false;
            rig.http.releaseHeld();
        }
        if (!settle())
            return failed("not settled after READY");
        return true;
    }

    bool guildAway(QRandomGenerator& rng)
    {
        for (int a = 0; a < 2; ++a) {
            const bool sent = to(a, [](LoopbackGateway& gw) {
                gw.sendDispatch("GUILD_DELETE",
                    Term::map({{Term::bin("id"), Term::bin(Guild.toString().toUtf8())},
                        {Term::bin("unavailable"), Term::boolean(true)}}));
            });
            if (!sent)
                return failed("no connection");
            delivers[a] = false;
        }
        post(int(rng.bounded(1, 30)), rng);
        // Gone from the store with the guild, and back.
        if (!DiscordRig::waitUntil([] {
                MoxStmt st(g_disClient->db, "select count(*) from history_stretch_live");
                return st.step() && st.colInt(0) == 0;
            }))
            return failed("still live");
        for (int a = 0; a < 2; ++a) {
            if (!guildUp(a))
                return failed("no guild");
            delivers[a] = true;
        }
        if (rng.bounded(2))
            post(int(rng.bounded(1, 5)), rng);
        return settle();
    }

    static QJsonObject guildJson()
    {
        return QJsonObject{{QStringLiteral("id"), Guild.toString()}, {QStringLiteral("name"), QStringLiteral("g")},
            {QStringLiteral("owner_id"), QStringLiteral("1")},
            // @everyone reads the channel and its history.
            {QStringLiteral("roles"),
                QJsonArray{QJsonObject{{QStringLiteral("id"), Guild.toString()},
                    {QStringLiteral("name"), QStringLiteral("@everyone")}, {QStringLiteral("permissions"), 0x10400}}}},
            {QStringLiteral("channels"),
                QJsonArray{QJsonObject{{QStringLiteral("id"), Chan.toString()}, {QStringLiteral("type"), 0},
                    {QStringLiteral("name"), QStringLiteral("c")}, {QStringLiteral("position"), 0}}}}};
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

    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r)
    {
        const QString before = r.queryItem(QStringLiteral("before"));
        Asked a{fakeSession, before, false};
        Fault f = Fault::None;
        // The held-over page is a newest page; other faults wait for theirs.
        for (int i = 0; i < faults.size(); ++i) {
            if (faults[i] == Fault::HeldOver && !before.isNull())
                continue;
            if (faults[i] == Fault::IgnoresBefore && before.isNull())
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
        case Fault::IgnoresBefore:
            out = history.page(r, true);
            break;
        case Fault::HeldOver:
            out = history.page(r);
            out.hold = true;
            break;
        case Fault::None:
            out = history.page(r);
            break;
        }
        asked << a;
        return out;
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
        for (quint32 seed : {11u, 23u, 37u, 41u, 59u, 62u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void historyListedWhole()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        FakeClockScope clock(1000000);
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        DiscordRig& rig = env->rig;
        history = ChannelHistory();
        history.channel = Chan.value();
        faults.clear();
        asked.clear();
        fakeSession = 1;
        for (int a = 0; a < 2; ++a) {
            delivers[a] = true;
            holdIdentify[a] = false;
            identifies[a] = 0;
        }
        heldOver = false;
        nextId = 100000;
        const int initial = 200 + int(rng.bounded(200));
        for (int i = 0; i < initial; ++i)
            history.ids << nextId++;
        QVector<quint64> pins = someOld(rng);
        QVector<quint64> mentions = someOld(rng);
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
        lastDelivered = 0;
        QVERIFY(guildUp(0));
        QVERIFY(guildUp(1));

        QScopedPointer<DisChannelView> page(new DisChannelView);
        page->resize(700, 900);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.data()));
        page->setChannelId(Chan);
        DisChanBuff* buff = page->priv()->buff;
        QVERIFY(settle());

        QStringList steps;
        for (int step = 0; step < 24; ++step) {
            const int kind = int(rng.bounded(12));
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
                QVERIFY(guildAway(rng));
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
                // that only the first delivers.
                QVERIFY(freshReady(rng, false, 1));
                break;
            case 10: {
                // A burst both accounts deliver, and a reset of either before
                // their inboxes have caught up.
                post(200 + int(rng.bounded(200)), rng);
                const int account = int(rng.bounded(2));
                QVERIFY(to(account, [](LoopbackGateway& gw) { gw.sendOp(9, Term::boolean(false)); }));
                resetSent();
                // The reset may empty the store after the burst is written.
                lastDelivered = 0;
                break;
            }
            default:
                buff->scrollEnd();
                break;
            }
            QVERIFY2(settle(), qPrintable(steps.join(QLatin1Char(' '))));
        }
        faults.clear();
        QVERIFY(settle());

        // Scrolled to the top: each page up lets the log ask for what lies
        // below its stretch.
        for (int i = 0; i < 400 && !g_disClient->channelsWithOldestMessageFetched().contains(Chan); ++i) {
            buff->scrollPageUp();
            QCoreApplication::processEvents();
            buff->checkOldestMessage();
            QVERIFY(settle());
        }
        const QString trail = steps.join(QLatin1Char(' '));
        QVERIFY2(g_disClient->channelsWithOldestMessageFetched().contains(Chan), qPrintable(trail));

        // What the log lists, oldest to newest, walked as the view walks it.
        QVector<quint64> listed;
        for (DisBuffItem item = buff->oldestBuffItem(); !item.isNull() && listed.size() <= history.ids.size() + 1;
             item = buff->findAdjacentItems(item).after)
            listed << item.id.value();
        if (listed != history.ids) {
            QStringList missing;
            for (quint64 id : qAsConst(history.ids)) {
                if (!listed.contains(id))
                    missing << QString::number(id);
            }
            QVector<qint64> his;
            const QVector<FlakeId> los = stretchesOf(Chan, &his);
            QStringList st;
            for (int i = 0; i < los.size(); ++i)
                st << QStringLiteral("%1-%2").arg(los[i].value()).arg(his[i]);
            qWarning("steps %s; missing %s; stretches %s", qPrintable(steps.join(QLatin1Char(' '))),
                qPrintable(missing.join(QLatin1Char(' '))), qPrintable(st.join(QLatin1Char(' '))));
        }
        QCOMPARE(listed.size(), history.ids.size());
        QVERIFY2(listed == history.ids, qPrintable(trail));

        // One stretch from the beginning to the newest message.
        QVector<qint64> his;
        const QVector<FlakeId> los = stretchesOf(Chan, &his);
        QCOMPARE(los, QVector<FlakeId>({FlakeId(0)}));
        QVERIFY(his.first() >= qint64(history.ids.last()));

        // No older page asked twice within one session unless the earlier one failed.
        for (int i = 0; i < asked.size(); ++i) {
            if (asked[i].anchor.isNull() || asked[i].failed)
                continue;
            for (int j = i + 1; j < asked.size(); ++j) {
                QVERIFY2(asked[j].session != asked[i].session || asked[j].anchor != asked[i].anchor,
                    qPrintable(QStringLiteral("before=%1 asked again; %2").arg(asked[i].anchor, trail)));
            }
        }
    }

    void cleanup()
    {
        session = nullptr;
        other = nullptr;
        env.reset();
    }
};

MOX_TEST_MAIN(TestDisHistoryRandom)

} // namespace
} // namespace tst_dishistory_random

#include "tst_dishistory_random.moc"
