#include "support/DiscordRig.h"

#include "core/MoxEvLog.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

namespace {

QString logText()
{
    QFile f(MoxEvLog::logFileName());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QStringList idsOf(const QJsonValue& d)
{
    QStringList out;
    for (const QJsonValue& v : d.toArray())
        out << v.toString();
    out.sort();
    return out;
}

QVector<FlakeId> ids(std::initializer_list<quint64> v)
{
    QVector<FlakeId> out;
    for (quint64 x : v)
        out << FlakeId(x);
    return out;
}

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
        s->largeGuildIds->insert(FlakeId(99));

        rig.client->includeGuildsForSynchronization(me, ids({1, 2, 3, 99}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 1);
        QCOMPARE(idsOf(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d"))),
                 QStringList({"1", "2", "3"}));
        // Already synchronised, large, or routed to nobody: nothing at all.
        rig.client->includeGuildsForSynchronization(me, ids({2, 99}));
        rig.client->includeGuildsForSynchronization(FlakeId(501), ids({7}));
        rig.client->includeGuildsForSynchronization(FlakeId(), ids({7}));
        rig.client->includeGuildsForSynchronization(me, ids({4, 5, 4}));
        QTRY_COMPARE(rig.gateway.framesWithOp(12).size(), 2);
        QCOMPARE(idsOf(rig.gateway.framesWithOp(12).last().json.value(QStringLiteral("d"))),
                 QStringList({"1", "2", "3", "4", "5"}));
        QTRY_VERIFY(logText().contains(QStringLiteral("Synchronizing 2 additional guilds (5 total)")));
        QCOMPARE(syncs.count(), 2);
        QVERIFY(syncs.at(1).at(0).value<FlakeId>() == me);
        QVERIFY(syncs.at(1).at(1).value<QVector<FlakeId>>() == ids({4, 5}));
        QVERIFY(syncs.at(1).at(2).value<QVector<FlakeId>>().isEmpty());
        QCOMPARE(rig.client->synchronizedGuildsForUser(me).size(), 5);
        QVERIFY(rig.client->synchronizedGuildsForUser(FlakeId(501)).isEmpty());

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
        rig.client->synchronizePrivateChannelCalls(me, FlakeId(70));
        rig.client->synchronizePrivateChannelCalls(FlakeId(601), FlakeId(71));
        QTRY_COMPARE(rig.gateway.framesWithOp(13).size(), 1);
        QCOMPARE(rig.gateway.framesWithOp(13).first().d().value(QStringLiteral("channel_id")).toString(),
                 QStringLiteral("70"));
        s->hack_clearClientState();
        rig.client->synchronizePrivateChannelCalls(me, FlakeId(70));
        QTRY_COMPARE(rig.gateway.framesWithOp(13).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDisSync)
#include "tst_dis_sync.moc"
