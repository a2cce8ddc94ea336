// The voice websocket: identify, the server's messages, the messages we send,
// and the end of the connection.
#include "voice/DisVoiceLineOps.h"
#include "voice/DisVoiceLinePriv.h"
#include "voice/DisVoiceTestSeam.h"
#include "voice/DisVoiceTransport.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"

#include <cmath>
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWebSockets/QWebSocket>
#include <sodium.h>

using namespace DisClientImpl;

void DisClientImpl::logVoiceNet(EvLog::Severity severity, const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, severity, text);
}

QString DisClientImpl::voiceTr(const char* text)
{
    // Translations are looked up by the source text, so callers pass the literal with its %1 and
    // fill in the value afterwards.
    return QCoreApplication::translate("DisVoiceLine", text);
}

namespace {

constexpr int SecretKeySize = 32;
constexpr int FallbackHeartbeatMs = 41250;

// Wraps a payload in the op and d shape that voiceConnTextMessageReceived takes apart on the way
// in.
QJsonObject message(int op, const QJsonValue& d)
{
    return QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("d"), d}};
}

// A JSON number holding an integer within [low, high].
bool integerIn(const QJsonValue& v, double low, double high, double* out)
{
    if (!v.isDouble())
        return false;
    const double x = v.toDouble();
    // The negated form also turns down NaN. For a range of 0 to 255, 7 passes while 7.5 and 256 do
    // not, so callers can cast the result without loss.
    if (!(x >= low && x <= high) || std::trunc(x) != x)
        return false;
    *out = x;
    return true;
}

void postState(DisVLWorker* w, DisVoiceLineStateType state)
{
    // Posts nothing once the line has let go of the worker. Otherwise the GUI thread stores the
    // state later, so code on this thread cannot count on it having changed.
    w->line.with(
        [state](DisVoiceLine* l) { Utils::invokeOnThread(l, [l, state] { setAndEmitStateChange(l, state); }); });
}

void handleReady(DisVLWorker* w, const QJsonObject& d)
{
    logVoiceNet(EvLog::Debug, voiceTr("Voice session received ready message"));
    const QLatin1String keys[] = {QLatin1String("ssrc"), QLatin1String("port"), QLatin1String("ip"),
        QLatin1String("modes")};
    // The fields are checked before the worker is touched: an incomplete or malformed message
    // leaves its address, port and ssrc as they were, and no discovery request is sent.
    for (QLatin1String key : keys) {
        if (!d.contains(key))
            return;
    }
    double ssrc = 0;
    double port = 0;
    const QString ip = d.value(QLatin1String("ip")).toString();
    const QHostAddress address(ip);
    // A double holds 4294967295, the largest 32-bit value, exactly. Port 0 is refused because
    // sendVoiceDatagram takes it to mean that no server is known.
    if (!integerIn(d.value(QLatin1String("ssrc")), 0, 4294967295.0, &ssrc)
        || !integerIn(d.value(QLatin1String("port")), 1, 65535, &port) || address.isNull())
        return;
    w->ssrc = quint32(ssrc);
    w->serverPort = quint16(port);
    w->serverIp = ip;
    w->serverAddress = address;
    w->sequence = 0;
    for (const QJsonValue& mode : d.value(QLatin1String("modes")).toArray()) {
        const QString text = mode.toString();
        if (!text.isEmpty())
            w->serverModes.append(text);
    }
    postState(w, DisVoiceLineState_Routing);
    w->awaitingDiscovery = true;
    sendAddressDiscoveryPacket(w->udpSocket, w->serverAddress, w->serverPort, w->ssrc);
}

void handleSessionDescription(DisVLWorker* w, const QJsonObject& d)
{
    const QString modeText = d.value(QLatin1String("mode")).toString();
    const VoiceEncMode mode = stringToEncMode(modeText);
    // A key is read only for the two encrypting modes; with plain or an unknown mode the current
    // key stays.
    if (mode == VoiceEncMode_XSalsa20Poly1305 || mode == VoiceEncMode_XSalsa20Poly1305Suffix) {
        if (unsigned char* key = makeVoiceSecretKeyFromJson(d.value(QLatin1String("secret_key")))) {
            w->setKey(key);
            logVoiceNet(EvLog::Debug, voiceTr("Received and decoded encryption key for voice data"));
        } else {
            logVoiceNet(EvLog::Warn, voiceTr("Unable to read voice data encryption key from session description JSON"));
        }
    }
    if (mode != VoiceEncMode_None) {
        w->encMode = mode;
        logVoiceNet(EvLog::Debug, voiceTr("Voice encryption mode set to %1").arg(encModeToString(mode)));
        postState(w, DisVoiceLineState_Connected);
    } else {
        logVoiceNet(EvLog::Warn, voiceTr("Unresolvable voice encryption mode received from server: %1").arg(modeText));
        w->encMode = VoiceEncMode_None;
    }
    // A further description within the 150 ms starts the wait again.
    w->silenceDelayTimer->start();
}

void handleSpeaking(DisVLWorker* w, const QJsonObject& d)
{
    const FlakeId user = FlakeId::fromJson(d.value(QLatin1String("user_id")));
    if (user.isNull())
        return;
    double ssrc = 0;
    const QJsonValue speaking = d.value(QLatin1String("speaking"));
    if (!integerIn(d.value(QLatin1String("ssrc")), 0, 4294967295.0, &ssrc) || !speaking.isBool())
        return;
    const bool on = speaking.toBool();
    // The line reference's mutex is taken first, then the sink mutex. Held during the calls, they
    // make the line's destructor wait in clear() and removeSink wait until the loop is done.
    w->line.with([&](DisVoiceLine* line) {
        QMutexLocker lock(&line->d->sinkMutex);
        for (DisVoiceLineSink* sink : qAsConst(line->d->sinks))
            sink->speakingStateChanged(quint32(ssrc), user, on);
    });
}

void handleHello(DisVLWorker* w, const QJsonObject& d)
{
    // A missing, non-numeric or fractional interval counts as 55000, which works out to 41250, the
    // same as the fallback.
    double serverInterval = 55000;
    const QJsonValue given = d.value(QLatin1String("heartbeat_interval"));
    if (given.isDouble() && std::trunc(given.toDouble()) == given.toDouble())
        serverInterval = given.toDouble();
    // Beats at three quarters of the server's interval, rounded to the nearest millisecond: 41250
    // gives 30937.5 and so 30938.
    const double interval = std::floor(serverInterval * 0.75 + 0.5);
    int ms = FallbackHeartbeatMs;
    // Tested while still a double, since converting one outside the range of int is undefined.
    if (interval >= 1000 && interval <= 1000000) {
        ms = int(interval);
        logVoiceNet(EvLog::Debug, voiceTr("Starting voice socket thread heartbeat timer with interval %1").arg(ms));
    } else {
        logVoiceNet(EvLog::Warn,
            voiceTr("Strange voice socket thread heartbeat interval received: %1. Defaulting to sane value.")
                .arg(interval, 0, 'f', 0));
    }
    w->heartbeatTimer->start(ms);
}

}

QUrl DisClientImpl::voiceWebSocketUrl(const QString& endpoint)
{
    const int colon = endpoint.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? endpoint : endpoint.left(colon);
    // When the test seam allows it, a loopback endpoint keeps its port and uses plain ws.
    // Otherwise the port is cut off, so abc:80 becomes a wss connection to abc on the default
    // port.
    if (DisVoiceTestSeam::loopbackEndpointsAllowed() && host == QLatin1String("127.0.0.1") && colon >= 0)
        return QUrl(QStringLiteral("ws://%1/?v=3").arg(endpoint));
    return QUrl(QStringLiteral("wss://%1/?v=3").arg(host));
}

void DisClientImpl::openVLConnWebSocket(QWebSocket* socket, const DisVLConnParams& params)
{
    socket->open(voiceWebSocketUrl(params.endpoint));
}

void DisClientImpl::voiceConnWebSocketConnected(DisVLWorker* w)
{
    logVoiceNet(EvLog::Info, voiceTr("Voice WebSocket connected"));
    const DisVLConnParams& p = w->params;
    // A private call has no guild, so its channel id is sent as the server id.
    const FlakeId server = p.guildId.isNull() ? p.channelId : p.guildId;
    WebSocketHelpers::sendJson(w->websocket,
        message(0,
            QJsonObject{{QStringLiteral("server_id"), server.toString()},
                {QStringLiteral("user_id"), p.userId.toString()}, {QStringLiteral("session_id"), p.sessionId},
                {QStringLiteral("token"), p.token}, {QStringLiteral("video"), true}}));
}

void DisClientImpl::voiceConnTextMessageReceived(DisVLWorker* w, const QString& text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject root = doc.object();
    const QJsonValue opValue = root.value(QLatin1String("op"));
    if (opValue.isUndefined() || opValue.isNull())
        return;
    // A missing d, or one that is not an object, becomes an empty object, so the handlers just
    // meet absent fields.
    const QJsonObject d = root.value(QLatin1String("d")).toObject();
    // An op that is not a whole number, such as the string "2", turns into 0 and ends in the
    // client-only branch.
    const int op = opValue.toInt(0);
    switch (op) {
    case 0:
    case 1:
    case 3:
        qDebug() << "Client-only voice opcode received:" << op;
        return;
    case 2:
        handleReady(w, d);
        return;
    case 4:
        handleSessionDescription(w, d);
        return;
    case 5:
        handleSpeaking(w, d);
        return;
    // Acknowledges a heartbeat; no state here depends on it.
    case 6:
        return;
    case 8:
        handleHello(w, d);
        return;
    default:
        qDebug() << "Unhandled voice  opcode received:" << op;
        qDebug().noquote() << text;
        return;
    }
}

void DisClientImpl::voiceWorkerDisconnected(DisVoiceLine* line)
{
    DisVLWorker* w = line->d->worker;
    // Without a worker the end has already been dealt with, and the state is not emitted a second
    // time.
    if (!w)
        return;
    logVoiceNet(EvLog::Debug, voiceTr("Voice WebSocket disconnected for voice session %1").arg(w->params.sessionId));
    {
        // Before the deletion is scheduled, so that no other thread still
        // posting to the worker can find it afterwards.
        QMutexLocker lock(&line->d->workerMutex);
        line->d->worker = nullptr;
    }
    // Waits for a network-thread call that is still using the line; afterwards the worker posts
    // nothing more to it.
    w->line.clear();
    w->deleteLater();
    // checkAndStartVoiceConn requires the waiting state, so this line does not connect again.
    setAndEmitStateChange(line, DisVoiceLineState_Disconnected);
}

void DisClientImpl::sendSpeakingStateMessage(QWebSocket* socket, bool speaking)
{
    WebSocketHelpers::sendJson(socket,
        message(5, QJsonObject{{QStringLiteral("speaking"), speaking}, {QStringLiteral("delay"), 0}}));
}

void DisClientImpl::sendMultiSsrcThing(QWebSocket* socket, unsigned int ssrc)
{
    // The ssrc goes through qint64 because as an int, values from 2147483648 up would turn
    // negative.
    WebSocketHelpers::sendJson(socket,
        message(12,
            QJsonObject{{QStringLiteral("audio_ssrc"), qint64(ssrc)}, {QStringLiteral("video_ssrc"), 0},
                {QStringLiteral("rtx_ssrc"), 0}}));
}

void DisClientImpl::sendSelectProcolMessage(QWebSocket* socket, const QString& address, unsigned short port,
    VoiceEncMode mode)
{
    const QJsonObject data{{QStringLiteral("address"), address}, {QStringLiteral("port"), int(port)},
        {QStringLiteral("mode"), encModeToString(mode)}};
    WebSocketHelpers::sendJson(socket,
        message(1, QJsonObject{{QStringLiteral("protocol"), QStringLiteral("udp")}, {QStringLiteral("data"), data}}));
}

QString DisClientImpl::encModeToString(VoiceEncMode mode)
{
    // The one table of mode names. Both lookups below compare against it, but a new mode must be
    // added to their lists as well.
    switch (mode) {
    case VoiceEncMode_Plain:
        return QStringLiteral("plain");
    case VoiceEncMode_XSalsa20Poly1305:
        return QStringLiteral("xsalsa20_poly1305");
    case VoiceEncMode_XSalsa20Poly1305Suffix:
        return QStringLiteral("xsalsa20_poly1305_suffix");
    default:
        return QString();
    }
}

VoiceEncMode DisClientImpl::stringToEncMode(const QString& text)
{
    for (VoiceEncMode m : {VoiceEncMode_Plain, VoiceEncMode_XSalsa20Poly1305, VoiceEncMode_XSalsa20Poly1305Suffix}) {
        if (text == encModeToString(m))
            return m;
    }
    return VoiceEncMode_None;
}

VoiceEncMode DisClientImpl::chooseBestAvailEncMode(const QStringList& modes)
{
    // The order of this list is the preference: an offer of plain and xsalsa20_poly1305 gives mode
    // 2, in whatever order the server names them.
    for (VoiceEncMode m : {VoiceEncMode_XSalsa20Poly1305Suffix, VoiceEncMode_XSalsa20Poly1305, VoiceEncMode_Plain}) {
        if (modes.contains(encModeToString(m)))
            return m;
    }
    return VoiceEncMode_None;
}

unsigned char* DisClientImpl::makeVoiceSecretKeyFromJson(const QJsonValue& value)
{
    const QJsonArray bytes = value.toArray();
    if (!value.isArray() || bytes.size() != SecretKeySize)
        return nullptr;
    auto* key = new unsigned char[SecretKeySize];
    for (int i = 0; i < SecretKeySize; ++i) {
        double b = 0;
        if (!integerIn(bytes.at(i), 0, 255, &b)) {
            // The bytes read so far belong to a key, so they are wiped and not merely freed.
            freeVoiceSecretKey(key);
            return nullptr;
        }
        key[i] = static_cast<unsigned char>(b);
    }
    return key;
}

void DisClientImpl::freeVoiceSecretKey(unsigned char* key)
{
    if (!key)
        return;
    // A plain memset just before delete could be optimised away; sodium_memzero is not. It clears
    // 32 bytes, so the key must have been allocated with new[] at that size.
    sodium_memzero(key, SecretKeySize);
    delete[] key;
}

void WebSocketHelpers::sendJson(QWebSocket* socket, const QJsonValue& value)
{
    // A QWebSocket may only be used on its own thread, so the lambda carries a copy of the value
    // there and builds the text then. A value that is neither array nor object goes out as an
    // empty object.
    Utils::invokeOnThread(socket, [socket, value] {
        const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
        socket->sendTextMessage(QString::fromUtf8(doc.toJson(QJsonDocument::Compact)));
    });
}
