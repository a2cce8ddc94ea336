// Runs under tools/with-keyring.sh: a private session bus with its own
// unlocked Secret Service.
#include "core/gui/MoxLocalCrypto.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <signal.h>
#include <sodium.h>

namespace tst_localcrypto_keyring {
namespace {

QMessageBox* keyringNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->text().startsWith("Waiting for the desktop keyring"))
            return box;
    }
    return nullptr;
}

// Stops the keyring daemon so that it holds its bus name but answers nothing.
struct FrozenKeyring {
    qint64 pid = qEnvironmentVariableIntValue("MOXTREL_TEST_KEYRING_PID");
    bool frozen = pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0;
    ~FrozenKeyring()
    {
        if (frozen)
            ::kill(pid_t(pid), SIGCONT);
    }
};

class TestLocalCryptoKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the private session bus");
        MoxLocalCrypto::init();
        QVERIFY2(MoxLocalCrypto::isAvailable(), "the Secret Service did not answer");
    }

    void roundTripAndKeyKeptInService()
    {
        const QByteArray plain("{\"token\":\"secret-token\",\"cookie\":\"d=abc\"}");
        QByteArray sealed;
        QVERIFY(MoxLocalCrypto::encrypt(&sealed, plain));
        QVERIFY(!sealed.contains("secret-token"));
        QCOMPARE(sealed.size(), plain.size() + 24 + 16);

        // Same text twice gives different boxes (fresh nonce).
        QByteArray again = plain;
        QVERIFY(MoxLocalCrypto::encrypt(&again));
        QVERIFY(again != sealed);

        // A new start finds the same key in the Secret Service.
        MoxLocalCrypto::deinit();
        QVERIFY(!MoxLocalCrypto::isAvailable());
        QByteArray out("untouched");
        QVERIFY(!MoxLocalCrypto::decrypt(&out, sealed));
        QCOMPARE(out, QByteArray("untouched"));
        MoxLocalCrypto::init();
        QVERIFY(MoxLocalCrypto::isAvailable());

        QVERIFY(MoxLocalCrypto::decrypt(&out, sealed));
        QCOMPARE(out, plain);
        QVERIFY(MoxLocalCrypto::decrypt(&again));
        QCOMPARE(again, plain);

        QByteArray empty;
        QVERIFY(MoxLocalCrypto::encrypt(&empty));
        QVERIFY(MoxLocalCrypto::decrypt(&empty));
        QCOMPARE(empty, QByteArray());
    }

    void tamperedBoxRefused_data()
    {
        QTest::addColumn<int>("flipAt"); // -1: truncate by one byte
        QTest::newRow("nonce") << 3;
        QTest::newRow("mac") << 24 + 5;
        QTest::newRow("ciphertext") << 24 + 16 + 2;
        QTest::newRow("truncated") << -1;
    }
    void tamperedBoxRefused()
    {
        QFETCH(int, flipAt);
        QByteArray box;
        QVERIFY(MoxLocalCrypto::encrypt(&box, QByteArray("account data")));
        if (flipAt < 0)
            box.chop(1);
        else
            box[flipAt] = char(box[flipAt] ^ 0x01);
        QByteArray out("untouched");
        QVERIFY(!MoxLocalCrypto::decrypt(&out, box));
        QCOMPARE(out, QByteArray("untouched"));
        const QByteArray before = box;
        QVERIFY(!MoxLocalCrypto::decrypt(&box));
        QCOMPARE(box, before);
        QVERIFY(!MoxLocalCrypto::decrypt(&out, QByteArray(39, 'x')));
    }

    // A service that holds its name but does not answer: the user is told why
    // start-up waits, may stop waiting, and the wait ends on its own anyway.
    void silentServiceBoundedAndExplained_data()
    {
        QTest::addColumn<bool>("userStops");
        QTest::newRow("limit reached") << false;
        QTest::newRow("user stops waiting") << true;
    }
    void silentServiceBoundedAndExplained()
    {
        QFETCH(bool, userStops);
        MoxLocalCrypto::deinit();
        // When the user stops, the limit is far beyond the test's own time-out.
        MoxLocalCryptoImpl::setWaitTimes(50, userStops ? 600000 : 1500);
        bool noticeSeen = false;
        QString noticeButton;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            QMessageBox* box = keyringNotice();
            if (!box || noticeSeen)
                return;
            noticeSeen = true;
            noticeButton = box->buttons().value(0) ? box->buttons().value(0)->text() : QString();
            if (userStops)
                box->buttons().value(0)->click();
        });
        watch.start(10);
        {
            FrozenKeyring frozen;
            QVERIFY2(frozen.frozen, "needs the keyring daemon's pid");
            MoxLocalCrypto::init();
        }
        watch.stop();
        MoxLocalCryptoImpl::setWaitTimes(1500, 120000);
        QVERIFY(!MoxLocalCrypto::isAvailable());
        QVERIFY(noticeSeen);
        QCOMPARE(noticeButton, QStringLiteral("Continue Without Keyring"));
        QVERIFY(!keyringNotice());

        // Once the service answers again, the next start finds the key again.
        MoxLocalCrypto::init();
        QVERIFY(MoxLocalCrypto::isAvailable());
    }

    void cleanupTestCase() { MoxLocalCrypto::deinit(); }
};

MOX_TEST_MAIN(TestLocalCryptoKeyring)

} // namespace
} // namespace tst_localcrypto_keyring

#include "tst_localcrypto_keyring.moc"
