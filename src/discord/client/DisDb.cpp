/*
 * Builds the client's SQLite store from nothing at a given path and hands back the open
 * connection. createFreshStore drives it: removeStoreFiles clears the old database and its side
 * files, the path is opened, and SchemaScript then creates the tables and indexes. The order
 * matters, because the script creates its tables unconditionally and would fail on a store that
 * already has them. Nothing is carried over from an earlier store at the same path, so whatever
 * the tables hold was written since the last createFreshStore call.
 */
#include "discord/client/DisDb.h"

#include "core/MoxSql.h"

#include <QtCore/QFile>
#include <sqlite3.h>

namespace DisDb {

const char SchemaScript[] = R"SQL(
PRAGMA synchronous=OFF;
PRAGMA journal_mode=WAL;
PRAGMA encoding="UTF-8";

-- One transaction: each statement on its own would be a commit of its own.
begin;

create table guild (
    id integer primary key,
    name text,
    icon text,
    owner_id int not null,
    afk_channel_id int
);

create table guild_channel (
    id integer primary key,
    guild_id int not null,
    parent_id int not null,
    position int not null,
    nsfw bool default 0,
    deleted bool default 0,
    name text,
    topic text,
    rate_limit_per_user int not null,
    last_message_id int
);
create index guild_channel_guild_id_parent_id_position_idx on guild_channel (guild_id, parent_id, position);

create table guild_voice_channel (
    id integer primary key,
    guild_id int not null,
    parent_id int not null,
    position int not null,
    deleted bool default 0,
    bitrate int not null,
    user_limit int not null,
    name text not null
);
create index guild_voice_channel_guild_id_parent_id_position_idx on guild_voice_channel (guild_id, parent_id, position);

create table guild_channel_category (
    id integer primary key,
    guild_id int not null,
    parent_id int not null,
    position int not null,
    deleted bool default 0,
    name text not null
);
create index guild_channel_category_guild_id_parent_id_position_idx on guild_channel_category (guild_id, parent_id, position);

create table guild_channel_permission (
    channel_id int not null,
    target_id int not null,
    allow int not null,
    deny int not null,
    type int not null,
    primary key (channel_id, target_id)
);

create table guild_member (
    guild_id int not null,
    user_id int not null,
    nick text,
    joined_at text,
    deaf bool,
    mute bool,
    primary key (guild_id, user_id)
);
create index guild_member_user_id_idx on guild_member (user_id);

create table role (
    id integer primary key,
    guild_id int not null,
    name text,
    color int,
    hoist bool,
    position int not null,
    permissions int,
    managed bool,
    mentionable bool
);
create index role_guild_id_position_idx on role (guild_id, position);

create table guild_member_role (
    user_id int not null,
    role_id int not null,
    primary key (user_id, role_id)
);
create index guild_member_role_role_id_user_id_idx on guild_member_role (role_id, user_id);

create table guild_ban (
    guild_id int not null,
    user_id int not null,
    reason text,
    primary key (guild_id, user_id)
);

create table user (
    id integer primary key,
    name text,
    discrim text,
    avatar text,
    bot bool,
    premium bool default 0,
    email text,
    status int default 1,
    game_name text,
    game_url text
);
create index user_name_idx on user (name);

create table private_channel (
    id integer primary key,
    last_message_id int,
    owner_id int,
    name text,
    icon text
);

create table private_channel_participant (
    channel_id int not null,
    user_id int not null,
    primary key (channel_id, user_id)
);
create index private_channel_participant_user_id_channel_id_idx on private_channel_participant (user_id, channel_id);

create table any_channel (
    id integer primary key,
    type int not null
);

create table message (
    id integer primary key,
    channel_id int,
    author_id int,
    type int not null,
    edited int,
    deleted bool default 0,
    content text,
    -- The service's edited_timestamp in ms since the epoch (0: not readable);
    -- null: never edited as far as the store knows. An older copy of the
    -- message never replaces a newer edit.
    edited_at int,
    -- When the latest channel history page that listed the message was asked
    -- (monotonic ms; -1 none): a page asked before it does not judge it.
    paged_ms int not null default -1
);
create index message_author_id_idx on message (author_id);
create index message_channel_id_id_idx on message (channel_id, id);
-- The rows not deleted: a history page's judging walk and the rows that
-- contradict an empty page seek here, so their cost does not grow with the
-- rows deleted above, below or inside the span they look at.
create index message_undeleted_channel_id_id_idx on message (channel_id, id) where deleted = 0;

-- Every message deleted while this store lives, stored or not, kept across
-- wipes: message ids are never reused, so a later write of one is a stale
-- copy and the delete sticks (see updateWithChannelMessage). inferred_ms
-- null: the gateway told it. Else a history page's silence told it, and
-- this is when that page was asked (monotonic ms): a channel page asked
-- after it that lists the message puts it back.
create table deleted_message (
    id int not null,
    channel_id int not null,
    inferred_ms int,
    primary key (id, channel_id)
);
-- The deletes a page inferred, which a page listing the row heals: read
-- over a page's span without passing the told ones.
create index deleted_message_inferred_channel_id_id_idx on deleted_message (channel_id, id)
    where inferred_ms is not null;

-- The id intervals of a channel whose messages are all stored. lo = 0: the
-- channel's beginning is reached. newest_page: a newest page joined it.
create table history_stretch (
    id integer primary key,
    channel_id int not null,
    lo int not null,
    hi int not null,
    newest_page bool not null default 0
);
create index history_stretch_channel_idx on history_stretch (channel_id, hi);

-- The accounts whose sessions deliver every new message of the stretch's
-- channel since it was written; none: the stretch is closed.
create table history_stretch_live (
    stretch_id int not null,
    channel_id int not null,
    user_id int not null,
    primary key (stretch_id, user_id)
);
create index history_stretch_live_user_idx on history_stretch_live (user_id, channel_id);

-- A channel's beginning claimed on an empty answer: floor is the lowest id
-- the claim saw (the oldest row the pages above it listed, the bound of the
-- empty page). A row of the channel stored below it, not told deleted,
-- withdraws the claim (DisStretch::withdrawBeginningBelow).
create table history_beginning (
    channel_id integer primary key,
    floor int not null
);

-- When a live reaction event last changed the message's reactions (the
-- process's monotonic ms): a page asked before then keeps them.
create table message_reaction_live (
    message_id integer primary key,
    changed_ms int not null
);

-- When a live update last changed the message's embeds (monotonic ms): a
-- page asked before then keeps them.
create table message_embed_live (
    message_id integer primary key,
    changed_ms int not null
);

-- When anything but a channel history page last wrote the message (a live
-- event, the own echo, a pins or mentions reply; monotonic ms): a history
-- page asked before then, or soon after, may not have seen it yet.
create table message_written_live (
    message_id integer primary key,
    written_ms int not null
);

-- One row: moves on every wipe of the store, in the wipe's transaction, so a
-- history page asked before a wipe is told apart from one asked after it.
create table store_generation (
    n int not null
);
insert into store_generation (n) values (0);

create table message_image_embed (
    message_id int,
    url text,
    thumbnail text,
    width int,
    height int
);
create index message_image_embed_message_id_idx on message_image_embed (message_id);

create table message_rich_embed (
    message_id int,
    content text
);
create index message_rich_embed_message_id_idx on message_rich_embed (message_id);

create table message_image_attachment (
    message_id int,
    url text,
    thumbnail text,
    width int,
    height int,
    filesize int
);
create index message_image_attachment_message_id_idx on message_image_attachment (message_id);

create table message_file_attachment (
    message_id int,
    filename text,
    url text,
    proxy_url text,
    filesize int
);
create index message_file_attachment_message_id_idx on message_file_attachment (message_id);

create table channel_pinned_message (
    channel_id int not null,
    message_id int not null,
    primary key (channel_id, message_id)
);

create table message_emoji_reaction (
    message_id int not null,
    user_id int not null,
    emoji_id int not null,
    emoji_name text,
    primary key (message_id, emoji_id, emoji_name, user_id)
);

create table message_emoji_reaction_count (
    message_id int not null,
    count int not null,
    emoji_id int not null,
    emoji_name text,
    primary key (message_id, emoji_id, emoji_name)
);

create table emoji (
    id integer primary key,
    name text,
    managed bool,
    require_colons bool,
    animated bool
);

create table emoji_role (
    emoji_id int not null,
    role_id int not null,
    primary key (emoji_id, role_id)
);

create table emoji_guild (
    emoji_id int not null,
    guild_id int not null,
    primary key (emoji_id, guild_id)
);

create table voice_state (
    session_id text primary key,
    user_id int not null,
    channel_id int not null,
    guild_id int,
    deaf bool not null,
    mute bool not null,
    self_deaf bool not null,
    self_mute bool not null
);
create index voice_state_channel_id_user_id_idx on voice_state (channel_id, user_id);
create index voice_state_user_id_channel_id_idx on voice_state (user_id, channel_id);

create table private_call (
    channel_id int not null,
    message_id int not null,
    region text not null,
    ended_timestamp int,
    primary key (channel_id, message_id)
);

create table local_user (
    id integer primary key
);

create table user_guild_position (
    user_id int not null,
    guild_id int not null,
    position int not null,
    primary key (user_id, guild_id)
);

create table user_channel_read_state (
    user_id int not null,
    channel_id int not null,
    last_message_id int not null,
    mention_count int not null,
    primary key (user_id, channel_id)
);

create table user_private_deleted_channel (
    user_id int not null,
    channel_id int not null,
    primary key (user_id, channel_id)
);

create table user_guild_setting (
    user_id int not null,
    guild_id int not null,
    message_notifications int not null,
    mobile_push bool not null,
    muted bool not null,
    suppress_everyone bool not null,
    primary key (user_id, guild_id)
);

create table user_guild_setting_channel_override (
    user_id int not null,
    guild_id int not null,
    channel_id int not null,
    message_notifications int not null,
    muted bool not null,
    primary key (user_id, guild_id, channel_id)
);

create table user_relationship (
    own_user_id int not null,
    other_user_id int not null,
    type int not null,
    primary key (own_user_id, other_user_id)
);
commit;
)SQL";

// Deletes a database together with the files SQLite keeps beside it, whose names are the full
// database name plus a suffix: for "store.db" these are "store.db-wal", "store.db-shm" and
// "store.db-journal". A new suffix goes in the list below. Call it with no connection open on the
// path: on some platforms an open file cannot be removed, and on others the old connection would
// go on working on a file that no longer has a name.
void removeStoreFiles(const QString& path)
{
    // The result is ignored, since remove also returns false when there is no such file, as on a
    // first run. An old database that could not be removed shows up later, when the script's first
    // create table meets a guild table that is already there.
    QFile::remove(path);
    // A log left beside a removed file would be replayed into the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// Returns an open connection to a store that holds the schema and one data row, the 0 in
// store_generation. The caller owns the connection and has to close it, after finalizing the
// statements prepared on it. Calling this again for the same path discards everything stored
// there, so it belongs at the start of a store's life and is no way to reopen one. There is no
// error return: both failures go to MoxSql::exitWithGenericDbError.
sqlite3* createFreshStore(const QString& path)
{
    // Has to come before the open: once a connection exists, SQLite may already be using the old
    // file and its log.
    removeStoreFiles(path);
    sqlite3* db = nullptr;
    // SQLite takes file names as UTF-8, so a path with non-ASCII characters survives the
    // conversion. The temporary byte array lives until the end of this statement, which keeps the
    // pointer valid for the call but no longer.
    int rc = MoxSql::openDb(path.toUtf8().constData(), &db);
    // The code below uses db without a further check, so it counts on this call not returning.
    if (rc != SQLITE_OK)
        MoxSql::exitWithGenericDbError(rc);
    rc = sqlite3_exec(db, SchemaScript, nullptr, nullptr, nullptr);
    // A typing slip in the script surfaces here at run time, not when compiling, because the SQL
    // is only a string to the compiler. The code says what kind of error it was, but not which
    // statement caused it.
    if (rc != SQLITE_OK)
        MoxSql::exitWithGenericDbError(rc);
    // The script has committed by now, so the connection is outside any transaction and the caller
    // can begin its own.
    return db;
}

} // namespace DisDb
