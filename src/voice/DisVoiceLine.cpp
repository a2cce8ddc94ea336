#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLinePriv.h"

#include "core/EvLogCore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

DisVoiceLine::DisVoiceLine(QObject* parent) : QObject(parent), d(new DisVoiceLinePriv)
{
    qRegisterMetaType<DisVoiceLineStateType>();
    d->networkThread = new QThread;
    d->networkThread->setObjectName(QStringLiteral("VoiceLineNetworkThread"));
    d->networkThread->start(QThread::NormalPriority);
}

DisVoiceLine::~DisVoiceLine()
{
    Q_EMIT aboutToBeDestroyed();
    if (d->worker) {
        // Deleted on the network thread while it winds down.
        d->worker->line = nullptr;
        d->worker->deleteLater();
        d->worker = nullptr;
    }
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

DisVLWorker::DisVLWorker(DisVoiceLine* owner, DisVLConnParams p) : line(owner), params(std::move(p)) {}

DisVLWorker::~DisVLWorker() = default;

void DisVLWorker::start()
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
                             QCoreApplication::translate("DisVoiceLine",
                                                         "Opening Voice WebSocket connection for voice session %1")
                                 .arg(params.sessionId));
}
