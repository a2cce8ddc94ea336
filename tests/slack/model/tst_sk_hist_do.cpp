// History observers against the fake service: which pages they wish for and
// in which order they go out, fetch states, pending messages, quick edit;
// and the command functions as the fake receives them.
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkDb.h"

#include "support/TestMain.h"
#include <memory>
#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

namespace tst_sk_hist_do {
namespace {

using namespace SkMngImpl;
using Sk::HistObs;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}
// The second argument is the same for every call, so equal seconds give equal stamps and tests can
// compare them directly.
SkTs ts(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 100);
}

// Shared by the three callbacks below and emptied in init(). Tests compare it whole to check which
// observers were told and in what order, and clear it before each step they look at.
QStringList g_log;

void onFetched(HistObs* o, const Sk::TsRange&)
{
    g_log << QStringLiteral("fetched %1").arg(o->thread().isNull() ? "chan" : "thread");
}
void onFetching(HistObs* o)
{
    g_log << QStringLiteral("fetching %1 %2").arg(o->chan().toString()).arg(o->isFetching());
}
void onPending(HistObs* o)
{
    g_log << QStringLiteral("pending %1 %2").arg(o->thread().isNull() ? "chan" : "thread").arg(o->pendingMsgs().size());
}
// Observers are given the address of this table, so it has static lifetime and outlives each of
// them. The order of the initializers has to match the members of Callbacks.
const HistObs::Callbacks kCallbacks{onFetched, onFetching, onPending};

// A history page of C1 as the web API answers it: own message at 300, U2's at 250.
LoopbackHttpServer::Response c1Page(bool more)
{
    return LoopbackSlack::ok(R"("messages":[{"type":"message","user":"U1","text":"mine","ts":")" + ts(300).toUtf8()
        + R"("},{"type":"message","user":"U2","text":"theirs","ts":")" + ts(250).toUtf8()
        + R"("}],"pin_count":0,"has_more":)" + (more ? "true" : "false"));
}

SkManagerPrivate* priv()
{
    return g_managerPriv;
}

// Texts of the chat messages the fake received over the socket, in the order it lists them, for
// checking what was really sent as opposed to what is listed as pending.
QStringList sentTexts(const LoopbackSlack& slack)
{
    QStringList out;
    for (const QJsonObject& o : slack.clientTexts(QStringLiteral("message")))
        out << o.value(QStringLiteral("text")).toString();
    return out;
}

} // namespace

class tst_sk_hist_do : public QObject {
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(). The session pointer s is only borrowed from it
    // and must not be used after the delete; w is the world number that addFixtureSession fills
    // in.
    SkTestWorld* tw = nullptr;
    SkWorld w = 0;
    FullSession* s = nullptr;

    // Wishes computed without sending: the pacing timer is held running.
    void computeWishesHeld()
    {
        // Observers' wishes are gathered in the manager's histObsTimer pass, and histObsKickTimer
        // paces the sending. With the latter running, the pass fills quedHistFetches and stops
        // there, so a test can inspect the queue. A QVERIFY that fails here leaves just this
        // helper, not the calling test.
        s->histObsKickTimer.start(500, s);
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
    }

private Q_SLOTS:
    // QtTest calls this before every test function and again for each data row, so each row gets a
    // new world and nothing carries over from the row before.
    void init()
    {
        g_log.clear();
        tw = new SkTestWorld;
        QVERIFY(tw->start());
        s = tw->addFixtureSession(&w);
        QVERIFY(s);
    }
    void cleanup()
    {
        // Every scenario ends idle: each id handed back with its response.
        QVERIFY2(SkTestWorld::waitIdle(), qPrintable(QString::number(SkTestWorld::takenOpIds())));
        delete tw;
        tw = nullptr;
        s = nullptr;
        MoxClockTest::reset();
    }

    void newestPageFirstThenOlder()
    {
        // This answer says has_more, so history older than 250 remains to be asked for, which the
        // second half of the test depends on.
        tw->rig.slack.web.route("POST", "/api/conversations.history", c1Page(true));
        HistObs newest, back;
        newest.setCallbacks(&kCallbacks);
        back.setCallbacks(&kCallbacks);
        newest.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        back.setParams(w, id("C1"), SkTs(), 0);
        // The range 200 to 210 lies wholly before 250, the oldest message of the page, so the
        // newest page cannot satisfy this observer.
        back.setTsRange({ts(200), ts(210)});
        // Both observers have a wish in this pass, yet one request goes out. It has no latest=
        // because the newest page needs no anchor.
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        QVERIFY(tw->rig.waitUntil([&] { return g_log.contains("fetched chan"); }));
        auto calls = tw->rig.slack.calls("conversations.history");
        QCOMPARE(calls.size(), 1);
        QVERIFY2(!LoopbackSlack::formText(calls[0]).contains("latest="), LoopbackSlack::formText(calls[0]).constData());
        QVERIFY(s->histDatas.at({id("C1"), SkTs()})->flags & ChanHistData::Live);

        // Live now: the scrolled-back log wants the page before 250, after
        // the pacing interval.
        QCOMPARE(s->histObsKickTimer.intervalMs(), 500);
        // Two steps are needed for the next request: the kick timer ends the pacing, then the
        // manager's pass sends the wish it was holding back.
        QVERIFY(fire(s, s->histObsKickTimer.id()));
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        QVERIFY(tw->rig.waitUntil([&] { return tw->rig.slack.calls("conversations.history").size() == 2; }));
        calls = tw->rig.slack.calls("conversations.history");
        QVERIFY2(LoopbackSlack::formText(calls[1]).contains("latest=" + ts(250).toUtf8()),
            LoopbackSlack::formText(calls[1]).constData());
    }

    // An older page that brings nothing older than what is stored ends the
    // walk back, however often the service says there is more.
    void olderPageWithNothingOlderEndsTheWalk_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<quint64>("thread");
        QTest::addColumn<QByteArray>("members"); // the page, served for every ask
        // The column holds bare members, since the test wraps them with ok() itself. The prefix
        // {"ok":true, is 11 characters and the closing brace one more, so mid(11, size - 12)
        // strips both ends of the ready-made body.
        QTest::newRow("channel") << QByteArray("conversations.history") << quint64(0)
                                 << c1Page(true).body.mid(11, c1Page(true).body.size() - 12);
        // The root at 250 and its only reply at 300 come back on every ask, so the second request
        // adds nothing older although has_more stays true.
        QTest::newRow("thread") << QByteArray("conversations.replies") << quint64(250)
                                << (R"("messages":[{"type":"message","user":"U2","text":"root","ts":")"
                                       + ts(250).toUtf8() + R"(","thread_ts":")" + ts(250).toUtf8()
                                       + R"(","reply_count":1},{"type":"message","user":"U1","text":"reply","ts":")"
                                       + ts(300).toUtf8() + R"(","thread_ts":")" + ts(250).toUtf8()
                                       + R"("}],"has_more":true)");
        // Here even the first page brings nothing, so there is no oldest message to go back from,
        // and the walk still has to stop.
        QTest::newRow("empty") << QByteArray("conversations.history") << quint64(0)
                               << QByteArray(R"("messages":[],"pin_count":0,"has_more":true)");
    }
    void olderPageWithNothingOlderEndsTheWalk()
    {
        QFETCH(QByteArray, method);
        QFETCH(quint64, thread);
        QFETCH(QByteArray, members);
        tw->rig.slack.web.route("POST", "/api/" + method, LoopbackSlack::ok(members));
        // Thread 0 in a row means the channel itself, which is keyed by a null SkTs; 250 selects
        // the thread rooted at that second.
        const SkTs root = thread ? ts(unsigned(thread)) : SkTs();
        HistObs newest, back;
        newest.setParams(w, id("C1"), root, HistObs::KeepNewest);
        back.setParams(w, id("C1"), root, 0);
        back.setTsRange({ts(200), ts(210)});
        const auto calls = [&] { return tw->rig.slack.calls(method).size(); };
        // Every pass that may send does: the pacing is fired, not waited for.
        for (int pass = 0; pass < 6; ++pass) {
            // The kick timer goes first, as a running one would hold back the send that the pass
            // below is meant to make.
            if (s->histObsKickTimer.isActive())
                QVERIFY(fire(s, s->histObsKickTimer.id()));
            // The result is ignored on purpose: in later passes there may be nothing left to do
            // and the timer may not be armed.
            fire(priv(), priv()->histObsTimer.id());
            QVERIFY(tw->rig.waitUntil([&] { return s->histFetches.empty(); }));
        }
        // The newest page, then one older page that brought nothing older.
        QCOMPARE(calls(), 2);
        // The flags must match exactly: Complete is set from the lack of older messages, even
        // though has_more was true in every answer.
        const ChanHistData& h = *s->histDatas.at({id("C1"), root});
        QCOMPARE(int(h.flags), int(ChanHistData::Live | ChanHistData::Complete));
        QVERIFY(s->quedHistFetches.empty());
    }

    // A page that failed is asked for again only after a wait that doubles
    // with each failure, and not before the service's Retry-After for its
    // kind of request; a page that arrives ends the waiting.
    void failedPagesWaitBeforeAskingAgain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter"); // the header's value; empty: none
        QTest::addColumn<int>("retryAfterMs");      // as honoured
        const QByteArray limited = R"({"ok":false,"error":"ratelimited"})";
        QTest::newRow("500") << 500 << QByteArray("oops") << QByteArray() << 0;
        QTest::newRow("429, Retry-After") << 429 << limited << QByteArray("30") << 30000;
        // A day's wait of 86400 s is cut to 300000 ms, five minutes, so an extreme header cannot
        // stop the history for longer.
        QTest::newRow("429, Retry-After too long") << 429 << limited << QByteArray("86400") << 300000;
        // A value that is no number counts as no header at all, which leaves the plain back-off in
        // charge.
        QTest::newRow("429, Retry-After unreadable") << 429 << limited << QByteArray("soon") << 0;
        // This and the rows below fail with a status under 400, so a page counts as arrived only
        // if its body parses and holds messages.
        QTest::newRow("truncated") << 200 << QByteArray("{\"ok\":true,\"messages\":[{\"type\":\"me") << QByteArray()
                                   << 0;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << QByteArray() << 0;
        QTest::newRow("redirect") << 302 << QByteArray() << QByteArray() << 0;
        QTest::newRow("ok without messages") << 200 << QByteArray(R"({"ok":true})") << QByteArray() << 0;
    }
    void failedPagesWaitBeforeAskingAgain()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, retryAfterMs);
        // The clock now moves only through advance(), so the waits can be checked to the
        // millisecond without real time passing.
        MoxClockTest::setFakeNow(50000000);
        LoopbackHttpServer::Response bad = LoopbackHttpServer::json(body, status);
        if (!retryAfter.isEmpty())
            bad.header("Retry-After", retryAfter);
        if (status == 302)
            bad.header("Location", "/elsewhere");
        tw->rig.slack.web.route("POST", "/api/conversations.history", bad);
        HistObs log;
        log.setCallbacks(&kCallbacks);
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest | HistObs::ReportFetching);
        const auto calls = [&] { return tw->rig.slack.calls("conversations.history").size(); };
        // One pass of the follow-up, the pacing fired rather than waited for;
        // then whatever it sent is answered.
        const auto pass = [&] {
            if (s->histObsKickTimer.isActive())
                fire(s, s->histObsKickTimer.id());
            fire(priv(), priv()->histObsTimer.id());
            // histFetches holds the requests in flight; waiting until it is empty means the answer
            // has been handled before the test looks at counts or timers.
            return tw->rig.waitUntil([&] { return s->histFetches.empty(); });
        };
        QVERIFY(pass());
        QCOMPARE(calls(), 1);
        // The longer of the two waits wins: with Retry-After 30 the first wait is at least 30000
        // ms, and without a header it is HistBackoffFirstMs.
        int expected = qMax(HistBackoffFirstMs, retryAfterMs);
        for (int failures = 1; failures <= 2; ++failures) {
            // Sends nothing; it makes the follow-up find the failed page still wished for and arm
            // the kick timer with what is left of the wait, which the next checks read.
            QVERIFY(pass());
            QCOMPARE(calls(), failures);
            QVERIFY(s->histObsKickTimer.isActive());
            QCOMPARE(s->histObsKickTimer.intervalMs(), expected);
            if (priv()->chansFetchingTimer.isActive())
                QVERIFY(fire(priv(), priv()->chansFetchingTimer.id()));
            QVERIFY(log.isFetching()); // still wished for
            // One millisecond short of the end. The pass fires the kick timer early, yet no
            // request goes out, so it is the clock and not the timer that decides. The one
            // millisecond added next tips it over.
            MoxClockTest::advance(expected - 1);
            QVERIFY(pass());
            QCOMPARE(calls(), failures);
            MoxClockTest::advance(1);
            QVERIFY(pass());
            QVERIFY(tw->rig.waitUntil([&] { return calls() == failures + 1; }));
            QVERIFY(tw->rig.waitUntil([&] { return s->histFetches.empty(); }));
            // The loop covers two rounds, so this sets the second one's wait: twice the first
            // back-off, or the Retry-After if that is longer.
            expected = qMax(2 * HistBackoffFirstMs, retryAfterMs);
        }
        // The third ask failed too; the next one is served.
        tw->rig.slack.web.route("POST", "/api/conversations.history", c1Page(false));
        // The sum is longer than either the largest back-off or the Retry-After limit of 300000
        // ms, so the page is due whichever of them applied in this row.
        MoxClockTest::advance(HistBackoffMaxMs + 300000);
        QVERIFY(pass());
        // Four calls are the first ask, one more in each of the two rounds, and this one, the
        // first to be answered with a page.
        QVERIFY(tw->rig.waitUntil([&] { return calls() == 4 && s->histDatas.count({id("C1"), SkTs()}); }));
        QVERIFY(s->histBackoffs.empty());
        // With the newest page stored and has_more false nothing is left to wish for, so further
        // passes must not add a call.
        for (int i = 0; i < 3; ++i)
            QVERIFY(pass());
        QCOMPARE(calls(), 4);
        // The fetching state may already have been reported by now, so either the timer fires here
        // or it was not armed.
        QVERIFY(fire(priv(), priv()->chansFetchingTimer.id()) || !priv()->chansFetchingTimer.isActive());
        QVERIFY(!log.isFetching());
    }

    // A Retry-After holds back every page of the kind of request it came
    // with, not the other kind; a failure holds back only its own key.
    void retryAfterHoldsItsKindOnly()
    {
        MoxClockTest::setFakeNow(50000000);
        tw->rig.slack.web.route("POST", "/api/conversations.history",
            LoopbackHttpServer::json(R"({"ok":false,"error":"ratelimited"})", 429).header("Retry-After", "60"));
        tw->rig.slack.web.route("POST", "/api/conversations.replies",
            LoopbackSlack::ok(R"("messages":[],"has_more":false)"));
        HistObs c1, c2, thread;
        c1.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        const auto pass = [&] {
            if (s->histObsKickTimer.isActive())
                fire(s, s->histObsKickTimer.id());
            fire(priv(), priv()->histObsTimer.id());
            return tw->rig.waitUntil([&] { return s->histFetches.empty(); });
        };
        QVERIFY(pass());
        // The second pass comes with the clock unmoved, so the Retry-After has to hold C1 back and
        // the count stays at one.
        QVERIFY(pass());
        QCOMPARE(tw->rig.slack.calls("conversations.history").size(), 1);
        // Both observers join after the refusal. C2 has not failed itself and is held by the limit
        // on its kind of request; the thread goes through replies and is free to send.
        c2.setParams(w, id("C2"), SkTs(), HistObs::KeepNewest);
        thread.setParams(w, id("C1"), ts(250), HistObs::KeepNewest);
        for (int i = 0; i < 3; ++i)
            QVERIFY(pass());
        QCOMPARE(tw->rig.slack.calls("conversations.history").size(), 1); // C2 waits as well
        QCOMPARE(tw->rig.slack.calls("conversations.replies").size(), 1);
        QCOMPARE(s->histObsKickTimer.intervalMs(), 60000);
        tw->rig.slack.web.route("POST", "/api/conversations.history", c1Page(false));
        // Exactly the header's 60 s: the hold is over at that moment, not one millisecond later.
        MoxClockTest::advance(60000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(pass());
        // The refused ask plus one page each for C1 and C2. The fake gives both the same body.
        QCOMPARE(tw->rig.slack.calls("conversations.history").size(), 3); // C1 and C2 again
    }

    // A conversation the user opens again after failed pages is asked for at
    // once, its back-off and the pacing timer not waited out; if that page
    // fails too the back-off goes on doubling. A Retry-After in force holds
    // the page all the same.
    void reopenedConversationAsksAtOnce_data()
    {
        QTest::addColumn<bool>("healed");     // the service answers the page asked on reopening
        QTest::addColumn<bool>("retryAfter"); // the failures carried a Retry-After of 60 s
        QTest::newRow("recovered") << true << false;
        QTest::newRow("still failing") << false << false;
        QTest::newRow("Retry-After in force") << true << true;
    }
    void reopenedConversationAsksAtOnce()
    {
        QFETCH(bool, healed);
        QFETCH(bool, retryAfter);
        MoxClockTest::setFakeNow(50000000);
        LoopbackHttpServer::Response bad = retryAfter
            ? LoopbackHttpServer::json(R"({"ok":false,"error":"ratelimited"})", 429).header("Retry-After", "60")
            : LoopbackHttpServer::json("oops", 500);
        tw->rig.slack.web.route("POST", "/api/conversations.history", bad);
        // Held by pointer so the test can destroy the observer and make a new one for the same
        // conversation, which is what reopening amounts to here.
        auto log = std::make_unique<HistObs>();
        log->setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        const auto calls = [&] { return tw->rig.slack.calls("conversations.history").size(); };
        const auto pass = [&] {
            if (s->histObsKickTimer.isActive())
                fire(s, s->histObsKickTimer.id());
            fire(priv(), priv()->histObsTimer.id());
            return tw->rig.waitUntil([&] { return s->histFetches.empty(); });
        };
        // Four failures, each asked again once its wait is over.
        QVERIFY(pass());
        // The pass before the loop makes the first call and three rounds add one each, so calls()
        // is 4 at the end.
        for (int failures = 1; failures < 4; ++failures) {
            QVERIFY(pass()); // the kick now waits out the back-off
            // Advances by the interval the session chose itself, so the loop works for the
            // doubling back-off and for the fixed 60 s alike.
            MoxClockTest::advance(s->histObsKickTimer.intervalMs());
            QVERIFY(pass());
            QVERIFY(tw->rig.waitUntil([&] { return calls() == failures + 1 && s->histFetches.empty(); }));
        }
        QVERIFY(pass());
        QCOMPARE(calls(), 4);
        // The wait doubles from the first failure on: 1, 2, 4, then 8 times HistBackoffFirstMs
        // after the fourth. Where a Retry-After of 60 s was sent, that longer wait is the one
        // armed.
        QCOMPARE(s->histObsKickTimer.intervalMs(), retryAfter ? 60000 : 8 * HistBackoffFirstMs);

        // The tab closed and opened again; the clock stands still.
        log.reset();
        // Switched only after the old observer is gone, so the good page can go to the reopened
        // one alone.
        if (healed)
            tw->rig.slack.web.route("POST", "/api/conversations.history", c1Page(false));
        log = std::make_unique<HistObs>();
        log->setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        // Only the manager's pass is fired and neither the clock nor the kick timer is touched; a
        // request after this shows that reopening skipped both waits.
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        // The hold set by the service outlives the reopening: still four calls and 60000 ms to go.
        // Only after the clock has moved past it does the fifth call go out.
        if (retryAfter) {
            QVERIFY(s->histObsKickTimer.isActive());
            QCOMPARE(calls(), 4);
            QCOMPARE(s->histObsKickTimer.intervalMs(), 60000);
            MoxClockTest::advance(60000);
            QVERIFY(pass());
        }
        QVERIFY(tw->rig.waitUntil([&] { return calls() == 5 && s->histFetches.empty(); }));
        if (healed) {
            QVERIFY(s->histDatas.count({id("C1"), SkTs()}));
            QVERIFY(s->histBackoffs.empty());
        } else {
            QVERIFY(pass());
            QCOMPARE(calls(), 5);
            // 16 is the step after 8, so reopening allowed one early ask but did not reset the
            // count of failures.
            QCOMPARE(s->histObsKickTimer.intervalMs(), 16 * HistBackoffFirstMs);
        }
    }

    // A conversation or thread the service says does not exist is not asked
    // for again on this connection and stops fetching; the next connection
    // asks again.
    void unknownConversationIsNotAskedAgain_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<quint64>("thread");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("channel") << QByteArray("conversations.history") << quint64(0)
                                 << QByteArray("channel_not_found");
        QTest::newRow("thread") << QByteArray("conversations.replies") << quint64(250)
                                << QByteArray("thread_not_found");
    }
    void unknownConversationIsNotAskedAgain()
    {
        QFETCH(QByteArray, method);
        QFETCH(quint64, thread);
        QFETCH(QByteArray, error);
        MoxClockTest::setFakeNow(50000000);
        tw->rig.slack.web.route("POST", "/api/" + method,
            LoopbackHttpServer::json(R"({"ok":false,"error":")" + error + R"("})"));
        const SkTs root = thread ? ts(unsigned(thread)) : SkTs();
        HistObs log;
        log.setCallbacks(&kCallbacks);
        log.setParams(w, id("C1"), root, HistObs::KeepNewest | HistObs::ReportFetching);
        const auto calls = [&] { return tw->rig.slack.calls(method).size(); };
        const auto pass = [&] {
            if (s->histObsKickTimer.isActive())
                fire(s, s->histObsKickTimer.id());
            fire(priv(), priv()->histObsTimer.id());
            return tw->rig.waitUntil([&] { return s->histFetches.empty(); });
        };
        // Wished for and queued, the pacing held: fetching.
        s->histObsKickTimer.start(500, s);
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        // Observers learn of a changed fetching state when this timer runs, not while the queue is
        // being filled, so it has to be fired before isFetching() is checked.
        QVERIFY(fire(priv(), priv()->chansFetchingTimer.id()));
        QVERIFY(log.isFetching());
        QVERIFY(pass());
        QVERIFY(tw->rig.waitUntil([&] { return calls() == 1 && s->histFetches.empty(); }));
        // Another pass after the refusal, so that the wishes are worked out anew; the observer
        // still asks for its newest page, but the key must no longer enter the queue.
        QVERIFY(pass());
        QVERIFY(s->quedHistFetches.empty());
        QVERIFY(fire(priv(), priv()->chansFetchingTimer.id()) || !priv()->chansFetchingTimer.isActive());
        QVERIFY(!log.isFetching());
        // Exactly one change each way: the refusal must not make the state flicker on and off.
        QCOMPARE(g_log.filter(QStringLiteral("fetching")), (QStringList{"fetching C1 1", "fetching C1 0"}));
        // An hour is meant to outlast a back-off, so the refusal has to be remembered as final for
        // this connection and not as one more failure to wait out.
        MoxClockTest::advance(3600000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(pass());
        QCOMPARE(calls(), 1);

        // A new connection asks again.
        tw->rig.slack.web.route("POST", "/api/" + method, LoopbackSlack::ok(R"("messages":[],"has_more":false)"));
        tw->rig.slack.drop();
        // Both conditions are needed: just after the drop isConnected() may still be true, while
        // histGone becomes empty only once the remembered refusals are forgotten.
        QVERIFY(tw->rig.waitUntil([&] { return s->isConnected() && s->histGone.empty(); }));
        // The condition drives the timers itself at each check, because the moment at which the
        // new connection arms them is not known to the test.
        QVERIFY(tw->rig.waitUntil([&] {
            if (s->histObsKickTimer.isActive())
                fire(s, s->histObsKickTimer.id());
            fire(priv(), priv()->histObsTimer.id());
            return calls() == 2;
        }));
    }

    // The 0u suffixes and int() casts matter: QtTest takes a cell's type from the argument and
    // aborts the run when it differs from the column's declared type.
    void wishes_data()
    {
        QTest::addColumn<int>("props");
        QTest::addColumn<unsigned>("rangeFirst");   // 0: no range
        QTest::addColumn<int>("histFlags");         // -1: no history yet
        QTest::addColumn<unsigned>("fetchedFirst"); // 0: nothing fetched
        QTest::addColumn<int>("kind");              // -1: no wish
        QTest::addColumn<unsigned>("anchor");
        QTest::newRow("newest, nothing known") << 1 << 0u << -1 << 0u << 0 << 0u;
        QTest::newRow("newest, live") << 1 << 0u << int(ChanHistData::Live) << 200u << -1 << 0u;
        QTest::newRow("range, nothing known") << 0 << 100u << -1 << 0u << 1 << 0u;
        // The log wants 100 to 110 but the stored range starts at 200, so an older page (kind 1)
        // is wished for, anchored at 200, the oldest point already fetched.
        QTest::newRow("range, fetched back to it") << 0 << 100u << int(ChanHistData::Live) << 200u << 1 << 200u;
        // Here the wanted range starts at 300, after the stored start of 200, so there is no need
        // to walk further back.
        QTest::newRow("range, fetched beyond it") << 0 << 300u << int(ChanHistData::Live) << 200u << -1 << 0u;
        // The same gap as two rows up, but Complete says nothing older exists, so no wish may come
        // of it.
        QTest::newRow("range, complete") << 0 << 100u << int(ChanHistData::Live | ChanHistData::Complete) << 200u << -1
                                         << 0u;
        QTest::newRow("no props, no range") << 0 << 0u << -1 << 0u << -1 << 0u;
        QTest::newRow("fetch state only") << 4 << 0u << -1 << 0u << -1 << 0u;
    }
    void wishes()
    {
        QFETCH(int, props);
        QFETCH(unsigned, rangeFirst);
        QFETCH(int, histFlags);
        QFETCH(unsigned, fetchedFirst);
        QFETCH(int, kind);
        QFETCH(unsigned, anchor);
        const Sk::HistKey key{id("C2"), SkTs()};
        // At -1 the key stays out of histDatas altogether, which is a different case from a stored
        // history whose flags are 0.
        if (histFlags >= 0) {
            auto h = QExplicitlySharedDataPointer<ChanHistData>(new ChanHistData);
            h->flags = quint8(histFlags);
            // Stores one range of 50 seconds, such as 200 to 250; its start is the anchor that the
            // older page is expected to use.
            if (fetchedFirst)
                h->ranges.add({ts(fetchedFirst), ts(fetchedFirst + 50)});
            s->histDatas[key] = h;
        }
        HistObs o;
        // Rows give the props as raw bits so that combinations can be written as plain numbers;
        // the cast turns them back into flags.
        o.setParams(w, key.chan, key.thread, HistObs::Props(props));
        if (rangeFirst)
            o.setTsRange({ts(rangeFirst), ts(rangeFirst + 10)});
        computeWishesHeld();
        if (kind < 0) {
            QVERIFY(s->quedHistFetches.empty());
            return;
        }
        QCOMPARE(int(s->quedHistFetches.size()), 1);
        QCOMPARE(s->quedHistFetches[0].chan, key.chan);
        QCOMPARE(int(s->quedHistFetches[0].kind), kind);
        // An anchor of 0 in the row stands for a null SkTs, a page asked for without a starting
        // point.
        QCOMPARE(s->quedHistFetches[0].anchor, anchor ? ts(anchor) : SkTs());
    }

    // Queued entries keep their place; a key nobody wants any more leaves.
    void queueMergeAndFetchState()
    {
        HistObs c2, c3, g1;
        for (HistObs* o : {&c2, &c3, &g1})
            o->setCallbacks(&kCallbacks);
        c3.setParams(w, id("C3"), SkTs(), HistObs::KeepNewest | HistObs::ReportFetching);
        c2.setParams(w, id("C2"), SkTs(), HistObs::KeepNewest | HistObs::ReportFetching);
        computeWishesHeld();
        QCOMPARE(int(s->quedHistFetches.size()), 2);
        // C2 leads although C3's observer was set up first, so the order of setup does not decide
        // the order of newly queued entries.
        QCOMPARE(s->quedHistFetches[0].chan, id("C2"));

        QVERIFY(fire(priv(), priv()->chansFetchingTimer.id()));
        QVERIFY(c2.isFetching() && c3.isFetching()); // only queued
        QCOMPARE(g_log, (QStringList{"fetching C2 1", "fetching C3 1"}));

        g_log.clear();
        // World 0 detaches the observer, and its key loses the only one that wished for it. G1's
        // observer joins without ReportFetching, so it must stay silent in the log.
        c2.setParams(0, SkId(), SkTs(), 0);
        g1.setParams(w, id("G1"), SkTs(), HistObs::KeepNewest);
        computeWishesHeld();
        QCOMPARE(int(s->quedHistFetches.size()), 2);
        // C3 keeps its place ahead of the newcomer and moves up only because C2 left.
        QCOMPARE(s->quedHistFetches[0].chan, id("C3"));
        QCOMPARE(s->quedHistFetches[1].chan, id("G1"));
        QVERIFY(fire(priv(), priv()->chansFetchingTimer.id()));
        QVERIFY(!c2.isFetching());      // no world: never
        QCOMPARE(g_log, QStringList()); // C2's observer left before it stopped
        // The state is tracked for G1 too, though its observer did not ask to be told, while C2's
        // entry is dropped once the key stops fetching.
        QVERIFY(priv()->fetchStates.count(ChanIsFetchingKey{w, {id("G1"), SkTs()}}));
        QVERIFY(!priv()->fetchStates.count(ChanIsFetchingKey{w, {id("C2"), SkTs()}}));
        // Ends the hold so that the next pass could send, but only after both observers are
        // detached below: the queue empties and no request is left open for cleanup().
        s->histObsKickTimer.stop();
        c3.setParams(0, SkId(), SkTs(), 0);
        g1.setParams(0, SkId(), SkTs(), 0);
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        QVERIFY(s->quedHistFetches.empty());
    }

    void rangeRearmsOnlyOnChange()
    {
        HistObs o;
        o.setTsRange({ts(1), ts(2)}); // no world yet
        QVERIFY(!priv()->histObsTimer.isActive());
        o.setParams(w, id("C1"), SkTs(), 0);
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        // These are the values given before there was a world, yet they count as a change here, as
        // setParams left no range in force. The repeat after this one finds the range in place and
        // must not arm the timer.
        o.setTsRange({ts(1), ts(2)});
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        o.setTsRange({ts(1), ts(2)});
        QVERIFY(!priv()->histObsTimer.isActive());
        // Repeating the same params is no change either, and it must leave the range standing, as
        // the comparison below checks.
        o.setParams(w, id("C1"), SkTs(), 0);
        QVERIFY(!priv()->histObsTimer.isActive());
        QCOMPARE(o.tsRange(), (Sk::TsRange{ts(1), ts(2)}));
        s->histObsKickTimer.start(500, s); // the page it wished for stays queued
    }

    void pendingMessagesAndTrim()
    {
        const SkTs thread = ts(100);
        HistObs chan, thr;
        chan.setCallbacks(&kCallbacks);
        thr.setCallbacks(&kCallbacks);
        chan.setParams(w, id("C1"), SkTs(), HistObs::ReportPending);
        thr.setParams(w, id("C1"), thread, HistObs::ReportPending);
        // Set before the first send, so that both messages are refused and the failed state can be
        // looked at later.
        tw->rig.slack.setSendAnswer(LoopbackSlack::SendAnswer::Error);

        // The last argument makes this a broadcast reply, listed under the thread and under the
        // channel, so both observers are told, the thread's first.
        Sk::Do::sendMessage(w, id("C1"), thread, QStringLiteral("reply  "), true);
        QCOMPARE(g_log, (QStringList{"pending thread 1", "pending chan 1"}));
        g_log.clear();
        // A plain reply concerns the thread alone. Its trailing tab is kept when sent, whereas the
        // spaces after "reply" are cut; the next text is nothing but spaces and is not queued at
        // all.
        Sk::Do::sendMessage(w, id("C1"), thread, QStringLiteral("quiet\t"), false);
        Sk::Do::sendMessage(w, id("C1"), thread, QStringLiteral("   "), false);
        QCOMPARE(g_log, QStringList{"pending thread 2"});
        QCOMPARE(thr.pendingMsgs().size(), 2);
        QCOMPARE(chan.pendingMsgs().size(), 1);
        QCOMPARE(Sk::getHistPendingMsgList(w, id("C1"), SkTs()).size(), 1);
        // Ids count up from 1 and are what the lookup, cancel and resend calls take, so 2 is the
        // second reply and 3 does not exist yet.
        QCOMPARE(s->pendMsgs[0].id, 1u); // the first of this manager
        Sk::HistPendingMsg out;
        QVERIFY(Sk::hack_getHistPendingMsg(w, 2, &out));
        QCOMPARE(out.text, QStringLiteral("quiet\t"));
        QVERIFY(!Sk::hack_getHistPendingMsg(w, 3, &out));

        // Still in flight (no answer can have come yet): neither cancelled nor resent.
        const Sk::OpId op = s->pendMsgs[0].opId;
        // The message has to be announced before the call that logs it. QtTest fails the test if
        // it never appears, so this also proves that the cancel was refused for the op id.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Not canceling message send due to it having an op id: %1").arg(op)));
        Sk::Do::cancelPendingMessage(w, 1);
        QTest::ignoreMessage(QtWarningMsg, "Failed to find pending message when trying to resend, id: 9");
        Sk::Do::resendPendingMessage(w, 9);
        QCOMPARE(int(s->pendMsgs.size()), 2);
        QVERIFY(tw->rig.waitUntil([&] { return sentTexts(tw->rig.slack).size() == 2; }));
        QCOMPARE(sentTexts(tw->rig.slack), (QStringList{"reply", "quiet\t"}));
        QCOMPARE(tw->rig.slack.clientTexts(QStringLiteral("message"))[0].value("reply_broadcast").toBool(), true);

        // The service refuses both: they stay listed as failed.
        QVERIFY(tw->rig.waitUntil([&] { return s->pendMsgs[0].opId == 0 && s->pendMsgs[1].opId == 0; }));
        // An op id back at 0 means the answer has come. Only then may an entry be cancelled or
        // sent again.
        QVERIFY(s->pendMsgs[0].flags & PendMsg::Failed);
        // The view is handed why: the service's own words.
        QCOMPARE(thr.pendingMsgs()[0].failureReason, QStringLiteral("message text is missing"));
        QVERIFY(Sk::hack_getHistPendingMsg(w, 1, &out));
        QCOMPARE(out.failureReason, QStringLiteral("message text is missing"));
        tw->rig.slack.setSendAnswer(LoopbackSlack::SendAnswer::Ok);
        g_log.clear();
        // The resent entry replaces the failed one under a new id at the end of the list, which is
        // why the counts stay at 2 and 1 while the newest id is 3.
        Sk::Do::resendPendingMessage(w, 1); // a failed broadcast reply goes out as one again
        QCOMPARE(g_log, (QStringList{"pending thread 2", "pending chan 1"}));
        QCOMPARE(s->pendMsgs.back().id, 3u);
        QVERIFY(s->pendMsgs.back().failureReason.isEmpty()); // a fresh try forgets the old refusal
        g_log.clear();
        // Entry 2 has failed and has no op id any more, so this cancel takes effect, unlike the
        // one made while its neighbour was in flight.
        Sk::Do::cancelPendingMessage(w, 2);
        QCOMPARE(g_log, QStringList{"pending thread 1"});
        QVERIFY(tw->rig.waitUntil([&] { return s->pendMsgs.empty(); })); // answered: retired
        const QVector<QJsonObject> sent = tw->rig.slack.clientTexts(QStringLiteral("message"));
        // The resend keeps both the trimmed text and the broadcast flag of the first try.
        QCOMPARE(sent.back().value("text").toString(), QStringLiteral("reply"));
        QCOMPARE(sent.back().value("reply_broadcast").toBool(), true);
    }

    void quickEdit()
    {
        tw->rig.slack.web.route("POST", "/api/conversations.history", c1Page(false));
        SkTs at;
        QString text;
        // No history is stored yet, so there is nothing to offer and the call has to report false.
        QVERIFY(!Sk::hack_getQuickEditMessage(w, id("C1"), SkTs(), &at, &text));
        HistObs o;
        o.setCallbacks(&kCallbacks);
        o.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        QVERIFY(tw->rig.waitUntil([&] { return g_log.contains("fetched chan"); }));
        // The page holds two messages, and only the one at 300 is from U1, the session's own user;
        // U2's at 250 must not be offered for editing.
        QVERIFY(Sk::hack_getQuickEditMessage(w, id("C1"), SkTs(), &at, &text));
        QCOMPARE(at, ts(300));
        QCOMPARE(text, QStringLiteral("mine"));

        // A thread with its history loaded but no reply of the user's: the
        // user's channel message is not offered.
        auto h = QExplicitlySharedDataPointer<ChanHistData>(new ChanHistData);
        // Live but without messages: the lookup finds a history for the thread and must stop there
        // rather than fall back to the channel's message at 300.
        h->flags = ChanHistData::Live;
        s->histDatas[{id("C1"), ts(250)}] = h;
        QVERIFY(!Sk::hack_getQuickEditMessage(w, id("C1"), ts(250), &at, &text));
    }

    void commandsAtTheFake()
    {
        LoopbackSlack& fake = tw->rig.slack;
        for (const char* m : {"chat.update", "chat.shareMessage", "users.prefs.set"})
            fake.web.route("POST", QByteArray("/api/") + m, LoopbackSlack::ok());
        // Each request takes an op id, so an unchanged count right after the calls shows that none
        // of them started one, with no need to wait for silence at the fake.
        const int before = SkTestWorld::takenOpIds();
        Sk::Do::editMessage(w, id("C1"), ts(300), QStringLiteral("   ")); // nothing left: nothing sent
        Sk::Do::setChanMuted(w, id("C3"), true);                          // already muted
        Sk::Do::markAllThreadsAsRead(w);                                  // no subscribed thread
        // World 0 names no session, so the call has to end quietly without a message being queued.
        Sk::Do::sendMessage(0, id("C1"), SkTs(), QStringLiteral("nowhere"), false);
        QCOMPARE(SkTestWorld::takenOpIds(), before);

        Sk::Do::editMessage(w, id("C1"), ts(300), QStringLiteral("new  "));
        Sk::Do::shareMsg(w, id("C1"), ts(300), id("C2"), QStringLiteral("  "));
        Sk::Do::setChanMuted(w, id("C1"), true);
        QVERIFY(tw->rig.waitUntil([&] {
            return fake.calls("chat.update").size() == 1 && fake.calls("chat.shareMessage").size() == 1
                && fake.calls("users.prefs.set").size() == 1;
        }));
        // The bar ends the field in formText's output, so this matches only if the spaces after
        // "new" were cut; without it "new  " would pass too.
        QVERIFY(LoopbackSlack::formText(fake.calls("chat.update")[0]).contains("text=new|"));
        const QByteArray prefs = LoopbackSlack::formText(fake.calls("users.prefs.set")[0]);
        // The preference carries the whole list of muted channels, so C3, muted already, has to be
        // sent along with C1 or it would be unmuted.
        QVERIFY2(prefs.contains("C3,C1"), prefs.constData());
        QVERIFY(!s->cache->chanIsMuted(id("C1"))); // left to the echo

        // Thread subscriptions need the connection.
        fake.drop();
        QVERIFY(tw->rig.waitUntil([&] { return !s->isConnected(); }));
        // Counted only after the loss of the connection has been noticed, since before that the
        // two calls below could still go out.
        const int offline = SkTestWorld::takenOpIds();
        Sk::Do::removeThreadSubscr(w, id("C1"), ts(250));
        Sk::Do::addThreadSubscr(w, id("C1"), ts(250));
        QCOMPARE(SkTestWorld::takenOpIds(), offline);
        // Waits for the reconnect before looking at the fake: the refused removal must not have
        // been kept back and sent once the session was connected again.
        QVERIFY(tw->waitForWorld(s->sessId, Sk::ConnState::Connected));
        QCOMPARE(fake.calls("subscriptions.thread.remove").size(), 0);
    }
};

MOX_TEST_GUILESS_MAIN(tst_sk_hist_do)

} // namespace
} // namespace tst_sk_hist_do

#include "tst_sk_hist_do.moc"
