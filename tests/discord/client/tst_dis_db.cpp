/*
 * Checks the Discord client's SQLite store: its schema, its set of prepared statements, and what
 * the write methods built on them leave in the tables. The schema tests turn SQLite's own
 * catalogue into strings and compare them with a hand-written table. The behaviour tests follow
 * one pattern: open a temporary Store, seed rows with plain SQL, call a method on the prepared
 * set, then read the tables back through rows(), which joins columns with "|" and rows with ";"
 * and prints a null as NULL. The last test runs two worker threads, each with its own connection
 * and prepared set, against the same file while the main thread also commits.
 */
#include "DisDbTestUtil.h"

#include "support/TestMain.h"
#include <atomic>
#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <thread>

namespace tst_dis_db {
namespace {

using namespace DisDbTest;

namespace {

// Every table in script order: "column type notnull default pk" per column,
// then "index name(columns)" per named index.
const char* const kExpectedSchema[][2] = {
    {"guild",
        "id integer 0 NULL 1|name text 0 NULL 0|icon text 0 NULL 0|owner_id int 1 NULL 0|"
        "afk_channel_id int 0 NULL 0"},
    {"guild_channel",
        "id integer 0 NULL 1|guild_id int 1 NULL 0|parent_id int 1 NULL 0|position int 1 NULL 0|"
        "nsfw bool 0 0 0|deleted bool 0 0 0|name text 0 NULL 0|topic text 0 NULL 0|"
        "rate_limit_per_user int 1 NULL 0|last_message_id int 0 NULL 0|"
        "index guild_channel_guild_id_parent_id_position_idx(guild_id,parent_id,position)"},
    {"guild_voice_channel",
        "id integer 0 NULL 1|guild_id int 1 NULL 0|parent_id int 1 NULL 0|"
        "position int 1 NULL 0|deleted bool 0 0 0|bitrate int 1 NULL 0|"
        "user_limit int 1 NULL 0|name text 1 NULL 0|"
        "index guild_voice_channel_guild_id_parent_id_position_idx(guild_id,parent_id,position)"},
    {"guild_channel_category",
        "id integer 0 NULL 1|guild_id int 1 NULL 0|parent_id int 1 NULL 0|position int 1 NULL 0|"
        "deleted bool 0 0 0|name text 1 NULL 0|"
        "index guild_channel_category_guild_id_parent_id_position_idx(guild_id,parent_id,position)"},
    {"guild_channel_permission",
        "channel_id int 1 NULL 1|target_id int 1 NULL 2|allow int 1 NULL 0|"
        "deny int 1 NULL 0|type int 1 NULL 0"},
    {"guild_member",
        "guild_id int 1 NULL 1|user_id int 1 NULL 2|nick text 0 NULL 0|joined_at text 0 NULL 0|"
        "deaf bool 0 NULL 0|mute bool 0 NULL 0|index guild_member_user_id_idx(user_id)"},
    {"role",
        "id integer 0 NULL 1|guild_id int 1 NULL 0|name text 0 NULL 0|color int 0 NULL 0|"
        "hoist bool 0 NULL 0|position int 1 NULL 0|permissions int 0 NULL 0|managed bool 0 NULL 0|"
        "mentionable bool 0 NULL 0|index role_guild_id_position_idx(guild_id,position)"},
    {"guild_member_role",
        "user_id int 1 NULL 1|role_id int 1 NULL 2|"
        "index guild_member_role_role_id_user_id_idx(role_id,user_id)"},
    {"guild_ban", "guild_id int 1 NULL 1|user_id int 1 NULL 2|reason text 0 NULL 0"},
    {"user",
        "id integer 0 NULL 1|name text 0 NULL 0|discrim text 0 NULL 0|avatar text 0 NULL 0|"
        "bot bool 0 NULL 0|premium bool 0 0 0|email text 0 NULL 0|status int 0 1 0|"
        "game_name text 0 NULL 0|game_url text 0 NULL 0|index user_name_idx(name)"},
    {"private_channel",
        "id integer 0 NULL 1|last_message_id int 0 NULL 0|owner_id int 0 NULL 0|"
        "name text 0 NULL 0|icon text 0 NULL 0"},
    {"private_channel_participant",
        "channel_id int 1 NULL 1|user_id int 1 NULL 2|"
        "index private_channel_participant_user_id_channel_id_idx(user_id,channel_id)"},
    {"any_channel", "id integer 0 NULL 1|type int 1 NULL 0"},
    {"message",
        "id integer 0 NULL 1|channel_id int 0 NULL 0|author_id int 0 NULL 0|type int 1 NULL 0|"
        "edited int 0 NULL 0|deleted bool 0 0 0|content text 0 NULL 0|edited_at int 0 NULL 0|paged_ms int 1 -1 0|"
        "index message_author_id_idx(author_id)|index message_channel_id_id_idx(channel_id,id)|"
        "index message_undeleted_channel_id_id_idx(channel_id,id) where deleted = 0"},
    {"deleted_message",
        "id int 1 NULL 1|channel_id int 1 NULL 2|inferred_ms int 0 NULL 0|"
        "index deleted_message_inferred_channel_id_id_idx(channel_id,id) where inferred_ms is not null"},
    {"history_stretch",
        "id integer 0 NULL 1|channel_id int 1 NULL 0|lo int 1 NULL 0|hi int 1 NULL 0|newest_page bool 1 0 0|"
        "index history_stretch_channel_idx(channel_id,hi)"},
    {"history_stretch_live",
        "stretch_id int 1 NULL 1|channel_id int 1 NULL 0|user_id int 1 NULL 2|"
        "index history_stretch_live_user_idx(user_id,channel_id)"},
    {"history_beginning", "channel_id integer 0 NULL 1|floor int 1 NULL 0"},
    {"message_reaction_live", "message_id integer 0 NULL 1|changed_ms int 1 NULL 0"},
    {"message_embed_live", "message_id integer 0 NULL 1|changed_ms int 1 NULL 0"},
    {"message_written_live", "message_id integer 0 NULL 1|written_ms int 1 NULL 0"},
    {"store_generation", "n int 1 NULL 0"},
    {"message_image_embed",
        "message_id int 0 NULL 0|url text 0 NULL 0|thumbnail text 0 NULL 0|"
        "width int 0 NULL 0|height int 0 NULL 0|"
        "index message_image_embed_message_id_idx(message_id)"},
    {"message_rich_embed",
        "message_id int 0 NULL 0|content text 0 NULL 0|"
        "index message_rich_embed_message_id_idx(message_id)"},
    {"message_image_attachment",
        "message_id int 0 NULL 0|url text 0 NULL 0|thumbnail text 0 NULL 0|"
        "width int 0 NULL 0|height int 0 NULL 0|filesize int 0 NULL 0|"
        "index message_image_attachment_message_id_idx(message_id)"},
    {"message_file_attachment",
        "message_id int 0 NULL 0|filename text 0 NULL 0|url text 0 NULL 0|"
        "proxy_url text 0 NULL 0|filesize int 0 NULL 0|"
        "index message_file_attachment_message_id_idx(message_id)"},
    {"channel_pinned_message", "channel_id int 1 NULL 1|message_id int 1 NULL 2"},
    {"message_emoji_reaction",
        "message_id int 1 NULL 1|user_id int 1 NULL 4|emoji_id int 1 NULL 2|"
        "emoji_name text 0 NULL 3"},
    {"message_emoji_reaction_count",
        "message_id int 1 NULL 1|count int 1 NULL 0|emoji_id int 1 NULL 2|"
        "emoji_name text 0 NULL 3"},
    {"emoji",
        "id integer 0 NULL 1|name text 0 NULL 0|managed bool 0 NULL 0|require_colons bool 0 NULL 0|"
        "animated bool 0 NULL 0"},
    {"emoji_role", "emoji_id int 1 NULL 1|role_id int 1 NULL 2"},
    {"emoji_guild", "emoji_id int 1 NULL 1|guild_id int 1 NULL 2"},
    {"voice_state",
        "session_id text 0 NULL 1|user_id int 1 NULL 0|channel_id int 1 NULL 0|guild_id int 0 NULL 0|"
        "deaf bool 1 NULL 0|mute bool 1 NULL 0|self_deaf bool 1 NULL 0|self_mute bool 1 NULL 0|"
        "index voice_state_channel_id_user_id_idx(channel_id,user_id)|"
        "index voice_state_user_id_channel_id_idx(user_id,channel_id)"},
    {"private_call",
        "channel_id int 1 NULL 1|message_id int 1 NULL 2|region text 1 NULL 0|"
        "ended_timestamp int 0 NULL 0"},
    {"local_user", "id integer 0 NULL 1"},
    {"user_guild_position", "user_id int 1 NULL 1|guild_id int 1 NULL 2|position int 1 NULL 0"},
    {"user_channel_read_state",
        "user_id int 1 NULL 1|channel_id int 1 NULL 2|last_message_id int 1 NULL 0|"
        "mention_count int 1 NULL 0"},
    {"user_private_deleted_channel", "user_id int 1 NULL 1|channel_id int 1 NULL 2"},
    {"user_guild_setting",
        "user_id int 1 NULL 1|guild_id int 1 NULL 2|message_notifications int 1 NULL 0|"
        "mobile_push bool 1 NULL 0|muted bool 1 NULL 0|suppress_everyone bool 1 NULL 0"},
    {"user_guild_setting_channel_override",
        "user_id int 1 NULL 1|guild_id int 1 NULL 2|channel_id int 1 NULL 3|message_notifications int 1 NULL 0|"
        "muted bool 1 NULL 0"},
    {"user_relationship", "own_user_id int 1 NULL 1|other_user_id int 1 NULL 2|type int 1 NULL 0"},
};

// Builds the text that kExpectedSchema holds for one table: the columns in declaration order, then
// the named indexes in creation order, joined with "|". The comparison is on exact text, so a
// changed type, default, key position or index order shows up as a mismatch.
QString describeTable(sqlite3* db, const QString& table)
{
    QStringList parts;
    MoxStmt cols(db, QByteArray("pragma table_info(" + table.toUtf8() + ")").constData());
    while (cols.step()) {
        // Result columns 1 to 5 of table_info are name, type, not-null flag, default and primary
        // key position. The last is 0 outside the key and otherwise counts from 1 in key order,
        // not column order: message_emoji_reaction has user_id at 4 although it is declared
        // second, so its key is message_id, emoji_id, emoji_name, user_id. A column with no
        // default reads as null and is written out as NULL.
        parts << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(cols.colString(1), cols.colString(2).toLower(), cols.colString(3),
                         cols.colIsNotNull(4) ? cols.colString(4) : QStringLiteral("NULL"), cols.colString(5));
    }
    // SQLite stores no SQL text for the indexes it makes itself to back a primary key, so the null
    // test leaves just those created by a CREATE INDEX statement. Ordering by rowid keeps the
    // order of the script, which the expected strings follow.
    MoxStmt idx(db,
        "select name, sql from sqlite_master where type = 'index' and tbl_name = ? and sql is not null "
        "order by rowid");
    idx.bind(1, table);
    while (idx.step()) {
        const QString name = idx.colString(0);
        MoxStmt info(db, QByteArray("pragma index_info(" + name.toUtf8() + ")").constData());
        QStringList idxCols;
        while (info.step())
            idxCols << info.colString(2);
        // A partial index names the rows it holds.
        const QString sql = idx.colString(1);
        // The search is case-sensitive and needs a space on both sides, so the schema script has
        // to spell the word in lower case for the condition to be seen. The text is kept from the
        // leading space on, which gives for example "(channel_id,id) where deleted = 0".
        const int where = sql.indexOf(QLatin1String(" where "));
        parts << QStringLiteral("index %1(%2)%3")
                     .arg(name, idxCols.join(QLatin1Char(',')), where < 0 ? QString() : sql.mid(where));
    }
    return parts.join(QLatin1Char('|'));
}

// Counts the prepared statements in the set. The list is kept by hand: a statement added to
// DisDbPrepared goes unnoticed until it is added here and the expected total in
// preparesEveryStatement is raised.
int countStatements(const DisDbPrepared& p)
{
    // The two array members appear here by their first element only, so each adds one to the total
    // however many parts it has. The loops below look at the remaining parts.
    const MoxStmt* stmts[] = {&p.guildRow, &p.guildTextChannel, &p.guildVoiceChannel, &p.guildCategory, &p.guildMember,
        &p.memberRole, &p.clearMemberRolesInGuild, &p.removeMember, &p.ban, &p.unban, &p.role, &p.removeRole,
        &p.clearChannelOverwrites, &p.overwrite, &p.updateUserIfChanged, &p.messageRow, &p.emoji, &p.emojiRole,
        &p.emojiGuild, &p.clearGuildEmojiParts[0], &p.placeholderUser, &p.clearMessageEmbedParts[0],
        &p.readStateWithMentions, &p.readStateKeepMentions, &p.channelKind, &p.statusNoGame, &p.statusWithGame,
        &p.voiceState, &p.removeVoiceState, &p.userExists, &p.newUser, &p.memberOfChannelGuild,
        &p.raisePrivateLastMessage, &p.raiseGuildLastMessage, &p.reaction, &p.addReactionCount, &p.clearReactions,
        &p.clearReactionCounts, &p.pin, &p.unpin};
    int n = 0;
    for (const MoxStmt* s : stmts)
        n += s->isNull() ? 0 : 1;
    // A missing part adds 100 instead of taking one away. The list above has 40 entries, so
    // missing statements can never cancel this out, and the total is 40 only when nothing is null.
    // If just a later part were null, the result would be 140.
    for (const MoxStmt& s : p.clearGuildEmojiParts)
        n += s.isNull() ? 100 : 0;
    for (const MoxStmt& s : p.clearMessageEmbedParts)
        n += s.isNull() ? 100 : 0;
    return n;
}

// Read-then-write transactions in a loop through one connection's set, as a
// gateway worker runs them.
void hammer(const QString& path, quint64 base, int rounds, std::atomic<int>* done)
{
    // Each worker opens its own connection and prepares its own statements, because a prepared
    // statement belongs to the connection it was made on.
    sqlite3* db = nullptr;
    MoxSql::openDb(path.toUtf8().constData(), &db);
    {
        // The inner scope destroys the prepared set before closeDb runs. SQLite expects a
        // connection's statements to be finalized before the connection is closed.
        DisDbPrepared prep;
        initializeDbPrepStmts(&prep, db);
        for (int i = 0; i < rounds; ++i) {
            // Taking the write lock at the start matters because the calls below read before they
            // write. A deferred transaction would begin as a reader, and in WAL mode its later
            // write fails as busy if another connection has committed since the read.
            MoxSql::beginImmediateTransaction(db);
            // Each worker cycles through seven ids: base 1000 gives 1000 to 1006. The name below
            // differs in each round, so a user that comes round again has changed data to store;
            // user 1000 is "user0" in round 0 and "user7" in round 7.
            const FlakeId user(base + quint64(i % 7));
            const QByteArray name = "user" + QByteArray::number(i);
            prep.createOrUpdateUser(user, vs(name.constData()), vs("0001"), vs(""), false);
            // Both workers raise the same channel row, so they compete for one value as well as
            // for the file lock. The ids from base 5000 are above those from base 1000, whichever
            // thread runs last.
            prep.maxSetChannelLastMessageId(FlakeId(10), FlakeId(base + quint64(i)));
            prep.setUserStatus(user, DisUserStatusCode::Online);
            MoxSql::endTransaction(db);
        }
    }
    MoxSql::closeDb(db);
    // Reached only after the loop and the close, so the caller can tell that the worker ran to its
    // end.
    done->fetch_add(1);
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the one it is named after, which then runs once per row. Tests that need a seeded database
// build their own Store, so no rows carry over from one test or data row to the next.
class TestDisDb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshStoreMatchesSchema()
    {
        Store s;
        // Journal mode and encoding are properties of the database file. SQLite fixes the encoding
        // when the database is first created, so it has to be right from the start.
        QCOMPARE(rows(s.db, "pragma journal_mode"), QStringLiteral("wal"));
        QCOMPARE(rows(s.db, "pragma encoding"), QStringLiteral("UTF-8"));

        QStringList expectedTables;
        for (const auto& t : kExpectedSchema)
            expectedTables << QString::fromLatin1(t[0]);
        // Guards the expected list itself: a new table needs an entry in kExpectedSchema and a
        // higher number here.
        QCOMPARE(expectedTables.size(), 41);
        // Rowid order in sqlite_master is creation order in a fresh file, so this checks the
        // sequence of the script as well as the names. Internal tables would be listed too: an
        // AUTOINCREMENT column, for example, would add sqlite_sequence and fail the comparison.
        QCOMPARE(rows(s.db, "select name from sqlite_master where type = 'table' order by rowid").split(';'),
            expectedTables);
        for (const auto& t : kExpectedSchema)
            QCOMPARE(describeTable(s.db, QString::fromLatin1(t[0])), QString::fromLatin1(t[1]));
    }

    void freshStoreReplacesOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("discord_client.moxdb");
        {
            // The scope closes the file, which flushes its bytes to disk before the store is
            // created over it.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("not a database at all");
        }
        // SQLite finds a write-ahead log by this suffix on the database path. A log left from an
        // earlier file does not belong to the new database, so creation has to cope with both
        // leftovers.
        QFile wal(path + "-wal");
        QVERIFY(wal.open(QIODevice::WriteOnly));
        wal.write(QByteArray(64, 'x'));
        wal.close();
        sqlite3* db = DisDb::createFreshStore(path);
        // The query succeeds only if the garbage was replaced by a real database with the schema
        // in place; zero rows shows that it starts empty.
        QCOMPARE(rows(db, "select count(*) from user"), QStringLiteral("0"));
        // The connection is closed before the files are removed, since some platforms refuse to
        // delete a file that is still open.
        MoxSql::closeDb(db);
        DisDb::removeStoreFiles(path);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + "-wal"));
    }

    void preparesEveryStatement()
    {
        Store s;
        // The value is the length of the list in countStatements, reached only when each listed
        // statement and each array part was prepared.
        QCOMPARE(countStatements(*s.prep), 40);
        QCOMPARE(s.prep->db, s.db);
    }

    // Emoji reach a guild by two routes, and the clear has to follow both without touching another
    // guild's rows.
    void clearGuildEmojiRemovesBothKinds()
    {
        // Emoji 12 has no emoji_guild row. Its only link to guild 1 runs through emoji_role to
        // role 100 and that role's guild_id, so the role rows must still be there when the clear
        // runs.
        Store s;
        // Guild 1: open emoji 11, restricted emoji 12 (role 100). Guild 2 the same with 21, 22, role 200.
        s.exec("insert into role (id, guild_id, position) values (100, 1, 0), (200, 2, 0);"
               "insert into emoji (id, name) values (11, 'a'), (12, 'b'), (21, 'c'), (22, 'd');"
               "insert into emoji_guild values (11, 1), (21, 2);"
               "insert into emoji_role values (12, 100), (22, 200);");
        s.prep->clearGuildEmoji(FlakeId(1));
        QCOMPARE(rows(s.db, "select id from emoji order by id"), QStringLiteral("21;22"));
        QCOMPARE(rows(s.db, "select * from emoji_guild"), QStringLiteral("21|2"));
        QCOMPARE(rows(s.db, "select * from emoji_role"), QStringLiteral("22|200"));
        // Ready for the next guild at once: every part was reset.
        s.prep->clearGuildEmoji(FlakeId(2));
        // A statement left unreset or still bound to guild 1 would leave 21 or 22 behind here.
        QCOMPARE(rows(s.db, "select count(*) from emoji"), QStringLiteral("0"));
        QCOMPARE(rows(s.db, "select count(*) from emoji_role"), QStringLiteral("0"));
    }

    void clearMessageEmbedsRemovesBothKinds()
    {
        Store s;
        // Message 5 has two rich embeds, so the clear must remove each matching row and not just
        // one. Message 6 has one row of each kind and must keep both.
        s.exec("insert into message_image_embed (message_id, url) values (5, 'a'), (6, 'b');"
               "insert into message_rich_embed (message_id, content) values (5, '{}'), (5, '{}'), (6, '{}');");
        s.prep->clearMessageEmbeds(FlakeId(5));
        QCOMPARE(rows(s.db, "select message_id from message_image_embed"), QStringLiteral("6"));
        QCOMPARE(rows(s.db, "select message_id from message_rich_embed"), QStringLiteral("6"));
    }

    void userRows_data()
    {
        // The setup word picks the starting state in userRows: "placeholder" makes a bare row for
        // id 7, "stored" inserts a complete one, and an empty string leaves the table empty.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("userJson");
        QTest::addColumn<QString>("expected"); // id|name|discrim|avatar|bot, or empty for no row

        // A bare row made earlier for an id seen without details is completed in place. The id
        // arrives here as a string and in the next rows as a number; both forms are accepted.
        QTest::newRow("placeholder filled")
            << "placeholder"
            << QByteArray(R"({"id":"7","username":"ann","discriminator":"0042","avatar":"ab","bot":true})")
            << "7|ann|0042|ab|1";
        // Name, discriminator and avatar equal the stored ones, so the row is not rewritten and
        // bot stays 0 even though the JSON says true. The next row changes the name as well, and
        // then the bot flag is written along with it.
        QTest::newRow("bot flag alone not written")
            << "stored" << QByteArray(R"({"id":7,"username":"old","discriminator":"0001","avatar":"av","bot":true})")
            << "7|old|0001|av|0";
        QTest::newRow("changed name rewrites")
            << "stored" << QByteArray(R"({"id":7,"username":"new","discriminator":"0001","avatar":"av","bot":true})")
            << "7|new|0001|av|1";
        // A null avatar ends up as empty text, not as a database null, which rows() would print as
        // NULL. A missing bot key counts as false.
        QTest::newRow("nil avatar, no bot")
            << "" << QByteArray(R"({"id":"7","username":"ann","discriminator":"0042","avatar":null})")
            << "7|ann|0042||0";
        // An id with trailing letters is rejected whole, not cut down to 12. This row and the two
        // after it expect no user to be written, the last because the discriminator must be a
        // string.
        QTest::newRow("id 12a") << "" << QByteArray(R"({"id":"12a","username":"ann","discriminator":"0042"})") << "";
        QTest::newRow("no username") << "" << QByteArray(R"({"id":"7","discriminator":"0042"})") << "";
        QTest::newRow("numeric discriminator")
            << "" << QByteArray(R"({"id":"7","username":"ann","discriminator":42})") << "";
    }

    void userRows()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, userJson);
        QFETCH(QString, expected);
        Store s;
        if (setup == "placeholder")
            s.prep->ensureUserExists(FlakeId(7));
        else if (setup == "stored")
            s.exec("insert into user (id, name, discrim, avatar, bot) values (7, 'old', '0001', 'av', 0)");
        Json user(userJson);
        s.prep->createOrUpdateUser(&user.ctx, user.map());
        // The filter drops rows whose name is empty and also those whose name is null, because
        // NULL != '' is not true in SQL. Only users with a real name take part in the comparison.
        QCOMPARE(rows(s.db, "select id, name, discrim, avatar, bot from user where name != ''"), expected);
    }

    // User 7 differs from the stored row in name, discriminator and avatar, and none of it is
    // taken over. User 8 is new and is inserted, with its missing avatar stored as empty text.
    void createIfNotExistsNeverChanges()
    {
        Store s;
        s.exec("insert into user (id, name, discrim, avatar, bot) values (7, 'old', '0001', 'av', 0)");
        Json user(R"({"id":7,"username":"new","discriminator":"0002","avatar":"x"})");
        s.prep->createUserIfNotExists(&user.ctx, user.map());
        Json other(R"({"id":8,"username":"bo","discriminator":"0003","bot":true})");
        s.prep->createUserIfNotExists(&other.ctx, other.map());
        QCOMPARE(rows(s.db, "select id, name, discrim, avatar, bot from user"),
            QStringLiteral("7|old|0001|av|0;8|bo|0003||1"));
    }

    // The three calls run on the same row, so each expectation also shows what the previous call's
    // values turned into. The numbers 2, 4 and 3 are the stored forms of Idle, Online and
    // DoNotDisturb.
    void statusAndGame()
    {
        Store s;
        s.prep->ensureUserExists(FlakeId(7));
        // An empty game name or URL is stored as null, each independently of the other: here the
        // URL is null, and in the next call the name is.
        s.prep->setUserStatusWithGame(FlakeId(7), DisUserStatusCode::Idle, vs("Chess"), vs(""));
        QCOMPARE(rows(s.db, "select status, game_name, game_url from user"), QStringLiteral("2|Chess|NULL"));
        s.prep->setUserStatusWithGame(FlakeId(7), DisUserStatusCode::Online, vs(""), vs("https://x"));
        QCOMPARE(rows(s.db, "select status, game_name, game_url from user"), QStringLiteral("4|NULL|https://x"));
        // Setting a status without a game also clears the game, so the URL from the call before is
        // gone. A caller that wants to keep the game has to pass it again through
        // setUserStatusWithGame.
        s.prep->setUserStatus(FlakeId(7), DisUserStatusCode::DoNotDisturb);
        QCOMPARE(rows(s.db, "select status, game_name, game_url from user"), QStringLiteral("3|NULL|NULL"));
    }

    void guildMembershipFromChannel()
    {
        Store s;
        s.exec("insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user) "
               "values (10, 1, -1, 0, 0);"
               "insert into private_channel (id) values (20);");
        // Channel 20 exists only as a private channel, so there is no guild to join and the call
        // adds nothing.
        s.prep->setUserAsGuildMemberInChannel(FlakeId(7), FlakeId(20));
        QCOMPARE(rows(s.db, "select count(*) from guild_member"), QStringLiteral("0"));
        s.prep->setUserAsGuildMemberInChannel(FlakeId(7), FlakeId(10));
        // The repeat must neither fail nor add a row, as (guild_id, user_id) is the primary key of
        // guild_member. The guild id 1 comes from the channel's row; the caller passes only user
        // and channel.
        s.prep->setUserAsGuildMemberInChannel(FlakeId(7), FlakeId(10));
        QCOMPARE(rows(s.db, "select guild_id, user_id, nick from guild_member"), QStringLiteral("1|7|NULL"));
    }

    void lastMessageIdOnlyRises_data()
    {
        QTest::addColumn<QString>("stored"); // "NULL" or a number
        // Qt Test requires the streamed value to have exactly the column's type, hence the ull
        // suffix on the numbers below.
        QTest::addColumn<qulonglong>("message");
        QTest::addColumn<QString>("expected");
        // In SQL a comparison with null is never true, so a plain "stored < new" test would leave
        // a null in place. This row makes sure a channel with no last message yet still gets one.
        QTest::newRow("null raised") << "NULL" << 500ull << "500";
        QTest::newRow("smaller raised") << "400" << 500ull << "500";
        QTest::newRow("larger kept") << "600" << 500ull << "600";
        QTest::newRow("equal kept") << "500" << 500ull << "500";
    }

    void lastMessageIdOnlyRises()
    {
        QFETCH(QString, stored);
        QFETCH(qulonglong, message);
        QFETCH(QString, expected);
        Store s;
        // The text goes into the SQL unquoted, so "NULL" becomes a real null and "400" a number.
        // The same text is what rows() prints for the value, which lets it serve as an expectation
        // below.
        const QByteArray v = stored.toLatin1();
        s.exec(QByteArray("insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user, "
                          "last_message_id) values (10, 1, -1, 0, 0, "
            + v
            + ");"
              "insert into private_channel (id, last_message_id) values (20, "
            + v
            + ");"
              "insert into private_channel (id, last_message_id) values (30, "
            + v + ");")
                   .constData());
        // Id 10 exists only in guild_channel and 20 only in private_channel. The caller does not
        // say which kind it means; one method has to update the right table for either.
        s.prep->maxSetChannelLastMessageId(FlakeId(10), FlakeId(message));
        s.prep->maxSetChannelLastMessageId(FlakeId(20), FlakeId(message));
        QCOMPARE(rows(s.db, "select last_message_id from guild_channel"), expected);
        // Private channel 30 starts with the same value but is never passed in, so it must keep
        // it. For a stored 400 the expected text is "500;400".
        QCOMPARE(rows(s.db, "select last_message_id from private_channel order by id"), expected + ";" + stored);
    }

    void channelKindAndReactions()
    {
        Store s;
        // Two calls for the same id leave one row holding the later type, so the second call
        // replaces instead of failing on the primary key.
        s.prep->setChannelType(FlakeId(10), DisChannelType::GuildVoice);
        s.prep->setChannelType(FlakeId(10), DisChannelType::GuildText);
        QCOMPARE(rows(s.db, "select id, type from any_channel"), QStringLiteral("10|1"));
        // The inserts name no columns, so they depend on the declared order: message, user, emoji
        // id, emoji name in the first table, and the count in second place in the other. Clearing
        // message 5 must empty both tables for it and leave message 6 alone.
        s.exec("insert into message_emoji_reaction values (5, 7, -1, 'x'), (6, 7, -1, 'x');"
               "insert into message_emoji_reaction_count values (5, 2, -1, 'x'), (6, 1, -1, 'x');");
        s.prep->clearEmojiReactions(FlakeId(5));
        QCOMPARE(rows(s.db, "select message_id from message_emoji_reaction"), QStringLiteral("6"));
        QCOMPARE(rows(s.db, "select message_id from message_emoji_reaction_count"), QStringLiteral("6"));
    }

    void twoWritersOnOneFile()
    {
        Store s;
        s.exec("insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user) "
               "values (10, 1, -1, 0, 0);");
        std::atomic<int> done{0};
        const int rounds = 300;
        // The bases are far enough apart that the workers' user ids never overlap, while both
        // write to channel 10.
        std::thread a(hammer, s.path, quint64(1000), rounds, &done);
        std::thread b(hammer, s.path, quint64(5000), rounds, &done);
        // The GUI-thread connection commits in between as well.
        for (int i = 0; i < 50; ++i) {
            MoxSql::beginImmediateTransaction(s.db);
            // Ids 9000 to 9049 stay clear of both workers' ranges, and nothing here sets these
            // users Online, so they do not enter the count below.
            s.prep->ensureUserExists(FlakeId(quint64(9000 + i)));
            MoxSql::endTransaction(s.db);
        }
        // Both joins come before the first check. A failing QCOMPARE returns from the function at
        // once, and destroying a thread that has not been joined ends the process.
        a.join();
        b.join();
        QCOMPARE(done.load(), 2);
        // Seven users from each of the two workers, all left Online, which is stored as 4.
        QCOMPARE(rows(s.db, "select count(*) from user where status = 4"), QStringLiteral("14"));
        // The highest id offered is 5000 + 299 = 5299, from the last round of the second worker.
        // The first worker stops at 1299, so the result is the same however the threads
        // interleave, provided no raise is lost and no smaller id overwrites a larger one.
        QCOMPARE(rows(s.db, "select last_message_id from guild_channel"), QString::number(5000 + rounds - 1));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisDb)

} // namespace
} // namespace tst_dis_db

#include "tst_dis_db.moc"
