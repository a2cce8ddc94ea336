#include "support/DisStoreFixture.h"

#include "core/MoxSql.h"

#include <sqlite3.h>
#include <functional>

namespace {
void bindText(sqlite3_stmt* st, int i, const QString& s)
{
    if (s.isNull()) {
        sqlite3_bind_null(st, i);
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    sqlite3_bind_text(st, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}
void bindId(sqlite3_stmt* st, int i, FlakeId id)
{
    sqlite3_bind_int64(st, i, sqlite3_int64(id.value()));
}
}

DisStoreFixture::DisStoreFixture(const QString& storePath)
{
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("DisStoreFixture: cannot open %s", qPrintable(storePath));
    sqlite3_busy_timeout(m_db, MoxSql::BusyTimeoutMs);
}

DisStoreFixture::~DisStoreFixture()
{
    sqlite3_close(m_db);
}

void DisStoreFixture::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("DisStoreFixture: %s: %s", sql, error);
}

void DisStoreFixture::run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
        qFatal("DisStoreFixture: %s: %s", sql, sqlite3_errmsg(m_db));
    bind(st);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        qFatal("DisStoreFixture: %s: %s", sql, sqlite3_errmsg(m_db));
    sqlite3_finalize(st);
}

FlakeId DisStoreFixture::idAt(const QDateTime& time, quint32 sequence)
{
    const quint64 ms = quint64(time.toMSecsSinceEpoch()) - FlakeId::DiscordEpochMs;
    return FlakeId((ms << 22) | (sequence & 0xFFFu));
}

void DisStoreFixture::addUser(FlakeId id, const QString& name, const QString& discrim, const QString& avatar,
    DisUserStatusCode status, bool bot)
{
    run("replace into user (id, name, discrim, avatar, bot, status) values (?, ?, ?, ?, ?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, id);
        bindText(st, 2, name);
        bindText(st, 3, discrim);
        bindText(st, 4, avatar);
        sqlite3_bind_int(st, 5, bot);
        sqlite3_bind_int(st, 6, int(status));
    });
}

void DisStoreFixture::addGuild(FlakeId id, const QString& name, const QString& icon, FlakeId owner)
{
    run("replace into guild (id, name, icon, owner_id) values (?, ?, ?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, id);
        bindText(st, 2, name);
        bindText(st, 3, icon);
        bindId(st, 4, owner);
    });
}

void DisStoreFixture::addRole(FlakeId guild, FlakeId role, const QString& name, quint32 rgb, int position,
    qint64 permissions)
{
    run("replace into role (id, guild_id, name, color, hoist, position, permissions, managed, mentionable) "
        "values (?, ?, ?, ?, 0, ?, ?, 0, 0)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, role);
            bindId(st, 2, guild);
            bindText(st, 3, name);
            sqlite3_bind_int64(st, 4, rgb);
            sqlite3_bind_int(st, 5, position);
            sqlite3_bind_int64(st, 6, permissions);
        });
}

void DisStoreFixture::addMember(FlakeId guild, FlakeId user, const QString& nick, const QVector<FlakeId>& roles)
{
    run("replace into guild_member (guild_id, user_id, nick) values (?, ?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, guild);
        bindId(st, 2, user);
        bindText(st, 3, nick);
    });
    for (FlakeId role : roles) {
        run("replace into guild_member_role (user_id, role_id) values (?, ?)", [&](sqlite3_stmt* st) {
            bindId(st, 1, user);
            bindId(st, 2, role);
        });
    }
}

void DisStoreFixture::addGuildTextChannel(FlakeId guild, FlakeId channel, const QString& name, int position,
    FlakeId parent, FlakeId lastMessage)
{
    run("replace into guild_channel (id, guild_id, parent_id, position, name, rate_limit_per_user, last_message_id) "
        "values (?, ?, ?, ?, ?, 0, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, channel);
            bindId(st, 2, guild);
            bindId(st, 3, parent);
            sqlite3_bind_int(st, 4, position);
            bindText(st, 5, name);
            bindId(st, 6, lastMessage);
        });
    run("replace into any_channel (id, type) values (?, 1)", [&](sqlite3_stmt* st) { bindId(st, 1, channel); });
}

void DisStoreFixture::addGuildVoiceChannel(FlakeId guild, FlakeId channel, const QString& name, int position,
    FlakeId parent)
{
    run("replace into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) "
        "values (?, ?, ?, ?, 64000, 0, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, channel);
            bindId(st, 2, guild);
            bindId(st, 3, parent);
            sqlite3_bind_int(st, 4, position);
            bindText(st, 5, name);
        });
    run("replace into any_channel (id, type) values (?, 2)", [&](sqlite3_stmt* st) { bindId(st, 1, channel); });
}

void DisStoreFixture::addGuildCategory(FlakeId guild, FlakeId channel, const QString& name, int position)
{
    run("replace into guild_channel_category (id, guild_id, parent_id, position, name) values (?, ?, ?, ?, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, channel);
            bindId(st, 2, guild);
            bindId(st, 3, FlakeId());
            sqlite3_bind_int(st, 4, position);
            bindText(st, 5, name);
        });
    run("replace into any_channel (id, type) values (?, 3)", [&](sqlite3_stmt* st) { bindId(st, 1, channel); });
}

void DisStoreFixture::addPrivateChannel(FlakeId channel, const QVector<FlakeId>& participants, bool group,
    const QString& name, FlakeId lastMessage)
{
    run("replace into private_channel (id, last_message_id, name) values (?, ?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, channel);
        bindId(st, 2, lastMessage);
        bindText(st, 3, name);
    });
    for (FlakeId user : participants) {
        run("replace into private_channel_participant (channel_id, user_id) values (?, ?)", [&](sqlite3_stmt* st) {
            bindId(st, 1, channel);
            bindId(st, 2, user);
        });
    }
    run("replace into any_channel (id, type) values (?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, channel);
        sqlite3_bind_int(st, 2, group ? int(DisChannelType::PrivateGroup) : int(DisChannelType::PrivateOneToOne));
    });
}

void DisStoreFixture::addMessage(FlakeId id, FlakeId channel, FlakeId author, const QString& content, int type,
    bool deleted, qint64 editedMs)
{
    run("replace into message (id, channel_id, author_id, type, edited, deleted, content) values (?, ?, ?, ?, ?, ?, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, id);
            bindId(st, 2, channel);
            bindId(st, 3, author);
            sqlite3_bind_int(st, 4, type);
            if (editedMs)
                sqlite3_bind_int64(st, 5, editedMs);
            else
                sqlite3_bind_null(st, 5);
            sqlite3_bind_int(st, 6, deleted);
            bindText(st, 7, content);
        });
}

QVector<FlakeId> DisStoreFixture::fillMessages(FlakeId channel, const QVector<FlakeId>& authors, int count,
    const QDateTime& first, qint64 stepMs)
{
    QVector<FlakeId> ids;
    ids.reserve(count);
    exec("begin");
    for (int i = 0; i < count; ++i) {
        const FlakeId id = idAt(first.addMSecs(stepMs * i));
        addMessage(id, channel, authors.isEmpty() ? FlakeId(1) : authors[i % authors.size()],
            QStringLiteral("Message %1").arg(i));
        ids.append(id);
    }
    exec("commit");
    return ids;
}

void DisStoreFixture::addImageEmbed(FlakeId message, const QString& url, const QString& thumbnail, int width,
    int height)
{
    run("insert into message_image_embed (message_id, url, thumbnail, width, height) values (?, ?, ?, ?, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, message);
            bindText(st, 2, url);
            bindText(st, 3, thumbnail);
            sqlite3_bind_int(st, 4, width);
            sqlite3_bind_int(st, 5, height);
        });
}

void DisStoreFixture::addRichEmbed(FlakeId message, const QByteArray& json)
{
    run("insert into message_rich_embed (message_id, content) values (?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, message);
        sqlite3_bind_text(st, 2, json.constData(), json.size(), SQLITE_TRANSIENT);
    });
}

void DisStoreFixture::addImageAttachment(FlakeId message, const QString& url, const QString& thumbnail, int width,
    int height)
{
    run("insert into message_image_attachment (message_id, url, thumbnail, width, height) values (?, ?, ?, ?, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, message);
            bindText(st, 2, url);
            bindText(st, 3, thumbnail);
            sqlite3_bind_int(st, 4, width);
            sqlite3_bind_int(st, 5, height);
        });
}

void DisStoreFixture::addFileAttachment(FlakeId message, const QString& filename, const QString& url, qint64 size)
{
    run("insert into message_file_attachment (message_id, filename, url, filesize) values (?, ?, ?, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, message);
            bindText(st, 2, filename);
            bindText(st, 3, url);
            sqlite3_bind_int64(st, 4, size);
        });
}

void DisStoreFixture::addReaction(FlakeId message, FlakeId user, FlakeId emojiId, const QString& emojiName)
{
    run("replace into message_emoji_reaction (message_id, user_id, emoji_id, emoji_name) values (?, ?, ?, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, message);
            bindId(st, 2, user);
            bindId(st, 3, emojiId);
            bindText(st, 4, emojiName);
        });
    run("replace into message_emoji_reaction_count (message_id, count, emoji_id, emoji_name) values (?, "
        "(select count(*) from message_emoji_reaction where message_id = ?1 and emoji_id = ?3 and emoji_name = ?4), "
        "?3, ?4)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, message);
            bindId(st, 3, emojiId);
            bindText(st, 4, emojiName);
        });
}

void DisStoreFixture::setChannelMuted(FlakeId user, FlakeId guild, FlakeId channel, bool muted)
{
    run("replace into user_guild_setting_channel_override (user_id, guild_id, channel_id, message_notifications, "
        "muted) values (?, ?, ?, 0, ?)",
        [&](sqlite3_stmt* st) {
            bindId(st, 1, user);
            bindId(st, 2, guild);
            bindId(st, 3, channel);
            sqlite3_bind_int(st, 4, muted);
        });
}

void DisStoreFixture::addRelationship(FlakeId ownUser, FlakeId otherUser, int type)
{
    run("replace into user_relationship (own_user_id, other_user_id, type) values (?, ?, ?)", [&](sqlite3_stmt* st) {
        bindId(st, 1, ownUser);
        bindId(st, 2, otherUser);
        sqlite3_bind_int(st, 3, type);
    });
}

DisChangeBuilder& DisChangeBuilder::add(DisChange::ChangeType type, FlakeId id0, FlakeId id1, FlakeId id2)
{
    if (DisChange::Item* item = DisChange::addChange(&m_changes, type)) {
        item->id0 = id0;
        item->id1 = id1;
        item->id2 = id2;
    }
    return *this;
}

DisChangeBuilder& DisChangeBuilder::mention(FlakeId message, FlakeId user, quint32 kind)
{
    DisChange::MentionItem m;
    m.messageId = message.value();
    m.userId = user.value();
    m.kind = kind;
    m_changes.mentions.append(m);
    return *this;
}

DisChangeBuilder& DisChangeBuilder::overflow()
{
    m_changes.typeMask |= DisChange::OverflowMask;
    return *this;
}
