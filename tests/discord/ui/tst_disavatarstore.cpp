/*
 * Tests the lower layer of the avatar pictures: the check of image names, the hash and URLs made
 * from them, and the SQLite store that keeps one picture per id together with its name hash. The
 * store tests open a database in a temporary directory, write through AvatarStore, and then look
 * at the file through plain SQLite calls or a second AvatarStore. A load succeeds only if the hash
 * matches the stored one, which is how an outdated picture is told from a current one.
 */
#include "discord/ui/DisAvatarStore.h"

#include "support/TestMain.h"
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_disavatarstore {
namespace {

// A 32-digit name whose hash has the top bit set, so it is stored negative.
QString nameWithHighHash()
{
    for (int i = 0;; ++i) {
        const QString name = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        if (qHash(name, 0) >= 0x80000000u)
            return name;
    }
}

// Bypasses AvatarStore to show the number as it lies in the file. A missing row or a failed
// prepare gives 0, which the caller's check for a negative value would catch.
qint64 storedHash(const QString& path, qint64 userId)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    qint64 out = 0;
    if (sqlite3_prepare_v2(db, "SELECT name_hash FROM avatar_image WHERE user_id = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, userId);
        if (sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

class TestDisAvatarStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "0123456789abcdef0123456789abcdef" << true;
        QTest::newRow("animated") << "a_0123456789abcdef0123456789abcdef" << true;
        QTest::newRow("upper case") << "0123456789ABCDEF0123456789abcdef" << false;
        QTest::newRow("short") << "0123456789abcdef" << false;
        QTest::newRow("long") << "0123456789abcdef0123456789abcdef0" << false;
        QTest::newRow("path") << "../x?y" << false;
        QTest::newRow("padded path") << "../../../../../../../../../../..a" << false;
        QTest::newRow("a_ only") << "a_" << false;
        QTest::newRow("empty") << "" << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(DisAvatarImagesImpl::isValidImageName(name), valid);
        // An unusable name hashes to 0 instead of its real qHash, so callers get one fixed value
        // for it.
        QCOMPARE(DisAvatarImagesImpl::imageNameHash(name), valid ? quint32(qHash(name, 0)) : 0u);
        const QUrl avatar = DisAvatarImagesImpl::avatarUrl("https://cdn.example", FlakeId(42), name);
        // This base ends in a slash and the one above does not; both must give exactly one slash
        // before the path.
        const QUrl icon = DisAvatarImagesImpl::guildIconUrl("https://cdn.example/", FlakeId(7), name);
        if (valid) {
            QCOMPARE(avatar.toString(), "https://cdn.example/avatars/42/" + name + ".webp?size=256");
            QCOMPARE(icon.toString(), "https://cdn.example/icons/7/" + name + ".webp");
        } else {
            QVERIFY(avatar.isEmpty());
            QVERIFY(icon.isEmpty());
        }
        // A null id gives an empty URL even when the name is valid.
        QVERIFY(DisAvatarImagesImpl::avatarUrl("https://cdn.example", FlakeId(), name).isEmpty());
    }

    void storeRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("discord_avatars.moxdb");
        const QString name = nameWithHighHash();
        const quint32 hash = DisAvatarImagesImpl::imageNameHash(name);
        QVERIFY(hash >= 0x80000000u);
        {
            DisAvatarImagesImpl::AvatarStore store;
            store.open(path);
            QVERIFY(store.loadAvatar(FlakeId(5), hash).isNull());
            store.storeAvatar(FlakeId(5), hash, QByteArray("first"));
            store.storeAvatar(FlakeId(5), hash + 1, QByteArray("second")); // replaces the row
            // The row exists but carries hash + 1 by now, so asking with the old hash finds
            // nothing.
            QVERIFY(store.loadAvatar(FlakeId(5), hash).isNull());
            QCOMPARE(store.loadAvatar(FlakeId(5), hash + 1), QByteArray("second"));
            store.storeAvatar(FlakeId(5), hash, QByteArray("third"));
            // Uses the same id 5 as the avatar. Both must survive side by side, which the final
            // load of "third" confirms.
            store.storeGuildIcon(FlakeId(5), hash, QByteArray("icon"));
            QCOMPARE(store.loadGuildIcon(FlakeId(5), hash), QByteArray("icon"));
            store.close();
            // Loading from a closed store gives a null array.
            QVERIFY(store.loadAvatar(FlakeId(5), hash).isNull());
        }
        QCOMPARE(storedHash(path, 5), qint64(qint32(hash)));
        QVERIFY(storedHash(path, 5) < 0);

        DisAvatarImagesImpl::AvatarStore again;
        again.open(path);
        QCOMPARE(again.loadAvatar(FlakeId(5), hash), QByteArray("third"));
    }

    void otherVersionRecreated()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("discord_avatars.moxdb");
        {
            // The block destroys this store before the file is changed through a raw connection.
            DisAvatarImagesImpl::AvatarStore store;
            store.open(path);
            store.storeAvatar(FlakeId(1), 9, QByteArray("x"));
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // Marks the file with a different schema version behind the store's back. The next open()
        // must then start without the old rows, so the load below finds nothing.
        sqlite3_exec(db, "PRAGMA user_version = 6;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        DisAvatarImagesImpl::AvatarStore store;
        store.open(path);
        QVERIFY(store.loadAvatar(FlakeId(1), 9).isNull());
    }
};

MOX_TEST_MAIN(TestDisAvatarStore)

} // namespace
} // namespace tst_disavatarstore

#include "tst_disavatarstore.moc"
