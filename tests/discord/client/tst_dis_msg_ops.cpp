// Requests on existing messages against a loopback REST API: reaction paths
// that names from other users cannot bend, the header differences between the
// requests, and the read-acknowledgement token chain.
#include "discord/client/DisClientMsgOps.h"
#include "support/LoopbackHttpServer.h"

#include "support/TestMain.h"
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QtTest>

namespace tst_dis_msg_ops {
namespace {

using Req = LoopbackHttpServer::Request;

// Each test function gets its own server and network manager, so request indexes start at 0 and
// queued replies do not leak into the next test.
class TestDisMsgOps : public QObject {
    Q_OBJECT

    LoopbackHttpServer* server = nullptr;
    QNetworkAccessManager* nam = nullptr;

    // Needs the server from init(), as the base URL contains its address. An empty token is passed
    // on as it is, to test what the requests do without one.
    DisRestTarget target(const QString& token = QStringLiteral("tok")) const
    {
        DisRestTarget t;
        t.nam = nam;
        t.token = token;
        t.baseUrl = server->url("/api/v6").toString();
        return t;
    }
    // Waits up to 10 seconds for the request with this zero-based index and returns it. After a
    // timeout value() gives a default request, so the caller's comparison fails instead of reading
    // past the end of the list.
    Req waitOne(int index = 0)
    {
        QElapsedTimer t;
        t.start();
        while (server->requestCount() <= index && t.elapsed() < 10000)
            QTest::qWait(10);
        return server->requests().value(index);
    }

private Q_SLOTS:
    void init()
    {
        server = new LoopbackHttpServer;
        QVERIFY(server->listen());
        nam = new QNetworkAccessManager;
    }
    void cleanup()
    {
        // The manager goes first, so that no request is left open towards a server that is already
        // gone.
        delete nam;
        delete server;
    }

    void reactionPaths_data()
    {
        QTest::addColumn<quint64>("emojiId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("segment");
        // A custom emoji is written as name:id, with the colon encoded as %3A.
        QTest::newRow("custom") << quint64(42) << "blob" << QByteArray("blob%3A42");
        // The null id selects the Unicode form: the UTF-8 bytes of the name, percent-encoded, with
        // no id after them.
        QTest::newRow("unicode") << FlakeId::NullValue << QString::fromUtf8("\xF0\x9F\x98\x80")
                                 << QByteArray("%F0%9F%98%80");
        // Unencoded, the slashes and dots would lead to another path, and the question mark or
        // hash would cut the path off. The dots may stay, as they mean nothing special inside a
        // longer segment.
        QTest::newRow("slash and query stay one segment")
            << quint64(42) << "a/../b?x#y%" << QByteArray("a%2F..%2Fb%3Fx%23y%25%3A42");
    }
    void reactionPaths()
    {
        QFETCH(quint64, emojiId);
        QFETCH(QString, name);
        QFETCH(QByteArray, segment);
        DisMsgOps::addEmojiReaction(target(""), FlakeId(1), FlakeId(2), FlakeId(emojiId), name);
        const Req add = waitOne();
        QCOMPARE(add.method, QByteArray("PUT"));
        QCOMPARE(add.target, "/api/v6/channels/1/messages/2/reactions/" + segment + "/@me");
        // isNull() tells an absent header from one that is present but empty.
        QVERIFY(add.header("authorization").isNull()); // only with a token
        QCOMPARE(add.header("content-type"), QByteArray("application/json"));
        DisMsgOps::deleteEmojiReaction(target(), FlakeId(1), FlakeId(2), FlakeId(emojiId), name);
        const Req del = waitOne(1);
        QCOMPARE(del.method, QByteArray("DELETE"));
        QCOMPARE(del.target, add.target);
        QCOMPARE(del.header("authorization"), QByteArray("tok"));
    }

    void messageRequests()
    {
        DisMsgOps::deleteMessage(target(""), FlakeId(1), FlakeId(2));
        DisMsgOps::editMessage(target(), FlakeId(1), FlakeId(2), "new");
        DisMsgOps::addPinnedMessage(target(), FlakeId(1), FlakeId(2));
        DisMsgOps::removePinnedMessage(target(), FlakeId(1), FlakeId(2));
        DisMsgOps::sendGuildReadAck(target(""), FlakeId(7));
        // Index 4 means all five requests have arrived. They may use parallel connections and come
        // in any order, so they are looked up by method and path below, not by index.
        waitOne(4);
        QTest::qWait(20);
        QMap<QByteArray, Req> by;
        for (const Req& r : server->requests())
            by.insert(r.method + ' ' + r.path, r);
        const Req del = by.value("DELETE /api/v6/channels/1/messages/2");
        // Unlike the reaction request, a delete sends the authorization header even when the token
        // is empty.
        QVERIFY(!del.header("authorization").isNull());
        QVERIFY(del.header("content-type").isNull());
        QCOMPARE(by.value("PATCH /api/v6/channels/1/messages/2").body, QByteArray("{\"content\":\"new\"}"));
        const Req pin = by.value("PUT /api/v6/channels/1/pins/2");
        QCOMPARE(pin.body, QByteArray());
        // A pin has no body but is still labelled as JSON.
        QCOMPARE(pin.header("content-type"), QByteArray("application/json"));
        QVERIFY(by.contains("DELETE /api/v6/channels/1/pins/2"));
        const Req ack = by.value("POST /api/v6/guilds/7/ack");
        // The empty POST states its length of 0 explicitly.
        QCOMPARE(ack.header("content-length"), QByteArray("0"));
        QVERIFY(!ack.header("authorization").isNull());
        QCOMPARE(ack.body, QByteArray());
    }

    // The chain's state lives in the caller's token, pending and heldUntil, which the function
    // changes through pointers. The five queued replies are used up in order, one for each send
    // that goes through.
    void readAckTokenChain()
    {
        const QByteArray path = "/api/v6/channels/1/messages/2/ack";
        server->queue("POST", path, [] {
            auto r = LoopbackHttpServer::json("{\"token\":\"abcdefgh\"}");
            // Keeps the first request open long enough for the second send() to meet it in flight.
            r.delayMs = 150;
            return r;
        }());
        server->queue("POST", path, LoopbackHttpServer::json("{}")); // no token
        server->queue("POST", path, LoopbackHttpServer::json("{\"token\":\"second\"}"));
        server->queue("POST", path, LoopbackHttpServer::Response::withStatus(500, "{\"message\":\"no\"}"));
        server->queue("POST", path, LoopbackHttpServer::Response::withStatus(401, "{\"message\":\"no\"}"));
        QObject session;
        bool disconnected = false;
        QString token;
        quint32 pending = DisMsgOps::ReadAckIdle;
        qint64 heldUntil = 0;
        QList<QPair<FlakeId, FlakeId>> handedBack;
        auto send = [&] {
            return DisMsgOps::trySendMessageReadAck(
                &session, target(), &token, &pending, &heldUntil, FlakeId(1), FlakeId(2), [&] { return disconnected; },
                [&](FlakeId channel, FlakeId message) {
                    handedBack.append({channel, message});
                });
        };

        QVERIFY(send());
        QVERIFY(!send()); // one in flight at a time
        // Without a token the body is this fixed text, with a space after the colon; with one it
        // is compact JSON.
        QCOMPARE(waitOne(0).body, QByteArray("{\"token\": null}"));
        QCOMPARE(waitOne(0).header("content-type"), QByteArray("application/json"));
        QTRY_COMPARE(pending, quint32(DisMsgOps::ReadAckIdle));
        QCOMPARE(token, QString("abcdefgh"));
        // The refused send left no request behind.
        QCOMPARE(server->requestCount(), 1);

        QVERIFY(send());
        QCOMPARE(waitOne(1).body, QByteArray("{\"token\":\"abcdefgh\"}"));
        // A reply without a token does not block: the next starts over.
        QTRY_COMPARE(pending, quint32(DisMsgOps::ReadAckIdle));
        // The old token is dropped, not kept for another try.
        QVERIFY(token.isEmpty());
        QVERIFY(send());
        QCOMPARE(waitOne(2).body, QByteArray("{\"token\": null}"));
        QTRY_COMPARE(token, QString("second"));

        // A failed reply lets the next one go and hands the failed one back.
        QVERIFY(send());
        QTRY_COMPARE(handedBack.size(), 1);
        QCOMPARE(handedBack[0], qMakePair(FlakeId(1), FlakeId(2)));
        QCOMPARE(pending, quint32(DisMsgOps::ReadAckIdle));
        // This failure sets no waiting time, so the next send may follow at once.
        QCOMPARE(heldUntil, qint64(0));
        // A 500 leaves the token valid; the next request sends it again.
        QCOMPARE(token, QString("second"));

        // A refused token blocks until the session has been Disconnected.
        QVERIFY(send());
        QCOMPARE(waitOne(4).body, QByteArray("{\"token\":\"second\"}"));
        QTRY_COMPARE(pending, quint32(DisMsgOps::ReadAckBlocked));
        QVERIFY(!send());
        // Five requests went out, with indexes 0 to 4, so the blocked call sent nothing.
        QCOMPARE(server->requestCount(), 5);
        disconnected = true;
        // What the session does on Disconnected.
        token.clear();
        // Leaving the blocked state is the caller's job: the test resets token and state itself
        // before sending again.
        pending = DisMsgOps::ReadAckIdle;
        QVERIFY(send());
        QCOMPARE(waitOne(5).body, QByteArray("{\"token\": null}"));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisMsgOps)

} // namespace
} // namespace tst_dis_msg_ops

#include "tst_dis_msg_ops.moc"
