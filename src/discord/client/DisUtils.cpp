/*
 * Answers single questions about channels, messages, roles and members, and builds the rules for
 * who may act on whom from those answers. Lookups that find no row give a neutral value, such as a
 * null id, an empty string, false or -1, so callers need no separate error path. The member rules
 * run in stages: guild ownership, then permission bits, then role rank. Rank is an index into the
 * guild's sorted roles, which settles ties that the raw position leaves open.
 */
#include "discord/client/DisUtils.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisCachePriv.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsPriv.h"

namespace DisUtils {

// The chat helpers use this connection too, so a transaction opened on it also covers statements
// they prepare meanwhile.
sqlite3* guiDb()
{
    return DisCache::connection();
}

bool isOwnUser(FlakeId user)
{
    // Before a client exists, no user counts as signed in.
    return g_disClient && g_disClient->hasSessionForOwnUserId(user);
}

FlakeId defaultOwnUser()
{
    // The null id doubles as the sign that no account is available; getCopyableText tests for it.
    return g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
}

ChannelLocation findChannelOfMessage(FlakeId message)
{
    sqlite3* db = guiDb();
    ChannelLocation out;
    // One snapshot for both tables.
    MoxSql::beginTransaction(db);
    {
        // Joins with guild_channel, so a message whose channel is not stored there falls through
        // to the private lookup. If neither table has the channel, the kind stays ChannelNotFound
        // and the id null.
        MoxStmt s(db,
            "select guild_channel.id from guild_channel, message where guild_channel.id = "
            "message.channel_id and message.id = ?");
        s.bind(1, message);
        if (s.step()) {
            out.kind = ChannelGuildText;
            out.channel = s.colFlake(0);
        }
    }
    if (out.kind == ChannelNotFound) {
        MoxStmt s(db,
            "select private_channel.id from private_channel, message where private_channel.id = "
            "message.channel_id and message.id = ?");
        s.bind(1, message);
        if (s.step()) {
            out.kind = ChannelPrivate;
            out.channel = s.colFlake(0);
        }
    }
    MoxSql::endTransaction(db);
    return out;
}

QString guildChannelName(FlakeId channel)
{
    // The three uses of :id are one parameter, so a single bind fills them all. Text channels are
    // tried first, then voice channels, then categories. The outer condition turns "no name
    // anywhere" into no row at all, which step() reports as false.
    MoxStmt s(guiDb(),
        "select coalesce( (select guild_channel.name from guild_channel where guild_channel.id = "
        ":id), (select guild_voice_channel.name from guild_voice_channel where "
        "guild_voice_channel.id = :id), (select guild_channel_category.name from "
        "guild_channel_category where guild_channel_category.id = :id)) as x where x is not null");
    s.bind(1, channel);
    return s.step() ? s.colString(0) : QString();
}

RoleNameAndColor findRoleNameAndColor(FlakeId role)
{
    MoxStmt s(guiDb(), "select name, color from role where id = ?");
    s.bind(1, role);
    RoleNameAndColor out;
    if (s.step()) {
        out.found = true;
        // A role without a stored name reads "Unknown", whereas a missing role leaves found false
        // and the name empty. findRoleName passes on just the name, so its callers tell the two
        // apart by that text.
        out.name = s.colString_default(0, QStringLiteral("Unknown"));
        out.color = s.colInt_default(1, 0);
    }
    return out;
}

QString findRoleName(FlakeId role)
{
    return findRoleNameAndColor(role).name;
}

FlakeId findMostRecentMessageSentByUserInChannel(FlakeId user, FlakeId channel)
{
    // Ids grow with time, so the highest is the newest: of 10, 12 and a deleted 15, the answer is
    // 12. In SQL a null deleted flag does not satisfy "!= 1" either, so such rows are passed over
    // too.
    MoxStmt s(guiDb(),
        "select id from message where author_id = ? and channel_id = ? and deleted != 1 order by id "
        "desc limit 1");
    s.bind(1, user);
    s.bind(2, channel);
    return s.step() ? s.colFlake(0) : FlakeId();
}

FlakeId findDirectMessageChannel(FlakeId user, FlakeId otherUser)
{
    // Keeps the participant rows of either user and groups them by channel; a count of 2 means
    // both take part. A channel listed in user_private_deleted_channel loses the first user's row,
    // so its count falls to 1 and it drops out. Passing the same user twice also gives 1 and finds
    // nothing. The type test keeps group chats out.
    MoxStmt s(guiDb(),
        "select private_channel_participant.channel_id from private_channel_participant where "
        "(private_channel_participant.user_id = ? or private_channel_participant.user_id = ?) and not exists "
        "(select null from user_private_deleted_channel where user_private_deleted_channel.channel_id = "
        "private_channel_participant.channel_id and private_channel_participant.user_id = ?) and exists "
        "(select null from any_channel where any_channel.id = private_channel_participant.channel_id and "
        "any_channel.type = ?) group by private_channel_participant.channel_id having count(user_id) = 2");
    s.bind(1, user);
    // The first user is bound again as parameter 3, for the closed-channel test, so the two users
    // cannot be swapped freely.
    s.bind(2, otherUser);
    s.bind(3, user);
    s.bind(4, int(DisChannelType::PrivateOneToOne));
    return s.step() ? s.colFlake(0) : FlakeId();
}

QString channelTopic(FlakeId channel)
{
    MoxStmt s(guiDb(), "select topic from guild_channel where id = ?");
    s.bind(1, channel);
    return s.step() ? s.colString(0) : QString();
}

bool isChannelNsfw(FlakeId channel)
{
    MoxStmt s(guiDb(), "select nsfw from guild_channel where id = ?");
    s.bind(1, channel);
    // A private channel has no guild_channel row and so counts as not NSFW.
    return s.step() && s.colBool(0);
}

FlakeId authorOfMessage(FlakeId message)
{
    MoxStmt s(guiDb(), "select author_id from message where id = ?");
    s.bind(1, message);
    return s.step() ? s.colFlake(0) : FlakeId();
}

bool isMessagePinned(FlakeId channel, FlakeId message)
{
    // Selects null because only the existence of a row matters.
    MoxStmt s(guiDb(), "select null from channel_pinned_message where channel_id = ? and message_id = ?");
    s.bind(1, channel);
    s.bind(2, message);
    return s.step();
}

bool isMessageDeleted(FlakeId message)
{
    MoxStmt s(guiDb(), "select deleted from message where id = ?");
    s.bind(1, message);
    // A message that is not in the store counts as not deleted.
    return s.step() && s.colBool(0);
}

int getUserPermissionsInGuild(FlakeId user, FlakeId guild)
{
    // Shares its SQL with DisCache. Note the binding order: guild first, then user.
    MoxStmt s(guiDb(), DisCache::GuildPermissionsSql);
    s.bind(1, guild);
    s.bind(2, user);
    int perms = 0;
    // Each row adds its bits: rows of 0x2 and 0x8 give 0xA. Without rows the result is 0, meaning
    // no rights.
    while (s.step())
        perms |= s.colInt(0);
    return perms;
}

bool getUserIsOwnerOfGuild(FlakeId user, FlakeId guild)
{
    MoxStmt s(guiDb(), "select owner_id from guild where id = ?");
    s.bind(1, guild);
    return s.step() && s.colFlake(0) == user;
}

int getHighestRolePositionForUserInGuild(FlakeId user, FlakeId guild)
{
    MoxStmt s(guiDb(),
        "select role.permissions, role.position from role, guild_member_role where "
        "guild_member_role.user_id = ? and role.id = guild_member_role.role_id and role.guild_id = ? "
        "order by role.position desc limit 1");
    s.bind(1, user);
    s.bind(2, guild);
    // The position is the second selected column, hence index 1.
    return s.step() ? s.colInt(1) : -1;
}

int getHighestRoleFlatIndexForUserInGuild(FlakeId user, FlakeId guild)
{
    sqlite3* db = guiDb();
    QVector<FlakeId> order;
    {
        // Ids run downwards within a position so that the smaller one lands later and ranks
        // higher. The role whose id equals the guild's goes to the front whatever its position.
        // Roles 20 and 10, both at position 1, give guild, 20, 10, so role 10 has index 2.
        MoxStmt s(db, "select id from role where guild_id = ? order by position asc, id desc");
        s.bind(1, guild);
        while (s.step()) {
            const FlakeId id = s.colFlake(0);
            if (id == guild)
                order.prepend(id);
            else
                order.append(id);
        }
    }
    // The tie-break must mirror the list above: highest position, then smallest id. Otherwise the
    // index would belong to a different role than the member's top one.
    MoxStmt top(db,
        "select role.id from role, guild_member_role where guild_member_role.user_id = ? and role.id = "
        "guild_member_role.role_id and role.guild_id = ? order by role.position desc, role.id asc "
        "limit 1");
    top.bind(1, user);
    top.bind(2, guild);
    if (!top.step())
        return -1;
    return order.indexOf(top.colFlake(0));
}

void addRolesForUserInGuild(QVector<FlakeId>* roles, FlakeId user, FlakeId guild)
{
    // Sorted like the top-role query of getHighestRoleFlatIndexForUserInGuild, so the first id
    // appended is the role that function ranks by.
    MoxStmt s(guiDb(),
        "select role.id from role, guild_member_role where guild_member_role.user_id = ? and role.id = "
        "guild_member_role.role_id and role.guild_id = ? order by role.position desc, role.id asc");
    s.bind(1, user);
    s.bind(2, guild);
    while (s.step())
        roles->append(s.colFlake(0));
}

QString distinguishedUserRoleNameInGuild(FlakeId user, FlakeId guild)
{
    // Uncoloured roles are passed over even when they rank higher: with colour 0 at position 5 and
    // 0xFF0000 at position 3, the name at position 3 is returned.
    MoxStmt s(guiDb(),
        "select role.name from role, guild_member_role where role.id = guild_member_role.role_id and "
        "guild_member_role.user_id = ? and role.guild_id = ? and role.color != 0 order by "
        "role.position desc limit 1");
    s.bind(1, user);
    s.bind(2, guild);
    return s.step() ? s.colString(0) : QString();
}

namespace {

bool canActOnMember(FlakeId guild, FlakeId actor, FlakeId target, int mask)
{
    // Tested before the actor's own ownership, so the owner cannot be acted on, not even by
    // themself.
    if (getUserIsOwnerOfGuild(target, guild))
        return false;
    if (getUserIsOwnerOfGuild(actor, guild))
        return true;
    // Any one bit of the mask is enough.
    if ((getUserPermissionsInGuild(actor, guild) & mask) == 0)
        return false;
    // The comparison is strict, so equal ranks fail and members cannot act on themselves. A member
    // without roles has -1 and is outranked by anyone holding one.
    return getHighestRoleFlatIndexForUserInGuild(actor, guild) > getHighestRoleFlatIndexForUserInGuild(target, guild);
}

} // namespace

bool getUserCanRemoveOtherMemberInGuild(FlakeId guild, FlakeId actor, FlakeId target)
{
    // 0xA is 0x8 | 0x2 and the ban mask 0xC is 0x8 | 0x4, so bit 0x8 alone satisfies both.
    return canActOnMember(guild, actor, target, 0xA);
}

bool getUserCanBanOtherMemberInGuild(FlakeId guild, FlakeId actor, FlakeId target)
{
    return canActOnMember(guild, actor, target, 0xC);
}

bool getUserCanChangeNickOfGuildMember(FlakeId guild, FlakeId actor, FlakeId target)
{
    // The reverse order of canActOnMember: the actor's ownership comes first, so owners can change
    // their own nick.
    if (getUserIsOwnerOfGuild(actor, guild))
        return true;
    if (getUserIsOwnerOfGuild(target, guild))
        return false;
    const int perms = getUserPermissionsInGuild(actor, guild);
    // One's own nick needs 0x4000000 or 0x8 and no rank. Other members need 0x8000000 or 0x8, and
    // a lower rank than the actor's.
    if (actor == target && (perms & 0x4000008))
        return true;
    if ((perms & 0x8000008) == 0)
        return false;
    return getHighestRoleFlatIndexForUserInGuild(actor, guild) > getHighestRoleFlatIndexForUserInGuild(target, guild);
}

bool anyOwnUsersCanEditMessage(FlakeId channel, FlakeId message)
{
    // The channel must match as well, so a message id paired with the wrong channel is refused.
    MoxStmt s(guiDb(), "select author_id from message where id = ? and channel_id = ? and type = ?");
    s.bind(1, message);
    s.bind(2, channel);
    s.bind(3, 0);
    return s.step() && isOwnUser(s.colFlake(0));
}

bool userCanDeleteMessage(FlakeId user, FlakeId message)
{
    FlakeId author;
    int type = 0;
    {
        MoxStmt s(guiDb(), "select author_id, type from message where id = ?");
        s.bind(1, message);
        if (!s.step())
            return false;
        author = s.colFlake(0);
        type = s.colInt(1);
    }
    // Authors can delete their own type 0 messages anywhere, without a channel lookup. Anything
    // else needs the manage right in a guild text channel, so in private channels it is refused.
    if (author == user && type == 0)
        return true;
    const ChannelLocation where = findChannelOfMessage(message);
    if (where.kind == ChannelGuildText)
        return DisCache::userCanManageMessagesInGuildChannel(user, where.channel);
    return false;
}

bool userCanSeeDeletedMessagesInGuildChannel(FlakeId user, FlakeId channel)
{
    const FlakeId guild = DisCache::guildIdOfChannel(channel);
    // Without a guild there are no guild rights to test.
    if (guild.isNull())
        return true;
    // Any one of these bits is enough. The rights and the owner come from DisCache here, not from
    // the queries above.
    if (DisCache::userGuildPermissions(user, guild) & 0x180020BE)
        return true;
    return DisCache::guildOwner(guild) == user;
}

} // namespace DisUtils
