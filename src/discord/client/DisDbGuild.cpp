/*
 * Writes decoded guild objects into the store through the prepared statements of DisDbPrepared.
 * updateWithGuildJson stores the guild's own row and then hands each nested list to the writer of
 * that part; the writers for members, roles, channels and emoji also serve events that carry just
 * one such part. The statements are shared between calls, so each use must bind, step and reset
 * before the next begins. A caller that needs several parts to become visible together has to hold
 * the transaction itself.
 */
#include "discord/client/DisDbGuild.h"

#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisSessionVoice.h"

#include <sqlite3.h>

using Dread::findOr;

namespace {

// A return inside fn ends only that entry, so the callbacks below use it the way a loop uses
// continue. Entries that do not decode as a map are skipped without stopping the walk.
template <typename F>
void forEachMap(const Dread::Ctx* ctx, Dread::VList list, F&& fn)
{
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap m;
        if (Dread::as(Dread::listItem(ctx, list, i), &m))
            fn(m);
    }
}

// Lets callers loop without a presence check: a missing list behaves like one with no entries.
Dread::VList listOrEmpty(const Dread::Ctx* ctx, Dread::VMap map, const char* key)
{
    return findOr(ctx, map, key, Dread::VList());
}

// Without a user id nothing is stored. The status text is judged by its length, so "dnd" (3 bytes)
// is stored as DoNotDisturb and "offline" (7 bytes) as Offline, while a presence with no status
// text is stored as Unknown.
void writePresence(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap presence)
{
    Dread::VMap user;
    FlakeId userId;
    if (!Dread::find(ctx, presence, "user", &user) || !Dread::find(ctx, user, "id", &userId))
        return;
    Dread::VString statusText;
    const DisUserStatusCode status = Dread::find(ctx, presence, "status", &statusText)
        ? disStatusCodeFromLength(statusText.length)
        : DisUserStatusCode::Unknown;
    Dread::VMap game;
    // A game that is absent or not a map takes the plain setter. Inside a game map the name and
    // url may each be missing and are then passed as empty strings.
    if (Dread::find(ctx, presence, "game", &game)) {
        prep.setUserStatusWithGame(userId, status, findOr(ctx, game, "name", Dread::VString()),
            findOr(ctx, game, "url", Dread::VString()));
    } else {
        prep.setUserStatus(userId, status);
    }
}

// Binds null explicitly when the id is missing. A SQLite reset keeps earlier bindings, so skipping
// the bind on a shared statement could store the id of the row written before.
void bindOptionalId(MoxStmt& s, int index, const Dread::Ctx* ctx, Dread::VMap map, const char* key)
{
    FlakeId id;
    if (Dread::find(ctx, map, key, &id))
        s.bind(index, id);
    else
        s.bindNull(index);
}

// SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
// here is what makes the shared statement usable for the next row.
void runOnce(MoxStmt& s)
{
    s.step();
    s.reset();
}

// True when the statement wrote its row.
bool runWrite(DisDbPrepared& prep, MoxStmt& s)
{
    runOnce(s);
    return sqlite3_changes(prep.db) > 0;
}

// The old overwrites go first, so one that is no longer listed disappears. A channel with no list
// ends up with no overwrites.
void writeOverwrites(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap channel, FlakeId channelId)
{
    prep.clearChannelOverwrites.bind(1, channelId);
    runOnce(prep.clearChannelOverwrites);
    forEachMap(ctx, listOrEmpty(ctx, channel, "permission_overwrites"), [&](Dread::VMap ow) {
        int allow = 0;
        int deny = 0;
        FlakeId target;
        Dread::VString type;
        if (!Dread::find(ctx, ow, "allow", &allow) || !Dread::find(ctx, ow, "deny", &deny)
            || !Dread::find(ctx, ow, "id", &target) || !Dread::find(ctx, ow, "type", &type))
            return;
        // The length is compared before the bytes, so memcmp stays inside the string. Role
        // overwrites are stored as kind 0 and member overwrites as kind 1; an entry of another
        // type is skipped.
        int kind;
        if (type.length == 4 && memcmp(type.data, "role", 4) == 0)
            kind = 0;
        else if (type.length == 6 && memcmp(type.data, "member", 6) == 0)
            kind = 1;
        else
            return;
        MoxStmt& s = prep.overwrite;
        s.bind(1, channelId);
        s.bind(2, target);
        s.bind(3, allow);
        s.bind(4, deny);
        s.bind(5, kind);
        runOnce(s);
    });
}

} // namespace

void updateWithGuildJson(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap guild)
{
    FlakeId id;
    if (!Dread::find(ctx, guild, "id", &id))
        return;
    const Dread::VString name = findOr(ctx, guild, "name", Dread::VString());
    const Dread::VString icon = findOr(ctx, guild, "icon", Dread::VString());

    MoxStmt& s = prep.guildRow;
    s.bind(1, id);
    // Declared outside the branch so its bytes are still there when the statement runs. An
    // unavailable guild named "Foo" is stored as "Foo [Unavailable]", and one without a name as
    // "[Unavailable]".
    QByteArray unavailableName;
    if (findOr(ctx, guild, "unavailable", false)) {
        if (name.length > 0)
            unavailableName = QByteArray(name.data, name.length) + ' ';
        unavailableName += "[Unavailable]";
        s.bindUtf8(2, unavailableName.constData(), unavailableName.size());
    } else {
        Dread::bind(s, 2, name);
    }
    Dread::bind(s, 3, icon);
    s.bind(4, findOr(ctx, guild, "owner_id", FlakeId()));
    bindOptionalId(s, 5, ctx, guild, "afk_channel_id");
    runOnce(s);

    // Members are written before roles, so a member's assignments can name roles whose own rows
    // only follow a few lines later.
    forEachMap(ctx, listOrEmpty(ctx, guild, "members"),
        [&](Dread::VMap m) { updateWithGuildMember(prep, id, ctx, m); });
    forEachMap(ctx, listOrEmpty(ctx, guild, "presences"), [&](Dread::VMap p) { writePresence(prep, ctx, p); });
    forEachMap(ctx, listOrEmpty(ctx, guild, "voice_states"),
        [&](Dread::VMap v) { updateVoiceStateWithMap(prep, ctx, v, id); });
    forEachMap(ctx, listOrEmpty(ctx, guild, "roles"), [&](Dread::VMap r) { updateWithGuildRole(prep, id, ctx, r); });
    forEachMap(ctx, listOrEmpty(ctx, guild, "channels"),
        [&](Dread::VMap c) { updateAddGuildChannelJson(prep, ctx, c, id); });
    updateWithGuildEmojis(prep, ctx, listOrEmpty(ctx, guild, "emojis"), id);
}

// Role assignments are only added here, never taken away. A caller handling a changed role list
// must clear the member's old assignments first, as guildMemberUpdate does.
void updateWithGuildMember(DisDbPrepared& prep, FlakeId guild, const Dread::Ctx* ctx, Dread::VMap member)
{
    Dread::VMap user;
    FlakeId userId;
    if (!Dread::find(ctx, member, "user", &user) || !Dread::find(ctx, user, "id", &userId))
        return;

    MoxStmt& s = prep.guildMember;
    s.bind(1, guild);
    s.bind(2, userId);
    // No nickname is stored as null, which stays distinct from an empty text.
    Dread::VString nick;
    if (Dread::find(ctx, member, "nick", &nick))
        Dread::bind(s, 3, nick);
    else
        s.bindNull(3);
    runOnce(s);

    prep.createUserIfNotExists(userId, findOr(ctx, user, "username", Dread::VString()),
        findOr(ctx, user, "discriminator", Dread::VString()), findOr(ctx, user, "avatar", Dread::VString()),
        findOr(ctx, user, "bot", false));

    const Dread::VList roles = listOrEmpty(ctx, member, "roles");
    for (quint32 i = 0; i < roles.count; ++i) {
        FlakeId role;
        if (!Dread::as(Dread::listItem(ctx, roles, i), &role))
            continue;
        // The assignment holds just user and role; the guild is known through the role's own row.
        prep.memberRole.bind(1, userId);
        prep.memberRole.bind(2, role);
        runOnce(prep.memberRole);
    }
}

// Only the id is required. Other fields that are missing fall back to an empty name, 0 or false,
// so a partial role object stores those defaults.
void updateWithGuildRole(DisDbPrepared& prep, FlakeId guild, const Dread::Ctx* ctx, Dread::VMap role)
{
    FlakeId id;
    if (!Dread::find(ctx, role, "id", &id))
        return;
    MoxStmt& s = prep.role;
    s.bind(1, id);
    s.bind(2, guild);
    Dread::bind(s, 3, findOr(ctx, role, "name", Dread::VString()));
    s.bind(4, findOr(ctx, role, "color", 0));
    s.bind(5, findOr(ctx, role, "hoist", false));
    s.bind(6, findOr(ctx, role, "position", 0));
    // A mask beyond 32 bits does not read as an integer and is stored as 0.
    s.bind(7, findOr(ctx, role, "permissions", 0));
    s.bind(8, findOr(ctx, role, "managed", false));
    s.bind(9, findOr(ctx, role, "mentionable", false));
    runOnce(s);
}

// A false result does not mean that nothing was written: the overwrites, and for known types the
// kind, are already stored when a required field turns out to be missing.
bool updateAddGuildChannelJson(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VMap channel, FlakeId guild)
{
    int type = 0;
    FlakeId id;
    if (!Dread::find(ctx, channel, "type", &type) || !Dread::find(ctx, channel, "id", &id))
        return false;
    writeOverwrites(prep, ctx, channel, id);

    const FlakeId parent = findOr(ctx, channel, "parent_id", FlakeId());
    const int position = findOr(ctx, channel, "position", 0);
    Dread::VString name;
    const bool hasName = Dread::find(ctx, channel, "name", &name);
    // Types 0 and 5 share one kind and one statement. For example, type 5 with a name is stored as
    // GuildText, while type 5 without a name gets its kind and then returns false.
    switch (type) {
    case 0:
    case 5: {
        // The kind goes in before the required fields are checked.
        prep.setChannelType(id, DisChannelType::GuildText);
        if (!hasName)
            return false;
        MoxStmt& s = prep.guildTextChannel;
        s.bind(1, id);
        s.bind(2, guild);
        s.bind(3, parent);
        s.bind(4, position);
        Dread::bind(s, 5, name);
        Dread::bind(s, 6, findOr(ctx, channel, "topic", Dread::VString()));
        s.bind(7, findOr(ctx, channel, "nsfw", false));
        s.bind(8, findOr(ctx, channel, "rate_limit_per_user", 0));
        bindOptionalId(s, 9, ctx, channel, "last_message_id");
        return runWrite(prep, s);
    }
    case 2: {
        prep.setChannelType(id, DisChannelType::GuildVoice);
        // A voice channel needs a bitrate as well as a name; a missing user_limit is stored as 0.
        int bitrate = 0;
        if (!Dread::find(ctx, channel, "bitrate", &bitrate) || !hasName)
            return false;
        MoxStmt& s = prep.guildVoiceChannel;
        s.bind(1, id);
        s.bind(2, guild);
        s.bind(3, parent);
        s.bind(4, position);
        s.bind(5, bitrate);
        s.bind(6, findOr(ctx, channel, "user_limit", 0));
        Dread::bind(s, 7, name);
        return runWrite(prep, s);
    }
    case 4: {
        prep.setChannelType(id, DisChannelType::GuildCategory);
        if (!hasName)
            return false;
        MoxStmt& s = prep.guildCategory;
        s.bind(1, id);
        s.bind(2, guild);
        s.bind(3, parent);
        s.bind(4, position);
        Dread::bind(s, 5, name);
        return runWrite(prep, s);
    }
    default:
        return false;
    }
}

// Clearing comes first, so an emoji absent from the list, or listed without one of its required
// fields, is gone afterwards. Callers must therefore pass the full list, not a difference.
void updateWithGuildEmojis(DisDbPrepared& prep, const Dread::Ctx* ctx, Dread::VList emojis, FlakeId guild)
{
    prep.clearGuildEmoji(guild);
    forEachMap(ctx, emojis, [&](Dread::VMap e) {
        FlakeId id;
        Dread::VString name;
        bool managed = false;
        bool requireColons = false;
        if (!Dread::find(ctx, e, "id", &id) || !Dread::find(ctx, e, "name", &name)
            || !Dread::find(ctx, e, "managed", &managed) || !Dread::find(ctx, e, "require_colons", &requireColons))
            return;
        MoxStmt& s = prep.emoji;
        s.bind(1, id);
        Dread::bind(s, 2, name);
        s.bind(3, managed);
        s.bind(4, requireColons);
        s.bind(5, findOr(ctx, e, "animated", false));
        runOnce(s);

        const Dread::VList roles = listOrEmpty(ctx, e, "roles");
        // An emoji without roles is tied to the guild directly, otherwise to each listed role
        // instead. With roles A and B it gets two role rows and no guild row.
        if (roles.count == 0) {
            prep.emojiGuild.bind(1, id);
            prep.emojiGuild.bind(2, guild);
            runOnce(prep.emojiGuild);
            return;
        }
        for (quint32 i = 0; i < roles.count; ++i) {
            FlakeId role;
            if (!Dread::as(Dread::listItem(ctx, roles, i), &role))
                continue;
            prep.emojiRole.bind(1, id);
            prep.emojiRole.bind(2, role);
            runOnce(prep.emojiRole);
        }
    });
}
