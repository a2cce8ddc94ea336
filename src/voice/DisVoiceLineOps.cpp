/*
 * Gathers what a voice connection needs and starts it once complete. The session id and the
 * endpoint with its token come in through separate calls, in either order, and both paths end in
 * checkAndStartVoiceConn, which does nothing while a piece is lacking. It then copies the pieces
 * into a worker, moves that to the network thread and posts its start.
 */
#include "voice/DisVoiceLineOps.h"
#include "voice/DisVoiceLinePriv.h"

#include "core/MoxInvoke.h"

#include <QtCore/QThread>

void DisClientImpl::setAndEmitStateChange(DisVoiceLine* line, DisVoiceLineStateType state)
{
    // Stored first, so a slot that asks connectionState sees the new value.
    line->d->state = state;
    Q_EMIT line->connectionStateChanged(state);
}

void DisClientImpl::updateVoiceLineWithParams(DisVoiceLine* line, const OwnUserVoiceStateUpdateParams& params)
{
    DisVoiceLinePriv* d = line->d;
    if (!d->sessionId.isEmpty()) {
        // Another voice session of the same user is another client's.
        if (d->sessionId == params.sessionId) {
            d->channelId = params.channelId;
            Q_EMIT line->channelChanged(params.channelId);
        }
    } else if (d->guildId == params.guildId) {
        // The first report for the guild settles the session id; later reports count only if they
        // carry the same id.
        d->sessionId = params.sessionId;
    }
    checkAndStartVoiceConn(line);
}

void DisClientImpl::updateVoiceLineWithEndpointAndToken(DisVoiceLine* line, FlakeId guildId, const QString& endpoint,
    const QString& token)
{
    DisVoiceLinePriv* d = line->d;
    if (d->guildId != guildId || !isAcceptableVoiceEndpoint(endpoint))
        return;
    d->endpoint = endpoint;
    d->token = token;
    checkAndStartVoiceConn(line);
}

void DisClientImpl::checkAndStartVoiceConn(DisVoiceLine* line)
{
    DisVoiceLinePriv* d = line->d;
    if (d->state != DisVoiceLineState_WaitingForServer || d->worker || d->sessionId.isEmpty() || d->token.isEmpty()
        || d->endpoint.isEmpty())
        return;
    DisVLConnParams params;
    params.userId = d->userId;
    params.guildId = d->guildId;
    params.channelId = d->channelId;
    params.sessionId = d->sessionId;
    params.token = d->token;
    params.endpoint = d->endpoint;
    auto* worker = new DisVLWorker(line, std::move(params));
    worker->moveToThread(d->networkThread);
    {
        QMutexLocker lock(&d->workerMutex);
        d->worker = worker;
    }
    // Emitted before start is posted, so this state cannot arrive after one that the worker
    // reports.
    setAndEmitStateChange(line, DisVoiceLineState_OpeningWebSocket);
    Utils::invokeOnThread(worker, [worker] { worker->start(); });
}

bool DisClientImpl::isAcceptableVoiceEndpoint(const QString& endpoint)
{
    const int colon = endpoint.indexOf(QLatin1Char(':'));
    const QStringRef host = endpoint.leftRef(colon < 0 ? endpoint.size() : colon);
    if (host.isEmpty())
        return false;
    for (QChar c : host) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.';
        if (!ok)
            return false;
    }
    if (colon < 0)
        return true;
    const QStringRef port = endpoint.midRef(colon + 1);
    // Five digits at most keep toInt from overflowing; 99999 gets past here and fails the range
    // check below. A second colon is no digit, so IPv6 literals are refused.
    if (port.isEmpty() || port.size() > 5)
        return false;
    for (QChar c : port) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    const int n = port.toInt();
    return n >= 1 && n <= 65535;
}
