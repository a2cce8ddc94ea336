/*
 * Exercises the saved-data store on a real SQLite file: folders of saved locations, named blobs
 * and the signal that announces edits. The init slot points XDG_DATA_HOME at a new temporary
 * directory, so stores built within one test function share a file while different functions do
 * not. Many checks go through the store's own getters, others through a second SQLite connection
 * that sees what was really written. Signals arrive from the event loop, so the tests wait for
 * them before counting. The main function also serves as a child process that only opens the
 * store, which lets a fatal open be observed from outside.
 */
#include "app/MoxSavedData.h"

#include "support/TestMain.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_saveddata {
namespace {

// Runs one statement on the file through a connection of our own.
QVariantList queryColumn(const QString& path, const char* sql)
{
    QVariantList out;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. Failing to
    // open or prepare gives an empty list, which fails a comparison with expected rows.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails, and it still has to be
        // closed. Closing null does nothing.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (sqlite3_column_type(st, 0) == SQLITE_INTEGER)
                out.append(sqlite3_column_int64(st, 0));
            else
                out.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        }
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    // Finalizing null, after a failed prepare, does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QVector<int> ids(const QVector<MoxPlaylist::PlaylistInfo>& list)
{
    QVector<int> out;
    for (const auto& p : list)
        out.append(p.id);
    return out;
}

// Takes the first argument of emission i. The index must exist, so callers wait for the spy's
// count first.
MoxPlaylist::PlaylistsChanges changesAt(const QSignalSpy& spy, int i)
{
    return spy.at(i).at(0).value<MoxPlaylist::PlaylistsChanges>();
}

class TestSavedData : public QObject {
    Q_OBJECT
private:
    // Resetting the pointer in init deletes the previous QTemporaryDir, which removes its
    // directory from disk.
    QScopedPointer<QTemporaryDir> dataHome;

private slots:
    void init()
    {
        // A data directory of its own for every test function.
        dataHome.reset(new QTemporaryDir());
        QVERIFY(dataHome->isValid());
        // Must happen before a test builds a store, since the store's file is expected below this
        // directory.
        qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
    }

    void freshFileSeedsFavorites()
    {
        QString path;
        {
            // The inner block destroys this store before the second one opens the same file.
            MoxSavedData store(nullptr);
            path = store.dbFilePath();
            QCOMPARE(path, dataHome->path() + QStringLiteral("/Moxtrel/user_data.moxdb"));
            const auto list = store.playlists();
            QCOMPARE(list.size(), 1);
            QCOMPARE(list[0].name, QStringLiteral("Favorites"));
            QVERIFY(store.playlistEntries(list[0].id).isEmpty());
            QCOMPARE(queryColumn(path, "pragma user_version"), QVariantList{1});
            QCOMPARE(queryColumn(path, "select position from playlist"), QVariantList{0});
            QCOMPARE(queryColumn(path, "select content from playlist"), QVariantList{QStringLiteral("[]")});
            store.deletePlaylist(list[0].id);
            QVERIFY(store.playlists().isEmpty());
        }
        // Every folder deleted: the next start brings Favorites back.
        MoxSavedData again(nullptr);
        QCOMPARE(again.playlists().size(), 1);
        QCOMPARE(again.playlists()[0].name, QStringLiteral("Favorites"));
    }

    void createAndReorderFolders()
    {
        MoxSavedData store(nullptr);
        QSignalSpy spy(&store, &MoxSavedData::playlistsChanged);
        const int fav = store.playlists()[0].id;
        const int a = store.createPlaylist(QStringLiteral("A"));
        const int b = store.createPlaylist(QStringLiteral("B"));
        QCOMPARE(ids(store.playlists()), (QVector<int>{fav, a, b}));
        QCOMPARE(queryColumn(store.dbFilePath(), "select position from playlist order by id"), (QVariantList{0, 1, 2}));
        // Both creations happen before the event loop runs, so they must be merged into one
        // signal.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(changesAt(spy, 0).listChanged, quint8(1));

        // A partial order is allowed: the listed folders move to the front and the rest follow.
        // From fav, a, b the list {b, fav} gives b, fav, a.
        store.setPlaylistOrdering({b, fav});
        QCOMPARE(ids(store.playlists()), (QVector<int>{b, fav, a}));
        QCOMPARE(queryColumn(store.dbFilePath(), "select id from playlist order by position"),
            (QVariantList{b, fav, a}));
        QTRY_COMPARE(spy.count(), 2);

        // An unknown id, a repeated id, or no move at all: nothing changes and nothing is announced.
        const QVector<QVector<int>> refused{{a, 999}, {a, a, a, a}, {b, fav, a}, {}};
        for (const QVector<int>& order : refused) {
            store.setPlaylistOrdering(order);
            QCOMPARE(ids(store.playlists()), (QVector<int>{b, fav, a}));
        }
        // Runs the event loop for a moment so that a wrongly queued signal could still arrive.
        // Checking the count at once would miss it.
        QTest::qWait(20);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(queryColumn(store.dbFilePath(), "select id from playlist order by position"),
            (QVariantList{b, fav, a}));
    }

    void renameAndEntriesGiveOneRecord()
    {
        const QVector<MoxNavLoc> entries{
            MoxNavLoc::discordChannel(FlakeId(81384788765712384ull)),
            MoxNavLoc::slackThread(12, SkId::literal("C1"), SkTs::fromSecsSinceEpoch(1600000000, 42)),
            MoxNavLoc::accounts(),
        };
        int a = 0;
        {
            MoxSavedData store(nullptr);
            a = store.createPlaylist(QStringLiteral("A"));
            // The spy is attached after the creation and still sees its signal, because that is
            // sent later. It is waited for and cleared so that the next record holds the edits
            // alone.
            QSignalSpy spy(&store, &MoxSavedData::playlistsChanged);
            QTRY_COMPARE(spy.count(), 1);
            spy.clear();

            store.setPlaylistName(a, QStringLiteral("Renamed"));
            store.setPlaylistEntries(a, entries);
            store.setPlaylistName(a, QStringLiteral("Renamed twice"));
            // Edits to an id that does not exist must neither create a folder nor add a record.
            store.setPlaylistName(424242, QStringLiteral("nobody"));
            store.setPlaylistEntries(424242, entries);
            QTRY_COMPARE(spy.count(), 1);
            QTest::qWait(20);
            QCOMPARE(spy.count(), 1);
            const MoxPlaylist::PlaylistsChanges c = changesAt(spy, 0);
            QCOMPARE(c.individual.size(), 1);
            QCOMPARE(c.individual[0].id, a);
            // Two renames and one change of entries end in a single record with the flags
            // combined. listChanged stays 0 because no folder was added, removed or moved.
            QCOMPARE(c.individual[0].flags, quint8(3));
            QCOMPARE(c.listChanged, quint8(0));
            QVERIFY(store.playlistName(424242).isNull());
            QCOMPARE(store.getPlaylistEntry(a, 1), entries[1]);
            // The folder has three entries, so 3 is the first index past the end. Out of range on
            // either side gives the none location.
            QVERIFY(store.getPlaylistEntry(a, 3).isNone());
            QVERIFY(store.getPlaylistEntry(a, -1).isNone());
        }
        // A new store on the same file shows that the edits reached the disk and not just the
        // first store's memory.
        MoxSavedData reopened(nullptr);
        QCOMPARE(reopened.playlistName(a), QStringLiteral("Renamed twice"));
        QCOMPARE(reopened.playlistEntries(a), entries);
    }

    void changesMadeWhileAnnouncingAreAnnouncedToo()
    {
        MoxSavedData store(nullptr);
        const int fav = store.playlists()[0].id;
        QVector<MoxPlaylist::PlaylistsChanges> seen;
        connect(&store, &MoxSavedData::playlistsChanged, this, [&](const MoxPlaylist::PlaylistsChanges& c) {
            seen.append(c);
            // Renames from inside the signal, on the first call only. The rename causes another
            // signal, so without this condition the two would go on forever.
            if (seen.size() == 1)
                store.setPlaylistName(fav, QStringLiteral("From a receiver"));
        });
        store.setPlaylistEntries(fav, {MoxNavLoc::discordFriends()});
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen[1].individual.size(), 1);
        // Exactly NameChanged: the pending changes were taken before the receivers ran, so the
        // earlier change of entries is not announced again and the rename is not lost.
        QCOMPARE(seen[1].individual[0].flags, quint8(MoxPlaylist::IndividualChangeFlags::NameChanged));
    }

    void readsLegacyAndSkipsUnknownEntries()
    {
        QString path;
        int fav = 0;
        {
            MoxSavedData store(nullptr);
            path = store.dbFilePath();
            fav = store.playlists()[0].id;
            store.createPlaylist(QStringLiteral("Broken"));
        }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // Of the five elements for fav two are kept, in order: type 1 holds a bare channel id,
        // 123, and type 2 wraps a full location. Type 3, the number 7 and the object without a
        // type are skipped. The other folder gets JSON that is cut off, which must read as no
        // entries.
        const QByteArray sql = "update playlist set content = '"
                               "[{\"type\": 1, \"channel_id\": \"123\"}, {\"type\": 3, \"x\": 1}, 7, {\"data\": {}},"
                               " {\"type\": 2, \"data\": {\"type\": \"discord\", \"data\": {\"type\": \"mentions\"}}}]'"
                               " where id = "
            + QByteArray::number(fav)
            + "; update playlist set content = '[{\"type\": 2,' where id != " + QByteArray::number(fav);
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        MoxSavedData store(nullptr);
        QCOMPARE(store.playlistEntries(fav),
            (QVector<MoxNavLoc>{MoxNavLoc::discordChannel(FlakeId(123)), MoxNavLoc::discordMentions()}));
        QVERIFY(store.playlistEntries(store.playlists()[1].id).isEmpty());
        QVERIFY(store.playlistEntries(555).isEmpty());
    }

    void blobs()
    {
        MoxSavedData store(nullptr);
        QVERIFY(store.loadBlob(QStringLiteral("discord_ignored_users")).isEmpty());
        // The length is given because the bytes start with a zero, where a C string would end. The
        // literal is split because a, b and c are hex digits and would otherwise become part of
        // the \xff escape.
        const QByteArray bytes("\x00\x01\xff"
                               "abc",
            6);
        store.storeBlob(QStringLiteral("discord_ignored_users"), bytes);
        QCOMPARE(store.loadBlob(QStringLiteral("discord_ignored_users")), bytes);
        // A second store under the same name replaces the first value, even when it is shorter.
        store.storeBlob(QStringLiteral("discord_ignored_users"), QByteArray("x"));
        QCOMPARE(store.loadBlob(QStringLiteral("discord_ignored_users")), QByteArray("x"));
        store.deleteBlob(QStringLiteral("discord_ignored_users"));
        QVERIFY(store.loadBlob(QStringLiteral("discord_ignored_users")).isEmpty());
    }

    void otherVersionIsFatalAndKeepsTheFile()
    {
        const QString dir = dataHome->path() + QStringLiteral("/Moxtrel");
        // SQLite creates the database file but not the directory it lies in.
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/user_data.moxdb");
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // The table has the columns a store uses, but the version is 2 where a fresh store writes
        // 1, so the version alone must cause the refusal.
        QCOMPARE(sqlite3_exec(db,
                     "create table playlist (id integer primary key, name text not null, position int not "
                     "null, content text not null); insert into playlist values (1, 'Mine', 0, '[]');"
                     " pragma user_version = 2;",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);

        // The open is expected to end the process, so it runs in a child made from this same
        // executable.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TST_SAVEDDATA_OPEN_ONLY"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome->path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        // A crash or a nonzero exit code both count as fatal. The child returns 0 only when the
        // store opened.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0, qPrintable(err));
        QVERIFY2(err.contains(path), qPrintable(err));
        // SQLite's text for a wrongly used API contains this word, so the failure must not come
        // with such an error.
        QVERIFY2(!err.contains(QLatin1String("misuse")), qPrintable(err));
        // The refused file keeps its folder and its version number.
        QCOMPARE(queryColumn(path, "select name from playlist"), QVariantList{QStringLiteral("Mine")});
        QCOMPARE(queryColumn(path, "pragma user_version"), QVariantList{2});
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Checked before the test object exists, so the child never runs the tests and cannot start
    // children of its own.
    if (qEnvironmentVariableIsSet("TST_SAVEDDATA_OPEN_ONLY")) {
        // The child of otherVersionIsFatalAndKeepsTheFile: open the store and nothing else.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
        MoxSavedData store(nullptr);
        return 0;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    TestSavedData t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_saveddata

#include "tst_saveddata.moc"
