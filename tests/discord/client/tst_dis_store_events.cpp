/*
 * Feeds gateway events to a client that talks to loopback servers, then checks the rows in the
 * SQLite store and the announcements that reach the GUI thread. A typical test starts a
 * DiscordRig, identifies a session, attaches a signal log, sends a dispatch, waits with settle()
 * and then queries the store through the client's own connection. That order matters because
 * events are stored on the worker's thread, so the rows mean something only after the wait. The
 * burst and reset tests post from the worker instead, and the inbox test uses a bare inbox, to pin
 * down order and slicing. Every test builds its own rig or inbox; the event log is shared by the
 * whole run.
 */
#include "DisDbTestUtil.h"
#include "DisSignalLog.h"
#include "GuildCreateFixture.h"
#include "support/EvLogText.h"

#include "core/MoxEvLog.h"
#include "core/MoxInvoke.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionInbox.h"
#include "discord/client/DisSessionStoreEvents.h"

#include "support/TestMain.h"
#include <atomic>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_dis_store_events {
namespace {

using DisDbTest::rows;
using DisSignalTest::settle;
using DisSignalTest::term;

namespace {

// The session's own user. Expected rows and announcements below spell it as a plain 7, and several
// checks filter the user table with "id != 7" so that the own row does not count.
const FlakeId kOwn(7);
// Distinctive enough to be searched for in the log text when the run ends.
const QString kToken = QStringLiteral("tok-25-SECRET-c41d");

}

class TestDisStoreEvents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase()
    {
        // Runs after the last test, so one search covers what all of them logged: the session
        // token must not turn up there. The text is read before deinit() shuts the log down.
        QVERIFY(!logText().contains(kToken));
        MoxEvLog::deinit();
    }

    // Takes one full guild snapshot through the gateway and compares it with the tables it fans
    // out into, with separate tables for text, voice and category channels.
    void guildSnapshotThroughGateway()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(kOwn, kToken));
        DisSignalTest::Log log(rig.client);
        sqlite3* db = rig.client->db;
        // User 9 exists before the snapshot. The expected row for it still has the old name,
        // discriminator and avatar but status 2, so a presence in the snapshot may change the
        // status without blanking the rest of the row.
        DisDbTest::exec(db,
            "insert into user (id, name, discrim, avatar, bot) values (9, 'oldname', '0003', 'o9', 0);");

        rig.gateway.sendDispatch("GUILD_CREATE", term(kGuildCreate));
        // One string stands for one change set, with its changes separated by a space. The whole
        // snapshot is therefore announced as a single set: the guild, and the own user's
        // membership. Members 8 and 9 are stored too but get no change of their own.
        QCOMPARE(settle(rig, log, kOwn), QStringList({"0:100 10:100,7"}));

        // Columns are joined with "|" and rows with ";". NULL is spelled out, which keeps it apart
        // from an empty string: bob's avatar is empty while his game_url is NULL. Queries that can
        // return several rows carry an order by, because SQLite promises no order without one.
        const struct {
            const char* sql;
            const char* rows;
        } expected[] = {
            {"select * from guild", "100|G|ic|8|202"},
            {"select guild_id, user_id, nick from guild_member order by user_id", "100|7|NULL;100|8|bobby;100|9|NULL"},
            {"select * from guild_member_role", "8|300"},
            {"select id, name, discrim, avatar, bot, status, game_name, game_url from user where id != 7 order by id",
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
            {"select (select count(*) from private_channel) + (select count(*) from guild_ban)", "0"},
        };
        for (const auto& e : expected)
            QCOMPARE(rows(db, e.sql), QString::fromUtf8(e.rows));
    }

    // Each row is a small scenario: SQL that prepares the store, the event name and its payload,
    // the change sets expected in order, and a query with the result it must give. An empty
    // announced list means that nothing at all may be announced.
    void eventTable_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("d");
        QTest::addColumn<QStringList>("announced");
        QTest::addColumn<QByteArray>("check");
        QTest::addColumn<QString>("rows");

        // A fragment without outer braces, so that payloads can splice it in after a comma and
        // close the object themselves.
        const QByteArray bob = R"("user":{"id":"8","username":"bob","discriminator":"0002"})";
        const QByteArray dm = R"({"id":"600","type":1,"recipients":[{"id":"8","username":"bob","discriminator":"2"}]})";
        // The inner query sorts, so the ids are joined in ascending order, as in "7,8". There is
        // no closing semicolon because some rows embed this text in parentheses as a subquery.
        const QByteArray participants =
            "select group_concat(user_id) from (select user_id from private_channel_participant order by user_id)";

        // Without a guild id nothing can be keyed, so the channel inside the payload must be
        // dropped as well. Summing the three counts lets one 0 stand for three empty tables.
        QTest::newRow("guild create without id")
            << QByteArray() << QByteArray("GUILD_CREATE")
            << QByteArray(R"({"name":"G","channels":[{"id":"1","type":0,"name":"a"}]})") << QStringList()
            << QByteArray("select (select count(*) from guild) + (select count(*) from any_channel) + "
                          "(select count(*) from guild_member)")
            << "0";
        // An update replaces the row instead of merging into it: the payload has no owner_id, so
        // the stored 8 becomes -1.
        QTest::newRow("guild update") << QByteArray(
            "insert into guild (id, name, icon, owner_id) values (100, 'old', '', 8);")
                                      << QByteArray("GUILD_UPDATE") << QByteArray(R"({"id":"100","name":"new"})")
                                      << QStringList{"0:100"} << QByteArray("select id, name, owner_id from guild")
                                      << "100|new|-1";
        QTest::newRow("guild delete only logs")
            << QByteArray("insert into guild (id, name, icon, owner_id) values (100, 'G', '', 8);")
            << QByteArray("GUILD_DELETE") << QByteArray(R"({"id":"100"})") << QStringList()
            << QByteArray("select name from guild") << "G";
        // The join yields a row only if both the membership and the user from the payload were
        // written.
        QTest::newRow("member add") << QByteArray() << QByteArray("GUILD_MEMBER_ADD")
                                    << QByteArray(R"({"guild_id":"100",)" + bob + "}") << QStringList{"10:100,8"}
                                    << QByteArray("select g.guild_id, g.nick, u.name from guild_member g "
                                                  "join user u on u.id = g.user_id")
                                    << "100|NULL|bob";
        // guild_member_role holds just a user and a role, so the guild of an assignment has to be
        // looked up through the role table. Role 301 belongs to guild 100 and is cleared by the
        // empty list; 302 belongs to guild 200 and must stay. The nick goes from 'old' to NULL
        // because the payload has none.
        QTest::newRow("member update with no roles keeps other guilds' roles")
            << QByteArray("insert into role (id, guild_id, position) values (301, 100, 0), (302, 200, 0);"
                          "insert into guild_member_role values (8, 301), (8, 302);"
                          "insert into guild_member (guild_id, user_id, nick) values (100, 8, 'old');")
            << QByteArray("GUILD_MEMBER_UPDATE") << QByteArray(R"({"guild_id":"100","roles":[],)" + bob + "}")
            << QStringList{"11:100,8"}
            << QByteArray("select (select group_concat(role_id) from guild_member_role), nick from guild_member")
            << "302|NULL";
        QTest::newRow("member remove keeps role rows")
            << QByteArray("insert into guild_member (guild_id, user_id) values (100, 8);"
                          "insert into guild_member_role values (8, 301);")
            << QByteArray("GUILD_MEMBER_REMOVE") << QByteArray(R"({"guild_id":"100","user":{"id":"8"}})")
            << QStringList{"12:100,8"}
            << QByteArray("select (select count(*) from guild_member), (select count(*) from guild_member_role)")
            << "0|1";
        // The ban must bring the user row with it, or the join would come back empty. No reason in
        // the payload is stored as NULL, not as an empty text.
        QTest::newRow("ban of an unknown user")
            << QByteArray() << QByteArray("GUILD_BAN_ADD") << QByteArray(R"({"guild_id":"100",)" + bob + "}")
            << QStringList{"13:100,8"}
            << QByteArray(
                   "select b.guild_id, b.reason is null, u.name from guild_ban b join user u on u.id = b.user_id")
            << "100|1|bob";
        QTest::newRow("unban") << QByteArray("insert into guild_ban (guild_id, user_id) values (100, 8);")
                               << QByteArray("GUILD_BAN_REMOVE") << QByteArray(R"({"guild_id":"100",)" + bob + "}")
                               << QStringList{"14:100,8"} << QByteArray("select count(*) from guild_ban") << "0";
        // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. The value expected
        // in the store is 0, neither a clamped nor a negative number.
        QTest::newRow("role create")
            << QByteArray() << QByteArray("GUILD_ROLE_CREATE")
            << QByteArray(R"({"guild_id":"100","role":{"id":"301","name":"r","permissions":2147483648}})")
            << QStringList{"15:100,301"} << QByteArray("select id, guild_id, name, permissions from role")
            << "301|100|r|0";
        QTest::newRow("role update") << QByteArray(
            "insert into role (id, guild_id, name, position) values (301, 100, 'a', 0);")
                                     << QByteArray("GUILD_ROLE_UPDATE")
                                     << QByteArray(R"({"guild_id":"100","role":{"id":"301","name":"b","color":255}})")
                                     << QStringList{"16:100,301"} << QByteArray("select name, color from role")
                                     << "b|255";
        // Assignments outlive their role here. Since guild_member_role has no guild column, the
        // row for role 301 can no longer be traced to guild 100 once the role is gone.
        QTest::newRow("role delete keeps assignments")
            << QByteArray("insert into role (id, guild_id, position) values (301, 100, 0);"
                          "insert into guild_member_role values (8, 301);")
            << QByteArray("GUILD_ROLE_DELETE") << QByteArray(R"({"guild_id":"100","role_id":"301"})")
            << QStringList{"17:100,301"}
            << QByteArray("select (select count(*) from role), (select count(*) from guild_member_role)") << "0|1";

        // Four rows in total: two emoji and one link for each. Emoji 401 is tied to guild 100
        // directly, while 402 reaches it only through role 300, so a removal has to follow both
        // paths to bring the count down to 0.
        const QByteArray emojiSeed =
            "insert into role (id, guild_id, position) values (300, 100, 0);"
            "insert into emoji (id, name) values (401, 'a'), (402, 'b');"
            "insert into emoji_guild values (401, 100); insert into emoji_role values (402, 300);";
        const QByteArray emojiCount = "select (select count(*) from emoji) + (select count(*) from emoji_guild) + "
                                      "(select count(*) from emoji_role)";
        QTest::newRow("emoji update with the empty list removes all")
            << emojiSeed << QByteArray("GUILD_EMOJIS_UPDATE") << QByteArray(R"({"guild_id":"100","emojis":[]})")
            << QStringList{"18:100"} << emojiCount << "0";
        // A list that is empty and a value that is no list must be told apart: the first clears
        // the guild's emoji, the second leaves the four seeded rows alone and announces nothing.
        QTest::newRow("emoji update with a non-list does nothing")
            << emojiSeed << QByteArray("GUILD_EMOJIS_UPDATE") << QByteArray(R"({"guild_id":"100","emojis":"x"})")
            << QStringList() << emojiCount << "4";

        // The seeded row marks channel 600 as closed for user 7, and the create has to lift that
        // mark. Participants come out as 7 and 8 although the payload lists just 8, so the own
        // user is added. The gateway's channel type 1 is stored as 4, since any_channel uses a
        // numbering of its own.
        QTest::newRow("one-to-one create: dm signal before the set")
            << QByteArray("insert into user_private_deleted_channel values (7, 600);") << QByteArray("CHANNEL_CREATE")
            << dm << QStringList{"dm:600", "1:600"}
            << QByteArray("select (select count(*) from user_private_deleted_channel), (" + participants
                   + "), (select type from any_channel where id = 600)")
            << "0|7,8|4";
        // Same payload and seed as the create above. The closed mark goes here too, but the extra
        // dm signal belongs to the create alone.
        QTest::newRow("one-to-one update: only the set")
            << QByteArray("insert into user_private_deleted_channel values (7, 600);") << QByteArray("CHANNEL_UPDATE")
            << dm << QStringList{"1:600"} << QByteArray("select count(*) from user_private_deleted_channel") << "0";
        // The last message id only moves forward: 800 arrives, 900 is stored, 900 stays. The other
        // columns are overwritten, so the missing name turns 'old' into NULL.
        QTest::newRow("group update keeps the newer last message")
            << QByteArray("insert into private_channel (id, last_message_id, name) values (610, 900, 'old');")
            << QByteArray("CHANNEL_UPDATE")
            << QByteArray(R"({"id":"610","type":3,"owner_id":"8","last_message_id":"800"})") << QStringList{"1:610"}
            << QByteArray("select id, last_message_id, name, owner_id, icon from private_channel")
            << "610|900|NULL|8|NULL";
        // Nothing can be stored without a guild, yet the change is still announced, with the
        // channel id alone.
        QTest::newRow("guild channel without guild")
            << QByteArray() << QByteArray("CHANNEL_CREATE") << QByteArray(R"({"id":"201","type":0,"name":"a"})")
            << QStringList{"1:201"} << QByteArray("select count(*) from any_channel") << "0";
        // The gateway's type 5 ends up as 1 in any_channel, the same value that type 0 gets in the
        // snapshot. A stored channel is announced together with its guild, hence "1:202,100".
        QTest::newRow("type 5 channel is a text channel")
            << QByteArray() << QByteArray("CHANNEL_CREATE")
            << QByteArray(R"({"id":"202","type":5,"name":"n","guild_id":"100"})") << QStringList{"1:202,100"}
            << QByteArray("select g.id, g.guild_id, a.type from guild_channel g join any_channel a on a.id = g.id")
            << "202|100|1";
        // The payload does carry a guild id, but without a name no row is written and the
        // announcement leaves the guild out.
        QTest::newRow("guild channel without name names no guild")
            << QByteArray() << QByteArray("CHANNEL_UPDATE") << QByteArray(R"({"id":"201","type":0,"guild_id":"100"})")
            << QStringList{"1:201"} << QByteArray("select count(*) from guild_channel") << "0";
        // A delete is announced under the same change number as a create or an update, and without
        // the guild id, so a receiver has to look at the store to learn that the row is gone.
        QTest::newRow("text channel delete") << QByteArray(
            "insert into guild_channel (id, guild_id, parent_id, position, name, rate_limit_per_user) values (201, 100, -1, 0, 'a', 0);")
                                             << QByteArray("CHANNEL_DELETE")
                                             << QByteArray(R"({"id":"201","type":0,"guild_id":"100"})")
                                             << QStringList{"1:201"} << QByteArray("select count(*) from guild_channel")
                                             << "0";
        // Compare the text channel above: a type the delete does not handle leaves no trace, not
        // even an announcement.
        QTest::newRow("type 6 delete posts nothing")
            << QByteArray() << QByteArray("CHANNEL_DELETE") << QByteArray(R"({"id":"203","type":6,"guild_id":"100"})")
            << QStringList() << QByteArray("select count(*) from any_channel") << "0";
        // Closing a one-to-one channel adds the pair 7/600 to the closed list and keeps both
        // participants. This is the state that the one-to-one create further up starts from and
        // undoes.
        QTest::newRow("one-to-one delete only marks it closed")
            << QByteArray("insert into private_channel (id) values (600);"
                          "insert into private_channel_participant values (600, 7), (600, 8);")
            << QByteArray("CHANNEL_DELETE") << QByteArray(R"({"id":"600","type":1})") << QStringList{"1:600"}
            << QByteArray(
                   "select (select group_concat(user_id || '/' || channel_id) from user_private_deleted_channel), ("
                   + participants + ")")
            << "7/600|7,8";
        // Leaving a group is announced as a recipient removal, with change 20 for user 7, and not
        // as change 1 like the other deletes. The remaining participant keeps the channel's data
        // in use.
        QTest::newRow("group delete removes only the own participant")
            << QByteArray("insert into private_channel_participant values (610, 7), (610, 8);")
            << QByteArray("CHANNEL_DELETE") << QByteArray(R"({"id":"610","type":3})") << QStringList{"20:610,7"}
            << participants << "8";

        // Adding is idempotent in the store, where user 8 appears once, but the announcement goes
        // out regardless of whether a row was added.
        QTest::newRow("recipient already there is still announced")
            << QByteArray("insert into private_channel_participant values (610, 8);")
            << QByteArray("CHANNEL_RECIPIENT_ADD") << QByteArray(R"({"channel_id":"610",)" + bob + "}")
            << QStringList{"19:610,8"} << participants << "8";
        // Even a removal that finds no participant stores the user it names, so that a receiver of
        // the announcement can look up the name.
        QTest::newRow("recipient remove without a row writes the user first")
            << QByteArray() << QByteArray("CHANNEL_RECIPIENT_REMOVE")
            << QByteArray(R"({"channel_id":"610",)" + bob + "}") << QStringList{"20:610,8"}
            << QByteArray("select id, name from user where id != 7") << "8|bob";
        QTest::newRow("recipient without user id is dropped")
            << QByteArray() << QByteArray("CHANNEL_RECIPIENT_ADD")
            << QByteArray(R"({"channel_id":"610","user":{"username":"x"}})") << QStringList()
            << QByteArray("select count(*) from private_channel_participant") << "0";

        // The second add must replace the first, giving one row with type 3. A second row for the
        // same pair would show up in the result as well.
        QTest::newRow("relationship type 3 over type 1")
            << QByteArray("insert into user_relationship values (7, 8, 1);") << QByteArray("RELATIONSHIP_ADD")
            << QByteArray(R"({"id":"8","type":3,)" + bob + "}") << QStringList{"21:7,8,3"}
            << QByteArray("select r.own_user_id, r.other_user_id, r.type, u.name from user_relationship r "
                          "join user u on u.id = r.other_user_id")
            << "7|8|3|bob";
        // The type has to be a number. The text "1" is not converted, and the event is refused
        // before the user is written, so both counts are 0.
        QTest::newRow("relationship with a string type")
            << QByteArray() << QByteArray("RELATIONSHIP_ADD") << QByteArray(R"({"id":"8","type":"1",)" + bob + "}")
            << QStringList()
            << QByteArray("select (select count(*) from user_relationship) + (select count(*) from user where id != 7)")
            << "0";
        // An incomplete user is not stored, but that does not hold back the relationship: the
        // result "9|0" is one relationship with user 9 and no user row.
        QTest::newRow("relationship user without discriminator")
            << QByteArray() << QByteArray("RELATIONSHIP_ADD")
            << QByteArray(R"({"id":"9","type":1,"user":{"id":"9","username":"eve"}})") << QStringList{"21:7,9,1"}
            << QByteArray("select (select group_concat(other_user_id) from user_relationship), "
                          "(select count(*) from user where id != 7)")
            << "9|0";
        // The announced type is taken from the payload, since there is no stored row to read it
        // from.
        QTest::newRow("relationship remove without a row")
            << QByteArray() << QByteArray("RELATIONSHIP_REMOVE") << QByteArray(R"({"id":"20","type":2})")
            << QStringList{"22:7,20,2"} << QByteArray("select count(*) from user_relationship") << "0";
        // Without a type the event is ignored, and the seeded relationship survives.
        QTest::newRow("relationship remove without type")
            << QByteArray("insert into user_relationship values (7, 9, 1);") << QByteArray("RELATIONSHIP_REMOVE")
            << QByteArray(R"({"id":"9"})") << QStringList() << QByteArray("select count(*) from user_relationship")
            << "0";
    }

    // Runs once for each row of the table, with a new rig and thus a store that other rows have
    // not touched.
    void eventTable()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, d);
        QFETCH(QStringList, announced);
        QFETCH(QByteArray, check);
        QFETCH(QString, rows);

        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(kOwn, kToken));
        // Attached after the session is identified, so what the sign-in announced before this
        // point is not mistaken for a result of the event.
        DisSignalTest::Log log(rig.client);
        if (!seed.isEmpty())
            DisDbTest::exec(rig.client->db, seed.constData());

        rig.gateway.sendDispatch(event, term(d));
        // Has to come before the query below: the worker commits on its own thread, and the row
        // could otherwise be read too early.
        QCOMPARE(settle(rig, log, kOwn), announced);
        QCOMPARE(DisDbTest::rows(rig.client->db, check.constData()), rows);
        // The other columns just show that nothing changed for this event. The log line is what
        // proves that it arrived and was recognised.
        if (event == "GUILD_DELETE")
            QTRY_VERIFY(logText().contains(QStringLiteral("Discord indicated guild was deleted (unhandled)")));
    }

    // Checks both ways to open a direct channel: through the client, which picks a session by user
    // id, and on the session itself. One of the five calls may lead to a request.
    void createPrivateMessage()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        // Keeps the POST requests alone, so other traffic to the loopback server does not disturb
        // the count.
        const auto posts = [&] {
            QStringList out;
            for (const LoopbackHttpServer::Request& r : rig.http.requests()) {
                if (r.method == "POST")
                    out << QString::fromUtf8(r.path + ' ' + r.body);
            }
            return out;
        };

        // Before READY no session acts for the user, and the session itself
        // has no own id to put in the path.
        rig.client->createPrivateMessage(kOwn, FlakeId(8));
        s->createDirectMessage(FlakeId(8));

        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(kOwn, QStringLiteral("s")));
        QVERIFY(DiscordRig::waitUntil([&] { return s->userId == kOwn; }));
        // Neither a user without a session nor a null id may fall back to the session that happens
        // to be connected.
        rig.client->createPrivateMessage(FlakeId(99), FlakeId(8));
        rig.client->createPrivateMessage(FlakeId(), FlakeId(8));
        rig.client->createPrivateMessage(kOwn, FlakeId(175928847299117063ull));

        QTRY_COMPARE(posts().size(), 1);
        // The wait above ends at the first POST. This pause gives a wrongly sent second one time
        // to arrive before the exact comparison.
        QTest::qWait(50);
        // The recipient travels as a JSON string. The id is above 2^53, where a JSON number read
        // as a double would lose its last digits.
        QCOMPARE(posts(), QStringList({R"(/api/v6/users/7/channels {"recipient_id":"175928847299117063"})"}));
        LoopbackHttpServer::Request post;
        for (const LoopbackHttpServer::Request& r : rig.http.requests()) {
            if (r.method == "POST")
                post = r;
        }
        QCOMPARE(post.header("authorization"), kToken.toUtf8());
        QCOMPARE(post.header("content-type"), QByteArray("application/json"));
        QVERIFY(!post.header("user-agent").isEmpty());
        QTRY_VERIFY(logText().contains(QStringLiteral("Creating DM channel for user 175928847299117063")));
    }

    // A burst the worker stored while the GUI was busy reaches the GUI in the
    // order it was stored, a bounded slice per turn of the event loop, so
    // that what the user does in the meantime is not held up behind it.
    void burstReachesTheGuiInSlices()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(kOwn, kToken);
        QVERIFY(s);
        QVector<FlakeId> seen;
        QObject::connect(rig.client, &DisClient::messageCreated,
            [&seen](const FlakeId& id, const FlakeId&, const FlakeId&, const FlakeId&) { seen.append(id); });
        int changeSets = 0;
        QObject::connect(rig.client, &DisClient::disChanges, [&changeSets](const DisChanges&) { ++changeSets; });

        // Two and a half slices, so draining takes at least three turns and the last one is not
        // full.
        const int n = DisSessionInbox::ItemsPerTurn * 5 / 2;
        std::atomic_bool queued{false};
        DisSessionWorker* w = s->worker;
        Utils::invokeOnThread(w, [w, n, &queued] {
            for (int i = 0; i < n; ++i) {
                DisStoreAnnouncement a;
                a.messageCreated = true;
                a.messageId = FlakeId(5000 + i);
                a.channelId = FlakeId(201);
                a.authorId = FlakeId(8);
                // Gives every announcement a change as well, so that the number of change sets can
                // be compared with the number of messages at the end.
                DisChange::addChange(&a.changes, DisChange::MessageCreated)->id0 = a.messageId;
                DisClientImpl::postStoreAnnouncement(w, a);
            }
            queued = true;
        });
        // The GUI stays busy until the whole burst is queued.
        for (QDeadlineTimer deadline(30000); !queued && !deadline.hasExpired();)
            QThread::yieldCurrentThread();
        QVERIFY(queued);

        // Stands for a click made after the whole burst was queued. It must run while messages are
        // still outstanding, so the value has to lie between 0 and n - 1; -1 would mean that it
        // had not run at all.
        int seenByUser = -1;
        Utils::invokeOnThread(rig.client, [&] { seenByUser = seen.size(); });
        QCoreApplication::processEvents();
        // A single pass over the pending events may deliver one slice at most, even though all n
        // items are already waiting.
        QVERIFY2(seen.size() <= DisSessionInbox::ItemsPerTurn, qPrintable(QString::number(seen.size())));
        QTRY_COMPARE(seen.size(), n);
        QVERIFY2(seenByUser >= 0 && seenByUser < n, qPrintable(QString::number(seenByUser)));
        QCOMPARE(changeSets, n);
        // The ids were handed out in ascending order, so comparing position by position shows
        // lost, repeated and swapped messages alike.
        for (int i = 0; i < n; ++i)
            QCOMPARE(seen[i], FlakeId(5000 + i));
    }

    // The reset of the store goes through the inbox too: behind a backlog of
    // more than a turn's slice it runs after everything queued before it, so
    // a history marker the old session queued does not survive it.
    void resetRunsAfterWhatWasQueuedBeforeIt()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(kOwn, kToken);
        QVERIFY(s);
        int created = 0;
        QObject::connect(rig.client, &DisClient::messageCreated,
            [&created](const FlakeId&, const FlakeId&, const FlakeId&, const FlakeId&) { ++created; });
        QStringList resets;
        // A change set that reports overflowed() is how the reset shows itself here. Both numbers
        // are taken at that very moment: how many messages had come through, and how many channels
        // still carried the history marker.
        QObject::connect(rig.client, &DisClient::disChanges, [&](const DisChanges& c) {
            if (c.overflowed())
                resets << QStringLiteral("reset after %1, marked %2")
                              .arg(created)
                              .arg(rig.client->channelsWithOldestMessageFetched().size());
        });

        const int n = DisSessionInbox::ItemsPerTurn * 5 / 2;
        std::atomic_bool queued{false};
        DisSessionWorker* w = s->worker;
        Utils::invokeOnThread(w, [w, n, &queued] {
            for (int i = 0; i < n; ++i) {
                DisStoreAnnouncement a;
                a.messageCreated = true;
                a.messageId = FlakeId(5000 + i);
                a.channelId = FlakeId(201);
                a.authorId = FlakeId(8);
                DisClientImpl::postStoreAnnouncement(w, a);
            }
            // What a short history page of the old session leaves.
            DisStretch::add(w->db, FlakeId(201), 0, 5000, FlakeId(), true);
            // Called on the worker after the whole backlog is posted, so the reset has to queue
            // behind it. The flag is set last for the same reason: the GUI may resume only when
            // the reset is requested too.
            w->restartSessionAfresh();
            queued = true;
        });
        for (QDeadlineTimer deadline(30000); !queued && !deadline.hasExpired();)
            QThread::yieldCurrentThread();
        QVERIFY(queued);

        QTRY_COMPARE(resets.size(), 1);
        // The count n proves that no queued message was overtaken, and 0 that the marker was gone
        // by the time the reset was announced.
        QCOMPARE(resets.first(), QStringLiteral("reset after %1, marked 0").arg(n));
        QVERIFY(rig.client->channelsWithOldestMessageFetched().isEmpty());
        // Op 2 is the gateway's identify. The first frame came from the start of the test, the
        // second shows that the session really began afresh instead of resuming.
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
    }

    // What the inbox holds runs in order while its target lives, also when
    // one item runs an event loop of its own (a dialog); what it still holds
    // when it goes is handed on to the targets.
    void inboxKeepsOrderAndTargets()
    {
        QStringList ran;
        auto inbox = std::make_unique<DisSessionInbox>();
        QObject keeper;
        auto gone = std::make_unique<QObject>();
        // Runs a nested event loop that ends only when the later item "after" has run. If the
        // inbox stopped while one of its items is active, this would hang, so the deadline lets
        // the test fail instead.
        inbox->post(&keeper, [&ran] {
            ran << "dialog";
            QEventLoop loop;
            QTimer poll;
            const QDeadlineTimer deadline(30000);
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (ran.contains("after") || deadline.hasExpired())
                    loop.quit();
            });
            poll.start(0);
            loop.exec();
            ran << "dialog closed";
        });
        inbox->post(gone.get(), [&ran] { ran << "gone"; });
        inbox->post(&keeper, [&ran] { ran << "after"; });
        // The target dies while its item is still queued. That item must be skipped without
        // holding up the one behind it.
        gone.reset();
        QTRY_COMPARE(ran, QStringList({"dialog", "after", "dialog closed"}));

        inbox->post(&keeper, [&ran] { ran << "handed on"; });
        // Destroys the inbox with one item pending. Its target is still alive, so the item has to
        // run later without the inbox.
        inbox.reset();
        QTRY_COMPARE(ran.size(), 4);
        QCOMPARE(ran.last(), QStringLiteral("handed on"));
    }

    // Each event is a commit on the worker's own connection; like the
    // store's first connection it never waits for the disk, so a burst
    // elsewhere does not hold up what the user looks at.
    void workerCommitsWithoutSyncing()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(kOwn, kToken);
        QVERIFY(s);
        QString setting;
        std::atomic_bool read{false};
        DisSessionWorker* w = s->worker;
        Utils::invokeOnThread(w, [&setting, &read, w] {
            setting = rows(w->db, "pragma synchronous");
            read = true;
        });
        QVERIFY(DiscordRig::waitUntil([&] { return read.load(); }));
        // 0 is SQLite's OFF: a commit hands its data to the operating system and does not wait for
        // a sync.
        QCOMPARE(setting, QStringLiteral("0"));
        QCOMPARE(rows(rig.client->db, "pragma synchronous"), QStringLiteral("0"));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisStoreEvents)

} // namespace
} // namespace tst_dis_store_events

#include "tst_dis_store_events.moc"
