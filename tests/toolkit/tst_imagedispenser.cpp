/*
 * Checks ImageDispenser through TestDisp, a derived class whose hooks replace the disk, the URLs,
 * the scaling and the display, and count their calls. getImage() returns a placeholder at once and
 * starts work for the source behind the key. The bytes come from the disk hook or, failing that,
 * from a loopback server; they are stored, scaled for the sizes waiting and handed to present().
 * The tests follow this path through success, refusal, retry and destruction. Work passes through
 * pool threads and the event loop, so they wait with QTRY_COMPARE or settle() before they count.
 */
#include "toolkit/ImageDispenser.h"

#include "core/MoxClock.h"
#include "core/MoxRequestPool.h"
#include "support/EncodedImage.h"
#include "support/LoopbackHttpServer.h"

#include "support/TestMain.h"
#include <atomic>
#include <QtCore/QThreadPool>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_imagedispenser {
namespace {

struct Src {
    quint64 id = 0;
    quint32 hash = 0;
    bool operator==(const Src& o) const { return id == o.id && hash == o.hash; }
};
// Equal keys hash equally, as QHash requires. The leading :: is needed, because inside this
// namespace the overloads for Src and Key hide Qt's own qHash for integers.
uint qHash(const Src& k, uint seed = 0)
{
    return ::qHash(k.id, seed) ^ k.hash;
}

struct Key {
    quint64 id = 0;
    int size = 0;
    quint32 hash = 0;
    bool operator==(const Key& o) const { return id == o.id && size == o.size && hash == o.hash; }
};
uint qHash(const Key& k, uint seed = 0)
{
    return ::qHash(k.id, seed) ^ uint(k.size) ^ k.hash;
}

// A dispenser over an in-memory "disk" and a loopback server. Source id 0
// has no image and is published by calling.
class TestDisp : public ImageDispenser<TestDisp, Src, Key> {
public:
    explicit TestDisp(QUrl base) : m_base(std::move(base)) {}
    // This has to happen here and cannot be left to the base class: once this destructor has
    // ended, the members that the hooks use are gone.
    ~TestDisp() { shutdown(); }

    QObject* context() { return &m_context; }
    // Drops the size, so the keys {7, 24, 99} and {7, 32, 99} share the source {7, 99} and with it
    // one download.
    Src sourceKeyForCacheKey(const Key& k) { return {k.id, k.hash}; }
    QSize placeholderLayoutSize(const Key& k) { return QSize(k.size, k.size); }
    QPixmap generatePlaceholder(QSize s)
    {
        ++placeholdersMade;
        QPixmap p(s);
        p.fill(Qt::gray);
        return p;
    }
    void startWorkForSourceKey(const Src& s)
    {
        ++workStarted;
        if (s.id == 0) {
            fulfillByCalling(s, [](const Key& k) {
                QPixmap p(k.size, k.size);
                p.fill(Qt::blue);
                return p;
            });
            return;
        }
        fulfillByFetching(s);
    }
    QByteArray tryLoadFromDisk(const Src& s)
    {
        ++diskReads;
        QMutexLocker lock(&mutex);
        return disk.value(s.id);
    }
    QUrl urlForSourceKey(const Src& s)
    {
        if (noUrl)
            return QUrl();
        return QUrl(m_base.toString() + QStringLiteral("/img/%1.webp").arg(s.id));
    }
    void storeToDisk(const Src& s, const QByteArray& bytes)
    {
        QMutexLocker lock(&mutex);
        disk.insert(s.id, bytes);
    }
    QImage processImage(const Key& k, const QImage& src, qreal dpr)
    {
        if (slowProcessing)
            QThread::msleep(50);
        // At ratio 1.5 a size of 24 needs 24 * 1.5 = 36 pixels, and setting the ratio on the
        // result brings its layout size back to 24. The aspect ratio is kept without padding, so a
        // source twice as wide as high would give 36 by 18.
        const int side = qRound(k.size * dpr);
        QImage out = src.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        out.setDevicePixelRatio(dpr);
        return out;
    }
    void present(const Key& k, const SharedImage& image) { presented.append({k, image}); }

    // Guards disk, which the hooks read and change under this lock, while the counters below that
    // threads may share are atomic. placeholdersMade and presented have neither, so their hooks
    // must run on the thread that runs the test.
    QMutex mutex;
    QHash<quint64, QByteArray> disk;
    std::atomic<bool> noUrl{false};
    std::atomic<bool> slowProcessing{false};
    std::atomic<int> diskReads{0};
    std::atomic<int> workStarted{0};
    int placeholdersMade = 0;
    QVector<QPair<Key, SharedImage>> presented;

private:
    QObject m_context;
    QUrl m_base;
};

class TestImageDispenser : public QObject {
    Q_OBJECT
private:
    LoopbackHttpServer* server = nullptr;
    QByteArray webp;

    // Two rounds, because handling events may start new pool work: the first lets running tasks
    // finish and delivers their results, the second does the same for tasks which those results
    // started. It does not wait for a reply still on the network.
    static void settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        webp = encoded(QSize(256, 256), "webp");
        QVERIFY2(!webp.isEmpty(), "the WebP image plug-in is needed");
        g_networkRequestPool = new MoxRequestPool;
    }

    void cleanupTestCase()
    {
        delete g_networkRequestPool;
        g_networkRequestPool = nullptr;
    }

    void init()
    {
        server = new LoopbackHttpServer;
        QVERIFY(server->listen());
        MoxClockTest::reset();
    }

    void cleanup()
    {
        // Comes before the delete, so that pool work and queued events left over from the test are
        // dealt with while the server still exists.
        settle();
        delete server;
        server = nullptr;
        MoxClockTest::reset();
    }

    void oneDownloadServesEverySize()
    {
        server->route("GET", "/img/7.webp", LoopbackHttpServer::bytes(webp, "image/webp"));
        TestDisp d(server->url());
        const Key k24{7, 24, 99}, k32{7, 32, 99};
        const SharedImage p1 = d.getImage(k24);
        const SharedImage p2 = d.getImage(k24);
        const SharedImage p3 = d.getImage(k32);
        QCOMPARE(p1, p2); // one placeholder per size, shared
        QVERIFY(p1 != p3);
        QCOMPARE(p1.layoutSize(), QSize(24, 24));
        QCOMPARE(d.placeholdersMade, 2);
        QCOMPARE(d.getPlaceholder(k24), p1);

        QTRY_COMPARE(d.presented.size(), 2);
        QCOMPARE(server->requestCount("/img/7.webp"), 1);
        QCOMPARE(d.workStarted.load(), 1);
        // Sizes are decoded on pool threads, so they may arrive in either order.
        if (!(d.presented[0].first == k24))
            std::swap(d.presented[0], d.presented[1]);
        QCOMPARE(d.presented[0].first, k24);
        QCOMPARE(d.presented[0].second.layoutSize(), QSize(24, 24));
        QCOMPARE(d.presented[1].first, k32);
        QCOMPARE(d.presented[1].second.layoutSize(), QSize(32, 32));
        QCOMPARE(d.disk.value(7), webp); // stored exactly as received
        QCOMPARE(d.pendingCacheKeyCount(), 0);
        QCOMPARE(d.pendingSourceCount(), 0);

        // Live images come back as they are; once nobody holds one, it is
        // read from the disk again, without a download.
        const SharedImage held = d.presented[0].second;
        QCOMPARE(d.getImage(k24), held);
        // Drops the test's last reference to the image of size 32, while held keeps the one of
        // size 24. The request for 32 therefore has to be presented anew, and the unchanged
        // request count shows that its bytes came from the store.
        d.presented.clear();
        d.getImage(k32);
        QTRY_COMPARE(d.presented.size(), 1);
        QCOMPARE(server->requestCount("/img/7.webp"), 1);
        QCOMPARE(d.presented[0].first, k32);
    }

    void publishedByCalling()
    {
        TestDisp d(server->url());
        const Key k{0, 16, 0};
        d.getImage(k);
        QTRY_COMPARE(d.presented.size(), 1);
        QCOMPARE(d.presented[0].second.layoutSize(), QSize(16, 16));
        QCOMPARE(d.presented[0].second.pixmap().toImage().pixelColor(3, 3), QColor(Qt::blue));
        QCOMPARE(d.getImage(k), d.presented[0].second);
        QCOMPARE(server->requestCount(), 0);
    }

    void noUrlGivesUpAndRetries()
    {
        TestDisp d(server->url());
        d.noUrl = true;
        const Key k{5, 16, 1};
        d.getImage(k);
        // Giving up clears the pending entry, so the same key can start again: the second
        // getImage() reads the disk once more and takes the count from 1 to 2.
        QTRY_COMPARE(d.pendingSourceCount(), 0);
        QCOMPARE(d.pendingCacheKeyCount(), 0);
        QCOMPARE(d.diskReads.load(), 1);
        d.getImage(k);
        QTRY_COMPARE(d.diskReads.load(), 2);
        settle();
        QVERIFY(d.presented.isEmpty());
        QCOMPARE(server->requestCount(), 0);
    }

    // A 404 is final here, whereas a 503 in networkFailureRetriedAfterDelay() is tried again after
    // a minute. The other rows answer 200, so their refusal has to come from the body.
    void refusedSourcesStayPending_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32">)"
                               R"(<rect width="32" height="32" fill="red"/></svg>)";
        QTest::newRow("404") << QByteArray() << 404 << QByteArray("image/webp");
        QTest::newRow("not an image") << QByteArray("<html>") << 200 << QByteArray("image/webp");
        QTest::newRow("9 MiB body") << QByteArray(9 * 1024 * 1024, 'x') << 200 << QByteArray("image/webp");
        QTest::newRow("5000 pixels wide") << encoded(QSize(5000, 2), "png") << 200 << QByteArray("image/webp");
        // Vector images are never read, whatever they are served as.
        QTest::newRow("SVG served as PNG") << svg << 200 << QByteArray("image/png");
        QTest::newRow("SVG served as SVG") << svg << 200 << QByteArray("image/svg+xml");
    }

    void refusedSourcesStayPending()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        server->route("GET", "/img/3.webp", LoopbackHttpServer::bytes(body, type, status));
        TestDisp d(server->url());
        const SharedImage placeholder = d.getImage({3, 16, 1});
        // The count rises when the request reaches the server, before the reply has been handled,
        // so the waits that follow give the dispenser time to refuse the body.
        QTRY_COMPARE(server->requestCount("/img/3.webp"), 1);
        settle();
        QTest::qWait(20);
        settle();
        // Any size of that source starts nothing for the rest of the run.
        QCOMPARE(d.getImage({3, 16, 1}), placeholder);
        d.getImage({3, 48, 1});
        MoxClockTest::advance(3600 * 1000);
        d.getImage({3, 64, 1});
        settle();
        QCOMPARE(server->requestCount("/img/3.webp"), 1);
        QCOMPARE(d.workStarted.load(), 1);
        QVERIFY(d.presented.isEmpty());
        QVERIFY(d.disk.isEmpty());
    }

    void networkFailureRetriedAfterDelay_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("dropped connection") << true;
        QTest::newRow("503") << false;
    }

    void networkFailureRetriedAfterDelay()
    {
        QFETCH(bool, drop);
        LoopbackHttpServer::Response failure = LoopbackHttpServer::Response::withStatus(503);
        failure.dropConnection = drop;
        // The network layer resends once on a dropped connection.
        server->queue("GET", "/img/4.webp", failure);
        // Answers the resend, which would otherwise get the image. A 503 may leave this entry
        // unused, so the script is cleared below and the requests made so far are read from the
        // server instead of assumed.
        server->queue("GET", "/img/4.webp", failure);
        server->route("GET", "/img/4.webp", LoopbackHttpServer::bytes(webp, "image/webp"));
        MoxClockTest::setFakeNow(1000000);
        TestDisp d(server->url());
        d.getImage({4, 16, 1});
        QTRY_COMPARE(d.pendingSourceCount(), 0);
        QVERIFY(d.presented.isEmpty());
        const int failedRequests = server->requestCount("/img/4.webp");
        server->clearScript();
        server->route("GET", "/img/4.webp", LoopbackHttpServer::bytes(webp, "image/webp"));

        // The failure falls at 1000000 on the fake clock. At 1059999 a call still starts nothing;
        // one millisecond later, after a full 60000, it starts work again.
        MoxClockTest::advance(59999);
        d.getImage({4, 16, 1});
        settle();
        QCOMPARE(d.workStarted.load(), 1);

        MoxClockTest::advance(1);
        d.getImage({4, 16, 1});
        QTRY_COMPARE(d.presented.size(), 1);
        QCOMPARE(server->requestCount("/img/4.webp"), failedRequests + 1);
    }

    void corruptStoredFileReplaced()
    {
        server->route("GET", "/img/8.webp", LoopbackHttpServer::bytes(webp, "image/webp"));
        TestDisp d(server->url());
        // These bytes are found but do not decode, so the source is downloaded once and the stored
        // copy is overwritten.
        d.disk.insert(8, QByteArray("garbage"));
        d.getImage({8, 20, 1});
        QTRY_COMPARE(d.presented.size(), 1);
        QCOMPARE(server->requestCount("/img/8.webp"), 1);
        QCOMPARE(d.disk.value(8), webp);
    }

    void destroyedWhileWorkRuns()
    {
        LoopbackHttpServer::Response slow = LoopbackHttpServer::bytes(webp, "image/webp");
        slow.delayMs = 500;
        server->route("GET", "/img/9.webp", slow);
        int presentedAfter = 0;
        {
            TestDisp d(server->url());
            // Adds 50 ms to the scaling of each size. With the reply for source 9 delayed by 500
            // ms and a wait of 30 ms after its request arrives, the block destroys d while that
            // download is still under way.
            d.slowProcessing = true;
            d.disk.insert(1, webp);
            for (int size = 10; size < 30; ++size)
                d.getImage({1, size, 1}); // decodes and scaling under way
            d.getImage({9, 16, 1});
            QTRY_COMPARE(server->requestCount("/img/9.webp"), 1);
            QTest::qWait(30);
            // Read inside the block, as presented goes away with d. Twenty sizes and one download
            // could give 21 presentations, so a smaller number shows that work was cut off.
            presentedAfter = d.presented.size();
        }
        // The delayed reply and the queued hand-overs arrive after the end.
        QTest::qWait(700);
        settle();
        QVERIFY(presentedAfter < 21);
    }
};

MOX_TEST_MAIN(TestImageDispenser)

} // namespace
} // namespace tst_imagedispenser

#include "tst_imagedispenser.moc"
