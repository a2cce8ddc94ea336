// The session worker against the fake Slack on a real worker thread: opening
// with the token and cookies, retries, reconnect URLs, closing, wake-ups,
// silent peers and hellos that never come, server ids, the command gateway
// with the first web-API request, the session file, and the fatal start-up
// paths.
#include "slack/session/SkNet.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWsWorker.h"

#include "core/MoxClock.h"
#include "core/MoxDataPaths.h"
#include "core/MoxGlobalEvents.h"
#include "support/EvLogText.h"
#include "support/SlackRig.h"
#include "support/TimerFire.h"

#include "support/TestMain.h"
#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtNetwork/QNetworkCookie>
#include <QtTest/QtTest>

namespace tst_sk_worker {
namespace {

using Sk::Cue::RespError;
using Sk::Cue::RespType;

namespace {

// Naming this variable in the environment turns the test binary into the child process of
// fatalStartUp: the main function then runs childMain instead of the tests, and the variable's
// value picks which start-up failure to stage.
const char kChildVar[] = "SK_WORKER_TEST_CHILD";
const SkId C1 = SkId::literal("C1");
const SkTs T1 = SkTs::fromSecsSinceEpoch(1700000000, 5);

// The log is opened once for the whole test class, so lines from earlier tests can still be in it.
// A test that waits for a new line therefore takes a count first and compares against that.
QStringList logLines(const QString& contains)
{
    return logLinesWith(contains);
}

// Waits until the log has `n` more lines holding `text` than it had at `before`.
bool waitForLog(const QString& text, int count)
{
    // The count is the total number of matching lines, not the number of new ones. To wait for one
    // new line a caller passes its earlier count plus 1; with 3 lines beforehand it passes 4.
    return SlackRig::waitUntil([&] { return logLines(text).size() >= count; });
}

// Picks out the delegate calls that concern the connection and keeps their order, so tests can
// compare whole sequences without the data calls in between. State changes are matched by prefix
// because the recorded text carries the new state's number after the name.
QStringList connectionCalls(const SkRecordingDelegate& d)
{
    QStringList out;
    for (const QString& c : d.calls) {
        if (c == QLatin1String("dataInterrupted") || c == QLatin1String("connFailed")
            || c == QLatin1String("webSocketAuthDidNotWork") || c.startsWith(QLatin1String("connStateChanged")))
            out << c;
    }
    return out;
}

// The state is read on the worker's own thread, through the rig, rather than from the test thread.
// The lambda writes into a local by reference, so this relies on onWorker having run it before it
// returns.
SkImpl::WkState workerState(SlackRig& rig)
{
    SkImpl::WkState s = SkImpl::WkState::Inactive;
    rig.onWorker([&s](SkWsWorker* w) { s = w->state(); });
    return s;
}

// Runs the worker's ping timer now; false when it does not run.
bool firePing(SlackRig& rig)
{
    // Tests that set a ping interval of a minute and a fake clock use this to choose the exact
    // moment at which the worker judges the silence, instead of waiting for a real tick.
    bool fired = false;
    rig.onWorker([&fired](SkWsWorker* w) { fired = fire(w, w->pingTimerId()); });
    return fired;
}

// Searches the data directory recursively and returns bare file names, so callers can check both
// how many database files there are and how they are named.
QStringList sessionFiles(const QString& dataDir)
{
    QStringList out;
    QDirIterator it(dataDir, {QStringLiteral("session_*.moxdb")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QFileInfo(it.next()).fileName();
    return out;
}

// Prepares the disk so that the worker's start-up has to fail, then creates a session and runs the
// event loop. If the process is still alive after 20 seconds it leaves with code 3, an ordinary
// exit, which the parent tells apart from the crash it expects.
int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray which = qgetenv(kChildVar);
    const QString dir = MoxDataPaths::appDataPathCreated() + QStringLiteral("/slack_sessions");
    if (which == "no-dir") {
        QFile blocker(dir); // a file where the directory must go
        blocker.open(QIODevice::WriteOnly);
    } else if (which == "no-name") {
        QDir().mkpath(dir);
        // The seed must be set before the session exists, because the worker draws its file name
        // while starting up. With the same seed here and there, both generators give the same
        // sequence.
        SkSessionTestSeam::setDbNameSeed(1234);
        QRandomGenerator gen(1234); // the same six names the worker draws
        // Occupies the first six names in advance. Six names of four characters take 24 draws, and
        // they match the worker's only while the alphabet, its order and the number of draws per
        // name stay the same on both sides. A change to the naming in the worker has to be
        // repeated here.
        for (int attempt = 0; attempt < 6; ++attempt) {
            QString file = QStringLiteral("session_");
            // The literal holds 26 letters and 10 digits, so bounded(36) gives indexes 0 to 35 and
            // never reaches the terminating zero.
            for (int c = 0; c < 4; ++c)
                file += QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[gen.bounded(36)]);
            QFile f(dir + QLatin1Char('/') + file + QStringLiteral(".moxdb"));
            f.open(QIODevice::WriteOnly);
        }
    }
    SkSession session;
    QTimer::singleShot(20000, [] { std::exit(3); });
    return app.exec();
}

} // namespace

// Each test that needs a session builds its own SlackRig as a local, so the fake server, the
// session and its worker are gone before cleanup() runs. What outlives a test is process-wide: the
// event log, the fake clock and the overrides in SkSessionTestSeam.
class TestSkWorker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase()
    {
        // No line of any test's log holds a token.
        QVERIFY(!logText().contains(QLatin1String("rig-token")));
        // This is the tail of the client token used in the cookie rows. Both checks have to read
        // the log before deinit, and they cover whatever the tests that ran before have written.
        QVERIFY(!logText().contains(QLatin1String("client-secret")));
        MoxEvLog::deinit();
    }
    // Runs after each test, failed ones included. Without it a frozen clock or a ping interval of
    // 40 ms would carry over into the next test.
    void cleanup()
    {
        MoxClockTest::reset();
        SkSessionTestSeam::reset();
    }

    // For each row the header column is the exact cookie header expected, empty meaning that none
    // is sent. The session token row supplies cookies and still expects none, while the client
    // token row expects them joined with "; ".
    void openingSendsTokenAndCookiesOnlyAsAsked_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("cookies"); // name=value pairs, "|" between
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("session token") << "xoxs-rig-token" << QByteArray("a=1|b=2") << QByteArray();
        QTest::newRow("client token") << "xoxc-client-secret" << QByteArray("a=1|b=2") << QByteArray("a=1; b=2");
        // Splitting at "|" gives four cookies. The second has a line break in its value and would
        // start a header of its own; the third has a semicolon in its name and would read as two
        // cookies. Both must be left out whole, and their neighbours a and e must still be sent.
        QTest::newRow("bad cookie dropped")
            << "xoxc-client-secret" << QByteArray("a=1|b=x\r\nEvil: 1|c;d=3|e=4") << QByteArray("a=1; e=4");
    }
    void openingSendsTokenAndCookiesOnlyAsAsked()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, cookies);
        QFETCH(QByteArray, header);
        SlackRig rig;
        QVERIFY(rig.start());
        Sk::AuthInfo auth = SlackRig::defaultAuth(token);
        for (const QByteArray& pair : cookies.split('|')) {
            // The split is at the first equals sign, so everything after it, line breaks included,
            // ends up in the value and reaches the worker unchanged.
            const int eq = pair.indexOf('=');
            auth.cookies.append(QNetworkCookie(pair.left(eq), pair.mid(eq + 1)));
        }
        QVERIFY(rig.connectSession(auth));
        const LoopbackSlack::Upgrade up = rig.slack.upgrades().first();
        // Path and query are compared as one string, so a change in the order of the parameters
        // fails here as well as a missing or additional one.
        QCOMPARE(up.url.path() + QLatin1Char('?') + up.url.query(),
            "/websocket?token=" + token + "&bots_as_apps=1&flannel=3&lazy_channels=1");
        QCOMPARE(up.header("cookie"), header);
        // The web API gets the same cookie header.
        rig.slack.web.route("POST", "/api/chat.delete", LoopbackSlack::ok());
        rig.session->deleteMsg(1, C1, T1);
        QVERIFY(rig.waitUntil([&] { return rig.delegate.responses.size() == 1; }));
        QCOMPARE(rig.slack.calls("chat.delete").first().header("cookie"), header);
    }

    // Checks the default delays first, then runs through a complete series of failed attempts. The
    // defaults are read before the rig exists, since under the rig the delays come out as 5, 10,
    // 15 and 20 ms, as the log lines below show.
    void retriesFollowTheTable()
    {
        QCOMPARE(SkSessionTestSeam::retryDelayMs(0), 250);
        QCOMPARE(SkSessionTestSeam::retryDelayMs(1), 500);
        QCOMPARE(SkSessionTestSeam::retryDelayMs(2), 4000);
        QCOMPARE(SkSessionTestSeam::retryDelayMs(3), 10000);

        SlackRig rig;
        QVERIFY(rig.start());
        // Five drops cover the first open and the four retries. With fewer, a retry would get the
        // usual hello and the series would end in a connection instead of connFailed.
        for (int i = 0; i < 5; ++i)
            rig.slack.onConnect(LoopbackSlack::Connect::drop());
        const int before = logLines(QStringLiteral("Connection down. Retrying in")).size();
        rig.createSession();
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("dbFileChanged")); }));
        rig.session->openConnection();
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("connFailed")); }));
        QVERIFY(waitForLog(QStringLiteral("Connection down. Retrying in"), before + 4));
        // mid(before) cuts off lines that earlier tests left, so index 0 is the first retry of
        // this test. Each line gives the delay and the number of retries already made, from 0 to
        // 3.
        const QStringList retries = logLines(QStringLiteral("Connection down. Retrying in")).mid(before);
        QCOMPARE(retries.size(), 4);
        const char* const expected[] = {"in 5 msecs. 0 previous", "in 10 msecs. 1 previous", "in 15 msecs. 2 previous",
            "in 20 msecs. 3 previous"};
        for (int i = 0; i < 4; ++i)
            QVERIFY2(retries[i].contains(QLatin1String(expected[i])), qPrintable(retries[i]));
        QVERIFY(waitForLog(QStringLiteral("retries were exhausted at number 4"), 1));
        QCOMPARE(rig.slack.connectionCount(), 5);
        QStringList calls = connectionCalls(rig.delegate);
        // The two states passed through during the attempts are taken out, which leaves what the
        // test is about: one dataInterrupted per dropped connection, five in all, then state 0,
        // and connFailed as the very last call.
        calls.removeAll(QStringLiteral("connStateChanged 1"));
        calls.removeAll(QStringLiteral("connStateChanged 4"));
        QCOMPARE(calls,
            QStringList({"dataInterrupted", "dataInterrupted", "dataInterrupted", "dataInterrupted", "dataInterrupted",
                "connStateChanged 0", "connFailed"}));
        QCOMPARE(rig.session->connState(), Sk::ConnState::Disconnected);
    }

    // The rows differ in what the server says first on the reconnect URL. The usual hello resumes
    // the connection. A hello of the starting kind ends the session with connFailed and no further
    // attempt. An error text makes the worker give up the URL and open afresh, which is why
    // dataInterrupted appears in that row alone.
    void reconnectUrls_data()
    {
        QTest::addColumn<QByteArray>("answer"); // first text of the reconnection; empty: the usual hello
        QTest::addColumn<QStringList>("after"); // connection calls after the drop
        QTest::addColumn<bool>("fresh");        // the last connection was a fresh one
        QTest::newRow("reconnection hello")
            << QByteArray() << QStringList({"connStateChanged 4", "connStateChanged 2"}) << false;
        QTest::newRow("hello with start")
            << LoopbackSlack::helloFor("U1", "T1")
            << QStringList({"connStateChanged 4", "connStateChanged 3", "connStateChanged 0", "connFailed"}) << false;
        QTest::newRow("expired url") << QByteArray(R"({"type":"error","error":{"code":1,"msg":"x"}})")
                                     << QStringList({"connStateChanged 4", "dataInterrupted", "connStateChanged 1",
                                            "connStateChanged 2"})
                                     << true;
    }
    void reconnectUrls()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, after);
        QFETCH(bool, fresh);
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        const QByteArray url = rig.slack.sendReconnectUrl();
        const int warned = logLines(QStringLiteral("Invalid JSON root in Slack event")).size();
        rig.slack.sendText("[]"); // warned about once the URL before it was taken
        QVERIFY(waitForLog(QStringLiteral("Invalid JSON root in Slack event"), warned + 1));
        // Has to be queued before the drop below, because the worker may reconnect at once and
        // would then meet the usual hello.
        if (!answer.isEmpty())
            rig.slack.onConnect(LoopbackSlack::Connect::message(answer));
        const int callsBefore = connectionCalls(rig.delegate).size();
        rig.slack.drop();
        // The sequence is compared as a whole while waiting: calls still to come make it too
        // short, and a wrong or additional call makes it differ until the wait runs out.
        QVERIFY(rig.waitUntil([&] { return connectionCalls(rig.delegate).mid(callsBefore) == after; }));
        // Index 1 is the first connection after the drop, and it must use the URL exactly as it
        // was sent. In the expired row there is a third connection, so the last path is the plain
        // one again; in the other rows the last is still the reconnect URL's.
        QCOMPARE(rig.slack.upgrades().at(1).url.toString().toUtf8(), url);
        QCOMPARE(rig.slack.upgrades().last().path, fresh ? QByteArray("/websocket") : QByteArray("/websocket/r1"));
    }

    // The refusal arrives as a text on a socket that has already opened, in the place of the
    // hello. Unlike a dropped connection it leads to connFailed without dataInterrupted, and the
    // delegate hears of the bad credentials before it hears of the failure.
    void rejectedCredentials()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        rig.slack.onConnect(LoopbackSlack::Connect::message(R"({"type":"error","error":{"msg":"invalid_auth"}})"));
        rig.createSession();
        rig.session->openConnection();
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("connFailed")); }));
        const QStringList calls = connectionCalls(rig.delegate);
        QVERIFY(calls.indexOf(QStringLiteral("webSocketAuthDidNotWork")) < calls.indexOf(QStringLiteral("connFailed")));
        QVERIFY(!calls.contains(QStringLiteral("dataInterrupted")));
    }

    void closing()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        rig.session->openConnection(); // running: ignored
        rig.session->closeConnection();
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("dataInterrupted")); }));
        QVERIFY(rig.waitUntil([&] { return rig.slack.closeCodes().size() == 1; }));
        // 1000 is the WebSocket code for a normal closure, so the server must have seen an orderly
        // close and not just a lost socket. The count of one connection also shows that the second
        // openConnection opened nothing.
        QCOMPARE(rig.slack.closeCodes(), QVector<int>{1000});
        QCOMPARE(rig.slack.connectionCount(), 1);
        QCOMPARE(rig.session->connState(), Sk::ConnState::Disconnected);
    }

    void closeWhileWaitingToRetry()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        // A minute per retry keeps the worker in its waiting state for the whole test. It must be
        // set before the drop, since the delay is chosen when the connection is lost; with the
        // rig's few milliseconds the retry would run before the calls below.
        SkSessionTestSeam::setRetryDelaysMs(60000, 60000, 60000, 60000);
        QVERIFY(rig.connectSession());
        const int waiting = logLines(QStringLiteral("-> Waiting to retry connection")).size();
        rig.slack.drop();
        QVERIFY(waitForLog(QStringLiteral("-> Waiting to retry connection"), waiting + 1));
        QVERIFY(rig.waitUntil([&] {
            return rig.session->connState() == Sk::ConnState::Reconnecting
                && rig.delegate.calls.contains(QStringLiteral("dataInterrupted"));
        }));
        rig.session->openConnection(); // waiting to retry: ignored
        // Taken after the drop has been reported in full, so the comparison at the end sees just
        // what closing adds.
        const int calls = connectionCalls(rig.delegate).size();
        // A command is refused at once, and nothing is sent for it.
        rig.session->deleteMsg(5, C1, T1);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        QCOMPARE(rig.delegate.responses.first().error, RespError::ConnectionOffline);
        QCOMPARE(rig.delegate.responses.first().opId, Sk::OpId(5));
        rig.session->closeConnection();
        QVERIFY(rig.waitUntil([&] { return rig.session->connState() == Sk::ConnState::Disconnected; }));
        // Lets the worker finish what it has queued, so that a late delegate call or connection
        // would show up in the checks that follow.
        QVERIFY(rig.workerCaughtUp());
        // Closing while waiting reports the new state and nothing else: the interruption was
        // already announced at the drop, and a close that was asked for is no connFailed.
        QCOMPARE(connectionCalls(rig.delegate).mid(calls), QStringList({"connStateChanged 0"}));
        QCOMPARE(rig.slack.connectionCount(), 1);
        QVERIFY(rig.slack.calls("chat.delete").isEmpty());
    }

    void wakeAfterSilence()
    {
        // With the clock frozen, silence grows only through advance(), which makes the limit
        // testable to the millisecond. Silence of 20000 ms is still accepted and 20001 ms counts
        // as a wake-up. The first check stands at 20000; the array text at 20001 restarts the
        // count; the next check is again at 20000 after it, and one more millisecond triggers.
        MoxClockTest::setFakeNow(1000000);
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        const QString wake = QStringLiteral("Detected machine wake-up");
        const int before = logLines(wake).size();
        // Whatever arrived while connecting has to be handled before the clock moves; otherwise it
        // would be stamped with the later time and shorten the silence being measured.
        QVERIFY(rig.workerCaughtUp());
        MoxClockTest::advance(20000);
        emit g_globalEvents->machineMayHaveAwoken();
        QVERIFY(rig.workerCaughtUp());
        QCOMPARE(logLines(wake).size(), before);

        // An array text is warned about, and still counts as received.
        MoxClockTest::advance(1);
        const int warned = logLines(QStringLiteral("Invalid JSON root in Slack event")).size();
        rig.slack.sendText("[1]");
        QVERIFY(waitForLog(QStringLiteral("Invalid JSON root in Slack event"), warned + 1));
        // The warning is logged before the worker marks the text received.
        QVERIFY(rig.workerCaughtUp());
        MoxClockTest::advance(20000);
        emit g_globalEvents->machineMayHaveAwoken();
        QVERIFY(rig.workerCaughtUp());
        QCOMPARE(logLines(wake).size(), before);

        MoxClockTest::advance(1);
        emit g_globalEvents->machineMayHaveAwoken();
        QVERIFY(waitForLog(wake, before + 1));
        QVERIFY(rig.waitUntil(
            [&] { return rig.slack.connectionCount() == 2 && rig.session->connState() == Sk::ConnState::Connected; }));
    }

    void silentPeers()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        // This test runs on the real clock, so three intervals come to about 120 ms of silence
        // before the worker gives up a socket.
        SkSessionTestSeam::setPingIntervalMs(40);
        const QString aborted = QStringLiteral("Aborting silent socket");
        const int before = logLines(aborted).size();

        // Awaiting a hello that does not come: given up the same way.
        const QString noHello = QStringLiteral("Aborting socket without a hello");
        const int noHelloBefore = logLines(noHello).size();
        rig.slack.onConnect(LoopbackSlack::Connect::stubborn(false));
        rig.createSession();
        rig.session->openConnection();
        QVERIFY(waitForLog(noHello, noHelloBefore + 1));
        // Connection 1 was the peer without a hello and connection 2 is the usual one, reached by
        // the retry. The check below then makes sure that this case logged its own message and not
        // the one for a running connection.
        QVERIFY(rig.waitUntil(
            [&] { return rig.slack.connectionCount() == 2 && rig.session->connState() == Sk::ConnState::Connected; }));
        QCOMPARE(logLines(aborted).size(), before);
        rig.session->closeConnection();
        QVERIFY(rig.waitUntil([&] { return rig.session->connState() == Sk::ConnState::Disconnected; }));

        // Running and silent: aborted after three intervals, then reconnected.
        rig.slack.onConnect(LoopbackSlack::Connect::stubborn(true));
        rig.session->openConnection();
        QVERIFY(waitForLog(aborted, before + 1));
        QVERIFY(rig.waitUntil(
            [&] { return rig.slack.connectionCount() == 4 && rig.session->connState() == Sk::ConnState::Connected; }));
        const int pingsBefore = rig.slack.clientTexts(QStringLiteral("ping")).size();
        // The usual peer answers its pings and keeps the connection. The
        // running timer still ticks every 40 ms; each tick judges the silence
        // by the interval set now, which a loaded machine's answers keep to.
        SkSessionTestSeam::setPingIntervalMs(2000);
        QVERIFY(rig.waitUntil([&] { return rig.slack.clientTexts(QStringLiteral("ping")).size() >= pingsBefore + 8; }));
        QCOMPARE(logLines(aborted).size(), before + 1);
    }

    // A hello that never comes, or comes unreadable, on a fresh or a resumed
    // connection: three ping intervals after the socket came up or after its
    // last frame the connection counts as lost, and the usual retry
    // connects again.
    void helloThatNeverComes_data()
    {
        QTest::addColumn<bool>("resumed");
        QTest::addColumn<QByteArray>("text"); // sent once the socket is up; empty: nothing
        // Well-formed JSON, but with 600 objects inside one another it is more than the worker's
        // parser accepts. The frame itself arrives intact, so the test can tell a received frame
        // from a readable hello.
        const QByteArray deep = QByteArray("{\"a\":").repeated(600) + '1' + QByteArray("}").repeated(600);
        QTest::newRow("fresh, nothing") << false << QByteArray();
        QTest::newRow("fresh, nested too deep") << false << deep;
        QTest::newRow("resumed, nothing") << true << QByteArray();
        QTest::newRow("resumed, nested too deep") << true << deep;
    }
    void helloThatNeverComes()
    {
        QFETCH(bool, resumed);
        QFETCH(QByteArray, text);
        MoxClockTest::setFakeNow(1000000);
        SlackRig rig;
        QVERIFY(rig.start());
        SkSessionTestSeam::setPingIntervalMs(60000); // fired by hand
        const qint64 limit = 3 * 60000;
        const QString aborted = QStringLiteral("Aborting socket without a hello");
        const int before = logLines(aborted).size();
        // Resuming and opening afresh wait for the hello in different states, and both have to be
        // covered by the same time limit.
        const SkImpl::WkState awaiting = resumed ? SkImpl::WkState::AwaitingReconnHello
                                                 : SkImpl::WkState::AwaitingHello;
        const auto state = [&rig] { return workerState(rig); };
        if (resumed) {
            QVERIFY(rig.connectSession());
            rig.slack.sendReconnectUrl();
            const int warned = logLines(QStringLiteral("Invalid JSON root in Slack event")).size();
            rig.slack.sendText("[]"); // warned about once the URL before it was taken
            QVERIFY(waitForLog(QStringLiteral("Invalid JSON root in Slack event"), warned + 1));
            rig.slack.onConnect(LoopbackSlack::Connect::stubborn(false));
            rig.slack.drop();
        } else {
            rig.slack.onConnect(LoopbackSlack::Connect::stubborn(false));
            rig.createSession();
            QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("dbFileChanged")); }));
            rig.session->openConnection();
        }
        QVERIFY(rig.waitUntil([&] { return state() == awaiting; }));
        // The baseline differs by row, 1 for a fresh connection and 2 for a resumed one, so the
        // retry is checked as one more than this.
        const int connections = rig.slack.connectionCount();
        if (!text.isEmpty()) {
            // Late and unreadable: it restarts the count all the same.
            MoxClockTest::advance(limit - 1);
            const int unreadable = logLines(QStringLiteral("Failed to parse JSON document")).size();
            QVERIFY(rig.slack.sendStubbornFrame(text, false, true));
            // The worker must have read the frame before the clock moves on, or the time counted
            // from it would not start here.
            QVERIFY(waitForLog(QStringLiteral("Failed to parse JSON document"), unreadable + 1));
        }
        // In the rows with a text, 179999 ms pass before the frame and 179999 ms after it. That is
        // 359998 ms since the socket came up, yet the worker must still be waiting, because the
        // count runs from the frame. One more millisecond makes exactly 180000, and that already
        // counts as lost.
        MoxClockTest::advance(limit - 1);
        QVERIFY(firePing(rig));
        QCOMPARE(state(), awaiting);
        QCOMPARE(logLines(aborted).size(), before);
        MoxClockTest::advance(1);
        QVERIFY(firePing(rig));
        QVERIFY(waitForLog(aborted, before + 1));
        // The retry reaches the service's hello this time.
        QVERIFY(rig.waitUntil(
            [&] { return rig.slack.connectionCount() == connections + 1 && state() == SkImpl::WkState::Running; }));
        // A stalled hello does not use up the reconnect URL: the resumed rows try the same URL
        // again, in contrast to the error answer in reconnectUrls, which sends the worker back to
        // the plain path.
        QCOMPARE(rig.slack.upgrades().last().path, resumed ? QByteArray("/websocket/r1") : QByteArray("/websocket"));
        QVERIFY(!rig.delegate.calls.contains(QStringLiteral("connFailed")));
    }

    // A hello still arriving in pieces is not cut off: each piece restarts
    // the count.
    void longHelloArrivingInPieces()
    {
        MoxClockTest::setFakeNow(1000000);
        SlackRig rig;
        QVERIFY(rig.start());
        SkSessionTestSeam::setPingIntervalMs(60000); // fired by hand
        const qint64 limit = 3 * 60000;
        rig.slack.onConnect(LoopbackSlack::Connect::stubborn(false));
        rig.createSession();
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("dbFileChanged")); }));
        rig.session->openConnection();
        // Gives the time of the last frame while the worker awaits the hello and -1 in any other
        // state. A comparison with a clock time therefore also proves that the hello is still
        // awaited.
        const auto lastFrame = [&rig] {
            qint64 at = -1;
            rig.onWorker(
                [&at](SkWsWorker* w) { at = w->state() == SkImpl::WkState::AwaitingHello ? w->lastFrameMs() : -1; });
            return at;
        };
        // The clock stands still, so equality means that the count started when the socket came
        // up. Moving the clock before this point would leave the start of the count uncertain.
        QVERIFY(rig.waitUntil([&] { return lastFrame() == MoxClock::monotonicMs(); }));
        const QByteArray hello = rig.slack.hello();
        const int half = hello.size() / 2;
        MoxClockTest::advance(limit - 1);
        QVERIFY(rig.slack.sendStubbornFrame(hello.left(half), false, false));
        QVERIFY(rig.waitUntil([&] { return lastFrame() == MoxClock::monotonicMs(); }));
        // The ping comes 359998 ms after the socket opened but 179999 ms after the first piece,
        // one short of the limit. If the count ran from the opening or waited for a complete
        // message, the connection would be aborted here.
        MoxClockTest::advance(limit - 1);
        QVERIFY(firePing(rig));
        QCOMPARE(lastFrame(), MoxClock::monotonicMs() - (limit - 1)); // still awaiting
        // Together the two frames form one message: the first piece was sent as neither a
        // continuation nor the end, this one is both. mid(half) takes the rest, so a hello of odd
        // length loses no byte.
        QVERIFY(rig.slack.sendStubbornFrame(hello.mid(half), true, true));
        QVERIFY(rig.waitUntil([&] {
            return rig.session->connState() == Sk::ConnState::Connected
                && rig.delegate.calls.contains(QStringLiteral("rtmHelloCompleted"));
        }));
        QCOMPARE(rig.slack.connectionCount(), 1);
    }

    // A hello that never comes on any connection: four retries, then the
    // session gives up as after any four failed reconnects.
    void everyHelloStalled()
    {
        MoxClockTest::setFakeNow(1000000);
        SlackRig rig;
        QVERIFY(rig.start());
        SkSessionTestSeam::setPingIntervalMs(60000); // fired by hand
        // One for the first open and four for the retries, so that no attempt reaches the usual
        // hello.
        for (int i = 0; i < 5; ++i)
            rig.slack.onConnect(LoopbackSlack::Connect::stubborn(false));
        rig.createSession();
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("dbFileChanged")); }));
        rig.session->openConnection();
        for (int i = 1; i <= 5; ++i) {
            // Both conditions are needed: the count shows that the next attempt has arrived, and
            // the state that its socket is up and its count has begun. A ping fired earlier would
            // judge the wrong connection or none.
            QVERIFY(rig.waitUntil([&] {
                return rig.slack.connectionCount() == i && workerState(rig) == SkImpl::WkState::AwaitingHello;
            }));
            MoxClockTest::advance(3 * 60000);
            QVERIFY(firePing(rig));
        }
        QVERIFY(rig.waitUntil([&] { return rig.delegate.calls.contains(QStringLiteral("connFailed")); }));
        QCOMPARE(rig.session->connState(), Sk::ConnState::Disconnected);
        QCOMPARE(rig.slack.connectionCount(), 5);
        QCOMPARE(workerState(rig), SkImpl::WkState::Inactive);
    }

    void serverIdsNeverRepeat()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        // Short intervals for both kinds of periodic text make numbered messages pile up quickly
        // on either side of the drop.
        SkSessionTestSeam::setPingIntervalMs(30);
        SkSessionTestSeam::setTickleIntervalMs(50);
        QVERIFY(rig.connectSession());
        auto ids = [&] {
            QVector<int> out;
            for (const QJsonObject& o : rig.slack.clientTexts())
                out << o.value(QStringLiteral("id")).toInt();
            return out;
        };
        QVERIFY(rig.waitUntil([&] { return ids().size() >= 4; }));
        const int before = ids().size();
        const int conns = rig.slack.connectionCount();
        rig.slack.drop(); // no reconnect URL: a fresh open
        QVERIFY(rig.waitUntil([&] { return rig.slack.connectionCount() > conns && ids().size() >= before + 6; }));
        // From the first id on, consecutive on each connection and rising
        // across them: a text in flight when a connection goes (the drop, or
        // a liveness abort on a loaded machine) may be lost, its id stays used.
        const QVector<int> all = ids();
        // Runs parallel to the ids and names the connection each text came on. It is read after
        // them, so texts arriving in between can only make it longer and each index below stays
        // valid.
        const QVector<int> conn = rig.slack.clientTextConnections();
        QCOMPARE(all.first(), 16385);
        for (int i = 1; i < all.size(); ++i) {
            const QString pair = QStringLiteral("%1 after %2").arg(all[i]).arg(all[i - 1]);
            // On one connection 16386 must follow 16385 directly. Across a change of connection a
            // gap is allowed, so 16390 after 16388 passes, but 16388 after 16388 would be a repeat
            // and fails.
            QVERIFY2(conn[i] == conn[i - 1] ? all[i] == all[i - 1] + 1 : all[i] > all[i - 1], qPrintable(pair));
        }
    }

    // The rows separate replies that cannot be understood, which also leave a warning, from proper
    // refusals by the service, which do not. The status 500 row has a body that claims success, so
    // it shows that the HTTP status outweighs the body.
    void webApiReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("warning");
        QTest::newRow("ok") << 200 << QByteArray(R"({"ok":true})") << 0 << QString();
        QTest::newRow("array")
            << 200 << QByteArray("[]") << 3
            << "Warning: Malformed message from server - Invalid JSON root in Slack JSON fetch reply";
        QTest::newRow("status 500") << 500 << QByteArray(R"({"ok":true})") << 3
                                    << "Warning: HTTP request returned an error";
        QTest::newRow("not ok") << 200 << QByteArray(R"({"ok":false,"error":"cant_delete_message"})") << 4 << QString();
        QTest::newRow("invalid auth") << 200 << QByteArray(R"({"ok":false,"error":"invalid_auth"})") << 5 << QString();
        QTest::newRow("no ok") << 200 << QByteArray(R"({"error":"x"})") << 3
                               << "Warning: Malformed message from server - HTTP reply missing 'ok' field";
    }
    void webApiReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(QString, warning);
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        // Rows without a warning skip the log, because an empty search text would match any line.
        const int warned = warning.isEmpty() ? 0 : logLines(warning).size();
        rig.slack.web.route("POST", "/api/chat.delete", LoopbackHttpServer::json(body, status));
        rig.session->deleteMsg(41, C1, T1);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        QCOMPARE(rig.delegate.responses.first().type, RespType::DeleteMsg);
        QCOMPARE(int(rig.delegate.responses.first().error), error);
        QCOMPARE(rig.delegate.responses.first().opId, Sk::OpId(41));
        if (!warning.isEmpty())
            QVERIFY(waitForLog(warning, warned + 1));

        const auto calls = rig.slack.calls("chat.delete");
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].method, QByteArray("POST"));
        QCOMPARE(calls[0].header("user-agent"), Sk::browserUserAgentString());
        const auto parts = calls[0].multipartParts();
        QStringList names;
        for (const auto& p : parts)
            names << QString::fromUtf8(p.header("content-disposition"));
        // The order of the parts is fixed as well as their names, and the bodies below are looked
        // up by that order. The token travels as a form field in the body.
        QCOMPARE(names,
            QStringList({"form-data; name=\"channel\"", "form-data; name=\"ts\"", "form-data; name=\"token\""}));
        QCOMPARE(parts[0].body, QByteArray("C1"));
        QCOMPARE(parts[1].body, T1.toUtf8());
        QCOMPARE(parts[2].body, QByteArray("xoxs-rig-token"));
        QVERIFY(rig.workerCaughtUp());
        // workerCaughtUp sends a marker through the worker that is itself recorded as a response.
        // A total of 2 thus means that the delete was answered exactly once.
        QCOMPARE(rig.delegate.responses.size(), 2); // the one answer, and the marker's
    }

    void stalledReplyTimesOutOnce()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        SkSessionTestSeam::setHttpTimeoutMs(40);
        QVERIFY(rig.connectSession());
        // The first delete stalls, told apart by its ts: under load it may
        // time out before it is even sent, and then the second is the first
        // to arrive.
        const SkTs later = SkTs::fromSecsSinceEpoch(1700000001, 5);
        rig.slack.web.setFallback([&](const LoopbackHttpServer::Request& r) {
            if (r.path == "/api/chat.delete" && !r.body.contains(later.toUtf8()))
                return LoopbackSlack::stall();
            return LoopbackSlack::ok();
        });
        rig.session->deleteMsg(7, C1, T1);
        QVERIFY(rig.waitUntil([&] { return !rig.delegate.responses.isEmpty(); }));
        QCOMPARE(rig.delegate.responses.first().error, RespError::TimedOut);
        QVERIFY(waitForLog(QStringLiteral("HTTP pending operation timed out while waiting for server reply: "
                                          "Type: DelMsg Local ID: 7 Elapsed time:"),
            1));
        // The stalled connection goes away; nothing more comes of it.
        SkSessionTestSeam::setHttpTimeoutMs(10000);
        rig.session->deleteMsg(8, C1, later);
        QVERIFY(rig.waitUntil([&] { return rig.delegate.responses.size() == 2; }));
        QVERIFY(rig.workerCaughtUp());
        // Two answers and the marker. A second answer for operation 7, say from its connection
        // closing after the timeout, would make it four.
        QCOMPARE(rig.delegate.responses.size(), 3);
        QCOMPARE(rig.delegate.responses[1].opId, Sk::OpId(8));
        QCOMPARE(rig.delegate.responses[1].error, RespError::None);
    }

    void sessionFileLivesWithTheSession()
    {
        SlackRig rig;
        QVERIFY(rig.start());
        QVERIFY(rig.connectSession());
        const QStringList files = sessionFiles(rig.dataDir());
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^session_[a-z0-9]{4}\\.moxdb$")).match(files.first()).hasMatch());
        QVERIFY(rig.session->dbFile().filePath());

        // Deleting an ephemeral message is announced; any other is kept.
        {
            // The inner scope ends the test's own use of the database before the worker is asked
            // to delete from it.
            Sk::DbConnRef conn(rig.session->dbFile(), Sk::DbMode::ReadWrite);
            // The flag is also added to the time, so the row with flags 1 lies at 1700000001 and
            // the one with flags 0 at 1700000000. The two deletes below name these times, and the
            // single cue expected belongs to the flagged row.
            for (int flags : {1, 0}) {
                Sk::Stmt ins(conn,
                    "insert into message (channel_id, ts, thread_ts, user_id, listed_in_channel, "
                    "content, edited_user_id, edited_ts, subtype_tag, flags) values (?, ?, ?, ?, 1, "
                    "'x', 0, 0, 0, ?)");
                ins.bind(1, C1);
                ins.bind(2, SkTs::fromSecsSinceEpoch(1700000000u + unsigned(flags), 0));
                ins.bind(3, T1);
                ins.bind(4, SkId::literal("U7"));
                ins.bind(5, flags);
                ins.step();
            }
        }
        rig.session->deleteEphemMsg(C1, SkTs::fromSecsSinceEpoch(1700000000, 0)); // not ephemeral
        rig.session->deleteEphemMsg(C1, SkTs::fromSecsSinceEpoch(1700000001, 0));
        QVERIFY(rig.workerCaughtUp());
        QCOMPARE(rig.delegate.callsStartingWith(QStringLiteral("cue t0 u0 c0 e[Message]")).size(), 1);
        // Only the session is destroyed, while the rig and its data directory stay, so an empty
        // result means that the session removed its file and not that the directory went away.
        rig.session.reset();
        QVERIFY(sessionFiles(rig.dataDir()).isEmpty());
    }

    void fatalStartUp_data()
    {
        QTest::addColumn<QByteArray>("which");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no directory") << QByteArray("no-dir")
                                      << QByteArray("Failed to create Slack sessions data directory");
        QTest::newRow("no free name") << QByteArray("no-name") << QByteArray("Failed to find free database file name");
    }
    // These failures end the process, so they are staged in a second run of this same binary,
    // steered by the environment variable, and judged from outside by its exit status and its
    // error output.
    void fatalStartUp()
    {
        QFETCH(QByteArray, which);
        QFETCH(QByteArray, message);
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVar, QString::fromLatin1(which));
        // Points the child's data directory at a temporary one, so the blocking files it creates
        // do not land among the user's own data and vanish with the directory.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // Longer than the child's own limit of 20 seconds, so a child that fails to die still ends
        // by itself and is reported as a wrong exit status instead of a timeout here.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(child.readAllStandardError().contains(message));
    }
};

// The child check comes before the application object is created, because childMain makes its own
// and a process may hold just one. In the child no test runs, so it cannot start further children.
MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVar))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestSkWorker t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_sk_worker

#include "tst_sk_worker.moc"
