// Real-time events of a running session: the channel and user objects, the
// dispatcher's own handlers and the reply to a sent message, each handed to
// the worker of a session connected to the fake Slack.
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWkRtm.h"
#include "slack/session/SkWsWorker.h"

#include "support/EvLogText.h"
#include "support/SlackRig.h"

#include <QtTest/QtTest>

using namespace SkImpl;
using Sk::Cue::RespError;

// moc cannot read the raw JSON literals below.
#ifndef Q_MOC_RUN
namespace {

QStringList logLines(const QString& contains)
{
    QStringList out;
    for (const QString& line : logText().split(QLatin1Char('\n'))) {
        if (line.contains(contains))
            out << line;
    }
    return out;
}

// Log lines holding `text` that were added after `before` lines of it.
bool logged(const QString& text, int before, int count = 1)
{
    return SlackRig::waitUntil([&] { return logLines(text).size() >= before + count; }, 3000)
        && logLines(text).size() == before + count;
}

QString id(const char* text) { return QString::number(SkId::literal(text).value()); }

struct Rig {
    SlackRig rig;
    bool up()
    {
        return rig.start() && rig.connectSession();
    }
    WrittenChanInfo chan(const QByteArray& json)
    {
        WrittenChanInfo out;
        rig.onWorker([&](SkWsWorker* w) {
            const SkJs::Doc d = SkJs::parseCopy(json);
            w->db().beginTx();
            out = writeChanObject(w, d.rootObj());
            w->db().endTx();
        });
        return out;
    }
    WrittenUserInfo user(const QByteArray& json)
    {
        WrittenUserInfo out;
        rig.onWorker([&](SkWsWorker* w) { out = writeUserObject(w, SkJs::parseCopy(json).rootObj()); });
        return out;
    }
    // Events the delegate recorded from `from` on.
    QStringList eventsFrom(int from) const { return rig.delegate.events.mid(from); }
};

const QByteArray kNormal = R"({"id":"C1","is_channel":true,"is_private":false,"name":"general","is_archived":false,
    "is_shared":false,"is_general":true,"topic":{"value":"hi","creator":"U2","last_set":1700000000},"is_member":true})";

} // namespace

#endif

class TestSkRtm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void typeTables();
    void channelObjects();
    void userObjects();
    void dispatch();
    void reconnectUrlIsTheServicesOwn();
    void serverTextsCannotForgeLogLines();
    void replyToSentMessage_data();
    void replyToSentMessage();
    void replyToOtherOperationsIsRefused();
};

#ifndef Q_MOC_RUN

void TestSkRtm::initTestCase() { MoxEvLog::init(); }

void TestSkRtm::cleanupTestCase() { MoxEvLog::deinit(); }


void TestSkRtm::typeTables()
{
    SrvMsgType t;
    QVERIFY(translateSrvMsgTypeStr(SkJs::Str("team_pref_change", 16), &t));
    QCOMPARE(t, SrvMsgType::TeamPrefChange);
    QVERIFY(translateSrvMsgTypeStr(SkJs::Str("pong", 4), &t));
    QCOMPARE(t, SrvMsgType::Pong);
    QVERIFY(!translateSrvMsgTypeStr(SkJs::Str("pong ", 5), &t));
    QVERIFY(!translateSrvMsgTypeStr(SkJs::Str(), &t));
    QCOMPARE(srvMsgTypeCstring(SrvMsgType::Hello), "Hello");
    QCOMPARE(srvMsgTypeCstring(SrvMsgType(45)), "<unknown>");
    QString s;
    QDebug(&s).nospace() << SrvMsgType::ChanMarked << SrvMsgType(45);
    QCOMPARE(s, QStringLiteral("ChanMarked"));
    const std::pair<const char*, int> tags[] = {{"", 0}, {"thread_broadcast", 2}, {"channel_join", 3},
        {"group_leave", 6}, {"bot_message", 11}, {"channel_topic", 12}, {"channel_convert_to_private", 14},
        {"channel_topic ", 1}, {"Channel_topic", 1}, {"message_changed", 1}};
    for (const auto& r : tags)
        QCOMPARE(int(Sk::stringToMsgSubtypeTag(SkJs::Str(r.first, strlen(r.first)))), r.second);
}

void TestSkRtm::channelObjects()
{
    Rig r;
    QVERIFY(r.up());
    // A complete normal channel: changed and joined, then unchanged.
    WrittenChanInfo c = r.chan(kNormal);
    QCOMPARE(c.id, SkId::literal("C1"));
    QCOMPARE(int(c.type), 1);
    QCOMPARE(c.outcome, 2u);
    QCOMPARE(int(c.flags), 2 | 4 | 8 | 16);
    c = r.chan(kNormal);
    QCOMPARE(c.outcome, 1u);
    QCOMPARE(int(c.flags), 2 | 4 | 8);
    QCOMPARE(r.rig.rows("select name, topic_text, topic_user_id, topic_timestamp, is_private, is_general "
                        "from channel_normal"),
        "general|hi|" + id("U2") + "|1700000000|0|1");
    QCOMPARE(r.rig.rows("select id from joined_channel"), id("C1"));

    // "is_group" without "is_private": private, after a Debug line.
    const int debugBefore = logLines(QStringLiteral("'is_private' is missing")).size();
    c = r.chan(R"({"id":"G1","is_group":true,"name":"g","is_archived":true,"topic":{"value":"","last_set":0}})");
    QCOMPARE(c.outcome, 2u);
    QCOMPARE(int(c.flags), 1 | 2);
    QVERIFY(logged(QStringLiteral("'is_private' is missing on channel data JSON object, but 'is_group' is true."),
        debugBefore));
    QCOMPARE(r.rig.rows("select is_private, is_archived from channel_normal where name = 'g'"), "1|1");

    // Multi-party: the own user in "members" makes it joined despite "is_member" false.
    c = r.chan(R"({"id":"G2","is_group":true,"is_mpim":true,"is_open":true,"is_member":false,"members":["U1","U3",5]})");
    QCOMPARE(int(c.type), 3);
    QCOMPARE(int(c.flags), 4 | 8 | 16);
    QCOMPARE(r.rig.rows("select count(*) from member where channel_id = " + id("G2").toUtf8()), "2");
    // Without "is_member" the joined set is left alone.
    c = r.chan(R"({"id":"G3","is_group":true,"is_mpim":true,"is_open":false,"members":["U1"]})");
    QCOMPARE(c.outcome, 2u);
    QCOMPARE(int(c.flags), 0);
    QCOMPARE(r.rig.rows("select id from joined_channel order by id"),
        QStringList({id("C1"), id("G2")}).join(QLatin1Char(';')));

    // Direct: changed every time; the joined set untouched.
    for (int i = 0; i < 2; ++i) {
        c = r.chan(R"({"id":"D1","is_im":true,"user":"U2","is_open":true})");
        QCOMPARE(int(c.type), 2);
        QCOMPARE(c.outcome, 2u);
        QCOMPARE(int(c.flags), 0);
    }

    // Rejections and defaults, with their warnings.
    struct Row {
        QByteArray json;
        quint32 outcome;
        QString warning;
    };
    const Row rows[] = {
        {R"({"id":"C9","is_channel":false,"is_group":false})", 0, "Unable to write unsupported channel type"},
        {R"({"is_channel":true})", 0, "Channel object missing id field"},
        {R"({"id":"C9","is_channel":true,"name":"x","is_archived":false})", 0,
            "Channel object is said to be normal channel, but is missing 'is_private' field"},
        {R"({"id":"G9","is_group":true,"is_mpim":true,"is_open":true})", 0,
            "Channel object appears to be MPIM but is missing 'members' array field"},
        {R"({"id":"D9","is_im":true,"is_open":true})", 0,
            "Channel object is said to be an IM channel, but is missing 'user' field"},
        {R"({"id":"C5","is_channel":true,"is_private":false,"name":"half","is_archived":false,"is_shared":false,
            "topic":{"value":"t","last_set":1.5}})",
            2, "Channel topic object missing 'last_set' field"},
        {R"({"id":"C6","is_channel":true,"is_private":false,"name":"whole","is_archived":false,"topic":{"value":"t","last_set":1.0}})",
            2, "Channel object missing 'is_shared' field, and 'is_group' is not true."},
    };
    for (const Row& row : rows) {
        const int before = logLines(row.warning).size();
        QCOMPARE(r.chan(row.json).outcome, row.outcome);
        QVERIFY2(logged(row.warning, before), qPrintable(row.warning));
    }
    QCOMPARE(r.rig.rows("select name, topic_timestamp from channel_normal where name in ('half', 'whole') order by name"),
        "half|0;whole|1");
    QCOMPARE(r.rig.rows("select count(*) from channel where id = " + id("C9").toUtf8()), "0");
}

void TestSkRtm::userObjects()
{
    Rig r;
    QVERIFY(r.up());
    const auto flagsOf = [&](const char* user) {
        return r.rig.rows(("select flags from user where id = " + id(user)).toUtf8().constData());
    };
    QCOMPARE(r.user(R"({"id":"U5","name":"e","updated":1,"enterprise_id":"E1","profile":{"real_name":"Ann"}})").outcome, 2);
    QCOMPARE(flagsOf("U5"), "32");
    QCOMPARE(r.rig.rows(("select team_id, real_name from user where id = " + id("U5")).toUtf8().constData()),
        id("E1") + "|Ann");
    QCOMPARE(r.user(R"({"id":"USLACKBOT","name":"slackbot","updated":1,"team_id":"T1","is_admin":true,"deleted":true,"profile":{}})").outcome, 2);
    QCOMPARE(flagsOf("USLACKBOT"), "1");

    // Bot-like users: bot row and avatar; "deleted" true adds the deleted flag.
    QCOMPARE(r.user(R"({"id":"B7","name":"bot","updated":3,"app_id":"A7","deleted":false,"icons":{"image_72":"https://x/72.png"}})").outcome, 2);
    QCOMPARE(flagsOf("B7"), "1");
    QCOMPARE(r.rig.rows(("select team_id, avatar_hash from user where id = " + id("B7")).toUtf8().constData()),
        id("T1") + "|https://x/72.png");
    QCOMPARE(r.rig.rows(("select app_id from bot where id = " + id("B7")).toUtf8().constData()), id("A7"));
    QCOMPARE(r.user(R"({"id":"B8","name":"gone","updated":3,"team_id":"T1","app_id":"A8","deleted":true})").outcome, 2);
    QCOMPARE(flagsOf("B8"), "17");
    const int discardBefore = logLines(QStringLiteral("does not appear to be a regular user or bot")).size();
    QCOMPARE(r.user(R"({"id":"B9","name":"x","updated":3,"app_id":"A9"})").outcome, 0);
    QVERIFY(logged(QStringLiteral("does not appear to be a regular user or bot"), discardBefore));

    // Newer "updated" only; a proxy bot user with an odd bot id is recorded after a Warn line.
    const QByteArray u = R"({"id":"U6","name":"p","updated":10,"team_id":"T1","is_bot":true,"profile":{"bot_id":"X6"}})";
    const int proxyBefore = logLines(QStringLiteral("highly suspicious")).size();
    QCOMPARE(r.user(u).outcome, 2);
    QCOMPARE(r.user(u).outcome, 1);
    QByteArray newer = u;
    newer.replace("10", "11");
    const WrittenUserInfo w = r.user(newer);
    QCOMPARE(w.outcome, 2);
    QCOMPARE(w.updated, 11);
    QVERIFY(logged(QStringLiteral("highly suspicious"), proxyBefore, 2));
    QCOMPARE(r.rig.rows("select bot_id from proxy_bot_user"), id("X6"));
    QCOMPARE(r.user(R"({"id":"U7","name":"m"})").outcome, 0);
}

void TestSkRtm::dispatch()
{
    Rig r;
    QVERIFY(r.up());
    SlackRig& rig = r.rig;
    const int calls = rig.delegate.calls.size();
    const int unhandled = logLines(QStringLiteral("Unhandled RTM event type")).size();
    for (const char* t : {"user_typing", "file_shared", "update_thread_state", "group_open", "group_close", "pong"})
        rig.feed(QByteArray(R"({"type":")") + t + R"(","channel":"C1"})");
    rig.feed(R"({"type":"brand_new_thing"})");
    QVERIFY(logged(QStringLiteral("Unhandled RTM event type \"brand_new_thing\""), unhandled));
    QCOMPARE(rig.delegate.calls.size(), calls);

    int ev = rig.delegate.events.size();
    rig.feed(R"({"type":"channel_marked","channel":"C1","ts":"1700000000.000100","unread_count":-5,"mention_count":70000})");
    rig.feed(R"({"type":"im_marked","channel":"D1","ts":"1700000000.000100"})");
    rig.feed(R"({"type":"im_marked","channel":"D1","ts":"1700000000.000100","dm_count":3})");
    QCOMPARE(r.eventsFrom(ev), QStringList({"Channel Marked C1 1700000000.000100 0 65535",
                                   "Channel Marked D1 1700000000.000100 3 3"}));
    const QString marked = QStringLiteral("Channel marked event with type 'channel_marked' is missing expected fields");
    const int markedBefore = logLines(marked).size();
    rig.feed(R"({"type":"channel_marked","channel":"C1","ts":"1700000000.000100","unread_count":1})");
    QVERIFY(logged(marked, markedBefore));
    QVERIFY(logLines(marked).last().contains(QLatin1String("Missing data in message from server")));

    // Presence: one good id and a number; an unknown presence posts nothing.
    ev = rig.delegate.events.size();
    const int failedBefore = logLines(QStringLiteral("Failed to read 1 user IDs in presence_change event")).size();
    rig.feed(R"({"type":"presence_change","presence":"active","users":["U2",5]})");
    QVERIFY(logged(QStringLiteral("Confounded by data sent from server - Failed to read 1 user IDs"), failedBefore));
    const int dndBefore = logLines(QStringLiteral("Unrecognized presence string: dnd")).size();
    rig.feed(R"({"type":"presence_change","presence":"dnd","users":["U2"]})");
    QVERIFY(logged(QStringLiteral("Unsupported data from server - Unrecognized presence string: dnd"), dndBefore));
    QCOMPARE(r.eventsFrom(ev), QStringList({"Presence Updated U2=1"}));

    // Threads: a subscription of an unstored thread posts nothing.
    ev = rig.delegate.events.size();
    rig.feed(R"({"type":"thread_subscribed","subscription":{"channel":"C1","thread_ts":"1.000002","last_read":"1.000002"}})");
    rig.feed(R"({"type":"thread_marked","subscription":{"channel":"C1","thread_ts":"1.000002","last_read":"2.000000"}})");
    rig.onWorker([](SkWsWorker* w) { w->db().writeThreadInfo(SkId::literal("C1"), SkTs::literal("1.000002"),
                                         SkId::literal("U2"), 1, SkTs::literal("1.000009"), false); });
    rig.feed(R"({"type":"thread_subscribed","subscription":{"channel":"C1","thread_ts":"1.000002","last_read":"1.000002"}})");
    rig.feed(R"({"type":"desktop_notification","title":"T","channel":"C1","msg":"3.000000"})");
    rig.feed(R"({"type":"emoji_changed"})");
    QCOMPARE(r.eventsFrom(ev), QStringList({"Thread Marked C1 1.000002 2.000000",
                                   "Thread Subscription Changed C1 1.000002 1", "Desktop Notification T C1 3.000000",
                                   "Emoji Changed"}));

    // Joined twice: the second, unchanged and already joined, lists no channel.
    const int cues = rig.delegate.calls.size();
    const QByteArray joined = R"({"type":"channel_joined","channel":)" + kNormal + "}";
    rig.feed(joined);
    rig.feed(joined);
    rig.feed(R"({"type":"channel_left","channel":"C1"})");
    rig.feed(R"({"type":"channel_created","channel":{"id":"C8"}})");
    QCOMPARE(rig.delegate.calls.mid(cues),
        QStringList({"cue t0 u0 c1 e[Channel Joined] r[]", "cue t0 u0 c0 e[Channel Joined] r[]",
            "cue t0 u0 c1 e[Channel Left] r[]", "cue t0 u0 c0 e[Channel Created] r[]"}));

    // Rename: a normal channel is renamed and announced; a direct one warns.
    rig.feed(R"({"type":"channel_rename","channel":{"id":"C1","name":"renamed"}})");
    QCOMPARE(rig.rows("select name from channel_normal"), "renamed");
    QCOMPARE(rig.delegate.calls.last(), "cue t0 u0 c1 e[] r[]");
    rig.onWorker([](SkWsWorker* w) { w->db().writeDirectChannel(SkId::literal("D1"), SkId::literal("U2"), true); });
    const QString mismatch = QStringLiteral("Data stored locally mismatched with implications from server - "
                                            "Failed to rename a channel with ID D1 to x.");
    const int renameBefore = logLines(mismatch).size();
    rig.feed(R"({"type":"channel_rename","channel":{"id":"D1","name":"x"}})");
    QVERIFY(logged(mismatch, renameBefore));

    // A user change is announced only when written.
    const int users = rig.delegate.calls.size();
    const QByteArray change = R"({"type":"user_change","user":{"id":"U4","name":"n","updated":5,"team_id":"T1","profile":{}}})";
    rig.feed(change);
    rig.feed(change);
    QCOMPARE(rig.delegate.calls.mid(users), QStringList({"cue t0 u1 c0 e[] r[]"}));
    const int hello = logLines(QStringLiteral("Received Hello message after having already received one")).size();
    rig.feed(R"({"type":"hello"})");
    QVERIFY(logged(QStringLiteral("Received Hello message after having already received one"), hello));
}

void TestSkRtm::reconnectUrlIsTheServicesOwn()
{
    Rig r;
    QVERIFY(r.up());
    const QString good = r.rig.slack.origin().replace(QLatin1String("http:"), QLatin1String("ws:")) + "/websocket/r9";
    r.rig.feed(R"({"type":"reconnect_url","url":")" + good.toUtf8() + R"("})");
    const auto stored = [&] {
        QString url;
        r.rig.onWorker([&](SkWsWorker* w) { url = w->reconnectUrl(); });
        return url;
    };
    QCOMPARE(stored(), good);
    const QString warning = QStringLiteral("Confounded by data sent from server - Reconnect URL message has no valid URL string");
    for (const char* url : {"http://127.0.0.1:1/x", "wss://evil.example/x", ""}) {
        const int before = logLines(warning).size();
        r.rig.feed(QByteArray(R"({"type":"reconnect_url","url":")") + url + R"("})");
        QVERIFY2(logged(warning, before), url);
        QCOMPARE(stored(), good);
    }
}

void TestSkRtm::serverTextsCannotForgeLogLines()
{
    Rig r;
    QVERIFY(r.up());
    r.rig.feed(R"({"type":"presence_change","presence":"x\n[Slack 0000] forged one","users":[]})");
    r.rig.feed(R"({"type":"bad\r\n[Slack 0000] forged two"})");
    QVERIFY(SlackRig::waitUntil([] { return logLines(QStringLiteral("forged two")).size() == 1; }, 3000));
    QVERIFY(logLines(QStringLiteral("forged one")).size() == 1);
    for (const QString& line : logText().split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QLatin1String("[Slack 0000]")), qPrintable(line));
}

void TestSkRtm::replyToSentMessage_data()
{
    QTest::addColumn<QByteArray>("reply"); // "%1": the server id
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("row"); // the message row, or empty
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("ok") << QByteArray(R"({"ok":true,"reply_to":%1,"ts":"5.000001","text":"hey"})") << false
                        << int(RespError::None) << "5.000001|0|1|hey" << QStringList();
    QTest::newRow("ok in a thread")
        << QByteArray(R"({"ok":true,"reply_to":%1,"ts":"5.000001","text":"hey"})") << true << int(RespError::None)
        << "5.000001|4.000000|0|hey" << QStringList();
    QTest::newRow("no text") << QByteArray(R"({"ok":true,"reply_to":%1,"ts":"5.000001"})") << false
                             << int(RespError::InvalidServerResponse) << QString()
                             << QStringList({"Missing ts or text field in a 'reply_to' for a sent message",
                                    "Couldn't find text field in reply-to"});
    QTest::newRow("not ok") << QByteArray(R"({"ok":false,"reply_to":%1,"error":{"msg":"no"}})") << false
                            << int(RespError::ServerIndicatedFailure) << QString()
                            << QStringList({"Server reply to a 'send message' operation indicated failure. Local ID: 7 "
                                            "Error message from server: \"no\""});
}
void TestSkRtm::replyToSentMessage()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, threaded);
    QFETCH(int, error);
    QFETCH(QString, row);
    QFETCH(QStringList, warnings);
    Rig r;
    QVERIFY(r.up());
    SrvId srv = 0;
    r.rig.onWorker([&](SkWsWorker* w) {
        Sk::SendMsgParams p;
        p.chan = SkId::literal("C1");
        p.threadTs = threaded ? SkTs::literal("4.000000") : SkTs();
        p.text = QStringLiteral("hey");
        srv = w->takeSrvId();
        w->pend().append(7, srv, new PendWsCallBySpec<WsCallType::SendMsgLite>(p));
    });
    QList<int> before;
    for (const QString& w : warnings)
        before << logLines(w).size();
    const int ev = r.rig.delegate.events.size();
    r.rig.feed(reply.replace("%1", QByteArray::number(srv)));
    QCOMPARE(r.rig.delegate.responses.size(), 1);
    QCOMPARE(int(r.rig.delegate.responses.at(0).error), error);
    QCOMPARE(r.rig.delegate.responses.at(0).opId, Sk::OpId(7));
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(logged(warnings.at(i), before.at(i)), qPrintable(warnings.at(i)));
    if (row.isEmpty()) {
        QCOMPARE(r.rig.rows("select count(*) from message"), "0");
    } else {
        QCOMPARE(r.rig.rows("select user_id from message"), id("U1"));
        QCOMPARE(r.rig.rows("select ts, thread_ts, listed_in_channel, content from message").split('|').mid(2),
            row.split('|').mid(2));
        QCOMPARE(r.eventsFrom(ev).size(), 1);
        QVERIFY(r.eventsFrom(ev).at(0).startsWith(QStringLiteral("Message 0 0 C1 U1 5.000001")));
        QVERIFY(r.eventsFrom(ev).at(0).endsWith(row.split('|').at(2)));
    }
    int left = -1;
    r.rig.onWorker([&](SkWsWorker* w) { left = w->pend().size(); });
    QCOMPARE(left, 0);
}

void TestSkRtm::replyToOtherOperationsIsRefused()
{
    Rig r;
    QVERIFY(r.up());
    SrvId srv = 0;
    r.rig.onWorker([&](SkWsWorker* w) {
        srv = w->takeSrvId();
        w->pend().append(8, srv, new PendWsCall(WsCallType::ChanInfoQuery));
    });
    const QString incompatible = QStringLiteral("Received a typeless reply-to for an incompatible operation: %1").arg(srv);
    const QString unknown = QStringLiteral("Received a typeless reply-to with an id that wasn't found locally: 99");
    const QString noId = QStringLiteral("Unrecognized message containing \"ok\" and no type field");
    const int b1 = logLines(incompatible).size(), b2 = logLines(unknown).size(), b3 = logLines(noId).size();
    r.rig.feed(R"({"ok":true,"reply_to":)" + QByteArray::number(srv) + R"(,"ts":"5.000001","text":"x"})");
    r.rig.feed(R"({"ok":true,"reply_to":99})");
    r.rig.feed(R"({"ok":true})");
    QVERIFY(logged(incompatible, b1) && logged(unknown, b2) && logged(noId, b3));
    QVERIFY(logLines(incompatible).last().contains(QLatin1String("Received an unexpected reply-to message")));
    int left = -1;
    r.rig.onWorker([&](SkWsWorker* w) { left = w->pend().size(); });
    QCOMPARE(left, 1);
    QVERIFY(r.rig.delegate.responses.isEmpty());
}

#endif

QTEST_GUILESS_MAIN(TestSkRtm)
#include "tst_sk_rtm.moc"
