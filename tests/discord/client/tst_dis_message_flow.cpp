#include "DisDbTestUtil.h"
#include "DisSignalLog.h"
#include "support/EvLogText.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/client/DisEmbedCreation.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <memory>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_dis_message_flow {
namespace {

using DisSignalTest::settle;
using DisSignalTest::term;

namespace {

const FlakeId kOwn(7);
const FlakeId kChannel(10);
const QString kToken = QStringLiteral("tok-27-SECRET-9e02");
const QByteArray kMessages = "/api/v6/channels/10/messages";

QVector<LoopbackHttpServer::Request> posts(const LoopbackHttpServer& http)
{
    QVector<LoopbackHttpServer::Request> out;
    for (const LoopbackHttpServer::Request& r : http.requests()) {
        if (r.method == "POST")
            out << r;
    }
    return out;
}

bool hasHeader(const LoopbackHttpServer::Request& r, const QByteArray& name)
{
    for (const auto& h : r.headers) {
        if (h.first.toLower() == name)
            return true;
    }
    return false;
}

QByteArray messageCreate(quint64 id, quint64 author, FlakeId nonce)
{
    return QStringLiteral(R"({"id":"%1","channel_id":"10","content":"hi","nonce":"%2",
        "author":{"id":"%3","username":"u%3","discriminator":"0001"}})")
        .arg(id)
        .arg(nonce.value())
        .arg(author)
        .toUtf8();
}

// A stored message of channel 10 as the service gives it.
QByteArray row(quint64 id, quint64 author, const QString& text)
{
    return QStringLiteral(R"({"id":"%1","channel_id":"10","content":"%2",)"
                          R"("author":{"id":"%3","username":"u%3","discriminator":"0001"}})")
        .arg(id)
        .arg(text)
        .arg(author)
        .toUtf8();
}

// A stored message of channel 10 carrying one attachment: an image when
// `width` is above 0, else a file.
QByteArray rowWithUpload(quint64 id, quint64 author, const QString& text, const QString& fileName, int size,
    int width = 0, int height = 0)
{
    QJsonObject a{{"id", QString::number(id)}, {"filename", fileName}, {"size", size},
        {"url", "http://127.0.0.1:1/a/" + fileName}, {"proxy_url", "http://127.0.0.1:1/p/" + fileName}};
    if (width > 0) {
        a.insert(QStringLiteral("width"), width);
        a.insert(QStringLiteral("height"), height);
    }
    QJsonObject m = QJsonDocument::fromJson(row(id, author, text)).object();
    m.insert(QStringLiteral("attachments"), QJsonArray{a});
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// The head of a PNG of that size: all a client reads of it.
QByteArray pngOfSize(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (quint32 v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.append(char((v >> shift) & 0xFF));
    }
    return png + QByteArray("\x08\x06\0\0\0-the-rest", 14);
}

// Lets paced pages go until `done`.
bool untilSettled(DisClient* client, const std::function<bool()>& done)
{
    return DiscordRig::waitUntil([&] {
        for (DisSession* s : client->sessions()) {
            if (s->historyTimer->isActive()) {
                MoxClockTest::advance(1000);
                fire(s->historyTimer);
            }
        }
        return done();
    });
}

// The messages told of `row`, by the nonce they stand for.
QStringList toldOf(const QStringList& entries, quint64 row)
{
    QStringList out;
    for (const QString& e : entries) {
        if (e.startsWith(QStringLiteral("msg:%1,").arg(row)))
            out << e;
    }
    return out;
}

// What was told without the copy's own moves from state to state.
QStringList withoutMovesOf(QStringList entries, FlakeId nonce)
{
    entries.removeAll(QStringLiteral("3:%1,10,7").arg(nonce.value()));
    return entries;
}

// The nonce a posted body carries, JSON or multipart.
QByteArray nonceOf(const LoopbackHttpServer::Request& post)
{
    for (const auto& part : post.multipartParts()) {
        if (part.header("content-disposition") == R"(form-data; name="nonce")")
            return part.body;
    }
    return QJsonDocument::fromJson(post.body).object().value(QStringLiteral("nonce")).toString().toUtf8();
}

// Answers every post with the message it creates, from id 3000 on, nonce
// included; anything else is not found.
void answerPosts(LoopbackHttpServer* http)
{
    auto next = std::make_shared<quint64>(3000);
    http->setFallback([next](const LoopbackHttpServer::Request& req) {
        if (req.method != "POST")
            return LoopbackHttpServer::json(R"({"message":"Unknown"})", 404);
        QJsonObject m = QJsonDocument::fromJson(row((*next)++, 7, QStringLiteral("x"))).object();
        m.insert(QStringLiteral("nonce"), QString::fromUtf8(nonceOf(req)));
        return LoopbackHttpServer::json(QJsonDocument(m).toJson(QJsonDocument::Compact));
    });
}

// The transfer clocks of every running request run out.
void stallAll(DisSession* s, int ms)
{
    MoxClockTest::advance(ms);
    for (QNetworkReply* reply : s->networkManager()->findChildren<QNetworkReply*>()) {
        if (QTimer* clock = findTimer(reply, "disRestTransferTimeout"))
            fire(clock);
    }
}

struct Rig {
    DiscordRig rig;
    DisSession* session = nullptr;
    std::unique_ptr<DisSignalTest::Log> log;

    // `received`: the channel's guild is received, as READY lists it.
    bool start(const QString& token = kToken, bool received = false)
    {
        if (!rig.start())
            return false;
        DiscordRig::ReadyGuild guild;
        guild.id = FlakeId(9);
        guild.channels = {kChannel};
        session = rig.identifySession(kOwn,
            DiscordRig::readyFor(kOwn, QStringLiteral("rig-session-1"),
                received ? QVector<DiscordRig::ReadyGuild>{guild} : QVector<DiscordRig::ReadyGuild>{}),
            token);
        log.reset(new DisSignalTest::Log(rig.client));
        return session != nullptr;
    }
    DisClient* client() const { return rig.client; }
    QMap<FlakeId, DisPendingMsg>& pending() const { return rig.client->d->pendingMessages; }
};

}

class TestDisMessageFlow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanup() { MoxClockTest::reset(); }
    void cleanupTestCase()
    {
        QVERIFY(!logText().contains(kToken));
        MoxEvLog::deinit();
    }

    void sendThenEcho()
    {
        Rig r;
        QVERIFY(r.start());
        // Nothing for a user without a session.
        QVERIFY(r.client()->sendMessageAsUser(FlakeId(99), kChannel, QStringLiteral("x")).isNull());
        QVERIFY(r.client()->sendMessageAsUser(FlakeId(), kChannel, QStringLiteral("x")).isNull());

        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi \"you\""));
        QVERIFY(!nonce.isNull());
        // Pending and announced at once, before any reply.
        QCOMPARE(r.pending().keys(), QList<FlakeId>({nonce}));
        const DisPendingMsg p = r.pending().value(nonce);
        QCOMPARE(p.userId, kOwn);
        QCOMPARE(p.channelId, kChannel);
        QCOMPARE(p.content, QStringLiteral("hi \"you\""));
        QCOMPARE(r.log->entries, QStringList({QStringLiteral("2:%1,10,7").arg(nonce.value())}));
        r.log->entries.clear();

        QTRY_COMPARE(posts(r.rig.http).size(), 1);
        const LoopbackHttpServer::Request post = posts(r.rig.http).first();
        QCOMPARE(post.path, kMessages);
        QCOMPARE(post.body,
            QStringLiteral("{\"content\":\"hi \\\"you\\\"\",\"nonce\":\"%1\"}").arg(nonce.value()).toUtf8());
        QCOMPARE(post.header("authorization"), kToken.toUtf8());
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));

        // The pending entry is gone by the time the views hear of the echo.
        QStringList pendingAtSignal;
        connect(r.client(), &DisClient::messageCreated, this, [&](const FlakeId& id) {
            pendingAtSignal << QStringLiteral("%1:%2").arg(id.value()).arg(r.pending().contains(nonce));
        });
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(messageCreate(2000, 8, nonce)));
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(messageCreate(2001, 7, nonce)));
        QCOMPARE(withoutMovesOf(settle(r.rig, *r.log, kOwn), nonce),
            QStringList({QStringLiteral("msg:2000,10,8,%1").arg(nonce.value()), "2:2000,10,8",
                QStringLiteral("msg:2001,10,7,%1").arg(nonce.value()), "2:2001,10,7"}));
        QCOMPARE(pendingAtSignal, QStringList({"2000:1", "2001:0"}));
        QVERIFY(r.pending().isEmpty());
        QCOMPARE(DisDbTest::rows(r.client()->db, "select id, author_id from message order by id"),
            QStringLiteral("2000|8;2001|7"));
    }

    void noncesWithinOneMillisecond()
    {
        Rig r;
        QVERIFY(r.start());
        // A last nonce time ahead of the clock: every send falls in one
        // millisecond as far as the nonce is concerned.
        r.client()->d->lastNonceMs = QDateTime::currentMSecsSinceEpoch() - qint64(FlakeId::DiscordEpochMs) + 600000;
        QVector<FlakeId> nonces;
        for (int i = 0; i < 3; ++i)
            nonces << r.client()->sendMessageAsUser(kOwn, kChannel, QString::number(i));
        QCOMPARE(nonces[1].value() - nonces[0].value(), quint64(4194304));
        QCOMPARE(nonces[2].value() - nonces[1].value(), quint64(4194304));
        QCOMPARE(r.pending().keys(), QList<FlakeId>({nonces[0], nonces[1], nonces[2]}));
        QTRY_COMPARE(posts(r.rig.http).size(), 3);
        QSet<QByteArray> sent;
        for (const LoopbackHttpServer::Request& p : posts(r.rig.http))
            sent << QJsonDocument::fromJson(p.body).object().value(QStringLiteral("nonce")).toString().toUtf8();
        QCOMPARE(sent,
            (QSet<QByteArray>{QByteArray::number(nonces[0].value()), QByteArray::number(nonces[1].value()),
                QByteArray::number(nonces[2].value())}));
    }

    // A refused send fails at once, keeping the service's reason for the
    // view and the log; no answer of 4xx, 429 included, is checked.
    void refusedSendKeepsWhy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("why");
        QTest::newRow("403 with code and message") << 403 << QByteArray(R"({"message":"Missing Access","code":50001})")
                                                   << "HTTP 403, error 50001: Missing Access";
        QTest::newRow("429 with a Retry-After past a minute")
            << 429 << QByteArray(R"({"message":"You are being rate limited.","retry_after":60.5})")
            << "HTTP 429: You are being rate limited. (retry after 61 s)";
        QTest::newRow("400 without JSON") << 400 << QByteArray("bad request") << "HTTP 400: bad request";
    }

    void refusedSendKeepsWhy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, why);
        Rig r;
        QVERIFY(r.start());
        LoopbackHttpServer::Response refusal = LoopbackHttpServer::json(body, status);
        if (status == 429)
            refusal.header("Retry-After", "60.5");
        r.rig.http.route("POST", kMessages, refusal);
        r.session->typingTimer->start();
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("nope"));
        QVERIFY(!r.session->typingTimer->isActive());
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Failed);
        QCOMPARE(r.pending().value(nonce).refusedStatus, status);
        QCOMPARE(disPendingWhy(r.pending().value(nonce)), why);
        QVERIFY(disPendingMayResend(r.pending().value(nonce)));
        QTRY_VERIFY(logText().contains(QStringLiteral("Message send error: %1 --- ").arg(why)));
        QCOMPARE(r.rig.http.requestCount("GET", kMessages), 0);
    }

    void uploads_data()
    {
        QTest::addColumn<QString>("fileName"); // on disk; empty: an image named "clip"
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("jpeg in capitals")
            << "photo.JPG" << QByteArray(R"(form-data; name="file"; filename="photo.JPG")") << QByteArray("image/jpeg");
        QTest::newRow("text file") << "notes.txt" << QByteArray(R"(form-data; name="file"; filename="notes.txt")")
                                   << QByteArray();
        QTest::newRow("image") << QString() << QByteArray(R"(form-data; name="file"; filename="clip.png")")
                               << QByteArray("image/png");
        QTest::newRow("quote and line break in the name")
            << "x\"\r\nContent-Type: evil\r\n.txt"
            << QByteArray("form-data; name=\"file\"; filename=\"x\\\"Content-Type: evil.txt\"") << QByteArray();
    }

    void uploads()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, disposition);
        QFETCH(QByteArray, contentType);
        Rig r;
        QVERIFY(r.start());
        const QByteArray bytes("\x89PNG\r\n\x1a\n\0bytes", 14);
        FlakeId nonce;
        if (fileName.isEmpty()) {
            nonce = r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QStringLiteral("look"),
                QStringLiteral("clip"), bytes);
        } else {
            QTemporaryDir dir;
            QFile f(dir.filePath(fileName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            nonce = r.client()->sendMessageAndFileAsUser(kOwn, kChannel, QStringLiteral("look"), f.fileName());
        }
        QVERIFY(!nonce.isNull());
        QCOMPARE(r.pending().value(nonce).content, QStringLiteral("look"));
        QCOMPARE(r.log->entries, QStringList({QStringLiteral("2:%1,10,7").arg(nonce.value())}));

        QTRY_COMPARE(posts(r.rig.http).size(), 1);
        const LoopbackHttpServer::Request post = posts(r.rig.http).first();
        QCOMPARE(post.path, kMessages);
        QCOMPARE(post.header("authorization"), kToken.toUtf8());
        const auto parts = post.multipartParts();
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0].header("content-disposition"), QByteArray(R"(form-data; name="content")"));
        QCOMPARE(parts[0].body, QByteArray("look"));
        QCOMPARE(parts[1].header("content-disposition"), QByteArray(R"(form-data; name="nonce")"));
        QCOMPARE(parts[1].body, QByteArray::number(nonce.value()));
        QCOMPARE(parts[2].header("content-disposition"), disposition);
        QCOMPARE(parts[2].header("content-type"), contentType);
        QCOMPARE(parts[2].headers.size(), contentType.isEmpty() ? 1 : 2);
        QCOMPARE(parts[2].body, bytes);
    }

    void nothingToUpload()
    {
        Rig r;
        QVERIFY(r.start());
        QVERIFY(r.client()
                    ->sendMessageAndFileAsUser(kOwn, kChannel, QStringLiteral("a"), QStringLiteral("/nonexistent/x"))
                    .isNull());
        QVERIFY(
            r.client()
                ->sendMessageAndImageAsUser(kOwn, kChannel, QStringLiteral("a"), QStringLiteral("clip"), QByteArray())
                .isNull());
        QCOMPARE(r.session->sendChannelMessageAndImage(kChannel, QString(), QByteArray(), QStringLiteral("c")),
            qint64(-1));
        QVERIFY(r.pending().isEmpty());
        QVERIFY(r.log->entries.isEmpty());
        QTest::qWait(50);
        QVERIFY(posts(r.rig.http).isEmpty());
    }

    // The send's answer names the message: the pending copy keeps the id
    // and goes once a row with that id is stored, by a page of history as by
    // the gateway, told as the echo is told. The answer alone retires nothing.
    void answeredSendRetiredByItsStoredRow_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("store"); // "page", "page before the answer", "echo without a nonce"
        QTest::newRow("text, its row in a page") << false << "page";
        QTest::newRow("upload, its row in a page") << true << "page";
        QTest::newRow("text, the page before the answer") << false << "page before the answer";
        QTest::newRow("text, a gateway echo without the nonce") << false << "echo without a nonce";
    }

    void answeredSendRetiredByItsStoredRow()
    {
        QFETCH(bool, upload);
        QFETCH(QString, store);
        Rig r;
        QVERIFY(r.start());
        const QByteArray row = R"({"id":"3000","channel_id":"10","content":"hi",)"
                               R"("author":{"id":"7","username":"u7","discriminator":"0001"}})";
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(row);
        const bool pageFirst = store == QLatin1String("page before the answer");
        answer.hold = pageFirst;
        r.rig.http.route("POST", kMessages, answer);
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + row + "]"));
        const FlakeId nonce = upload ? r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QStringLiteral("hi"),
                                  QStringLiteral("clip"), QByteArray("png"))
                                     : r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QVERIFY(!nonce.isNull());
        if (!pageFirst) {
            QTRY_COMPARE(r.pending().value(nonce).messageId, FlakeId(3000));
            QVERIFY(r.pending().value(nonce).state != DisPendingMsg::Failed);
        }
        r.log->entries.clear();
        QSignalSpy pages(r.client(), &DisClient::channelHistoryFetched);
        if (store == QLatin1String("echo without a nonce")) {
            r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(row));
            QCOMPARE(settle(r.rig, *r.log, kOwn),
                QStringList({QStringLiteral("msg:3000,10,7,%1").arg(nonce.value()), "2:3000,10,7"}));
        } else {
            r.client()->fetchRecentHistoryForChannel(kChannel);
            QTRY_COMPARE(pages.count(), 1);
            if (pageFirst) {
                // Stored before the answer named it: still pending until then.
                QVERIFY(r.pending().contains(nonce));
                QVERIFY(r.log->entries.isEmpty());
                QTRY_COMPARE(r.rig.http.heldCount(), 1);
                r.rig.http.releaseHeld();
            }
            QTRY_VERIFY(!r.pending().contains(nonce));
            QCOMPARE(withoutMovesOf(r.log->entries, nonce),
                QStringList({QStringLiteral("msg:3000,10,7,%1").arg(nonce.value()), "2:3000,10,7"}));
        }
        QVERIFY(r.pending().isEmpty());
    }

    // The send's answer never came: the service may have posted it. The
    // channel's newest page, asked once the answer is given up, decides: a
    // row like the copy that is newer than what the store held retires it
    // as its echo would; else the copy is failed and may be sent again.
    void lostAnswerIsCheckedAgainstTheNewestPage_data()
    {
        QTest::addColumn<QString>("end");       // "time-out", a 5xx status, "connection lost"
        QTest::addColumn<QByteArray>("seed");   // rows stored before the sends
        QTest::addColumn<QStringList>("texts"); // one send each
        QTest::addColumn<QByteArray>("page");   // the newest page's rows
        QTest::addColumn<bool>("reset");        // the store is reset while the first page is on its way
        QTest::addColumn<QString>("outcome");   // per send: r retired, f failed

        const QByteArray hi = row(3000, 7, QStringLiteral("hi"));
        QTest::newRow("time-out, its row in the page")
            << "time-out" << QByteArray() << QStringList{"hi"} << hi << false << "r";
        QTest::newRow("gateway 504, its row in the page")
            << "504" << QByteArray() << QStringList{"hi"} << hi << false << "r";
        QTest::newRow("500 after it was stored") << "500" << QByteArray() << QStringList{"hi"} << hi << false << "r";
        QTest::newRow("503 after it was stored") << "503" << QByteArray() << QStringList{"hi"} << hi << false << "r";
        QTest::newRow("500, not stored") << "500" << QByteArray() << QStringList{"hi"}
                                         << row(3000, 8, QStringLiteral("hi")) << false << "f";
        QTest::newRow("connection lost after the body, its row in the page")
            << "connection lost" << QByteArray() << QStringList{"hi"} << hi << false << "r";
        QTest::newRow("504, only others' rows and other texts")
            << "504" << QByteArray() << QStringList{"hi"}
            << row(3000, 8, QStringLiteral("hi")) + "," + row(3001, 7, QStringLiteral("hi there")) << false << "f";
        QTest::newRow("504, the same text stored before the send")
            << "504"
            << QByteArray(
                   "insert into message (id, channel_id, author_id, type, content) values (2000, 10, 7, 0, 'hi')")
            << QStringList{"hi"} << row(2000, 7, QStringLiteral("hi")) << false << "f";
        QTest::newRow("504, two like sends and one row")
            << "504" << QByteArray() << QStringList{"hi", "hi"} << hi << false << "rf";
        QTest::newRow("504, two like sends and two rows")
            << "504" << QByteArray() << QStringList{"hi", "hi"} << hi + "," + row(3001, 7, QStringLiteral("hi"))
            << false << "rr";
        QTest::newRow("504, a page asked before a store reset says nothing")
            << "504" << QByteArray() << QStringList{"hi"} << hi << true << "r";
    }

    void lostAnswerIsCheckedAgainstTheNewestPage()
    {
        QFETCH(QString, end);
        QFETCH(QByteArray, seed);
        QFETCH(QStringList, texts);
        QFETCH(QByteArray, page);
        QFETCH(bool, reset);
        QFETCH(QString, outcome);
        Rig r;
        QVERIFY(r.start(kToken, true));
        if (!seed.isEmpty())
            DisDbTest::exec(r.client()->db, seed.constData());
        DisClientTestSeam::setRestTransferTimeoutMs(10000);
        DisClientTestSeam::setRestAnswerWaitMs(10000);
        MoxClockTest::setFakeNow(1000000);
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json("{}", end.toInt() > 0 ? end.toInt() : 504);
        answer.hold = end == QLatin1String("time-out");
        answer.dropConnection = end == QLatin1String("connection lost");
        r.rig.http.route("POST", kMessages, answer);
        if (reset) {
            // Its snapshot was taken before the message: it holds nothing.
            LoopbackHttpServer::Response before = LoopbackHttpServer::json("[]");
            before.hold = true;
            r.rig.http.queue("GET", kMessages, before);
        }
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + page + "]"));

        QVector<FlakeId> nonces;
        for (const QString& text : qAsConst(texts))
            nonces << r.client()->sendMessageAsUser(kOwn, kChannel, text);
        if (end == QLatin1String("time-out")) {
            QTRY_COMPARE(r.rig.http.heldCount(), texts.size());
            MoxClockTest::advance(10000);
            for (QNetworkReply* reply : r.session->networkManager()->findChildren<QNetworkReply*>()) {
                if (QTimer* clock = findTimer(reply, "disRestTransferTimeout"))
                    fire(clock);
            }
        }
        // Until the page has landed, the copy is being checked.
        QTRY_VERIFY(r.pending().value(nonces.first()).state == DisPendingMsg::Checking
            || r.pending().value(nonces.first()).state == DisPendingMsg::Failed
            || !r.pending().contains(nonces.first()));
        if (reset) {
            QVERIFY(r.pending().contains(nonces.first()));
            QTRY_COMPARE(r.rig.http.heldCount(), 1);
            r.client()->hack_clearAllClientData();
            r.rig.http.releaseHeld();
        }
        const auto settled = [&] {
            for (const FlakeId& n : qAsConst(nonces)) {
                if (r.pending().contains(n) && r.pending().value(n).state != DisPendingMsg::Failed)
                    return false;
            }
            return true;
        };
        // Pages asked again wait out the pace between pages.
        QVERIFY(DiscordRig::waitUntil([&] {
            if (r.session->historyTimer->isActive()) {
                MoxClockTest::advance(1000);
                fire(r.session->historyTimer);
            }
            return settled();
        }));

        QString got;
        QStringList told;
        for (int i = 0; i < nonces.size(); ++i) {
            const bool retired = !r.pending().contains(nonces[i]);
            got += retired ? 'r' : 'f';
            if (!retired) {
                QVERIFY(disPendingMayResend(r.pending().value(nonces[i])));
                QVERIFY(disPendingMayCancel(r.pending().value(nonces[i])));
            }
            for (const QString& e : qAsConst(r.log->entries)) {
                if (e.startsWith(QLatin1String("msg:")) && e.endsWith(QStringLiteral(",%1").arg(nonces[i].value())))
                    told << e.section(QLatin1Char(','), 0, 0);
            }
        }
        QCOMPARE(got, outcome);
        // Told once each, as the echo is, for distinct rows.
        QCOMPARE(told.size(), outcome.count(QLatin1Char('r')));
        QCOMPARE(QSet<QString>(told.begin(), told.end()).size(), told.size());
        // Nothing is ever posted twice.
        QCOMPARE(posts(r.rig.http).size(), texts.size());
        QVERIFY(r.rig.http.requestCount("GET", kMessages) >= 1);
    }

    // Refused the channel's history, the account gets no page to decide by:
    // the copy is failed at once rather than left checking for ever.
    void lostAnswerInARefusedChannelFailsAtOnce()
    {
        Rig r;
        QVERIFY(r.start());
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        r.session->refusedHistory.insert(kChannel);
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_VERIFY(r.pending().value(nonce).state == DisPendingMsg::Failed);
        QVERIFY(disPendingMayResend(r.pending().value(nonce)));
        QCOMPARE(r.rig.http.requestCount("GET", kMessages), 0);
    }

    // An answer naming a message older than what the store held when the
    // copy was made cannot be the new message: it neither retires the copy
    // nor is announced as it. The page asked instead finds the real row.
    void answerNamingAnOlderMessageIsIgnored()
    {
        Rig r;
        QVERIFY(r.start());
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(row(4000, 7, QStringLiteral("hi"))));
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(row(5000, 8, QStringLiteral("later"))));
        QCOMPARE(settle(r.rig, *r.log, kOwn).size(), 4);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json(row(4000, 7, QStringLiteral("hi"))));
        r.rig.http.route("GET", kMessages,
            LoopbackHttpServer::json("[" + row(6000, 7, QStringLiteral("hi")) + "," + row(5000, 8, "later") + "]"));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        r.log->entries.clear();
        QTRY_VERIFY(!r.pending().contains(nonce));
        QStringList told;
        for (const QString& e : qAsConst(r.log->entries)) {
            if (e.startsWith(QLatin1String("msg:")))
                told << e;
        }
        QCOMPARE(told, QStringList({QStringLiteral("msg:6000,10,7,%1").arg(nonce.value())}));
        QCOMPARE(posts(r.rig.http).size(), 1);
    }

    // The message the answer named was deleted before any path stored it:
    // its row never comes, and the copy goes with the deletion, heard after
    // the answer or before it.
    void namedMessageDeletedBeforeItIsStored_data()
    {
        QTest::addColumn<bool>("deleteFirst");
        QTest::newRow("delete after the answer") << false;
        QTest::newRow("delete before the answer") << true;
    }

    void namedMessageDeletedBeforeItIsStored()
    {
        QFETCH(bool, deleteFirst);
        Rig r;
        QVERIFY(r.start());
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(row(6000, 7, QStringLiteral("hi")));
        answer.hold = deleteFirst;
        r.rig.http.route("POST", kMessages, answer);
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        if (deleteFirst) {
            QTRY_COMPARE(r.rig.http.heldCount(), 1);
            r.log->entries.clear();
            r.rig.gateway.sendDispatch("MESSAGE_DELETE", term(R"({"id":"6000","channel_id":"10"})"));
            QCOMPARE(settle(r.rig, *r.log, kOwn), QStringList({"4:6000,10"}));
            r.log->entries.clear();
            r.rig.http.releaseHeld();
            QTRY_VERIFY(r.pending().isEmpty());
            QCOMPARE(r.log->entries.last(), QStringLiteral("4:%1,10").arg(nonce.value()));
            return;
        }
        QTRY_COMPARE(r.pending().value(nonce).messageId, FlakeId(6000));
        QVERIFY(!disPendingMayCancel(r.pending().value(nonce)));
        r.log->entries.clear();
        r.rig.gateway.sendDispatch("MESSAGE_DELETE", term(R"({"id":"6000","channel_id":"10"})"));
        QCOMPARE(settle(r.rig, *r.log, kOwn), QStringList({QStringLiteral("4:6000,10 4:%1,10").arg(nonce.value())}));
        QVERIFY(r.pending().isEmpty());
    }

    // Named by its answer, its echo lost, and the channel's pages refused
    // to the sender: its row may never come, so Cancel is offered.
    void answeredCopyInARefusedChannelOffersCancel()
    {
        Rig r;
        QVERIFY(r.start());
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json(row(6000, 7, QStringLiteral("hi"))));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json(R"({"message":"Missing Access"})", 403));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
        r.client()->fetchRecentHistoryForChannel(kChannel);
        QTRY_VERIFY(disPendingMayCancel(r.pending().value(nonce)));
        QCOMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
        QVERIFY(!disPendingMayResend(r.pending().value(nonce)));
        QVERIFY(r.client()->cancelPendingMessage(nonce));
        QVERIFY(r.pending().isEmpty());
    }

    // A session's end leaves no send where the user cannot act: what still
    // waited in the host's queue fails (it never left), what was on the wire
    // is checked once the account is back, and the message shows once.
    void sessionEndSettlesItsSends_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("taken offline by the user") << "offline";
        QTest::newRow("gateway close 4000") << "close 4000";
    }

    void sessionEndSettlesItsSends()
    {
        QFETCH(QString, end);
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        LoopbackHttpServer::Response held = LoopbackHttpServer::json("{}");
        held.hold = true;
        r.rig.http.route("POST", kMessages, held);
        QVector<FlakeId> nonces;
        for (int i = 0; i <= DisRestNetworkManager::MaxUploadsPerHost; ++i) {
            nonces << r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QStringLiteral("pic %1").arg(i),
                QStringLiteral("clip"), pngOfSize(10 + i, 10));
        }
        // One send of the channel on the wire; the others wait their turn.
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        for (int i = 1; i < nonces.size(); ++i)
            QCOMPARE(r.pending().value(nonces[i]).state, DisPendingMsg::Waiting);
        // Only the first reached the service whole.
        r.rig.http.route("GET", kMessages,
            LoopbackHttpServer::json(
                "[" + rowWithUpload(3000, 7, "pic 0", "clip.png", pngOfSize(10, 10).size(), 10, 10) + "]"));

        QPointer<DisSession> gone(r.session);
        if (end == QLatin1String("offline"))
            r.client()->disconnectSession(r.session);
        else
            r.rig.gateway.closeClient(4000, QStringLiteral("Unknown error"));
        QTRY_VERIFY(!gone);
        QCOMPARE(r.pending().value(nonces.first()).state, DisPendingMsg::Checking);
        QVERIFY(disPendingMayCancel(r.pending().value(nonces.first())));
        for (int i = 1; i < nonces.size(); ++i)
            QCOMPARE(r.pending().value(nonces[i]).state, DisPendingMsg::Failed);
        QVERIFY(r.client()->d->sendLines.isEmpty());
        QCOMPARE(r.rig.http.requestCount("GET", kMessages), 0);

        r.session = r.rig.identifySession(kOwn, kToken, QStringLiteral("rig-session-2"));
        QVERIFY(r.session);
        QVERIFY(untilSettled(r.client(), [&] {
            for (const DisPendingMsg& m : r.pending()) {
                if (m.state != DisPendingMsg::Failed)
                    return false;
            }
            return !r.pending().contains(nonces.first());
        }));
        QCOMPARE(toldOf(r.log->entries, 3000), QStringList{QStringLiteral("msg:3000,10,7,%1").arg(nonces[0].value())});
        QCOMPARE(r.pending().size(), int(DisRestNetworkManager::MaxUploadsPerHost));
        for (const DisPendingMsg& m : r.pending())
            QVERIFY(disPendingMayResend(m) && disPendingMayCancel(m));
        // Those that waited never left.
        QCOMPARE(posts(r.rig.http).size(), 1);
    }

    // A connection that closes once the body is in: the service may have
    // the message, so no body is sent again by itself; the check decides.
    void everyBodyIsPostedOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("embed") << "embed";
        QTest::newRow("embed with an image") << "embed with an image";
        QTest::newRow("pasted image") << "image";
    }

    void everyBodyIsPostedOnce()
    {
        QFETCH(QString, kind);
        Rig r;
        QVERIFY(r.start());
        LoopbackHttpServer::Response drop;
        drop.dropConnection = true;
        r.rig.http.route("POST", kMessages, drop);
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[]"));
        QTemporaryDir dir;
        FlakeId nonce;
        if (kind == QLatin1String("image")) {
            nonce = r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QString(), QStringLiteral("image"),
                pngOfSize(4, 4));
        } else {
            DisEmbedCreation embed;
            embed.title = QStringLiteral("title");
            if (kind == QLatin1String("embed with an image")) {
                QFile file(dir.filePath(QStringLiteral("cat.png")));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(pngOfSize(4, 4));
                file.close();
                embed.image = file.fileName();
            }
            nonce = r.client()->sendEmbedMessage(kOwn, kChannel, QString(), embed);
        }
        QVERIFY(!nonce.isNull());
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Failed);
        QCOMPARE(posts(r.rig.http).size(), 1);
        QCOMPARE(r.rig.http.requestCount("GET", kMessages), 1);
    }

    // A check page that fails without a refusal is asked again: the copy
    // keeps checking meanwhile, offering Cancel, never Resend, and the page
    // that lands decides.
    void checkPageFailingOnceKeepsChecking_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::newRow("503") << 503 << false;
        QTest::newRow("429 with Retry-After 30") << 429 << false;
        QTest::newRow("dropped connection") << 0 << true;
    }

    void checkPageFailingOnceKeepsChecking()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        LoopbackHttpServer::Response failing = LoopbackHttpServer::json("{}", status ? status : 200);
        failing.dropConnection = drop;
        if (status == 429)
            failing.header("Retry-After", "30");
        r.rig.http.route("GET", kMessages, failing);
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_VERIFY(!r.session->historyRetries.isEmpty());
        QCOMPARE(r.pending().value(nonce).state, DisPendingMsg::Checking);
        QVERIFY(!disPendingMayResend(r.pending().value(nonce)));
        QVERIFY(disPendingMayCancel(r.pending().value(nonce)));

        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + row(3000, 7, QStringLiteral("hi")) + "]"));
        MoxClockTest::advance(31000);
        fire(r.session->historyRetryTimer);
        QVERIFY(untilSettled(r.client(), [&] { return !r.pending().contains(nonce); }));
        QCOMPARE(posts(r.rig.http).size(), 1);
    }

    // With two accounts, the check goes through the one that sent, also
    // after the store was emptied while its page was on its way: another
    // account that cannot read the channel would be refused.
    void checkGoesThroughTheSendingAccount()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSignalTest::Log log(rig.client);
        QVERIFY(rig.identifySession(FlakeId(8), QStringLiteral("tok-other"), QStringLiteral("other")));
        QVERIFY(rig.identifySession(kOwn, kToken, QStringLiteral("own")));
        MoxClockTest::setFakeNow(1000000);
        rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        int ownPages = 0;
        rig.http.setFallback([&ownPages](const LoopbackHttpServer::Request& req) {
            if (req.path != kMessages || req.header("authorization") != kToken.toUtf8())
                return LoopbackHttpServer::json(R"({"message":"Missing Access"})", 403);
            LoopbackHttpServer::Response page = LoopbackHttpServer::json("[" + row(3000, 7, "hi") + "]");
            // The first is still on its way when the store is emptied.
            page.hold = ownPages++ == 0;
            return page;
        });
        const FlakeId nonce = rig.client->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(rig.http.heldCount(), 1);
        rig.client->hack_clearAllClientData();
        rig.http.releaseHeld();
        QVERIFY(untilSettled(rig.client, [&] { return !rig.client->d->pendingMessages.contains(nonce); }));
        for (const LoopbackHttpServer::Request& req : rig.http.requests("GET", kMessages))
            QCOMPARE(req.header("authorization"), kToken.toUtf8());
        QCOMPARE(toldOf(log.entries, 3000), QStringList{QStringLiteral("msg:3000,10,7,%1").arg(nonce.value())});
    }

    // Its guild away, the channel's page cannot be asked: the copy keeps
    // checking, offering Cancel, until the guild is back and the page lands.
    void lostAnswerWaitsWhileItsGuildIsAway()
    {
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        const QJsonObject member{{"user", QJsonObject{{"id", "7"}, {"username", "own"}, {"discriminator", "0001"}}},
            {"roles", QJsonArray{}}};
        const QJsonObject guild{{"id", "9"}, {"name", "g"}, {"owner_id", "7"},
            {"roles", QJsonArray{QJsonObject{{"id", "9"}, {"name", "@everyone"}, {"permissions", 0x10400}}}},
            {"members", QJsonArray{member}},
            {"channels",
                QJsonArray{QJsonObject{{"id", "10"}, {"guild_id", "9"}, {"type", 0}, {"name", "c"}, {"position", 0}}}}};
        r.rig.gateway.sendDispatch("GUILD_CREATE", FakeEtf::Term::fromJson(guild));
        r.rig.gateway.sendDispatch("GUILD_DELETE", term(R"({"id":"9","unavailable":true})"));
        QTRY_VERIFY(r.session->awayGuilds.contains(FlakeId(9)));
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + row(3000, 7, QStringLiteral("hi")) + "]"));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Checking);
        QCoreApplication::processEvents();
        QCOMPARE(r.pending().value(nonce).state, DisPendingMsg::Checking);
        QVERIFY(disPendingMayCancel(r.pending().value(nonce)));
        QCOMPARE(r.rig.http.requestCount("GET", kMessages), 0);

        r.rig.gateway.sendDispatch("GUILD_CREATE", FakeEtf::Term::fromJson(guild));
        QVERIFY(untilSettled(r.client(), [&] { return !r.pending().contains(nonce); }));
        QCOMPARE(toldOf(r.log->entries, 3000), QStringList{QStringLiteral("msg:3000,10,7,%1").arg(nonce.value())});
        QCOMPARE(posts(r.rig.http).size(), 1);
    }

    // More posts by others than one page holds between the send and the
    // check: pages are asked downward until they cover every id above the
    // copy's lower bound; only then is a copy not found failed.
    void checkWalksDownPastOthersPosts_data()
    {
        QTest::addColumn<bool>("posted");
        QTest::newRow("posted, 150 posts above it") << true;
        QTest::newRow("not posted, 150 posts since") << false;
    }

    void checkWalksDownPastOthersPosts()
    {
        QFETCH(bool, posted);
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(row(1000, 8, QStringLiteral("before"))));
        QCOMPARE(settle(r.rig, *r.log, kOwn).size(), 2);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        QByteArrayList newest, older;
        for (quint64 id = 2150; id > 2000; --id)
            (id > 2050 ? newest : older) << row(id, 8, QStringLiteral("post %1").arg(id));
        if (posted)
            older << row(2000, 7, QStringLiteral("hi"));
        older << row(1000, 8, QStringLiteral("before"));
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[" + newest.join(',') + "]"));
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[" + older.join(',') + "]"));
        // A short page is no proof of the beginning: the empty one below is.
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[]"));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QVERIFY(untilSettled(r.client(),
            [&] { return !r.pending().contains(nonce) || r.pending().value(nonce).state == DisPendingMsg::Failed; }));
        QCOMPARE(r.pending().contains(nonce), !posted);
        const QVector<LoopbackHttpServer::Request> pages = r.rig.http.requests("GET", kMessages);
        QCOMPARE(pages.size(), posted ? 2 : 3);
        QCOMPARE(pages[1].queryItem(QStringLiteral("before")), QStringLiteral("2051"));
        if (!posted)
            QCOMPARE(pages[2].queryItem(QStringLiteral("before")), QStringLiteral("1000"));
        QCOMPARE(posts(r.rig.http).size(), 1);
    }

    // The answer named the message, but no echo came and more than a page
    // was posted after it: the page that ends with it brings its row.
    void answeredCopyOlderThanTheNewestPageGetsItsRow()
    {
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json(row(2000, 7, QStringLiteral("hi"))));
        QByteArrayList newest;
        for (quint64 id = 2200; id > 2100; --id)
            newest << row(id, 8, QStringLiteral("post %1").arg(id));
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[" + newest.join(',') + "]"));
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[" + row(2000, 7, QStringLiteral("hi")) + "]"));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
        r.client()->fetchRecentHistoryForChannel(kChannel);
        QVERIFY(untilSettled(r.client(), [&] { return !r.pending().contains(nonce); }));
        const QVector<LoopbackHttpServer::Request> pages = r.rig.http.requests("GET", kMessages);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages[1].queryItem(QStringLiteral("before")), QStringLiteral("2102"));
        QCOMPARE(toldOf(r.log->entries, 2000), QStringList{QStringLiteral("msg:2000,10,7,%1").arg(nonce.value())});
    }

    // A lost copy is not matched while a like copy's answer may still
    // come: the row found may be that one's, and the lost one was never
    // posted.
    void lostCopyWaitsForALikeCopysAnswer()
    {
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.queue("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        LoopbackHttpServer::Response page = LoopbackHttpServer::json("[" + row(3001, 7, QStringLiteral("hi")) + "]");
        page.hold = true;
        r.rig.http.queue("GET", kMessages, page);
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + row(3001, 7, QStringLiteral("hi")) + "]"));
        const FlakeId lost = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(row(3001, 7, QStringLiteral("hi")));
        answer.hold = true;
        r.rig.http.queue("POST", kMessages, answer);
        const FlakeId posted = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.rig.http.heldCount(), 2);

        // The page lands first, with the second copy's row.
        QSignalSpy pages(r.client(), &DisClient::channelHistoryFetched);
        r.rig.http.releaseHeld(1);
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(r.pending().value(lost).state, DisPendingMsg::Checking);
        r.rig.http.releaseHeld();
        QVERIFY(untilSettled(r.client(),
            [&] { return !r.pending().contains(posted) && r.pending().value(lost).state == DisPendingMsg::Failed; }));
        QCOMPARE(toldOf(r.log->entries, 3001), QStringList{QStringLiteral("msg:3001,10,7,%1").arg(posted.value())});
    }

    // An upload is known in a stored row by what the row keeps: a file by
    // its size, an image by its size, width and height; a name the service
    // changed does not stop the match, a name shared by two does not make
    // one, and a row that fits two lost pastes retires neither.
    void uploadsMatchByWhatTheRowKeeps_data()
    {
        QTest::addColumn<QString>("sent"); // "pastes" (two images), or one file's name
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("outcome"); // per send: r retired, f failed
        const int pasteBytes = pngOfSize(50, 30).size();
        QTest::newRow("two pastes, only the second posted")
            << "pastes" << rowWithUpload(3001, 7, QString(), "image.png", pasteBytes, 50, 30) << "fr";
        QTest::newRow("two pastes of one size, only the second posted")
            << "same-size pastes" << rowWithUpload(3001, 7, QString(), "image.png", pasteBytes + 2, 50, 30) << "fr";
        QTest::newRow("two pastes alike in all the row keeps, one posted")
            << "like pastes" << rowWithUpload(3001, 7, QString(), "image.png", pasteBytes, 50, 30) << "ff";
        QTest::newRow("two pastes alike in all the row keeps, both posted")
            << "like pastes"
            << rowWithUpload(3002, 7, QString(), "image.png", pasteBytes, 50, 30) + ","
                + rowWithUpload(3001, 7, QString(), "image.png", pasteBytes, 50, 30)
            << "rr";
        QTest::newRow("a file renamed by the service")
            << "my notes.txt" << rowWithUpload(3001, 7, QString(), "my_notes.txt", 20) << "r";
        QTest::newRow("another file of the same name")
            << "my notes.txt" << rowWithUpload(3001, 7, QString(), "my notes.txt", 21) << "f";
    }

    void uploadsMatchByWhatTheRowKeeps()
    {
        QFETCH(QString, sent);
        QFETCH(QByteArray, page);
        QFETCH(QString, outcome);
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + page + "]"));
        QTemporaryDir dir;
        QVector<FlakeId> nonces;
        if (sent == QLatin1String("pastes")) {
            for (quint32 width : {40u, 50u}) {
                nonces << r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QString(), QStringLiteral("image"),
                    pngOfSize(width, 30));
            }
        } else if (sent.endsWith(QLatin1String("pastes"))) {
            // Of one width and height; the second two bytes longer, or not.
            const QByteArray tail = sent.startsWith(QLatin1String("same-size")) ? "xx" : "";
            for (const QByteArray& extra : {QByteArray(), tail}) {
                nonces << r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QString(), QStringLiteral("image"),
                    pngOfSize(50, 30) + extra);
            }
        } else {
            QFile file(dir.filePath(sent));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(20, 'x'));
            file.close();
            nonces << r.client()->sendMessageAndFileAsUser(kOwn, kChannel, QString(), file.fileName());
        }
        QVERIFY(untilSettled(r.client(), [&] {
            for (FlakeId n : qAsConst(nonces)) {
                if (r.pending().contains(n) && r.pending().value(n).state != DisPendingMsg::Failed)
                    return false;
            }
            return true;
        }));
        QString got;
        for (FlakeId n : qAsConst(nonces))
            got += r.pending().contains(n) ? 'f' : 'r';
        QCOMPARE(got, outcome);
        QCOMPARE(posts(r.rig.http).size(), nonces.size());
    }

    // A copy made while the store held nothing of any channel still knows
    // what the client saw before: an older own message with its text is
    // not taken for it.
    void copyMadeAfterAResetKnowsWhatWasSeen()
    {
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        // Ids as the service makes them: their time five seconds apart.
        constexpr quint64 seen = quint64(900005000) << 22;
        constexpr quint64 older = quint64(900000000) << 22;
        r.rig.gateway.sendDispatch("MESSAGE_CREATE",
            term(QStringLiteral(R"({"id":"%1","channel_id":"11","content":"elsewhere",
            "author":{"id":"8","username":"u8","discriminator":"0001"}})")
                     .arg(seen)
                     .toUtf8()));
        QCOMPARE(settle(r.rig, *r.log, kOwn).size(), 2);
        r.client()->hack_clearAllClientData();
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + row(older, 7, QStringLiteral("hi")) + "]"));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QVERIFY(untilSettled(r.client(),
            [&] { return !r.pending().contains(nonce) || r.pending().value(nonce).state == DisPendingMsg::Failed; }));
        QVERIFY(r.pending().contains(nonce));
        QVERIFY(disPendingMayResend(r.pending().value(nonce)));
    }

    // One send per channel is on the wire, so the service creates them in
    // the order typed: a caption typed while its paste is still on its way
    // waits, without a request, until the paste is answered.
    void sendsArePostedInTheOrderTyped()
    {
        Rig r;
        QVERIFY(r.start());
        answerPosts(&r.rig.http);
        r.rig.http.holdBodies("POST", kMessages);
        const FlakeId paste = r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QString(), QStringLiteral("image"),
            pngOfSize(800, 600) + QByteArray(256 << 10, 'p'));
        QTRY_COMPARE(r.rig.http.heldBodyCount(), 1);
        const FlakeId caption = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("caption"));
        QCoreApplication::processEvents();
        QCOMPARE(r.pending().value(caption).state, DisPendingMsg::Waiting);
        QVERIFY(disPendingMayCancel(r.pending().value(caption)));
        QVERIFY(!r.client()->d->sendReplies.value(caption).reply);
        r.rig.http.releaseBodies();
        QVector<FlakeId> typed{paste, caption};
        for (int i = 0; i < 20; ++i)
            typed << r.client()->sendMessageAsUser(kOwn, kChannel, QString::number(i));
        // One after another, each waiting for the answer before it.
        QTRY_COMPARE_WITH_TIMEOUT(posts(r.rig.http).size(), typed.size(), 60000);
        QByteArrayList got, want;
        for (const LoopbackHttpServer::Request& p : posts(r.rig.http))
            got << nonceOf(p);
        for (FlakeId n : qAsConst(typed))
            want << QByteArray::number(n.value());
        QCOMPARE(got, want);
        QTRY_VERIFY(r.client()->d->sendLines.isEmpty());
        for (FlakeId n : qAsConst(typed))
            QCOMPARE(r.pending().value(n).state, DisPendingMsg::Answered);
    }

    // The line holds nothing else: Cancel of a waiting send leaves the one
    // before it going, another channel's send leaves at once, and an upload
    // that stalls lets the next leave once its transfer times out.
    void channelLineGuards_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cancel a waiting send") << "cancel";
        QTest::newRow("another channel") << "other channel";
        QTest::newRow("an upload stalled") << "stall";
    }

    void channelLineGuards()
    {
        QFETCH(QString, kind);
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        DisClientTestSeam::setRestTransferTimeoutMs(10000);
        DisClientTestSeam::setRestAnswerWaitMs(10000);
        const bool stall = kind == QLatin1String("stall");
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(row(3000, 7, QStringLiteral("first")));
        held.hold = true;
        if (!stall)
            r.rig.http.queue("POST", kMessages, held);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json(row(3001, 7, QStringLiteral("next"))));
        r.rig.http.route("POST", "/api/v6/channels/11/messages",
            LoopbackHttpServer::json(row(3002, 7, QStringLiteral("there"))));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[]"));
        if (stall)
            r.rig.http.holdBodies("POST", kMessages);
        const FlakeId first = stall ? r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QString(),
                                  QStringLiteral("image"), pngOfSize(8, 8) + QByteArray(4 << 20, 'p'))
                                    : r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("first"));
        if (stall)
            QTRY_COMPARE(r.rig.http.heldBodyCount(), 1);
        else
            QTRY_COMPARE(r.rig.http.heldCount(), 1);
        if (kind == QLatin1String("other channel")) {
            const FlakeId there = r.client()->sendMessageAsUser(kOwn, FlakeId(11), QStringLiteral("there"));
            QTRY_COMPARE(r.pending().value(there).state, DisPendingMsg::Answered);
            QCOMPARE(r.rig.http.heldCount(), 1);
            r.rig.http.releaseHeld();
            QTRY_COMPARE(r.pending().value(first).state, DisPendingMsg::Answered);
            return;
        }
        const FlakeId next = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("next"));
        QCoreApplication::processEvents();
        QCOMPARE(r.pending().value(next).state, DisPendingMsg::Waiting);
        if (stall) {
            stallAll(r.session, 10000);
            QTRY_COMPARE(r.pending().value(first).state, DisPendingMsg::Checking);
            r.rig.http.releaseBodies();
            QTRY_COMPARE(r.pending().value(next).state, DisPendingMsg::Answered);
            QCOMPARE(posts(r.rig.http).size(), 1);
            return;
        }
        QVERIFY(r.client()->cancelPendingMessage(next));
        const FlakeId last = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("next"));
        QCoreApplication::processEvents();
        QCOMPARE(r.rig.http.heldCount(), 1);
        QCOMPARE(r.pending().value(first).state, DisPendingMsg::Sent);
        r.rig.http.releaseHeld();
        QTRY_COMPARE(r.pending().value(last).state, DisPendingMsg::Answered);
        QCOMPARE(r.pending().value(first).state, DisPendingMsg::Answered);
        QCOMPARE(posts(r.rig.http).size(), 2);
        QCOMPARE(nonceOf(posts(r.rig.http)[1]), QByteArray::number(last.value()));
    }

    // Two sends of one text, the first's answer lost: its check waits for
    // the second's answer, and learns of it however the second ends, here
    // by its echo before its answer. Nothing is left checking.
    void lostCopyToldWhenALikeCopyLeavesByItsEcho_data()
    {
        QTest::addColumn<bool>("posted"); // the first was posted as well
        QTest::newRow("first posted") << true;
        QTest::newRow("first not posted") << false;
    }

    void lostCopyToldWhenALikeCopyLeavesByItsEcho()
    {
        QFETCH(bool, posted);
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        const QByteArray second = row(3001, 7, QStringLiteral("hi"));
        const QByteArray rows = posted ? second + "," + row(3000, 7, QStringLiteral("hi")) : second;
        r.rig.http.queue("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        LoopbackHttpServer::Response page = LoopbackHttpServer::json("[" + rows + "]");
        page.hold = true;
        r.rig.http.queue("GET", kMessages, page);
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + rows + "]"));
        const FlakeId lost = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(second);
        answer.hold = true;
        r.rig.http.queue("POST", kMessages, answer);
        const FlakeId echoed = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.rig.http.heldCount(), 2);
        QSignalSpy pages(r.client(), &DisClient::channelHistoryFetched);
        r.rig.http.releaseHeld(1);
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(r.pending().value(lost).state, DisPendingMsg::Checking);

        QJsonObject echo = QJsonDocument::fromJson(second).object();
        echo.insert(QStringLiteral("nonce"), QString::number(echoed.value()));
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", FakeEtf::Term::fromJson(echo));
        QVERIFY(untilSettled(r.client(), [&] {
            return !r.pending().contains(echoed)
                && (!r.pending().contains(lost) || r.pending().value(lost).state == DisPendingMsg::Failed);
        }));
        QCOMPARE(r.pending().contains(lost), !posted);
        r.rig.http.releaseHeld();
        QTRY_VERIFY(r.client()->d->sendReplies.isEmpty());
        for (const DisPendingMsg& m : r.pending())
            QCOMPARE(m.state, DisPendingMsg::Failed);
        QCOMPARE(toldOf(r.log->entries, 3001), QStringList{QStringLiteral("msg:3001,10,7,%1").arg(echoed.value())});
        QCOMPARE(posts(r.rig.http).size(), 2);
    }

    // The lower bound trusts only what the service vouches for: an id ahead
    // of the clock in another channel neither fails a lost answer that was
    // posted nor makes an answer that gives the nonce back look old.
    void idAheadOfTheClockElsewhere_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("lost answer, posted") << true;
        QTest::newRow("answer with its nonce") << false;
    }

    void idAheadOfTheClockElsewhere()
    {
        QFETCH(bool, lost);
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        constexpr quint64 now = 900000000;
        const quint64 ahead = (now + 1000) << 22;
        const quint64 mine = now << 22;
        r.rig.gateway.sendDispatch("MESSAGE_CREATE",
            term(QStringLiteral(R"({"id":"%1","channel_id":"11","content":"ahead",
                "author":{"id":"8","username":"u8","discriminator":"0001"}})")
                     .arg(ahead)
                     .toUtf8()));
        QCOMPARE(settle(r.rig, *r.log, kOwn).size(), 2);
        const QByteArray posted = row(mine, 7, QStringLiteral("hi"));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + posted + "]"));
        if (lost) {
            r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        } else {
            r.rig.http.setFallback([](const LoopbackHttpServer::Request& req) {
                QJsonObject m = QJsonDocument::fromJson(row(quint64(900000000) << 22, 7, "hi")).object();
                m.insert(QStringLiteral("nonce"), QString::fromUtf8(nonceOf(req)));
                return LoopbackHttpServer::json(QJsonDocument(m).toJson(QJsonDocument::Compact));
            });
        }
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        if (!lost) {
            QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
            QCOMPARE(r.pending().value(nonce).messageId, FlakeId(mine));
            r.client()->fetchRecentHistoryForChannel(kChannel);
        }
        QVERIFY(untilSettled(r.client(),
            [&] { return !r.pending().contains(nonce) || r.pending().value(nonce).state == DisPendingMsg::Failed; }));
        QVERIFY(!r.pending().contains(nonce));
        QCOMPARE(toldOf(r.log->entries, mine),
            QStringList{QStringLiteral("msg:%1,10,7,%2").arg(mine).arg(nonce.value())});
    }

    // The sender may post in the channel but not read its history: its
    // pages come back empty and prove nothing. The check asks an account
    // that may read it; where none may, the copy fails saying why, with
    // Resend and Cancel.
    void checkAsksAnAccountThatMayReadTheHistory_data()
    {
        QTest::addColumn<bool>("otherReads");
        QTest::newRow("another account reads it") << true;
        QTest::newRow("no account reads it") << false;
    }

    void checkAsksAnAccountThatMayReadTheHistory()
    {
        QFETCH(bool, otherReads);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSignalTest::Log log(rig.client);
        QVERIFY(rig.identifySession(kOwn, kToken, QStringLiteral("own")));
        QVERIFY(rig.identifySession(FlakeId(8), QStringLiteral("tok-other"), QStringLiteral("other")));
        MoxClockTest::setFakeNow(1000000);
        const auto member = [](const char* id) {
            return QJsonObject{{"user", QJsonObject{{"id", id}, {"username", id}, {"discriminator", "0001"}}},
                {"roles", QJsonArray{}}};
        };
        // Everyone may view and post; only the other account, where it may,
        // reads the history.
        QJsonArray overwrites;
        if (otherReads)
            overwrites.append(QJsonObject{{"id", "8"}, {"type", "member"}, {"allow", 0x10000}, {"deny", 0}});
        const QJsonObject guild{{"id", "9"}, {"name", "g"}, {"owner_id", "1"},
            {"roles", QJsonArray{QJsonObject{{"id", "9"}, {"name", "@everyone"}, {"permissions", 0xC00}}}},
            {"members", QJsonArray{member("7"), member("8")}},
            {"channels",
                QJsonArray{QJsonObject{{"id", "10"}, {"guild_id", "9"}, {"type", 0}, {"name", "c"}, {"position", 0},
                    {"permission_overwrites", overwrites}}}}};
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        for (int i = 0; i < 2; ++i) {
            rig.gateway.useConnection(i);
            rig.gateway.sendDispatch("GUILD_CREATE", FakeEtf::Term::fromJson(guild));
            QVERIFY(DiscordRig::waitUntil([&] { return changes.count() > i; }));
        }
        rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        rig.http.setFallback([](const LoopbackHttpServer::Request& req) {
            // The service's answer to an account without the right: no rows.
            if (req.header("authorization") != "tok-other")
                return LoopbackHttpServer::json("[]");
            return LoopbackHttpServer::json("[" + row(3000, 7, "hi") + "]");
        });
        const FlakeId nonce = rig.client->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        auto& pending = rig.client->d->pendingMessages;
        QVERIFY(untilSettled(rig.client,
            [&] { return !pending.contains(nonce) || pending.value(nonce).state == DisPendingMsg::Failed; }));
        for (const LoopbackHttpServer::Request& req : rig.http.requests("GET", kMessages))
            QCOMPARE(req.header("authorization"), QByteArray("tok-other"));
        QCOMPARE(posts(rig.http).size(), 1);
        if (otherReads) {
            QVERIFY(!pending.contains(nonce));
            QCOMPARE(toldOf(log.entries, 3000), QStringList{QStringLiteral("msg:3000,10,7,%1").arg(nonce.value())});
            return;
        }
        QCOMPARE(rig.http.requestCount("GET", kMessages), 0);
        QCOMPARE(disPendingWhy(pending.value(nonce)), QStringLiteral("could not check whether it was sent"));
        QVERIFY(disPendingMayResend(pending.value(nonce)) && disPendingMayCancel(pending.value(nonce)));
    }

    // Named by its answer, its message deleted before its row was stored and
    // the delete unheard: a fresh page listing a newer row and not it shows
    // it gone, and the copy goes as the delete would. Not a page asked less
    // than 10 s after the answer: its read may lag behind it.
    void answeredCopyWhoseMessageWasDeletedUnheard_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("retired");
        QTest::newRow("page asked 11 s after the answer") << 11000 << true;
        QTest::newRow("page asked 5 s after the answer") << 5000 << false;
    }
    void answeredCopyWhoseMessageWasDeletedUnheard()
    {
        QFETCH(int, waitMs);
        QFETCH(bool, retired);
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json(row(6000, 7, QStringLiteral("hi"))));
        r.rig.http.route("GET", kMessages,
            LoopbackHttpServer::json("[" + row(6001, 8, QStringLiteral("after")) + "," + row(5000, 8, "before") + "]"));
        QSignalSpy fetched(r.client(), &DisClient::channelHistoryFetched);
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
        r.log->entries.clear();
        MoxClockTest::advance(waitMs);
        r.client()->fetchRecentHistoryForChannel(kChannel);
        QVERIFY(untilSettled(r.client(), [&] { return !fetched.isEmpty(); }));
        QCOMPARE(!r.pending().contains(nonce), retired);
        QCOMPARE(r.log->entries.contains(QStringLiteral("4:%1,10").arg(nonce.value())), retired);
        QVERIFY(toldOf(r.log->entries, 6000).isEmpty());
        if (!retired)
            QCOMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
    }

    // A short newest page over older stored rows is not the channel's
    // beginning: the check of a lost answer it leaves open asks the page
    // below before the copy fails.
    void checkAsksBelowAShortPageOverOlderRows()
    {
        Rig r;
        QVERIFY(r.start(kToken, true));
        DisDbTest::exec(r.client()->db,
            "insert into message (id, channel_id, author_id, type, content) values (1000, 10, 8, 0, 'old')");
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[" + row(3000, 8, QStringLiteral("x")) + "]"));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + row(1000, 8, QStringLiteral("old")) + "]"));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QVERIFY(untilSettled(r.client(), [&] { return r.pending().value(nonce).state == DisPendingMsg::Failed; }));
        bool below = false;
        for (const LoopbackHttpServer::Request& q : r.rig.http.requests())
            below = below || q.target.endsWith("before=3000");
        QVERIFY(below);
    }

    // A 429 posted nothing: the copy waits out the wait the service names
    // at the head of its line, then goes again with its nonce; the sends
    // behind it keep waiting, so the channel reads in the order typed.
    // Cancel during the wait sends nothing; a wait too long, a second 429
    // or the session's end fail it, and the line goes on.
    void namedWaitKeepsTheOrder_data()
    {
        QTest::addColumn<QStringList>("script"); // answers in order: "ok", "429 <s>", "slow <s>"
        QTest::addColumn<QString>("act");        // during the first wait: "", "cancel", "offline"
        QTest::addColumn<QString>("posted");     // nonces posted, by send: 1, 2, 3
        QTest::addColumn<QString>("outcome");    // per send: a answered, f failed, c cancelled
        QTest::newRow("Retry-After 2 s on the head of three") << QStringList{"429 2"} << QString() << "1123"
                                                              << "aaa";
        QTest::newRow("cancel during the wait") << QStringList{"429 2"} << "cancel"
                                                << "123"
                                                << "caa";
        QTest::newRow("slowmode, three typed") << QStringList{"ok", "slow 2", "ok", "slow 2"} << QString() << "12233"
                                               << "aaa";
        QTest::newRow("a second 429 fails it") << QStringList{"429 2", "429 2"} << QString() << "1123"
                                               << "faa";
        QTest::newRow("a wait over 60 s fails it") << QStringList{"429 61"} << QString() << "123"
                                                   << "faa";
        QTest::newRow("the session ends during the wait") << QStringList{"429 2"} << "offline"
                                                          << "1"
                                                          << "fff";
    }

    void namedWaitKeepsTheOrder()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, act);
        QFETCH(QString, posted);
        QFETCH(QString, outcome);
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        answerPosts(&r.rig.http);
        quint64 id = 2000;
        for (const QString& step : qAsConst(script)) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (words[0] == QLatin1String("ok")) {
                r.rig.http.queue("POST", kMessages, LoopbackHttpServer::json(row(id++, 7, QStringLiteral("x"))));
                continue;
            }
            const QByteArray body = words[0] == QLatin1String("slow")
                ? QByteArray(R"({"message":"Slowmode","code":20016})")
                : QByteArray(R"({"message":"You are being rate limited."})");
            LoopbackHttpServer::Response wait = LoopbackHttpServer::json(body, 429);
            wait.header("Retry-After", words[1].toUtf8());
            r.rig.http.queue("POST", kMessages, wait);
        }
        QVector<FlakeId> nonces;
        for (const char* text : {"one", "two", "three"})
            nonces << r.client()->sendMessageAsUser(kOwn, kChannel, QLatin1String(text));
        bool movedOnCancel = false;
        const auto done = [&] {
            for (FlakeId n : qAsConst(nonces)) {
                const DisPendingMsg m = r.pending().value(n);
                if (r.pending().contains(n) && m.state != DisPendingMsg::Answered && m.state != DisPendingMsg::Failed)
                    return false;
            }
            return r.client()->d->sendLines.isEmpty();
        };
        // Every wait the service names: the copy waits, nothing behind it
        // leaves, then the test runs out the wait.
        QVERIFY(DiscordRig::waitUntil([&] {
            QTimer* retry = nullptr;
            for (QTimer* t : r.client()->findChildren<QTimer*>(QStringLiteral("disSendRetryTimer")))
                retry = t->isActive() ? t : retry;
            if (!retry)
                return done();
            const FlakeId head = r.client()->d->sendLines.value(kChannel).value(0);
            const DisPendingMsg m = r.pending().value(head);
            if (m.state != DisPendingMsg::Waiting || !m.namedWait || !disPendingMayCancel(m))
                return false;
            const int before = posts(r.rig.http).size();
            QCoreApplication::processEvents();
            if (posts(r.rig.http).size() != before)
                return false;
            if (act == QLatin1String("cancel") && head == nonces.first()) {
                if (!r.client()->cancelPendingMessage(head))
                    return false;
                // The line goes on at once, before any timer fires.
                movedOnCancel = DiscordRig::waitUntil([&] { return posts(r.rig.http).size() > before; });
            } else if (act == QLatin1String("offline") && head == nonces.first()) {
                QPointer<DisSession> gone(r.session);
                r.client()->disconnectSession(r.session);
                if (!DiscordRig::waitUntil([&] { return !gone; }))
                    return false;
                return done();
            }
            MoxClockTest::advance(retry->interval());
            fire(retry);
            return false;
        }));
        QString got;
        for (const LoopbackHttpServer::Request& p : posts(r.rig.http))
            got += QString::number(nonces.indexOf(FlakeId(nonceOf(p).toULongLong())) + 1);
        QCOMPARE(got, posted);
        QString ends;
        for (FlakeId n : qAsConst(nonces)) {
            const DisPendingMsg m = r.pending().value(n);
            ends += !r.pending().contains(n)         ? 'c'
                : m.state == DisPendingMsg::Failed   ? 'f'
                : m.state == DisPendingMsg::Answered ? 'a'
                                                     : '?';
        }
        QCOMPARE(ends, outcome);
        QCOMPARE(movedOnCancel, act == QLatin1String("cancel"));
        if (act == QLatin1String("offline")) {
            for (FlakeId n : qAsConst(nonces))
                QCOMPARE(int(r.pending().value(n).failKind), int(DisPendingMsg::Offline));
        }
    }

    // A named wait ends when its time comes, however early its timer wakes:
    // a wake-up before the time waits again for the rest, and the copy is
    // posted again with its nonce once the time has come, then the send
    // behind it. On the real clock, ten channels each wait half a second.
    void namedWaitEndsWhenItsTimeComes_data()
    {
        QTest::addColumn<bool>("realClock");
        QTest::newRow("its timer fires 1 ms early") << false;
        QTest::newRow("ten waits of 0.5 s on the real clock") << true;
    }

    void namedWaitEndsWhenItsTimeComes()
    {
        QFETCH(bool, realClock);
        Rig r;
        QVERIFY(r.start());
        if (!realClock)
            MoxClockTest::setFakeNow(1000000);
        answerPosts(&r.rig.http);
        const int channels = realClock ? 10 : 1;
        QVector<FlakeId> heads;
        QVector<FlakeId> behind;
        for (int i = 0; i < channels; ++i) {
            const FlakeId channel(kChannel.value() + quint64(i));
            LoopbackHttpServer::Response wait = LoopbackHttpServer::json(R"({"message":"You are being rate limited."})",
                429);
            wait.header("Retry-After", realClock ? "0.5" : "2");
            r.rig.http.queue("POST", "/api/v6/channels/" + QByteArray::number(channel.value()) + "/messages", wait);
            heads << r.client()->sendMessageAsUser(kOwn, channel, QStringLiteral("first"));
            behind << r.client()->sendMessageAsUser(kOwn, channel, QStringLiteral("second"));
        }
        const auto answered = [&](const QVector<FlakeId>& nonces) {
            for (FlakeId n : nonces) {
                if (r.pending().value(n).state != DisPendingMsg::Answered)
                    return false;
            }
            return true;
        };
        if (realClock) {
            QVERIFY(DiscordRig::waitUntil([&] { return answered(heads) && answered(behind); }, 30000));
        } else {
            QTRY_VERIFY(r.pending().value(heads[0]).namedWait);
            QTimer* retry = findTimer(r.client(), "disSendRetryTimer");
            QVERIFY(retry && retry->isActive());
            QCOMPARE(retry->interval(), 2000);
            MoxClockTest::advance(1999);
            fire(retry);
            QCoreApplication::processEvents();
            QCOMPARE(posts(r.rig.http).size(), 1);
            QVERIFY(r.pending().value(heads[0]).namedWait);
            QVERIFY(retry->isActive());
            QCOMPARE(retry->interval(), 1);
            MoxClockTest::advance(1);
            fire(retry);
            QTRY_VERIFY(answered(heads) && answered(behind));
        }
        // Per channel: the head twice (refused, then posted), then the next.
        for (int i = 0; i < channels; ++i) {
            const QByteArray path = "/api/v6/channels/" + QByteArray::number(kChannel.value() + quint64(i))
                + "/messages";
            QByteArrayList got;
            for (const LoopbackHttpServer::Request& p : posts(r.rig.http)) {
                if (p.path == path)
                    got << nonceOf(p);
            }
            const QByteArray head = QByteArray::number(heads[i].value());
            QCOMPARE(got, (QByteArrayList{head, head, QByteArray::number(behind[i].value())}));
        }
    }

    // A quit posts nothing inside a wait the service named: a wait that ends
    // within the quit's bound is waited out, then the line goes in order;
    // one that outlasts it leaves the head and those behind it unsent, each
    // named in the event log with its channel and the wait.
    void quitKeepsTheNamedWait_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<bool>("waited");
        QTest::newRow("the wait ends within the bound") << QByteArray("2") << true;
        QTest::newRow("the wait outlasts the bound") << QByteArray("20") << false;
    }

    void quitKeepsTheNamedWait()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(bool, waited);
        Rig r;
        QVERIFY(r.start());
        QCOMPARE(sqlite3_exec(r.client()->db,
                     "insert into guild_channel (id, guild_id, parent_id, position, name, rate_limit_per_user)"
                     " values (10, 9, 0, 0, 'general', 0)",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        MoxClockTest::setFakeNow(1000000);
        answerPosts(&r.rig.http);
        LoopbackHttpServer::Response wait = LoopbackHttpServer::json(R"({"message":"Slowmode","code":20016})", 429);
        wait.header("Retry-After", retryAfter);
        r.rig.http.queue("POST", kMessages, wait);
        const FlakeId one = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("one"));
        const FlakeId two = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("two"));
        QTRY_VERIFY(r.pending().value(one).namedWait);
        r.client()->sendAllNow(3000);
        QCoreApplication::processEvents();
        QCOMPARE(posts(r.rig.http).size(), 1);
        if (waited) {
            QCOMPARE(r.client()->sendsUnwritten(), 2);
            QTimer* retry = findTimer(r.client(), "disSendRetryTimer");
            QVERIFY(retry && retry->isActive());
            MoxClockTest::advance(retry->interval());
            fire(retry);
            QTRY_COMPARE(r.client()->sendsUnwritten(), 0);
            QTRY_COMPARE(posts(r.rig.http).size(), 3);
            QCOMPARE(nonceOf(posts(r.rig.http)[1]), QByteArray::number(one.value()));
            QCOMPARE(nonceOf(posts(r.rig.http)[2]), QByteArray::number(two.value()));
            QVERIFY(!flushedLogText().contains(QLatin1String("Not sent before quitting")));
            return;
        }
        QCOMPARE(r.client()->sendsUnwritten(), 0);
        QCOMPARE(r.client()->sendsInLines(), 0);
        QCOMPARE(r.pending().value(one).state, DisPendingMsg::Failed);
        QCOMPARE(r.pending().value(two).state, DisPendingMsg::Failed);
        const QString log = flushedLogText();
        for (const char* text : {"one", "two"}) {
            QVERIFY2(log.contains(
                         QStringLiteral("Not sent before quitting: the message \"%1\" to #general; the service asked "
                                        "to wait 20 s")
                             .arg(QLatin1String(text))),
                qPrintable(log));
        }
        MoxClockTest::advance(20000);
        QCoreApplication::processEvents();
        QCOMPARE(posts(r.rig.http).size(), 1);
    }

    // A text whose body went out whole and gets no answer holds its
    // channel's line 10 s, then lets the next send leave, still waiting for
    // its answer itself. An upload holds its line until its answer: its
    // body counts as sent while the service may not have it yet, and a
    // caption must not overtake its image.
    void lineMovesOnPastAnUnansweredText_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("text never answered") << false;
        QTest::newRow("upload counted sent before the service has it") << true;
    }

    void lineMovesOnPastAnUnansweredText()
    {
        QFETCH(bool, upload);
        Rig r;
        QVERIFY(r.start());
        MoxClockTest::setFakeNow(1000000);
        answerPosts(&r.rig.http);
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(row(3000, 7, QStringLiteral("first")));
        held.hold = true;
        if (upload)
            r.rig.http.holdBodies("POST", kMessages);
        else
            r.rig.http.queue("POST", kMessages, held);
        const FlakeId first = upload ? r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QString(),
                                  QStringLiteral("image"), pngOfSize(8, 8) + QByteArray(16 << 10, 'p'))
                                     : r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("first"));
        const FlakeId next = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("caption"));
        // Its body went out whole; no answer.
        QTRY_COMPARE(r.pending().value(first).state, DisPendingMsg::Sent);
        QCOMPARE(r.pending().value(next).state, DisPendingMsg::Waiting);
        QPointer<QNetworkReply> reply = r.client()->d->sendReplies.value(first).reply;
        QVERIFY(reply);
        if (!upload)
            QTRY_VERIFY(findTimer(reply, "disSendReleaseTimer"));
        QTimer* hold = findTimer(reply, "disSendReleaseTimer");
        if (upload) {
            QVERIFY(!hold);
            QCoreApplication::processEvents();
            QCOMPARE(r.pending().value(next).state, DisPendingMsg::Waiting);
            r.rig.http.releaseBodies();
            QTRY_COMPARE(r.pending().value(next).state, DisPendingMsg::Answered);
            QCOMPARE(nonceOf(posts(r.rig.http)[0]), QByteArray::number(first.value()));
            QCOMPARE(nonceOf(posts(r.rig.http)[1]), QByteArray::number(next.value()));
            return;
        }
        QVERIFY(hold);
        QCOMPARE(hold->interval(), 10000);
        QCOMPARE(posts(r.rig.http).size(), 1);
        MoxClockTest::advance(10000);
        fire(hold);
        QTRY_COMPARE(r.pending().value(next).state, DisPendingMsg::Answered);
        QCOMPARE(posts(r.rig.http).size(), 2);
        // The first still waits for its answer, and takes it.
        QCOMPARE(r.pending().value(first).state, DisPendingMsg::Sent);
        r.rig.http.releaseHeld();
        QTRY_COMPARE(r.pending().value(first).state, DisPendingMsg::Answered);
    }

    // Named by its answer, its message the channel's newest and deleted
    // while the account was away: a newest page of rows asked 10 s after
    // the answer that lists none at or above it retires the copy, recording
    // no delete; an earlier page, or an empty one, proves nothing. From
    // 10 s after its answer the copy offers Cancel.
    void answeredNewestMessageDeletedUnheard_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("after"); // ms from the answer to the page
        QTest::addColumn<bool>("retired");
        const QByteArray older = "[" + row(5000, 8, QStringLiteral("before")) + "]";
        QTest::newRow("rows below it, 10 s on") << older << 10000 << true;
        QTest::newRow("rows below it, at once") << older << 0 << false;
        QTest::newRow("an empty page") << QByteArray("[]") << 10000 << false;
    }

    void answeredNewestMessageDeletedUnheard()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, after);
        QFETCH(bool, retired);
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.route("POST", kMessages, LoopbackHttpServer::json(row(6000, 7, QStringLiteral("hi"))));
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json(page));
        const FlakeId nonce = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.pending().value(nonce).state, DisPendingMsg::Answered);
        QVERIFY(!disPendingMayCancel(r.pending().value(nonce)));
        MoxClockTest::advance(after);
        r.log->entries.clear();
        QSignalSpy pages(r.client(), &DisClient::channelHistoryFetched);
        r.client()->fetchRecentHistoryForChannel(kChannel);
        QTRY_COMPARE(pages.count(), 1);
        QCOMPARE(!r.pending().contains(nonce), retired);
        QCOMPARE(DisDbTest::rows(r.client()->db, "select count(*) from deleted_message"), QStringLiteral("0"));
        // Only a page that retired a copy asks the newest page once more,
        // past the lag it allowed for: a lagging one may have left the
        // message out, and the next lists it after all.
        QTimer* followUp = findTimer(r.session, "historyFollowUpTimer");
        QVERIFY(followUp);
        QCOMPARE(followUp->isActive(), retired);
        if (retired) {
            QVERIFY(r.log->entries.contains(QStringLiteral("4:%1,10").arg(nonce.value())));
            r.rig.http.route("GET", kMessages,
                LoopbackHttpServer::json(
                    "[" + row(6000, 7, QStringLiteral("hi")) + "," + row(5000, 8, QStringLiteral("before")) + "]"));
            MoxClockTest::advance(DisClientImpl::FollowUpAfterMs);
            r.session->historyTimer->stop();
            fire(followUp);
            QTRY_COMPARE(pages.count(), 2);
            QCOMPARE(DisDbTest::rows(r.client()->db, "select count(*) from message where id = 6000 and deleted = 0"),
                QStringLiteral("1"));
            return;
        }
        MoxClockTest::advance(10000 - after);
        QVERIFY(disPendingMayCancel(r.pending().value(nonce)));
        QVERIFY(!disPendingMayResend(r.pending().value(nonce)));
    }

    // A cancelled answered copy keeps its named id: its echo, come late,
    // retires no lost copy of the same text.
    void cancelledAnsweredCopyKeepsItsId()
    {
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        r.rig.http.queue("POST", kMessages, LoopbackHttpServer::json(row(6000, 7, QStringLiteral("ok"))));
        r.rig.http.queue("POST", kMessages, LoopbackHttpServer::json("{}", 504));
        LoopbackHttpServer::Response page = LoopbackHttpServer::json("[]");
        page.hold = true;
        r.rig.http.route("GET", kMessages, page);
        const FlakeId answered = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("ok"));
        QTRY_COMPARE(r.pending().value(answered).state, DisPendingMsg::Answered);
        MoxClockTest::advance(10000);
        QVERIFY(r.client()->cancelPendingMessage(answered));
        const FlakeId lost = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("ok"));
        QTRY_COMPARE(r.pending().value(lost).state, DisPendingMsg::Checking);
        r.log->entries.clear();
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(row(6000, 7, QStringLiteral("ok"))));
        QCOMPARE(settle(r.rig, *r.log, kOwn), QStringList({"msg:6000,10,7", "2:6000,10,7"}));
        QCOMPARE(r.pending().value(lost).state, DisPendingMsg::Checking);
    }

    // An empty page holds the channel for the views; a send's check still
    // asks its newest page through the hold, and ends: two like texts in an
    // empty channel, the first lost unposted, the second stored with its
    // echo before its answer.
    void checkAsksThroughAHold()
    {
        Rig r;
        QVERIFY(r.start(kToken, true));
        MoxClockTest::setFakeNow(1000000);
        // A row stored meanwhile contradicts the empty page: held.
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", term(row(1000, 8, QStringLiteral("before"))));
        QCOMPARE(settle(r.rig, *r.log, kOwn).size(), 2);
        r.rig.http.queue("GET", kMessages, LoopbackHttpServer::json("[]"));
        QSignalSpy pages(r.client(), &DisClient::channelHistoryFetched);
        r.client()->fetchRecentHistoryForChannel(kChannel);
        QTRY_COMPARE(pages.count(), 1);
        QVERIFY(r.session->historyOnHold.contains(kChannel));
        const QByteArray second = row(3001, 7, QStringLiteral("hi"));
        LoopbackHttpServer::Response drop;
        drop.dropConnection = true;
        r.rig.http.queue("POST", kMessages, drop);
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(second);
        answer.hold = true;
        r.rig.http.queue("POST", kMessages, answer);
        r.rig.http.route("GET", kMessages, LoopbackHttpServer::json("[" + second + "]"));
        const FlakeId lost = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        const FlakeId echoed = r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("hi"));
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        QJsonObject echo = QJsonDocument::fromJson(second).object();
        echo.insert(QStringLiteral("nonce"), QString::number(echoed.value()));
        r.rig.gateway.sendDispatch("MESSAGE_CREATE", FakeEtf::Term::fromJson(echo));
        QVERIFY(untilSettled(r.client(),
            [&] { return !r.pending().contains(echoed) && r.pending().value(lost).state == DisPendingMsg::Failed; }));
        QCOMPARE(int(r.pending().value(lost).failKind), int(DisPendingMsg::NoAnswer));
        QVERIFY(r.session->historyOnHold.contains(kChannel));
        r.rig.http.releaseHeld();
    }

    // Quitting: the sends still in their lines leave without the line's
    // holds, one after another as each text is written, in the order typed,
    // and the client tells once each request is written.
    void sendAllNowPostsWhatWaits()
    {
        Rig r;
        QVERIFY(r.start());
        answerPosts(&r.rig.http);
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(row(3000, 7, QStringLiteral("one")));
        held.hold = true;
        r.rig.http.queue("POST", kMessages, held);
        QVector<FlakeId> nonces;
        for (const char* text : {"one", "two", "three"})
            nonces << r.client()->sendMessageAsUser(kOwn, kChannel, QLatin1String(text));
        QTRY_COMPARE(r.rig.http.heldCount(), 1);
        QCOMPARE(r.client()->sendsInLines(), 3);
        QSignalSpy progressed(r.client(), &DisClient::sendsProgressed);
        r.client()->sendAllNow(3000);
        QTRY_COMPARE(r.client()->sendsUnwritten(), 0);
        QTRY_COMPARE(r.client()->sendsInLines(), 0);
        QVERIFY(progressed.count() > 0);
        QTRY_COMPARE(posts(r.rig.http).size(), 3);
        QByteArrayList got;
        for (const LoopbackHttpServer::Request& p : posts(r.rig.http))
            got << nonceOf(p);
        QCOMPARE(got,
            (QByteArrayList{QByteArray::number(nonces[0].value()), QByteArray::number(nonces[1].value()),
                QByteArray::number(nonces[2].value())}));
        r.rig.http.releaseHeld();
    }

    void authorizationWithEmptyToken()
    {
        Rig r;
        QVERIFY(r.start(QString()));
        r.client()->sendMessageAsUser(kOwn, kChannel, QStringLiteral("a"));
        QTRY_COMPARE(posts(r.rig.http).size(), 1);
        r.client()->sendMessageAndImageAsUser(kOwn, kChannel, QStringLiteral("a"), QStringLiteral("c"),
            QByteArray("png"));
        QTRY_COMPARE(posts(r.rig.http).size(), 2);
        QVERIFY(!hasHeader(posts(r.rig.http)[0], "authorization"));
        QVERIFY(hasHeader(posts(r.rig.http)[1], "authorization"));
        QCOMPARE(posts(r.rig.http)[1].header("authorization"), QByteArray());
    }

    void messageEvents_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("d");
        QTest::addColumn<QStringList>("announced");
        QTest::addColumn<QByteArray>("check");
        QTest::addColumn<QString>("rows");

        const QByteArray stored =
            "insert into message (id, channel_id, author_id, type, edited, content) values (1000, 10, 8, 0, 0, 'orig');"
            "insert into message_image_embed values (1000, 'old', NULL, NULL, NULL);"
            "insert into message_file_attachment values (1000, 'f', 'u', 'p', 3);"
            "insert into message_emoji_reaction values (1000, 9, -1, 'x');"
            "insert into message_emoji_reaction_count values (1000, 2, -1, 'x');";
        const QByteArray summary = "select content, deleted, (select group_concat(url) from message_image_embed), "
                                   "(select group_concat(filename) from message_file_attachment), "
                                   "(select group_concat(user_id || '/' || emoji_id) from message_emoji_reaction), "
                                   "(select group_concat(count) from message_emoji_reaction_count) from message";
        const QByteArray unicode =
            R"({"message_id":"1000","channel_id":"10","user_id":"9","emoji":{"id":null,"name":"x"}})";

        QTest::newRow("create with mentions")
            << QByteArray("insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user) "
                          "values (10, 1, -1, 0, 0);")
            << QByteArray("MESSAGE_CREATE") << QByteArray(R"({"id":"1000","channel_id":"10","content":"hi @eve",
                   "author":{"id":"8","username":"bob","discriminator":"0002"},
                   "mentions":[{"id":"9","username":"eve","discriminator":"0003"}]})")
            << QStringList{"msg:1000,10,8", "2:1000,10,8 @1000,9"}
            << QByteArray("select m.content, c.last_message_id, (select group_concat(user_id) from guild_member) "
                          "from message m, guild_channel c")
            << "hi @eve|1000|8";
        QTest::newRow("update of an unknown message without author")
            << QByteArray() << QByteArray("MESSAGE_UPDATE")
            << QByteArray(R"({"id":"1000","channel_id":"10","content":"x"})") << QStringList()
            << QByteArray("select count(*) from message") << "0";
        QTest::newRow("partial update replaces only the embeds")
            << stored << QByteArray("MESSAGE_UPDATE")
            << QByteArray(R"({"id":"1000","channel_id":"10","embeds":[{"type":"image","url":"new"}]})")
            << QStringList{"msg:1000,10,8", "3:1000,10,8"} << summary << "orig|0|new|f|9/-1|2";
        QTest::newRow("delete of an unknown message")
            << QByteArray() << QByteArray("MESSAGE_DELETE") << QByteArray(R"({"id":"1000","channel_id":"10"})")
            << QStringList{"4:1000,10"} << QByteArray("select count(*) from message") << "0";
        QTest::newRow("delete flags the message")
            << stored << QByteArray("MESSAGE_DELETE") << QByteArray(R"({"id":"1000","channel_id":"10"})")
            << QStringList{"4:1000,10"} << summary << "orig|1|old|f|9/-1|2";
        QTest::newRow("ack keeps the mention count")
            << QByteArray("insert into user_channel_read_state values (7, 10, 900, 3);") << QByteArray("MESSAGE_ACK")
            << QByteArray(R"({"channel_id":"10","message_id":"1000"})") << QStringList{"ack:7,10,1000"}
            << QByteArray("select * from user_channel_read_state") << "7|10|1000|3";
        QTest::newRow("unicode reaction add")
            << QByteArray("insert into message (id, channel_id, author_id, type) values (1000, 10, 8, 0);"
                          "insert into message_emoji_reaction_count values (1000, 2, -1, 'x');")
            << QByteArray("MESSAGE_REACTION_ADD") << unicode << QStringList{"msg:1000,10,8", "3:1000,10,8"}
            << QByteArray("select (select group_concat(user_id || '/' || emoji_id) from message_emoji_reaction), "
                          "(select count from message_emoji_reaction_count)")
            << "9/-1|3";
        QTest::newRow("unicode reaction remove")
            << QByteArray("insert into message (id, channel_id, author_id, type) values (1000, 10, 8, 0);"
                          "insert into message_emoji_reaction values (1000, 9, -1, 'x');"
                          "insert into message_emoji_reaction_count values (1000, 3, -1, 'x');")
            << QByteArray("MESSAGE_REACTION_REMOVE") << unicode << QStringList{"msg:1000,10,8", "3:1000,10,8"}
            << QByteArray("select (select count(*) from message_emoji_reaction), "
                          "(select count from message_emoji_reaction_count)")
            << "0|2";
        QTest::newRow("reaction on an unknown message")
            << QByteArray() << QByteArray("MESSAGE_REACTION_ADD") << unicode << QStringList()
            << QByteArray("select message_id, user_id, emoji_id, emoji_name from message_emoji_reaction")
            << "1000|9|-1|x";
    }

    void messageEvents()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, d);
        QFETCH(QStringList, announced);
        QFETCH(QByteArray, check);
        QFETCH(QString, rows);

        Rig r;
        QVERIFY(r.start());
        if (!seed.isEmpty())
            DisDbTest::exec(r.client()->db, seed.constData());
        r.rig.gateway.sendDispatch(event, term(d));
        QCOMPARE(settle(r.rig, *r.log, kOwn), announced);
        QCOMPARE(DisDbTest::rows(r.client()->db, check.constData()), rows);
    }
};

MOX_TEST_GUILESS_MAIN(TestDisMessageFlow)

} // namespace
} // namespace tst_dis_message_flow

#include "tst_dis_message_flow.moc"
