/*
 * Plays the server end of a gateway on a loopback WebSocket: it decodes each client message,
 * records it as a frame and answers heartbeats, identifies and resumes as its settings allow. Each
 * connection has its own deflater, whose state runs on from payload to payload, so compressed
 * payloads must go out in the order they were made. Sends go to the connection that current()
 * picks, which during an answer is the one that asked. Closed connections stay in the list, so the
 * indexes captured by the signal handlers remain valid.
 */
#include "LoopbackGateway.h"

#include "discord/client/Erf.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtWebSockets/QWebSocket>
#include <zlib.h>

LoopbackGateway::LoopbackGateway(QObject* parent)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("fake-gateway"), QWebSocketServer::NonSecureMode, this))
{
    qRegisterMetaType<LoopbackGateway::ClientFrame>();
    connect(m_server, &QWebSocketServer::newConnection, this, &LoopbackGateway::onNewConnection);
}

LoopbackGateway::~LoopbackGateway()
{
    m_server->close();
    for (Connection& c : m_connections) {
        if (c.socket) {
            // Cut off first, because abort emits signals whose handlers would work on the
            // connections while this loop takes them apart.
            c.socket->disconnect(this);
            c.socket->abort();
            delete c.socket;
        }
        auto* z = static_cast<z_stream*>(c.deflater);
        deflateEnd(z);
        delete z;
    }
}

bool LoopbackGateway::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

void LoopbackGateway::stopListening()
{
    // Read before closing, since a server that no longer listens reports port 0; port() and url()
    // can then still name the old address.
    m_port = m_server->serverPort();
    m_server->close();
}

quint16 LoopbackGateway::port() const
{
    return m_server->isListening() ? m_server->serverPort() : m_port;
}

QString LoopbackGateway::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

int LoopbackGateway::openConnectionCount() const
{
    int n = 0;
    for (const Connection& c : m_connections)
        n += c.open ? 1 : 0;
    return n;
}

QVector<LoopbackGateway::ClientFrame> LoopbackGateway::framesWithOp(int op) const
{
    QVector<ClientFrame> out;
    for (const ClientFrame& f : m_frames) {
        if (f.op() == op)
            out.append(f);
    }
    return out;
}

void LoopbackGateway::onNewConnection()
{
    while (QWebSocket* s = m_server->nextPendingConnection()) {
        // Taken before the append, so it is the slot this connection is about to get.
        const int index = m_connections.size();
        Connection c;
        c.socket = s;
        const QUrl u = s->requestUrl();
        c.path = u.path();
        c.query = u.query();
        c.origin = s->origin();
        auto* z = new z_stream{};
        // One stream for the connection's whole life: later payloads may refer back to earlier
        // ones, so it is not reset between messages.
        deflateInit(z, Z_DEFAULT_COMPRESSION);
        c.deflater = z;
        m_connections.append(c);
        connect(s, &QWebSocket::binaryMessageReceived, this,
            [this, index](const QByteArray& m) { onBinary(index, m); });
        connect(s, &QWebSocket::disconnected, this, [this, index] {
            // Cleared before the release, or holdResume would still count this connection as open
            // and hold the message again.
            m_connections[index].open = false;
            releaseHeldResumes();
        });
        // Emitted for a close handshake, and for an abort of our own; not
        // when the client drops the connection.
        connect(s, &QWebSocket::aboutToClose, this, [this, index, s] {
            const Connection& c = m_connections[index];
            const int code = int(s->closeCode());
            // Only a client's own close with 1000 or 1001 marks the token as ended. Other codes,
            // and closes begun by this side, leave it unmarked.
            if (!c.closedByServer && (code == 1000 || code == 1001) && !c.token.isEmpty())
                m_endedTokens.insert(c.token);
            m_connections[index].closing = true;
            releaseHeldResumes();
        });
        // Emitted before the hello, so a directly connected slot can still change helloIntervalMs.
        Q_EMIT clientConnected();
        if (helloIntervalMs > 0)
            sendHello(helloIntervalMs);
    }
}

// The client closes its old connection before it resumes on a new one, but
// the two arrive on separate sockets in either order: a RESUME waits until
// the token's older connections have closed, so a close frame sent first is
// always seen first.
bool LoopbackGateway::holdResume(int index, const QByteArray& message, const QString& token)
{
    // Set while the timer forces a release, so that onBinary handles the held messages instead of
    // queueing them again.
    if (m_holdingOff)
        return false;
    for (int i = 0; i < m_connections.size(); ++i) {
        const Connection& c = m_connections[i];
        if (i != index && c.open && !c.closing && !c.closedByServer && c.token == token) {
            // Only the first message in an empty queue starts a timer, and later ones share it:
            // one held 1.5 seconds after the first waits at most half a second.
            if (m_heldResumes.isEmpty()) {
                // A client that leaves its old connection open is not held forever.
                QTimer::singleShot(2000, this, [this] {
                    m_holdingOff = true;
                    releaseHeldResumes();
                    m_holdingOff = false;
                });
            }
            m_heldResumes.append({index, message});
            return true;
        }
    }
    return false;
}

void LoopbackGateway::releaseHeldResumes()
{
    // The queue is emptied before the replay, because onBinary may hold a message again and append
    // to it during the loop.
    const auto held = std::exchange(m_heldResumes, {});
    for (const auto& h : held) {
        if (m_connections[h.first].open)
            onBinary(h.first, h.second);
    }
}

void LoopbackGateway::onBinary(int index, const QByteArray& message)
{
    QString error;
    const QJsonValue v = Erf::toJson(message.constData(), ulong(message.size()), error);
    ClientFrame f;
    f.connection = index;
    f.json = v.toObject();
    // A held RESUME leaves before it is recorded or announced. On release it passes through here
    // from the start, so it appears in m_frames once, at the time it is answered.
    if (f.op() == 6 && holdResume(index, message, f.d().value(QStringLiteral("token")).toString()))
        return;
    m_frames.append(f);
    Q_EMIT frameReceived(f);
    // Answers go back on the connection that asked.
    const int previous = m_target;
    m_target = index;
    const QString token = f.d().value(QStringLiteral("token")).toString();
    switch (f.op()) {
    case 1:
        if (ackHeartbeats)
            sendOp(11);
        break;
    case 2:
        m_connections[index].token = token;
        // A fresh IDENTIFY starts a new session, so an earlier close with the same token no longer
        // counts.
        m_endedTokens.remove(token);
        if (readyOnIdentify)
            sendDispatch("READY", readyData);
        break;
    case 6:
        m_connections[index].token = token;
        if (!answerResume)
            break;
        if (sessionEndedByClient(token))
            sendOp(9, FakeEtf::Term::boolean(false));
        else
            sendDispatch("RESUMED", FakeEtf::Term::map({}));
        break;
    default:
        break;
    }
    // Put back and not simply cleared, so a target in force before this call survives it.
    m_target = previous;
}

LoopbackGateway::Connection* LoopbackGateway::current()
{
    // A target that has closed gives null and not the newest open connection, so an answer cannot
    // reach a different client.
    if (m_target >= 0 && m_target < m_connections.size())
        return m_connections[m_target].open ? &m_connections[m_target] : nullptr;
    for (int i = m_connections.size() - 1; i >= 0; --i) {
        if (m_connections[i].open)
            return &m_connections[i];
    }
    return nullptr;
}

QByteArray LoopbackGateway::deflateChunk(Connection* c, const char* data, qint64 size, int flush)
{
    auto* z = static_cast<z_stream*>(c->deflater);
    QByteArray out;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z->avail_in = uInt(size);
    char buf[65536];
    // Repeats while the buffer comes back full or input remains. Under Z_NO_FLUSH the result may
    // be empty, as zlib can keep the data back until a later flush.
    do {
        z->next_out = reinterpret_cast<Bytef*>(buf);
        z->avail_out = sizeof buf;
        deflate(z, flush);
        out.append(buf, int(sizeof buf - z->avail_out));
    } while (z->avail_out == 0 || z->avail_in > 0);
    return out;
}

void LoopbackGateway::sendPayload(const QByteArray& etf, bool split)
{
    Connection* c = current();
    if (!c)
        return;
    // The sync flush pushes out all pending output and ends it with 00 00 ff ff, so the client can
    // decode the payload without waiting for the next.
    const QByteArray z = deflateChunk(c, etf.constData(), etf.size(), Z_SYNC_FLUSH);
    if (!split) {
        c->socket->sendBinaryMessage(z);
        return;
    }
    // Of 11 compressed bytes the first message gets 5 and the second 6; the flush marker ends only
    // the second.
    const int half = z.size() / 2;
    c->socket->sendBinaryMessage(z.left(half));
    c->socket->sendBinaryMessage(z.mid(half));
}

void LoopbackGateway::sendTerm(const FakeEtf::Term& frame)
{
    sendPayload(FakeEtf::encode(frame), false);
}

void LoopbackGateway::sendRawEtf(const QByteArray& etf)
{
    sendPayload(etf, false);
}

void LoopbackGateway::sendSplit(const QByteArray& etf)
{
    sendPayload(etf, true);
}

void LoopbackGateway::sendHello(int intervalMs)
{
    using FakeEtf::Term;
    sendTerm(FakeEtf::frame(10, Term::map({{Term::bin("heartbeat_interval"), Term::integer(intervalMs)}})));
}

void LoopbackGateway::sendOp(int op, const FakeEtf::Term& d)
{
    sendTerm(FakeEtf::frame(op, d));
}

void LoopbackGateway::sendDispatch(const QByteArray& name, const FakeEtf::Term& d, qint64 seq)
{
    // An explicit number becomes the new base: after 41, the next dispatch without one gets 42. A
    // negative `seq` asks for that next number.
    m_seq = seq >= 0 ? seq : m_seq + 1;
    sendTerm(FakeEtf::frame(0, d, m_seq, name));
}

void LoopbackGateway::sendCorrupt()
{
    Connection* c = current();
    if (!c)
        return;
    // Sent past the deflater. The flush marker at its end makes it look like a complete payload to
    // a client that waits for those four bytes.
    QByteArray junk("\xff\xfe\xfd\xfc not deflate at all", 23);
    junk.append(QByteArray::fromHex("0000ffff"));
    c->socket->sendBinaryMessage(junk);
}

void LoopbackGateway::sendBomb(quint64 inflatedBytes)
{
    sendAroundZeros(QByteArray(), inflatedBytes, QByteArray());
}

void LoopbackGateway::sendOversizedDispatch(const QByteArray& name, quint64 padBytes)
{
    using FakeEtf::Term;
    // The binary's length field holds 32 bits.
    Q_ASSERT(padBytes <= 0xFFFFFFFFu);
    // Advanced by hand, because this frame does not go through sendDispatch.
    m_seq += 1;
    // Without the version byte.
    const auto term = [](const Term& t) { return FakeEtf::encode(t).mid(1); };
    const auto u32 = [](quint32 v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    // A map of four, its keys in Erlang's order: "d" (the binary) comes first.
    const QByteArray head = QByteArray("\x83t", 2) + u32(4) + term(Term::atom("d")) + QByteArray("m")
        + u32(quint32(padBytes));
    const QByteArray tail = term(Term::atom("op")) + term(Term::integer(0)) + term(Term::atom("s"))
        + term(Term::integer(m_seq)) + term(Term::atom("t")) + term(Term::bin(name));
    sendAroundZeros(head, padBytes, tail);
}

void LoopbackGateway::sendAroundZeros(const QByteArray& head, quint64 zeros, const QByteArray& tail)
{
    Connection* c = current();
    if (!c)
        return;
    const QByteArray block(1 << 20, '\0');
    QByteArray out = deflateChunk(c, head.constData(), head.size(), Z_NO_FLUSH);
    quint64 left = zeros;
    while (left > 0) {
        const qint64 n = qint64(qMin<quint64>(left, quint64(block.size())));
        left -= quint64(n);
        // Only the final piece is flushed. For 2.5 MiB of zeros without a tail, two full blocks go
        // in unflushed and the last 512 KiB carries the flush; with a tail, the tail carries it.
        out.append(deflateChunk(c, block.constData(), n, left || !tail.isEmpty() ? Z_NO_FLUSH : Z_SYNC_FLUSH));
    }
    // With no zeros the loop never runs, so this call does the flush even when the tail is empty.
    if (!tail.isEmpty() || zeros == 0)
        out.append(deflateChunk(c, tail.constData(), tail.size(), Z_SYNC_FLUSH));
    c->socket->sendBinaryMessage(out);
}

void LoopbackGateway::closeClient(int code, const QString& reason)
{
    if (Connection* c = current()) {
        // Set before the close, since the aboutToClose handler reads it to tell this side's close
        // from the client's.
        c->closedByServer = true;
        c->socket->close(QWebSocketProtocol::CloseCode(code), reason);
    }
}

void LoopbackGateway::dropClient()
{
    if (Connection* c = current()) {
        c->closedByServer = true;
        c->socket->abort();
        // Marked here as well, so current() passes over the connection whether or not a
        // disconnected signal has arrived.
        c->open = false;
    }
}
