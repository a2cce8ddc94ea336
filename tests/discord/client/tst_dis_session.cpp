/*
 * Drives a real DisClient and its sessions against an HTTP server and a gateway on the local
 * machine, and checks how a session looks up its gateway, connects, reconnects, copes with
 * oversized data and ends. The session is seen from two sides: its public state and signals on the
 * test's thread, and its socket and timers, which belong to the worker's thread and are reached
 * through onWorker(). Long delays are not waited for; the tests set them, read the interval of the
 * pending timer, move a fake clock and fire the timer by hand.
 */
#include "etf_test_data.h"
#include "support/DiscordRig.h"
#include "support/EvLogText.h"
#include "support/FakeClock.h"
#include "support/GzipBody.h"
#include "support/TimerFire.h"

#include "core/MoxClock.h"
#include "core/MoxEvLog.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxInvoke.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisClientTestSeam.h"
#include "discord/client/DisDbStretch.h"
#include "discord/client/DisSession.h"
#include "discord/client/Erf.h"

#include "support/TestMain.h"
#include <atomic>
#include <memory>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

namespace tst_dis_session {
namespace {

using FakeEtf::Term;

namespace {

// An unusual string, so that cleanupTestCase() can search the log for it. Sessions in these tests
// should use it, or a token that contains it, to be covered by that search.
const QString kToken = QStringLiteral("tok-22-SECRET-5b81e0");

// Runs `fn` on the worker's thread and waits for it.
template <typename F>
void onWorker(DisSession* s, F fn)
{
    bool done = false;
    DisSessionWorker* w = s->worker;
    Utils::invokeOnThread(w, [&done, w, fn] {
        // Runs before done is set, so whatever fn writes through its captures is there when the
        // wait ends.
        fn(w);
        done = true;
    });
    // A failed check in here returns from onWorker() only. The calling test is marked as failed
    // but goes on with its next line.
    QVERIFY(DiscordRig::waitUntil([&] { return done; }));
}

}

// Each test that needs a client makes its own DiscordRig, so servers, client and sessions are not
// carried over. The event log, g_globalEvents and the fake clock are shared by the whole run; the
// last two are put back around each test by init() and cleanup().
class TestDisSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        MoxEvLog::init();
        g_globalEvents = new MoxGlobalEvents(nullptr);
    }
    void cleanupTestCase()
    {
        // Waiting for a line that sessions are known to leave shows that the log was being written
        // at all. Without it, an empty log would pass the search for the token below.
        QTRY_VERIFY(logText().contains(QStringLiteral("Deleting session")));
        QVERIFY(!logText().contains(kToken));
        delete g_globalEvents;
        g_globalEvents = nullptr;
        MoxEvLog::deinit();
    }
    void init() { g_globalEvents->clearAccountConnectionProblems(); }
    // Runs after a failed test too, so a test that stopped halfway does not leave the next one
    // with a frozen clock.
    void cleanup() { MoxClockTest::reset(); }

    // Compares the fake gateway's encoder byte for byte with a stored frame. The other tests send
    // their events through this encoder, so they mean little if this one fails.
    void fakeWritesEtfAsErlangDoes()
    {
        // The order of the entries matters, since the bytes are compared. The two ids are written
        // in different ways on purpose: one as a binary, the other as an integer too large for 32
        // bits.
        const Term d = Term::map({
            {Term::bin("id"), Term::bin("175928847299117063")},
            {Term::bin("content"), Term::bin("h\xc3\xa9llo")},
            {Term::bin("tts"), Term::boolean(false)},
            {Term::bin("mentions"), Term::emptyList()},
            {Term::bin("author"),
                Term::map(
                    {{Term::bin("id"), Term::big(80351110224678912ull)}, {Term::bin("username"), Term::bin("nelly")}})},
        });
        QCOMPARE(FakeEtf::encode(FakeEtf::frame(0, d, 42, "MESSAGE_CREATE")), etfFixture("gateway.etf"));
    }

    void discoveryOpensVersionedUrl_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QString() << QStringLiteral("/");
        // The client puts its own slash after the URL it was given without looking for one, so a
        // URL that already ends in a slash leads to the path "//".
        QTest::newRow("trailing slash") << QStringLiteral("/") << QStringLiteral("//");
    }
    void discoveryOpensVersionedUrl()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, path);
        DiscordRig rig;
        QVERIFY(rig.start());
        const QString url = rig.gateway.url() + suffix;
        rig.http.route("GET", "/api/v6/gateway",
            LoopbackHttpServer::json(QStringLiteral("{\"url\":\"%1\"}").arg(url).toUtf8()));
        // Requests and state changes go into one list, so that their order relative to each other
        // can be compared.
        QStringList order;
        connect(&rig.http, &LoopbackHttpServer::requestReceived, this,
            [&](const LoopbackHttpServer::Request& r) { order << QString::fromUtf8(r.path); });
        QSignalSpy urls(rig.client, &DisClient::authTokenAcquiredGatewayUrl);
        rig.client->addSessionWithAuthToken(kToken, QString());
        DisSession* s = rig.client->sessions().first();
        // Connected after the session was added and still in time for the first state: states are
        // reported later, from the event loop. The list expected below begins with that first
        // state.
        connect(s, &DisSession::stateTypeChanged, this, [&](DisSessionStateType t) { order << QString::number(t); });
        QTRY_COMPARE(rig.gateway.connectionCount(), 1);
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        // State 2 comes before the lookup and state 4 after it. Entries past the third are left
        // out of the comparison.
        QCOMPARE(order.mid(0, 3), QStringList({"2", "/api/v6/gateway", "4"}));
        QCOMPARE(urls.count(), 1);
        // The signal passes on the URL just as the service gave it, slash included, without the
        // query the client adds for the connection.
        QVERIFY(urls.first() == QVariantList({kToken, url}));
        const LoopbackGateway::Connection c = rig.gateway.connections().first();
        // The fake's websocket server normalises the path; the client's own
        // request shows what went on the wire.
        if (suffix.isEmpty())
            QCOMPARE(c.path, path);
        QString sent;
        onWorker(s, [&](DisSessionWorker* w) { sent = w->socket->requestUrl().path(); });
        QCOMPARE(sent, path);
        QCOMPARE(c.query, QStringLiteral("encoding=etf&v=6&compress=zlib-stream"));
        QCOMPARE(c.origin, QString());
    }

    void cachedUrlMakesNoQuery()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QSignalSpy urls(rig.client, &DisClient::authTokenAcquiredGatewayUrl);
        rig.client->addSessionWithAuthToken(kToken, rig.gateway.url());
        DisSession* s = rig.client->sessions().first();
        QSignalSpy states(s, &DisSession::stateTypeChanged);
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        QCOMPARE(states.first().first().value<DisSessionStateType>(), DisSessionState_Connecting);
        // With a URL given by the caller, the lookup is skipped altogether. No URL is announced
        // either, because nothing new was learnt.
        QCOMPARE(rig.http.requestCount(), 0);
        QCOMPARE(urls.count(), 0);
    }

    void refusedGatewayUrls_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("remote ws") << 0;
        QTest::newRow("http") << 1;
        QTest::newRow("empty") << 2;
        QTest::newRow("token refused") << 3;
    }
    void refusedGatewayUrls()
    {
        QFETCH(int, kind);
        DiscordRig rig;
        QVERIFY(rig.start());
        // Indexed by kind, so kind 3, the refused token, must not reach it. The second URL names
        // the port of the running gateway, which leaves the scheme as the only reason to refuse
        // it.
        const QString urls[] = {QStringLiteral("ws://gateway.example.invalid"),
            QStringLiteral("http://127.0.0.1:%1").arg(rig.gateway.port()), QString()};
        if (kind < 3) {
            rig.http.route("GET", "/api/v6/gateway",
                LoopbackHttpServer::json(QStringLiteral("{\"url\":\"%1\"}").arg(urls[kind]).toUtf8()));
        } else {
            rig.http.route("GET", "/api/v6/gateway",
                LoopbackHttpServer::json("{\"message\": \"401: Unauthorized\", \"code\": 0}", 401));
        }
        QSignalSpy urlSpy(rig.client, &DisClient::authTokenAcquiredGatewayUrl);
        rig.client->addSessionWithAuthToken(kToken, QString());
        // A QPointer, since the session is expected to be deleted and the test waits for that.
        QPointer<DisSession> s = rig.client->sessions().first();
        QTRY_VERIFY(rig.client->sessions().isEmpty());
        QTRY_VERIFY(!s);
        QCOMPARE(rig.gateway.connectionCount(), 0);
        // The signal may come or not, but if it does it must carry an empty URL: a refused one is
        // not to be remembered.
        for (const QVariantList& args : urlSpy)
            QCOMPARE(args.at(1).toString(), QString());
        // Asked once and not again. These failures are final, unlike the passing ones in the next
        // test, which are retried.
        QCOMPARE(rig.http.requestCount("/api/v6/gateway"), 1);
        QTRY_VERIFY(g_globalEvents->anyAccountConnectionProblem());
    }

    // A start without a network, or while the service fails, keeps trying
    // like a reconnect (5100 ms, then every 15100 ms; a 429 after its
    // Retry-After), until the lookup and the first connection go through.
    void passingFailuresAtStartAreRetried_data()
    {
        QTest::addColumn<QString>("failure");
        // The interval expected on the pending timer after each failed attempt, in order. The
        // length of the list is also the number of failures the servers are set up to give.
        QTest::addColumn<QVector<int>>("waits");
        QTest::newRow("lookup refused") << "refused" << QVector<int>{5100, 15100, 15100};
        QTest::newRow("lookup 503") << "503" << QVector<int>{5100, 15100};
        // A proxy's error page, past the limit kept of an error body.
        QTest::newRow("lookup 503 with a large page") << "503 page" << QVector<int>{5100, 15100};
        QTest::newRow("lookup 429") << "429" << QVector<int>{7000, 2500};
        QTest::newRow("first connection refused") << "gateway" << QVector<int>{5100, 15100, 15100};
    }
    void passingFailuresAtStartAreRetried()
    {
        QFETCH(QString, failure);
        QFETCH(QVector<int>, waits);
        DiscordRig rig;
        QVERIFY(rig.start());
        MoxClockTest::setFakeNow(1000000);
        DisClientTestSeam::setReconnectDelays(5100, 15100);
        // Kept because a server that was closed must come back on the same port, the one the
        // client goes on trying.
        const quint16 httpPort = rig.http.port();
        const quint16 gatewayPort = rig.gateway.port();
        const QByteArray path = "/api/v6/gateway";
        const LoopbackHttpServer::Response answer = LoopbackHttpServer::json(
            QStringLiteral("{\"url\":\"%1\"}").arg(rig.gateway.url()).toUtf8());
        if (failure == QLatin1String("refused")) {
            rig.http.close();
        } else if (failure == QLatin1String("gateway")) {
            rig.gateway.stopListening();
        } else {
            // One failing answer is queued for each expected wait. The normal answer is set up
            // only when the last wait is reached, so no earlier attempt can succeed.
            for (int i = 0; i < waits.size(); ++i) {
                LoopbackHttpServer::Response r = LoopbackHttpServer::Response::withStatus(503, "{}");
                if (failure == QLatin1String("503 page")) {
                    const QByteArray page = "<html><body>" + QByteArray(100 * 1024, 'x') + "</body></html>";
                    r = LoopbackHttpServer::bytes(page, "text/html", 503);
                }
                // The header is what counts. The body asks for 1 second, but the waits expected
                // are the 7000 and 2500 ms that "7" and "2.5" stand for.
                if (failure == QLatin1String("429"))
                    r = LoopbackHttpServer::json("{\"retry_after\": 1}", 429).header("Retry-After", i ? "2.5" : "7");
                rig.http.queue("GET", path, r);
            }
        }
        // In the gateway case the URL is handed over, so there is no lookup and the connection is
        // the first thing to fail.
        rig.client->addSessionWithAuthToken(kToken,
            failure == QLatin1String("gateway") ? rig.gateway.url() : QString());
        QPointer<DisSession> s = rig.client->sessions().first();
        // Returns the interval being waited out, or -1 while an attempt is under way. A failed
        // lookup waits on a timer of the session, read directly here; a failed connection waits on
        // a timer of the worker and has to be read on its thread.
        const auto pendingWait = [&]() {
            int wait = -1;
            if (failure != QLatin1String("gateway")) {
                QTimer* t = findTimer(s, "gatewayRetryTimer");
                return t->isActive() ? t->interval() : -1;
            }
            onWorker(s, [&](DisSessionWorker* w) {
                // Both are needed: the timer can be running while a connection is still being
                // tried, and that attempt has not failed yet.
                if (w->reconnectTimer->isActive() && w->socket->state() == QAbstractSocket::UnconnectedState)
                    wait = w->reconnectTimer->interval();
            });
            return wait;
        };
        for (int i = 0; i < waits.size(); ++i) {
            // If the expected wait never shows, the message gives the attempt and the wait seen
            // instead, or -2 when the session is gone, which would mean that it gave up.
            QVERIFY2(DiscordRig::waitUntil([&] { return s && pendingWait() == waits.at(i); }),
                qPrintable(QStringLiteral("attempt %1: %2").arg(i).arg(s ? pendingWait() : -2)));
            QVERIFY(s->stateType == DisSessionState_Connecting || s->stateType == DisSessionState_Reconnecting);
            QCOMPARE(rig.gateway.connectionCount(), 0);
            // The servers return while the last wait is pending, before its timer is fired, so the
            // very next attempt is the one that succeeds.
            if (i + 1 == waits.size()) {
                // The network is back.
                if (failure == QLatin1String("refused"))
                    QVERIFY(rig.http.listen(httpPort));
                if (failure == QLatin1String("gateway"))
                    QVERIFY(rig.gateway.listen(gatewayPort));
                rig.http.route("GET", path, answer);
            }
            if (failure == QLatin1String("gateway")) {
                onWorker(s, [](DisSessionWorker* w) { fire(w->reconnectTimer); });
            } else {
                QTimer* retry = findTimer(s, "gatewayRetryTimer");
                if (failure == QLatin1String("429")) {
                    // A wake-up before the time the service named asks
                    // nothing and waits for the rest.
                    const int asked = rig.http.requestCount("GET", path);
                    // For a wait of 7000 ms the clock moves 6999 ms. The early wake-up must then
                    // leave a timer of 1 ms, and the step further down moves the clock by that
                    // last millisecond.
                    MoxClockTest::advance(retry->interval() - 1);
                    fire(retry);
                    QCoreApplication::processEvents();
                    QCOMPARE(rig.http.requestCount("GET", path), asked);
                    QVERIFY(retry->isActive());
                    QCOMPARE(retry->interval(), 1);
                }
                MoxClockTest::advance(retry->interval());
                fire(retry);
            }
        }
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        // Op 2 is the gateway's IDENTIFY. Exactly one shows that the failed attempts did not leave
        // a second login behind.
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 1);
        QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
        QCOMPARE(rig.client->sessions().size(), 1);
    }

    void refusedCachedUrlIsForgottenAndQueried()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QSignalSpy urls(rig.client, &DisClient::authTokenAcquiredGatewayUrl);
        rig.client->addSessionWithAuthToken(kToken, QStringLiteral("ws://gateway.example.invalid"));
        DisSession* s = rig.client->sessions().first();
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        QCOMPARE(rig.http.requestCount("/api/v6/gateway"), 1);
        // First an empty URL, which tells whoever stored the old one to forget it, then the URL
        // the lookup gave. In the other order the good URL would be wiped.
        QCOMPARE(urls.count(), 2);
        QVERIFY(urls.at(0) == QVariantList({kToken, QString()}));
        QVERIFY(urls.at(1) == QVariantList({kToken, rig.gateway.url()}));
    }

    // A lookup that once gave a URL refusing connections is asked again
    // after three failed connections in a row to it.
    void deadGatewayUrlIsLookedUpAgain()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisClientTestSeam::setReconnectDelays(5100, 15100);
        // Listens for a moment to get a real port and then stops, so its URL is well formed and
        // acceptable but connections to it are refused.
        LoopbackGateway dead;
        QVERIFY(dead.listen());
        dead.stopListening();
        // Queued, so it serves the first lookup only. The second gets the rig's own answer, which
        // names the gateway that is running.
        rig.http.queue("GET", "/api/v6/gateway",
            LoopbackHttpServer::json(QStringLiteral("{\"url\":\"%1\"}").arg(dead.url()).toUtf8()));
        const EvLogMark mark;
        rig.client->addSessionWithAuthToken(kToken, QString());
        QPointer<DisSession> s = rig.client->sessions().first();
        const QString refused = QStringLiteral("signaled an error: ConnectionRefusedError");
        const auto reconnectWaits = [&] {
            bool waiting = false;
            onWorker(s, [&](DisSessionWorker* w) { waiting = w->reconnectTimer->isActive(); });
            return waiting;
        };
        // Each round waits for one more refusal and a pending timer before firing it. The lookup
        // count stays at 1 in all three rounds, and it is the timer fired after the third refusal
        // that leads to the second lookup.
        for (int failed = 1; failed <= 3; ++failed) {
            QTRY_COMPARE(mark.lines(refused).size(), failed);
            QTRY_VERIFY(reconnectWaits());
            QCOMPARE(s->stateType, DisSessionState_Reconnecting);
            QCOMPARE(rig.http.requestCount("/api/v6/gateway"), 1);
            onWorker(s, [](DisSessionWorker* w) { fire(w->reconnectTimer); });
        }
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 1);
        QCOMPARE(rig.http.requestCount("/api/v6/gateway"), 2);
        // Still three: the attempt after the lookup went to the new URL, not once more to the dead
        // one.
        QCOMPARE(mark.lines(refused).size(), 3);
        QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
    }

    // The gateway lookup is read on the GUI thread: an answer inflating past
    // 64 KiB is refused as it arrives, never held, and no connection follows.
    void gatewayLookupBombsAreRefused_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::newRow("gzip") << true;
        QTest::newRow("deflate") << false;
    }
    void gatewayLookupBombsAreRefused()
    {
        QFETCH(bool, gzip);
        DiscordRig rig;
        QVERIFY(rig.start());
        // The URL stands complete at the front, and the filling follows in a second string. A
        // client that used what it had read before the limit would find a working gateway, so the
        // absence of a connection means something.
        const QByteArray start = QStringLiteral("{\"url\":\"%1\",\"x\":\"").arg(rig.gateway.url()).toUtf8();
        // 64 << 20 bytes is 64 MiB once decoded, 1024 times the limit of 64 KiB, while the
        // compressed body stays small.
        rig.http.route("GET", "/api/v6/gateway",
            LoopbackHttpServer::json(GzipBody::bomb(qint64(64) << 20, start, ' ', gzip))
                .header("Content-Encoding", gzip ? "gzip" : "deflate"));
        const EvLogMark mark;
        // The peak only ever grows, so it is reset before the request; otherwise an earlier,
        // larger peak could hide what this answer costs.
        QVERIFY(PeakRss::reset());
        const qint64 before = PeakRss::peakKb();
        rig.client->addSessionWithAuthToken(kToken, QString());
        QTRY_VERIFY(!mark.lines(QStringLiteral("Discord API answer refused: too large once decoded")).isEmpty());
        const qint64 grownKb = PeakRss::peakKb() - before;
        // The bound of 16 MiB is a quarter of the decoded body. Holding all of it would go past
        // the bound, while the normal needs of a connection fit below it.
        QVERIFY2(grownKb < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKb)));
        QCOMPARE(rig.gateway.connectionCount(), 0);
    }

    void closeCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("reconnects");
        // How many times the token must be reported as rejected. Only 4004 does so; 4000 and 4009
        // end the session as well but leave the token alone.
        QTest::addColumn<int>("rejected");
        QTest::newRow("auth failed") << 4004 << QStringLiteral("Authentication failed") << false << 1;
        QTest::newRow("4000") << 4000 << QStringLiteral("Unknown error") << false << 0;
        QTest::newRow("4009") << 4009 << QStringLiteral("Session timed out") << false << 0;
        QTest::newRow("1000") << 1000 << QString() << true << 0;
        QTest::newRow("1001") << 1001 << QStringLiteral("going away") << true << 0;
    }
    void closeCodes()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(bool, reconnects);
        QFETCH(int, rejected);
        DiscordRig rig;
        QVERIFY(rig.start());
        QPointer<DisSession> s = rig.connectSession(kToken);
        QVERIFY(s);
        QSignalSpy rejects(rig.client, &DisClient::authTokenRejected);
        QSignalSpy states(s.data(), &DisSession::stateTypeChanged);
        rig.gateway.closeClient(code, reason);
        if (reconnects) {
            // At least two, not exactly two: a slow machine may open a further connection before
            // the state settles.
            QTRY_VERIFY(rig.gateway.connectionCount() >= 2);
            QTRY_COMPARE(s->stateType, DisSessionState_Connected);
            QCOMPARE(states.first().first().value<DisSessionStateType>(), DisSessionState_Reconnecting);
        } else {
            QTRY_VERIFY(!s);
            // Leaves time for an unwanted reconnect to show up before the connections are counted.
            QTest::qWait(100);
            QCOMPARE(rig.gateway.connectionCount(), 1);
        }
        QCOMPARE(rejects.count(), rejected);
        if (rejected)
            QVERIFY(rejects.first().first().toString() == kToken);
        // A session that ends for good shows as a connection problem.
        if (reconnects)
            QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
        else
            QTRY_VERIFY(g_globalEvents->anyAccountConnectionProblem());
    }

    void reconnectTimerUsesRealDelays()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        // Set after connecting, which is early enough: the delay is taken when the connection is
        // lost. The first wait uses the first value, later ones the second.
        DisClientTestSeam::setReconnectDelays(5100, 15100);
        rig.gateway.closeClient(1000, QString());
        QTRY_COMPARE(s->stateType, DisSessionState_Reconnecting);
        int first = 0, remaining1 = 0, remaining2 = 0;
        bool active = false;
        onWorker(s, [&](DisSessionWorker* w) {
            first = w->reconnectTimer->interval();
            remaining1 = w->reconnectTimer->remainingTime();
            active = w->reconnectTimer->isActive();
        });
        QCOMPARE(first, 5100);
        QVERIFY(active);
        // Lets the remaining time fall clearly below the first reading. Had the second report
        // restarted the timer, it would be back near 5100 ms, above that reading.
        QTest::qWait(60);
        // A second disconnect report does not restart the pending timer.
        onWorker(s, [&](DisSessionWorker* w) {
            w->gatewaySocketDisconnected();
            remaining2 = w->reconnectTimer->remainingTime();
        });
        QVERIFY2(remaining2 < remaining1, qPrintable(QStringLiteral("%1 %2").arg(remaining1).arg(remaining2)));
        int later = 0;
        onWorker(s, [&](DisSessionWorker* w) {
            // Called directly in place of waiting five seconds. It starts the next attempt and
            // sets the timer to the longer delay in the same call, so the interval can be read at
            // once.
            w->reconnectTimeout();
            later = w->reconnectTimer->interval();
        });
        QCOMPARE(later, 15100);
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
    }

    void closeConnectionEndsTheSession()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QPointer<DisSession> s = rig.connectSession(kToken);
        QVERIFY(s);
        QSignalSpy states(s.data(), &DisSession::stateTypeChanged);
        rig.client->disconnectSession(s);
        QTRY_VERIFY(!s);
        // Exactly two reports, so the worker and the client may not both announce the same step.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).first().value<DisSessionStateType>(), DisSessionState_Disconnecting);
        QCOMPARE(states.at(1).first().value<DisSessionStateType>(), DisSessionState_Disconnected);
        QTRY_COMPARE(rig.gateway.openConnectionCount(), 0);
        // A close asked for by the user is final; the loss of this socket must not be taken for
        // one that calls for a reconnect.
        QCOMPARE(rig.gateway.connectionCount(), 1);
    }

    void closeWhileReconnectingStopsAttempts()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisClientTestSeam::setReconnectDelays(150, 150);
        QPointer<DisSession> s = rig.connectSession(kToken);
        QVERIFY(s);
        rig.gateway.closeClient(1000, QString());
        QTRY_COMPARE(s->stateType, DisSessionState_Reconnecting);
        QSignalSpy states(s.data(), &DisSession::stateTypeChanged);
        rig.client->disconnectSession(s);
        QTRY_VERIFY(!s);
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(1).first().value<DisSessionStateType>(), DisSessionState_Disconnected);
        // Two full delays of 150 ms. A reconnect timer left running by the close would have fired
        // by now and opened a second connection.
        QTest::qWait(300);
        QCOMPARE(rig.gateway.connectionCount(), 1);
    }

    void networkErrorsWhileReconnectingKeepTrying()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        const quint16 port = rig.gateway.port();
        // Must come before the drop. With the gateway still listening, the first reconnect could
        // succeed and there would be no refused attempts to check.
        rig.gateway.stopListening();
        // The remote end going away is no connection problem either.
        rig.gateway.dropClient();
        QTRY_COMPARE(s->stateType, DisSessionState_Reconnecting);
        QTest::qWait(300); // several refused attempts
        QCOMPARE(s->stateType, DisSessionState_Reconnecting);
        QCOMPARE(rig.client->sessions().size(), 1);
        QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
        QVERIFY(rig.gateway.listen(port));
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        QVERIFY(rig.gateway.connectionCount() >= 2);
    }

    // A READY past the inflate limit leaves the session without an id, so
    // every reconnect identifies again: the third in a row ends the session.
    void oversizedReadyEndsTheSessionOnTheThird()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        QPointer<DisSession> s = rig.connectSession(kToken);
        QVERIFY(s);
        // Kilobytes on the wire, past the limit once inflated.
        const quint64 oversized = Erf::MaxTermBytes + (quint64(1) << 20);
        // Each on a new connection (a loaded machine may open one more,
        // when an attempt outlasts the reconnect delay).
        int lastConnection = -1;
        // Every IDENTIFY is answered with an oversized frame instead of a READY. Two of them only
        // lead to the next connection, and no problem is shown meanwhile. The waits are long
        // because the worker has to inflate each frame up to the limit.
        for (int identifies = 1; identifies <= 3; ++identifies) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.framesWithOp(2).size(), identifies, 60000);
            QVERIFY(rig.gateway.framesWithOp(2).last().connection > lastConnection);
            lastConnection = rig.gateway.framesWithOp(2).last().connection;
            QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
            rig.gateway.sendBomb(oversized);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!s, 60000);
        // Reported after the session goes, on the event loop.
        QTRY_VERIFY(g_globalEvents->anyAccountConnectionProblem());
        QVERIFY(rig.client->sessions().isEmpty());
        QTRY_VERIFY(logText().contains(
            QStringLiteral("inflates past the limit of %1 bytes, 3 times in a row").arg(Erf::MaxTermBytes)));
        QCOMPARE(rig.gateway.framesWithOp(2).size(), 3);
        // Connections are numbered from 0, so this says that none was opened after the one that
        // carried the third IDENTIFY.
        QCOMPARE(rig.gateway.connectionCount(), lastConnection + 1);
    }

    void oversizedFrameThenAFittingReadyConnects()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        rig.gateway.sendBomb(Erf::MaxTermBytes + (quint64(1) << 20));
        QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.framesWithOp(2).size(), 2, 60000);
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(FlakeId(77), QStringLiteral("fits-1")));
        // Found by its user id and still the same object: the session went on over a new
        // connection and was not replaced.
        QTRY_COMPARE(rig.client->findSessionForOwnUserId(FlakeId(77)), s);
        QCOMPARE(s->stateType, DisSessionState_Connected);
        QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
    }

    // After READY an oversized event is dropped, and a resume would have it
    // sent again for ever: the session identifies afresh instead, and goes
    // on. A second one soon after waits before identifying.
    void oversizedEventIdentifiesAfresh()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        // Brings the session past READY, so it has an id and could resume. That is what sets this
        // test apart from the two before it.
        DisSession* s = rig.identifySession(FlakeId(78), kToken, QStringLiteral("sess-big"));
        QVERIFY(s);
        QVector<FlakeId> created;
        connect(rig.client, &DisClient::messageCreated, this,
            [&](const FlakeId& id, const FlakeId&, const FlakeId&, const FlakeId&) { created << id; });
        const quint64 oversized = Erf::MaxTermBytes + (quint64(1) << 20);
        rig.gateway.sendOversizedDispatch("MESSAGE_CREATE", oversized);
        QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.framesWithOp(2).size(), 2, 60000);
        // Op 6 is the gateway's RESUME, the usual way back for a session that has an id.
        QCOMPARE(rig.gateway.framesWithOp(6).size(), 0);
        const int fresh = rig.gateway.framesWithOp(2).last().connection;
        QVERIFY(fresh >= 1);
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(FlakeId(78), QStringLiteral("sess-fresh")));
        rig.gateway.sendDispatch("MESSAGE_CREATE",
            Term::fromJson(QJsonDocument::fromJson(R"({"id":"3000","channel_id":"10","content":"later",
                "author":{"id":"9","username":"u9","discriminator":"0001"}})")
                               .object()));
        // One entry, the later message: the oversized one was never announced.
        QTRY_COMPARE(created.size(), 1);
        QCOMPARE(created.first(), FlakeId(3000));
        QCOMPARE(s->stateType, DisSessionState_Connected);

        // Once more right after: the next IDENTIFY waits (1 to 5 s on the
        // program's clock, which stands still here).
        rig.gateway.sendOversizedDispatch("MESSAGE_CREATE", oversized);
        // Waits without a connection: one opens when the IDENTIFY may go. The
        // worker inflates for seconds first: asked without blocking, one
        // question at a time.
        struct Probe {
            // True while a question is on its way to the worker, which keeps questions from piling
            // up in its event queue while it inflates.
            std::atomic<bool> asked{false};
            std::atomic<qint64> wait{-1};
        };
        // Shared with the queued call, because that call may still run after waitUntil() has given
        // up and this function has returned.
        const auto probe = std::make_shared<Probe>();
        DisSessionWorker* w = s->worker;
        QVERIFY(DiscordRig::waitUntil(
            [&] {
                if (!probe->asked.exchange(true)) {
                    Utils::invokeOnThread(w, [probe, w] {
                        // Reconnecting with no socket in use and no reconnect timer running: all
                        // that is left to wait for is the pacing timer.
                        const bool idle = w->stateType == DisSessionState_Reconnecting
                            && w->socket->state() == QAbstractSocket::UnconnectedState
                            && !w->reconnectTimer->isActive();
                        // The time left until the IDENTIFY may go, or -1 while the worker is not
                        // waiting for that. It is stored before asked is cleared, so a new
                        // question cannot overtake the answer.
                        probe->wait = idle && w->identifyPacingTimer->isActive()
                            ? w->identifyDueMs - MoxClock::monotonicMs()
                            : -1;
                        probe->asked = false;
                    });
                }
                return probe->wait >= 0;
            },
            60000));
        const qint64 wait = probe->wait;
        // fresh is the index of the latest connection, so the count is fresh + 1 as long as no new
        // one has been opened.
        QCOMPARE(rig.gateway.connectionCount(), fresh + 1);
        QVERIFY2(wait >= 1000 && wait <= 5000, qPrintable(QString::number(wait)));
        QCOMPARE(rig.gateway.framesWithOp(2).size(), 2);
        // The fake clock does not move by itself, so the wait read earlier is still exact. Both
        // steps are needed: the worker compares the due time with the clock, and the timer itself
        // runs on real time.
        MoxClockTest::advance(wait);
        onWorker(s, [](DisSessionWorker* w) { fire(w->identifyPacingTimer); });
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 3);
        QVERIFY(rig.gateway.framesWithOp(2).last().connection > fresh);
        QCOMPARE(rig.gateway.framesWithOp(6).size(), 0);
        QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
    }

    // An oversized event that every fresh session brings again (a huge
    // guild) would restart sessions for as long as the program runs: the
    // third restart in a row ends the session instead (a session that stayed
    // up a minute without one counts again from zero), and so does the third
    // within an hour, however long each session stayed up.
    void oversizedEventInEverySessionEndsIt_data()
    {
        // How long each session is up before its oversized event (each event
        // costs an inflate of 64 MiB: the rows are few).
        QTest::addColumn<QVector<qint64>>("upMs");
        QTest::addColumn<QString>("ends"); // how the end is logged; empty when it goes on
        // Each session stays up for less than the 60000 ms that would clear the count, the last by
        // a single millisecond.
        QTest::newRow("three in a row") << QVector<qint64>{30000, 30000, 59999} << QStringLiteral("3 times in a row");
        // Each session is up for a full minute, so the count in a row never gets to three. From
        // the first event to the third it is 3539999 + 60000 = 3599999 ms, one short of an hour,
        // and the hourly rule ends the session.
        QTest::newRow("the first just under an hour before the third")
            << QVector<qint64>{60000, 3539999, 60000} << QStringLiteral("3 times within an hour");
        // One millisecond more makes 3600000 ms, a full hour, and the first event no longer
        // counts.
        QTest::newRow("the first an hour before the third") << QVector<qint64>{60000, 3540000, 60000} << QString();
    }
    void oversizedEventInEverySessionEndsIt()
    {
        QFETCH(QVector<qint64>, upMs);
        QFETCH(QString, ends);
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        QPointer<DisSession> s = rig.identifySession(FlakeId(79), kToken, QStringLiteral("sess-0"));
        QVERIFY(s);
        const EvLogMark mark;
        const quint64 oversized = Erf::MaxTermBytes + (quint64(1) << 20);
        // Asked on the worker's thread, where a new READY arrives first.
        const auto workerSessionId = [&] {
            QString id;
            onWorker(s, [&](DisSessionWorker* w) { id = w->gatewaySessionId; });
            return id;
        };
        for (int round = 1; round <= 3; ++round) {
            // Long enough apart that no IDENTIFY is paced.
            MoxClockTest::advance(upMs.at(round - 1));
            rig.gateway.sendOversizedDispatch("GUILD_CREATE", oversized);
            // In the rows that end, the third event brings no further IDENTIFY to wait for.
            if (round == 3 && !ends.isEmpty())
                break;
            QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.framesWithOp(2).size(), round + 1, 60000);
            QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
            const QString next = QStringLiteral("sess-%1").arg(round);
            rig.gateway.sendDispatch("READY", DiscordRig::readyFor(FlakeId(79), next));
            // Waits until the worker has taken in the new READY. Moving the clock earlier would
            // add the next round's time to the old session and not to this one.
            QTRY_COMPARE(workerSessionId(), next);
        }
        if (!ends.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!s, 60000);
            QTRY_VERIFY(g_globalEvents->anyAccountConnectionProblem());
            QTRY_COMPARE(mark.lines(ends + QStringLiteral(" after the session started")).size(), 1);
            // The first login and the two restarts; the third restart did not happen.
            QCOMPARE(rig.gateway.framesWithOp(2).size(), 3);
        } else {
            QCOMPARE(s->stateType, DisSessionState_Connected);
            QVERIFY(!g_globalEvents->anyAccountConnectionProblem());
            QVERIFY(mark.lines(QStringLiteral("Disconnecting session")).isEmpty());
        }
        QCOMPARE(rig.gateway.framesWithOp(6).size(), 0);
    }

    void stateReportsAndTheClientsHandler()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        QStringList order;
        connect(s, &DisSession::stateTypeChanged, this,
            [&](DisSessionStateType t) { order << QStringLiteral("state %1").arg(t); });
        connect(rig.client, &DisClient::disChanges, this,
            [&](const DisChanges& c) { order << QStringLiteral("changes %1").arg(c.typeMask, 0, 16); });
        connect(rig.client, &DisClient::sessionsChanged, this,
            [&] { order << QStringLiteral("sessions %1").arg(rig.client->sessions().size()); });
        // The same state is set twice and must be reported once.
        for (int i = 0; i < 2; ++i)
            onWorker(s, [](DisSessionWorker* w) { setStateType(w, DisSessionState_Reconnecting); });
        QTRY_COMPARE(order.size(), 2);
        // The client connected to the session's signal first, so it announces its sessions before
        // this test's handler sees the state.
        QCOMPARE(order, QStringList({"sessions 1", "state 3"}));
        order.clear();
        rig.client->d->fetchedHistoryChannels.insert(FlakeId(1));
        DisStretch::add(rig.client->db, FlakeId(2), 0, 10, FlakeId(), true);
        rig.client->d->fetchedPinsChannels.insert(FlakeId(3));
        for (int i = 0; i < 2; ++i)
            onWorker(s, [](DisSessionWorker* w) { setStateType(w, DisSessionState_Disconnected); });
        QTRY_COMPARE(order.size(), 3);
        // Leaves time for a second report of the repeated state to arrive, which would make the
        // list longer than three.
        QTest::qWait(50);
        // The reset runs before the state is announced; the client, connected
        // first, has dropped the session by then.
        QCOMPARE(order, QStringList({"changes ffffff", "sessions 0", "state 0"}));
    }

    void clientHandlerKeepsTwoFetchSets()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        rig.client->d->fetchedHistoryChannels.insert(FlakeId(1));
        DisStretch::add(rig.client->db, FlakeId(2), 0, 10, FlakeId(), true);
        rig.client->d->fetchedPinsChannels.insert(FlakeId(3));
        // Emitted by hand, so only the handlers connected to the signal run. That shows what the
        // client's handler does alone: it drops the session and the fetched histories, and keeps
        // the other two sets.
        Q_EMIT s->stateTypeChanged(DisSessionState_Disconnected);
        QVERIFY(rig.client->sessions().isEmpty());
        QVERIFY(rig.client->channelsWithFetchedHistory().isEmpty());
        QCOMPARE(rig.client->channelsWithOldestMessageFetched(), QSet<FlakeId>({FlakeId(2)}));
        QCOMPARE(rig.client->channelsWithFetchedPinnedMessages(), QSet<FlakeId>({FlakeId(3)}));
    }

    void disconnectAllSkipsDisconnecting()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* a = rig.connectSession(kToken);
        QPointer<DisSession> b = rig.connectSession(kToken + QStringLiteral("-b"));
        QVERIFY(a && b);
        // Set on the object alone; its worker is not told and stays connected. Were this session
        // not skipped, its connection would close too and the count below would drop to 0.
        a->stateType = DisSessionState_Disconnecting;
        rig.client->disconnectAllSessions();
        QTRY_VERIFY(!b);
        QTRY_COMPARE(rig.gateway.openConnectionCount(), 1);
        QCOMPARE(rig.client->sessions(), QVector<DisSession*>({a}));
    }

    void deletingJoinsTheWorkerThread()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        QThread* workerThread = s->workerThread;
        bool workerGone = false;
        bool threadFinished = false;
        QThread* destroyedOn = nullptr;
        // With a direct connection the lambda runs on whichever thread destroys the worker, which
        // is how destroyedOn learns it. A queued one could not report from an object that is going
        // away.
        connect(
            s->worker, &QObject::destroyed, s->worker,
            [&] {
                workerGone = true;
                destroyedOn = QThread::currentThread();
            },
            Qt::DirectConnection);
        connect(
            workerThread, &QThread::finished, workerThread, [&] { threadFinished = true; }, Qt::DirectConnection);
        // The flags are read straight after this line, with no event loop in between, so they hold
        // only if the destructor itself waits for the thread to finish.
        delete s;
        QVERIFY(workerGone);
        QVERIFY(threadFinished);
        QVERIFY(destroyedOn != QThread::currentThread());
        QVERIFY(rig.client->sessions().size() == 1); // deleted behind the client's back
        // The list still holds the deleted pointer, so it is emptied before the rig takes the
        // client down.
        rig.client->d->sessions.clear();
    }
};

MOX_TEST_GUILESS_MAIN(TestDisSession)

} // namespace
} // namespace tst_dis_session

#include "tst_dis_session.moc"
