// The model's follow-up requests as the fake service receives them, one
// timer firing at a time: how many, in which order, with which interval
// next, and no operation id left taken once everything is answered.
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>
#include <vector>

namespace tst_sk_pacing {
namespace {

using namespace SkMngImpl;
using Sk::Obs::Chan;
using Sk::Obs::User;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}
// The second argument is fixed at 100, so stamps made here differ by their seconds alone, and
// ts(100) names the same moment wherever it is built.
SkTs ts(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(secs, 100);
}
SkManagerPrivate* priv()
{
    return g_managerPriv;
}

// The foreground as the views would report it.
Sk::FgChans g_fg;
// Reads g_fg anew on each call, so a test changes the foreground by assigning g_fg and then firing
// fgChansTimer.
class TestFg : public Sk::FgManagerBase {
public:
    using FgManagerBase::FgManagerBase;
    Sk::FgChans makeFgChans() const override { return g_fg; }
};
Sk::FgManagerBase* makeFg(QObject* parent)
{
    return new TestFg(parent);
}

// Callbacks append here in the order they run. init() empties it, so a test compares the whole
// list against its own announcements.
QStringList g_log;

// Gives a snapshot in the order clientTexts() lists the messages. Waiting for a later request
// means calling it again, as the waitUntil conditions below do.
QVector<QJsonObject> flannels(const LoopbackSlack& slack, const char* subtype)
{
    QVector<QJsonObject> out;
    for (const QJsonObject& o : slack.clientTexts(QStringLiteral("flannel"))) {
        if (o.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype))
            out.append(o);
    }
    return out;
}

// A message without an ids array yields an empty list rather than an error, so callers compare the
// size or the full list.
QStringList idsOf(const QJsonObject& o)
{
    QStringList out;
    for (const QJsonValue& v : o.value(QStringLiteral("ids")).toArray())
        out << v.toString();
    return out;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs init() and cleanup() around
// each test, so each one starts with a fresh world and session. Timers are fired by hand, which
// lets a test look at the queues and intervals between two firings.
class tst_sk_pacing : public QObject {
    Q_OBJECT

private:
    // Created in init() and deleted in cleanup(). The session pointer s comes from this world and
    // is cleared along with it.
    SkTestWorld* tw = nullptr;
    SkWorld w = 0;
    FullSession* s = nullptr;

private Q_SLOTS:
    void init()
    {
        g_log.clear();
        g_fg.clear();
        // Registered before the world is built, so a manager that starts up with it can already
        // get its foreground from makeFg.
        SkManagerHooks::setFgManagerFactory(makeFg);
        tw = new SkTestWorld;
        QVERIFY(tw->start());
        // The answers are fragments of JSON members. They are in place before the session is
        // added, since its hello may already lead to requests.
        tw->rig.slack.setFlannelAnswer("user_query_request", R"("ok":true,"results":[])");
        tw->rig.slack.setFlannelAnswer("user_counts_request", R"("ok":true,"counts":{"everyone":12})");
        s = tw->addFixtureSession(&w);
        QVERIFY(s);
        QVERIFY(SkTestWorld::waitIdle()); // what the hello asked is answered
    }
    void cleanup()
    {
        // Waiting comes before the delete, because answers still under way hold operation ids. On
        // failure the message gives the number of ids still taken.
        QVERIFY2(SkTestWorld::waitIdle(), qPrintable(QString::number(SkTestWorld::takenOpIds())));
        delete tw;
        tw = nullptr;
        s = nullptr;
        // The hook is global and outlives the world, so it is reset once nothing of this test can
        // call it.
        SkManagerHooks::setFgManagerFactory(nullptr);
    }

    void usersInOneQuery()
    {
        // Held by pointer, each observer keeps its address while the vector grows, and pop_back()
        // really destroys one.
        std::vector<std::unique_ptr<User>> obs;
        for (int i = 0; i < 101; ++i) {
            obs.push_back(std::make_unique<User>());
            obs.back()->setParams(w, SkId::literal(qPrintable(QStringLiteral("UX%1").arg(i))), User::AutoName, 0);
        }
        obs.pop_back(); // gone before the timer fires
        // This firing gathers the 100 observers left, UX0 to UX99, and leaves the query timer
        // running at 250 ms.
        QVERIFY(fire(priv(), priv()->userObsTimer.id()));
        QCOMPARE(s->usersQueryTimer.intervalMs(), 250);
        // Nothing new is unknown: the running throttle ends at its next
        // firing, checked before the event loop runs and could fire it.
        QVERIFY(fire(priv(), priv()->userObsTimer.id()) || !priv()->userObsTimer.isActive());
        QVERIFY(fire(s, s->usersQueryTimer.id()));
        QVERIFY(!s->usersQueryTimer.isActive());
        QVERIFY(tw->rig.waitUntil([&] { return !flannels(tw->rig.slack, "user_query_request").isEmpty(); }));
        // A second query would have time to arrive during this wait, which is what gives the count
        // of one below its meaning.
        QVERIFY(SkTestWorld::waitIdle());
        const auto queries = flannels(tw->rig.slack, "user_query_request");
        QCOMPARE(queries.size(), 1);
        const QStringList ids = idsOf(queries[0]);
        QCOMPARE(ids.size(), 100);
        QVERIFY(ids.contains("UX0") && ids.contains("UX99") && !ids.contains("UX100"));
    }

    void marksCoalesced()
    {
        tw->rig.slack.web.route("POST", "/api/subscriptions.thread.mark", LoopbackSlack::ok());
        tw->rig.slack.web.route("POST", "/api/conversations.mark", LoopbackSlack::ok());
        // A key with a thread stamp means that thread, while an empty SkTs, as for C2 below, means
        // the channel itself. The two kinds go to different web methods.
        const Sk::HistKey thread{id("C1"), ts(100)};
        addMarkConv(s, thread, ts(110));
        addMarkConv(s, {id("C2"), SkTs()}, ts(90));
        // Same key as the first call, so the queued entry rises from 110 to 120 instead of a
        // second one being added. It also keeps its place ahead of C2.
        addMarkConv(s, thread, ts(120));
        addMarkConv(s, thread, ts(105)); // never back
        // One mark per tick, the ticks fired back to back so that the real
        // 250 ms timer never runs in between.
        QCOMPARE(s->markConvTimer.intervalMs(), 250);
        // The queue goes from thread and C2 to C2 alone, then to empty. The timer stays on after
        // the last mark, and the third firing, finding nothing, stops it.
        QVERIFY(fire(s, s->markConvTimer.id()));
        QCOMPARE(int(s->quedMarkConvs.size()), 1);
        QCOMPARE(s->quedMarkConvs.front().key.chan, id("C2"));
        QCOMPARE(s->markConvTimer.intervalMs(), 250);
        QVERIFY(fire(s, s->markConvTimer.id()));
        QVERIFY(s->quedMarkConvs.empty());
        QVERIFY(fire(s, s->markConvTimer.id()));
        QVERIFY(!s->markConvTimer.isActive());
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(tw->rig.slack.calls("subscriptions.thread.mark").size(), 1);
        QCOMPARE(tw->rig.slack.calls("conversations.mark").size(), 1);
        const QByteArray form = LoopbackSlack::formText(tw->rig.slack.calls("subscriptions.thread.mark")[0]);
        // The thread's single request must carry 120: 110 was overtaken while queued and 105 was
        // lower than what was already there.
        QVERIFY2(form.contains(ts(120).toUtf8()) && !form.contains(ts(110).toUtf8()), form.constData());
    }

    void memberCountsOnePerTick()
    {
        Chan g1, c3, c1, plain;
        // C2 is watched for its name alone, so it must not show up among the member count
        // requests.
        plain.setParams(w, id("C2"), Chan::Name);
        g1.setParams(w, id("G1"), Chan::MemberCount);
        c3.setParams(w, id("C3"), Chan::MemberCount);
        c1.setParams(w, id("C1"), Chan::MemberCount);
        QCOMPARE(s->memberCountTimer.intervalMs(), 10);
        // Fired back to back, so the real 10 ms timer never runs in between.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(fire(s, s->memberCountTimer.id()));
            QCOMPARE(s->memberCountTimer.intervalMs(), 10);
            // Each firing adds one channel, so the size goes 1, 2, 3. No answer is handled in
            // between, as the event loop does not run inside the loop.
            QCOMPARE(int(s->quedMemberCounts.size()), i + 1);
        }
        QVERIFY(fire(s, s->memberCountTimer.id()));
        QVERIFY(!s->memberCountTimer.isActive()); // none is missing
        QVERIFY(tw->rig.waitUntil([&] { return flannels(tw->rig.slack, "user_counts_request").size() == 3; }));
        QStringList asked;
        for (const QJsonObject& o : flannels(tw->rig.slack, "user_counts_request"))
            asked << o.value("channel").toString();
        // Channel key order: ids compare as packed numbers, G1 before C3.
        QCOMPARE(asked, (QStringList{"C1", "G1", "C3"}));
    }

    void ownThreadsPaced()
    {
        tw->rig.slack.web.route("POST", "/api/subscriptions.thread.getView", LoopbackSlack::ok(R"("threads":[])"));
        // The hello wished for them; the first fetch may have left already.
        if (s->flag(FullSession::OwnThreadsWanted)) {
            QCOMPARE(s->ownThreadsTimer.intervalMs(), 100);
            QVERIFY(fire(s, s->ownThreadsTimer.id()));
        }
        QVERIFY(tw->rig.waitUntil([&] { return !s->flag(FullSession::OwnThreadsFetching); }));
        const int before = tw->rig.slack.calls("subscriptions.thread.getView").size();
        QCOMPARE(before, 1);

        // Wish and timer are set by hand, and the short interval replaces the longer wait left by
        // the first fetch.
        s->setFlag(FullSession::OwnThreadsWanted, true);
        s->ownThreadsTimer.start(100, s);
        QVERIFY(fire(s, s->ownThreadsTimer.id()));
        QCOMPARE(s->ownThreadsTimer.intervalMs(), 5000);
        QVERIFY(s->flag(FullSession::OwnThreadsFetching));
        // A wish made during a fetch must not start a second one. The total below stays at 2: one
        // call from the hello and one from this test.
        s->setFlag(FullSession::OwnThreadsWanted, true);
        QVERIFY(fire(s, s->ownThreadsTimer.id())); // in flight: nothing
        QVERIFY(tw->rig.waitUntil([&] { return !s->flag(FullSession::OwnThreadsFetching); }));
        QCOMPARE(tw->rig.slack.calls("subscriptions.thread.getView").size(), 2);
        // The answer keeps the next one 5000 ms away.
        QCOMPARE(s->ownThreadsTimer.intervalMs(), 5000);
        QVERIFY(s->ownThreadsTimer.isActive());
    }

    void presenceByFingerprint()
    {
        const auto subs = [this] { return tw->rig.slack.clientTexts(QStringLiteral("presence_sub")); };
        // Subscriptions may have gone out before the test began, so later counts are relative to
        // this one.
        const int before = subs().size();
        // Two observers of the same user must give one id in the message, not two.
        User a, b;
        a.setParams(w, id("U2"), User::Presence, 0);
        b.setParams(w, id("U2"), User::Presence, 0);
        QVERIFY(fire(s, s->presSubTimer.id()));
        QCOMPARE(s->presSubTimer.intervalMs(), 250);
        QVERIFY(tw->rig.waitUntil([&] { return subs().size() == before + 1; }));
        QCOMPARE(idsOf(subs().last()), QStringList{"U2"});
        // Observer a still holds U2, so the set is unchanged and this firing sends nothing. The
        // count of before + 2 at the end relies on that.
        b.setParams(0, SkId(), 0, 0); // the set stays {U2}
        QVERIFY(fire(s, s->presSubTimer.id()));

        // Beyond 500 users nobody is subscribed, and the same set is not
        // offered again; a set that fits again goes out.
        std::vector<std::unique_ptr<User>> many;
        for (int i = 0; i < 501; ++i) {
            many.push_back(std::make_unique<User>());
            many.back()->setParams(w, SkId::literal(qPrintable(QStringLiteral("UP%1").arg(i))), User::Presence, 0);
        }
        // The 501 new users and U2 make 502, over the limit. Setting the wanted flag again with
        // the same set must not send anything either.
        QVERIFY(fire(s, s->presSubTimer.id()));
        s->setFlag(FullSession::PresSubWanted, true);
        QVERIFY(fire(s, s->presSubTimer.id()));
        // Destroys the last two observers. The remaining 499 and U2 make exactly 500, the largest
        // set that is still sent.
        many.resize(499);
        QVERIFY(fire(s, s->presSubTimer.id()));
        QVERIFY(tw->rig.waitUntil([&] { return subs().size() == before + 2; }));
        QCOMPARE(idsOf(subs().last()).size(), 500);
    }

    void foregroundMarkedOnceLoaded()
    {
        // The raw string is split to splice in the stamp, so the page holds one message at
        // ts(300), the stamp the mark must carry later.
        tw->rig.slack.web.route("POST", "/api/conversations.history",
            LoopbackSlack::ok(R"("messages":[{"type":"message","user":"U2","text":"x","ts":")" + ts(300).toUtf8()
                + R"("}],"pin_count":0,"has_more":false)"));
        tw->rig.slack.web.route("POST", "/api/conversations.mark", LoopbackSlack::ok());
        const Sk::HistKey c1{id("C1"), SkTs()};
        s->readInfos[c1].unreadCount = 3;
        Sk::Obs::UnreadCount unread;
        unread.setCallback([](Sk::Obs::UnreadCount* o) { g_log << QString::number(o->unreadCount()); });
        unread.setParams(w, c1.chan, SkTs());
        g_fg = {Sk::FgChan{w, c1}};
        // Makes sure the timer is active before it is fired by hand, without restarting one that
        // already runs.
        priv()->fgChansTimer.startUnlessActive(0, priv());
        QVERIFY(fire(priv(), priv()->fgChansTimer.id()));
        QCOMPARE(s->readInfos[c1].unreadCount, 3u); // its newest page is not here
        QVERIFY(s->quedMarkConvs.empty());

        Sk::HistObs log;
        // Watching the newest page is what makes the next histObsTimer firing request the history.
        // The wait below ends once the answer is stored under c1.
        log.setParams(w, c1.chan, SkTs(), Sk::HistObs::KeepNewest);
        QVERIFY(fire(priv(), priv()->histObsTimer.id()));
        QVERIFY(tw->rig.waitUntil([&] { return s->histDatas.count(c1) != 0; }));
        // The page restarted the foreground refresh; it may have run already.
        priv()->fgChansTimer.startUnlessActive(0, priv());
        QVERIFY(fire(priv(), priv()->fgChansTimer.id()));
        // With the page loaded, the same refresh now clears the count from 3 to 0, announces it
        // once and queues the mark that markConvTimer sends.
        QCOMPARE(s->readInfos[c1].unreadCount, 0u);
        QCOMPARE(g_log, QStringList{"0"});
        QVERIFY(fire(s, s->markConvTimer.id()));
        QVERIFY(tw->rig.waitUntil([&] { return tw->rig.slack.calls("conversations.mark").size() == 1; }));
        const QByteArray form = LoopbackSlack::formText(tw->rig.slack.calls("conversations.mark")[0]);
        QVERIFY2(form.contains("channel=C1") && form.contains(ts(300).toUtf8()), form.constData());
    }

    void unreadAnnouncementsOnChange()
    {
        Sk::Relay::TopLevelUnreads top;
        top.setCallback(
            [](Sk::Relay::TopLevelUnreads*, Sk::Relay::TopLevelUnreads::Props p) { g_log << QString::number(p); });
        top.setParams(w, 3);
        // Written straight into the map, so the timer that compares and announces has to be
        // started by hand after each change.
        s->readInfos[{id("C1"), SkTs()}].unreadCount = 2;
        s->topLevelUnreadsTimer.start(0, s);
        QVERIFY(fire(s, s->topLevelUnreadsTimer.id()));
        s->readInfos[{id("C1"), SkTs()}].mentions = ChanReadInfo::HasPlus; // not announced alone
        s->topLevelUnreadsTimer.start(0, s);
        QVERIFY(fire(s, s->topLevelUnreadsTimer.id()));
        s->subscrThreadsTimer.start(0, s);
        QVERIFY(fire(s, s->subscrThreadsTimer.id())); // no subscribed thread: no change
        // Three firings leave one entry. It is the Props value passed to the callback, not the
        // unread count, which is 2.
        QCOMPARE(g_log, QStringList{"1"});
    }
};

MOX_TEST_GUILESS_MAIN(tst_sk_pacing)

} // namespace
} // namespace tst_sk_pacing

#include "tst_sk_pacing.moc"
