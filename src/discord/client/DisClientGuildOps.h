#pragma once

#include "discord/client/DisDb.h"
#include "discord/client/DisGuildAdminTypes.h"
#include "discord/client/DisRequest.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

class QObject;

// The guild administration and social requests, once the acting session is
// known. `DisClient` routes and then calls these; the paced series take the
// route itself and run it again before every later request, with timers on
// `context`.
namespace DisGuildOps {

// Channels. Only guild text, voice and category channels can be created.
void createGuildChannel(const DisRestTarget& t, FlakeId guildId, DisChannelType kind, const QString& name,
    const FlakeId* parentId, const QString* topic, const bool* nsfw, const int* bitrate, const int* userLimit);
void modifyGuildChannel(const DisRestTarget& t, FlakeId channelId, const QString* name, const QString* topic,
    const bool* nsfw, const int* bitrate, const int* userLimit);
void deleteChannel(const DisRestTarget& t, FlakeId channelId);
// Deletions one after another: the first at once, then one every
// SeriesPaceMs on a single-shot timer child of `context` with the given name.
constexpr int SeriesPaceMs = 250;
constexpr const char* DeleteChannelsTimerName = "deleteChannelsPacing";
constexpr const char* DeleteOverwritesTimerName = "deleteOverwritesPacing";
void deleteChannels(QObject* context, const DisRestRoute& route, QVector<FlakeId> ids);
void deleteGuildChannelPermissionOverwrites(QObject* context, const DisRestRoute& route, FlakeId channelId,
    QVector<FlakeId> targetIds);
// A PATCH may move at most one channel to another category; the rest go in
// later batches, ReorderPaceMs apart on a timer named ReorderTimerName.
constexpr int ReorderPaceMs = 200;
constexpr const char* ReorderTimerName = "reorderPacing";
void modifyGuildChannelPositions(QObject* context, const DisRestRoute& route, FlakeId guildId,
    const QVector<DisGuildChannelPositionModification>& entries);
void setGuildChannelPermissionOverwrites(const DisRestTarget& t, FlakeId channelId,
    const QVector<DisGuildChannelPermissionOverwriteSetting>& settings);
void modifyGuildChannelPermissionOverwrite(const DisRestTarget& t, FlakeId channelId,
    const DisGuildChannelPermissionOverwriteSetting& setting);
void deleteGuildChannelPermissionOverwrite(const DisRestTarget& t, FlakeId channelId, FlakeId targetId);
void setChannelMuted(const DisRestTarget& t, FlakeId guildId, FlakeId channelId, bool muted);

// Roles (carried out by the session).
void createGuildRole(const DisRestTarget& t, FlakeId guildId, const QString* name, const int* permissions,
    const unsigned int* color, const bool* hoist, const bool* mentionable);
void modifyGuildRole(const DisRestTarget& t, FlakeId guildId, FlakeId roleId, const QString* name,
    const int* permissions, const unsigned int* color, const bool* hoist, const bool* mentionable);
void deleteGuildRole(const DisRestTarget& t, FlakeId guildId, FlakeId roleId);
void modifyGuildRolePositions(const DisRestTarget& t, FlakeId guildId, const QVector<DisGuildRolePosition>& entries);

// Members and bans.
void removeMemberFromGuild(const DisRestTarget& t, FlakeId guildId, FlakeId userId);
void removeOwnUserFromGuild(const DisRestTarget& t, FlakeId guildId);
void addRoleToGuildMember(const DisRestTarget& t, FlakeId guildId, FlakeId userId, FlakeId roleId);
void removeRoleFromGuildmember(const DisRestTarget& t, FlakeId guildId, FlakeId userId, FlakeId roleId);
void modifyGuildNickOfUser(const DisRestTarget& t, FlakeId ownUserId, FlakeId guildId, FlakeId userId,
    const QString& nick);
void addGuildBan(const DisRestTarget& t, FlakeId guildId, FlakeId userId, int deleteMessageDays, const QString& reason);
void removeGuildBan(const DisRestTarget& t, FlakeId guildId, FlakeId userId);

// Emoji. `png` holds the image already encoded as PNG; empty sends nothing.
void createGuildEmoji(const DisRestTarget& t, FlakeId guildId, const QByteArray& png, const QString& name,
    const QVector<FlakeId>* roles);
void modifyGuildEmoji(const DisRestTarget& t, FlakeId guildId, FlakeId emojiId, const QString* name,
    const QVector<FlakeId>* roles);
constexpr int EmojiPaceMs = 200;
constexpr const char* RemoveEmojiTimerName = "removeEmojiPacing";
// One DELETE per emoji, last to first, paced like deleteChannels but EmojiPaceMs apart.
void removeGuildEmoji(QObject* context, const DisRestRoute& route, FlakeId guildId, QVector<FlakeId> ids);

// Invites, private groups, relationships, guild order.
void removeGuildInvite(const DisRestTarget& t, const QString& code);
void addUserToPrivateChannel(const DisRestTarget& t, FlakeId channelId, FlakeId userId);
void removeUserFromPrivateChannel(const DisRestTarget& t, FlakeId channelId, FlakeId userId);
void createRelationship(const DisRestTarget& t, FlakeId userId);
void deleteRelationship(const DisRestTarget& t, FlakeId userId);
void setReleationshipBlocked(const DisRestTarget& t, FlakeId userId);
void setUserGuildPositions(const DisRestTarget& t, const QVector<FlakeId>& guildIds);

// Invite codes come from message text: only letters, digits and '-', 1 to 64
// of them, may reach an "/invite/" path.
bool isAcceptableInviteCode(const QString& code);

} // namespace DisGuildOps
