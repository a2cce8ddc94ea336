#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/EvLogCore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace {

void sendGuildSync(DisSession* s)
{
    QJsonArray ids;
    for (FlakeId id : qAsConst(*s->syncedGuildIds))
        ids.append(id.toString());
    WebSocketHelpers::sendJsonAsEtf(s->worker->socket,
                                    QJsonObject{{QStringLiteral("op"), 12}, {QStringLiteral("d"), ids}});
}

}

void DisSession::includeGuildsForSynchronization(const QVector<FlakeId>& guildIds)
{
    QVector<FlakeId> added;
    for (FlakeId id : guildIds) {
        if (id == DisClientImpl::NeverSynchronizedGuildId || largeGuildIds->contains(id) ||
            syncedGuildIds->contains(id))
            continue;
        added.append(id);
        syncedGuildIds->insert(id);
    }
    if (added.isEmpty())
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
                             tr("Synchronizing %1 additional guilds (%2 total)")
                                 .arg(added.size())
                                 .arg(syncedGuildIds->size()));
    sendGuildSync(this);
    if (DisClient* c = client())
        Q_EMIT c->userGuildSyncsChanged(userId, added, QVector<FlakeId>());
}

void DisSession::removeGuildsForSynchronization(const QVector<FlakeId>& guildIds)
{
    QVector<FlakeId> removed;
    for (FlakeId id : guildIds) {
        if (syncedGuildIds->remove(id))
            removed.append(id);
    }
    if (removed.isEmpty())
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
                             tr("Unsynchronizing %1 guilds (%2 remain)")
                                 .arg(removed.size())
                                 .arg(syncedGuildIds->size()));
    sendGuildSync(this);
    if (DisClient* c = client())
        Q_EMIT c->userGuildSyncsChanged(userId, QVector<FlakeId>(), removed);
}

void DisSession::synchronizePrivateChannelCalls(FlakeId channelId)
{
    if (syncedCallChannelIds->contains(channelId))
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
                             tr("Synchronizing voice calls for channel %1").arg(channelId.toString()));
    syncedCallChannelIds->insert(channelId);
    WebSocketHelpers::sendJsonAsEtf(
        worker->socket,
        QJsonObject{{QStringLiteral("op"), 13},
                    {QStringLiteral("d"), QJsonObject{{QStringLiteral("channel_id"), channelId.toString()}}}});
}

void DisClient::includeGuildsForSynchronization(FlakeId ownUserId, const QVector<FlakeId>& guildIds)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->includeGuildsForSynchronization(guildIds);
}

void DisClient::removeGuildsForSynchronization(FlakeId ownUserId, const QVector<FlakeId>& guildIds)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->removeGuildsForSynchronization(guildIds);
}

QSet<FlakeId> DisClient::synchronizedGuildsForUser(FlakeId ownUserId) const
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        return *s->syncedGuildIds;
    return QSet<FlakeId>();
}

void DisClient::synchronizePrivateChannelCalls(FlakeId ownUserId, FlakeId channelId)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->synchronizePrivateChannelCalls(channelId);
}
