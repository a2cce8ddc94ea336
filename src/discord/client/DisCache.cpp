/*
 * Answers questions about users, guilds, channels, permissions and voice states from memory, and
 * runs a prepared SQLite statement when the answer is not cached. The lookups share the Priv
 * object behind _d, which must be created before the first of them. applyChanges keeps the caches
 * true by dropping what a list of changes touches, so the next lookup reads the database again.
 * Channel capabilities combine several lookups: the channel's guild, its owner, the member's role
 * permissions and the channel's overwrites. ChannelAccessQuery applies the same rules with
 * statements of its own and uses none of the caches.
 */
#include "discord/client/DisCache.h"
#include "discord/client/DisCachePriv.h"
#include "discord/client/DisClient.h"

#include <QtCore/QObject>
#include <QtCore/QSet>

#include "discord/client/DisPermissions.h"

namespace DisCache {

// Null before creation and after destroyGlobalData. The lookups use it without a test, while
// connection and applyChanges accept null.
Priv* _d = nullptr;

// The first half yields the roles the member holds, the second the @everyone role, whose id equals
// the guild's. SQLite numbers named parameters by first appearance, so 1 is the guild and 2 the
// user; reordering the text would swap the binds.
const char* const GuildPermissionsSql =
    "select role.permissions from role, guild_member_role where role.guild_id = :guild_id and "
    "guild_member_role.user_id = :user_id and role.id = guild_member_role.role_id union all select "
    "role.permissions from role where role.guild_id = :guild_id and role.id = :guild_id";
// Receiver of the client's change signal. Deleting it ends that connection.
QObject* g_context = nullptr;

namespace {

const char* const GuildOwnerSql = "select owner_id from guild where id = ?";
// Looks in the text, voice and category tables in turn. The outer condition turns a null result
// into no row at all, which the callers read as "in no guild".
const char* const GuildOfChannelSql =
    "select coalesce( (select guild_id from guild_channel where id = :id), (select guild_id "
    "from guild_voice_channel where id = :id), (select guild_id from guild_channel_category "
    "where id = :id)) as x where x is not null";
// One row for each overwrite that targets a role the user holds. Parameter 1 is the channel, 2 the
// user.
const char* const RoleOverwritesSql =
    "select guild_channel_permission.allow, guild_channel_permission.deny from "
    "guild_channel_permission, guild_member_role where guild_channel_permission.channel_id = "
    ":chan_id and (guild_channel_permission.target_id = guild_member_role.role_id and "
    "guild_member_role.user_id = :user_id)";
// The target is a user id, or the guild id for the @everyone overwrite.
const char* const OverwriteSql =
    "select allow, deny from guild_channel_permission where channel_id = :chan_id and target_id = :target_id";

} // namespace

// Prepares each statement once for the life of the object. The order of the plain parameters
// differs between them: nickStmt takes guild then user, roleColorStmt user then guild, and the
// binds have to follow.
Priv::Priv(sqlite3* db_)
    : db(db_),
      userNameStmt(db, "select name from user where id = ?"),
      userDiscrimStmt(db, "select ('#' || discrim) from user where id = ?"),
      nickStmt(db,
          "select nick from guild_member where guild_id = ? and user_id = ? and nick is not null and nick != ''"),
      statusStmt(db, "select status from user where id = ?"),
      gameStmt(db, "select game_name, game_url from user where id = ?"),
      botStmt(db, "select bot from user where id = ?"),
      roleColorStmt(db,
          "select role.color from role, guild_member_role where role.id = guild_member_role.role_id and "
          "guild_member_role.user_id = ? and role.guild_id = ? and role.color != 0 order by "
          "role.position desc limit 1"),
      guildNameStmt(db, "select name from guild where id = ?"),
      channelDisplayNameStmt(db,
          "select coalesce( (select ('#' || guild_channel.name) from guild_channel where "
          "guild_channel.id = :id), (select guild_voice_channel.name from guild_voice_channel "
          "where guild_voice_channel.id = :id), (select guild_channel_category.name from "
          "guild_channel_category where guild_channel_category.id = :id)) as x where x is not "
          "null"),
      rateLimitStmt(db, "select rate_limit_per_user from guild_channel where id = ?"),
      afkChannelStmt(db, "select afk_channel_id from guild where id = ? and afk_channel_id is not null"),
      guildOwnerStmt(db, GuildOwnerSql),
      channelTypeStmt(db, "select type from any_channel where id = ?"),
      guildOfChannelStmt(db, GuildOfChannelSql),
      participantsStmt(db, "select user_id from private_channel_participant where channel_id = ?"),
      groupNameStmt(db, "select name from private_channel where id = ? and name is not null and length(name) > 0"),
      groupOwnerStmt(db, "select owner_id from private_channel where id = ? and owner_id is not null"),
      relationshipStmt(db, "select type from user_relationship where own_user_id = ? and other_user_id = ?"),
      guildPermsStmt(db, GuildPermissionsSql),
      roleOverwritesStmt(db, RoleOverwritesSql),
      overwriteStmt(db, OverwriteSql),
      voiceStatesAllStmt(db, "select user_id, channel_id, deaf, mute, self_deaf, self_mute from voice_state"),
      voiceStatesUserStmt(db, "select channel_id, deaf, mute, self_deaf, self_mute from voice_state where user_id = ?")
{
    // The limits affect speed rather than answers, as a missing entry costs one more query. The
    // exception is hack_recentlyCachedUsersByName, which reads the name cache itself.
    userNames.setMaxAndReserveCount(300);
    userDiscrims.setMaxAndReserveCount(300);
    nicks.setMaxAndReserveCount(300);
    statuses.setMaxAndReserveCount(300);
    games.setMaxAndReserveCount(300);
    bots.setMaxAndReserveCount(300);
    roleColors.setCapacity(300);
    guildNames.setMaxAndReserveCount(300);
    channelDisplayNames.setMaxAndReserveCount(300);
    rateLimits.setMaxAndReserveCount(50);
    afkChannels.setMaxAndReserveCount(300);
    guildOwners.setMaxAndReserveCount(300);
    channelTypes.setMaxAndReserveCount(1000);
    guildsOfChannels.setMaxAndReserveCount(1000);
    guildPerms.setMaxAndReserveCount(200);
    channelCaps.setMaxAndReserveCount(100);
    participants.setMaxAndReserveCount(100);
    groupNames.setMaxAndReserveCount(100);
    groupOwners.setMaxAndReserveCount(100);
}

// A cache added to Priv has to be cleared here too, since this is what applyChanges falls back on
// when it cannot go item by item.
void Priv::clearAll()
{
    userNames.clear();
    userDiscrims.clear();
    nicks.clear();
    statuses.clear();
    games.clear();
    bots.clear();
    roleColors.clear();
    guildNames.clear();
    channelDisplayNames.clear();
    rateLimits.clear();
    afkChannels.clear();
    guildOwners.clear();
    channelTypes.clear();
    guildsOfChannels.clear();
    guildPerms.clear();
    channelCaps.clear();
    participants.clear();
    groupNames.clear();
    groupOwners.clear();
    voiceStates.clear();
    // Goes together with clearing the map: if the flag stayed true, the empty map would be
    // returned as the real state.
    voiceStatesFilled = false;
}

sqlite3* connection()
{
    return _d ? _d->db : nullptr;
}

// Does nothing when the data exists, even for another connection. No change signal is connected
// here, so whoever uses this directly has to call applyChanges to keep the caches current.
void createGlobalDataForConnection(sqlite3* db)
{
    if (_d)
        return;
    g_context = new QObject();
    _d = new Priv(db);
}

void createGlobalData()
{
    // Without a client nothing is created, and a later call can still succeed. The test of _d also
    // prevents a second connection, which would apply each change list twice.
    if (_d || !g_disClient)
        return;
    createGlobalDataForConnection(g_disClient->db);
    QObject::connect(g_disClient, &DisClient::disChanges, g_context, &applyChanges);
}

void destroyGlobalData()
{
    // The context goes first, so the signal is disconnected before the data it works on is
    // deleted. Nulling both pointers allows the data to be created again.
    delete g_context;
    g_context = nullptr;
    delete _d;
    _d = nullptr;
}

namespace {

// Answers from the cache, or runs the statement once. Without a row the
// default is returned, and cached only when cacheMissing says so.
template <typename K, typename V, typename Bind, typename Read>
V cachedLookup(MoxKVCache<K, V>& cache, MoxStmt& stmt, const K& key, Bind bind, Read read, V fallback,
    bool cacheMissing)
{
    if (const V* hit = cache.object(key))
        return *hit;
    bind(stmt);
    const bool row = stmt.step();
    // The row is read before the reset, because its columns are gone afterwards. The reset itself
    // is needed before the shared statement can be bound again.
    V out = row ? read(stmt) : std::move(fallback);
    stmt.reset();
    // With cacheMissing false an unknown user's name is queried anew each time, so it is found as
    // soon as its row exists. With true the absence is remembered until applyChanges drops it.
    if (row || cacheMissing)
        cache.insert(key, out, 1);
    return out;
}

// For lookups with a single id, which serves both as the cache key and as parameter 1.
template <typename V, typename Read>
V byId(MoxKVCache<FlakeId, V>& cache, MoxStmt& stmt, FlakeId id, Read read, V fallback, bool cacheMissing)
{
    return cachedLookup(
        cache, stmt, id, [id](MoxStmt& s) { s.bind(1, id); }, read, std::move(fallback), cacheMissing);
}

QString readString(MoxStmt& s)
{
    return s.colString(0);
}
FlakeId readFlake(MoxStmt& s)
{
    return s.colFlake(0);
}

// The statement skips roles with colour 0 and sorts by position, so the first row is the highest
// coloured role. 0 means there is none.
int queryRoleColor(FlakeId user, FlakeId guild)
{
    MoxStmt& s = _d->roleColorStmt;
    s.bind(1, user);
    s.bind(2, guild);
    const int color = s.step() ? s.colInt(0) : 0;
    s.reset();
    return color;
}

} // namespace

QString userName(FlakeId user)
{
    return byId(_d->userNames, _d->userNameStmt, user, readString, QString(), false);
}

QString userDiscrimWithHash(FlakeId user)
{
    return byId(_d->userDiscrims, _d->userDiscrimStmt, user, readString, QString(), false);
}

// Having no nickname is a normal answer and is cached as an empty string. The key is user then
// guild, but the statement wants the guild first.
QString userNickInGuild(FlakeId user, FlakeId guild)
{
    return cachedLookup(
        _d->nicks, _d->nickStmt, UserNameNickCacheKey{user, guild},
        [&](MoxStmt& s) {
            s.bind(1, guild);
            s.bind(2, user);
        },
        readString, QString(), true);
}

// Empty when the user has no nickname in the guild and no stored name either.
QString userNameOrNickInGuild(FlakeId user, FlakeId guild)
{
    QString nick = userNickInGuild(user, guild);
    return nick.isEmpty() ? userName(user) : nick;
}

DisUserStatusCode userStatusCode(FlakeId user)
{
    return byId(
        _d->statuses, _d->statusStmt, user, [](MoxStmt& s) { return static_cast<DisUserStatusCode>(s.colInt(0)); },
        static_cast<DisUserStatusCode>(0), false);
}

// A null column leaves its field at the default. A user without a row is cached as well, until a
// user or presence change drops the entry.
UserGameStatus userGameStatus(FlakeId user)
{
    return byId(
        _d->games, _d->gameStmt, user,
        [](MoxStmt& s) {
            UserGameStatus g;
            if (s.colIsNotNull(0))
                g.name = s.colString(0);
            if (s.colIsNotNull(1))
                g.url = s.colString(1);
            return g;
        },
        UserGameStatus(), true);
}

// A flag once read stays until clearAll, as applyChanges removes nothing from this cache for a
// single user. A missing user is not cached.
bool userIsBot(FlakeId user)
{
    return byId(
        _d->bots, _d->botStmt, user, [](MoxStmt& s) { return s.colBool(0); }, false, false);
}

quint32 userRoleColorInGuild(FlakeId user, FlakeId guild)
{
    // The guild comes first in this key so that one guild's entries lie side by side, which
    // applyChanges uses to erase them as a range.
    const RoleColorKey key(guild, user);
    int color;
    if (const int* hit = _d->roleColors.find(key)) {
        color = *hit;
    } else {
        color = queryRoleColor(user, guild);
        _d->roleColors.insert(key, color);
    }
    // A cached 0 stands for "no coloured role" and becomes NoColor. Other values are cut to their
    // low 24 bits.
    return color == 0 ? NoColor : quint32(color) & 0xFFFFFFu;
}

QString guildName(FlakeId guild)
{
    return byId(_d->guildNames, _d->guildNameStmt, guild, readString, QString(), false);
}

// Text channels come back with a leading '#', voice channels and categories without. An unknown
// channel gives an empty string.
QString guildChannelDisplayName(FlakeId channel)
{
    return byId(_d->channelDisplayNames, _d->channelDisplayNameStmt, channel, readString, QString(), false);
}

int guildChannelRateLimitPerUser(FlakeId channel)
{
    return byId(
        _d->rateLimits, _d->rateLimitStmt, channel, [](MoxStmt& s) { return s.colInt(0); }, 0, false);
}

FlakeId guildAfkVoiceChannel(FlakeId guild)
{
    return byId(_d->afkChannels, _d->afkChannelStmt, guild, readFlake, FlakeId(), true);
}

FlakeId guildOwner(FlakeId guild)
{
    return byId(_d->guildOwners, _d->guildOwnerStmt, guild, readFlake, FlakeId(), true);
}

DisChannelType channelType(FlakeId channel)
{
    return byId(
        _d->channelTypes, _d->channelTypeStmt, channel,
        [](MoxStmt& s) { return static_cast<DisChannelType>(s.colInt(0)); }, static_cast<DisChannelType>(0), false);
}

// Null for a channel that none of the three guild tables holds, such as a private one. That answer
// is cached too, so applyChanges has to drop or replace it when the channel or its guild arrives.
FlakeId guildIdOfChannel(FlakeId channel)
{
    return byId(_d->guildsOfChannels, _d->guildOfChannelStmt, channel, readFlake, FlakeId(), true);
}

// Collects several rows, so it cannot go through cachedLookup. An empty list is cached like a full
// one.
ParticipantList privateChannelParticipants(FlakeId channel)
{
    if (const ParticipantList* hit = _d->participants.object(channel))
        return *hit;
    MoxStmt& s = _d->participantsStmt;
    s.bind(1, channel);
    ParticipantList out;
    while (s.step())
        out.append(s.colFlake(0));
    s.reset();
    _d->participants.insert(channel, out, 1);
    return out;
}

QString privateGroupChannelName(FlakeId channel)
{
    return byId(_d->groupNames, _d->groupNameStmt, channel, readString, QString(), true);
}

FlakeId privateGroupChannelOwner(FlakeId channel)
{
    return byId(_d->groupOwners, _d->groupOwnerStmt, channel, readFlake, FlakeId(), true);
}

// Directional, from ownUser to otherUser, and never cached. Types outside 0 to 4 are reported as
// 0, the same as no relationship.
int userRelationshipType(FlakeId ownUser, FlakeId otherUser)
{
    MoxStmt& s = _d->relationshipStmt;
    s.bind(1, ownUser);
    s.bind(2, otherUser);
    int type = s.step() ? s.colInt(0) : 0;
    s.reset();
    return (type >= 0 && type < 5) ? type : 0;
}

// Works from the name cache alone and runs no query, so a user whose name was never looked up
// cannot appear.
QVector<FlakeId> hack_recentlyCachedUsersByName(int count)
{
    const std::vector<FlakeId> keys = _d->userNames.recentKeys(count);
    return QVector<FlakeId>(keys.begin(), keys.end());
}

// Merges the permission bits of the rows with OR, so a bit granted by one role counts: 0x400 and
// 0x800 give 0xC00. Without rows the result is 0. The statement is passed in so that the caches
// and ChannelAccessQuery can each use their own.
int guildPermissionsOn(MoxStmt& s, FlakeId user, FlakeId guild)
{
    s.bind(1, guild);
    s.bind(2, user);
    int perms = 0;
    while (s.step())
        perms |= s.colInt(0);
    s.reset();
    return perms;
}

// Role permissions alone. Ownership is not reflected here, so callers such as ownerOrAny test it
// separately.
int userGuildPermissions(FlakeId user, FlakeId guild)
{
    const UserGuildRolesPermsKey key{user, guild};
    if (const int* hit = _d->guildPerms.object(key))
        return *hit;
    const int perms = guildPermissionsOn(_d->guildPermsStmt, user, guild);
    _d->guildPerms.insert(key, perms, 1);
    return perms;
}

int userGuildPermissions_uncached(FlakeId user, FlakeId guild)
{
    return guildPermissionsOn(_d->guildPermsStmt, user, guild);
}

namespace {

// Without a row, exists is not set and allow and deny keep their defaults. The target can be a
// user or, with the guild's id, @everyone.
PermissionOverwrite readOverwrite(MoxStmt& s, FlakeId channel, FlakeId target)
{
    PermissionOverwrite o;
    s.bind(1, channel);
    s.bind(2, target);
    if (s.step()) {
        o.exists = true;
        o.allow = quint32(s.colInt(0));
        o.deny = quint32(s.colInt(1));
    }
    s.reset();
    return o;
}

} // namespace

PermissionOverwrite guildChannelPermissionsOverride(FlakeId channel, FlakeId target)
{
    return readOverwrite(_d->overwriteStmt, channel, target);
}

namespace {

// Overwrites apply in layers, each deny before its allow: @everyone, then
// the member's roles merged, then the member himself. A role's allow thus
// beats an @everyone deny, and the member's own deny beats any role.
quint32 layeredCaps(MoxStmt& overwrite, MoxStmt& roleOverwrites, bool owner, quint32 perms, FlakeId guild, FlakeId user,
    FlakeId channel)
{
    // Owners and administrators are decided before any overwrite is read, so no channel overwrite
    // can take a capability from them.
    if (owner || (perms & DisPerms::Administrator))
        return DisPerms::CapAll;
    const PermissionOverwrite everyone = readOverwrite(overwrite, channel, guild);
    // Example with base permissions 0xC00 and an @everyone deny of 0x400: 0x800 is left. A role's
    // allow of 0x400 brings back 0xC00, and the member's own deny of 0x400 ends at 0x800 again.
    perms = (perms & ~everyone.deny) | everyone.allow;

    // The roles are merged before they are applied, so their order does not matter and one role's
    // allow beats another role's deny of the same bit.
    quint32 roleAllow = 0, roleDeny = 0;
    roleOverwrites.bind(1, channel);
    roleOverwrites.bind(2, user);
    while (roleOverwrites.step()) {
        // @everyone is not a held role; it was applied above.
        roleAllow |= quint32(roleOverwrites.colInt(0));
        roleDeny |= quint32(roleOverwrites.colInt(1));
    }
    roleOverwrites.reset();
    perms = (perms & ~roleDeny) | roleAllow;

    const PermissionOverwrite member = readOverwrite(overwrite, channel, user);
    perms = (perms & ~member.deny) | member.allow;
    return DisPerms::capabilitiesFromPermissions(perms);
}

} // namespace

// Just the final result bypasses the cache; the guild, its owner and the role permissions still
// come from the cached lookups. A channel without a guild gives a default value with a null guild.
ChanMemberCapValue guildMemberChannelCaps_uncached(FlakeId user, FlakeId channel)
{
    ChanMemberCapValue out;
    const FlakeId guild = guildIdOfChannel(channel);
    if (guild.isNull())
        return out;
    out.guild = guild;
    const bool owner = guildOwner(guild) == user;
    // An owner's permissions are not looked up, since layeredCaps returns CapAll for him without
    // reading them.
    const quint32 perms = owner ? 0 : quint32(userGuildPermissions(user, guild));
    out.caps = layeredCaps(_d->overwriteStmt, _d->roleOverwritesStmt, owner, perms, guild, user, channel);
    return out;
}

// The same SQL as the cached lookups, prepared separately on the connection given, so this class
// works without _d. The participant statement always yields one row, true if the private channel
// exists and the user is in it.
struct ChannelAccessQuery::Stmts {
    explicit Stmts(sqlite3* db)
        : owner(db, GuildOwnerSql),
          guildOf(db, GuildOfChannelSql),
          guildPerms(db, GuildPermissionsSql),
          roleOverwrites(db, RoleOverwritesSql),
          overwrite(db, OverwriteSql),
          participant(db,
              "select exists (select 1 from private_channel where id = ?1) and exists (select 1 from "
              "private_channel_participant where channel_id = ?1 and user_id = ?2)")
    {
    }
    MoxStmt owner;
    MoxStmt guildOf;
    MoxStmt guildPerms;
    MoxStmt roleOverwrites;
    MoxStmt overwrite;
    MoxStmt participant;
};

ChannelAccessQuery::ChannelAccessQuery(sqlite3* db) : s(new Stmts(db))
{
}

ChannelAccessQuery::~ChannelAccessQuery() = default;

// For private channels, which caps answers with 0 because they belong to no guild.
bool ChannelAccessQuery::participates(FlakeId user, FlakeId channel)
{
    s->participant.bind(1, channel);
    s->participant.bind(2, user);
    const bool in = s->participant.step() && s->participant.colBool(0);
    s->participant.reset();
    return in;
}

bool ChannelAccessQuery::canRead(FlakeId user, FlakeId channel)
{
    return caps(user, channel) & DisPerms::CapAccess;
}

bool ChannelAccessQuery::canReadHistory(FlakeId user, FlakeId channel)
{
    // Both bits are required, hence the comparison with the whole mask; a test for non-zero would
    // accept either one.
    const quint32 need = DisPerms::CapAccess | DisPerms::CapReadHistory;
    return (caps(user, channel) & need) == need;
}

// Reads the database afresh on each call. guildOut is written before the early return, so a caller
// can tell a channel without a guild (null) from one where the user has no capability.
quint32 ChannelAccessQuery::caps(FlakeId user, FlakeId channel, FlakeId* guildOut)
{
    auto flakeOf = [](MoxStmt& q, FlakeId id) {
        q.bind(1, id);
        const FlakeId out = q.step() ? q.colFlake(0) : FlakeId();
        q.reset();
        return out;
    };
    const FlakeId guild = flakeOf(s->guildOf, channel);
    if (guildOut)
        *guildOut = guild;
    if (guild.isNull())
        return 0;
    const bool owner = flakeOf(s->owner, guild) == user;
    const quint32 perms = owner ? 0 : quint32(guildPermissionsOn(s->guildPerms, user, guild));
    return layeredCaps(s->overwrite, s->roleOverwrites, owner, perms, guild, user, channel);
}

ChanMemberCapValue guildMemberChannelCaps(FlakeId user, FlakeId channel)
{
    const ChanMemberKey key{channel, user};
    if (const ChanMemberCapValue* hit = _d->channelCaps.object(key))
        return *hit;
    const ChanMemberCapValue v = guildMemberChannelCaps_uncached(user, channel);
    // A result without a guild is not stored, so the channel is worked out again on the next call.
    if (!v.guild.isNull())
        _d->channelCaps.insert(key, v, 1);
    return v;
}

namespace {

// One matching bit is enough. This matters for userCanIgnoreRateLimitingInGuildChannel, which
// passes two and accepts either.
bool hasCap(FlakeId user, FlakeId channel, quint32 caps)
{
    return (guildMemberChannelCaps(user, channel).caps & caps) != 0;
}

// Judges the guild as a whole, without channel overwrites. One bit of the mask is enough.
bool ownerOrAny(FlakeId user, FlakeId guild, quint32 mask)
{
    if (guildOwner(guild) == user)
        return true;
    return (quint32(userGuildPermissions(user, guild)) & mask) != 0;
}

} // namespace

bool userCanAccessGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapAccess);
}
bool userCanManageGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapManageChannel);
}
bool userCanEditPermissionsOnGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapEditPermissions);
}
bool userCanUseExternalEmojiInGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapExternalEmoji);
}
bool userCanManageMessagesInGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapManageMessages);
}
bool userCanCreateInviteForGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapCreateInvite);
}
bool userCanConnectVoiceForGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapConnect);
}
bool userCanIgnoreRateLimitingInGuildChannel(FlakeId user, FlakeId channel)
{
    return hasCap(user, channel, DisPerms::CapManageChannel | DisPerms::CapManageMessages);
}

bool userCanManageGuildChannels(FlakeId user, FlakeId guild)
{
    // Bit 0x8 is in each of the masks from here down, next to one bit specific to the question:
    // 0x18 is 0x10 | 0x8, 0xC is 0x4 | 0x8.
    return ownerOrAny(user, guild, 0x18);
}
bool userCanUseBansInGuild(FlakeId user, FlakeId guild)
{
    return ownerOrAny(user, guild, 0xC);
}
bool userCanViewAuditLogInGuild(FlakeId user, FlakeId guild)
{
    return ownerOrAny(user, guild, 0x88);
}
bool userCanManageEmojisInGuild(FlakeId user, FlakeId guild)
{
    return ownerOrAny(user, guild, 0x40000008);
}
bool userCanManageInvitesInGuild(FlakeId user, FlakeId guild)
{
    return ownerOrAny(user, guild, 0x28);
}

namespace {

// A changed channel's guild answer stays when the change wrote its row into
// the guild already answered, or into one when it had none: a write adds or
// replaces rows naming that guild and removes none. Anything else (a
// deletion, a move, a private channel) drops it.
void keepGuildOfChannel(Priv& d, FlakeId channel, FlakeId writtenInGuild)
{
    FlakeId* known = d.guildsOfChannels.object(channel);
    if (!known)
        return;
    // The cached value is edited in place. A cached null with a write into guild 7 becomes 7; a
    // cached 7 with a write into guild 9 is removed and looked up again when needed.
    if (!writtenInGuild.isNull() && (known->isNull() || *known == writtenInGuild))
        *known = writtenInGuild;
    else
        d.guildsOfChannels.remove(channel);
}

} // namespace

// Drops entries and leaves the reading to later lookups, so the changes must already be in the
// database: a lookup made too early would cache the old value again. Entries whose key the item
// gives are removed in the loop; the rest are collected in sets and removed afterwards.
void applyChanges(const DisChanges& changes)
{
    if (!_d)
        return;
    Priv& d = *_d;
    // An overflowed list is not gone through item by item; everything is dropped instead.
    if (changes.overflowed()) {
        d.clearAll();
        return;
    }

    // Sets, so that the scans below run once per list and not once per item.
    QSet<FlakeId> roleGuilds;
    QSet<FlakeId> guilds;
    QSet<FlakeId> channels;
    QSet<QPair<FlakeId, FlakeId>> members; // (guild, user)

    for (const DisChange::Item& item : changes.items) {
        const FlakeId a = item.id0;
        const FlakeId b = item.id1;
        switch (item.type) {
        case DisChange::GuildChanged:
            d.guildNames.remove(a);
            d.afkChannels.remove(a);
            d.guildOwners.remove(a);
            // A guild change can bring a new owner, who has full capabilities, so the guild's
            // cached permissions and capabilities go as well.
            roleGuilds.insert(a);
            guilds.insert(a);
            break;
        case DisChange::ChannelChanged:
            d.channelDisplayNames.remove(a);
            d.rateLimits.remove(a);
            d.channelTypes.remove(a);
            d.participants.remove(a);
            d.groupNames.remove(a);
            d.groupOwners.remove(a);
            channels.insert(a);
            keepGuildOfChannel(d, a, b);
            break;
        case DisChange::UserChanged:
            d.userNames.remove(a);
            d.userDiscrims.remove(a);
            d.statuses.remove(a);
            d.games.remove(a);
            break;
        case DisChange::PresenceChanged:
            d.statuses.remove(a);
            d.games.remove(a);
            break;
        case DisChange::GuildMemberAdded:
        case DisChange::GuildMemberUpdated:
        case DisChange::GuildMemberRemoved:
            // Member items carry the guild in id0 and the user in id1. The nickname and permission
            // keys want the user first, the colour key the guild.
            d.nicks.remove(UserNameNickCacheKey{b, a});
            d.guildPerms.remove(UserGuildRolesPermsKey{b, a});
            d.roleColors.remove(RoleColorKey(a, b));
            members.insert(qMakePair(a, b));
            break;
        case DisChange::RoleCreated:
        case DisChange::RoleUpdated:
        case DisChange::RoleDeleted:
            roleGuilds.insert(a);
            break;
        case DisChange::PrivateRecipientAdded:
        case DisChange::PrivateRecipientRemoved:
            d.participants.remove(a);
            d.groupOwners.remove(a);
            break;
        default:
            break;
        }
    }

    if (!roleGuilds.isEmpty() || !channels.isEmpty() || !members.isEmpty()) {
        // The key holds just channel and user, so the guild is taken from the cached value. A
        // member's change drops his capabilities in that guild and leaves other members' alone.
        d.channelCaps.removeIf([&](const ChanMemberKey& k, const ChanMemberCapValue& v) {
            return roleGuilds.contains(v.guild) || channels.contains(k.channel)
                || members.contains(qMakePair(v.guild, k.user));
        });
    }

    if (!roleGuilds.isEmpty()) {
        d.guildPerms.removeIf([&](const UserGuildRolesPermsKey& k, int) { return roleGuilds.contains(k.guild); });
        for (FlakeId g : roleGuilds) {
            // User id 0 sorts before the real ones, so this finds the guild's first entry. With
            // keys (5,1), (7,2), (7,9) and (8,1), guild 7 erases the middle two.
            auto first = d.roleColors.lower_bound(RoleColorKey(g, FlakeId(0)));
            auto last = first;
            while (last != d.roleColors.end() && last->first.first == g)
                ++last;
            if (first != last)
                d.roleColors.erase(first, last);
        }
    }

    if (!guilds.isEmpty()) {
        // A channel looked up before its guild arrived cached "no guild"; the
        // guild's arrival must let it be found.
        d.guildsOfChannels.removeIf([&](FlakeId, FlakeId guild) { return guild.isNull() || guilds.contains(guild); });
    }

    // A map not yet filled needs no update, because userVoiceStateMap will read the current rows
    // in full.
    if (d.voiceStatesFilled)
        applyChangesToVoiceStatesModel(&d.voiceStates, changes);
}

// Filled on the first call; after that applyChanges keeps it up to date, so the whole table is not
// read again until clearAll.
DisVoiceStates::Map userVoiceStateMap()
{
    if (!_d->voiceStatesFilled) {
        fillVoiceStatesModel(&_d->voiceStates);
        _d->voiceStatesFilled = true;
    }
    return _d->voiceStates;
}

namespace {

// Expects four columns in the order deaf, mute, self_deaf, self_mute. They start at 2 in the
// statement for all users and at 1 in the one for a single user, which does not select the user.
DisVoiceStates::Data readVoiceFlags(const MoxStmt& s, int firstCol)
{
    return DisVoiceStates::Data(s.colBool(firstCol), s.colBool(firstCol + 1), s.colBool(firstCol + 2),
        s.colBool(firstCol + 3));
}

template <typename List>
void appendUnique(List& list, FlakeId id)
{
    for (FlakeId x : list)
        if (x == id)
            return;
    list.append(id);
}

} // namespace

// Replaces the map's content. Keys are user then channel, so one user's entries are adjacent.
void fillVoiceStatesModel(DisVoiceStates::Map* map)
{
    map->clear();
    MoxStmt& s = _d->voiceStatesAllStmt;
    while (s.step())
        map->insert(DisVoiceStates::Key(s.colFlake(0), s.colFlake(1)), readVoiceFlags(s, 2));
    s.reset();
}

// Removes the changed users' entries and reads them again. The map is the caller's, but the
// statement comes from _d, which has to exist.
void applyChangesToVoiceStatesModel(DisVoiceStates::Map* map, const DisChanges& changes)
{
    QVarLengthArray<FlakeId, 256> drop;
    QVarLengthArray<FlakeId, 256> reload;
    for (const DisChange::Item& item : changes.items) {
        switch (item.type) {
        case DisChange::VoiceStateChanged:
            appendUnique(reload, item.id0);
            // A voice change puts the user on both lists. He is read again even without an entry,
            // as he may just have joined; if he left, the entry goes and the query finds no row.
            Q_FALLTHROUGH();
        case DisChange::UserChanged:
        case DisChange::PresenceChanged:
            appendUnique(drop, item.id0);
            break;
        default:
            break;
        }
    }

    for (FlakeId user : drop) {
        auto it = map->lowerBound(DisVoiceStates::Key(user, FlakeId(0)));
        if (it == map->end() || it.key().first != user)
            continue;
        // A user or presence change reloads just those who have an entry. For user 5 without one,
        // a presence change costs no query.
        appendUnique(reload, user);
        while (it != map->end() && it.key().first == user)
            it = map->erase(it);
    }

    MoxStmt& s = _d->voiceStatesUserStmt;
    for (FlakeId user : reload) {
        s.bind(1, user);
        while (s.step())
            map->insert(DisVoiceStates::Key(user, s.colFlake(0)), readVoiceFlags(s, 1));
        s.reset();
    }
}

} // namespace DisCache
