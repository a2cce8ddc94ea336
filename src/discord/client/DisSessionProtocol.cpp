/*
 * Speaks the Discord gateway protocol for a session's worker: it inflates and decodes frames, acts
 * on their opcode and decides when to identify, resume or start afresh.
 * webSocketBinaryMessageReceived gathers a payload, fullMessageReceived decodes it into the arena
 * and processGatewayMessage picks the handler. A Hello starts the heartbeat, then resumes if
 * gatewaySessionId is set and identifies otherwise. Identifying is held back by two gates,
 * identifyWaitsForReset and a running identifyPacingTimer; when a gate opens, its handler sends
 * the IDENTIFY or opens the connection that was put off.
 */
#include "discord/client/DisSessionProtocol.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisSession.h"
#include "discord/client/DreadUtils.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxDueTimer.h"
#include "core/MoxInvoke.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>
#include <QtWebSockets/QWebSocket>

namespace {

// The free functions here have no tr of their own; the fixed context files their texts under the
// same name as the worker's.
QString tr(const char* text)
{
    return QCoreApplication::translate("DisSessionWorker", text);
}

void logNet(EvLog::Severity severity, const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, severity, text);
}

// A zlib sync flush ends in the bytes 00 00 FF FF, and the gateway closes each payload of its
// compressed stream with one. The size is tested first so that a shorter message is not read
// before its start.
bool endsWithFlushMarker(const QByteArray& message)
{
    static const char marker[4] = {0, 0, char(0xFF), char(0xFF)};
    return message.size() >= 4 && std::memcmp(message.constData() + message.size() - 4, marker, 4) == 0;
}

void writeBuildError(const DreadUtils::EtfBuildError& e)
{
    qWarning("From ETF build error");
    // The kind has to be read before the code: the two error enums are separate, and both have a
    // ValueOutOfRange.
    if (e.kind == DreadUtils::EtfErrorKind_Erf) {
        qWarning(" * Erf Error");
        switch (e.code) {
        case Erf::EndedUnexpectedly:
            qWarning("   Ended unexpectedly");
            break;
        case Erf::UnknownTermType:
            qWarning("   Unknown term type");
            break;
        case Erf::ValueOutOfRange:
            qWarning("   Value out of range");
            break;
        default:
            break;
        }
        return;
    }
    qWarning(" * Build Error");
    switch (e.code) {
    case DreadUtils::OutOfMemory:
        qWarning("   Out of memory");
        break;
    case DreadUtils::ValueOutOfRange:
        qWarning("   Value out of range");
        break;
    case DreadUtils::InitError:
        qWarning("   Init error");
        break;
    case DreadUtils::InternalError:
        qWarning("   Internal error");
        break;
    case DreadUtils::InvalidMapKey:
        qWarning("   Invalid map key");
        break;
    default:
        break;
    }
}

void sendResume(DisSessionWorker* w)
{
    QJsonObject d;
    d.insert(QStringLiteral("token"), w->authToken);
    d.insert(QStringLiteral("session_id"), w->gatewaySessionId);
    // The gateway replays the events after this number. A double holds each 32-bit value exactly,
    // which a JSON int would not.
    d.insert(QStringLiteral("seq"), double(w->lastSequence));
    QJsonObject msg;
    msg.insert(QStringLiteral("op"), 6);
    msg.insert(QStringLiteral("d"), d);
    WebSocketHelpers::sendJsonAsEtf(w->socket, msg);
    logNet(EvLog::Info, tr("Sending resume message to Discord gateway"));
}

void handleHello(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap root)
{
    logNet(EvLog::Info, tr("Received Hello from Discord gateway"));
    // A missing "d" becomes an empty map and so ends in the interval error below.
    const Dread::VMap d = Dread::findOr(ctx, root, "d", Dread::emptyMap);
    int interval = 0;
    if (!Dread::find(ctx, d, "heartbeat_interval", &interval)) {
        logNet(EvLog::Error, tr("Invalid Hello message from server: heartbeat interval not found or out of range"));
        return;
    }
    // 5 and 100000 ms still pass. A refused interval leaves this Hello without heartbeat, resume
    // or identify.
    if (interval < 5 || interval > 100000) {
        logNet(EvLog::Error, tr("Strange heartbeat interval received: %1").arg(interval));
        return;
    }
    // A new connection has no unanswered beat. A false left over from the previous one would make
    // the first heartbeatTimeout abort this one.
    w->heartbeatAcked = true;
    w->heartbeatTimer->start(interval);
    if (w->identifyWaitsForReset)
        return; // identifyAfterReset sends it once the store is empty
    // A resume is not subject to the pacing, which only holds back IDENTIFY.
    if (!w->gatewaySessionId.isEmpty())
        sendResume(w);
    else if (w->identifyMayGo())
        w->sendIdentify();
    // else the pacing timer sends it
}

void handleReconnectRequest(DisSessionWorker* w)
{
    logNet(EvLog::Info,
        tr("Received Reconnect request from Discord gateway for session %1. Reconnection will be "
           "attempted.")
            .arg(w->logName()));
    // Not with a close frame: the service ends a session whose client closes
    // with 1000 or 1001, and the resume that follows would be refused.
    w->abortForResume(tr("Closing websocket after reconnect request for session %1").arg(w->logName()), EvLog::Debug);
}

void handleInvalidSession(DisSessionWorker* w)
{
    logNet(EvLog::Info,
        tr("Discord gateway indicated session ID is invalid for session %1. Re-identification "
           "will be attempted.")
            .arg(w->logName()));
    // A service that answers every IDENTIFY with op 9 would otherwise get
    // thousands a minute, and it limits them per day.
    w->paceRetryIdentify();
    // Without a session id there is no old session to clear away, so identifying is enough. The
    // pacing call has to come first, as it may start the timer that identifyMayGo looks at.
    if (w->gatewaySessionId.isEmpty()) {
        if (w->identifyMayGo())
            w->sendIdentify();
        return;
    }
    // The session held so far was refused: its state is cleared, and the IDENTIFY follows once
    // that is done.
    w->restartSessionAfresh();
}

void handleDispatch(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap root)
{
    const Dread::Val* dv = Dread::findVal(ctx, root, "d");
    if (!dv) {
        logNet(EvLog::Error, tr("Invalid dispatch event from server: 'd' is missing"));
        return;
    }
    Dread::VMap d;
    if (!Dread::as(dv, &d))
        return;
    Dread::VString name;
    if (!Dread::find(ctx, root, "t", &name)) {
        logNet(EvLog::Error, tr("Invalid dispatch event from server: 't' is missing or not a string"));
    } else {
        const int ev = DisClientImpl::eventNameToEnum(name);
        // Only an empty name gives Ev_Invalid. A name the table does not know becomes Ev_Unknown
        // and is not logged as an error here, and an event without a handler is passed over.
        if (ev == DisClientImpl::Ev_Invalid) {
            logNet(EvLog::Error,
                tr("Invalid event name when handling dispatch from Discord gateway. Event name "
                   "was: %1")
                    .arg(Dread::toQString(name)));
        } else if (DisClientImpl::GatewayEventHandler h = DisClientImpl::eventHandler(ev)) {
            h(w, ctx, d);
        }
    }
    // Stored after the handler has run, so a handler still sees the previous event's number.
    // Events without a handler count too, since heartbeat and resume report the last event
    // received.
    int seq = 0;
    if (Dread::find(ctx, root, "s", &seq))
        w->lastSequence = quint32(seq);
}

}

// ---------------------------------------------------------------------------

DisClientImpl::JsonToDreadTaskData::~JsonToDreadTaskData()
{
    // The arena goes with the task, so values decoded into it must not outlive the last shared
    // pointer.
    Dread::destroy(&ctx);
}

QSharedPointer<DisClientImpl::JsonToDreadTaskData> DisClientImpl::createJsonToDreadTaskData()
{
    QSharedPointer<JsonToDreadTaskData> t(new JsonToDreadTaskData);
    // qFatal ends the process, so callers need not check for a task without an arena.
    if (!Dread::init(&t->ctx, JsonTaskArenaBytes))
        qFatal("Out of memory");
    return t;
}

void WebSocketHelpers::sendJsonAsEtf(QWebSocket* socket, const QJsonValue& value)
{
    // The socket may only be used on its own thread. The value is captured by copy and encoded
    // there, and if encoding fails nothing is sent.
    Utils::invokeOnThread(socket, [socket, value] {
        QString error;
        const QByteArray bytes = Erf::toEtf(value, error);
        if (!error.isEmpty()) {
            logNet(EvLog::Error, tr("Failed to encode outgoing ETF message"));
            return;
        }
        socket->sendBinaryMessage(bytes);
    });
}

void sendIdentifyMessage(QWebSocket* socket, QString authToken, bool zlibStream)
{
    QJsonObject props;
    props.insert(QStringLiteral("$os"), QSysInfo::kernelType());
    props.insert(QStringLiteral("$browser"), DisClientConstants::appName);
    props.insert(QStringLiteral("$device"), DisClientConstants::appName);
    props.insert(QStringLiteral("$referrer"), QString());
    props.insert(QStringLiteral("$referring_domain"), QString());
    QJsonObject d;
    d.insert(QStringLiteral("token"), authToken);
    d.insert(QStringLiteral("properties"), props);
    d.insert(QStringLiteral("v"), 6);
    d.insert(QStringLiteral("large_threshold"), 250);
    // Compression of single payloads is asked for only when the connection as a whole is not
    // already one zlib stream.
    if (!zlibStream)
        d.insert(QStringLiteral("compress"), true);
    QJsonObject msg;
    msg.insert(QStringLiteral("op"), 2);
    msg.insert(QStringLiteral("d"), d);
    WebSocketHelpers::sendJsonAsEtf(socket, msg);
    logNet(EvLog::Info, tr("Sending identify message to Discord gateway"));
}

void DisClientImpl::processGatewayMessage(DisSessionWorker* w, ErfToDreadTaskData* task)
{
    const Dread::Ctx* ctx = task->ctx;
    int op = 0;
    if (!Dread::find(ctx, task->root, "op", &op)) {
        logNet(EvLog::Error, tr("Received WebSocket message from Discord gateway without an opcode int"));
        return;
    }
    // Negative opcodes are dropped without a log entry, those from 15 up are logged as
    // unrecognized, and known ones with no case below end in the default branch.
    if (op < 0)
        return;
    if (op >= 15) {
        logNet(EvLog::Error, tr("Unrecognized WebSocket message opcode from Discord gateway. Opcode was: %1").arg(op));
        return;
    }
    switch (op) {
    case 0:
        handleDispatch(w, ctx, task->root);
        return;
    case 7:
        handleReconnectRequest(w);
        return;
    case 9:
        handleInvalidSession(w);
        return;
    case 10:
        handleHello(w, ctx, task->root);
        return;
    case 11:
        // Answers the beat sent by heartbeatTimeout, which aborts the connection if this has not
        // arrived by the next beat.
        w->heartbeatAcked = true;
        return;
    default:
        logNet(EvLog::Error, tr("Unexpected WebSocket message from Discord gateway. Opcode was: %1").arg(op));
        return;
    }
}

// ---------------------------------------------------------------------------

void DisSessionWorker::dropPendingFrame()
{
    // pendingInflated marks how far decompressBuffer is filled and pendingCompressed how many
    // bytes came in for it, so they go back to zero together. The inflater's own state is not
    // touched.
    pendingInflated = 0;
    pendingCompressed = 0;
    DisClientImpl::shrinkDecompBuffer(&decompressBuffer);
}

void DisSessionWorker::webSocketBinaryMessageReceived(const QByteArray& message)
{
    // Without the stream, each message is a complete payload of its own.
    if (!useZlibStream) {
        fullMessageReceived(message.constData(), ulong(message.size()));
        return;
    }
    DisClientImpl::DecompressBuffer* buf = &decompressBuffer;
    pendingCompressed += quint64(message.size());
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(message.constData()));
    inflater.avail_in = uInt(message.size());
    for (;;) {
        // The buffer is grown before inflating, because with no room for output zlib cannot make
        // progress.
        if (pendingInflated == buf->capacity) {
            // A frame larger than the decoder accepts is hostile: drop it
            // rather than grow without bound.
            if (buf->capacity >= Erf::MaxTermBytes) {
                qDebug("Inflated gateway frame exceeds %llu bytes", Erf::MaxTermBytes);
                // Saved first, because dropPendingFrame zeroes the counter that dropOversizedFrame
                // is given.
                const quint64 compressed = pendingCompressed;
                dropPendingFrame();
                dropOversizedFrame(compressed);
                return;
            }
            DisClientImpl::addDecompBufferCap(buf);
        }
        const quint64 room = buf->capacity - pendingInflated;
        // avail_out has 32 bits, so a large room is offered in pieces of at most 1 GiB. Cast
        // directly, a room of exactly 4 GiB would become 0.
        const uInt offered = uInt(qMin<quint64>(room, 0x40000000u));
        inflater.next_out = reinterpret_cast<Bytef*>(buf->data + pendingInflated);
        inflater.avail_out = offered;
        const int r = inflate(&inflater, Z_NO_FLUSH);
        // Adds what was really written: of 65536 bytes offered with 15536 left over, 50000 are
        // new.
        pendingInflated += offered - inflater.avail_out;
        // Reached when the previous round used up the input and filled the buffer exactly. zlib
        // might have held back output then, so the loop asks once more; this answer means there
        // was none and is not a failure.
        if (r == Z_BUF_ERROR && inflater.avail_in == 0)
            break; // nothing more to do for this message
        if (r != Z_OK) {
            if (r == Z_STREAM_END)
                qDebug("Unexpected zlib stream end");
            else
                qDebug("Zlib error: %d", r);
            dropPendingFrame();
            // The stream cannot continue; a new connection starts a new one.
            abortForResume(tr("Restarting gateway connection for session %1 after a zlib error").arg(m_logName));
            return;
        }
        // Input used up with room to spare: zlib has nothing more to give.
        if (inflater.avail_in == 0 && inflater.avail_out > 0)
            break;
    }
    // The marker is looked for in the compressed message, not in the inflated bytes. Without it,
    // pendingInflated keeps its value and the next message is inflated right behind this one.
    if (!endsWithFlushMarker(message))
        return; // more of this payload follows in the next message
    // Kept in a local because the counters are reset before the payload is handled.
    const quint64 size = pendingInflated;
    pendingInflated = 0;
    pendingCompressed = 0;
    fullMessageReceived(buf->data, ulong(size));
    // Only after the payload has been handled, since the decoder reads straight from this buffer.
    DisClientImpl::trimDecompBuffer(buf, size);
}

void DisSessionWorker::fullMessageReceived(const char* data, unsigned long size)
{
    // One arena for the connection's frames: a fresh block for every frame
    // would fault in fresh pages each time.
    const DreadUtils::EtfBuildResult res = DreadUtils::buildFromEtfReusing(&decodeArena, data, size);
    if (res.failed) {
        writeBuildError(res.error);
        // Whatever it was (a message, perhaps) is not here: no live stretch
        // may join across it.
        noteDeliveryBreak(DisBreak::UnreadableFrame);
        return;
    }
    // The task only borrows the arena, and its tree is gone after this call, so handlers must copy
    // what they want to keep.
    DisClientImpl::ErfToDreadTaskData task;
    task.prep = res.prep;
    task.ctx = &decodeArena;
    if (!Dread::as(&res.root, &task.root))
        qWarning("Root Dread value from websocket ETF message is not a map");
    else
        DisClientImpl::processGatewayMessage(this, &task);
    // Cleanup also runs for a root that is not a map. The arena is trimmed last, when no handler
    // reads its tree any more, and by what this frame used.
    Erf::destroy(task.prep);
    DreadUtils::trimKeptArena(&decodeArena, decodeArena.used, DisClientImpl::KeptDecodeArenaBytes);
}

void DisSessionWorker::heartbeatTimeout()
{
    const int interval = heartbeatTimer->interval();
    if (interval < 5) {
        logNet(EvLog::Error, tr("Aborting with small heartbeat timer interval (%1)").arg(interval));
        return;
    }
    // The beat before this one is still unanswered. With an interval of 40 s, a connection that
    // dies just after Hello is noticed at 80 s: the beat at 40 s gets no answer and the next
    // timeout finds out.
    if (!heartbeatAcked) {
        // A half-open connection never reports itself; resume on a new one.
        abortForResume(tr("No heartbeat acknowledgement from Discord gateway for session %1").arg(m_logName));
        return;
    }
    heartbeatAcked = false;
    QJsonObject msg;
    msg.insert(QStringLiteral("op"), 1);
    msg.insert(QStringLiteral("d"), double(lastSequence));
    WebSocketHelpers::sendJsonAsEtf(socket, msg);
}

void DisSessionWorker::identifyAfterReset()
{
    if (!identifyWaitsForReset)
        return;
    identifyWaitsForReset = false;
    // An active heartbeat timer shows that this connection has had its Hello. If it has not, the
    // IDENTIFY is left to handleHello.
    if (identifyMayGo() && socket->state() == QAbstractSocket::ConnectedState && heartbeatTimer->isActive())
        sendIdentify();
    else
        openDeferredConnection();
}

void DisSessionWorker::restartSessionAfresh()
{
    logNet(EvLog::Debug,
        tr("Clearing fetched history markers and guild sync markers on client from session %1").arg(m_logName));
    // Cleared at once, so that a Hello arriving in the meantime does not resume the old session.
    gatewaySessionId.clear();
    // The reset empties the store on the GUI thread; identifying before it has
    // finished could let it wipe the READY that answers.
    identifyWaitsForReset = true;
    // Through the inbox: what the old session queued before lands before the
    // reset, never after it.
    DisSession* s = session;
    DisSessionWorker* w = this;
    // Two hops: the store is cleared on the GUI thread, and only then is identifyAfterReset queued
    // back to the worker.
    DisClientImpl::postFromWorker(s, [s, w] {
        s->hack_clearClientState();
        Utils::invokeOnThread(w, [w] { w->identifyAfterReset(); });
    });
}

void DisSessionWorker::identifyAgainAfterStoreReset()
{
    // A session still waiting for its READY has it written after the reset;
    // one without a connection identifies when it has one.
    if (gatewaySessionId.isEmpty())
        return;
    // Without an id, the Hello of the next connection leads to an IDENTIFY, and so to a new READY,
    // instead of a resume.
    gatewaySessionId.clear();
    // Paced like an answer to an invalid session: resets that another account
    // causes again and again must not make this one identify as often.
    paceRetryIdentify();
    abortForResume(tr("Reconnecting session %1 to refill the cleared store").arg(m_logName));
}

void DisSessionWorker::openDeferredConnection()
{
    // Acts only if a connection was really put off: the session is reconnecting, no socket is open
    // or opening, no reconnect timer is going to do it anyway, and both gates are open. It then
    // does what the timer would have done.
    if (stateType == DisSessionState_Reconnecting && socket->state() == QAbstractSocket::UnconnectedState
        && !reconnectTimer->isActive() && identifyMayGo())
        reconnectTimeout();
}

int DisClientImpl::pacedIdentifyDelayMs(int level, quint32 random)
{
    // The range doubles with each level: level 1 gives 1000 to 5000 ms, level 3 gives 4000 to
    // 20000 ms, and from level 8 on the shift stays at 7. Both ends are capped at
    // MaxIdentifyWaitMs; once they meet there, the range holds one value and the wait is exactly
    // the cap.
    const int shift = qBound(0, level - 1, 7);
    const int lo = qMin(1000 << shift, MaxIdentifyWaitMs);
    const int hi = qMin(5000 << shift, MaxIdentifyWaitMs);
    return lo + int(random % quint32(hi - lo + 1));
}

void DisSessionWorker::paceRetryIdentify()
{
    const qint64 now = MoxClock::monotonicMs();
    // A session that stayed up long enough wipes the record, so its loss counts as a first failure
    // again. A negative sessionUpSinceMs means that no session is up.
    if (sessionUpSinceMs >= 0 && now - sessionUpSinceMs >= DisClientImpl::StableSessionMs) {
        identifyPacingLevel = 0;
        lastRetryIdentifyMs = -1;
        oversizedAfterReady = 0;
    }
    sessionUpSinceMs = -1;
    // Marks the next IDENTIFY as a retry, so that sendIdentify records its time. Others leave the
    // pacing alone.
    retryIdentifyOwed = true;
    if (identifyPacingTimer->isActive())
        return; // one IDENTIFY waits already; it answers this one too
    if (lastRetryIdentifyMs < 0 || now - lastRetryIdentifyMs >= DisClientImpl::RepeatedInvalidWindowMs)
        return; // at once
    // Raised only when a retry follows the last one within the window; the first retry goes
    // without a wait.
    ++identifyPacingLevel;
    const int waitMs = DisClientImpl::pacedIdentifyDelayMs(identifyPacingLevel, QRandomGenerator::global()->generate());
    logNet(EvLog::Info,
        tr("Invalid session again soon after identifying; session %1 identifies in %2 ms").arg(m_logName).arg(waitMs));
    // Kept beside the timer, because identifyPacingTimeout checks the due time and does not rely
    // on the timer having fired.
    identifyDueMs = now + waitMs;
    MoxDue::startUntil(identifyPacingTimer, identifyDueMs, now);
}

// Looks at the two gates only. Whether there is a connection to send on is for the caller to
// check.
bool DisSessionWorker::identifyMayGo() const
{
    return !identifyWaitsForReset && !identifyPacingTimer->isActive();
}

void DisSessionWorker::sendIdentify()
{
    sendIdentifyMessage(socket, authToken, useZlibStream);
    if (retryIdentifyOwed) {
        // The window is measured from the moment the retry is sent, not from when it was asked
        // for, so time spent waiting does not shorten it.
        retryIdentifyOwed = false;
        lastRetryIdentifyMs = MoxClock::monotonicMs();
    }
}

// Unlike identifyAfterReset, this also requires gatewaySessionId to be empty, so a session that
// has an id is not identified a second time.
void DisSessionWorker::identifyPacingTimeout()
{
    // A timeout that comes before the due time does not end the wait.
    if (!MoxDue::reached(identifyPacingTimer, identifyDueMs))
        return;
    if (identifyWaitsForReset)
        return; // identifyAfterReset sends it
    // Without a connection that has said hello, the next hello identifies.
    if (socket->state() == QAbstractSocket::ConnectedState && heartbeatTimer->isActive() && gatewaySessionId.isEmpty())
        sendIdentify();
    else
        openDeferredConnection();
}
