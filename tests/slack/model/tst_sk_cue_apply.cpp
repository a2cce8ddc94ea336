// Change bundles applied to a full session of the fixture workspace: the
// order of a bundle, each response kind's outcome, the events and update
// lists as observers and relays see them, and the mends for failed history
// pages, errored member counts and sends that reached the service after all.
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"
#include "support/WaitUntil.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQueryAnswer.h"
#include "slack/session/SkSessionPend.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWkDb.h"
#include "slack/session/SkWsWorker.h"

#include <sqlite3.h>

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_cue_apply {
namespace {

using namespace SkMngImpl;
using Sk::Cue::RespError;
using Sk::Obs::Chan;
using Sk::Obs::User;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}
// Wraps a bare number as a timestamp. The tests use small values such as 5 or 100 because only
// their order relative to each other matters there.
SkTs ts(quint64 v)
{
    return SkTs(v);
}

// What was called, in order.
QStringList g_log;

// One bundle built from parts that live as long as the builder.
struct BundleOf {
    QVector<Sk::Cue::TeamUpdated> teams;
    QVector<Sk::Cue::UserUpdated> users;
    QVector<Sk::Cue::ChanUpdated> chans;
    // Events and responses are held by address, so whatever is appended must stay alive until
    // cue() has returned. That is why the tests keep them as named locals.
    QVector<const Sk::Cue::Event*> events;
    QVector<const Sk::Cue::Resp*> resps;

    // Call this after the last append. The slices are made from the vectors as they stand now, and
    // an append that reallocates would move the elements.
    Sk::Cue::Bundle bundle() const
    {
        Sk::Cue::Bundle b;
        b.teams = Sk::Slice<Sk::Cue::TeamUpdated>::of(teams);
        b.users = Sk::Slice<Sk::Cue::UserUpdated>::of(users);
        b.chans = Sk::Slice<Sk::Cue::ChanUpdated>::of(chans);
        b.events = Sk::Slice<const Sk::Cue::Event*>::of(events);
        b.resps = Sk::Slice<const Sk::Cue::Resp*>::of(resps);
        return b;
    }
};

// Passing a temporary is fine: it lives until the end of the caller's full expression, so the
// stored address stays valid for the whole cue() call.
void cueOne(FullSession* s, const Sk::Cue::Event& e)
{
    BundleOf b;
    b.events.append(&e);
    s->cue(b.bundle());
}
void cueOne(FullSession* s, const Sk::Cue::Resp& r)
{
    BundleOf b;
    b.resps.append(&r);
    s->cue(b.bundle());
}

// With the defaults this is a plain message in the channel itself. An empty thread timestamp means
// it belongs to no thread.
Sk::Cue::MsgEvent message(SkId chan, SkId user, SkTs at, SkTs thread = SkTs(), bool listed = true)
{
    Sk::Cue::MsgEvent m;
    m.chan = chan;
    m.user = user;
    m.ts = at;
    m.threadTs = thread;
    m.listedInChan = listed;
    return m;
}

// A test query kind: records the handle's state when called back.
struct FakeQuery : SkQueryImpl::QueryBase {
    // Holds the id while the query waits. The settle hook zeroes it, so the value logged by the
    // result hook shows whether settle ran first.
    Sk::OpId op = 0;
    SkId chan;
    QStringList calls;
};
// The same number has to be used when the hooks are registered and when a WaitingQuery is filled
// in, since it ties the waiting entry to these hooks.
constexpr SkQueryImpl::QueryType kFakeKind = 1;

// Installs three hooks that make the dispatch order visible. Settle changes the handle silently,
// while result and error append a line to the query's calls, so a test can check both what was
// called and what state the query was in at that moment.
void registerFakeKind()
{
    SkQueryImpl::QueryKindOps ops;
    // The untyped handle is taken as a QueryBase address first and then cast down to FakeQuery.
    // Casting straight to FakeQuery would be wrong if the base did not sit at the start of the
    // object.
    ops.settle = [](void* h, const Sk::Cue::Resp& r) {
        auto* q = static_cast<FakeQuery*>(static_cast<SkQueryImpl::QueryBase*>(h));
        // The downcast of the response depends on this type check, as the chan field is read from
        // the OpenConvUsers class.
        if (r.type == Sk::Cue::RespType::OpenConvUsers)
            q->chan = static_cast<const Sk::Cue::OpenConvUsers&>(r).chan;
        q->op = 0;
    };
    // Logs "result op=0 waiting=0" when settle has already cleared the id and the entry has
    // already left waitingQueries. Any other order shows up as a nonzero op or waiting=1.
    ops.result = [](void* h, const Sk::Cue::Resp& r) {
        auto* q = static_cast<FakeQuery*>(static_cast<SkQueryImpl::QueryBase*>(h));
        const bool stillWaiting = g_managerPriv->waitingQueries.count(r.opId) != 0;
        q->calls.append(QStringLiteral("result op=%1 waiting=%2").arg(q->op).arg(stillWaiting));
    };
    // Logs just the code handed to the query. The cleared op is checked separately by the test
    // after the cue.
    ops.error = [](void* h, int code) {
        static_cast<FakeQuery*>(static_cast<SkQueryImpl::QueryBase*>(h))
            ->calls.append(QStringLiteral("error %1").arg(code));
    };
    SkQueryImpl::setQueryKindOps(kFakeKind, ops);
}

// Puts the query on the manager's waiting list under a fresh id and returns that id for the
// response. The query is stored by address, so it must outlive its entry.
Sk::OpId waitFor(FullSession* s, FakeQuery* q)
{
    q->op = newOpId(UsesGM(), s);
    g_managerPriv->waitingQueries[q->op] = SkQueryImpl::WaitingQuery{kFakeKind, q, s->sessId};
    return q->op;
}

// Logs the first letter of the channel id and the changed property bits, so a Name change of C2
// reads "chan C 2". C1 and C2 look alike here; tests tell them apart by the property each observer
// asked for.
void onChan(Chan* o, Chan::Props p)
{
    g_log << QStringLiteral("chan %1 %2").arg(o->chan().leadingChar()).arg(p);
}
// Logs whether an avatar image is present and leaves out the property bits, so a name change and
// an avatar change give the same line.
void onUser(User* o, User::Props, bool)
{
    g_log << QStringLiteral("user %1").arg(o->avatar().isNull() ? "null" : "image");
}
void onTeam(Sk::Obs::Team*, Sk::Obs::Team::Props p, bool)
{
    g_log << QStringLiteral("team %1").arg(p);
}
// Logs the count as the observer sees it during the callback. A line can therefore repeat an
// unchanged number, which shows that a notification went out without a change.
void onUnread(Sk::Obs::UnreadCount* o)
{
    g_log << QStringLiteral("unread %1").arg(o->unreadCount());
}
void onCue(Sk::Relay::WorldCue*, const Sk::Cue::Bundle&)
{
    g_log << QStringLiteral("cue");
}
void onChansList(Sk::Relay::ChansListChg*)
{
    g_log << QStringLiteral("chans list");
}

} // namespace

// Each test, and each row of a data-driven one, gets its own world from init() and loses it in
// cleanup(). Tests write straight into the session's lists and maps to set up a state, cue one
// bundle, then compare the session, the observers and g_log.
class tst_sk_cue_apply : public QObject {
    Q_OBJECT

private:
    // Owned by the test object. The session pointer below is looked up from this world rather than
    // owned, so both are cleared together.
    SkTestWorld* tw = nullptr;
    SkWorld w = 0;
    FullSession* s = nullptr;

private Q_SLOTS:
    void init()
    {
        // The log is global and outlives a test, so lines left by the previous one would break the
        // exact comparisons.
        g_log.clear();
        tw = new SkTestWorld;
        QVERIFY(tw->start());
        w = tw->addFixtureWorld();
        QVERIFY(w);
        s = getSessionForWorld(w);
        QVERIFY(s && s->cache);
        registerFakeKind();
        // What the hello scheduled is of no interest here.
        s->topLevelUnreadsTimer.stop();
        s->memberCountTimer.stop();
        // This timer belongs to the manager. It has to be idle before a test starts, because
        // historyPages() reads isActive() as proof that the page itself started it.
        g_managerPriv->histObsTimer.stop();
    }
    void cleanup()
    {
        delete tw;
        tw = nullptr;
        s = nullptr;
    }

    // Cues one bundle with something of every kind and reads the order of work from the log. The
    // observers are spread over different objects and properties, so most lines can be traced to
    // one part of the bundle.
    void bundleOrderAndIdsFreed()
    {
        Sk::Obs::Team team;
        team.setCallback(onTeam);
        team.setParams(w, id("T1"), 1, 0);
        Chan chan;
        chan.setCallback(onChan);
        chan.setParams(w, id("C2"), Chan::Name);
        User user;
        user.setCallback(onUser);
        user.setParams(w, id("U2"), User::AutoName, 0);
        Sk::Obs::UnreadCount unread;
        unread.setCallback(onUnread);
        unread.setParams(w, id("C1"), SkTs());
        Sk::Obs::Chan pins;
        pins.setCallback(onChan);
        pins.setParams(w, id("C1"), Chan::PinCount);
        Sk::Relay::WorldCue cue;
        cue.set(w, onCue);

        const Sk::OpId a = newOpId(UsesGM(), s);
        const Sk::OpId b = newOpId(UsesGM(), s);
        Sk::Cue::MsgEvent msg = message(id("C1"), id("U2"), ts(100));
        Sk::Cue::PinEvent pin;
        pin.chan = id("C1");
        pin.pinCount = 3;
        Sk::Cue::EditMsg edit(RespError::None, a);
        QVector<Sk::Cue::ChanReadInfo> states{{id("C2"), ts(5), ts(4), 1, true}};
        // The read states carry an entry for C2 as well as an error. With one good and one failed
        // response in the bundle, the test covers the release of ids on both paths.
        Sk::Cue::FetchReadStates read(RespError::TimedOut, b);
        read.chans = Sk::Slice<Sk::Cue::ChanReadInfo>::of(states);

        BundleOf bundle;
        bundle.teams.append({id("T1")});
        bundle.users.append({id("U2"), 1});
        bundle.chans.append({id("C2"), Sk::ChanType::Normal});
        bundle.events << &msg << &pin;
        bundle.resps << &edit << &read;
        s->cue(bundle.bundle());

        // Teams come first, then channels, then users, although the builder lists users before
        // channels. Events follow in the order they were appended, with the pin count as 2048, and
        // the bundle relay is told last, when the observers have already been called.
        QCOMPARE(g_log, QStringList({"team 1", "chan C 2", "user null", "unread 1", "chan C 2048", "unread 1", "cue"}));
        // Both ids are given back once the bundle is applied, whether the response succeeded (a)
        // or timed out (b).
        QVERIFY(!g_managerPriv->opIds.isValidId(a));
        QVERIFY(!g_managerPriv->opIds.isValidId(b));
    }

    // Follows two pending sends through a failure and then a success, and ends with a response
    // that matches neither.
    void sendOutcomes()
    {
        const Sk::OpId op = newOpId(UsesGM(), s);
        PendMsg p;
        p.opId = op;
        p.chan = id("C1");
        p.text = QStringLiteral("hi");
        s->pendMsgs = {p, p};
        // Both records were copied from p and share its id. The second needs its own, so that each
        // response picks out one record.
        s->pendMsgs[1].opId = newOpId(UsesGM(), s);

        cueOne(s, Sk::Cue::SendMsg(RespError::ConnectionOffline, s->pendMsgs[1].opId));
        QCOMPARE(int(s->pendMsgs.size()), 2);
        // A failed send keeps its record so that the text is not lost. The id is zeroed because
        // the operation is over, and the Failed flag marks the record instead.
        QCOMPARE(s->pendMsgs[1].opId, 0u);
        QVERIFY(s->pendMsgs[1].flags & PendMsg::Failed);

        // A success removes the record that holds this id. The list shrinks from two to one, and
        // the earlier failure is now at index 0.
        cueOne(s, Sk::Cue::SendMsg(RespError::None, op));
        QCOMPARE(int(s->pendMsgs.size()), 1);
        QVERIFY(s->pendMsgs[0].flags & PendMsg::Failed); // the later record moved up

        // Has to be registered before the cue that prints the line. QtTest also fails the test if
        // the expected message does not arrive, so this checks the unmatched path as well as
        // silencing it.
        QTest::ignoreMessage(QtDebugMsg,
            "received send msg response from session but couldn't find associated pend msg data");
        cueOne(s, Sk::Cue::SendMsg(RespError::None, newOpId(UsesGM(), s)));
        QCOMPARE(int(s->pendMsgs.size()), 1);
    }

    // The failed column lists the users the cache ends up marking as Failed, and fallbackFor those
    // asked about again in a new query. On a timeout the two ids part ways: U123 gets a fallback
    // query while B456 is failed at once. An offline error, or an error on the fallback itself,
    // fails both and starts nothing new.
    void userInfoOutcomes_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QStringList>("fallbackFor");
        QTest::newRow("timed out") << false << 6 << QStringList{"B456"} << QStringList{"U123"};
        QTest::newRow("offline") << false << 2 << QStringList{"U123", "B456"} << QStringList();
        QTest::newRow("fallback, none missing") << true << 0 << QStringList() << QStringList();
        QTest::newRow("fallback failed") << true << 4 << QStringList{"U123", "B456"} << QStringList();
    }
    void userInfoOutcomes()
    {
        QFETCH(bool, fallback);
        QFETCH(int, error);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, fallbackFor);
        const QVector<SkId> asked{id("U123"), id("B456")};
        const Sk::OpId op = newOpId(UsesGM(), s);
        // The response carries just the operation id here, so the users it concerns have to come
        // from this waiting entry.
        s->userInfoWaitings = {{op, asked}};
        if (fallback)
            cueOne(s, Sk::Cue::UserInfoQueryFallback(RespError(error), op));
        else
            cueOne(s, Sk::Cue::UserInfoQuery(RespError(error), op));

        QStringList gotFailed;
        for (const char* u : {"U123", "B456"}) {
            if (s->cache->userQueryState(id(u)) == SkCache::Failed)
                gotFailed << u;
        }
        QCOMPARE(gotFailed, failed);
        QStringList sent;
        // The answered entry should be gone, so what remains is a follow-up query with a live id
        // of its own. In rows without a fallback the loop leaves the sent list empty.
        for (const UserInfoQueryWaiting& q : qAsConst(s->userInfoWaitings)) {
            QVERIFY(g_managerPriv->opIds.isValidId(q.opId));
            for (SkId u : q.users)
                sent << u.toString();
        }
        QCOMPARE(sent, fallbackFor);
        if (!fallbackFor.isEmpty()) {
            // The request reaches the mock service asynchronously, so the test waits for the first
            // call and then checks that there is exactly one.
            QVERIFY(moxWaitUntil([this] { return !tw->rig.slack.calls("users.info").isEmpty(); }));
            QCOMPARE(tw->rig.slack.calls("users.info").size(), 1);
        }
    }

    // The known column says whether the response carries the id of the recorded fetch; first, last
    // and flags describe the history expected afterwards.
    void historyPages_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("error");
        QTest::addColumn<quint64>("oldest");
        QTest::addColumn<bool>("more");
        QTest::addColumn<quint64>("first");
        QTest::addColumn<quint64>("last");
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("recorded");
        // A page (5, 9); the fetch's latest bound is 0 and its limit 200.
        QTest::newRow("unknown op") << false << 0 << quint64(0) << false << quint64(5) << quint64(9) << 0 << false;
        // With no older bound the stored range is the page's own, 5 to 9, and the flags come out
        // as 3. In the next row MoreAvailable is set and the flags drop to 1, so the bit worth 2
        // depends on there being nothing older to fetch.
        QTest::newRow("newest, complete") << true << 0 << quint64(0) << false << quint64(5) << quint64(9) << 3 << true;
        QTest::newRow("newest, more") << true << 0 << quint64(0) << true << quint64(5) << quint64(9) << 1 << true;
        // The fetch asked for everything after 3, so the stored range reaches down to that bound:
        // 3 to 9 instead of 5 to 9. The flags are 0 here.
        QTest::newRow("older bound") << true << 0 << quint64(3) << true << quint64(3) << quint64(9) << 0 << true;
        QTest::newRow("timed out") << true << 6 << quint64(0) << false << quint64(0) << quint64(0) << 0 << false;
        QTest::newRow("offline") << true << 2 << quint64(0) << false << quint64(0) << quint64(0) << 0 << false;
    }
    void historyPages()
    {
        QFETCH(bool, known);
        QFETCH(int, error);
        QFETCH(quint64, oldest);
        QFETCH(bool, more);
        QFETCH(quint64, first);
        QFETCH(quint64, last);
        QFETCH(int, flags);
        QFETCH(bool, recorded);
        HistFetch f;
        f.opId = newOpId(UsesGM(), s);
        f.chan = id("C1");
        f.oldest = ts(oldest);
        f.limit = 200;
        s->histFetches = {f};
        // For the unknown row a fresh id is used, which is valid but belongs to no fetch. The page
        // must then be dropped and the recorded fetch left alone.
        Sk::Cue::FetchChanHist r(RespError(error), known ? f.opId : newOpId(UsesGM(), s));
        r.range = {ts(5), ts(9)};
        r.flags = more ? Sk::Cue::FetchChanHist::MoreAvailable : 0;
        cueOne(s, r);

        const Sk::HistKey key{id("C1"), SkTs()};
        QCOMPARE(s->histDatas.count(key) != 0, recorded);
        // An answered fetch leaves the list on success and on error alike; if it stayed after an
        // error, the page would still look as if it were on its way.
        QCOMPARE(s->histFetches.empty(), known);
        // The map is read with at() below, which throws on a missing key, so the lookup is limited
        // to rows that expect a record.
        if (recorded) {
            const ChanHistData& d = *s->histDatas.at(key);
            QCOMPARE(int(d.flags), flags);
            QCOMPARE(d.ranges.size(), 1);
            QCOMPARE(d.ranges.at(0), (Sk::TsRange{ts(first), ts(last)}));
        }
        // Recorded or failed, the page is wished for again by the history observers.
        QCOMPARE(g_managerPriv->histObsTimer.isActive(), known);
        QCOMPARE(g_managerPriv->histObsTimer.intervalMs(), 0);
    }

    // A history page can carry the channel's pin count along with its messages. The PinCountKnown
    // flag says that the field is filled, and the observer gets the new value, 7, in a single
    // callback.
    void pinCountWithPage()
    {
        Chan pins;
        pins.setCallback(onChan);
        pins.setParams(w, id("C1"), Chan::PinCount);
        HistFetch f;
        f.opId = newOpId(UsesGM(), s);
        f.chan = id("C1");
        f.limit = 50;
        s->histFetches = {f};
        Sk::Cue::FetchChanHist r(RespError::None, f.opId);
        r.flags = Sk::Cue::FetchChanHist::PinCountKnown;
        r.pinCount = 7;
        cueOne(s, r);
        QCOMPARE(pins.pinCount(), 7u);
        QCOMPARE(g_log, QStringList({"chan C 2048"}));
    }

    // Covers an empty answer and then three channels in different situations: C1 on screen, C2
    // unknown so far, and C3 with a count already kept by the session.
    void readStates()
    {
        cueOne(s, Sk::Cue::FetchReadStates(RespError::None, newOpId(UsesGM(), s)));
        QVERIFY(s->readInfos.empty());
        // An answer with no channels records nothing, so there is no reason to schedule an update
        // of the unread totals.
        QVERIFY(!s->topLevelUnreadsTimer.isActive());

        s->fgKeys.append({id("C1"), SkTs()});
        s->readInfos[{id("C3"), SkTs()}] = ChanReadInfo{ts(1), 9, 9};
        const QVector<Sk::Cue::ChanReadInfo> states{{id("C1"), ts(9), ts(5), 2, true},
            {id("C2"), ts(9), ts(5), 2, true}, {id("C3"), ts(9), ts(5), 2, true}};
        Sk::Cue::FetchReadStates r(RespError::None, newOpId(UsesGM(), s));
        r.chans = Sk::Slice<Sk::Cue::ChanReadInfo>::of(states);
        cueOne(s, r);
        const ChanReadInfo fg = s->readInfos.at({id("C1"), SkTs()});
        // C1 is among the foreground keys, so it counts as read even though the server reports it
        // unread with 2 mentions.
        QCOMPARE(fg.unreadCount, 0u);
        QCOMPARE(fg.mentions, 0u);
        const ChanReadInfo other = s->readInfos.at({id("C2"), SkTs()});
        // For C2 the response gives no exact number of unread messages. It becomes one unread with
        // the plus mark, next to the 2 mentions reported.
        QCOMPARE(other.unreadCount, 1u);
        QCOMPARE(other.mentionCount(), 2u);
        QVERIFY(other.hasPlus());
        QCOMPARE(s->readInfos.at({id("C3"), SkTs()}).unreadCount, 9u); // kept
        QVERIFY(s->topLevelUnreadsTimer.isActive());
    }

    // Checks that a read mark moves forward and not back, first for a channel and then for a
    // thread.
    void marks()
    {
        Sk::Obs::UnreadCount unread;
        unread.setCallback(onUnread);
        unread.setParams(w, id("C1"), SkTs());
        const Sk::HistKey chan{id("C1"), SkTs()};
        s->readInfos[chan] = ChanReadInfo{ts(50), 4, 1};
        Sk::Cue::ChanMarkedEvent older;
        older.chan = id("C1");
        // The mark at 40 lies before the stored position of 50. It must be ignored, leaving the
        // count at 4 and the observer silent; otherwise messages already read would turn unread
        // again.
        older.lastRead = ts(40);
        cueOne(s, older);
        QCOMPARE(s->readInfos.at(chan).unreadCount, 4u);
        QVERIFY(g_log.isEmpty());

        const Sk::HistKey thread{id("C1"), ts(10)};
        // The mentions field packs the number and the HasPlus bit together, so this entry means 3
        // unread, 2 mentions and more than is known.
        s->readInfos[thread] = ChanReadInfo{ts(20), 3, 2 | ChanReadInfo::HasPlus};
        // The pointer is handed to the session's map and the test does not delete it.
        auto* hist = new ChanHistData;
        hist->flags = ChanHistData::Live;
        hist->ranges.add({ts(10), ts(30)});
        s->histDatas[thread] = hist;
        Sk::Cue::ThreadMarkedEvent marked;
        marked.chan = id("C1");
        marked.threadTs = ts(10);
        marked.lastRead = ts(30);
        cueOne(s, marked);
        const ChanReadInfo t = s->readInfos.at(thread);
        // The live history spans 10 to 30 and the mark is at 30, so nothing after it is unread and
        // the count drops from 3 to 0. The plus bit is cleared while the 2 mentions stay, which is
        // why the whole field equals 2.
        QCOMPARE(t.lastRead, ts(30));
        QCOMPARE(t.unreadCount, 0u);
        QCOMPARE(t.mentions, 2u);
        QVERIFY(s->subscrThreadsTimer.isActive());
    }

    void messages()
    {
        Sk::Obs::UnreadCount unread;
        unread.setCallback(onUnread);
        // Watches C2, so the message in C1 below adds nothing to the log.
        unread.setParams(w, id("C2"), SkTs());

        // On screen: a mark is queued, nothing is counted.
        s->fgKeys.append({id("C1"), SkTs()});
        cueOne(s, message(id("C1"), id("U2"), ts(70)));
        QCOMPARE(s->readInfos.at({id("C1"), SkTs()}).unreadCount, 0u);
        QCOMPARE(int(s->quedMarkConvs.size()), 1);
        QCOMPARE(s->quedMarkConvs[0].ts, ts(70));
        QCOMPARE(s->markConvTimer.intervalMs(), 250);

        // Joins and leaves that do not count still tell the counters.
        g_managerPriv->joinLeaveCounts = false;
        Sk::Cue::MsgEvent join = message(id("C2"), id("U2"), ts(71));
        join.subtype = 3;
        cueOne(s, join);
        QCOMPARE(s->readInfos.at({id("C2"), SkTs()}).unreadCount, 0u);
        // The count stays at 0 and the observer is still called, which leaves one "unread 0" line.
        QCOMPARE(g_log, QStringList({"unread 0"}));
        QVERIFY(s->topLevelUnreadsTimer.isActive());
        g_managerPriv->joinLeaveCounts = true;
        cueOne(s, message(id("C2"), id("U2"), ts(72)));
        QCOMPARE(s->readInfos.at({id("C2"), SkTs()}).unreadCount, 1u);

        // Each message in an unknown direct conversation asks to open it.
        Sk::Cue::MsgEvent d1 = message(id("D9"), id("U2"), ts(80));
        Sk::Cue::MsgEvent d2 = message(id("D9"), id("U2"), ts(81));
        BundleOf b;
        b.events << &d1 << &d2;
        s->cue(b.bundle());
        // Both messages came in one bundle, yet each sends its own request. Waiting for at least
        // two and then comparing with exactly two also catches a third that has already arrived.
        QVERIFY(moxWaitUntil([this] { return tw->rig.slack.calls("conversations.open").size() >= 2; }));
        QCOMPARE(tw->rig.slack.calls("conversations.open").size(), 2);
    }

    // Shows a live history being extended by a new message, then history being dropped when the
    // channel is joined.
    void liveHistoryGrows()
    {
        const Sk::HistKey key{id("C1"), SkTs()};
        auto* hist = new ChanHistData;
        hist->flags = ChanHistData::Live;
        hist->ranges.add({ts(10), ts(30)});
        s->histDatas[key] = hist;
        cueOne(s, message(id("C1"), id("U2"), ts(40)));
        // The message at 40 is newer than the end of the live range, so 10 to 30 grows to 10 to 40
        // instead of starting a second range.
        QCOMPARE(s->histDatas.at(key)->ranges.at(0), (Sk::TsRange{ts(10), ts(40)}));

        Sk::Cue::ChanJoinedEvent joined;
        joined.chan = id("C1");
        // Adds a thread of C1 and the history of C2. Joining C1 must drop both the channel's
        // history and the thread's, taking the map from three entries to one.
        s->histDatas[{id("C1"), ts(10)}] = new ChanHistData;
        s->histDatas[{id("C2"), SkTs()}] = new ChanHistData;
        cueOne(s, joined);
        QCOMPARE(int(s->histDatas.size()), 1); // C2's stays
        QVERIFY(g_managerPriv->histObsTimer.isActive());
        QVERIFY(s->chansListChgTimer.isActive());
    }

    // Checks that each channel update is reported as it comes, and that an observer of a direct
    // conversation keeps its name builder across updates.
    void chanUpdates()
    {
        Chan count;
        count.setCallback(onChan);
        count.setParams(w, id("C1"), Chan::MemberCount);
        Chan direct;
        direct.setCallback(onChan);
        direct.setParams(w, id("D1"), Chan::Name);
        QVERIFY(direct.multiName());
        // The address is kept to prove later that the same builder is still in use, not a new one
        // with equal contents.
        const SkRelayImpl::ChanMultiNameObs* builder = direct.multiName();
        QCOMPARE(builder->oneUserId(), id("U2"));

        BundleOf b;
        b.chans << Sk::Cue::ChanUpdated{id("C1"), Sk::ChanType::Normal}
                << Sk::Cue::ChanUpdated{id("D1"), Sk::ChanType::Direct}
                << Sk::Cue::ChanUpdated{id("C1"), Sk::ChanType::Normal};
        s->cue(b.bundle());
        // C1 is listed twice and is reported twice, in list order with D1 between; repeated
        // updates are not merged. The member count shows as 64 and the name as 2.
        QCOMPARE(g_log, QStringList({"chan C 64", "chan D 2", "chan C 64"}));
        QCOMPARE(direct.multiName(), builder);
        QCOMPARE(builder->oneUserId(), id("U2"));

        // The partner changes: the builder's one user is re-aimed, not rebuilt.
        const QByteArray sql = "update channel_direct set user_id = " + QByteArray::number(qint64(id("U3").id))
            + " where id = " + QByteArray::number(qint64(id("D1").id));
        int rc = -1;
        // The statement runs through the worker, which holds the database connection. The lambda
        // writes to a local by reference, and rc starts at -1 so that the check below fails if the
        // statement did not run.
        SkSessionTestSeam::runOnWorker(s->sess, [&](SkWsWorker* wk) {
            rc = sqlite3_exec(wk->db().connRef().conn(), sql.constData(), nullptr, nullptr, nullptr);
        });
        QCOMPARE(rc, SQLITE_OK);
        // The row is changed before this cue, so the observer finds U3 when the update for D1
        // makes it look again.
        BundleOf again;
        again.chans << Sk::Cue::ChanUpdated{id("D1"), Sk::ChanType::Direct};
        s->cue(again.bundle());
        QCOMPARE(direct.multiName(), builder);
        QCOMPARE(builder->count(), 1);
        QCOMPARE(builder->oneUserId(), id("U3"));
    }

    // Both observers ask for no properties, just an image of size 32. The team without an icon
    // stays silent, while the user is reported once with a null image.
    void teamAndAvatarCallbacks()
    {
        // T9 has no icon URL; U5 was never described, so it has no avatar hash.
        Sk::Obs::Team team;
        team.setCallback(onTeam);
        team.setParams(w, id("T9"), 0, 32);
        User user;
        user.setCallback(onUser);
        user.setParams(w, id("U5"), 0, 32);
        BundleOf b;
        b.teams << Sk::Cue::TeamUpdated{id("T9")};
        b.users << Sk::Cue::UserUpdated{id("U5"), 1};
        s->cue(b.bundle());
        QCOMPARE(g_log, QStringList({"user null"}));
    }

    // The same user is updated twice in one bundle, but the signal waits behind a 10 ms timer.
    // Firing that timer by hand gives one signal without a real delay, and it must not stay active
    // afterwards.
    void ownUserNameOncePerBundle()
    {
        QSignalSpy names(tw->manager(), &SkManager::sessUserNameMaybeChanged);
        BundleOf b;
        b.users << Sk::Cue::UserUpdated{id("U1"), 1} << Sk::Cue::UserUpdated{id("U1"), 1};
        s->cue(b.bundle());
        QCOMPARE(s->ownUserNameTimer.intervalMs(), 10);
        QVERIFY(fire(s, s->ownUserNameTimer.id()));
        QCOMPARE(names.size(), 1);
        QVERIFY(!s->ownUserNameTimer.isActive());
    }

    void mutedChannels()
    {
        Chan muted;
        muted.setCallback(onChan);
        muted.setParams(w, id("C3"), Chan::Muted);
        QVERIFY(muted.isMuted());
        Sk::Cue::MutedChansChangedEvent same;
        // Sends back the list the cache already holds. With no difference there is nothing to
        // report, so the log must stay empty.
        same.chans = s->cache->hack_mutedChans();
        cueOne(s, same);
        QVERIFY(g_log.isEmpty());

        // An empty list means that no channel is muted. C3 was muted before, so its observer gets
        // the 512 bit and now reads as not muted.
        Sk::Cue::MutedChansChangedEvent none;
        cueOne(s, none);
        QCOMPARE(g_log, QStringList({"chan C 512"}));
        QVERIFY(!muted.isMuted());
    }

    // Follows the member count through the session's own join, another member's join, a failed
    // count query and an answered one.
    void ownJoinAndCounts()
    {
        Sk::Cue::MemberJoinedLeftChanEvent joined;
        joined.chan = id("C2");
        joined.user = id("U1");
        joined.joined = true;
        s->cache->setChanUserCount(id("C2"), 5);
        cueOne(s, joined);
        // After the own join the stored 5 is discarded, not raised to 6, and a new count is
        // scheduled 10 ms later.
        QCOMPARE(s->cache->chanUserCount(id("C2")), SkCache::NoCount);
        QVERIFY(s->memberCountTimer.isActive());
        QCOMPARE(s->memberCountTimer.intervalMs(), 10);

        // Another member: the known count moves.
        Chan count;
        count.setCallback(onChan);
        // Two properties are watched, but the log below shows 64 alone: the callback names what
        // changed, not everything that was asked for.
        count.setParams(w, id("C1"), Chan::Type | Chan::MemberCount);
        s->cache->setChanUserCount(id("C1"), 5);
        joined.chan = id("C1");
        joined.user = id("U2");
        cueOne(s, joined);
        QCOMPARE(count.memberCount(), 6u);
        QCOMPARE(g_log, QStringList({"chan C 64"}));

        // An errored count stays queued until the server state is reset.
        const Sk::OpId op = newOpId(UsesGM(), s);
        s->quedMemberCounts = {{op, id("C2")}};
        Sk::Cue::ChanUserCountQuery failed(RespError::TimedOut, op);
        failed.chan = id("C2");
        cueOne(s, failed);
        QCOMPARE(int(s->quedMemberCounts.size()), 1);
        s->dataInterrupted();
        QVERIFY(s->quedMemberCounts.empty());

        const Sk::OpId ok = newOpId(UsesGM(), s);
        s->quedMemberCounts = {{ok, id("C1")}};
        Sk::Cue::ChanUserCountQuery answered(RespError::None, ok);
        answered.chan = id("C1");
        answered.count = 12;
        cueOne(s, answered);
        QVERIFY(s->quedMemberCounts.empty());
        // The server's answer replaces the value worked out from joins, so 6 becomes 12.
        QCOMPARE(count.memberCount(), 12u);
    }

    // The same notification is sent twice. For C1, which is on screen, it is dropped; for a thread
    // in C2 it becomes an item that keeps the channel and thread it came from.
    void desktopNotifications()
    {
        s->fgKeys.append({id("C1"), SkTs()});
        Sk::Cue::DeskNotifEvent n;
        n.title = QStringLiteral("Acme");
        n.subtitle = QStringLiteral("bob");
        n.content = QStringLiteral("hello");
        n.chan = id("C1");
        cueOne(s, n);
        QVERIFY(g_managerPriv->notifItems.isEmpty());
        n.chan = id("C2");
        n.threadTs = ts(4);
        cueOne(s, n);
        QCOMPARE(g_managerPriv->notifItems.size(), 1);
        const Sk::TextNotifBase* item = g_managerPriv->notifItems[0];
        // The title goes in square brackets and the subtitle in angle brackets, followed by the
        // content.
        QCOMPARE(item->text(), QStringLiteral("[Acme] <bob> hello"));
        QCOMPARE(item->chan(), id("C2"));
        QCOMPARE(item->thread(), ts(4));
        QVERIFY(item->isDismissable() && item->isEnabled());
    }

    // The error numbers on the left are not the codes the query receives. In the option and
    // suggestion rows 1 becomes 0, 2 becomes 1, 5 becomes 2, 3 stays 3 and 6 becomes 4. The other
    // rows that report an error turn 4 into 2.
    void waitingQueries_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("calls");
        const QStringList result{"result op=0 waiting=0"};
        QTest::newRow("attach options ok") << 36 << 0 << result;
        QTest::newRow("attach options rejected") << 36 << 5 << QStringList{"error 2"};
        QTest::newRow("suggests unknown error") << 39 << 1 << QStringList{"error 0"};
        QTest::newRow("block options offline") << 40 << 2 << QStringList{"error 1"};
        QTest::newRow("block options invalid") << 40 << 3 << QStringList{"error 3"};
        QTest::newRow("block options timed out") << 40 << 6 << QStringList{"error 4"};
        // For user names, as for opening a conversation in the last row, a failed response still
        // goes to the result hook, so a caller of these kinds cannot rely on the error hook.
        QTest::newRow("user names, error") << 11 << 4 << result;
        QTest::newRow("files, error") << 23 << 4 << QStringList{"error 2"};
        QTest::newRow("file delete ok") << 5 << 0 << result;
        QTest::newRow("file delete, error") << 5 << 4 << QStringList{"error 2"};
        QTest::newRow("search ok") << 44 << 0 << result;
        QTest::newRow("search, error") << 44 << 4 << QStringList{"error 2"};
        QTest::newRow("open conversation, error") << 30 << 2 << result;
    }
    void waitingQueries()
    {
        QFETCH(int, type);
        QFETCH(int, error);
        QFETCH(QStringList, calls);
        FakeQuery q;
        const Sk::OpId op = waitFor(s, &q);
        // Only the type and error matter for these kinds, apart from the opened channel.
        Sk::Cue::OpenConvUsers r(RespError(error), op);
        r.type = Sk::Cue::RespType(type);
        r.chan = id("D5");
        cueOne(s, r);
        QCOMPARE(q.calls, calls);
        // Whichever hook was called, the query must end settled, off the waiting list and with its
        // id freed.
        QCOMPARE(q.op, 0u);
        QVERIFY(g_managerPriv->waitingQueries.empty());
        QVERIFY(!g_managerPriv->opIds.isValidId(op));
        if (type == 30)
            QCOMPARE(q.chan, id("D5"));
    }

    // The list-changed relay is called at once only if a query was waiting for the fetch.
    // Otherwise the news is left to the timer that is already running.
    void chansListOnlyWhenWaiting()
    {
        Sk::Relay::ChansListChg rel;
        rel.set(w, onChansList);
        s->chansListChgTimer.start(0, s);
        cueOne(s, Sk::Cue::FetchChansList(RespError::None, newOpId(UsesGM(), s)));
        QVERIFY(g_log.isEmpty());
        QVERIFY(s->chansListChgTimer.isActive());

        FakeQuery q;
        // The argument is evaluated before the call, so the query is on the waiting list by the
        // time its response is cued.
        cueOne(s, Sk::Cue::FetchChansList(RespError::None, waitFor(s, &q)));
        QCOMPARE(g_log, QStringList({"chans list"}));
        // The relay has just been called directly, so the pending timer is stopped; left running,
        // it would report the same change again.
        QVERIFY(!s->chansListChgTimer.isActive());
    }

    // A send marked as failed may have reached the service after all. These rows say when a
    // message seen later proves it, and which pending texts are left.
    void deliveredSendIsRetired_data()
    {
        QTest::addColumn<bool>("fromPage");
        QTest::addColumn<quint64>("pageSecs"); // the page message's ts
        QTest::addColumn<quint8>("extraFlags");
        QTest::addColumn<QStringList>("left");
        // Copies made while the newest stored message was at 1700000000 s:
        // "ship it" failed twice, "something else" once.
        const QStringList one{"ship it", "something else"};
        const QStringList all{"ship it", "ship it", "something else"};
        // One message accounts for one send, so a single copy of "ship it" goes and its twin
        // stays.
        QTest::newRow("created own message") << false << quint64(0) << quint8(0) << one;
        QTest::newRow("history page") << true << quint64(1700000005) << quint8(0) << one;
        // This message is 10000 s older than the newest one stored when the send was made, so it
        // cannot be the result of that send. The next row puts it exactly at that moment, which
        // does not count either: it has to be strictly newer.
        QTest::newRow("page message from before the send") << true << quint64(1699990000) << quint8(0) << all;
        QTest::newRow("the newest stored message itself") << true << quint64(1700000000) << quint8(0) << all;
        // NotPosted marks a send the service refused. A later message with the same text is then a
        // different one, so the pending copy stays in both of these rows.
        QTest::newRow("refused: never posted") << true << quint64(1700000005) << quint8(PendMsg::NotPosted) << all;
        QTest::newRow("own message after a refusal") << false << quint64(0) << quint8(PendMsg::NotPosted) << all;
    }
    // Both routes must come to the same decision: a message in a fetched history page, and the
    // user's own message arriving over the socket.
    void deliveredSendIsRetired()
    {
        QFETCH(bool, fromPage);
        QFETCH(quint64, pageSecs);
        QFETCH(quint8, extraFlags);
        QFETCH(QStringList, left);
        PendMsg failed;
        failed.chan = id("C1");
        failed.user = id("U1");
        failed.text = QStringLiteral("ship it");
        failed.flags = PendMsg::Failed | extraFlags;
        // This is in milliseconds and newestStored in seconds; both name the same moment,
        // 1700000000 s.
        failed.created = 1700000000000;
        failed.newestStored = SkTs::fromSecsSinceEpoch(1700000000, 0);
        PendMsg other = failed;
        // Differs from the others in its text alone, so it shows that the text is part of the
        // match.
        other.text = QStringLiteral("something else");
        s->pendMsgs = {failed, failed, other};
        if (fromPage) {
            HistFetch f;
            f.opId = newOpId(UsesGM(), s);
            f.chan = id("C1");
            f.limit = 50;
            s->histFetches = {f};
            // A page message carries a hash of its text, so the test hashes "ship it" with the
            // function the model provides.
            const QVector<Sk::Cue::HistMsg> msgs{{SkTs::fromSecsSinceEpoch(unsigned(pageSecs), 0), id("U1"),
                SkImpl::hashMsgText_QString(QStringLiteral("ship it"))}};
            Sk::Cue::FetchChanHist r(RespError::None, f.opId);
            r.msgs = Sk::Slice<Sk::Cue::HistMsg>::of(msgs);
            cueOne(s, r);
        } else {
            // The worker hashes the own message it reads off the socket.
            tw->feed(w, R"({"type":"message","channel":"C1","user":"U1","text":"ship it","ts":"1700000001.000100"})");
        }
        // Comparing the texts in list order also shows that the remaining records keep their
        // places.
        QStringList got;
        for (const PendMsg& p : s->pendMsgs)
            got << p.text;
        QCOMPARE(got, left);
    }
};

MOX_TEST_GUILESS_MAIN(tst_sk_cue_apply)

} // namespace
} // namespace tst_sk_cue_apply

#include "tst_sk_cue_apply.moc"
