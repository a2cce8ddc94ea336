#pragma once

// The GUI thread's read side of the Discord store: small answers (names,
// kinds, owners, colours) that views ask for while painting, each from an LRU
// cache in front of one prepared query. applyChanges drops exactly the
// answers a change set may have made stale.

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisVoiceStates.h"

#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

#include <memory>

class QObject;
struct sqlite3;

namespace DisCache {

struct UserNameNickCacheKey {
    FlakeId user;
    FlakeId guild;
    bool operator==(const UserNameNickCacheKey& o) const { return user == o.user && guild == o.guild; }
};

struct UserGuildRolesPermsKey {
    FlakeId user;
    FlakeId guild;
    bool operator==(const UserGuildRolesPermsKey& o) const { return user == o.user && guild == o.guild; }
};

struct ChanMemberKey {
    FlakeId channel;
    FlakeId user;
    bool operator==(const ChanMemberKey& o) const { return channel == o.channel && user == o.user; }
};

struct ChanMemberCapValue {
    FlakeId guild;    // null for a channel without guild
    quint32 caps = 0; // capability bits, 7 used
};

struct UserGameStatus {
    QString name;
    QString url;
};

inline uint qHash(const UserNameNickCacheKey& k, uint seed = 0) noexcept
{
    return ::qHash(k.user.id ^ (k.guild.id * 0x9E3779B97F4A7C15ull), seed);
}
inline uint qHash(const UserGuildRolesPermsKey& k, uint seed = 0) noexcept
{
    return ::qHash(k.user.id ^ (k.guild.id * 0x9E3779B97F4A7C15ull), seed);
}
inline uint qHash(const ChanMemberKey& k, uint seed = 0) noexcept
{
    return ::qHash(k.channel.id ^ (k.user.id * 0x9E3779B97F4A7C15ull), seed);
}

// Role colours are 0xRRGGBB; a member without a coloured role has none.
constexpr quint32 NoColor = 0xFFFFFFFFu;

using ParticipantList = QVarLengthArray<FlakeId, 10>;

struct Priv;
extern Priv* _d;
// Receiver context of the change-set connection; deleting it disconnects.
extern QObject* g_context;

// Builds the cache on the given connection; the caller delivers change sets.
void createGlobalDataForConnection(sqlite3* db);
// Builds the cache on the client's connection and makes it the first
// receiver of the client's change sets.
void createGlobalData();
// Harmless when nothing was created.
void destroyGlobalData();
void applyChanges(const DisChanges& changes);

QString userName(FlakeId user);
QString userDiscrimWithHash(FlakeId user);
QString userNickInGuild(FlakeId user, FlakeId guild);
QString userNameOrNickInGuild(FlakeId user, FlakeId guild);
DisUserStatusCode userStatusCode(FlakeId user);
UserGameStatus userGameStatus(FlakeId user);
bool userIsBot(FlakeId user);
// NoColor when the member has no role with a colour, or is no member.
quint32 userRoleColorInGuild(FlakeId user, FlakeId guild);
QString guildName(FlakeId guild);
// "#name" for a text channel, the bare name of a voice channel or category.
QString guildChannelDisplayName(FlakeId channel);
int guildChannelRateLimitPerUser(FlakeId channel);
FlakeId guildAfkVoiceChannel(FlakeId guild);
FlakeId guildOwner(FlakeId guild);
DisChannelType channelType(FlakeId channel);
FlakeId guildIdOfChannel(FlakeId channel);
ParticipantList privateChannelParticipants(FlakeId channel);
QString privateGroupChannelName(FlakeId channel);
FlakeId privateGroupChannelOwner(FlakeId channel);

// Guild-level permission bits of a member: his roles and @everyone.
int userGuildPermissions(FlakeId user, FlakeId guild);
int userGuildPermissions_uncached(FlakeId user, FlakeId guild);
// Capability bits of a member in a guild channel; {null, 0} without a guild.
ChanMemberCapValue guildMemberChannelCaps(FlakeId user, FlakeId channel);
ChanMemberCapValue guildMemberChannelCaps_uncached(FlakeId user, FlakeId channel);

struct PermissionOverwrite {
    quint32 allow = 0;
    quint32 deny = 0;
    bool exists = false;
};
// The overwrite of one role or member on one channel. Not cached.
PermissionOverwrite guildChannelPermissionsOverride(FlakeId channel, FlakeId target);

// False for a private channel or one not in the store.
bool userCanAccessGuildChannel(FlakeId user, FlakeId channel);
bool userCanManageGuildChannel(FlakeId user, FlakeId channel);

// The same access answer on another connection, uncached: what a gateway
// worker asks inside its own transaction after roles or overwrites changed.
class ChannelAccessQuery {
public:
    explicit ChannelAccessQuery(sqlite3* db);
    ~ChannelAccessQuery();
    ChannelAccessQuery(const ChannelAccessQuery&) = delete;
    ChannelAccessQuery& operator=(const ChannelAccessQuery&) = delete;
    // False for a private channel or one not in the store. View Channel
    // only: what live reception needs.
    bool canRead(FlakeId user, FlakeId channel);
    // View Channel and Read Message History: whether pages of the channel's
    // past may be asked. False for a private channel or one not in the store.
    bool canReadHistory(FlakeId user, FlakeId channel);
    // The capability bits (DisPerms::Capability); 0 for a private channel or
    // one not in the store, whose guild `guild` then leaves null.
    quint32 caps(FlakeId user, FlakeId channel, FlakeId* guild = nullptr);
    // A private channel the store holds with the user among its participants.
    bool participates(FlakeId user, FlakeId channel);

private:
    struct Stmts;
    std::unique_ptr<Stmts> s;
};
bool userCanEditPermissionsOnGuildChannel(FlakeId user, FlakeId channel);
bool userCanUseExternalEmojiInGuildChannel(FlakeId user, FlakeId channel);
bool userCanManageMessagesInGuildChannel(FlakeId user, FlakeId channel);
bool userCanCreateInviteForGuildChannel(FlakeId user, FlakeId channel);
bool userCanConnectVoiceForGuildChannel(FlakeId user, FlakeId channel);
bool userCanIgnoreRateLimitingInGuildChannel(FlakeId user, FlakeId channel);

// True for the owner, else when the guild permissions hold any needed bit.
bool userCanManageGuildChannels(FlakeId user, FlakeId guild);
bool userCanUseBansInGuild(FlakeId user, FlakeId guild);
bool userCanViewAuditLogInGuild(FlakeId user, FlakeId guild);
bool userCanManageEmojisInGuild(FlakeId user, FlakeId guild);
bool userCanManageInvitesInGuild(FlakeId user, FlakeId guild);

// The store connection the cache reads through (the client's GUI-thread one).
sqlite3* connection();

// Not cached: 1 friend, 2 blocked, 3 incoming, 4 outgoing request, else 0.
int userRelationshipType(FlakeId ownUser, FlakeId otherUser);
// Users whose names are cached, newest first; count < 0 means all.
QVector<FlakeId> hack_recentlyCachedUsersByName(int count);

// Filled from the store on first use, then patched from change sets.
DisVoiceStates::Map userVoiceStateMap();
void fillVoiceStatesModel(DisVoiceStates::Map* map);
void applyChangesToVoiceStatesModel(DisVoiceStates::Map* map, const DisChanges& changes);

} // namespace DisCache
