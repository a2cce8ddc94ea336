/*
 * Plays the chat service for tests on one loopback port. The web listener answers API calls and
 * passes WebSocket upgrades to a QWebSocketServer, or to a hand-written handshake when the connect
 * script asks for a stubborn peer. In live mode a posted message gets a stamp from nextTs, joins
 * the stored history that servePage reads, and goes out as an event that is also logged, so that a
 * client resuming on a reconnect URL gets what it missed. A workspace is chosen by its token; the
 * empty key means the single default workspace, whose state sits in m_store, m_users, m_hello and
 * m_eventLog. The server must be listening before origin, addWorkspace or a reconnect URL is used,
 * because they build the port into their text.
 */
#include "LoopbackSlack.h"
#include "WaitUntil.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtNetwork/QTcpSocket>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <utility>

LoopbackSlack::Connect LoopbackSlack::Connect::message(const QByteArray& t)
{
    Connect c;
    c.kind = Text;
    c.text = t;
    return c;
}

LoopbackSlack::Connect LoopbackSlack::Connect::close(int code)
{
    Connect c;
    c.kind = Close;
    c.closeCode = code;
    return c;
}

LoopbackSlack::Connect LoopbackSlack::Connect::drop()
{
    Connect c;
    c.kind = Drop;
    return c;
}

// Here the text serves as a flag: serveStubborn tests whether it is empty and then sends m_hello,
// not the word stored here.
LoopbackSlack::Connect LoopbackSlack::Connect::stubborn(bool sendHello)
{
    Connect c;
    c.kind = Stubborn;
    c.text = sendHello ? QByteArray("hello") : QByteArray();
    return c;
}

LoopbackSlack::Connect LoopbackSlack::Connect::silence()
{
    Connect c;
    c.kind = Silence;
    return c;
}

QByteArray LoopbackSlack::Upgrade::header(const QByteArray& name) const
{
    // Header names are compared without regard to case. The first match wins, and a missing header
    // gives an empty array, the same result as a header with an empty value.
    for (const auto& h : headers) {
        if (h.first.toLower() == name.toLower())
            return h.second;
    }
    return QByteArray();
}

LoopbackSlack::LoopbackSlack(QObject* parent)
    : QObject(parent),
      m_ws(new QWebSocketServer(QStringLiteral("loopback-slack"), QWebSocketServer::NonSecureMode, this)),
      m_hello(helloFor("U1", "T1"))
{
    connect(m_ws, &QWebSocketServer::newConnection, this, &LoopbackSlack::onWsConnection);
    // Upgrades arrive as plain TCP sockets, so onUpgrade can choose who does the handshake before
    // the WebSocket library has read anything from them.
    web.setUpgradeHandler([this](QTcpSocket* socket) { onUpgrade(socket); });
}

LoopbackSlack::~LoopbackSlack()
{
    // The signals are cut before abort because abort can emit disconnected at once, and that
    // handler would remove the socket from the list being walked and schedule a second deletion.
    for (QTcpSocket* s : qAsConst(m_rawSockets)) {
        s->disconnect(this);
        s->abort();
        delete s;
    }
    for (QWebSocket* s : qAsConst(m_sockets)) {
        s->disconnect(this);
        s->abort();
        delete s;
    }
}

bool LoopbackSlack::listen()
{
    return web.listen();
}

QString LoopbackSlack::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(web.port());
}

LoopbackHttpServer::Response LoopbackSlack::ok(const QByteArray& extraMembers)
{
    // The extra members are raw JSON without a leading comma: passing "apps":[] gives
    // {"ok":true,"apps":[]}. They are not checked or escaped, so the caller must pass well-formed
    // text.
    return LoopbackHttpServer::json(
        "{\"ok\":true" + (extraMembers.isEmpty() ? QByteArray() : ',' + extraMembers) + '}');
}

LoopbackHttpServer::Response LoopbackSlack::stall()
{
    LoopbackHttpServer::Response r;
    r.stall = true;
    return r;
}

QVector<LoopbackHttpServer::Request> LoopbackSlack::calls(const QByteArray& method) const
{
    QVector<LoopbackHttpServer::Request> out;
    for (const auto& r : web.requests()) {
        if (r.path == "/api/" + method)
            out.append(r);
    }
    return out;
}

QVector<LoopbackHttpServer::Request> LoopbackSlack::uploads() const
{
    QVector<LoopbackHttpServer::Request> out;
    for (const auto& r : web.requests()) {
        if (r.path == "/upload/api/files.uploadAsync")
            out.append(r);
    }
    return out;
}

namespace {
// Reads the quoted name from the part's content-disposition. In form-data; name="token" the marker
// starts at 11 and is 6 long, so the value runs from 17 up to the closing quote at 22. A part with
// no complete quoted name comes back as "?".
QByteArray partName(const LoopbackHttpServer::Request::Part& part)
{
    const QByteArray disposition = part.header("content-disposition");
    const int at = disposition.indexOf("name=\"");
    const int end = at < 0 ? -1 : disposition.indexOf('"', at + 6);
    return end < 0 ? QByteArray("?") : disposition.mid(at + 6, end - at - 6);
}
} // namespace

// Keeps the parts in the order they were sent, as in token=a|channel=C1, which lets a test compare
// a whole call with one string. Nothing is escaped, so a body that contains '|' looks like two
// parts.
QByteArray LoopbackSlack::formText(const LoopbackHttpServer::Request& call)
{
    QByteArrayList lines;
    for (const auto& part : call.multipartParts())
        lines << partName(part) + '=' + part.body;
    return lines.join('|');
}

// The order of the parts is lost, and of two parts with the same name the later one stays. Parts
// without a name share the key "?".
QHash<QByteArray, QByteArray> LoopbackSlack::form(const LoopbackHttpServer::Request& call)
{
    QHash<QByteArray, QByteArray> out;
    for (const auto& part : call.multipartParts())
        out.insert(partName(part), part.body);
    return out;
}

// Both ids are spliced in as they are, so they must need no JSON escaping. The conversation lists
// start out empty; seedWorkspace parses this text and fills them.
QByteArray LoopbackSlack::helloFor(const QByteArray& userId, const QByteArray& teamId)
{
    return "{\"type\":\"hello\",\"host_id\":\"loopback\",\"region\":\"lo\",\"self\":{\"id\":\"" + userId
        + "\",\"team_id\":\"" + teamId
        + "\"},\"start\":{\"rtm_start\":{\"team\":{\"domain\":\"acme\",\"name\":\"Acme\",\"prefs\":{"
          "\"display_real_names\":false,\"who_can_at_everyone\":\"regular\",\"who_can_at_channel\":\"ra\","
          "\"who_can_post_general\":\"ra\"}},\"self\":{\"prefs\":{\"muted_channels\":\"\"}},"
          "\"channels\":[],\"ims\":[],\"mpims\":[]}}}";
}

// The position in m_upgrades serves as the connection's number. Callers read size() - 1 right
// after this call, so the append has to come before any use of that number.
void LoopbackSlack::recordUpgrade(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    Upgrade up;
    up.url = url;
    up.path = url.path().toUtf8();
    up.headers = headers;
    m_upgrades.append(up);
}

void LoopbackSlack::onUpgrade(QTcpSocket* socket)
{
    // Only a stubborn entry is taken from the script here. Another kind stays at the front until
    // the library has finished its handshake and onWsConnection takes it.
    if (!m_connectScript.isEmpty() && m_connectScript.first().kind == Connect::Stubborn) {
        serveStubborn(socket, m_connectScript.takeFirst());
        return;
    }
    m_ws->handleConnection(socket);
}

namespace {

// Builds one unmasked frame, as WebSocket servers send them. A whole message in one frame starts
// with 0x81, the final bit plus the text opcode; a continuation has opcode 0.
QByteArray serverTextFrame(const QByteArray& payload, bool continued = false, bool final = true)
{
    QByteArray f;
    f.append(char((final ? 0x80 : 0) | (continued ? 0x0 : 0x1)));
    if (payload.size() < 126) {
        f.append(char(payload.size()));
    } else {
        // The marker 126 says that a 16-bit big-endian length follows: 300 bytes become 126, 0x01,
        // 0x2c. With two length bytes the payload has to stay below 65536 bytes.
        f.append(char(126));
        f.append(char((payload.size() >> 8) & 0xff));
        f.append(char(payload.size() & 0xff));
    }
    return f + payload;
}

// One masked client frame from the front of `buf`; false until whole.
bool takeClientFrame(QByteArray& buf, int* opcode, QByteArray* payload)
{
    // Nothing is removed from the buffer on a false return, so a partly received frame stays in
    // place and is tried again when more data arrives.
    if (buf.size() < 2)
        return false;
    // The top bit of the second byte says whether a mask is present; the lower seven bits hold the
    // length or the marker for a longer length field.
    const auto b1 = static_cast<unsigned char>(buf[1]);
    qint64 len = b1 & 0x7f;
    int pos = 2;
    if (len == 126) {
        if (buf.size() < 4)
            return false;
        len = (qint64(static_cast<unsigned char>(buf[2])) << 8) | static_cast<unsigned char>(buf[3]);
        pos = 4;
    } else if (len == 127) {
        return false; // never sent by the client here
    }
    // The four mask bytes, when present, lie between the length and the data, so they count
    // towards the size of a whole frame.
    const int maskLen = (b1 & 0x80) ? 4 : 0;
    if (buf.size() < pos + maskLen + len)
        return false;
    // Masked data is XORed with the four mask bytes in rotation; applying the same XOR again
    // restores the text. Without a mask the loop below does not run.
    const QByteArray mask = buf.mid(pos, maskLen);
    QByteArray data = buf.mid(pos + maskLen, int(len));
    for (int i = 0; maskLen && i < data.size(); ++i)
        data[i] = char(data[i] ^ mask[i % 4]);
    *opcode = static_cast<unsigned char>(buf[0]) & 0x0f;
    *payload = data;
    // Cuts off exactly one frame, so that the next one starts at the front. A masked "hi" takes 2
    // header bytes, 4 mask bytes and 2 data bytes, 8 in total.
    buf.remove(0, pos + maskLen + int(len));
    return true;
}

} // namespace

// Speaks the WebSocket protocol by hand on the raw socket. It records the client's texts but sends
// no answer to them, nor to ping or close frames, which a library socket would handle by itself.
// Afterwards the peer is reached through sendStubbornFrame.
void LoopbackSlack::serveStubborn(QTcpSocket* socket, const Connect& c)
{
    // The socket now belongs to this object, through both the list and the parent. The
    // disconnected handler below takes it off the list and deletes it.
    m_rawSockets.append(socket);
    socket->setParent(this);
    // The lambda is copied into the signal connection and also called directly at the end. Shared
    // pointers make both copies work on the same buffer and the same handshake state.
    auto buffer = std::make_shared<QByteArray>();
    auto shaken = std::make_shared<bool>(false);
    auto onData = [this, socket, buffer, shaken, c] {
        buffer->append(socket->readAll());
        if (!*shaken) {
            // The request may arrive in pieces, so nothing is parsed until the blank line that
            // ends the headers is in the buffer.
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            QList<QPair<QByteArray, QByteArray>> headers;
            QByteArray key;
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                if (line.left(colon).trimmed().toLower() == "sec-websocket-key")
                    key = line.mid(colon + 1).trimmed();
            }
            // The request line has the form GET /path?query HTTP/1.1, so its second word is the
            // target. The value() calls give an empty target for a malformed line instead of
            // reading out of range.
            const QByteArray target = lines.value(0).split(' ').value(1);
            recordUpgrade(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(web.port()) + QString::fromUtf8(target)),
                headers);
            // Only the request is removed. Frames that came in the same read stay in the buffer
            // for the loop below.
            buffer->remove(0, end + 4);
            *shaken = true;
            // The handshake requires the client's key, joined with this fixed text from the
            // WebSocket standard, hashed with SHA-1 and encoded as base64. A client refuses the
            // connection if the value differs.
            const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                QCryptographicHash::Sha1)
                                          .toBase64();
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: "
                + accept + "\r\n\r\n");
            if (!c.text.isEmpty())
                socket->write(serverTextFrame(m_hello));
            // m_current holds library sockets, and this connection is not one. Clearing it makes
            // sendText, closeWith and drop do nothing, and connected return false, instead of
            // acting on an earlier connection.
            m_current = nullptr;
            emit clientConnected();
        }
        // One read can bring several frames or part of one, so whole frames are taken until
        // takeClientFrame reports that the rest is incomplete.
        int opcode = 0;
        QByteArray payload;
        while (takeClientFrame(*buffer, &opcode, &payload)) {
            if (opcode == 1) {
                const QJsonObject o = QJsonDocument::fromJson(payload).object();
                // The raw text, the parsed object and the connection number are appended together,
                // so the same index in the three lists refers to the same client text.
                m_rawTexts.append(payload);
                m_texts.append(o);
                m_textConnections.append(m_upgrades.size() - 1);
                emit clientText(o);
            }
        }
    };
    connect(socket, &QTcpSocket::readyRead, this, onData);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_rawSockets.removeOne(socket);
        socket->deleteLater();
    });
    // Bytes that arrived before the signal was connected would not raise readyRead again, so
    // whatever is already there is handled now.
    onData();
}

// Writes to the newest raw connection and returns false if there is none or it is no longer
// connected. To split a message, send the first piece with final false, middle pieces with
// continued true and final false, and the last piece with both true.
bool LoopbackSlack::sendStubbornFrame(const QByteArray& payload, bool continued, bool final)
{
    if (m_rawSockets.isEmpty() || m_rawSockets.last()->state() != QAbstractSocket::ConnectedState)
        return false;
    m_rawSockets.last()->write(serverTextFrame(payload, continued, final));
    return true;
}

void LoopbackSlack::onWsConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied. Each
    // connection in turn becomes the current one, which leaves the last as m_current.
    while (QWebSocket* s = m_ws->nextPendingConnection()) {
        m_sockets.append(s);
        const QNetworkRequest req = s->request();
        QList<QPair<QByteArray, QByteArray>> headers;
        for (const QByteArray& name : req.rawHeaderList())
            headers.append({name, req.rawHeader(name)});
        // Must run before the index is stored, since size() - 1 is this connection's number only
        // after the append.
        recordUpgrade(s->requestUrl(), headers);
        m_socketIndex.insert(s, m_upgrades.size() - 1);
        const Upgrade& up = m_upgrades.constLast();
        // A resume belongs to the workspace its URL was issued in.
        const QByteArray key = m_reconnectKeys.contains(up.path)
            ? m_reconnectKeys.value(up.path)
            : keyOfToken(QUrlQuery(up.url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8());
        // Stays null when the token and the path name no known workspace; such a connection is
        // served from the single workspace's members.
        const Workspace* space = m_spaces.contains(key) ? &m_spaces[key] : nullptr;
        m_socketKeys.insert(s, key);
        // The newest connection of a workspace takes the place of the older one. The older socket
        // stays open and its texts are still recorded, but onClientText no longer answers them.
        m_currentByKey.insert(key, s);
        m_current = s;
        // Silence lasts for one connection: a new one is answered again unless its own script
        // entry turns silence back on.
        m_silent = false;
        connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) { onClientText(s, t); });
        connect(s, &QWebSocket::disconnected, this, [this, s] {
            m_closeCodes.append(s->closeCode());
            m_sockets.removeOne(s);
            m_socketKeys.remove(s);
            m_socketIndex.remove(s);
            // The handler runs inside a signal of this very socket, and code that called abort may
            // still use it, so the deletion waits for the event loop.
            s->deleteLater();
        });
        // Without a script entry the connection gets the normal greeting, so a test scripts only
        // the connections that should behave differently.
        const Connect c = m_connectScript.isEmpty() ? Connect::hello() : m_connectScript.takeFirst();
        switch (c.kind) {
        case Connect::Hello:
            // Tested before the issued paths, so a path found in both lists is refused rather than
            // resumed.
            if (m_expiredReconnectPaths.contains(up.path)) {
                s->sendTextMessage(QStringLiteral(R"({"type":"error","error":{"code":1,"msg":"invalid reconnect"}})"));
                s->close();
            } else if (m_issuedReconnectPaths.contains(up.path)) {
                // A resume gets a bare hello without the "start" member, so the client receives no
                // fresh channel lists and has to go on with the state it has.
                s->sendTextMessage(QStringLiteral(R"({"type":"hello","host_id":"loopback","region":"lo"})"));
                if (m_live) {
                    ++m_resumes;
                    const QVector<QByteArray>& log = eventLog(key);
                    // Replays what was logged after the URL was issued. If the log held 5 entries
                    // then and holds 8 now, entries 5, 6 and 7 are sent, in their old order.
                    for (int i = m_reconnectLogAt.value(up.path); i < log.size(); ++i)
                        s->sendTextMessage(QString::fromUtf8(log.at(i)));
                }
            } else {
                s->sendTextMessage(QString::fromUtf8(space ? space->hello : m_hello));
            }
            // In live mode a greeted connection gets its own reconnect URL straight away, so it
            // can resume later. A refused resume was just closed and gets none.
            if (m_live && s->state() == QAbstractSocket::ConnectedState && !m_expiredReconnectPaths.contains(up.path))
                issueReconnectUrl(s);
            break;
        case Connect::Text:
            s->sendTextMessage(QString::fromUtf8(c.text));
            break;
        case Connect::Close:
            s->close(QWebSocketProtocol::CloseCode(c.closeCode));
            break;
        case Connect::Drop:
            // Breaks the connection without a closing handshake, in contrast to the close code
            // sent in the case above.
            s->abort();
            break;
        case Connect::Silence:
        case Connect::Stubborn: // taken before the library sees the connection
            // The connection stays open, but nothing greets it, and onClientText and the event
            // senders skip their output while the flag is set.
            m_silent = true;
            break;
        }
        // Emitted after the scripted step, so a test that waits for it finds the greeting already
        // sent or the connection already closed.
        emit clientConnected();
    }
}

// Recording comes first and answering second: texts from a silent or replaced connection still
// show up in the record, they just get no reply.
void LoopbackSlack::onClientText(QWebSocket* socket, const QString& text)
{
    const QByteArray raw = text.toUtf8();
    const QJsonObject o = QJsonDocument::fromJson(raw).object();
    m_rawTexts.append(raw);
    m_texts.append(o);
    // Looks up the number stored for this socket, so a text from an older connection is still
    // credited to that one. An unknown socket gives -1.
    m_textConnections.append(m_socketIndex.value(socket, -1));
    emit clientText(o);
    const QByteArray key = m_socketKeys.value(socket);
    if (m_silent || socket != currentFor(key))
        return;
    // Requests that carry "ids" are exempt from holding and get their answer at once, even when
    // their subtype is held.
    if (o.value(QStringLiteral("type")).toString() == QLatin1String("flannel") && !o.contains(QStringLiteral("ids"))
        && m_heldSubtypes.contains(o.value(QStringLiteral("subtype")).toString().toUtf8())) {
        // The key is kept with the request because the socket may have disconnected, and so left
        // m_socketKeys, before the release.
        m_held.append({socket, key, o});
        return;
    }
    answerClientText(socket, key, o);
}

// Lifting a hold affects later requests only. Those already held stay queued until releaseFlannel
// takes them.
void LoopbackSlack::holdFlannel(const QByteArray& subtype, bool hold)
{
    if (hold)
        m_heldSubtypes.insert(subtype);
    else
        m_heldSubtypes.remove(subtype);
}

// The index counts the requests still held, oldest first, and a release moves later ones down by
// one. Releasing 1 and then 0 answers two requests in reverse order. The answer is built now, from
// the present state, and true is returned even if the socket is gone.
bool LoopbackSlack::releaseFlannel(int index)
{
    if (index < 0 || index >= m_held.size())
        return false;
    const HeldText held = m_held.takeAt(index);
    if (held.socket)
        answerClientText(held.socket, held.key, held.text);
    return true;
}

QByteArray LoopbackSlack::userListing(const Workspace& space, const QJsonObject& query)
{
    const QString text = query.value(QStringLiteral("query")).toString();
    const QJsonArray chans = query.value(QStringLiteral("channels")).toArray();
    // Only the first channel of the list restricts the result. A channel without known members
    // then matches nobody, whereas an empty list means no restriction.
    const QVector<QByteArray> members = chans.isEmpty() ? QVector<QByteArray>()
                                                        : space.chanMembers.value(chans.at(0).toString().toUtf8());
    QVector<QJsonObject> found;
    for (auto it = space.users.cbegin(); it != space.users.cend(); ++it) {
        if (!chans.isEmpty() && !members.contains(it.key()))
            continue;
        const QJsonObject profile = it->value(QStringLiteral("profile")).toObject();
        // The search text may appear anywhere in one of the three names, in upper or lower case.
        // An empty text matches every user that passed the channel test.
        const QString names[] = {it->value(QStringLiteral("name")).toString(),
            profile.value(QStringLiteral("display_name")).toString(),
            profile.value(QStringLiteral("real_name")).toString()};
        if (text.isEmpty() || std::any_of(std::begin(names), std::end(names), [&text](const QString& n) {
                return n.contains(text, Qt::CaseInsensitive);
            }))
            found.append(*it);
    }
    // Sorting comes before the cut to "count", so that the answer contains the first names in
    // order and not whichever users the container happens to yield first. Without a count, up to
    // 100 are listed.
    std::sort(found.begin(), found.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QStringLiteral("name")).toString() < b.value(QStringLiteral("name")).toString();
    });
    QJsonArray out;
    const int count = query.value(QStringLiteral("count")).toInt(100);
    for (int i = 0; i < found.size() && i < count; ++i)
        out.append(found[i]);
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// Picks the reply by message type and current settings; the first matching branch wins, so the
// order of the branches is part of the behaviour. A ping while m_pongs is off matches none of them
// and gets no answer.
void LoopbackSlack::answerClientText(QWebSocket* socket, const QByteArray& key, const QJsonObject& o)
{
    Workspace* space = m_spaces.contains(key) ? &m_spaces[key] : nullptr;
    const QString type = o.value(QStringLiteral("type")).toString();
    const int id = o.value(QStringLiteral("id")).toInt();
    if (type == QLatin1String("ping") && m_pongs) {
        socket->sendTextMessage(QStringLiteral("{\"type\":\"pong\",\"reply_to\":%1}").arg(id));
    } else if (type == QLatin1String("message") && m_live) {
        // A live message is stored before its answer is decided. With the answer withheld or held
        // back, the history already contains a message the client has had no confirmation for.
        const QString text = o.value(QStringLiteral("text")).toString();
        const QByteArray chan = o.value(QStringLiteral("channel")).toString().toUtf8();
        const QByteArray ts = nextTs();
        const QByteArray self = space ? space->self : QByteArray("U1");
        const QByteArray thread = o.value(QStringLiteral("thread_ts")).toString().toUtf8();
        (space ? space->history : m_store)[chan].append({ts, self, text, thread, {}});
        if (m_sendAnswer == SendAnswer::Nothing)
            return;
        const QByteArray reply = QJsonDocument(
            QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("reply_to"), id},
                {QStringLiteral("ts"), QString::fromUtf8(ts)},
                {QStringLiteral("text"),
                    text}}).toJson(QJsonDocument::Compact);
        QJsonObject echo{{QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("channel"), QString::fromUtf8(chan)}, {QStringLiteral("user"), QString::fromUtf8(self)},
            {QStringLiteral("text"), text}, {QStringLiteral("ts"), QString::fromUtf8(ts)}};
        if (!thread.isEmpty())
            echo.insert(QStringLiteral("thread_ts"), QString::fromUtf8(thread));
        const QByteArray echoText = QJsonDocument(echo).toJson(QJsonDocument::Compact);
        // Both the reply and the event are kept back until releaseSendAnswers, so neither of them
        // tells the client that the message was stored.
        if (m_sendAnswer == SendAnswer::Held) {
            m_heldAnswers.append({socket, key, reply, echoText});
            return;
        }
        // The direct reply goes out before the event that repeats the message, and both carry the
        // same ts, which lets the client see them as one message.
        socket->sendTextMessage(QString::fromUtf8(reply));
        sendEventTo(key, echoText);
    } else if (type == QLatin1String("message")) {
        // Outside live mode nothing is stored; the stamp is made from a counter. A counter value
        // of 5 gives 1700000005.000100.
        const QByteArray ts = QByteArray::number(1700000000 + m_nextTs++) + ".000100";
        // Passing the text through QJsonDocument escapes quotes and control characters, which the
        // hand-joined replies below would otherwise not do.
        QJsonObject textValue{{QStringLiteral("text"), o.value(QStringLiteral("text"))}};
        const QByteArray quotedText = QJsonDocument(textValue).toJson(QJsonDocument::Compact);
        // {"text":"..."} without its braces, to splice in
        const QByteArray textMember = quotedText.mid(1, quotedText.size() - 2);
        // Here the echo precedes the reply, the reverse of the live branch, and it appears only if
        // m_echo is set.
        if (m_echo)
            socket->sendTextMessage(QString::fromUtf8("{\"type\":\"message\",\"channel\":\""
                + o.value(QStringLiteral("channel")).toString().toUtf8() + "\",\"user\":\"U1\"," + textMember
                + ",\"ts\":\"" + ts + "\"}"));
        const QByteArray ok = "{\"ok\":true,\"reply_to\":" + QByteArray::number(id) + ",\"ts\":\"" + ts + "\","
            + textMember + '}';
        // With SendAnswer::Nothing none of these tests match, so the message stays unanswered. A
        // held answer is stored without an echo, since the echo above was not delayed.
        if (m_sendAnswer == SendAnswer::Ok)
            socket->sendTextMessage(QString::fromUtf8(ok));
        else if (m_sendAnswer == SendAnswer::Held)
            m_heldAnswers.append({socket, QByteArray(), ok, QByteArray()});
        else if (m_sendAnswer == SendAnswer::Error)
            socket->sendTextMessage(QString::fromUtf8("{\"ok\":false,\"reply_to\":" + QByteArray::number(id)
                + ",\"error\":{\"code\":2,\"msg\":\"message text is missing\"}}"));
    } else if (type == QLatin1String("flannel") && (space || !m_users.isEmpty())
        && o.value(QStringLiteral("subtype")).toString() == QLatin1String("user_query_request")
        && o.contains(QStringLiteral("ids"))) {
        // Ids that are not known are left out of the results rather than reported, so the client
        // may get fewer users than it asked for.
        const QByteArray results = userResults(space ? space->users : m_users,
            o.value(QStringLiteral("ids")).toArray());
        socket->sendTextMessage(QString::fromUtf8(R"({"type":"flannel","subtype":"user_query_response","reply_to":)"
            + QByteArray::number(id) + R"(,"ok":true,"results":)" + results + '}'));
    } else if (type == QLatin1String("flannel") && space
        && o.value(QStringLiteral("subtype")).toString() == QLatin1String("user_counts_request")) {
        const QString chan = o.value(QStringLiteral("channel")).toString();
        const QJsonObject answer{{QStringLiteral("type"), QStringLiteral("flannel")},
            {QStringLiteral("subtype"), QStringLiteral("user_counts_response")}, {QStringLiteral("reply_to"), id},
            {QStringLiteral("ok"), true}, {QStringLiteral("channel"), chan},
            {QStringLiteral("counts"),
                QJsonObject{{QStringLiteral("everyone"), space->memberCounts.value(chan.toUtf8())}}}};
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
    } else if (type == QLatin1String("flannel") && o.contains(QStringLiteral("query"))
        && m_flannelSearch.contains(o.value(QStringLiteral("subtype")).toString().toUtf8())) {
        // A search answer set up by the test takes priority over the workspace's own user listing
        // below. The stored text is raw JSON members, and user_query_request is answered as
        // user_query_response.
        const QByteArray subtype = o.value(QStringLiteral("subtype")).toString().toUtf8();
        socket->sendTextMessage(QString::fromUtf8("{\"type\":\"flannel\",\"subtype\":\""
            + QByteArray(subtype).replace("_request", "_response") + "\",\"reply_to\":" + QByteArray::number(id) + ','
            + m_flannelSearch.value(subtype) + '}'));
    } else if (type == QLatin1String("flannel") && space
        && o.value(QStringLiteral("subtype")).toString() == QLatin1String("user_query_request")
        && !m_flannel.contains("user_query_request")) {
        // Reached when no fixed answer for this subtype is set in m_flannel; otherwise the last
        // branch sends that one instead.
        socket->sendTextMessage(QString::fromUtf8(R"({"type":"flannel","subtype":"user_query_response","reply_to":)"
            + QByteArray::number(id) + R"(,"ok":true,"results":)" + userListing(*space, o) + '}'));
    } else if (type == QLatin1String("flannel")) {
        const QByteArray subtype = o.value(QStringLiteral("subtype")).toString().toUtf8();
        const auto it = m_flannel.constFind(subtype);
        // A subtype without an entry gets no reply at all. The entry's first half holds raw JSON
        // members to add and its second half the answer's subtype; if that is empty, the subtype
        // is derived from the request's.
        if (it != m_flannel.constEnd()) {
            QByteArray answerSubtype = it->second;
            if (answerSubtype.isEmpty())
                answerSubtype = QByteArray(subtype).replace("_request", "_response");
            socket->sendTextMessage(
                QString::fromUtf8("{\"type\":\"flannel\",\"subtype\":\"" + answerSubtype + "\",\"reply_to\":"
                    + QByteArray::number(id) + (it->first.isEmpty() ? QByteArray() : ',' + it->first) + '}'));
        }
    }
}

// Sends past the event log and the silent flag, so the text is not replayed on a resume and goes
// out even after goSilent. Use sendEvent for traffic that should follow those rules.
void LoopbackSlack::sendText(const QByteArray& text)
{
    if (m_current)
        m_current->sendTextMessage(QString::fromUtf8(text));
}

// Finds out whether the client has read what was sent so far. Frames are handled in order, so a
// pong for this ping means that the client has got past everything written before it.
bool LoopbackSlack::clientRead(int timeoutMs)
{
    // The socket may be deleted during the wait, so it is watched through a guarded pointer, which
    // turns null in that case.
    const QPointer<QWebSocket> s = m_current;
    if (!s || s->state() != QAbstractSocket::ConnectedState)
        return false;
    // Each call has its own number in the payload, so a late pong from an earlier call that timed
    // out is not taken for this one.
    static quint64 serial = 0;
    const QByteArray payload = "read " + QByteArray::number(++serial);
    bool ponged = false;
    const QMetaObject::Connection c = connect(s, &QWebSocket::pong, this,
        [&](quint64, const QByteArray& p) { ponged |= p == payload; });
    s->ping(payload);
    // A vanished socket ends the wait early, but only the matching pong makes the result true.
    const bool ok = moxWaitUntil([&] { return ponged || !s; }, timeoutMs) && ponged;
    // The slot refers to local variables, so it has to be disconnected before they go out of
    // scope.
    disconnect(c);
    return ok;
}

int LoopbackSlack::releaseSendAnswers()
{
    // Takes the whole list and leaves an empty one, so a second call does not send the same
    // answers again.
    const QVector<HeldAnswer> held = std::exchange(m_heldAnswers, {});
    for (const HeldAnswer& a : held) {
        if (a.socket)
            a.socket->sendTextMessage(QString::fromUtf8(a.reply));
        // The echo goes through sendEventTo, so it reaches the workspace's present connection and
        // the log even if the socket that sent the message is gone. The direct reply is lost with
        // its socket.
        if (!a.echo.isEmpty())
            sendEventTo(a.key, a.echo);
    }
    return held.size();
}

QByteArray LoopbackSlack::sendReconnectUrl()
{
    return issueReconnectUrl(m_current);
}

// Makes a new resume path, tells the socket about it if there is one, and notes which workspace it
// belongs to and where replay has to start. A null socket still yields a usable URL, filed under
// the empty key.
QByteArray LoopbackSlack::issueReconnectUrl(QWebSocket* socket)
{
    // Paths are numbered by how many are on the list: with two there, the next one is
    // /websocket/r3.
    const QByteArray path = "/websocket/r" + QByteArray::number(m_issuedReconnectPaths.size() + 1);
    m_issuedReconnectPaths.append(path);
    const QByteArray url = "ws://127.0.0.1:" + QByteArray::number(web.port()) + path;
    if (socket)
        socket->sendTextMessage(
            QStringLiteral("{\"type\":\"reconnect_url\",\"url\":\"%1\"}").arg(QString::fromUtf8(url)));
    const QByteArray key = m_socketKeys.value(socket);
    m_reconnectKeys.insert(path, key);
    // The present length of the log is the index of the next event, so a resume on this path skips
    // what was logged before now.
    m_reconnectLogAt.insert(path, eventLog(key).size());
    return url;
}

void LoopbackSlack::closeWith(int code)
{
    if (m_current)
        m_current->close(QWebSocketProtocol::CloseCode(code));
}

void LoopbackSlack::drop()
{
    if (m_current)
        m_current->abort();
}

// Answers and events stop while the connection stays open. The flag covers all workspaces and is
// cleared when the next library connection arrives.
void LoopbackSlack::goSilent()
{
    m_silent = true;
}

bool LoopbackSlack::connected() const
{
    return m_current && m_current->state() == QAbstractSocket::ConnectedState;
}

QVector<QJsonObject> LoopbackSlack::clientTexts(const QString& type) const
{
    QVector<QJsonObject> out;
    for (const QJsonObject& o : m_texts) {
        if (o.value(QStringLiteral("type")).toString() == type)
            out.append(o);
    }
    return out;
}

// Switches on storing of sent messages, reconnect URLs and the built-in API answers. addWorkspace
// calls this itself if it has not been done.
void LoopbackSlack::liveWorkspace()
{
    m_live = true;
    web.setFallback([this](const LoopbackHttpServer::Request& r) { return serveWeb(r); });
}

namespace {
// A value that is not an array is written as an object, so a scalar or missing value becomes {}.
// Callers that need [] for a missing list convert it with toArray first.
QByteArray compact(const QJsonValue& v)
{
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}
} // namespace

// The colour is derived from the path, so the same path gives the same picture. The data is PNG
// whatever extension the path has.
QByteArray LoopbackSlack::imageFor(const QByteArray& path)
{
    // "<name>_<w>x<h>.<ext>" asks for that size (at most 1024 a side).
    QSize size(32, 32);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("_(\\d{1,4})x(\\d{1,4})\\.\\w+$")).match(QString::fromUtf8(path));
    // A name ending in _2000x0.jpg gives 1024 by 1, as both sides are kept within 1 to 1024.
    // Without a size in the name the image is 32 by 32.
    if (m.hasMatch())
        size = QSize(qBound(1, m.captured(1).toInt(), 1024), qBound(1, m.captured(2).toInt(), 1024));
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(int(qHash(path) % 360), 160, 220));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Tries the sources in order: prefix handlers, generated images, handlers for an exact path, then
// the built-in answers. A test's handler can therefore replace a built-in answer without touching
// it.
LoopbackHttpServer::Response LoopbackSlack::serveWeb(const LoopbackHttpServer::Request& r)
{
    for (auto it = m_prefixHandlers.cbegin(); it != m_prefixHandlers.cend(); ++it) {
        if (r.path.startsWith(it.key()))
            return it.value()(r);
    }
    if (r.method == "GET"
        && (r.path.startsWith("/avatars/") || r.path.startsWith("/images/") || r.path.startsWith("/files/")
            || r.path.startsWith("/image-proxy/"))) {
        // The proxy serves the image its "url" names.
        const QByteArray path = r.path.startsWith("/image-proxy/")
            ? QUrl(r.queryItem(QStringLiteral("url"))).path().toUtf8()
            : r.path;
        return LoopbackHttpServer::bytes(imageFor(path), "image/png");
    }
    if (m_handlers.contains(r.path))
        return m_handlers.value(r.path)(r);
    const QHash<QByteArray, QByteArray> form = LoopbackSlack::form(r);
    // An unknown or missing token gives the empty key, so the call is answered from the single
    // workspace.
    const QByteArray key = keyOfToken(form.value("token"));
    const Workspace* space = m_spaces.contains(key) ? &m_spaces[key] : nullptr;
    const QByteArray chan = form.value("channel");
    const QVector<StoredMsg> msgs = space ? space->history.value(chan) : m_store.value(chan);
    const int pins = space ? space->pinCounts.value(chan) : m_pinCounts.value(chan);
    // A failure set for a channel applies to its history and its replies alike, and is tested
    // before a page is built.
    if ((r.path == "/api/conversations.history" || r.path == "/api/conversations.replies")
        && m_failedHistory.contains(chan))
        return m_failedHistory.value(chan);
    if (r.path == "/api/conversations.history" || r.path == "/api/conversations.replies") {
        // The single workspace has no replies.
        const bool replies = r.path == "/api/conversations.replies";
        LoopbackHttpServer::Response page = servePage(form, space || !replies ? msgs : QVector<StoredMsg>(), replies,
            pins);
        page.hold = m_heldHistory.contains(chan);
        return page;
    }
    const QHash<QByteArray, QJsonObject>& users = space ? space->users : m_users;
    // With no users known the call falls through to the bare ok at the end, which has no "users"
    // member.
    if (r.path == "/api/users.info" && !users.isEmpty()) {
        QJsonArray ids;
        for (const QByteArray& u : form.value("users").split(','))
            ids.append(QString::fromUtf8(u));
        return ok("\"users\":" + userResults(users, ids));
    }
    if (space && r.path == "/api/apps.list")
        return ok("\"apps\":[]");
    if (space && r.path == "/api/emoji.list")
        return ok("\"emoji\":" + compact(space->emoji));
    if (space && r.path == "/api/users.counts") {
        QByteArray lists;
        // Converting to an array first makes a missing kind come out as [] instead of {}. Each
        // list leaves a trailing comma, which the "threads" member after the loop relies on.
        for (const char* kind : {"channels", "groups", "ims", "mpims"})
            lists += '"' + QByteArray(kind) + "\":" + compact(space->readStates.value(QLatin1String(kind)).toArray())
                + ',';
        return ok(lists + "\"threads\":{}");
    }
    if (space && r.path == "/api/files.list") {
        const QString user = QString::fromUtf8(form.value("user"));
        QJsonArray files;
        for (const QJsonValue& f : space->files) {
            // Without a user in the form all files are listed; otherwise only those whose "user"
            // is the same.
            if (user.isEmpty() || f.toObject().value(QStringLiteral("user")).toString() == user)
                files.append(f);
        }
        return ok("\"files\":" + compact(files));
    }
    if (space && r.path == "/api/files.delete") {
        // Works on the stored workspace itself, not a copy, so that a later files.list no longer
        // contains the deleted file.
        QJsonArray& files = m_spaces[key].files;
        const QString id = QString::fromUtf8(form.value("file"));
        for (int i = 0; i < files.size(); ++i) {
            if (files.at(i).toObject().value(QStringLiteral("id")).toString() == id) {
                files.removeAt(i);
                return ok();
            }
        }
        return LoopbackHttpServer::json(R"({"ok":false,"error":"file_not_found"})");
    }
    if (space && r.path == "/api/conversations.list") {
        // The public channels of the workspace's hello, up to the limit asked for.
        const QJsonObject rtm = QJsonDocument::fromJson(space->hello)
                                    .object()
                                    .value(QStringLiteral("start"))
                                    .toObject()
                                    .value(QStringLiteral("rtm_start"))
                                    .toObject();
        // A missing or non-numeric limit reads as 0, which means no limit. Private channels are
        // skipped without being counted against it.
        const int limit = form.value("limit").toInt();
        QJsonArray listed;
        for (const QJsonValue& c : rtm.value(QStringLiteral("channels")).toArray()) {
            if (limit > 0 && listed.size() >= limit)
                break;
            if (!c.toObject().value(QStringLiteral("is_private")).toBool())
                listed.append(c);
        }
        return ok("\"channels\":" + compact(listed));
    }
    if (space && r.path == "/api/subscriptions.thread.getView")
        return ok("\"threads\":" + compact(ownThreadsOf(*space)) + ",\"total_unread_replies\":0");
    // Calls without an answer of their own still succeed, so a client can use methods that the
    // test does not care about.
    return ok();
}

QByteArray LoopbackSlack::nextTs()
{
    // Near the wall clock, so the client's own-send matching sees recent
    // messages, and strictly increasing.
    m_lastTsMicros = qMax(m_lastTsMicros + 1, QDateTime::currentMSecsSinceEpoch() * 1000);
    // Padding the fraction to six digits keeps the value right: 1700000000000123 microseconds
    // become 1700000000.000123. It also keeps the strings equally wide, which ownThreadsOf needs
    // to compare them as text.
    return QByteArray::number(m_lastTsMicros / 1000000) + '.'
        + QByteArray::number(m_lastTsMicros % 1000000).rightJustified(6, '0');
}

// The event is logged even if nobody is connected or the server is silent; a later resume then
// replays it.
void LoopbackSlack::sendEvent(const QByteArray& text)
{
    m_eventLog.append(text);
    if (m_current && !m_silent && m_current->state() == QAbstractSocket::ConnectedState)
        m_current->sendTextMessage(QString::fromUtf8(text));
}

// An empty key goes to the single workspace through sendEvent. Otherwise the event is logged for
// its workspace first and sent only if that workspace has an open connection and the server is not
// silent.
void LoopbackSlack::sendEventTo(const QByteArray& key, const QByteArray& text)
{
    if (key.isEmpty())
        return sendEvent(text);
    eventLog(key).append(text);
    QWebSocket* s = currentFor(key);
    if (s && !m_silent && s->state() == QAbstractSocket::ConnectedState)
        s->sendTextMessage(QString::fromUtf8(text));
}

// Gives null if the workspace has had no connection or its socket was deleted. A socket that is
// closing can still be returned, so callers that need an open one also check its state.
QWebSocket* LoopbackSlack::currentFor(const QByteArray& key) const
{
    return m_currentByKey.value(key).data();
}

// A token that was not added maps to the empty key, so unknown tokens share the single workspace
// instead of failing.
QByteArray LoopbackSlack::keyOfToken(const QByteArray& token) const
{
    return m_spaces.contains(token) ? token : QByteArray();
}

// Asking for a workspace's log creates it if needed, so issueReconnectUrl can read a length of 0
// before the first event.
QVector<QByteArray>& LoopbackSlack::eventLog(const QByteArray& key)
{
    return key.isEmpty() ? m_eventLog : m_spaceLogs[key];
}

// Stores a copy with %ORIGIN% replaced by this server's address. The port is part of that address,
// so listen has to come first. Adding the same token again replaces the workspace.
void LoopbackSlack::addWorkspace(const Workspace& workspace)
{
    Workspace w = workspace;
    const QByteArray origin = this->origin().toUtf8();
    w.hello.replace("%ORIGIN%", origin);
    for (auto it = w.emoji.begin(); it != w.emoji.end(); ++it)
        it.value() = it.value().toString().replace(QLatin1String("%ORIGIN%"), QString::fromUtf8(origin));
    for (QVector<StoredMsg>& msgs : w.history) {
        for (StoredMsg& m : msgs) {
            // The placeholder may sit at any depth of the object, so it is replaced in the JSON
            // text, which is then parsed again.
            if (!m.extra.isEmpty())
                m.extra = QJsonDocument::fromJson(
                    QJsonDocument(m.extra).toJson(QJsonDocument::Compact).replace("%ORIGIN%", origin))
                              .object();
        }
    }
    w.files = QJsonDocument::fromJson(compact(w.files).replace("%ORIGIN%", origin)).array();
    m_spaces.insert(w.token, w);
    if (!m_live)
        liveWorkspace();
}

// Returns null for an unknown token. The pointer leads into m_spaces, so do not keep it across a
// call that adds or replaces a workspace.
const LoopbackSlack::Workspace* LoopbackSlack::workspace(const QByteArray& token) const
{
    const auto it = m_spaces.constFind(token);
    return it == m_spaces.constEnd() ? nullptr : &*it;
}

void LoopbackSlack::sendTextTo(const QByteArray& token, const QByteArray& text)
{
    if (QWebSocket* s = currentFor(keyOfToken(token)))
        s->sendTextMessage(QString::fromUtf8(text));
}

// Removes the channel from the stored hello, which later connections and conversations.list read,
// and then tells the connected client. The stored messages stay, and the notice goes out through
// sendTextTo, so it is not logged for replay.
void LoopbackSlack::deleteChannel(const QByteArray& token, const QByteArray& chan)
{
    const QByteArray key = keyOfToken(token);
    if (m_spaces.contains(key)) {
        Workspace& space = m_spaces[key];
        QJsonObject hello = QJsonDocument::fromJson(space.hello).object();
        QJsonObject start = hello.value(QStringLiteral("start")).toObject();
        QJsonObject rtm = start.value(QStringLiteral("rtm_start")).toObject();
        QJsonArray chans = rtm.value(QStringLiteral("channels")).toArray();
        // Walking backwards keeps the remaining indexes valid after a removal.
        for (int i = chans.size() - 1; i >= 0; --i) {
            if (chans.at(i).toObject().value(QStringLiteral("id")).toString().toUtf8() == chan)
                chans.removeAt(i);
        }
        // QJson getters return copies, so each changed level has to be put back into its parent,
        // from the inside out.
        rtm.insert(QStringLiteral("channels"), chans);
        start.insert(QStringLiteral("rtm_start"), rtm);
        hello.insert(QStringLiteral("start"), start);
        space.hello = QJsonDocument(hello).toJson(QJsonDocument::Compact);
    }
    sendTextTo(token, R"({"type":"channel_deleted","channel":")" + chan + "\"}");
}

// Breaks the connection without a closing handshake; closeWorkspace is the orderly counterpart
// that sends a code.
void LoopbackSlack::dropWorkspace(const QByteArray& token)
{
    if (QWebSocket* s = currentFor(keyOfToken(token)))
        s->abort();
}

void LoopbackSlack::closeWorkspace(const QByteArray& token, int code)
{
    if (QWebSocket* s = currentFor(keyOfToken(token)))
        s->close(QWebSocketProtocol::CloseCode(code));
}

bool LoopbackSlack::workspaceConnected(const QByteArray& token) const
{
    const QWebSocket* s = currentFor(keyOfToken(token));
    return s && s->state() == QAbstractSocket::ConnectedState;
}

QByteArray LoopbackSlack::postTo(const QByteArray& token, const QByteArray& chan, const QByteArray& user,
    const QString& text, const QByteArray& threadTs)
{
    const QByteArray key = keyOfToken(token);
    // For the single workspace the message goes through post, which takes no thread, so threadTs
    // has no effect there.
    if (key.isEmpty())
        return post(chan, user, text);
    const QByteArray ts = nextTs();
    // Stored before the event goes out, so a client that reacts to the event by loading history
    // finds the message there.
    m_spaces[key].history[chan].append({ts, user, text, threadTs, {}});
    QJsonObject event{{QStringLiteral("type"), QStringLiteral("message")},
        {QStringLiteral("channel"), QString::fromUtf8(chan)}, {QStringLiteral("user"), QString::fromUtf8(user)},
        {QStringLiteral("text"), text}, {QStringLiteral("ts"), QString::fromUtf8(ts)}};
    if (!threadTs.isEmpty())
        event.insert(QStringLiteral("thread_ts"), QString::fromUtf8(threadTs));
    sendEventTo(key, QJsonDocument(event).toJson(QJsonDocument::Compact));
    return ts;
}

// Posts a thread reply that is shown in the channel as well. The subtype in the extra members is
// what isBroadcast looks for when a channel page is built.
QByteArray LoopbackSlack::broadcastTo(const QByteArray& token, const QByteArray& chan, const QByteArray& user,
    const QString& text, const QByteArray& threadTs)
{
    const QByteArray key = keyOfToken(token);
    QVector<StoredMsg>& msgs = key.isEmpty() ? m_store[chan] : m_spaces[key].history[chan];
    const QByteArray ts = nextTs();
    msgs.append(
        {ts, user, text, threadTs, QJsonObject{{QStringLiteral("subtype"), QStringLiteral("thread_broadcast")}}});
    // Built from the stored list, so that the event carries the same root message as a page would.
    // The append above must come first, as last() refers to it.
    QJsonObject event = servedMsg(msgs, msgs.last(), true);
    event.insert(QStringLiteral("channel"), QString::fromUtf8(chan));
    sendEventTo(key, QJsonDocument(event).toJson(QJsonDocument::Compact));
    return ts;
}

// Fails for the single workspace and for a ts that no stored message has. Following a thread twice
// lists it once but sends the event again.
bool LoopbackSlack::followThread(const QByteArray& token, const QByteArray& chan, const QByteArray& threadTs)
{
    const QByteArray key = keyOfToken(token);
    if (key.isEmpty())
        return false;
    Workspace& space = m_spaces[key];
    const QVector<StoredMsg>& msgs = space.history.value(chan);
    if (std::none_of(msgs.begin(), msgs.end(), [&](const StoredMsg& m) { return m.ts == threadTs; }))
        return false;
    if (!space.followed.contains({chan, threadTs}))
        space.followed.append({chan, threadTs});
    // The thread's own ts is given as the last one read, so all its replies count as unread at
    // first, apart from those by the workspace's own user.
    const QJsonObject sub{{QStringLiteral("type"), QStringLiteral("thread")},
        {QStringLiteral("channel"), QString::fromUtf8(chan)},
        {QStringLiteral("thread_ts"), QString::fromUtf8(threadTs)},
        {QStringLiteral("last_read"), QString::fromUtf8(threadTs)}, {QStringLiteral("active"), true}};
    sendEventTo(key,
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("thread_subscribed")},
                          {QStringLiteral("subscription"), sub}})
            .toJson(QJsonDocument::Compact));
    return true;
}

// Starts from the threads given with the workspace and adds the followed ones, computed afresh
// from the history on each call. If the own user wrote one of three replies, reply_count is 3 and
// two are listed as unread.
QJsonArray LoopbackSlack::ownThreadsOf(const Workspace& space)
{
    QJsonArray out = space.ownThreads;
    for (const auto& f : space.followed) {
        const QByteArray& lastRead = f.second;
        QJsonObject root;
        // Starting at the root's own ts gives a thread without replies a valid latest_reply.
        QByteArray latest = f.second;
        int replies = 0;
        QJsonArray unread;
        for (const StoredMsg& m : space.history.value(f.first)) {
            if (m.ts == f.second) {
                root = QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                    {QStringLiteral("channel"), QString::fromUtf8(f.first)},
                    {QStringLiteral("user"), QString::fromUtf8(m.user)}, {QStringLiteral("text"), m.text},
                    {QStringLiteral("ts"), QString::fromUtf8(m.ts)},
                    {QStringLiteral("thread_ts"), QString::fromUtf8(m.ts)}};
            } else if (m.threadTs == f.second) {
                latest = m.ts;
                ++replies;
                // Stored ts strings have one width: their order is the text's.
                if (m.user != space.self && m.ts > lastRead)
                    unread.append(QString::fromUtf8(m.ts));
            }
        }
        // The root is no longer in the history, for example after deleteMessage, so the thread is
        // left out of the list.
        if (root.isEmpty())
            continue;
        root.insert(QStringLiteral("latest_reply"), QString::fromUtf8(latest));
        root.insert(QStringLiteral("last_read"), QString::fromUtf8(lastRead));
        root.insert(QStringLiteral("reply_count"), replies);
        root.insert(QStringLiteral("subscribed"), true);
        out.append(QJsonObject{{QStringLiteral("root_msg"), root}, {QStringLiteral("unread_replies"), unread}});
    }
    return out;
}

// The three text lists are emptied together to keep their indexes matched. The recorded upgrades
// stay, so connection numbers keep counting from before.
void LoopbackSlack::clearRecord()
{
    web.clearRequests();
    m_texts.clear();
    m_rawTexts.clear();
    m_textConnections.clear();
}

bool LoopbackSlack::changeMessage(const QByteArray& token, const QByteArray& chan, const QByteArray& ts,
    const QJsonObject& message)
{
    const QByteArray key = keyOfToken(token);
    QVector<StoredMsg>& msgs = key.isEmpty() ? m_store[chan] : m_spaces[key].history[chan];
    for (StoredMsg& m : msgs) {
        if (m.ts != ts)
            continue;
        // Without a "text" in the new message the old text is kept.
        m.text = message.value(QStringLiteral("text")).toString(m.text);
        // Replaces the earlier extra members as a whole; one that the new message does not repeat
        // is gone.
        m.extra = message;
        // These members have fields of their own in the stored message. Left in the extras, a
        // thread_ts could show up on a message that is in no thread.
        for (const char* own : {"type", "user", "text", "ts", "thread_ts"})
            m.extra.remove(QLatin1String(own));
        QJsonObject changed = m.extra;
        changed.insert(QStringLiteral("type"), QStringLiteral("message"));
        changed.insert(QStringLiteral("user"), QString::fromUtf8(m.user));
        changed.insert(QStringLiteral("text"), m.text);
        changed.insert(QStringLiteral("ts"), QString::fromUtf8(m.ts));
        // Pages list it as edited from now on, as the service does.
        m.extra.insert(QStringLiteral("edited"),
            QJsonObject{{QStringLiteral("user"), QString::fromUtf8(m.user)},
                {QStringLiteral("ts"), QString::fromUtf8(nextTs())}});
        // The event gets the very stamp that was stored, so the client sees the same edit in the
        // event and in a later page.
        changed.insert(QStringLiteral("edited"), m.extra.value(QStringLiteral("edited")));
        if (!m.threadTs.isEmpty())
            changed.insert(QStringLiteral("thread_ts"), QString::fromUtf8(m.threadTs));
        // The event has a ts of its own, later than the edit's; the message it concerns is named
        // by the ts inside "message".
        sendEventTo(key,
            QJsonDocument(
                QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                    {QStringLiteral("subtype"), QStringLiteral("message_changed")},
                    {QStringLiteral("channel"), QString::fromUtf8(chan)},
                    {QStringLiteral("ts"), QString::fromUtf8(nextTs())}, {QStringLiteral("message"), changed}})
                .toJson(QJsonDocument::Compact));
        return true;
    }
    return false;
}

// Takes the message out of the history and announces it with its former content. Replies to a
// deleted root stay stored. Returns false, without an event, if the ts is not found.
bool LoopbackSlack::deleteMessage(const QByteArray& token, const QByteArray& chan, const QByteArray& ts)
{
    const QByteArray key = keyOfToken(token);
    QVector<StoredMsg>& msgs = key.isEmpty() ? m_store[chan] : m_spaces[key].history[chan];
    for (int i = 0; i < msgs.size(); ++i) {
        if (msgs.at(i).ts != ts)
            continue;
        const StoredMsg gone = msgs.takeAt(i);
        QJsonObject previous{{QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("user"), QString::fromUtf8(gone.user)}, {QStringLiteral("text"), gone.text},
            {QStringLiteral("ts"), QString::fromUtf8(gone.ts)}};
        if (!gone.threadTs.isEmpty())
            previous.insert(QStringLiteral("thread_ts"), QString::fromUtf8(gone.threadTs));
        sendEventTo(key,
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                              {QStringLiteral("subtype"), QStringLiteral("message_deleted")},
                              {QStringLiteral("channel"), QString::fromUtf8(chan)},
                              {QStringLiteral("ts"), QString::fromUtf8(nextTs())},
                              {QStringLiteral("deleted_ts"), QString::fromUtf8(gone.ts)},
                              {QStringLiteral("previous_message"), previous}})
                .toJson(QJsonDocument::Compact));
        return true;
    }
    return false;
}

bool LoopbackSlack::restart()
{
    // The port is read before closing, since clients keep trying the old address and have to find
    // the server there again.
    const quint16 port = web.port();
    expireReconnectUrls();
    for (QWebSocket* s : qAsConst(m_sockets))
        s->abort();
    for (QTcpSocket* s : qAsConst(m_rawSockets))
        s->abort();
    // Stops listening before the remaining connections are dropped, so a client that reconnects at
    // once cannot get in before the restart. Stored messages and workspaces survive it, and the
    // result tells whether the port could be taken again.
    web.close();
    web.dropConnections();
    return web.listen(port);
}

QByteArray LoopbackSlack::post(const QByteArray& chan, const QByteArray& user, const QString& text)
{
    const QByteArray ts = nextTs();
    m_store[chan].append({ts, user, text, {}, {}});
    sendEvent(QJsonDocument(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("channel"), QString::fromUtf8(chan)}, {QStringLiteral("user"), QString::fromUtf8(user)},
            {QStringLiteral("text"), text}, {QStringLiteral("ts"), QString::fromUtf8(ts)}})
                  .toJson(QJsonDocument::Compact));
    return ts;
}

namespace {
// Turns a ts into whole microseconds, which compare exactly where a double might round. The
// fraction is padded on the right: 1700000000.0001 has the fraction 000100 and gives
// 1700000000000100.
qint64 tsMicros(const QByteArray& ts)
{
    const int dot = ts.indexOf('.');
    return ts.left(dot).toLongLong() * 1000000
        + (dot < 0 ? 0 : ts.mid(dot + 1).leftJustified(6, '0').left(6).toLongLong());
}
} // namespace

namespace {
bool isBroadcast(const LoopbackSlack::StoredMsg& m)
{
    return m.extra.value(QStringLiteral("subtype")).toString() == QLatin1String("thread_broadcast");
}
} // namespace

// A message as pages serve it: a thread root with its reply count, a reply
// sent to the channel too with the root it names.
QJsonObject LoopbackSlack::servedMsg(const QVector<StoredMsg>& all, const StoredMsg& m, bool withRoot)
{
    // The extra members go in first, so the stored type, user, text and ts win over members of the
    // same name.
    QJsonObject o = m.extra;
    o.insert(QStringLiteral("type"), QStringLiteral("message"));
    o.insert(QStringLiteral("user"), QString::fromUtf8(m.user));
    o.insert(QStringLiteral("text"), m.text);
    o.insert(QStringLiteral("ts"), QString::fromUtf8(m.ts));
    int replyCount = 0;
    QByteArray latestReply;
    // Replies are counted over the whole history given, not just a page. Messages are appended in
    // time order, so the last match is the latest reply.
    for (const StoredMsg& r : all) {
        if (r.threadTs == m.ts) {
            ++replyCount;
            latestReply = r.ts;
        }
    }
    // A root names itself as its thread once it has a reply; until then it carries no thread_ts. A
    // reply names its root.
    if (!m.threadTs.isEmpty() || replyCount > 0)
        o.insert(QStringLiteral("thread_ts"), QString::fromUtf8(m.threadTs.isEmpty() ? m.ts : m.threadTs));
    if (replyCount > 0) {
        o.insert(QStringLiteral("reply_count"), replyCount);
        o.insert(QStringLiteral("latest_reply"), QString::fromUtf8(latestReply));
    }
    if (withRoot && isBroadcast(m)) {
        for (const StoredMsg& root : all) {
            // The root is served with withRoot false, which limits the nesting to one level.
            if (root.ts == m.threadTs)
                o.insert(QStringLiteral("root"), servedMsg(all, root, false));
        }
    }
    return o;
}

LoopbackHttpServer::Response LoopbackSlack::servePage(const QHash<QByteArray, QByteArray>& form,
    const QVector<StoredMsg>& all, bool replies, int pinCount) const
{
    // Missing bounds leave the range open: latest becomes the largest number and oldest becomes 0.
    const qint64 latest = form.value("latest").isEmpty() ? std::numeric_limits<qint64>::max()
                                                         : tsMicros(form.value("latest"));
    const qint64 oldest = form.value("oldest").isEmpty() ? 0 : tsMicros(form.value("oldest"));
    const bool inclusive = form.value("inclusive") == "true" || form.value("inclusive") == "1";
    // The default is 100, and a limit of 0 or one that is not a number becomes 1. A positive
    // m_pageCap can lower the limit further, which forces a client to ask for more pages.
    int limit = form.value("limit").isEmpty() ? 100 : qMax(1, form.value("limit").toInt());
    if (m_pageCap > 0)
        limit = qMin(limit, m_pageCap);
    // A channel page holds its channel messages, each thread root with its
    // reply count; a replies page the root and its replies.
    const QByteArray thread = form.value("ts");
    const auto belongs = [&](const StoredMsg& m) {
        return replies ? (m.ts == thread || m.threadTs == thread) : (m.threadTs.isEmpty() || isBroadcast(m));
    };
    QJsonArray page;
    bool more = false;
    // Leaves out that many of the newest matching messages, as if the page were behind the events.
    // With a lag of 2 and five matches, the page starts at the third newest.
    int lagging = m_pageLag;
    // The history is stored oldest first and pages are newest first, so it is read from the end.
    for (int i = all.size() - 1; i >= 0; --i) {
        const StoredMsg& m = all.at(i);
        if (!belongs(m))
            continue;
        if (lagging > 0) {
            --lagging;
            continue;
        }
        const qint64 ts = tsMicros(m.ts);
        // A message exactly at a bound counts only with "inclusive". A client can therefore pass
        // the oldest ts it has as "latest" without getting that message twice.
        if (ts > latest || (ts == latest && !inclusive))
            continue;
        // Stops instead of skipping, which relies on the history being in time order: whatever
        // follows is older still.
        if (ts < oldest || (ts == oldest && !inclusive))
            break;
        // Another match beyond a full page is what proves that there is more. With a limit of 2,
        // three matches give two messages and has_more true, while exactly two give false.
        if (page.size() == limit) {
            more = true;
            break;
        }
        page.append(servedMsg(all, m, true));
    }
    // Only needed while more pages follow, when the loop stopped before it got down to the root.
    // The page then holds one message more than the limit.
    if (replies && m_rootOnEveryPage && more) {
        for (const StoredMsg& m : all) {
            if (m.ts == thread) {
                page.append(servedMsg(all, m, true)); // the oldest, after the newest-first replies
                break;
            }
        }
    }
    const QByteArray messages = QJsonDocument(page).toJson(QJsonDocument::Compact);
    return ok("\"messages\":" + messages + ",\"pin_count\":" + QByteArray::number(pinCount)
        + ",\"has_more\":" + (more ? "true" : "false"));
}

// Results follow the order of the ids asked for, and unknown ids are skipped.
QByteArray LoopbackSlack::userResults(const QHash<QByteArray, QJsonObject>& users, const QJsonArray& ids)
{
    QJsonArray out;
    for (const QJsonValue& v : ids) {
        const auto it = users.constFind(v.toString().toUtf8());
        if (it != users.constEnd())
            out.append(*it);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// Builds the single workspace's users, conversations and hello from a seed and returns each
// conversation with members who can post in it. One generator makes all draws in a fixed order, so
// the same seed gives the same workspace, and an extra draw would change everything after it.
QVector<LoopbackSlack::Conv> LoopbackSlack::seedWorkspace(quint32 seed)
{
    QRandomGenerator gen(seed);
    QVector<QByteArray> others;
    // Makes U101 to U149, 49 users. The client's own user, U1, is not among them, so it is not
    // picked as a poster.
    for (int i = 101; i < 150; ++i)
        others << "U" + QByteArray::number(i);
    m_users.clear();
    for (const QByteArray& u : others) {
        const QString name = QStringLiteral("user%1").arg(QString::fromUtf8(u.mid(1)));
        m_users.insert(u,
            QJsonObject{{QStringLiteral("id"), QString::fromUtf8(u)}, {QStringLiteral("team_id"), QStringLiteral("T1")},
                {QStringLiteral("name"), name}, {QStringLiteral("updated"), 1},
                {QStringLiteral("profile"),
                    QJsonObject{{QStringLiteral("display_name"), name}, {QStringLiteral("real_name"), name}}}});
    }
    // Draws n different users by repeating a draw that was already taken. The loop can end only if
    // n is at most the 49 users; the calls below ask for no more than 4.
    const auto pick = [&](int n) {
        QVector<QByteArray> out;
        while (out.size() < n) {
            const QByteArray u = others.at(int(gen.bounded(others.size())));
            if (!out.contains(u))
                out << u;
        }
        return out;
    };
    QVector<Conv> convs;
    QJsonArray channels, ims, mpims;
    for (int i = 0; i < 20; ++i) {
        const QByteArray id = "C" + QByteArray::number(101 + i);
        const bool priv = gen.bounded(4) == 0;
        channels.append(QJsonObject{{QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("name"), QStringLiteral("chan-%1").arg(101 + i)}, {QStringLiteral("is_channel"), true},
            {QStringLiteral("is_private"), priv}, {QStringLiteral("is_archived"), false},
            {QStringLiteral("is_shared"), false}, {QStringLiteral("is_general"), i == 0},
            {QStringLiteral("is_member"), true},
            {QStringLiteral("topic"),
                QJsonObject{{QStringLiteral("value"), QString()}, {QStringLiteral("creator"), QString()},
                    {QStringLiteral("last_set"), 0}}}});
        // bounded(4) yields 0 to 3, so a channel gets one to four posters.
        convs.append(Conv{id, pick(1 + int(gen.bounded(4)))});
    }
    for (int i = 0; i < 3; ++i) {
        const QByteArray id = "D" + QByteArray::number(101 + i);
        ims.append(QJsonObject{{QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("user"), QString::fromUtf8(others.at(i))}, {QStringLiteral("is_im"), true},
            {QStringLiteral("is_open"), true}});
        convs.append(Conv{id, QVector<QByteArray>{others.at(i)}});
    }
    const QVector<QByteArray> group = pick(3);
    // The client's user belongs in the member list that it is shown, but it is left out of the
    // returned posters.
    QJsonArray members{QStringLiteral("U1")};
    for (const QByteArray& u : group)
        members.append(QString::fromUtf8(u));
    mpims.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("G101")},
        {QStringLiteral("name"), QStringLiteral("mpdm-group-1")}, {QStringLiteral("is_group"), true},
        {QStringLiteral("is_mpim"), true}, {QStringLiteral("is_open"), true}, {QStringLiteral("members"), members}});
    convs.append(Conv{"G101", group});

    // Fills the lists in a freshly made hello and puts the nested copies back from the inside out.
    // A connection that was already greeted does not see the result, so seed before the client
    // connects.
    QJsonObject hello = QJsonDocument::fromJson(helloFor("U1", "T1")).object();
    QJsonObject start = hello.value(QStringLiteral("start")).toObject();
    QJsonObject rtm = start.value(QStringLiteral("rtm_start")).toObject();
    rtm.insert(QStringLiteral("channels"), channels);
    rtm.insert(QStringLiteral("ims"), ims);
    rtm.insert(QStringLiteral("mpims"), mpims);
    start.insert(QStringLiteral("rtm_start"), rtm);
    hello.insert(QStringLiteral("start"), start);
    m_hello = QJsonDocument(hello).toJson(QJsonDocument::Compact);
    return convs;
}
