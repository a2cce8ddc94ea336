// The HTTP fake hands a websocket upgrade over with its handshake unread,
// while plain requests on the same port keep their scripted answers.
#include "support/LoopbackHttpServer.h"

#include "support/TestMain.h"
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

namespace tst_loopback_upgrade {
namespace {

// Runs the server and its clients in one thread, so each wait is a QTRY macro that keeps the event
// loop turning; a blocking wait would stop both ends.
class TestLoopbackUpgrade : public QObject {
    Q_OBJECT
private slots:
    void upgradeReachesTheHandlerAndPlainRequestsStillWork()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/plain", LoopbackHttpServer::json(R"({"plain":true})"));
        QWebSocketServer ws(QStringLiteral("t"), QWebSocketServer::NonSecureMode);
        QByteArray peeked;
        server.setUpgradeHandler([&](QTcpSocket* socket) {
            // peek leaves the bytes in the socket. QWebSocketServer reads the handshake from it
            // itself, so a read here would take the request away and the connection would never be
            // made.
            peeked = socket->peek(4096);
            ws.handleConnection(socket);
        });

        QWebSocket client;
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket?x=1").arg(server.port())));
        QTRY_VERIFY(ws.hasPendingConnections());
        QWebSocket* peer = ws.nextPendingConnection();
        QVERIFY(peeked.startsWith("GET /socket?x=1 HTTP/1.1\r\n"));
        QVERIFY(peeked.toLower().contains("upgrade: websocket"));
        // The server side can be ready before the client has processed the handshake's answer, so
        // the client's state is waited for separately.
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        // The spy is attached before the message is sent, so it cannot miss it.
        QSignalSpy got(&client, &QWebSocket::textMessageReceived);
        peer->sendTextMessage(QStringLiteral("hi"));
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(server.requestCount(), 0); // not an HTTP request of the server's

        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/plain"))));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->readAll(), QByteArray(R"({"plain":true})"));
        delete reply;
        // Deleted while ws, which created it, still exists.
        delete peer;
    }

    void stalledAnswerNeverComes()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        LoopbackHttpServer::Response stall;
        stall.stall = true;
        server.queue("GET", "/slow", stall);
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/slow"))));
        // Waits until the server has counted the request; without this, an unfinished reply could
        // just mean that the request had not arrived yet.
        QTRY_COMPARE(server.requestCount("/slow"), 1);
        // One more round of events, so that an answer sent by mistake could reach the reply before
        // the check.
        QCoreApplication::processEvents();
        QVERIFY(!reply->isFinished());
        // The reply would stay open forever, so the client ends it.
        reply->abort();
        delete reply;
    }
};

MOX_TEST_GUILESS_MAIN(TestLoopbackUpgrade)

} // namespace
} // namespace tst_loopback_upgrade

#include "tst_loopback_upgrade.moc"
