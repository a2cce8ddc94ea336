// Sample-rate conversion through the real audio module (no device): the
// module and its converter load on the first resampler, the stream keeps its
// rate on average and a tone keeps its pitch in small chunks.
#include "support/AllocCounter.h"
#include "support/MappedLibraries.h"
#include "support/Tone.h"

#include "voice/MoxAudioResampler.h"
#include "voice/MoxAudioTestSeam.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_voice_resampler {
namespace {

using namespace MoxResample;

namespace {

QStringList soxrMapped()
{
    return librariesNamed(mappedLibraries(QCoreApplication::applicationPid()), {QStringLiteral("libsoxr")});
}

struct Owned {
    Resampler* r;
    ~Owned() { destroyResampler(r); }
};

}

class TestVoiceResampler : public QObject {
    Q_OBJECT
private slots:
    void converterLoadsOnFirstResampler()
    {
        QVERIFY(soxrMapped().isEmpty());
        MoxAudio::setModuleDirForTests(QStringLiteral(MOX_AUDIO_MODULE_DIR));
        Owned o{createResampler(44100, 48000, 480)};
        QVERIFY(o.r);
        QVERIFY(!soxrMapped().isEmpty());
        QCOMPARE(inputSampleRate(o.r), 44100);
        QCOMPARE(outputSampleRate(o.r), 48000);
        QVERIFY(!createResampler(0, 48000, 480));
    }

    // 480-frame blocks come out at the rate ratio once the filter has filled;
    // an empty call is fine and a steady stream allocates nothing.
    void blocksKeepTheRatio()
    {
        Owned o{createResampler(44100, 48000, 480)};
        QVERIFY(o.r);
        resample(o.r, nullptr, 0);
        QCOMPARE(resampledFrameCount(o.r), 0ul);
        long start = 0;
        auto block = [&] {
            const std::vector<float> in = Tone::sine(1000, 44100, start, 480);
            start += 480;
            resample(o.r, in.data(), 480);
            return resampledFrameCount(o.r);
        };
        for (int i = 0; i < 20; ++i)
            block();
        QVERIFY(AllocCounter::available());
        std::vector<std::vector<float>> inputs;
        for (int i = 0; i < 200; ++i) {
            inputs.push_back(Tone::sine(1000, 44100, start, 480));
            start += 480;
        }
        unsigned long total = 0;
        AllocCounter::start();
        for (const std::vector<float>& in : inputs) {
            resample(o.r, in.data(), 480);
            total += resampledFrameCount(o.r);
        }
        const int64_t allocations = AllocCounter::stop();
        const double average = double(total) / 200;
        const double expected = 480.0 * 48000 / 44100;
        QVERIFY2(std::abs(average - expected) < expected * 0.005, qPrintable(QString::number(average)));
        QCOMPARE(allocations, int64_t(0));
    }

    // A 1 kHz tone fed in 64-frame chunks stays a 1 kHz tone, up and down.
    void toneKeepsItsPitch_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("44100 to 48000") << 44100 << 48000;
        QTest::newRow("48000 to 44100") << 48000 << 44100;
    }
    void toneKeepsItsPitch()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        Owned o{createResampler(from, to, 64)};
        QVERIFY(o.r);
        const std::vector<float> in = Tone::sine(1000, from, 0, from / 2);
        std::vector<float> out;
        for (size_t at = 0; at + 64 <= in.size() / 2; at += 64) {
            resample(o.r, in.data() + at * 2, 64);
            const float* f = resampledFrames(o.r);
            out.insert(out.end(), f, f + resampledFrameCount(o.r) * 2);
        }
        // Past the filter's start: whole cycles (20 ms at either rate) of the tone.
        const int window = to / 50;
        QVERIFY(out.size() / 2 > size_t(4000 + 4 * window));
        for (int w = 0; w < 4; ++w) {
            const double s = Tone::share(out.data() + (4000 + w * window) * 2, window, 1000, to);
            QVERIFY2(s > 0.99, qPrintable(QString::number(s)));
        }
    }
};

MOX_TEST_GUILESS_MAIN(TestVoiceResampler)

} // namespace
} // namespace tst_voice_resampler

#include "tst_voice_resampler.moc"
