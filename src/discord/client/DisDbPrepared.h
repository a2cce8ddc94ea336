#pragma once

// The prepared statements of one connection to the Discord store, with the
// small user and channel operations that many writers share. A set is used
// only on the thread that owns its connection; it owns its statements but not
// the connection.

#include "core/FlakeId.h"
#include "core/MoxSql.h"
#include "discord/client/DisDb.h"
#include "discord/client/Dread.h"

struct sqlite3;

struct DisDbPrepared {
    MoxStmt guildRow;                // (id, name, icon, owner_id, afk_chan_id)
    MoxStmt guildTextChannel;        // (id, guild, parent, position, name, topic, nsfw, rate limit, last message)
    MoxStmt guildVoiceChannel;       // (id, guild, parent, position, bitrate, user limit, name)
    MoxStmt guildCategory;           // (id, guild, parent, position, name)
    MoxStmt guildMember;             // (guild, user, nick)
    MoxStmt memberRole;              // (user, role)
    MoxStmt clearMemberRolesInGuild; // (user, guild)
    MoxStmt removeMember;            // (user, guild)
    MoxStmt ban;                     // (guild, user)
    MoxStmt unban;                   // (guild, user)
    MoxStmt role;                    // (id, guild, name, color, hoist, position, permissions, managed, mentionable)
    MoxStmt removeRole;              // (id, guild)
    MoxStmt clearChannelOverwrites;  // (channel)
    MoxStmt overwrite;               // (channel, target, allow, deny, type)
    MoxStmt updateUserIfChanged;     // (id, name, discrim, avatar, bot)
    MoxStmt messageRow;              // (id, channel, author, type, edited, content, edited_at); a deleted one stays so
    MoxStmt storedEditedAt;          // (id, channel): the stored row's edit time, -1 none; no row: no result
    MoxStmt reactionsLive;           // (message, monotonic ms): a live reaction event changed them
    MoxStmt reactionsLiveSince;      // (message, ms): whether a live reaction event changed them since
    MoxStmt embedsLive;              // (message, monotonic ms): a live update changed them
    MoxStmt embedsLiveSince;         // (message, ms): whether a live update changed them since
    MoxStmt writtenLive;             // (message, monotonic ms): written by anything but a history page
    MoxStmt emoji;                   // (id, name, managed, require_colons, animated)
    MoxStmt emojiRole;               // (emoji, role)
    MoxStmt emojiGuild;              // (emoji, guild)
    // SQLite compiles one statement per text: the four deletes of a guild's
    // emoji are prepared apart and run in this order.
    MoxStmt clearGuildEmojiParts[4];   // (guild)
    MoxStmt placeholderUser;           // (id)
    MoxStmt clearMessageEmbedParts[2]; // (message): image embeds, rich embeds
    MoxStmt readStateWithMentions;     // (user, channel, last message, mention count)
    MoxStmt readStateKeepMentions;     // (user, channel, last message)
    MoxStmt channelKind;               // (id, DisChannelType)
    MoxStmt statusNoGame;              // (status, user)
    MoxStmt statusWithGame;            // (status, game name, game url, user)
    MoxStmt voiceState;                // (session, user, channel, guild, deaf, mute, self_deaf, self_mute)
    MoxStmt removeVoiceState;          // (session)
    MoxStmt userExists;                // (id)
    MoxStmt newUser;                   // (id, name, discrim, avatar, bot)
    MoxStmt memberOfChannelGuild;      // (user, channel)
    MoxStmt raisePrivateLastMessage;   // (last id, channel)
    MoxStmt raiseGuildLastMessage;     // (last id, channel)
    MoxStmt reaction;                  // (message, user, emoji id, emoji name)
    MoxStmt addReactionCount;          // (message, emoji id, emoji name, added count)
    MoxStmt clearReactions;            // (message)
    MoxStmt clearReactionCounts;       // (message)
    MoxStmt pin;                       // (channel, message)
    MoxStmt unpin;                     // (channel, message)
    MoxStmt deletedUnstored;           // (message, channel): deleted before any write stored it
    MoxStmt rememberDeleted;           // (message, channel): told, so it sticks
    MoxStmt rememberInferred;          // (message, channel, asked ms): a page's silence told it
    MoxStmt healInferred;              // (message, channel, asked ms): an inferred delete a later page undoes
    MoxStmt markDeleted;               // (message, channel)

    sqlite3* db = nullptr;

    DisDbPrepared() = default;
    DisDbPrepared(const DisDbPrepared&) = delete;
    DisDbPrepared& operator=(const DisDbPrepared&) = delete;
    // Members go in reverse order of declaration, as C++ destroys them.
    ~DisDbPrepared() = default;

    void ensureUserExists(FlakeId id);
    void setChannelType(FlakeId channel, DisChannelType type);
    void setUserStatus(FlakeId user, DisUserStatusCode status);
    // Empty game texts are stored as NULL.
    void setUserStatusWithGame(FlakeId user, DisUserStatusCode status, Dread::VString gameName, Dread::VString gameUrl);
    // Creates the user, or rewrites it when name, discriminator or avatar differ.
    void createOrUpdateUser(FlakeId id, Dread::VString name, Dread::VString discrim, Dread::VString avatar, bool bot);
    void createOrUpdateUser(const Dread::Ctx* ctx, Dread::VMap user);
    // Never changes an existing row.
    void createUserIfNotExists(FlakeId id, Dread::VString name, Dread::VString discrim, Dread::VString avatar,
        bool bot);
    void createUserIfNotExists(const Dread::Ctx* ctx, Dread::VMap user);
    // Only for guild text channels; nothing for other channels.
    void setUserAsGuildMemberInChannel(FlakeId user, FlakeId channel);
    // Raises the channel's last message id, in whichever channel table holds
    // it; never lowers it.
    void maxSetChannelLastMessageId(FlakeId channel, FlakeId message);
    void clearEmojiReactions(FlakeId message);
    // All custom emoji of the guild, open and role-restricted, with their
    // emoji_guild and emoji_role rows.
    void clearGuildEmoji(FlakeId guild);
    // Image and rich embeds of the message.
    void clearMessageEmbeds(FlakeId message);
};

// Prepares every statement on `db` and records the connection; a statement
// that fails to prepare ends the program.
void initializeDbPrepStmts(DisDbPrepared* prep, sqlite3* db);

// Binds a text, or NULL when it is empty.
void bindTextOrNull(MoxStmt& stmt, int index, Dread::VString text);
