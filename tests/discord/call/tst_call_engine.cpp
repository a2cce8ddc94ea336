// The call's audio engine without a sound card: the output device read as the
// stream would, mixing decoded speakers at their gains; the input device
// written as the stream would, gating and encoding into a line connected to
// the fake voice server; device choice through the fake audio backend.
#include "support/AppTestMain.h"
#include "support/FakeAudioBackend.h"
#include "support/LoopbackVoice.h"
#include "support/ModalDriver.h"
#include "support/OpusTone.h"
#include "support/TimerFire.h"
#include "support/Tone.h"
#include "support/WaitUntil.h"
#include "voice/VoiceLineRig.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxInvoke.h"
#include "discord/call/DisCallEngineSeam.h"
#include "discord/call/MoxCallMix.h"
#include "voice/DisVoiceEncode.h"
#include "voice/MoxAudioTestSeam.h"

#include <QtTest/qtest_gui.h>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "support/TestMain.h"
#include <cmath>
#include <vector>

namespace tst_call_engine {
namespace {

using namespace DisCallViewImpl;
using DisCallEngineSeam::floatFormat;

namespace {

// Frames in 20 ms at the engine's 48 kHz. The tests use it both as the size of a device block and
// as the timestamp step of one Opus packet, so one block read or written matches one packet.
constexpr int Block = 960;
const FlakeId Me(31);
// The length is given so that the array holds exactly these three bytes. The packets that end a
// stretch of speech are compared with them.
const QByteArray Silence("\xF8\xFF\xFE", 3);

// Packet number i gets consistent sequence, timestamp and arrival values: packet 3 has sequence 3,
// timestamp 2880 and time 1060, so packets inserted in order look like an even 20 ms stream. The
// datagram only points into payload, which has to outlive the call.
void insert(DisVoiceDecode::DecodingContext* ctx, quint32 ssrc, const QByteArray& payload, int i)
{
    const DisVoice::VoiceDatagram d{payload.constData(), quint64(payload.size()), quint32(i * Block), ssrc, quint16(i),
        0x80};
    DisVoiceDecode::insertPacket(ctx, &d, 1000 + i * 20);
}

// Calls readData directly on the calling thread, in place of an audio stream. The size is in
// bytes, four per sample, and `got` receives the returned count. When the device delivers less
// than asked, the tail of the result keeps its initial zeros.
std::vector<float> read(DisCallViewOutputWorker& w, int frames, int channels = 2, qint64* got = nullptr)
{
    std::vector<float> out(size_t(frames) * size_t(channels));
    const qint64 n = w.device->readData(reinterpret_cast<char*>(out.data()), qint64(out.size()) * 4);
    if (got)
        *got = n;
    return out;
}

// Runs writeData on the worker's own thread, as a stream would. The lambda captures n and samples
// by reference, so this relies on runOn returning only after the lambda has run. A worker built on
// the test's own thread can be passed too.
qint64 write(DisCallViewInputWorker* w, const std::vector<float>& samples)
{
    qint64 n = 0;
    DisCallEngineSeam::runOn(w,
        [&] { n = w->device->writeData(reinterpret_cast<const char*>(samples.data()), qint64(samples.size()) * 4); });
    return n;
}

// The samples are interleaved left, right, so the result has 2 * frames values; write() then sends
// 8 bytes for each frame.
std::vector<float> constant(int frames, float left, float right)
{
    std::vector<float> s(size_t(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        s[size_t(f) * 2] = left;
        s[size_t(f) * 2 + 1] = right;
    }
    return s;
}

// Collects one entry for each op 5 message in the order received. A message without the field
// still adds an invalid variant, so the size of the result is also the number of speaking
// messages.
std::vector<QVariant> speakingMessages(const LoopbackVoice& voice)
{
    std::vector<QVariant> out;
    for (const LoopbackVoice::Message& m : voice.messagesWithOp(5))
        out.push_back(m.dObject().value(QStringLiteral("speaking")).toVariant());
    return out;
}

// A call view on the fake backend, its line connected to the fake voice server.
struct CallRig {
    // The backend and the server are declared before the line and the view that use them, so they
    // are built first and destroyed last.
    FakeAudioBackend audio;
    LoopbackVoice voice;
    QScopedPointer<DisVoiceLine> line;
    QScopedPointer<DisCallView> view;

    CallRig()
    {
        // Index 0 is input and index 1 is output throughout the fake backend.
        audio.defaults[0] = FakeAudioBackend::device(QStringLiteral("Mic"), 0);
        audio.defaults[1] = FakeAudioBackend::device(QStringLiteral("Speakers"), 1);
        audio.devices[0] = {audio.defaults[0], FakeAudioBackend::device(QStringLiteral("Headset"), 0),
            FakeAudioBackend::device(QStringLiteral("Broken Mic"), 0)};
        audio.devices[1] = {audio.defaults[1], FakeAudioBackend::device(QStringLiteral("Broken Speakers"), 1)};
        // These two stay in the device lists and can be chosen by name, but opening them fails.
        // That is how the tests reach the device error paths.
        audio.refused = {QStringLiteral("Broken Mic"), QStringLiteral("Broken Speakers")};
        *g_preferences = MoxPreferences();
    }
    ~CallRig()
    {
        // The view goes before the line it was given, and both go before the preferences are
        // reset, so a closing view still sees the settings of its test. The reset keeps those
        // settings from reaching the next test.
        view.reset();
        line.reset();
        *g_preferences = MoxPreferences();
    }
    // The workers live on their own threads. Touch their state through runOn, or read it after
    // sync() when nothing further is posted to them.
    DisCallViewInputWorker* input() const { return DisCallEngineSeam::inputWorker(view.data()); }
    DisCallViewOutputWorker* output() const { return DisCallEngineSeam::outputWorker(view.data()); }
    // Everything posted to the workers so far has run, and what they posted back.
    void sync()
    {
        // An empty job on each worker queues behind what was posted earlier, so its return means
        // that the earlier jobs are done. Events are processed last because the workers' answers
        // are only then in this thread's queue.
        DisCallEngineSeam::runOn(input(), [] {});
        DisCallEngineSeam::runOn(output(), [] {});
        QCoreApplication::processEvents();
    }
    // Preferences and the backend's devices must be set before this call, because the view reads
    // them and opens its streams while being built.
    bool openView()
    {
        view.reset(new DisCallView(nullptr));
        sync();
        return true;
    }
    // Builds the whole path from microphone to server and includes openView(), so a test calls one
    // or the other. It returns false when the server can't listen or the line doesn't connect in
    // time.
    bool connect()
    {
        if (!voice.listen())
            return false;
        line.reset(VoiceLineRig::newLine(Me, FlakeId(900), FlakeId(500)));
        VoiceLineRig::start(line.data(), voice, QStringLiteral("token"));
        if (!moxWaitUntil([&] { return line->connectionState() == DisVoiceLineState_Connected; }))
            return false;
        // The fillers after connecting, so that later packets are the engine's.
        DisVoiceTestSeam::fire(line.data(), DisVoiceTestSeam::Timer::SilenceDelay);
        // Fires the filler timer by hand until it has nothing left to do. The limit of 100 turns a
        // timer that keeps rearming into an ordinary test failure instead of a hang.
        for (int i = 0; i < 100 && DisVoiceTestSeam::fire(line.data(), DisVoiceTestSeam::Timer::Silence); ++i) {}
        openView();
        // The line is attached only when it is connected and its fillers are out, so what the
        // server receives from here on comes from the input worker.
        view->setVoiceLine(line.data());
        return true;
    }
    // Writes blocks of the engine's format and lets the view react.
    void speak(const std::vector<float>& samples)
    {
        // The write has finished on the input thread when write() returns. Processing events
        // afterwards delivers what it posted to the view, such as starting or stopping the
        // speaking timer.
        write(input(), samples);
        QCoreApplication::processEvents();
    }
    bool waitForSpeaking(size_t count)
    {
        // Waits for exactly this many messages. One message too many makes the wait fail, just as
        // one too few does.
        return moxWaitUntil([&] { return speakingMessages(voice).size() == count; });
    }
    QTimer* speakingOff() const { return findTimer(view.data(), "speakingOffTimer"); }
};

// Payload buffers the output's decoder holds: queued and pooled.
unsigned long heldPayloadBuffers(DisCallViewOutputWorker* w, unsigned long* queued = nullptr)
{
    // Free buffers in the pool count as well as queued ones, since they still occupy memory.
    // Counting happens on the output thread and under decodingLock, so that neither the tracks nor
    // the pool change halfway.
    unsigned long q = 0;
    unsigned long pooled = 0;
    DisCallEngineSeam::runOn(w, [&] {
        QMutexLocker lock(&w->decodingLock);
        for (DisVoiceDecode::DecodingTrack* t : qAsConst(w->decoding->tracks))
            q += DisVoiceDecode::trackPacketBufferCount(w->decoding, t);
        pooled = (unsigned long)w->decoding->dataPool.free.size();
    });
    if (queued)
        *queued = q;
    return q + pooled;
}

// Sends `packet` from the input thread, as the encoder does, until stopped.
class InputSender {
public:
    // The posted job is the sending loop itself, so it occupies the input thread until the
    // destructor sets m_stop. Until then a runOn on that worker would wait forever. The packet is
    // captured by value and needs no owner outside.
    InputSender(DisCallViewInputWorker* input, const QByteArray& packet) : m_input(input)
    {
        Utils::invokeOnThread(input, [this, input, packet] {
            while (!m_stop.loadAcquire()) {
                sendVoiceData(input, packet.constData(), (unsigned long)packet.size(), 0);
                // Counted after the call returns, so sends() is the number of completed sends and
                // one more may be in progress.
                m_sends.fetchAndAddOrdered(1);
            }
        });
    }
    ~InputSender()
    {
        // The stop flag must be set first: the empty job can only run once the loop has left the
        // thread, and waiting for it before stopping would deadlock. After the wait, the lambda no
        // longer uses this object.
        m_stop.storeRelease(1);
        DisCallEngineSeam::runOn(m_input, [] {});
    }
    int sends() const { return m_sends.loadAcquire(); }

private:
    DisCallViewInputWorker* m_input;
    QAtomicInt m_stop;
    QAtomicInt m_sends;
};

}

// Each test builds its own worker or CallRig, so no engine state passes between tests. Tests of
// pure signal processing use a lone worker without a view or a line; those about threads, timers,
// devices or sending use the full rig.
class TestCallEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Resampling goes through the real module; devices come from the fake.
        MoxAudio::setModuleDirForTests(QStringLiteral(MOX_AUDIO_MODULE_DIR));
    }

    // Three speakers, two with a setting: the output is exactly the sum of
    // their own decodes at their gains, and the meters see them.
    void mixesSpeakersAtTheirGains()
    {
        DisCallViewOutputWorker w(nullptr);
        // A second decoder gets the same packets and the same sequence of requests as the
        // worker's. Decoding depends on what was decoded before, so the two stay comparable only
        // while they are driven in step.
        DisVoiceDecode::DecodingContext* ref = DisVoiceDecode::createDecodingContext();
        const std::vector<QByteArray> tones[3] = {OpusTone::packets(440, 25), OpusTone::packets(880, 25),
            OpusTone::packets(1320, 25)};
        for (int i = 0; i < 25; ++i) {
            for (quint32 s = 0; s < 3; ++s) {
                insert(w.decoding, s + 1, tones[s][size_t(i)], i);
                insert(ref, s + 1, tones[s][size_t(i)], i);
            }
        }
        // The gains below repeat these settings, indexed by SSRC, with index 0 unused. A speaker
        // without an entry is expected at gain 1.
        w.mixSettings = {{1, 0.5f}, {2, 1.0f}};
        const float gains[4] = {0, 0.5f, 1.0f, 1.0f}; // SSRC 3 has no setting
        w.device->setOutputFormatAndBufferFrames(floatFormat(48000, 2), 0);
        bool heard = false;
        for (int b = 0; b < 20; ++b) {
            const std::vector<float> out = read(w, Block);
            // The reference is told the same buffer length, 960 / 48000 = 0.02 s, before it is
            // asked for tracks, so that both decoders work under the same conditions.
            DisVoiceDecode::setDeviceBufferSeconds(ref, double(Block) / 48000);
            DisVoiceDecode::TrackWithAudio list[8];
            const unsigned long n = DisVoiceDecode::getTracksWithAudio(ref, list, 8);
            QCOMPARE(n, 3ul);
            std::vector<float> expected(size_t(Block) * 2, 0.0f);
            std::vector<float> track(size_t(Block) * 2);
            for (unsigned long t = 0; t < n; ++t) {
                DisVoiceDecode::decodeTrackAudio(ref, list[t].track, reinterpret_cast<char*>(track.data()), Block);
                // The comparison is exact, so the terms are added in the order of the track list.
                // Float addition in another order could differ in the last bit.
                for (size_t i = 0; i < expected.size(); ++i)
                    expected[i] += track[i] * gains[list[t].ssrc];
            }
            QVERIFY2(out == expected, qPrintable(QStringLiteral("block %1").arg(b)));
            // Guards against a vacuous pass, since two silent outputs would be equal too. 880 Hz
            // is the speaker at full gain.
            heard = heard || Tone::share(out.data(), Block, 880, 48000) > 0.2;
            // The serial grows by one for each block read, which lets a reader of the feedback
            // tell a new block from one already seen.
            QCOMPARE(w.feedback.serial, quint32(b + 1));
            QCOMPARE(w.feedback.tracks.size(), size_t(3));
            for (unsigned long t = 0; t < n; ++t) {
                QCOMPARE(w.feedback.tracks[t].ssrc, list[t].ssrc);
                QCOMPARE(w.feedback.tracks[t].vu.count, 2u); // 510 frames, then the rest
            }
        }
        QVERIFY(heard);
        // The duration is in microseconds: 960 frames at 48 kHz are 20000.
        QCOMPARE(w.outputBufferDuration.loadAcquire(), 20000);
        DisVoiceDecode::destroyDecodingContext(ref);
    }

    void mixesAtMost128Tracks()
    {
        DisCallViewOutputWorker w(nullptr);
        const std::vector<QByteArray> tone = OpusTone::packets(440, 1);
        for (quint32 s = 1; s <= 129; ++s)
            insert(w.decoding, s, tone[0], 0);
        // The full list is taken before the read, which consumes audio. The mix must then contain
        // its first 128 entries in the same order, leaving the 129th out.
        DisVoiceDecode::TrackWithAudio all[256];
        QCOMPARE(DisVoiceDecode::getTracksWithAudio(w.decoding, all, 256), 129ul);
        w.device->setOutputFormatAndBufferFrames(floatFormat(48000, 2), 0);
        read(w, Block);
        QCOMPARE(w.feedback.tracks.size(), size_t(128));
        for (int t = 0; t < 128; ++t)
            QCOMPARE(w.feedback.tracks[size_t(t)].ssrc, all[t].ssrc);
    }

    void noTrackIsSilence()
    {
        DisCallViewOutputWorker w(nullptr);
        w.device->setOutputFormatAndBufferFrames(floatFormat(48000, 2), 0);
        // The buffer starts at 1.0, so zeros afterwards show that the device wrote silence instead
        // of leaving the buffer untouched. The read also reports the full 7680 bytes, which keeps
        // a stream running when nobody speaks.
        std::vector<float> out(size_t(Block) * 2, 1.0f);
        QCOMPARE(w.device->readData(reinterpret_cast<char*>(out.data()), qint64(out.size()) * 4), qint64(Block) * 8);
        QVERIFY(out == std::vector<float>(out.size(), 0.0f));
        QVERIFY(w.feedback.tracks.empty());
        QCOMPARE(w.feedback.serial, 1u);
    }

    void longBlockKeeps15Snapshots()
    {
        DisCallViewOutputWorker w(nullptr);
        insert(w.decoding, 5, OpusTone::packets(440, 1)[0], 0);
        w.device->setOutputFormatAndBufferFrames(floatFormat(48000, 2), 0);
        // 8160 frames are 16 steps of 510 and would give 16 snapshots. The feedback holds 15, so
        // the count must stop there.
        read(w, 16 * 510);
        QCOMPARE(w.feedback.tracks.size(), size_t(1));
        QCOMPARE(w.feedback.tracks[0].vu.count, 15u);
    }

    // The meters replay a block's snapshots, one per 256 frames' time, then
    // hold the last.
    void meterValuesOverTime_data()
    {
        // Only the left value is given, because the right channel is built as twice the left in
        // both the input and the expectation.
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("ms");
        QTest::addColumn<float>("left");
        QTest::newRow("no snapshots") << 0 << 0.0 << 0.0f;
        QTest::newRow("at once") << 3 << 0.0 << 0.1f;
        // 256 frames at 48 kHz last 5.333 ms, so 2.667 ms lies halfway between the first two
        // peaks: (0.1 + 0.2) / 2 = 0.15. Likewise 10.667 ms is two steps and lands on the third
        // peak.
        QTest::newRow("half way to the second") << 3 << 2.66666665 << 0.15f;
        QTest::newRow("on the third") << 3 << 10.6666666 << 0.3f;
        QTest::newRow("held after the last") << 3 << 500.0 << 0.3f;
        // A negative time is held at the first snapshot, not extrapolated below it.
        QTest::newRow("a clock gone back") << 3 << -20.0 << 0.1f;
    }
    void meterValuesOverTime()
    {
        QFETCH(int, count);
        QFETCH(double, ms);
        QFETCH(float, left);
        VUFrames frames;
        frames.count = quint32(count);
        const float peaks[3] = {0.1f, 0.2f, 0.3f};
        for (int i = 0; i < count; ++i)
            frames.frames[i] = {peaks[i], peaks[i] * 2};
        const StereoPair v = vuValueAtTime(frames, ms);
        QVERIFY2(std::fabs(v.left - left) < 1e-4f, qPrintable(QString::number(double(v.left))));
        QVERIFY(std::fabs(v.right - 2 * left) < 2e-4f);
    }

    void unusableOutputFormats_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("sampleSize");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<qint64>("maxlen");
        // 3840 bytes fit the 4096-byte buffer of the test, so the format alone is what makes this
        // read fail.
        QTest::newRow("16-bit integer") << 2 << 16 << false << qint64(3840);
        QTest::newRow("no channels") << 0 << 32 << true << qint64(3840);
        QTest::newRow("nothing asked") << 2 << 32 << true << qint64(0);
    }
    void unusableOutputFormats()
    {
        QFETCH(int, channels);
        QFETCH(int, sampleSize);
        QFETCH(bool, isFloat);
        QFETCH(qint64, maxlen);
        DisCallViewOutputWorker w(nullptr);
        MoxAudioFormat f = floatFormat(48000, channels);
        f.sampleSize = sampleSize;
        f.isFloat = isFloat;
        w.device->setOutputFormatAndBufferFrames(f, 0);
        char buf[4096];
        // The result is -1, not 0 or a block of silence, and the unchanged serial shows that no
        // feedback was published for the failed read.
        QCOMPARE(w.device->readData(buf, maxlen), qint64(-1));
        QCOMPARE(w.feedback.serial, 0u);
    }

    void bufferFramesCapAReadAndSetTheDuration()
    {
        DisCallViewOutputWorker w(nullptr);
        // The second argument limits one read to 100 frames, or 800 bytes in stereo float,
        // although 960 were asked for. The duration follows the capped size: 100 / 48000 s is 2083
        // microseconds. Passing 0, as other tests do, sets no limit.
        w.device->setOutputFormatAndBufferFrames(floatFormat(48000, 2), 100);
        qint64 got = 0;
        read(w, Block, 2, &got);
        QCOMPARE(got, qint64(800));
        QCOMPARE(w.outputBufferDuration.loadAcquire(), 2083);
    }

    // A mono 44.1 kHz device hears the left channel, resampled, continuous
    // across reads of any length; a 6-channel one the pair, then zeros.
    void outputChannelsAndRates()
    {
        // The left channel carries 441 Hz and the right 882 Hz, so the two can be told apart in
        // the output. Fifty packets are one second of audio.
        const std::vector<QByteArray> packets = OpusTone::packets(441, 50, 882);
        {
            DisCallViewOutputWorker w(nullptr);
            for (int i = 0; i < 50; ++i)
                insert(w.decoding, 9, packets[size_t(i)], i);
            w.device->setOutputFormatAndBufferFrames(floatFormat(44100, 1), 0);
            QVERIFY(w.device->hasResampler());
            std::vector<float> mono;
            // 397 frames at 44.1 kHz need about 432.1 frames at 48 kHz, so read boundaries fall
            // between source samples and the resampler has to carry its position over. The 80
            // reads take 31760 frames, about 0.72 s, so the packets last.
            for (int r = 0; r < 80; ++r) {
                qint64 got = 0;
                const std::vector<float> out = read(w, 397, 1, &got);
                QCOMPARE(got, qint64(397 * 4));
                mono.insert(mono.end(), out.begin(), out.end());
            }
            // The middle: past the pre-roll, before the packets run out.
            std::vector<float> stereo;
            // Takes 0.4 s starting at 0.2 s. Each sample is doubled because Tone::share is given
            // interleaved pairs.
            for (size_t i = 8820; i < 8820 + 17640; ++i) {
                stereo.push_back(mono[i]);
                stereo.push_back(mono[i]);
            }
            QVERIFY(Tone::share(stereo.data(), 17640, 441, 44100) > 0.9);
            // The right channel's tone must be nearly absent: a mono device gets the left channel
            // alone, not an average of both.
            QVERIFY(Tone::share(stereo.data(), 17640, 882, 44100) < 0.01);
        }
        {
            DisCallViewOutputWorker w(nullptr);
            for (int i = 0; i < 50; ++i)
                insert(w.decoding, 9, packets[size_t(i)], i);
            w.device->setOutputFormatAndBufferFrames(floatFormat(48000, 6), 0);
            QVERIFY(!w.device->hasResampler());
            std::vector<float> all;
            for (int r = 0; r < 20; ++r) {
                const std::vector<float> out = read(w, Block, 6);
                all.insert(all.end(), out.begin(), out.end());
            }
            std::vector<float> pair;
            for (size_t f = 0; f < all.size() / 6; ++f) {
                pair.push_back(all[f * 6]);
                pair.push_back(all[f * 6 + 1]);
                for (size_t c = 2; c < 6; ++c)
                    QCOMPARE(all[f * 6 + c], 0.0f);
            }
            // Skips the first 10 blocks, 200 ms, to get past the pre-roll, then measures 5 blocks.
            QVERIFY(Tone::share(pair.data() + 10 * Block * 2, 5 * Block, 441, 48000) > 0.9);
            // Dropping the first sample shifts every right sample into the left position, so the
            // same measurement now finds the right channel's tone.
            std::vector<float> right(pair.begin() + 1, pair.end());
            QVERIFY(Tone::share(right.data() + 10 * Block * 2, 5 * Block, 882, 48000) > 0.9);
        }
    }

    // Detection: a sample at the threshold is loud, quiet needs both channels
    // strictly below it.
    void gateThreshold_data()
    {
        QTest::addColumn<float>("left");
        QTest::addColumn<float>("right");
        QTest::addColumn<bool>("loud");
        QTest::newRow("at the threshold") << 0.25f << 0.25f << true;
        // The negative value shows that the magnitude is compared, and the silent left channel
        // shows that one loud channel is enough. 0.25 is exact in binary, so equality is well
        // defined here.
        QTest::newRow("right at it") << 0.0f << -0.25f << true;
        QTest::newRow("just below") << 0.2499f << -0.2499f << false;
    }
    void gateThreshold()
    {
        QFETCH(float, left);
        QFETCH(float, right);
        QFETCH(bool, loud);
        DisCallViewInputWorker w(nullptr, nullptr);
        w.setInputFormat(floatFormat(48000, 2));
        w.gateThreshold = 0.25f;
        // Starting at 5 separates the two outcomes after a single frame: a loud frame resets the
        // count to 0, a quiet one raises it to 6.
        w.quietFrames = 5;
        write(&w, constant(1, left, right));
        QCOMPARE(w.quietFrames, loud ? 0u : 6u);
        // Open in both cases, because 6 quiet frames are far fewer than the 16000 the gate holds
        // before closing.
        QCOMPARE(w.lastGateOpen, true);
    }

    // The gate's gain at both ends of a block decides whether it is encoded.
    void closedGateEncodesNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("encoded");
        QTest::newRow("closed") << int(Closed) << false;
        QTest::newRow("open") << int(Open) << true;
    }
    void closedGateEncodesNothing()
    {
        QFETCH(int, mode);
        QFETCH(bool, encoded);
        DisCallViewInputWorker w(nullptr, nullptr);
        w.setInputFormat(floatFormat(48000, 2));
        setWorkerMicrophoneMode(&w, MicrophoneMode(mode));
        // 480 frames are half an Opus packet, so encoded input stays in the encoder, where `used`
        // shows it.
        write(&w, Tone::sine(1000, 48000, 0, 480));
        QCOMPARE(w.encoder->used != 0, encoded);
        // The gain starts at 0 and moves by 0.001 a frame, so 480 frames bring it to 0.48. A
        // closed gate stays at 0 at both ends of the block and the encoder is skipped.
        QCOMPARE(w.gateGain, encoded ? 0.48f : 0.0f);
        // The meters see the signal whatever the gate.
        QVERIFY(std::fabs(w.meterPeak.left - 0.5f) < 0.01f);
        QCOMPARE(w.meterFrames.count, 1u);
    }

    // A frame split across writes is completed by the next one.
    void partialFramesCarryOver()
    {
        DisCallViewInputWorker w(nullptr, nullptr);
        w.setInputFormat(floatFormat(48000, 2));
        const std::vector<float> two = constant(4, 0.5f, 0.5f);
        const char* bytes = reinterpret_cast<const char*>(two.data());
        // A stereo float frame is 8 bytes, so 7 bytes are accepted in full but complete no frame,
        // and the duration stays 0.
        QCOMPARE(w.device->writeData(bytes, 7), qint64(7));
        QCOMPARE(w.inputBlockDuration.loadAcquire(), 0);
        QCOMPARE(w.device->writeData(bytes + 7, 9), qint64(9));
        // The 7 kept bytes and the 9 new ones make 16, two whole frames. 2 / 48000 s is 41.7
        // microseconds, rounded to 42.
        QCOMPARE(w.inputBlockDuration.loadAcquire(), 42); // two frames
        QVERIFY(std::fabs(w.meterPeak.right - 0.5f) < 1e-6f);
        // An empty write is answered with -1, as an empty read is on the output side.
        QCOMPARE(w.device->writeData(bytes, 0), qint64(-1));
    }

    void inputChannelsAndRates()
    {
        {
            DisCallViewInputWorker w(nullptr, nullptr);
            w.setInputFormat(floatFormat(48000, 6));
            std::vector<float> six;
            for (int f = 0; f < 100; ++f)
                six.insert(six.end(), {0.3f, -0.6f, 0.9f, 0.9f, 0.9f, 0.9f});
            QCOMPARE(write(&w, six), qint64(six.size() * 4));
            QVERIFY(std::fabs(w.meterPeak.left - 0.3f) < 1e-6f);
            QVERIFY(std::fabs(w.meterPeak.right - 0.6f) < 1e-6f);
        }
        {
            DisCallViewInputWorker w(nullptr, nullptr);
            w.setInputFormat(floatFormat(44100, 1));
            QVERIFY(w.resampler);
            // An open gate, so that the block keeps the signal.
            setWorkerMicrophoneMode(&w, Open);
            // Set directly to skip the ramp, which would otherwise fade in the first 1000 frames
            // and distort the tone measured below.
            w.gateGain = 1.0f;
            std::vector<float> mono(4410);
            for (int i = 0; i < 4410; ++i)
                mono[size_t(i)] = float(0.5 * std::sin(2 * M_PI * 1000 * i / 44100));
            QCOMPARE(write(&w, mono), qint64(4410 * 4));
            QCOMPARE(w.inputBlockDuration.loadAcquire(), 100000);
            const float* block = w.block.data();
            // The 100 ms become about 4800 frames at 48 kHz. Measuring 2400 of them from frame
            // 1200 keeps clear of the resampler's edges at both ends.
            QVERIFY(Tone::share(block + 1200 * 2, 2400, 1000, 48000) > 0.9);
            // Mono input is copied to both channels, so the two samples of a frame are identical.
            QCOMPARE(block[3000 * 2], block[3000 * 2 + 1]);
        }
    }

    // Voice activity: a loud 20 ms, then silence. The gate holds 16000 quiet
    // frames, ramps to 0 over 1000; the server gets the Opus frames up to the
    // block where the gain reached 0, five silence frames, and speaking true
    // once, then false when the 300 ms timer fires.
    void speechIsGatedEncodedAndSent()
    {
        CallRig rig;
        QVERIFY(rig.connect());
        // The fillers sent while connecting are already in the server's list, so only packets
        // after this index are examined.
        const int before = rig.voice.packets().size();
        QCOMPARE(rig.speakingOff()->interval(), 300);
        rig.speak(Tone::sine(1000, 48000, 0, Block, 0.5));
        QVERIFY(rig.waitForSpeaking(1));
        QCOMPARE(speakingMessages(rig.voice)[0], QVariant(true));
        // The gate closes at frame 960 + 16001 and reaches 0 1000 frames on:
        // in block 18.
        for (int b = 1; b <= 18; ++b) {
            // The signal is quiet but not zero, so the gate has to close by its threshold and not
            // because the input is all zeros.
            rig.speak(constant(Block, 0.001f, 0.0f));
            QCOMPARE(rig.input()->gateGain == 0.0f, b == 18);
            // Frame 16961 lies in block 17, frames 16320 to 17279, so the timer starts there. The
            // gain reaches 0 at frame 17961, in block 18, frames 17280 to 18239. The timer thus
            // runs one block before sending ends.
            QCOMPARE(rig.speakingOff()->isActive(), b >= 17);
        }
        // These blocks begin and end at gain 0, so they must add no packets. The exact count of 24
        // below would show them.
        for (int b = 0; b < 3; ++b)
            rig.speak(constant(Block, 0, 0));
        QVERIFY(moxWaitUntil([&] { return rig.voice.packets().size() - before >= 24; }));
        const QVector<LoopbackVoice::Packet> sent = rig.voice.packets().mid(before);
        QCOMPARE(sent.size(), 24);
        for (int i = 0; i < 24; ++i) {
            QVERIFY(sent[i].opened);
            // Blocks 0 to 18 give 19 encoded packets, and the five at indexes 19 to 23 are
            // silence.
            QCOMPARE(sent[i].payload == Silence, i >= 19);
            // Timestamps advance by 960 with no gap between speech and the silence after it.
            QCOMPARE(sent[i].timestamp - sent[0].timestamp, quint32(i * Block));
        }
        QCOMPARE(speakingMessages(rig.voice).size(), size_t(1));
        // The timer is fired by hand, so the second message doesn't depend on waiting out the 300
        // ms.
        fire(rig.speakingOff());
        QVERIFY(rig.waitForSpeaking(2));
        QCOMPARE(speakingMessages(rig.voice)[1], QVariant(false));
    }

    // The gate closing and opening again within 300 ms sends nothing; muting
    // while speaking closes the gate at once and false follows the timer.
    void flappingAndMuting()
    {
        CallRig rig;
        QVERIFY(rig.connect());
        rig.speak(Tone::sine(1000, 48000, 0, Block, 0.5));
        QVERIFY(rig.waitForSpeaking(1));
        // 16320 quiet frames in one write pass the hold of 16000, so the gate closes and the timer
        // starts, but only about 320 frames of the ramp run and the gain is still well above 0.
        rig.speak(constant(17 * Block, 0, 0));
        QVERIFY(rig.speakingOff()->isActive());
        rig.speak(Tone::sine(1000, 48000, 0, Block, 0.5));
        QVERIFY(!rig.speakingOff()->isActive());

        // Muting changes the mode on the input thread, and that thread posts back to the view. The
        // sync() carries both steps before anything is checked.
        rig.view->d->muteButton->setChecked(true);
        rig.sync();
        QCOMPARE(rig.input()->micMode, Closed);
        QVERIFY(rig.speakingOff()->isActive());
        const float before = rig.input()->gateGain;
        rig.speak(Tone::sine(1000, 48000, 0, Block, 0.5));
        QVERIFY(rig.input()->gateGain < before); // ramping down though loud
        QCOMPARE(rig.view->d->myTrack->micActivityHint(), 1u);
        fire(rig.speakingOff());
        QVERIFY(rig.waitForSpeaking(2));
        // The complete history is compared, which shows that the gate's brief closing earlier
        // added neither a false nor a second true.
        QCOMPARE(speakingMessages(rig.voice), (std::vector<QVariant>{true, false}));
    }

    void hotkeys_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("muteBefore");
        QTest::addColumn<bool>("talk");
        QTest::addColumn<bool>("mute");
        // The ids select the actions: 1 follows the key down and up, 2 toggles on the press and
        // ignores the release, and 3 and 4 set and clear mute.
        QTest::newRow("push to talk pressed") << 1 << true << false << true << false;
        QTest::newRow("push to talk released") << 1 << false << false << false << false;
        QTest::newRow("toggle mute") << 2 << true << false << false << true;
        QTest::newRow("toggle mute back") << 2 << true << true << false << false;
        QTest::newRow("toggle mute release") << 2 << false << false << false << false;
        QTest::newRow("mute") << 3 << true << false << false << true;
        QTest::newRow("unmute") << 4 << true << true << false << false;
    }
    void hotkeys()
    {
        QFETCH(int, id);
        QFETCH(bool, pressed);
        QFETCH(bool, muteBefore);
        QFETCH(bool, talk);
        QFETCH(bool, mute);
        CallRig rig;
        rig.openView();
        DisCallViewPriv* d = rig.view->d;
        d->muteButton->setChecked(muteBefore);
        // The release row starts with the talk button down. Otherwise an unchecked button at the
        // end would say nothing about the release.
        if (id == 1 && !pressed)
            d->talkButton->setChecked(true);
        // The signal is emitted on the view's own hotkey object, so no system-wide key has to be
        // registered or pressed.
        emit d->hotkeys->pressedChanged(MoxHotkeyId::Type(id), pressed);
        QCOMPARE(d->talkButton->isChecked(), talk);
        QCOMPARE(d->muteButton->isChecked(), mute);
        QCOMPARE(d->muteButton->palette().color(QPalette::Button) == QColor(243, 137, 0), mute);
    }

    void pushToTalkMode()
    {
        CallRig rig;
        // Set before the view opens, because the starting mode is taken from the preferences.
        g_preferences->use_push_to_talk = true;
        rig.openView();
        DisCallViewPriv* d = rig.view->d;
        QCOMPARE(d->modeCombo->currentIndex(), 1);
        QCOMPARE(d->myTrack->micInputModeHint(), 1u);
        // isVisibleTo() answers whether the widget would show if the view did, so it works before
        // the window is on screen.
        QVERIFY(!d->myTrack->gateSlider()->isVisibleTo(rig.view.data()));
        QVERIFY(d->talkButton->isVisibleTo(rig.view.data()));
        QCOMPARE(rig.input()->micMode, Closed);
        QTest::keyClick(rig.view.data(), Qt::Key_T, Qt::AltModifier);
        rig.view->show();
        // Shortcuts are handled by a window that is on screen, so the click that is checked comes
        // after the exposure.
        QVERIFY(QTest::qWaitForWindowExposed(rig.view.data()));
        QTest::keyClick(rig.view.data(), Qt::Key_T, Qt::AltModifier);
        QVERIFY(d->talkButton->isChecked());
        // The button changes on this thread, but the microphone mode is applied on the input
        // thread, so it can be read only after a sync.
        rig.sync();
        QCOMPARE(rig.input()->micMode, Open);
        QCOMPARE(d->myTrack->micActivityHint(), 0u);
        QTest::keyClick(rig.view.data(), Qt::Key_U, Qt::AltModifier);
        QVERIFY(!d->talkButton->isChecked());
        QVERIFY(findTimer(rig.view.data(), "prefsTimer")->isActive());
    }

    // The own sliders reach the preferences (saved by the 500 ms timer) and
    // the input thread; the preferences reach both at the start.
    void ownSlidersReachPreferencesAndInput()
    {
        CallRig rig;
        g_preferences->input_gain = 2.0f;
        g_preferences->input_mix_mono = true;
        rig.openView();
        DisCallViewPriv* d = rig.view->d;
        QCOMPARE(d->myTrack->inputGain(), 2.0f);
        QCOMPARE(rig.input()->inputGain, 2.0f);
        QVERIFY(rig.input()->mixMono);
        QTimer* prefs = findTimer(rig.view.data(), "prefsTimer");
        QCOMPARE(prefs->interval(), 500);
        // Loading the preferences into the controls must not count as a change, or opening a call
        // would already schedule a save.
        QVERIFY(!prefs->isActive());
        // Emits the signal a drag would send. Position 0 is the lower end: -36 dB for the gain, a
        // factor of about 0.016, and -54 dB for the gate, about 0.002.
        emit d->myTrack->gainSlider()->slider()->sliderMoved(0);
        emit d->myTrack->gateSlider()->slider()->sliderMoved(0);
        rig.sync();
        const float quietest = std::pow(10.0f, -36.0f / 20);
        QCOMPARE(g_preferences->input_gain, quietest);
        QCOMPARE(rig.input()->inputGain, quietest);
        const float lowestGate = std::pow(10.0f, -54.0f / 20);
        QCOMPARE(g_preferences->input_gate_threshold, lowestGate);
        QCOMPARE(rig.input()->gateThreshold, lowestGate);
        QVERIFY(prefs->isActive());
    }

    // Ten minutes of one speaker while nothing plays: without a running
    // output stream the decoder is not fed at all; with a stream that runs but
    // never reads, the speaker's queue stays a few seconds long. Checked every
    // simulated second.
    void unplayedVoiceStaysBounded_data()
    {
        QTest::addColumn<QString>("device"); // empty: the system has none
        // The value -1 matches no second of the loop, so those rows leave the stream alone.
        QTest::addColumn<int>("stopAt");     // second at which the stream stops; -1 never
        QTest::addColumn<bool>("fed");
        QTest::newRow("no device") << "" << -1 << false;
        QTest::newRow("refused device") << "Broken Speakers" << -1 << false;
        QTest::newRow("stream fails to start") << "Dead Speakers" << -1 << false;
        QTest::newRow("stream stops") << "Speakers" << 60 << false;
        QTest::newRow("stream never reads") << "Speakers" << -1 << true;
    }
    void unplayedVoiceStaysBounded()
    {
        QFETCH(QString, device);
        QFETCH(int, stopAt);
        QFETCH(bool, fed);
        CallRig rig;
        // This device can be opened but fails when its stream starts, unlike the refused ones,
        // which fail at opening.
        rig.audio.devices[1].append(FakeAudioBackend::device(QStringLiteral("Dead Speakers"), 1));
        rig.audio.failing = {QStringLiteral("Dead Speakers")};
        if (device.isEmpty())
            rig.audio.defaults[1] = MoxAudioDevice();
        else
            g_preferences->outout_device = device;
        // Packets and the idle check must see the same clock, so it is faked before the view
        // exists. Ten minutes then pass without real waiting.
        MoxClockTest::setFakeNow(1000000);
        struct ClockReset {
            // A destructor does the reset because a failing check returns from the test early, and
            // a faked clock would otherwise carry over into later tests.
            ~ClockReset() { MoxClockTest::reset(); }
        } clockReset;
        rig.openView();
        DisCallViewOutputWorker* out = rig.output();
        QTimer* idle = findTimer(out, "voiceIdleTimer");
        QCOMPARE(idle->interval(), 1000);
        const QByteArray payload = OpusTone::packets(440, 1)[0];
        // A few seconds of 20 ms packets, in 64 KiB buffers.
        constexpr unsigned long Bound = 256;
        // 600 seconds of 50 packets make 30000, so the 16-bit sequence doesn't wrap.
        quint16 sequence = 0;
        for (int second = 0; second < 600; ++second) {
            if (second == stopAt)
                rig.audio.stopStreams(1);
            DisVoice::VoiceDatagram batch[50];
            for (DisVoice::VoiceDatagram& d : batch) {
                d = {payload.constData(), quint64(payload.size()), quint32(sequence) * Block, 77, sequence, 0x80};
                ++sequence;
            }
            rig.view->d->sink->receiveVoiceData(batch, 50);
            MoxClockTest::advance(1000);
            // The timer belongs to the output worker and is fired on its thread. Because runOn
            // waits, the buffers are counted after that second's idle check.
            DisCallEngineSeam::runOn(out, [idle] { fire(idle); });
            const unsigned long held = heldPayloadBuffers(out);
            QVERIFY2(held <= Bound, qPrintable(QStringLiteral("%1 buffers after %2 s").arg(held).arg(second + 1)));
        }
        unsigned long queued = 0;
        heldPayloadBuffers(out, &queued);
        // Only queued buffers are compared, since the pool may keep free ones after a queue is
        // dropped. In the row that stops at 60 s the speaker was fed at first, so this also shows
        // that what was queued then is gone.
        QCOMPARE(queued != 0, fed);
    }

    // The voice websocket closing while the input thread sends: nothing is
    // posted to the worker the line drops. Large packets keep the sender long
    // between finding the worker and posting to it, so that a worker freed in
    // between would be touched.
    void socketClosesWhileTheInputSends()
    {
        CallRig rig;
        QVERIFY(rig.voice.listen());
        // Opens the view without connect(), because each round supplies a new line to the same
        // view and input thread.
        rig.openView();
        const QByteArray packet(8 << 20, '\x5a');
        for (int round = 0; round < 10; ++round) {
            QScopedPointer<DisVoiceLine> line(VoiceLineRig::newLine(Me, FlakeId(900), FlakeId(500)));
            VoiceLineRig::start(line.data(), rig.voice, QStringLiteral("token"));
            QVERIFY(moxWaitUntil([&] { return line->connectionState() == DisVoiceLineState_Connected; }));
            rig.view->setVoiceLine(line.data());
            // Declared after the line, so at the end of a round the sender stops and leaves the
            // input thread before the line is destroyed, including when a check fails.
            InputSender sender(rig.input(), packet);
            // Waits for one completed send, so that the close happens while the loop is really
            // running.
            QVERIFY(moxWaitUntil([&] { return sender.sends() > 0; }));
            rig.voice.closeClient(1000);
            QVERIFY(moxWaitUntil([&] { return line->connectionState() == DisVoiceLineState_Disconnected; }));
            const int sent = sender.sends();
            // The send in progress when `sent` was read may have begun before the disconnect. Two
            // more completed sends mean that the second one began afterwards and ran entirely
            // without a connection.
            QVERIFY(moxWaitUntil([&] { return sender.sends() > sent + 1; }));
            // The server must have seen this client leave before the next round connects.
            QVERIFY(moxWaitUntil([&] { return !rig.voice.clientConnected(); }));
        }
    }

    void nullDeviceOpensNothing()
    {
        FakeAudioBackend audio;
        DisCallViewOutputWorker out(nullptr);
        // The start methods return true when no stream was opened, and false on success.
        QVERIFY(out.startAudioOutput(MoxAudioDevice(), false));
        QVERIFY(!out.output);
        DisCallViewInputWorker in(nullptr, nullptr);
        QVERIFY(in.startAudioInput(MoxAudioDevice()));
        QVERIFY(!in.input);
        QVERIFY(audio.streams().isEmpty());
        // A refused device likewise.
        QVERIFY(out.startAudioOutput(FakeAudioBackend::device(QStringLiteral("x"), 1), false) == false);
        audio.refused = {QStringLiteral("x")};
        QVERIFY(out.startAudioOutput(FakeAudioBackend::device(QStringLiteral("x"), 1), false));
        QCOMPARE(audio.openStreams(1), 0);
    }

    void streamsStartAtTheirFormat()
    {
        CallRig rig;
        // 3840 bytes are 480 frames of stereo float, used at the end as the limit of one read.
        rig.audio.bufferBytes = 3840;
        g_preferences->outout_device = QStringLiteral("Speakers");
        rig.openView();
        const QVector<FakeAudioBackend::Stream> streams = rig.audio.streams();
        QCOMPARE(streams.size(), 2);
        // The two workers open their streams on separate threads, so the order in the list isn't
        // relied on and the output is found by its mode.
        const int out = streams[0].mode == 1 ? 0 : 1;
        QCOMPARE(streams[out].device, QStringLiteral("Speakers"));
        QCOMPARE(streams[out].owner, static_cast<QObject*>(rig.output()));
        QCOMPARE(streams[out].startedOn, static_cast<QIODevice*>(rig.output()->device));
        QCOMPARE(streams[1 - out].device, QStringLiteral("Mic"));
        QCOMPARE(streams[1 - out].owner, static_cast<QObject*>(rig.input()));
        QCOMPARE(streams[1 - out].startedOn, static_cast<QIODevice*>(rig.input()->device));
        QCOMPARE(rig.output()->thread()->objectName(), QStringLiteral("Voice Output"));
        QCOMPARE(rig.input()->thread()->objectName(), QStringLiteral("Voice Input"));
        QCOMPARE(rig.output()->thread()->priority(), QThread::HighPriority);
        qint64 got = 0;
        // Read on the output thread, where the stream would do it. The request is 8000 bytes and
        // the stream's buffer cuts it to 3840.
        DisCallEngineSeam::runOn(rig.output(), [&] { read(*rig.output(), 1000, 2, &got); });
        QCOMPARE(got, qint64(3840)); // the buffer's 480 frames
        // Destroying the view alone must close both streams. The backend stays alive in the rig to
        // be asked.
        rig.view.reset();
        QCOMPARE(rig.audio.openStreams(0) + rig.audio.openStreams(1), 0);
    }

    // Choosing another device during a call: the same one opens nothing, a
    // new input reopens only the input, a refused one shows its box.
    void devicesFollowThePreferences_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("newInputs");
        QTest::addColumn<int>("failedMode"); // -1: none
        QTest::addColumn<QString>("box");
        // An empty name means the system default, so changing it to "Mic" names the device already
        // in use and must not open it again.
        QTest::newRow("same devices") << "Mic"
                                      << "" << 0 << -1 << "";
        QTest::newRow("new input") << "Headset"
                                   << "" << 1 << -1 << "";
        QTest::newRow("refused input") << "Broken Mic"
                                       << "" << 0 << 0
                                       << "The chosen input audio device does not support the required audio "
                                          "buffer formats. Microphone input will be broken.";
        QTest::newRow("refused output") << ""
                                        << "Broken Speakers" << 0 << 1
                                        << "The chosen output audio device does not support the required audio "
                                           "buffer formats. Audio playback will be broken.";
    }
    void devicesFollowThePreferences()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(int, newInputs);
        QFETCH(int, failedMode);
        QFETCH(QString, box);
        CallRig rig;
        rig.openView();
        ModalDriver driver;
        if (!box.isEmpty())
            driver.pressButton(QStringLiteral("OK"));
        g_preferences->input_device = input;
        g_preferences->outout_device = output;
        emit g_globalEvents->preferencesChanged();
        rig.sync();
        int inputs = 0, outputs = 0;
        for (const FakeAudioBackend::Stream& s : rig.audio.streams())
            (s.mode == 0 ? inputs : outputs) += 1;
        // The list keeps closed streams too, so it counts every successful opening: a new input
        // gives 2 here while only one stream is open. A refused device adds none.
        QCOMPARE(inputs, 1 + newInputs);
        QCOMPARE(outputs, 1);
        if (failedMode < 0) {
            QCOMPARE(rig.audio.openStreams(0), 1);
            QCOMPARE(rig.audio.openStreams(1), 1);
            return;
        }
        QVERIFY(moxWaitUntil([&] { return driver.answered(); }));
        QCOMPARE(driver.seen.title, QStringLiteral("Audio Device Error"));
        QCOMPARE(driver.seen.texts.value(0), box);
        // The failed direction has no stream, and later changes leave it so.
        QCOMPARE(rig.audio.openStreams(failedMode), 0);
        // A failure in one direction must leave the other direction's stream running.
        QCOMPARE(rig.audio.openStreams(1 - failedMode), 1);
        // Both names are usable again, but the direction that failed has to stay closed for the
        // rest of the call.
        g_preferences->input_device = QStringLiteral("Headset");
        g_preferences->outout_device = QString();
        emit g_globalEvents->preferencesChanged();
        rig.sync();
        QCOMPARE(rig.audio.openStreams(failedMode), 0);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    return runTestInApplication<TestCallEngine>(argc, argv);
}

} // namespace
} // namespace tst_call_engine

#include "tst_call_engine.moc"
