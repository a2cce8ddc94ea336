// Read marks and conversation queries that fail, against the fake service:
// what is asked again, when, on which connection, and what never is.
#include "support/FakeClock.h"
#include "support/SkJsonFixtures.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkSessionPend.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_sk_asked_again {
namespace {

using namespace SkMngImpl;
using Sk::Obs::Chan;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}
SkTs ts(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 100);
}

constexpr qint64 Start = 50000000;

QStringList g_names;
void onChan(Chan* o, Chan::Props)
{
    g_names << o->displayName();
}

LoopbackHttpServer::Response failure(int status, int retryAfterS)
{
    LoopbackHttpServer::Response r = LoopbackHttpServer::Response::withStatus(status, R"({"ok":false})");
    if (retryAfterS)
        r.header("Retry-After", QByteArray::number(retryAfterS));
    return r;
}

const QByteArray Ratelimited = R"("ok":false,"error":"ratelimited")";
const QByteArray Described = "\"ok\":true,\"results\":[" + skChanJson("C9", "nine") + ']';

} // namespace

class tst_sk_asked_again : public QObject {
    Q_OBJECT

private:
    SkTestWorld* tw = nullptr;
    SkWorld w = 0;
    FullSession* s = nullptr;

    LoopbackSlack& fake() { return tw->rig.slack; }

    QVector<LoopbackHttpServer::Request> marks() const { return tw->rig.slack.calls("conversations.mark"); }

    // The channel queries (look-ups by id) sent on each connection, by its index.
    QVector<int> chanQueriesByConnection() const
    {
        const QVector<QJsonObject> texts = tw->rig.slack.clientTexts();
        const QVector<int> conns = tw->rig.slack.clientTextConnections();
        QVector<int> out(tw->rig.slack.connectionCount(), 0);
        for (int i = 0; i < texts.size(); ++i) {
            if (texts[i].value(QStringLiteral("subtype")).toString() == QLatin1String("channel_query_request")
                && texts[i].contains(QStringLiteral("ids")) && conns[i] >= 0 && conns[i] < out.size())
                ++out[conns[i]];
        }
        return out;
    }
    int chanQueries() const
    {
        int n = 0;
        for (int c : chanQueriesByConnection())
            n += c;
        return n;
    }

    // Fires the query timer, as its tick would, and tells whether a query left.
    bool tickAsks(TimerHold& hold)
    {
        const size_t before = s->chanInfoWaitings.size();
        hold.fire();
        return s->chanInfoWaitings.size() > before;
    }

    // The one query out, answered.
    bool answered() const
    {
        return SlackRig::waitUntil([this] { return s->chanInfoWaitings.empty(); });
    }

private Q_SLOTS:
    void init()
    {
        g_names.clear();
        tw = new SkTestWorld;
        QVERIFY(tw->start());
        tw->rig.slack.setFlannelAnswer("user_query_request", R"("ok":true,"results":[])");
        tw->rig.slack.setFlannelAnswer("user_counts_request", R"("ok":true,"counts":{"everyone":12})");
        s = tw->addFixtureSession(&w);
        QVERIFY(s);
        QVERIFY(SkTestWorld::waitIdle());
        tw->rig.slack.web.route("POST", "/api/conversations.mark", LoopbackSlack::ok());
    }
    void cleanup()
    {
        QVERIFY2(SkTestWorld::waitIdle(), qPrintable(QString::number(SkTestWorld::takenOpIds())));
        delete tw;
        tw = nullptr;
        s = nullptr;
    }

    // A mark the service failed is sent again, once its own pause (and the
    // service's Retry-After) is over, not at the next 250 ms tick; a timer
    // that fires early waits on. One row on the real clock, end to end.
    void failedMarkSentAgain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfterS");
        QTest::addColumn<bool>("realClock");
        QTest::newRow("500") << 500 << 0 << false;
        QTest::newRow("429, Retry-After 3") << 429 << 3 << false;
        QTest::newRow("429, Retry-After 1, real clock") << 429 << 1 << true;
    }
    void failedMarkSentAgain()
    {
        QFETCH(int, status);
        QFETCH(int, retryAfterS);
        QFETCH(bool, realClock);
        std::unique_ptr<FakeClockScope> clock(realClock ? nullptr : new FakeClockScope(Start));
        std::unique_ptr<TimerHold> hold(
            realClock ? nullptr : new TimerHold(s, [this] { return s->markConvTimer.id(); }));
        QVector<qint64> arrived;
        QObject listening;
        connect(&fake().web, &LoopbackHttpServer::requestReceived, &listening,
            [&](const LoopbackHttpServer::Request& r) {
                if (r.path == "/api/conversations.mark")
                    arrived << MoxClock::monotonicMs();
            });
        fake().web.queue("POST", "/api/conversations.mark", failure(status, retryAfterS));

        addMarkConv(s, {id("C1"), SkTs()}, ts(110));
        if (hold)
            QVERIFY(hold->fire());
        QVERIFY(tw->rig.waitUntil([&] { return marks().size() == 1 && s->markConvsOut.empty(); }));
        QCOMPARE(int(s->quedMarkConvs.size()), 1); // put back
        if (realClock) {
            QVERIFY(tw->rig.waitUntil([&] { return marks().size() == 2 && s->markConvsOut.empty(); }));
            QVERIFY2(arrived[1] - arrived[0] >= 1000, qPrintable(QString::number(arrived[1] - arrived[0])));
        } else {
            const qint64 pause = qMax(1000, retryAfterS * 1000);
            QVERIFY(hold->fire()); // the next tick goes by
            QCOMPARE(s->markConvTimer.intervalMs(), int(pause));
            MoxClockTest::advance(pause - 1);
            QVERIFY(hold->fire()); // early
            QCOMPARE(s->markConvTimer.intervalMs(), 250);
            QVERIFY(s->markConvsOut.empty());
            MoxClockTest::advance(1);
            QVERIFY(hold->fire());
            QCOMPARE(int(s->markConvsOut.size()), 1);
            QVERIFY(tw->rig.waitUntil([&] { return marks().size() == 2 && s->markConvsOut.empty(); }));
        }
        QVERIFY(LoopbackSlack::formText(marks()[1]).contains(ts(110).toUtf8()));
        QVERIFY(s->quedMarkConvs.empty());
        QCOMPARE(s->markConvPause.delayMs, 0); // the success ends the pause
    }

    // A mark refused offline (the connection closed as it left) never
    // reached the service: it waits for no pause, only for the connection.
    void markRefusedOfflineSentWhenBack()
    {
        FakeClockScope clock(Start);
        TimerHold hold(s, [this] { return s->markConvTimer.id(); });
        addMarkConv(s, {id("C1"), SkTs()}, ts(110));
        tw->manager()->sessCloseConn(s->sessId);
        QVERIFY(s->isConnected());
        QVERIFY(hold.fire());
        QVERIFY(tw->rig.waitUntil([&] { return s->markConvsOut.empty() && !s->isConnected(); }));
        QCOMPARE(int(s->quedMarkConvs.size()), 1);
        QCOMPARE(s->markConvPause.delayMs, 0);
        tw->manager()->sessOpenConn(s->sessId);
        QVERIFY(tw->rig.waitUntil([&] {
            hold.fire();
            return marks().size() == 1 && s->markConvsOut.empty();
        }));
        QVERIFY(s->quedMarkConvs.empty());
        QVERIFY(LoopbackSlack::formText(marks()[0]).contains(ts(110).toUtf8()));
    }

    // An older mark that fails after a newer one of the conversation went
    // (and was taken), or after the service told of a newer one, is not sent
    // again: it would move the service's mark back.
    void olderMarkNotSentAgain_data()
    {
        QTest::addColumn<bool>("heard");
        QTest::newRow("newer sent and taken") << false;
        QTest::newRow("newer heard") << true;
    }
    void olderMarkNotSentAgain()
    {
        QFETCH(bool, heard);
        TimerHold hold(s, [this] { return s->markConvTimer.id(); });
        LoopbackHttpServer::Response held = failure(500, 0);
        held.hold = true;
        fake().web.queue("POST", "/api/conversations.mark", held);

        addMarkConv(s, {id("C1"), SkTs()}, ts(110));
        QVERIFY(hold.fire());
        QVERIFY(tw->rig.waitUntil([&] { return fake().web.heldCount() == 1; }));
        if (heard) {
            tw->feed(w,
                R"({"type":"channel_marked","channel":"C1","ts":")" + ts(120).toUtf8()
                    + R"(","unread_count":0,"mention_count":0})");
        } else {
            addMarkConv(s, {id("C1"), SkTs()}, ts(120));
            QVERIFY(hold.fire());
            QVERIFY(tw->rig.waitUntil([&] { return marks().size() == 2 && s->markConvsOut.size() == 1; }));
        }
        fake().web.releaseHeld();
        QVERIFY(tw->rig.waitUntil([&] { return s->markConvsOut.empty(); }));
        QVERIFY(s->quedMarkConvs.empty());
        hold.fire();
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(marks().size(), heard ? 1 : 2);
        QVERIFY(LoopbackSlack::formText(marks().last()).contains((heard ? ts(110) : ts(120)).toUtf8()));
    }

    // A conversation query answered "ratelimited" gives its channel back:
    // asked again after a pause that doubles each time (the 250 ms tick in
    // between asks nothing, nor a timer that fires early), until the answer
    // describes it to the observer and ends the pause.
    void ratelimitedQueryAskedOnItsPause()
    {
        FakeClockScope clock(Start);
        TimerHold hold(s, [this] { return s->chansObsQueryTimer.id(); });
        fake().setFlannelAnswer("channel_query_request", Ratelimited);
        Chan obs;
        obs.setCallback(onChan);
        obs.setParams(w, id("C9"), Chan::Name);
        QVERIFY(tickAsks(hold));
        QVERIFY(answered());
        for (const qint64 pause : {1000, 2000, 4000}) {
            QCOMPARE(s->cache->chanQueryState(id("C9")), int(SkCache::Unqueried));
            QVERIFY(!tickAsks(hold));
            QCOMPARE(s->chansObsQueryTimer.intervalMs(), int(pause));
            MoxClockTest::advance(pause - 1);
            QVERIFY(!tickAsks(hold));
            MoxClockTest::advance(1);
            if (pause == 4000)
                fake().setFlannelAnswer("channel_query_request", Described);
            QVERIFY(tickAsks(hold));
            QVERIFY(answered());
        }
        QCOMPARE(chanQueries(), 4);
        QCOMPARE(s->cache->chanQueryState(id("C9")), int(SkCache::Updated));
        QCOMPARE(obs.displayName(), QStringLiteral("nine"));
        QVERIFY(g_names.contains(QStringLiteral("nine")));
        QCOMPARE(s->chanQueryPause.delayMs, 0);
        hold.fire();
        QCOMPARE(chanQueries(), 4);
    }

    // A query still out when a fresh connection's hello comes is left to
    // its own answer: the hello asks nothing for its channel, and its
    // time-out asks it once, on the new connection.
    void queryOutAcrossHelloAskedOnce()
    {
        // The query's time-out is the test's to fire, however slow the reconnection.
        SkSessionTestSeam::setWsCallTimeoutMs(600000);
        FakeClockScope clock(Start);
        TimerHold hold(s, [this] { return s->chansObsQueryTimer.id(); });
        Chan obs;
        obs.setCallback(onChan);
        obs.setParams(w, id("C9"), Chan::Name);
        QVERIFY(tickAsks(hold)); // unanswered
        QVERIFY(tw->rig.waitUntil([&] { return chanQueries() == 1; }));
        const Sk::OpId first = s->chanInfoWaitings.front().opId;
        fake().setFlannelAnswer("channel_query_request", Described);

        fake().drop();
        QVERIFY(tw->rig.waitUntil([&] {
            return fake().connectionCount() == 2 && s->isConnected() && s->flag(FullSession::ChansQueryWanted);
        }));
        hold.fire(); // the hello's wish
        QCOMPARE(int(s->chanInfoWaitings.size()), 1);

        bool timedOut = false;
        SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) {
            const SkImpl::Pend::ContainerLoc loc = wk->pend().findByOpId(first);
            timedOut = loc.found() && fire(wk, wk->pend().at(loc).rec->timer.timerId());
        });
        QVERIFY(timedOut);
        QVERIFY(answered());
        QCOMPARE(s->cache->chanQueryState(id("C9")), int(SkCache::Unqueried));
        MoxClockTest::advance(1000);
        QVERIFY(tickAsks(hold));
        QVERIFY(answered());
        QCOMPARE(obs.displayName(), QStringLiteral("nine"));
        hold.fire();
        QCOMPARE(chanQueriesByConnection(), (QVector<int>{1, 1}));
    }

    // A channel the service could not describe is not asked again on that
    // connection, not even for a new observer; a fresh connection asks again.
    void undescribedChannelAskedAgainAfterHello()
    {
        TimerHold hold(s, [this] { return s->chansObsQueryTimer.id(); });
        fake().setFlannelAnswer("channel_query_request", R"("ok":true,"results":[],"failed_ids":["C9"])");
        Chan obs;
        obs.setCallback(onChan);
        obs.setParams(w, id("C9"), Chan::Name);
        QVERIFY(tickAsks(hold));
        QVERIFY(answered());
        QCOMPARE(s->cache->chanQueryState(id("C9")), int(SkCache::Failed));
        Chan later;
        later.setParams(w, id("C9"), Chan::Name);
        QVERIFY(!tickAsks(hold));
        fake().setFlannelAnswer("channel_query_request", Described);

        fake().drop();
        QVERIFY(tw->rig.waitUntil([&] {
            hold.fire();
            return fake().connectionCount() == 2 && s->cache->chanQueryState(id("C9")) == SkCache::Updated;
        }));
        QCOMPARE(obs.displayName(), QStringLiteral("nine"));
        QCOMPARE(chanQueriesByConnection(), (QVector<int>{1, 1}));
    }

    // A query refused offline (the connection closed as it left) waits for
    // no pause: the next connection asks it.
    void queryRefusedOfflineAskedAtNextConnection()
    {
        TimerHold hold(s, [this] { return s->chansObsQueryTimer.id(); });
        fake().setFlannelAnswer("channel_query_request", Described);
        Chan obs;
        obs.setCallback(onChan);
        obs.setParams(w, id("C9"), Chan::Name);
        // The worker closes before the query comes, while the model still
        // takes the session for connected.
        tw->manager()->sessCloseConn(s->sessId);
        QVERIFY(s->isConnected());
        QVERIFY(tickAsks(hold));
        QVERIFY(answered());
        QVERIFY(tw->rig.waitUntil([&] { return !s->isConnected(); }));
        QCOMPARE(s->cache->chanQueryState(id("C9")), int(SkCache::Unqueried));
        QCOMPARE(s->chanQueryPause.delayMs, 0);
        QVERIFY(!tickAsks(hold));

        tw->manager()->sessOpenConn(s->sessId);
        QVERIFY(tw->rig.waitUntil([&] {
            hold.fire();
            return s->cache->chanQueryState(id("C9")) == SkCache::Updated;
        }));
        QCOMPARE(obs.displayName(), QStringLiteral("nine"));
        QCOMPARE(chanQueriesByConnection(), (QVector<int>{0, 1}));
    }
};

MOX_TEST_GUILESS_MAIN(tst_sk_asked_again)

} // namespace
} // namespace tst_sk_asked_again

#include "tst_sk_asked_again.moc"
