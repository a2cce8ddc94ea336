/*
 * Plays the server side of a voice session over two channels that share state: a websocket for
 * JSON messages and a UDP socket for media. onText records each message and answers ops 0 and 1,
 * and op 1 sets m_mode, which sendRtp seals with and onMedia opens with. onMedia learns the
 * client's address from the discovery request, and sendDatagram needs that address. So listen
 * comes first, and discovery and the mode choice must both be through before sendRtp can reach the
 * client with a packet it can open.
 */
#include "LoopbackVoice.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QUdpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <sodium.h>

namespace {

// Reads four bytes, most significant first: 00 00 10 92 gives 4242. The caller must make sure that
// at + 4 lies within the array. The uchar cast keeps bytes from 0x80 up from being sign-extended
// over the higher bits.
quint32 be32(const QByteArray& b, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | uchar(b[at + i]);
    return v;
}

// The pointer borrows the array's storage, so it holds only while b is alive and unchanged.
const auto* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

}

// The match is exact. An unknown or empty name gives 0, a mode in which openRtp refuses every
// packet.
int LoopbackVoice::modeNumber(const QString& name)
{
    if (name == QLatin1String("plain"))
        return 1;
    if (name == QLatin1String("xsalsa20_poly1305"))
        return 2;
    if (name == QLatin1String("xsalsa20_poly1305_suffix"))
        return 3;
    return 0;
}

// Computed afresh with the same result on each call, so sealing, opening and the op 4 message
// agree without a stored key. The bytes run from 0xA0 in steps of 3 up to 0xFD, so none wraps.
QByteArray LoopbackVoice::secretKey()
{
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(0xA0 + i * 3);
    return key;
}

QByteArray LoopbackVoice::rtpHeader(quint8 byte0, quint16 sequence, quint32 timestamp, quint32 ssrc)
{
    QByteArray h(12, '\0');
    h[0] = char(byte0);
    h[1] = char(0x78);
    // Multi-byte fields go out high byte first; sequence 0x0102 becomes 01 02.
    h[2] = char(sequence >> 8);
    h[3] = char(sequence);
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = char(timestamp >> (24 - 8 * i));
        h[8 + i] = char(ssrc >> (24 - 8 * i));
    }
    return h;
}

// The header stays readable in front in all modes. A 3-byte payload makes 15 bytes in mode 1, 12 +
// 16 + 3 = 31 in mode 2, and 55 in mode 3 with its 24-byte nonce at the end.
QByteArray LoopbackVoice::sealRtp(int mode, const QByteArray& key, quint8 byte0, quint16 sequence, quint32 timestamp,
    quint32 ssrc, const QByteArray& payload, const QByteArray& suffixNonce)
{
    const QByteArray h = rtpHeader(byte0, sequence, timestamp, ssrc);
    if (mode == 1)
        return h + payload;
    QByteArray nonce(crypto_secretbox_NONCEBYTES, '\0');
    if (mode == 2) {
        // The header fills the first half of the nonce and zeros the rest, so the receiver can
        // rebuild it from the packet and nothing extra is sent.
        nonce.replace(0, 12, h);
    } else if (suffixNonce.size() == int(crypto_secretbox_NONCEBYTES)) {
        nonce = suffixNonce;
    } else {
        randombytes_buf(nonce.data(), size_t(nonce.size()));
    }
    // The easy form writes the authentication tag in front of the ciphertext, so the buffer must
    // be that much longer than the payload.
    QByteArray box(payload.size() + int(crypto_secretbox_MACBYTES), '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()), bytes(payload), quint64(payload.size()),
        bytes(nonce), bytes(key));
    return mode == 3 ? h + box + nonce : h + box;
}

// The inverse of sealRtp. *payload is written only on success, so a caller's value survives a
// failed open.
bool LoopbackVoice::openRtp(int mode, const QByteArray& key, const QByteArray& packet, QByteArray* payload)
{
    if (packet.size() < 12)
        return false;
    if (mode == 1) {
        *payload = packet.mid(12);
        return true;
    }
    QByteArray nonce(crypto_secretbox_NONCEBYTES, '\0');
    QByteArray box;
    if (mode == 2) {
        nonce.replace(0, 12, packet.left(12));
        box = packet.mid(12);
    } else if (mode == 3 && packet.size() >= 12 + 24) {
        // The 36 is header plus nonce: a 55-byte packet leaves a 19-byte box, which opens to 3
        // bytes.
        nonce = packet.right(24);
        box = packet.mid(12, packet.size() - 36);
    } else {
        // Reached in mode 0, before a known mode was chosen, and for a mode 3 packet too short to
        // hold its nonce.
        return false;
    }
    // Without this check the output size below could turn negative. A box of just the tag passes
    // and opens to an empty payload.
    if (box.size() < int(crypto_secretbox_MACBYTES))
        return false;
    QByteArray out(box.size() - int(crypto_secretbox_MACBYTES), '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), bytes(box), quint64(box.size()),
            bytes(nonce), bytes(key))
        != 0)
        return false;
    *payload = out;
    return true;
}

LoopbackVoice::LoopbackVoice(QObject* parent)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("fake-voice"), QWebSocketServer::NonSecureMode, this)),
      m_media(new QUdpSocket(this)),
      m_second(new QUdpSocket(this))
{
    // A repeated call returns 1, not an error, so several instances can exist in one process.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    connect(m_server, &QWebSocketServer::newConnection, this, &LoopbackVoice::onNewConnection);
    connect(m_media, &QUdpSocket::readyRead, this, &LoopbackVoice::onMedia);
}

LoopbackVoice::~LoopbackVoice()
{
    m_server->close();
    if (m_client) {
        // Cut the connections first: abort can emit disconnected, and its handler would clear
        // m_client and signal from an object being destroyed.
        m_client->disconnect(this);
        m_client->abort();
        delete m_client;
    }
}

// No port is given, so the system picks free ones; endpoint and mediaPort are meaningful only
// after this returns true.
bool LoopbackVoice::listen()
{
    if (!m_server->listen(QHostAddress::LocalHost)) {
        qWarning("fake voice server: %s", qPrintable(m_server->errorString()));
        return false;
    }
    for (QUdpSocket* s : {m_media, m_second}) {
        if (!s->bind(QHostAddress(QHostAddress::LocalHost))) {
            qWarning("fake voice server: %s", qPrintable(s->errorString()));
            return false;
        }
    }
    return true;
}

QString LoopbackVoice::endpoint() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort());
}

quint16 LoopbackVoice::mediaPort() const
{
    return m_media->localPort();
}

// A message without a numeric op counts as -1, so asking for -1 yields those, including text that
// was not a JSON object.
QVector<LoopbackVoice::Message> LoopbackVoice::messagesWithOp(int op) const
{
    QVector<Message> out;
    for (const Message& m : m_messages) {
        if (m.op() == op)
            out.append(m);
    }
    return out;
}

void LoopbackVoice::sendOp(int op, const QJsonValue& d)
{
    sendText(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("d"), d}})
                                   .toJson(QJsonDocument::Compact)));
}

// Sent as is, so malformed JSON can be tested too. Without a client the text is dropped silently.
void LoopbackVoice::sendText(const QString& text)
{
    if (m_client)
        m_client->sendTextMessage(text);
}

void LoopbackVoice::sendSpeaking(quint64 user, quint32 speakerSsrc, bool speaking)
{
    // The user id travels as a string because a JSON number held as a double cannot represent
    // every 64-bit value.
    sendOp(5,
        QJsonObject{{QStringLiteral("user_id"), QString::number(user)}, {QStringLiteral("ssrc"), qint64(speakerSsrc)},
            {QStringLiteral("speaking"), speaking}});
}

void LoopbackVoice::sendRtp(quint32 speakerSsrc, quint16 sequence, quint32 timestamp, const QByteArray& payload,
    quint8 byte0)
{
    // The announcement goes over the websocket and the packet over UDP, so their order of arrival
    // is not guaranteed. SSRC 2001 is announced for user 3001.
    if (!m_announced.contains(speakerSsrc)) {
        m_announced.insert(speakerSsrc);
        sendSpeaking(1000 + speakerSsrc, speakerSsrc);
    }
    sendDatagram(sealRtp(m_mode, secretKey(), byte0, sequence, timestamp, speakerSsrc, payload));
}

void LoopbackVoice::sendDatagram(const QByteArray& datagram, bool fromSecondSocket)
{
    (fromSecondSocket ? m_second : m_media)->writeDatagram(datagram, m_clientAddress, m_clientPort);
}

// The cast lets through application codes such as 4014 that the enum does not name.
void LoopbackVoice::closeClient(int code, const QString& reason)
{
    if (m_client)
        m_client->close(QWebSocketProtocol::CloseCode(code), reason);
}

void LoopbackVoice::onNewConnection()
{
    while (QWebSocket* s = m_server->nextPendingConnection()) {
        if (m_client) {
            // One client at a time; a second is a fault of the client's.
            s->close(QWebSocketProtocol::CloseCodePolicyViolated);
            // The refused socket was never connected to onText, so nothing it sends is recorded
            // and the current client is undisturbed.
            s->deleteLater();
            continue;
        }
        m_client = s;
        connect(s, &QWebSocket::textMessageReceived, this, &LoopbackVoice::onText);
        // Clearing m_client makes room for the next connection. The socket is still emitting its
        // signal here, hence deleteLater rather than delete.
        connect(s, &QWebSocket::disconnected, this, [this, s] {
            if (m_client == s)
                m_client = nullptr;
            s->deleteLater();
            Q_EMIT clientDisconnected();
        });
    }
}

// The message is recorded before it is answered, and messageReceived follows the answers. Text
// that does not parse becomes an empty object, which is recorded but gets no reply.
void LoopbackVoice::onText(const QString& text)
{
    Message m;
    m.json = QJsonDocument::fromJson(text.toUtf8()).object();
    m_messages.append(m);
    if (m.op() == 0 && answerIdentify) {
        QJsonObject hello;
        // An undefined interval leaves the key out, while a null one is sent as null.
        if (!helloInterval.isUndefined())
            hello.insert(QStringLiteral("heartbeat_interval"), helloInterval);
        sendOp(8, hello);
        QJsonObject ready{{QStringLiteral("ssrc"), qint64(ssrc)}, {QStringLiteral("port"), int(mediaPort())},
            {QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("modes"), QJsonArray::fromStringList(modes)}};
        sendOp(2, readyOverride.isEmpty() ? ready : readyOverride);
    } else if (m.op() == 1) {
        const QString chosen =
            m.dObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("mode")).toString();
        // Set before the reply goes out, so packets the client sends on receiving it are opened in
        // the new mode. A missing mode reads as an empty string and gives 0.
        m_mode = modeNumber(chosen);
        QJsonArray key;
        // The key is sent as numbers from 0 to 255; without the uchar cast 0xA0 could come out as
        // -96 instead of 160.
        for (char b : secretKey())
            key.append(int(uchar(b)));
        sendOp(4,
            QJsonObject{{QStringLiteral("mode"), chosen},
                {QStringLiteral("secret_key"), secretKeyOverride.isUndefined() ? QJsonValue(key) : secretKeyOverride}});
    }
    Q_EMIT messageReceived();
}

void LoopbackVoice::onMedia()
{
    while (m_media->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray datagram(int(m_media->pendingDatagramSize()), '\0');
        if (m_media->readDatagram(datagram.data(), datagram.size(), &from, &fromPort) != datagram.size())
            continue;
        // Size, SSRC and zero filling must all match; anything else is recorded as a packet.
        if (datagram.size() == 70 && be32(datagram, 0) == ssrc && datagram.mid(4) == QByteArray(66, '\0')) {
            // Address discovery: the sender as seen here.
            ++m_discoveryRequests;
            m_clientAddress = QHostAddress(from.toIPv4Address());
            m_clientPort = fromPort;
            QByteArray reply(70, '\0');
            reply[1] = 2;
            reply[3] = 70;
            const QByteArray text = m_clientAddress.toString().toUtf8();
            // The zero filling terminates the address text. The port follows in the last two
            // bytes, low byte first: 50000 (0xC350) is written as 50 C3.
            reply.replace(4, text.size(), text);
            reply[68] = char(fromPort & 0xFF);
            reply[69] = char(fromPort >> 8);
            m_media->writeDatagram(reply, from, fromPort);
            continue;
        }
        Packet p;
        p.bytes = datagram;
        p.mode = m_mode;
        // A shorter datagram is still recorded, with its header fields left at 0 and opened false.
        // One that fails to open keeps its parsed header.
        if (datagram.size() >= 12) {
            p.byte0 = quint8(datagram[0]);
            p.byte1 = quint8(datagram[1]);
            p.sequence = quint16((uchar(datagram[2]) << 8) | uchar(datagram[3]));
            p.timestamp = be32(datagram, 4);
            p.ssrc = be32(datagram, 8);
            p.opened = openRtp(m_mode, secretKey(), datagram, &p.payload);
        }
        m_packets.append(p);
        Q_EMIT packetReceived();
    }
}
