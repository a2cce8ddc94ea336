// Web-API requests against the fake Slack: every request's method, form
// parts in order and host; uploads and their file names; the service-id
// rule; what pending records keep; single answers to failures and
// time-outs; cookies on both hosts.
#include "slack/session/SkNet.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include "core/MoxClock.h"
#include "support/EvLogText.h"
#include "support/GzipBody.h"
#include "support/SlackRig.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <functional>
#include <QtNetwork/QNetworkCookie>
#include <QtTest/QtTest>

namespace tst_sk_webapi {
namespace {

using namespace SkImpl;
using Sk::Cue::RespError;
typedef HttpReqType H;

namespace {

const SkId C1 = SkId::literal("C1");
const SkId D1 = SkId::literal("D1");
const SkId U2 = SkId::literal("U2");
const SkId U3 = SkId::literal("U3");
// The 5 microseconds make the zero padding visible: the text must be 1700000000.000005. The
// strings below have to match these stamps, since the rows pass the stamps and expect the strings.
const SkTs T1 = SkTs::fromSecsSinceEpoch(1700000000, 5);
const SkTs T2 = SkTs::fromSecsSinceEpoch(1700000100, 0);
const QByteArray kT1 = "1700000000.000005";
const QByteArray kT2 = "1700000100.000000";
// Starts with the separator because the token is the last part of each form; a form without other
// fields drops that first character.
const QByteArray kToken = "|token=xoxs-rig-token";

// One history page with one message, and how a page inflating to nothing
// useful starts.
const QByteArray kHistoryPage = "{\"ok\":true,\"has_more\":false,\"messages\":[{\"type\":\"message\",\"user\":\"U2\","
                                "\"text\":\"hi\",\"ts\":\""
    + kT1 + "\"}]}";
// Stops inside an open string, so what the bomb appends becomes part of the value of "x".
const QByteArray kBombStart = "{\"ok\":true,\"messages\":[],\"x\":\"";

// A proxy bot user as the service describes it; the worker records U9 -> B9.
const QByteArray kProxyBotUser = "{\"type\":\"user_change\",\"user\":{\"id\":\"U9\",\"name\":\"helper\",\"updated\":5,"
                                 "\"team_id\":\"T1\",\"is_bot\":true,\"profile\":{\"bot_id\":\"B9\"}}}";

// One session call and the single POST it must cause: `method` is the path below /api/, and `form`
// lists the parts as name=value in sending order, joined by "|".
struct Row {
    const char* name;
    std::function<void(SkSession&, Sk::OpId)> call;
    QByteArray method;
    QByteArray form; // without the token part; "%s" stands for the current seconds
};

// The lambdas run after this function has returned, so those that need one of the local parameter
// sets capture it by value.
QVector<Row> requestRows()
{
    using S = SkSession;
    using O = Sk::OpId;
    // The later stamp comes before the earlier one: T2 is sent as latest and T1 as oldest. The
    // final 3 turns on both inclusive and include_pin_count.
    Sk::FetchChanHistParams histAll{C1, T2, T1, 50, 3};
    // The null stamp and the zero at the end produce no field, so the expected form stops at
    // latest.
    Sk::FetchThreadHistParams thread{C1, T1, T2, SkTs(), 20, 0};
    // U9 is a user id, but the request must carry service_id=B9, which the worker knows from the
    // user_change event fed in before the rows run.
    Sk::FetchBupWagOptionsParams bup{C1, SkId::literal("U9"), T1, "blk", "act", "ca", true};
    return {
        {"edit",
            [](S& s, O op) {
                // The accented letter must go out as UTF-8, the two bytes c3 a9 in the expected
                // form.
                s.editMsg(op, {C1, T1, QStringLiteral("h\u00e9")});
            },
            "chat.update", "channel=C1|ts=" + kT1 + "|text=h\xc3\xa9"},
        {"share",
            [](S& s, O op) {
                s.shareMsg(op, {C1, T1, D1, QStringLiteral("look")});
            },
            "chat.shareMessage", "timestamp=" + kT1 + "|channel=C1|text=look|share_channel=D1"},
        {"delete file", [](S& s, O op) { s.deleteFile(op, SkId::literal("F1")); }, "files.delete", "file=F1"},
        {"history bare",
            [](S& s, O op) {
                // Null stamps, a zero limit and zero flags are left out altogether and not sent as
                // empty or 0.
                s.fetchChanHist(op, {C1, SkTs(), SkTs(), 0, 0});
            },
            "conversations.history", "channel=C1"},
        {"history all", [histAll](S& s, O op) { s.fetchChanHist(op, histAll); }, "conversations.history",
            "channel=C1|limit=50|inclusive=true|latest=" + kT2 + "|oldest=" + kT1 + "|include_pin_count=true"},
        {"replies", [thread](S& s, O op) { s.fetchThreadHist(op, thread); }, "conversations.replies",
            "channel=C1|ts=" + kT1 + "|limit=20|latest=" + kT2},
        {"pins", [](S& s, O op) { s.fetchChanPins(op, C1); }, "pins.list", "channel=C1"},
        {"list both kinds",
            [](S& s, O op) {
                // Here a limit of 0 is sent, unlike in the history request. The filter 1 names
                // both public and private channels, while the 7 in the next row leaves out the
                // types field.
                s.fetchChansList(op, {1, 0});
            },
            "conversations.list", "exclude_members=1|limit=0|include_shared=true|types=public_channel,private_channel"},
        {"list no filter",
            [](S& s, O op) {
                s.fetchChansList(op, {7, 200});
            },
            "conversations.list", "exclude_members=1|limit=200|include_shared=true"},
        {"counts", [](S& s, O op) { s.fetchReadStates(op); }, "users.counts",
            "mpim_aware=true|only_relevant_ims=true|simple_unreads=true|include_threads=true"},
        {"own threads", [](S& s, O op) { s.fetchOwnThreads(op); }, "subscriptions.thread.getView",
            "current_ts=%s|limit=100"},
        {"mentions all",
            [](S& s, O op) {
                // With all four bits set the exclude field is still sent, but empty. With none
                // set, the row below, it names three kinds and reactions turns to 0.
                s.fetchMentions(op, {1, 0xf});
            },
            "activity.mentions", "count=100|exclude=|reactions=1"},
        {"mentions none",
            [](S& s, O op) {
                s.fetchMentions(op, {1, 0});
            },
            "activity.mentions", "count=100|exclude=channel,everyone,user_group|reactions=0"},
        {"emoji", [](S& s, O op) { s.fetchCustomEmoji(op); }, "emoji.list", "include_complex_values=1"},
        {"apps", [](S& s, O op) { s.fetchAppsList(op); }, "apps.list", ""},
        {"files all types",
            [](S& s, O op) {
                // Bit 0x1 suppresses the types field even though 0x8 is set as well, and a count
                // of 0 is omitted.
                s.fetchFilesList(op, {U2, C1, 0, 0x1 | 0x8});
            },
            "files.list", "user=U2|channel=C1"},
        {"files named types",
            [](S& s, O op) {
                // Without bit 0x1 the other bits are spelled out as names, images and pdfs here.
                // The null user and channel add no field.
                s.fetchFilesList(op, {SkId(), SkId(), 5, 0x8 | 0x20});
            },
            "files.list", "count=5|types=images,pdfs"},
        {"search by time",
            [](S& s, O op) {
                // Sort value 0 adds sort=timestamp; the 9 in the next row matches no named order,
                // and the field is missing there. search_tab_sort=score is the same in both.
                s.searchMsgs(op, {QStringLiteral("q"), 0});
            },
            "search.modules",
            "module=messages|query=q|page=1|highlight=0|extra_message_data=1|no_user_profile=1|sort=timestamp|"
            "max_filter_suggestions=10|search_tab_filter=messages|search_tab_sort=score"},
        {"search unsorted",
            [](S& s, O op) {
                s.searchMsgs(op, {QStringLiteral("q"), 9});
            },
            "search.modules",
            "module=messages|query=q|page=1|highlight=0|extra_message_data=1|no_user_profile=1|"
            "max_filter_suggestions=10|search_tab_filter=messages|search_tab_sort=score"},
        {"users null first",
            [](S& s, O op) {
                // A null id keeps its place in the list as an empty entry, hence the leading
                // comma. An empty list still sends the users field, with no value.
                s.userInfoQueryFallback(op, {SkId(), U2});
            },
            "users.info", "canonical_avatars=true|name_tagging=true|users=,U2|custom_fields_mode=user"},
        {"users none", [](S& s, O op) { s.userInfoQueryFallback(op, {}); }, "users.info",
            "canonical_avatars=true|name_tagging=true|users=|custom_fields_mode=user"},
        {"mark thread", [](S& s, O op) { s.markConversation(op, C1, T1, T2); }, "subscriptions.thread.mark",
            "channel=C1|thread_ts=" + kT1 + "|ts=" + kT2},
        {"mark channel", [](S& s, O op) { s.markConversation(op, C1, SkTs(), T2); }, "conversations.mark",
            "channel=C1|ts=" + kT2 + "|reason=viewed"},
        {"clear threads", [](S& s, O op) { s.markAllThreads(op, T2); }, "subscriptions.thread.clearAll",
            "max_ts=" + kT2},
        {"react", [](S& s, O op) { s.addRemEmojiRxn(op, C1, T1, QStringLiteral("+1"), true); }, "reactions.add",
            "channel=C1|timestamp=" + kT1 + "|name=+1"},
        {"unreact", [](S& s, O op) { s.addRemEmojiRxn(op, C1, T1, QStringLiteral("+1"), false); }, "reactions.remove",
            "channel=C1|timestamp=" + kT1 + "|name=+1"},
        {"pin", [](S& s, O op) { s.addRemPin(op, C1, T1, true); }, "pins.add", "channel=C1|timestamp=" + kT1},
        {"unpin", [](S& s, O op) { s.addRemPin(op, C1, T1, false); }, "pins.remove", "channel=C1|timestamp=" + kT1},
        {"join", [](S& s, O op) { s.joinChan(op, C1); }, "conversations.join", "channel=C1|_in_background=false"},
        {"leave", [](S& s, O op) { s.leaveChan(op, C1); }, "conversations.leave", "channel=C1"},
        {"open users",
            [](S& s, O op) {
                s.openConvByUsers(op, {U2, U3});
            },
            "conversations.open", "users=U2,U3|return_im=true"},
        {"open im", [](S& s, O op) { s.openConvByChan(op, D1); }, "conversations.open", "return_im=true|channel=D1"},
        {"open channel", [](S& s, O op) { s.openConvByChan(op, C1); }, "conversations.open", "channel=C1"},
        {"close", [](S& s, O op) { s.closeConv(op, D1); }, "conversations.close", "channel=D1"},
        {"subscribe", [](S& s, O op) { s.addRemThreadSubscr(op, C1, T1, T2, true); }, "subscriptions.thread.add",
            "channel=C1|thread_ts=" + kT1 + "|last_read=" + kT2},
        {"unsubscribe", [](S& s, O op) { s.addRemThreadSubscr(op, C1, T1, SkTs(), false); },
            "subscriptions.thread.remove", "channel=C1|thread_ts=" + kT1},
        {"mute none", [](S& s, O op) { s.setMutedChans(op, {}); }, "users.prefs.set",
            "name=muted_channels|value=|reason=update-muted-channels"},
        {"mute two",
            [](S& s, O op) {
                s.setMutedChans(op, {C1, D1});
            },
            "users.prefs.set", "name=muted_channels|value=C1,D1|reason=update-muted-channels"},
        {"attachment action, bot", [](S& s, O op) { s.sendAttachAction(op, SkId::literal("B7"), "{}"); },
            "chat.attachmentAction", "payload={}|client_token=%s|service_id=B7"},
        {"attachment action, B01", [](S& s, O op) { s.sendAttachAction(op, SkId::literal("B01"), "{}"); },
            "chat.attachmentAction", "payload={}|client_token=%s|service_id=B01|bot_user_id=USLACKBOT"},
        {"attachment action, USLACKBOT", [](S& s, O op) { s.sendAttachAction(op, SkId::literal("USLACKBOT"), "{}"); },
            "chat.attachmentAction", "payload={}|client_token=%s|service_id=B01|bot_user_id=USLACKBOT"},
        {"attachment action, proxy bot user", [](S& s, O op) { s.sendAttachAction(op, SkId::literal("U9"), "{}"); },
            "chat.attachmentAction", "payload={}|client_token=%s|service_id=B9"},
        {"attachment action, unknown user", [](S& s, O op) { s.sendAttachAction(op, U2, "{}"); },
            "chat.attachmentAction", "payload={}|client_token=%s|service_id=U2"},
        {"attachment action, null", [](S& s, O op) { s.sendAttachAction(op, SkId(), "{}"); }, "chat.attachmentAction",
            "payload={}|client_token=%s|service_id="},
        {"attachment options, proxy bot user",
            [](S& s, O op) { s.fetchAttachOptions(op, SkId::literal("U9"), "{\"v\":1}"); }, "chat.attachmentSuggestion",
            "payload={\"v\":1}|service_id=B9"},
        {"attachment options, USLACKBOT",
            [](S& s, O op) { s.fetchAttachOptions(op, SkId::literal("USLACKBOT"), "{}"); }, "chat.attachmentSuggestion",
            "payload={}|service_id=USLACKBOT"},
        {"dialog", [](S& s, O op) { s.fetchDiaglop(op, "Dg1"); }, "dialog.get", "dialog_id=Dg1"},
        {"dialog submit", [](S& s, O op) { s.submitDiaglop(op, "Dg1", "{\"a\":\"b\"}"); }, "dialog.submit",
            "dialog_id=Dg1|submission={\"a\":\"b\"}"},
        {"dialog suggestions", [](S& s, O op) { s.diaglopSuggests(op, "Dg1", "who", QStringLiteral("jo")); },
            "dialog.selectSuggestion", "dialog_id=Dg1|name=who|value=jo"},
        {"block suggestions", [bup](S& s, O op) { s.fetchBupWagOptions(op, bup); }, "blocks.suggestions",
            "service_id=B9|container={\"type\":\"message\",\"message_ts\":\"" + kT1
                + "\",\"channel_id\":\"C1\",\"is_ephemeral\":true}|action_id=act|block_id=blk|value=ca"},
        {"block actions, USLACKBOT",
            [](S& s, O op) { s.sendBupWag(op, SkId::literal("USLACKBOT"), "[1]", "{\"c\":2}"); }, "blocks.actions",
            "actions=[1]|container={\"c\":2}|client_token=web-%s|service_id=B01|bot_user_id=USLACKBOT"},
        {"block actions, proxy bot user", [](S& s, O op) { s.sendBupWag(op, SkId::literal("U9"), "[1]", "{}"); },
            "blocks.actions", "actions=[1]|container={}|client_token=web-%s|service_id=B9"},
        {"command", [](S& s, O op) { s.sendCram(op, C1, QStringLiteral("/giphy"), QStringLiteral("cats")); },
            "chat.command", "command=/giphy|text=cats|channel=C1|disp=/giphy"},
        {"chat action", [](S& s, O op) { s.sendChatAction(op, SkId::literal("B7"), QStringLiteral("p")); },
            "chat.action", "bot=B7|payload=p"},
    };
}

// The one pending record of `type`, or null.
PendHttpReq* pendingOf(SkWsWorker* w, HttpReqType type)
{
    // The list can hold records of other kinds, so the kind is checked before the call type, and
    // that check is what makes the downcast valid. The pointer still belongs to the list: use it
    // on the worker and only until the record is removed.
    for (int i = 0; i < w->pend().size(); ++i) {
        PendData* rec = w->pend().at(i).rec.get();
        if (rec->kind == PendType::HttpReq && rec->callType == quint32(type))
            return static_cast<PendHttpReq*>(rec);
    }
    // Callers must test for null before reading; the static_cast they apply keeps a null pointer
    // null.
    return nullptr;
}

// The parsed part header of an upload's file part.
QByteArray fileDisposition(const LoopbackHttpServer::Request& upload)
{
    // Relies on the file being the first part of an upload. Without any parts the result is empty,
    // so the comparison fails in the test and nothing is read out of range.
    const auto parts = upload.multipartParts();
    return parts.isEmpty() ? QByteArray() : parts.first().header("content-disposition");
}

// Records keep only what their reply handler reads.
static_assert(std::is_same<PendHttpReqBySpec<H::UploadFile>::Params, NoParams>::value, "upload keeps nothing");
// Checked at compile time, so giving one of these requests stored parameters, or taking them from
// one that has them, breaks the build and not a test run.
static_assert(std::is_same<PendHttpReqBySpec<H::ChanPins>::Params, NoParams>::value, "pins keep nothing");
static_assert(std::is_same<PendHttpReqBySpec<H::AttachAction>::Params, NoParams>::value, "action keeps nothing");
static_assert(std::is_same<PendHttpReqBySpec<H::ChanHist>::Params, Sk::FetchChanHistParams>::value, "history");
static_assert(std::is_same<PendHttpReqBySpec<H::CloseConv>::Params, ChanParams>::value, "close keeps the channel");

} // namespace

// Each test starts its own SlackRig, so routes, recorded requests and responses don't carry over.
// The event log, the fake clock and the test seam are shared by the whole run.
class TestSkWebApi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase()
    {
        // Runs after the last test and searches the log of the entire run. Both kinds of token
        // used here end in "rig-token", so one search covers them. It has to come before deinit().
        QVERIFY(!logText().contains(QLatin1String("rig-token")));
        MoxEvLog::deinit();
    }
    void cleanup()
    {
        // The fake time and the lowered body limit are global settings; left in place they would
        // reach the tests that follow.
        MoxClockTest::reset();
        SkSessionTestSeam::reset();
    }

    void everyRequestSendsItsFieldsInOrder()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        // Must come before the rows: those that pass U9 expect B9 in the form, which needs this
        // event to have been processed.
        rig.feed(kProxyBotUser);
        // The clock is set before the seconds are read, so the value put in for "%s" and the one
        // the session sends come from the same fixed time.
        MoxClockTest::setFakeNow(1000);
        const QByteArray secs = QByteArray::number(MoxClock::wallMs() / 1000);
        Sk::OpId op = 100;
        for (const Row& row : requestRows()) {
            const QByteArray path = "/api/" + row.method;
            rig.slack.web.route("POST", path, LoopbackSlack::ok());
            // Requests and responses are emptied for each row, so "exactly one request" and "the
            // first response" refer to this row alone.
            rig.slack.web.clearRequests();
            rig.delegate.responses.clear();
            // Each row gets a new id, the first being 101, so a late answer to an earlier row
            // can't pass for this one.
            row.call(*rig.session, ++op);
            QVERIFY2(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }), row.name);
            QCOMPARE(rig.delegate.responses.first().opId, op);
            const auto requests = rig.slack.web.requests();
            QVERIFY2(requests.size() == 1, row.name);
            // The row name is put on both sides only to show in the failure message. The inner
            // brackets are needed because two plain character pointers can't be added.
            QCOMPARE(row.name + (" " + requests[0].path), row.name + (" " + path));
            // For "apps", whose form is empty, the separator at the front of the token is cut off,
            // leaving just the token part.
            QByteArray expected = row.form.isEmpty() ? kToken.mid(1) : row.form + kToken;
            expected.replace("%s", secs);
            QCOMPARE(row.name + (" " + LoopbackSlack::formText(requests[0])), row.name + (" " + expected));
            QCOMPARE(requests[0].header("user-agent"), Sk::browserUserAgentString());
        }
        QVERIFY(rig.workerCaughtUp());
        // One response is the last row's, the other comes from the catch-up round itself, which
        // adds one here as in the tests below.
        QCOMPARE(rig.delegate.responses.size(), 2); // nothing answered twice
    }

    void uploads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromPath");
        QTest::addColumn<QByteArray>("disposition");
        // All rows send to C1 and D1, yet the expected channels field names only C1, the first of
        // them.
        QTest::addColumn<QByteArray>("fields"); // after the file part, without the token
        // Without a name the part header says "untitled" and there is no filename field among the
        // others.
        QTest::newRow("bytes, unnamed, two channels")
            << QString() << false << QByteArray("form-data; name=\"file\"; filename=\"untitled\"")
            << QByteArray("channels=C1|title=T|initial_comment=hi|thread_ts=" + kT1 + "|broadcast=true");
        // A raw quote would end the quoted value and a raw line break would end the header line,
        // so the header has %22, %0D and %0A in their place. The separate filename field carries
        // the name unchanged.
        QTest::newRow("quote and line break")
            << QStringLiteral("a\"b\r\nc") << false << QByteArray("form-data; name=\"file\"; filename=\"a%22b%0D%0Ac\"")
            << QByteArray("filename=a\"b\r\nc|channels=C1|title=T|initial_comment=hi|"
                          "thread_ts="
                   + kT1 + "|broadcast=true");
        // Letters outside ASCII go into the header as plain UTF-8 bytes; the test below also rules
        // out the filename* form.
        QTest::newRow("from a file, not ASCII")
            << QStringLiteral("\u00e9t\u00e9.txt") << true
            << QByteArray("form-data; name=\"file\"; filename=\"\xc3\xa9t\xc3\xa9.txt\"")
            << QByteArray("filename=\xc3\xa9t\xc3\xa9.txt|channels=C1|title=T|initial_comment=hi|thread_ts=" + kT1
                   + "|broadcast=true");
    }
    void uploads()
    {
        QFETCH(QString, name);
        QFETCH(bool, fromPath);
        QFETCH(QByteArray, disposition);
        QFETCH(QByteArray, fields);
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        rig.slack.web.route("POST", "/upload/api/files.uploadAsync", LoopbackSlack::ok());
        // The length is given because of the zero byte: without it the array would stop there,
        // after 28 of the 32 bytes. The line breaks and dashes check that content resembling
        // multipart syntax arrives intact.
        const QByteArray content("line one\r\n--not a boundary\r\n\0end", 32);
        // The directory is deleted when this object goes out of scope, so it is declared at
        // function level to outlast the upload.
        QTemporaryDir dir;
        Sk::UploadFileParams p;
        p.source = fromPath ? Sk::UploadFileParams::FromPath : Sk::UploadFileParams::FromBytes;
        if (fromPath) {
            p.path = dir.filePath(name);
            // The QFile closes at the end of this block, which flushes the content to disk before
            // uploadFile() is called.
            QFile f(p.path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else {
            p.bytes = content;
        }
        p.chans = {C1, D1};
        p.fileName = name;
        p.title = QStringLiteral("T");
        p.initialComment = QStringLiteral("hi");
        p.threadTs = T1;
        p.broadcast = true;
        rig.session->uploadFile(5, p);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        QCOMPARE(rig.delegate.responses.first().error, RespError::None);
        const auto uploads = rig.slack.uploads();
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(rig.slack.web.requestCount(), 1); // nothing on the web host
        QCOMPARE(fileDisposition(uploads[0]), disposition);
        QVERIFY(!uploads[0].body.contains("filename*"));
        const auto parts = uploads[0].multipartParts();
        QCOMPARE(parts.first().body, content);
        // Checks the order of all parts at once: the file first, then the fields, then the token,
        // which brings its own separator.
        QCOMPARE(LoopbackSlack::formText(uploads[0]), "file=" + content + '|' + fields + kToken);
    }

    void uploadOfAFileThatCannotBeOpened()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        // Restricts the later search to lines logged from here on.
        const EvLogMark mark;
        QTemporaryDir dir;
        Sk::UploadFileParams p;
        // The file is never created, so opening it must fail. The source isn't set, which leaves
        // the default, and that has to be reading from the path.
        p.path = dir.filePath(QStringLiteral("secret-name.txt"));
        p.fileName = QStringLiteral("x.txt");
        rig.session->uploadFile(6, p);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        // The failure comes back through the normal response with the caller's op id, although no
        // request reached the server.
        QCOMPARE(rig.delegate.responses.first().error, RespError::Unknown);
        QCOMPARE(rig.delegate.responses.first().opId, Sk::OpId(6));
        QVERIFY(rig.workerCaughtUp());
        QCOMPARE(rig.delegate.responses.size(), 2);
        QCOMPARE(rig.slack.web.requestCount(), 0);
        QCOMPARE(mark.lines(QStringLiteral("Upload not sent")).size(), 1);
        // Searches the whole log and not just the lines after the mark: the path must not appear
        // in any message.
        QVERIFY(!logText().contains(QLatin1String("secret-name")));
    }

    // What a record keeps and how long it waits, read while the fake stalls;
    // firing the timers answers each once.
    void pendingRecordsAndTimeOuts()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        // A stalled route takes the request and sends no answer, so the three records stay pending
        // until their timers are fired below.
        rig.slack.web.route("POST", "/upload/api/files.uploadAsync", LoopbackSlack::stall());
        rig.slack.web.route("POST", "/api/chat.update", LoopbackSlack::stall());
        rig.slack.web.route("POST", "/api/conversations.open", LoopbackSlack::stall());
        Sk::UploadFileParams up;
        up.source = Sk::UploadFileParams::FromBytes;
        up.bytes = "x";
        rig.session->uploadFile(1, up);
        rig.session->editMsg(2, {C1, T1, QStringLiteral("new")});
        rig.session->openConvByUsers(3, {U2, U3});
        // Once all three requests have arrived at the server, the worker must have started each of
        // them, and its list can be read.
        QVERIFY(rig.waitUntil([&] { return rig.slack.web.requestCount() == 3; }));
        QVERIFY(rig.delegate.responses.isEmpty());
        // The values are copied out and compared later, because QCOMPARE inside the lambda would
        // return only from the lambda. Starting `left` at -1 makes the check for 0 fail if the
        // lambda never sets it.
        int pending = 0, fired = 0, left = -1, uploadTimeout = 0, editTimeout = 0;
        Sk::EditMsgParams edited;
        QVector<SkId> users;
        rig.onWorker([&](SkWsWorker* w) {
            pending = w->pend().size();
            if (const PendHttpReq* upload = pendingOf(w, H::UploadFile))
                uploadTimeout = upload->timeoutMs;
            if (const auto* edit = static_cast<PendHttpReqBySpec<H::EditMsg>*>(pendingOf(w, H::EditMsg))) {
                editTimeout = edit->timeoutMs;
                edited = edit->params;
            }
            if (const auto* open = static_cast<PendHttpReqBySpec<H::OpenConvUsers>*>(pendingOf(w, H::OpenConvUsers)))
                users = open->params.ids;
            // Goes backwards because firing a timer removes its record; the indices still to be
            // visited then stay valid.
            for (int i = w->pend().size() - 1; i >= 0; --i)
                fired += fire(w, w->pend().at(i).rec->timer.timerId());
            left = w->pend().size();
        });
        QCOMPARE(pending, 3);
        // An upload may take two minutes, an ordinary request such as the edit ten seconds.
        QCOMPARE(uploadTimeout, 120000);
        QCOMPARE(editTimeout, 10000);
        QCOMPARE(edited.chan, C1);
        QCOMPARE(edited.ts, T1);
        QCOMPARE(edited.text, QStringLiteral("new"));
        QCOMPARE(users, QVector<SkId>({U2, U3}));
        QCOMPARE(fired, 3);
        QCOMPARE(left, 0);
        QVERIFY(rig.waitUntil([&] { return rig.delegate.responses.size() == 3; }));
        for (const auto& r : rig.delegate.responses)
            QCOMPARE(r.error, RespError::TimedOut);
        QVERIFY(rig.workerCaughtUp());
        // The three time-outs plus the response of the catch-up round; a record answered twice
        // would make it five.
        QCOMPARE(rig.delegate.responses.size(), 4);
    }

    void tooManyRequestsIsAnsweredOnce()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        const QString warning = QStringLiteral("Warning: HTTP request returned an error");
        const EvLogMark mark;
        // The body is well-formed JSON with an error of its own, but the status 429 decides the
        // result, which is InvalidServerResponse.
        rig.slack.web.route("POST", "/api/reactions.add",
            LoopbackHttpServer::Response::withStatus(429, "{\"ok\":false,\"error\":\"ratelimited\"}")
                .header("Retry-After", "1"));
        rig.session->addRemEmojiRxn(9, C1, T1, QStringLiteral("+1"), true);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        QCOMPARE(rig.delegate.responses.first().error, RespError::InvalidServerResponse);
        // The warning is waited for separately, so the test doesn't depend on whether it is logged
        // before or after the response is delivered.
        QVERIFY(rig.waitUntil([&] { return !mark.lines(warning).isEmpty(); }));
        QCOMPARE(mark.lines(warning).size(), 1);
        QVERIFY(rig.workerCaughtUp());
        QCOMPARE(rig.delegate.responses.size(), 2);
        // Still one request after the worker has caught up: the Retry-After header hasn't led to
        // an immediate second attempt.
        QCOMPARE(rig.slack.web.requestCount(), 1);
    }

    // Answers come compressed and are read as they arrive: a page decodes as
    // sent, one inflating past the limit fails without being held whole, and
    // the session goes on answering.
    void compressedAnswersAndBombs()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        // 1 << 20 is 1048576, the number the warning below must quote; change both together.
        SkSessionTestSeam::setWebApiMaxBodyBytes(1 << 20);
        const QByteArray page = kHistoryPage;
        rig.slack.web.route("POST", "/api/conversations.history",
            LoopbackHttpServer::json(GzipBody::compress(page)).header("Content-Encoding", "gzip"));
        rig.session->fetchChanHist(201, {C1, SkTs(), SkTs(), 0, 0});
        const SkRecordingDelegate::Response fine = rig.responseTo(201);
        QCOMPARE(fine.error, RespError::None);
        // The detail holds the stamp and user of the page's one message, which shows that the body
        // was really decompressed and parsed and not merely accepted.
        QVERIFY2(fine.detail.contains(QLatin1String(kT1 + "/U2")), qPrintable(fine.detail));
        QCOMPARE(rig.slack.calls("conversations.history").last().header("accept-encoding"),
            QByteArray("gzip, deflate"));

        const QString warning = QStringLiteral("larger than 1048576 bytes decoded");
        // Inflates to 64 MB, 64 times the limit set above.
        rig.slack.web.route("POST", "/api/conversations.history",
            LoopbackHttpServer::json(GzipBody::bomb(qint64(64) << 20, kBombStart)).header("Content-Encoding", "gzip"));
        // A peak never falls by itself, so it is reset first; an earlier high mark could otherwise
        // hide what this request uses.
        QVERIFY(PeakRss::reset());
        const qint64 before = PeakRss::peakKb();
        rig.session->fetchChanHist(202, {C1, SkTs(), SkTs(), 0, 0});
        QCOMPARE(rig.responseTo(202).error, RespError::InvalidServerResponse);
        const qint64 grownKb = PeakRss::peakKb() - before;
        // 24 MB leaves room for ordinary allocations but is far below the 64 MB that holding the
        // decoded body whole would take.
        QVERIFY2(grownKb < 24 * 1024, qPrintable(QString::number(grownKb)));
        QVERIFY(rig.waitUntil([&] { return logLinesWith(warning).size() == 1; }));

        // A damaged stream fails the same way.
        QByteArray damaged = GzipBody::compress(page);
        // XOR with a non-zero value is certain to change the byte, and the middle of the array
        // lies beyond the gzip header, in the compressed data.
        damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x5a);
        rig.slack.web.route("POST", "/api/conversations.history",
            LoopbackHttpServer::json(damaged).header("Content-Encoding", "gzip"));
        rig.session->fetchChanHist(203, {C1, SkTs(), SkTs(), 0, 0});
        QCOMPARE(rig.responseTo(203).error, RespError::InvalidServerResponse);
        QVERIFY(rig.workerCaughtUp());
    }

    void cookiesReachBothHostsOnlyForClientTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("header");
        // The cookie is added in both rows; an empty expected header means that it was not sent.
        // Only the token's prefix differs between them.
        QTest::newRow("session token") << "xoxs-rig-token" << QByteArray();
        QTest::newRow("client token") << "xoxc-rig-token" << QByteArray("d=abc");
    }
    void cookiesReachBothHostsOnlyForClientTokens()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, header);
        SlackRig rig;
        QVERIFY(rig.start());
        Sk::AuthInfo auth = SlackRig::defaultAuth(token);
        auth.cookies.append(QNetworkCookie("d", "abc"));
        QVERIFY(rig.connectSession(auth));
        rig.slack.web.route("POST", "/upload/api/files.uploadAsync", LoopbackSlack::ok());
        rig.slack.web.route("POST", "/api/files.delete", LoopbackSlack::ok());
        Sk::UploadFileParams up;
        // No bytes are set, so this also shows that an upload with empty content is sent and
        // answered.
        up.source = Sk::UploadFileParams::FromBytes;
        rig.session->uploadFile(1, up);
        rig.session->deleteFile(2, SkId::literal("F1"));
        // Waits for both responses without assuming which comes first, since the two requests go
        // to different hosts.
        QVERIFY(rig.waitUntil([&] { return rig.delegate.responses.size() == 2; }));
        QCOMPARE(rig.slack.uploads().size(), 1);
        QCOMPARE(rig.slack.uploads().first().header("cookie"), header);
        QCOMPARE(rig.slack.calls("files.delete").first().header("cookie"), header);
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included below it for its
// slots to be found.
MOX_TEST_GUILESS_MAIN(TestSkWebApi)

} // namespace
} // namespace tst_sk_webapi

#include "tst_sk_webapi.moc"
