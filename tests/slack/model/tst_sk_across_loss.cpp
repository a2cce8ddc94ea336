// Sends, deletes, edits and history pages across a lost connection, against
// the living fake: the page held at the fake, the socket dropped or gone
// silent, events fed between; what the model and the session database hold
// once the fresh connection has settled.
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkSessionPend.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include "support/TestMain.h"
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

namespace tst_sk_across_loss {
namespace {

using namespace SkMngImpl;
using Sk::HistObs;

namespace {

const QByteArray Token = "xoxs-world-token";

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

    QStringList copies() const
    {
        QStringList out;
        for (const PendMsg& p : s->pendMsgs)
            out << QStringLiteral("%1%2").arg(p.text, (p.flags & PendMsg::Failed) ? " failed" : "");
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
    }

    // A copy the service cannot have taken is never retired by an own
    // message of the same text: not by one stored before the copy was made
    // (sent into a connection that had gone dead), and not by one made after
    // a copy refused offline.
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
            QCOMPARE(copies(), QStringList{"ok failed"});
            QVERIFY(freshConnection());
        }
        // The newest page asked again after the fresh hello brings the own "ok"s.
        QVERIFY(settledLive({id("C1"), SkTs()}));
        QCOMPARE(stored("C1").size(), offline ? 2 : 1);
        QCOMPARE(copies(), QStringList{"ok failed"});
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
            QCOMPARE(copies(), QStringList{"ok failed"});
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
