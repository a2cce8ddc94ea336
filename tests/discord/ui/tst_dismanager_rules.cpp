#include "discord/ui/DisManagerImpl.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dismanager_rules {
namespace {

using namespace DisManagerImpl;

class TestDisManagerRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionStates_data()
    {
        QTest::addColumn<int>("session");
        QTest::addColumn<int>("account");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("flagFromFalse");
        QTest::addColumn<int>("flagFromTrue");
        QTest::newRow("disconnected") << 0 << 0 << 1 << 0 << 0;
        QTest::newRow("disconnecting") << 1 << 3 << 5 << 0 << 1;
        QTest::newRow("connecting") << 2 << 2 << 2 << 1 << 1;
        QTest::newRow("reconnecting") << 3 << 1 << 4 << 0 << 1;
        QTest::newRow("connected") << 4 << 1 << 3 << 1 << 1;
        QTest::newRow("unknown") << 9 << 0 << 1 << 0 << 0;
    }

    void sessionStates()
    {
        QFETCH(int, session);
        QFETCH(int, account);
        QFETCH(int, status);
        QFETCH(int, flagFromFalse);
        QFETCH(int, flagFromTrue);
        QCOMPARE(int(accountStateForSessionState(session)), account);
        QCOMPARE(int(connStatusForSessionState(session)), status);
        QCOMPARE(int(anyConnectedForSessionState(session, false)), flagFromFalse);
        QCOMPARE(int(anyConnectedForSessionState(session, true)), flagFromTrue);
    }

    void idle_data()
    {
        QTest::addColumn<bool>("detection");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<bool>("idle");
        QTest::newRow("1 acts as 3, equal") << true << 1 << 180000 << false;
        QTest::newRow("1 acts as 3, above") << true << 1 << 180001 << true;
        QTest::newRow("500 acts as 240") << true << 500 << 240 * 60000 + 1 << true;
        QTest::newRow("500, equal to 240") << true << 500 << 240 * 60000 << false;
        QTest::newRow("5 minutes, below") << true << 5 << 299999 << false;
        QTest::newRow("detection off") << false << 5 << 999999999 << false;
    }

    void idle()
    {
        QFETCH(bool, detection);
        QFETCH(int, minutes);
        QFETCH(int, idleMs);
        QFETCH(bool, idle);
        QCOMPARE(isIdle(detection, minutes, idleMs), idle);
    }

    void presence()
    {
        QCOMPARE(presenceStatus(DisUserStatusCode::Online, true), DisUserStatusCode::Idle);
        QCOMPARE(presenceStatus(DisUserStatusCode::Online, false), DisUserStatusCode::Online);
        QCOMPARE(presenceStatus(DisUserStatusCode::DoNotDisturb, true), DisUserStatusCode::DoNotDisturb);
        QCOMPARE(presenceStatus(DisUserStatusCode::Offline, true), DisUserStatusCode::Offline);
    }

    void botTokens()
    {
        QVERIFY(isBotToken("Bot abc"));
        QVERIFY(!isBotToken("bot abc"));
        QVERIFY(!isBotToken("Botabc"));
        QVERIFY(!isBotToken("mfa.abc"));
    }

    void recentChannels()
    {
        QVector<FlakeId> list;
        for (int i = 1; i <= 30; ++i)
            markRecentlyUsed(&list, FlakeId(i));
        QCOMPARE(list.size(), 30);
        QCOMPARE(list.first(), FlakeId(30));
        markRecentlyUsed(&list, FlakeId(10)); // moves, drops nothing
        QCOMPARE(list.size(), 30);
        QCOMPARE(list.first(), FlakeId(10));
        QCOMPARE(list.last(), FlakeId(1));
        markRecentlyUsed(&list, FlakeId(31)); // the 31st drops the oldest
        QCOMPARE(list.size(), 30);
        QCOMPARE(list.first(), FlakeId(31));
        QCOMPARE(list.last(), FlakeId(2));
        QCOMPARE(list.count(FlakeId(10)), 1);
    }
};

MOX_TEST_MAIN(TestDisManagerRules)

} // namespace
} // namespace tst_dismanager_rules

#include "tst_dismanager_rules.moc"
