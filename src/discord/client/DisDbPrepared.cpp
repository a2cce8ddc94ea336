/*
 * Compiles the client's SQL once per connection and wraps the common writes in small bind, step
 * and reset methods. initializeDbPrepStmts fills a DisDbPrepared and has to run before its methods
 * are used; from then on methods here and writers elsewhere share the same statement objects. A
 * statement must therefore be reset after use, and callers depend on the order of its parameters
 * as much as on its SQL. Several rules about the data, such as ids that only rise and deletes that
 * stick, are kept inside the SQL itself.
 */
#include "discord/client/DisDbPrepared.h"

#include <sqlite3.h>

// The tables must exist beforehand, as SQLite resolves table and column names when it prepares a
// statement. Parameters are bound by number: a named one gets its number where it first appears
// and keeps it on each repeat, so moving a name within the SQL can shift the slots callers bind.
void initializeDbPrepStmts(DisDbPrepared* p, sqlite3* db)
{
    p->db = db;
    // "replace" removes the conflicting row and inserts a new one, so a column left out of the
    // list would fall back to its default instead of keeping its value. The same holds for the
    // other replace statements below.
    p->guildRow = MoxStmt(db,
        "replace into guild (id, name, icon, owner_id, afk_channel_id) values (:id, :name, :icon, :owner_id, "
        ":afk_chan_id)");
    p->guildTextChannel = MoxStmt(db,
        "replace into guild_channel (id, guild_id, parent_id, position, name, topic, nsfw, rate_limit_per_user, "
        "last_message_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    p->guildVoiceChannel = MoxStmt(db,
        "replace into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) values (?, "
        "?, ?, ?, ?, ?, ?)");
    p->guildCategory = MoxStmt(db,
        "replace into guild_channel_category (id, guild_id, parent_id, position, name) values (?, ?, ?, ?, ?)");
    p->guildMember = MoxStmt(db,
        "replace into guild_member (guild_id, user_id, nick) values (:guild_id, :user_id, :nick)");
    p->memberRole = MoxStmt(db, "replace into guild_member_role (user_id, role_id) values (:user_id, :role_id)");
    // The rows name only a user and a role, so the guild is found through the role table. Run this
    // while the guild's roles are still stored, or their member rows are not matched.
    p->clearMemberRolesInGuild = MoxStmt(db,
        "delete from guild_member_role where guild_member_role.user_id = ? and guild_member_role.role_id in (select "
        "role.id from role where guild_id = ?)");
    // User first, then guild: the opposite of guildMember above.
    p->removeMember = MoxStmt(db, "delete from guild_member where user_id = :user_id and guild_id = :guild_id");
    // A repeated ban event must keep the reason a fetch stored.
    p->ban = MoxStmt(db, "insert or ignore into guild_ban (guild_id, user_id) values (:guild_id, :user_id)");
    p->unban = MoxStmt(db, "delete from guild_ban where guild_id = :guild_id and user_id = :user_id");
    p->role = MoxStmt(db,
        "replace into role (id, guild_id, name, color, hoist, position, permissions, managed, mentionable) values "
        "(:id, :guild_id, :name, :color, :hoist, :position, :permissions, :managed, :mentionable)");
    p->removeRole = MoxStmt(db, "delete from role where id = :id and guild_id = :guild_id");
    p->clearChannelOverwrites = MoxStmt(db, "delete from guild_channel_permission where channel_id = ?");
    p->overwrite = MoxStmt(db,
        "replace into guild_channel_permission (channel_id, target_id, allow, deny, type) values (?, ?, ?, ?, ?)");
    // The slots match newUser's (id, name, discrim, avatar, bot), which lets bindUser serve both.
    // The last condition avoids rewriting a user whose name, discrim and avatar are the same.
    p->updateUserIfChanged = MoxStmt(db,
        "update user set id = :id, name = :name, discrim = :discrim, avatar = :avatar, bot = :bot where id = :id "
        "and (name != :name or discrim != :discrim or avatar != :avatar)");
    // Two columns are worked out here because the replace discards the old row. The deleted flag
    // is looked up again in deleted_message, so a rewrite cannot revive a deleted message. The
    // page time is the larger of the new and stored ones: 900 stored and -1 given stays 900, and
    // with no row it is -1. The parameter :paged_ms is slot 8, since the ids repeated before it
    // reuse slots 1 and 2.
    p->messageRow = MoxStmt(db,
        "replace into message (id, channel_id, author_id, type, edited, content, edited_at, deleted, paged_ms) "
        "values (:id, :channel_id, :author_id, :type, :is_edited, :content, :edited_at, exists (select 1 from "
        "deleted_message where id = :id and channel_id = :channel_id), max(:paged_ms, coalesce((select paged_ms "
        "from message where id = :id), -1)))");
    // A stored null reads as -1, the same value the message writer uses for "never edited", so the
    // two compare directly. No row at all gives no result, which is a different answer.
    p->storedEditedAt = MoxStmt(db, "select coalesce(edited_at, -1) from message where id = ? and channel_id = ?");
    p->reactionsLive = MoxStmt(db, "replace into message_reaction_live (message_id, changed_ms) values (?, ?)");
    // "exists" returns one row holding 0 or 1, so callers must read the column; a successful step
    // alone does not mean yes.
    p->reactionsLiveSince = MoxStmt(db,
        "select exists (select 1 from message_reaction_live where message_id = ? and changed_ms >= ?)");
    p->embedsLive = MoxStmt(db, "replace into message_embed_live (message_id, changed_ms) values (?, ?)");
    p->embedsLiveSince = MoxStmt(db,
        "select exists (select 1 from message_embed_live where message_id = ? and changed_ms >= ?)");
    p->writtenLive = MoxStmt(db, "replace into message_written_live (message_id, written_ms) values (?, ?)");
    p->emoji = MoxStmt(db,
        "replace into emoji (id, name, managed, require_colons, animated) values (:id, :name, :managed, "
        ":require_colons, :animated)");
    p->emojiRole = MoxStmt(db, "replace into emoji_role (emoji_id, role_id) values (:emoji_id, :role_id)");
    p->emojiGuild = MoxStmt(db, "replace into emoji_guild (emoji_id, guild_id) values (:emoji_id, :guild_id)");
    // The order of the four parts matters. Each "delete from emoji" finds its ids through a link
    // table, so it must run before the part that empties that table; the other way round the emoji
    // rows would stay behind. The last two also need the guild's role rows.
    p->clearGuildEmojiParts[0] = MoxStmt(db,
        "delete from emoji where id in (select emoji_id from emoji_guild where guild_id = :guild_id)");
    p->clearGuildEmojiParts[1] = MoxStmt(db, "delete from emoji_guild where guild_id = :guild_id");
    p->clearGuildEmojiParts[2] = MoxStmt(db,
        "delete from emoji where id in (select emoji_role.emoji_id from emoji_role, role where role.guild_id = "
        ":guild_id and emoji_role.role_id = role.id)");
    p->clearGuildEmojiParts[3] = MoxStmt(db,
        "delete from emoji_role where role_id in (select id from role where guild_id = :guild_id)");
    // The empty name and discrim differ from real ones, so a later createOrUpdateUser fills the
    // row in. An existing user is left alone.
    p->placeholderUser = MoxStmt(db,
        "insert or ignore into user (id, name, discrim, avatar, bot) values (?, '', '', '', 0)");
    p->clearMessageEmbedParts[0] = MoxStmt(db, "delete from message_image_embed where message_id = :id");
    p->clearMessageEmbedParts[1] = MoxStmt(db, "delete from message_rich_embed where message_id = :id");
    p->readStateWithMentions = MoxStmt(db,
        "insert or replace into user_channel_read_state (user_id, channel_id, last_message_id, mention_count) "
        "values (?, ?, ?, ?)");
    // The subquery reads the old row's count before the replace removes it: an acknowledgement
    // over a row with 4 mentions keeps 4, and a first one starts at 0.
    p->readStateKeepMentions = MoxStmt(db,
        "insert or replace into user_channel_read_state (user_id, channel_id, last_message_id, mention_count) "
        "values (:user_id, :channel_id, :last_message_id, coalesce((select mention_count from "
        "user_channel_read_state where user_id = :user_id and channel_id = :channel_id), 0))");
    p->channelKind = MoxStmt(db, "insert or replace into any_channel (id, type) values (?, ?)");
    p->statusNoGame = MoxStmt(db, "update user set status = ?, game_name = null, game_url = null where id = ?");
    p->statusWithGame = MoxStmt(db, "update user set status = ?, game_name = ?, game_url = ? where id = ?");
    p->voiceState = MoxStmt(db,
        "insert or replace into voice_state (session_id, user_id, channel_id, guild_id, deaf, mute, self_deaf, "
        "self_mute) values (?, ?, ?, ?, ?, ?, ?, ?)");
    p->removeVoiceState = MoxStmt(db, "delete from voice_state where session_id = ?");
    // Selects null because only the presence of a row matters; the step's result is the answer.
    p->userExists = MoxStmt(db, "select null from user where id = ?");
    p->newUser = MoxStmt(db,
        "insert or ignore into user (id, name, discrim, avatar, bot) values (:id, :name, :discrim, :avatar, :bot)");
    // The guild comes from the channel's own row, so a channel not in guild_channel, such as a
    // private one, selects nothing and adds no member.
    p->memberOfChannelGuild = MoxStmt(db,
        "insert or ignore into guild_member (guild_id, user_id) select guild_channel.guild_id, ? from guild_channel "
        "where guild_channel.id = ?");
    // The id only moves up: with 50 stored, 40 changes nothing and 60 is taken. The null test is
    // needed because a comparison with null is not true in SQL, so a channel without a last
    // message would never get one.
    p->raisePrivateLastMessage = MoxStmt(db,
        "update private_channel set last_message_id = :last_id where id = :chan_id and (last_message_id < :last_id "
        "or last_message_id is null)");
    p->raiseGuildLastMessage = MoxStmt(db,
        "update guild_channel set last_message_id = :last_id where id = :chan_id and (last_message_id < :last_id "
        "or last_message_id is null)");
    p->reaction = MoxStmt(db,
        "replace into message_emoji_reaction (message_id, user_id, emoji_id, emoji_name) values (?, ?, ?, ?)");
    // Adds to the stored count, or to 0 without a row: 3 stored and 1 added gives 4. To set a
    // count, clear the message's counts first. The added amount is slot 4, after message, emoji id
    // and name, although the count is the second column.
    p->addReactionCount = MoxStmt(db,
        "insert or replace into message_emoji_reaction_count (message_id, count, emoji_id, emoji_name) values "
        "(:message_id, coalesce((select count from message_emoji_reaction_count where message_id = :message_id and "
        "emoji_id = :emoji_id and emoji_name = :emoji_name), 0) + :added_count, :emoji_id, :emoji_name)");
    p->clearReactions = MoxStmt(db, "delete from message_emoji_reaction where message_id = ?");
    p->clearReactionCounts = MoxStmt(db, "delete from message_emoji_reaction_count where message_id = ?");
    p->pin = MoxStmt(db, "replace into channel_pinned_message (channel_id, message_id) values (?, ?)");
    p->unpin = MoxStmt(db, "delete from channel_pinned_message where channel_id = ? and message_id = ?");
    // The numbered parameters let the id be used twice while callers bind two values. The inner
    // test ignores the channel: a stored row with this id is enough to make the answer no.
    p->deletedUnstored = MoxStmt(db,
        "select 1 from deleted_message where id = ?1 and channel_id = ?2 and not exists (select 1 from message "
        "where id = ?1)");
    // A told delete also replaces an inferred one: from then on it sticks.
    p->rememberDeleted = MoxStmt(db, "replace into deleted_message (id, channel_id, inferred_ms) values (?, ?, null)");
    // "or ignore" leaves an existing record untouched, so a told delete, whose inferred_ms is
    // null, is not turned into an inferred one.
    p->rememberInferred = MoxStmt(db,
        "insert or ignore into deleted_message (id, channel_id, inferred_ms) values (?, ?, ?)");
    // The null test protects told deletes. The time test is strict: a delete inferred by a page
    // asked at 500 is undone by one asked at 501, not by another asked at 500.
    p->healInferred = MoxStmt(db,
        "delete from deleted_message where id = ? and channel_id = ? and inferred_ms is not null and inferred_ms < ?");
    // Changes nothing when the message is not stored; the record in deleted_message covers that
    // case.
    p->markDeleted = MoxStmt(db, "update or ignore message set deleted = 1 where id = ? and channel_id = ?");
}

// Stores an empty text as NULL, so a missing game name looks the same in the table as one cleared
// by statusNoGame.
void bindTextOrNull(MoxStmt& stmt, int index, Dread::VString text)
{
    if (text.length > 0)
        Dread::bind(stmt, index, text);
    else
        stmt.bindNull(index);
}

namespace {

// The reset leaves the statement ready for new bindings and lets go of the finished run; the
// step's result is dropped, so callers learn nothing of a failure.
void runOnce(MoxStmt& stmt)
{
    stmt.step();
    stmt.reset();
}

// The user fields every user object must carry; false leaves the user alone.
struct UserFields {
    FlakeId id;
    Dread::VString name;
    Dread::VString discrim;
    Dread::VString avatar;
    bool bot = false;
};

// Fills the fields as it goes, so after a false result some may already be set; use them only when
// it returns true. Avatar and bot are optional and fall back to an empty text and false.
bool readUser(const Dread::Ctx* ctx, Dread::VMap user, UserFields* out)
{
    if (!Dread::find(ctx, user, "id", &out->id))
        return false;
    if (!Dread::find(ctx, user, "username", &out->name))
        return false;
    if (!Dread::find(ctx, user, "discriminator", &out->discrim))
        return false;
    out->avatar = Dread::findOr(ctx, user, "avatar", Dread::VString());
    out->bot = Dread::findOr(ctx, user, "bot", false);
    return true;
}

// Works only for statements whose slots run id, name, discrim, avatar, bot; both
// updateUserIfChanged and newUser keep to that order.
void bindUser(MoxStmt& stmt, FlakeId id, Dread::VString name, Dread::VString discrim, Dread::VString avatar, bool bot)
{
    stmt.bind(1, id);
    Dread::bind(stmt, 2, name);
    Dread::bind(stmt, 3, discrim);
    Dread::bind(stmt, 4, avatar);
    stmt.bind(5, bot);
}

}

void DisDbPrepared::ensureUserExists(FlakeId id)
{
    placeholderUser.bind(1, id);
    runOnce(placeholderUser);
}

void DisDbPrepared::setChannelType(FlakeId channel, DisChannelType type)
{
    channelKind.bind(1, channel);
    channelKind.bind(2, int(type));
    runOnce(channelKind);
}

// Also clears the stored game name and link, so a status without a game does not leave the
// previous game showing.
void DisDbPrepared::setUserStatus(FlakeId user, DisUserStatusCode status)
{
    statusNoGame.bind(1, int(status));
    statusNoGame.bind(2, user);
    runOnce(statusNoGame);
}

void DisDbPrepared::setUserStatusWithGame(FlakeId user, DisUserStatusCode status, Dread::VString gameName,
    Dread::VString gameUrl)
{
    statusWithGame.bind(1, int(status));
    bindTextOrNull(statusWithGame, 2, gameName);
    bindTextOrNull(statusWithGame, 3, gameUrl);
    // The user is the last slot here but the second in statusNoGame, because the game columns come
    // between.
    statusWithGame.bind(4, user);
    runOnce(statusWithGame);
}

// Looks for the row first and then picks the update or the insert. The lookup is reset before the
// write so that it does not stay open on the table being changed.
void DisDbPrepared::createOrUpdateUser(FlakeId id, Dread::VString name, Dread::VString discrim, Dread::VString avatar,
    bool bot)
{
    userExists.bind(1, id);
    const bool exists = userExists.step();
    userExists.reset();
    MoxStmt& stmt = exists ? updateUserIfChanged : newUser;
    bindUser(stmt, id, name, discrim, avatar, bot);
    runOnce(stmt);
}

// A user object lacking its id, username or discriminator is skipped whole, so a partial object
// cannot blank out stored fields.
void DisDbPrepared::createOrUpdateUser(const Dread::Ctx* ctx, Dread::VMap user)
{
    UserFields u;
    if (readUser(ctx, user, &u))
        createOrUpdateUser(u.id, u.name, u.discrim, u.avatar, u.bot);
}

// Needs no lookup: the insert itself is ignored for a known id, so stored details win over the
// ones given here.
void DisDbPrepared::createUserIfNotExists(FlakeId id, Dread::VString name, Dread::VString discrim,
    Dread::VString avatar, bool bot)
{
    bindUser(newUser, id, name, discrim, avatar, bot);
    runOnce(newUser);
}

void DisDbPrepared::createUserIfNotExists(const Dread::Ctx* ctx, Dread::VMap user)
{
    UserFields u;
    if (readUser(ctx, user, &u))
        createUserIfNotExists(u.id, u.name, u.discrim, u.avatar, u.bot);
}

void DisDbPrepared::setUserAsGuildMemberInChannel(FlakeId user, FlakeId channel)
{
    memberOfChannelGuild.bind(1, user);
    memberOfChannelGuild.bind(2, channel);
    runOnce(memberOfChannelGuild);
}

// Callers need not know the kind of channel: both tables are tried, and the update matches nothing
// in a table without that id. Passing an older message is harmless to the stored id, as the
// statements only raise it.
void DisDbPrepared::maxSetChannelLastMessageId(FlakeId channel, FlakeId message)
{
    for (MoxStmt* stmt : {&raisePrivateLastMessage, &raiseGuildLastMessage}) {
        stmt->bind(1, message);
        stmt->bind(2, channel);
        runOnce(*stmt);
    }
}

// Who reacted and how many reacted are kept in separate tables and must go together. Counts left
// behind would be added to by the next addReactionCount.
void DisDbPrepared::clearEmojiReactions(FlakeId message)
{
    clearReactions.bind(1, message);
    runOnce(clearReactions);
    clearReactionCounts.bind(1, message);
    runOnce(clearReactionCounts);
}

void DisDbPrepared::clearGuildEmoji(FlakeId guild)
{
    // Runs the parts in array order, which the statements depend on.
    for (MoxStmt& stmt : clearGuildEmojiParts) {
        stmt.bind(1, guild);
        runOnce(stmt);
    }
}

// Image and rich embeds live in separate tables, so both are emptied for the message; the insert
// that follows may use either.
void DisDbPrepared::clearMessageEmbeds(FlakeId message)
{
    for (MoxStmt& stmt : clearMessageEmbedParts) {
        stmt.bind(1, message);
        runOnce(stmt);
    }
}
