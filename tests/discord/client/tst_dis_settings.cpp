/*
 * Checks how user settings from Discord end up in the local database, covering the guild order and
 * the per-guild notification settings. Two tests call the update functions directly on a Store
 * with parsed JSON and compare the tables as text, with | between columns and ; between rows. The
 * third sends gateway events through a DiscordRig with an identified session, so it also covers
 * the changes the client announces. Each test function run builds its own Store or rig and starts
 * from the rows it sets up itself.
 */
#include "support/DiscordRig.h"

#include "DisDbTestUtil.h"

#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisDbSettings.h"
#include "discord/client/DisSession.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

namespace tst_dis_settings {
namespace {

using namespace DisDbTest;
using FakeEtf::Term;

namespace {

const FlakeId kUser(10);

// Text that doesn't parse, or whose top level isn't an object, gives an empty object and no error,
// so a typo in a test's JSON shows up only as missing keys.
Term etfJson(const char* text)
{
    return Term::fromJson(QJsonDocument::fromJson(QByteArray(text)).object());
}

// Gives the type mask in hex, then type:id0:id1 for each item, in decimal for the type. A guild
// order change reads "100 [8:10:...]": type 8 matches bit 8 of the mask, 0x100, and 10 is the
// user.
QString changesText(const DisChanges& c)
{
    QStringList items;
    for (const DisChange::Item& it : c.items)
        items << QStringLiteral("%1:%2:%3").arg(int(it.type)).arg(it.id0.toString(), it.id1.toString());
    return QStringLiteral("%1 [%2]").arg(c.typeMask, 0, 16).arg(items.join(QLatin1Char(' ')));
}

}

class TestDisSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void guildOrderSkipsEntriesThatAreNoIds()
    {
        Store s;
        s.exec("insert into user_guild_position values (10, 99, 0), (11, 5, 0)");
        // Positions count accepted entries, not list indexes: 9 sits at index 3 but is stored at
        // position 2, because "x" before it is skipped. The last string has 23 digits, more than
        // 64 bits can hold. The old row for guild 99 must go, while user 11 keeps its row.
        Json list(R"(["3", 7, "x", 9, {"id": "4"}, "12345678901234567890123"])");
        updateUserGuildPositions(*s.prep, kUser, &list.ctx, list.list());
        QCOMPARE(rows(s.db, "select * from user_guild_position order by user_id, position"),
            QStringLiteral("10|3|0;10|7|1;10|9|2;11|5|0"));
    }

    // QtTest pairs this with guildSettings() by name and runs that function once per row.
    void guildSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("overrides");
        // Stored before each row: guild 1 with channel 50 muted.
        const QString before = QStringLiteral("10|1|0|0|0|0");
        const QString oldOverride = QStringLiteral("10|1|50|0|1");
        // The entry for 61 has no muted key and is left out, as is the plain string, yet 62 is
        // still stored: a bad entry costs only itself, not the whole object.
        QTest::newRow("complete, replaces the overrides")
            << QByteArray(R"({"guild_id": "1", "message_notifications": 2, "mobile_push": true, "muted": true,
                "suppress_everyone": false, "channel_overrides": [
                  {"channel_id": "60", "message_notifications": 1, "muted": false},
                  {"channel_id": "61", "message_notifications": 3},
                  {"channel_id": "62", "message_notifications": 0, "muted": true},
                  "not a map"]})")
            << QStringLiteral("10|1|2|1|1|0") << QStringLiteral("10|1|60|1|0;10|1|62|0|1");
        // The override list is present and empty, but channel 50 must survive: an object that is
        // refused must not clear the overrides either.
        QTest::newRow("without suppress_everyone: nothing written") << QByteArray(
            R"({"guild_id": "1", "message_notifications": 2, "mobile_push": true, "muted": true,
                "channel_overrides": []})") << before << oldOverride;
        QTest::newRow("level as a string drops the object") << QByteArray(
            R"({"guild_id": "1", "message_notifications": "2", "mobile_push": true, "muted": true,
                "suppress_everyone": false})") << before << oldOverride;
        // A missing channel_overrides key counts as an empty list here, unlike a missing
        // suppress_everyone, which stops the whole write.
        QTest::newRow("without overrides they are removed")
            << QByteArray(R"({"guild_id": "1", "message_notifications": 1, "mobile_push": false, "muted": false,
                "suppress_everyone": true})")
            << QStringLiteral("10|1|1|0|0|1") << QString();
        QTest::newRow("a channel named twice keeps the later entry")
            << QByteArray(R"({"guild_id": "1", "message_notifications": 1, "mobile_push": false, "muted": false,
                "suppress_everyone": false, "channel_overrides": [
                  {"channel_id": "60", "message_notifications": 1, "muted": false},
                  {"channel_id": "60", "message_notifications": 2, "muted": true}]})")
            << QStringLiteral("10|1|1|0|0|0") << QStringLiteral("10|1|60|2|1");
    }

    void guildSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, setting);
        QFETCH(QString, overrides);
        Store s;
        // Guild 2 belongs to the same user, so a delete that filtered on the user alone would be
        // caught by the last check.
        s.exec("insert into user_guild_setting values (10, 1, 0, 0, 0, 0);"
               "insert into user_guild_setting_channel_override values (10, 1, 50, 0, 1);"
               "insert into user_guild_setting_channel_override values (10, 2, 51, 0, 1)");
        Json j(settings);
        updateUserGuildSettings(*s.prep, kUser, &j.ctx, j.map());
        QCOMPARE(rows(s.db, "select * from user_guild_setting"), setting);
        QCOMPARE(rows(s.db,
                     "select * from user_guild_setting_channel_override where guild_id = 1 "
                     "order by channel_id"),
            overrides);
        // Other guilds are never touched.
        QCOMPARE(rows(s.db, "select channel_id from user_guild_setting_channel_override where guild_id = 2"),
            QStringLiteral("51"));
    }

    void settingsEventsWriteAndAnnounce()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(kUser));
        QStringList changes;
        connect(rig.client, &DisClient::disChanges, this, [&](const DisChanges& c) { changes << changesText(c); });
        // No filter on the user is needed, since kUser is the only one identified in this rig.
        auto positions = [&] {
            return rows(rig.client->db, "select guild_id, position from user_guild_position order by position");
        };

        rig.gateway.sendDispatch("USER_SETTINGS_UPDATE", etfJson(R"({"guild_positions": ["5", 6]})"));
        QTRY_COMPARE(changes.size(), 1);
        // The second id is a default FlakeId, as the guild order belongs to the user and not to
        // one guild.
        QCOMPARE(changes.last(), QStringLiteral("100 [8:10:%1]").arg(FlakeId().toString()));
        QCOMPARE(positions(), QStringLiteral("5|0;6|1"));

        // Without the key the order stays, and the change is still announced.
        rig.gateway.sendDispatch("USER_SETTINGS_UPDATE", etfJson(R"({"theme": "dark"})"));
        // Waiting for the announcement first matters: the expected rows equal the old ones, so
        // reading them earlier would pass before the event was handled.
        QTRY_COMPARE(changes.size(), 2);
        QCOMPARE(positions(), QStringLiteral("5|0;6|1"));

        // An empty list arrives as nil: it clears the order.
        rig.gateway.sendDispatch("USER_SETTINGS_UPDATE", etfJson(R"({"guild_positions": []})"));
        QTRY_COMPARE(changes.size(), 3);
        QCOMPARE(positions(), QString());

        rig.gateway.sendDispatch("USER_GUILD_SETTINGS_UPDATE", etfJson(R"({"guild_id": "7",
            "message_notifications": 1, "mobile_push": false, "muted": true, "suppress_everyone": false})"));
        QTRY_COMPARE(changes.size(), 4);
        // For guild settings the second id names the guild, 7, and type 9 matches bit 9 of the
        // mask, 0x200.
        QCOMPARE(changes.last(), QStringLiteral("200 [9:10:7]"));
        QCOMPARE(rows(rig.client->db, "select guild_id, muted from user_guild_setting"), QStringLiteral("7|1"));

        // Dropped settings still announce their guild; without a guild id nothing is announced.
        rig.gateway.sendDispatch("USER_GUILD_SETTINGS_UPDATE", etfJson(R"({"guild_id": "8"})"));
        rig.gateway.sendDispatch("USER_GUILD_SETTINGS_UPDATE", etfJson(R"({"muted": true})"));
        rig.gateway.sendDispatch("USER_SETTINGS_UPDATE", etfJson(R"({})"));
        // Three events give two announcements. The last event marks the end of the batch: if the
        // one without a guild id were announced, it would take index 5 and the "100 " check below
        // would fail.
        QTRY_COMPARE(changes.size(), 6);
        QCOMPARE(changes.at(4), QStringLiteral("200 [9:10:8]"));
        QCOMPARE(changes.at(5).left(4), QStringLiteral("100 "));
        // Guild 8 was announced but has no row, as its object lacked the required keys.
        QCOMPARE(rows(rig.client->db, "select guild_id from user_guild_setting"), QStringLiteral("7"));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisSettings)

} // namespace
} // namespace tst_dis_settings

#include "tst_dis_settings.moc"
