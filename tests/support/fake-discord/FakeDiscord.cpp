/*
 * Stands in for the chat service in tests: an HTTP server answers REST and image requests, a
 * WebSocket-style gateway sends events, and both draw on one in-memory world of guilds, channels
 * and messages. A REST write changes the world and usually also sends the matching event through
 * dispatch(). A third port takes text commands, which post as other users, cut connections or arm
 * one-off faults that later requests and frames use up. start() must succeed before anything is
 * served. Requests, client frames and sent events are logged, so a test can read back what the
 * client did.
 */
#include "FakeDiscord.h"

#include "support/ControlLines.h"
#include "support/GzipBody.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>
#include <utility>

namespace {

using Response = LoopbackHttpServer::Response;

// Takes an array or an object. Any other value comes out as an empty object, since toObject() then
// returns one.
QByteArray compact(const QJsonValue& v)
{
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

Response jsonResponse(const QJsonValue& v, int status = 200)
{
    return LoopbackHttpServer::json(compact(v), status);
}

Response noContent()
{
    return Response::withStatus(204);
}

// A small image whose colour comes from the path, so different avatars and
// icons look different; written in the format the path's suffix names.
Response image(const QByteArray& path, int w, int h)
{
    // The hash alone picks the colours, so one path keeps its look during a run. A hash of 725
    // gives a background hue of 725 % 360 = 5 and a saturation of 140 + 725 % 80 = 145, and the
    // ellipse gets a hue of 725 / 360 = 2.
    const uint hash = qHash(path);
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(QColor::fromHsv(int(hash % 360), 140 + int(hash % 80), 200));
    {
        // The inner block ends the painter before the image is encoded below.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor::fromHsv(int((hash / 360) % 360), 90, 250));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(w * 0.25, h * 0.25, w * 0.5, h * 0.5));
    }
    // PNG is the fallback: it serves .png and .gif paths, and .webp ones where Qt has no WebP
    // writer. The content type follows the bytes really written, not the suffix.
    QByteArray format = "png";
    QByteArray type = "image/png";
    if (path.endsWith(".webp") && QImageWriter::supportedImageFormats().contains("webp")) {
        format = "webp";
        type = "image/webp";
    } else if (path.endsWith(".jpg") || path.endsWith(".jpeg")) {
        format = "jpg";
        type = "image/jpeg";
    }
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, format).write(img);
    return LoopbackHttpServer::bytes(out, type);
}

// The wanted edge length in pixels. A missing, malformed or out-of-range size (below 16 or above
// 512) gives the fallback instead of being clamped, so size=1024 with a fallback of 64 gives 64.
int sizeQuery(const LoopbackHttpServer::Request& r, int fallback)
{
    bool ok = false;
    const int n = r.queryItem(QStringLiteral("size")).toInt(&ok);
    return ok && n >= 16 && n <= 512 ? n : fallback;
}

// Builds an event's emoji object from the path segment of a reaction route. "party%3A42" decodes
// to "party:42" and becomes name "party" with id "42"; a segment without a colon is a plain
// Unicode emoji, whose id is null.
QJsonObject emojiFromPath(const QString& encoded)
{
    const QString text = QUrl::fromPercentEncoding(encoded.toUtf8());
    const int colon = text.indexOf(QLatin1Char(':'));
    QJsonObject e;
    if (colon < 0) {
        e.insert(QStringLiteral("id"), QJsonValue::Null);
        e.insert(QStringLiteral("name"), text);
    } else {
        e.insert(QStringLiteral("id"), text.mid(colon + 1));
        e.insert(QStringLiteral("name"), text.left(colon));
    }
    return e;
}

} // namespace

// Turns off the gateway's own replies to identify and resume, because onFrame() gives them from
// the world and the known sessions. With them on, a client could be answered twice.
FakeDiscord::FakeDiscord(QObject* parent) : QObject(parent)
{
    m_gateway.answerResume = false;
    m_gateway.readyOnIdentify = false;
    connect(&m_gateway, &LoopbackGateway::frameReceived, this, &FakeDiscord::onFrame);
    // Each request is logged with at most the first 8192 bytes of its body, which keeps the record
    // small when a client uploads something large.
    connect(&m_http, &LoopbackHttpServer::requestReceived, this, [this](const LoopbackHttpServer::Request& r) {
        QJsonObject o;
        o.insert(QStringLiteral("method"), QString::fromLatin1(r.method));
        o.insert(QStringLiteral("target"), QString::fromUtf8(r.target));
        o.insert(QStringLiteral("path"), QString::fromUtf8(r.path));
        o.insert(QStringLiteral("authorization"), QString::fromUtf8(r.header("authorization")));
        o.insert(QStringLiteral("body"), QString::fromUtf8(r.body.left(8192)));
        m_requests.append(o);
    });
    // answer() knows nothing of the replies that commands such as refuse-history queue on m_http;
    // the server hands those out itself.
    m_http.setFallback([this](const LoopbackHttpServer::Request& r) { return answer(r); });
}

// Loads the world, then opens the REST and gateway ports and last the control port. On failure it
// returns false with the reason in `error`, which must not be null.
bool FakeDiscord::start(const QString& worldPath, quint16 controlPort, QString* error)
{
    if (!m_world.load(worldPath, error))
        return false;
    if (!m_http.listen() || !m_gateway.listen()) {
        *error = QStringLiteral("cannot listen on 127.0.0.1");
        return false;
    }
    // Both ports are kept so that the "online" command can open the same ones again, and addresses
    // the client already holds keep working.
    m_httpPort = m_http.port();
    m_gatewayPort = m_gateway.port();
    m_clock.start();
    // The port is known only once the server listens, so the world gets its origin here and not
    // while loading.
    m_world.setOrigin(QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()));
    m_gateway.helloIntervalMs = m_world.heartbeatMs();
    if (!listenForControlLines(&m_control, controlPort, this,
            [this](const QByteArray& line) { return command(line); })) {
        *error = QStringLiteral("cannot listen for control on 127.0.0.1:%1").arg(controlPort);
        return false;
    }
    return true;
}

// Sends one event and logs it. With no open connection the event is dropped and not logged, so the
// record holds only events that had somewhere to go.
void FakeDiscord::dispatch(const QByteArray& name, const QJsonObject& d)
{
    // The connection it goes to: the one that asked, else the newest open one.
    int connection = m_answering;
    // The search runs from the newest connection down and stops at the first open one: with 0 and
    // 1 open and 2 closed, it picks 1. It is skipped when m_answering already names a connection.
    const QVector<LoopbackGateway::Connection> cs = m_gateway.connections();
    for (int i = cs.size() - 1; connection < 0 && i >= 0; --i) {
        if (cs.at(i).open)
            connection = i;
    }
    if (connection < 0)
        return;
    // The gateway sends to the connection chosen with useConnection(); the index worked out above
    // only goes into the log. Code that sets m_answering must therefore choose the same connection
    // on the gateway, or the record would name the wrong one.
    m_gateway.sendDispatch(name, FakeEtf::Term::fromJson(d));
    m_dispatches.append(QJsonObject{{QStringLiteral("connection"), connection},
        {QStringLiteral("seq"), double(m_gateway.lastSeq())}, {QStringLiteral("t"), QString::fromLatin1(name)}});
}

// Sends a message event unless the channel's guild is in an outage. The message is in the world
// either way, so a later history read can show what the client missed.
void FakeDiscord::dispatchMessage(const QByteArray& name, const QJsonObject& d, const QString& channel)
{
    if (!m_awayGuilds.contains(m_world.guildOfChannel(channel)))
        dispatch(name, d);
}

// Logs each client frame and answers it: heartbeat (1), identify (2), resume (6) and the guild
// subscription (14). Other ops are only logged.
void FakeDiscord::onFrame(const LoopbackGateway::ClientFrame& f)
{
    QJsonObject o;
    o.insert(QStringLiteral("connection"), f.connection);
    o.insert(QStringLiteral("op"), f.op());
    o.insert(QStringLiteral("d"), f.json.value(QStringLiteral("d")));
    o.insert(QStringLiteral("ms"), double(m_clock.elapsed()));
    m_ops.append(o);

    // Answers go to the connection that asked.
    m_gateway.useConnection(f.connection);
    m_answering = f.connection;
    switch (f.op()) {
    // ackHeartbeats is one switch for the whole gateway, so it is set anew on every heartbeat to
    // suit the connection that sent it.
    case 1:
        // The gateway answers heartbeats itself; a zombie connection gets none.
        m_gateway.ackHeartbeats = !m_silent.contains(f.connection);
        break;
    case 2: {
        // Each refused identify uses up one of the armed count. After "refuse-identifies 2" the
        // first two get op 9 and the third gets READY. The false in op 9 tells the client that its
        // session cannot be resumed.
        if (m_refuseIdentifies > 0) {
            --m_refuseIdentifies;
            m_gateway.sendOp(9, FakeEtf::Term::boolean(false));
            break;
        }
        ++m_readyCount;
        const QString session = QStringLiteral("fake-session-%1").arg(m_readyCount);
        // Remembered so that a later resume can be checked against it. Only identifies that get a
        // READY count, so the first session is "fake-session-1" however many were refused before
        // it.
        m_sessions.insert(session);
        // A guild in an outage is listed unavailable, as the service does.
        QJsonObject ready = m_world.ready(session);
        if (!m_awayGuilds.isEmpty()) {
            QJsonArray guilds;
            for (const QJsonValue& g : ready.value(QStringLiteral("guilds")).toArray()) {
                const QString id = g.toObject().value(QStringLiteral("id")).toString();
                guilds.append(m_awayGuilds.contains(id)
                        ? QJsonValue(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("unavailable"), true}})
                        : g);
            }
            ready.insert(QStringLiteral("guilds"), guilds);
        }
        dispatch("READY", ready);
        break;
    }
    // A resume succeeds only for a session handed out since the last "restart" and a token whose
    // session the client has not ended itself. RESUMED then goes out alone, with no replay here of
    // events sent in between. Otherwise op 9 with false makes the client identify afresh.
    case 6: {
        const QString session = f.d().value(QStringLiteral("session_id")).toString();
        const QString token = f.d().value(QStringLiteral("token")).toString();
        if (m_sessions.contains(session) && !m_gateway.sessionEndedByClient(token))
            dispatch("RESUMED", QJsonObject());
        else
            m_gateway.sendOp(9, FakeEtf::Term::boolean(false));
        break;
    }
    // An unknown guild gets no answer at all, not an error.
    case 14: {
        const QString guild = f.d().value(QStringLiteral("guild_id")).toString();
        if (m_world.hasGuild(guild))
            dispatch("GUILD_MEMBER_LIST_UPDATE", m_world.memberListUpdate(guild));
        break;
    }
    default:
        break;
    }
    // Back to no particular connection. Without this, events from later commands would go on to
    // the last client that sent a frame, even once it has closed.
    m_gateway.useConnection(-1);
    m_answering = -1;
}

// Routes one REST or image request. It first splits image paths from API paths, then tries each
// route in turn; a path or method that fits none ends in the 404 at the bottom.
LoopbackHttpServer::Response FakeDiscord::answer(const LoopbackHttpServer::Request& r)
{
    const QString path = QString::fromUtf8(r.path);
    const QByteArray& method = r.method;
    static const QRegularExpression api(QStringLiteral("^/api/v\\d+(/.*)$"));
    const QRegularExpressionMatch am = api.match(path);
    if (!am.hasMatch()) {
        // The CDN and the media proxies, served from the same origin: every
        // image path gets a small image of its own colour.
        static const QRegularExpression cdn(QStringLiteral(
            "^/(avatars|icons|emojis|embed/avatars|attachments|media-proxy|image-proxy|ext-proxy-\\d+)/.*\\.(png|webp|gif|jpg|jpeg)$"));
        if (method == "GET" && cdn.match(path).hasMatch()) {
            // Attachments and proxied media get a fixed 96 x 64 picture, which is not square, so
            // its proportions can be told from an avatar's. Avatars, icons and the rest are square
            // and follow the size query.
            if (path.startsWith(QLatin1String("/attachments/")) || path.startsWith(QLatin1String("/media-proxy/")))
                return image(r.path, 96, 64);
            return image(r.path, sizeQuery(r, 64), sizeQuery(r, 64));
        }
        return Response::withStatus(404, "{\"message\":\"404: Not Found\",\"code\":0}");
    }
    // The path without its version prefix: "/api/v6/gateway" gives "/gateway", so the routes below
    // work for any version number.
    const QString route = am.captured(1);
    if (route == QLatin1String("/gateway"))
        return jsonResponse(QJsonObject{{QStringLiteral("url"), m_gateway.url()}});

    if (route == QLatin1String("/users/@me/mentions") && method == "GET") {
        bool ok = false;
        int limit = r.queryItem(QStringLiteral("limit")).toInt(&ok);
        // A limit that is missing or outside 1 to 100 falls back to 25 instead of being clamped:
        // 150 gives 25, not 100.
        if (!ok || limit < 1 || limit > 100)
            limit = 25;
        return jsonResponse(m_world.mentionsOfMe(limit));
    }

    // The patterns are anchored at both ends, so "/channels/5/messages/7" fits `message` but
    // neither `messages` nor `ack`, and the order of the checks below does not matter. They are
    // static to be compiled only once.
    static const QRegularExpression messages(QStringLiteral("^/channels/(\\d+)/messages$"));
    static const QRegularExpression message(QStringLiteral("^/channels/(\\d+)/messages/(\\d+)$"));
    static const QRegularExpression reaction(
        QStringLiteral("^/channels/(\\d+)/messages/(\\d+)/reactions/([^/]+)/@me$"));
    static const QRegularExpression ack(QStringLiteral("^/channels/(\\d+)/messages/(\\d+)/ack$"));
    static const QRegularExpression typing(QStringLiteral("^/channels/(\\d+)/typing$"));
    static const QRegularExpression pins(QStringLiteral("^/channels/(\\d+)/pins$"));
    static const QRegularExpression pin(QStringLiteral("^/channels/(\\d+)/pins/(\\d+)$"));
    static const QRegularExpression guildAck(QStringLiteral("^/guilds/(\\d+)/ack$"));
    QRegularExpressionMatch m;
    const QString me = m_world.meId();

    if ((m = messages.match(route)).hasMatch()) {
        const QString channel = m.captured(1);
        if (!m_world.hasChannel(channel))
            return Response::withStatus(404, "{\"message\":\"Unknown Channel\",\"code\":10003}");
        if (method == "GET") {
            bool ok = false;
            int limit = r.queryItem(QStringLiteral("limit")).toInt(&ok);
            if (!ok || limit < 1 || limit > 100)
                limit = 50;
            const QString before = r.queryItem(QStringLiteral("before"));
            // Failures armed by "fail-history" come before the cut below, so a failed read does
            // not use the cut up. With olderOnly set, only reads that carry `before` fail and
            // count; reads of the newest page pass untouched.
            const auto failing = m_failHistory.find(channel);
            if (failing != m_failHistory.end() && (!failing->olderOnly || !before.isEmpty())) {
                // With 2 left, the first failing read leaves 1 and the second reaches 0 and drops
                // the entry, so the third read succeeds.
                if (--failing->left <= 0)
                    m_failHistory.erase(failing);
                return Response::withStatus(500, "{\"message\":\"500: Internal Server Error\",\"code\":0}");
            }
            if (before.isEmpty()) {
                // Shortens the newest page once and then forgets the cut. With a limit of 50 and a
                // cut of 10 the client gets 10 messages, and its next read gets up to 50 again.
                // Reads of older pages leave the cut armed.
                const auto cut = m_cutHistory.find(channel);
                if (cut != m_cutHistory.end()) {
                    limit = qMin(limit, *cut);
                    m_cutHistory.erase(cut);
                }
            }
            return jsonResponse(m_world.history(channel, limit, before));
        }
        if (method == "POST") {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            const QJsonValue nonce = body.value(QStringLiteral("nonce"));
            // A client may send its nonce as text or as a number. A number goes through qint64
            // because QString::number() on a double keeps six digits, which would turn 1234567
            // into "1.23457e+06", and the client could not match the echo to its send.
            const QString nonceText = nonce.isString() ? nonce.toString()
                : nonce.isDouble()                     ? QString::number(qint64(nonce.toDouble()))
                                                       : QString();
            // The armed faults are tried in a fixed order: refusal, lost send, held echo. The
            // first one set takes this send and the others stay armed for later ones. A refused
            // send never reaches the world.
            if (m_refuseNextSend.status) {
                // Refused, as the service refuses a send it will not post.
                const Refusal r = std::exchange(m_refuseNextSend, Refusal());
                // The body has the service's error shape, a code and a message, so the client's
                // usual error handling reads it.
                Response refused = Response::withStatus(r.status,
                    QJsonDocument(QJsonObject{{QStringLiteral("code"), r.code}, {QStringLiteral("message"), r.message}})
                        .toJson(QJsonDocument::Compact));
                if (!r.retryAfter.isEmpty())
                    refused.header("Retry-After", r.retryAfter);
                // Used up here only, so "hold-next-refusal" stays armed through sends that
                // succeed.
                refused.hold = std::exchange(m_holdNextRefusal, false);
                return refused;
            }
            if (m_loseNextSend) {
                // Posted, but neither echoed nor answered: only a history
                // page (which carries no nonce) can tell of it.
                m_loseNextSend = false;
                // The empty nonce matches what the client can learn later: the stored message
                // gives no hint of which send it came from.
                m_world.post(channel, m_world.me(), body.value(QStringLiteral("content")).toString(), QString());
                Response lost = Response::withStatus(504);
                lost.hold = true;
                return lost;
            }
            QJsonObject msg = m_world.post(channel, m_world.me(), body.value(QStringLiteral("content")).toString(),
                nonceText);
            if (m_holdNextEcho) {
                // Posted; the echo comes when asked, the answer never.
                m_holdNextEcho = false;
                // The channel is kept with the message because dispatchMessage() needs it when
                // "release-echo" sends the event.
                m_heldEchoes.append({msg, channel});
                Response held = jsonResponse(msg);
                held.hold = true;
                return held;
            }
            // The echo is handed to the gateway before the REST answer is returned. The two travel
            // on separate connections, so a client must cope with either one arriving first.
            dispatchMessage("MESSAGE_CREATE", msg, channel);
            return jsonResponse(msg);
        }
    }
    if ((m = message.match(route)).hasMatch()) {
        // Points into the world's own storage, so the edit below changes the stored message and
        // later history pages show it.
        QJsonObject* msg = m_world.findMessage(m.captured(1), m.captured(2));
        if (!msg)
            return Response::withStatus(404, "{\"message\":\"Unknown Message\",\"code\":10008}");
        if (method == "PATCH") {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            msg->insert(QStringLiteral("content"), body.value(QStringLiteral("content")).toString());
            msg->insert(QStringLiteral("edited_timestamp"),
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
            const QJsonObject copy = *msg;
            dispatch("MESSAGE_UPDATE", copy);
            return jsonResponse(copy);
        }
        if (method == "DELETE") {
            // The ids come from the matched route, not from `msg`, which must not be used once the
            // message is removed.
            const QString channel = m.captured(1);
            const QString id = m.captured(2);
            m_world.removeMessage(channel, id);
            QJsonObject d{{QStringLiteral("id"), id}, {QStringLiteral("channel_id"), channel}};
            const QString guild = m_world.guildOfChannel(channel);
            // Channels outside a guild, such as direct messages, have an empty guild id. The event
            // then leaves the field out instead of sending an empty one.
            if (!guild.isEmpty())
                d.insert(QStringLiteral("guild_id"), guild);
            dispatch("MESSAGE_DELETE", d);
            return noContent();
        }
    }
    if ((m = reaction.match(route)).hasMatch() && (method == "PUT" || method == "DELETE")) {
        // The message is looked up only to turn unknown ones away. The reaction exists in the
        // event alone; the stored message is not changed. It is put down to the logged-in user,
        // since the route ends in @me.
        QJsonObject* msg = m_world.findMessage(m.captured(1), m.captured(2));
        if (!msg)
            return Response::withStatus(404, "{\"message\":\"Unknown Message\",\"code\":10008}");
        QJsonObject d;
        d.insert(QStringLiteral("user_id"), me);
        d.insert(QStringLiteral("channel_id"), m.captured(1));
        d.insert(QStringLiteral("message_id"), m.captured(2));
        d.insert(QStringLiteral("emoji"), emojiFromPath(m.captured(3)));
        const QString guild = m_world.guildOfChannel(m.captured(1));
        if (!guild.isEmpty())
            d.insert(QStringLiteral("guild_id"), guild);
        dispatch(method == "PUT" ? "MESSAGE_REACTION_ADD" : "MESSAGE_REACTION_REMOVE", d);
        return noContent();
    }
    // The acknowledgement comes back as an event too, which is how a client's other sessions learn
    // that a channel was read.
    if ((m = ack.match(route)).hasMatch() && method == "POST") {
        dispatch("MESSAGE_ACK",
            QJsonObject{{QStringLiteral("channel_id"), m.captured(1)}, {QStringLiteral("message_id"), m.captured(2)},
                {QStringLiteral("version"), 1}});
        return jsonResponse(QJsonObject{{QStringLiteral("token"), QJsonValue::Null}});
    }
    if (typing.match(route).hasMatch() && method == "POST")
        return noContent();
    if ((m = pins.match(route)).hasMatch() && method == "GET")
        return jsonResponse(m_world.pins(m.captured(1)));
    if (pin.match(route).hasMatch() && (method == "PUT" || method == "DELETE"))
        return noContent();
    if (guildAck.match(route).hasMatch() && method == "POST")
        return noContent();
    return Response::withStatus(404, "{\"message\":\"404: Not Found\",\"code\":0}");
}

// Everything the "record" command returns: the three logs plus the gateway's counters.
QJsonObject FakeDiscord::recordJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("requests"), m_requests);
    o.insert(QStringLiteral("ops"), m_ops);
    o.insert(QStringLiteral("dispatches"), m_dispatches);
    o.insert(QStringLiteral("connections"), m_gateway.connectionCount());
    o.insert(QStringLiteral("openConnections"), m_gateway.openConnectionCount());
    o.insert(QStringLiteral("readyCount"), m_readyCount);
    o.insert(QStringLiteral("seq"), double(m_gateway.lastSeq()));
    return o;
}

// Runs one control line and returns its reply, which starts with "ok" or "error". The first space
// parts the verb from the rest; a line without one is all verb.
QByteArray FakeDiscord::command(const QByteArray& line)
{
    const int space = line.indexOf(' ');
    const QByteArray verb = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    if (verb == "record")
        return "ok " + compact(recordJson());
    if (verb == "clear-record") {
        // Only the logs are emptied. The counters, sessions, armed faults and messages stay as
        // they are.
        m_requests = QJsonArray();
        m_ops = QJsonArray();
        m_dispatches = QJsonArray();
        return "ok";
    }
    if (verb == "post" || verb == "seed") {
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() < 3)
            return "error usage: " + verb + " <channel> <user index> <text>";
        const QString channel = QString::fromLatin1(parts.at(0));
        bool ok = false;
        const int index = parts.at(1).toInt(&ok);
        if (!m_world.hasChannel(channel) || !ok || index < 0 || index >= m_world.members().size())
            return "error unknown channel or user";
        // Cut from the raw line by length instead of joined from the parts, so spaces in the text
        // survive. In "5 0 hi  there" the text starts at 1 + 1 + 2 = 4. "edit-at" and
        // "refuse-next-send" do the same.
        const QString text = QString::fromUtf8(rest.mid(parts.at(0).size() + parts.at(1).size() + 2));
        const QJsonObject msg = m_world.post(channel, m_world.user(index), text, QString());
        // "seed" stores the message without telling the client, which can then find it only by
        // reading history.
        if (verb == "post")
            dispatchMessage("MESSAGE_CREATE", msg, channel);
        return "ok " + msg.value(QStringLiteral("id")).toString().toLatin1();
    }
    if (verb == "edit-at") {
        // Another user edits an old message: the event carries its author.
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() < 3)
            return "error usage: edit-at <channel> <index> <text>";
        const QString channel = QString::fromLatin1(parts.at(0));
        bool ok = false;
        const int index = parts.at(1).toInt(&ok);
        // The pointer stays null when the index is not a number, so one check below covers both
        // that and a message that does not exist.
        QJsonObject* msg = ok ? m_world.findMessage(channel, m_world.messageIdAt(channel, index)) : nullptr;
        if (!msg)
            return "error unknown channel or message";
        msg->insert(QStringLiteral("content"),
            QString::fromUtf8(rest.mid(parts.at(0).size() + parts.at(1).size() + 2)));
        msg->insert(QStringLiteral("edited_timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        const QJsonObject copy = *msg;
        dispatch("MESSAGE_UPDATE", copy);
        return "ok " + copy.value(QStringLiteral("id")).toString().toLatin1();
    }
    if (verb == "refuse-identifies") {
        bool ok = false;
        const int n = rest.toInt(&ok);
        if (!ok || n < 0)
            return "error usage: refuse-identifies <n>";
        m_refuseIdentifies = n;
        return "ok";
    }
    if (verb == "offline") {
        // Listening stops as well as the open connections, so a client that tries again is refused
        // until "online". The known sessions are kept, so it may resume afterwards.
        m_http.close();
        m_http.dropConnections();
        m_gateway.stopListening();
        for (int i = 0; i < m_gateway.connectionCount(); ++i) {
            m_gateway.useConnection(i);
            m_gateway.dropClient();
        }
        m_gateway.useConnection(-1);
        m_offline = true;
        return "ok";
    }
    if (verb == "online") {
        // Each side is opened only if it is closed, so the command can be repeated after a failure
        // and does nothing when already online. m_offline stays set until the gateway listens
        // again.
        if (!m_http.isListening() && !m_http.listen(m_httpPort))
            return "error cannot listen again for REST";
        if (m_offline && !m_gateway.listen(m_gatewayPort))
            return "error cannot listen again for the gateway";
        m_offline = false;
        return "ok";
    }
    if (verb == "overwrite") {
        const QList<QByteArray> parts = rest.split(' ');
        bool allowOk = false, denyOk = false;
        // value() gives an empty entry past the end, where at() would assert, so a short command
        // fails the number check and reaches the usage error.
        const qint64 allow = parts.value(2).toLongLong(&allowOk);
        const qint64 deny = parts.value(3).toLongLong(&denyOk);
        const QJsonObject channel = parts.size() == 4 && allowOk && denyOk
            ? m_world.setMemberOverwrite(QString::fromLatin1(parts.at(0)), QString::fromLatin1(parts.at(1)), allow,
                deny)
            : QJsonObject();
        if (channel.isEmpty())
            return "error usage: overwrite <guild channel> <user id> <allow> <deny>";
        dispatch("CHANNEL_UPDATE", channel);
        return "ok";
    }
    if (verb == "refuse-history") {
        const QList<QByteArray> parts = rest.split(' ');
        bool ok = false;
        const int n = parts.value(1).toInt(&ok);
        if (parts.size() != 2 || !ok || n < 1 || !m_world.hasChannel(QString::fromLatin1(parts.at(0))))
            return "error usage: refuse-history <channel> <n>";
        // Queued under the v6 path, so only a client that uses that API version meets these
        // replies, although answer() takes any version.
        for (int i = 0; i < n; ++i) {
            m_http.queue("GET", "/api/v6/channels/" + parts.at(0) + "/messages",
                Response::withStatus(403, "{\"message\":\"Missing Access\",\"code\":50001}"));
        }
        return "ok";
    }
    if (verb == "fail-history") {
        const QList<QByteArray> parts = rest.split(' ');
        bool ok = false;
        const int n = parts.value(1).toInt(&ok);
        const bool older = parts.value(2) == "older";
        // `older` counts as 1 here, so a third word is allowed only if it is "older": "5 2 older"
        // has 3 parts against a limit of 3 and passes, while "5 2 newer" has 3 against 2 and
        // fails.
        if (parts.size() < 2 || parts.size() > 2 + older || !ok || n < 0
            || !m_world.hasChannel(QString::fromLatin1(parts.at(0))))
            return "error usage: fail-history <channel> <n> [older]";
        // A count of 0 disarms the channel; any other replaces what was armed before.
        if (n == 0)
            m_failHistory.remove(QString::fromLatin1(parts.at(0)));
        else
            m_failHistory.insert(QString::fromLatin1(parts.at(0)), HistoryFailure{n, older});
        return "ok";
    }
    if (verb == "cut-history") {
        const QList<QByteArray> parts = rest.split(' ');
        bool ok = false;
        const int n = parts.value(1).toInt(&ok);
        if (parts.size() != 2 || !ok || n < 1 || !m_world.hasChannel(QString::fromLatin1(parts.at(0))))
            return "error usage: cut-history <channel> <n>";
        m_cutHistory.insert(QString::fromLatin1(parts.at(0)), n);
        return "ok";
    }
    if (verb == "hold-history") {
        // The newest page as it is now, kept back until release-held: it
        // lands after whatever happens meanwhile.
        const QString channel = QString::fromLatin1(rest);
        if (!m_world.hasChannel(channel))
            return "error usage: hold-history <channel>";
        Response answer = LoopbackHttpServer::json(compact(m_world.history(channel, 100, QString())));
        answer.hold = true;
        m_http.queue("GET", "/api/v6/channels/" + rest + "/messages", answer);
        return "ok";
    }
    if (verb == "release-held") {
        // Lets go of held responses of every kind, as "release-answers" does: a history page, a
        // refusal, a lost send or the answer to a held echo.
        m_http.releaseHeld();
        return "ok";
    }
    if (verb == "lag-history") {
        // The newest page as it is now without one message, as a read that
        // lags behind may list it.
        const QList<QByteArray> parts = rest.split(' ');
        const QString channel = QString::fromLatin1(parts.value(0));
        const QString id = QString::fromLatin1(parts.value(1));
        if (parts.size() != 2 || !m_world.findMessage(channel, id))
            return "error usage: lag-history <channel> <message id>";
        QJsonArray page;
        for (const QJsonValue& m : m_world.history(channel, 100, QString())) {
            if (m.toObject().value(QStringLiteral("id")).toString() != id)
                page.append(m);
        }
        m_http.queue("GET", "/api/v6/channels/" + parts.at(0) + "/messages", jsonResponse(page));
        return "ok";
    }
    if (verb == "unavailable-history") {
        const QList<QByteArray> parts = rest.split(' ');
        bool ok = false;
        const int n = parts.value(1).toInt(&ok);
        if (parts.size() != 2 || !ok || n < 1 || !m_world.hasChannel(QString::fromLatin1(parts.at(0))))
            return "error usage: unavailable-history <channel> <n>";
        for (int i = 0; i < n; ++i) {
            m_http.queue("GET", "/api/v6/channels/" + parts.at(0) + "/messages",
                Response::withStatus(503, "{\"message\":\"503: Service Unavailable\",\"code\":0}"));
        }
        return "ok";
    }
    if (verb == "delete") {
        // One id as MESSAGE_DELETE, several as MESSAGE_DELETE_BULK.
        const QList<QByteArray> parts = rest.split(' ');
        const QString channel = QString::fromLatin1(parts.at(0));
        if (parts.size() < 2 || !m_world.hasChannel(channel))
            return "error usage: delete <channel> <id>...";
        QJsonArray ids;
        for (int i = 1; i < parts.size(); ++i) {
            const QString id = QString::fromLatin1(parts.at(i));
            if (!m_world.removeMessage(channel, id))
                return "error unknown message " + parts.at(i);
            ids.append(id);
        }
        QJsonObject d{{QStringLiteral("channel_id"), channel}};
        const QString guild = m_world.guildOfChannel(channel);
        if (!guild.isEmpty())
            d.insert(QStringLiteral("guild_id"), guild);
        if (ids.size() == 1)
            d.insert(QStringLiteral("id"), ids.first());
        else
            d.insert(QStringLiteral("ids"), ids);
        dispatchMessage(ids.size() == 1 ? "MESSAGE_DELETE" : "MESSAGE_DELETE_BULK", d, channel);
        return "ok";
    }
    if (verb == "bomb-history" || verb == "stall-history") {
        const QList<QByteArray> parts = rest.split(' ');
        const QString channel = QString::fromLatin1(parts.at(0));
        const QByteArray path = "/api/v6/channels/" + parts.at(0) + "/messages";
        if (verb == "stall-history") {
            if (parts.size() != 1 || !m_world.hasChannel(channel))
                return "error usage: stall-history <channel>";
            const QByteArray page = compact(m_world.history(channel, 100, QString()));
            // Sends half of the page but declares its full length, so the client goes on waiting
            // for the rest. A 1000-byte page sends 500 bytes under a Content-Length of 1000.
            Response answer = LoopbackHttpServer::json(page.left(page.size() / 2));
            answer.header("Content-Length", QByteArray::number(page.size()));
            m_http.queue("GET", path, answer);
            return "ok";
        }
        bool ok = false;
        const qint64 mib = parts.value(1).toLongLong(&ok);
        const QByteArray coding = parts.value(2);
        if (parts.size() != 3 || !ok || mib < 1 || mib > 4096 || (coding != "gzip" && coding != "deflate")
            || !m_world.hasChannel(channel))
            return "error usage: bomb-history <channel> <MiB> <gzip|deflate>";
        // Builds a compressed body that unpacks to the given size: the start of a message list,
        // then spaces inside the content string. The shift turns MiB into bytes; the largest,
        // 4096, gives 2^32, which needs the 64-bit type.
        Response answer = LoopbackHttpServer::json(
            GzipBody::bomb(mib << 20, R"([{"id":"1","content":")", ' ', coding == "gzip"));
        answer.header("Content-Encoding", coding);
        m_http.queue("GET", path, answer);
        return "ok";
    }
    if (verb == "burst") {
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() < 4)
            return "error usage: burst <channel> <count> <user index>[,<user index>...] <text>";
        const QString channel = QString::fromLatin1(parts.at(0));
        bool ok = false;
        const int count = parts.at(1).toInt(&ok);
        QVector<QJsonObject> authors;
        for (const QByteArray& index : parts.at(2).split(',')) {
            bool indexOk = false;
            const int i = index.toInt(&indexOk);
            if (!indexOk || i < 0 || i >= m_world.members().size())
                return "error unknown user";
            authors.append(m_world.user(i));
        }
        if (!m_world.hasChannel(channel) || !ok || count < 1)
            return "error unknown channel or bad count";
        const QString text = QString::fromUtf8(parts.mid(3).join(' '));
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            // Authors take turns and each text ends in its number: with 3 authors and a count of 5
            // the order is 0, 1, 2, 0, 1 and the texts end in 0 to 4.
            const QJsonObject msg = m_world.post(channel, authors.at(i % authors.size()),
                text + QStringLiteral(" %1").arg(i), QString());
            dispatchMessage("MESSAGE_CREATE", msg, channel);
            // Only the first and last ids are reported. A count of 1 adds a single id, which the
            // reply then gives twice.
            if (i == 0 || i == count - 1)
                ids << msg.value(QStringLiteral("id")).toString();
        }
        return "ok " + ids.first().toLatin1() + ' ' + ids.last().toLatin1();
    }
    // These verbs act on an open connection, so without one they report an error instead of an
    // "ok" for something that had no effect.
    if (m_gateway.openConnectionCount() == 0
        && (verb == "reconnect" || verb == "invalidate" || verb == "drop" || verb == "zombie"))
        return "error no open gateway connection";
    if (verb == "reconnect") {
        m_gateway.sendOp(7);
        return "ok";
    }
    if (verb == "invalidate") {
        m_gateway.sendOp(9, FakeEtf::Term::boolean(false));
        return "ok";
    }
    if (verb == "drop") {
        m_gateway.dropClient();
        return "ok";
    }
    if (verb == "zombie") {
        const QVector<LoopbackGateway::Connection> cs = m_gateway.connections();
        for (int i = cs.size() - 1; i >= 0; --i) {
            if (cs.at(i).open) {
                // From now on onFrame() leaves this connection's heartbeats unanswered while the
                // socket stays open. The mark goes by index, so a client that reconnects gets a
                // fresh connection with normal answers.
                m_silent.insert(i);
                break;
            }
        }
        return "ok";
    }
    // Drops every client and forgets the sessions but goes on listening. A client can reconnect at
    // once, yet its resume is refused and it has to identify again.
    if (verb == "restart") {
        for (int i = 0; i < m_gateway.connectionCount(); ++i) {
            m_gateway.useConnection(i);
            m_gateway.dropClient();
        }
        m_gateway.useConnection(-1);
        m_sessions.clear();
        return "ok";
    }
    if (verb == "lose-next-send") {
        m_loseNextSend = true;
        return "ok";
    }
    if (verb == "refuse-next-send") {
        // <status> <code> <message…>
        const QList<QByteArray> words = rest.split(' ');
        bool statusOk = false;
        bool codeOk = false;
        Refusal r;
        r.status = words.value(0).toInt(&statusOk);
        r.code = words.value(1).toInt(&codeOk);
        if (!statusOk || !codeOk || r.status < 400 || r.status > 499)
            return "error usage: refuse-next-send <4xx status> <code> <message>";
        r.message = QString::fromUtf8(rest.mid(words.value(0).size() + words.value(1).size() + 2));
        m_refuseNextSend = r;
        return "ok";
    }
    if (verb == "rate-limit-next-send") {
        // <seconds>: a 429 that names how long to wait, as the service's
        // rate limit and slowmode do.
        bool ok = false;
        const double seconds = rest.toDouble(&ok);
        if (!ok || seconds < 0)
            return "error usage: rate-limit-next-send <seconds>";
        // The seconds go into the header as they were typed, so "1.5" reaches the client as 1.5
        // and not rounded.
        m_refuseNextSend = Refusal{429, 0, QStringLiteral("You are being rate limited."), rest};
        return "ok";
    }
    if (verb == "hold-next-refusal") {
        // The next refusal waits for release-answers.
        m_holdNextRefusal = true;
        return "ok";
    }
    if (verb == "hold-next-echo") {
        m_holdNextEcho = true;
        return "ok";
    }
    if (verb == "release-echo") {
        // The list is emptied before anything is sent, so each echo goes out once. The order of
        // the sends is kept, and an echo for a guild that is away by now is withheld.
        const auto echoes = std::exchange(m_heldEchoes, {});
        for (const auto& e : echoes)
            dispatchMessage("MESSAGE_CREATE", e.first, e.second);
        return "ok";
    }
    if (verb == "release-answers") {
        // Answers held back (hold-next-echo, lose-next-send) go out now.
        m_http.releaseHeld();
        return "ok";
    }
    if (verb == "drop-rest") {
        m_http.dropConnections();
        return "ok";
    }
    if (verb == "guild-away" || verb == "guild-back") {
        const QString guild = QString::fromLatin1(rest);
        const QJsonObject g = m_world.guild(guild);
        if (g.isEmpty())
            return "error unknown guild";
        if (verb == "guild-away")
            m_awayGuilds.insert(guild);
        else
            m_awayGuilds.remove(guild);
        // A return sends the whole guild. An outage sends only the id with `unavailable`, which
        // tells the client that the guild is down for now and not that the user has left it.
        const QJsonObject d = verb == "guild-back"
            ? g
            : QJsonObject{{QStringLiteral("id"), guild}, {QStringLiteral("unavailable"), true}};
        const QVector<LoopbackGateway::Connection> cs = m_gateway.connections();
        for (int i = 0; i < cs.size(); ++i) {
            // Every open connection that has identified is told, not just the newest. One without
            // a token has not identified yet and learns of the outage from its READY.
            if (!cs.at(i).open || cs.at(i).token.isEmpty())
                continue;
            // Set together with useConnection(), so the log names the connection the event really
            // went to.
            m_answering = i;
            m_gateway.useConnection(i);
            dispatch(verb == "guild-away" ? "GUILD_DELETE" : "GUILD_CREATE", d);
        }
        m_gateway.useConnection(-1);
        m_answering = -1;
        return "ok";
    }
    // Changes the world only; no gateway event tells the client about it.
    if (verb == "forget-guild")
        return m_world.forgetGuild(QString::fromLatin1(rest)) ? "ok" : "error unknown guild";
    if (verb == "status") {
        QJsonObject o = recordJson();
        o.remove(QStringLiteral("requests"));
        o.remove(QStringLiteral("ops"));
        o.remove(QStringLiteral("dispatches"));
        return "ok " + compact(o);
    }
    if (verb == "quit") {
        // The signal goes out before the reply is returned, so a directly connected slot should
        // let the event loop finish and not exit at once, or the "ok" would be lost.
        Q_EMIT quitRequested();
        return "ok";
    }
    return "error unknown command";
}
