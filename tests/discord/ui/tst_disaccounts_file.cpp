/*
 * Checks how Discord accounts are stored on disk in the plain format, from raw bytes up to the
 * list that the rest of the program changes. The lower tests call loadAccounts and saveAccounts
 * directly and compare whole files, while the upper ones go through DisStoredAccountList and count
 * its saves and signals. An AccountsFileState is handed from a load to the following save, which
 * is how the save learns that the file on disk could not be read and has to be moved aside. Every
 * test gets its own data directory through XDG_DATA_HOME, so no file carries over from one to the
 * next.
 */
#include "support/EvLogText.h"

#include "core/MoxCredFile.h"
#include "discord/ui/DisStoredAccount.h"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

namespace tst_disaccounts_file {
namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers that care
// about the difference check for existence separately.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The directory must exist already, since QFile does not create it. A failed check marks the test
// as failed but returns only from this helper, not from the test that called it.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Finds the fixture through MOXTREL_SOURCE_DIR. If the variable is not set, the path is wrong and
// the result is empty, which the size check in unreadableFilesAreKept_data() catches.
QByteArray fixtureBytes()
{
    return readAll(
        qEnvironmentVariable("MOXTREL_SOURCE_DIR") + QStringLiteral("/tests/discord/ui/data/accounts_format1.bin"));
}

// Closes every message box that opens while it lives, recording the titles.
struct BoxCloser {
    QStringList titles;
    QTimer timer;
    // A modal message box blocks its caller in a nested event loop, where timers still run.
    // Polling every 5 ms therefore closes a box from inside the very call that opened it. The
    // lambda holds this pointer, so the object has to stay where it was created, and it must exist
    // before the call that may open a box.
    BoxCloser()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles.append(box->windowTitle());
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
};

// On Unix, Qt reports the owner's rights twice, as Owner and as User flags, when the file belongs
// to the current user. Both sets are needed for an exact comparison with QFile::permissions().
QFile::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
}

// Lists regular files, and links to them, beside the accounts file. A link to a device is not
// matched by this filter, so endlessFileIsUnreadable() does its own listing.
QStringList unreadableCopies()
{
    return QDir(QFileInfo(DisManagerImpl::accountsSaveFilePath()).path())
        .entryList({QStringLiteral("moxtrel_accounts.bin.unreadable-*")}, QDir::Files);
}

class TestDisAccountsFile : public QObject {
    Q_OBJECT
private:
    // Replacing the pointer deletes the previous test's directory with everything in it.
    QScopedPointer<QTemporaryDir> dataHome;
    QString path;

private Q_SLOTS:
    // The log has to be running because the tests for unreadable files look for warnings in it.
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void init()
    {
        dataHome.reset(new QTemporaryDir());
        QVERIFY(dataHome->isValid());
        // The variable is set before the path is asked for, because the path is expected to lie
        // under the new directory.
        qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
        path = DisManagerImpl::accountsSaveFilePath();
        QVERIFY(path.endsWith(QStringLiteral("/moxtrel_accounts.bin")));
    }

    void fixtureLoadsAndSavesBackUnchanged()
    {
        // Loads a known file, checks each field, then saves and expects the same bytes. Any change
        // to key names, value types or order in the written form shows up here.
        writeAll(path, fixtureBytes());
        QObject owner;
        DisManagerImpl::AccountsFileState state;
        const QVector<DisStoredAccount*> accounts = DisManagerImpl::loadAccounts(&owner, &state);
        QVERIFY(!state.unreadableOnDisk);
        QCOMPARE(accounts.size(), 2);

        const DisStoredAccount* a = accounts[0];
        // The loaded accounts are children of the owner passed in and are deleted with it.
        QCOMPARE(a->parent(), &owner);
        QCOMPARE(a->authToken, QStringLiteral("mfa.fixture-token-one"));
        QCOMPARE(a->userName, QString::fromUtf8("Zoë Ñandú"));
        QCOMPARE(a->discriminator, QStringLiteral("0042"));
        QCOMPARE(a->avatarName, QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(a->userId, FlakeId(80351110224678912ull));
        QCOMPARE(a->cachedGatewayUrl, QStringLiteral("wss://gateway.discord.gg"));
        // States are compared as numbers because the numbers are what the file holds: 0 is no
        // token, 1 not yet tested, 2 accepted and 3 rejected. Renumbering the enum would change
        // the meaning of existing files.
        QCOMPARE(int(a->authTokenState), 2);
        QCOMPARE(int(a->connectionState), 0);
        QVERIFY(a->autoConnect);

        // The second record lacks the optional values, which must come back empty or null, not as
        // leftovers of the first.
        const DisStoredAccount* b = accounts[1];
        QCOMPARE(b->authToken, QStringLiteral("fixture-token-two"));
        QVERIFY(b->userName.isEmpty() && b->discriminator.isEmpty() && b->avatarName.isEmpty());
        QVERIFY(b->userId.isNull());
        QVERIFY(b->cachedGatewayUrl.isEmpty());
        QCOMPARE(int(b->authTokenState), 1);
        QVERIFY(!b->autoConnect);

        // Without a keyring the load leaves the plain file alone.
        QCOMPARE(readAll(path), fixtureBytes());
        // With the file removed, the matching bytes and the narrow mode checked next can only come
        // from the save.
        QFile::remove(path);
        QVERIFY(DisManagerImpl::saveAccounts(accounts, &state));
        QCOMPARE(readAll(path), fixtureBytes());
        QCOMPARE(QFile::permissions(path), ownerOnly());

        // An existing file with a wider mode is narrowed by the next save.
        QVERIFY(
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther | QFileDevice::ReadGroup));
        QVERIFY(DisManagerImpl::saveAccounts(accounts, &state));
        QCOMPARE(QFile::permissions(path), ownerOnly());
    }

    // A state outside 0 to 3, or none at all, is replaced by one that fits the token: 1 when there
    // is a token, 0 when there is not. So 7 with "tok" becomes 1, and 7 alone becomes 0. A known
    // state is kept as it is, even 2 without a token.
    void mapping_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("autoConnect");
        const QString token = QStringLiteral("tok");
        QTest::newRow("state 7 with token")
            << QVariantMap{{"auth_token", token}, {"auth_token_state", 7}} << 1 << false;
        QTest::newRow("state 7 without token") << QVariantMap{{"auth_token_state", 7}} << 0 << false;
        QTest::newRow("state -1 with token")
            << QVariantMap{{"auth_token", token}, {"auth_token_state", -1}} << 1 << false;
        QTest::newRow("no state with token") << QVariantMap{{"auth_token", token}} << 1 << false;
        QTest::newRow("no state, no token") << QVariantMap{} << 0 << false;
        QTest::newRow("rejected kept") << QVariantMap{{"auth_token", token}, {"auth_token_state", 3}} << 3 << false;
        QTest::newRow("auto connect") << QVariantMap{{"auto_connect", true}, {"auth_token_state", 0}} << 0 << true;
        QTest::newRow("other keys ignored")
            << QVariantMap{{"auth_token_state", 2}, {"future", QStringList{"a"}}, {"n", 2.5}} << 2 << false;
    }

    // Reads a map into a fresh account and writes it out again, so one row covers both directions.
    void mapping()
    {
        QFETCH(QVariantMap, map);
        QFETCH(int, state);
        QFETCH(bool, autoConnect);
        DisStoredAccount a;
        DisManagerImpl::setAccountToVariantMap(&a, map);
        QCOMPARE(int(a.authTokenState), state);
        QCOMPARE(a.autoConnect, autoConnect);

        // Written back: only what is set, and "auto_connect" only when true.
        const QVariantMap out = DisManagerImpl::accountToVariantMap(&a);
        QCOMPARE(out.value("auth_token_state").toInt(), state);
        QCOMPARE(out.contains("auto_connect"), autoConnect);
        QCOMPARE(out.contains("auth_token"), map.contains("auth_token"));
        // Unknown keys are dropped when writing, and a null user id is left out instead of being
        // written as zero.
        QVERIFY(!out.contains("future") && !out.contains("user_id"));
    }

    void badUserIdIsNull()
    {
        DisStoredAccount a;
        // An id must be a number from end to end. "12x" gives a null id, not 12, and the rest of
        // the record still loads.
        DisManagerImpl::setAccountToVariantMap(&a, {{"user_id", "12x"}});
        QVERIFY(a.userId.isNull());
        // The state is the one key that is written even when everything else is unset. The extra
        // parentheses keep the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(DisManagerImpl::accountToVariantMap(&a), (QVariantMap{{"auth_token_state", 0}}));
    }

    // Saving no accounts deletes the file instead of writing an empty list. A missing file then
    // loads as an empty list and does not count as unreadable, so the next save has nothing to
    // move aside.
    void emptyListRemovesFile()
    {
        writeAll(path, fixtureBytes());
        DisManagerImpl::AccountsFileState state;
        QVERIFY(DisManagerImpl::saveAccounts({}, &state));
        QVERIFY(!QFile::exists(path));
        QObject owner;
        QVERIFY(DisManagerImpl::loadAccounts(&owner, &state).isEmpty());
        QVERIFY(!state.unreadableOnDisk);
    }

    // Each row gives the file's bytes, the title of the message box expected at load (empty for
    // none) and the reason named in the log.
    void unreadableFilesAreKept_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("why");
        const QByteArray fixture = fixtureBytes();
        // Without this check a fixture that was not found would leave the loop below with no rows,
        // and the truncation cases would vanish unnoticed.
        QVERIFY(fixture.size() > 100);
        const QString damaged = QStringLiteral("its account list is damaged");
        // Every proper prefix of a good file must be refused. The first 4 bytes hold the format
        // number, so with 0 to 3 bytes the file is too short even for that, and from 4 on it
        // counts as damaged.
        for (int n = 0; n < fixture.size(); ++n)
            QTest::addRow("truncated to %d", n)
                << fixture.left(n) << QString() << (n < 4 ? QStringLiteral("it is too short") : damaged);
        // A complete list followed by one more byte is refused too, so the reader has to end
        // exactly at the end of the file.
        QTest::newRow("trailing byte") << fixture + '\0' << QString() << damaged;
        // The count claims 2147483647 entries with no data behind it. The reader has to notice
        // this without first making room for that many. The next two rows do the same with a map
        // and a string inside the list.
        QTest::newRow("huge count") << QByteArray::fromHex("000000017fffffff") << QString() << damaged;
        QTest::newRow("huge map count") << QByteArray::fromHex("00000001000000010000000800"
                                                               "7fffffff")
                                        << QString() << damaged;
        QTest::newRow("huge string") << QByteArray::fromHex("00000001000000010000000a00"
                                                            "7ffffffe")
                                     << QString() << damaged;
        QTest::newRow("unknown variant type")
            << QByteArray::fromHex("00000001000000010000004000") << QString() << damaged;
        // Format 3 is refused on its number alone; the zero count after it does not make it an
        // empty list.
        QTest::newRow("format 3") << QByteArray::fromHex("0000000300000000") << QString()
                                  << QStringLiteral("its format is unknown");
        // Format 2 is the sealed form. This is the one row that opens a message box, because the
        // file may be intact and only the key is not available.
        QTest::newRow("format 2") << QByteArray::fromHex("000000020000000401020304") << "Decryption Unavailable"
                                  << QStringLiteral("it is encrypted and no key to decrypt it is available");
    }

    void unreadableFilesAreKept()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, box);
        QFETCH(QString, why);
        writeAll(path, bytes);

        // Must be in place before the load, which does not return while a message box is open.
        BoxCloser closer;
        QObject owner;
        DisManagerImpl::AccountsFileState state;
        // Remembers the length of the log, so that only what this load adds is searched and
        // warnings from earlier rows do not count.
        const int logged = logText().size();
        QVERIFY(DisManagerImpl::loadAccounts(&owner, &state).isEmpty());
        QVERIFY(state.unreadableOnDisk);
        QCOMPARE(closer.titles, box.isEmpty() ? QStringList() : QStringList{box});
        QCOMPARE(readAll(path), bytes);
        // One warning at load names the file and the fault, and nothing it holds.
        const QString warning = QStringLiteral("The Discord accounts file %1 could not be read: %2;").arg(path, why);
        // The expected text ends with the semicolon that follows the reason, so the whole reason
        // has to match. It is waited for because the log may receive it after the load has
        // returned.
        QTRY_VERIFY2(logText().mid(logged).contains(warning), qPrintable(logText().mid(logged)));
        QCOMPARE(logText().mid(logged).count(warning), 1);
        // Searches the whole log. Both tokens in the fixture contain this text, so one check
        // covers them both in every truncated form.
        QVERIFY(!logText().contains(QStringLiteral("fixture-token")));

        // The first save moves the unreadable file aside instead of replacing it.
        DisStoredAccount fresh;
        fresh.authToken = QStringLiteral("new-token");
        fresh.authTokenState = DisAccountAuthTokenState_NotYetTested;
        // The state passed here is the one the load filled in. Its unreadableOnDisk flag is what
        // makes this save move the old file away first.
        QVERIFY(DisManagerImpl::saveAccounts({&fresh}, &state));
        const QStringList aside = unreadableCopies();
        QCOMPARE(aside.size(), 1);
        // The copy's name ends in eight digits, a dash and six digits, and its content must equal
        // the original byte for byte.
        QVERIFY(QRegularExpression(QStringLiteral("^moxtrel_accounts\\.bin\\.unreadable-\\d{8}-\\d{6}$"))
                    .match(aside[0])
                    .hasMatch());
        QCOMPARE(readAll(QFileInfo(path).path() + '/' + aside[0]), bytes);

        QList<DisStoredAccount*> reloaded;
        for (DisStoredAccount* a : DisManagerImpl::loadAccounts(&owner, &state))
            reloaded.append(a);
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(reloaded[0]->authToken, QStringLiteral("new-token"));
        // Once a good file is in place the flag is false again, so a later save has no reason to
        // move it aside.
        QVERIFY(!state.unreadableOnDisk);
    }

    // A link to an endless device is read no further than a bound, and kept
    // aside at the next save like a damaged file.
    void endlessFileIsUnreadable()
    {
        // QFile::link() does not create directories, so the parent is made first.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // Reading this device to its end would never finish, so the load returns only if the
        // reader stops at its limit.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        BoxCloser closer;
        QObject owner;
        DisManagerImpl::AccountsFileState state;
        const int logged = logText().size();
        QVERIFY(DisManagerImpl::loadAccounts(&owner, &state).isEmpty());
        QVERIFY(state.unreadableOnDisk);
        QCOMPARE(closer.titles, QStringList());
        const QString warning = QStringLiteral(
            "The Discord accounts file %1 could not be read: it is larger than %2 bytes;")
                                    .arg(path)
                                    .arg(MoxCredFile::MaxWholeFileBytes);
        QTRY_VERIFY2(logText().mid(logged).contains(warning), qPrintable(logText().mid(logged)));
        DisStoredAccount fresh;
        fresh.authToken = QStringLiteral("new-token");
        fresh.authTokenState = DisAccountAuthTokenState_NotYetTested;
        QVERIFY(DisManagerImpl::saveAccounts({&fresh}, &state));
        // The link points to a device, which QDir::Files alone leaves out. QDir::System brings it
        // into the listing.
        const QStringList aside = QDir(QFileInfo(path).path())
                                      .entryList({QStringLiteral("moxtrel_accounts.bin.unreadable-*")},
                                          QDir::System | QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The link itself was renamed, not its target, and the new file is an ordinary one.
        // Writing through the link would have sent the accounts to the device.
        QVERIFY(QFileInfo(QFileInfo(path).path() + '/' + aside[0]).isSymLink());
        QVERIFY(!QFileInfo(path).isSymLink());
    }

    // Follows one list through adding, auto connect, removal and reloading. The save count shows
    // that each accepted change writes the file once and a refused one does not write it.
    void listRules()
    {
        QObject owner;
        DisStoredAccountList list(&owner);
        list.load();
        QVERIFY(list.accounts().isEmpty());

        QVERIFY(list.createAccountWithToken(QStringLiteral("tok-a")));
        QVERIFY(!list.createAccountWithToken(QStringLiteral("tok-a")));
        QVERIFY(list.createAccountWithToken(QString()));
        QVERIFY(list.createAccountWithToken(QString())); // empty tokens are not duplicates
        QVERIFY(list.createAccountWithToken(QStringLiteral("tok-b")));
        // Five calls give four accounts and four saves, because the repeated "tok-a" was refused
        // without a save.
        QCOMPARE(list.accounts().size(), 4);
        QCOMPARE(list.saveCount(), 4);
        QCOMPARE(int(list.accounts()[0]->authTokenState), 1);
        QCOMPARE(int(list.accounts()[1]->authTokenState), 0);
        QCOMPARE(list.accounts()[0]->parent(), &owner);
        QCOMPARE(QFile::permissions(path), ownerOnly());

        // At most one account connects by itself.
        DisStoredAccount* a = list.accounts()[0];
        DisStoredAccount* b = list.accounts()[3];
        QSignalSpy aInfo(a, &DisStoredAccount::userInfoChangedBySession);
        QSignalSpy bInfo(b, &DisStoredAccount::userInfoChangedBySession);
        // The return value tells whether anything changed, so asking for the same setting a second
        // time gives false.
        QVERIFY(list.setAutoConnect(a, true));
        QVERIFY(!list.setAutoConnect(a, true));
        QCOMPARE(list.firstAutoConnectAccount(), a);
        const int saves = list.saveCount();
        QVERIFY(list.setAutoConnect(b, true));
        QVERIFY(!a->autoConnect && b->autoConnect);
        // Moving auto connect from one account to the other is a single save, though it changes
        // two accounts. The first account has signalled twice by then, once when switched on and
        // once when switched off, and the second account once.
        QCOMPARE(list.saveCount(), saves + 1);
        QCOMPARE(aInfo.count(), 2);
        QCOMPARE(bInfo.count(), 1);
        QCOMPARE(list.firstAutoConnectAccount(), b);

        // Removes one of the two accounts without a token. The auto connect account moves from
        // index 3 to 2, which is where the reloaded list is checked for it.
        QVERIFY(list.removeAccount(list.accounts()[1]));
        QVERIFY(!list.removeAccount(nullptr));
        QCOMPARE(list.accounts().size(), 3);

        DisStoredAccountList reloaded(&owner);
        reloaded.load();
        QCOMPARE(reloaded.accounts().size(), 3);
        QVERIFY(reloaded.accounts()[2]->autoConnect);

        // Removing the last account goes through the rule for empty lists and deletes the file.
        while (!list.accounts().isEmpty())
            list.removeAccount(list.accounts().first());
        QVERIFY(!QFile::exists(path));
    }

    // A session reports by token, not by account, so a report has to reach every record that holds
    // the token, and has to save only when it changes something.
    void tokenReports()
    {
        QObject owner;
        DisStoredAccountList list(&owner);
        list.createAccountWithToken(QStringLiteral("shared"));
        list.createAccountWithToken(QStringLiteral("other"));
        // A second record with the same token, as an older file may hold.
        auto* twin = new DisStoredAccount(&owner);
        // The list itself would refuse a second "shared", so the twin is filled from a map and
        // saved past the list. It has a token but no state, and so starts as not yet tested.
        DisManagerImpl::setAccountToVariantMap(twin, {{"auth_token", "shared"}});
        DisManagerImpl::AccountsFileState state;
        QVERIFY(DisManagerImpl::saveAccounts({list.accounts()[0], list.accounts()[1], twin}, &state));
        DisStoredAccountList loaded(&owner);
        loaded.load();
        QCOMPARE(loaded.accounts().size(), 3);
        DisStoredAccount* first = loaded.accounts()[0];
        DisStoredAccount* second = loaded.accounts()[2];

        QSignalSpy stateSpy(first, &DisStoredAccount::authTokenStateChanged);
        loaded.authTokenRejected(QStringLiteral("shared"));
        QCOMPARE(int(first->authTokenState), 3);
        QCOMPARE(int(second->authTokenState), 3);
        QCOMPARE(int(loaded.accounts()[1]->authTokenState), 1);
        // Two records changed but the file was written once. The saves made while preparing the
        // file do not count, because this list object is new.
        QCOMPARE(loaded.saveCount(), 1);
        QCOMPARE(stateSpy.count(), 1);
        // A repeated rejection and an unknown token both leave the save count at 1.
        loaded.authTokenRejected(QStringLiteral("shared"));
        loaded.authTokenRejected(QStringLiteral("unknown"));
        QCOMPARE(loaded.saveCount(), 1);

        QSignalSpy infoSpy(first, &DisStoredAccount::userInfoChangedBySession);
        loaded.authTokenAcquiredUserInfo(QStringLiteral("shared"), "Name", "0001", "ab", FlakeId(42));
        QCOMPARE(loaded.saveCount(), 2);
        QCOMPARE(infoSpy.count(), 1);
        // The second state change is from rejected to accepted: a token that yields user details
        // has proved to work, whatever was recorded before.
        QCOMPARE(stateSpy.count(), 2);
        QCOMPARE(int(first->authTokenState), 2);
        QCOMPARE(second->userId, FlakeId(42));
        // The same report again changes nothing and saves nothing.
        loaded.authTokenAcquiredUserInfo(QStringLiteral("shared"), "Name", "0001", "ab", FlakeId(42));
        QCOMPARE(loaded.saveCount(), 2);
        QCOMPARE(infoSpy.count(), 1);
        QCOMPARE(stateSpy.count(), 2);
    }

    // A reported address replaces the cached one only if it is wss, has exactly the expected host
    // and carries no user name. Otherwise the earlier address stays. An empty address is accepted
    // and clears it.
    void gatewayUrlReports_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kept");
        const QString good = QStringLiteral("wss://gateway.discord.gg");
        QTest::newRow("same host") << "wss://gateway.discord.gg/?v=9"
                                   << "wss://gateway.discord.gg/?v=9";
        QTest::newRow("plain ws") << "ws://gateway.discord.gg" << good;
        QTest::newRow("other host") << "ws://evil.example/" << good;
        // The host begins with the expected name but goes on after it, so comparing only the
        // beginning would let it through.
        QTest::newRow("other secure host") << "wss://gateway.discord.gg.evil.example" << good;
        QTest::newRow("user info") << "wss://x@gateway.discord.gg" << good;
        QTest::newRow("not a URL") << "wss://" << good;
        QTest::newRow("empty clears") << ""
                                      << "";
    }

    void gatewayUrlReports()
    {
        QFETCH(QString, url);
        QFETCH(QString, kept);
        QObject owner;
        DisStoredAccountList list(&owner);
        list.createAccountWithToken(QStringLiteral("t"));
        list.authTokenAcquiredGatewayUrl(QStringLiteral("t"), QStringLiteral("wss://gateway.discord.gg"),
            QStringLiteral("gateway.discord.gg"));
        // One save is for creating the account and one for its first address.
        QCOMPARE(list.saveCount(), 2);
        list.authTokenAcquiredGatewayUrl(QStringLiteral("t"), url, QStringLiteral("gateway.discord.gg"));
        QCOMPARE(list.accounts()[0]->cachedGatewayUrl, kept);
        // A refused address leaves the count at 2. The two rows whose result differs from the
        // first address, the one with a query and the empty one, bring it to 3.
        QCOMPARE(list.saveCount(), kept == QLatin1String("wss://gateway.discord.gg") ? 2 : 3);
    }

    // Values under keys the program does not use still have to be read correctly, because
    // everything after them in the stream depends on where they end.
    void boundedReaderAcceptsPlainVariants()
    {
        // Other value types under unused keys, as Qt writes them.
        QVariantMap map{{"auth_token", "t"}, {"auth_token_state", 1}, {"i64", qlonglong(-5)}, {"u64", qulonglong(7)},
            {"d", 1.5}, {"list", QVariantList{1, "x", QVariant()}}, {"hash", QVariantHash{{"k", true}}},
            {"bytes", QByteArray("\x01\x02")}, {"strings", QStringList{"a", QString()}}, {"char", QChar(0x263a)},
            {"u", 3u}};
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // The byte layout of streamed variants depends on the stream version, so the one set
            // here has to agree with the one the reader expects.
            out.setVersion(QDataStream::Qt_5_6);
            out << QVariantList{map, QVariantMap()};
        }
        QVariantList read;
        QVERIFY(MoxCredFile::readVariantList(bytes, &read));
        // Comparing the whole list, with the empty second map, shows that the nested values were
        // decoded and not merely skipped.
        QCOMPARE(read, (QVariantList{map, QVariantMap()}));
    }
};

MOX_TEST_MAIN(TestDisAccountsFile)

} // namespace
} // namespace tst_disaccounts_file

#include "tst_disaccounts_file.moc"
