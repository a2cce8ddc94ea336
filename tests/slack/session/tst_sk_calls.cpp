// Websocket calls of a running session as the fake Slack receives them: the
// exact texts of the seven calls, the presence subscription, pings and
// tickles on one id counter, and a call that is never answered.
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include "support/EvLogText.h"
#include "support/SlackRig.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QThread>
#include <QtTest/QtTest>

namespace tst_sk_calls {
namespace {

using Sk::Cue::RespError;
using Sk::Cue::RespType;

// moc cannot read the raw JSON literals below.
#ifndef Q_MOC_RUN
namespace {

const SkId C1 = SkId::literal("C1");
const SkId C2 = SkId::literal("C2");

// Both intervals are set before the rig starts. At an hour each, neither a ping nor a tickle goes
// out by itself; they take ids from the same counter as the calls, so a stray one would shift the
// ids of the texts after it.
bool connected(SlackRig& rig)
{
    // Keep-alives only when a test fires them.
    SkSessionTestSeam::setPingIntervalMs(3600000);
    SkSessionTestSeam::setTickleIntervalMs(3600000);
    return rig.start() && rig.connectSession();
}

// Waits until the fake holds `n` texts from the client.
bool received(SlackRig& rig, int n)
{
    return rig.waitUntil([&] { return rig.slack.clientRawTexts().size() >= n; });
}

// Builds the subscription text for users numbered from 1000: presenceSub(2, 7) gives
// {"type":"presence_sub","ids":["U1000","U1001"],"id":7}. The user loop in textsAsSent must create
// the same ids.
QByteArray presenceSub(int count, int id)
{
    QByteArray out = "{\"type\":\"presence_sub\",\"ids\":[";
    for (int i = 0; i < count; ++i)
        out += (i ? ",\"U" : "\"U") + QByteArray::number(1000 + i) + '"';
    return out + "],\"id\":" + QByteArray::number(id) + '}';
}

// What the fake receives from textsAsSent, in order.
QVector<QByteArray> expectedTexts()
{
    // The ids run without a gap from 16385 to 16398, so a call added to textsAsSent needs its text
    // at the same place here and a higher id in the entries after it. The first entry starts with
    // an ordinary literal because its UTF-8 bytes are written as escapes, which a raw literal
    // would leave undecoded.
    return {
        "{\"channel\":\"C1\",\"id\":16385,\"text\":\"say \\\"hi\\\" \xc3\xa9 \xf0\x9f\x98\x80\","
        R"("type":"message","thread_ts":"1700000000.000005","reply_broadcast":true})",
        R"({"channel":"C1","id":16386,"text":"plain","type":"message"})",
        R"({"type":"ping","id":16387})",
        R"({"type":"flannel","subtype":"channel_query_request","ids":[],"id":16388})",
        R"({"type":"tickle","id":16389})",
        R"({"type":"flannel","subtype":"channel_query_request","query":"gen","count":10,"check_membership":true,"id":16390})",
        R"({"type":"flannel","subtype":"channel_query_request","query":"ran","count":2,"id":16391})",
        R"({"type":"flannel","subtype":"user_query_request","count":20,"id":16392})",
        R"({"type":"flannel","subtype":"user_query_request","count":5,"present_first":true,)"
        R"("search_profile_fields":true,"index":"users_by_display_name","filter":"members",)"
        R"("channels":["C1","C2"],"query":"ad","id":16393})",
        R"({"type":"flannel","subtype":"user_query_request","count":5,"index":"users_by_name",)"
        R"("filter":"everyone","query":"ad","id":16394})",
        R"({"type":"flannel","subtype":"user_query_request","ids":["U1",""],"id":16395})",
        R"({"type":"flannel","subtype":"user_query_request","query":"gr","count":3,"id":16396})",
        R"({"type":"flannel","subtype":"user_counts_request","channel":"C1","id":16397})",
        presenceSub(500, 16398),
    };
}

} // namespace
#endif

class TestSkCalls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    // Runs after each test function, also after a failed one, so the intervals set by connected()
    // do not carry over.
    void cleanup() { SkSessionTestSeam::reset(); }

    // One session sends every kind in turn; ids count on from the first.
    void textsAsSent()
    {
        SlackRig rig;
        QVERIFY(connected(rig));
        SkSession* s = rig.session.get();
        // Takes a getter, not an id, so that the timer id is read on the worker itself. The call
        // needs the :: because the lambda's own name hides the helper. A failed QVERIFY in here
        // leaves just the lambda; the test is marked failed but runs on.
        auto fire = [&](int (SkWsWorker::*timer)() const) {
            rig.onWorker([&](SkWsWorker* w) { QVERIFY(::fire(w, (w->*timer)())); });
        };

        s->sendMsg(1, {C1, SkTs::literal("1700000000.000005"), QStringLiteral("say \"hi\" \u00e9 \U0001F600"), true});
        // The flag is true here as in the send before, yet with a null thread timestamp the text
        // has neither thread_ts nor reply_broadcast.
        s->sendMsg(2, {C1, SkTs(), QStringLiteral("plain"), true});
        fire(&SkWsWorker::pingTimerId);
        s->chanInfoQuery(3, {SkId(), SkId()});
        fire(&SkWsWorker::tickleTimerId);
        s->chanNameQuery(4, {QStringLiteral("gen"), 10, Sk::ChanNameQueryParams::CheckMembership});
        s->chanNameQuery(5, {QStringLiteral("ran"), 2, Sk::ChanNameQueryParams::KeepArchived});
        // Index 3 and filter 3 produce no key in the text, nor do the unset query and channel
        // list, so just the count is left.
        Sk::UserListQueryParams bare;
        bare.count = 20;
        bare.index = 3;
        bare.filter = 3;
        s->userListQuery(6, bare);
        // Index 2 becomes users_by_display_name, filter 2 becomes members, and options 3 sets both
        // present_first and search_profile_fields. The next call reuses the struct with 1, 1 and
        // 0, giving users_by_name and everyone without the two booleans; the cleared list drops
        // the channels key.
        Sk::UserListQueryParams full{QStringLiteral("ad"), {C1, C2}, 5, 2, 2, 3};
        s->userListQuery(7, full);
        full.index = 1;
        full.filter = 1;
        full.options = 0;
        full.chans.clear();
        s->userListQuery(8, full);
        // The null id stays in the list as an empty string, whereas the two null ids in the
        // channel query above give an empty list.
        s->userInfoQuery(9, {SkId::literal("U1"), SkId()});
        s->userNameQuery(10, {QStringLiteral("gr"), 3, 1});
        s->chanUserCountQuery(11, C1);
        QVector<SkId> users;
        for (int i = 0; i < 500; ++i)
            users << SkId::literal(QByteArray("U" + QByteArray::number(1000 + i)).constData());
        s->userPresSub(12, users);

        const QVector<QByteArray> expected = expectedTexts();
        QVERIFY(received(rig, expected.size()));
        const QVector<QByteArray> got = rig.slack.clientRawTexts();
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(got[i], expected[i]);

        // The presence subscription is answered at once; the sends by the
        // fake; the queries, which it does not answer, are still pending.
        QVERIFY(rig.waitUntil([&] { return rig.delegate.responses.size() >= 3; }));
        QStringList answered;
        for (const auto& r : rig.delegate.responses)
            answered << QStringLiteral("%1/%2").arg(r.opId).arg(int(r.error));
        // Sorting makes the check independent of arrival order. The entries sort as text, so op 12
        // lands between 1 and 2: '/' comes before '2'.
        answered.sort();
        QCOMPARE(answered, QStringList({"1/0", "12/0", "2/0"}));
        QList<Sk::OpId> pending;
        rig.onWorker([&](SkWsWorker* w) {
            for (int i = 0; i < w->pend().size(); ++i)
                pending << w->pend().at(i).opId;
        });
        QCOMPARE(pending, QList<Sk::OpId>({3, 4, 5, 6, 7, 8, 9, 10, 11}));
    }

    // Its record waits 5000 ms; when that timer fires the call ends with a
    // time-out and leaves the table.
    void unansweredSendTimesOut()
    {
        SlackRig rig;
        QVERIFY(connected(rig));
        rig.slack.setSendAnswer(LoopbackSlack::SendAnswer::Nothing);
        const EvLogMark log;
        rig.session->sendMsg(21, {C1, SkTs(), QStringLiteral("anyone?"), false});
        QVERIFY(received(rig, 1));
        int interval = 0;
        rig.onWorker([&](SkWsWorker* w) {
            QCOMPARE(w->pend().size(), 1);
            // The interval is looked up by timer id before the timer is fired, since the record
            // leaves the table then. If no registered timer matches, interval stays 0 and the
            // comparison with 5000 fails.
            const int id = w->pend().at(0).rec->timer.timerId();
            for (const auto& t : w->thread()->eventDispatcher()->registeredTimers(w)) {
                if (t.timerId == id)
                    interval = t.interval;
            }
            QVERIFY(fire(w, id));
            QCOMPARE(w->pend().size(), 0);
        });
        QCOMPARE(interval, 5000);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        QCOMPARE(rig.delegate.responses.first().type, RespType::SendMsg);
        QCOMPARE(rig.delegate.responses.first().opId, Sk::OpId(21));
        QCOMPARE(rig.delegate.responses.first().error, RespError::TimedOut);
        // The remote id is the first one of the new session's counter, the local id is the op id
        // given to sendMsg. The text stops before the elapsed time, which can differ between runs.
        QCOMPARE(log.lines(QStringLiteral("WebSocket pending operation timed out while waiting for server reply: "
                                          "Type: SendMsgLite Remote ID: 16385 Local ID: 21 Elapsed time:"))
                     .size(),
            1);
    }
};

MOX_TEST_GUILESS_MAIN(TestSkCalls)

} // namespace
} // namespace tst_sk_calls

#include "tst_sk_calls.moc"
