// Replies to the websocket calls of a running session: each channel and
// user query sent through the session, answered by the fake Slack's flannel
// message (or a message a test writes itself), matched to its call, judged
// and read. A reply that matches no call leaves the call to its time-out,
// which the tests fire.
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWkFlannel.h"
#include "slack/session/SkWsWorker.h"

#include "support/EvLogText.h"
#include "support/SkJsonFixtures.h"
#include "support/SlackRig.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <functional>
#include <QtTest/QtTest>

namespace tst_sk_flannel {
namespace {

using Sk::Cue::RespError;
using Sk::Cue::RespType;
using Response = SkRecordingDelegate::Response;

// The slots are declared here, in front of the Q_MOC_RUN guard, because moc has to see them, while
// their bodies sit behind it. Qt Test runs a slot once per row of the matching _data slot, and
// every test that needs a session builds its own Rig, so pending calls, stored rows and log marks
// do not carry over from row to row.
class TestSkFlannel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void subtypes();
    void matching_data();
    void matching();
    void chanInfo();
    void chanNames_data();
    void chanNames();
    void userList_data();
    void userList();
    void userNames_data();
    void userNames();
    void memberCount_data();
    void memberCount();
};

// moc cannot read the raw JSON literals below.
#ifndef Q_MOC_RUN
namespace {

// The JSON replies and the expected strings spell these ids out as text, so a change here has to
// be made there too.
const SkId C1 = SkId::literal("C1");
const SkId U2 = SkId::literal("U2");

// Owns the fake Slack and the session of one test run. Local op ids are taken from `rig.lastOpId`,
// and a test that sends by itself must advance that counter in the same way, or two calls would
// share an id and responseTo() could not tell them apart.
struct Rig {
    SlackRig rig;

    // Must run before the other helpers, which use the connected session. The two intervals are an
    // hour each, far longer than a test, and are set before the session exists. lastCallId() takes
    // the newest text for the call under test, which a ping sent in between would break.
    bool up()
    {
        // Keep-alives would add texts and ids of their own.
        SkSessionTestSeam::setPingIntervalMs(3600000);
        SkSessionTestSeam::setTickleIntervalMs(3600000);
        return rig.start() && rig.connectSession();
    }
    // Answers queries of `requestSubtype` with `members`, sends one through
    // `send` and waits for its response.
    Response query(const QByteArray& requestSubtype, const QByteArray& members,
        const std::function<void(SkSession&, Sk::OpId)>& send)
    {
        // The answer has to be in place before the call goes out. It stays set for that request
        // subtype, so a second query on the same Rig passes its own members and replaces it.
        rig.slack.setFlannelAnswer(requestSubtype, members);
        const Sk::OpId op = ++rig.lastOpId;
        send(*rig.session, op);
        return rig.responseTo(op);
    }
    // The server id of the newest text the fake received, waited for.
    int lastCallId(int texts)
    {
        // `texts` is a total for the whole connection, not a number of new texts: matching()
        // passes 1 because its call is the first text the session sends. An id that is missing or
        // not a number would read as 0.
        rig.waitUntil([&] { return rig.slack.clientTexts().size() >= texts; });
        return rig.slack.clientTexts().last().value(QStringLiteral("id")).toInt();
    }
    bool answered(Sk::OpId op) const
    {
        // Looks at what has been recorded so far and does not wait. A false result therefore means
        // something only after the replies were handled, which is why matching() calls
        // textsHandled() first.
        for (const Response& r : rig.delegate.responses) {
            if (r.opId == op)
                return true;
        }
        return false;
    }
    // Fires the time-out of the call of `op`; false when it is not pending.
    bool fireTimeout(Sk::OpId op)
    {
        // Finds the pending call by its local op id on the worker's own thread and fires that
        // call's timer directly, so no test sits out a real time-out. `fired` is a local written
        // through a reference, which relies on onWorker() having run the lambda by the time it
        // returns.
        bool fired = false;
        rig.onWorker([&](SkWsWorker* w) {
            const SkImpl::Pend::ContainerLoc loc = w->pend().findByOpId(op);
            // The order matters: the entry is read only once the lookup has found one. A call that
            // was already answered has left the list and gives false.
            fired = loc.found() && fire(w, w->pend().at(loc).rec->timer.timerId());
        });
        return fired;
    }
};

} // namespace

void TestSkFlannel::subtypes()
{
    struct Case {
        const char* text;
        bool known;
        int value;
        const char* name;
    };
    // The match is exact. The request's name is refused although it differs from the response's
    // only in its last word, and so is a known name with one trailing space, since nothing is
    // trimmed.
    for (const Case& c : {Case{"channel_query_response", true, 0, "ChanQueryResponse"},
             Case{"user_counts_response", true, 1, "UserCountsResponse"},
             Case{"user_query_response", true, 2, "UserQueryResponse"}, Case{"", false, 0, ""},
             Case{"user_query_request", false, 0, ""}, Case{"channel_query_response ", false, 0, ""}}) {
        // 99 is none of the expected values 0 to 2, so a translation that returned true without
        // writing its result would be caught by the comparison below.
        SkImpl::SrvFlannelSubtype t = SkImpl::SrvFlannelSubtype(99);
        // The length is passed explicitly, so the trailing space counts: that case is 23
        // characters long against 22 for the known name.
        QCOMPARE(SkImpl::translateFlannelSubtypeStr(SkJs::Str(c.text, strlen(c.text)), &t), c.known);
        if (!c.known)
            continue;
        QCOMPARE(int(t), c.value);
        QString printed;
        // The temporary QDebug writes into `printed` and is gone at the end of the statement.
        // trimmed() removes the spacing QDebug puts between items.
        QDebug(&printed) << t;
        QCOMPARE(printed.trimmed(), QString::fromLatin1(c.name));
    }
    QString printed;
    // 3 is one past the last known value. It has to print as nothing, without a made-up name.
    QDebug(&printed) << SkImpl::SrvFlannelSubtype(3);
    QCOMPARE(printed.trimmed(), QString());
}

void TestSkFlannel::matching_data()
{
    QTest::addColumn<bool>("send");                 // a plain message instead of a user-info query
    // Replies are sent in this order, after the call has gone out, because the server id for %1 is
    // known only then. In the warnings %1 is that server id, %2 the local id of the call and %3
    // the local id of the waiting web-API request.
    QTest::addColumn<QList<QByteArray>>("replies"); // %1: the call's server id
    QTest::addColumn<int>("error");                 // -1: no answer until the time-out fires
    QTest::addColumn<QStringList>("warnings");      // each once, and no others
    QTest::addColumn<QString>("updates");
    const QString kind5 = QStringLiteral("Warning: Received an unexpected reply-to message from server - ");
    // Ends with the closing brace of the whole message, so a row supplies the opening brace and
    // the members up to and including a comma.
    const QByteArray users = R"("ok":true,"results":[)" + skUserJson("U2", 5) + "]}";
    QTest::newRow("answer") << false
                            << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":%1,)"
                                   + users}
                            << 0 << QStringList() << "u U2";
    // The pending call decides how the reply is read, not the subtype. The mismatch is logged, yet
    // the results are still taken as users, so the call succeeds and U2 is announced.
    QTest::newRow("channel subtype answering a user query")
        << false << QList<QByteArray>{R"({"type":"flannel","subtype":"channel_query_response","reply_to":%1,)" + users}
        << 0
        << QStringList{"Warning: Data stored locally mismatched with implications from server - Found a pending "
                       "WebSocket response that matched server op ID %1 with local op ID %2, but its expected type "
                       "UserQueryResponse does not match the type send by the server: ChanQueryResponse"}
        << "u U2";
    // An error named by the server ends the call at once and counts as no warning. The separate
    // log line it leaves is checked at the end of matching().
    QTest::newRow("invalid_auth")
        << false
        << QList<
               QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":%1,"ok":false,"error":"invalid_auth"})"}
        << 4 << QStringList() << QString();
    // The reply does match its call, so the call is answered with an error right away and is not
    // left to its time-out. A missing "ok" is not taken for success, even with "results" there.
    QTest::newRow("no ok")
        << false
        << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":%1,"results":[]})"} << 3
        << QStringList{"Warning: Malformed message from server - WebSocket reply from server missing "
                       "'ok' field. Call type: UserInfoQuery Local ID: %2"}
        << QString();
    // The id is the right one but sent as a string. It is treated as if the field were absent, and
    // the call stays pending.
    QTest::newRow("string reply_to")
        << false << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":"%1",)" + users}
        << -1
        << QStringList{"Warning: Malformed message from server - Received a WebSocket 'flannel' event, but no "
                       "'reply_to' field was found. Server 'flannel' subtype: UserQueryResponse"}
        << QString();
    // A correct "reply_to" does not help when the subtype is present but unknown. Compare "bare
    // error" below, where the subtype is absent and "ok" is false: that one is matched by the id
    // alone.
    QTest::newRow("unknown subtype")
        << false << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_reply","reply_to":%1,)" + users} << -1
        << QStringList{"Warning: Unrecognized message from server - Received a WebSocket 'flannel' event, but its "
                       "'subtype' field was unrecognized: \"user_query_reply\""}
        << QString();
    // The row holds only as long as the call's own server id is not 9.
    QTest::newRow("reply_to of no call")
        << false << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":9,)" + users}
        << -1
        << QStringList{kind5
               + "Received a WebSocket 'flannel' event, but found no local operation for the server "
                 "reply-to ID 9 Server 'flannel' subtype: UserQueryResponse"}
        << QString();
    // The first reply takes the call out of the pending list. The second carries the same id,
    // finds nothing and leaves only a log line, so its empty results do not replace the first
    // answer.
    QTest::newRow("answered twice")
        << false
        << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":%1,)" + users,
               R"({"type":"flannel","subtype":"user_query_response","reply_to":%1,"ok":true,"results":[]})"}
        << 0
        << QStringList{kind5
               + "Received a WebSocket 'flannel' event, but found no local operation for the server "
                 "reply-to ID %1 Server 'flannel' subtype: UserQueryResponse"}
        << "u U2";
    // Without a subtype, "ok": false together with a matching id is enough to fail the call. It
    // ends with the same error as the "invalid_auth" row.
    QTest::newRow("bare error") << false << QList<QByteArray>{R"({"type":"flannel","reply_to":%1,"ok":false})"} << 4
                                << QStringList() << QString();
    QTest::newRow("bare error of no call")
        << false << QList<QByteArray>{R"({"type":"flannel","reply_to":9,"ok":false})"} << -1
        << QStringList{kind5
               + "Received a 'flannel' response reply-to which lacked a subtype and had \"ok\": false, "
                 "meaning it was probably an under-specified error from the Slack server, but no pending "
                 "operations were found locally with a matching reply-to ID."}
        << QString();
    // Web-API requests wait under server id 0.
    QTest::newRow("reply_to of a web-API request")
        << false
        << QList<QByteArray>{R"({"type":"flannel","subtype":"user_query_response","reply_to":0,)" + users,
               R"({"type":"flannel","reply_to":0,"ok":false})"}
        << -1
        << QStringList{kind5
                   + "Received a WebSocket 'flannel' reply-to with server ID 0 and local ID %3 but its local "
                     "type is not a WebSocket event: HttpReq Server subtype: UserQueryResponse",
               kind5
                   + "Received a 'flannel' response reply-to which lacked a subtype and had \"ok\": false, meaning "
                     "it was probably an under-specified error from the Slack server, and we found a matching "
                     "pending operation locally for the reply-to ID, but the type of the pending event is not for a "
                     "WebSocket event."}
        << QString();
    // The id matches, but a message send is not a call that flannel replies may answer. The call
    // is left in the queue, and the response then comes from the time-out.
    QTest::newRow("flannel answering a message")
        << true << QList<QByteArray>{R"({"type":"flannel","subtype":"channel_query_response","reply_to":%1,"ok":true})"}
        << -1
        << QStringList{kind5
               + "Found a pending WebSocket response with type SendMsgLite that matched server op ID %1 "
                 "with local op ID %2, but this operation type is not expected to receive a 'flannel' "
                 "response from the server."}
        << QString();
}

// Keeps a web-API request waiting, sends one websocket call, plays the row's replies against it,
// and then judges the response and the log. A negative `error` means that the replies must leave
// the call untouched, so the test has to end the call itself.
void TestSkFlannel::matching()
{
    QFETCH(bool, send);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, error);
    QFETCH(QStringList, warnings);
    QFETCH(QString, updates);
    Rig r;
    QVERIFY(r.up());
    // The fake must not confirm the message by itself, or the call would be gone before the row's
    // reply reached it.
    r.rig.slack.setSendAnswer(LoopbackSlack::SendAnswer::Nothing);
    // The route stalls so that this request is still pending when the replies arrive. Without it
    // the row with "reply_to" 0 would find no entry and would test the wrong branch.
    r.rig.slack.web.route("POST", "/api/users.counts", LoopbackSlack::stall());
    const Sk::OpId http = ++r.rig.lastOpId;
    r.rig.session->fetchReadStates(http);
    QVERIFY(r.rig.waitUntil([&] { return r.rig.slack.calls("users.counts").size() == 1; }));
    // Set after the connection and the web-API request, so that their log lines are not counted.
    const EvLogMark mark;
    const Sk::OpId op = ++r.rig.lastOpId;
    if (send)
        r.rig.session->sendMsg(op, {C1, SkTs(), QStringLiteral("hi"), false});
    else
        r.rig.session->userInfoQuery(op, {U2});
    const int srv = r.lastCallId(1);
    for (const QByteArray& reply : replies)
        r.rig.slack.sendText(QString::fromLatin1(reply).arg(srv).toUtf8());
    // Without this wait the check that nothing was answered could pass merely because the replies
    // had not been read yet.
    QVERIFY(r.rig.textsHandled());
    if (error < 0) {
        QVERIFY(!r.answered(op));
        // Also proves that the call was still pending: a reply that had wrongly removed it would
        // leave no timer to fire, and fireTimeout() would return false.
        QVERIFY(r.fireTimeout(op));
    }
    const Response resp = r.rig.responseTo(op);
    QCOMPARE(resp.type, send ? RespType::SendMsg : RespType::UserInfoQuery);
    QCOMPARE(int(resp.error), error < 0 ? int(RespError::TimedOut) : error);
    QCOMPARE(resp.updates, updates);
    QVERIFY(!r.answered(http)); // never taken by a websocket reply
    // The total and the single match for each expected line together rule out further warnings.
    // The web-API row, for instance, needs exactly two lines, one for each of its replies.
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")).size(), warnings.size());
    for (const QString& w : warnings) {
        // Uses replace() and not arg(), because arg() fills the lowest marker left in the string.
        // The "no ok" warning contains only %2, so a first arg(srv) would put the server id where
        // the local id belongs.
        const QString line = QString(w)
                                 .replace(QLatin1String("%1"), QString::number(srv))
                                 .replace(QLatin1String("%2"), QString::number(op))
                                 .replace(QLatin1String("%3"), QString::number(http));
        QVERIFY2(mark.lines(line).size() == 1, qPrintable(line));
    }
    if (QTest::currentDataTag() == QLatin1String("invalid_auth"))
        QCOMPARE(mark.lines(QStringLiteral("Server reply to a WebSocket operation indicated failure. Type: "
                                           "UserInfoQuery Local ID: %1 Error message from server: invalid_auth")
                                .arg(op))
                     .size(),
            1);
    // This line comes on top of the warning in the row and does not carry the "Warning: " prefix,
    // so the count above does not include it.
    if (send)
        QCOMPARE(mark.lines(QStringLiteral("no valid cases were found. This shouldn't happen in normal operation. The "
                                           "matching local pending operation will remain in the queue."))
                     .size(),
            1);
}

// Asks for three channels and gets one object, one unreadable entry and a list of failed ids. The
// same channel is then sent again to show that an unchanged one is not announced.
void TestSkFlannel::chanInfo()
{
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // The 7 among the results costs one warning and does not fail the reply. The 3 among the
    // failed ids is skipped, which leaves "C2 C3" as the detail.
    const QByteArray members = R"("ok":true,"results":[)" + skChanJson("C1", "general")
        + R"(,7],"failed_ids":["C2",3,"C3"])";
    Response resp = r.query("channel_query_request", members, [](SkSession& s, Sk::OpId op) {
        s.chanInfoQuery(op, {C1, SkId::literal("C2"), SkId::literal("C3")});
    });
    QCOMPARE(resp.type, RespType::ChanInfoQuery);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, QStringLiteral("C2 C3"));
    QCOMPARE(resp.updates, QStringLiteral("c C1/1"));
    QCOMPARE(mark.lines(QStringLiteral("Warning: Confounded by data sent from server - Problem reading at least 1 "
                                       "channel object in channel query response"))
                 .size(),
        1);
    // The channel is not just announced but stored, and the second query below depends on that
    // row.
    QCOMPARE(r.rig.rows("select name from channel_normal"), QStringLiteral("general"));
    // Stored as it was: nothing to announce.
    resp = r.query("channel_query_request", R"("ok":true,"results":[)" + skChanJson("C1", "general") + "]",
        [](SkSession& s, Sk::OpId op) { s.chanInfoQuery(op, {C1}); });
    QCOMPARE(resp.detail, QString());
    QCOMPARE(resp.updates, QString());
}

// The rows show two option bits: 1 keeps archived channels in the result, and 2 asks for
// membership. So 3 does both, and 0 does neither.
void TestSkFlannel::chanNames_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail"); // id/type/name/member
    QTest::addColumn<QString>("warning");
    // Three channels: C1, the archived C2, and G1, a multi-party conversation without a name,
    // which is why its detail reads "G1/3//0" with an empty third part. The braces around the
    // message are left out, as in the other members passed to query().
    const QByteArray results = R"("ok":true,"results":[)" + skChanJson("C1", "general") + ","
        + skChanJson("C2", "old", true)
        + R"(,{"id":"G1","is_group":true,"is_mpim":true,"is_open":true,"members":["U1"]}])";
    // A reply without "member_channels" is no error even though membership was asked for: the
    // channels count as not joined, and nothing is logged.
    QTest::newRow("membership asked, none sent") << 2 << results << 0 << "C1/1/general/0 G1/3//0" << QString();
    // Two of the four entries, 5 and "not an id", cannot be read, which gives the "Found 2" of the
    // warning. The other two still count, so C2 and G1 end in 1 and C1 in 0.
    QTest::newRow("membership, archived kept")
        << 3 << results + R"(,"member_channels":["C2",5,"not an id","G1"])" << 0 << "C1/1/general/0 C2/1/old/1 G1/3//1"
        << "ChanNameQuery WebSocket reply - Found 2 while reading member_channels";
    // C1 is listed as a member but keeps its 0, since the list is not used unless the query asked
    // for it.
    QTest::newRow("membership not asked")
        << 1 << results + R"(,"member_channels":["C1"])" << 0 << "C1/1/general/0 C2/1/old/0 G1/3//0" << QString();
    // Neither the bare string nor the object without a name can be read. The reply still succeeds
    // with an empty list, unlike the next row, where "results" itself is missing.
    QTest::newRow("unreadable") << 0 << QByteArray(R"("ok":true,"results":["C1",{"id":"C3","is_channel":true}])") << 0
                                << QString() << "ChanNameQuery WebSocket reply - Unable to read 2 channel objects.";
    QTest::newRow("no results") << 0 << QByteArray(R"("ok":true)") << 3 << QString()
                                << "ChanNameQuery WebSocket reply - Missing field 'results'";
    // One more than the limit of 10000. The size alone refuses the reply, so the entries can be
    // plain zeros.
    QTest::newRow("10,001 results") << 0 << R"("ok":true,"results":[)" + skJsonRepeated("0", 10001) + "]" << 3
                                    << QString()
                                    << "ChanNameQuery WebSocket reply - Malformed: Too many channel results (> 10000)";
    // The three channels in this reply are fine, but nothing of it is written or announced: too
    // long a member list refuses the reply as a whole.
    QTest::newRow("10,001 member channels")
        << 2 << results + ",\"member_channels\":[" + skJsonRepeated("\"C1\"", 10001) + "]" << 3 << QString()
        << "ChanNameQuery WebSocket reply - Malformed: Too many member_channels results (> 10000)";
    // The same list is harmless when membership was not asked for, as its length is then not
    // judged.
    QTest::newRow("10,001 member channels, not asked")
        << 0 << results + ",\"member_channels\":[" + skJsonRepeated("\"C1\"", 10001) + "]" << 0
        << "C1/1/general/0 G1/3//0" << QString();
}

void TestSkFlannel::chanNames()
{
    QFETCH(int, options);
    QFETCH(QByteArray, members);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(QString, warning);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.query("channel_query_request", members, [options](SkSession& s, Sk::OpId op) {
        s.chanNameQuery(op, Sk::ChanNameQueryParams{QStringLiteral("g"), 10, quint8(options)});
    });
    QCOMPARE(resp.type, RespType::ChanNameQuery);
    QCOMPARE(int(resp.error), error);
    QCOMPARE(resp.detail, detail);
    // An archived channel left out of the results is still written and announced.
    QCOMPARE(resp.updates, detail.isEmpty() ? QString() : QStringLiteral("c C1/1 C2/1 G1/3"));
    // Three rows even where the result names two channels, because the archived C2 is stored
    // although options without bit 1 drop it from the answer. A refused or unreadable reply leaves
    // the table empty.
    QCOMPARE(r.rig.rows("select count(*) from channel"), detail.isEmpty() ? QStringLiteral("0") : QStringLiteral("3"));
    const QStringList lines = mark.lines(QStringLiteral("ChanNameQuery WebSocket reply - "));
    QCOMPARE(lines.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(lines.first().contains(warning), qPrintable(lines.first()));
}

void TestSkFlannel::userList_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("users");
    QTest::addColumn<QString>("updates");
    // U2 and the deleted U3 are usable. The string "U4" and U5, which has nothing but an id, are
    // dropped, and "failed_ids" does not show up in the result of a list query.
    const QByteArray results = R"("ok":true,"results":[)" + skUserJson("U2", 5) + ","
        + skUserJson("U3", 5, R"(,"deleted":true)") + R"(,"U4",{"id":"U5"}],"failed_ids":["U9"])";
    QTest::newRow("deleted kept") << 1 << results << "U2 U3"
                                  << "u U2 U3";
    // U3 is missing from the announcement as well as from the list. Archived channels differ here:
    // they are still announced when chanNames() leaves them out.
    QTest::newRow("deleted left out") << 4 << results << "U2"
                                      << "u U2";
    // Still a success with an empty list, whereas a channel name query without "results" fails.
    QTest::newRow("no results") << 0 << QByteArray(R"("ok":true,"failed_ids":["U9"])") << QString() << QString();
}

void TestSkFlannel::userList()
{
    QFETCH(int, options);
    QFETCH(QByteArray, members);
    QFETCH(QString, users);
    QFETCH(QString, updates);
    Rig r;
    QVERIFY(r.up());
    const Response resp = r.query("user_query_request", members, [options](SkSession& s, Sk::OpId op) {
        Sk::UserListQueryParams p;
        p.count = 20;
        p.options = quint8(options);
        s.userListQuery(op, p);
    });
    QCOMPARE(resp.type, RespType::UserListQuery);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, users);
    // Depends on the row: U3 is announced only where deleted users are kept.
    QCOMPARE(resp.updates, updates);
    // Only the list's users: a user-info reply of the same user is then stale.
    const Response info = r.query("user_query_request",
        R"("ok":true,"results":[)" + skUserJson("U2", 5) + R"(],"failed_ids":["U8",5,"U9"])",
        [](SkSession& s, Sk::OpId op) {
            s.userInfoQuery(op, {U2, SkId::literal("U8"), SkId::literal("U9")});
        });
    QCOMPARE(info.type, RespType::UserInfoQuery);
    // The 5 between the two ids is skipped without failing the reply.
    QCOMPARE(info.detail, QStringLiteral("U8 U9"));
    // U2 is announced here only when the list reply did not bring it, as in the "no results" row.
    // Otherwise the same data has already been taken over and there is no update to report.
    QCOMPARE(info.updates, users.isEmpty() ? QStringLiteral("u U2") : QString());
}

void TestSkFlannel::userNames_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("names");
    // Falls from the display name to the real name to the profile's own "name", passing over empty
    // or non-text values. U2 has an empty display name and becomes "Real"; U7 has the number 7
    // there and becomes "plain".
    QTest::newRow("display name first") << 0 << "U2/Real U4/Disp U5/Gone U7/plain";
    // Here 1 leaves deleted users out, while in userList_data() the option 1 row keeps them. The
    // bits of the two queries are not interchangeable.
    QTest::newRow("deleted left out") << 1 << "U2/Real U4/Disp U7/plain";
    // Only U4 has both names, so it alone changes, from "Disp" to "R4". U5 has no real name and
    // falls back to "Gone".
    QTest::newRow("real name first") << 2 << "U2/Real U4/R4 U5/Gone U7/plain";
}

void TestSkFlannel::userNames()
{
    QFETCH(int, options);
    QFETCH(QString, names);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // Besides the usable users there are four entries that must vanish: U3, whose name is outside
    // its profile, an unreadable id, U6 with a profile that is no object, and a bare 3.
    const QByteArray members = R"("ok":true,"results":[
        {"id":"U2","profile":{"display_name":"","real_name":"Real"}},
        {"id":"U3","name":"top","profile":{}},
        {"id":"U4","profile":{"display_name":"Disp","real_name":"R4","name":"N4"}},
        {"id":"U5","deleted":true,"profile":{"display_name":"Gone"}},
        {"id":"not an id","profile":{"display_name":"Bad"}},
        {"id":"U6","profile":"Six"},
        {"id":"U7","profile":{"display_name":7,"name":"plain"}},3])";
    const Response resp = r.query("user_query_request", members, [options](SkSession& s, Sk::OpId op) {
        s.userNameQuery(op, Sk::UserNameQueryParams{QStringLiteral("u"), 10, quint8(options)});
    });
    QCOMPARE(resp.type, RespType::UserNameQuery);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, names);
    // A name query only answers the caller. Its partial users must not reach the user table, nor
    // do the dropped entries cause warnings.
    QCOMPARE(r.rig.rows("select count(*) from user"), QStringLiteral("0"));
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")), QStringList());
    // "results" is present but is an object and not an array, which counts as an invalid reply and
    // not as an empty list.
    const Response missing = r.query("user_query_request", R"("ok":true,"results":{})", [](SkSession& s, Sk::OpId op) {
        s.userNameQuery(op, Sk::UserNameQueryParams{QStringLiteral("u"), 10, 0});
    });
    QCOMPARE(missing.error, RespError::InvalidServerResponse);
}

void TestSkFlannel::memberCount_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("warning");
    // The count is taken from "everyone" as it stands; the 3 guests are not added to the 12.
    QTest::newRow("everyone") << QByteArray(R"("ok":true,"channel":"C1","counts":{"everyone":12,"guests":3})") << 0
                              << "C1 12" << QString();
    // A missing "everyone" is read as 0 and reported as a success, without a warning.
    QTest::newRow("no everyone") << QByteArray(R"("ok":true,"channel":"C1","counts":{"guests":3})") << 0 << "C1 0"
                                 << QString();
    // A matching reply id is not enough: the reply must also name the channel that was asked for,
    // or C2's count would be handed out as C1's.
    QTest::newRow("another channel")
        << QByteArray(R"("ok":true,"channel":"C2","counts":{"everyone":12})") << 3 << QString()
        << "Warning: Unexpected message from server - ChanUserCountQuery WebSocket reply - Received a user counts "
           "reply, which mapped to a local ID with the correct type, but the channel ID was mismatched.";
    QTest::newRow("no channel") << QByteArray(R"("ok":true,"counts":{"everyone":12})") << 3 << QString()
                                << "ChanUserCountQuery WebSocket reply - Missing field 'channel'";
    // "counts" is there but is a number, which is reported in the same way as a missing field.
    QTest::newRow("no counts") << QByteArray(R"("ok":true,"channel":"C1","counts":12)") << 3 << QString()
                               << "ChanUserCountQuery WebSocket reply - Missing field 'counts'";
}

void TestSkFlannel::memberCount()
{
    QFETCH(QByteArray, members);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(QString, warning);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.query("user_counts_request", members,
        [](SkSession& s, Sk::OpId op) { s.chanUserCountQuery(op, C1); });
    QCOMPARE(resp.type, RespType::ChanUserCountQuery);
    QCOMPARE(int(resp.error), error);
    // The detail is part of the contract for a successful reply only, so failing rows leave it
    // unchecked.
    if (error == 0)
        QCOMPARE(resp.detail, detail);
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")).size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(mark.lines(warning).size(), 1);
}

#endif

MOX_TEST_GUILESS_MAIN(TestSkFlannel)

} // namespace
} // namespace tst_sk_flannel

#include "tst_sk_flannel.moc"
