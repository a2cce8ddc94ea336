/*
 * Turns bytes arriving on loopback sockets into recorded requests and writes back scripted
 * answers, all on the event loop of the server's thread. Each accepted socket gets a Connection
 * record whose buffer is filled by onReadyRead() and consumed one request at a time by parseOne(),
 * which records the request, asks answerFor() for a Response and passes it to send(). A delayed,
 * held or stalled answer sets the record's waiting flag, which stops parsing on that connection;
 * the delay timer or releaseHeld() clears it and calls onReadyRead() again to continue with what
 * was buffered meanwhile. Records live as long as the server, while their sockets may go earlier.
 */
#include "LoopbackHttpServer.h"

#include <memory>
#include <QtCore/QTimer>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>
#include <utility>

// Per-socket state. Lambdas, timers and m_held keep raw pointers to it, so it is freed only in the
// server's destructor; socket is null once the socket is destroyed or handed to the upgrade
// handler, and must be tested before use by code that runs later.
struct LoopbackHttpServer::Connection {
    QTcpSocket* socket = nullptr;
    // Bytes read but not yet consumed. It starts at a request head, because parseOne() removes a
    // request only when it is complete.
    QByteArray buffer;
    int index = 0;
    bool waiting = false; // a delayed answer is pending; later requests wait
    // Keeps the interim 100 answer to one per request, since parseOne() starts over on the same
    // head each time more of the body arrives.
    bool sentContinue = false;
    bool bodyHeld = false; // holdBodies(): the socket is not read meanwhile
};

namespace {

// 1 MiB. It bounds the peek in onReadyRead() and the size of a head that has not ended yet in
// parseOne(); bodies are not limited by it.
constexpr int kMaxHeaderBytes = 1 << 20;

QByteArray reasonFor(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The first match wins when a name is repeated. A missing header gives a null array, which send()
// relies on to decide whether to add Content-Length.
QByteArray findHeader(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// Decodes a complete chunked body starting at `from`; returns the offset just
// past it, or -1 when more bytes are needed, -2 when malformed.
int decodeChunked(const QByteArray& buf, int from, QByteArray* body)
{
    // Decoding restarts from the first chunk on each call, so the body is cleared and no state is
    // kept between calls. With "4\r\nwiki\r\n0\r\n\r\n" and from 0, the data starts at 3, the next
    // size line at 9, the empty line at 12, and 14 is returned.
    int pos = from;
    body->clear();
    for (;;) {
        const int lineEnd = buf.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return -1;
        QByteArray sizeText = buf.mid(pos, lineEnd - pos);
        // A chunk extension after ';' is dropped before the size is read as hex, so "1a;x=y" gives
        // 26.
        const int semi = sizeText.indexOf(';');
        if (semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const int size = sizeText.trimmed().toInt(&ok, 16);
        if (!ok || size < 0)
            return -2;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailers, then an empty line.
            for (;;) {
                const int end = buf.indexOf("\r\n", pos);
                if (end < 0)
                    return -1;
                const bool empty = end == pos;
                pos = end + 2;
                if (empty)
                    return pos;
            }
        }
        // The chunk is taken only when its data and the two line-end bytes after it have arrived.
        if (buf.size() < pos + size + 2)
            return -1;
        body->append(buf.constData() + pos, size);
        pos += size + 2;
    }
}

}

QByteArray LoopbackHttpServer::Request::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

QString LoopbackHttpServer::Request::queryItem(const QString& name) const
{
    // The query is kept as sent and decoded only here, so an encoded '&' or '=' inside a value
    // does not split it.
    const QUrlQuery q(QString::fromUtf8(query));
    if (!q.hasQueryItem(name))
        return QString();
    return q.queryItemValue(name, QUrl::FullyDecoded);
}

QByteArray LoopbackHttpServer::Request::Part::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

// Walks from delimiter to delimiter. With boundary X, the body "--X\r\nA: 1\r\n\r\nhi\r\n--X--"
// gives one part: its chunk runs from 5 to 15, the header is A with value 1, and the body is "hi".
// A last part with no delimiter after it is left out.
QVector<LoopbackHttpServer::Request::Part> LoopbackHttpServer::Request::multipartParts() const
{
    QVector<Part> parts;
    const QByteArray type = header("content-type");
    const int b = type.indexOf("boundary=");
    if (!type.startsWith("multipart/") || b < 0)
        return parts;
    QByteArray boundary = type.mid(b + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delim = "--" + boundary;
    int pos = body.indexOf(delim);
    while (pos >= 0) {
        pos += delim.size();
        if (body.mid(pos, 2) == "--")
            break;
        if (body.mid(pos, 2) == "\r\n")
            pos += 2;
        // The line end before a delimiter belongs to the delimiter, so it is searched for as part
        // of it and stays out of the part's body.
        const int next = body.indexOf("\r\n" + delim, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const int headEnd = chunk.indexOf("\r\n\r\n");
        Part part;
        const QByteArray head = headEnd < 0 ? QByteArray() : chunk.left(headEnd);
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                part.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        part.body = headEnd < 0 ? chunk : chunk.mid(headEnd + 4);
        parts.append(part);
        // Steps over the line end only, leaving pos on the delimiter as the loop expects.
        pos = next + 2;
    }
    return parts;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::withStatus(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

LoopbackHttpServer::Response LoopbackHttpServer::json(const QByteArray& body, int status)
{
    return bytes(body, "application/json", status);
}

LoopbackHttpServer::Response LoopbackHttpServer::bytes(const QByteArray& body, const QByteArray& contentType,
    int status)
{
    Response r = Response::withStatus(status, body);
    r.header("Content-Type", contentType);
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    close();
    for (Connection* c : qAsConst(m_connections)) {
        if (c->socket) {
            // Disconnecting first keeps this server's handlers from running while the socket is
            // torn down.
            c->socket->disconnect(this);
            c->socket->abort();
            delete c->socket;
        }
        delete c;
    }
}

void LoopbackHttpServer::dropConnections()
{
    // abort() schedules the socket's deletion through its disconnected signal; the records stay in
    // the list, so the loop is not disturbed.
    for (Connection* c : qAsConst(m_connections)) {
        if (c->socket)
            c->socket->abort();
    }
}

bool LoopbackHttpServer::listen(quint16 port)
{
    return QTcpServer::listen(QHostAddress::LocalHost, port);
}

void LoopbackHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key)
{
    m_tlsCertificate = certificate;
    m_tlsKey = key;
}

void LoopbackHttpServer::incomingConnection(qintptr handle)
{
    if (!isTls()) {
        QTcpServer::incomingConnection(handle);
        return;
    }
    // The handshake runs later on the event loop, so the socket is queued before it has finished.
    // The certificate and key must be set before startServerEncryption().
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_tlsCertificate);
    socket->setPrivateKey(m_tlsKey);
    socket->startServerEncryption();
    addPendingConnection(socket);
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    // The path is substituted last, so percent escapes in it are not taken for place markers.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(isTls() ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(path));
}

void LoopbackHttpServer::route(const QByteArray& method, const QByteArray& path, const Response& response)
{
    m_routes.insert(method + ' ' + path, response);
}

void LoopbackHttpServer::queue(const QByteArray& method, const QByteArray& path, const Response& response)
{
    m_queued[method + ' ' + path].append(response);
}

void LoopbackHttpServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

void LoopbackHttpServer::clearScript()
{
    // Only the answers are cleared. Recorded requests, held answers, body holds and the upgrade
    // handler stay as they are.
    m_routes.clear();
    m_queued.clear();
    m_fallback = nullptr;
}

int LoopbackHttpServer::requestCount(const QByteArray& path) const
{
    int n = 0;
    for (const Request& r : m_requests)
        n += r.path == path;
    return n;
}

int LoopbackHttpServer::requestCount(const QByteArray& method, const QByteArray& path) const
{
    int n = 0;
    for (const Request& r : m_requests)
        n += r.method == method && r.path == path;
    return n;
}

QVector<LoopbackHttpServer::Request> LoopbackHttpServer::requests(const QByteArray& method,
    const QByteArray& path) const
{
    QVector<Request> out;
    for (const Request& r : m_requests) {
        // The method is compared literally: "*" is no wildcard here, unlike in route() and
        // queue().
        if (r.method == method && (path.isEmpty() || r.path == path))
            out.append(r);
    }
    return out;
}

void LoopbackHttpServer::onNewConnection()
{
    // One signal may stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = nextPendingConnection()) {
        auto* c = new Connection;
        c->socket = socket;
        c->index = m_connectionCount++;
        m_connections.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        // The record stays until the server goes; only the socket is freed.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Deletion is deferred to the event loop, so the pointer stays valid for the rest of a
        // handler that has just called abort().
        connect(socket, &QObject::destroyed, this, [c] { c->socket = nullptr; });
    }
}

namespace {
bool isWebSocketUpgrade(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "upgrade"
            && line.mid(colon + 1).trimmed().toLower() == "websocket")
            return true;
    }
    return false;
}
}

void LoopbackHttpServer::onReadyRead(Connection* c)
{
    // A new request on this connection may be a websocket upgrade: look
    // without reading, so its handler gets the handshake intact.
    if (m_upgradeHandler && c->buffer.isEmpty() && !c->waiting) {
        const QByteArray head = c->socket->peek(kMaxHeaderBytes);
        const int end = head.indexOf("\r\n\r\n");
        // Nothing has been read yet, so the partial head stays in the socket and is peeked at
        // again with the next bytes.
        if (end < 0 && head.size() < kMaxHeaderBytes)
            return;
        if (end >= 0 && isWebSocketUpgrade(head.left(end))) {
            QTcpSocket* socket = c->socket;
            // Gives the socket up completely: no handler of this server, no deletion on disconnect
            // and no parent remain. The destroyed handler is gone too, so the record's pointer
            // must be cleared by hand.
            socket->disconnect(this);
            QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->setParent(nullptr);
            c->socket = nullptr;
            m_upgradeHandler(socket);
            return;
        }
    }
    // Leaving the bytes unread keeps the socket's small read buffer full, which is what stalls the
    // sender.
    if (c->bodyHeld)
        return;
    c->buffer.append(c->socket->readAll());
    // Requests sent back to back are answered in order, until one is incomplete, has to wait or
    // ends the connection.
    while (!c->waiting && !c->bodyHeld && parseOne(c)) {}
}

void LoopbackHttpServer::holdBodies(const QByteArray& method, const QByteArray& path)
{
    m_bodyHolds.insert(method + ' ' + path);
}

int LoopbackHttpServer::heldBodyCount() const
{
    int n = 0;
    // A held connection whose client has gone no longer counts.
    for (const Connection* c : m_connections)
        n += c->bodyHeld && c->socket ? 1 : 0;
    return n;
}

void LoopbackHttpServer::releaseBodies()
{
    // Cleared before parsing resumes, or parseOne() would hold the same request again.
    m_bodyHolds.clear();
    for (Connection* c : m_connections) {
        if (!c->bodyHeld)
            continue;
        c->bodyHeld = false;
        if (c->socket) {
            // Zero lifts the limit. onReadyRead() is called directly because bytes that are
            // already buffered may bring no further signal.
            c->socket->setReadBufferSize(0);
            onReadyRead(c);
        }
    }
}

// Handles at most one request from the front of the buffer. True means it was answered at once and
// the next may be tried; false means that more bytes are needed, the answer has to wait, or the
// connection is closing.
bool LoopbackHttpServer::parseOne(Connection* c)
{
    const int headerEnd = c->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (c->buffer.size() > kMaxHeaderBytes)
            c->socket->abort();
        return false;
    }
    Request req;
    req.connectionIndex = c->index;
    const QList<QByteArray> lines = c->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 3) {
        c->socket->abort();
        return false;
    }
    req.method = requestLine.at(0);
    req.target = requestLine.at(1);
    for (const char* scheme : {"http://", "https://"}) {
        if (req.target.startsWith(scheme)) {
            const int start = int(qstrlen(scheme));
            int end = req.target.indexOf('/', start);
            const int queryStart = req.target.indexOf('?', start);
            if (end < 0 || (queryStart >= 0 && queryStart < end))
                end = queryStart;
            req.host = req.target.mid(start, end < 0 ? -1 : end - start);
            req.target = end < 0 ? QByteArrayLiteral("/") : req.target.mid(end);
            if (req.target.startsWith('?'))
                req.target.prepend('/');
        }
    }
    const int q = req.target.indexOf('?');
    req.path = q < 0 ? req.target : req.target.left(q);
    req.query = q < 0 ? QByteArray() : req.target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (req.host.isEmpty())
        req.host = req.header("host");

    const int bodyStart = headerEnd + 4;
    int consumed = bodyStart;
    // Checked before anything is recorded or removed, so the head stays in the buffer and the
    // request is parsed afresh after releaseBodies().
    if (m_bodyHolds.contains(req.method + ' ' + req.path)) {
        // Qt reads no more than this ahead, so the sender's side fills up.
        c->bodyHeld = true;
        c->socket->setReadBufferSize(1);
        return false;
    }
    if (req.header("transfer-encoding").toLower().contains("chunked")) {
        const int end = decodeChunked(c->buffer, bodyStart, &req.body);
        if (end == -2) {
            c->socket->abort();
            return false;
        }
        if (end < 0)
            return false;
        consumed = end;
    } else {
        // A missing header converts to 0, so such a request has an empty body and is complete with
        // its head.
        const int length = req.header("content-length").toInt();
        if (c->buffer.size() < bodyStart + length) {
            if (!c->sentContinue && req.header("expect").toLower() == "100-continue") {
                c->sentContinue = true;
                c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return false;
        }
        req.body = c->buffer.mid(bodyStart, length);
        consumed = bodyStart + length;
    }
    c->buffer.remove(0, consumed);
    c->sentContinue = false;

    // Recorded before the answer is chosen, so a directly connected slot or the fallback handler
    // already finds it in requests(), and a slot can still queue the answer to this very request.
    m_requests.append(req);
    emit requestReceived(req);
    const Response response = answerFor(req);
    // The order of these checks sets the precedence: drop, stall, hold, then delay. A held
    // answer's delayMs is not used, since releaseHeld() sends it directly.
    if (response.dropConnection) {
        c->socket->disconnectFromHost();
        return false;
    }
    if (response.stall) {
        c->waiting = true; // nothing more is read or answered here
        return false;
    }
    if (response.hold) {
        c->waiting = true;
        m_held.append({c, response});
        return false;
    }
    if (response.delayMs > 0) {
        c->waiting = true;
        // The socket is the timer's context, so the callback is dropped if the socket is destroyed
        // first. The response is captured by value because the local one is gone by then.
        QTimer::singleShot(response.delayMs, c->socket, [this, c, response] {
            c->waiting = false;
            send(c->socket, response);
            if (!response.closeAfter)
                onReadyRead(c);
        });
        return false;
    }
    send(c->socket, response);
    return !response.closeAfter;
}

void LoopbackHttpServer::releaseHeld(int count)
{
    QList<QPair<Connection*, Response>> held;
    // The default count of -1 never equals a size, so all are taken. They are moved out before any
    // is sent, because onReadyRead() may parse a further request and hold its answer; that one
    // waits for the next call.
    while (!m_held.isEmpty() && held.size() != count)
        held.append(m_held.takeFirst());
    for (const auto& h : held) {
        Connection* c = h.first;
        c->waiting = false;
        if (!c->socket)
            continue;
        send(c->socket, h.second);
        if (!h.second.closeAfter)
            onReadyRead(c);
    }
}

LoopbackHttpServer::Response LoopbackHttpServer::answerFor(const Request& request)
{
    // Queued answers are tried for the exact method and then for "*" before any fixed route, so a
    // queued "*" answer wins over an exact route. A used-up queue falls through to the routes.
    for (const QByteArray& method : {request.method, QByteArray("*")}) {
        const QByteArray key = method + ' ' + request.path;
        auto queued = m_queued.find(key);
        if (queued != m_queued.end() && !queued->isEmpty())
            return queued->takeFirst();
    }
    for (const QByteArray& method : {request.method, QByteArray("*")}) {
        const auto it = m_routes.constFind(method + ' ' + request.path);
        if (it != m_routes.constEnd())
            return *it;
    }
    if (m_fallback)
        return m_fallback(request);
    return Response::withStatus(404);
}

void LoopbackHttpServer::send(QTcpSocket* socket, const Response& response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + (response.reason.isEmpty() ? reasonFor(response.status) : response.reason) + "\r\n";
    for (const auto& h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    // A Content-Length given in the script is sent unchanged, even if it differs from the body's
    // size.
    const bool chunked = response.chunkSize > 0;
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (findHeader(response.headers, "content-length").isNull())
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (response.closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (response.trickleMs > 0 && !chunked) {
        socket->write(out);
        // Owned by the socket, so it stops with the connection.
        auto* drip = new QTimer(socket);
        // The position is shared because a lambda's captured copies are const. A body of 3 bytes
        // with trickleMs 10 goes out at about 10, 20 and 30 ms, and the third tick ends the timer;
        // an empty body ends at the first tick.
        auto pos = std::make_shared<int>(0);
        const QByteArray body = response.body;
        const bool closeAfter = response.closeAfter;
        QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, pos, body, closeAfter] {
            if (*pos < body.size())
                socket->write(body.constData() + (*pos)++, 1);
            if (*pos < body.size())
                return;
            drip->deleteLater();
            if (closeAfter)
                socket->disconnectFromHost();
        });
        drip->start(response.trickleMs);
        return;
    }
    if (chunked) {
        // Sizes are written in hex. "hello" with chunkSize 2 becomes chunks of 2, 2 and 1 bytes,
        // then the zero chunk; an empty body sends the zero chunk alone.
        for (int pos = 0; pos < response.body.size(); pos += response.chunkSize) {
            const QByteArray part = response.body.mid(pos, response.chunkSize);
            out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out += response.body;
    }
    socket->write(out);
    // disconnectFromHost() lets pending writes go out first, where abort() would discard them.
    if (response.closeAfter)
        socket->disconnectFromHost();
}
