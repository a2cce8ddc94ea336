/*
 * Checks the support code that interface tests are built on: the bundled font, the fake clock, and
 * the environment with a signed-in account. The clock and the environment are also taken down
 * again, to see that the earlier state is back.
 */
#include "core/MoxClock.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "support/TestMain.h"
#include <QtGui/QFontMetrics>
#include <QtTest/QtTest>

namespace tst_distestkit {
namespace {

class TestDisTestKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bundledFont()
    {
        QCOMPARE(TestFont::install(), QStringLiteral("DejaVu Sans"));
        // At 20 pixels the advance is 20 * 1767 / 2048 = 17.26, which rounds to 17.
        const QFont f = TestFont::font(20);
        QCOMPARE(QFontInfo(f).family(), QStringLiteral("DejaVu Sans"));
        // DejaVu Sans: "M" advances 1767/2048 em.
        QCOMPARE(QFontMetrics(f).horizontalAdvance(QLatin1Char('M')), 17);
        TestFont::useAsApplicationFont(16);
        QCOMPARE(QGuiApplication::font().pixelSize(), 16);
    }

    void clockSeam()
    {
        const qint64 real = MoxClock::monotonicMs();
        QVERIFY(real >= 0);
        MoxClockTest::setFakeNow(5000);
        QCOMPARE(MoxClock::monotonicMs(), qint64(5000));
        MoxClockTest::advance(60000);
        QCOMPARE(MoxClock::monotonicMs(), qint64(65000));
        MoxClockTest::reset();
        QVERIFY(MoxClock::monotonicMs() >= real);
        // The fake clock stood at 65000, so a smaller reading shows that the real one is back. A
        // real clock already past 65000 cannot show this, so it passes.
        QVERIFY(MoxClock::monotonicMs() < 65000 || real >= 65000);
    }

    void envAndAccount()
    {
        const QByteArray dataHomeBefore = qgetenv("XDG_DATA_HOME");
        {
            // The inner block destroys the account first and then env, so the checks after the
            // block see what is left behind.
            DisTestEnv env;
            QVERIFY(env.start());
            QVERIFY(g_disClient && g_disAvatarImages && g_disManager && g_disListenManager);
            QVERIFY(g_disClient->dbPath().startsWith(env.dataDir()));

            DisTestAccount account(&env);
            QVERIFY(account.signIn(FlakeId(42)));
            QCOMPARE(account.session->userId, FlakeId(42));
            QCOMPARE(int(account.account->connectionState), int(DisAccountConnectionState_Online));
            QCOMPARE(env.rig.gateway.framesWithOp(2).size(), 1);
        }
        QVERIFY(!g_disClient && !g_disAvatarImages && !g_disManager && !g_disListenManager);
        QCOMPARE(qgetenv("XDG_DATA_HOME"), dataHomeBefore);
    }
};

MOX_TEST_MAIN(TestDisTestKit)

} // namespace
} // namespace tst_distestkit

#include "tst_distestkit.moc"
