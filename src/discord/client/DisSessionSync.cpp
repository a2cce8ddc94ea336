/*
 * Keeps track of which guilds and private-channel calls a session has asked the gateway to
 * synchronize, and stores the guild data that comes back. A change to the guild set sends the full
 * set again, then emits userGuildSyncsChanged with only the difference. The DisClient methods find
 * the session by its own user id and do nothing, or return an empty set, when there is none.
 * handleGuildSync is the receiving side and works on the worker's store.
 */
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbGuild.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionAccount.h"
#include "discord/client/DisSessionProtocol.h"

#include "core/EvLogCore.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace {

void sendGuildSync(DisSession* s)
{
    // The message carries the complete set, not the change: with two guilds synchronized, adding
    // one sends three ids, and removing the last one sends an empty list.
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
        // Because accepted ids go into the set within the loop, an id given twice is caught here
        // the second time and is added and announced once.
        if (id == DisClientImpl::NeverSynchronizedGuildId || largeGuildIds->contains(id)
            || syncedGuildIds->contains(id))
            continue;
        added.append(id);
        syncedGuildIds->insert(id);
    }
    if (added.isEmpty())
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Synchronizing %1 additional guilds (%2 total)").arg(added.size()).arg(syncedGuildIds->size()));
    sendGuildSync(this);
    // The set is already updated, so a slot that calls synchronizedGuildsForUser gets the new
    // state.
    if (DisClient* c = client())
        Q_EMIT c->userGuildSyncsChanged(userId, added, QVector<FlakeId>());
}

void DisSession::removeGuildsForSynchronization(const QVector<FlakeId>& guildIds)
{
    QVector<FlakeId> removed;
    for (FlakeId id : guildIds) {
        // remove returns true only for an id that was in the set, so unknown and repeated ids do
        // not reach the signal.
        if (syncedGuildIds->remove(id))
            removed.append(id);
    }
    if (removed.isEmpty())
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Unsynchronizing %1 guilds (%2 remain)").arg(removed.size()).arg(syncedGuildIds->size()));
    sendGuildSync(this);
    if (DisClient* c = client())
        Q_EMIT c->userGuildSyncsChanged(userId, QVector<FlakeId>(), removed);
}

void DisSession::synchronizePrivateChannelCalls(FlakeId channelId)
{
    // A channel is asked for once while its id stays in this set; repeated calls send nothing.
    if (syncedCallChannelIds->contains(channelId))
        return;
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Debug,
        tr("Synchronizing voice calls for channel %1").arg(channelId.toString()));
    syncedCallChannelIds->insert(channelId);
    WebSocketHelpers::sendJsonAsEtf(worker->socket,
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
    // Returned by value, so the caller holds a snapshot that later changes do not alter.
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        return *s->syncedGuildIds;
    return QSet<FlakeId>();
}

void DisClient::synchronizePrivateChannelCalls(FlakeId ownUserId, FlakeId channelId)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->synchronizePrivateChannelCalls(channelId);
}

void DisClientImpl::handleGuildSync(DisSessionWorker* w, const Dread::Ctx* ctx, Dread::VMap d)
{
    DisDbPrepared& prep = *w->prepared;
    // One transaction spans all members and presences. Bad items below are skipped with continue
    // or an if, never a return, so the end of the transaction is always reached.
    MoxSql::beginImmediateTransaction(prep.db);
    FlakeId guild;
    // Members need the guild they belong to and are skipped without its id. Presences are stored
    // by user alone, so they are handled either way.
    if (Dread::find(ctx, d, "id", &guild)) {
        const Dread::VList members = Dread::findOr(ctx, d, "members", Dread::emptyList);
        for (quint32 i = 0; i < members.count; ++i) {
            Dread::VMap member;
            if (Dread::as(Dread::listItem(ctx, members, i), &member))
                updateWithGuildMember(prep, guild, ctx, member);
        }
    }
    const Dread::VList presences = Dread::findOr(ctx, d, "presences", Dread::emptyList);
    for (quint32 i = 0; i < presences.count; ++i) {
        Dread::VMap presence;
        Dread::VMap user;
        FlakeId userId;
        if (!Dread::as(Dread::listItem(ctx, presences, i), &presence) || !Dread::find(ctx, presence, "user", &user)
            || !Dread::find(ctx, user, "id", &userId))
            continue;
        Dread::VString statusText;
        // Only the text's length is used to pick the status, which works because the usual words
        // differ in it: "dnd" has 3 letters, "idle" 4, "online" 6 and "offline" 7.
        const DisUserStatusCode status = Dread::find(ctx, presence, "status", &statusText)
            ? disStatusCodeFromLength(statusText.length)
            : DisUserStatusCode::Unknown;
        Dread::VMap game;
        // A game without a name or url is stored with empty strings for them.
        if (Dread::find(ctx, presence, "game", &game))
            prep.setUserStatusWithGame(userId, status, Dread::findOr(ctx, game, "name", Dread::emptyString),
                Dread::findOr(ctx, game, "url", Dread::emptyString));
        else
            prep.setUserStatus(userId, status);
    }
    MoxSql::endTransaction(prep.db);
    // One broad change set stands in for an item per member and presence, and it is posted only
    // after the transaction has ended.
    postChanges(w, allChangedSet());
}
