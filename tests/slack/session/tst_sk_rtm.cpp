// Real-time events of a running session: the channel and user objects, the
// dispatcher's own handlers, the reply to a sent message and its echo,
// message, member, reaction, pin, dialog and preference events, each handed
// to the worker of a session connected to the fake Slack.
#include "slack/session/SkWkChanEvents.h"
#include "slack/session/SkWkMsg.h"
#include "slack/session/SkWkObjects.h"
#include "slack/session/SkWkRtm.h"
#include "slack/session/SkWsWorker.h"

#include "core/MoxClock.h"
#include "support/EvLogText.h"
#include "support/SlackRig.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_rtm {
namespace {

using namespace SkImpl;
using Sk::Cue::RespError;

// moc cannot read the raw JSON literals below.
#ifndef Q_MOC_RUN
namespace {

// The log is written on its own thread: these are the lines holding
// `contains` once everything logged before the call is in the file, so a
// count straight after a fed event already holds that event's lines.
QStringList logLines(const QString& contains)
{
    QStringList out;
    for (const QString& line : flushedLogText().split(QLatin1Char('\n'))) {
        if (line.contains(contains))
            out << line;
    }
    return out;
}

// Log lines holding `text` that were added after `before` lines of it; a
// line of the socket's traffic is waited for.
bool logged(const QString& text, int before, int count = 1)
{
    // The wait only guarantees that enough lines have arrived. The second half demands exactly
    // `before + count`, so a doubled line fails as well as a missing one. With a count of 0 the
    // wait ends at once and the check becomes "no such line was added", which newMessages relies
    // on.
    return SlackRig::waitUntil([&] { return logLinesWith(text).size() >= before + count; })
        && logLines(text).size() == before + count;
}

// Ids are stored as integers, so a query result shows the decimal text of the id's value and not
// "C1". Expected rows are built with this; event texts of the delegate carry the readable form
// instead.
QString id(const char* text)
{
    return QString::number(SkId::literal(text).value());
}

// One fake Slack with one session. up() has to succeed before anything else is used. chan() and
// user() call the object writers directly on the worker, past the event dispatcher, so they show
// the writer's own result; rig.feed() is the way through the dispatcher.
struct Rig {
    SlackRig rig;
    // The session is connected only if the rig started, and the hello of the connection is then
    // already behind it: dispatch() counts on that when it feeds a second one.
    bool up() { return rig.start() && rig.connectSession(); }
    WrittenChanInfo chan(const QByteArray& json)
    {
        // The result is a local filled by reference from the worker's lambda, so this depends on
        // onWorker returning only after the lambda has run.
        WrittenChanInfo out;
        rig.onWorker([&](SkWsWorker* w) {
            // The document is a named local because the object handed to the writer belongs to it
            // and must outlive the call. In user() the temporary document does the same job, since
            // it lives until the end of the full expression.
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

// A pending send of `text` to `chan` with a running time-out, standing in
// for the send itself; returns its server id.
SrvId pendSend(SlackRig& rig, Sk::OpId op, const char* chan, const QString& text)
{
    SrvId srv = 0;
    // Builds the state a real send would leave behind: parameters, text hash, running timer and a
    // fresh server id, all registered under `op`. Nothing goes over the socket, so the test alone
    // decides whether the reply, the echo, both or neither arrives.
    rig.onWorker([&](SkWsWorker* w) {
        Sk::SendMsgParams p;
        p.chan = SkId::literal(chan);
        p.text = text;
        auto* rec = new PendWsCallBySpec<WsCallType::SendMsgLite>(p);
        // The hash is taken from the QString form of the text, while the server's text arrives as
        // UTF-8. commaSeparatedIdsAndLevels checks that both hash functions agree, without which
        // an echo could not be matched by hash to its send.
        rec->textHash = hashMsgText_QString(text);
        // A minute is far longer than a test takes, so the time-out does not come by itself;
        // fireTimeOut triggers it by hand. It needs the running timer for that, because it looks
        // the timer id up in this record.
        rec->timer.start(60000, w);
        srv = w->takeSrvId();
        w->pend().append(op, srv, rec);
    });
    return srv;
}

// Fires the time-out of the pending operation `op`.
void fireTimeOut(SlackRig& rig, Sk::OpId op)
{
    rig.onWorker([&](SkWsWorker* w) {
        // The pending operation is looked up by the caller's operation id, not by the server id
        // that replies carry. It must still be pending: once answered, it has no record and no
        // timer to fire.
        const Pend::ContainerLoc loc = w->pend().findByOpId(op);
        QVERIFY(loc.found());
        fire(w, w->pend().at(loc).rec->timer.timerId());
    });
    // The worker's answer reaches the session as a posted event. Delivering those events here
    // means the delegate has already recorded the response when the caller makes its next check.
    QCoreApplication::sendPostedEvents(rig.session.get());
}

// The parts are pasted in without escaping, so `text` must not hold quotes or backslashes. `more`
// adds further fields and has to start with its own comma, as in ,"thread_ts":"9.000001", because
// it lands right after the closing quote of the text.
QByteArray msg(const char* chan, const char* user, const char* ts, const char* text, const QByteArray& more = {})
{
    return QByteArray("{\"type\":\"message\",\"channel\":\"") + chan + "\",\"user\":\"" + user + "\",\"ts\":\"" + ts
        + "\",\"text\":\"" + text + "\"" + more + "}";
}

// Complete on purpose: a missing "is_private" or "is_shared", or a "last_set" that is no whole
// number, takes one of the warning paths tested in channelObjects. It is also nested as it stands
// into a channel_joined event, and its topic time 1700000000 is compared again in newMessages.
const QByteArray kNormal = R"({"id":"C1","is_channel":true,"is_private":false,"name":"general","is_archived":false,
    "is_shared":false,"is_general":true,"topic":{"value":"hi","creator":"U2","last_set":1700000000},"is_member":true})";

} // namespace

#endif

// Qt Test calls the slots in the order they are declared, and a slot ending in _data supplies the
// rows for the slot it is named after. Tests that need a session build their own Rig, so rows,
// events and pending operations do not carry over. The log does, which is why many checks count
// matching lines first and then ask for the growth.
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
    void replyNamingAStoredMessage_data();
    void replyNamingAStoredMessage();
    void newMessages_data();
    void newMessages();
    void ownMessageEcho();
    void strayReplies();
    void messageChanges();
    void rewritesKeepStoredReactions();
    void otherEvents();
    void commaSeparatedIdsAndLevels();
};

#ifndef Q_MOC_RUN

void TestSkRtm::initTestCase()
{
    // Opened once for the whole run, before the first session exists, because many tests read
    // their evidence back from the log text.
    MoxEvLog::init();
}

void TestSkRtm::cleanupTestCase()
{
    MoxEvLog::deinit();
}

void TestSkRtm::typeTables()
{
    SrvMsgType t;
    // The string type carries an explicit length, and the whole of it has to match: "pong" with 4
    // is found, while "pong " with 5 is refused, as is a null string.
    QVERIFY(translateSrvMsgTypeStr(SkJs::Str("team_pref_change", 16), &t));
    QCOMPARE(t, SrvMsgType::TeamPrefChange);
    QVERIFY(translateSrvMsgTypeStr(SkJs::Str("pong", 4), &t));
    QCOMPARE(t, SrvMsgType::Pong);
    QVERIFY(!translateSrvMsgTypeStr(SkJs::Str("pong ", 5), &t));
    QVERIFY(!translateSrvMsgTypeStr(SkJs::Str(), &t));
    QCOMPARE(srvMsgTypeCstring(SrvMsgType::Hello), "Hello");
    // 45 stands for a value without a name. The C string function answers "<unknown>" for it,
    // while the debug stream below prints nothing at all, so streaming ChanMarked and then 45
    // leaves just "ChanMarked".
    QCOMPARE(srvMsgTypeCstring(SrvMsgType(45)), "<unknown>");
    QString s;
    QDebug(&s).nospace() << SrvMsgType::ChanMarked << SrvMsgType(45);
    QCOMPARE(s, QStringLiteral("ChanMarked"));
    // An empty subtype gives 0 and an unrecognised one gives 1, so a plain message can be told
    // from one with a subtype this code does not know. The match is exact in case and length.
    // "message_changed" gives 1 too, as it has no tag of its own. newMessages finds these numbers
    // again in the subtype_tag column.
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
    // An outcome of 2 means the stored data changed, 1 that it was already the same and 0 that the
    // object was refused. The type is 1 for a normal channel, 2 for a direct one and 3 for a
    // multi-party one.
    QCOMPARE(c.id, SkId::literal("C1"));
    QCOMPARE(int(c.type), 1);
    QCOMPARE(c.outcome, 2u);
    QCOMPARE(int(c.flags), 2 | 4 | 8 | 16);
    // Writing the same object again drops the outcome from 2 to 1 and takes only 16 out of the
    // flags. That bit marks a change of the joined set, so it shows up when C1 enters the set and
    // not when it is already there.
    c = r.chan(kNormal);
    QCOMPARE(c.outcome, 1u);
    QCOMPARE(int(c.flags), 2 | 4 | 8);
    // A query result comes back as one string, with "|" between columns and ";" between rows.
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
    c = r.chan(
        R"({"id":"G2","is_group":true,"is_mpim":true,"is_open":true,"is_member":false,"members":["U1","U3",5]})");
    QCOMPARE(int(c.type), 3);
    QCOMPARE(int(c.flags), 4 | 8 | 16);
    // The third entry of "members" is the number 5, which is no id. It is left out and the other
    // two are still written.
    QCOMPARE(r.rig.rows("select count(*) from member where channel_id = " + id("G2").toUtf8()), "2");
    // Without "is_member" the joined set is left alone.
    c = r.chan(R"({"id":"G3","is_group":true,"is_mpim":true,"is_open":false,"members":["U1"]})");
    // The own user U1 is among the members here too, but that counts only when the object has an
    // "is_member" field. The channel itself is still written as changed, with no flags set, and
    // the joined set stays at C1 and G2.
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
    // The first five objects lack something that cannot be made up, so they are refused with
    // outcome 0. The last two are written with a default: a "last_set" of 1.5 is not a whole
    // number and ends up as 0, while 1.0 reads as 1, so C6 warns only about its missing
    // "is_shared".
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
        // Counted afresh for each row, since the log is shared and the check asks for exactly one
        // more line with this text.
        const int before = logLines(row.warning).size();
        QCOMPARE(r.chan(row.json).outcome, row.outcome);
        QVERIFY2(logged(row.warning, before), qPrintable(row.warning));
    }
    QCOMPARE(r.rig.rows(
                 "select name, topic_timestamp from channel_normal where name in ('half', 'whole') order by name"),
        "half|0;whole|1");
    // C9 was offered twice, once with no supported type and once without "is_private". chan() ends
    // its transaction after a refusal as well, so this shows that the writer left no half-written
    // channel behind.
    QCOMPARE(r.rig.rows("select count(*) from channel where id = " + id("C9").toUtf8()), "0");
}

void TestSkRtm::userObjects()
{
    Rig r;
    QVERIFY(r.up());
    const auto flagsOf = [&](const char* user) {
        return r.rig.rows(("select flags from user where id = " + id(user)).toUtf8().constData());
    };
    // Without a "team_id" the enterprise id takes its place in the team_id column, and the flags
    // are 32.
    QCOMPARE(r.user(R"({"id":"U5","name":"e","updated":1,"enterprise_id":"E1","profile":{"real_name":"Ann"}})").outcome,
        2);
    QCOMPARE(flagsOf("U5"), "32");
    QCOMPARE(r.rig.rows(("select team_id, real_name from user where id = " + id("U5")).toUtf8().constData()),
        id("E1") + "|Ann");
    QCOMPARE(
        r.user(
             R"({"id":"USLACKBOT","name":"slackbot","updated":1,"team_id":"T1","is_admin":true,"deleted":true,"profile":{}})")
            .outcome,
        2);
    // The object says both admin and deleted, yet the flags are 1, the same value the bot B7 gets
    // below: for this id those two fields are not taken over.
    QCOMPARE(flagsOf("USLACKBOT"), "1");

    // Bot-like users: bot row and avatar; "deleted" true adds the deleted flag.
    QCOMPARE(
        r.user(
             R"({"id":"B7","name":"bot","updated":3,"app_id":"A7","deleted":false,"icons":{"image_72":"https://x/72.png"}})")
            .outcome,
        2);
    // B7 has no "team_id", but its row gets T1 all the same. The address of its 72 pixel icon goes
    // whole into the avatar_hash column.
    QCOMPARE(flagsOf("B7"), "1");
    QCOMPARE(r.rig.rows(("select team_id, avatar_hash from user where id = " + id("B7")).toUtf8().constData()),
        id("T1") + "|https://x/72.png");
    QCOMPARE(r.rig.rows(("select app_id from bot where id = " + id("B7")).toUtf8().constData()), id("A7"));
    QCOMPARE(r.user(R"({"id":"B8","name":"gone","updated":3,"team_id":"T1","app_id":"A8","deleted":true})").outcome, 2);
    // 17 is 16 for deleted plus the 1 that B7 has as well.
    QCOMPARE(flagsOf("B8"), "17");
    const int discardBefore = logLines(QStringLiteral("does not appear to be a regular user or bot")).size();
    // B7 and B8 carry "deleted" next to "app_id", whether true or false. B9 has the app id alone,
    // is taken for neither a user nor a bot and is discarded.
    QCOMPARE(r.user(R"({"id":"B9","name":"x","updated":3,"app_id":"A9"})").outcome, 0);
    QVERIFY(logged(QStringLiteral("does not appear to be a regular user or bot"), discardBefore));

    // Newer "updated" only; a proxy bot user with an odd bot id is recorded after a Warn line.
    const QByteArray u =
        R"({"id":"U6","name":"p","updated":10,"team_id":"T1","is_bot":true,"profile":{"bot_id":"X6"}})";
    const int proxyBefore = logLines(QStringLiteral("highly suspicious")).size();
    QCOMPARE(r.user(u).outcome, 2);
    QCOMPARE(r.user(u).outcome, 1);
    QByteArray newer = u;
    // "10" occurs only once in this JSON, as the value of "updated", so the replacement raises the
    // time and changes nothing else.
    newer.replace("10", "11");
    const WrittenUserInfo w = r.user(newer);
    QCOMPARE(w.outcome, 2);
    QCOMPARE(w.updated, 11);
    // Three writes but two lines: the middle one has the same "updated" value of 10, is skipped
    // with outcome 1 and does not get as far as the warning.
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
    // None of these types, nor the unknown one fed after them, may lead to a cue, so the number of
    // the delegate's calls has to stay the same over all seven. The unknown type is also named in
    // the log.
    for (const char* t : {"user_typing", "file_shared", "update_thread_state", "group_open", "group_close", "pong"})
        rig.feed(QByteArray(R"({"type":")") + t + R"(","channel":"C1"})");
    rig.feed(R"({"type":"brand_new_thing"})");
    QVERIFY(logged(QStringLiteral("Unhandled RTM event type \"brand_new_thing\""), unhandled));
    QCOMPARE(rig.delegate.calls.size(), calls);

    int ev = rig.delegate.events.size();
    // Counts are brought into the range 0 to 65535: the unread count of -5 becomes 0 and the
    // mention count of 70000 becomes 65535.
    rig.feed(
        R"({"type":"channel_marked","channel":"C1","ts":"1700000000.000100","unread_count":-5,"mention_count":70000})");
    // Without "dm_count" this event posts nothing. The next one carries 3, and for a direct
    // channel that single number serves as both the unread and the mention count.
    rig.feed(R"({"type":"im_marked","channel":"D1","ts":"1700000000.000100"})");
    rig.feed(R"({"type":"im_marked","channel":"D1","ts":"1700000000.000100","dm_count":3})");
    QCOMPARE(r.eventsFrom(ev),
        QStringList({"Channel Marked C1 1700000000.000100 0 65535", "Channel Marked D1 1700000000.000100 3 3"}));
    const QString marked = QStringLiteral("Channel marked event with type 'channel_marked' is missing expected fields");
    const int markedBefore = logLines(marked).size();
    rig.feed(R"({"type":"channel_marked","channel":"C1","ts":"1700000000.000100","unread_count":1})");
    QVERIFY(logged(marked, markedBefore));
    QVERIFY(logLines(marked).last().contains(QLatin1String("Missing data in message from server")));

    // Presence: one good id and a number; an unknown presence posts nothing.
    ev = rig.delegate.events.size();
    const int failedBefore = logLines(QStringLiteral("Failed to read 1 user IDs in presence_change event")).size();
    // One bad entry does not spoil the event: U2 is still posted as present, and the 5 is only
    // counted in the warning.
    rig.feed(R"({"type":"presence_change","presence":"active","users":["U2",5]})");
    QVERIFY(logged(QStringLiteral("Confounded by data sent from server - Failed to read 1 user IDs"), failedBefore));
    const int dndBefore = logLines(QStringLiteral("Unrecognized presence string: dnd")).size();
    rig.feed(R"({"type":"presence_change","presence":"dnd","users":["U2"]})");
    QVERIFY(logged(QStringLiteral("Unsupported data from server - Unrecognized presence string: dnd"), dndBefore));
    QCOMPARE(r.eventsFrom(ev), QStringList({"Presence Updated U2=1"}));

    // Threads: a subscription of an unstored thread posts nothing.
    ev = rig.delegate.events.size();
    rig.feed(
        R"({"type":"thread_subscribed","subscription":{"channel":"C1","thread_ts":"1.000002","last_read":"1.000002"}})");
    rig.feed(
        R"({"type":"thread_marked","subscription":{"channel":"C1","thread_ts":"1.000002","last_read":"2.000000"}})");
    // Stores the thread so that the same subscription event which had no effect above now has one.
    // thread_marked needs no stored thread: its event was already posted, which is why it comes
    // first in the expected list.
    rig.onWorker([](SkWsWorker* w) {
        w->db().writeThreadInfo(SkId::literal("C1"), SkTs::literal("1.000002"), SkId::literal("U2"), 1,
            SkTs::literal("1.000009"), false);
    });
    rig.feed(
        R"({"type":"thread_subscribed","subscription":{"channel":"C1","thread_ts":"1.000002","last_read":"1.000002"}})");
    rig.feed(R"({"type":"desktop_notification","title":"T","channel":"C1","msg":"3.000000"})");
    rig.feed(R"({"type":"emoji_changed"})");
    QCOMPARE(r.eventsFrom(ev),
        QStringList({"Thread Marked C1 1.000002 2.000000", "Thread Subscription Changed C1 1.000002 1",
            "Desktop Notification T C1 3.000000", "Emoji Changed"}));

    // Joined twice: the second, unchanged and already joined, lists no channel.
    const int cues = rig.delegate.calls.size();
    const QByteArray joined = R"({"type":"channel_joined","channel":)" + kNormal + "}";
    rig.feed(joined);
    rig.feed(joined);
    rig.feed(R"({"type":"channel_left","channel":"C1"})");
    rig.feed(R"({"type":"channel_created","channel":{"id":"C8"}})");
    // In the recorded text the number after "c" counts the listed channels and the one after "u"
    // the users. A created channel is announced without being listed, because nothing was written
    // for C8.
    QCOMPARE(rig.delegate.calls.mid(cues),
        QStringList({"cue t0 u0 c1 e[Channel Joined] r[]", "cue t0 u0 c0 e[Channel Joined] r[]",
            "cue t0 u0 c1 e[Channel Left] r[]", "cue t0 u0 c0 e[Channel Created] r[]"}));

    // Rename: a normal channel is renamed and announced; a direct one warns.
    rig.feed(R"({"type":"channel_rename","channel":{"id":"C1","name":"renamed"}})");
    // The query has no condition and still gives a single name, so the channel_created event for
    // C8 left no row among the normal channels.
    QCOMPARE(rig.rows("select name from channel_normal"), "renamed");
    QCOMPARE(rig.delegate.calls.last(), "cue t0 u0 c1 e[] r[]");
    // D1 is stored as a direct channel, which has no name to change. The rename therefore finds a
    // known id of the wrong type and ends in the mismatch warning.
    rig.onWorker([](SkWsWorker* w) { w->db().writeDirectChannel(SkId::literal("D1"), SkId::literal("U2"), true); });
    const QString mismatch = QStringLiteral("Data stored locally mismatched with implications from server - "
                                            "Failed to rename a channel with ID D1 to x.");
    const int renameBefore = logLines(mismatch).size();
    rig.feed(R"({"type":"channel_rename","channel":{"id":"D1","name":"x"}})");
    QVERIFY(logged(mismatch, renameBefore));

    // A user change is announced only when written.
    const int users = rig.delegate.calls.size();
    const QByteArray change =
        R"({"type":"user_change","user":{"id":"U4","name":"n","updated":5,"team_id":"T1","profile":{}}})";
    rig.feed(change);
    rig.feed(change);
    // The second event has the same "updated" value of 5, so the user writer leaves the row alone
    // and no second cue follows.
    QCOMPARE(rig.delegate.calls.mid(users), QStringList({"cue t0 u1 c0 e[] r[]"}));
    const int hello = logLines(QStringLiteral("Received Hello message after having already received one")).size();
    rig.feed(R"({"type":"hello"})");
    QVERIFY(logged(QStringLiteral("Received Hello message after having already received one"), hello));
}

void TestSkRtm::reconnectUrlIsTheServicesOwn()
{
    Rig r;
    QVERIFY(r.up());
    // Takes the address of the fake server and changes only its scheme, so the URL names the host
    // the session is already talking to.
    const QString good = r.rig.slack.origin().replace(QLatin1String("http:"), QLatin1String("ws:")) + "/websocket/r9";
    r.rig.feed(R"({"type":"reconnect_url","url":")" + good.toUtf8() + R"("})");
    const auto stored = [&] {
        QString url;
        // The value belongs to the worker, so it is copied out on the worker's side and compared
        // here.
        r.rig.onWorker([&](SkWsWorker* w) { url = w->reconnectUrl(); });
        return url;
    };
    QCOMPARE(stored(), good);
    const QString warning = QStringLiteral(
        "Confounded by data sent from server - Reconnect URL message has no valid URL string");
    // Three ways to be refused: an http scheme, another host and an empty string. Each adds one
    // warning, and the good URL stored before has to survive all of them.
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
    // In a raw literal the \n stays two characters, which the JSON parser turns into a real line
    // break. The worker thus holds a text which, logged as it is, would begin a new line with a
    // prefix made to look like the log's own.
    r.rig.feed(R"({"type":"presence_change","presence":"x\n[Slack 0000] forged one","users":[]})");
    r.rig.feed(R"({"type":"bad\r\n[Slack 0000] forged two"})");
    // The events are handled in the order they were fed, so once the second text is in the log the
    // first one is there too and can be counted without waiting.
    QVERIFY(SlackRig::waitUntil([] { return logLinesWith(QStringLiteral("forged two")).size() == 1; }));
    QVERIFY(logLines(QStringLiteral("forged one")).size() == 1);
    // The forged texts themselves may appear in the log, but not at the start of a line: a line
    // break taken over from the server would leave "[Slack 0000]" exactly there.
    for (const QString& line : logText().split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QLatin1String("[Slack 0000]")), qPrintable(line));
}

void TestSkRtm::replyToSentMessage_data()
{
    QTest::addColumn<QByteArray>("reply"); // "%1": the server id
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<int>("error");
    // Written as ts|thread_ts|listed_in_channel|content. Only the last two are compared with the
    // table; the ts is checked through the event text, and the first two fields are there for the
    // reader.
    QTest::addColumn<QString>("row"); // the message row, or empty
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("ok") << QByteArray(R"({"ok":true,"reply_to":%1,"ts":"5.000001","text":"hey"})") << false
                        << int(RespError::None) << "5.000001|0|1|hey" << QStringList();
    // The reply does not mention the thread. It comes from the parameters kept with the pending
    // send, and it turns listed_in_channel from 1 to 0.
    QTest::newRow("ok in a thread") << QByteArray(R"({"ok":true,"reply_to":%1,"ts":"5.000001","text":"hey"})") << true
                                    << int(RespError::None) << "5.000001|4.000000|0|hey" << QStringList();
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
        // The operation id 7 is what the caller gets back in the response, while the server id is
        // what "reply_to" must name. This record has no hash and no timer, because here the reply
        // always arrives and is matched by id alone.
        w->pend().append(7, srv, new PendWsCallBySpec<WsCallType::SendMsgLite>(p));
    });
    QList<int> before;
    for (const QString& w : warnings)
        before << logLines(w).size();
    const int ev = r.rig.delegate.events.size();
    r.rig.feed(reply.replace("%1", QByteArray::number(srv)));
    QCOMPARE(r.rig.delegate.responses.size(), 1);
    // Each of the four replies gives exactly one response, failed ones included. A reply that
    // cannot be used must not leave the caller waiting.
    QCOMPARE(int(r.rig.delegate.responses.at(0).error), error);
    QCOMPARE(r.rig.delegate.responses.at(0).opId, Sk::OpId(7));
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(logged(warnings.at(i), before.at(i)), qPrintable(warnings.at(i)));
    if (row.isEmpty()) {
        QCOMPARE(r.rig.rows("select count(*) from message"), "0");
    } else {
        // The reply names no author. The row gets U1, the session's own user.
        QCOMPARE(r.rig.rows("select user_id from message"), id("U1"));
        QCOMPARE(r.rig.rows("select ts, thread_ts, listed_in_channel, content from message").split('|').mid(2),
            row.split('|').mid(2));
        QCOMPARE(r.eventsFrom(ev).size(), 1);
        // Start and end are checked apart because the thread ts in between differs: 0 in one case
        // and 4.000000 in the other. The last field is the listed flag, again 1 or 0.
        QVERIFY(r.eventsFrom(ev).at(0).startsWith(QStringLiteral("Message 0 0 C1 U1 5.000001")));
        QVERIFY(r.eventsFrom(ev).at(0).endsWith(row.split('|').at(2)));
    }
    int left = -1;
    r.rig.onWorker([&](SkWsWorker* w) { left = w->pend().size(); });
    // A reply takes its operation off the pending list whether it reported success, failure or
    // nonsense.
    QCOMPARE(left, 0);
}

void TestSkRtm::replyToOtherOperationsIsRefused()
{
    Rig r;
    QVERIFY(r.up());
    SrvId srv = 0;
    r.rig.onWorker([&](SkWsWorker* w) {
        srv = w->takeSrvId();
        // A reply without "type" is meant for a sent message. This operation waits for something
        // else, so the matching server id alone must not be enough to complete it.
        w->pend().append(8, srv, new PendWsCall(WsCallType::ChanInfoQuery));
    });
    const QString incompatible =
        QStringLiteral("Received a typeless reply-to for an incompatible operation: %1").arg(srv);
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
    // The refused reply leaves the operation pending and produces no response, so its real answer
    // can still arrive.
    QCOMPARE(left, 1);
    QVERIFY(r.rig.delegate.responses.isEmpty());
}

void TestSkRtm::replyNamingAStoredMessage_data()
{
    // Stored before the send: another's message at 5.000001 and an own one at
    // 5.000002; the send is "mine".
    QTest::addColumn<QByteArray>("before"); // fed after the send, before its reply
    QTest::addColumn<QByteArray>("replyTs");
    QTest::addColumn<QByteArray>("after");  // fed after the reply
    QTest::addColumn<bool>("refused");      // the reply was not stored, with a warning
    QTest::addColumn<QString>("answer");    // the answer's message event; "" while pending
    QTest::addColumn<QString>("atTimeOut"); // the answer once its time-out fired, when pending
    QTest::addColumn<QString>("rows");      // content|user, by ts
    const QString stored = "theirs|" + id("U2") + ";older|" + id("U1");
    const QString mine = stored + ";mine|" + id("U1");
    // The service sends the session's own message back as an ordinary event. It matches the
    // pending send by channel and text, and its ts of 5.000003 is then known to belong to that
    // send.
    const QByteArray echo = msg("C1", "U1", "5.000003", "mine");
    const QString delivered = QStringLiteral("Message 0 0 C1 U1 5.000003 0 1");
    // Reply and echo agree on 5.000003, so the reply simply completes the send: one row, one event
    // and no warning.
    QTest::newRow("echo first") << echo << QByteArray("5.000003") << QByteArray() << false << delivered << QString()
                                << mine;
    // No echo has come and 5.000009 is not stored yet, so the reply is believed and the message is
    // written under that ts.
    QTest::newRow("new ts") << QByteArray() << QByteArray("5.000009") << QByteArray() << false
                            << "Message 0 0 C1 U1 5.000009 0 1" << QString() << mine;
    // 5.000001 is already stored as U2's message. Taking the reply at its word would overwrite it
    // with "mine", so the reply is refused, the send goes on waiting and, with no echo, times out.
    QTest::newRow("another's") << QByteArray() << QByteArray("5.000001") << QByteArray() << true << QString()
                               << "timed out" << stored;
    // The same author is not enough: 5.000002 was stored before the send, holds "older" and so
    // cannot be the message just sent.
    QTest::newRow("own other message") << QByteArray() << QByteArray("5.000002") << QByteArray() << true << QString()
                                       << "timed out" << stored;
    // The reply is refused as before, but the echo is already at hand, so the send is answered at
    // once as delivered under the echo's ts.
    QTest::newRow("another's, echo first")
        << echo << QByteArray("5.000001") << QByteArray() << true << delivered << QString() << mine;
    // The reply is refused first and the echo comes later. It is stored but does not answer the
    // send by itself; the time-out does, and finds the echo, so the answer is "delivered" and not
    // "timed out".
    QTest::newRow("another's, echo after")
        << QByteArray() << QByteArray("5.000001") << echo << true << QString() << delivered << mine;
    // 5.000009 is free, but the echo has already shown the message to be at 5.000003. Storing the
    // reply as well would give the same message two rows.
    QTest::newRow("echo elsewhere") << echo << QByteArray("5.000009") << QByteArray() << true << delivered << QString()
                                    << mine;
}
void TestSkRtm::replyNamingAStoredMessage()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, replyTs);
    QFETCH(QByteArray, after);
    QFETCH(bool, refused);
    QFETCH(QString, answer);
    QFETCH(QString, atTimeOut);
    QFETCH(QString, rows);
    Rig r;
    QVERIFY(r.up());
    SlackRig& rig = r.rig;
    rig.feed(msg("C1", "U2", "5.000001", "theirs"));
    rig.feed(msg("C1", "U1", "5.000002", "older"));
    // Boils the outcome down to one string: empty while no response has come, "timed out", or else
    // the last event, which for a delivered send is the announcement of its message.
    const auto answered = [&]() -> QString {
        if (rig.delegate.responses.isEmpty())
            return QString();
        if (rig.delegate.responses.last().error == RespError::TimedOut)
            return QStringLiteral("timed out");
        return rig.delegate.events.last();
    };
    const QString warning = QStringLiteral("The reply to a sent message names a message that is not its own");
    const int warned = logLines(warning).size();
    // Sent only after the two messages above were stored, so neither can pass for its echo, and
    // only then is `before` fed, so that an echo finds the send pending.
    const SrvId srv = pendSend(rig, 7, "C1", QStringLiteral("mine"));
    if (!before.isEmpty())
        rig.feed(before);
    const int events = rig.delegate.events.size();
    rig.feed(R"({"ok":true,"reply_to":)" + QByteArray::number(srv) + R"(,"ts":")" + replyTs + R"(","text":"mine"})");
    if (!after.isEmpty())
        rig.feed(after);
    QCOMPARE(answered(), answer);
    if (answer.isEmpty()) {
        QCOMPARE(rig.delegate.events.size(), events); // nothing announced while it waits
        // Allowed only in this branch: fireTimeOut needs the operation to be pending, and in the
        // other cases it has been answered and removed by now.
        fireTimeOut(rig, 7);
        QCOMPARE(answered(), atTimeOut);
    }
    // Whichever way the answer came, there is just one, and the pending list is empty afterwards.
    QCOMPARE(rig.delegate.responses.size(), 1);
    QCOMPARE(rig.delegate.responses.last().opId, Sk::OpId(7));
    QCOMPARE(rig.rows("select content, user_id from message order by ts"), rows);
    if (refused)
        QVERIFY(logged(warning, warned));
    else
        QCOMPARE(logLines(warning).size(), warned);
    int left = -1;
    rig.onWorker([&](SkWsWorker* w) { left = w->pend().size(); });
    QCOMPARE(left, 0);
}

void TestSkRtm::newMessages_data()
{
    QTest::addColumn<QByteArray>("event");
    // The NULL and JSON parts are the columns' stored text. event2 gives author, ts, thread ts (0
    // for none) and the listed flag.
    QTest::addColumn<QString>("row");    // user|listed|subtype_tag|attachments|extra
    QTest::addColumn<QString>("event2"); // the event's fields after its channel
    const QString u2 = id("U2"), b1 = id("B1");
    // With both a user and a bot id present, the user is the author, and the user name sent along
    // is not kept.
    QTest::newRow("user and bot_id") << msg("C1", "U2", "9.000001", "a", R"(,"bot_id":"B1","username":"b")")
                                     << u2 + "|1|0|NULL|NULL"
                                     << "U2 9.000001 0 1";
    QTest::newRow("bot") << QByteArray(
        R"({"type":"message","channel":"C1","bot_id":"B1","username":"b","icons":{"image_48":"u"},"ts":"9.000001","text":"a","subtype":"bot_message"})")
                         << b1 + R"(|1|11|NULL|{"username":"b","icons":{"image_48":"u"}})"
                         << "B1 9.000001 0 1";
    // An id that is a number cannot be read. The message is stored all the same, with author 0,
    // and the event shows an empty author, hence the leading space.
    QTest::newRow("bot with an unreadable bot_id") << QByteArray(
        R"({"type":"message","channel":"C1","bot_id":5,"username":"b","ts":"9.000001","text":"a","subtype":"bot_message"})")
                                                   << R"(0|1|11|NULL|{"username":"b"})"
                                                   << " 9.000001 0 1";
    // A reply in a thread is not listed in the channel, so the flag is 0. The broadcast below is
    // the same reply with a subtype that sets it to 1, and a root, whose thread_ts equals its own
    // ts, is listed too.
    QTest::newRow("thread reply") << msg("C1", "U2", "9.000002", "a", R"(,"thread_ts":"9.000001")")
                                  << u2 + "|0|0|NULL|NULL"
                                  << "U2 9.000002 9.000001 0";
    QTest::newRow("broadcast reply") << msg("C1", "U2", "9.000002", "a",
        R"(,"thread_ts":"9.000001","subtype":"thread_broadcast")")
                                     << u2 + "|1|2|NULL|NULL"
                                     << "U2 9.000002 9.000001 1";
    QTest::newRow("root") << msg("C1", "U2", "9.000001", "a", R"(,"thread_ts":"9.000001")") << u2 + "|1|0|NULL|NULL"
                          << "U2 9.000001 9.000001 1";
    // Attachments and blocks share one column as a pair. An empty attachment list is written as
    // false in the first place, and if both lists are empty, as in the next row, the column is
    // NULL.
    QTest::newRow("blocks only") << msg("C1", "U2", "9.000001", "a",
        R"(,"attachments":[],"blocks":[{"type":"divider"}])")
                                 << u2 + R"(|1|0|[false,[{"type":"divider"}]]|NULL)"
                                 << "U2 9.000001 0 1";
    QTest::newRow("both empty") << msg("C1", "U2", "9.000001", "a", R"(,"attachments":[],"blocks":[])")
                                << u2 + "|1|0|NULL|NULL"
                                << "U2 9.000001 0 1";
    // An unknown subtype costs a warning but not the message, which is stored with tag 1.
    QTest::newRow("unknown subtype") << msg("C1", "U2", "9.000001", "a", R"(,"subtype":"brand_new")")
                                     << u2 + "|1|1|NULL|NULL"
                                     << "U2 9.000001 0 1";
    QTest::newRow("topic") << msg("C1", "U2", "9.000001", "a", R"(,"subtype":"channel_topic","topic":"new topic")")
                           << u2 + "|1|12|NULL|NULL"
                           << "U2 9.000001 0 1";
}
void TestSkRtm::newMessages()
{
    QFETCH(QByteArray, event);
    QFETCH(QString, row);
    QFETCH(QString, event2);
    Rig r;
    QVERIFY(r.up());
    // The channel has to exist first, or the topic case would have no row to update and no old
    // author and time to keep.
    r.chan(kNormal);
    const QString unknown = QStringLiteral(
        "Unrecognized message from server - Unrecognized RTM message event subtype: brand_new");
    const int before = logLines(unknown).size();
    r.rig.feed(event);
    QCOMPARE(r.rig.rows("select user_id, listed_in_channel, subtype_tag, attachments, extra from message"), row);
    const QString tag = row.split('|').at(2);
    QCOMPARE(r.rig.delegate.events.last(), "Message 0 " + tag + " C1 " + event2);
    // The warning is due for tag 1 alone. For the other rows the count is 0, which turns this into
    // a check that nothing was added.
    QVERIFY(logged(unknown, before, tag == "1" ? 1 : 0));
    if (tag == "12") // only the text: its author and time stay
        QCOMPARE(r.rig.rows("select topic_text, topic_user_id, topic_timestamp from channel_normal"),
            "new topic|" + id("U2") + "|1700000000");
}

void TestSkRtm::ownMessageEcho()
{
    Rig r;
    QVERIFY(r.up());
    SlackRig& rig = r.rig;
    const auto messages = [&] {
        QStringList out;
        for (const QString& e : rig.delegate.events)
            if (e.startsWith(QLatin1String("Message ")))
                out << e;
        return out;
    };
    // Echo first, then the reply: stored at once, announced once by the reply.
    const SrvId srv = pendSend(rig, 7, "C1", QStringLiteral("hey"));
    rig.feed(msg("C1", "U1", "5.000001", "hey"));
    QCOMPARE(rig.rows("select count(*) from message"), "1");
    // While the send is pending, its echo is stored but held back from the delegate. Announcing it
    // here as well would show the message twice once the reply comes.
    QVERIFY(messages().isEmpty());
    rig.feed(R"({"ok":true,"reply_to":)" + QByteArray::number(srv) + R"(,"ts":"5.000001","text":"hey"})");
    QCOMPARE(messages(), QStringList({"Message 0 0 C1 U1 5.000001 0 1"}));
    QCOMPARE(rig.rows("select count(*) from message"), "1");
    QCOMPARE(rig.delegate.responses.size(), 1);
    // The same text to another channel is a message of its own.
    pendSend(rig, 8, "C1", QStringLiteral("yo"));
    // Text alone does not make an echo, the channel has to match too. This message is announced
    // straight away and operation 8 stays pending.
    rig.feed(msg("C2", "U1", "5.000002", "yo"));
    QCOMPARE(messages().size(), 2);
    QCOMPARE(messages().last(), "Message 0 0 C2 U1 5.000002 0 1");
    // The reply lost: the echo answers the send at its time-out, as delivered.
    rig.feed(msg("C1", "U1", "5.000003", "yo"));
    QCOMPARE(messages().size(), 2);
    // The echo in C1 was stored silently, because it matched operation 8. At the time-out it
    // proves the delivery, so the response carries no error and the held-back event is posted now.
    fireTimeOut(rig, 8);
    QCOMPARE(rig.delegate.responses.size(), 2);
    QCOMPARE(rig.delegate.responses.last().error, RespError::None);
    QCOMPARE(rig.delegate.responses.last().opId, Sk::OpId(8));
    QCOMPARE(messages().size(), 3);
    QCOMPARE(messages().last(), "Message 0 0 C1 U1 5.000003 0 1");
    // Reply and echo both lost: timed out.
    pendSend(rig, 9, "C1", QStringLiteral("lost"));
    fireTimeOut(rig, 9);
    QCOMPARE(rig.delegate.responses.last().error, RespError::TimedOut);
    QCOMPARE(messages().size(), 3);
    // "hey" and the two messages reading "yo". The send that timed out left no row.
    QCOMPARE(rig.rows("select count(*) from message"), "3");
}

void TestSkRtm::strayReplies()
{
    Rig r;
    QVERIFY(r.up());
    // Freezes the clock at the present moment, so the age of the connection moves only with the
    // advance() calls below.
    MoxClockTest::setFakeNow(MoxClock::monotonicMs()); // the hello was moments ago
    const QString warning = QStringLiteral("Received a 'message' WebSocket event with a 'reply_to' field");
    const QString debug = QStringLiteral(
        "Discarding mis-delivered 'message' event from Slack server with 'reply_to': 999");
    const int w0 = logLines(warning).size(), d0 = logLines(debug).size();
    const QByteArray stray = msg("C1", "U1", "5.000001", "x", R"(,"reply_to":999)");
    // Half a second after the hello, a message with an unknown "reply_to" is dropped with the
    // Debug line alone. At 500 + 4500 = 5000 ms the same event also brings the warning. It is
    // discarded both times.
    MoxClockTest::advance(500);
    r.rig.feed(stray);
    QVERIFY(logged(debug, d0));
    QCOMPARE(logLines(warning).size(), w0);
    MoxClockTest::advance(4500);
    r.rig.feed(stray);
    QVERIFY(logged(debug, d0, 2));
    QVERIFY(logged(warning, w0));
    QVERIFY(logLines(warning).last().contains(QLatin1String("Unexpected message from server")));
    QCOMPARE(r.rig.rows("select count(*) from message"), "0");
    // The fake time is shared by the whole process, so the tests that follow need the real clock
    // back.
    MoxClockTest::reset();
}

void TestSkRtm::messageChanges()
{
    Rig r;
    QVERIFY(r.up());
    SlackRig& rig = r.rig;
    rig.feed(msg("C1", "U2", "5.000001", "a", R"(,"reactions":[{"name":"x","users":["U3"],"count":1}])"));
    const QByteArray stored = rig.rows("select reactions from message").toUtf8();
    QVERIFY(stored.contains("U3"));
    const auto changed = [](const QByteArray& inner) {
        return R"({"type":"message","subtype":"message_changed","channel":"C1","message":)" + inner + "}";
    };
    // A change without "reactions" says nothing about them, so the stored list stays while text
    // and edit time are replaced. The next change carries an empty list, which is a statement, and
    // clears them.
    rig.feed(
        changed(R"({"type":"message","user":"U2","ts":"5.000001","text":"b","edited":{"user":"U2","ts":"6.000000"}})"));
    QCOMPARE(rig.rows("select content, reactions, edited_ts != 0 from message"), "b|" + stored + "|1");
    rig.feed(changed(R"({"type":"message","user":"U2","ts":"5.000001","text":"c","reactions":[]})"));
    QCOMPARE(rig.rows("select content, reactions from message"), "c|[]");

    // A carried root: two rows, two Updated events.
    int ev = rig.delegate.events.size();
    const QByteArray root =
        R"({"type":"message","user":"U4","ts":"4.000000","thread_ts":"4.000000","text":"r","latest_reply":"5.000002","reply_count":1,"reply_users":["U2"]})";
    // Neither message was stored before: the row count rises from 1 to 3, so a change for an
    // unknown message writes it. In the event text the first number is 0 for a new message, 1 for
    // an updated one and 2 for a deleted one.
    rig.feed(changed(
        R"({"type":"message","user":"U2","ts":"5.000002","thread_ts":"4.000000","text":"d","root":)" + root + "}"));
    QCOMPARE(r.eventsFrom(ev),
        QStringList({"Message 1 0 C1 U2 5.000002 4.000000 0", "Message 1 0 C1 U4 4.000000 4.000000 1"}));
    QCOMPARE(rig.rows("select count(*) from message"), "3");
    QCOMPARE(rig.rows("select reply_count from thread_info"), "1");
    QCOMPARE(rig.rows("select count(*) from thread_reply_user where user_id = " + id("U2").toUtf8()), "1");
    // An invalid root is skipped; the change is still stored.
    const QString invalid = QStringLiteral(
        "Error when reading 'root' message sub object of 'message' change event: Missing 'latest_reply' field");
    const int before = logLines(invalid).size();
    ev = rig.delegate.events.size();
    rig.feed(changed(
        R"({"type":"message","user":"U2","ts":"5.000003","thread_ts":"4.000000","text":"e","root":{"type":"message","user":"U4","ts":"4.000000","thread_ts":"4.000000","text":"r","reply_count":1}})"));
    QVERIFY(logged(invalid, before));
    QCOMPARE(r.eventsFrom(ev).size(), 1);
    QCOMPARE(rig.rows("select count(*) from message"), "4");

    // Replied: thread information and the root's own thread ts.
    rig.feed(msg("C1", "U5", "7.000000", "root"));
    // The message was stored above as a plain one. The first reply makes it a thread root, so its
    // thread_ts becomes its own ts, 7.000000, and the reply count and subscription go to
    // thread_info.
    rig.feed(
        R"({"type":"message","subtype":"message_replied","channel":"C1","message":{"type":"message","user":"U5","ts":"7.000000","thread_ts":"7.000000","text":"root","latest_reply":"7.500000","reply_count":2,"subscribed":true}})");
    QCOMPARE(rig.rows(
                 "select thread_ts from message where ts = " + QByteArray::number(SkTs::literal("7.000000").value())),
        QString::number(SkTs::literal("7.000000").value()));
    QCOMPARE(rig.rows("select reply_count, subscribed from thread_info where ts = "
                 + QByteArray::number(SkTs::literal("7.000000").value())),
        "2|1");
    QCOMPARE(rig.delegate.events.last(), "Message 1 0 C1 U5 7.000000 7.000000 1");

    // Deleted: the row goes; the author comes from "previous_message".
    rig.feed(
        R"({"type":"message","subtype":"message_deleted","channel":"C1","deleted_ts":"7.000000","previous_message":{"user":"U5"}})");
    QCOMPARE(rig.rows(
                 "select count(*) from message where ts = " + QByteArray::number(SkTs::literal("7.000000").value())),
        "0");
    // The row is gone by now, so the event cannot fill in thread ts and listed flag from it; both
    // are 0.
    QCOMPARE(rig.delegate.events.last(), "Message 2 0 C1 U5 7.000000 0 0");
}

// A thread root carried by a change and a pinned message rewrite their row:
// without "reactions" the stored ones stay, with it they are replaced. A
// history page carries the whole message, so one without reactions clears
// them (a reaction removed while offline must not come back).
void TestSkRtm::rewritesKeepStoredReactions()
{
    Rig r;
    QVERIFY(r.up());
    SlackRig& rig = r.rig;
    r.chan(kNormal);
    const QByteArray rxns = R"([{"name":"x","users":["U3"],"count":1}])";
    // Only a marker, never compared with the table. Further down it is swapped for the text read
    // from the row just before the event.
    const QString kept = QStringLiteral("kept"); // as stored before the event
    // "latest_reply" and "reply_count" are needed here: a root without "latest_reply" is skipped,
    // as messageChanges shows, and its reactions would then stay for the wrong reason.
    const auto root = [](const char* ts, const QByteArray& more) {
        return QByteArray(R"({"type":"message","user":"U2","ts":")") + ts + R"(","thread_ts":")" + ts
            + R"(","text":"a","latest_reply":"9.000000","reply_count":1)" + more + "}";
    };
    const auto changedWithRoot = [&](const char* ts, const QByteArray& more) {
        return QByteArray(R"({"type":"message","subtype":"message_changed","channel":"C1","message":)")
            + R"({"type":"message","user":"U4","ts":"9.000000","thread_ts":")" + ts + R"(","text":"re","root":)"
            + root(ts, more) + "}}";
    };
    const auto pin = [](const char* ts, const QByteArray& more) {
        return QByteArray(R"({"type":"pin_added","channel_id":"C1","pin_count":1,"item":{"type":"message",)")
            + R"("channel":"C1","message":{"type":"message","user":"U2","ts":")" + ts
            + R"(","text":"a","pinned_to":["C1"])" + more + "}}}";
    };
    struct Row {
        const char* what;
        const char* ts;
        QByteArray event;   // fed to the worker
        QByteArray history; // else a history page answering with this message
        QString reactions;
    };
    // Each case has its own ts, so each starts from a fresh row with U3's reaction and cannot
    // profit from the case before it.
    const Row rows[] = {
        {"root without reactions", "5.000001", changedWithRoot("5.000001", {}), {}, kept},
        {"root with reactions", "5.000002", changedWithRoot("5.000002", R"(,"reactions":[])"), {}, "[]"},
        {"pin without reactions", "5.000003", pin("5.000003", {}), {}, kept},
        {"pin with reactions", "5.000004", pin("5.000004", R"(,"reactions":[])"), {}, "[]"},
        {"history page without reactions", "5.000005", {}, msg("C1", "U2", "5.000005", "a"), "NULL"},
    };
    for (const Row& row : rows) {
        rig.feed(msg("C1", "U2", row.ts, "a", ",\"reactions\":" + rxns));
        const QByteArray at = "select reactions from message where ts = "
            + QByteArray::number(SkTs::literal(row.ts).value());
        const QString stored = rig.rows(at);
        QVERIFY(stored.contains(QLatin1String("U3")));
        if (!row.event.isEmpty()) {
            rig.feed(row.event);
        } else {
            // An older page that says there is more: it vouches for no row beside its own.
            const auto resp = rig.ask("conversations.history",
                "{\"ok\":true,\"has_more\":true,\"messages\":[" + row.history + "]}", [](SkSession& s, Sk::OpId op) {
                    s.fetchChanHist(op, {SkId::literal("C1"), SkTs::literal("5.000006"), SkTs(), 10, 0});
                });
            QCOMPARE(resp.error, RespError::None);
        }
        const QString want = row.reactions == kept ? stored : row.reactions;
        // The name of the case is put in front of both sides, so a mismatch says which row it came
        // from.
        QCOMPARE(QString::fromLatin1(row.what) + ": " + rig.rows(at), QString::fromLatin1(row.what) + ": " + want);
    }
    // The pins were written, not skipped.
    QCOMPARE(rig.rows("select count(*) from message where flags = 2"), "2");
}

void TestSkRtm::otherEvents()
{
    Rig r;
    QVERIFY(r.up());
    SlackRig& rig = r.rig;
    struct Warned {
        QByteArray event;
        QStringList warnings; // in order
    };
    // Events that lack a field or carry one of the wrong kind. The reaction row expects two
    // warnings, since the file item is reported first and the missing channel after it. "Admin" is
    // refused like the number 3, because level names are matched with their case.
    const Warned warned[] = {
        {R"({"type":"member_joined_channel","channel":"C1"})",
            {"Missing data in message from server - Member joined/left event missing 'user'"}},
        {R"({"type":"reaction_added","user":"U2","reaction":"x","item":{"type":"file","file":"F1"}})",
            {"Unsupported data from server - Non-message emoji reaction item type: file",
                "Missing data in message from server - Reaction event missing 'item channel'"}},
        {R"({"type":"im_open","channel":"D5"})",
            {"Confounded by data sent from server - Chan open/close event is for a 'im'/Direct type, but no 'user' ID"}},
        {R"({"type":"channel_updated","channel":"C1","updates":{"name":"n"}})",
            {"Unsupported data from server - 'channel_updated' event did not contain any recognized updates"}},
        {R"({"type":"pref_change","name":"muted_channels","value":"C1,0x,C2"})",
            {"Malformed message from server - 'muted_channels' prefs change had 1 unreadable channel IDs."}},
        {R"({"type":"team_pref_change","name":"who_can_at_channel","value":3})",
            {"Unsupported data from server - Mismatched type for team prefs field 'who_can_at_channel'"}},
        {R"({"type":"team_pref_change","name":"who_can_at_channel","value":"Admin"})",
            {"Unsupported data from server - Mismatched type for team prefs field 'who_can_at_channel'"}},
        {R"({"type":"dialog_opened"})", {"'dialog_opened' event missing 'dialog_id' field"}},
    };
    for (const Warned& w : warned) {
        QList<int> before;
        for (const QString& t : w.warnings)
            before << logLines(t).size();
        rig.feed(w.event);
        for (int i = 0; i < w.warnings.size(); ++i)
            QVERIFY2(logged(w.warnings.at(i), before.at(i)), qPrintable(w.warnings.at(i)));
        if (w.warnings.size() == 2) // in order
            QVERIFY(logText().indexOf(w.warnings.at(0)) < logText().lastIndexOf(w.warnings.at(1)));
    }

    r.chan(kNormal);
    rig.feed(msg("C1", "U2", "5.000001", "a"));
    // Taken after the faulty events, so the expected list below starts with the pin and holds
    // nothing of what they may have posted.
    int ev = rig.delegate.events.size();
    const QByteArray pinned =
        R"({"type":"pin_added","channel_id":"C1","pin_count":1,"item":{"type":"message","channel":"C1","message":{"type":"message","user":"U2","ts":"5.000001","text":"a","pinned_to":["C1"]}}})";
    rig.feed(pinned);
    QCOMPARE(rig.rows("select flags from message"), "2");
    QByteArray elsewhere = pinned;
    // The item now names C7 while "channel_id" still says C1. The pin count is announced again,
    // but no message is rewritten: the list below has a second Pin event without a Message event
    // before it.
    elsewhere.replace(R"("item":{"type":"message","channel":"C1")", R"("item":{"type":"message","channel":"C7")");
    rig.feed(elsewhere);
    // The message comes without "pinned_to", and that is what takes its flags back from 2 to 0.
    rig.feed(
        R"({"type":"pin_removed","channel_id":"C1","pin_count":0,"item":{"type":"message","channel":"C1","message":{"type":"message","user":"U2","ts":"5.000001","text":"a"}}})");
    QCOMPARE(rig.rows("select flags from message"), "0");
    rig.feed(
        R"({"type":"reaction_added","user":"U3","reaction":"x","item":{"type":"message","channel":"C1","ts":"5.000001"}})");
    // No message is stored at 8.000001. The removal is announced all the same, and the reaction
    // stored at 5.000001 is not touched.
    rig.feed(
        R"({"type":"reaction_removed","user":"U3","reaction":"x","item":{"type":"message","channel":"C1","ts":"8.000001"}})");
    rig.feed(R"({"type":"member_left_channel","channel":"C1","user":"U3"})");
    // The channel comes as an object with its user here, and that is enough to write the direct
    // channel, closed, with U2. mpim_open below has only the id and still gives type 3 and open.
    rig.feed(R"({"type":"im_close","channel":{"id":"D1","user":"U2"}})");
    rig.feed(R"({"type":"mpim_open","channel":"G1"})");
    rig.feed(R"({"type":"dialog_opened","dialog_id":"DL1"})");
    // An empty value means that no channel is muted any more, so it is announced with an empty
    // list. In the next event the empty pieces between and after the commas are skipped.
    rig.feed(R"({"type":"pref_change","name":"muted_channels","value":""})");
    rig.feed(R"({"type":"pref_change","name":"muted_channels","value":"C1,,C2,"})");
    QCOMPARE(r.eventsFrom(ev),
        QStringList({"Message 1 0 C1 U2 5.000001 0 1", "Pin C1 1 1", "Pin C1 1 1", "Message 1 0 C1 U2 5.000001 0 1",
            "Pin C1 0 0", "Emoji Reaction 0 C1 5.000001 U3 x", "Emoji Reaction 1 C1 8.000001 U3 x",
            "Member Joined/Left Channel C1 U3 0", "Channel Opened/Closed D1 2 0", "Channel Opened/Closed G1 3 1",
            "Diaglop Opened DL1", "Muted Channels Changed", "Muted Channels Changed C1 C2"}));
    QCOMPARE(rig.rows("select reactions from message"), R"([{"name":"x","users":["U3"],"count":1}])");
    QCOMPARE(rig.rows("select user_id, is_open from channel_direct"), id("U2") + "|0");

    // Channel updates: only a change is announced; deletion leaves the joined set.
    const int calls = rig.delegate.calls.size();
    // C1 is already public, so this changes nothing and posts nothing; making it private does. Of
    // the two deletions only the first is a change, which leaves two cues for four events.
    rig.feed(R"({"type":"channel_updated","channel":"C1","updates":{"is_private":false}})");
    rig.feed(R"({"type":"channel_updated","channel":"C1","updates":{"is_private":true}})");
    rig.feed(R"({"type":"channel_deleted","channel":"C1"})");
    rig.feed(R"({"type":"channel_deleted","channel":"C1"})");
    QCOMPARE(rig.delegate.calls.mid(calls), QStringList({"cue t0 u0 c1 e[] r[]", "cue t0 u0 c1 e[] r[]"}));
    QCOMPARE(rig.rows("select is_private, is_deleted from channel_normal"), "1|1");
    QCOMPARE(rig.rows("select count(*) from joined_channel"), "0");

    // Team preferences: a change posts the new settings, the same value nothing.
    const int prefs = rig.delegate.calls.size();
    rig.feed(R"({"type":"team_pref_change","name":"who_can_at_channel","value":"admin"})");
    rig.feed(R"({"type":"team_pref_change","name":"who_can_at_channel","value":"admin"})");
    rig.feed(R"({"type":"team_pref_change","name":"who_can_at_channel","value":"owner"})");
    rig.feed(R"({"type":"team_pref_change","name":"display_real_names","value":true})");
    // Four events, three cues: setting "admin" a second time is no change. The level left at the
    // end is 4, for "owner".
    QCOMPARE(rig.delegate.calls.mid(prefs),
        QVector<QString>(3, QStringLiteral("cue t0 u0 c0 e[Team Prefs Changed] r[]")).toList());
    QCOMPARE(int(rig.session->wspaceInfo().shoutChanPermLevel()), 4);
    QVERIFY(rig.session->wspaceInfo().preferRealNames());
}

void TestSkRtm::commaSeparatedIdsAndLevels()
{
    struct Row {
        QByteArray text;
        QStringList ids;
        int failures;
    };
    // Empty pieces are skipped and duplicates kept. "0x" counts as a failure, while the piece of
    // thirty letters is dropped without being counted. For an empty text the failure count still
    // reads -1, the value it was given before the call.
    const Row rows[] = {{"C1,,C2,", {"C1", "C2"}, 0}, {",C1", {"C1"}, 0}, {"C1,C1", {"C1", "C1"}, 0},
        {"C1," + QByteArray(30, 'A'), {"C1"}, 0}, {"C1,0x,C2", {"C1", "C2"}, 1}, {"", {}, -1}};
    for (const Row& row : rows) {
        QVector<SkId> ids;
        int failures = -1;
        parseCommaSeparatedSkIds(SkJs::Str(row.text.constData(), size_t(row.text.size())), &ids, &failures);
        QStringList got;
        for (SkId id : ids)
            got << id.toString();
        QCOMPARE(got, row.ids);
        QCOMPARE(failures, row.failures);
    }
    const std::pair<const char*, int> levels[] = {{R"(["ra"])", 1}, {R"(["regular"])", 2}, {R"(["admin"])", 3},
        {R"(["owner"])", 4}, {R"(["Admin"])", 0}, {"[3]", 0}};
    for (const auto& l : levels) {
        // Kept in a local because the array element passed to the conversion belongs to the
        // document.
        const SkJs::Doc d = SkJs::parseCopy(QByteArray(l.first));
        Sk::MaybePermLevel level = Sk::MaybePermLevel::None;
        // The conversion reports success only for the four known names. Otherwise the level stays
        // None, whose number is 0, which is also how the table marks the failing rows.
        QCOMPARE(SkJs::convert(d.rootArr().at(0), &level), l.second != 0);
        QCOMPARE(int(level), l.second);
    }
    QCOMPARE(hashMsgText_expensive(SkJs::Str()), quint64(0));
    // An accented letter of two bytes and an emoji of four, which takes two units in a QString.
    // The byte-wise and the QString hash must still agree, or an echo with such characters would
    // not be matched to its send.
    const QByteArray text = "h\xc3\xa9llo \xf0\x9f\x98\x80";
    QCOMPARE(hashMsgText_expensive(SkJs::Str(text.constData(), size_t(text.size()))),
        hashMsgText_QString(QString::fromUtf8(text)));
}

#endif

MOX_TEST_GUILESS_MAIN(TestSkRtm)

} // namespace
} // namespace tst_sk_rtm

#include "tst_sk_rtm.moc"
