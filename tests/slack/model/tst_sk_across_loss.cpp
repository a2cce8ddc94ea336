// Sends, deletes, edits and history pages across a lost connection, against
// the living fake: the page held at the fake, the socket dropped or gone
// silent, events fed between; what the model and the session database hold
// once the fresh connection has settled.
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkSessionPend.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include "support/TestMain.h"
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <limits>

namespace tst_sk_across_loss {
namespace {

using namespace SkMngImpl;
using Sk::HistObs;

namespace {

const QByteArray Token = "xoxs-world-token";
// How long a page leaves alone what was stored just before it was asked.
constexpr qint64 LagMs = 10000;

SkId id(const char* text)
{
    return SkId::literal(text);
}

SkTs tsOf(const QByteArray& text)
{
    return SkTs::parse(text.constData(), size_t(text.size()));
}

} // namespace

class tst_sk_across_loss : public QObject {
    Q_OBJECT

private:
    SkTestWorld* tw = nullptr;
    SkWorld w = 0;
    FullSession* s = nullptr;

    LoopbackSlack& fake() { return tw->rig.slack; }

    // Waits for `condition`; wished pages go without their pacing.
    bool paced(const std::function<bool()>& condition)
    {
        return SlackRig::waitUntil([&] {
            if (s->histObsKickTimer.isActive())
                fire(s, s->histObsKickTimer.id());
            return condition();
        });
    }

    // The contents stored for a conversation (a thread's replies and root
    // when `thread` is set), oldest first.
    QStringList stored(const char* chan, const QByteArray& thread = QByteArray())
    {
        QStringList out;
        Sk::Stmt st(s->dbConn,
            thread.isEmpty()
                ? "select content from message where channel_id = ? and listed_in_channel = 1 order by ts"
                : "select content from message where channel_id = ? and (thread_ts = ? or ts = ?) order by ts");
        if (thread.isEmpty())
            st.bindAll(id(chan));
        else
            st.bindAll(id(chan), tsOf(thread), tsOf(thread));
        while (st.step())
            out << st.st.colString(0);
        st.reset();
        return out;
    }

    int historyCalls(const char* method, const char* chan) const
    {
        int n = 0;
        for (const LoopbackHttpServer::Request& r : tw->rig.slack.calls(method))
            n += LoopbackSlack::form(r).value("channel") == chan ? 1 : 0;
        return n;
    }

    bool settledLive(const Sk::HistKey& key)
    {
        return paced([&] {
            const auto h = s->histDatas.find(key);
            return h != s->histDatas.end() && (h->second->flags & ChanHistData::Live) && s->histFetches.empty()
                && s->quedHistFetches.empty();
        });
    }

    // Drops the socket with every reconnect URL expired: the session comes
    // back through a fresh connection, its hello applied (which asks the
    // read states) after the server state was reset. With `askPages` false
    // wished pages keep their pacing.
    bool freshConnection(bool askPages = true)
    {
        // Every fresh hello so far has asked its read states first: a late
        // ask of the last one is not taken for the next one's.
        const auto freshUpgrades = [&] {
            int n = 0;
            for (const LoopbackSlack::Upgrade& u : fake().upgrades())
                n += u.path == "/websocket" ? 1 : 0;
            return n;
        };
        if (!SlackRig::waitUntil([&] { return fake().calls("users.counts").size() >= freshUpgrades(); }))
            return false;
        const int hellos = fake().calls("users.counts").size();
        fake().expireReconnectUrls();
        fake().drop();
        const auto back = [&] { return fake().calls("users.counts").size() > hellos && s->isConnected(); };
        return askPages ? paced(back) : SlackRig::waitUntil(back);
    }

    // The worker's time-out of a send, fired now unless a loaded machine
    // let it run out by itself, and its answer applied.
    void fireSendTimeOut(Sk::OpId op)
    {
        SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) {
            const SkImpl::Pend::ContainerLoc loc = wk->pend().findByOpId(op);
            if (loc.found())
                fire(wk, wk->pend().at(loc).rec->timer.timerId());
        });
        QCoreApplication::sendPostedEvents(s->sess);
    }

    void sendEvent(const QJsonObject& event)
    {
        fake().sendTextTo(Token, QJsonDocument(event).toJson(QJsonDocument::Compact));
    }

    // One column of a stored message; null when there is no row or the column is NULL.
    QVariant column(const char* chan, const QByteArray& ts, const char* sql)
    {
        Sk::Stmt st(s->dbConn, sql);
        st.bindAll(id(chan), tsOf(ts));
        QVariant out;
        if (st.step() && st.st.colIsNotNull(0))
            out = st.st.colString(0);
        st.reset();
        return out;
    }

    SkTs columnTs(const char* chan, const QByteArray& ts, const char* sql)
    {
        Sk::Stmt st(s->dbConn, sql);
        st.bindAll(id(chan), tsOf(ts));
        const SkTs out = st.step() ? st.colSkTs(0) : SkTs();
        st.reset();
        return out;
    }

    bool heardDeleted(const char* chan, const QByteArray& ts)
    {
        return column(chan, ts, "select 1 from deleted_message where channel_id = ? and ts = ?").isValid();
    }

    // Every stored message of `chan`, channel rows and replies, by ts.
    QMap<quint64, QString> storedRows(const char* chan)
    {
        QMap<quint64, QString> out;
        Sk::Stmt st(s->dbConn, "select ts, content from message where channel_id = ?");
        st.bindAll(id(chan));
        while (st.step())
            out.insert(st.colSkTs(0).value(), st.st.colString(1));
        st.reset();
        return out;
    }

    // What was stored before and the fake still holds, yet is stored no more.
    QStringList missingSince(const QMap<quint64, QString>& before, const char* chan)
    {
        const QMap<quint64, QString> now = storedRows(chan);
        QStringList out;
        for (const LoopbackSlack::StoredMsg& m : fake().workspace(Token)->history.value(chan)) {
            const quint64 ts = tsOf(m.ts).value();
            if (before.contains(ts) && !now.contains(ts))
                out << before.value(ts);
        }
        return out;
    }

    // A page of C1 (of its thread `thread` when set) asked past the model,
    // as far back as `latest` (included) when set.
    Sk::OpId askPage(const QByteArray& thread = {}, const QByteArray& latest = {})
    {
        const Sk::OpId op = newOpId(UsesGM(), s);
        const SkTs upTo = latest.isEmpty() ? SkTs() : tsOf(latest);
        if (thread.isEmpty())
            s->sess->fetchChanHist(op,
                Sk::FetchChanHistParams{id("C1"), upTo, SkTs(), 100, Sk::FetchChanHistParams::Inclusive});
        else
            s->sess->fetchThreadHist(op,
                Sk::FetchThreadHistParams{id("C1"), tsOf(thread), upTo, SkTs(), 100,
                    Sk::FetchThreadHistParams::Inclusive});
        return op;
    }
    bool answered(Sk::OpId op)
    {
        return SlackRig::waitUntil([&] { return !g_managerPriv->opIds.isValidId(op); });
    }

    // The channel pages of C1 asked so far: the newest ones, or those
    // older than a stored row.
    int chanPages(bool older) const
    {
        int n = 0;
        for (const LoopbackHttpServer::Request& r : tw->rig.slack.calls("conversations.history")) {
            const QHash<QByteArray, QByteArray> form = LoopbackSlack::form(r);
            n += form.value("channel") == "C1" && form.value("latest").isEmpty() != older ? 1 : 0;
        }
        return n;
    }

    // C1 holds `older` messages, then "keep", "doomed" and "last", which a
    // page stores; "doomed" is deleted while the connection is silent, and
    // the fresh connection's newest page, asked 3 s after the rows were
    // stored, leaves it to its follow-up (due histFollowUpAfterMs() after
    // that page). Pages hold three messages at most. The log shows C1.
    // Returns the ts of "doomed", empty when the follow-up is not waiting.
    QByteArray leaveJudgementOpen(HistObs& log, int older = 0)
    {
        MoxClockTest::setFakeNow(50000000);
        fake().capPages(3);
        fake().goSilent(); // nothing heard: the rows come by a page
        for (int i = 1; i <= older; ++i)
            fake().postTo(Token, "C1", "U2", QStringLiteral("o%1").arg(i));
        fake().postTo(Token, "C1", "U2", QStringLiteral("keep"));
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("doomed"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"));
        const Sk::HistKey key{id("C1"), SkTs()};
        if (!freshConnection())
            return {};
        log.setParams(w, key.chan, key.thread, HistObs::KeepNewest);
        if (!settledLive(key) || stored("C1") != QStringList({"keep", "doomed", "last"}))
            return {};
        MoxClockTest::advance(3000);
        fake().goSilent();
        if (!fake().deleteMessage(Token, "C1", doomed) || !freshConnection() || !settledLive(key))
            return {};
        return s->histFollowUpTimer.isActive() && stored("C1").contains("doomed") ? doomed : QByteArray();
    }

    // The worker has lost its connection; the model, whose events wait,
    // has not heard of it yet.
    bool workerOfflineUnheard()
    {
        QDeadlineTimer deadline(10000);
        for (;;) {
            bool running = true;
            SkSessionTestSeam::runOnWorker(s->sess,
                [&](SkWsWorker* wk) { running = wk->state() == SkImpl::WkState::Running; });
            if (!running)
                return s->isConnected();
            if (deadline.hasExpired())
                return false;
            QThread::yieldCurrentThread();
        }
    }

    // Each copy's text, and whether it failed and, when it did, whether
    // the service may hold it.
    QStringList copies() const
    {
        QStringList out;
        for (const PendMsg& p : s->pendMsgs) {
            const char* fate = !(p.flags & PendMsg::Failed) ? ""
                : (p.flags & PendMsg::MaybePosted)          ? " failed, maybe posted"
                                                            : " failed";
            out << p.text + QLatin1String(fate);
        }
        return out;
    }

private Q_SLOTS:
    void init()
    {
        tw = new SkTestWorld;
        QVERIFY(tw->start());
        LoopbackSlack::Workspace space;
        space.token = Token;
        space.hello = SkTestWorld::fixtureHello();
        space.self = "U1";
        // An own message from long before this run, in a conversation no page has been asked of.
        space.history["C2"] = {{"1700000000.000100", "U1", QStringLiteral("ok"), {}, {}}};
        // A quiet conversation whose newest message is older still.
        space.history["D1"] = {{"1600000000.000100", "U2", QStringLiteral("long ago"), {}, {}}};
        fake().addWorkspace(space);
        s = tw->addFixtureSession(&w);
        QVERIFY(s);
    }
    void cleanup()
    {
        QVERIFY2(SkTestWorld::waitIdle(), qPrintable(QString::number(SkTestWorld::takenOpIds())));
        delete tw;
        tw = nullptr;
        s = nullptr;
        MoxClockTest::reset();
    }

    // A copy the service cannot have taken is never retired by an own
    // message of the same text: not by one stored before the copy was made
    // (sent into a connection that had gone dead), and not by one made after
    // a copy refused offline. The one whose request went out and whose
    // answer was lost says the service may hold it; the refused one does not.
    void unsentCopyIsNotRetired_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("sent into a dead connection") << false;
        QTest::newRow("refused offline") << true;
    }
    void unsentCopyIsNotRetired()
    {
        QFETCH(bool, offline);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        // The user's own "ok" from another of their clients, stored.
        fake().postTo(Token, "C1", "U1", QStringLiteral("ok"));
        QVERIFY(paced([&] { return stored("C1") == QStringList{"ok"}; }));

        if (offline) {
            tw->manager()->sessCloseConn(s->sessId);
            QVERIFY(paced([&] { return s->sess->connState() == Sk::ConnState::Disconnected; }));
            Sk::Do::sendMessage(w, id("C1"), SkTs(), QStringLiteral("ok"), false);
            QVERIFY(paced([&] { return copies() == QStringList{"ok failed"}; }));
            // Then "ok" again from the other client, after the copy.
            fake().postTo(Token, "C1", "U1", QStringLiteral("ok"));
            tw->manager()->sessOpenConn(s->sessId);
        } else {
            fake().goSilent();
            Sk::Do::sendMessage(w, id("C1"), SkTs(), QStringLiteral("ok"), false);
            QCOMPARE(int(s->pendMsgs.size()), 1);
            QVERIFY(paced([&] { return fake().clientTexts(QStringLiteral("message")).size() == 1; }));
            fireSendTimeOut(s->pendMsgs[0].opId);
            QCOMPARE(copies(), QStringList{"ok failed, maybe posted"});
            QVERIFY(freshConnection());
        }
        // The newest page asked again after the fresh hello brings the own "ok"s.
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QCOMPARE(stored("C1").size(), offline ? 2 : 1);
        QCOMPARE(copies(), QStringList{offline ? "ok failed" : "ok failed, maybe posted"});
        QCOMPARE(fake().workspace(Token)->history.value("C1").size(), offline ? 2 : 1);
    }

    // A delete and an edit that land while a page answered before them is
    // on its way stick, for a channel's page and a thread's alike.
    void deleteAndEditOutlastAnOlderPage_data()
    {
        QTest::addColumn<bool>("thread");
        QTest::newRow("channel page") << false;
        QTest::newRow("thread page") << true;
    }
    void deleteAndEditOutlastAnOlderPage()
    {
        QFETCH(bool, thread);
        QByteArray root;
        if (thread)
            root = fake().postTo(Token, "C1", "U2", QStringLiteral("root"));
        const QByteArray keep = fake().postTo(Token, "C1", "U2", QStringLiteral("keep"), root);
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("doomed"), root);
        const QByteArray edited = fake().postTo(Token, "C1", "U2", QStringLiteral("first"), root);
        const QStringList before = thread ? QStringList{"root", "keep", "doomed", "first"}
                                          : QStringList{"keep", "doomed", "first"};
        QVERIFY(paced([&] { return stored("C1", root) == before; }));

        fake().holdHistory("C1", true);
        const Sk::HistKey key{id("C1"), thread ? tsOf(root) : SkTs()};
        HistObs log;
        log.setParams(w, key.chan, key.thread, HistObs::KeepNewest);
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
        QCOMPARE(historyCalls(thread ? "conversations.replies" : "conversations.history", "C1"), 1);
        QVERIFY(fake().deleteMessage(Token, "C1", doomed));
        QVERIFY(fake().changeMessage(Token, "C1", edited, QJsonObject{{QStringLiteral("text"), "second"}}));
        const QStringList after = thread ? QStringList{"root", "keep", "second"} : QStringList{"keep", "second"};
        QVERIFY(paced([&] { return stored("C1", root) == after; }));

        fake().holdHistory("C1", false);
        fake().web.releaseHeld();
        QVERIFY(settledLive(key));
        QCOMPARE(stored("C1", root), after);
        Q_UNUSED(keep);
    }

    // A message deleted while the connection was silent, then a fresh hello
    // (no resume, so the delete is never told): the newest page after it
    // lists the messages around it and not it, so it goes; a page asked
    // later that listed it would bring it back, so it is not held as told.
    void unheardDeleteGoesWithTheNextPage_data()
    {
        QTest::addColumn<bool>("thread");
        QTest::newRow("channel page") << false;
        QTest::newRow("thread page") << true;
    }
    void unheardDeleteGoesWithTheNextPage()
    {
        QFETCH(bool, thread);
        MoxClockTest::setFakeNow(50000000);
        QByteArray root;
        if (thread)
            root = fake().postTo(Token, "C1", "U2", QStringLiteral("root"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("keep"), root);
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("doomed"), root);
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"), root);
        const Sk::HistKey key{id("C1"), thread ? tsOf(root) : SkTs()};
        HistObs log;
        log.setParams(w, key.chan, key.thread, HistObs::KeepNewest);
        QVERIFY(settledLive(key));
        const QStringList before = thread ? QStringList{"root", "keep", "doomed", "last"}
                                          : QStringList{"keep", "doomed", "last"};
        QCOMPARE(stored("C1", root), before);

        fake().goSilent();
        QVERIFY(fake().deleteMessage(Token, "C1", doomed));
        MoxClockTest::advance(LagMs + 1);
        QVERIFY(freshConnection());
        QVERIFY(settledLive(key));
        QStringList after = before;
        after.removeOne("doomed");
        QCOMPARE(stored("C1", root), after);
        QVERIFY(!heardDeleted("C1", doomed));
    }

    // A newest page that leaves out a row too recent to judge (stored by a
    // page 3 s before an outage, deleted during it) is followed by one more
    // newest page once the allowance has passed since it was asked, which
    // judges the row; a follow-up asks no other, and a page that lists
    // every row asks none, nor one that misses only a message heard while
    // it was out (a busy channel). The follow-up's timer may fire early: the
    // page waits for its time.
    void openJudgementGetsItsPage_data()
    {
        QTest::addColumn<bool>("thread");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("early");
        QTest::addColumn<bool>("heardMeanwhile");
        QTest::newRow("channel, deleted in the outage") << false << true << false << false;
        QTest::newRow("channel, deleted, the timer early") << false << true << true << false;
        QTest::newRow("thread, deleted in the outage") << true << true << false << false;
        QTest::newRow("channel, every row listed") << false << false << false << false;
        QTest::newRow("channel, a message heard while the page is out") << false << false << false << true;
    }
    void openJudgementGetsItsPage()
    {
        QFETCH(bool, thread);
        QFETCH(bool, deleted);
        QFETCH(bool, early);
        QFETCH(bool, heardMeanwhile);
        MoxClockTest::setFakeNow(50000000);
        fake().goSilent(); // nothing heard: the rows come by a page
        QByteArray root;
        if (thread)
            root = fake().postTo(Token, "C1", "U2", QStringLiteral("root"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("keep"), root);
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("doomed"), root);
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"), root);
        QVERIFY(freshConnection());
        const Sk::HistKey key{id("C1"), thread ? tsOf(root) : SkTs()};
        const char* method = thread ? "conversations.replies" : "conversations.history";
        HistObs log;
        log.setParams(w, key.chan, key.thread, HistObs::KeepNewest);
        QVERIFY(settledLive(key));
        QStringList before{"keep", "doomed", "last"};
        if (thread)
            before.prepend("root");
        QCOMPARE(stored("C1", root), before);
        QVERIFY(!s->histFollowUpTimer.isActive());

        MoxClockTest::advance(3000);
        fake().goSilent();
        if (deleted)
            QVERIFY(fake().deleteMessage(Token, "C1", doomed)); // never told
        if (heardMeanwhile)
            fake().holdHistory("C1", true);
        QVERIFY(freshConnection());
        if (heardMeanwhile) {
            QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
            fake().holdHistory("C1", false);
            fake().postTo(Token, "C1", "U3", QStringLiteral("meanwhile"));
            QVERIFY(paced([&] { return stored("C1").contains("meanwhile"); }));
            fake().web.releaseHeld();
            before << "meanwhile";
        }
        QVERIFY(settledLive(key));
        const int pages = historyCalls(method, "C1");
        QCOMPARE(stored("C1", root), before); // stored less than the allowance before the ask
        QCOMPARE(s->histFollowUpTimer.isActive(), deleted);
        if (!deleted) {
            QVERIFY(s->histFollowUps.empty());
            return;
        }
        if (early) {
            MoxClockTest::advance(histFollowUpAfterMs() - 1000);
            fire(s, s->histFollowUpTimer.id());
            QVERIFY(paced([&] { return s->histFollowUpTimer.isActive(); }));
            QVERIFY(settledLive(key));
            QCOMPARE(historyCalls(method, "C1"), pages);
            MoxClockTest::advance(1000);
        } else {
            MoxClockTest::advance(histFollowUpAfterMs());
        }
        fire(s, s->histFollowUpTimer.id());
        QVERIFY(paced([&] { return historyCalls(method, "C1") == pages + 1; }));
        QVERIFY(settledLive(key));
        QStringList after = before;
        after.removeOne("doomed");
        QCOMPARE(stored("C1", root), after);
        QVERIFY(!heardDeleted("C1", doomed));
        // It asks no other.
        QVERIFY(!s->histFollowUpTimer.isActive());
        QVERIFY(s->histFollowUps.empty());
        QCOMPARE(historyCalls(method, "C1"), pages + 1);
    }

    // A newest page that lands after a page of its conversation asked later
    // judged by older evidence, whatever it inferred: the newest page is
    // asked once more when the allowance has passed, at once when that page
    // landed later still.
    void latePageGetsItsPage_data()
    {
        QTest::addColumn<qint64>("heldMs");
        QTest::newRow("lands 2 s after its ask") << qint64(2000);
        QTest::newRow("lands a minute after its ask") << qint64(60000);
    }
    void latePageGetsItsPage()
    {
        QFETCH(qint64, heldMs);
        MoxClockTest::setFakeNow(50000000);
        fake().postTo(Token, "C1", "U2", QStringLiteral("keep"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"));
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        MoxClockTest::advance(LagMs + 1);

        fake().holdHistory("C1", true);
        QVERIFY(freshConnection()); // its newest page is held
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
        fake().holdHistory("C1", false);
        MoxClockTest::advance(heldMs);
        QVERIFY(answered(askPage())); // asked later, landed first
        const int pages = historyCalls("conversations.history", "C1");
        fake().web.releaseHeld();
        if (heldMs < histFollowUpAfterMs()) {
            QVERIFY(SlackRig::waitUntil([&] { return s->histFollowUpTimer.isActive(); }));
            QVERIFY(settledLive({id("C1"), SkTs()}));
            QCOMPARE(historyCalls("conversations.history", "C1"), pages);
            MoxClockTest::advance(histFollowUpAfterMs() - heldMs);
            fire(s, s->histFollowUpTimer.id());
        }
        QVERIFY(paced([&] { return historyCalls("conversations.history", "C1") == pages + 1; }));
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QVERIFY(s->histFollowUps.empty());
        QCOMPARE(stored("C1"), QStringList({"keep", "last"}));
    }

    // A follow-up that fails is asked again: after its back-off when the
    // service answered 500, no sooner than the Retry-After of a 429 (its
    // timer fired a moment early first), and once the connection is back
    // when it was refused offline as the connection dropped (resumed, so
    // nothing else asks the page). The page it brings judges the row.
    void failedFollowUpIsAskedAgain_data()
    {
        QTest::addColumn<int>("status"); // 0: refused offline
        QTest::addColumn<int>("retryAfterS");
        QTest::addColumn<int>("waitMs");
        QTest::newRow("answered 500") << 500 << 0 << 2000;
        QTest::newRow("answered 429, Retry-After 3 s") << 429 << 3 << 3000;
        QTest::newRow("refused offline, then resumed") << 0 << 0 << 0;
    }
    void failedFollowUpIsAskedAgain()
    {
        QFETCH(int, status);
        QFETCH(int, retryAfterS);
        QFETCH(int, waitMs);
        HistObs log;
        const QByteArray doomed = leaveJudgementOpen(log);
        QVERIFY(!doomed.isEmpty());
        const Sk::HistKey key{id("C1"), SkTs()};
        const int pages = chanPages(false);
        MoxClockTest::advance(histFollowUpAfterMs());
        if (status) {
            LoopbackHttpServer::Response answer =
                LoopbackHttpServer::json(status == 429 ? R"({"ok":false,"error":"ratelimited"})" : "{}", status);
            if (retryAfterS)
                answer.header("Retry-After", QByteArray::number(retryAfterS));
            fake().web.queue("POST", "/api/conversations.history", answer);
            fire(s, s->histFollowUpTimer.id());
            QVERIFY(paced([&] { return chanPages(false) == pages + 1 && s->histFetches.empty(); }));
            QVERIFY(settledLive(key));
            QVERIFY(stored("C1").contains("doomed"));
            QCOMPARE(s->histFollowUps.size(), size_t(1));
            QCOMPARE(s->histFollowUpTimer.intervalMs(), waitMs);
            MoxClockTest::advance(waitMs - 1);
            fire(s, s->histFollowUpTimer.id());
            QVERIFY(settledLive(key));
            QCOMPARE(chanPages(false), pages + 1);
            MoxClockTest::advance(1);
            fire(s, s->histFollowUpTimer.id());
        } else {
            const int resumes = fake().resumeCount();
            fake().drop();
            QVERIFY(workerOfflineUnheard());
            s->histObsKickTimer.stop();
            fire(s, s->histFollowUpTimer.id());
            fire(g_managerPriv, g_managerPriv->histObsTimer.id());
            QCOMPARE(s->histFetches.size(), size_t(1));
            QVERIFY(answered(s->histFetches[0].opId));
            QCOMPARE(s->histFollowUps.size(), size_t(1));
            QVERIFY(paced([&] { return fake().resumeCount() > resumes && s->isConnected(); }));
        }
        QVERIFY(paced([&] { return !stored("C1").contains("doomed"); }));
        QVERIFY(settledLive(key));
        QCOMPARE(stored("C1"), (QStringList{"keep", "last"}));
        QVERIFY(!heardDeleted("C1", doomed));
        QVERIFY(s->histFollowUps.empty());
        QVERIFY(!s->histFollowUpTimer.isActive());
        QCOMPARE(chanPages(false), pages + (status ? 2 : 1));
    }

    // A follow-up answered that its conversation does not exist is let go:
    // nothing asks the page again.
    void followUpOfAGoneConversationIsLetGo()
    {
        HistObs log;
        QVERIFY(!leaveJudgementOpen(log).isEmpty());
        const int pages = chanPages(false);
        MoxClockTest::advance(histFollowUpAfterMs());
        fake().web.queue("POST", "/api/conversations.history",
            LoopbackHttpServer::json(R"({"ok":false,"error":"channel_not_found"})"));
        fire(s, s->histFollowUpTimer.id());
        QVERIFY(paced([&] { return chanPages(false) == pages + 1 && s->histFetches.empty(); }));
        QVERIFY(s->histFollowUps.empty());
        QVERIFY(!s->histFollowUpTimer.isActive());
        MoxClockTest::advance(HistBackoffMaxMs);
        QVERIFY(paced([&] { return s->histFetches.empty() && s->quedHistFetches.empty(); }));
        QCOMPARE(chanPages(false), pages + 1);
    }

    // A follow-up that fails twice is asked twice more, each time after its
    // own back-off (2 s, then 4 s), and the reader scrolling up meanwhile is
    // served at once: the follow-up waiting out its back-off holds no page
    // of the conversation back.
    void followUpFailingTwiceHoldsNoReader()
    {
        HistObs log;
        const QByteArray doomed = leaveJudgementOpen(log, 6);
        QVERIFY(!doomed.isEmpty());
        const Sk::HistKey key{id("C1"), SkTs()};
        const int pages = chanPages(false);
        MoxClockTest::advance(histFollowUpAfterMs());
        const QStringList scrolled[] = {{"o3", "o4", "o5", "o6", "keep", "doomed", "last"},
            {"o1", "o2", "o3", "o4", "o5", "o6", "keep", "doomed", "last"}};
        for (int attempt = 0; attempt < 2; ++attempt) {
            fake().web.queue("POST", "/api/conversations.history", LoopbackHttpServer::json("{}", 500));
            fire(s, s->histFollowUpTimer.id());
            QVERIFY(paced([&] { return chanPages(false) == pages + attempt + 1 && s->histFetches.empty(); }));
            QCOMPARE(s->histFollowUpTimer.intervalMs(), 2000 << attempt);
            // The reader scrolls to the oldest stored row: the page above it
            // goes now, the clock standing still.
            const int olderPages = chanPages(true);
            const QByteArray oldest = attempt == 0 ? "o6" : "o3";
            SkTs oldestTs;
            for (const LoopbackSlack::StoredMsg& m : fake().workspace(Token)->history.value("C1")) {
                if (m.text == QLatin1String(oldest))
                    oldestTs = tsOf(m.ts);
            }
            log.setTsRange({oldestTs, tsOf(fake().workspace(Token)->history.value("C1").last().ts)});
            QVERIFY(paced([&] { return chanPages(true) == olderPages + 1; }));
            QVERIFY(settledLive(key));
            QCOMPARE(stored("C1"), scrolled[attempt]);
            QCOMPARE(chanPages(false), pages + attempt + 1);
            MoxClockTest::advance((2000 << attempt) - 1);
            fire(s, s->histFollowUpTimer.id());
            QVERIFY(settledLive(key));
            QCOMPARE(chanPages(false), pages + attempt + 1);
            MoxClockTest::advance(1);
        }
        fire(s, s->histFollowUpTimer.id());
        QVERIFY(paced([&] { return !stored("C1").contains("doomed"); }));
        QVERIFY(settledLive(key));
        QVERIFY(s->histFollowUps.empty());
        QCOMPARE(chanPages(false), pages + 3);
        QVERIFY(!heardDeleted("C1", doomed));
    }

    // On the real clock: a follow-up answered 429 with a Retry-After of 3 s,
    // longer than its own back-off, is asked again no sooner, and its page
    // judges the row. The follow-up comes after a newest page that landed
    // after one asked later.
    void followUpWaitsOutRetryAfterOnTheRealClock()
    {
        SkSessionTestSeam::setPageLagMs(1500);
        SkSessionTestSeam::setPingIntervalMs(60000); // the silence below goes unnoticed
        fake().postTo(Token, "C1", "U2", QStringLiteral("keep"));
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("doomed"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"));
        const Sk::HistKey key{id("C1"), SkTs()};
        HistObs log;
        log.setParams(w, key.chan, key.thread, HistObs::KeepNewest);
        QVERIFY(settledLive(key));
        QCOMPARE(stored("C1"), QStringList({"keep", "doomed", "last"}));
        fake().holdHistory("C1", true);
        QVERIFY(freshConnection()); // its newest page is held
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
        fake().holdHistory("C1", false);
        QVERIFY(answered(askPage())); // asked later, landed first
        fake().web.releaseHeld();
        QVERIFY(SlackRig::waitUntil([&] { return s->histFollowUpTimer.isActive(); }));
        QVERIFY(settledLive(key));

        fake().goSilent();
        QVERIFY(fake().deleteMessage(Token, "C1", doomed)); // never told
        QElapsedTimer clock;
        clock.start();
        QVector<qint64> asked;
        QObject listening;
        connect(&fake().web, &LoopbackHttpServer::requestReceived, &listening,
            [&](const LoopbackHttpServer::Request& r) {
                if (r.path == "/api/conversations.history")
                    asked << clock.elapsed();
            });
        LoopbackHttpServer::Response limited = LoopbackHttpServer::json(R"({"ok":false,"error":"ratelimited"})", 429);
        limited.header("Retry-After", "3");
        fake().web.queue("POST", "/api/conversations.history", limited);
        QVERIFY(paced([&] { return !stored("C1").contains("doomed"); }));
        QVERIFY(settledLive(key));
        QCOMPARE(stored("C1"), QStringList({"keep", "last"}));
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked[1] - asked[0] >= 3000, qPrintable(QString::number(asked[1] - asked[0])));
        QVERIFY(s->histFollowUps.empty());
        QVERIFY(!heardDeleted("C1", doomed));
    }

    // What a fresh channel page judges: only rows it would list, within what
    // it spans. An ephemeral message and a thread reply not sent to the
    // channel stay; a row below a page that says there is more stays, and
    // one below a page that says there is nothing older goes.
    void freshPageJudgesOnlyWhatItWouldList_data()
    {
        QTest::addColumn<bool>("olderKept");
        QTest::newRow("nothing older") << false;
        QTest::newRow("more before") << true;
    }
    void freshPageJudgesOnlyWhatItWouldList()
    {
        QFETCH(bool, olderKept);
        MoxClockTest::setFakeNow(50000000);
        if (olderKept)
            fake().postTo(Token, "C1", "U2", QStringLiteral("oldest"));
        const QByteArray below = fake().postTo(Token, "C1", "U2", QStringLiteral("below"));
        const QByteArray root = fake().postTo(Token, "C1", "U2", QStringLiteral("root"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("reply"), root);
        const QByteArray ephemeral = fake().postTo(Token, "C3", "U2", QStringLiteral("elsewhere")); // a ts between
        sendEvent(QJsonObject{{"type", "message"}, {"channel", "C1"}, {"user", "U2"}, {"text", "only you"},
            {"ts", QString::fromUtf8(ephemeral)}, {"is_ephemeral", true}});
        const QByteArray middle = fake().postTo(Token, "C1", "U2", QStringLiteral("middle"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"));
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QVERIFY(paced([&] {
            return column("C1", ephemeral, "select content from message where channel_id = ? and ts = ?").isValid();
        }));

        fake().goSilent();
        QVERIFY(fake().deleteMessage(Token, "C1", below));
        QVERIFY(fake().deleteMessage(Token, "C1", middle));
        fake().capPages(2); // the newest page lists "last" and "root"
        MoxClockTest::advance(LagMs + 1);
        QVERIFY(freshConnection());
        QVERIFY(settledLive({id("C1"), SkTs()}));
        fake().capPages(0);
        // The page lists root and last: "middle" between them went; "below"
        // lies under the page, which reaches the beginning only when there is nothing older.
        QStringList expected{"below", "root", "only you", "last"};
        if (olderKept)
            expected.prepend("oldest");
        else
            expected.removeOne("below");
        QCOMPARE(stored("C1"), expected);
        QCOMPARE(stored("C1", root), (QStringList{"root", "reply"}));
        QVERIFY(!heardDeleted("C1", middle));
        QVERIFY(!heardDeleted("C1", below));
    }

    // Rows stored by events, by a channel page or by a thread page, against
    // the pages that judge them, asked once what is stored is older than the
    // replica allowance. C1 holds, oldest first: a thread root, two replies
    // not sent to the channel, six messages, then a reply to that old thread
    // sent to the channel too. Whatever the fake still holds stays stored; a
    // root named by a reply, or a cut thread page's own root, is no end of
    // a page's span; a delete a page inferred is undone by a page asked
    // after it that lists the row, never by one asked before it; a delete
    // told sticks.
    void pageJudgesNothingThatExists_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("gone"); // stored before, held by the fake, and rightly stored no more
        const QStringList pages{"newest cut", "older cut", "thread cut", "thread cut, with its root",
            "inferred, then listed", "listed, asked before an inferring one", "told deleted, then listed"};
        for (const char* origin : {"events", "channel page", "thread page"}) {
            for (const QString& page : pages) {
                const QStringList gone = page.startsWith("told") ? QStringList{"also in channel"} : QStringList();
                QTest::addRow("%s: %s", origin, qPrintable(page)) << QString(origin) << page << gone;
            }
        }
    }
    void pageJudgesNothingThatExists()
    {
        QFETCH(QString, origin);
        QFETCH(QString, page);
        QFETCH(QStringList, gone);
        MoxClockTest::setFakeNow(50000000);
        const bool heard = origin == QLatin1String("events");
        if (!heard)
            fake().goSilent();
        const QByteArray root = fake().postTo(Token, "C1", "U2", QStringLiteral("root"));
        fake().postTo(Token, "C1", "U3", QStringLiteral("first reply"), root);
        fake().postTo(Token, "C1", "U4", QStringLiteral("second reply"), root);
        for (int i = 1; i <= 6; ++i)
            fake().postTo(Token, "C1", "U2", QStringLiteral("m%1").arg(i));
        const QByteArray broadcast = fake().broadcastTo(Token, "C1", "U3", QStringLiteral("also in channel"), root);
        HistObs log;
        if (heard) {
            QVERIFY(paced([&] { return storedRows("C1").size() == 10; }));
        } else {
            QVERIFY(freshConnection());
            const Sk::HistKey key{id("C1"), origin == QLatin1String("thread page") ? tsOf(root) : SkTs()};
            log.setParams(w, key.chan, key.thread, HistObs::KeepNewest);
            QVERIFY(settledLive(key));
        }
        const QMap<quint64, QString> before = storedRows("C1");
        QVERIFY(before.contains(tsOf(broadcast).value()));
        MoxClockTest::advance(LagMs + 1);

        if (page == QLatin1String("newest cut")) {
            fake().capPages(3); // "m5", "m6" and the reply naming the root
            QVERIFY(answered(askPage()));
        } else if (page == QLatin1String("older cut")) {
            fake().capPages(3);
            QVERIFY(answered(askPage({}, broadcast)));
        } else if (page.startsWith(QLatin1String("thread cut"))) {
            fake().capPages(2); // the second reply and the one naming the root
            fake().leadRepliesWithRoot(page.endsWith(QLatin1String("root"))); // as a later page of the service
            QVERIFY(answered(askPage(root)));
            fake().leadRepliesWithRoot(false);
        } else if (page == QLatin1String("inferred, then listed")) {
            fake().lagPages(1); // a replica far behind leaves out the newest
            QVERIFY(answered(askPage()));
            QVERIFY(!storedRows("C1").contains(tsOf(broadcast).value()));
            fake().lagPages(0);
            QVERIFY(answered(askPage()));
            QVERIFY(!heardDeleted("C1", broadcast));
        } else if (page == QLatin1String("listed, asked before an inferring one")) {
            fake().holdHistory("C1", true);
            const Sk::OpId earlier = askPage(); // answered as C1 stands now
            QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
            fake().goSilent();
            QVERIFY(fake().deleteMessage(Token, "C1", broadcast)); // not told
            fake().holdHistory("C1", false);
            QVERIFY(answered(askPage()));
            QVERIFY(!storedRows("C1").contains(tsOf(broadcast).value()));
            fake().web.releaseHeld();
            QVERIFY(answered(earlier));
            QVERIFY(!storedRows("C1").contains(tsOf(broadcast).value()));
        } else {
            sendEvent(QJsonObject{{"type", "message"}, {"subtype", "message_deleted"}, {"channel", "C1"},
                {"ts", QString::fromUtf8(broadcast)}, {"deleted_ts", QString::fromUtf8(broadcast)}});
            QVERIFY(paced([&] { return !storedRows("C1").contains(tsOf(broadcast).value()); }));
            QVERIFY(answered(askPage()));
        }
        QCOMPARE(missingSince(before, "C1"), gone);
    }

    // A lagging newest page judges nothing stored less than the allowance
    // before it was asked, on this machine's monotonic clock whatever its
    // wall clock says; a row stored longer ago that it leaves out is judged.
    void lagAllowanceIsThisMachinesClock_data()
    {
        QTest::addColumn<qint64>("heardBeforeMs");
        QTest::addColumn<bool>("kept");
        QTest::newRow("heard 5 s before") << qint64(5000) << true;
        QTest::newRow("heard 11 s before") << qint64(11000) << false;
    }
    void lagAllowanceIsThisMachinesClock()
    {
        QFETCH(qint64, heardBeforeMs);
        QFETCH(bool, kept);
        MoxClockTest::setFakeNow(50000000);
        // This machine's wall clock 2 min ahead of the service's; the jump
        // is no silence of the socket.
        SkSessionTestSeam::setPingIntervalMs(60000);
        MoxClockTest::advance(120000);
        fake().postTo(Token, "C1", "U2", QStringLiteral("listed"));
        const QByteArray lagging = fake().postTo(Token, "C1", "U2", QStringLiteral("heard just now"));
        QVERIFY(paced([&] { return stored("C1") == QStringList({"listed", "heard just now"}); }));
        MoxClockTest::advance(heardBeforeMs);
        fake().lagPages(1);
        QVERIFY(answered(askPage()));
        fake().lagPages(0);
        QCOMPARE(stored("C1").contains("heard just now"), kept);
        QCOMPARE(stored("C1").contains("listed"), true);
        QVERIFY(!heardDeleted("C1", lagging));
    }

    // The rows a page writes are as old as its ask: a page asked before a
    // gap that lands after the fresh hello lists a message deleted in the
    // gap, and the fresh newest page still judges it, as it does without
    // the late page.
    void lateRowsAreAsOldAsTheirAsk_data()
    {
        QTest::addColumn<bool>("latePage");
        QTest::newRow("page from before the gap lands after the fresh hello") << true;
        QTest::newRow("no page from before the gap") << false;
    }
    void lateRowsAreAsOldAsTheirAsk()
    {
        QFETCH(bool, latePage);
        MoxClockTest::setFakeNow(50000000);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        fake().postTo(Token, "C1", "U2", QStringLiteral("keep"));
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("doomed"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("last"));
        QVERIFY(paced([&] { return stored("C1") == QStringList({"keep", "doomed", "last"}); }));
        MoxClockTest::advance(1000);
        Sk::OpId late = 0;
        if (latePage) {
            fake().holdHistory("C1", true);
            late = askPage(); // answered as C1 stands now
            QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
            fake().holdHistory("C1", false);
        }
        fake().goSilent();
        QVERIFY(fake().deleteMessage(Token, "C1", doomed)); // never told
        MoxClockTest::advance(LagMs + 1);
        // No page goes out until the late one has landed.
        s->histObsKickTimer.start(60000, s);
        QVERIFY(freshConnection(false));
        if (latePage) {
            fake().web.releaseHeld();
            QVERIFY(answered(late));
            QCOMPARE(stored("C1"), QStringList({"keep", "doomed", "last"}));
        }
        fire(s, s->histObsKickTimer.id());
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QCOMPARE(stored("C1"), QStringList({"keep", "last"}));
        QVERIFY(!heardDeleted("C1", doomed));
    }

    // A row's stamp is kept as long as a page asked less than the allowance
    // after it is out, however late that page lands: a row heard 5 s before
    // a lagging page's ask that lands a minute later stays, though the
    // stamps were pruned meanwhile. Once no page that could read it is out,
    // the stamp goes.
    void stampOutlivesPruningWhileItsPageIsOut()
    {
        MoxClockTest::setFakeNow(50000000);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        fake().postTo(Token, "C1", "U2", QStringLiteral("listed"));
        const QByteArray recent = fake().postTo(Token, "C1", "U2", QStringLiteral("heard 5 s before"));
        QVERIFY(paced([&] { return stored("C1") == QStringList({"listed", "heard 5 s before"}); }));
        MoxClockTest::advance(5000);
        fake().holdHistory("C1", true);
        fake().lagPages(1); // a replica behind leaves out the newest
        const Sk::OpId op = askPage();
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
        fake().holdHistory("C1", false);
        fake().lagPages(0);
        MoxClockTest::advance(60000);
        const auto stampOf = [&](const QByteArray& ts) {
            qint64 at = 0;
            SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) {
                wk->forgetOldWrites();
                at = wk->db().msgWrittenAtMs(id("C1"), tsOf(ts));
            });
            return at;
        };
        QVERIFY(stampOf(recent) > std::numeric_limits<qint64>::min());
        fake().web.releaseHeld();
        QVERIFY(answered(op));
        QCOMPARE(stored("C1"), QStringList({"listed", "heard 5 s before"}));
        QVERIFY(SlackRig::waitUntil([&] { return stampOf(recent) == std::numeric_limits<qint64>::min(); }));
    }

    // A page never moves a row's stamp back. "kept", heard live, is listed
    // by a page asked at T - 3 s and by one asked at T, which lands first
    // and stamps it T; the first lands at T + 5 s and writes it again: its
    // stamp stays T. "between", heard live at T - 1 s after the first page
    // was answered, is not judged by it. A lagging newest page asked at
    // T + 8 s that leaves both out judges neither: both were written less
    // than the allowance before its ask.
    void pageNeverMovesAStampBack()
    {
        MoxClockTest::setFakeNow(50000000);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        fake().postTo(Token, "C1", "U2", QStringLiteral("listed"));
        const QByteArray kept = fake().postTo(Token, "C1", "U2", QStringLiteral("kept"));
        QVERIFY(paced([&] { return stored("C1") == QStringList({"listed", "kept"}); }));
        fake().holdHistory("C1", true);
        const Sk::OpId early = askPage(); // at T - 3 s, answered as C1 stands now
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
        fake().holdHistory("C1", false);
        MoxClockTest::advance(2000);
        const QByteArray between = fake().postTo(Token, "C1", "U2", QStringLiteral("between"));
        QVERIFY(paced([&] { return stored("C1").contains("between"); }));
        MoxClockTest::advance(1000);
        const qint64 t = MoxClock::monotonicMs();
        QVERIFY(answered(askPage()));
        const auto stampOf = [&](const QByteArray& ts) {
            qint64 at = 0;
            SkSessionTestSeam::runOnWorker(s->sess,
                [&](SkWsWorker* wk) { at = wk->db().msgWrittenAtMs(id("C1"), tsOf(ts)); });
            return at;
        };
        QCOMPARE(stampOf(kept), t);
        MoxClockTest::advance(5000);
        fake().web.releaseHeld();
        QVERIFY(answered(early));
        QCOMPARE(stampOf(kept), t);
        QCOMPARE(stored("C1"), QStringList({"listed", "kept", "between"}));
        QVERIFY(!heardDeleted("C1", between));

        MoxClockTest::advance(3000);
        fake().lagPages(2);
        QVERIFY(answered(askPage()));
        fake().lagPages(0);
        QCOMPARE(stored("C1"), QStringList({"listed", "kept", "between"}));
        QVERIFY(!heardDeleted("C1", kept));
    }

    // A busy run keeps write records only for what a page could still ask
    // about: a thousand messages heard, ten seconds and more apart in
    // hundreds, with no page out, leave a few hundred records, not one per
    // message. A request out holds every record made after its ask, so the
    // hello's own asks are answered first, and nothing is out as each
    // hundred begins.
    void writeRecordsStayBounded()
    {
        MoxClockTest::setFakeNow(50000000);
        const auto nothingOut = [&] {
            if (s->flag(FullSession::OwnThreadsWanted) && s->ownThreadsTimer.isActive())
                fire(s, s->ownThreadsTimer.id());
            return !s->flag(FullSession::OwnThreadsWanted) && !s->flag(FullSession::OwnThreadsFetching)
                && SkTestWorld::takenOpIds() == 0;
        };
        for (int i = 0; i < 1000; ++i) {
            if (i % 100 == 0) {
                QVERIFY(paced([&] { return stored("C1").size() == i && nothingOut(); }));
                MoxClockTest::advance(LagMs + 1);
            }
            fake().postTo(Token, "C1", "U2", QStringLiteral("m%1").arg(i));
        }
        QVERIFY(paced([&] { return stored("C1").size() == 1000; }));
        int kept = 0;
        SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) { kept = wk->db().writeRecordCount(); });
        QVERIFY2(kept < 500, qPrintable(QString::number(kept)));
    }

    // A preview, a reaction and a thread's new reply told while the newest
    // page is on its way, answered before them: the page lands and they stay.
    void liveChangesOutlastAnOlderPage_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("preview") << "preview";
        QTest::newRow("reaction") << "reaction";
        QTest::newRow("reply") << "reply";
    }
    void liveChangesOutlastAnOlderPage()
    {
        QFETCH(QString, change);
        const QByteArray msg = fake().postTo(Token, "C1", "U2", QStringLiteral("see https://example.com"));
        const QByteArray firstReply = fake().postTo(Token, "C1", "U3", QStringLiteral("first"), msg);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        const char* rxnsSql = "select reactions from message where channel_id = ? and ts = ?";
        const char* attachSql = "select attachments from message where channel_id = ? and ts = ?";
        const char* countSql = "select reply_count from thread_info where channel_id = ? and ts = ?";
        const char* latestSql = "select latest_reply_ts from thread_info where channel_id = ? and ts = ?";
        QCOMPARE(column("C1", msg, countSql).toInt(), 1);

        fake().holdHistory("C1", true);
        QVERIFY(freshConnection());
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));
        QByteArray secondReply;
        if (change == QLatin1String("preview")) {
            // The service adds a link's preview without an edited mark.
            sendEvent(QJsonObject{{"type", "message"}, {"subtype", "message_changed"}, {"channel", "C1"},
                {"message",
                    QJsonObject{{"type", "message"}, {"user", "U2"}, {"text", "see https://example.com"},
                        {"ts", QString::fromUtf8(msg)}, {"thread_ts", QString::fromUtf8(msg)},
                        {"attachments", QJsonArray{QJsonObject{{"title", "Example"}}}}}}});
            QVERIFY(paced([&] { return column("C1", msg, attachSql).isValid(); }));
        } else if (change == QLatin1String("reaction")) {
            sendEvent(QJsonObject{{"type", "reaction_added"}, {"user", "U3"}, {"reaction", "tada"},
                {"item", QJsonObject{{"type", "message"}, {"channel", "C1"}, {"ts", QString::fromUtf8(msg)}}}});
            QVERIFY(paced([&] { return column("C1", msg, rxnsSql).isValid(); }));
        } else {
            secondReply = fake().postTo(Token, "C1", "U2", QStringLiteral("second"), msg);
            sendEvent(QJsonObject{{"type", "message"}, {"subtype", "message_replied"}, {"channel", "C1"},
                {"message",
                    QJsonObject{{"type", "message"}, {"user", "U2"}, {"text", "see https://example.com"},
                        {"ts", QString::fromUtf8(msg)}, {"thread_ts", QString::fromUtf8(msg)}, {"reply_count", 2},
                        {"latest_reply", QString::fromUtf8(secondReply)}, {"reply_users", QJsonArray{"U3", "U2"}}}}});
            QVERIFY(paced([&] { return column("C1", msg, countSql).toInt() == 2; }));
        }
        fake().holdHistory("C1", false);
        fake().web.releaseHeld();
        QVERIFY(settledLive({id("C1"), SkTs()}));
        if (change == QLatin1String("preview")) {
            QVERIFY(column("C1", msg, attachSql).toString().contains("Example"));
        } else if (change == QLatin1String("reaction")) {
            QVERIFY(column("C1", msg, rxnsSql).toString().contains("tada"));
        } else {
            QCOMPARE(column("C1", msg, countSql).toInt(), 2);
            QCOMPARE(columnTs("C1", msg, latestSql), tsOf(secondReply));
        }
        Q_UNUSED(firstReply);
    }

    // A change or a reaction told after a delete (a preview that finished
    // late) never stores the message again.
    void lateChangeAfterDeleteStoresNothing()
    {
        const QByteArray doomed = fake().postTo(Token, "C1", "U2", QStringLiteral("see https://example.com"));
        fake().postTo(Token, "C1", "U2", QStringLiteral("stays"));
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QVERIFY(fake().deleteMessage(Token, "C1", doomed));
        QVERIFY(paced([&] { return stored("C1") == QStringList{"stays"}; }));
        sendEvent(QJsonObject{{"type", "message"}, {"subtype", "message_changed"}, {"channel", "C1"},
            {"message",
                QJsonObject{{"type", "message"}, {"user", "U2"}, {"text", "see https://example.com"},
                    {"ts", QString::fromUtf8(doomed)},
                    {"attachments", QJsonArray{QJsonObject{{"title", "Example"}}}}}}});
        sendEvent(QJsonObject{{"type", "reaction_added"}, {"user", "U3"}, {"reaction", "tada"},
            {"item", QJsonObject{{"type", "message"}, {"channel", "C1"}, {"ts", QString::fromUtf8(doomed)}}}});
        QVERIFY(fake().clientRead());
        QCOMPARE(stored("C1"), QStringList{"stays"});
        QVERIFY(!column("C1", doomed, "select content from message where channel_id = ? and ts = ?").isValid());
    }

    // A copy is ended only by its own delivery: each case leaves the copy
    // that never reached the service failed (its answer lost after its
    // request went out, so maybe posted), beside the one message the
    // service holds, also when the newest page lists the delivery of a copy
    // sent again before that copy's answer comes (a loaded machine's order). Made before its conversation's first page (C2, whose
    // page lists an older own "ok"), a copy is bounded only by what was
    // heard live: with nothing heard, or only a quiet conversation's old
    // page, no page row ends it.
    void copyEndedOnlyByItsOwnDelivery_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("two across a quick resume") << "resume";
        QTest::newRow("failed, then delivered") << "again";
        QTest::newRow("failed, then delivered, answered after the page") << "again, page first";
        QTest::newRow("thread reply, then the channel") << "thread";
        QTest::newRow("before the first page") << "unpaged";
        QTest::newRow("before the first page, nothing heard") << "unheard";
        QTest::newRow("before the first page, after an old page") << "old page";
    }
    void copyEndedOnlyByItsOwnDelivery()
    {
        QFETCH(QString, how);
        const bool unpaged = how == QLatin1String("unpaged") || how == QLatin1String("unheard")
            || how == QLatin1String("old page");
        const char* chan = unpaged ? "C2" : "C1";
        // The newest page lists the second copy's delivery before its answer comes.
        const bool pageFirst = how == QLatin1String("again, page first");
        QByteArray root;
        HistObs log;
        HistObs quiet;
        if (how == QLatin1String("unpaged")) {
            // Heard elsewhere: the copy's bound, with nothing of C2 stored.
            fake().postTo(Token, "C3", "U2", QStringLiteral("heard"));
            QVERIFY(paced([&] { return stored("C3") == QStringList{"heard"} && !s->newestHeard.isNull(); }));
        } else if (how == QLatin1String("old page")) {
            quiet.setParams(w, id("D1"), SkTs(), HistObs::KeepNewest);
            QVERIFY(settledLive({id("D1"), SkTs()}));
            QCOMPARE(stored("D1"), QStringList{"long ago"});
            QVERIFY(s->newestHeard.isNull());
        } else if (how == QLatin1String("unheard")) {
            QVERIFY(s->newestHeard.isNull());
        } else {
            if (how == QLatin1String("thread"))
                root = fake().postTo(Token, "C1", "U2", QStringLiteral("root"));
            log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
            QVERIFY(settledLive({id("C1"), SkTs()}));
        }
        const int serviceHad = fake().workspace(Token)->history.value(chan).size();

        // The first "ok" goes into a connection that has gone silent.
        fake().goSilent();
        Sk::Do::sendMessage(w, id(chan), root.isEmpty() ? SkTs() : tsOf(root), QStringLiteral("ok"), false);
        QCOMPARE(int(s->pendMsgs.size()), 1);
        const Sk::OpId first = s->pendMsgs[0].opId;
        QVERIFY(paced([&] { return fake().clientTexts(QStringLiteral("message")).size() == 1; }));
        if (how == QLatin1String("resume")) {
            // Back at once through the reconnect URL, the copy still waiting.
            const int resumes = fake().resumeCount();
            fake().drop();
            QVERIFY(paced([&] { return fake().resumeCount() > resumes && s->isConnected(); }));
            Sk::Do::sendMessage(w, id(chan), SkTs(), QStringLiteral("ok"), false);
            QVERIFY(paced([&] { return s->pendMsgs.size() == 1 && s->pendMsgs[0].opId == first; }));
            QVERIFY(fake().clientRead(30000));
            QCoreApplication::sendPostedEvents(s->sess);
            fireSendTimeOut(first);
        } else {
            fireSendTimeOut(first);
            QCOMPARE(copies(), QStringList{"ok failed, maybe posted"});
            if (pageFirst)
                s->histObsKickTimer.start(60000, s); // no page until the second copy is stored
            QVERIFY(freshConnection(!pageFirst));
            if (how == QLatin1String("thread")) {
                fake().postTo(Token, "C1", "U1", QStringLiteral("ok")); // from another of the user's clients
            } else if (how.startsWith(QLatin1String("again"))) {
                if (pageFirst)
                    fake().setSendAnswer(LoopbackSlack::SendAnswer::Held);
                Sk::Do::sendMessage(w, id(chan), SkTs(), QStringLiteral("ok"), false);
                if (pageFirst) {
                    QVERIFY(SlackRig::waitUntil(
                        [&] { return fake().workspace(Token)->history.value(chan).size() == serviceHad + 1; }));
                    fire(s, s->histObsKickTimer.id());
                    QVERIFY(settledLive({id(chan), SkTs()}));
                    QCOMPARE(copies(), (QStringList{"ok failed, maybe posted", "ok"}));
                    fake().setSendAnswer(LoopbackSlack::SendAnswer::Ok);
                    QCOMPARE(fake().releaseSendAnswers(), 1);
                }
            } else {
                log.setParams(w, id(chan), SkTs(), HistObs::KeepNewest);
            }
            QVERIFY(fake().clientRead(30000));
        }
        QVERIFY(settledLive({id(chan), SkTs()}));
        QVERIFY(paced([&] { return copies() == QStringList{"ok failed, maybe posted"}; }));
        QVERIFY(fake().clientRead(30000));
        QCoreApplication::sendPostedEvents(s->sess);
        QCOMPARE(copies(), QStringList{"ok failed, maybe posted"});
        QCOMPARE(fake().workspace(Token)->history.value(chan).size(), serviceHad + (unpaged ? 0 : 1));
    }

    // A newest page asked before the connection was lost, answered before a
    // message that only the gap holds, claims nothing once it lands after the
    // fresh hello: the conversation's newest page is asked again.
    void pageFromBeforeAGapClaimsNothing()
    {
        fake().postTo(Token, "C1", "U2", QStringLiteral("before"));
        QVERIFY(paced([&] { return stored("C1") == QStringList{"before"}; }));
        fake().holdHistory("C1", true);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(paced([&] { return fake().web.heldCount() == 1; }));

        fake().goSilent(); // the session hears nothing more on this connection
        fake().postTo(Token, "C1", "U2", QStringLiteral("in the gap"));
        fake().holdHistory("C1", false);
        // No page goes out until the old connection's page has landed.
        s->histObsKickTimer.start(60000, s);
        QVERIFY(freshConnection(false));
        fake().web.releaseHeld();
        QVERIFY(SlackRig::waitUntil([&] { return s->histFetches.empty(); }));
        QCOMPARE(historyCalls("conversations.history", "C1"), 1);
        fake().postTo(Token, "C1", "U2", QStringLiteral("after"));
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QVERIFY(paced([&] { return stored("C1").contains("after"); }));
        QCOMPARE(stored("C1"), (QStringList{"before", "in the gap", "after"}));
        QCOMPARE(historyCalls("conversations.history", "C1"), 2);
    }

    // The service took the message but its answer was lost; the newest page
    // after a fresh connection brings it, before the send's time-out or
    // after: the copy is answered as delivered, nothing is left to resend.
    void lostAnswerEndsDelivered_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("page first") << "drop";
        QTest::newRow("account off and on") << "switch";
        QTest::newRow("time-out first") << "time-out";
    }
    void lostAnswerEndsDelivered()
    {
        QFETCH(QString, how);
        HistObs log;
        log.setParams(w, id("C1"), SkTs(), HistObs::KeepNewest);
        QVERIFY(settledLive({id("C1"), SkTs()}));
        fake().setSendAnswer(LoopbackSlack::SendAnswer::Nothing);
        Sk::Do::sendMessage(w, id("C1"), SkTs(), QStringLiteral("ok"), false);
        QCOMPARE(int(s->pendMsgs.size()), 1);
        const Sk::OpId op = s->pendMsgs[0].opId;
        QVERIFY(paced([&] { return fake().workspace(Token)->history.value("C1").size() == 1; }));
        fake().setSendAnswer(LoopbackSlack::SendAnswer::Ok);

        if (how == QLatin1String("time-out")) {
            fireSendTimeOut(op);
            QCOMPARE(copies(), QStringList{"ok failed, maybe posted"});
        }
        if (how == QLatin1String("switch")) {
            tw->manager()->sessCloseConn(s->sessId);
            QVERIFY(paced([&] { return s->sess->connState() == Sk::ConnState::Disconnected; }));
            tw->manager()->sessOpenConn(s->sessId);
        } else {
            QVERIFY(freshConnection());
        }
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QCOMPARE(stored("C1"), QStringList{"ok"});
        QCOMPARE(copies(), QStringList());
        if (how != QLatin1String("time-out")) {
            fireSendTimeOut(op); // the answer that never came
            QCOMPARE(copies(), QStringList());
        }
        QCOMPARE(fake().workspace(Token)->history.value("C1").size(), 1);
    }
};

MOX_TEST_GUILESS_MAIN(tst_sk_across_loss)

} // namespace
} // namespace tst_sk_across_loss

#include "tst_sk_across_loss.moc"
