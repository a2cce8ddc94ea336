// The call window on the loopback fakes: joining through the Discord manager
// opens it, the line connects, each other participant gets a lane whose voice
// reaches the output device at the gain stored for them, and closing the
// window leaves the channel. Participants, stored gains and the window's
// lifecycle against a store written underneath.
#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"
#include "support/EvLogText.h"
#include "support/FakeAudioBackend.h"
#include "support/LoopbackVoice.h"
#include "support/OpusTone.h"
#include "support/TimerFire.h"
#include "support/Tone.h"
#include "support/WaitUntil.h"
#include "voice/VoiceLineRig.h"

#include "app/MoxSavedData.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxEvLog.h"
#include "core/MoxSql.h"
#include "discord/call/DisCall.h"
#include "discord/call/DisCallEngineSeam.h"
#include "discord/call/MoxCallMix.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSlider>

#include "support/TestMain.h"
#include <cmath>

namespace tst_call_window {
namespace {

using namespace DisCallViewImpl;
using FakeEtf::Term;

namespace {

// Samples per channel in one packet: 960 at 48000 Hz is 20 ms. A stereo float block is therefore
// 960 * 8 = 7680 bytes.
constexpr int Block = 960;
// The ids must differ from each other. Guild and Lounge also appear as the literal texts "900" and
// "500" in the JSON and checks below, so change them together.
const FlakeId Me(31);
const FlakeId Alice(7);
const FlakeId Bob(8);
const FlakeId Carol(9);
const FlakeId Guild(900);
const FlakeId Lounge(500);
const FlakeId Dm(600);

// Text that does not parse, or is not an object, yields an empty term without an error. A typo in
// a literal shows up later as a missing field.
Term json(const QByteArray& text)
{
    return Term::fromJson(QJsonDocument::fromJson(text).object());
}

// The guild is fixed to 900. The user id is used twice, so user 31 gets the session id "s31".
QByteArray voiceState(FlakeId user, FlakeId channel)
{
    return QStringLiteral(R"({"guild_id":"900","channel_id":"%1","user_id":"%2","session_id":"s%2"})")
        .arg(channel.toString(), user.toString())
        .toUtf8();
}

// The power of the left channel in the Goertzel bin at hz.
double power(const std::vector<float>& frames, double hz)
{
    // The samples are interleaved left and right, so there are half as many frames as floats and
    // the left channel is at the even indexes.
    const int n = int(frames.size() / 2);
    // The share of the tone is multiplied by the left channel's summed squares, which turns a
    // relative figure into one that can be compared between calls.
    return Tone::share(frames.data(), n, hz, 48000) * [&] {
        double e = 0;
        for (int i = 0; i < n; ++i)
            e += double(frames[size_t(i) * 2]) * frames[size_t(i) * 2];
        return e;
    }();
}

// Builds a stored mix record by hand: an entry count, the key 0 and the gain as a variant, in
// QDataStream's big-endian layout. One entry is written whatever the count says, so a test can
// make the count lie.
QByteArray mixRecord(int count, const QVariant& gain)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out << quint32(count) << qint32(0) << gain;
    return blob;
}

// Finds the window among the application's top-level widgets, since the manager opens it and
// returns no pointer to the test. Gives null while none is open.
DisCallWindow* openCallWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<DisCallWindow*>(w))
            return window;
    }
    return nullptr;
}

// Everything logged so far is in the file: the log is written on its own thread.
bool flushLog()
{
    static int n = 0;
    // The running number makes each marker new, so a line from an earlier flush cannot end the
    // wait too soon.
    const QString marker = QStringLiteral("call window test marker %1").arg(++n);
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info, marker);
    // Once the marker can be read back, the entries logged before it are taken to be written too.
    // The result is false if the wait runs out.
    return moxWaitUntil([&] { return !logLinesWith(marker).isEmpty(); });
}

// A user without a lane looks up as 0, which is also the id of the first lane. Make sure the user
// has a lane before trusting the label.
QString laneLabel(DisCallView* view, FlakeId user)
{
    return view->d->mixView->laneLabelText(view->d->userLanes.value(user));
}

}

// Most tests work on a view over an unconnected line: they write to the store, announce the change
// by hand and look at the view's private state. The join test instead runs the whole path from the
// gateway to the output device. init() and cleanup() rebuild everything around each test.
class TestCallWindow : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    QScopedPointer<MoxSavedData> saved;
    QScopedPointer<FakeAudioBackend> audio;
    QScopedPointer<DisVoiceLine> line;
    QScopedPointer<DisCallView> view;

    // The test's own connection to the database that holds the gains. It lets tests plant and read
    // rows without going through the view.
    sqlite3* testDb = nullptr;

    sqlite3* mixDb() { return testDb; }

    // Writes the version and the bytes as given, so broken records can be planted too. An existing
    // row for the user is replaced.
    void storeGain(FlakeId user, int version, const QByteArray& blob)
    {
        MoxStmt q(mixDb(), "replace into discord_call_user_mix (user_id, version, value) values (?, ?, ?)");
        q.bind(1, user);
        q.bind(2, version);
        q.bind(3, blob);
        q.step();
    }

    // The result is the row's version, not a number of rows: 0 means there is no row, and 1 means
    // one stored as version 1. The blob is left untouched when nothing is found.
    int mixRows(FlakeId user, QByteArray* blob = nullptr)
    {
        MoxStmt q(mixDb(), "select version, value from discord_call_user_mix where user_id = ?");
        // Parameters are bound from 1, while the result columns below are read from 0.
        q.bind(1, user);
        if (!q.step())
            return 0;
        if (blob)
            *blob = q.colBlobByteArray(1);
        return q.colInt(0);
    }

    // A view on a line of Me in `channel`, not connected.
    DisCallView* openView(FlakeId channel = Lounge, FlakeId guild = Guild)
    {
        // The fixture keeps ownership of the line and the view gets a plain pointer, so a test can
        // destroy the line while the view stays open.
        line.reset(VoiceLineRig::newLine(Me, guild, channel));
        view.reset(new DisCallView(nullptr));
        view->setVoiceLine(line.data());
        return view.data();
    }

    // Writing to the store does not tell the view. Tests change the store first and then call
    // this, which announces the users in a single batch.
    void voiceStatesChanged(const QVector<FlakeId>& users)
    {
        DisChangeBuilder changes;
        for (FlakeId u : users)
            changes.add(DisChange::VoiceStateChanged, u);
        emit g_disClient->disChanges(changes);
    }

    // Moves a lane's gain slider as a drag would.
    void drag(FlakeId user, int position)
    {
        MoxCallMixLane* lane = view->d->mixView->lane(view->d->userLanes.value(user));
        // Emitting sliderMoved is what a drag does as far as the lane is concerned. Positions run
        // from 0 to 32767, which is -36 to +24 dB.
        emit lane->gainSlider()->slider()->sliderMoved(position);
    }

    // Copies the mixer's settings out of the output worker. Without an argument it uses the
    // fixture's view; the join test passes the view of the real window.
    QVector<PlaybackTrackMixSettings> mixerSettings(DisCallView* v = nullptr)
    {
        DisCallViewOutputWorker* w = DisCallEngineSeam::outputWorker(v ? v : view.data());
        QVector<PlaybackTrackMixSettings> out;
        // Lets pending events on this thread run first, so that changes still on their way to the
        // worker are handed over before it is asked.
        QCoreApplication::processEvents();
        // The copy is made inside the worker's context, and the caller gets its own vector. The
        // result is read right after the call, so runOn must not return before the function has
        // run.
        DisCallEngineSeam::runOn(w,
            [&] { out = QVector<PlaybackTrackMixSettings>(w->mixSettings.begin(), w->mixSettings.end()); });
        return out;
    }

private slots:
    void initTestCase()
    {
        // The log and the icons are global, so they are set up once for the whole run and not for
        // each test.
        MoxEvLog::init();
        MoxGuiIcons::initGlobalData();
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        env.reset(new DisTestEnv);
        // The environment must be running before the store fixture below asks the client for its
        // database path.
        QVERIFY(env->start());
        audio.reset(new FakeAudioBackend);
        // Index 0 is the input and 1 the output. The defaults have to be in place before a view
        // looks for its devices.
        audio->defaults[0] = FakeAudioBackend::device(QStringLiteral("Mic"), 0);
        audio->defaults[1] = FakeAudioBackend::device(QStringLiteral("Speakers"), 1);
        saved.reset(new MoxSavedData(nullptr));
        // The view and the test's own connection must use the same file, so that rows written by
        // one are seen by the other.
        DisCall::setMixSettingsDbPath(saved->dbFilePath());
        testDb = MoxSql::openDbNoMutex(saved->dbFilePath().toUtf8().constData());
        QVERIFY(testDb);
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Me, QStringLiteral("me"));
        store->addUser(Alice, QStringLiteral("alice"));
        store->addUser(Bob, QStringLiteral("bob"));
        store->addUser(Carol, QStringLiteral("carol"));
        store->addGuild(Guild, QStringLiteral("Guild"));
        store->addGuildVoiceChannel(Guild, Lounge, QStringLiteral("Lounge"));
        // Alice is both in the guild and the partner in the private channel, so one user serves
        // both kinds of call.
        store->addPrivateChannel(Dm, {Me, Alice});
    }

    void cleanup()
    {
        // The view goes first: its destruction can still write unsaved gains, which needs the path
        // and the database in place. It also refers to the line, which is destroyed after it.
        view.reset();
        line.reset();
        DisManagerHooks::setCallWindowOpener(nullptr);
        DisCall::setMixSettingsDbPath(QString());
        store.reset();
        // The test's connection is closed before the object that manages the file goes away.
        MoxSql::closeDb(testDb);
        testDb = nullptr;
        saved.reset();
        audio.reset();
        env.reset();
    }

    void joinPlaysParticipantsAtStoredGainsAndCloseLeaves()
    {
        // Stored before Bob joins, because the gain is read when his lane is made.
        storeGain(Bob, 1, mixRecord(1, QVariant(0.5f)));
        // The manager opens the window through this hook. cleanup() clears it again so that later
        // tests do not open windows.
        DisManagerHooks::setCallWindowOpener(DisCall::createCallWindow);
        DisTestAccount account(env.data());
        QVERIFY(account.signIn(Me));
        LoopbackVoice voice;
        QVERIFY(voice.listen());
        DisVoiceTestSeam::setLoopbackEndpointsAllowed(true);

        g_disManager->connectToVoiceChannel(Me, Lounge);
        // Op 4 is the gateway's voice state update: sent with a channel to join and, at the end of
        // this test, with a null channel to leave.
        QTRY_COMPARE(env->rig.gateway.framesWithOp(4).size(), 1);
        QCOMPARE(env->rig.gateway.framesWithOp(4)[0].d().value(QStringLiteral("channel_id")).toString(),
            QStringLiteral("500"));
        QVERIFY(moxWaitUntil([] { return openCallWindow() != nullptr; }));
        // The window deletes itself on close, so it is held in a guarded pointer that turns null
        // at that moment.
        QPointer<DisCallWindow> window = openCallWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Moxtrel Voice Chat"));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        DisCallView* v = window->callView();
        DisVoiceLine* l = v->voiceLine();
        QVERIFY(l);
        QStringList statuses;
        // Records the label's text at each state change. The view was connected to the line
        // earlier, so its handler has already updated the label when this one runs.
        connect(l, &DisVoiceLine::connectionStateChanged, this, [&] { statuses << v->d->statusLabel->text(); });

        // Connecting takes both dispatches: the own voice state brings the session id, the server
        // update the endpoint and the token.
        env->rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(voiceState(Me, Lounge)));
        env->rig.gateway.sendDispatch("VOICE_SERVER_UPDATE",
            json(QStringLiteral(R"({"guild_id":"900","endpoint":"%1","token":"vt"})").arg(voice.endpoint()).toUtf8()));
        QVERIFY(moxWaitUntil([&] { return l->connectionState() == DisVoiceLineState_Connected; }));
        QCOMPARE(statuses, (QStringList{"Opening WebSocket", "Routing…", "Connected"}));
        QCOMPARE(v->d->title->nameLabel->text(), QStringLiteral("Lounge"));
        QCOMPARE(v->d->myTrack->nameLabelText(), DisCache::userName(Me));
        QVERIFY(v->d->userLanes.isEmpty()); // the own user has none
        // The connection's own fillers first.
        DisVoiceTestSeam::fire(l, DisVoiceTestSeam::Timer::SilenceDelay);
        // Fires the filler timer by hand until it is no longer running, with ten rounds as a limit
        // so that a timer that does not stop cannot hang the test.
        for (int i = 0; i < 10 && DisVoiceTestSeam::fire(l, DisVoiceTestSeam::Timer::Silence); ++i) {}
        // The counts here are running totals: six packets and one op 12 message now, twelve and
        // two after the others have joined.
        QVERIFY(moxWaitUntil([&] { return voice.messagesWithOp(12).size() == 1 && voice.packets().size() == 6; }));

        env->rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(voiceState(Alice, Lounge)));
        env->rig.gateway.sendDispatch("VOICE_STATE_UPDATE", json(voiceState(Bob, Lounge)));
        QVERIFY(moxWaitUntil([&] { return v->d->userLanes.size() == 2; }));
        QCOMPARE(laneLabel(v, Alice), QStringLiteral("alice"));
        QCOMPARE(laneLabel(v, Bob), QStringLiteral("bob"));
        // The gain comes from the row planted at the start of the test, before anyone touches the
        // slider.
        QCOMPARE(v->d->mixView->laneGain(v->d->userLanes.value(Bob)), 0.5f);
        // New listeners: the fillers again.
        QVERIFY(moxWaitUntil([&] {
            // Each poll fires the timer again, until the second op 12 message has arrived.
            DisVoiceTestSeam::fire(l, DisVoiceTestSeam::Timer::Silence);
            return voice.messagesWithOp(12).size() == 2;
        }));
        for (int i = 0; i < 10 && DisVoiceTestSeam::fire(l, DisVoiceTestSeam::Timer::Silence); ++i) {}
        QVERIFY(moxWaitUntil([&] { return voice.packets().size() == 12; }));

        // Both speak, back to back.
        voice.sendSpeaking(Alice.value(), 1001);
        // These messages tie SSRC 1001 to Alice and 1002 to Bob. The mixer needs that link to
        // apply a user's gain to a stream.
        voice.sendSpeaking(Bob.value(), 1002);
        // Different tones, 440 Hz for Alice and 880 Hz for Bob, let the two voices be told apart
        // in the mixed output.
        const std::vector<QByteArray> a = OpusTone::packets(440, 25);
        const std::vector<QByteArray> b = OpusTone::packets(880, 25);
        // Sequence numbers go up by one and timestamps by 960, so the last of the 25 packets has
        // timestamp 23040. Together they make half a second of sound.
        for (int i = 0; i < 25; ++i) {
            voice.sendRtp(1001, quint16(i), quint32(i * Block), a[size_t(i)]);
            voice.sendRtp(1002, quint16(i), quint32(i * Block), b[size_t(i)]);
        }
        DisCallViewOutputWorker* out = DisCallEngineSeam::outputWorker(v);
        // The output is not read until all 50 packets are queued, which keeps network timing out
        // of the result. The count starts from zero on every poll, or repeated polls would add up.
        QVERIFY(moxWaitUntil([&] {
            unsigned long queued = 0;
            DisCallEngineSeam::runOn(out, [&] {
                // The decoding state is read under its lock, since other threads may be using it.
                QMutexLocker lock(&out->decodingLock);
                for (quint32 ssrc : {1001u, 1002u})
                    queued += DisVoiceDecode::trackPacketBufferCount(out->decoding,
                        DisVoiceDecode::trackForSsrc(out->decoding, ssrc));
            });
            return queued == 50;
        }));
        // Both streams must have mixer settings before playback is read, or Bob could be heard at
        // the wrong gain.
        QVERIFY(moxWaitUntil([&] { return mixerSettings(v).size() == 2; }));
        std::vector<float> heard;
        DisCallEngineSeam::runOn(out, [&] {
            std::vector<float> block(size_t(Block) * 2);
            for (int i = 0; i < 24; ++i) {
                // Reads one block as the audio device would: 1920 floats of 4 bytes, the same 7680
                // bytes as 960 stereo frames.
                QCOMPARE(out->device->readData(reinterpret_cast<char*>(block.data()), qint64(block.size()) * 4),
                    qint64(Block) * 8);
                // Keeps blocks 4 to 19, 16 blocks or 0.32 s, so that the start and the end of the
                // tones do not affect the measurement.
                if (i >= 4 && i < 20)
                    heard.insert(heard.end(), block.begin(), block.end());
            }
        });
        // Bob at half the amplitude: a quarter of Alice's power.
        const double ratio = power(heard, 880) / power(heard, 440);
        // Half the amplitude is a quarter of the power, so 0.25 is expected. The margin allows for
        // what lossy coding does to the tones.
        QVERIFY2(ratio > 0.2 && ratio < 0.3, qPrintable(QString::number(ratio)));
        // The buffer texts are refreshed by this timer; firing it by hand avoids waiting for it.
        fire(findTimer(v, "redrawTimer"));
        for (FlakeId user : {Alice, Bob}) {
            auto* extra = qobject_cast<DisCallLaneExtra*>(v->d->mixView->laneExtraWidget(v->d->userLanes.value(user)));
            QVERIFY(extra);
            // The buffered time depends on the moment, so the form of the text is checked and not
            // the number.
            QVERIFY2(QRegularExpression(QStringLiteral("^Buffer: \\d+ms$")).match(extra->label->text()).hasMatch(),
                qPrintable(extra->label->text()));
        }
        QVERIFY(v->d->inOutLabel->text().startsWith(QStringLiteral("In: ?  Out: 20ms")));

        window->close();
        // Deletion on close is deferred to the event loop, hence the retrying check.
        QTRY_VERIFY(!window); // deleted on close
        QVERIFY(MoxSettingsFile().hasGeometry(QStringLiteral("discord_voice_chat")));
        QTRY_COMPARE(env->rig.gateway.framesWithOp(4).size(), 2);
        QVERIFY(env->rig.gateway.framesWithOp(4)[1].d().value(QStringLiteral("channel_id")).isNull());
    }

    // Three moves within a second write one row when the timer fires.
    void gainMovesAreStoredOncePerSecond()
    {
        openView();
        store->setVoiceState(Alice, Lounge, Guild);
        voiceStatesChanged({Alice});
        QTimer* save = findTimer(view.data(), "mixSaveTimer");
        QCOMPARE(save->interval(), 1000);
        // Each move replaces the one before it. The last, 12000 of 32767, is about -14.0 dB, a
        // gain of roughly 0.199.
        drag(Alice, 10000);
        drag(Alice, 15000);
        drag(Alice, 12000);
        QVERIFY(save->isActive());
        // Nothing reaches the table before the timer fires, even though the lane already has the
        // new gain.
        QCOMPARE(mixRows(Alice), 0);
        fire(save);
        QByteArray blob;
        QCOMPARE(mixRows(Alice, &blob), 1);
        const float gain = view->d->mixView->laneGain(view->d->userLanes.value(Alice));
        QCOMPARE(blob, mixRecord(1, QVariant(gain)));
        // Pins the leading bytes independently of mixRecord: a count of 1 and the key 0, both
        // big-endian. A change here would make rows already stored unreadable.
        QVERIFY(blob.startsWith(QByteArray::fromHex("0000000100000000")));
    }

    // A participant speaking before their lane exists plays at the stored
    // gain as soon as the lane is made; a move right before closing is kept.
    void storedGainReachesTheMixerAtOnce()
    {
        storeGain(Alice, 1, mixRecord(1, QVariant(0.25f)));
        openView();
        // Reports Alice as speaking through the view's sink while she has no lane, so a mixer
        // entry is created without a gain from the database.
        view->d->sink->speakingStateChanged(1001, Alice, true);
        QVERIFY(moxWaitUntil([&] { return mixerSettings().size() == 1; }));
        QCOMPARE(mixerSettings()[0].gain, 1.0f);
        store->setVoiceState(Alice, Lounge, Guild);
        voiceStatesChanged({Alice});
        QCOMPARE(view->d->mixView->laneGain(view->d->userLanes.value(Alice)), 0.25f);
        // The entry for SSRC 1001 must be updated in place; a second entry for the same stream
        // would be an error.
        const QVector<PlaybackTrackMixSettings> settings = mixerSettings();
        QCOMPARE(settings.size(), 1);
        QCOMPARE(settings[0].ssrc, 1001u);
        QCOMPARE(settings[0].gain, 0.25f);

        // The right end of the slider is +24 dB, a gain of about 15.85. The view is destroyed
        // before the save timer fires, so the destructor has to write the pending move.
        drag(Alice, 32767);
        view.reset();
        QByteArray blob;
        QCOMPARE(mixRows(Alice, &blob), 1);
        // The blobs are compared byte for byte, so the expected gain is computed in float; a
        // double could differ in the last bit.
        QCOMPARE(blob, mixRecord(1, QVariant(std::pow(10.0f, 24.0f / 20))));
    }

    void unreadableRecordsGiveUnity_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<float>("gain");
        // The blob is a valid one, so the version alone must cause it to be refused.
        QTest::newRow("version 2") << 2 << mixRecord(1, QVariant(0.5f)) << 1.0f;
        // Twelve bytes hold the count, the key and the variant's type, and the value itself is cut
        // off.
        QTest::newRow("truncated") << 1 << mixRecord(1, QVariant(0.5f)).left(12) << 1.0f;
        // The count claims over two billion entries while one follows. Reading must stop at the
        // end of the data.
        QTest::newRow("count past the end") << 1 << mixRecord(0x7fffffff, QVariant(0.5f)) << 1.0f;
        // A well-formed record with no entries, so the gain is simply not in it.
        QTest::newRow("no gain key") << 1 << QByteArray::fromHex("00000000") << 1.0f;
        // A size has no conversion to float, so the default applies. The text below counts as
        // convertible and ends up as 0.
        QTest::newRow("not a float") << 1 << mixRecord(1, QVariant(QSize(1, 2))) << 1.0f;
        // A text claims a conversion and fails it.
        QTest::newRow("text") << 1 << mixRecord(1, QVariant(QStringLiteral("loud"))) << 0.0f;
    }
    void unreadableRecordsGiveUnity()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, blob);
        QFETCH(float, gain);
        storeGain(Bob, version, blob);
        openView();
        store->setVoiceState(Bob, Lounge, Guild);
        voiceStatesChanged({Bob});
        // Checks the lookup by itself and then the lane, so a failure shows whether the reading or
        // the handing on went wrong.
        QCOMPARE(getOtherUserGainMixSetting(view.data(), Bob), gain);
        MoxCallMixLane* lane = view->d->mixView->lane(view->d->userLanes.value(Bob));
        QCOMPARE(lane->gain(), gain);
        if (gain == 1.0f)
            QCOMPARE(lane->gainSlider()->slider()->value(), 19660); // untouched
    }

    // Leaving deletes only that lane; coming back gives a new one whose gain
    // is read again; the own user never has one; the marks follow the store.
    void participantsFollowTheVoiceStates()
    {
        openView();
        // The four flags end up as bits in the icon marks. The first (Alice) or the third (Me)
        // gives 2 and the fourth (Bob) gives 1. Carol has the second and the third, which gives 1
        // + 2 = 3.
        store->setVoiceState(Me, Lounge, Guild, false, false, true, false);
        store->setVoiceState(Alice, Lounge, Guild, true, false, false, false);
        store->setVoiceState(Bob, Lounge, Guild, false, false, false, true);
        store->setVoiceState(Carol, Lounge, Guild, false, true, true, false);
        // The own user is announced along with the others, so the missing lane is the view's
        // decision and not due to a missing notice.
        voiceStatesChanged({Me, Alice, Bob, Carol});
        DisCallViewPriv* d = view->d;
        QCOMPARE(d->userLanes.size(), 3);
        QVERIFY(!d->userLanes.contains(Me));
        QCOMPARE(d->myTrack->iconFlags(), MoxCallMix::IconFlags(2));
        QCOMPARE(d->mixView->laneIconFlags(d->userLanes.value(Alice)), MoxCallMix::IconFlags(2));
        QCOMPARE(d->mixView->laneIconFlags(d->userLanes.value(Bob)), MoxCallMix::IconFlags(1));
        QCOMPARE(d->mixView->laneIconFlags(d->userLanes.value(Carol)), MoxCallMix::IconFlags(3));
        // This gain is not in the database. If Carol's lane were rebuilt when Bob leaves, the
        // value would be lost and the check below would fail.
        d->mixView->setLaneGain(d->userLanes.value(Carol), 2.0f);
        const quint32 aliceLane = d->userLanes.value(Alice);
        const quint32 carolLane = d->userLanes.value(Carol);

        store->removeVoiceState(Bob);
        voiceStatesChanged({Bob});
        QCOMPARE(d->userLanes.size(), 2);
        QCOMPARE(d->userLanes.value(Alice), aliceLane);
        QCOMPARE(d->userLanes.value(Carol), carolLane);
        QCOMPARE(d->mixView->laneGain(carolLane), 2.0f);

        // Written while Bob is away: his return must read the database again and not reuse an
        // earlier result.
        storeGain(Bob, 1, mixRecord(1, QVariant(0.5f)));
        store->setVoiceState(Bob, Lounge, Guild);
        voiceStatesChanged({Bob});
        // Ids 0 to 2 went to the first three lanes and are not reused, so the new lane is 3.
        QCOMPARE(d->userLanes.value(Bob), 3u);
        QCOMPARE(d->mixView->laneGain(3), 0.5f);
        QCOMPARE(d->mixView->laneIconFlags(3), MoxCallMix::IconFlags(0));
        // Renamed in the store: the label follows.
        store->addUser(Bob, QStringLiteral("robert"));
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::UserChanged, Bob).overflow());
        QCOMPARE(laneLabel(view.data(), Bob), QStringLiteral("robert"));
    }

    // Pictures that arrive later replace the own, a lane's and the title's,
    // at their sizes only.
    void picturesArrive()
    {
        openView();
        store->setVoiceState(Alice, Lounge, Guild);
        voiceStatesChanged({Alice});
        QCOMPARE(view->titleWidget(), static_cast<QWidget*>(view->d->title.data()));
        QPixmap red(20, 20);
        red.fill(Qt::red);
        const SharedImage image = SharedImage::createPlain(red, QSize(20, 20));
        const quint32 lane = view->d->userLanes.value(Alice);
        // The cache key changes when a pixmap is replaced, so an equal key later proves that the
        // picture was left alone.
        const qint64 before = view->d->mixView->laneImage(lane).cacheKey();
        // The announced size decides, not the image itself: the same 20-pixel image is ignored
        // when announced as 32.
        emit g_disAvatarImages->avatarPresented(Alice, 32, image);
        QCOMPARE(view->d->mixView->laneImage(lane).cacheKey(), before);
        emit g_disAvatarImages->avatarPresented(Alice, 20, image);
        QCOMPARE(view->d->mixView->laneImage(lane).toImage().pixelColor(5, 5), QColor(Qt::red));
        emit g_disAvatarImages->avatarPresented(Me, 20, image);
        QCOMPARE(view->d->myTrack->image().toImage().pixelColor(5, 5), QColor(Qt::red));
        const qint64 icon = view->d->title->iconLabel->pixmap(Qt::ReturnByValue).cacheKey();
        // First another guild at the right size, then the right guild at another size. Neither may
        // replace the icon.
        emit g_disAvatarImages->guildIconPresented(FlakeId(901), 20, image);
        emit g_disAvatarImages->guildIconPresented(Guild, 32, image);
        QCOMPARE(view->d->title->iconLabel->pixmap(Qt::ReturnByValue).cacheKey(), icon);
        emit g_disAvatarImages->guildIconPresented(Guild, 20, image);
        QCOMPARE(view->d->title->iconLabel->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(Qt::red));
    }

    void privateCallUsesThePrivateMenus()
    {
        // A null guild id marks a private channel, so the title falls back to a fixed text and has
        // no icon.
        openView(Dm, FlakeId());
        QCOMPARE(view->d->title->nameLabel->text(), QStringLiteral("Private Call"));
        QVERIFY(view->d->title->iconLabel->pixmap(Qt::ReturnByValue).isNull());
        store->setVoiceState(Alice, Dm, FlakeId());
        voiceStatesChanged({Alice});
        MoxCallMixLane* lane = view->d->mixView->lane(view->d->userLanes.value(Alice));
        QVERIFY(lane);
        emit lane->customContextMenuRequested(QPoint(2, 2));
        // The menu is found as a child of the lane, and it must open without blocking, or the line
        // above would not return.
        QMenu* menu = lane->findChild<QMenu*>();
        QVERIFY(menu);
        // The expected menu is built directly for the same user and channel. Comparing the texts
        // in order also catches missing or added entries.
        QScopedPointer<QMenu> expected(DisContextMenus::createPrivChanUserContextMenu(nullptr, Me, Dm, Alice));
        QStringList shown, wanted;
        for (QAction* a : menu->actions())
            shown << a->text();
        for (QAction* a : expected->actions())
            wanted << a->text();
        QCOMPARE(shown, wanted);
        menu->close();
    }

    void lineDestroyedUnderAnOpenView()
    {
        openView();
        store->setVoiceState(Alice, Lounge, Guild);
        voiceStatesChanged({Alice});
        QCOMPARE(view->d->title->nameLabel->text(), QStringLiteral("Lounge"));
        QCOMPARE(view->d->statusLabel->text(), QStringLiteral("Waiting for server"));
        // Destroys the line while the view still points to it. The view has to drop its pointer
        // and reset the status and the title.
        line.reset();
        QVERIFY(!view->voiceLine());
        QCOMPARE(view->d->statusLabel->text(), QStringLiteral("No call active"));
        QVERIFY(view->d->title->nameLabel->text().isEmpty());
        // The lane stays although the call is gone; losing the line does not clear the
        // participants.
        QCOMPARE(view->d->userLanes.size(), 1);
        QVERIFY(view->d->mixView->lane(0));
        // A redraw without a line must get by with the null pointer.
        fire(findTimer(view.data(), "redrawTimer"));
    }

    void unopenableMixDatabase_data()
    {
        QTest::addColumn<bool>("setPath");
        QTest::newRow("no path") << false;
        QTest::newRow("unopenable file") << true;
    }
    void unopenableMixDatabase()
    {
        QFETCH(bool, setPath);
        // A readable gain exists, written through the test's own connection. The unity gain found
        // later therefore comes from the view having no database.
        storeGain(Alice, 1, mixRecord(1, QVariant(0.5f)));
        // SQLite can create a missing file but not a missing directory, so this path fails to
        // open. An empty path is the other case.
        DisCall::setMixSettingsDbPath(
            setPath ? env->dataDir() + QStringLiteral("/missing/dir/user_data.moxdb") : QString());
        const QString entry = QStringLiteral("Failed to open mix settings database file");
        QVERIFY(flushLog());
        // The log is shared by the whole run, so entries are counted against this baseline.
        // Flushing first makes sure that earlier ones are in it.
        const int before = logLinesWith(entry).size();
        openView();
        QVERIFY(flushLog());
        QCOMPARE(logLinesWith(entry).size(), before + 1);
        store->setVoiceState(Alice, Lounge, Guild);
        voiceStatesChanged({Alice});
        QCOMPARE(view->d->mixView->laneGain(view->d->userLanes.value(Alice)), 1.0f);
        // The move still changes the lane and is marked as unsaved, even though there is nowhere
        // to write it.
        drag(Alice, 100);
        fire(findTimer(view.data(), "mixSaveTimer"));
        QCOMPARE(view->d->dirtyMix.size(), 1); // kept, nothing written
        view.reset();
        QVERIFY(flushLog());
        // Neither the failed save nor the destruction of the view logs the error again, so one
        // entry covers the whole life of the view.
        QCOMPARE(logLinesWith(entry).size(), before + 1);
    }
};

MOX_TEST_MAIN(TestCallWindow)

} // namespace
} // namespace tst_call_window

#include "tst_call_window.moc"
