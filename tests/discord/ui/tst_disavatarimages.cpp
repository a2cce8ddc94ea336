/*
 * Runs DisAvatarImages against a client store and a loopback HTTP server, and checks what is
 * presented, requested and kept in the avatar database. init() builds a new environment, store
 * fixture and fake clock for a test, and cleanup() takes them down again. A download test sets up
 * a route, calls getAvatar() for the immediate placeholder, and waits on a QSignalSpy for the
 * finished picture. Checks that something did not happen call settle() first, because a count of
 * zero proves nothing while pool work is still queued.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtCore/QBuffer>
#include <QtCore/QThreadPool>
#include <QtGui/QImageWriter>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_disavatarimages {
namespace {

const FlakeId Alice(1001);
const FlakeId Bob(1002);
const FlakeId Guild(2001);

// Encodes a one-colour square in memory, so a route can serve a real picture and a test can
// compare stored bytes with it. A failed write only logs a warning and returns whatever the buffer
// holds; initTestCase() checks for the webp writer beforehand.
QByteArray webp(QColor color, int side = 256)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "webp");
    if (!writer.write(img))
        qWarning() << "cannot write webp:" << writer.errorString();
    return out;
}

// A valid avatar name; with `highHash` one whose qHash is at least 2^31, so
// the stored (signed) value differs from the unsigned one.
QString avatarName(int seed, bool highHash = false)
{
    // The loop has no upper bound. About half of all 32-bit hashes have the top bit set, so a
    // search with `highHash` is expected to end after a few names.
    for (int i = 0;; ++i) {
        // The factor keeps the names of different seeds apart: seed 1 starts at 7919 (1eef in hex,
        // padded with zeros to 32 digits) and seed 2 at 15838, so two searches could meet only
        // after thousands of misses.
        const QString name = QStringLiteral("%1").arg(quint64(seed) * 7919u + quint64(i), 32, 16, QLatin1Char('0'));
        if (!highHash || qHash(name, 0) >= 0x80000000u)
            return name;
    }
}

// The path alone, without the size query, because the server's routes and request counts are
// looked up by path.
QString avatarPath(FlakeId user, const QString& name)
{
    return QStringLiteral("/avatars/%1/%2.webp").arg(user.toString(), name);
}

// Every queued pool task has run and posted its result.
void settle()
{
    // Handling a result in processEvents() can start another pool task, so a single round would
    // miss chained work. Replies still on their way over the network are not waited for.
    for (int i = 0; i < 3; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

// A count of 0 means that the user has no row. The hash is kept as a signed 64-bit number so that
// the sign of the stored value stays visible.
struct StoredRow {
    int count = 0;
    qint64 nameHash = 0;
    QByteArray bytes;
};

// Reads the database file through a connection of its own, so it reports what was really written
// and not what DisAvatarImages holds in memory. If there were several rows, the last would fill
// the fields and the count would reveal the others.
StoredRow storedAvatar(FlakeId user)
{
    StoredRow row;
    sqlite3* db = MoxSql::tryOpenDbReadOnly(DisAvatarImagesImpl::avatarDbPath());
    {
        // The inner block ends the statement's life before closeDb(), since SQLite wants
        // statements finalised before their connection is closed.
        MoxStmt st(db, "select name_hash, image_data from avatar_image where user_id = ?");
        st.bind(1, user);
        while (st.step()) {
            ++row.count;
            row.nameHash = st.colInt64(0);
            row.bytes = st.colBlobByteArray(1);
        }
    }
    MoxSql::closeDb(db);
    return row;
}

// QImage's comparison treats images of different formats as unequal even when their pixels match,
// so both sides are brought to one format first.
bool sameImage(const QPixmap& a, const QPixmap& b)
{
    return a.toImage().convertToFormat(QImage::Format_ARGB32) == b.toImage().convertToFormat(QImage::Format_ARGB32);
}

class TestDisAvatarImages : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    // Borrowed, not owned: init() takes the global again after each env->start(), so a pointer
    // from an earlier test must not be kept.
    DisAvatarImages* images = nullptr;

    LoopbackHttpServer& cdn() { return env->rig.http; }

private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        // Without the webp writer the routes would serve no usable picture and the tests would run
        // into timeouts. Failing here stops the whole run with a clear cause.
        QVERIFY(QImageWriter::supportedImageFormats().contains("webp"));
    }

    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        // Faked before the environment starts, so that a test can move time by hand; the retry
        // test relies on this.
        MoxClockTest::setFakeNow(1000000);
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        // The fixture works on the database of the running client, so it can only be made once
        // start() has succeeded.
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        images = g_disAvatarImages;
    }

    void cleanup()
    {
        store.reset();
        env.reset();
        MoxClockTest::reset();
    }

    // Asks for two sizes before the first can be answered and expects one download to serve both.
    // The high-hash name lets the same run check the signed form in the database.
    void twoSizesOneDownload()
    {
        const QString name = avatarName(1, true);
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), name);
        cdn().route("GET", avatarPath(Alice, name).toUtf8(), LoopbackHttpServer::bytes(webp(Qt::red), "image/webp"));

        QSignalSpy presented(images, &DisAvatarImages::avatarPresented);
        const SharedImage p16 = images->getAvatar(Alice, 16);
        const SharedImage p32 = images->getAvatar(Alice, 32);
        QCOMPARE(p16.layoutSize(), QSize(16, 16));
        // The first answer is only the placeholder, already in the requested size; the picture
        // follows through the signal.
        QVERIFY(sameImage(p32.pixmap(), images->avatarPlaceholder(QSize(32, 32))));
        QTRY_COMPARE(presented.count(), 2);

        QCOMPARE(cdn().requestCount(avatarPath(Alice, name).toUtf8()), 1);
        QCOMPARE(cdn().requests().last().queryItem(QStringLiteral("size")), QStringLiteral("256"));
        QVector<int> sizes;
        // The signal carries the user, the requested side length and the image, in that order.
        for (const QList<QVariant>& args : presented) {
            QCOMPARE(args[0].value<FlakeId>(), Alice);
            QCOMPARE(args[2].value<SharedImage>().layoutSize(), QSize(args[1].toInt(), args[1].toInt()));
            sizes.append(args[1].toInt());
        }
        // Either size may be finished first, so the order of arrival is not part of the check.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QVector<int>{16, 32}));
        // Once presented, the image is returned directly by getAvatar(). The condition picks the
        // spy entry that belongs to size 16.
        QCOMPARE(images->getAvatar(Alice, 16),
            presented[0][1].toInt() == 16 ? presented[0][2].value<SharedImage>()
                                          : presented[1][2].value<SharedImage>());

        const StoredRow row = storedAvatar(Alice);
        QCOMPARE(row.count, 1);
        // The column holds the hash as a signed 32-bit value: 0x80000001 is 2147483649 unsigned
        // but is stored as -2147483647. Comparing it with the unsigned hash would never match for
        // such names.
        QVERIFY(row.nameHash < 0);
        QCOMPARE(row.nameHash, qint64(qint32(qHash(name, 0))));

        // A second start shows it from the database.
        DisAvatarImages second(nullptr);
        QSignalSpy again(&second, &DisAvatarImages::avatarPresented);
        second.getAvatar(Alice, 16);
        QTRY_COMPARE(again.count(), 1);
        // The total is still one, so the second object did not go to the server.
        QCOMPARE(cdn().requestCount(avatarPath(Alice, name).toUtf8()), 1);
        QCOMPARE(images->webUrlForUserAvatar(Alice).path(), avatarPath(Alice, name));
    }

    // A user without an avatar name first gets the placeholder and then, through the signal, a
    // separate "no avatar" picture. A guild without an icon gives a null image at once. Neither
    // case may reach the server.
    void noAvatarAndNoIcon()
    {
        store->addUser(Bob, QStringLiteral("bob"));
        store->addGuild(Guild, QStringLiteral("plain"));
        QSignalSpy presented(images, &DisAvatarImages::avatarPresented);
        const SharedImage first = images->getAvatar(Bob, 24);
        QVERIFY(sameImage(first.pixmap(), images->avatarPlaceholder(QSize(24, 24))));
        QTRY_COMPARE(presented.count(), 1);
        const SharedImage shown = presented[0][2].value<SharedImage>();
        QVERIFY(sameImage(shown.pixmap(), images->noAvatarPixmap(QSize(24, 24))));
        QVERIFY(!sameImage(shown.pixmap(), first.pixmap()));
        QCOMPARE(images->getAvatar(Bob, 24), shown);

        QVERIFY(images->getGuildIcon(Guild, 32).isNull());
        QVERIFY(images->webUrlForUserAvatar(Bob).isEmpty());
        settle();
        QCOMPARE(cdn().requestCount(), 0);
    }

    void guildIconIsFetchedByHeight()
    {
        const QString icon = avatarName(3);
        store->addGuild(Guild, QStringLiteral("iconic"), icon);
        const QByteArray path = QStringLiteral("/icons/%1/%2.webp").arg(Guild.toString(), icon).toUtf8();
        cdn().route("GET", path, LoopbackHttpServer::bytes(webp(Qt::green, 128), "image/webp"));
        QSignalSpy presented(images, &DisAvatarImages::guildIconPresented);
        // A non-null image comes back at once for a guild that has an icon, in contrast to the
        // guild without one in the previous test.
        QVERIFY(!images->getGuildIcon(Guild, 40).isNull());
        QTRY_COMPARE(presented.count(), 1);
        QCOMPARE(presented[0][2].value<SharedImage>().layoutSize(), QSize(40, 40));
        QCOMPARE(cdn().requestCount(path), 1);
        // Icons are requested without a size item, unlike avatars, which ask for 256. The 128
        // pixel picture is still presented at the requested 40.
        QVERIFY(cdn().requests().last().query.isEmpty());
    }

    void changedAvatarIsDownloadedAgain()
    {
        const QString oldName = avatarName(4);
        const QString newName = avatarName(5);
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), oldName);
        cdn().route("GET", avatarPath(Alice, oldName).toUtf8(), LoopbackHttpServer::bytes(webp(Qt::red), "image/webp"));
        cdn().route("GET", avatarPath(Alice, newName).toUtf8(),
            LoopbackHttpServer::bytes(webp(Qt::blue), "image/webp"));
        QSignalSpy presented(images, &DisAvatarImages::avatarPresented);
        images->getAvatar(Alice, 32);
        QTRY_COMPARE(presented.count(), 1);

        // Writes the new name to the store only. The image object is not told, so it goes on using
        // the old hash until disChanges is emitted by hand below.
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), newName);
        // The hash is cached until the change arrives.
        QCOMPARE(images->avatarNameHashForUser(Alice), int(qHash(oldName, 0)));
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::UserChanged, Alice));
        QCOMPARE(images->avatarNameHashForUser(Alice), int(qHash(newName, 0)));
        images->getAvatar(Alice, 32);
        QTRY_COMPARE(presented.count(), 2);
        QCOMPARE(cdn().requestCount(avatarPath(Alice, newName).toUtf8()), 1);
        const StoredRow row = storedAvatar(Alice);
        // The new picture took over the user's row; a second row beside the old one would give a
        // count of 2.
        QCOMPARE(row.count, 1);
        QCOMPARE(row.nameHash, qint64(qint32(qHash(newName, 0))));

        // An overflowed set forgets every hash.
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), oldName);
        // No UserChanged is sent for the switch back to the old name, so the old hash can only
        // come from a fresh read of the store.
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QCOMPARE(images->avatarNameHashForUser(Alice), int(qHash(oldName, 0)));
    }

    void nothingIsDownloaded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        // A value of 0 makes the server send a real red picture, not an empty body.
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<bool>("lowBandwidth");
        // The number of requests the server should see, both after the first call and after asking
        // again.
        QTest::addColumn<int>("gets");
        QTest::newRow("not found") << avatarName(6) << 404 << 0 << false << 1;
        // 9 MiB is 9437184 bytes, above the limit of 8388608. The request is made, but its body
        // must be thrown away.
        QTest::newRow("body over 8 MiB") << avatarName(6) << 200 << 9 * 1024 * 1024 << false << 1;
        QTest::newRow("not an image") << avatarName(6) << 200 << 100 << false << 1;
        QTest::newRow("path in the name") << QStringLiteral("../x?y") << 200 << 0 << false << 0;
        // Name and picture are both usable here, so the preference is the only thing that prevents
        // the download.
        QTest::newRow("low bandwidth") << avatarName(6) << 200 << 0 << true << 0;
    }

    void nothingIsDownloaded()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(int, bodyBytes);
        QFETCH(bool, lowBandwidth);
        QFETCH(int, gets);
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), name);
        // The fallback answers any path without a route, so a request to an unexpected address
        // would be counted too.
        cdn().setFallback([&](const LoopbackHttpServer::Request&) {
            return LoopbackHttpServer::bytes(bodyBytes ? QByteArray(bodyBytes, 'x') : webp(Qt::red), "image/webp",
                status);
        });
        g_preferences->low_bandwidth_mode = lowBandwidth;
        QSignalSpy presented(images, &DisAvatarImages::avatarPresented);
        const SharedImage placeholder = images->getAvatar(Alice, 16);
        QTRY_COMPARE(cdn().requestCount(), gets);
        settle();
        // For rows that expect no request the first wait passes at once, so the count is checked
        // again after the queued work has run.
        QTRY_COMPARE(cdn().requestCount(), gets);
        // Asking again, at any size, does not download again.
        images->getAvatar(Alice, 16);
        images->getAvatar(Alice, 48);
        settle();
        QCOMPARE(cdn().requestCount(), gets);
        QCOMPARE(storedAvatar(Alice).count, 0);

        if (name.contains(QLatin1Char('/'))) {
            // An unusable name is shown as no avatar.
            QCOMPARE(presented.count(), 2);
            QVERIFY(sameImage(presented[0][2].value<SharedImage>().pixmap(), images->noAvatarPixmap(QSize(16, 16))));
        } else {
            QCOMPARE(presented.count(), 0);
            QCOMPARE(images->getAvatar(Alice, 16), placeholder);
        }

        if (lowBandwidth) {
            g_preferences->low_bandwidth_mode = false;
            // Low bandwidth is not remembered as a failed download: once the preference is off,
            // the same name is fetched and the request count goes from 0 to 1.
            images->getAvatar(Alice, 16);
            // A download, a decode and a stored row: slow on a loaded machine.
            QTRY_COMPARE_WITH_TIMEOUT(presented.count(), 1, 30000);
            QCOMPARE(cdn().requestCount(), 1);
        }
        g_preferences->low_bandwidth_mode = false;
    }

    void droppedConnectionIsRetriedLater()
    {
        const QString name = avatarName(7);
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), name);
        LoopbackHttpServer::Response drop;
        drop.dropConnection = true;
        cdn().route("GET", avatarPath(Alice, name).toUtf8(), drop);
        QSignalSpy presented(images, &DisAvatarImages::avatarPresented);
        images->getAvatar(Alice, 16);
        QTRY_VERIFY(cdn().requestCount() >= 1);
        // The failure comes back as a give-up (after the network layer's own
        // resend); until the retry time nothing starts.
        QTRY_COMPARE(images->pendingDownloads(), 0);
        // The number of resends is not fixed, so the count is recorded here and later compared
        // with itself.
        const int failed = cdn().requestCount();
        images->getAvatar(Alice, 16);
        settle();
        QCOMPARE(cdn().requestCount(), failed);
        cdn().route("GET", avatarPath(Alice, name).toUtf8(), LoopbackHttpServer::bytes(webp(Qt::red), "image/webp"));
        // Real waiting does not bring the retry closer. The route works by now, yet the picture
        // appears only after the fake clock has been advanced by 60000.
        QTest::qWait(20);
        images->getAvatar(Alice, 16);
        settle();
        QCOMPARE(presented.count(), 0);

        MoxClockTest::advance(60000);
        images->getAvatar(Alice, 16);
        QTRY_COMPARE(presented.count(), 1);
    }

    void corruptStoredRowIsReplaced()
    {
        const QString name = avatarName(8);
        store->addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), name);
        images->avatarNameHashForUser(Alice); // opens the image store
        {
            sqlite3* db = MoxSql::tryOpenDbReadOnly(DisAvatarImagesImpl::avatarDbPath());
            MoxStmt st(db, "replace into avatar_image (user_id, name_hash, image_data) values (?, ?, ?)");
            st.bind(1, Alice);
            st.bind(2, int(qint32(qHash(name, 0))));
            st.bind(3, QByteArray("RIFF-not-really"));
            st.step();
            st = MoxStmt();
            MoxSql::closeDb(db);
        }
        const QByteArray good = webp(Qt::red);
        cdn().route("GET", avatarPath(Alice, name).toUtf8(), LoopbackHttpServer::bytes(good, "image/webp"));
        QSignalSpy presented(images, &DisAvatarImages::avatarPresented);
        images->getAvatar(Alice, 16);
        QTRY_COMPARE(presented.count(), 1);
        QCOMPARE(cdn().requestCount(), 1);
        // The stored bytes must equal the served ones exactly, so a picture encoded anew would not
        // pass.
        QCOMPARE(storedAvatar(Alice).bytes, good);
    }

    void destroyedWhileWorkIsRunning()
    {
        QVector<FlakeId> users;
        for (quint64 i = 0; i < 8; ++i) {
            const FlakeId user(3000 + i);
            const QString name = avatarName(int(20 + i));
            store->addUser(user, QStringLiteral("u%1").arg(i), QStringLiteral("0001"), name);
            // The red value runs from 0 to 210 in steps of 30, which stays within the colour range
            // for all eight users.
            LoopbackHttpServer::Response r = LoopbackHttpServer::bytes(webp(QColor(int(i) * 30, 0, 0)), "image/webp");
            if (i == 0)
                r.delayMs = 500;
            cdn().route("GET", avatarPath(user, name).toUtf8(), r);
            users.append(user);
        }
        auto* doomed = new DisAvatarImages(nullptr);
        bool destroyed = false;
        int afterDestruction = 0;
        connect(doomed, &DisAvatarImages::avatarPresented, this, [&] {
            if (destroyed)
                ++afterDestruction;
        });
        for (FlakeId u : users) {
            doomed->getAvatar(u, 16);
            doomed->getAvatar(u, 64);
        }
        // Some replies are in and decoding, the slow one is still out.
        QTRY_VERIFY(cdn().requestCount() >= 8);
        QCoreApplication::processEvents();
        // From here on, no late reply or pool result may use the deleted object.
        delete doomed;
        destroyed = true;
        // 700 ms outlasts the 500 ms delay of the first route, so the slow reply falls due while
        // the object is already gone.
        QTest::qWait(700);
        settle();
        QCOMPARE(afterDestruction, 0);
    }
};

MOX_TEST_MAIN(TestDisAvatarImages)

} // namespace
} // namespace tst_disavatarimages

#include "tst_disavatarimages.moc"
