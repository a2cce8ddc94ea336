// The voice line with the voice library and the core base alone (no QtGui,
// no widgets): its network thread, the gateway hand-over in either order, the
// single start, and the endpoint check; the desktop hotkeys stay silent.
#include "core/MoxEvLog.h"
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLineOps.h"
#include "voice/DisVoiceLinePriv.h"
#include "voice/MoxDesktopHotkeys.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtTest/QtTest>

using namespace DisClientImpl;

namespace {

// Lines under test sit in this guild and channel unless a test says otherwise; 901 stands for some
// other guild, 501 and 502 for other channels.
const FlakeId Guild(900);
const FlakeId Channel(500);

// Writes the ids straight into the private data, so the line knows its user, guild and channel but
// has no session, endpoint or token yet. The caller owns the object, which has no parent. A null
// guild makes a private channel's line.
DisVoiceLine* newLine(FlakeId guild = Guild)
{
    auto* line = new DisVoiceLine(nullptr);
    line->d->userId = FlakeId(31);
    line->d->guildId = guild;
    line->d->channelId = Channel;
    return line;
}

// The user is always 31, the one newLine() gives the line, so a test varies just the session,
// guild and channel. A null channel means the user has left.
OwnUserVoiceStateUpdateParams ownState(const QString& session, FlakeId guild = Guild, FlakeId channel = Channel)
{
    OwnUserVoiceStateUpdateParams p;
    p.sessionId = session;
    p.guildId = guild;
    p.channelId = channel;
    p.userId = FlakeId(31);
    return p;
}

}

// Tests that need a line make their own, so no session or token carries over from one to the next.
// A method ending in _data supplies the rows for the test it is named after.
class TestVoiceLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QSignalSpy can record a signal argument only if its type is known to the meta-type system,
    // so FlakeId is registered before any spy on channelChanged exists.
    void initTestCase() { qRegisterMetaType<FlakeId>(); }

    void startsItsNetworkThreadAtOnce()
    {
        QScopedPointer<DisVoiceLine> line(newLine());
        QVERIFY(line->networkThread()->isRunning());
        QCOMPARE(line->networkThread()->objectName(), QStringLiteral("VoiceLineNetworkThread"));
        QVERIFY(line->networkThread() != QThread::currentThread());
        // State 0 is the line before its start; the start moves it to 1.
        QCOMPARE(int(line->connectionState()), 0);
        // The thread runs from construction, but the worker that lives on it is made only at the
        // start, so there is no context object yet.
        QVERIFY(!line->networkThreadContextObject());
        QCOMPARE(line->channelId(), Channel);
        QCOMPARE(line->userId(), FlakeId(31));
    }

    void startsOnceWhateverOrderTheReportsCome_data()
    {
        QTest::addColumn<bool>("serverFirst");
        QTest::newRow("voice state, then server") << false;
        QTest::newRow("server, then voice state") << true;
    }
    void startsOnceWhateverOrderTheReportsCome()
    {
        QFETCH(bool, serverFirst);
        QScopedPointer<DisVoiceLine> line(newLine());
        // The spy is attached before the first report, so a start that came too early would be
        // counted.
        QSignalSpy states(line.data(), &DisVoiceLine::connectionStateChanged);

        if (serverFirst)
            updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral("127.0.0.1:443"),
                QStringLiteral("tok"));
        else
            updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("sess")));
        // One report is only half of what a start needs: with either half alone, the state must
        // not change and no worker may appear.
        QCOMPARE(states.size(), 0);
        QVERIFY(!line->networkThreadContextObject());

        if (serverFirst)
            updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("sess")));
        else
            updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral("127.0.0.1:443"),
                QStringLiteral("tok"));
        // No event loop runs between the second report and this check, so the start has to change
        // the state and make the worker within that call.
        QCOMPARE(states.size(), 1);
        QCOMPARE(int(states.first().first().value<DisVoiceLineStateType>()), 1);
        QCOMPARE(int(line->connectionState()), 1);
        auto* worker = qobject_cast<DisVLWorker*>(line->networkThreadContextObject());
        QVERIFY(worker);
        // Thread affinity decides where the worker's queued slots and events run, so it must be
        // the network thread and not the one that made the reports.
        QCOMPARE(worker->thread(), line->networkThread());
        // The worker's parameters join both reports: the session comes from the voice state, the
        // token and endpoint from the server report. They must be the same in both orders.
        QCOMPARE(worker->params.sessionId, QStringLiteral("sess"));
        QCOMPARE(worker->params.token, QStringLiteral("tok"));
        QCOMPARE(worker->params.endpoint, QStringLiteral("127.0.0.1:443"));
        QCOMPARE(worker->params.guildId, Guild);
        QCOMPARE(worker->params.channelId, Channel);

        // Later reports update the line but never start it again.
        updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral("voice2.example"),
            QStringLiteral("tok2"));
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("sess")));
        QCOMPARE(states.size(), 1);
        // The same pointer shows that the worker was neither replaced nor dropped by the later
        // reports.
        QCOMPARE(line->networkThreadContextObject(), worker);
        QCOMPARE(line->d->endpoint, QStringLiteral("voice2.example"));
        QCOMPARE(line->d->token, QStringLiteral("tok2"));
    }

    // The steps build on each other, so their order matters: until the line has a session, a
    // report is matched by guild; once it has one, the session id decides whether a report
    // concerns it.
    void ownVoiceStateRules()
    {
        QScopedPointer<DisVoiceLine> line(newLine());
        QSignalSpy channels(line.data(), &DisVoiceLine::channelChanged);

        // Another guild's voice state does not give the line its session.
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("other-guild"), FlakeId(901)));
        // User and channel match here, so the guild alone (901 against 900) causes the refusal.
        QVERIFY(line->d->sessionId.isEmpty());
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("mine")));
        QCOMPARE(line->d->sessionId, QStringLiteral("mine"));
        // Taking on the session emits nothing, although a later report with the same channel does.
        QCOMPARE(channels.size(), 0);

        // Another client's voice session of the same user changes nothing.
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("theirs"), Guild, FlakeId(501)));
        // This report names channel 501, but its session is not "mine", so the line stays in
        // channel 500.
        QCOMPARE(channels.size(), 0);
        QCOMPARE(line->channelId(), Channel);

        // The line's own session: emitted even when unchanged, and for leaving.
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("mine")));
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("mine"), Guild, FlakeId(502)));
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("mine"), Guild, FlakeId()));
        // Three reports give three signals, in order: 500 (unchanged), 502, then null for leaving.
        QCOMPARE(channels.size(), 3);
        QCOMPARE(channels[0].first().value<FlakeId>(), Channel);
        QCOMPARE(channels[1].first().value<FlakeId>(), FlakeId(502));
        QVERIFY(channels[2].first().value<FlakeId>().isNull());
        // Leaving also clears the channel stored in the line, beyond announcing it.
        QVERIFY(line->channelId().isNull());

        // A private channel's line matches the null guild only.
        QScopedPointer<DisVoiceLine> dm(newLine(FlakeId()));
        // The channel id is the same as the line's, so only guild 900 against the null guild keeps
        // this session out.
        updateVoiceLineWithParams(dm.data(), ownState(QStringLiteral("guild"), Guild));
        QVERIFY(dm->d->sessionId.isEmpty());
        updateVoiceLineWithParams(dm.data(), ownState(QStringLiteral("dm"), FlakeId()));
        QCOMPARE(dm->d->sessionId, QStringLiteral("dm"));
    }

    // The session is set first, so any server report that was wrongly accepted would complete the
    // pair and start the line. State 0 at the end therefore shows a refusal, and not merely a
    // missing session.
    void serverReportsThatDoNotFitAreIgnored()
    {
        QScopedPointer<DisVoiceLine> line(newLine());
        updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("sess")));
        updateVoiceLineWithEndpointAndToken(line.data(), FlakeId(901), QStringLiteral("voice.example"),
            QStringLiteral("tok"));
        updateVoiceLineWithEndpointAndToken(line.data(), FlakeId(), QStringLiteral("voice.example"),
            QStringLiteral("tok"));
        // Guild and token fit this time, which leaves the endpoint check as the only reason to
        // refuse.
        updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral("wss://x/y"), QStringLiteral("tok"));
        // A refused report must leave nothing behind, not even its valid token; otherwise a later
        // report could be combined with it.
        QVERIFY(line->d->endpoint.isEmpty());
        QVERIFY(line->d->token.isEmpty());
        QCOMPARE(int(line->connectionState()), 0);
        // An empty token never starts the line.
        updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral("voice.example"), QString());
        QCOMPARE(int(line->connectionState()), 0);
        QVERIFY(!line->networkThreadContextObject());
    }

    // Accepted is a bare host, or a host with one port from 1 to 65535. Both ends of the range are
    // tested from outside too, with 0 and 65536.
    void endpointMustBeHostAndPort_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("host") << "voice.example" << true;
        QTest::newRow("host and port") << "us-east12.voice.example:443" << true;
        QTest::newRow("address and port") << "10.1.2.3:50001" << true;
        QTest::newRow("highest port") << "h:65535" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("empty host") << ":443" << false;
        QTest::newRow("scheme and path") << "wss://x/y" << false;
        QTest::newRow("path") << "voice.example/x" << false;
        QTest::newRow("path after port") << "voice.example:443/x" << false;
        QTest::newRow("user info") << "user@voice.example" << false;
        QTest::newRow("query") << "voice.example?x=1" << false;
        QTest::newRow("empty port") << "voice.example:" << false;
        QTest::newRow("port zero") << "voice.example:0" << false;
        QTest::newRow("port too big") << "voice.example:65536" << false;
        QTest::newRow("port not digits") << "voice.example:44a" << false;
        QTest::newRow("two ports") << "voice.example:1:2" << false;
        QTest::newRow("space") << "voice example" << false;
        // A regular expression ending in $ would let this through, because $ also matches just
        // before a final newline.
        QTest::newRow("trailing newline") << "voice.example\n" << false;
        // Colons separate host and port here, so the bracketed IPv6 form is refused even with a
        // valid port.
        QTest::newRow("bracketed address") << "[::1]:443" << false;
        QTest::newRow("non-ASCII") << QStringLiteral("vo\u00efce.example") << false;
    }
    void endpointMustBeHostAndPort()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableVoiceEndpoint(endpoint), accepted);
    }

    void startIsLoggedWithoutTheToken()
    {
        // The log is opened before the line exists and closed after the inner scope has destroyed
        // it, so it covers the line's whole life.
        MoxEvLog::init();
        {
            QScopedPointer<DisVoiceLine> line(newLine());
            updateVoiceLineWithParams(line.data(), ownState(QStringLiteral("sess-logged")));
            updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral("127.0.0.1"),
                QStringLiteral("secret-voice-token"));
            // Reads the file afresh on each call, because it grows while the test polls. A file
            // that cannot be opened yet counts as empty, so the polling goes on.
            const auto logText = [] {
                QFile log(MoxEvLog::logFileName());
                return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            };
            // The entry may reach the file after the call has returned, hence the retry instead of
            // a single check.
            QTRY_VERIFY(logText().contains("Opening Voice WebSocket connection for voice session sess-logged"));
            // Destroying the line first brings whatever it logs while shutting down into the
            // search for the token.
            line.reset();
            QVERIFY(!logText().contains("secret-voice-token"));
        }
        MoxEvLog::deinit();
    }

    // This platform binds no keys: the call view may set all four hotkeys and
    // connect, and hears nothing.
    void desktopHotkeysStaySilent()
    {
        MoxDesktopHotkeys hotkeys;
        QSignalSpy pressed(&hotkeys, &MoxDesktopHotkeys::pressedChanged);
        // An invalid spy would also count zero signals, and the check below would then pass
        // without proving anything.
        QVERIFY(pressed.isValid());
        const MoxHotkeyId::Type ids[] = {MoxHotkeyId::PushToTalk, MoxHotkeyId::ToggleMicrophoneMute,
            MoxHotkeyId::MuteMicrophone, MoxHotkeyId::UnmuteMicrophone};
        for (MoxHotkeyId::Type id : ids)
            hotkeys.setHotkey(id, true, false, true, Qt::Key_F8);
        QVERIFY(hotkeys.bindableKeys().isEmpty());
        // Lets events already posted be delivered before the signals are counted.
        QCoreApplication::processEvents();
        QCOMPARE(pressed.count(), 0);
        // Pins the numbers behind the enum, from 1 for the first hotkey to 4 for the last, so that
        // renumbering them fails here.
        QCOMPARE(int(MoxHotkeyId::PushToTalk), 1);
        QCOMPARE(int(MoxHotkeyId::UnmuteMicrophone), 4);
    }
};

// Creates a QCoreApplication without any GUI, which still provides the event processing that the
// retrying check and processEvents() need.
QTEST_GUILESS_MAIN(TestVoiceLine)
#include "tst_voiceline_widgetfree.moc"
