#pragma once

#include "FakeEtf.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtWebSockets/QWebSocketServer>

class QWebSocket;

// A fake Discord gateway: a websocket server on 127.0.0.1 that speaks ETF over
// one zlib stream per connection, the way the real gateway does. Each payload
// is deflated with a sync flush and sent as one binary message. It records
// every connection and every frame the client sent (decoded), and is scripted:
//
//   LoopbackGateway gw;
//   QVERIFY(gw.listen());
//   gw.helloIntervalMs = 100;        // HELLO on connect (0: none)
//   ... client connects; QTRY_VERIFY(gw.framesWithOp(2).size() == 1);
//   gw.sendDispatch("READY", FakeEtf::Term::fromJson(...));  // "s" counts up
//   gw.closeClient(4004, "Authentication failed");
//
// It runs on the thread that created it; the test must keep that thread's
// event loop running (QTRY_*, QSignalSpy::wait) while the client talks to it.
class LoopbackGateway : public QObject {
    Q_OBJECT
public:
    struct Connection {
        QWebSocket* socket = nullptr;
        QString path;
        QString query;
        QString origin;
        bool open = true;
        bool closedByServer = false;
        bool closing = false;     // its close handshake has begun
        QString token;            // of its IDENTIFY or RESUME
        void* deflater = nullptr; // z_stream
    };
    struct ClientFrame {
        int connection = 0;
        QJsonObject json; // the decoded frame
        int op() const { return json.value(QStringLiteral("op")).toInt(-1); }
        QJsonObject d() const { return json.value(QStringLiteral("d")).toObject(); }
    };

    explicit LoopbackGateway(QObject* parent = nullptr);
    ~LoopbackGateway() override;

    bool listen(quint16 port = 0);
    // Refuses new connections until listen() again (same port); open ones stay.
    void stopListening();
    quint16 port() const;
    // "ws://127.0.0.1:<port>"
    QString url() const;

    // Script.
    int helloIntervalMs = 41250; // sent on every connect; 0 sends no HELLO
    bool ackHeartbeats = true;   // answer op 1 with op 11
    // Answer op 6 with RESUMED; like the service, a RESUME for a token whose
    // client last closed with a close frame of 1000 or 1001 is refused with
    // op 9 (not resumable) instead.
    bool answerResume = true;
    // When set, every IDENTIFY is answered with READY carrying this "d".
    bool readyOnIdentify = false;
    FakeEtf::Term readyData;

    // Sending goes to the newest open connection, or to connection `index`
    // (0-based, in accept order) after useConnection(index); -1 restores.
    void useConnection(int index) { m_target = index; }
    void sendTerm(const FakeEtf::Term& frame);
    void sendRawEtf(const QByteArray& etf);
    void sendHello(int intervalMs);
    void sendOp(int op, const FakeEtf::Term& d = FakeEtf::Term::nil());
    // A dispatch with the next sequence number (or `seq` when >= 0).
    void sendDispatch(const QByteArray& name, const FakeEtf::Term& d, qint64 seq = -1);
    // One payload deflated once and sent as two websocket messages.
    void sendSplit(const QByteArray& etf);
    // Bytes that break the zlib stream.
    void sendCorrupt();
    // `inflatedBytes` of zeros, compressed, as one message.
    void sendBomb(quint64 inflatedBytes);
    // A dispatch named `name` with the next sequence number whose "d" is a
    // binary of `padBytes` zeros (below 4 GiB), compressed, as one message.
    void sendOversizedDispatch(const QByteArray& name, quint64 padBytes);
    void closeClient(int code, const QString& reason);
    // Drops the TCP connection without a close frame.
    void dropClient();

    // Records.
    QVector<Connection> connections() const { return m_connections; }
    int connectionCount() const { return m_connections.size(); }
    int openConnectionCount() const;
    QVector<ClientFrame> frames() const { return m_frames; }
    QVector<ClientFrame> framesWithOp(int op) const;
    qint64 lastSeq() const { return m_seq; }
    // The client ended its gateway session for `token` with a close frame of
    // 1000 or 1001, and has not identified since.
    bool sessionEndedByClient(const QString& token) const { return m_endedTokens.contains(token); }
    void clearFrames() { m_frames.clear(); }

Q_SIGNALS:
    void clientConnected();
    void frameReceived(const LoopbackGateway::ClientFrame& frame);

private:
    void onNewConnection();
    void onBinary(int index, const QByteArray& message);
    bool holdResume(int index, const QByteArray& message, const QString& token);
    void releaseHeldResumes();
    void sendPayload(const QByteArray& etf, bool split);
    Connection* current();
    QByteArray deflateChunk(Connection* c, const char* data, qint64 size, int flush);
    // `head`, `zeros` zero bytes and `tail` as one payload in one message.
    void sendAroundZeros(const QByteArray& head, quint64 zeros, const QByteArray& tail);

    QWebSocketServer* m_server;
    QVector<Connection> m_connections;
    QVector<ClientFrame> m_frames;
    QSet<QString> m_endedTokens;
    // RESUMEs that arrived before the same token's older connection closed.
    QVector<QPair<int, QByteArray>> m_heldResumes;
    bool m_holdingOff = false;
    qint64 m_seq = 0;
    quint16 m_port = 0;
    int m_target = -1;
};

Q_DECLARE_METATYPE(LoopbackGateway::ClientFrame)
