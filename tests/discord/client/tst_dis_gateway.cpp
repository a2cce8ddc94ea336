/*
 * Drives DisClient, its sessions and their worker threads against a scripted loopback gateway,
 * from hello and identify through heartbeats, resumes, store resets and paced retries to frame
 * decoding and teardown. The gateway sends ops and records the client's frames, while results are
 * read from signals, the log, the database and the worker's state. That state belongs to the
 * worker's thread, so the helpers run their code there. Long waits are not sat out: tests advance
 * the program's clock and fire the timers by hand, which needs the clock to be moved first. Many
 * checks rest on frames of one connection being handled in order, so a later marker frame proves
 * that an earlier one was taken.
 */
#include "support/DiscordRig.h"
#include "support/DisSessionProbe.h"
#include "support/EvLogText.h"
#include "support/FakeClock.h"
#include "support/TimerFire.h"
#include "support/WakeProbe.h"

#include "core/MoxClock.h"
#include "core/MoxEvLog.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisSession.h"
#include "discord/client/Erf.h"

#include "support/TestMain.h"
#include <atomic>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>
#include <QtCore/QSysInfo>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>
#include <sqlite3.h>

namespace tst_dis_gateway {
namespace {

using DisProbe::askWorker;
using DisProbe::pacedIdentifyWait;
using FakeEtf::Term;

// Further accounts use this text with a suffix, so a search for it finds their tokens as well.
const QString kToken = QStringLiteral("tok-23-SECRET-c09d4e");

// Diagnostics written on any thread.
QMutex g_diagMutex;
// Filled from whichever thread writes a message and emptied before each test by init(). Reach it
// through the functions below, which hold g_diagMutex.
QStringList g_diagnostics;
QtMessageHandler g_previousHandler = nullptr;
// The lock covers just the append. The previous handler runs without it, so a handler that writes
// a message itself would not block on this non-recursive mutex.
void captureDiagnostics(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    {
        QMutexLocker lock(&g_diagMutex);
        g_diagnostics << msg;
    }
    g_previousHandler(type, ctx, msg);
}
QStringList diagnostics()
{
    // Returns a copy, so callers can walk the list without the lock while other threads go on
    // writing.
    QMutexLocker lock(&g_diagMutex);
    return g_diagnostics;
}
void clearDiagnostics()
{
    QMutexLocker lock(&g_diagMutex);
    g_diagnostics.clear();
}

// Runs fn with the session's worker on that worker's thread and waits for it, since the timers,
// socket and buffer it touches live there. The wait lets callers fill a local captured by
// reference, as lastSequence does. A failed QVERIFY leaves only this helper; the caller goes on
// with the value it started from.
template <typename F>
void onWorker(DisSession* s, F fn)
{
    bool done = false;
    DisSessionWorker* w = s->worker;
    Utils::invokeOnThread(w, [&done, w, fn] {
        fn(w);
        done = true;
    });
    QVERIFY(DiscordRig::waitUntil([&] { return done; }));
}

// The number of the last dispatch the worker took. Tests send a dispatch with a known number and
// poll this to learn that the frames before it have been handled.
quint32 lastSequence(DisSession* s)
{
    quint32 seq = 0;
    onWorker(s, [&](DisSessionWorker* w) { seq = w->lastSequence; });
    return seq;
}

// Moves the program's clock past the paced IDENTIFY and lets it go.
void releasePacedIdentify(DisSession* s, qint64 wait)
{
    // The QTimer runs on real time and the wait is counted on the program's clock, so both are
    // moved by hand. The clock goes first, so that a handler reading it finds the wait over.
    MoxClockTest::advance(wait);
    onWorker(s, [](DisSessionWorker* w) { fire(w->identifyPacingTimer); });
}

quint64 bufferCapacity(DisSession* s)
{
    quint64 cap = 0;
    onWorker(s, [&](DisSessionWorker* w) { cap = w->decompressBuffer.capacity; });
    return cap;
}

QStringList tableNames(sqlite3* db)
{
    QStringList out;
    // Names that begin with sqlite_ are SQLite's own bookkeeping tables, such as sqlite_sequence,
    // and may hold rows even when the store is empty.
    MoxStmt st(db, "select name from sqlite_master where type = 'table' and name not like 'sqlite_%'");
    while (st.step())
        out << st.colString(0);
    return out;
}

// Rows of every table but the store's generation, which is never empty.
int totalRows(sqlite3* db)
{
    int n = 0;
    for (const QString& t : tableNames(db)) {
        if (t == QLatin1String("store_generation"))
            continue;
        // A table name cannot be a bound parameter, so it is put into the statement in double
        // quotes.
        MoxStmt st(db, QByteArray("select count(*) from \"" + t.toUtf8() + "\"").constData());
        if (st.step())
            n += st.colInt(0);
    }
    return n;
}

// Gives a later reset something to delete. "Insert or replace" lets it run over rows that READY
// has already stored.
void fillSomeRows(sqlite3* db)
{
    QVERIFY(sqlite3_exec(db,
                "insert or replace into user (id, name, discrim, avatar, bot) values (9, 'x', '1', '', 0);"
                "insert or replace into guild (id, name, icon, owner_id) values (8, 'g', '', -1);",
                nullptr, nullptr, nullptr)
        == SQLITE_OK);
}

// A dispatch whose ETF is exactly `size` bytes long.
QByteArray dispatchOfSize(int size, qint64 seq)
{
    auto make = [seq](int pad) {
        return FakeEtf::encode(
            FakeEtf::frame(0, Term::map({{Term::bin("pad"), Term::bin(QByteArray(pad, 'p'))}}), seq, "BIG_THING"));
    };
    // An empty padding gives the size of everything else, and the rest is filled up with padding.
    // This comes out exact because the length field of the padding has the same width whatever its
    // value. The size must be at least the overhead.
    const int overhead = make(0).size();
    return make(size - overhead);
}

// Sorted by id, so the result can be compared directly with a history list that was built in
// ascending order.
QVector<quint64> storedMessageIds(DisClient* c, quint64 channel)
{
    QVector<quint64> out;
    MoxStmt st(c->db, "select id from message where channel_id = ? order by id");
    st.bind(1, FlakeId(channel));
    while (st.step())
        out << st.colFlake(0).value();
    return out;
}

// A channel on screen, asked for as a channel view asks: when shown, and on a
// full change set while it is not marked fetched. History pages are paced one
// a second; waiting lets the next one go at once, the program's clock kept
// for the IDENTIFY pacing.
struct ShownChannel {
    DisClient* client = nullptr;
    DisSession* session = nullptr;
    FlakeId channel;
    // Counts the pages stored for this channel. settle() compares it with the number of page
    // requests the server saw, so show() has to run before the first page is asked for.
    int pagesFetched = 0;

    void show(QObject* context)
    {
        QObject::connect(client, &DisClient::disChanges, context, [this](const DisChanges& ch) {
            if (ch.overflowed() && !client->channelsWithFetchedHistory().contains(channel))
                client->fetchRecentHistoryForChannel(channel);
        });
        QObject::connect(client, &DisClient::channelHistoryFetched, context, [this](const FlakeId& id) {
            if (id == channel)
                ++pagesFetched;
        });
        client->fetchRecentHistoryForChannel(channel);
    }
    // Until every page asked for has been stored and the channel is marked fetched.
    bool settle(const LoopbackHttpServer& http, const QByteArray& path)
    {
        return DiscordRig::waitUntil([&] {
            if (!session->historyQueue.isEmpty() && session->historyTimer->isActive()) {
                // Clearing the mark lifts the one-a-second pacing, so firing the timer sends the
                // next queued page now. The program's clock is left alone.
                session->historySentOnce = false;
                fire(session->historyTimer);
            }
            // While a reply is unfinished its page cannot have been stored, so the counts below
            // would be compared too early.
            for (QNetworkReply* r : session->networkManager()->findChildren<QNetworkReply*>()) {
                if (!r->isFinished())
                    return false;
            }
            // An empty queue alone is not enough, as the last page may still be on its way into
            // the store. Equal counts show that it got there, and the mark shows that the client
            // regards the channel as complete.
            return session->historyQueue.isEmpty() && pagesFetched == http.requests("GET", path).size()
                && client->channelsWithFetchedHistory().contains(channel);
        });
    }
};

// A READY with a user and an empty guild list but no session_id, which leaves the worker with
// nothing to resume.
FakeEtf::Term readyWithoutSessionId(FlakeId userId)
{
    return Term::map({
        {Term::bin("user"),
            Term::map({{Term::bin("id"), Term::bin(userId.toString().toUtf8())},
                {Term::bin("username"), Term::bin("rig")}, {Term::bin("discriminator"), Term::bin("0001")}})},
        {Term::bin("guilds"), Term::emptyList()},
    });
}

// Keeps the GUI thread busy, its events unhandled, until the worker says it is done.
bool busyUntil(const std::atomic_bool& done)
{
    // Yields without running the event loop, so whatever the worker posts to this thread piles up.
    // The deadline of 30 seconds keeps a stuck worker from hanging the test.
    for (QDeadlineTimer deadline(30000); !done && !deadline.hasExpired();)
        QThread::yieldCurrentThread();
    return done;
}

class TestDisGateway : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        MoxEvLog::init();
        g_previousHandler = qInstallMessageHandler(captureDiagnostics);
    }
    // Waiting for a resume line first shows that the log did record a step that sends the token;
    // an empty log would pass the search for nothing. A run therefore needs at least one test that
    // resumes, even when just a few tests are picked.
    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
        QTRY_VERIFY(logText().contains(QStringLiteral("Sending resume message")));
        QVERIFY(!flushedLogText().contains(kToken));
        for (const QString& d : diagnostics())
            QVERIFY(!d.contains(kToken));
        MoxEvLog::deinit();
    }
    void init() { clearDiagnostics(); }

    void bufferGrowthAndShrink()
    {
        DisClientImpl::DecompressBuffer b;
        QCOMPARE(b.capacity, quint64(65536));
        // Each call doubles the capacity: 65536, 131072, 262144.
        DisClientImpl::addDecompBufferCap(&b);
        QCOMPARE(b.capacity, quint64(131072));
        DisClientImpl::addDecompBufferCap(&b);
        QCOMPARE(b.capacity, quint64(262144));
        // Kept between frames up to 1 MiB; past it until a frame fits.
        DisClientImpl::trimDecompBuffer(&b, 200000);
        QCOMPARE(b.capacity, quint64(262144));
        // Four more doublings, from 256 KiB to 4 MiB.
        while (b.capacity < 4 * 1024 * 1024)
            DisClientImpl::addDecompBufferCap(&b);
        // A frame of 3 MiB does not fit the kept size of 1 MiB, so the large buffer stays.
        DisClientImpl::trimDecompBuffer(&b, 3 * 1024 * 1024);
        QCOMPARE(b.capacity, quint64(4 * 1024 * 1024));
        // Exactly 1 MiB still fits, so the buffer drops to the kept size and not below it. Going
        // back to the first 64 KiB takes the separate shrink call.
        DisClientImpl::trimDecompBuffer(&b, 1024 * 1024);
        QCOMPARE(b.capacity, DisClientImpl::KeptDecompBufferBytes);
        DisClientImpl::shrinkDecompBuffer(&b);
        QCOMPARE(b.capacity, quint64(65536));
        // The flag adds just the compress parameter; encoding and version are in the address
        // either way.
        QCOMPARE(DisClientImpl::versionedGatewayUrl(QStringLiteral("wss://g.example"), true).toString(),
            QStringLiteral("wss://g.example/?encoding=etf&v=6&compress=zlib-stream"));
        QCOMPARE(DisClientImpl::versionedGatewayUrl(QStringLiteral("wss://g.example"), false).toString(),
            QStringLiteral("wss://g.example/?encoding=etf&v=6"));
    }

    // The heartbeats are fired here: at an interval short enough to wait
    // for, a loaded machine can take longer than the interval to handle an
    // acknowledgement, and the connection is dropped as half-open.
    void helloIdentifyHeartbeats()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        rig.gateway.helloIntervalMs = 100000; // the longest one taken
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        const QVector<LoopbackGateway::ClientFrame> ids = rig.gateway.framesWithOp(2);
        QCOMPARE(ids.size(), 1);
        // The whole frame is compared, so a field added to the IDENTIFY fails here until it is
        // listed.
        const QJsonObject expected{{QStringLiteral("op"), 2},
            {QStringLiteral("d"),
                QJsonObject{{QStringLiteral("token"), kToken},
                    {QStringLiteral("properties"),
                        QJsonObject{{QStringLiteral("$os"), QSysInfo::kernelType()},
                            {QStringLiteral("$browser"), QStringLiteral("Moxtrel")},
                            {QStringLiteral("$device"), QStringLiteral("Moxtrel")},
                            {QStringLiteral("$referrer"), QString()},
                            {QStringLiteral("$referring_domain"), QString()}}},
                    {QStringLiteral("v"), 6}, {QStringLiteral("large_threshold"), 250}}}};
        QVERIFY(ids.first().json == expected); // no token in failure output
        QVERIFY(askWorker(s, [](DisSessionWorker* w) {
            return w->heartbeatTimer->isActive() && w->heartbeatTimer->interval() == 100000;
        }));
        onWorker(s, [](DisSessionWorker* w) { fire(w->heartbeatTimer); });
        QTRY_COMPARE(rig.gateway.framesWithOp(1).size(), 1);
        // Before any dispatch the heartbeat carries 0. With -1 as the default of toInt, a null or
        // missing value would not pass for it.
        QCOMPARE(rig.gateway.framesWithOp(1).first().json.value(QStringLiteral("d")).toInt(-1), 0);
        // After the acknowledgement on the same connection.
        rig.gateway.sendDispatch("SOMETHING_NEW", Term::map({}), 77);
        // The acknowledgement of the first beat was sent ahead of this dispatch on the same
        // connection. Once 77 is seen it has been handled too, and the next beat does not find its
        // predecessor unanswered.
        QTRY_COMPARE(lastSequence(s), quint32(77));
        onWorker(s, [](DisSessionWorker* w) { fire(w->heartbeatTimer); });
        QTRY_COMPARE(rig.gateway.framesWithOp(1).size(), 2);
        QCOMPARE(rig.gateway.framesWithOp(1).last().json.value(QStringLiteral("d")).toInt(-1), 77);
        // Still the first connection: neither beat was taken for a dead link.
        QCOMPARE(rig.gateway.connectionCount(), 1);
    }

    // The accepted range is 5 to 100000 ms with both ends included, so each end is tried together
    // with its neighbour outside.
    void helloIntervalBounds_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("4") << 4 << false;
        QTest::newRow("5") << 5 << true;
        QTest::newRow("100000") << 100000 << true;
        QTest::newRow("100001") << 100001 << false;
    }
    void helloIntervalBounds()
    {
        QFETCH(int, interval);
        QFETCH(bool, accepted);
        DiscordRig rig;
        QVERIFY(rig.start());
        // The hello is sent by hand below, once the session is connected, so that the interval
        // under test is the one the client gets.
        rig.gateway.helloIntervalMs = 0;
        rig.client->addSessionWithAuthToken(kToken, rig.gateway.url());
        DisSession* s = rig.client->sessions().first();
        QTRY_COMPARE(s->stateType, DisSessionState_Connected);
        rig.gateway.sendHello(interval);
        if (accepted) {
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 1);
        } else {
            QTRY_VERIFY(logText().contains(QStringLiteral("Strange heartbeat interval received: %1").arg(interval)));
            QTest::qWait(100);
            // No frame at all: a refused hello brings neither an IDENTIFY nor a heartbeat.
            QCOMPARE(rig.gateway.frames().size(), 0);
        }
        // (At 5 ms the fake's acknowledgements can lag behind, so only the
        // refused intervals are checked for a timer.)
        if (!accepted) {
            bool active = true;
            onWorker(s, [&](DisSessionWorker* w) { active = w->heartbeatTimer->isActive(); });
            QVERIFY(!active);
        }
    }

    // The fake refuses a resume after a client close frame of 1000, as the
    // service does: op 7 must leave the session resumable.
    void reconnectRequestResumes()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(1001), kToken, QStringLiteral("sess-abcdefgh"));
        QVERIFY(s);
        // Read before the reconnect request; the resume has to name this very number, or events
        // would be lost or repeated.
        const qint64 seq = rig.gateway.lastSeq();
        rig.gateway.sendOp(7);
        QTRY_VERIFY(logText().contains(QStringLiteral("Received Reconnect request from Discord gateway")));
        QTRY_VERIFY(logText().contains(QStringLiteral("Closing websocket after reconnect request")));
        QTRY_COMPARE(rig.gateway.framesWithOp(6).size(), 1);
        QVERIFY(!rig.gateway.sessionEndedByClient(kToken));
        const LoopbackGateway::ClientFrame resume = rig.gateway.framesWithOp(6).first();
        // Connections are counted from 0, so 1 or more means that the resume went out on a new
        // one.
        QVERIFY(resume.connection >= 1);
        QVERIFY(resume.d()
            == (QJsonObject{{QStringLiteral("token"), kToken},
                {QStringLiteral("session_id"), QStringLiteral("sess-abcdefgh")}, {QStringLiteral("seq"), int(seq)}}));
        QTRY_VERIFY(logText().contains(QStringLiteral("Finished resuming with Discord gateway")));
        // Still the one IDENTIFY from the start: the session was resumed and not begun again.
        QCOMPARE(rig.gateway.framesWithOp(2).size(), 1);
        QCOMPARE(s->stateType, DisSessionState_Connected);
        // The log keeps the first six characters of a session id, so sess-abcdefgh appears as
        // sess-a[...]. The line after this makes sure the full id is nowhere in it.
        QVERIFY(flushedLogText().contains(QStringLiteral("Acquired Discord session ID sess-a[...]")));
        QVERIFY(!logText().contains(QStringLiteral("sess-abcdefgh")));
    }

    // What the stricter fake does with a client that closes with 1000 and
    // then resumes: op 9, and the client identifies afresh.
    void resumeAfterClientCloseIsRefused()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(1002), kToken, QStringLiteral("sess-closed"));
        QVERIFY(s);
        // Read as the resume arrives: the fresh IDENTIFY that follows it
        // clears the mark, and may come before the test looks again.
        bool endedAtResume = false;
        connect(&rig.gateway, &LoopbackGateway::frameReceived, this, [&](const LoopbackGateway::ClientFrame& f) {
            if (f.op() == 6)
                endedAtResume = rig.gateway.sessionEndedByClient(kToken);
        });
        // Close code 1000 tells the gateway that the client is done with the session. The socket
        // is closed on the worker's thread, to which it belongs.
        onWorker(s, [](DisSessionWorker* w) { w->socket->close(QWebSocketProtocol::CloseCodeNormal, QString()); });
        QTRY_COMPARE(rig.gateway.framesWithOp(6).size(), 1);
        QVERIFY(endedAtResume);
        QTRY_VERIFY(logText().contains(QStringLiteral("Discord gateway indicated session ID is invalid")));
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
        QVERIFY(!rig.gateway.sessionEndedByClient(kToken));
    }

    // Without a READY there is no stored data to drop, so op 9 leads straight to a second
    // IDENTIFY. In a reset the change set comes before the IDENTIFY, as the next test shows, so
    // the count can be read as soon as that frame arrives.
    void invalidSessionBeforeReadyIdentifiesWithoutReset()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        QSignalSpy changes(rig.client, &DisClient::disChanges);
        rig.gateway.sendOp(9, Term::boolean(false));
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
        QCOMPARE(changes.count(), 0);
    }

    void invalidSessionResetsBeforeIdentify()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(1002), kToken);
        QVERIFY(s);
        fillSomeRows(rig.client->db);
        QStringList order;
        connect(rig.client, &DisClient::disChanges, this, [&](const DisChanges& c) {
            // Notes the type mask in hexadecimal and the number of items. "ffffff 0" is the full
            // change set: all type bits and no single items, which tells views to load everything
            // again.
            order << QStringLiteral("changes %1 %2").arg(c.typeMask, 0, 16).arg(c.items.size());
        });
        connect(&rig.gateway, &LoopbackGateway::frameReceived, this, [&](const LoopbackGateway::ClientFrame& f) {
            // Counts the rows at the moment the IDENTIFY reaches the gateway. Zero proves that the
            // store was emptied before the frame was sent, so the rows of the coming READY cannot
            // be wiped by a late reset.
            if (f.op() == 2)
                order << QStringLiteral("identify rows %1").arg(totalRows(rig.client->db));
        });
        rig.gateway.sendOp(9, Term::boolean(false));
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order, QStringList({"changes ffffff 0", "identify rows 0"}));
        QCOMPARE(rig.gateway.connectionCount(), 1);
        // The answer to that identify is kept: READY's own change set is the
        // only one that follows, and its rows stay.
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(FlakeId(1002), QStringLiteral("second")));
        QTRY_VERIFY(logText().contains(QStringLiteral("Acquired Discord session ID second[...]")));
        QTRY_COMPARE(order.size(), 3);
        // Leaves time for a stray further change set, which would make the list longer than the
        // three expected entries.
        QTest::qWait(50);
        QCOMPARE(order, QStringList({"changes ffffff 0", "identify rows 0", "changes ffffff 0"}));
        QVERIFY(totalRows(rig.client->db) > 0);
    }

    // A service that answers every IDENTIFY with op 9, with or without a
    // READY first: the first answer goes at once, the next ones wait 1-5 s,
    // doubling up to a minute; a session that stays up a minute starts over.
    void invalidSessionStormIsPaced_data()
    {
        QTest::addColumn<bool>("readyFirst");
        QTest::newRow("op 9 only") << false;
        QTest::newRow("READY before each op 9") << true;
    }
    void invalidSessionStormIsPaced()
    {
        QFETCH(bool, readyFirst);
        // The clock stands still unless the test moves it, so a paced IDENTIFY cannot slip out
        // during the polling.
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(1010), kToken, QStringLiteral("storm-0"));
        QVERIFY(s);
        const int before = rig.gateway.framesWithOp(2).size();
        bool answerWithInvalid = true;
        // Plays the refusing service: each IDENTIFY is answered with op 9, after a READY if the
        // row asks for it. Clearing answerWithInvalid stops this.
        connect(&rig.gateway, &LoopbackGateway::frameReceived, this, [&](const LoopbackGateway::ClientFrame& f) {
            if (f.op() != 2 || !answerWithInvalid)
                return;
            if (readyFirst)
                rig.gateway.sendDispatch("READY", DiscordRig::readyFor(FlakeId(1010), QStringLiteral("storm")));
            rig.gateway.sendOp(9, Term::boolean(false));
        });
        // Twenty refusals at once may bring forward just one IDENTIFY; the others must fall under
        // the pacing.
        for (int i = 0; i < 20; ++i)
            rig.gateway.sendOp(9, Term::boolean(false));
        // The first answer does not wait, on a clock that stands still.
        QTRY_VERIFY(rig.gateway.framesWithOp(2).size() == before + 1);

        qint64 elapsed = 0;
        for (int level = 1;; ++level) {
            QVERIFY2(DiscordRig::waitUntil([&] { return pacedIdentifyWait(s) >= 0; }),
                qPrintable(QStringLiteral("no wait at level %1").arg(level)));
            const qint64 wait = pacedIdentifyWait(s);
            // The range doubles with each level and is cut at a minute. Level 1 gives 1000 to 5000
            // ms, level 3 gives 4000 to 20000 ms, level 5 gives 16000 to 60000 ms, as 80000 is
            // cut, and from level 7 on the wait is exactly 60000 ms.
            const qint64 lo = qMin<qint64>(1000LL << (level - 1), 60000);
            const qint64 hi = qMin<qint64>(5000LL << (level - 1), 60000);
            QVERIFY2(wait >= lo && wait <= hi, qPrintable(QStringLiteral("level %1: %2 ms").arg(level).arg(wait)));
            const int sent = rig.gateway.framesWithOp(2).size();
            // One IDENTIFY per level so far, so nothing went out while the wait was running.
            QCOMPARE(sent, before + level);
            // Stops once the next wait would end after the first minute. The shortest waits, 1 + 2
            // + 4 + 8 + 16 s, make 31 s, and level 6 adds at least 32 s, so the loop ends there at
            // the latest.
            if (elapsed + wait > 60000)
                break;
            elapsed += wait;
            releasePacedIdentify(s, wait);
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), sent + 1);
        }
        QVERIFY(rig.gateway.framesWithOp(2).size() - before <= 8);
        QCOMPARE(rig.gateway.connectionCount(), 1);

        // A session that stays up for a minute clears the pacing.
        answerWithInvalid = false;
        // Counts the IDENTIFY that is released on the next line, which is still waiting at the
        // level where the loop stopped.
        const int sent = rig.gateway.framesWithOp(2).size() + 1;
        releasePacedIdentify(s, pacedIdentifyWait(s));
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), sent);
        // Marks the end of the log so far, so that the search finds the READY sent below and no
        // earlier one.
        const int logSize = logText().size();
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(FlakeId(1010), QStringLiteral("calm")));
        QTRY_VERIFY(logText().mid(logSize).contains(QStringLiteral("Acquired Discord session ID calm[...]")));
        // A full minute after READY resets the pacing. The next op 9 is then answered at once, and
        // the one after it waits at level 1 again, at most 5000 ms.
        MoxClockTest::advance(60000);
        rig.gateway.sendOp(9, Term::boolean(false));
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), sent + 1);
        rig.gateway.sendOp(9, Term::boolean(false));
        QVERIFY(DiscordRig::waitUntil([&] { return pacedIdentifyWait(s) >= 0; }));
        const qint64 calmWait = pacedIdentifyWait(s);
        QVERIFY2(calmWait <= 5000, qPrintable(QString::number(calmWait)));
        QCOMPARE(rig.gateway.framesWithOp(2).size(), sent + 1);
    }

    // Whatever the order of a reset's refetch, the pacing, a reconnect and the
    // new READY, a message posted while the IDENTIFY waits is in the store
    // once the new session is up, and the shown channel is marked fetched.
    void postsWhileIdentifyWaitsAreStored_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("stored"); // before the wait
        // The number of messages one post() adds. The row with 250 leaves a gap of more than two
        // pages, which one newest page cannot close.
        QTest::addColumn<int>("perPost");
        QTest::newRow("second op 9 within 10 s") << "second op 9" << 3 << 1;
        QTest::newRow("more than two pages posted") << "second op 9" << 150 << 250;
        QTest::newRow("op 9 storm") << "storm" << 3 << 1;
        QTest::newRow("oversized event") << "oversized" << 3 << 1;
        QTest::newRow("op 9 without a session") << "no session" << 3 << 1;
        QTest::newRow("op 7 in the paced wait") << "op 7" << 3 << 1;
    }
    void postsWhileIdentifyWaitsAreStored()
    {
        QFETCH(QString, path);
        QFETCH(int, stored);
        QFETCH(int, perPost);
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisProbe::ChannelHistory history;
        history.channel = 77;
        for (int i = 0; i < stored; ++i)
            history.ids << quint64(5001 + i);
        const QByteArray historyPath = history.path();
        // The history is captured by reference, so pages asked for later include the messages that
        // post() has added by then. Other paths get a 404.
        rig.http.setFallback([&history](const LoopbackHttpServer::Request& r) {
            return r.path == history.path() ? history.page(r) : LoopbackHttpServer::Response::withStatus(404);
        });
        const FlakeId user(1030);
        DisSession* s = rig.identifySession(user,
            path == "no session" ? readyWithoutSessionId(user) : DiscordRig::readyFor(user, QStringLiteral("sess-1")),
            kToken);
        QVERIFY(s);
        ShownChannel shown{rig.client, s, FlakeId(history.channel)};
        shown.show(this);
        QVERIFY(shown.settle(rig.http, historyPath));
        // The newest page; older ones only when scrolled to.
        const QVector<quint64> firstPage = history.ids.mid(qMax(0, stored - DisClientImpl::HistoryPageSize));
        QCOMPARE(storedMessageIds(rig.client, 77), firstPage);

        int readyCount = 0;
        // Connected after the first READY was handled, so the count starts at 0 for the READYs
        // that follow.
        connect(rig.client, &DisClient::authTokenAcquiredUserInfo, this, [&] { ++readyCount; });
        // The number of coming IDENTIFYs that are answered with op 9. The storm row sets it to 2;
        // with 0 the gateway stays silent and the test sends READY itself.
        int refusals = 0;
        connect(&rig.gateway, &LoopbackGateway::frameReceived, this, [&](const LoopbackGateway::ClientFrame& f) {
            if (f.op() == 2 && refusals > 0) {
                --refusals;
                rig.gateway.sendOp(9, Term::boolean(false));
            }
        });
        // Later ids than the stored ones from 5001 on, which keeps the list ascending. Posts go
        // into the HTTP history alone and are not sent as gateway events, so they reach the store
        // only if the client asks for the page again.
        quint64 nextPost = 6001;
        auto post = [&] {
            for (int i = 0; i < perPost; ++i)
                history.ids << nextPost++;
        };
        // The reset has emptied the store and the shown channel's page asked
        // for after it has landed; the IDENTIFY waits.
        auto waitForResetAndItsPage = [&] {
            // The worker holds its IDENTIFY until the GUI side has emptied the store, and this
            // flag falls when that is done. Settling earlier could see the page of the old store.
            QVERIFY(DiscordRig::waitUntil(
                [&] { return askWorker(s, [](DisSessionWorker* w) { return !w->identifyWaitsForReset; }); }));
            QVERIFY(shown.settle(rig.http, historyPath));
        };
        auto releasePacing = [&] {
            const qint64 wait = pacedIdentifyWait(s);
            // Covers any pacing level, from the shortest first wait to the cap of one minute.
            QVERIFY2(wait >= 1000 && wait <= 60000, qPrintable(QString::number(wait)));
            releasePacedIdentify(s, wait);
        };

        if (path == "second op 9" || path == "op 7") {
            // The first op 9 is answered at once. The one sent after READY comes while the clock
            // has not moved, so its IDENTIFY, the third, has to wait.
            rig.gateway.sendOp(9, Term::boolean(false));
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
            rig.gateway.sendDispatch("READY", DiscordRig::readyFor(user, QStringLiteral("sess-2")));
            QTRY_COMPARE(readyCount, 1);
            QVERIFY(shown.settle(rig.http, historyPath));
            rig.gateway.sendOp(9, Term::boolean(false));
            QVERIFY(DiscordRig::waitUntil([&] { return pacedIdentifyWait(s) >= 0; }));
            waitForResetAndItsPage();
            post();
            if (path == "op 7") {
                const int connections = rig.gateway.connectionCount();
                rig.gateway.sendOp(7);
                // The connection closes while the IDENTIFY is still waiting, and none may take its
                // place before the wait is over.
                QTRY_COMPARE(rig.gateway.openConnectionCount(), 0);
                QVERIFY(DiscordRig::waitUntil([&] {
                    return askWorker(s,
                        [](DisSessionWorker* w) { return w->stateType == DisSessionState_Reconnecting; });
                }));
                // Its reconnect comes and goes; no connection opens to sit idle.
                QVERIFY(askWorker(s, [](DisSessionWorker* w) {
                    // Fires a pending reconnect by hand and checks that the socket stays
                    // unconnected, since a connection opened now would have nothing to send.
                    if (w->reconnectTimer->isActive())
                        fire(w->reconnectTimer);
                    return w->socket->state() == QAbstractSocket::UnconnectedState;
                }));
                QCOMPARE(rig.gateway.connectionCount(), connections);
                // A second batch, posted while there is no connection at all, must turn up in the
                // store as well.
                post();
            }
            releasePacing();
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 3);
        } else if (path == "storm") {
            // Two refusals use up the second and third IDENTIFY; the fourth is the one that the
            // READY at the end answers.
            refusals = 2;
            rig.gateway.sendOp(9, Term::boolean(false));
            // Answered at once, then refused: the next IDENTIFY waits.
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
            QVERIFY(DiscordRig::waitUntil([&] { return pacedIdentifyWait(s) >= 0; }));
            waitForResetAndItsPage();
            post();
            releasePacing();
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 3);
            QVERIFY(DiscordRig::waitUntil([&] { return pacedIdentifyWait(s) >= 0; }));
            // Posted during the second wait, after the page for this reset may already have
            // landed, so it takes a later fetch to bring it in.
            post();
            releasePacing();
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 4);
        } else if (path == "oversized") {
            // One MiB above the largest term taken. The session begins again with an IDENTIFY, and
            // the long timeout allows for inflating so much data.
            rig.gateway.sendOversizedDispatch("MESSAGE_CREATE", Erf::MaxTermBytes + (quint64(1) << 20));
            QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.framesWithOp(2).size(), 2, 60000);
            waitForResetAndItsPage();
            post();
        } else {
            rig.gateway.sendOp(9, Term::boolean(false));
            QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 2);
            post();
        }
        // Makes sure that the planned refusals did happen, as the row would otherwise test a
        // simpler path than its name says.
        QCOMPARE(refusals, 0);
        const int before = readyCount;
        rig.gateway.sendDispatch("READY", DiscordRig::readyFor(user, QStringLiteral("sess-last")));
        QTRY_COMPARE(readyCount, before + 1);
        QVERIFY(shown.settle(rig.http, historyPath));
        // The first id loaded at the start, minus 5001, is its index in the history. With 3 stored
        // messages that is 0, so the whole list is expected; with 150 the list begins where the
        // newest page began. From there on no message may be missing.
        QCOMPARE(storedMessageIds(rig.client, 77), history.ids.mid(int(firstPage.first() - 5001)));
        QVERIFY(rig.client->channelsWithFetchedHistory().contains(FlakeId(77)));
    }

    void resetMakesOtherSessionsIdentifyAgain()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* a = rig.identifySession(FlakeId(1), kToken, QStringLiteral("sess-a"));
        DisSession* b = rig.identifySession(FlakeId(2), kToken + QStringLiteral("-b"), QStringLiteral("sess-b"));
        QVERIFY(a && b);
        QCOMPARE(rig.gateway.framesWithOp(2).size(), 2);
        // Connection 1 is that of b, the second to connect, so the op 9 goes to b alone. Passing
        // -1 ends the choice.
        rig.gateway.useConnection(1);
        rig.gateway.sendOp(9, Term::boolean(false));
        rig.gateway.useConnection(-1);
        // b identifies on its connection; a drops its own and identifies anew,
        // in either order.
        QTRY_COMPARE(rig.gateway.framesWithOp(2).size(), 4);
        QCOMPARE(rig.gateway.framesWithOp(6).size(), 0);
        QVERIFY(rig.gateway.connectionCount() >= 3);
        QStringList again;
        // Skips the two IDENTIFYs from the start. Connections 0 and 1 belong to a and b; a higher
        // number was opened since and is written as "new", whatever its exact value.
        for (const LoopbackGateway::ClientFrame& f : rig.gateway.framesWithOp(2).mid(2)) {
            const bool isA = f.d().value(QStringLiteral("token")).toString() == kToken;
            again << QStringLiteral("%1 on %2")
                         .arg(isA ? "a" : "b")
                         .arg(f.connection >= 2 ? "new" : QString::number(f.connection));
        }
        // The two accounts run on separate threads and may identify in either order, so the list
        // is sorted before the comparison.
        again.sort();
        QCOMPARE(again, QStringList({"a on new", "b on 1"}));
    }

    // A reset asks every other account's worker, which knows its own state:
    // an account whose GUI side still waits for its Connected item behind a
    // backlog identifies again all the same. When resets come again soon, the
    // other accounts' IDENTIFYs are paced, each connection opened only when
    // its IDENTIFY may go.
    void resetReachesAnAccountWithABacklog()
    {
        FakeClockScope clock(1000000);
        DiscordRig rig;
        QVERIFY(rig.start());
        const QString tokenB = kToken + QStringLiteral("-b");
        DisSession* a = rig.identifySession(FlakeId(1), kToken, QStringLiteral("sess-a"));
        DisSession* b = rig.identifySession(FlakeId(2), tokenB, QStringLiteral("sess-b"));
        QVERIFY(a && b);
        // Compares whole tokens: that of b begins with that of a, so a search for the beginning
        // would count both.
        auto identifiesOf = [&](const QString& token) {
            int n = 0;
            for (const LoopbackGateway::ClientFrame& f : rig.gateway.framesWithOp(2))
                n += f.d().value(QStringLiteral("token")).toString() == token;
            return n;
        };
        auto sessionIdIs = [](DisSession* s, const QString& id) {
            return DiscordRig::waitUntil(
                [&] { return askWorker(s, [&](DisSessionWorker* w) { return w->gatewaySessionId == id; }); });
        };
        // Answers each further IDENTIFY with a READY on the connection it came by. The new session
        // ids, sess-a2 and sess-b2, show later that this answer was taken.
        connect(&rig.gateway, &LoopbackGateway::frameReceived, this, [&](const LoopbackGateway::ClientFrame& f) {
            if (f.op() != 2)
                return;
            const bool isB = f.d().value(QStringLiteral("token")).toString() == tokenB;
            rig.gateway.useConnection(f.connection);
            rig.gateway.sendDispatch("READY",
                DiscordRig::readyFor(FlakeId(isB ? 2 : 1),
                    isB ? QStringLiteral("sess-b2") : QStringLiteral("sess-a2")));
            rig.gateway.useConnection(-1);
        });

        // b's worker drops and regains its connection while its GUI side is
        // two slices behind; a resets the store (as an op 9 does) meanwhile.
        std::atomic_bool queued{false};
        DisSessionWorker* wb = b->worker;
        // Queues Reconnecting, then two turns' worth of empty items, then Connected. The worker is
        // connected again at once, while the GUI side learns of it only after working through the
        // backlog.
        Utils::invokeOnThread(wb, [wb, &queued] {
            setStateType(wb, DisSessionState_Reconnecting);
            for (int i = 0; i < 2 * DisSessionInbox::ItemsPerTurn; ++i)
                DisClientImpl::postFromWorker(wb->session, [] {});
            setStateType(wb, DisSessionState_Connected);
            queued = true;
        });
        // Waiting without the event loop keeps the backlog whole until a's reset has been started
        // too.
        QVERIFY(busyUntil(queued));
        queued = false;
        DisSessionWorker* wa = a->worker;
        // The steps an op 9 takes, called directly so that the reset begins while this thread is
        // still not handling events.
        Utils::invokeOnThread(wa, [wa, &queued] {
            wa->paceRetryIdentify();
            wa->restartSessionAfresh();
            queued = true;
        });
        QVERIFY(busyUntil(queued));
        QTRY_COMPARE(identifiesOf(tokenB), 2);
        QTRY_COMPARE(identifiesOf(kToken), 2);
        QVERIFY(sessionIdIs(a, QStringLiteral("sess-a2")));
        QVERIFY(sessionIdIs(b, QStringLiteral("sess-b2")));
        // By now the backlog has been worked off, and the GUI side agrees with the worker again.
        QCOMPARE(b->stateType, DisSessionState_Connected);

        // Once more at once: b's IDENTIFY waits, without a connection.
        rig.gateway.useConnection(0); // a's, kept through its own reset
        rig.gateway.sendOp(9, Term::boolean(false));
        rig.gateway.useConnection(-1);
        QVERIFY(DiscordRig::waitUntil([&] { return pacedIdentifyWait(b) >= 0; }));
        const qint64 wait = pacedIdentifyWait(b);
        // The clock has not moved since the last reset, so this is the first pacing level, 1000 to
        // 5000 ms.
        QVERIFY2(wait >= 1000 && wait <= 5000, qPrintable(QString::number(wait)));
        QVERIFY(DiscordRig::waitUntil([&] {
            return askWorker(b, [](DisSessionWorker* w) { return w->stateType == DisSessionState_Reconnecting; });
        }));
        // Even when its reconnect timer fires, b opens no connection while the IDENTIFY waits.
        QVERIFY(askWorker(b, [](DisSessionWorker* w) {
            if (w->reconnectTimer->isActive())
                fire(w->reconnectTimer);
            return w->socket->state() == QAbstractSocket::UnconnectedState;
        }));
        QCOMPARE(identifiesOf(tokenB), 2);
        releasePacedIdentify(b, wait);
        QTRY_COMPARE(identifiesOf(tokenB), 3);
        int lastOfB = -1;
        for (const LoopbackGateway::ClientFrame& f : rig.gateway.framesWithOp(2)) {
            if (f.d().value(QStringLiteral("token")).toString() == tokenB)
                lastOfB = f.connection;
        }
        // Connections are counted from 0, so this is the newest one: b opened it for this IDENTIFY
        // and none came after it.
        QCOMPARE(lastOfB, rig.gateway.connectionCount() - 1);
    }

    void opcodeSwitch_data()
    {
        QTest::addColumn<QByteArray>("etf");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("diagnostic");
        QTest::addColumn<int>("seqAfter"); // -1: unchanged from 5
        // Builds a frame with nothing but an op, for the rows where just the opcode handling
        // counts.
        auto op = [](const Term& v) { return FakeEtf::encode(Term::map({{Term::atom("op"), v}})); };
        QTest::newRow("ack") << op(Term::integer(11)) << QString() << QString() << -1;
        QTest::newRow("op 1") << op(Term::integer(1))
                              << "Unexpected WebSocket message from Discord gateway. Opcode was: 1" << QString() << -1;
        QTest::newRow("op 15") << op(Term::integer(15))
                               << "Unrecognized WebSocket message opcode from Discord gateway. Opcode was: 15"
                               << QString() << -1;
        QTest::newRow("negative") << op(Term::integer(-1)) << QString() << QString() << -1;
        QTest::newRow("string op") << op(Term::bin("10"))
                                   << "Received WebSocket message from Discord gateway without an opcode int"
                                   << QString() << -1;
        QTest::newRow("list root") << FakeEtf::encode(Term::list({Term::integer(1)})) << QString()
                                   << "Root Dread value from websocket ETF message is not a map" << -1;
        QTest::newRow("undecodable") << QByteArray("\x83\x77", 2) << QString() << "From ETF build error" << -1;
        QTest::newRow("unknown event") << FakeEtf::encode(FakeEtf::frame(0, Term::map({}), 7, "FOO")) << QString()
                                       << QString() << 7;
        // The rows from here on show when the sequence moves. An empty or missing name is logged
        // but its number is still taken, 8 and 12. Where d is nil or missing, or s is not an
        // integer, the number stays at 5.
        QTest::newRow("empty name")
            << FakeEtf::encode(Term::map({{Term::atom("op"), Term::integer(0)}, {Term::atom("d"), Term::map({})},
                   {Term::atom("s"), Term::integer(8)}, {Term::atom("t"), Term::bin("")}}))
            << "Invalid event name when handling dispatch from Discord gateway. Event name was: " << QString() << 8;
        QTest::newRow("missing t") << FakeEtf::encode(Term::map({{Term::atom("op"), Term::integer(0)},
            {Term::atom("d"), Term::map({})}, {Term::atom("s"), Term::integer(12)}}))
                                   << "Invalid dispatch event from server: 't' is missing or not a string" << QString()
                                   << 12;
        QTest::newRow("nil d") << FakeEtf::encode(FakeEtf::frame(0, Term::nil(), 9, "FOO")) << QString() << QString()
                               << -1;
        QTest::newRow("missing d") << FakeEtf::encode(Term::map({{Term::atom("op"), Term::integer(0)},
            {Term::atom("s"), Term::integer(9)}, {Term::atom("t"), Term::bin("FOO")}}))
                                   << "Invalid dispatch event from server: 'd' is missing" << QString() << -1;
        QTest::newRow("string s") << FakeEtf::encode(Term::map({{Term::atom("op"), Term::integer(0)},
            {Term::atom("d"), Term::map({})}, {Term::atom("s"), Term::bin("10")}, {Term::atom("t"), Term::bin("FOO")}}))
                                  << QString() << QString() << -1;
    }
    // The frame is sent twice. The first time a marker dispatch with number 100 follows, which
    // proves that the stream goes on after it. Then the number is set back to 5 and the frame is
    // sent again without a marker, so that its own effect on the sequence can be read.
    void opcodeSwitch()
    {
        QFETCH(QByteArray, etf);
        QFETCH(QString, logLine);
        QFETCH(QString, diagnostic);
        QFETCH(int, seqAfter);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        rig.gateway.sendDispatch("FOO", Term::map({}), 5);
        QTRY_COMPARE(lastSequence(s), quint32(5));
        const int logSize = logText().size();
        rig.gateway.sendRawEtf(etf);
        // A marker frame after it: once it is stored, the frame above was handled.
        rig.gateway.sendOp(11);
        rig.gateway.sendDispatch("FOO", Term::map({}), 100);
        QTRY_COMPARE(lastSequence(s), quint32(100));
        // The worker takes the number as it comes, even when it is lower than the last one, which
        // makes it possible to go back from 100 to 5.
        rig.gateway.sendDispatch("FOO", Term::map({}), 5);
        QTRY_COMPARE(lastSequence(s), quint32(5));
        rig.gateway.sendRawEtf(etf);
        rig.gateway.sendRawEtf(FakeEtf::encode(Term::map({{Term::atom("op"), Term::integer(11)}})));
        // In the rows that expect no change the number is 5 already, and the check below would
        // pass before the frame was handled. The pause gives it time to arrive.
        QTest::qWait(30);
        QTRY_COMPARE(lastSequence(s), quint32(seqAfter < 0 ? 5 : seqAfter));
        if (!logLine.isEmpty())
            QTRY_VERIFY(logText().mid(logSize).contains(logLine));
        if (!diagnostic.isEmpty())
            QVERIFY(diagnostics().contains(diagnostic));
        // None of these frames, however odd, may cost the connection.
        QCOMPARE(rig.gateway.connectionCount(), 1);
        QCOMPARE(s->stateType, DisSessionState_Connected);
    }

    void largeAndBoundaryFramesArriveWhole_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("split");
        // 65536 is the capacity the buffer starts with and 131072 its first doubling. A frame of
        // that size fills the buffer to the last byte, where the end of the output is easiest to
        // miss.
        QTest::newRow("65536") << 65536 << false;
        QTest::newRow("131072") << 131072 << false;
        QTest::newRow("200000") << 200000 << false;
        QTest::newRow("split") << 3000 << true;
        QTest::newRow("split large") << 200000 << true;
    }
    void largeAndBoundaryFramesArriveWhole()
    {
        QFETCH(int, size);
        QFETCH(bool, split);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        const QByteArray etf = dispatchOfSize(size, 4242);
        QCOMPARE(etf.size(), size);
        if (split)
            rig.gateway.sendSplit(etf);
        else
            rig.gateway.sendRawEtf(etf);
        QTRY_COMPARE(lastSequence(s), quint32(4242));
        // Kept for the next frame of that size.
        const quint64 capacity = bufferCapacity(s);
        // The buffer has to hold the frame and may not exceed the size kept between frames, so
        // 200000 bytes must not leave more than 1 MiB behind.
        QVERIFY2(capacity >= quint64(size) && capacity <= DisClientImpl::KeptDecompBufferBytes,
            qPrintable(QString::number(capacity)));
        // A frame cut short or inflated wrongly would leave a decoder or zlib message, even if its
        // sequence number had come through.
        for (const QString& d : diagnostics())
            QVERIFY2(!d.contains(QStringLiteral("ETF")) && !d.contains(QStringLiteral("lib")), qPrintable(d));
        QCOMPARE(rig.gateway.connectionCount(), 1);
    }

    void brokenStreamsGoOnOnANewConnection_data()
    {
        QTest::addColumn<bool>("bomb");
        QTest::newRow("corrupt") << false;
        QTest::newRow("100 MiB bomb") << true;
    }
    void brokenStreamsGoOnOnANewConnection()
    {
        QFETCH(bool, bomb);
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(1003), kToken);
        QVERIFY(s);
        if (bomb)
            rig.gateway.sendBomb(quint64(100) << 20);
        else
            rig.gateway.sendCorrupt();
        // Inflating the bomb up to its cap takes seconds in a sanitized build
        // on a loaded machine. A frame past the cap cannot be taken, and a
        // resume would bring it again: the session starts afresh.
        const int op = bomb ? 2 : 6;
        // A corrupt stream is resumed, so its first op 6 is awaited. After the bomb it is the
        // second IDENTIFY, as the first one opened the session.
        QTRY_COMPARE_WITH_TIMEOUT(rig.gateway.framesWithOp(op).size(), bomb ? 2 : 1, 60000);
        QVERIFY(rig.gateway.framesWithOp(op).last().connection >= 1);
        // The other way must not be taken: no resume after the bomb, and no further IDENTIFY after
        // the corrupt stream.
        QCOMPARE(rig.gateway.framesWithOp(bomb ? 6 : 2).size(), bomb ? 0 : 1);
        // -3 is zlib's Z_DATA_ERROR, for input that is not a valid stream.
        if (!bomb)
            QVERIFY(diagnostics().contains(QStringLiteral("Zlib error: -3")));
        // The new connection works with a buffer of the first size; what was grown for the broken
        // stream is not carried over.
        QCOMPARE(bufferCapacity(s), quint64(65536));
        // A plain dispatch shows that the new connection inflates its own stream from the start.
        rig.gateway.sendDispatch("FOO", Term::map({}), 321);
        QTRY_COMPARE(lastSequence(s), quint32(321));
    }

    // Sessions are searched in the order they were added. The first one has no user yet, so it is
    // passed over as the default and must not match a null id either, although its own id is null.
    // Of two sessions for user 55 the earlier one wins.
    void routingPicksFirstIdentifiedSession()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* anon = rig.connectSession(kToken);
        QVERIFY(anon);
        QCOMPARE(rig.client->hack_getDefaultUserId(), FlakeId());
        QCOMPARE(rig.client->findSessionForOwnUserId(FlakeId()), nullptr);
        DisSession* first = rig.identifySession(FlakeId(55), kToken + QStringLiteral("-1"));
        DisSession* second = rig.identifySession(FlakeId(55), kToken + QStringLiteral("-2"));
        QVERIFY(first && second);
        QCOMPARE(rig.client->sessions().first(), anon);
        QCOMPARE(rig.client->findSessionForOwnUserId(FlakeId(55)), first);
        QVERIFY(rig.client->hasSessionForOwnUserId(FlakeId(55)));
        QVERIFY(!rig.client->hasSessionForOwnUserId(FlakeId(56)));
        QCOMPARE(rig.client->hack_getDefaultUserId(), FlakeId(55));
        QCOMPARE(DisClientImpl::routeToSession(rig.client->sessions(), FlakeId()), nullptr);
        QVERIFY(!rig.client->anySessionsWithVoiceLine());
    }

    // The session id is taken before the user is looked at, so an unusable user leaves the id in
    // place while the GUI side still has no user for the session.
    void readyWithoutUserIdKeepsSessionId()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.connectSession(kToken);
        QVERIFY(s);
        rig.gateway.sendDispatch("READY",
            Term::map({{Term::bin("session_id"), Term::bin("kept-id")}, {Term::bin("user"), Term::map({})}}));
        QTRY_VERIFY(logText().contains(QStringLiteral("Discord ready event is missing required user or id fields")));
        QString sid;
        onWorker(s, [&](DisSessionWorker* w) { sid = w->gatewaySessionId; });
        QCOMPARE(sid, QStringLiteral("kept-id"));
        QVERIFY(s->userId.isNull());
    }

    // A session goes when it is disconnected and when its client goes (the
    // app quits); either way its thread ends only after the session's last
    // wake-up of it has been sent.
    void sessionThreadOutlastsItsLastWake_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("disconnected") << true;
        QTest::newRow("client deleted") << false;
    }
    void sessionThreadOutlastsItsLastWake()
    {
        QFETCH(bool, disconnect);
        DiscordRig rig;
        QVERIFY(rig.start());
        QPointer<DisSession> s = rig.connectSession(kToken);
        QVERIFY(s);
        // The thread is found by its object name, so renaming it breaks this test.
        QThread* thread = s->findChild<QThread*>(QStringLiteral("DisSessionWorkerThread"));
        QVERIFY(thread);
        // Both ways hold back the next wake-up of the thread for 500 ms, which gives a thread that
        // ends too early the time to do so. The hold has to be set before the session is deleted.
        if (disconnect) {
            rig.client->disconnectSession(s);
            QVERIFY(WakeProbe::holdNextWake(thread, 500));
            QVERIFY(DiscordRig::waitUntil([&] {
                // Carries out pending deleteLater() calls here, so the session can go while the
                // test is polling.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return s.isNull();
            }));
        } else {
            QVERIFY(WakeProbe::holdNextWake(thread, 500));
            // The global pointer is cleared before the client is deleted, and the rig's own
            // pointer after it, so that neither leads to the deleted client.
            g_disClient = nullptr;
            delete rig.client;
            rig.client = nullptr;
        }
        QVERIFY2(WakeProbe::outcome() == WakeProbe::Outcome::ThreadKept,
            "the session's thread ended while the session was still waking it");
    }

    void zombieConnectionIsAbortedAndResumed()
    {
        DiscordRig rig;
        QVERIFY(rig.start());
        DisSession* s = rig.identifySession(FlakeId(1004), kToken);
        QVERIFY(s);
        // Fires the heartbeat timer by hand, so the test decides how many beats fall between two
        // acknowledgements.
        const auto beat = [s] { onWorker(s, [](DisSessionWorker* w) { fire(w->heartbeatTimer); }); };
        beat();
        QTRY_COMPARE(rig.gateway.framesWithOp(1).size(), 1);
        // The next beat must start from an acknowledged state, or it would itself be taken as the
        // sign of a dead connection.
        QVERIFY(
            DiscordRig::waitUntil([&] { return askWorker(s, [](DisSessionWorker* w) { return w->heartbeatAcked; }); }));
        rig.gateway.ackHeartbeats = false;
        // This beat still goes out, because the one before it was acknowledged, but its own answer
        // never comes. The connection stays up until another beat is due.
        beat();
        QTRY_COMPARE(rig.gateway.framesWithOp(1).size(), 2);
        QCOMPARE(rig.gateway.connectionCount(), 1);
        // Finds the previous beat unanswered, so the connection is dropped and a second one
        // opened.
        beat();
        QTRY_COMPARE(rig.gateway.connectionCount(), 2);
        // Acknowledgements are switched on again for the new connection, on which the session is
        // resumed and not identified afresh.
        rig.gateway.ackHeartbeats = true;
        QTRY_COMPARE(rig.gateway.framesWithOp(6).size(), 1);
        QTRY_VERIFY(logText().contains(QStringLiteral("No heartbeat acknowledgement")));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisGateway)

} // namespace
} // namespace tst_dis_gateway

#include "tst_dis_gateway.moc"
