// Runs under tools/with-keyring.sh: a private session bus with its own
// unlocked Secret Service.
#include "core/MoxLocalCrypto.h"

#include <QtTest/QtTest>
#include <sodium.h>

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

    void cleanupTestCase() { MoxLocalCrypto::deinit(); }
};

QTEST_MAIN(TestLocalCryptoKeyring)
#include "tst_localcrypto_keyring.moc"
