// The requests a session carries out itself: role administration, message
// deletion, reactions and read acknowledgements.

#include "discord/client/DisSession.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientGuildOps.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientMsgOps.h"
#include "discord/client/DisClientPriv.h"

#include <QtCore/QPointer>

// Built anew for each request instead of being kept, so a change of authToken or of the network
// manager reaches the next call without any stored copy to refresh.
DisRestTarget DisSession::restTarget()
{
    DisRestTarget t;
    t.nam = networkManager();
    t.token = authToken;
    t.baseUrl = DisClientConstants::baseUrl;
    return t;
}

// The optional fields travel as pointers and are handed on unread: nothing here checks them or
// copies what they point to.
void DisSession::createGuildRole(FlakeId guildId, const QString* name, const int* permissions,
    const unsigned int* color, const bool* hoist, const bool* mentionable)
{
    DisGuildOps::createGuildRole(restTarget(), guildId, name, permissions, color, hoist, mentionable);
}

void DisSession::modifyGuildRole(FlakeId guildId, FlakeId roleId, const QString* name, const int* permissions,
    const unsigned int* color, const bool* hoist, const bool* mentionable)
{
    DisGuildOps::modifyGuildRole(restTarget(), guildId, roleId, name, permissions, color, hoist, mentionable);
}

void DisSession::deleteGuildRole(FlakeId guildId, FlakeId roleId)
{
    DisGuildOps::deleteGuildRole(restTarget(), guildId, roleId);
}

void DisSession::modifyGuildRolePositions(FlakeId guildId, const QVector<DisGuildRolePosition>& positions)
{
    DisGuildOps::modifyGuildRolePositions(restTarget(), guildId, positions);
}

void DisSession::deleteChannelMessage(FlakeId channelId, FlakeId messageId)
{
    DisMsgOps::deleteMessage(restTarget(), channelId, messageId);
}

void DisSession::addEmojiReaction(FlakeId channelId, FlakeId messageId, FlakeId emojiId, const QString& emojiName)
{
    DisMsgOps::addEmojiReaction(restTarget(), channelId, messageId, emojiId, emojiName);
}

void DisSession::deleteEmojiReaction(FlakeId channelId, FlakeId messageId, FlakeId emojiId, const QString& emojiName)
{
    DisMsgOps::deleteEmojiReaction(restTarget(), channelId, messageId, emojiId, emojiName);
}

// The acknowledgement state (token, pending entries, hold time) stays in the session and is lent
// to the helper by pointer, so it carries over from one call to the next.
bool DisSession::trySendMessageReadAck(FlakeId channelId, FlakeId messageId)
{
    // The callbacks may run after this session is deleted, so they hold a guarded pointer that
    // turns null then, and not a bare this.
    QPointer<DisSession> self(this);
    // The first callback tells the helper to give up: it is true once the session is gone or
    // Disconnected. The second reports a failed acknowledgement.
    return DisMsgOps::trySendMessageReadAck(
        this, restTarget(), &readAckToken, &readAckPending, &readAckHeldUntilMs, channelId, messageId,
        [self] { return !self || self->stateType == DisSessionState_Disconnected; },
        [self](FlakeId channel, FlakeId message) {
            // Looked up when the failure arrives, not when the request is made. If the session or
            // its client is gone by then, nobody is left to tell and the failure is dropped.
            DisClient* c = self ? self->client() : nullptr;
            if (c)
                Q_EMIT c->messageReadAckFailed(self->userId, channel, message);
        });
}

void DisSession::sendGuildReadAck(FlakeId guildId)
{
    DisMsgOps::sendGuildReadAck(restTarget(), guildId);
}
