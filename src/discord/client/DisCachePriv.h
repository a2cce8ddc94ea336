/*
 * Keeps the state of the cache in one object: a connection, the answer caches, the prepared
 * statements that fill them, and a voice state map. A lookup tries its cache first and runs its
 * statement on a miss, so a new kind of answer usually needs one of each.
 */
#pragma once

// The data behind DisCache; only DisCache and its tests include this.

#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "core/OrdCache.h"
#include "discord/client/DisCache.h"

#include <utility>

namespace DisCache {

// Step list of a member's guild permissions: his roles' bits and @everyone's.
// Bound (guild, user).
extern const char* const GuildPermissionsSql;

using RoleColorKey = std::pair<FlakeId, FlakeId>; // (guild, user)

struct Priv {
    explicit Priv(sqlite3* db);

    // Declared first, so it is initialised before the statements. No destructor here closes it.
    sqlite3* db;

    MoxKVCache<FlakeId, QString> userNames;
    MoxKVCache<FlakeId, QString> userDiscrims;
    MoxKVCache<UserNameNickCacheKey, QString> nicks;
    MoxKVCache<FlakeId, DisUserStatusCode> statuses;
    MoxKVCache<FlakeId, UserGameStatus> games;
    MoxKVCache<FlakeId, bool> bots;
    // Guild comes first in this pair, while nicks and guildPerms put the user first. Both ids are
    // FlakeId, so a swapped pair still compiles.
    OrdCache<RoleColorKey, int> roleColors;
    MoxKVCache<FlakeId, QString> guildNames;
    MoxKVCache<FlakeId, QString> channelDisplayNames;
    MoxKVCache<FlakeId, int> rateLimits;
    MoxKVCache<FlakeId, FlakeId> afkChannels;
    MoxKVCache<FlakeId, FlakeId> guildOwners;
    MoxKVCache<FlakeId, DisChannelType> channelTypes;
    MoxKVCache<FlakeId, FlakeId> guildsOfChannels;
    MoxKVCache<UserGuildRolesPermsKey, int> guildPerms;
    MoxKVCache<ChanMemberKey, ChanMemberCapValue> channelCaps;
    MoxKVCache<FlakeId, ParticipantList> participants;
    MoxKVCache<FlakeId, QString> groupNames;
    MoxKVCache<FlakeId, FlakeId> groupOwners;

    MoxStmt userNameStmt;
    MoxStmt userDiscrimStmt;
    MoxStmt nickStmt;
    MoxStmt statusStmt;
    MoxStmt gameStmt;
    MoxStmt botStmt;
    MoxStmt roleColorStmt;
    MoxStmt guildNameStmt;
    MoxStmt channelDisplayNameStmt;
    MoxStmt rateLimitStmt;
    MoxStmt afkChannelStmt;
    MoxStmt guildOwnerStmt;
    MoxStmt channelTypeStmt;
    MoxStmt guildOfChannelStmt;
    MoxStmt participantsStmt;
    MoxStmt groupNameStmt;
    MoxStmt groupOwnerStmt;
    MoxStmt relationshipStmt;
    MoxStmt guildPermsStmt;
    MoxStmt roleOverwritesStmt;
    MoxStmt overwriteStmt;
    MoxStmt voiceStatesAllStmt;
    MoxStmt voiceStatesUserStmt;

    // An empty map can be a valid result, so the flag tells whether the store was read.
    DisVoiceStates::Map voiceStates;
    bool voiceStatesFilled = false;

    void clearAll();
};

} // namespace DisCache
