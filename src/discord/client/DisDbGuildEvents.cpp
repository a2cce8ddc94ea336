/*
 * Applies gateway events to the store and records in a DisStoreAnnouncement what has to be made
 * known afterwards. handle picks the handler by event name; the handler reads the ids it needs,
 * writes the rows through DisDbGuild, the shared statements or one-off SQL, and appends change
 * items. Events that can alter who may read a channel also pass through dropUnreadable, which ends
 * the live stretches of accounts that lost access. That check has to follow the writes it judges,
 * and the handlers run both inside one transaction so that they take effect together.
 */
#include "discord/client/DisDbEvents.h"

#include "core/EvLogCore.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisDbGuild.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisDbPrivate.h"
#include "discord/client/DisDbStretch.h"

#include <QtCore/QCoreApplication>

using Dread::find;
using Dread::findOr;

// addChange may return null, in which case the item is dropped. Ids the caller leaves out are
// stored as null ids.
void disAddChange(DisChanges* set, DisChange::ChangeType type, FlakeId id0, FlakeId id1, FlakeId id2)
{
    if (DisChange::Item* it = DisChange::addChange(set, type)) {
        it->id0 = id0;
        it->id1 = id1;
        it->id2 = id2;
    }
}

namespace {

// A statement for one event, stepped once with the given ids.
void runOneOff(sqlite3* db, const char* sql, FlakeId a, FlakeId b)
{
    MoxStmt s(db, sql);
    s.bind(1, a);
    s.bind(2, b);
    s.step();
}

// Leaves the user map filled for the caller even when its id cannot be read, so the outputs count
// only when the result is true.
bool readUserId(const Dread::Ctx* ctx, Dread::VMap d, Dread::VMap* user, FlakeId* id)
{
    return find(ctx, d, "user", user) && find(ctx, *user, "id", id);
}

// After roles, a member's roles, overwrites or the owner changed: an account
// that can no longer read a channel gets none of its messages, so it leaves
// the channel's live stretch. Only channels kept live are looked at; a null
// channel or user means all of the guild's, or every account.
void dropUnreadable(DisDbPrepared& prep, FlakeId guild, FlakeId channel, FlakeId user, DisStoreAnnouncement* out)
{
    // The pairs are collected first and the query ends with its block, so no read of the live
    // table is still open when the loop below drops entries.
    QVector<QPair<FlakeId, FlakeId>> live;
    {
        MoxStmt q(prep.db,
            "select l.channel_id, l.user_id from history_stretch_live l join guild_channel c on c.id = l.channel_id "
            "where c.guild_id = ?1 and (?2 = 0 or l.channel_id = ?2) and (?3 = 0 or l.user_id = ?3)");
        // 0 stands for "no filter" in the query. With a null channel and user 7, ?2 is 0 and lets
        // every channel of the guild through, while ?3 is 7 and keeps that account's rows only.
        auto orZero = [](FlakeId id) { return id.isNull() ? 0LL : (long long)id.value(); };
        q.bind(1, guild);
        q.bind(2, orZero(channel));
        q.bind(3, orZero(user));
        while (q.step())
            live.append({q.colFlake(0), q.colFlake(1)});
    }
    if (live.isEmpty())
        return;
    // Built only when some live pair exists, and after the caller's writes, so access is judged by
    // the new roles and overwrites.
    DisCache::ChannelAccessQuery access(prep.db);
    for (const auto& l : live) {
        if (access.canRead(l.second, l.first))
            continue;
        DisStretch::dropAccountForChannel(prep.db, l.second, l.first);
        // Several accounts can lose the same channel, but it is announced once.
        if (!out->closedStretchChannels.contains(l.first))
            out->closedStretchChannels.append(l.first);
    }
}

}

namespace DisDbEvents {

// Without an id updateWithGuildJson writes nothing, the transaction ends empty and no change is
// recorded. The change items are added only after the transaction has ended.
void guildCreate(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    const FlakeId id = findOr(ctx, d, "id", FlakeId());
    MoxSql::beginImmediateTransaction(prep.db);
    updateWithGuildJson(prep, ctx, d);
    // The own user belongs to every guild it receives, listed or not.
    if (!id.isNull())
        runOneOff(prep.db, "insert or ignore into guild_member (guild_id, user_id) values (?, ?)", id, ownUser);
    MoxSql::endTransaction(prep.db);
    if (id.isNull())
        return;
    disAddChange(&out->changes, DisChange::GuildChanged, id);
    disAddChange(&out->changes, DisChange::GuildMemberAdded, id, ownUser);
}

// The guild object is stored as in guildCreate, so its nested lists are written again too. The own
// user's membership is not touched separately here.
void guildUpdate(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId id;
    const bool hasId = find(ctx, d, "id", &id);
    MoxSql::beginImmediateTransaction(prep.db);
    updateWithGuildJson(prep, ctx, d);
    // Its roles or its owner may have changed.
    if (hasId) {
        // Runs before the transaction ends, so the new roles and the closed stretches are
        // committed as one. Null channel and user widen the check to the whole guild and every
        // account.
        dropUnreadable(prep, id, FlakeId(), FlakeId(), out);
        out->accessGuild = id;
    }
    MoxSql::endTransaction(prep.db);
    if (hasId)
        disAddChange(&out->changes, DisChange::GuildChanged, id);
}

// The account's live stretches of the guild's channels close: `kind` of
// break for it.
static void closeGuildStretches(DisDbPrepared& prep, FlakeId ownUser, FlakeId guild, DisBreak kind,
    DisStoreAnnouncement* out)
{
    if (ownUser.isNull() || guild.isNull())
        return;
    // Set whether or not a stretch is live, since the account can miss messages in channels that
    // had none. DisBreak::None leaves no break recorded.
    out->deliveryBreak = kind;
    // The channels have to be read before dropAccountForGuild, because afterwards the live rows
    // that name them are gone.
    MoxStmt q(prep.db,
        "select distinct channel_id from history_stretch_live where user_id = ? and channel_id in "
        "(select id from guild_channel where guild_id = ?)");
    q.bind(1, ownUser);
    q.bind(2, guild);
    while (q.step())
        out->closedStretchChannels.append(q.colFlake(0));
    DisStretch::dropAccountForGuild(prep.db, ownUser, guild);
}

void guildReturned(DisDbPrepared& prep, FlakeId ownUser, FlakeId guild, DisStoreAnnouncement* out)
{
    // No break: a page sent while the guild was away never joins a live
    // stretch (see DisQueuedChanFetch::receivedAtSend).
    closeGuildStretches(prep, ownUser, guild, DisBreak::None, out);
    // Not reached through handle: the caller that knows the guild was away has to call this
    // itself.
    out->returnedGuild = guild;
}

// The guild's rows stay in the store. What changes is the account's live stretches, and the
// announcement marks the guild as away until it returns.
void guildDelete(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
        QCoreApplication::translate("DisDbEvents", "Discord indicated guild was deleted (unhandled)"));
    // Unavailable or left: the session delivers none of its messages until
    // it is back, so no stretch of its channels stays live for this account.
    FlakeId guild;
    if (!find(ctx, d, "id", &guild) || guild.isNull())
        return;
    out->awayGuild = guild;
    closeGuildStretches(prep, ownUser, guild, DisBreak::GuildAway, out);
}

// Role assignments are added without clearing, and no access check follows; guildMemberUpdate does
// both.
void guildMemberAdd(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    Dread::VMap user;
    FlakeId userId;
    FlakeId guild;
    if (!readUserId(ctx, d, &user, &userId) || !find(ctx, d, "guild_id", &guild))
        return;
    updateWithGuildMember(prep, guild, ctx, d);
    disAddChange(&out->changes, DisChange::GuildMemberAdded, guild, userId);
}

// All ids are read before the transaction opens, so a malformed event returns with nothing begun.
void guildMemberUpdate(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    Dread::VMap user;
    FlakeId userId;
    FlakeId guild;
    if (!find(ctx, d, "guild_id", &guild) || !readUserId(ctx, d, &user, &userId))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    // updateWithGuildMember only adds roles, so the old ones must go first. If a member had roles
    // A and B and the event lists only B, A would otherwise remain. The transaction keeps the
    // moment without roles from being seen.
    prep.clearMemberRolesInGuild.bind(1, userId);
    prep.clearMemberRolesInGuild.bind(2, guild);
    prep.clearMemberRolesInGuild.step();
    prep.clearMemberRolesInGuild.reset();
    updateWithGuildMember(prep, guild, ctx, d);
    dropUnreadable(prep, guild, FlakeId(), userId, out);
    MoxSql::endTransaction(prep.db);
    // Naming both guild and user limits the access change to one account: breakFor gives
    // AccessChanged for that user and None for others, unless another kind of break is set.
    out->accessGuild = guild;
    out->accessUser = userId;
    disAddChange(&out->changes, DisChange::GuildMemberUpdated, guild, userId);
}

void guildMemberRemove(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    Dread::VMap user;
    FlakeId userId;
    FlakeId guild;
    if (!readUserId(ctx, d, &user, &userId) || !find(ctx, d, "guild_id", &guild))
        return;
    // A null id is refused here, so the comparison with ownUser below cannot match on two null
    // ids.
    if (userId.isNull() || guild.isNull())
        return;
    prep.removeMember.bind(1, userId);
    prep.removeMember.bind(2, guild);
    prep.removeMember.step();
    prep.removeMember.reset();
    // The account itself: nothing of the guild comes until it is back, as
    // when the guild goes away.
    if (userId == ownUser) {
        // For any other member only the membership goes; live stretches and deliveryBreak are left
        // alone.
        out->awayGuild = guild;
        closeGuildStretches(prep, ownUser, guild, DisBreak::RemovedFromGuild, out);
    }
    disAddChange(&out->changes, DisChange::GuildMemberRemoved, guild, userId);
}

// Only the ban entry changes here. The membership of a banned user is removed by guildMemberRemove
// when that event arrives.
void guildBan(DisDbPrepared& prep, bool added, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId guild;
    Dread::VMap user;
    if (!find(ctx, d, "guild_id", &guild) || !find(ctx, d, "user", &user))
        return;
    // The user is stored before the id is checked, so the ban names a user whose data has just
    // been refreshed.
    prep.createOrUpdateUser(ctx, user);
    FlakeId userId;
    if (!find(ctx, user, "id", &userId))
        return;
    // Both statements take guild and user in the same order, which lets one block serve adding and
    // lifting a ban.
    MoxStmt& s = added ? prep.ban : prep.unban;
    s.bind(1, guild);
    s.bind(2, userId);
    s.step();
    s.reset();
    disAddChange(&out->changes, added ? DisChange::BanAdded : DisChange::BanRemoved, guild, userId);
}

// Creation and update differ only in the change item, since the role is written by the same call.
void guildRole(DisDbPrepared& prep, bool created, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId guild;
    Dread::VMap role;
    if (!find(ctx, d, "guild_id", &guild) || !find(ctx, d, "role", &role))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    updateWithGuildRole(prep, guild, ctx, role);
    dropUnreadable(prep, guild, FlakeId(), FlakeId(), out);
    MoxSql::endTransaction(prep.db);
    // accessUser stays null, so altersAccessOf is true for every account: a role's permissions can
    // affect anyone who holds it.
    out->accessGuild = guild;
    // A role without an id was not written by updateWithGuildRole either, so no role change is
    // recorded for it.
    FlakeId roleId;
    if (find(ctx, role, "id", &roleId))
        disAddChange(&out->changes, created ? DisChange::RoleCreated : DisChange::RoleUpdated, guild, roleId);
}

void guildRoleDelete(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId guild;
    FlakeId role;
    if (!find(ctx, d, "guild_id", &guild) || !find(ctx, d, "role_id", &role))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    // The role has to be gone before dropUnreadable runs, or access would still be judged with its
    // permissions.
    prep.removeRole.bind(1, role);
    prep.removeRole.bind(2, guild);
    prep.removeRole.step();
    prep.removeRole.reset();
    dropUnreadable(prep, guild, FlakeId(), FlakeId(), out);
    MoxSql::endTransaction(prep.db);
    out->accessGuild = guild;
    disAddChange(&out->changes, DisChange::RoleDeleted, guild, role);
}

void guildEmojisUpdate(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap d, DisStoreAnnouncement* out)
{
    FlakeId guild;
    if (!find(ctx, d, "guild_id", &guild))
        return;
    // The raw value is fetched because a missing key and nil must be told apart: nil clears the
    // guild's emoji, while a missing key or another type leaves them as they are.
    const Dread::Val* v = Dread::findVal(ctx, d, "emojis");
    Dread::VList emojis;
    // ETF carries an empty list as nil: the guild's last emoji was removed.
    if (!v || (v->type != Dread::TNil && !Dread::as(v, &emojis)))
        return;
    updateWithGuildEmojis(prep, ctx, emojis, guild);
    disAddChange(&out->changes, DisChange::GuildEmojisChanged, guild);
}

// Type and id are required before anything is written. Guild channels go through
// updateAddGuildChannelJson and an access check, private ones through
// updateWithPrivateChannelData.
void channelCreateOrUpdate(DisDbPrepared& prep, FlakeId ownUser, bool created, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    int type = 0;
    FlakeId id;
    if (!find(ctx, d, "type", &type) || !find(ctx, d, "id", &id))
        return;
    MoxSql::beginImmediateTransaction(prep.db);
    // The guild goes with the change when the channel's row now names it, so
    // readers need not look it up again.
    FlakeId inGuild;
    if (type == 0 || type == 2 || type == 4 || type == 5) {
        FlakeId guild;
        if (find(ctx, d, "guild_id", &guild)) {
            // inGuild stays null when the row did not go in, so the change item then carries the
            // channel alone. The access check runs either way, because the overwrites are replaced
            // even when the result is false.
            if (updateAddGuildChannelJson(prep, ctx, d, guild))
                inGuild = guild;
            // Its overwrites may now keep an account out.
            dropUnreadable(prep, guild, id, FlakeId(), out);
            out->accessGuild = guild;
        }
    } else {
        // Asked before the private channel data is written, since that write may add this very
        // participant and hide that the account has just joined.
        MoxStmt was(prep.db, "select 1 from private_channel_participant where channel_id = ? and user_id = ?");
        was.bind(1, id);
        was.bind(2, ownUser);
        // An update counts as joining only when the account was not yet a participant, so renaming
        // a group it already belongs to does not set joinedChannel.
        if (created || !was.step())
            out->joinedChannel = id;
        was.reset();
        updateWithPrivateChannelData(prep, ctx, ownUser, d);
        // Created or updated: a channel the user had closed shows again.
        runOneOff(prep.db, "delete from user_private_deleted_channel where user_id = ? and channel_id = ?", ownUser,
            id);
    }
    // Only a newly created one-to-one channel is announced this way; groups (type 3) and updates
    // are not.
    if (created && type == 1)
        out->directMessageChannel = id;
    MoxSql::endTransaction(prep.db);
    disAddChange(&out->changes, DisChange::ChannelChanged, id, inGuild);
}

// A null user or channel leaves the announcement untouched. Otherwise the channel is listed and
// the break set even if no stretch was live there.
void dropLiveStretch(DisDbPrepared& prep, FlakeId ownUser, FlakeId channel, DisBreak kind, DisStoreAnnouncement* out)
{
    if (ownUser.isNull() || channel.isNull())
        return;
    DisStretch::dropAccountForChannel(prep.db, ownUser, channel);
    out->closedStretchChannels.append(channel);
    out->deliveryBreak = kind;
}

// The type decides what deletion means: guild channels lose their row, a one-to-one channel is
// only hidden for the own user, and a group loses the own user as participant.
void channelDelete(DisDbPrepared& prep, FlakeId ownUser, const Dread::Ctx* ctx, Dread::VMap d,
    DisStoreAnnouncement* out)
{
    int type = 0;
    if (!find(ctx, d, "type", &type))
        return;
    FlakeId id;
    // The named parameters are numbered by first appearance, so :guild_id is 1 and :id is 2.
    // runOneOff binds by position, and each of these texts must keep the guild first.
    const char* guildSql = nullptr;
    switch (type) {
    case 0:
    case 5:
        guildSql = "delete from guild_channel where guild_id = :guild_id and id = :id";
        break;
    case 2:
        guildSql = "delete from guild_voice_channel where guild_id = :guild_id and id = :id";
        break;
    case 4:
        guildSql = "delete from guild_channel_category where guild_id = :guild_id and id = :id";
        break;
    case 1:
        // This is undone by channelCreateOrUpdate, which deletes the hiding row when the channel
        // is created or updated again.
        if (!find(ctx, d, "id", &id))
            return;
        // Closed by this user only; the channel's rows stay.
        runOneOff(prep.db, "insert or ignore into user_private_deleted_channel (user_id, channel_id) values (?, ?)",
            ownUser, id);
        disAddChange(&out->changes, DisChange::ChannelChanged, id);
        return;
    case 3:
        if (!find(ctx, d, "id", &id))
            return;
        // Other participants and the channel itself stay; the change item names the own user as
        // the recipient who went.
        runOneOff(prep.db, "delete from private_channel_participant where channel_id = ? and user_id = ?", id, ownUser);
        dropLiveStretch(prep, ownUser, id, DisBreak::LeftGroup, out);
        disAddChange(&out->changes, DisChange::PrivateRecipientRemoved, id, ownUser);
        return;
    default:
        return;
    }
    FlakeId guild;
    if (!find(ctx, d, "guild_id", &guild) || !find(ctx, d, "id", &id))
        return;
    // The guild is part of the condition, so a channel id sent with the wrong guild deletes
    // nothing.
    runOneOff(prep.db, guildSql, guild, id);
    dropLiveStretch(prep, ownUser, id, DisBreak::ChannelDeleted, out);
    disAddChange(&out->changes, DisChange::ChannelChanged, id);
}

bool handle(DisDbPrepared& prep, FlakeId ownUser, const char* eventName, int nameLength, const Dread::Ctx* ctx,
    Dread::VMap d, DisStoreAnnouncement* out)
{
    // Built with an explicit length, so eventName does not need a terminating zero. The comparison
    // is exact and case-sensitive.
    const QLatin1String name(eventName, nameLength);
    if (name == QLatin1String("GUILD_CREATE"))
        guildCreate(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("GUILD_UPDATE"))
        guildUpdate(prep, ctx, d, out);
    else if (name == QLatin1String("GUILD_DELETE"))
        guildDelete(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("GUILD_MEMBER_ADD"))
        guildMemberAdd(prep, ctx, d, out);
    else if (name == QLatin1String("GUILD_MEMBER_UPDATE"))
        guildMemberUpdate(prep, ctx, d, out);
    else if (name == QLatin1String("GUILD_MEMBER_REMOVE"))
        guildMemberRemove(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("GUILD_BAN_ADD"))
        guildBan(prep, true, ctx, d, out);
    else if (name == QLatin1String("GUILD_BAN_REMOVE"))
        guildBan(prep, false, ctx, d, out);
    else if (name == QLatin1String("GUILD_ROLE_CREATE"))
        guildRole(prep, true, ctx, d, out);
    else if (name == QLatin1String("GUILD_ROLE_UPDATE"))
        guildRole(prep, false, ctx, d, out);
    else if (name == QLatin1String("GUILD_ROLE_DELETE"))
        guildRoleDelete(prep, ctx, d, out);
    else if (name == QLatin1String("GUILD_EMOJIS_UPDATE"))
        guildEmojisUpdate(prep, ctx, d, out);
    else if (name == QLatin1String("CHANNEL_CREATE"))
        channelCreateOrUpdate(prep, ownUser, true, ctx, d, out);
    else if (name == QLatin1String("CHANNEL_UPDATE"))
        channelCreateOrUpdate(prep, ownUser, false, ctx, d, out);
    else if (name == QLatin1String("CHANNEL_DELETE"))
        channelDelete(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("CHANNEL_RECIPIENT_ADD"))
        channelRecipient(prep, ownUser, true, ctx, d, out);
    else if (name == QLatin1String("CHANNEL_RECIPIENT_REMOVE"))
        channelRecipient(prep, ownUser, false, ctx, d, out);
    else if (name == QLatin1String("RELATIONSHIP_ADD"))
        relationshipAdd(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("RELATIONSHIP_REMOVE"))
        relationshipRemove(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_CREATE"))
        messageCreate(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_UPDATE"))
        messageUpdate(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_DELETE"))
        messageDelete(prep, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_DELETE_BULK"))
        messageDeleteBulk(prep, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_ACK"))
        messageAck(prep, ownUser, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_REACTION_ADD"))
        messageReaction(prep, true, ctx, d, out);
    else if (name == QLatin1String("MESSAGE_REACTION_REMOVE"))
        messageReaction(prep, false, ctx, d, out);
    else
        return false;
    // True means that the name was recognised, not that something was written: a handler that
    // found a required field missing has returned early, and `out` may be empty.
    return true;
}

} // namespace DisDbEvents
