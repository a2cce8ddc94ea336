#pragma once

#include <functional>
#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QTcpServer>

class QTcpSocket;

// A plain HTTP/1.1 server on 127.0.0.1 for tests. It records every request and
// answers from a script. It runs on the thread that created it (normally the
// test's main thread), so the code under test must leave that thread's event
// loop running (QTRY_*, QSignalSpy::wait) while it waits for answers.
//
//   LoopbackHttpServer server;
//   QVERIFY(server.listen());
//   server.route("GET", "/api/v6/users/@me", LoopbackHttpServer::json(R"({"id":"1"})"));
//   server.queue("POST", "/api/messages", LoopbackHttpServer::Response::withStatus(429));  // once, then the route
//   server.queue("GET", "/a.png", hold);   // with Response::hold: answered at releaseHeld()
//   server.setFallback([](const LoopbackHttpServer::Request& r) { ...; return LoopbackHttpServer::Response(); });
//   QUrl base = server.url("/api/v6");
//   ... run the code under test ...
//   QTRY_COMPARE(server.requestCount("/api/v6/users/@me"), 1);
//   QCOMPARE(server.requests().last().header("authorization"), QByteArray("token"));
//
// Matching: a request's method and path (without the query) pick the answer.
// One-shot answers given with queue() go first, in order; then the fixed answer
// of route(); then the fallback; else 404 with an empty body. Method "*"
// matches every method. Connections are kept alive (HTTP/1.1) unless an answer
// asks to close. Request bodies with Content-Length or chunked transfer coding
// are read whole before answering. Any "Upgrade" request (such as h2c) is
// answered as plain HTTP/1.1, except a websocket upgrade when an upgrade
// handler is set.
//
// TLS: call useTls() before listen() and every connection is a server-side
// QSslSocket presenting that certificate (see support/TestCerts.h); url()
// then gives https. Script and record work the same; a connection whose
// handshake fails records nothing.
class LoopbackHttpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path plus query (an absolute-form target, as a proxy gets it, without its origin)
        QByteArray host;   // the absolute-form target's host[:port], else the "Host" header
        QByteArray path;   // target without the query
        QByteArray query;  // after '?', without it
        // In arrival order; names as sent. header() looks names up case-insensitively.
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int connectionIndex = 0; // which accepted connection carried it (0-based)

        QByteArray header(const QByteArray& name) const;
        // The value of one query item (percent-decoded), or a null string.
        QString queryItem(const QString& name) const;

        // The parts of a multipart body (boundary from "content-type"), in
        // order; empty when the body is not multipart.
        struct Part {
            QList<QPair<QByteArray, QByteArray>> headers;
            QByteArray body;
            QByteArray header(const QByteArray& name) const;
        };
        QVector<Part> multipartParts() const;
    };

    struct Response {
        int status = 200;
        QByteArray reason; // empty: the usual phrase for the status
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Content-Length is added unless `headers` has one; chunked sends the
        // body in chunks of this size instead (0: not chunked).
        int chunkSize = 0;
        int delayMs = 0;             // answer after this delay
        bool closeAfter = false;     // "Connection: close", then close the socket
        bool dropConnection = false; // close the socket without answering
        bool stall = false;          // never answer; the connection stays open
        bool hold = false;           // kept back until releaseHeld(); the connection waits
        // The head at once, then the body a byte at a time this many ms apart
        // (0: all at once); not with chunkSize.
        int trickleMs = 0;

        Response& header(const QByteArray& name, const QByteArray& value)
        {
            headers.append({name, value});
            return *this;
        }
        static Response withStatus(int status, const QByteArray& body = QByteArray());
    };

    using Handler = std::function<Response(const Request&)>;
    // Takes over a connection whose request head asks for a websocket
    // upgrade; the head is still unread on the socket, which is no longer
    // the server's.
    using UpgradeHandler = std::function<void(QTcpSocket*)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 at `port` (0: any free port).
    bool listen(quint16 port = 0);
    void useTls(const QSslCertificate& certificate, const QSslKey& key);
    bool isTls() const { return !m_tlsCertificate.isNull(); }
    quint16 port() const { return serverPort(); }
    // "http://127.0.0.1:<port>" (https with TLS) plus `path` (which should start with '/').
    QUrl url(const QString& path = QString()) const;

    void route(const QByteArray& method, const QByteArray& path, const Response& response);
    void queue(const QByteArray& method, const QByteArray& path, const Response& response);
    void setFallback(Handler handler);
    void setUpgradeHandler(UpgradeHandler handler) { m_upgradeHandler = std::move(handler); }
    void clearScript();

    QVector<Request> requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    int requestCount(const QByteArray& path) const;
    // Requests with this method and path.
    int requestCount(const QByteArray& method, const QByteArray& path) const;
    // Those requests themselves, in arrival order; any path when it is empty.
    QVector<Request> requests(const QByteArray& method, const QByteArray& path) const;
    void clearRequests() { m_requests.clear(); }
    // Answers kept back (Response::hold), and sending them, in arrival order:
    // the first `count` of them, or all.
    int heldCount() const { return m_held.size(); }
    void releaseHeld(int count = -1);
    // Once the head of a request for `method` and `path` is in, its body is
    // read no further (the client's upload stalls with part of it sent)
    // until releaseBodies(); nothing of it is recorded meanwhile.
    void holdBodies(const QByteArray& method, const QByteArray& path);
    // Requests whose body is held now.
    int heldBodyCount() const;
    void releaseBodies();
    int connectionCount() const { return m_connectionCount; }
    // Cuts every open connection, as a server that goes away does.
    void dropConnections();

    // Body helpers.
    static Response json(const QByteArray& body, int status = 200);
    static Response bytes(const QByteArray& body, const QByteArray& contentType, int status = 200);

Q_SIGNALS:
    void requestReceived(const LoopbackHttpServer::Request& request);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection* c);
    bool parseOne(Connection* c);
    Response answerFor(const Request& request);
    void send(QTcpSocket* socket, const Response& response);

    QHash<QByteArray, Response> m_routes;        // key: method + ' ' + path
    QHash<QByteArray, QList<Response>> m_queued; // same keys
    Handler m_fallback;
    UpgradeHandler m_upgradeHandler;
    QVector<Request> m_requests;
    QList<QPair<Connection*, Response>> m_held;
    QSet<QByteArray> m_bodyHolds; // method + ' ' + path
    QList<Connection*> m_connections;
    int m_connectionCount = 0;
    QSslCertificate m_tlsCertificate;
    QSslKey m_tlsKey;
};
