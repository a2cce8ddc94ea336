// Web-API replies of a session connected to the fake Slack that carry
// workspace data or answer an action: channel list, read states, custom
// emoji, apps, files, join and leave, opened conversations, options, dialogs,
// commands and the user-records fallback, and beside them the channel
// queries' websocket answers where they race a group's member list. Every
// request goes through the session and is answered by the fake; what was
// stored is read back from the session database.
#include "support/EvLogText.h"
#include "support/SkJsonFixtures.h"
#include "support/SlackRig.h"

#include "support/TestMain.h"
#include <functional>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

namespace tst_sk_wkreplies {
namespace {

using Sk::Cue::RespError;
using Sk::Cue::RespType;
using Response = SkRecordingDelegate::Response;
// A request as a value, so that a test row can hold it. It gets the session and the operation id
// under which the answer is later found.
typedef std::function<void(SkSession&, Sk::OpId)> Send;
} // namespace
} // namespace tst_sk_wkreplies

// Lets Qt Test keep a Send in a table column. The macro specialises a Qt template and has to stand
// in the global namespace, which is why the namespaces are closed before it and opened again after
// it.
Q_DECLARE_METATYPE(tst_sk_wkreplies::Send)

namespace tst_sk_wkreplies {
namespace {

// The slots are declared here and defined further down, so moc finds the class without having to
// read the bodies.
class TestSkWkReplies : public QObject {
    Q_OBJECT
private slots:
    // One event log serves the whole run, opened before the first case and closed after the last.
    // A case picks out its own part of it with an EvLogMark.
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void chansList();
    void chansListOlderThanMembership_data();
    void chansListOlderThanMembership();
    void groupAnswersOlderThanMembers_data();
    void groupAnswersOlderThanMembers();
    void readStates_data();
    void readStates();
    void customEmoji_data();
    void customEmoji();
    void apps();
    void overLimitRepliesWriteNothing_data();
    void overLimitRepliesWriteNothing();
    void files();
    void joinLeave_data();
    void joinLeave();
    void openConvByUsers();
    void openConvByChan_data();
    void openConvByChan();
    void optionsDialogsAndCommands_data();
    void optionsDialogsAndCommands();
    void userFallback_data();
    void userFallback();
};

// moc cannot read the raw JSON literals below.
#ifndef Q_MOC_RUN
namespace {

const SkId C1 = SkId::literal("C1");
const SkId G1 = SkId::literal("G1");

// The four ways a member list can arrive. The first two are answers to web requests, the other two
// answers over the websocket. Test rows carry the value as an int and it is cast back in the test.
enum class GroupAnswer { OpenByUsers, OpenByChan, ChanInfo, ChanNames };

// The cases about listings and Rig::store share this request, so stored channels pass through the
// same session code that the cases look at.
Send sendChansList()
{
    return [](SkSession& s, Sk::OpId op) { s.fetchChansList(op, Sk::FetchChansListParams{1, 100}); };
}

Send sendCustomEmoji()
{
    return [](SkSession& s, Sk::OpId op) { s.fetchCustomEmoji(op); };
}

// A session connected to the fake Slack, made anew by each case. up() has to succeed before the
// other calls. ask takes the web method, the body the fake is to answer with and the request that
// sets it off.
struct Rig {
    SlackRig rig;
    bool up() { return rig.start() && rig.connectSession(); }
    Response ask(const char* method, const QByteArray& body, const Send& send) { return rig.ask(method, body, send); }
    // Stores `channels` as a channel list would.
    bool store(const QByteArray& channels)
    {
        // True tells that the list was answered without an error, not that each channel in it was
        // stored: chansList below has an unreadable entry skipped and still gets RespError::None.
        return ask("conversations.list", "{\"ok\":true,\"channels\":[" + channels + "]}", sendChansList()).error
            == RespError::None;
    }
    // Rows are joined by ';' and columns by '|', as in the expected texts below. Queries that can
    // give several rows sort them, since SQL promises no order otherwise.
    QString rows(const char* sql) { return rig.rows(sql); }
};

const char* const kEmojiRows = "select name, alias_first, alias_end, url from custom_emoji order by name";

} // namespace

void TestSkWkReplies::chansList()
{
    Rig r;
    QVERIFY(r.up());
    // Taken after the connection is up, so that log lines from connecting are not counted with
    // those of the request.
    const EvLogMark mark;
    // The bare string "C9" is not a channel object. It is skipped with a warning while the
    // channels on both sides of it are taken. C1 alone is marked as a member, hence the single
    // joined row below.
    const QByteArray body = "{\"ok\":true,\"response_metadata\":{\"next_cursor\":\"x\"},\"channels\":["
        + skChanJson("C1", "general", false, ",\"is_member\":true") + ",\"C9\"," + skChanJson("C2", "random") + "]}";
    Response resp = r.ask("conversations.list", body, sendChansList());
    QCOMPARE(resp.type, RespType::FetchChansList);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, QStringLiteral("C1 C2"));
    // The updates read as a 'c' and then each changed channel with its type after the slash. Type
    // 1 is a normal channel; the multi-party conversations further down show up as 3.
    QCOMPARE(resp.updates, QStringLiteral("c C1/1 C2/1"));
    QCOMPARE(mark.lines(QStringLiteral("Warning: Confounded by data sent from server - ChansList HTTP response - "
                                       "Failed to handle data for 1 channels"))
                 .size(),
        1);
    QCOMPARE(r.rows("select name from channel_normal order by name"), QStringLiteral("general;random"));
    QCOMPARE(r.rows("select count(*) from joined_channel"), QStringLiteral("1"));

    // The same list again: listed, but nothing to announce.
    resp = r.ask("conversations.list", body, sendChansList());
    QCOMPARE(resp.detail, QStringLiteral("C1 C2"));
    QCOMPARE(resp.updates, QString());

    // An object where the array should be fails the whole request, unlike a bad entry inside an
    // array.
    resp = r.ask("conversations.list", R"({"ok":true,"channels":{}})", sendChansList());
    QCOMPARE(resp.error, RespError::InvalidServerResponse);
}

// A big workspace's listing is slow: a join, leave or member list the session
// learns while it is on its way is newer than what the listing says, and
// stays. One that came before the listing was requested is the listing's to
// confirm.
void TestSkWkReplies::chansListOlderThanMembership_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<bool>("eventWhileListing"); // else before the request
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("rows");
    const auto member = [](bool is) {
        return skChanJson("C1", "general", false, is ? R"(,"is_member":true)" : R"(,"is_member":false)");
    };
    const QByteArray joinedEvent = R"({"type":"channel_joined","channel":)" + member(true) + "}";
    const QByteArray leftEvent = R"({"type":"channel_left","channel":"C1"})";
    const QByteArray joined = "select count(*) from joined_channel";
    // In all six rows the stored and the listed object are the same, so a different count can come
    // only from the event and its timing. Here both say "not a member" and the event says
    // "joined": sent during the listing it leaves 1, sent before the request it is overruled and
    // leaves 0.
    QTest::newRow("joined while listing") << member(false) << member(false) << joinedEvent << true << joined << "1";
    QTest::newRow("left while listing") << member(true) << member(true) << leftEvent << true << joined << "0";
    QTest::newRow("joined before listing") << member(false) << member(false) << joinedEvent << false << joined << "0";
    QTest::newRow("left before listing") << member(true) << member(true) << leftEvent << false << joined << "1";

    // A group conversation's members: the listing names two, the event one.
    const auto group = [](const QByteArray& members) {
        return R"({"id":"G1","is_group":true,"is_mpim":true,"is_open":true,"is_member":true,"members":[)" + members
            + "]}";
    };
    const QByteArray groupEvent = R"({"type":"mpim_joined","channel":)" + group(R"("U1")") + "}";
    // The count tells whose list stands: 1 is the event's, 2 is the listing's.
    const QByteArray members = "select count(*) from member";
    QTest::newRow("members while listing")
        << group(R"("U1","U2")") << group(R"("U1","U2")") << groupEvent << true << members << "1";
    QTest::newRow("members before listing")
        << group(R"("U1","U2")") << group(R"("U1","U2")") << groupEvent << false << members << "2";
}

void TestSkWkReplies::chansListOlderThanMembership()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, listed);
    QFETCH(QByteArray, event);
    QFETCH(bool, eventWhileListing);
    QFETCH(QByteArray, query);
    QFETCH(QString, rows);
    Rig r;
    QVERIFY(r.up());
    QVERIFY(r.store(stored));
    SlackRig& rig = r.rig;
    if (!eventWhileListing) {
        rig.slack.sendText(event);
        // Waits until the session has dealt with the event, so that it surely precedes the
        // request.
        QVERIFY(rig.textsHandled());
    }
    LoopbackHttpServer::Response held = LoopbackHttpServer::json("{\"ok\":true,\"channels\":[" + listed + "]}");
    // The fake takes the request but keeps its answer back until releaseHeld. That opens a gap
    // between request and answer in which the event can be placed.
    held.hold = true;
    rig.slack.web.queue("POST", "/api/conversations.list", held);
    // The operation id is drawn by hand and the request sent directly, because r.ask hands back
    // the finished response and so leaves no room to act in between. Counting up keeps the id
    // apart from those used before.
    const Sk::OpId op = ++rig.lastOpId;
    sendChansList()(*rig.session, op);
    // The request has reached the fake once one answer is held. An event sent earlier than this
    // could be handled before the request had gone out, and the case would then test the other
    // order.
    QVERIFY(rig.waitUntil([&] { return rig.slack.web.heldCount() == 1; }));
    if (eventWhileListing) {
        rig.slack.sendText(event);
        QVERIFY(rig.textsHandled());
        QCOMPARE(r.rows(query.constData()), rows); // the event is in
    }
    rig.slack.web.releaseHeld();
    const Response resp = rig.responseTo(op);
    QCOMPARE(resp.error, RespError::None);
    // The listing still reports the channel it names, even when what it says about membership is
    // passed over.
    QCOMPARE(resp.detail, QJsonDocument::fromJson(listed).object().value(QLatin1String("id")).toString());
    QCOMPARE(r.rows(query.constData()), rows);
}

// Every answer that carries a group conversation's member list: one asked
// before the session learnt a newer list from a join event and answered
// after it leaves that list as it is; one asked after the event is newer.
void TestSkWkReplies::groupAnswersOlderThanMembers_data()
{
    QTest::addColumn<int>("answer"); // GroupAnswer
    QTest::addColumn<QByteArray>("eventType");
    QTest::addColumn<bool>("eventWhileAsking"); // else before the request
    QTest::addColumn<QString>("members");
    // The two event types alternate, so each of them meets one web answer and one websocket
    // answer.
    const struct {
        GroupAnswer answer;
        const char* name;
        const char* eventType;
    } answers[] = {{GroupAnswer::OpenByUsers, "open by users", "mpim_joined"},
        {GroupAnswer::OpenByChan, "open by channel", "group_joined"},
        {GroupAnswer::ChanInfo, "channel info query", "mpim_joined"},
        {GroupAnswer::ChanNames, "channel name query", "group_joined"}};
    for (const auto& a : answers) {
        // Stored three members, the event names one, the answer two.
        QTest::addRow("%s, joined while asking", a.name) << int(a.answer) << QByteArray(a.eventType) << true << "1";
        QTest::addRow("%s, joined before asking", a.name) << int(a.answer) << QByteArray(a.eventType) << false << "2";
    }
}

void TestSkWkReplies::groupAnswersOlderThanMembers()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, eventType);
    QFETCH(bool, eventWhileAsking);
    QFETCH(QString, members);
    const auto group = [](const QByteArray& users) {
        return R"({"id":"G1","is_group":true,"is_mpim":true,"is_open":true,"is_member":true,"members":[)" + users
            + "]}";
    };
    const QByteArray event = R"({"type":")" + eventType + R"(","channel":)" + group(R"("U1")") + "}";
    const QByteArray answered = group(R"("U1","U2")");
    const char* const count = "select count(*) from member";
    Rig r;
    QVERIFY(r.up());
    QVERIFY(r.store(group(R"("U1","U2","U3")")));
    // Three different sizes make the outcome readable: 3 means the stored list is still there, 1
    // is the event's and 2 is the answer's.
    QCOMPARE(r.rows(count), QStringLiteral("3"));
    SlackRig& rig = r.rig;
    // True only when the event has been handled and has replaced the three members with one.
    // Without the second part, a case could pass although the event had no effect.
    const auto sendEvent = [&] {
        rig.slack.sendText(event);
        return rig.textsHandled() && r.rows(count) == QLatin1String("1");
    };
    if (!eventWhileAsking)
        QVERIFY(sendEvent());
    const Sk::OpId op = ++rig.lastOpId;
    const GroupAnswer kind = GroupAnswer(answer);
    if (kind == GroupAnswer::OpenByUsers || kind == GroupAnswer::OpenByChan) {
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{\"ok\":true,\"channel\":" + answered + "}");
        held.hold = true;
        rig.slack.web.queue("POST", "/api/conversations.open", held);
        if (kind == GroupAnswer::OpenByUsers)
            rig.session->openConvByUsers(op, {SkId::literal("U2")});
        else
            rig.session->openConvByChan(op, G1);
        // As long as the fake holds no answer the request may still be on its way, and the event
        // must not overtake it.
        QVERIFY(rig.waitUntil([&] { return rig.slack.web.heldCount() == 1; }));
        if (eventWhileAsking)
            QVERIFY(sendEvent());
        rig.slack.web.releaseHeld();
    } else {
        // The fake leaves channel queries unanswered: the answer is written here.
        if (kind == GroupAnswer::ChanInfo)
            rig.session->chanInfoQuery(op, {G1});
        else
            rig.session->chanNameQuery(op, Sk::ChanNameQueryParams{QStringLiteral("g"), 10, 0});
        // Stays at -1 until a request with a usable id is seen. toInt(-1) gives the same value for
        // a missing id, so the wait goes on in that case too.
        int id = -1;
        QVERIFY(rig.waitUntil([&] {
            for (const QJsonObject& t : rig.slack.clientTexts(QStringLiteral("flannel"))) {
                if (t.value(QLatin1String("subtype")) == QLatin1String("channel_query_request"))
                    id = t.value(QLatin1String("id")).toInt(-1);
            }
            return id >= 0;
        }));
        // The query has been seen and is not answered yet, so the event falls between the two, as
        // it does with the held web answer above.
        if (eventWhileAsking)
            QVERIFY(sendEvent());
        // reply_to carries the id read from the query, which ties this answer to it. The number
        // differs between runs of the session, so the text cannot be fixed beforehand.
        rig.slack.sendText(R"({"type":"flannel","subtype":"channel_query_response","reply_to":)"
            + QByteArray::number(id) + R"(,"ok":true,"results":[)" + answered + "]}");
    }
    QCOMPARE(rig.responseTo(op).error, RespError::None);
    QCOMPARE(r.rows(count), members);
}

void TestSkWkReplies::readStates_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("detail"); // chan/latest/last read/mentions/unreads
    QTest::addColumn<QStringList>("warnings");
    // The quotes are part of the value, so that state() can also be given a bare null. t2 is one
    // second after t1.
    const QByteArray t1 = "\"1700000001.000100\"";
    const QByteArray t2 = "\"1700000002.000100\"";
    auto state = [](const char* id, const QByteArray& latest, const QByteArray& lastRead, const QByteArray& more = {}) {
        return QByteArray(R"({"id":")") + id + R"(","latest":)" + latest + R"(,"last_read":)" + lastRead + more + '}';
    };
    // C1 has no has_unreads, and its latest message is later than the last one read, so it counts
    // as unread. C2 has equal times and is read; its 70000 mentions are cut to 65535. In C4
    // has_unreads goes before the times, and -3 mentions come out as 0 although dm_count is 4. C3
    // with a null latest, C5 with an unreadable last_read, the entry without an id and the number
    // 7 are left out without a warning.
    QTest::newRow("only channels")
        << "{\"ok\":true,\"channels\":[" + state("C1", t2, t1) + "," + state("C2", t1, t1, R"(,"mention_count":70000)")
            + "," + state("C3", "null", t1) + ","
            + state("C4", t2, t1, R"(,"has_unreads":false,"mention_count":-3,"dm_count":4)") + ","
            + state("C5", t1, "\"soon\"") + R"(,{"latest":"1700000001.000100"},7]})"
        << "C1/1700000002.000100/1700000001.000100/0/1 C2/1700000001.000100/1700000001.000100/65535/0 "
           "C4/1700000002.000100/1700000001.000100/0/0"
        << QStringList{
               "Missing data in message from server - ReadStates fetch root object missing array field 'groups' "
               "(processing continues)",
               "Missing data in message from server - ReadStates fetch root object missing array field 'ims' "
               "(processing continues)",
               "Missing data in message from server - ReadStates fetch root object missing array field 'mpims' "
               "(processing continues)",
               "Missing data in message from server - ReadStates HTTP response - root missing object field 'threads' "
               "(processing continues)"};
    // The body names the groups of conversations in reverse, yet the result runs channels, groups,
    // ims, mpims: the order is the session's, not the JSON's. D1 has no mention_count, so its
    // dm_count of 5 is used, and has_unreads makes it unread although its times are equal. C1 was
    // read past its latest message and is not unread.
    QTest::newRow("all four, in order")
        << "{\"ok\":true,\"threads\":{\"has_unreads\":true},\"mpims\":[" + state("G2", t2, t1) + "],\"ims\":["
            + state("D1", t1, t1, ",\"dm_count\":5,\"has_unreads\":true") + "],\"groups\":[" + state("G1", t1, t1)
            + "],\"channels\":[" + state("C1", t1, t2) + "]}"
        << "C1/1700000001.000100/1700000002.000100/0/0 G1/1700000001.000100/1700000001.000100/0/0 "
           "D1/1700000001.000100/1700000001.000100/5/1 G2/1700000002.000100/1700000001.000100/0/1"
        << QStringList();
}

void TestSkWkReplies::readStates()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, detail);
    QFETCH(QStringList, warnings);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.ask("users.counts", body, [](SkSession& s, Sk::OpId op) { s.fetchReadStates(op); });
    QCOMPARE(resp.type, RespType::FetchReadStates);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, detail);
    QCOMPARE(resp.updates, QString());
    // The total is compared first, so a warning that the row does not name fails the case too.
    // Then each expected text must be found exactly once.
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")).size(), warnings.size());
    for (const QString& w : warnings)
        QVERIFY2(mark.lines(QStringLiteral("Warning: ") + w).size() == 1, qPrintable(w));
    // Read states reach the caller in the response alone. Channels that the session does not know
    // are not created from them.
    QCOMPARE(r.rows("select count(*) from channel"), QStringLiteral("0"));
}

void TestSkWkReplies::customEmoji_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("rows"); // after a stored "old" entry
    QTest::addColumn<QString>("warning");
    const QString old = QStringLiteral("old|||https://x.example/old.png");
    // c points to b and takes over b's address. d points to "smile", which is not in this list, so
    // the name is kept as the end of the alias and the address stays empty. The stored "old" is
    // gone, since a new list replaces the table.
    QTest::newRow("replaces the table") << QByteArray(
        R"({"b":"https://x.example/b.png","c":"alias:b","d":"alias:smile"})")
                                        << 0
                                        << "b|||https://x.example/b.png;c|b|b|https://x.example/b.png;d|smile|smile|"
                                        << QString();
    // x leads to y and y back to x, so following the alias never comes to an address. The whole
    // list is refused and the stored one stays, even though "a" by itself is fine.
    QTest::newRow("loop") << QByteArray(R"({"a":"https://x.example/a.png","x":"alias:y","y":"alias:x"})") << 3 << old
                          << "Confounded by data sent from server - CustomEmoji HTTP response - Exceeded alias "
                             "redirection depth when parsing custom emoji list";
    QByteArray nine = "{";
    // e3 and e9 get http instead of https and are invalid. The other seven are stored, and one
    // warning names e3 while e9 is covered by its closing words.
    for (int i = 1; i <= 9; ++i)
        nine += (i > 1 ? ",\"e" : "\"e") + QByteArray::number(i) + "\":\""
            + (i == 3 || i == 9 ? "http://x.example/" : "https://x.example/") + QByteArray::number(i) + "\"";
    nine += '}';
    QStringList kept;
    for (int i : {1, 2, 4, 5, 6, 7, 8})
        kept << QStringLiteral("e%1|||https://x.example/%1").arg(i);
    QTest::newRow("third and ninth invalid")
        << nine << 0 << kept.join(QLatin1Char(';'))
        << "Confounded by data sent from server - CustomEmoji HTTP response - Unable to parse custom emoji with "
           "name: e3 (further invalid emojis ignored)";
    // Both values are numbers and so both entries are invalid. The warning names b although zz
    // comes first in the body, because the shorter name is handled first. The request still
    // succeeds, and the table ends up empty.
    QTest::newRow("shorter name first") << QByteArray(R"({"zz":1,"b":2})") << 0 << QString()
                                        << "Unable to parse custom emoji with name: b (further";
    // An array under "emoji" is treated like a missing field. Nothing is replaced and "old" stays.
    QTest::newRow("no emoji object") << QByteArray("[]") << 3 << old
                                     << "Missing data in message from server - CustomEmoji HTTP response - Missing "
                                        "field 'emoji'";
}

void TestSkWkReplies::customEmoji()
{
    QFETCH(QByteArray, list);
    QFETCH(int, error);
    QFETCH(QString, rows);
    QFETCH(QString, warning);
    Rig r;
    QVERIFY(r.up());
    // Puts one known entry in the table before the mark. After the second request it tells a
    // replaced table from an untouched one.
    QCOMPARE(r.ask("emoji.list", R"({"ok":true,"emoji":{"old":"https://x.example/old.png"}})", sendCustomEmoji()).error,
        RespError::None);
    const EvLogMark mark;
    const Response resp = r.ask("emoji.list", "{\"ok\":true,\"emoji\":" + list + "}", sendCustomEmoji());
    QCOMPARE(resp.type, RespType::FetchCustomEmoji);
    QCOMPARE(int(resp.error), error);
    QCOMPARE(r.rows(kEmojiRows), rows);
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")).size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(mark.lines(warning).size(), 1);
}

void TestSkWkReplies::apps()
{
    Rig r;
    QVERIFY(r.up());
    const Send send = [](SkSession& s, Sk::OpId op) { s.fetchAppsList(op); };
    const EvLogMark mark;
    // Two entries are usable. The number, the id with a space in it, the missing name and the
    // numeric name are skipped, and unlike the channel list this leaves no warning in the log.
    Response resp = r.ask("apps.list",
        R"({"ok":true,"apps":[{"id":"A2","name":"Two"},{"id":"A1","name":"One"},5,{"id":"bad id","name":"x"},
            {"id":"A3"},{"id":"A4","name":4}]})",
        send);
    QCOMPARE(resp.type, RespType::FetchAppsList);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(r.rows("select name from app order by name"), QStringLiteral("One;Two"));
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")), QStringList());
    // An empty list is a valid answer and clears the table, so apps that are no longer listed do
    // not linger.
    resp = r.ask("apps.list", R"({"ok":true,"apps":[]})", send);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(r.rows("select count(*) from app"), QStringLiteral("0"));
}

void TestSkWkReplies::overLimitRepliesWriteNothing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Send>("send");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");
    const Send apps = [](SkSession& s, Sk::OpId op) { s.fetchAppsList(op); };
    const Send files = [](SkSession& s, Sk::OpId op) { s.fetchFilesList(op, Sk::FetchFilesListParams()); };
    const Send users = [](SkSession& s, Sk::OpId op) { s.userInfoQueryFallback(op, {SkId::literal("U2")}); };
    const QByteArray app = R"({"id":"A9","name":"Nine"})";
    // The same app 100,000 times over ends up as one row. With one copy more the reply is refused,
    // so the limit counts array entries and not different apps.
    QTest::newRow("100,000 apps") << QByteArray("apps.list")
                                  << "{\"ok\":true,\"apps\":[" + skJsonRepeated(app, 100000) + "]}" << apps << 0
                                  << QString();
    QTest::newRow("100,001 apps") << QByteArray("apps.list")
                                  << "{\"ok\":true,\"apps\":[" + skJsonRepeated(app, 100001) + "]}" << apps << 3
                                  << "AppsList HTTP response - Malformed: Too many apps (> 100000)";
    // None of the entries is an object, so no file can be read. The request succeeds all the same,
    // with one warning for the 10,000 of them. One entry more and the reply fails for its size
    // alone.
    QTest::newRow("10,000 files") << QByteArray("files.list")
                                  << "{\"ok\":true,\"files\":[" + skJsonRepeated("0", 10000) + "]}" << files << 0
                                  << "Failed to read File Info data for 10000 array items";
    QTest::newRow("10,001 files") << QByteArray("files.list")
                                  << "{\"ok\":true,\"files\":[" + skJsonRepeated("0", 10001) + "]}" << files << 3
                                  << "FilesList HTTP response - Malformed: Files array too large";
    QTest::newRow("10,001 users") << QByteArray("users.info")
                                  << "{\"ok\":true,\"users\":[" + skJsonRepeated(skUserJson("U2", 5), 10001)
            + "]}" << users << 3 << "UserInfoQueryFallback HTTP response - Malformed: 'users' array too large (>10000)";
    // The empty body tells the test to build this one itself. Object keys have to differ, so
    // repeating one text, as the other rows do, would not give 100,001 names.
    QTest::newRow("emoji of 100,001") << QByteArray("emoji.list") << QByteArray() << sendCustomEmoji() << 3
                                      << "CustomEmoji HTTP response - Malformed: Too many custom emoji (> 100000)";
}

void TestSkWkReplies::overLimitRepliesWriteNothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(Send, send);
    QFETCH(int, error);
    QFETCH(QString, warning);
    if (body.isEmpty()) {
        body = "{\"ok\":true,\"emoji\":{";
        // Counts from 0 up to and including 100000, which makes 100,001 names, one over the limit.
        for (int i = 0; i <= 100000; ++i)
            body += (i ? ",\"e" : "\"e") + QByteArray::number(i) + "\":\"https://x.example/e.png\"";
        body += "}}";
    }
    Rig r;
    QVERIFY(r.up());
    // The app stored here is the witness. A refused reply must leave "One" in place, and so must a
    // reply to another method; the accepted list of 100,000 replaces it with "Nine".
    QCOMPARE(r.ask("apps.list", R"({"ok":true,"apps":[{"id":"A1","name":"One"}]})",
                  [](SkSession& s, Sk::OpId op) { s.fetchAppsList(op); })
                 .error,
        RespError::None);
    const EvLogMark mark;
    const Response resp = r.ask(method.constData(), body, send);
    QCOMPARE(int(resp.error), error);
    QCOMPARE(r.rows("select name from app order by name"),
        QString::fromLatin1(error == 0 && method == "apps.list" ? "Nine" : "One"));
    // The users and emoji rows are over their limit, so these tables must be empty. It shows that
    // the size is checked before the first entry is written, not partway through.
    QCOMPARE(r.rows("select count(*) from user"), QStringLiteral("0"));
    QCOMPARE(r.rows("select count(*) from custom_emoji"), QStringLiteral("0"));
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")).size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(mark.lines(warning).size(), 1);
}

void TestSkWkReplies::files()
{
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.ask("files.list",
        R"({"ok":true,"paging":{"pages":3},"files":[{"id":"F2","name":"b.png"},3,{"name":"no id"},{"id":"F1","name":"a.png"}]})",
        [](SkSession& s, Sk::OpId op) { s.fetchFilesList(op, Sk::FetchFilesListParams()); });
    QCOMPARE(resp.type, RespType::FetchFilesList);
    QCOMPARE(resp.error, RespError::None);
    // The ids keep the order of the reply, F2 before F1. The number 3 and the entry without an id
    // are the two items that the warning counts.
    QCOMPARE(resp.detail, QStringLiteral("F2 F1"));
    QCOMPARE(mark.lines(QStringLiteral("Warning: Confounded by data sent from server - FilesList HTTP response - "
                                       "Failed to read File Info data for 2 array items"))
                 .size(),
        1);
}

void TestSkWkReplies::joinLeave_data()
{
    QTest::addColumn<QByteArray>("stored"); // channel objects stored first
    QTest::addColumn<bool>("join");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("updates");
    QTest::addColumn<QString>("joined"); // joined channels afterwards
    const QByteArray c1 = skChanJson("C1", "general");
    const QByteArray c1Joined = skChanJson("C1", "general", false, R"(,"is_member":true)");
    // The object in the answer says nothing about membership. The channel counts as joined because
    // the join succeeded.
    QTest::newRow("join") << c1 << true << "{\"ok\":true,\"channel\":" + c1 + "}"
                          << "c C1/1"
                          << "1";
    // The new name and the join are two changes to one channel, yet C1 is announced once.
    QTest::newRow("join, channel renamed") << c1 << true << "{\"ok\":true,\"channel\":" + skChanJson("C1", "main") + "}"
                                           << "c C1/1"
                                           << "1";
    QTest::newRow("join, object says member") << c1 << true << "{\"ok\":true,\"channel\":" + c1Joined + "}"
                                              << "c C1/1"
                                              << "1";
    QTest::newRow("join, already joined, same object")
        << c1Joined << true << "{\"ok\":true,\"channel\":" + c1Joined + "}" << QString() << "1";
    // Without an object the join is still recorded, and C1 can be announced because its type is
    // known from the stored row.
    QTest::newRow("join, no object") << c1 << true << QByteArray(R"({"ok":true})") << "c C1/1"
                                     << "1";
    // Nothing is stored about C1 here. The join is recorded, but there is no type to announce it
    // with, so the update list is empty.
    QTest::newRow("join, unknown channel, no object")
        << QByteArray() << true << QByteArray(R"({"ok":true})") << QString() << "1";
    // The answer describes C2 while C1 was joined. C2 is stored and announced as an ordinary
    // channel, and C1 is marked as joined. The single joined row belongs to C1, the channel that
    // was asked for.
    QTest::newRow("join, other channel's object")
        << c1 << true << "{\"ok\":true,\"channel\":" + skChanJson("C2", "other") + "}"
        << "c C2/1 C1/1"
        << "1";
    QTest::newRow("leave") << c1Joined << false << QByteArray(R"({"ok":true})") << "c C1/1"
                           << "0";
    // There is no joined row to remove, so nothing is announced. The new name "main" in the answer
    // is passed over, which the comparison of names in the test confirms.
    QTest::newRow("leave, not joined") << c1 << false << "{\"ok\":true,\"channel\":" + skChanJson("C1", "main") + "}"
                                       << QString() << "0";
}

void TestSkWkReplies::joinLeave()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, join);
    QFETCH(QByteArray, body);
    QFETCH(QString, updates);
    QFETCH(QString, joined);
    Rig r;
    QVERIFY(r.up());
    if (!stored.isEmpty())
        QVERIFY(r.store(stored));
    // Read before the request, so that the names after a leave can be compared with what was there
    // and not with a fixed text.
    const QString names = r.rows("select name from channel_normal order by name");
    const EvLogMark mark;
    const Response resp = join
        ? r.ask("conversations.join", body, [](SkSession& s, Sk::OpId op) { s.joinChan(op, C1); })
        : r.ask("conversations.leave", body, [](SkSession& s, Sk::OpId op) { s.leaveChan(op, C1); });
    QCOMPARE(resp.type, join ? RespType::JoinChan : RespType::LeaveChan);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.updates, updates);
    QCOMPARE(r.rows("select count(*) from joined_channel"), joined);
    if (!join) // a leave writes no channel object
        QCOMPARE(r.rows("select name from channel_normal order by name"), names);
    // Holds for each row, also where the answer has no object or that of another channel: neither
    // is worth a warning on a join or leave.
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")), QStringList());
}

void TestSkWkReplies::openConvByUsers()
{
    Rig r;
    QVERIFY(r.up());
    const Send send = [](SkSession& s, Sk::OpId op) { s.openConvByUsers(op, {SkId::literal("U2")}); };
    const EvLogMark mark;
    const QByteArray body = "{\"ok\":true,\"channel\":" + skMpimJson("G1") + "}";
    Response resp = r.ask("conversations.open", body, send);
    QCOMPARE(resp.type, RespType::OpenConvUsers);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, QStringLiteral("G1"));
    QCOMPARE(resp.updates, QStringLiteral("c G1/3"));
    // Both members come from the object in the answer, so opening a conversation also stores who
    // is in it.
    QCOMPARE(r.rows("select count(*) from member"), QStringLiteral("2"));

    // This object cannot be written. The request still counts as successful, but the detail is
    // empty because there is no conversation to name, and one warning is logged.
    resp = r.ask("conversations.open", R"({"ok":true,"channel":{"id":"G2","is_im":true}})", send);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, QString());
    QCOMPARE(resp.updates, QString());
    QCOMPARE(mark.lines(QStringLiteral("OpenConvUsers HTTP response - Unable to write channel object data")).size(), 1);

    // Opening by users depends on the answer to learn which conversation it is, so a reply without
    // a channel is an error here. Opening by channel, tested next, already knows the id and
    // accepts such a reply.
    resp = r.ask("conversations.open", R"({"ok":true,"no_op":true})", send);
    QCOMPARE(resp.error, RespError::InvalidServerResponse);
    QCOMPARE(mark.lines(QStringLiteral("OpenConvUsers HTTP response - Missing field 'channel'")).size(), 1);
}

void TestSkWkReplies::openConvByChan_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("updates");
    QTest::addColumn<QString>("warning"); // after the reporter's prefix
    // G1 is stored as a multi-party conversation, so the session has what it needs and the missing
    // object is passed over in silence.
    QTest::newRow("multi-party, no channel")
        << skMpimJson("G1") << QByteArray(R"({"ok":true})") << QString() << QString();
    QTest::newRow("unknown, no channel")
        << QByteArray() << QByteArray(R"({"ok":true})") << QString()
        << "Confounded by data sent from server - OpenConvChan HTTP response - 'channel' object not found in response "
           "JSON, and the channel type is missing in the local database. This may result in unresolved channel data.";
    // The stored type is 1, a normal channel, which this way of opening does not expect. The
    // warning gives the number found.
    QTest::newRow("normal, no channel")
        << skChanJson("G1", "private") << QByteArray(R"({"ok":true})") << QString()
        << "Confounded by data sent from server - OpenConvChan HTTP response - 'channel' object not found in response "
           "JSON, and the channel type is not a Multi DM. Found type: 1";
    // The conversation is announced although the very same object was stored just before.
    QTest::newRow("same channel") << skMpimJson("G1") << "{\"ok\":true,\"channel\":" + skMpimJson("G1") + "}"
                                  << "c G1/3" << QString();
    // The object is written and announced under its own id, G2, and the warning names both ids. It
    // is not taken for the G1 that was asked for.
    QTest::newRow("another channel")
        << QByteArray() << "{\"ok\":true,\"channel\":" + skMpimJson("G2") + "}"
        << "c G2/3"
        << "Data stored locally mismatched with implications from server - OpenConvChan HTTP response - Response "
           "channel ID G2 does not match requested channel ID G1";
    // An id alone does not make a channel object: nothing is written or announced, and the log
    // says so.
    QTest::newRow("invalid channel") << QByteArray() << QByteArray(R"({"ok":true,"channel":{"id":"G1"}})") << QString()
                                     << "Confounded by data sent from server - OpenConvChan HTTP response - Invalid "
                                        "channel object data";
}

void TestSkWkReplies::openConvByChan()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, body);
    QFETCH(QString, updates);
    QFETCH(QString, warning);
    Rig r;
    QVERIFY(r.up());
    if (!stored.isEmpty())
        QVERIFY(r.store(stored));
    const EvLogMark mark;
    const Response resp = r.ask("conversations.open", body,
        [](SkSession& s, Sk::OpId op) { s.openConvByChan(op, G1); });
    QCOMPARE(resp.type, RespType::OpenConvChan);
    // The same for each row. Doubts about the channel in the answer go to the log and do not fail
    // the request.
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.updates, updates);
    // The writer's own warning about an unusable object comes first.
    const QStringList lines = mark.lines(QStringLiteral("OpenConvChan HTTP response"));
    // Lines without the request's own prefix are not counted, so a warning from the writer beside
    // it does not disturb the number.
    QCOMPARE(lines.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(lines.first().contains(QStringLiteral("Warning: ") + warning), qPrintable(lines.first()));
}

void TestSkWkReplies::optionsDialogsAndCommands_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<Send>("send");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    const Send attach = [](SkSession& s, Sk::OpId op) { s.fetchAttachOptions(op, SkId::literal("B1"), "{}"); };
    const Send dialog = [](SkSession& s, Sk::OpId op) { s.diaglopSuggests(op, "D1", "pick", QStringLiteral("a")); };
    const Send blocks = [](SkSession& s, Sk::OpId op) { s.fetchBupWagOptions(op, Sk::FetchBupWagOptionsParams()); };
    const Send describe = [](SkSession& s, Sk::OpId op) { s.fetchDiaglop(op, "D1"); };
    // The detail shows the group's text, a colon and the values of its options, here "G:g1".
    // Options without a group leave the part before the colon empty, so two of them read ":1,2"
    // and an empty list reads ":".
    const QByteArray groups = R"({"ok":true,"option_groups":[{"text":"G","options":[{"text":"g","value":"g1"}]}]})";
    const QByteArray options = R"({"ok":true,"options":[{"text":"a","value":"1"},{"text":"b","value":"2"}]})";
    // "options" is present but is an object, not an array, and that counts as not found.
    const QByteArray neither = R"({"ok":true,"options":{}})";
    QTest::newRow("attachment groups") << QByteArray("chat.attachmentSuggestion") << attach << groups << 0 << "G:g1";
    QTest::newRow("attachment neither") << QByteArray("chat.attachmentSuggestion") << attach << neither << 3
                                        << QString();
    QTest::newRow("dialog options") << QByteArray("dialog.selectSuggestion") << dialog << options << 0 << ":1,2";
    QTest::newRow("dialog neither") << QByteArray("dialog.selectSuggestion") << dialog << neither << 3 << QString();
    QTest::newRow("block options") << QByteArray("blocks.suggestions") << blocks
                                   << QByteArray(R"({"ok":true,"options":[]})") << 0 << ":";
    QTest::newRow("block neither") << QByteArray("blocks.suggestions") << blocks << neither << 3 << QString();
    // The detail gives the dialog's title and the number of its elements.
    QTest::newRow("dialog")
        << QByteArray("dialog.get") << describe
        << QByteArray(R"({"ok":true,"dialog":{"title":"Ask","elements":[{"type":"text","label":"L","name":"n"}]}})")
        << 0 << "Ask 1";
    QTest::newRow("no dialog") << QByteArray("dialog.get") << describe << QByteArray(R"({"ok":true,"dialog":[]})") << 3
                               << QString();
    // The text in "response" is not passed on, so the detail stays empty.
    QTest::newRow("command") << QByteArray("chat.command")
                             << Send([](SkSession& s, Sk::OpId op) { s.sendCram(op, C1, QStringLiteral("/who"), {}); })
                             << QByteArray(R"({"ok":true,"response":"ignored"})") << 0 << QString();
}

void TestSkWkReplies::optionsDialogsAndCommands()
{
    QFETCH(QByteArray, method);
    QFETCH(Send, send);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, detail);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.ask(method.constData(), body, send);
    QCOMPARE(int(resp.error), error);
    // The detail is compared for successful requests alone; a failed one is judged by its error
    // and its warning.
    if (error == 0)
        QCOMPARE(resp.detail, detail);
    const QStringList warnings = mark.lines(QStringLiteral("Warning: "));
    QCOMPARE(warnings.size(), error == 0 ? 0 : 1);
    // Searching the body for "options" picks out the three "neither" rows. The row without a
    // dialog fails too, but with a different warning, so there only the number of warnings is
    // checked.
    if (error != 0 && body.contains("options"))
        QVERIFY2(warnings.first().contains(
                     QStringLiteral("Malformed: Neither 'option_groups' nor 'options' were found")),
            qPrintable(warnings.first()));
}

void TestSkWkReplies::userFallback_data()
{
    QTest::addColumn<QVector<SkId>>("asked");
    QTest::addColumn<QByteArray>("users");
    // The ids that were asked for and not answered. They come back as the detail of the response,
    // so the caller can tell which users are still unknown.
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("updates");
    QTest::addColumn<int>("inoperable");
    const SkId u2 = SkId::literal("U2");
    const SkId u3 = SkId::literal("U3");
    QTest::newRow("one of two") << QVector<SkId>{u2, u3} << skUserJson("U2", 5) << "U3"
                                << "u U2" << 0;
    // U2 comes twice, first with 5 and then with the older 4. The second is not written, so U2 is
    // announced once.
    QTest::newRow("both, one older") << QVector<SkId>{u2, u3}
                                     << skUserJson("U2", 5) + "," + skUserJson("U3", 5) + "," + skUserJson("U2", 4)
                                     << QString() << "u U2 U3" << 0;
    // One answer settles one asking. U2 was asked for twice and answered once, so it is announced
    // as updated and still listed as missing.
    QTest::newRow("asked twice, answered once") << QVector<SkId>{u2, u3, u2} << skUserJson("U2", 5) << "U2 U3"
                                                << "u U2" << 0;
    // U4 was not asked for but is usable, so it is stored and announced. The bare string and the
    // object with nothing but an id are the two inoperable entries, and since neither of them
    // yields U3, it stays missing.
    QTest::newRow("not asked for, and unusable") << QVector<SkId>{u3} << skUserJson("U4", 5) + R"(,"U3",{"id":"U3"})"
                                                 << "U3"
                                                 << "u U4" << 2;
}

void TestSkWkReplies::userFallback()
{
    QFETCH(QVector<SkId>, asked);
    QFETCH(QByteArray, users);
    QFETCH(QString, missing);
    QFETCH(QString, updates);
    QFETCH(int, inoperable);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.ask("users.info", "{\"ok\":true,\"users\":[" + users + "]}",
        [asked](SkSession& s, Sk::OpId op) { s.userInfoQueryFallback(op, asked); });
    QCOMPARE(resp.type, RespType::UserInfoQueryFallback);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, missing);
    QCOMPARE(resp.updates, updates);
    // The number is part of the text searched for, so one matching entry proves the count as well.
    // With nothing inoperable the text would say 0, and no such warning may appear.
    QCOMPARE(mark.lines(QStringLiteral(
                            "UserInfoQueryFallback HTTP response - Found %1 inoperable user entries in response")
                            .arg(inoperable))
                 .size(),
        inoperable ? 1 : 0);
}

#endif

MOX_TEST_GUILESS_MAIN(TestSkWkReplies)

} // namespace
} // namespace tst_sk_wkreplies

#include "tst_sk_wkreplies.moc"
