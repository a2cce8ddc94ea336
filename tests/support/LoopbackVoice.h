#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtNetwork/QHostAddress>

class QUdpSocket;
class QWebSocket;
class QWebSocketServer;

// A fake Discord voice server on 127.0.0.1: a websocket server speaking the
// voice protocol's JSON and a UDP media socket speaking its RTP, sealed with
// libsodium independently of the client's code. Scripted and recording:
//
//   LoopbackVoice voice;
//   QVERIFY(voice.listen());
//   ... line->d->endpoint = voice.endpoint(); ... start the line
//   QTRY_VERIFY(voice.messagesWithOp(1).size() == 1);   // select protocol
//   voice.sendRtp(2001, 7, 960, payload);                // in the chosen mode
//   voice.closeClient(4014);
//
// identify is answered with hello (when `helloInterval` is not undefined:
// with it) and ready; the discovery request with the client's address and
// port as seen here; select protocol with the session description carrying
// the mode the client chose and a fixed key. Every datagram the client
// sends after discovery is recorded and opened with that key. Runs on the
// creating thread, whose event loop the test keeps running.
class LoopbackVoice : public QObject {
    Q_OBJECT
public:
    // Mode numbers as the protocol's names: 1 plain, 2 xsalsa20_poly1305,
    // 3 xsalsa20_poly1305_suffix.
    static int modeNumber(const QString& name);

    struct Message {
        QJsonObject json;
        int op() const { return json.value(QStringLiteral("op")).toInt(-1); }
        QJsonValue d() const { return json.value(QStringLiteral("d")); }
        QJsonObject dObject() const { return d().toObject(); }
    };
    // One datagram of the client's after discovery.
    struct Packet {
        QByteArray bytes;
        int mode = 0; // in force when it arrived
        quint8 byte0 = 0;
        quint8 byte1 = 0;
        quint16 sequence = 0;
        quint32 timestamp = 0;
        quint32 ssrc = 0;
        bool opened = false; // payload below is valid
        QByteArray payload;
    };

    // The session key the fake hands out.
    static QByteArray secretKey();
    // The 12-byte RTP header of a voice packet (payload type 120).
    static QByteArray rtpHeader(quint8 byte0, quint16 sequence, quint32 timestamp, quint32 ssrc);
    // A packet as the server sends it. Mode 3 uses `suffixNonce` when given
    // (24 bytes), else random bytes.
    static QByteArray sealRtp(int mode, const QByteArray& key, quint8 byte0, quint16 sequence, quint32 timestamp,
        quint32 ssrc, const QByteArray& payload, const QByteArray& suffixNonce = QByteArray());
    // Opens a client packet; false when it does not open.
    static bool openRtp(int mode, const QByteArray& key, const QByteArray& packet, QByteArray* payload);

    explicit LoopbackVoice(QObject* parent = nullptr);
    ~LoopbackVoice() override;

    bool listen();
    // "127.0.0.1:<websocket port>"
    QString endpoint() const;
    quint16 mediaPort() const;

    // Script.
    QJsonValue helloInterval = 55000; // undefined: hello without "heartbeat_interval"
    bool answerIdentify = true;       // hello and ready
    quint32 ssrc = 4242;
    QStringList modes{QStringLiteral("xsalsa20_poly1305_suffix"), QStringLiteral("xsalsa20_poly1305"),
        QStringLiteral("plain")};
    // Replaces the ready message's "d" when it is an object.
    QJsonObject readyOverride;
    // Replaces "secret_key" of the session description when not undefined.
    QJsonValue secretKeyOverride = QJsonValue(QJsonValue::Undefined);

    // Sending.
    void sendOp(int op, const QJsonValue& d);
    void sendText(const QString& text);
    // The speaking message announcing `ssrc` for `user`.
    void sendSpeaking(quint64 user, quint32 ssrc, bool speaking = true);
    // One voice packet from the media socket in the mode in force; an SSRC
    // not sent before is announced by a speaking message first.
    void sendRtp(quint32 ssrc, quint16 sequence, quint32 timestamp, const QByteArray& payload, quint8 byte0 = 0x80);
    // Raw bytes to the client's media port, from the media socket or from
    // a second socket on another port.
    void sendDatagram(const QByteArray& bytes, bool fromSecondSocket = false);
    void closeClient(int code, const QString& reason = QString());

    // Records.
    QVector<Message> messages() const { return m_messages; }
    QVector<Message> messagesWithOp(int op) const;
    QVector<Packet> packets() const { return m_packets; }
    int discoveryRequests() const { return m_discoveryRequests; }
    quint16 clientMediaPort() const { return m_clientPort; }
    int mode() const { return m_mode; }
    bool clientConnected() const { return m_client != nullptr; }

Q_SIGNALS:
    void messageReceived();
    void packetReceived();
    void clientDisconnected();

private:
    void onNewConnection();
    void onText(const QString& text);
    void onMedia();

    QWebSocketServer* m_server;
    QUdpSocket* m_media;
    QUdpSocket* m_second;
    QWebSocket* m_client = nullptr;
    QVector<Message> m_messages;
    QVector<Packet> m_packets;
    QSet<quint32> m_announced;
    QHostAddress m_clientAddress;
    quint16 m_clientPort = 0;
    int m_discoveryRequests = 0;
    int m_mode = 0;
};
