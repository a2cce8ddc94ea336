// Web-API replies of a session connected to the fake Slack: the "ok" check,
// the reporters of incomplete replies, and the replies that carry messages
// (shared message, channel and thread history, pins, mentions, search, own
// threads), each request sent through the session and answered by the fake.
// The field helpers (message summaries, custom emoji chains, option lists)
// are read from parsed documents directly.
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkReplyHelpers.h"
#include "slack/session/SkWsWorker.h"

#include "support/EvLogText.h"
#include "support/SkJsonFixtures.h"
#include "support/SlackRig.h"

#include "support/TestMain.h"
#include <functional>
#include <QtTest/QtTest>

namespace tst_sk_replies {
namespace {

using namespace SkImpl;
using Sk::Cue::RespError;
using Sk::Cue::RespType;
using Response = SkRecordingDelegate::Response;

// Every test that needs a session starts its own Rig, so the rows stored by one reply cannot show
// up in the next data row. The others parse a JSON document and call the helper without any
// session.
class TestSkReplies : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls initTestCase once before the first test function and cleanupTestCase once after
    // the last, so the event log that the tests search is up for the whole run.
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void acceptance_data();
    void acceptance();
    void reporters();
    void msgPith_data();
    void msgPith();
    void emoji_data();
    void emoji();
    void emojiIndexFollowsStoredOrder();
    void options_data();
    void options();
    void shareMsg_data();
    void shareMsg();
    void chanHist_data();
    void chanHist();
    void overLimitRepliesWriteNothing_data();
    void overLimitRepliesWriteNothing();
    void threadHist();
    void pins();
    void mentions_data();
    void mentions();
    void searchCountsUnusableEntries();
    void ownThreads();
    void ownThreadsDropUnlisted_data();
    void ownThreadsDropUnlisted();
};

// moc cannot read the raw JSON literals below.
#ifndef Q_MOC_RUN
namespace {

const SkId C1 = SkId::literal("C1");
const SkTs T1 = SkTs::literal("1700000001.000100");

// Starts one request on the session under the operation id it is handed. The id must be passed on
// as it is, because the response carries it back, as acceptance() checks.
typedef std::function<void(SkSession&, Sk::OpId)> Send;

// A thin front for SlackRig. A test calls up() first and goes on only if it returned true;
// connecting is not tried when the start failed.
struct Rig {
    SlackRig rig;

    bool up() { return rig.start() && rig.connectSession(); }
    Response ask(const char* method, const QByteArray& body, const Send& send) { return rig.ask(method, body, send); }
    QString rows(const char* sql) { return rig.rows(sql); }
};

// The tag a session's lines start with: its address folded to four digits.
QString sessionTag(const SkSession* s)
{
    // The high bits are folded onto the low ones, the result is cut to 32 bits and reduced to four
    // digits with leading zeros. Address 0x4E50 is 20048, has nothing to fold, and gives "[Slack
    // 0048] ". The session's log lines must use the same formula, or acceptance() no longer finds
    // its tag.
    const quint64 p = quint64(reinterpret_cast<quintptr>(s));
    return QStringLiteral("[Slack %1] ").arg(quint32(p ^ (p >> 31)) % 10000u, 4, 10, QLatin1Char('0'));
}

// A message of U2 with text `text` at `ts`; `more` adds members.
QByteArray msg(const char* ts, const char* text, const QByteArray& more = {})
{
    // The text is pasted in without JSON escaping, so it must hold no bare quote or backslash.
    // What is passed as `more` has to start with its own comma, since it lands right after the
    // text's closing quote and before the final brace.
    return QByteArray(R"({"type":"message","user":"U2","ts":")") + ts + R"(","text":")" + text + '"' + more + '}';
}

// These members make a thread root only of a message whose ts is 1700000001.000100, as a root is a
// message whose thread_ts equals its own ts.
const QByteArray kRootMembers = R"(,"thread_ts":"1700000001.000100","reply_count":2,"latest_reply":"1700000003.000100",
    "reply_users":["U2","U3"])";

Send sendChanHist(bool withPinCount)
{
    // The flag is captured by value because the returned function runs after this one has ended.
    return [withPinCount](SkSession& s, Sk::OpId op) {
        Sk::FetchChanHistParams p;
        p.chan = C1;
        p.limit = 100;
        p.options = withPinCount ? Sk::FetchChanHistParams::IncludePinCount : 0;
        s.fetchChanHist(op, p);
    };
}

Send sendMentions(qint32 mode)
{
    // Mode 0 gives the mentions in reply order and mode 1 oldest first, as the rows of
    // mentions_data() show.
    return [mode](SkSession& s, Sk::OpId op) {
        Sk::FetchMentionsParams p;
        p.mode = mode;
        s.fetchMentions(op, p);
    };
}

Send sendSearch()
{
    return [](SkSession& s, Sk::OpId op) {
        Sk::SearchMsgsParams p;
        p.query = QStringLiteral("words");
        s.searchMsgs(op, p);
    };
}

// A summary in one line: what it was read from, list by list.
QString describe(const Sk::MsgPith& p)
{
    // The letters a, b, f and r stand before the sizes of the four lists, n before the reply count
    // and x before the flags. The first arg() call fills five places at once and the later ones
    // fill the lowest numbers left, so a message text in these tests must not contain a marker
    // such as %6 itself.
    QStringList pinned;
    for (SkId c : p.chansPinnedTo())
        pinned << c.toString();
    return QStringLiteral("%1 %2 %3 %4 '%5' a%6 b%7 f%8 r%9 [%10] %11 n%12 x%13")
        .arg(p.chan().toString(), p.ts().toString(), p.threadTs().toString(), p.author().toString(), p.text())
        .arg(p.attaches().size())
        .arg(p.bups().size())
        .arg(p.files().size())
        .arg(p.rxns().size())
        .arg(pinned.join(QLatin1Char(',')), p.permalink())
        .arg(p.replyCount())
        .arg(p.flags());
}

QString describe(const EmojiResolution& r)
{
    // The status is followed by four fields, each after a blank. When all four are empty the line
    // is the digit and four blanks, which is the form the failing rows of emoji_data() expect.
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(r.status)
        .arg(r.name.toQString(), r.firstAlias.toQString(), r.finalAlias.toQString(), r.imageUrl.toQString());
}

QString describe(const QVector<Sk::SelOptionGroup>& groups)
{
    return optionGroupsText(groups);
}

} // namespace
#endif

void TestSkReplies::acceptance_data()
{
    QTest::addColumn<QByteArray>("body");
    // Error 5 is expected for the exact text "invalid_auth", 4 for another failure the server
    // declares, and 3 when the reply has no usable "ok" member.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("line"); // logged once, after the session's tag
    QTest::addColumn<QString>("absent");
    // The local ID in the line is the operation id of the request; acceptance() expects the same
    // 101 in the response.
    const QString failed = QStringLiteral("Server reply to an HTTP operation indicated failure. Request type: DelMsg "
                                          "Local ID: 101 Error message from server: ");
    const QString unsaid = QStringLiteral("Server reply to an HTTP operation indicated. Additionally,an error message "
                                          "was not supplied by the server. Request type: DelMsg Local ID: 101");
    const QByteArray x9999(9999, 'x');
    QTest::newRow("invalid_auth") << QByteArray(R"({"ok":false,"error":"invalid_auth"})") << 5
                                  << failed + "invalid_auth" << QString();
    // The comparison with "invalid_auth" is case-sensitive, so upper case counts as an ordinary
    // failure with error 4.
    QTest::newRow("upper case") << QByteArray(R"({"ok":false,"error":"INVALID_AUTH"})") << 4 << failed + "INVALID_AUTH"
                                << QString();
    // An error text of 9999 bytes is still logged in full. With one byte more, in the next row,
    // the text is treated as not supplied, and the search for "xxxxxxxx" makes sure that not even
    // a part of it was logged.
    QTest::newRow("9999 bytes") << R"({"ok":false,"error":")" + x9999 + R"("})" << 4
                                << failed + QString::fromLatin1(x9999) << unsaid;
    QTest::newRow("10000 bytes") << R"({"ok":false,"error":")" + x9999 + R"(x"})" << 4 << unsaid
                                 << QStringLiteral("xxxxxxxx");
    QTest::newRow("error not a string") << QByteArray(R"({"ok":false,"error":7})") << 4 << unsaid << failed;
    // Only a JSON boolean will do. The string "true" is handled like a member that is not there,
    // so the request fails even though the server seems to agree.
    QTest::newRow("ok a string") << QByteArray(R"({"ok":"true"})") << 3
                                 << "Warning: Malformed message from server - HTTP reply missing 'ok' field. "
                                    "Request type: DelMsg Local ID: 101"
                                 << QString();
    QTest::newRow("no ok")
        << QByteArray(R"({"error":"invalid_auth"})") << 3
        << "Warning: Malformed message from server - HTTP reply missing 'ok' field. Request type: DelMsg "
           "Local ID: 101"
        << failed;
    // The JSON escape becomes a real line feed when the reply is parsed. The log has to write it
    // as a backslash and an n again, or the rest of the server's text would start a line that
    // looks like a session's own.
    QTest::newRow("control characters") << QByteArray(R"({"ok":false,"error":"bad\n[Slack 0000] forged"})") << 4
                                        << failed + "bad\\n[Slack 0000] forged" << QString();
}

void TestSkReplies::acceptance()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, line);
    QFETCH(QString, absent);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // Deleting a message is used because its reply holds nothing but the outcome, so the "ok"
    // check decides the result alone.
    const Response resp = r.ask("chat.delete", body, [](SkSession& s, Sk::OpId op) { s.deleteMsg(op, C1, T1); });
    QCOMPARE(resp.opId, Sk::OpId(101));
    QCOMPARE(resp.type, RespType::DeleteMsg);
    QCOMPARE(int(resp.error), error);
    const QStringList lines = mark.lines(line);
    QCOMPARE(lines.size(), 1);
    // The tag must stand directly before the message. Searching for the tag joined to the first 20
    // characters of the line shows that nothing comes between them.
    QVERIFY2(lines.first().contains(sessionTag(r.rig.session.get()) + line.left(20)), qPrintable(lines.first()));
    if (!absent.isEmpty())
        QCOMPARE(mark.lines(absent), QStringList());
    // Only the row with control characters logs this word; for the other rows the loop has nothing
    // to visit.
    for (const QString& l : mark.lines(QStringLiteral("forged")))
        QVERIFY2(!l.startsWith(QLatin1String("[Slack 0000]")), qPrintable(l));
}

void TestSkReplies::reporters()
{
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    QString text;
    std::unique_ptr<OpRespEvent> missing, malformed, wsMissing, wsMalformed;
    // The reporters hold a pointer to the worker, so they are built and used in its own context.
    // The lambda fills locals by reference and the test reads them right after the call, so it
    // relies on onWorker() returning only when the lambda has run.
    r.rig.onWorker([&](SkWsWorker* w) {
        const BadMakerHttpAny http{w, 7, HttpReqType::ChanHist};
        // debug() writes a prefix with the request's name and then whatever is streamed, with no
        // blanks of its own: "with ", 2 and " items" come out as "with 2 items". It appends to the
        // string, as the bar and the second prefix below follow the first text.
        http.debug(&text) << "with " << 2 << " items";
        // The returned event belongs to the caller, so a unique_ptr takes it at once.
        missing.reset(http.missingField("messages"));
        malformed.reset(http.malformed(QStringLiteral("too long")));
        const BadMakerWebSocketAny ws{w, 8, WsCallType::UserListQuery};
        text += QLatin1Char('|');
        ws.debug(&text) << "x";
        wsMissing.reset(ws.missingField("results"));
        wsMalformed.reset(ws.malformed(QStringLiteral("odd")));
    });
    QCOMPARE(text, QStringLiteral("ChanHist HTTP response - with 2 items|UserListQuery WebSocket reply - x"));
    // A missing field and a malformed reply give the same kind of event. Both carry the operation
    // id 7 and the request type, and already hold a response whose type was derived from the
    // request: ChanHist becomes FetchChanHist.
    for (const auto* e : {missing.get(), malformed.get()}) {
        QVERIFY(e);
        QCOMPARE(e->pendKind, PendType::HttpReq);
        QCOMPARE(e->callType, quint32(HttpReqType::ChanHist));
        QCOMPARE(e->opId, Sk::OpId(7));
        QCOMPARE(e->error, RespError::InvalidServerResponse);
        QCOMPARE(e->bundle.resps[0]->type, RespType::FetchChanHist);
    }
    for (const auto* e : {wsMissing.get(), wsMalformed.get()}) {
        QVERIFY(e);
        QCOMPARE(e->pendKind, PendType::WsCall);
        QCOMPARE(e->bundle.resps[0]->type, RespType::UserListQuery);
        QCOMPARE(e->bundle.resps[0]->error, RespError::InvalidServerResponse);
    }
    // Building an event also logs its reason. Each of the four calls must have left exactly one
    // line, with "Missing data" for an absent field and "Malformed" for the other case.
    for (const char* line : {"Warning: Missing data in message from server - ChanHist HTTP response - Missing field "
                             "'messages'",
             "Warning: Malformed message from server - ChanHist HTTP response - Malformed: too long",
             "Warning: Missing data in message from server - UserListQuery WebSocket reply - Missing field 'results'",
             "Warning: Malformed message from server - UserListQuery WebSocket reply - Malformed: odd"})
        QCOMPARE(mark.lines(QString::fromLatin1(line)).size(), 1);
}

void TestSkReplies::msgPith_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("summary");
    // A summary that could not be read must look like a default-built one, so its text serves as
    // the expectation for the rows over the limit.
    const QByteArray empty = describe(Sk::MsgPith()).toUtf8();
    // The channel C9 comes from the caller and not from the JSON. With both a user and a bot id
    // the user is the author. Elements of the wrong type, the empty channel id, the file without
    // an id and the reaction without users are dropped one by one, which leaves a1 b1 f1 r1. The
    // flags are 1 for ephemeral plus 2 for pinned, so x3.
    QTest::newRow("every field")
        << QByteArray(R"({"type":"message","ts":"1700000002.000100","thread_ts":"1700000001.000100","user":"U2",
            "bot_id":"B1","text":"hé","reply_count":3,"permalink":"https://acme.example/p1","is_ephemeral":true,
            "pinned_to":["C1",5,"","G2"],
            "attachments":[{"fallback":"f","text":"attached"},1,"s"],
            "blocks":[{"type":"section","block_id":"b1","text":{"type":"mrkdwn","text":"hi"}},false],
            "files":[{"id":"F1","name":"a.png"},{"name":"no id"}],
            "reactions":[{"name":"+1","users":["U2"],"count":1},{"name":"x"}]})")
        << false << "C9 1700000002.000100 1700000001.000100 U2 'hé' a1 b1 f1 r1 [C1,G2] https://acme.example/p1 n3 x3";
    // Without a user the bot id becomes the author, and a missing type does no harm.
    QTest::newRow("bot author, no type") << QByteArray(R"({"ts":"1700000002.000100","bot_id":"B1","text":"t"})")
                                         << false << "C9 1700000002.000100 0 B1 't' a0 b0 f0 r0 []  n0 x0";
    QTest::newRow("negative reply count") << QByteArray(R"({"ts":"1700000002.000100","user":"U2","reply_count":-3})")
                                          << false << "C9 1700000002.000100 0 U2 '' a0 b0 f0 r0 []  n0 x0";
    // An empty list sets no pinned flag, so x stays 0.
    QTest::newRow("pinned to none") << QByteArray(R"({"ts":"1700000002.000100","user":"U2","pinned_to":[]})") << false
                                    << "C9 1700000002.000100 0 U2 '' a0 b0 f0 r0 []  n0 x0";
    QTest::newRow("attachments of numbers and strings")
        << QByteArray(R"({"ts":"1700000002.000100","user":"U2","text":"t","attachments":[1,"a",2.5,"b"]})") << false
        << "C9 1700000002.000100 0 U2 't' a0 b0 f0 r0 []  n0 x0";
    // The limit counts raw elements before any of them is looked at. With 5000 zeros the summary
    // is read and the zeros are skipped; with 5001 it fails as a whole. The pinned list is the odd
    // one out: its zeros name no channel, but a list that is not empty sets flag 2, so it expects
    // "[]" together with x2.
    for (const char* list : {"pinned_to", "attachments", "blocks", "files", "reactions"}) {
        for (int n : {5000, 5001}) {
            QTest::addRow("%s of %d", list, n)
                << QByteArray("{\"ts\":\"1700000002.000100\",\"user\":\"U2\",\"text\":\"t\",\"") + list + "\":["
                    + skJsonRepeated("0", n) + "]}"
                << (n > 5000)
                << (n > 5000 ? QString::fromUtf8(empty)
                             : QStringLiteral("C9 1700000002.000100 0 U2 't' a0 b0 f0 r0 []  n0 x%1")
                                   .arg(qstrcmp(list, "pinned_to") ? 0 : 2)); // a non-empty list pins
        }
    }
    // The same limit with elements that do parse: all 5000 files must arrive, and one more gives
    // up the whole summary instead of cutting the list short.
    for (int n : {5000, 5001}) {
        QByteArray files;
        for (int i = 0; i < n; ++i)
            files += (i ? ",{\"id\":\"F" : "{\"id\":\"F") + QByteArray::number(i + 1) + "\"}";
        QTest::addRow("%d files that parse", n)
            << R"({"ts":"1700000002.000100","user":"U2","text":"t","files":[)" + files + "]}" << (n > 5000)
            << (n > 5000 ? QString::fromUtf8(empty) : "C9 1700000002.000100 0 U2 't' a0 b0 f5000 r0 []  n0 x0");
    }
}

void TestSkReplies::msgPith()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, failed);
    QFETCH(QString, summary);
    const SkJs::Doc doc = SkJs::parseCopy(json);
    QVERIFY(doc.isValid());
    const MsgPithResult r = msgPithOfJsObj(doc.rootObj(), SkId::literal("C9"));
    QCOMPARE(r.failed, failed);
    QCOMPARE(bool(r.pith), !failed);
    // A failed result is described as well, and must give the text of an empty summary, with
    // nothing left over from the fields that were read before the failure.
    QCOMPARE(describe(r.pith), summary);
}

void TestSkReplies::emoji_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("resolved"); // status, name, first alias, final alias, URL
    // Status 0 means resolved, 1 a chain that loops or is too long, and 2 an entry that cannot be
    // used. Only status 0 comes with a name, aliases or an address.
    QTest::newRow("url") << QByteArray(R"({"e":"https://x.example/e.png"})") << QByteArray("e")
                         << "0 e   https://x.example/e.png";
    // A chain may end at a name that the list does not have. That still counts as resolved: the
    // missing name is the final alias and the address stays empty.
    QTest::newRow("alias to a missing name")
        << QByteArray(R"({"e":"alias:thumbsup"})") << QByteArray("e") << "0 e thumbsup thumbsup ";
    // The first alias is the direct target b and the final one is c, where the address was found;
    // names between the two would not be reported.
    QTest::newRow("chain") << QByteArray(R"({"a":"alias:b","b":"alias:c","c":"https://x.example/c.png"})")
                           << QByteArray("a") << "0 a b c https://x.example/c.png";
    QTest::newRow("cycle") << QByteArray(R"({"a":"alias:b","b":"alias:a"})") << QByteArray("a") << "1    ";
    QTest::newRow("self alias") << QByteArray(R"({"a":"alias:a"})") << QByteArray("a") << "1    ";
    // The prefix "alias:" is six bytes, so seven is the shortest usable alias. The next row has
    // the prefix with no name behind it and is invalid.
    QTest::newRow("seven bytes") << QByteArray(R"({"e":"alias:x"})") << QByteArray("e") << "0 e x x ";
    QTest::newRow("six bytes") << QByteArray(R"({"e":"alias:"})") << QByteArray("e") << "2    ";
    QTest::newRow("https alone") << QByteArray(R"({"e":"https://"})") << QByteArray("e") << "2    ";
    QTest::newRow("http") << QByteArray(R"({"e":"http://x.example/e.png"})") << QByteArray("e") << "2    ";
    // A target that is in the list but unusable makes the whole chain invalid, unlike a target
    // that is missing from it.
    QTest::newRow("alias to an invalid entry") << QByteArray(R"({"a":"alias:b","b":5})") << QByteArray("a") << "2    ";
    // When the value is an object, its "google" member is the one that is read; the next row shows
    // that "apple" is no substitute.
    QTest::newRow("google") << QByteArray(
        R"({"g":{"apple":"https://x.example/a.png","google":"https://x.example/g.png"}})")
                            << QByteArray("g") << "0 g   https://x.example/g.png";
    QTest::newRow("no google") << QByteArray(R"({"g":{"apple":"https://x.example/a.png"}})") << QByteArray("g")
                               << "2    ";
    QTest::newRow("google alone") << QByteArray(R"({"g":{"google":"https://"}})") << QByteArray("g") << "2    ";
    QTest::newRow("number") << QByteArray(R"({"n":1})") << QByteArray("n") << "2    ";
    // e0 -> e1 -> ... -> eN, eN an image: N hops.
    for (int hops : {99, 100}) {
        // For 99 hops the entries e0 to e98 are aliases and e99 is the image, so the first alias
        // is e1 and the final one e99. One hop more gives status 1, the same as a cycle.
        QByteArray list = "{";
        for (int i = 0; i < hops; ++i)
            list += "\"e" + QByteArray::number(i) + "\":\"alias:e" + QByteArray::number(i + 1) + "\",";
        list += "\"e" + QByteArray::number(hops) + "\":\"https://x.example/end.png\"}";
        QTest::addRow("%d hops", hops) << list << QByteArray("e0")
                                       << (hops == 99 ? "0 e0 e1 e99 https://x.example/end.png" : "1    ");
    }
}

void TestSkReplies::emoji()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, name);
    QFETCH(QString, resolved);
    const SkJs::Doc doc = SkJs::parseCopy(list);
    QVERIFY(doc.isValid());
    // The resolver takes a position in the object and not a name. A failed search has to be caught
    // here by comparing with length(), as the position would otherwise point at no entry.
    const size_t index = doc.rootObj().find(SkJs::Key(name.constData(), size_t(name.size())));
    QVERIFY(index < doc.rootObj().length());
    QCOMPARE(describe(tryResolveEmoji(doc.rootObj(), index)), resolved);
}

void TestSkReplies::emojiIndexFollowsStoredOrder()
{
    // Shorter names first, whatever the order of the text.
    for (const QByteArray& list : {QByteArray(R"({"ab":"https://x.example/ab.png","a":"alias:zz"})"),
             QByteArray(R"({"a":"alias:zz","ab":"https://x.example/ab.png"})")}) {
        const SkJs::Doc doc = SkJs::parseCopy(list);
        // Position 0 is "a" for both texts, though the first text starts with "ab". Code that
        // pairs a position with the order of the JSON text would resolve the wrong emoji.
        QCOMPARE(describe(tryResolveEmoji(doc.rootObj(), 0)), QStringLiteral("0 a zz zz "));
        QCOMPARE(describe(tryResolveEmoji(doc.rootObj(), 1)), QStringLiteral("0 ab   https://x.example/ab.png"));
        // Position 2 equals the number of entries, so it lies just past the end; the answer is
        // Invalid and no entry is read.
        QCOMPARE(tryResolveEmoji(doc.rootObj(), 2).status, qint32(EmojiResolution::Invalid));
    }
}

void TestSkReplies::options_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("carried");
    QTest::addColumn<QString>("groups"); // "label:value,value|..."; "kept:" is what was there before
    // With both members present the groups win: they replace what the output held, and the plain
    // options are ignored. A group's label may be given as "text" or as a "label" object with a
    // text, which gives G and H.
    QTest::newRow("both") << QByteArray(R"({"options":[{"text":"o","value":"o1"}],
        "option_groups":[{"text":"G","options":[{"text":"g","value":"g1"}]},{"label":{"text":"H"},"options":[]}]})")
                          << true << "G:g1|H:";
    // Plain options are put into one group without a label, which is added after what was there,
    // hence the empty label before ":1,2".
    QTest::newRow("options") << QByteArray(R"({"options":[{"text":"a","value":"1"},{"text":"b","value":"2"}]})") << true
                             << "kept:|:1,2";
    // An empty list still counts as carried and adds an empty group.
    QTest::newRow("empty options") << QByteArray(R"({"options":[]})") << true << "kept:|:";
    // A groups member that is no array is passed over, and the options are used in its place.
    QTest::newRow("groups not a list") << QByteArray(R"({"option_groups":{},"options":[]})") << true << "kept:|:";
    // With nothing usable the function returns false and leaves the output as it was.
    QTest::newRow("neither") << QByteArray(R"({"ok":true,"options":{}})") << false << "kept:";
}

void TestSkReplies::options()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, carried);
    QFETCH(QString, groups);
    const SkJs::Doc doc = SkJs::parseCopy(json);
    // One group is put in beforehand so that the result shows whether the function replaced,
    // extended or left the output.
    Sk::SelOptionGroup kept;
    kept.label = QStringLiteral("kept");
    QVector<Sk::SelOptionGroup> out{kept};
    QCOMPARE(readCommonOptionsFetchJsonData(doc.rootObj(), out), carried);
    QCOMPARE(describe(out), groups);
}

void TestSkReplies::shareMsg_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("warning");
    QTest::newRow("shared") << QByteArray(R"({"ok":true,"ts":"1700000009.000100","channel":"C2"})") << 0
                            << "1700000009.000100" << QString();
    // Both fields are missing here but only "ts" is reported, so the check stops at the first
    // failure. A ts that cannot be read, as in the next row, counts as missing too.
    QTest::newRow("neither") << QByteArray(R"({"ok":true})") << 3 << QString() << "Missing field 'ts'";
    QTest::newRow("bad ts") << QByteArray(R"({"ok":true,"ts":"soon","channel":"C2"})") << 3 << QString()
                            << "Missing field 'ts'";
    QTest::newRow("no channel") << QByteArray(R"({"ok":true,"ts":"1700000009.000100","channel":7})") << 3 << QString()
                                << "Missing field 'channel'";
}

void TestSkReplies::shareMsg()
{
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QFETCH(QString, warning);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.ask("chat.shareMessage", body, [](SkSession& s, Sk::OpId op) {
        Sk::ShareMsgParams p;
        p.chan = C1;
        p.ts = T1;
        p.shareTo = SkId::literal("C2");
        s.shareMsg(op, p);
    });
    QCOMPARE(resp.type, RespType::ShareMsg);
    QCOMPARE(int(resp.error), error);
    // A failed response is not held to any detail, so it is compared for the shared row only.
    if (error == 0)
        QCOMPARE(resp.detail, detail);
    // Counting by the common prefix catches a second complaint about the same reply; the check
    // after it then makes sure that the one line is the expected one.
    QCOMPARE(mark.lines(QStringLiteral("ShareMsg HTTP response - ")).size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(mark.lines(QStringLiteral("Warning: Missing data in message from server - ShareMsg HTTP response - ")
                         + warning)
                     .size(),
            1);
}

void TestSkReplies::chanHist_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withPinCount");
    // An empty detail marks a row whose whole request must fail.
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("rows");     // content|listed, by ts
    QTest::addColumn<QStringList>("once"); // log texts seen exactly once
    QTest::addColumn<QStringList>("never");
    const QString noPins = QStringLiteral("'pin_count' was not found in response");
    const QString notMsg = QStringLiteral("Chan hist fetch: at least one message was not a 'message' type");
    const QString invalid = QStringLiteral(
        "Chan hist fetch: at least one message did not have basic valid message data");
    const QString empty = QStringLiteral("range 0-0 more 0 pins 0 known 0 msgs ");
    QTest::newRow("empty") << QByteArray(R"({"ok":true,"messages":[]})") << false << empty << QString() << QStringList()
                           << QStringList{"Warning: ", noPins};
    // A pin count of -1 is handled like an absent one. That is worth a log line only when the
    // request had asked for the count, so the next row sends the same reply without asking and
    // expects silence.
    QTest::newRow("pin count -1, asked")
        << QByteArray(R"({"ok":true,"messages":[],"pin_count":-1})") << true << empty << QString()
        << QStringList{"Requested inclusion of pin count when fetching channel history, but " + noPins}
        << QStringList();
    QTest::newRow("pin count -1, not asked") << QByteArray(R"({"ok":true,"messages":[],"pin_count":-1})") << false
                                             << empty << QString() << QStringList() << QStringList{noPins};
    QTest::newRow("pin count and more") << QByteArray(R"({"ok":true,"messages":[],"pin_count":7,"has_more":true})")
                                        << true << "range 0-0 more 1 pins 7 known 1 msgs " << QString() << QStringList()
                                        << QStringList{noPins};
    // A string is not taken as true, so "more" stays 0. The pin count of 0 is a real count here,
    // which "known 1" tells apart from a count that was not given.
    QTest::newRow("has_more a string") << QByteArray(R"({"ok":true,"messages":[],"pin_count":0,"has_more":"true"})")
                                       << false << "range 0-0 more 0 pins 0 known 1 msgs " << QString() << QStringList()
                                       << QStringList();
    // The number is skipped without a log line. The detail keeps the order of the reply, newest
    // first, and the range goes from the lowest to the highest ts, while the stored rows are read
    // back sorted by ts.
    QTest::newRow("a number among them")
        << "{\"ok\":true,\"messages\":[" + msg("1700000002.000100", "b") + ",7," + msg("1700000001.000100", "a") + "]}"
        << false
        << "range 1700000001.000100-1700000002.000100 more 0 pins 0 known 0 msgs 1700000002.000100/U2 "
           "1700000001.000100/U2"
        << "a|1;b|1" << QStringList() << QStringList{notMsg, invalid};
    // Two messages lack a text, but the complaint is logged once for the reply and not once for
    // each. The range covers only what was kept, so it starts and ends at the fourth message.
    QTest::newRow("two without text, one other type")
        << R"({"ok":true,"messages":[{"type":"message","user":"U2","ts":"1700000001.000100"},
            {"type":"message","user":"U2","ts":"1700000002.000100"},{"type":"bot_message","ts":"1700000003.000100"},)"
            + msg("1700000004.000100", "d") + "]}"
        << false << "range 1700000004.000100-1700000004.000100 more 0 pins 0 known 0 msgs 1700000004.000100/U2"
        << "d|1" << QStringList{notMsg, invalid} << QStringList();
    // The root that comes inside the reply is stored as a message of its own, though the detail
    // and the range name only the reply. chanHist() also looks at the thread data that this row
    // leaves behind.
    QTest::newRow("broadcast reply with its root")
        << "{\"ok\":true,\"messages\":["
            + msg("1700000002.000100", "reply",
                R"(,"subtype":"thread_broadcast","thread_ts":"1700000001.000100","root":)"
                    + msg("1700000001.000100", "root", kRootMembers))
            + "]}"
        << false << "range 1700000002.000100-1700000002.000100 more 0 pins 0 known 0 msgs 1700000002.000100/U2"
        << "root|1;reply|1" << QStringList() << QStringList{"fetched history message"};
    // A root that cannot be read costs only itself: the reply around it is stored and the request
    // succeeds, with one line that names the missing field.
    QTest::newRow("root without reply count")
        << "{\"ok\":true,\"messages\":["
            + msg("1700000002.000100", "reply",
                R"(,"thread_ts":"1700000001.000100","root":)"
                    + msg("1700000001.000100", "root",
                        R"(,"thread_ts":"1700000001.000100","latest_reply":"1700000002.000100")"))
            + "]}"
        << false << "range 1700000002.000100-1700000002.000100 more 0 pins 0 known 0 msgs 1700000002.000100/U2"
        << "reply|1"
        << QStringList{"Warning: Confounded by data sent from server - ChanHist HTTP response - Error when reading "
                       "'root' of fetched history message: Missing 'reply_count' field"}
        << QStringList();
    // Here the root is an element of the history itself, and its thread members have to be taken
    // from there.
    QTest::newRow("thread root")
        << "{\"ok\":true,\"messages\":[" + msg("1700000001.000100", "root", kRootMembers) + "]}" << false
        << "range 1700000001.000100-1700000001.000100 more 0 pins 0 known 0 msgs 1700000001.000100/U2"
        << "root|1" << QStringList() << QStringList{"fetched history message"};
    // A bot's message whose bot id cannot be read is kept without an author.
    QTest::newRow("bot message with a numeric bot_id")
        << QByteArray(R"({"ok":true,"messages":[{"type":"message","subtype":"bot_message","bot_id":5,"username":"b",)"
                      R"("text":"bot","ts":"1700000001.000100"}]})")
        << false << "range 1700000001.000100-1700000001.000100 more 0 pins 0 known 0 msgs 1700000001.000100/"
        << "bot|1" << QStringList() << QStringList{invalid};
    // The message is still stored when its thread properties are incomplete; only the log tells
    // that they could not be read.
    QTest::newRow("thread root without latest reply")
        << "{\"ok\":true,\"messages\":[" + msg("1700000001.000100", "root", R"(,"thread_ts":"1700000001.000100")")
            + "]}"
        << false << "range 1700000001.000100-1700000001.000100 more 0 pins 0 known 0 msgs 1700000001.000100/U2"
        << "root|1"
        << QStringList{"ChanHist HTTP response - Error when reading root properties of expected thread root in "
                       "fetched history message: Missing 'latest_reply' field"}
        << QStringList();
    // Without an array of messages there is nothing to keep, so this is a failed request and not
    // an empty history.
    QTest::newRow("no messages") << QByteArray(R"({"ok":true,"messages":{}})") << false << QString() << QString()
                                 << QStringList{"Warning: Missing data in message from server - ChanHist HTTP "
                                                "response - Missing field 'messages'"}
                                 << QStringList();
}

void TestSkReplies::chanHist()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, withPinCount);
    QFETCH(QString, detail);
    QFETCH(QString, rows);
    QFETCH(QStringList, once);
    QFETCH(QStringList, never);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const Response resp = r.ask("conversations.history", body, sendChanHist(withPinCount));
    QCOMPARE(resp.type, RespType::FetchChanHist);
    // The row's empty detail stands for failure, so the expected error follows from it and needs
    // no column.
    QCOMPARE(resp.error, detail.isEmpty() ? RespError::InvalidServerResponse : RespError::None);
    if (!detail.isEmpty())
        QCOMPARE(resp.detail, detail);
    QCOMPARE(r.rows("select content, listed_in_channel from message order by ts"), rows);
    for (const QString& text : once)
        QVERIFY2(mark.lines(text).size() == 1, qPrintable(text));
    for (const QString& text : never)
        QVERIFY2(mark.lines(text).isEmpty(), qPrintable(text));
    // These checks are tied to the names of the data rows. Renaming a row in chanHist_data()
    // without changing the name here would drop them without any failure.
    if (QTest::currentDataTag() == QLatin1String("broadcast reply with its root")) {
        QCOMPARE(r.rows("select reply_count, latest_reply_ts != 0 from thread_info"), QStringLiteral("2|1"));
        QCOMPARE(r.rows("select count(*) from thread_reply_user"), QStringLiteral("2"));
    }
    if (QTest::currentDataTag() == QLatin1String("thread root"))
        QCOMPARE(r.rows("select reply_count from thread_info"), QStringLiteral("2"));
}

void TestSkReplies::overLimitRepliesWriteNothing_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("warning");
    // This usable message is placed before the numbers in the rows that are over a limit. If
    // messages were written before the limit is checked, it would turn up in the table.
    const QByteArray valid = msg("1700000001.000100", "kept");
    // Exactly 100,000 elements are still accepted, and since none is an object the history is
    // empty. The next row adds the usable message, which makes 100,001.
    const QByteArray numbers = skJsonRepeated("0", 100000);
    QTest::newRow("history of 100,000 numbers")
        << QByteArray("conversations.history") << "{\"ok\":true,\"messages\":[" + numbers + "]}" << 0 << QString();
    QTest::newRow("history of 100,001") << QByteArray("conversations.history")
                                        << "{\"ok\":true,\"messages\":[" + valid + "," + numbers + "]}" << 3
                                        << "ChanHist HTTP response - Malformed: More than 100,000 messages returned. "
                                           "Too large.";
    // The pins and mentions that follow are refused from 5001 elements on, and the two levels of a
    // search reply from 50,001.
    QTest::newRow("5001 pins") << QByteArray("pins.list")
                               << "{\"ok\":true,\"items\":[" + skJsonRepeated("0", 5001) + "]}" << 3
                               << "ChanPins HTTP response - Malformed: 'items' array is too large (> 5000)";
    QTest::newRow("5001 mentions") << QByteArray("activity.mentions")
                                   << "{\"ok\":true,\"mentions\":[" + skJsonRepeated("0", 5001) + "]}" << 3
                                   << "Mentions HTTP response - Malformed: Too many results (> 5000)";
    QTest::newRow("50,001 search items") << QByteArray("search.modules")
                                         << "{\"ok\":true,\"items\":[" + skJsonRepeated("0", 50001) + "]}" << 3
                                         << "SearchMsgs HTTP response - Malformed: 'items' array has too many "
                                            "entries (> 50000)";
    const QByteArray item = R"({"team":"T1","channel":{"id":"C1"},"messages":[)" + valid + "]}";
    // The first search item is complete and small. The second breaks the limit, and the whole
    // reply is refused, including what the first one held.
    QTest::newRow("50,001 messages in the second search item") << QByteArray("search.modules")
                                                               << "{\"ok\":true,\"items\":[" + item
            + R"(,{"team":"T1","channel":{"id":"C1"},"messages":[)" + skJsonRepeated("0", 50001)
            + "]}]}" << 3 << "SearchMsgs HTTP response - Malformed: 'messages' array has too many entries (> 50000)";
}

void TestSkReplies::overLimitRepliesWriteNothing()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(QString, warning);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // Channel history is the default; the row's method picks another request where it needs one,
    // so method and request stay in step.
    Send send = sendChanHist(false);
    if (method == "pins.list")
        send = [](SkSession& s, Sk::OpId op) { s.fetchChanPins(op, C1); };
    else if (method == "activity.mentions")
        send = sendMentions(0);
    else if (method == "search.modules")
        send = sendSearch();
    const Response resp = r.ask(method.constData(), body, send);
    QCOMPARE(int(resp.error), error);
    if (error == 0)
        QCOMPARE(resp.detail, QStringLiteral("range 0-0 more 0 pins 0 known 0 msgs "));
    QCOMPARE(r.rows("select count(*) from message"), QStringLiteral("0"));
    // The start value of 1 makes the check fail if the lambda never runs. A depth of 0 means that
    // the refused reply has left no database transaction open.
    quint32 depth = 1;
    r.rig.onWorker([&](SkWsWorker* w) { depth = w->db().txDepth(); });
    QCOMPARE(depth, 0u);
    // Comparing all warnings with those that hold the row's text shows that nothing else was
    // complained about. The count below then pins the number down to one.
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")), warning.isEmpty() ? QStringList() : mark.lines(warning));
    if (!warning.isEmpty())
        QCOMPARE(mark.lines(QStringLiteral("Warning: Malformed message from server - ") + warning).size(), 1);
}

void TestSkReplies::threadHist()
{
    Rig r;
    QVERIFY(r.up());
    const QByteArray inThread = R"(,"thread_ts":"1700000001.000100")";
    // Seven elements are sent and three are kept. The fourth belongs to another thread, the fifth
    // to none, the sixth has neither user nor text, and the last is a string. The range therefore
    // ends at the broadcast, 1700000003.000100.
    const QByteArray body = "{\"ok\":true,\"has_more\":true,\"messages\":["
        + msg("1700000001.000100", "root", kRootMembers) + "," + msg("1700000002.000100", "reply", inThread) + ","
        + msg("1700000003.000100", "broadcast", inThread + R"(,"subtype":"thread_broadcast")") + ","
        + msg("1700000004.000100", "other thread", R"(,"thread_ts":"1700000000.000100")") + ","
        + msg("1700000005.000100", "no thread") + R"(,{"type":"message","ts":"1700000006.000100")" + inThread
        + R"(},"x"]})";
    const Response resp = r.ask("conversations.replies", body, [](SkSession& s, Sk::OpId op) {
        Sk::FetchThreadHistParams p;
        p.chan = C1;
        p.threadTs = SkTs::literal("1700000001.000100");
        s.fetchThreadHist(op, p);
    });
    QCOMPARE(resp.type, RespType::FetchThreadHist);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail,
        QStringLiteral("range 1700000001.000100-1700000003.000100 more 1 msgs 1700000001.000100/U2 "
                       "1700000002.000100/U2 1700000003.000100/U2"));
    // A plain reply is not listed in the channel, while the root and the broadcast reply are.
    QCOMPARE(r.rows("select content, listed_in_channel from message order by ts"),
        QStringLiteral("root|1;reply|0;broadcast|1"));
    // The root brings a reply count and reply users, yet reading a thread's history writes no
    // thread row.
    QCOMPARE(r.rows("select count(*) from thread_info"), QStringLiteral("0"));
}

void TestSkReplies::pins()
{
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    const QByteArray five001 = R"(,"files":[)" + skJsonRepeated("0", 5001) + "]";
    // Of the six items only the second is usable. The others have the type "file", are a bare
    // number, have a number as channel, have a string as message, or hold 5001 files, which is
    // more than a summary accepts.
    const QByteArray body = R"({"ok":true,"items":[{"type":"file","channel":"C1","message":)"
        + msg("1700000001.000100", "file") + R"(},{"type":"message","channel":"C1","message":)"
        + msg("1700000002.000100", "pinned") + R"(},7,{"type":"message","channel":7,"message":)"
        + msg("1700000003.000100", "no channel") + R"(},{"type":"message","channel":"C1","message":"text"},)"
        + R"({"type":"message","channel":"C2","message":)" + msg("1700000004.000100", "big", five001) + "}]}";
    const Response resp = r.ask("pins.list", body, [](SkSession& s, Sk::OpId op) { s.fetchChanPins(op, C1); });
    QCOMPARE(resp.type, RespType::FetchChanPins);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, QStringLiteral("C1/1700000002.000100/U2"));
    // Unusable pins are dropped without a warning, and the next check shows that pinned messages
    // are only delivered and not stored.
    QCOMPARE(mark.lines(QStringLiteral("Warning: ")), QStringList());
    QCOMPARE(r.rows("select count(*) from message"), QStringLiteral("0"));
}

void TestSkReplies::mentions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("detail");
    QTest::newRow("reply order") << 0
                                 << "C1/1700000003.000100/U2 C1/1700000001.000100/U2 C2/1700000004.000100/U2 "
                                    "C1/1700000002.000100/U2";
    // Sorting goes by ts across the channels, so the mention in C2 moves from third to last.
    QTest::newRow("oldest first") << 1
                                  << "C1/1700000001.000100/U2 C1/1700000002.000100/U2 C1/1700000003.000100/U2 "
                                     "C2/1700000004.000100/U2";
}

void TestSkReplies::mentions()
{
    QFETCH(int, mode);
    QFETCH(QString, detail);
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // The type is pasted in raw, so the caller brings the quotes for a string. This lets the test
    // send the bare number 7 as a type too.
    auto mention = [](const char* type, const char* chan, const char* ts) {
        return QByteArray(R"({"type":)") + type + R"(,"channel":")" + chan + R"(","message":)" + msg(ts, "m") + "}";
    };
    // Unknown types are counted but their messages are still delivered, as x_new and y_new show.
    // The third one counted is z_new, which has no message to deliver. The type 7 is no string and
    // is not counted, though its message is kept, and the bare 5 is skipped.
    const QByteArray body = "{\"ok\":true,\"mentions\":[" + mention("\"x_new\"", "C1", "1700000003.000100") + ","
        + mention("\"at\"", "C1", "1700000001.000100") + "," + mention("\"y_new\"", "C2", "1700000004.000100") + ","
        + mention("7", "C1", "1700000002.000100") + ",5," + R"({"type":"z_new","channel":"C1"}]})";
    const Response resp = r.ask("activity.mentions", body, sendMentions(mode));
    QCOMPARE(resp.type, RespType::FetchMentions);
    QCOMPARE(resp.error, RespError::None);
    QCOMPARE(resp.detail, detail);
    QCOMPARE(mark.lines(QStringLiteral("Warning: Unsupported data from server - Mentions HTTP response - Found 3 "
                                       "unknown mention types."))
                 .size(),
        1);
    QCOMPARE(r.rows("select count(*) from message"), QStringLiteral("0"));
}

void TestSkReplies::searchCountsUnusableEntries()
{
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // With 5001 reactions the summary of this message fails, which makes it one of the two
    // unusable messages.
    const QByteArray big = msg("1700000009.000100", "big", R"(,"reactions":[)" + skJsonRepeated("0", 5001) + "]");
    // The unusable items are the one without a team, the one whose channel is a string, and the
    // number 3. The unusable messages are the number 4 and the big one, both in the first item.
    // Messages a and b remain.
    const QByteArray body = R"({"ok":true,"items":[{"team":"T1","channel":{"id":"C1"},"messages":[)"
        + msg("1700000002.000100", "a") + ",4," + big + R"(]},{"channel":{"id":"C1"},"messages":[]},
        {"team":"T1","channel":"C1","messages":[]},{"team":"T1","channel":{"id":"C2"},"messages":[)"
        + msg("1700000001.000100", "b") + "]},3]}";
    const Response resp = r.ask("search.modules", body, sendSearch());
    QCOMPARE(resp.type, RespType::SearchMsgs);
    QCOMPARE(resp.error, RespError::None);
    // The results keep the order of the reply, although the second is older than the first.
    QCOMPARE(resp.detail, QStringLiteral("C1/1700000002.000100/U2 C2/1700000001.000100/U2"));
    QCOMPARE(mark.lines(
                     QStringLiteral("Warning: Unsupported data from server - Found 3 unusable elements in \"items\""))
                 .size(),
        1);
    QCOMPARE(mark.lines(QStringLiteral("Warning: Unsupported data from server - Found 2 unusable messages in results"))
                 .size(),
        1);
}

void TestSkReplies::ownThreads()
{
    Rig r;
    QVERIFY(r.up());
    const EvLogMark mark;
    // Builds a proper root: thread_ts repeats the message's own ts, and the reply count and latest
    // reply are there. Each broken entry below lacks or bends one of these, or the channel.
    auto root = [](const char* ts, const char* text, const QByteArray& more) {
        return msg(ts, text,
            QByteArray(R"(,"thread_ts":")") + ts + R"(","reply_count":2,"latest_reply":"1700000009.000100")" + more);
    };
    // The first two threads are kept. The second has no last_read and no unread replies, so it
    // gets an empty ts and 0. After them come an entry without root_msg, a root without a channel,
    // one without thread_ts, one whose thread_ts is not its own ts, and a bare number.
    const QByteArray body = R"({"ok":true,"total_unread_replies":5,"threads":[{"root_msg":)"
        + root("1700000001.000100", "read", R"(,"channel":"C1","last_read":"1700000008.000100","reply_users":["U3"])")
        + R"(,"unread_replies":[{},{}]},{"root_msg":)" + root("1700000002.000100", "unread", R"(,"channel":"C2")")
        + R"(},{"nothing":1},{"root_msg":)" + root("1700000003.000100", "no channel", "") + R"(},{"root_msg":)"
        + msg("1700000004.000100", "no count", R"(,"channel":"C1")") + R"(},{"root_msg":)"
        + msg("1700000005.000100", "reply",
            R"(,"channel":"C1","thread_ts":"1700000001.000100","reply_count":1,"latest_reply":"1700000009.000100")")
        + "},2]}";
    const Response resp = r.ask("subscriptions.thread.getView", body,
        [](SkSession& s, Sk::OpId op) { s.fetchOwnThreads(op); });
    QCOMPARE(resp.type, RespType::FetchOwnThreads);
    QCOMPARE(resp.error, RespError::None);
    // The total of 5 is taken from the reply as it stands, not added up from the threads, which
    // list two unread replies between them. The last number of each thread is the length of its
    // list, and empty objects count in it.
    QCOMPARE(resp.detail,
        QStringLiteral("total 5 C1/1700000001.000100/U2/1700000009.000100/1700000008.000100/2 "
                       "C2/1700000002.000100/U2/1700000009.000100/%1/0")
            .arg(SkTs().toString()));
    const QString prefix = QStringLiteral("OwnThreads HTTP response - ");
    // One line for the missing last_read and one for each of the four broken objects make five;
    // the bare number is dropped in silence.
    QCOMPARE(mark.lines(prefix).size(), 5);
    for (const char* text : {"Missing data in message from server - %1Root message of thread missing 'last_read'",
             "Missing data in message from server - %1Missing 'root_msg' in threads array",
             "Missing data in message from server - %1Root message of thread missing 'channel'",
             "Confounded by data sent from server - %1Error reading data from root_msg from own threads listing: "
             "Missing 'thread_ts' field",
             "Confounded by data sent from server - %1Root message of thread does not have ts == thread_ts"})
        QVERIFY2(mark.lines(QString::fromLatin1(text).arg(prefix)).size() == 1, text);
    // Only roots that were kept in the listing are stored, and they are marked as listed in the
    // channel.
    QCOMPARE(r.rows("select content, listed_in_channel from message order by ts"), QStringLiteral("read|1;unread|1"));
    QCOMPARE(r.rows("select reply_count from thread_info order by ts"), QStringLiteral("2;2"));
    // The authors of both roots, and the reply user listed with the first.
    const QByteArray u3 = "select count(*) from thread_reply_user where user_id = "
        + QByteArray::number(SkId::literal("U3").value());
    QCOMPARE(r.rows("select count(*) from thread_reply_user"), QStringLiteral("3"));
    // User ids are stored as numbers, so the query is built from the id's value and not from its
    // text.
    QCOMPARE(r.rows(u3.constData()), QStringLiteral("1"));
}

// A followed root in C1 at `ts`, listed in the own-threads view.
QByteArray followedThread(const QByteArray& ts, const char* more = R"(,"channel":"C1")")
{
    // An empty `more` leaves out the channel, which turns the thread into one that the session
    // cannot read. The last_read equals the latest reply, so nothing in the thread is unread.
    return R"({"root_msg":)"
        + msg(ts.constData(), "root",
            QByteArray(R"(,"thread_ts":")") + ts + R"(","reply_count":1,"latest_reply":")" + ts + R"(","last_read":")"
                + ts + R"(","subscribed":true)" + more)
        + "}";
}

QByteArray threadsView(const QByteArrayList& threads)
{
    return R"({"ok":true,"total_unread_replies":0,"threads":[)" + threads.join(',') + "]}";
}

void TestSkReplies::ownThreadsDropUnlisted_data()
{
    // This is the second listing that the session receives. In all four rows it leaves out the
    // thread 1700000002.000100, and the column beside it gives the stored subscribed values of
    // that thread and the one before it, older first.
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("followed");
    const QByteArray kept = followedThread("1700000001.000100");
    // The kept thread and 99 more make a page of 100. Their times start at 1700000101, well above
    // the cut-off used by the query in the test, so they do not appear in the result.
    QByteArrayList fullPage{kept};
    for (int i = 1; i < 100; ++i)
        fullPage << followedThread(QByteArray::number(1700000100 + i) + ".000100");
    // Left out of a whole listing: no longer followed.
    QTest::newRow("whole") << threadsView({kept}) << "1;0";
    // A listing with no threads is a whole one too, so both threads lose their mark.
    QTest::newRow("empty") << threadsView({}) << "0;0";
    // A listing that may hide it keeps it.
    QTest::newRow("unreadable") << threadsView({kept, followedThread("1700000003.000100", "")}) << "1;1";
    // With 100 entries there may be threads that did not fit on the page, so the absence of one
    // proves nothing and it stays followed.
    QTest::newRow("full page") << threadsView(fullPage) << "1;1";
}

void TestSkReplies::ownThreadsDropUnlisted()
{
    QFETCH(QByteArray, second);
    QFETCH(QString, followed);
    Rig r;
    QVERIFY(r.up());
    const Send send = [](SkSession& s, Sk::OpId op) { s.fetchOwnThreads(op); };
    // The first listing marks both threads as followed. The second must go through the same
    // session, because what is checked is how it changes the rows already stored.
    const QByteArray first = threadsView({followedThread("1700000001.000100"), followedThread("1700000002.000100")});
    QCOMPARE(r.ask("subscriptions.thread.getView", first, send).error, RespError::None);
    QCOMPARE(r.ask("subscriptions.thread.getView", second, send).error, RespError::None);
    // The two threads of the first listing.
    const QByteArray sql = "select subscribed from thread_info where ts < "
        + QByteArray::number(SkTs::fromSecsSinceEpoch(1700000003, 0).value()) + " order by ts";
    // The query takes what is older than 1700000003 seconds, which leaves just the two threads of
    // the first listing, so "1;0" means that the first is followed and the second is not.
    QCOMPARE(r.rows(sql.constData()), followed);
}

MOX_TEST_GUILESS_MAIN(TestSkReplies)

} // namespace
} // namespace tst_sk_replies

#include "tst_sk_replies.moc"
