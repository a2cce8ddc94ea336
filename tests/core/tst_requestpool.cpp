/*
 * Runs the request pool against a loopback HTTP server and checks which thread and manager serve
 * each request, what reaches the disk cache, and how bodies are limited and decoded. Uncached
 * requests report on the pool's own thread and cached ones on the test's thread, so results
 * gathered in handlers are guarded by a mutex. The tests wait with the QTRY macros, which keep the
 * event loop of the test thread running; without it the cached replies could not finish. Several
 * tests also check teardown, since managers and replies have to be destroyed on the thread they
 * live on.
 */
#include "core/MoxDataPaths.h"
#include "core/MoxRequestPool.h"
#include "support/GzipBody.h"
#include "support/LoopbackHttpServer.h"

#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <sys/stat.h>

namespace tst_requestpool {
namespace {

// One finished request as seen inside its handler. The manager pointer is not owned and may be
// used only while the pool lives; a finish without a network reply leaves the manager null and the
// status 0.
struct Finish {
    QNetworkAccessManager* manager = nullptr;
    QThread* thread = nullptr;
    int status = 0;
    bool fromCache = false;
    QByteArray body;
};

// Records what each pooled reply reports, from whichever thread it finishes on.
class Recorder {
public:
    // Connects with the pooled reply as context, so the handler runs on the thread that reply
    // lives on. It captures this recorder by plain pointer, so the recorder has to outlive each
    // watched request. Watching two requests under the same index would keep only the later
    // result.
    void watch(MoxPooledReply* pooled, int index)
    {
        QObject::connect(pooled, &MoxPooledReply::finished, pooled, [this, pooled, index](QNetworkReply* reply) {
            Finish f;
            f.thread = QThread::currentThread();
            if (reply) {
                f.manager = reply->manager();
                f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                f.fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
            }
            // The body is taken before the reply is handed to deleteLater, and only the insert
            // below needs the lock.
            f.body = pooled->takeBody();
            pooled->deleteLater();
            QMutexLocker lock(&m_mutex);
            m_done.insert(index, f);
        });
    }
    // Polled by the test thread while handlers may still be inserting on the pool thread, hence
    // the lock.
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return m_done.size();
    }
    // Returns a copy, so the caller holds no reference into the hash after the lock is released.
    // An index that has not finished yields a default Finish.
    Finish at(int index) const
    {
        QMutexLocker lock(&m_mutex);
        return m_done.value(index);
    }

private:
    // Mutable so that the const readers can lock it.
    mutable QMutex m_mutex;
    QHash<int, Finish> m_done;
};

class TestRequestPool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sends eight uncached requests to see the managers taken in turn, then one cached request,
    // then deletes the pool and checks where each manager died.
    void uncachedRoundRobinAndTeardown()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/feed", LoopbackHttpServer::bytes("hello", "text/plain"));
        auto* pool = new MoxRequestPool;
        QThread* poolThread = pool->poolThread();
        QCOMPARE(poolThread->objectName(), QString("WebRequestPoolThread"));

        Recorder rec;
        for (int i = 0; i < 8; ++i)
            rec.watch(pool->get(QNetworkRequest(server.url("/feed")), false), i);
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(), 8, 10000);
        QSet<QNetworkAccessManager*> managers;
        for (int i = 0; i < 8; ++i) {
            const Finish f = rec.at(i);
            QCOMPARE(f.status, 200);
            QCOMPARE(f.body, QByteArray("hello"));
            QCOMPARE(f.thread, poolThread);
            QCOMPARE(f.manager->thread(), poolThread);
            managers.insert(f.manager);
        }
        // The eight requests reach each uncached manager at least once. As the teardown below
        // counts 8 managers with the cached one, there are 7 uncached ones, and request 7 comes
        // round to the manager of request 0.
        QCOMPARE(managers.size(), MoxRequestPool::UncachedManagerCount);
        QCOMPARE(rec.at(7).manager, rec.at(0).manager);
        QCOMPARE(server.requestCount("/feed"), 8);

        Recorder cachedRec;
        cachedRec.watch(pool->get(QNetworkRequest(server.url("/feed")), true), 0);
        QTRY_COMPARE_WITH_TIMEOUT(cachedRec.count(), 1, 10000);
        QNetworkAccessManager* cachedManager = cachedRec.at(0).manager;
        // The cached manager works on the thread that runs the test, not on the pool's thread.
        QCOMPARE(cachedRec.at(0).thread, QThread::currentThread());
        managers.insert(cachedManager);

        // Every manager goes on its own thread, before the pool is gone.
        QMutex m;
        // Filled by the handlers below and read without the lock after the pool is deleted, which
        // relies on the managers being gone by the time the delete returns.
        QHash<QObject*, QThread*> destroyedOn;
        for (QNetworkAccessManager* manager : qAsConst(managers)) {
            // A direct connection runs the handler on whichever thread destroys the manager, and
            // that thread is what is being recorded. A queued one could not be delivered, as its
            // receiver is the object being destroyed.
            connect(
                manager, &QObject::destroyed, manager,
                [&m, &destroyedOn](QObject* o) {
                    QMutexLocker lock(&m);
                    destroyedOn.insert(o, QThread::currentThread());
                },
                Qt::DirectConnection);
        }
        delete pool;
        // Seven uncached managers and the cached one.
        QCOMPARE(destroyedOn.size(), 8);
        for (auto it = destroyedOn.cbegin(); it != destroyedOn.cend(); ++it)
            QCOMPARE(it.value(), it.key() == cachedManager ? QThread::currentThread() : poolThread);
    }

    void secondCachedGetIsServedFromDisk()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/pic",
            LoopbackHttpServer::bytes("pixels", "image/png").header("Cache-Control", "max-age=3600"));
        MoxRequestPool pool;
        // Round 0 fetches the picture over the network and stores it, which max-age=3600 permits;
        // round 1 must find it in the cache. The server therefore sees one request for two
        // answers.
        for (int round = 0; round < 2; ++round) {
            Recorder rec;
            rec.watch(pool.get(QNetworkRequest(server.url("/pic")), true), 0);
            QTRY_COMPARE_WITH_TIMEOUT(rec.count(), 1, 10000);
            QCOMPARE(rec.at(0).body, QByteArray("pixels"));
            QCOMPARE(rec.at(0).fromCache, round == 1);
            QCOMPARE(rec.at(0).thread, QThread::currentThread());
        }
        QCOMPARE(server.requestCount("/pic"), 1);
        QVERIFY(!QDir(MoxDataPaths::appDataPath() + "/webcache").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }

    // Modes an earlier version left: the start-up walk makes the directory
    // and all but the web cache owner-only (nothing under the directory is
    // reachable then); the pool tightens the cache when it opens it.
    void loosePathsTightenedAtStartAndByThePool()
    {
        // A data directory of its own keeps the test away from other files. The variable is set
        // before the paths are asked for, so that they fall inside it.
        QTemporaryDir home;
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QString dir = MoxDataPaths::appDataPath();
        const QString cache = MoxDataPaths::webCachePath();
        QVERIFY(QDir().mkpath(dir + "/slack_sessions") && QDir().mkpath(cache + "/data8/f"));
        const QStringList files = {dir + "/settings.ini", dir + "/slack_sessions/a.moxdb", cache + "/data8/f/x.d"};
        for (const QString& f : files) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto setMode = [](const QString& p, mode_t m) {
            QCOMPARE(::chmod(QFile::encodeName(p).constData(), m), 0);
        };
        // Returns the permission bits alone. A path that cannot be read gives 01000, which lies
        // outside 0777 and so can never match an expected mode.
        const auto modeOf = [](const QString& p) {
            struct stat st;
            return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? mode_t(st.st_mode & 0777) : mode_t(01000);
        };
        // Modes are set explicitly because those given at creation depend on the umask of the
        // process.
        for (const QString& d : {dir, dir + "/slack_sessions", cache, cache + "/data8", cache + "/data8/f"})
            setMode(d, 0755);
        for (const QString& f : files)
            setMode(f, 0644);

        MoxDataPaths::makeExistingPrivate();
        QCOMPARE(modeOf(dir), mode_t(0700));
        QCOMPARE(modeOf(dir + "/slack_sessions"), mode_t(0700));
        QCOMPARE(modeOf(files[0]), mode_t(0600));
        QCOMPARE(modeOf(files[1]), mode_t(0600));
        // The cache keeps its loose modes at this stage; the 0700 directory above it already bars
        // other users.
        QCOMPARE(modeOf(cache + "/data8/f"), mode_t(0755));
        QCOMPARE(modeOf(files[2]), mode_t(0644));

        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/pic", LoopbackHttpServer::bytes("pixels", "image/png"));
        {
            // The pool lives in its own scope, so it has opened the cache, served a request and
            // been destroyed before the modes are read again.
            MoxRequestPool pool;
            Recorder rec;
            rec.watch(pool.get(QNetworkRequest(server.url("/pic")), true), 0);
            QTRY_COMPARE_WITH_TIMEOUT(rec.count(), 1, 10000);
        }
        for (const QString& d : {cache, cache + "/data8", cache + "/data8/f"})
            QCOMPARE(modeOf(d), mode_t(0700));
        QCOMPARE(modeOf(files[2]), mode_t(0600));
        qputenv("XDG_DATA_HOME", oldDataHome);
    }

    // A caller may release its reply at once; it must go on its own thread and
    // report nothing, and the pool keeps working.
    void releasedRightAfterGet()
    {
        // Makes three uncached and three cached requests and releases each before the event loop
        // can run. Direct connections record at once, on the emitting thread, so a report or a
        // destruction on the wrong thread would show.
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/slow", LoopbackHttpServer::bytes("late", "text/plain"));
        MoxRequestPool pool;
        QMutex m;
        QVector<QThread*> destroyedOn;
        int finishedCount = 0;
        for (bool cached : {false, true}) {
            for (int i = 0; i < 3; ++i) {
                MoxPooledReply* pooled = pool.get(QNetworkRequest(server.url("/slow")), cached);
                connect(
                    pooled, &MoxPooledReply::finished, pooled,
                    [&] {
                        QMutexLocker l(&m);
                        ++finishedCount;
                    },
                    Qt::DirectConnection);
                connect(
                    pooled, &QObject::destroyed, pooled,
                    [&] {
                        QMutexLocker l(&m);
                        destroyedOn.append(QThread::currentThread());
                    },
                    Qt::DirectConnection);
                // deleteLater hands the destruction to the thread the reply lives on, so it is
                // allowed from the test thread even for the uncached replies.
                pooled->deleteLater();
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(([&] {
            QMutexLocker l(&m);
            return destroyedOn.size();
        }()),
            6, 10000);
        // Three replies per kind: the uncached ones die on the pool thread, the cached ones here.
        QCOMPARE(destroyedOn.count(pool.poolThread()), 3);
        QCOMPARE(destroyedOn.count(QThread::currentThread()), 3);

        Recorder rec;
        // A fresh request on the same route shows that the pool still serves after the early
        // releases. It has its own recorder and does not add to finishedCount, which is checked
        // last so that a late report from a released reply has had time to arrive.
        rec.watch(pool.get(QNetworkRequest(server.url("/slow")), false), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(), 1, 10000);
        QCOMPARE(rec.at(0).body, QByteArray("late"));
        QMutexLocker l(&m);
        QCOMPARE(finishedCount, 0);
    }

    // A cached request asked for just before the pool goes must not start on
    // the deleted manager.
    void getRightBeforeTeardownStartsNothing()
    {
        auto* pool = new MoxRequestPool;
        MoxPooledReply* pooled = pool->get(QNetworkRequest(QUrl("http://127.0.0.1:9/never")), true);
        delete pool;
        // Delivers now whatever is still queued for the reply. A start left pending by get would
        // run here, with the manager already deleted, and would leave a network reply behind.
        QCoreApplication::sendPostedEvents(pooled);
        QVERIFY(!pooled->networkReply());
        // The reply outlives the pool, so the test deletes it itself.
        delete pooled;
    }

    // A chunked answer gives no length in advance, so there the limit can only act on the bytes as
    // they arrive. A chunkSize of 0 sends the body unchunked.
    void bodyLimitAbortsDownload_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("declared length") << 0;
        QTest::newRow("chunked") << 4096;
    }
    void bodyLimitAbortsDownload()
    {
        QFETCH(int, chunkSize);
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        LoopbackHttpServer::Response big = LoopbackHttpServer::bytes(QByteArray(200000, 'x'), "image/png");
        big.chunkSize = chunkSize;
        server.route("GET", "/big", big);
        server.route("GET", "/small", LoopbackHttpServer::bytes(QByteArray(1000, 'y'), "image/png"));
        MoxRequestPool pool;
        QMutex m;
        QHash<QString, QPair<bool, int>> results; // path -> (too large, error)
        for (const char* path : {"/big", "/small"}) {
            // The last argument is the body limit in bytes: 200000 goes over 50000, while 1000
            // stays under it and must finish without error.
            MoxPooledReply* pooled = pool.get(QNetworkRequest(server.url(path)), false, 50000);
            connect(pooled, &MoxPooledReply::finished, pooled, [&m, &results, pooled, path](QNetworkReply* r) {
                QMutexLocker l(&m);
                // The flag is read from the pooled reply inside the handler, before deleteLater is
                // asked for.
                results.insert(path, {pooled->bodyTooLarge(), int(r->error())});
                pooled->deleteLater();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(([&] {
            QMutexLocker l(&m);
            return results.size();
        }()),
            2, 10000);
        QMutexLocker l(&m);
        // The whole body may already be in when the limit trips, so the
        // flag, not the reply's error, is what callers check.
        QCOMPARE(results.value("/big").first, true);
        QCOMPARE(results.value("/small"), qMakePair(false, int(QNetworkReply::NoError)));
    }

    // Bodies sent compressed come out decoded, whatever the wrapping.
    void compressedBodiesAreDecoded()
    {
        // Seven bytes repeated 5000 times give 35000, well under the limit of 1 << 20, so the
        // limit plays no part here.
        const QByteArray plain = QByteArray("pixels ").repeated(5000);
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/gzip",
            LoopbackHttpServer::bytes(GzipBody::compress(plain), "image/png").header("Content-Encoding", "gzip"));
        server.route("GET", "/deflate",
            LoopbackHttpServer::bytes(GzipBody::compress(plain, false), "image/png")
                .header("Content-Encoding", "deflate"));
        LoopbackHttpServer::Response chunked =
            LoopbackHttpServer::bytes(GzipBody::compress(plain), "image/png").header("Content-Encoding", "gzip");
        // Chunks of 7 bytes split even the 10-byte gzip header, so decoding must not count on
        // getting it in one piece.
        chunked.chunkSize = 7;
        server.route("GET", "/chunked", chunked);
        // The body is plain text merely labelled br, so passing it through undecoded would show as
        // a non-empty body.
        server.route("GET", "/brotli", LoopbackHttpServer::bytes(plain, "image/png").header("Content-Encoding", "br"));
        MoxRequestPool pool;
        Recorder rec;
        const char* paths[] = {"/gzip", "/deflate", "/chunked", "/brotli"};
        for (int i = 0; i < 4; ++i)
            rec.watch(pool.get(QNetworkRequest(server.url(paths[i])), false, 1 << 20), i);
        QTRY_COMPARE_WITH_TIMEOUT(rec.count(), 4, 10000);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(rec.at(i).body == plain, paths[i]);
        // A coding that was not asked for is no body.
        QVERIFY(rec.at(3).body.isEmpty());
        // The request offers just the two codings that the pool decodes, which is why br counts as
        // not asked for.
        QCOMPARE(server.requests().first().header("accept-encoding"), QByteArray("gzip, deflate"));
    }

    // A small answer that inflates far past the limit fails as it arrives:
    // the inflated body is never held.
    void compressionBombIsRefusedAsItInflates_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("uncached") << false;
        QTest::newRow("cached") << true;
    }
    void compressionBombIsRefusedAsItInflates()
    {
        QFETCH(bool, cached);
        // 96 MiB once inflated, against a limit of 8 MiB for the request.
        const qint64 inflated = qint64(96) << 20;
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("GET", "/bomb",
            LoopbackHttpServer::bytes(GzipBody::bomb(inflated), "image/png").header("Content-Encoding", "gzip"));
        MoxRequestPool pool;
        QMutex m;
        bool done = false, tooLarge = false, failed = false;
        // Starts at -1 so that a 0 can only come from the handler.
        int bodySize = -1;
        QVERIFY(PeakRss::reset());
        // Read after the reset, so that the peak of earlier work, such as building the answer,
        // does not hide growth during the download.
        const qint64 before = PeakRss::peakKb();
        MoxPooledReply* pooled = pool.get(QNetworkRequest(server.url("/bomb")), cached, 8 << 20);
        connect(pooled, &MoxPooledReply::finished, pooled, [&, pooled] {
            // The body is taken first and must be empty, although some of it had been inflated
            // before the limit was passed.
            const QByteArray body = pooled->takeBody();
            QMutexLocker l(&m);
            done = true;
            tooLarge = pooled->bodyTooLarge();
            failed = pooled->bodyFailed();
            bodySize = body.size();
            pooled->deleteLater();
        });
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            QMutexLocker l(&m);
            return done;
        }()),
            20000);
        const qint64 grownKb = PeakRss::peakKb() - before;
        QMutexLocker l(&m);
        QVERIFY(tooLarge);
        QVERIFY(failed);
        QCOMPARE(bodySize, 0);
        // Holding the whole body would add about 96 MiB; growth has to stay under 48 MiB, which
        // leaves room for buffers and the permitted 8 MiB.
        QVERIFY2(grownKb < 48 * 1024, qPrintable(QString::number(grownKb)));
    }
};

MOX_TEST_MAIN(TestRequestPool)

} // namespace
} // namespace tst_requestpool

#include "tst_requestpool.moc"
