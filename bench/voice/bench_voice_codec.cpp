// The per-speaker receive path and the resampler, each beside its bare cost:
// inserting one packet (one in ten arriving after its successor) and decoding
// 20 ms of one track, against bare Opus decodes of the same packets; and
// 44100 -> 48000 Hz conversion in 64-frame chunks against one call per 960
// frames. Goals: the decode path within 1.15 times bare Opus with no
// allocation per iteration; 64-frame chunks within 2 times the cost per frame
// of whole blocks.
#include "bench_main.h"
#include "support/AllocCounter.h"
#include "support/Tone.h"

#include "voice/DisVoiceDecode.h"
#include "voice/MoxAudioResampler.h"
#include "voice/MoxAudioTestSeam.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstdio>
#include <vector>

namespace bench_voice_codec {
namespace {

namespace {

// Encodes a tone into Opus packets once, then decodes them in the same slightly shuffled order
// along two paths: through a DisVoiceDecode context, which also has its allocations counted, and
// straight through an Opus decoder. A separate benchmark converts a fixed number of frames in
// chunks of a given size. After the runs, printGoals() turns the median times into ratios.
constexpr int Frames = 960;
// 50 packets of 960 frames make one second at 48000 Hz. A 440 Hz tone completes whole cycles in
// that time, so going from the last packet back to the first does not break the wave.
constexpr int Packets = 50;

const std::vector<std::vector<unsigned char>>& packets()
{
    static const std::vector<std::vector<unsigned char>> out = [] {
        std::vector<std::vector<unsigned char>> p;
        OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, nullptr);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5));
        for (int i = 0; i < Packets; ++i) {
            const std::vector<float> pcm = Tone::sine(440, 48000, long(i) * Frames, Frames);
            unsigned char buf[4000];
            const int n = opus_encode_float(enc, pcm.data(), Frames, buf, sizeof buf);
            // A failed encode returns a negative count, which becomes an empty packet here instead
            // of a backwards range.
            p.emplace_back(buf, buf + (n > 0 ? n : 0));
        }
        opus_encoder_destroy(enc);
        return p;
    }();
    return out;
}

// Arrival i carries packet i, except that packets 10k+4 and 10k+5 swap places.
unsigned int arrivalToPacket(unsigned int i)
{
    // Arrivals 3, 4, 5, 6 carry packets 3, 5, 4, 6, so each packet still comes once.
    return i % 10 == 4 ? i + 1 : i % 10 == 5 ? i - 1 : i;
}

void BM_InsertAndDecode(benchmark::State& state)
{
    using namespace DisVoiceDecode;
    const auto& p = packets();
    DecodingContext* ctx = createDecodingContext();
    setDeviceBufferSeconds(ctx, 0.04);
    float out[Frames * 2];
    unsigned int arrival = 0;
    const auto cycle = [&] {
        const unsigned int n = arrivalToPacket(arrival++);
        const auto& payload = p[n % Packets];
        // Timestamp and sequence follow the packet number and not the arrival, which is what tells
        // the swapped packets apart. They keep rising while the payloads repeat: packet 53 carries
        // payload 3 with timestamp 50880. The sequence wraps to 0 after 65535.
        const DisVoice::VoiceDatagram d{reinterpret_cast<const char*>(payload.data()), payload.size(),
            n * unsigned(Frames), 7, (unsigned short)n, 0x80};
        insertPacket(ctx, &d, (long long)n * 20);
        // Takes out 960 frames for the one packet put in, so the buffered amount stays level over
        // time.
        decodeTrackAudio(ctx, trackForSsrc(ctx, 7), reinterpret_cast<char*>(out), Frames);
    };
    // Two rounds of the 50 packets, so that allocations made while the track starts up are not
    // counted.
    for (int i = 0; i < 100; ++i)
        cycle();
    AllocCounter::start();
    for (auto _ : state) {
        cycle();
        benchmark::DoNotOptimize(out);
    }
    const int64_t allocations = AllocCounter::stop();
    // Read before the context is destroyed, since the track is looked up in it.
    const bool concealing = trackForSsrc(ctx, 7)->concealmentCount != 0;
    destroyDecodingContext(ctx);
    state.counters["allocations"] = double(allocations);
    if (allocations > 0)
        state.SkipWithError("the decode path allocated");
    else if (concealing)
        state.SkipWithError("the track ran out of packets");
}

void BM_BareOpusDecode(benchmark::State& state)
{
    const auto& p = packets();
    OpusDecoder* dec = opus_decoder_create(48000, 2, nullptr);
    float out[Frames * 2];
    unsigned int i = 0;
    for (auto _ : state) {
        // The bare decoder gets the swapped packets as they come, with no reordering, so both
        // paths decode the same payloads.
        const auto& payload = p[arrivalToPacket(i++) % Packets];
        const int r = opus_decode_float(dec, payload.data(), opus_int32(payload.size()), out, 5760, 0);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out);
    }
    opus_decoder_destroy(dec);
}

// 960 frames at 44100 Hz per iteration, in chunks of state.range(0).
void BM_Resample(benchmark::State& state)
{
    const int chunk = int(state.range(0));
    MoxResample::Resampler* r = MoxResample::createResampler(44100, 48000, (unsigned long)chunk);
    if (!r) {
        state.SkipWithError("no resampler: the audio module did not load");
        return;
    }
    const std::vector<float> in = Tone::sine(1000, 44100, 0, Frames);
    unsigned long produced = 0;
    for (auto _ : state) {
        // Both chunk sizes divide 960 (15 chunks of 64, or one of 960), so the last chunk ends
        // exactly at the end of the input. The offset is doubled because a frame is two
        // interleaved samples.
        for (int at = 0; at < Frames; at += chunk) {
            MoxResample::resample(r, in.data() + at * 2, (unsigned long)chunk);
            produced += MoxResample::resampledFrameCount(r);
        }
        benchmark::DoNotOptimize(MoxResample::resampledFrames(r));
    }
    MoxResample::destroyResampler(r);
    if (produced == 0)
        state.SkipWithError("the resampler produced nothing");
}

BENCHMARK(BM_InsertAndDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareOpusDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resample)->Arg(64)->Arg(960)->Unit(benchmark::kMicrosecond);

void printGoals(const MoxBenchReporter& r)
{
    const double path = r.medianRealTime("BM_InsertAndDecode");
    const double bare = r.medianRealTime("BM_BareOpusDecode");
    // A benchmark without a positive median, such as one that was not run, prints no ratio, and
    // this also rules out dividing by zero.
    if (path > 0 && bare > 0)
        std::printf("Insert and decode cost %.2fx bare Opus (goal: at most 1.15x)\n", path / bare);
    std::printf("Allocations per decode: %s\n",
        AllocCounter::available() ? "counted (see the allocations counter; goal: 0)" : "unavailable");
    const double chunks = r.medianRealTime("BM_Resample/64");
    const double whole = r.medianRealTime("BM_Resample/960");
    // Both variants convert 960 frames per iteration, so the ratio of their times is also the
    // ratio per frame.
    if (chunks > 0 && whole > 0)
        std::printf("64-frame chunks cost %.2fx whole 960-frame blocks per frame (goal: at most 2x)\n", chunks / whole);
}

}

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    // Has to come before the benchmarks run, because BM_Resample gets no resampler when the audio
    // module cannot be loaded.
    MoxAudio::setModuleDirForTests(QStringLiteral(MOX_AUDIO_MODULE_DIR));
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_voice_codec
