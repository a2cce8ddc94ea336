/*
 * Tests the store of emoji pictures: a request by id and size returns a placeholder at once, and
 * the picture is announced later by a signal, loaded from a database file or else downloaded. A
 * loopback server stands for the picture host and counts the requests, which shows whether an
 * answer came from disk or network. The clock is faked so that retry waits pass without waiting.
 * Some tests read or plant rows in the file through a connection of their own. Since loading runs
 * on the thread pool and the event loop, checks that nothing more happens first let both run dry
 * with settle().
 */
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxSql.h"
#include "discord/ui/DisEmojiImages.h"

#include "support/TestMain.h"
#include <QtCore/QBuffer>
#include <QtCore/QThreadPool>
#include <QtGui/QImageWriter>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_disemojiimages {
namespace {

const FlakeId Wave(123);
const FlakeId Party(456);

// A negative height makes a square; png(c, 8, 1100) is 8 wide and 1100 high. Equal arguments must
// give equal bytes, as otherUserVersionIsReplaced() compares a stored picture with a newly encoded
// one.
QByteArray png(QColor color, int side = 64, int height = -1)
{
    QImage img(side, height < 0 ? side : height, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return out;
}

// For the id 123 this is /emojis/123.png.
QByteArray emojiPath(FlakeId id)
{
    return QByteArrayLiteral("/emojis/") + id.toString().toUtf8() + QByteArrayLiteral(".png");
}

// Every queued pool task has run and posted its result.
void settle()
{
    // Handling a posted result may queue another pool task, so one round is not enough. Network
    // replies are not waited for: a test that expects one waits for its effect first.
    for (int i = 0; i < 3; ++i) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

// Runs one statement on the emoji file with its own connection.
QByteArray onEmojiDb(const char* sql, FlakeId id = FlakeId(), const QByteArray& blob = QByteArray())
{
    sqlite3* db = nullptr;
    sqlite3_open(DisEmojiImagesImpl::emojiDbPath().toUtf8().constData(), &db);
    QByteArray out;
    {
        // The inner scope ends the statement before the connection is closed, as sqlite3_close()
        // refuses while a statement is still open.
        MoxStmt st(db, sql);
        if (!id.isNull())
            st.bind(1, id);
        if (!blob.isNull())
            st.bind(2, blob);
        // An insert yields no row and leaves the result null, and so does a select that finds
        // nothing; storedBytes() relies on this to tell that nothing was kept.
        if (st.step())
            out = st.colBlobByteArray(0);
    }
    sqlite3_close(db);
    return out;
}

QByteArray storedBytes(FlakeId id)
{
    return onEmojiDb("select image_data from emoji_image where id = ?", id);
}

class TestDisEmojiImages : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    // Borrowed from the environment, so it must be set again whenever a test replaces that.
    DisEmojiImages* images = nullptr;

    LoopbackHttpServer& cdn() { return env->rig.http; }

private Q_SLOTS:
    void init()
    {
        // Fake time starts before the environment and ends after it, so nothing living in it sees
        // the clock switch.
        MoxClockTest::setFakeNow(1000000);
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        images = g_disEmojiImages;
        QVERIFY(images);
    }

    void cleanup()
    {
        env.reset();
        MoxClockTest::reset();
    }

    void twoSizesOneDownloadThenDisk()
    {
        const QByteArray bytes = png(Qt::red);
        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes(bytes, "image/png"));
        QCOMPARE(images->webUrlForEmojiId(Wave).path(), QString::fromUtf8(emojiPath(Wave)));

        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        const SharedImage p22 = images->getEmojiImage(Wave, 22);
        const SharedImage p44 = images->getEmojiImage(Wave, 44);
        // Asking again while the load runs hands out the same placeholder and, as the counts below
        // show, starts no further load.
        QCOMPARE(images->getEmojiImage(Wave, 22), p22);
        QCOMPARE(p22.layoutSize(), QSize(22, 22));
        QCOMPARE(p44.layoutSize(), QSize(44, 44));
        // The placeholder is transparent but already has its final layout size.
        QCOMPARE(p22.pixmap().toImage().pixelColor(5, 5).alpha(), 0);
        QTRY_COMPARE(presented.count(), 2);
        settle();
        // Read again after settling, since a surplus announcement would come only after the
        // second.
        QCOMPARE(presented.count(), 2);
        QCOMPARE(cdn().requestCount(emojiPath(Wave)), 1);

        QVector<int> heights;
        // The arguments are id, size and picture. The two sizes may finish in either order, so the
        // heights are gathered and sorted.
        for (const QList<QVariant>& args : presented) {
            QCOMPARE(args[0].value<FlakeId>(), Wave);
            const SharedImage image = args[2].value<SharedImage>();
            QCOMPARE(image.layoutSize(), QSize(args[1].toInt(), args[1].toInt()));
            QCOMPARE(image.pixmap().height(), args[1].toInt());
            QCOMPARE(image.pixmap().toImage().pixelColor(3, 3), QColor(Qt::red));
            heights.append(args[1].toInt());
        }
        std::sort(heights.begin(), heights.end());
        QCOMPARE(heights, (QVector<int>{22, 44}));
        QVERIFY(images->isRecentlyUsed(Wave, 22));
        QCOMPARE(images->getEmojiImage(Wave, 44).pixmap().toImage().pixelColor(3, 3), QColor(Qt::red));
        // The file keeps the bytes as downloaded, not a scaled picture, so one row can serve other
        // sizes too.
        QCOMPARE(storedBytes(Wave), bytes);

        // A second start shows it from the file without asking the network.
        DisEmojiImages second(nullptr);
        QSignalSpy again(&second, &DisEmojiImages::emojiPixmapPresented);
        second.getEmojiImage(Wave, 22);
        QTRY_COMPARE(again.count(), 1);
        QCOMPARE(cdn().requestCount(), 1);
    }

    void largeImageIsShownButNotKept()
    {
        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes(png(Qt::blue, 128), "image/png"));
        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        images->getEmojiImage(Wave, 256);
        images->getEmojiImage(Wave, 32);
        QTRY_COMPARE(presented.count(), 2);
        // 256 x 256 x 4 bytes is over the cache's whole budget.
        QVERIFY(!images->isRecentlyUsed(Wave, 256));
        // 32 x 32 x 4 is 4096 bytes, against 262144 for the large one.
        QVERIFY(images->isRecentlyUsed(Wave, 32));
        for (const QList<QVariant>& args : presented) {
            // The signal still carries the picture, scaled up from 128 to 256, though the cache
            // did not keep it.
            if (args[1].toInt() == 256)
                QCOMPARE(args[2].value<SharedImage>().pixmap().size(), QSize(256, 256));
        }
    }

    void otherUserVersionIsReplaced()
    {
        env.reset(new DisTestEnv);
        // prepare() without createGlobals() leaves time to plant a file before the image store
        // first opens it.
        QVERIFY(env->prepare());
        {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(DisEmojiImagesImpl::emojiDbPath().toUtf8().constData(), &db), SQLITE_OK);
            const QByteArray sql = "create table emoji_image (id int primary key, image_data blob);"
                                   "pragma user_version = 1;";
            QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        onEmojiDb("insert into emoji_image (id, image_data) values (?, ?)", Wave, png(Qt::green));
        // Makes sure the green row is really there; otherwise the red picture below would prove
        // nothing.
        QCOMPARE(storedBytes(Wave), png(Qt::green));
        env->createGlobals();
        // The pointer set by init() went away with the former environment.
        images = g_disEmojiImages;

        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes(png(Qt::red), "image/png"));
        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        images->getEmojiImage(Wave, 22);
        QTRY_COMPARE(presented.count(), 1);
        QCOMPARE(cdn().requestCount(), 1);
        QCOMPARE(presented[0][2].value<SharedImage>().pixmap().toImage().pixelColor(3, 3), QColor(Qt::red));
    }

    void lowBandwidthShowsOnlyStored()
    {
        g_preferences->low_bandwidth_mode = true;
        images->getEmojiImage(FlakeId(1), 8); // makes the file
        settle();
        onEmojiDb("insert into emoji_image (id, image_data) values (?, ?)", Wave, png(Qt::green));
        // Each path would be answered, so a request count of 0 means that nothing was asked, not
        // that a route was lacking.
        cdn().setFallback(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::bytes(png(Qt::red), "image/png"); });

        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        const SharedImage missing = images->getEmojiImage(Party, 22);
        images->getEmojiImage(Wave, 22);
        QTRY_COMPARE(presented.count(), 1);
        QCOMPARE(presented[0][0].value<FlakeId>(), Wave);
        QTRY_COMPARE(images->loadsInFlight(), 0);
        settle();
        QCOMPARE(cdn().requestCount(), 0);
        QCOMPARE(images->getEmojiImage(Party, 22), missing);
        // That request looked again; the mode may change once it gave up.
        QTRY_COMPARE(images->loadsInFlight(), 0);

        // Without the mode the missing one is fetched on the next request.
        g_preferences->low_bandwidth_mode = false;
        // The clock has not moved since the misses above, so a miss in this mode starts no retry
        // wait as a failed download does.
        images->getEmojiImage(Party, 22);
        QTRY_COMPARE(presented.count(), 2);
        QCOMPARE(cdn().requestCount(emojiPath(Party)), 1);
    }

    void passingFailureIsRetriedAfterAMinute()
    {
        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes("busy", "text/plain", 503));
        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        const SharedImage placeholder = images->getEmojiImage(Wave, 22);
        // The failure must be noted before the clock moves, as the wait counts from it.
        QTRY_COMPARE(images->loadsInFlight(), 0);
        QCOMPARE(cdn().requestCount(emojiPath(Wave)), 1);
        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes(png(Qt::red), "image/png"));

        MoxClockTest::advance(30000);
        QCOMPARE(images->getEmojiImage(Wave, 22), placeholder);
        settle();
        QCOMPARE(cdn().requestCount(emojiPath(Wave)), 1);

        // 30000 + 31000 is 61000 ms since the failure, just past the minute; the request at 30000
        // fell within it.
        MoxClockTest::advance(31000);
        images->getEmojiImage(Wave, 22);
        QTRY_COMPARE(presented.count(), 1);
        QCOMPARE(cdn().requestCount(emojiPath(Wave)), 2);
    }

    void lastingFailureIsNotRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not found") << 404 << QByteArray("gone");
        // Served as image/png all the same, so it is the content that has to be refused.
        QTest::newRow("not an image") << 200 << QByteArray(300, 'x');
        // A valid picture with zeros after it: only the length of the body can rule it out.
        QTest::newRow("body over 1 MiB") << 200 << (png(Qt::red) + QByteArray(1024 * 1024, '\0'));
        // Few bytes and only one side over the limit, so the height alone must be enough.
        QTest::newRow("image over 1024 pixels") << 200 << png(Qt::red, 8, 1100);
    }

    void lastingFailureIsNotRetried()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes(body, "image/png", status));
        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        images->getEmojiImage(Wave, 22);
        QTRY_COMPARE(cdn().requestCount(), 1);
        settle();
        // The server counts a request before the client has read the answer. The pause lets the
        // reply arrive, and the second settle() lets its pool work finish.
        QTest::qWait(50);
        settle();
        // Twice the minute after which a passing failure is tried again.
        MoxClockTest::advance(120000);
        images->getEmojiImage(Wave, 22);
        // The refusal holds for the emoji, not just for the size that met it.
        images->getEmojiImage(Wave, 44);
        settle();
        QCOMPARE(cdn().requestCount(), 1);
        QCOMPARE(presented.count(), 0);
        QVERIFY(storedBytes(Wave).isNull());
    }

    void corruptStoredRowIsFetchedAgain()
    {
        images->getEmojiImage(FlakeId(1), 8); // makes the file
        settle();
        // Begins like a PNG signature but cannot be decoded, so the fault shows only on decoding.
        onEmojiDb("insert into emoji_image (id, image_data) values (?, ?)", Wave, QByteArray("\x89PNG-not-really"));
        const QByteArray good = png(Qt::red);
        cdn().route("GET", emojiPath(Wave), LoopbackHttpServer::bytes(good, "image/png"));
        cdn().clearRequests();
        QSignalSpy presented(images, &DisEmojiImages::emojiPixmapPresented);
        images->getEmojiImage(Wave, 22);
        QTRY_COMPARE(presented.count(), 1);
        QCOMPARE(cdn().requestCount(emojiPath(Wave)), 1);
        // The download has taken the place of the broken row.
        QCOMPARE(storedBytes(Wave), good);
    }
};

MOX_TEST_MAIN(TestDisEmojiImages)

} // namespace
} // namespace tst_disemojiimages

#include "tst_disemojiimages.moc"
