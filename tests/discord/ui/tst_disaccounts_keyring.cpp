// Runs under tools/with-keyring.sh: a private session bus with its own
// unlocked Secret Service, so the accounts file is sealed.
#include "support/FileBytes.h"

#include "core/gui/MoxLocalCrypto.h"
#include "discord/ui/DisStoredAccount.h"

#include "support/TestMain.h"
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sodium.h>

namespace tst_disaccounts_keyring {
namespace {

// Runs the same load and save functions as the plain-file tests, but with a key at hand. The
// checks in initTestCase() are essential: without the keyring these functions would work with the
// plain format instead.
class TestDisAccountsKeyring : public QObject {
    Q_OBJECT
private:
    QScopedPointer<QTemporaryDir> dataHome;
    QString path;

private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init() returns 1 if the library was set up earlier, so anything from 0 up is a
        // success.
        QVERIFY(sodium_init() >= 0);
        // Checked before the keyring is contacted. A failure here makes Qt Test skip all the tests
        // of the class.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the private session bus");
        MoxLocalCrypto::init();
        QVERIFY2(MoxLocalCrypto::isAvailable(), "the Secret Service did not answer");
    }

    void init()
    {
        dataHome.reset(new QTemporaryDir());
        QVERIFY(dataHome->isValid());
        qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
        path = DisManagerImpl::accountsSaveFilePath();
    }

    void sealedFileRoundTrip()
    {
        DisStoredAccount a;
        a.authToken = QStringLiteral("sealed-secret-token");
        a.userName = QStringLiteral("someone");
        a.authTokenState = DisAccountAuthTokenState_Accepted;
        DisManagerImpl::AccountsFileState state;
        QVERIFY(DisManagerImpl::saveAccounts({&a}, &state));

        const QByteArray bytes = readFileBytes(path);
        // The leading format number is 2, stored big-endian, and marks the sealed form.
        QVERIFY(bytes.startsWith(QByteArray::fromHex("00000002")));
        // Qt's data stream writes strings as big-endian UTF-16, the form a token would have in a
        // plain file. The UTF-8 search covers the other likely form.
        QVERIFY(!bytes.contains(utf16BigEndian(a.authToken)));
        QVERIFY(!bytes.contains(a.authToken.toUtf8()));
        QCOMPARE(QFile::permissions(path), ownerOnlyPermissions());

        QObject owner;
        const auto loaded = DisManagerImpl::loadAccounts(&owner, &state);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded[0]->authToken, a.authToken);
        QCOMPARE(loaded[0]->userName, a.userName);
        QCOMPARE(int(loaded[0]->authTokenState), 2);
        QVERIFY(!state.unreadableOnDisk);
        // Loading a sealed file does not rewrite it.
        QCOMPARE(readFileBytes(path), bytes);
    }

    // Loading a plain file is enough to replace it with a sealed one; no save is called here.
    void plainFileIsSealedAtLoad()
    {
        // QFile::copy() refuses to overwrite, so this relies on the empty directory made by
        // init().
        QVERIFY(QFile::copy(qEnvironmentVariable("MOXTREL_SOURCE_DIR")
                + QStringLiteral("/tests/discord/ui/data/accounts_format1.bin"),
            path));
        QObject owner;
        DisManagerImpl::AccountsFileState state;
        const auto loaded = DisManagerImpl::loadAccounts(&owner, &state);
        QCOMPARE(loaded.size(), 2);

        const QByteArray bytes = readFileBytes(path);
        QVERIFY(bytes.startsWith(QByteArray::fromHex("00000002")));
        QVERIFY(!bytes.contains(utf16BigEndian(QStringLiteral("fixture-token-two"))));
        QCOMPARE(QFile::permissions(path), ownerOnlyPermissions());

        // The second load reads the sealed file that the first one wrote, which shows that no
        // account or text was lost in the change.
        const auto again = DisManagerImpl::loadAccounts(&owner, &state);
        QCOMPARE(again.size(), 2);
        QCOMPARE(again[1]->authToken, QStringLiteral("fixture-token-two"));
        QCOMPARE(again[0]->userName, QString::fromUtf8("Zoë Ñandú"));
    }
};

MOX_TEST_MAIN(TestDisAccountsKeyring)

} // namespace
} // namespace tst_disaccounts_keyring

#include "tst_disaccounts_keyring.moc"
