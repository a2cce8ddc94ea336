/*
 * Splits a voice connection between a line object for the GUI thread and a worker that owns the
 * sockets and timers on the line's network thread. Callers post jobs to the worker; the send
 * methods run inside those jobs and find the worker again through a thread-local pointer. In the
 * other direction the worker posts state changes back through its guarded reference to the line.
 * The worker pointer is guarded by workerMutex and the sink list by sinkMutex.
 */
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLineOps.h"
#include "voice/DisVoiceLinePriv.h"
#include "voice/DisVoiceTransport.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"

#include <cstdlib>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QUdpSocket>
#include <QtWebSockets/QWebSocket>
#include <sodium.h>

using namespace DisClientImpl;

namespace {

// The worker of the calling network thread; a line's thread runs at most one.
thread_local DisVLWorker* t_worker = nullptr;

constexpr int SilenceIntervalMs = 20;
constexpr int SilenceDelayMs = 150;
constexpr int SilenceTicks = 6;
constexpr unsigned long MaxVoicePayload = 4096;

}

DisVoiceLine::DisVoiceLine(QObject* parent) : QObject(parent), d(new DisVoiceLinePriv)
{
    qRegisterMetaType<DisVoiceLineStateType>();
    // Idempotent; the transport draws random nonces and sequence numbers.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    d->networkThread = new QThread;
    d->networkThread->setObjectName(QStringLiteral("VoiceLineNetworkThread"));
    d->networkThread->start(QThread::NormalPriority);
}

DisVoiceLine::~DisVoiceLine()
{
    // Emitted first, while d and the worker are still there for the slots to use.
    Q_EMIT aboutToBeDestroyed();
    if (DisVLWorker* w = d->worker) {
        {
            QMutexLocker lock(&d->workerMutex);
            d->worker = nullptr;
        }
        // Deleted on the network thread while it winds down; from here on it
        // neither posts to the line nor calls its sinks.
        w->line.clear();
        w->deleteLater();
    }
    // Jobs posted earlier can still call the line, which reads d, until wait returns, so d goes
    // last. A QThread must have finished before it is deleted.
    d->networkThread->quit();
    d->networkThread->wait();
    delete d->networkThread;
    delete d;
    d = nullptr;
}

QThread* DisVoiceLine::networkThread() const
{
    return d->networkThread;
}

QObject* DisVoiceLine::networkThreadContextObject() const
{
    return d->worker;
}

bool DisVoiceLine::postToNetworkThread(std::function<void()> fn)
{
    // Held until posted: the worker cannot be scheduled for deletion before.
    QMutexLocker lock(&d->workerMutex);
    if (!d->worker)
        return false;
    Utils::invokeOnThread(d->worker, std::move(fn));
    return true;
}

FlakeId DisVoiceLine::channelId() const
{
    return d->channelId;
}

FlakeId DisVoiceLine::userId() const
{
    return d->userId;
}

DisVoiceLineStateType DisVoiceLine::connectionState() const
{
    return d->state;
}

void DisVoiceLine::addSink(DisVoiceLineSink* sink)
{
    QMutexLocker lock(&d->sinkMutex);
    // Duplicates are not filtered: a sink added twice is called twice and needs two removeSink
    // calls.
    d->sinks.append(sink);
}

void DisVoiceLine::removeSink(DisVoiceLineSink* sink)
{
    QMutexLocker lock(&d->sinkMutex);
    const int i = d->sinks.indexOf(sink);
    if (i >= 0)
        d->sinks.remove(i);
}

namespace {

// The worker these calls were posted to, while it still belongs to the line.
DisVLWorker* workerHere(DisVoiceLine* line)
{
    if (QThread::currentThread() != line->networkThread())
        return nullptr;
    // Null until the worker's start has run. The thread check above keeps a caller on another
    // line's thread from getting that line's worker.
    DisVLWorker* w = t_worker;
    return w && w->line.is(line) ? w : nullptr;
}

}

void DisVoiceLine::sendSpeakingState(bool speaking)
{
    if (DisVLWorker* w = workerHere(this))
        sendSpeakingStateMessage(w->websocket, speaking);
}

void DisVoiceLine::sendSilentVoicePackets()
{
    DisVLWorker* w = workerHere(this);
    // A running series is left alone; resetting its count would lengthen it.
    if (!w || w->silenceTimer->isActive())
        return;
    w->silenceTicks = 0;
    w->silenceTimer->start();
}

void DisVoiceLine::sendVoiceDatagram(const char* data, unsigned long size, unsigned int timestamp)
{
    DisVLWorker* w = workerHere(this);
    // No server address is known before the ready message. A payload of 4095 bytes is the largest
    // that passes.
    if (!w || w->serverAddress.isNull() || size >= MaxVoicePayload || w->serverPort == 0)
        return;
    // Voice and the silence fillers use the same buffer and the same sequence counter, both kept
    // in the worker.
    sendVoiceData(w->udpSocket, &w->sendBuffer, &w->sendCapacity, w->encMode, w->key, w->serverAddress, w->serverPort,
        w->ssrc, &w->sequence, data, size, timestamp);
}

// ---------------------------------------------------------------------------
// Worker

DisVLWorker::DisVLWorker(DisVoiceLine* owner, DisVLConnParams p)
    : line(owner),
      websocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this)),
      heartbeatTimer(new QTimer(this)),
      params(std::move(p)),
      udpSocket(new QUdpSocket(this)),
      silenceTimer(new QTimer(this)),
      silenceDelayTimer(new QTimer(this)),
      sequence(quint16(randombytes_uniform(65535)))
{
    // The sockets and timers are children of the worker, so moveToThread takes them along. Nothing
    // is started here because the constructor runs on the creator's thread.
    silenceTimer->setInterval(SilenceIntervalMs);
    silenceDelayTimer->setSingleShot(true);
    silenceDelayTimer->setInterval(SilenceDelayMs);

    // From a count of zero, the first tick also sends the op 12 message, and the sixth, about 120
    // ms after the start, stops the timer.
    connect(silenceTimer, &QTimer::timeout, this, [this] {
        if (silenceTicks == 0)
            sendMultiSsrcThing(websocket, ssrc);
        ++silenceTicks;
        sendVoiceUdpFiller(udpSocket, &sendBuffer, &sendCapacity, encMode, key, serverAddress, serverPort, ssrc,
            &sequence);
        if (silenceTicks >= SilenceTicks)
            silenceTimer->stop();
    });
    connect(silenceDelayTimer, &QTimer::timeout, silenceTimer, qOverload<>(&QTimer::start));
    connect(websocket, &QWebSocket::connected, this, [this] { voiceConnWebSocketConnected(this); });
    connect(websocket, &QWebSocket::disconnected, this, [this] {
        heartbeatTimer->stop();
        EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Info,
            QCoreApplication::translate("DisVoiceLine", "Voice WebSocket disconnected with code %1 and reason %2")
                .arg(int(websocket->closeCode()))
                .arg(websocket->closeReason()));
        // The line's worker pointer and state are written on the GUI thread, so the handler is
        // posted there; the reference is held only while posting.
        line.with([](DisVoiceLine* l) { Utils::invokeOnThread(l, [l] { voiceWorkerDisconnected(l); }); });
    });
    connect(websocket, &QWebSocket::textMessageReceived, this,
        [this](const QString& text) { voiceConnTextMessageReceived(this, text); });
    connect(heartbeatTimer, &QTimer::timeout, this, [this] {
        if (websocket->isValid())
            WebSocketHelpers::sendJson(websocket,
                QJsonObject{{QStringLiteral("op"), 3}, {QStringLiteral("d"), QDateTime::currentMSecsSinceEpoch()}});
    });
    connect(udpSocket, &QUdpSocket::readyRead, this, [this] { receiveUdpBatch(this); });
}

DisVLWorker::~DisVLWorker()
{
    if (t_worker == this)
        t_worker = nullptr;
    // Deleting an open socket closes it, and its signals must not reach a worker that is being
    // torn down.
    websocket->disconnect(this);
    delete websocket;
    websocket = nullptr;
    setKey(nullptr);
    std::free(receiveBuffer);
    std::free(sendBuffer);
}

DisVLWorker* DisVLWorker::onThisThread()
{
    return t_worker;
}

void DisVLWorker::start()
{
    // Set here and not in the constructor, since this call is the one that runs on the network
    // thread.
    t_worker = this;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        QCoreApplication::translate("DisVoiceLine", "Opening Voice WebSocket connection for voice session %1")
            .arg(params.sessionId));
    openVLConnWebSocket(websocket, params);
}

void DisVLWorker::setKey(unsigned char* newKey)
{
    // newKey must not be the key already held, because that one is freed here. Null just drops the
    // current key.
    freeVoiceSecretKey(key);
    key = newKey;
}
