// The loopback HTTP server that request tests are built on: what it records
// and how it answers must hold, or every test above it misleads.
#include "support/LoopbackHttpServer.h"

#include "support/TestMain.h"
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

namespace tst_requestpool_loopback {
namespace {

// The first test drives the server through QNetworkAccessManager, the second through a bare
// socket, where the exact bytes and their order can be seen.
class TestLoopbackHttpServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsAndAnswersFromScript()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("POST", "/api/send", LoopbackHttpServer::json(R"({"ok":true})"));
        // A queued answer goes out once and ahead of the route for the same method and path: the
        // first post gets 429, the later ones fall back to the route's 200.
        server.queue("POST", "/api/send", LoopbackHttpServer::Response::withStatus(429, "slow down"));
        // Answers any request that has neither a route nor a queued answer, such as the DELETE
        // below.
        server.setFallback([](const LoopbackHttpServer::Request& r) {
            return LoopbackHttpServer::bytes("fallback " + r.method, "text/plain", 202);
        });
        QNetworkAccessManager nam;
        // Posts, waits for the answer and returns status and body. It stops with qFatal because
        // QVERIFY returns without a value, which a lambda returning a pair cannot do.
        auto post = [&](const QByteArray& body) {
            QNetworkRequest req(server.url("/api/send?channel=C1&text=a%20b"));
            req.setRawHeader("Authorization", "Bearer xyz");
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            QNetworkReply* reply = nam.post(req, body);
            QSignalSpy done(reply, &QNetworkReply::finished);
            if (!done.wait(10000))
                qFatal("no answer");
            reply->deleteLater();
            return qMakePair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
        };
        QCOMPARE(post("one"), qMakePair(429, QByteArray("slow down")));
        QCOMPARE(post("two"), qMakePair(200, QByteArray(R"({"ok":true})")));
        QCOMPARE(post("three").first, 200);

        QNetworkReply* other = nam.deleteResource(QNetworkRequest(server.url("/unscripted")));
        QSignalSpy done(other, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 202);
        QCOMPARE(other->readAll(), QByteArray("fallback DELETE"));
        delete other;

        // Counting goes by path without the query, so the three posts match and the DELETE does
        // not.
        QCOMPARE(server.requestCount("/api/send"), 3);
        const LoopbackHttpServer::Request first = server.requests().at(0);
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.path, QByteArray("/api/send"));
        // The target keeps the query as it was sent, while queryItem decodes it: a%20b becomes "a
        // b".
        QCOMPARE(first.target, QByteArray("/api/send?channel=C1&text=a%20b"));
        QCOMPARE(first.queryItem("text"), QString("a b"));
        QVERIFY(first.queryItem("absent").isNull());
        // Sent as Authorization and looked up in lower case.
        QCOMPARE(first.header("authorization"), QByteArray("Bearer xyz"));
        QCOMPARE(first.body, QByteArray("one"));
        QCOMPARE(server.requests().at(2).body, QByteArray("three"));
    }

    // Raw bytes: pipelined requests, a chunked request body, the default 404,
    // a delayed answer that keeps its place, and a chunked answer.
    void parsesRawHttp()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        LoopbackHttpServer::Response delayed = LoopbackHttpServer::bytes("first", "text/plain");
        // The delay leaves time for the two later requests to be answered too early, if the server
        // did not keep the order.
        delayed.delayMs = 50;
        server.route("GET", "/slow", delayed);
        LoopbackHttpServer::Response chunked = LoopbackHttpServer::bytes("0123456789", "text/plain");
        // Ten bytes in chunks of 4 go out as 4, 4 and 2, followed by the closing zero chunk.
        chunked.chunkSize = 4;
        chunked.closeAfter = true;
        server.route("PUT", "/up", chunked);

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(5000));
        // Written in one go, so the requests wait on the same connection. The body arrives as 5 +
        // 6 bytes; the chunk extension and the trailer must not end up in it.
        socket.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                     "PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
        QByteArray received;
        // Each try first appends what has arrived and then tests for the end: the connection
        // closed, or the final zero chunk received.
        QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll(),
                                     socket.state() == QAbstractSocket::UnconnectedState
                                         || received.endsWith("0\r\n\r\n")),
            10000);
        const int slow = received.indexOf("first");
        const int missing = received.indexOf("HTTP/1.1 404 Not Found");
        const int up = received.indexOf("Transfer-Encoding: chunked");
        // indexOf gives -1 for a missing text, which this chain of comparisons rejects along with
        // a wrong order.
        QVERIFY2(slow > 0 && missing > slow && up > missing, received.constData());
        QVERIFY(received.contains("4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n"));
        QVERIFY(received.contains("Connection: close"));

        QCOMPARE(server.requestCount(), 3);
        QCOMPARE(server.requests().at(2).body, QByteArray("hello world"));
        QCOMPARE(server.requests().at(2).method, QByteArray("PUT"));
        // Index 0 is the first connection: the second request did not need a new one.
        QCOMPARE(server.requests().at(1).connectionIndex, 0);
        // closeAfter makes the server end the connection once the last answer is out.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
    }
};

MOX_TEST_MAIN(TestLoopbackHttpServer)

} // namespace
} // namespace tst_requestpool_loopback

#include "tst_requestpool_loopback.moc"
