// The client's request operations: each is routed to the session of the
// acting own user and dropped when there is none.

#include "discord/client/DisClient.h"
#include "discord/client/DisClientTest.h"

#include "discord/client/DisClientGuildOps.h"
#include "discord/client/DisClientInvites.h"
#include "discord/client/DisClientMsgOps.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisEmbedCreation.h"
#include "discord/client/DisSession.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace {

// Writes the target only when it returns true; on false it is left as it was, so callers must test
// the result before using it. The target is a copy taken now, which suits a request made at once
// but not a series spread over time.
bool targetFor(const DisClient* c, FlakeId ownUserId, DisRestTarget* t)
{
    DisSession* s = c->findSessionForOwnUserId(ownUserId);
    if (!s)
        return false;
    *t = s->restTarget();
    return true;
}

// Routes again on every call, for the paced series.
DisRestRoute routeFor(DisClient* c, FlakeId ownUserId)
{
    // The route may outlive the client, since the series holding it runs on after the call that
    // started it. The guard turns null when the client is destroyed.
    QPointer<DisClient> guard(c);
    // The guard is tested first because targetFor dereferences the client. If the session goes
    // away between two requests of a series, the call for the second returns false instead of
    // giving the first one's target.
    return [guard, ownUserId](DisRestTarget* t) { return guard && targetFor(guard.data(), ownUserId, t); };
}

}

// ---------------------------------------------------------------------------
// Member-list segments

namespace {
DisClientTest::ChanSegmentsObserver& chanSegmentsObserver()
{
    // A local static is built on first use, so setting the observer works whatever the order in
    // which other statics are initialised. It starts out empty, which tests as false.
    static DisClientTest::ChanSegmentsObserver observer;
    return observer;
}
}

void DisClientTest::setChanSegmentsObserver(ChanSegmentsObserver observer)
{
    // Replaces the previous observer; there is one for the whole process, not one per client.
    // Passing an empty function turns observing off.
    chanSegmentsObserver() = std::move(observer);
}

void DisClient::updateChanSegments(FlakeId userId, FlakeId guildId, const QVector<DisClientChanSegs>& segs)
{
    // Told before the session is looked up, so it also sees calls for a user who has no session.
    if (chanSegmentsObserver())
        chanSegmentsObserver()(userId, guildId, segs);
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->updateChanSegs(guildId, segs);
}

// ---------------------------------------------------------------------------
// Messages

void DisClient::editMessageAsUser(FlakeId channelId, FlakeId messageId, FlakeId userId, QString text)
{
    // Message calls take two ways: edits and pins fetch a target and call DisMsgOps directly,
    // while deletions, reactions, acknowledgements and embeds go through the session's own
    // methods.
    DisRestTarget t;
    if (targetFor(this, userId, &t))
        DisMsgOps::editMessage(t, channelId, messageId, text);
}

void DisClient::deleteMessageAsUser(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->deleteChannelMessage(channelId, messageId);
}

void DisClient::addDiscordEmojiReactionAsUser(FlakeId channelId, FlakeId messageId, FlakeId userId, FlakeId emojiId,
    QString emojiName)
{
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->addEmojiReaction(channelId, messageId, emojiId, emojiName);
}

void DisClient::deleteDiscordEmojiReactionAsUser(FlakeId channelId, FlakeId messageId, FlakeId userId, FlakeId emojiId,
    QString emojiName)
{
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->deleteEmojiReaction(channelId, messageId, emojiId, emojiName);
}

void DisClient::addPinnedMessage(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    DisRestTarget t;
    if (targetFor(this, userId, &t))
        DisMsgOps::addPinnedMessage(t, channelId, messageId);
}

void DisClient::removePinnedMessage(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    DisRestTarget t;
    if (targetFor(this, userId, &t))
        DisMsgOps::removePinnedMessage(t, channelId, messageId);
}

bool DisClient::sendMessageReadAck(FlakeId userId, FlakeId channelId, FlakeId messageId)
{
    DisSession* s = findSessionForOwnUserId(userId);
    // Has to go through the session, which holds the acknowledgement token, the pending state and
    // the hold time that one acknowledgement leaves for the next. False can mean either no session
    // or a session that did not send, and callers cannot tell which.
    return s && s->trySendMessageReadAck(channelId, messageId);
}

void DisClient::sendGuildReadAck(FlakeId userId, FlakeId guildId)
{
    if (DisSession* s = findSessionForOwnUserId(userId))
        s->sendGuildReadAck(guildId);
}

FlakeId DisClient::sendEmbedMessage(FlakeId userId, FlakeId channelId, QString content, const DisEmbedCreation& embed)
{
    DisSession* s = findSessionForOwnUserId(userId);
    // A null id tells the caller that no session took the message; the content has not been moved
    // from at this point.
    if (!s)
        return FlakeId();
    return s->sendEmbedMessage(channelId, std::move(content), embed);
}

// ---------------------------------------------------------------------------
// Guild channels

void DisClient::createGuildChannel(FlakeId ownUserId, FlakeId guildId, DisChannelType type, const QString& name,
    const FlakeId* parentId, const QString* topic, const bool* nsfw, const int* bitrate, const int* userLimit)
{
    // The optional fields are pointers so that absent differs from a value: a null `nsfw` and one
    // pointing to false reach DisGuildOps as different arguments. They are forwarded as they are,
    // not copied here.
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::createGuildChannel(t, guildId, type, name, parentId, topic, nsfw, bitrate, userLimit);
}

void DisClient::modifyGuildChannel(FlakeId ownUserId, FlakeId channelId, const QString* name, const QString* topic,
    const bool* nsfw, const int* bitrate, const int* userLimit)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::modifyGuildChannel(t, channelId, name, topic, nsfw, bitrate, userLimit);
}

void DisClient::deleteChannel(FlakeId ownUserId, FlakeId channelId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::deleteChannel(t, channelId);
}

void DisClient::deleteChannels(FlakeId ownUserId, const QVector<FlakeId>& channelIds)
{
    // Takes a route instead of a target because a list becomes a paced series, and each request
    // should use the session as it is when its turn comes. The helper is called even when the user
    // has no session now, and learns that from the route.
    DisGuildOps::deleteChannels(this, routeFor(this, ownUserId), channelIds);
}

void DisClient::modifyGuildChannelPositions(FlakeId ownUserId, FlakeId guildId,
    const QVector<DisGuildChannelPositionModification>& entries)
{
    // The client is passed beside the route as in the other series; the route itself holds only a
    // guarded pointer to it.
    DisGuildOps::modifyGuildChannelPositions(this, routeFor(this, ownUserId), guildId, entries);
}

void DisClient::setGuildChannelPermissionOverwrites(FlakeId ownUserId, FlakeId channelId,
    const QVector<DisGuildChannelPermissionOverwriteSetting>& settings)
{
    // Although it takes a list, this looks up one target now and keeps it for the whole call,
    // unlike the routed list calls.
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::setGuildChannelPermissionOverwrites(t, channelId, settings);
}

void DisClient::modifyGuildChannelPermissionOverwrite(FlakeId ownUserId, FlakeId channelId,
    const DisGuildChannelPermissionOverwriteSetting& setting)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::modifyGuildChannelPermissionOverwrite(t, channelId, setting);
}

void DisClient::deleteGuildChannelPermissionOverwrite(FlakeId ownUserId, FlakeId channelId, FlakeId targetId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::deleteGuildChannelPermissionOverwrite(t, channelId, targetId);
}

void DisClient::deleteGuildChannelPermissionOverwrites(FlakeId ownUserId, FlakeId channelId,
    const QVector<FlakeId>& targetIds)
{
    // The plural form is routed again for each request, while the singular one above uses a single
    // target. Code that moves from one to the other changes when the session is looked up.
    DisGuildOps::deleteGuildChannelPermissionOverwrites(this, routeFor(this, ownUserId), channelId, targetIds);
}

void DisClient::setChannelMuted(FlakeId ownUserId, FlakeId guildId, FlakeId channelId, bool muted)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::setChannelMuted(t, guildId, channelId, muted);
}

// ---------------------------------------------------------------------------
// Roles, members, bans, emoji, groups, relationships

void DisClient::createGuildRole(FlakeId ownUserId, FlakeId guildId, const QString* name, const int* permissions,
    const unsigned int* color, const bool* hoist, const bool* mentionable)
{
    // The four role calls go through the session's methods, unlike the member, ban and emoji calls
    // below, which use DisGuildOps with a target or route.
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->createGuildRole(guildId, name, permissions, color, hoist, mentionable);
}

void DisClient::modifyGuildRole(FlakeId ownUserId, FlakeId guildId, FlakeId roleId, const QString* name,
    const int* permissions, const unsigned int* color, const bool* hoist, const bool* mentionable)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->modifyGuildRole(guildId, roleId, name, permissions, color, hoist, mentionable);
}

void DisClient::deleteGuildRole(FlakeId ownUserId, FlakeId guildId, FlakeId roleId)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->deleteGuildRole(guildId, roleId);
}

void DisClient::modifyGuildRolePositions(FlakeId ownUserId, FlakeId guildId,
    const QVector<DisGuildRolePosition>& positions)
{
    if (DisSession* s = findSessionForOwnUserId(ownUserId))
        s->modifyGuildRolePositions(guildId, positions);
}

void DisClient::removeMemberFromGuild(FlakeId ownUserId, FlakeId guildId, FlakeId userId)
{
    // Two users are involved here and in the member calls below: `ownUserId` only picks the
    // session that acts, `userId` is the member acted on. Swapping them still compiles, as both
    // are FlakeId.
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::removeMemberFromGuild(t, guildId, userId);
}

void DisClient::removeOwnUserFromGuild(FlakeId ownUserId, FlakeId guildId)
{
    DisRestTarget t;
    // No user id is passed on: the one who leaves is the account the target belongs to.
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::removeOwnUserFromGuild(t, guildId);
}

void DisClient::addRoleToGuildMember(FlakeId ownUserId, FlakeId guildId, FlakeId userId, FlakeId roleId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::addRoleToGuildMember(t, guildId, userId, roleId);
}

void DisClient::removeRoleFromGuildmember(FlakeId ownUserId, FlakeId guildId, FlakeId userId, FlakeId roleId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::removeRoleFromGuildmember(t, guildId, userId, roleId);
}

void DisClient::modifyGuildNickOfUser(FlakeId ownUserId, FlakeId guildId, FlakeId userId, const QString& nick)
{
    DisRestTarget t;
    // The only DisGuildOps call here that gets `ownUserId` beside the target, so the helper can
    // tell whether the nick is the acting account's own or another member's.
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::modifyGuildNickOfUser(t, ownUserId, guildId, userId, nick);
}

void DisClient::addGuildBan(FlakeId ownUserId, FlakeId guildId, FlakeId userId, int deleteMessageDays,
    const QString& reason)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::addGuildBan(t, guildId, userId, deleteMessageDays, reason);
}

void DisClient::removeGuildBan(FlakeId ownUserId, FlakeId guildId, FlakeId userId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::removeGuildBan(t, guildId, userId);
}

void DisClient::createGuildEmoji(FlakeId ownUserId, FlakeId guildId, const QByteArray& png, const QString& name,
    const QVector<FlakeId>* roles)
{
    // A null `roles` and an empty vector are different arguments, and that difference is passed on
    // untouched, here and in modifyGuildEmoji.
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::createGuildEmoji(t, guildId, png, name, roles);
}

void DisClient::modifyGuildEmoji(FlakeId ownUserId, FlakeId guildId, FlakeId emojiId, const QString* name,
    const QVector<FlakeId>* roles)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::modifyGuildEmoji(t, guildId, emojiId, name, roles);
}

void DisClient::removeGuildEmoji(FlakeId ownUserId, FlakeId guildId, const QVector<FlakeId>& emojiIds)
{
    // A null user returns before a route is made, so the helper is not started at all. The other
    // calls leave a null id to the session lookup.
    if (ownUserId.isNull())
        return;
    DisGuildOps::removeGuildEmoji(this, routeFor(this, ownUserId), guildId, emojiIds);
}

void DisClient::removeGuildInvite(FlakeId ownUserId, FlakeId guildId, const QString& code)
{
    Q_UNUSED(guildId) // an invite code names its guild
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::removeGuildInvite(t, code);
}

void DisClient::addUserToPrivateChannel(FlakeId ownUserId, FlakeId channelId, FlakeId userId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::addUserToPrivateChannel(t, channelId, userId);
}

void DisClient::removeUserFromPrivateChannel(FlakeId ownUserId, FlakeId channelId, FlakeId userId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::removeUserFromPrivateChannel(t, channelId, userId);
}

void DisClient::createRelationship(FlakeId ownUserId, FlakeId userId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::createRelationship(t, userId);
}

void DisClient::deleteRelationship(FlakeId ownUserId, FlakeId userId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::deleteRelationship(t, userId);
}

void DisClient::setReleationshipBlocked(FlakeId ownUserId, FlakeId userId)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::setReleationshipBlocked(t, userId);
}

void DisClient::setUserGuildPositions(FlakeId ownUserId, const QVector<FlakeId>& guildIds)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisGuildOps::setUserGuildPositions(t, guildIds);
}

// ---------------------------------------------------------------------------
// Invites

bool DisClient::tryGetCachedInviteInfo(const QString& code, DisInviteInfo* out)
{
    // Needs no acting user, as the helper gets only the cache and no target to send with. The
    // cache is the one requestInviteInfo hands over.
    return DisInviteOps::tryGetCachedInviteInfo(&d->inviteCache, code, out);
}

void DisClient::requestInviteInfo(FlakeId ownUserId, const QString& code)
{
    // The cache and the set of pending codes belong to the client, so requests made for different
    // own users share them. The callback passes `ok` on unchanged, and slots must look at it
    // before relying on `info`.
    DisInviteOps::requestInviteInfo(this, routeFor(this, ownUserId), &d->inviteCache, &d->pendingInviteCodes, code,
        [this](const QString& c, bool ok, DisInviteInfo& info) { Q_EMIT inviteInfoPresented(c, ok, info); });
}

void DisClient::acceptInvite(FlakeId ownUserId, const QString& code)
{
    DisRestTarget t;
    if (targetFor(this, ownUserId, &t))
        DisInviteOps::acceptInvite(t, code);
}

void DisClient::createGuildChannelInvite(DisInviteCreationRequest* request)
{
    if (!request)
        return;
    DisRestTarget t;
    // Unlike the other calls, this one is not dropped without a session: the result is kept and
    // the helper is called either way.
    const bool routed = targetFor(this, request->ownUserId, &t);
    // A null target tells the helper that no session was found, so the caller's request object
    // still reaches it. The target lives on this stack frame, so its address holds only during the
    // call.
    DisInviteOps::createGuildChannelInvite(routed ? &t : nullptr, request);
}
