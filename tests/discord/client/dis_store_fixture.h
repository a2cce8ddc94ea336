#pragma once

// A Discord store in a temporary directory with two connections: `gui` for
// the code under test and `writer` to change rows underneath it, the way a
// gateway worker does.

#include "core/MoxSql.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace DisStoreFixture {

// The tables the read side uses, as the store declares them.
inline const char* schema()
{
    return "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA encoding=\"UTF-8\";"
           "create table guild (id integer primary key, name text, icon text, owner_id int not null, "
           "  afk_channel_id int);"
           "create table guild_channel (id integer primary key, guild_id int not null, parent_id int not null, "
           "  position int not null, nsfw bool default 0, deleted bool default 0, name text, topic text, "
           "  rate_limit_per_user int not null, last_message_id int);"
           "create table guild_voice_channel (id integer primary key, guild_id int not null, parent_id int not null, "
           "  position int not null, deleted bool default 0, bitrate int not null, user_limit int not null, "
           "  name text not null);"
           "create table guild_channel_category (id integer primary key, guild_id int not null, "
           "  parent_id int not null, position int not null, deleted bool default 0, name text not null);"
           "create table guild_channel_permission (channel_id int not null, target_id int not null, "
           "  allow int not null, deny int not null, type int not null, primary key (channel_id, target_id));"
           "create table guild_member (guild_id int not null, user_id int not null, nick text, joined_at text, "
           "  deaf bool, mute bool, primary key (guild_id, user_id));"
           "create table role (id integer primary key, guild_id int not null, name text, color int, hoist bool, "
           "  position int not null, permissions int, managed bool, mentionable bool);"
           "create table guild_member_role (user_id int not null, role_id int not null, "
           "  primary key (user_id, role_id));"
           "create table user (id integer primary key, name text, discrim text, avatar text, bot bool, "
           "  premium bool default 0, email text, status int default 1, game_name text, game_url text);"
           "create table private_channel (id integer primary key, last_message_id int, owner_id int, name text, "
           "  icon text);"
           "create table private_channel_participant (channel_id int not null, user_id int not null, "
           "  primary key (channel_id, user_id));"
           "create table any_channel (id integer primary key, type int not null);"
           "create table message (id integer primary key, channel_id int, author_id int, type int not null, "
           "  edited int, deleted bool default 0, content text);"
           "create table channel_pinned_message (channel_id int not null, message_id int not null, "
           "  primary key (channel_id, message_id));"
           "create table emoji (id integer primary key, name text, managed bool, require_colons bool, animated bool);"
           "create table emoji_role (emoji_id int not null, role_id int not null, primary key (emoji_id, role_id));"
           "create table emoji_guild (emoji_id int not null, guild_id int not null, "
           "  primary key (emoji_id, guild_id));"
           "create table voice_state (session_id text primary key, user_id int not null, channel_id int not null, "
           "  guild_id int, deaf bool not null, mute bool not null, self_deaf bool not null, "
           "  self_mute bool not null);"
           "create table user_private_deleted_channel (user_id int not null, channel_id int not null, "
           "  primary key (user_id, channel_id));"
           "create table user_relationship (own_user_id int not null, other_user_id int not null, "
           "  type int not null, primary key (own_user_id, other_user_id));";
}

class Store {
public:
    Store()
    {
        const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("discord_client.moxdb")));
        sqlite3_open(path.constData(), &gui);
        char* err = nullptr;
        if (sqlite3_exec(gui, schema(), nullptr, nullptr, &err) != SQLITE_OK)
            qFatal("schema: %s", err);
        sqlite3_open(path.constData(), &writer);
        sqlite3_busy_timeout(gui, MoxSql::BusyTimeoutMs);
        sqlite3_busy_timeout(writer, MoxSql::BusyTimeoutMs);
    }
    ~Store()
    {
        sqlite3_close_v2(writer);
        sqlite3_close_v2(gui);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Runs SQL on the writer connection; a failure fails the test.
    bool exec(const QString& sql)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(writer, sql.toUtf8().constData(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            qWarning("%s: %s", qPrintable(sql), err);
            sqlite3_free(err);
            return false;
        }
        return true;
    }

    sqlite3* gui = nullptr;
    sqlite3* writer = nullptr;

private:
    QTemporaryDir m_dir;
};

} // namespace DisStoreFixture

#define STORE_EXEC(store, sql) QVERIFY((store).exec(sql))
