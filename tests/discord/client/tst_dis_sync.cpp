/*
 * Checks which guilds and calls a session asks the gateway to synchronise, and what an incoming
 * GUILD_SYNC writes to the store. Requests enter through DisClient, which routes them to a session
 * by user id, and the tests count the frames with op 12 (guilds) or op 13 (calls) that reach the
 * gateway of the rig. The session remembers what it has requested, so a repeat sends nothing until
 * hack_clearClientState() forgets it, while the set of large guilds outlives that reset. Frames
 * are counted from the start of a test, so the expected totals depend on the order of the calls.
 */
#include "support/DiscordRig.h"
#include "support/EvLogText.h"

#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"

#include <sqlite3.h>

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

namespace tst_dis_sync {
namespace {

// Sorted, so that a comparison does not depend on the order in which the session lists its guilds.
// A value that is not an array gives an empty list.
QStringList idsOf(const QJsonValue& d)
{
    QStringList out;
    for (const QJsonValue& v : d.toArray())
        out << v.toString();
    out.sort();
    return out;
}

// Lets payloads be written as JSON and sent as a gateway term. The text must hold an object;
// anything else would become an empty one.
FakeEtf::Term etfJson(const char* text)
{
    return FakeEtf::Term::fromJson(QJsonDocument::fromJson(QByteArray(text)).object());
}

// Joins columns with "|" and rows with ";", and writes NULL out so that it differs from an empty
// string. Queries with several rows need an order by for a stable result.
QString storeRows(sqlite3* db, const char* sql)
{
    MoxStmt s(db, sql);
    QStringList out;
    while (s.step()) {
        QStringList cols;
        for (int i = 0; i < sqlite3_column_count(s.handle()); ++i)
            cols << (s.colIsNotNull(i) ? s.colString(i) : QStringLiteral("NULL"));
        out << cols.join(QLatin1Char('|'));
    }
    return out.join(QLatin1Char(';'));
}

QVector<FlakeId> ids(std::initializer_list<quint64> v)
{
    QVector<FlakeId> out;
    for (quint64 x : v)
        out << FlakeId(x);
    return out;
}

class TestDisSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void guildSynchronisation()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(500);
        DisSession* s = rig.identifySession(me, QStringLiteral("tok-sync"));
        QVERIFY(s);
        QSignalSpy syncs(rig.client, &DisClient::userGuildSyncsChanged);
        // Marks guild 99 as large by hand, so that it must be left out of every request below.
        s->largeGuildIds->insert(FlakeId(99));

        rig.client->includeGuildsForSynchronization(me, ids({1, 2, 3, 99}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 1);
        QCOMPARE(idsOf(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d"))),
            QStringList({"1", "2", "3"}));
        // Already synchronised, large, or routed to nobody: nothing at all.
        rig.client->includeGuildsForSynchronization(me, ids({2, 99}));
        rig.client->includeGuildsForSynchronization(FlakeId(501), ids({7}));
        rig.client->includeGuildsForSynchronization(FlakeId(), ids({7}));
        // The duplicate 4 counts once. The frame carries the complete set of five guilds, not just
        // the two new ones, while the log line and the signal name the additions. Waiting for
        // exactly two frames also covers the three calls before this one, which must not have sent
        // any.
        rig.client->includeGuildsForSynchronization(me, ids({4, 5, 4}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 2);
        QCOMPARE(idsOf(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d"))),
            QStringList({"1", "2", "3", "4", "5"}));
        QTRY_VERIFY(logText().contains(QStringLiteral("Synchronizing 2 additional guilds (5 total)")));
        // One signal for each request that changed the set; the refused calls raise none. Its
        // arguments are the user, the guilds added and the guilds removed.
        QCOMPARE(syncs.count(), 2);
        QVERIFY(syncs.at(1).at(0).value<FlakeId>() == me);
        QVERIFY(syncs.at(1).at(1).value<QVector<FlakeId>>() == ids({4, 5}));
        QVERIFY(syncs.at(1).at(2).value<QVector<FlakeId>>().isEmpty());
        QCOMPARE(rig.client->synchronizedGuildsForUser(me).size(), 5);
        QVERIFY(rig.client->synchronizedGuildsForUser(FlakeId(501)).isEmpty());

        // Guild 8 was not in the set, so this sends no frame and raises no signal. The count of 3
        // below belongs to the second call.
        rig.client->removeGuildsForSynchronization(me, ids({8}));
        rig.client->removeGuildsForSynchronization(me, ids({1, 2, 3, 4, 5}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 3);
        // An empty list goes out as such (NIL_EXT on the wire).
        QVERIFY(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d")).toArray().isEmpty());
        QCOMPARE(syncs.count(), 3);
        QCOMPARE(syncs.at(2).at(2).value<QVector<FlakeId>>().size(), 5);

        // The reset forgets the set but never the large guilds.
        rig.client->includeGuildsForSynchronization(me, ids({6}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 4);
        s->hack_clearClientState();
        QVERIFY(rig.client->synchronizedGuildsForUser(me).isEmpty());
        // Guild 6 was already requested before the reset, so sending it again shows that the set
        // was forgotten. Guild 99 is still held back.
        rig.client->includeGuildsForSynchronization(me, ids({6, 99}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 5);
        QCOMPARE(idsOf(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d"))), QStringList({"6"}));
    }

    void callSynchronisationOncePerReset()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        const FlakeId me(600);
        DisSession* s = rig.identifySession(me, QStringLiteral("tok-sync-2"));
        QVERIFY(s);
        rig.client->synchronizePrivateChannelCalls(me, FlakeId(70));
        // The repeat for the same channel and the call for a user without a session both have to
        // stay silent, leaving one frame.
        rig.client->synchronizePrivateChannelCalls(me, FlakeId(70));
        rig.client->synchronizePrivateChannelCalls(FlakeId(601), FlakeId(71));
        QTRY_COMPARE(rig.gateway.framesWithOp(13).size(), 1);
        QCOMPARE(rig.gateway.framesWithOp(13).first().d().value(QStringLiteral("channel_id")).toString(),
            QStringLiteral("70"));
        // After the reset the same channel counts as new and is requested once more.
        s->hack_clearClientState();
        rig.client->synchronizePrivateChannelCalls(me, FlakeId(70));
        QTRY_COMPARE(rig.gateway.framesWithOp(13).size(), 2);
    }

    void guildsReadyReportsAsLargeAreNeverIncluded()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(QStringLiteral("tok-sync-3"));
        QVERIFY(s);
        // The two guilds sit on either side of the limit: 4000 members make a guild large, 3999 do
        // not.
        rig.gateway.sendDispatch("READY", etfJson(R"({"user": {"id": "700"}, "guilds": [
            {"id": "1", "name": "a", "owner_id": "2", "member_count": 4000},
            {"id": "2", "name": "b", "owner_id": "2", "member_count": 3999}]})"));
        QTRY_COMPARE(s->userId, FlakeId(700));
        QTRY_VERIFY(s->largeGuildIds->contains(FlakeId(1)));
        // The second round repeats the request after a reset, to show that guild 1 stays excluded
        // although the requested set has been emptied.
        for (int round = 0; round < 2; ++round) {
            rig.client->includeGuildsForSynchronization(FlakeId(700), ids({1, 2}));
            QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), round + 1);
            QCOMPARE(idsOf(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d"))), QStringList({"2"}));
            s->hack_clearClientState();
        }
    }

    void guildSyncWritesMembersAndPresences()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.identifySession(FlakeId(800), QStringLiteral("tok-sync-4")));
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        sqlite3* db = rig.client->db;

        // Without presences the members are still committed.
        rig.gateway.sendDispatch("GUILD_SYNC", etfJson(R"({"id": "9", "members": [
            {"user": {"id": "31", "username": "a", "discriminator": "0031"}, "nick": "Ay"},
            {"user": {"username": "no id"}}]})"));
        QTRY_COMPARE(changes.count(), 1);
        // The change set carries the mask for everything changed, so receivers are told to refresh
        // as a whole.
        QCOMPARE(changes.at(0).at(0).value<DisChanges>().typeMask, DisChange::AllChangedMask);
        QCOMPARE(storeRows(db, "select guild_id, user_id, nick from guild_member where guild_id = 9"),
            QStringLiteral("9|31|Ay"));

        // Status by the length of its text; no guild id skips the members only.
        sqlite3_exec(db, "insert or ignore into user (id) values (32), (33), (34), (35), (36)", nullptr, nullptr,
            nullptr);
        // The length of the text decides: "online" has 6 letters and gives 4, and so does
        // "abcdef". "idle" (4) gives 2, "dnd" (3) gives 3, "offline" (7) gives 1 and "invisible"
        // (9) gives 0. The entry without a user id adds no row.
        rig.gateway.sendDispatch("GUILD_SYNC", etfJson(R"({"members": [{"user": {"id": "39"}}], "presences": [
            {"user": {"id": "31"}, "status": "online", "game": {"name": "Chess"}},
            {"user": {"id": "32"}, "status": "idle"},
            {"user": {"id": "33"}, "status": "dnd"},
            {"user": {"id": "34"}, "status": "offline"},
            {"user": {"id": "35"}, "status": "invisible"},
            {"user": {"id": "36"}, "status": "abcdef"},
            {"user": {}, "status": "online"}]})"));
        QTRY_COMPARE(changes.count(), 2);
        // The range runs up to 39 so that a row for the member in the sync without a guild id
        // would show up here.
        QCOMPARE(storeRows(db, "select id, status, game_name from user where id between 31 and 39 order by id"),
            QStringLiteral("31|4|Chess;32|2|NULL;33|3|NULL;34|1|NULL;35|0|NULL;36|4|NULL"));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisSync)

} // namespace
} // namespace tst_dis_sync

#include "tst_dis_sync.moc"
