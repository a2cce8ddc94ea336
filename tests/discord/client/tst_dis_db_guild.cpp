/*
 * Feeds JSON payloads to the code that stores guilds, channels, members, roles, emoji, private
 * channels and relationships, then checks the database rows and the announced change items. Event
 * tests go through runEvent, which decodes the JSON, passes it to DisDbEvents::handle and flattens
 * the resulting announcement into a short string. Writer tests call the update functions directly
 * and look at the tables alone. Each test builds its own Store, so nothing carries over between
 * tests, but the steps inside one test build on the rows that earlier steps left behind and can't
 * be reordered freely.
 */
#include "DisDbTestUtil.h"
#include "GuildCreateFixture.h"

#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbGuild.h"
#include "discord/client/DisDbPrivate.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dis_db_guild {
namespace {

using namespace DisDbTest;

namespace {

// The own user's id, given to the event handler and the private channel writer. It appears as 7 in
// expected strings where the payload doesn't name it, as in "600:7,600:8" for a channel whose only
// recipient with an id is 8.
const FlakeId kOwn(7);

// "dm:<id>" first, then one "<type>:<id0>,<id1>[,<id2>]" per change item.
QString describe(const DisStoreAnnouncement& a)
{
    // An announcement with nothing set yields an empty string. The tests compare with QString() to
    // show that an event was accepted but announced nothing.
    QStringList out;
    if (!a.directMessageChannel.isNull())
        out << QStringLiteral("dm:%1").arg(a.directMessageChannel.value());
    for (const DisChange::Item& it : a.changes.items) {
        QStringList ids;
        for (FlakeId id : {it.id0, it.id1, it.id2}) {
            // Null ids are dropped rather than marked, so the string shows how many ids were set
            // but not which slot was empty. A channel event reads "1:202,100" with a guild id and
            // "1:201" without one.
            if (!id.isNull())
                ids << QString::number(id.value());
        }
        out << QStringLiteral("%1:%2").arg(int(it.type)).arg(ids.join(QLatin1Char(',')));
    }
    return out.join(QLatin1Char(' '));
}

// Runs one event from JSON to announcement string. "unhandled" means the handler refused the event
// name, while an empty string means it took the event and announced nothing; the tests rely on
// that difference.
QString runEvent(Store& s, const char* name, const QByteArray& json)
{
    Etf d(json);
    DisStoreAnnouncement a;
    if (!DisDbEvents::handle(*s.prep, kOwn, name, int(strlen(name)), &d.ctx, d.map(), &a))
        return QStringLiteral("unhandled");
    return describe(a);
}

} // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the test of the same name, which then runs once per row.
class TestDisDbGuild : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One GUILD_CREATE payload must fill the guild, member, role, channel, voice and emoji tables
    // together. The payload comes from the fixture header, so a change there has to be matched in
    // the rows expected here.
    void guildCreateSnapshot()
    {
        Store s;
        // User 9 exists beforehand, so the snapshot can show that name, discriminator and avatar
        // survive the event while the status still becomes 2.
        s.exec("insert into user (id, name, discrim, avatar, bot) values (9, 'oldname', '0003', 'o9', 0);");
        // Two items are announced: the guild itself (type 0) and the own user's membership (type
        // 10, the type GUILD_MEMBER_ADD gives as well).
        QCOMPARE(runEvent(s, "GUILD_CREATE", kGuildCreate), QStringLiteral("0:100 10:100,7"));

        // Rows are joined by ';' and columns by '|', with NULL spelled out and an empty string
        // left blank. The "select *" queries follow the table's column order, so adding or moving
        // a column changes these strings. Emoji 402 is tied to role 300 and therefore sits in
        // emoji_role, not in emoji_guild.
        const struct {
            const char* sql;
            const char* rows;
        } expected[] = {
            {"select * from guild", "100|G|ic|8|202"},
            {"select guild_id, user_id, nick, joined_at from guild_member order by user_id",
                "100|7|NULL|NULL;100|8|bobby|NULL;100|9|NULL|NULL"},
            {"select * from guild_member_role", "8|300"},
            {"select id, name, discrim, avatar, bot, status, game_name, game_url from user order by id",
                "8|bob|0002||0|4|Chess|NULL;9|oldname|0003|o9|0|2|NULL|NULL"},
            {"select * from role order by id", "100|100|@everyone|0|0|0|104324673|0|0;300|100|mods|16711680|1|1|0|0|1"},
            {"select * from any_channel order by id", "201|1;202|2;203|3;204|1"},
            {"select id, guild_id, parent_id, position, nsfw, deleted, name, topic, rate_limit_per_user, "
             "last_message_id from guild_channel order by id",
                "201|100|203|1|0|0|general|hi|5|999;204|100|-1|3|0|0|news||0|NULL"},
            {"select * from guild_voice_channel", "202|100|-1|2|0|64000|0|Voice"},
            {"select * from guild_channel_category", "203|100|-1|0|0|Cat"},
            {"select * from guild_channel_permission order by channel_id, target_id",
                "201|8|0|2048|1;201|300|1024|0|0"},
            {"select * from voice_state", "s1|8|202|100|0|0|0|1"},
            {"select * from emoji order by id", "401|open|0|1|0;402|locked|0|1|1"},
            {"select * from emoji_guild", "401|100"},
            {"select * from emoji_role", "402|300"},
            {"select count(*) from private_channel", "0"},
        };
        // QCOMPARE returns from the test on a mismatch, so the first differing table hides the
        // results of those after it.
        for (const auto& e : expected)
            QCOMPARE(rows(s.db, e.sql), QString::fromUtf8(e.rows));
    }

    // Rows for guildWriter: which writer to call, its JSON, a query to run afterwards and the text
    // that query must give.
    void guildWriter_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");

        // The emoji count is part of the query because guildWriter stores one emoji for guild 100
        // beforehand. A result of 0 proves the writer cleared it, whether the payload has an empty
        // emoji list or no list at all.
        const QString guildAndEmoji = "select name, icon, owner_id, afk_channel_id, (select count(*) from emoji) "
                                      "from guild";
        QTest::newRow("unavailable without name") << "guild" << QByteArray(R"({"id":"100","unavailable":true})")
                                                  << guildAndEmoji << "[Unavailable]||-1|NULL|0";
        // The id is a JSON number here and a string in the row before; both must work. An
        // unavailable guild keeps its name and gets the suffix, or the bare marker if it has no
        // name.
        QTest::newRow("unavailable Foo") << "guild"
                                         << QByteArray(R"({"id":100,"name":"Foo","unavailable":true,"emojis":[]})")
                                         << guildAndEmoji << "Foo [Unavailable]||-1|NULL|0";
        QTest::newRow("guild without id") << "guild" << QByteArray(R"({"name":"Foo"})") << "select count(*) from guild"
                                          << "0";
        const QString textRow = "select parent_id, last_message_id, topic, (select type from any_channel) from "
                                "guild_channel";
        // A text channel without a parent is stored with -1, not NULL, while a null last message
        // stays NULL and an absent topic becomes an empty string. JSON type 0 is stored as kind 1
        // in any_channel.
        QTest::newRow("text without parent")
            << "channel" << QByteArray(R"({"id":"201","type":0,"name":"a","last_message_id":null})") << textRow
            << "-1|NULL||1";
        // The kind is written even when the payload is too incomplete for a channel row, so
        // any_channel can hold ids that guild_channel lacks.
        QTest::newRow("text without name: kind only")
            << "channel" << QByteArray(R"({"id":"201","type":0})")
            << "select (select count(*) from guild_channel), type from any_channel"
            << "0|1";
        // Packs three results into one row: the permission overwrites, the stored kinds, and the
        // number of channel rows over the three channel tables. group_concat over no rows gives
        // NULL, so "201:300|NULL|0" reads as one overwrite, no kind and no channel row.
        const QString overwritesAndKinds = "select (select group_concat(channel_id || ':' || target_id) from "
                                           "guild_channel_permission), (select group_concat(type) from any_channel), "
                                           "(select count(*) from guild_channel) + (select count(*) from "
                                           "guild_voice_channel) + (select count(*) from guild_channel_category)";
        const QByteArray overwrite = R"("permission_overwrites":[{"id":"300","type":"role","allow":1,"deny":0}])";
        QTest::newRow("type 6 overwrites only")
            << "channel" << QByteArray(R"({"id":"201","type":6,"name":"x",)" + overwrite + "}") << overwritesAndKinds
            << "201:300|NULL|0";
        // Overwrites and the kind are stored although the voice row itself is dropped for want of
        // a bitrate.
        QTest::newRow("voice without bitrate")
            << "channel" << QByteArray(R"({"id":"202","type":2,"name":"v",)" + overwrite + "}") << overwritesAndKinds
            << "202:300|2|0";
        // Neither overwrite is stored: the first has type "user", which is not accepted, and the
        // second has a good type but no deny value. The category itself is still written, hence
        // kind 3 and one row.
        QTest::newRow("overwrite of unknown type skipped")
            << "channel" << QByteArray(R"({"id":"203","type":4,"name":"c","permission_overwrites":[
                {"id":"1","type":"user","allow":1,"deny":0},{"id":"2","type":"member","allow":1}]})")
            << overwritesAndKinds << "NULL|3|1";
        QTest::newRow("channel without type")
            << "channel" << QByteArray(R"({"id":"201","name":"a"})") << "select count(*) from any_channel"
            << "0";
        // Status text is told apart by its length rather than its spelling: the made-up six-letter
        // "abcdef" gives 4 and the seven-letter "offline" gives 1. Nine letters, five letters and
        // a number give 0. The inner select sorts by id so that the five values come out in user
        // order.
        QTest::newRow("presence lengths") << "guild" << QByteArray(R"({"id":"100","presences":[
                {"user":{"id":"1"},"status":"abcdef"},{"user":{"id":"2"},"status":"invisible"},
                {"user":{"id":"3"},"status":"offline"},{"user":{"id":"4"},"status":5},
                {"user":{"id":"5"},"status":"abcde"}]})")
                                          << "select group_concat(status) from (select status from user order by id)"
                                          << "4,0,1,0,0";
    }

    // Runs one row of guildWriter_data against a database that already holds a few rows.
    void guildWriter()
    {
        QFETCH(QString, writer);
        QFETCH(QByteArray, json);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        Store s;
        // Shared by all data rows: the presence row reads the status of users 1 to 5, and the
        // unavailable guild rows expect emoji 401 to disappear.
        s.exec("insert into user (id, name, discrim, avatar) values (1, '', '', ''), (2, '', '', ''),"
               "(3, '', '', ''), (4, '', '', ''), (5, '', '', '');"
               "insert into emoji (id, name) values (401, 'e'); insert into emoji_guild values (401, 100);");
        Etf d(json);
        // A writer name other than "guild" selects the channel writer, which takes the guild id as
        // an argument because these channel payloads carry none.
        if (writer == "guild")
            updateWithGuildJson(*s.prep, &d.ctx, d.map());
        else
            updateAddGuildChannelJson(*s.prep, &d.ctx, d.map(), FlakeId(100));
        QCOMPARE(rows(s.db, query.toUtf8().constData()), expected);
    }

    // Member events must touch one guild's data and leave the same user's data in another guild
    // alone.
    void memberEvents()
    {
        Store s;
        // guild_member_role has no guild column; a role's guild is found through the role table.
        // User 8 therefore starts with one role in guild 100 and one in guild 200, to show whether
        // an update mixes them up.
        s.exec("insert into role (id, guild_id, position) values (300, 100, 0), (500, 200, 0);"
               "insert into guild_member (guild_id, user_id, nick) values (100, 8, 'b'), (200, 8, 'c');"
               "insert into guild_member_role values (8, 300), (8, 500);");
        QCOMPARE(runEvent(s, "GUILD_MEMBER_UPDATE",
                     R"({"guild_id":"100","user":{"id":"8","username":"bob","discriminator":"1"},"roles":[]})"),
            QStringLiteral("11:100,8"));
        // The empty role list removes role 300, which belongs to guild 100, and leaves role 500 of
        // guild 200.
        QCOMPARE(rows(s.db, "select * from guild_member_role"), QStringLiteral("8|500"));
        // An update without a nick resets it to NULL instead of keeping the old one, again in the
        // event's own guild only.
        QCOMPARE(rows(s.db, "select guild_id, nick from guild_member order by guild_id"),
            QStringLiteral("100|NULL;200|c"));

        QCOMPARE(runEvent(s, "GUILD_MEMBER_REMOVE", R"({"guild_id":"200","user":{"id":"8"}})"),
            QStringLiteral("12:200,8"));
        QCOMPARE(rows(s.db, "select guild_id from guild_member"), QStringLiteral("100"));
        // Leaving guild 200 removes the membership but not the member's role row.
        QCOMPARE(rows(s.db, "select * from guild_member_role"), QStringLiteral("8|500"));

        QCOMPARE(runEvent(s, "GUILD_MEMBER_ADD",
                     R"({"guild_id":"200","user":{"id":"9","username":"x","discriminator":"2"},"nick":"n",
                         "roles":["500"]})"),
            QStringLiteral("10:200,9"));
        QCOMPARE(rows(s.db, "select guild_id, user_id, nick from guild_member where user_id = 9"),
            QStringLiteral("200|9|n"));
        // Without a guild id the event is accepted but announces nothing.
        QCOMPARE(runEvent(s, "GUILD_MEMBER_ADD", R"({"user":{"id":"9"}})"), QString());
    }

    // Follows a ban and a role from creation to deletion, checking the announcement and the stored
    // row along the way.
    void banAndRoleEvents()
    {
        Store s;
        // A ban also stores the banned user. The event has no reason, so that column starts as
        // NULL.
        QCOMPARE(runEvent(s, "GUILD_BAN_ADD",
                     R"({"guild_id":"100","user":{"id":"9","username":"x","discriminator":"0002"}})"),
            QStringLiteral("13:100,9"));
        QCOMPARE(rows(s.db, "select * from guild_ban"), QStringLiteral("100|9|NULL"));
        QCOMPARE(rows(s.db, "select id, name from user"), QStringLiteral("9|x"));
        // The event again keeps the reason a fetch stored.
        s.exec("update guild_ban set reason = 'spam' where user_id = 9");
        QCOMPARE(runEvent(s, "GUILD_BAN_ADD", R"({"guild_id":"100","user":{"id":"9"}})"), QStringLiteral("13:100,9"));
        QCOMPARE(rows(s.db, "select * from guild_ban"), QStringLiteral("100|9|spam"));
        QCOMPARE(runEvent(s, "GUILD_BAN_REMOVE", R"({"guild_id":"100","user":{"id":"9"}})"),
            QStringLiteral("14:100,9"));
        QCOMPARE(rows(s.db, "select count(*) from guild_ban"), QStringLiteral("0"));

        QCOMPARE(runEvent(s, "GUILD_ROLE_CREATE", R"({"guild_id":"100","role":{"id":"300","name":"r"}})"),
            QStringLiteral("15:100,300"));
        QCOMPARE(runEvent(s, "GUILD_ROLE_UPDATE", R"({"guild_id":"100","role":{"id":"300","name":"s"}})"),
            QStringLiteral("16:100,300"));
        // The update renames the role in place: one row is left, with the new name. The delete
        // event that follows names the role by role_id instead of a nested role object.
        QCOMPARE(rows(s.db, "select id, guild_id, name from role"), QStringLiteral("300|100|s"));
        QCOMPARE(runEvent(s, "GUILD_ROLE_DELETE", R"({"guild_id":"100","role_id":"300"})"),
            QStringLiteral("17:100,300"));
        QCOMPARE(rows(s.db, "select count(*) from role"), QStringLiteral("0"));
    }

    // Tells a missing or malformed emoji list, which changes nothing, from an empty one, which
    // clears the guild's emoji.
    void emojiEvents()
    {
        Store s;
        // Emoji 401 belongs to guild 100 directly, while 402 belongs to it only through role 300.
        // Clearing the guild's emoji must find both.
        s.exec("insert into role (id, guild_id, position) values (300, 100, 0);"
               "insert into emoji (id, name) values (401, 'a'), (402, 'b');"
               "insert into emoji_guild values (401, 100); insert into emoji_role values (402, 300);");
        QCOMPARE(runEvent(s, "GUILD_EMOJIS_UPDATE", R"({"guild_id":"100","emojis":5})"), QString());
        QCOMPARE(rows(s.db, "select count(*) from emoji"), QStringLiteral("2"));
        QCOMPARE(runEvent(s, "GUILD_EMOJIS_UPDATE", R"({"guild_id":"100"})"), QString());
        QCOMPARE(rows(s.db, "select count(*) from emoji"), QStringLiteral("2"));
        // The empty list arrives as nil.
        QCOMPARE(runEvent(s, "GUILD_EMOJIS_UPDATE", R"({"guild_id":"100","emojis":[]})"), QStringLiteral("18:100"));
        // The sum is 0 only if both emoji and both link rows are gone.
        QCOMPARE(rows(s.db,
                     "select (select count(*) from emoji) + (select count(*) from emoji_guild) + "
                     "(select count(*) from emoji_role)"),
            QStringLiteral("0"));
        QCOMPARE(runEvent(s, "GUILD_EMOJIS_UPDATE",
                     R"({"guild_id":"100","emojis":[{"id":"405","name":"n","managed":false,"require_colons":true}]})"),
            QStringLiteral("18:100"));
        QCOMPARE(rows(s.db, "select * from emoji_guild"), QStringLiteral("405|100"));
    }

    // A guild payload without an id must store nothing, not even the channels nested in it.
    void guildEventsWithoutId()
    {
        Store s;
        QCOMPARE(runEvent(s, "GUILD_CREATE", R"({"name":"G","channels":[{"id":"1","type":0,"name":"a"}]})"), QString());
        QCOMPARE(runEvent(s, "GUILD_UPDATE", R"({"name":"G"})"), QString());
        QCOMPARE(rows(s.db,
                     "select (select count(*) from guild) + (select count(*) from guild_member) + "
                     "(select count(*) from any_channel)"),
            QStringLiteral("0"));
        QCOMPARE(runEvent(s, "GUILD_UPDATE", R"({"id":"100","name":"G"})"), QStringLiteral("0:100"));
        // GUILD_DELETE is accepted but announces nothing, and the guild row stays, as the next
        // query shows.
        QCOMPARE(runEvent(s, "GUILD_DELETE", R"({"id":"100"})"), QString());
        QCOMPARE(rows(s.db, "select name from guild"), QStringLiteral("G"));
        QCOMPARE(runEvent(s, "TYPING_START", R"({"id":"100"})"), QStringLiteral("unhandled"));
    }

    // Walks private, group and guild channels through create, update and delete. Later deletes
    // depend on the channels created above them.
    void channelEvents()
    {
        Store s;
        const QByteArray dm = R"({"id":"600","type":1,"recipients":[{"id":"8","username":"bob","discriminator":"2"}]})";
        // The own user had deleted this conversation. Creating it again must remove that mark and
        // announce the channel as a direct message; a plain update announces only the channel
        // change, and so does creating a group.
        s.exec("insert into user_private_deleted_channel values (7, 600);");
        QCOMPARE(runEvent(s, "CHANNEL_CREATE", dm), QStringLiteral("dm:600 1:600"));
        QCOMPARE(rows(s.db, "select count(*) from user_private_deleted_channel"), QStringLiteral("0"));
        QCOMPARE(runEvent(s, "CHANNEL_UPDATE", dm), QStringLiteral("1:600"));
        QCOMPARE(runEvent(s, "CHANNEL_CREATE", R"({"id":"610","type":3,"name":"grp"})"), QStringLiteral("1:610"));

        // Without a guild id the channel is still announced, but no guild_channel row is written.
        QCOMPARE(runEvent(s, "CHANNEL_CREATE", R"({"id":"201","type":0,"name":"a"})"), QStringLiteral("1:201"));
        QCOMPARE(rows(s.db, "select count(*) from guild_channel"), QStringLiteral("0"));
        QCOMPARE(runEvent(s, "CHANNEL_CREATE", R"({"id":"202","type":5,"name":"n","guild_id":"100"})"),
            QStringLiteral("1:202,100"));
        QCOMPARE(rows(s.db, "select id, guild_id from guild_channel"), QStringLiteral("202|100"));
        // Type 6 is announced without its guild id on creation and not at all on deletion, unlike
        // type 5, which is stored as a text channel.
        QCOMPARE(runEvent(s, "CHANNEL_CREATE", R"({"id":"203","type":6,"guild_id":"100"})"), QStringLiteral("1:203"));
        QCOMPARE(runEvent(s, "CHANNEL_CREATE", R"({"type":0,"guild_id":"100"})"), QString());

        QCOMPARE(runEvent(s, "CHANNEL_DELETE", R"({"id":"203","type":6,"guild_id":"100"})"), QString());
        QCOMPARE(runEvent(s, "CHANNEL_DELETE", R"({"id":"202","type":5,"guild_id":"100"})"), QStringLiteral("1:202"));
        QCOMPARE(rows(s.db, "select count(*) from guild_channel"), QStringLiteral("0"));
        // Deleting a guild channel removes its row but keeps its kind in any_channel.
        QCOMPARE(rows(s.db, "select type from any_channel where id = 202"), QStringLiteral("1"));
        // Deleting a one-to-one channel only marks it as deleted for the own user; both
        // participants stay, so the conversation can come back.
        QCOMPARE(runEvent(s, "CHANNEL_DELETE", R"({"id":"600","type":1})"), QStringLiteral("1:600"));
        QCOMPARE(rows(s.db, "select * from user_private_deleted_channel"), QStringLiteral("7|600"));
        QCOMPARE(rows(s.db, "select count(*) from private_channel_participant where channel_id = 600"),
            QStringLiteral("2"));

        // Deleting a group means the own user leaves it: the announcement is type 20, the same as
        // for a removed recipient, with user 7. Participant 8 is added here to show that others
        // stay in the list.
        s.exec("insert into private_channel_participant values (610, 8);");
        QCOMPARE(runEvent(s, "CHANNEL_DELETE", R"({"id":"610","type":3})"), QStringLiteral("20:610,7"));
        QCOMPARE(rows(s.db, "select user_id from private_channel_participant where channel_id = 610"),
            QStringLiteral("8"));
        QCOMPARE(rows(s.db, "select id from private_channel order by id"), QStringLiteral("600;610"));
    }

    // Expected text holds the channel row, the participants, the channel kind and the users,
    // joined by '|'. Type 2 writes nothing, so the row part is empty and the three group_concat
    // parts are NULL.
    void privateChannelWriter_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("type 2") << QByteArray(R"({"id":"600","type":2,"recipients":[{"id":"8"}]})")
                                << "|NULL|NULL|NULL";
        // The own user is added to the participants, and the recipient without an id is skipped.
        // Kind 4 stands for one-to-one and kind 5 for a group.
        QTest::newRow("one-to-one") << QByteArray(R"({"id":"600","type":1,"recipients":[
                {"id":"8","username":"bob","discriminator":"0002","avatar":null},{"username":"noid"}]})")
                                    << "600|NULL|NULL|NULL|NULL|600:7,600:8|600:4|8:bob:0002::0";
        // Recipient 9 has no username yet is stored with empty texts, giving "9::::0".
        QTest::newRow("group without name")
            << QByteArray(R"({"id":"610","type":3,"owner_id":"8","icon":"ic","recipients":[{"id":"9"}]})")
            << "610|NULL|8|NULL|ic|610:7,610:9|610:5|9::::0";
    }

    void privateChannelWriter()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        Store s;
        Etf d(json);
        updateWithPrivateChannelData(*s.prep, &d.ctx, kOwn, d.map());
        // In SQL, joining with a NULL gives NULL, and group_concat skips it. A user with a NULL
        // name or avatar would vanish from this string, so the expected texts also prove that
        // those columns are empty strings.
        const QString got = rows(s.db, "select * from private_channel") + "|"
            + rows(s.db,
                "select group_concat(channel_id || ':' || user_id) from (select * from "
                "private_channel_participant order by user_id)")
            + "|" + rows(s.db, "select group_concat(id || ':' || type) from any_channel") + "|"
            + rows(s.db,
                "select group_concat(id || ':' || name || ':' || discrim || ':' || avatar || ':' || bot) "
                "from user");
        QCOMPARE(got, expected);
    }

    // The last message id never goes down, while the name always follows the latest payload. After
    // 900, an 800 and a missing id both leave 900 in place; then 950 raises it, and the missing
    // name turns into NULL.
    void privateChannelLastMessageOnlyRises()
    {
        Store s;
        for (const char* json :
            {R"({"id":"610","type":3,"name":"a","last_message_id":"900"})",
                R"({"id":"610","type":3,"name":"b","last_message_id":"800"})", R"({"id":"610","type":3,"name":"c"})"}) {
            Etf d(json);
            updateWithPrivateChannelData(*s.prep, &d.ctx, kOwn, d.map());
        }
        QCOMPARE(rows(s.db, "select id, last_message_id, name from private_channel"), QStringLiteral("610|900|c"));
        Etf d(R"({"id":"610","type":3,"last_message_id":"950"})");
        updateWithPrivateChannelData(*s.prep, &d.ctx, kOwn, d.map());
        QCOMPARE(rows(s.db, "select id, last_message_id, name from private_channel"), QStringLiteral("610|950|NULL"));
    }

    // Recipient events are announced even when the participant table doesn't change.
    void recipientEvents()
    {
        Store s;
        // User 8 is already a participant, so the add event must not create a second row.
        s.exec("insert into private_channel_participant values (610, 8);");
        const QByteArray add = R"({"channel_id":"610","user":{"id":"8","username":"bob","discriminator":"2"}})";
        QCOMPARE(runEvent(s, "CHANNEL_RECIPIENT_ADD", add), QStringLiteral("19:610,8"));
        QCOMPARE(rows(s.db, "select * from private_channel_participant"), QStringLiteral("610|8"));
        // User 9 was never in the channel, yet the removal is announced and the user's details are
        // stored.
        QCOMPARE(runEvent(s, "CHANNEL_RECIPIENT_REMOVE",
                     R"({"channel_id":"610","user":{"id":"9","username":"eve","discriminator":"3"}})"),
            QStringLiteral("20:610,9"));
        QCOMPARE(rows(s.db, "select id, name from user order by id"), QStringLiteral("8|bob;9|eve"));
        QCOMPARE(runEvent(s, "CHANNEL_RECIPIENT_REMOVE", add), QStringLiteral("20:610,8"));
        QCOMPARE(rows(s.db, "select count(*) from private_channel_participant"), QStringLiteral("0"));
        QCOMPARE(runEvent(s, "CHANNEL_RECIPIENT_ADD", R"({"channel_id":"610","user":{"username":"x"}})"), QString());
    }

    // Covers adding, retyping and removing relationships, and which incomplete payloads still have
    // an effect.
    void relationshipEvents()
    {
        Store s;
        // A stored type 1 must be replaced by the event's type 3, leaving one row for the pair.
        s.exec("insert into user_relationship values (7, 8, 1);");
        QCOMPARE(runEvent(s, "RELATIONSHIP_ADD",
                     R"({"id":"8","type":3,"user":{"id":"8","username":"bob","discriminator":"0002"}})"),
            QStringLiteral("21:7,8,3"));
        QCOMPARE(rows(s.db, "select * from user_relationship"), QStringLiteral("7|8|3"));
        QCOMPARE(rows(s.db, "select id, name from user"), QStringLiteral("8|bob"));

        // The type must be a number; as a string it makes the event a no-op.
        QCOMPARE(runEvent(s, "RELATIONSHIP_ADD", R"({"id":"9","type":"1"})"), QString());
        QCOMPARE(runEvent(s, "RELATIONSHIP_ADD", R"({"id":"9","type":1,"user":{"id":"9","username":"eve"}})"),
            QStringLiteral("21:7,9,1"));
        QCOMPARE(rows(s.db, "select other_user_id, type from user_relationship order by other_user_id"),
            QStringLiteral("8|3;9|1"));
        // User 9 came without a discriminator, so the relationship was stored but the user was
        // not.
        QCOMPARE(rows(s.db, "select count(*) from user where id = 9"), QStringLiteral("0"));

        QCOMPARE(runEvent(s, "RELATIONSHIP_REMOVE", R"({"id":"20","type":2})"), QStringLiteral("22:7,20,2"));
        // Without a type nothing is announced, but the row for user 9 is removed all the same, as
        // the next query shows.
        QCOMPARE(runEvent(s, "RELATIONSHIP_REMOVE", R"({"id":"9"})"), QString());
        QCOMPARE(rows(s.db, "select other_user_id from user_relationship"), QStringLiteral("8"));

        clearUserRelationships(*s.prep, kOwn);
        QCOMPARE(rows(s.db, "select count(*) from user_relationship"), QStringLiteral("0"));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisDbGuild)

} // namespace
} // namespace tst_dis_db_guild

#include "tst_dis_db_guild.moc"
