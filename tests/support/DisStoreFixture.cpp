/*
 * Writes test rows straight into a Discord store through a connection of its own, either to a
 * fresh temporary store or to one that exists already. The row writers hand their values to run(),
 * which prepares, binds and steps one statement and ends the process on failure. A temporary
 * trigger set up in open() rewrites a channel's history stretch after each message insert, until
 * keepStretches() leaves that channel to the explicit stretch calls. DisChangeBuilder assembles
 * the change sets that tell a client about such writes.
 */
#include "support/DisStoreFixture.h"

#include "core/MoxSql.h"

#include <optional>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

namespace {
void bindOne(sqlite3_stmt* st, int i, FlakeId id)
{
    // SQLite integers are signed, so ids from 2^63 up would turn negative and sort first. An empty
    // id is bound as a number, not as null; a column that needs null takes the optional overload.
    sqlite3_bind_int64(st, i, sqlite3_int64(id.value()));
}
// A null string is stored as null.
void bindOne(sqlite3_stmt* st, int i, const QString& s)
{
    // Tests for null, not for empty: an empty string that is not null is stored as empty text.
    if (s.isNull()) {
        sqlite3_bind_null(st, i);
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which it needs because utf8 is gone before the
    // statement is stepped.
    sqlite3_bind_text(st, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}
void bindOne(sqlite3_stmt* st, int i, const QByteArray& text)
{
    sqlite3_bind_text(st, i, text.constData(), text.size(), SQLITE_TRANSIENT);
}
void bindOne(sqlite3_stmt* st, int i, int v)
{
    sqlite3_bind_int(st, i, v);
}
void bindOne(sqlite3_stmt* st, int i, bool v)
{
    sqlite3_bind_int(st, i, v);
}
void bindOne(sqlite3_stmt* st, int i, qint64 v)
{
    sqlite3_bind_int64(st, i, v);
}
// Bound as 64 bits so that values above 2147483647 stay positive: 0xFFFFFFFF is stored as
// 4294967295, not -1.
void bindOne(sqlite3_stmt* st, int i, quint32 v)
{
    sqlite3_bind_int64(st, i, v);
}
void bindOne(sqlite3_stmt* st, int i, std::optional<qint64> v)
{
    if (v)
        sqlite3_bind_int64(st, i, *v);
    else
        sqlite3_bind_null(st, i);
}
}

DisStoreFixture::DisStoreFixture(const QString& storePath)
{
    open(storePath);
}

DisStoreFixture::DisStoreFixture() : m_dir(std::make_unique<QTemporaryDir>())
{
    const QString path = m_dir->filePath(QString::fromLatin1(DisDb::FileName));
    // Has to come before open(), which does not create a missing file. The handle returned here is
    // kept until the destructor. The directory outlives both connections, since m_dir is destroyed
    // after the destructor's body.
    m_client = DisDb::createFreshStore(path);
    open(path);
}

DisStoreFixture::~DisStoreFixture()
{
    // The code under test may still hold statements of its connection.
    sqlite3_close_v2(m_db);
    // With statements still alive, close_v2 puts off the real close until the last one is
    // finalized, where sqlite3_close would refuse with SQLITE_BUSY.
    sqlite3_close_v2(m_client);
}

void DisStoreFixture::open(const QString& storePath)
{
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of yielding an empty database
    // without tables.
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("DisStoreFixture: cannot open %s", qPrintable(storePath));
    // Other connections may hold a lock on the same file. Waiting for it keeps a short overlap
    // from becoming a fatal error in run().
    sqlite3_busy_timeout(m_db, MoxSql::BusyTimeoutMs);
    // Rows seeded here stand for a channel's whole history: one stretch from
    // its oldest to its newest, joined by a newest page. Only this
    // connection's writes fire it, and not for a channel whose stretches
    // are kept as the worker keeps them. The ends are read apart: min and
    // max in one select would walk every row of the channel on each insert.
    exec("create temp table fixture_kept (channel_id integer primary key)");
    // With messages 10 and 30 stored, inserting 20 leaves the single stretch 10 to 30. Each insert
    // also wipes stretches added by hand, so keepStretches() must come before addStretch() if
    // messages follow. Messages marked deleted count towards the ends as well.
    exec("create temp trigger fixture_history_whole after insert on message "
         "when new.channel_id not in (select channel_id from fixture_kept) begin "
         "delete from history_stretch where channel_id = new.channel_id; "
         "insert into history_stretch (channel_id, lo, hi, newest_page) "
         "select new.channel_id, (select min(id) from message where channel_id = new.channel_id), "
         "(select max(id) from message where channel_id = new.channel_id), 1; end");
}

// For SQL the fixture cannot do without. The error text is not freed because qFatal does not
// return.
void DisStoreFixture::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("DisStoreFixture: %s: %s", sql, error);
}

// For SQL whose failure the caller wants to handle. If the text holds several statements, those
// before the failing one have already run and are not undone here.
bool DisStoreFixture::tryExec(const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        qWarning("%s: %s", qPrintable(sql), error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Arguments must match the placeholders in number and order, because a placeholder left unbound is
// null and raises no error. Each argument type picks its bindOne overload. Only the first
// statement in the text is run.
template <typename... Args>
void DisStoreFixture::run(const char* sql, const Args&... args)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
        qFatal("DisStoreFixture: %s: %s", sql, sqlite3_errmsg(m_db));
    // The comma fold runs left to right, so the arguments get the indexes 1, 2, 3 and so on, as
    // SQLite counts placeholders.
    int i = 0;
    (bindOne(st, ++i, args), ...);
    // One step carries out a whole insert, replace or delete. A returned row is accepted too, and
    // further rows are not read.
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        qFatal("DisStoreFixture: %s: %s", sql, sqlite3_errmsg(m_db));
    sqlite3_finalize(st);
}

FlakeId DisStoreFixture::idAt(const QDateTime& time, quint32 sequence)
{
    // The time must not lie before Discord's epoch, or the unsigned subtraction wraps round.
    const quint64 ms = quint64(time.toMSecsSinceEpoch()) - FlakeId::DiscordEpochMs;
    // The milliseconds sit above 22 low bits, of which only the lowest 12 are used. One second
    // after the epoch with sequence 5 gives 1000 * 4194304 + 5 = 4194304005. A sequence of 4096
    // wraps to 0 and repeats an id.
    return FlakeId((ms << 22) | (sequence & 0xFFFu));
}

void DisStoreFixture::addUser(FlakeId id, const QString& name, const QString& discrim, const QString& avatar,
    DisUserStatusCode status, bool bot)
{
    // Replace drops the old row with the same key and inserts a new one. Renaming a user this way
    // therefore also resets the avatar, bot flag and status to this call's arguments.
    run("replace into user (id, name, discrim, avatar, bot, status) values (?, ?, ?, ?, ?, ?)", id, name, discrim,
        avatar, bot, int(status));
}

void DisStoreFixture::addGuild(FlakeId id, const QString& name, const QString& icon, FlakeId owner)
{
    run("replace into guild (id, name, icon, owner_id) values (?, ?, ?, ?)", id, name, icon, owner);
}

void DisStoreFixture::addRole(FlakeId guild, FlakeId role, const QString& name, quint32 rgb, int position,
    qint64 permissions)
{
    run("replace into role (id, guild_id, name, color, hoist, position, permissions, managed, mentionable) "
        "values (?, ?, ?, ?, 0, ?, ?, 0, 0)",
        role, guild, name, rgb, position, permissions);
}

void DisStoreFixture::addMember(FlakeId guild, FlakeId user, const QString& nick, const QVector<FlakeId>& roles)
{
    run("replace into guild_member (guild_id, user_id, nick) values (?, ?, ?)", guild, user, nick);
    // Role rows are only added: calling again with a shorter list does not take earlier roles
    // away. The row names no guild, so the role id alone ties it to one.
    for (FlakeId role : roles) {
        run("replace into guild_member_role (user_id, role_id) values (?, ?)", user, role);
    }
}

void DisStoreFixture::addGuildTextChannel(FlakeId guild, FlakeId channel, const QString& name, int position,
    FlakeId parent, FlakeId lastMessage)
{
    run("replace into guild_channel (id, guild_id, parent_id, position, name, rate_limit_per_user, last_message_id) "
        "values (?, ?, ?, ?, ?, 0, ?)",
        channel, guild, parent, position, name, lastMessage);
    // A channel needs this second row, which records its kind by id: 1 for text, 2 for voice and 3
    // for a category.
    run("replace into any_channel (id, type) values (?, 1)", channel);
}

void DisStoreFixture::addGuildVoiceChannel(FlakeId guild, FlakeId channel, const QString& name, int position,
    FlakeId parent)
{
    run("replace into guild_voice_channel (id, guild_id, parent_id, position, bitrate, user_limit, name) "
        "values (?, ?, ?, ?, 64000, 0, ?)",
        channel, guild, parent, position, name);
    run("replace into any_channel (id, type) values (?, 2)", channel);
}

void DisStoreFixture::addGuildCategory(FlakeId guild, FlakeId channel, const QString& name, int position)
{
    // A category has no parent, and the empty id is stored as a number here, not as null.
    run("replace into guild_channel_category (id, guild_id, parent_id, position, name) values (?, ?, ?, ?, ?)", channel,
        guild, FlakeId(), position, name);
    run("replace into any_channel (id, type) values (?, 3)", channel);
}

void DisStoreFixture::addPrivateChannel(FlakeId channel, const QVector<FlakeId>& participants, bool group,
    const QString& name, FlakeId lastMessage)
{
    run("replace into private_channel (id, last_message_id, name) values (?, ?, ?)", channel, lastMessage, name);
    // Participants are only added, so a second call does not remove those of the first.
    for (FlakeId user : participants) {
        run("replace into private_channel_participant (channel_id, user_id) values (?, ?)", channel, user);
    }
    run("replace into any_channel (id, type) values (?, ?)", channel,
        group ? int(DisChannelType::PrivateGroup) : int(DisChannelType::PrivateOneToOne));
}

void DisStoreFixture::addMessage(FlakeId id, FlakeId channel, FlakeId author, const QString& content, int type,
    bool deleted, qint64 editedMs)
{
    // An editedMs of 0 means never edited and is stored as null. The insert fires the stretch
    // trigger unless the channel is kept.
    run("replace into message (id, channel_id, author_id, type, edited, deleted, content) values (?, ?, ?, ?, ?, ?, ?)",
        id, channel, author, type, editedMs ? std::optional<qint64>(editedMs) : std::nullopt, deleted, content);
}

QVector<FlakeId> DisStoreFixture::fillMessages(FlakeId channel, const QVector<FlakeId>& authors, int count,
    const QDateTime& first, qint64 stepMs)
{
    QVector<FlakeId> ids;
    ids.reserve(count);
    // One transaction spares a commit for each message. It must not be called inside a transaction
    // the test has opened, because "begin" does not nest.
    exec("begin");
    for (int i = 0; i < count; ++i) {
        // The id comes from the time alone, so stepMs must not be 0: messages in the same
        // millisecond would share an id and replace each other. With a step of 1000, message 3
        // lies three seconds after the first.
        const FlakeId id = idAt(first.addMSecs(stepMs * i));
        // Authors take turns: with two of them, message 2 is the first author's again. An empty
        // list makes user 1 the author of all.
        addMessage(id, channel, authors.isEmpty() ? FlakeId(1) : authors[i % authors.size()],
            QStringLiteral("Message %1").arg(i));
        ids.append(id);
    }
    exec("commit");
    return ids;
}

// A plain insert, as for the other embeds and the attachments: a further call never changes an
// earlier row.
void DisStoreFixture::addImageEmbed(FlakeId message, const QString& url, const QString& thumbnail, int width,
    int height)
{
    run("insert into message_image_embed (message_id, url, thumbnail, width, height) values (?, ?, ?, ?, ?)", message,
        url, thumbnail, width, height);
}

void DisStoreFixture::addRichEmbed(FlakeId message, const QByteArray& json)
{
    run("insert into message_rich_embed (message_id, content) values (?, ?)", message, json);
}

void DisStoreFixture::addImageAttachment(FlakeId message, const QString& url, const QString& thumbnail, int width,
    int height)
{
    run("insert into message_image_attachment (message_id, url, thumbnail, width, height) values (?, ?, ?, ?, ?)",
        message, url, thumbnail, width, height);
}

void DisStoreFixture::addFileAttachment(FlakeId message, const QString& filename, const QString& url, qint64 size)
{
    run("insert into message_file_attachment (message_id, filename, url, filesize) values (?, ?, ?, ?)", message,
        filename, url, size);
}

void DisStoreFixture::addReaction(FlakeId message, FlakeId user, FlakeId emojiId, const QString& emojiName)
{
    run("replace into message_emoji_reaction (message_id, user_id, emoji_id, emoji_name) values (?, ?, ?, ?)", message,
        user, emojiId, emojiName);
    // The count is taken afresh from the reaction rows rather than raised by one, so it stays
    // right when a reaction is replaced. It must follow the insert above to include it. The
    // numbered placeholders let three arguments serve six places. The name must not be null, as "=
    // null" matches no row and the count would be 0; an empty name works.
    run("replace into message_emoji_reaction_count (message_id, count, emoji_id, emoji_name) values (?1, "
        "(select count(*) from message_emoji_reaction where message_id = ?1 and emoji_id = ?2 and emoji_name = ?3), "
        "?2, ?3)",
        message, emojiId, emojiName);
}

void DisStoreFixture::setChannelMuted(FlakeId user, FlakeId guild, FlakeId channel, bool muted)
{
    // This replaces the whole override, so the notification setting goes back to 0 as well.
    run("replace into user_guild_setting_channel_override (user_id, guild_id, channel_id, message_notifications, "
        "muted) values (?, ?, ?, 0, ?)",
        user, guild, channel, muted);
}

void DisStoreFixture::addRelationship(FlakeId ownUser, FlakeId otherUser, int type)
{
    run("replace into user_relationship (own_user_id, other_user_id, type) values (?, ?, ?)", ownUser, otherUser, type);
}

void DisStoreFixture::addBan(FlakeId guild, FlakeId user, const QString& reason)
{
    run("replace into guild_ban (guild_id, user_id, reason) values (?, ?, ?)", guild, user, reason);
}

void DisStoreFixture::setVoiceState(FlakeId user, FlakeId channel, FlakeId guild, bool deaf, bool mute, bool selfDeaf,
    bool selfMute)
{
    // The session name depends on the user alone, so a later call for the same user reuses it, as
    // when moving to another channel.
    const QString session = QStringLiteral("s") + user.toString();
    // An empty guild id has to become null, for a call outside any guild; bound as a FlakeId it
    // would be stored as a number.
    run("replace into voice_state (session_id, user_id, channel_id, guild_id, deaf, mute, self_deaf, self_mute) "
        "values (?, ?, ?, ?, ?, ?, ?, ?)",
        session, user, channel, guild.isNull() ? std::optional<qint64>() : std::optional<qint64>(qint64(guild.value())),
        int(deaf), int(mute), int(selfDeaf), int(selfMute));
}

void DisStoreFixture::removeVoiceState(FlakeId user)
{
    run("delete from voice_state where user_id = ?", user);
}

void DisStoreFixture::addEmoji(FlakeId guild, FlakeId emoji, const QString& name, bool managed, bool animated,
    const QVector<FlakeId>& roles)
{
    run("replace into emoji (id, name, managed, require_colons, animated) values (?, ?, ?, 1, ?)", emoji, name, managed,
        animated);
    // An emoji gets either one guild row or its role rows, not both. A restricted emoji is thus
    // tied to its guild only through its roles.
    if (roles.isEmpty())
        run("replace into emoji_guild (emoji_id, guild_id) values (?, ?)", emoji, guild);
    for (FlakeId role : roles)
        run("replace into emoji_role (emoji_id, role_id) values (?, ?)", emoji, role);
}

// Call this before adding the channel's messages: a stretch the trigger has already written stays
// in place. Repeating the call changes nothing.
void DisStoreFixture::keepStretches(FlakeId channel)
{
    run("insert or ignore into temp.fixture_kept (channel_id) values (?)", channel);
}

void DisStoreFixture::addStretch(FlakeId channel, qint64 lo, qint64 hi, FlakeId liveUser, bool newestPage)
{
    // A savepoint: it may run inside a transaction the test opened.
    exec("savepoint fixture_stretch");
    DisStretch::add(m_db, channel, lo, hi, liveUser, newestPage);
    // Inside an open transaction the change waits for the outer commit; otherwise releasing the
    // savepoint commits it.
    exec("release fixture_stretch");
}

// The message and its effect on the stretches become visible to other connections together. The
// channel should be kept first, or the trigger rewrites its stretches before the arrival is
// recorded.
void DisStoreFixture::arrive(FlakeId id, FlakeId channel, FlakeId author, const QString& content, FlakeId account)
{
    exec("savepoint fixture_arrival");
    addMessage(id, channel, author, content);
    DisStretch::arrival(m_db, channel, id, account);
    exec("release fixture_arrival");
}

void DisStoreFixture::dropAccount(FlakeId account)
{
    DisStretch::dropAccount(m_db, account);
}

// Reads through the fixture's own connection, so it also sees what the test has written but not
// yet committed.
qint64 DisStoreFixture::holeBelow(FlakeId channel, qint64 point)
{
    return DisStretch::holeBelow(m_db, channel, point);
}

DisStretch::Stretch DisStoreFixture::newest(FlakeId channel)
{
    return DisStretch::newest(m_db, channel);
}

QVector<DisStretch::Stretch> DisStoreFixture::stretches(FlakeId channel)
{
    QVector<DisStretch::Stretch> out;
    MoxStmt q(m_db, "select lo, hi from history_stretch where channel_id = ? order by lo");
    q.bind(1, channel);
    while (q.step()) {
        // Only the two ends are filled in, so other fields of these stretches say nothing about
        // the stored row. They come in ascending order of lo.
        DisStretch::Stretch s;
        s.lo = q.colInt64(0);
        s.hi = q.colInt64(1);
        out.append(s);
    }
    return out;
}

DisChangeBuilder& DisChangeBuilder::add(DisChange::ChangeType type, FlakeId id0, FlakeId id1, FlakeId id2)
{
    // addChange may return no item; the ids are then dropped and the chain goes on.
    if (DisChange::Item* item = DisChange::addChange(&m_changes, type)) {
        item->id0 = id0;
        item->id1 = id1;
        item->id2 = id2;
    }
    return *this;
}

// Mentions go into a list of their own, and no change type is marked for them here.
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
    // Only sets the flag: items added before stay in the set, and more can follow.
    m_changes.typeMask |= DisChange::OverflowMask;
    return *this;
}
