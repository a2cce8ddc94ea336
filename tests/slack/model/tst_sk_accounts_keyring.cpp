// Runs under tools/with-keyring.sh: a private session bus with its own
// unlocked Secret Service, so the saved Slack accounts are sealed.
#include "support/FileBytes.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "core/gui/MoxLocalCrypto.h"
#include "core/MoxCredSeal.h"
#include "slack/model/SkAccountsManager.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_sk_accounts_keyring {
namespace {

QStringList g_notices;

void recordNotice(const QString&, const QString& text, bool)
{
    g_notices.append(text);
}

class TestSkAccountsKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the private session bus");
        MoxLocalCrypto::init();
        QVERIFY2(MoxLocalCrypto::isAvailable(), "the Secret Service did not answer");
        QVERIFY(MoxCredSeal::available());
        SkManagerHooks::setNoticeShower(recordNotice);
    }
    void cleanupTestCase()
    {
        SkManagerHooks::setNoticeShower(nullptr);
        MoxLocalCrypto::deinit();
        QVERIFY(!MoxCredSeal::available());
    }

    void sealedFileRoundTrip()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        const QString path = SkAccountsManagerImpl::accountsSaveFilePath();
        const QString token = QStringLiteral("xoxc-sealed-secret-token");
        {
            SkAccountsManager am(tw.manager(), nullptr);
            Sk::LocalAccount a;
            a.userId = SkId::literal("U1");
            a.teamId = SkId::literal("T1");
            a.token = token;
            a.domain = QStringLiteral("acme");
            a.email = QStringLiteral("sealed@example.com");
            QCOMPARE(am.acctAdd(a), 0);
            for (bool flag : {true, false}) {
                QVERIFY(fire(&am, am.saveTimerId()));
                const QByteArray bytes = readFileBytes(path);
                QCOMPARE(bytes.left(2), QByteArray::fromHex("0101"));
                for (const QString& secret : {token, a.email}) {
                    QVERIFY(!bytes.contains(utf16BigEndian(secret)));
                    QVERIFY(!bytes.contains(secret.toUtf8()));
                }
                QCOMPARE(QFile::permissions(path), ownerOnlyPermissions());
                am.acctSetAutoConnect(0, flag);
            }
        }
        SkAccountsManager again(tw.manager(), nullptr);
        QCOMPARE(again.acctsCount(), 1);
        QCOMPARE(again.acctInfo(0).token, token);
        QCOMPARE(again.acctInfo(0).email, QStringLiteral("sealed@example.com"));
        QVERIFY(g_notices.isEmpty());
    }

    // A sealed blob that does not open here: told, kept, nothing loaded.
    void foreignSealIsKept()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        const QString path = SkAccountsManagerImpl::accountsSaveFilePath();
        QVERIFY(QFile::copy(SkTestWorld::accountsFixture("encrypted1.bin"), path));
        const QByteArray bytes = readFileBytes(path);
        g_notices.clear();
        SkAccountsManager am(tw.manager(), nullptr);
        QCOMPARE(am.acctsCount(), 0);
        QCOMPARE(g_notices.size(), 1);
        QVERIFY(g_notices[0].startsWith(QStringLiteral("There was an error while decrypting Slack authentication")));
        QCOMPARE(readFileBytes(path), bytes);
    }
};

MOX_TEST_MAIN(TestSkAccountsKeyring)

} // namespace
} // namespace tst_sk_accounts_keyring

#include "tst_sk_accounts_keyring.moc"
