// The call engine's two audio callbacks through the engine seam, each beside
// its bare cost: mixing 480-frame blocks of 1, 8, 32 and 128 speakers
// (decoding included) against decoding the same tracks alone; and a 960-frame
// capture with the gate open (encoding at complexity 10) against a bare Opus
// encode of the same frames. Goals: mixing within 1.3x the decoding alone at
// every track count, 8 tracks under 1 ms (a tenth of the block) on one core,
// 128 tracks within 18x the 8-track cost; the capture within 1.3x the bare
// encode; no allocation in steady state (up to 64 speakers: beyond that the
// decoder's packet pool frees and takes buffers, about 32 per block, which
// the counters show).
#include "bench_main.h"
#include "support/AllocCounter.h"
#include "support/OpusTone.h"
#include "support/Tone.h"

#include "discord/call/DisCallEngine.h"
#include "discord/call/DisCallEngineSeam.h"
#include "voice/DisVoiceDecode.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <QtCore/QCoreApplication>

#include <vector>

namespace bench_call_engine {
namespace {

namespace {

constexpr int Block = 480;
constexpr int Packet = 960;
constexpr int Packets = 50;

const std::vector<QByteArray>& packets()
{
    static const std::vector<QByteArray> out = OpusTone::packets(440, Packets, 0, 64000);
    return out;
}

// Every other block, one packet more for each of `tracks` speakers, so that
// the buffers neither run dry nor grow.
struct Feed {
    int tracks;
    unsigned int sequence = 0;
    void maybeInsert(DisVoiceDecode::DecodingContext* ctx, unsigned int block)
    {
        if (block % 2)
            return;
        const auto& payload = packets()[sequence % Packets];
        for (int t = 0; t < tracks; ++t) {
            const DisVoice::VoiceDatagram d{payload.constData(), quint64(payload.size()), sequence * unsigned(Packet),
                unsigned(1000 + t), (unsigned short)sequence, 0x80};
            DisVoiceDecode::insertPacket(ctx, &d, (long long)sequence * 20);
        }
        ++sequence;
    }
};

// Returns the allocations per iteration.
template <typename Cycle>
double measure(benchmark::State& state, Cycle&& cycle)
{
    for (unsigned int i = 0; i < 200; ++i)
        cycle(i);
    unsigned int i = 200;
    AllocCounter::start();
    for (auto _ : state)
        cycle(i++);
    const double perIteration = double(AllocCounter::stop()) / double(state.iterations());
    state.counters["allocations"] = benchmark::Counter(perIteration);
    return perIteration;
}

void BM_Mix(benchmark::State& state)
{
    DisCallViewOutputWorker w(nullptr);
    w.device->setOutputFormatAndBufferFrames(DisCallEngineSeam::floatFormat(48000, 2), 0);
    Feed feed{int(state.range(0))};
    std::vector<float> out(size_t(Block) * 2);
    const double allocations = measure(state, [&](unsigned int i) {
        feed.maybeInsert(w.decoding, i);
        w.device->readData(reinterpret_cast<char*>(out.data()), qint64(out.size()) * 4);
        benchmark::DoNotOptimize(out.data());
    });
    if (allocations > 0 && state.range(0) <= DisVoiceDecode::kMaxPooledPacketData)
        state.SkipWithError("mixing allocated");
    if (w.feedback.tracks.size() != size_t(state.range(0)))
        state.SkipWithError("not every track was mixed");
}

void BM_DecodeAlone(benchmark::State& state)
{
    DisVoiceDecode::DecodingContext* ctx = DisVoiceDecode::createDecodingContext();
    DisVoiceDecode::setDeviceBufferSeconds(ctx, double(Block) / 48000);
    Feed feed{int(state.range(0))};
    std::vector<float> scratch(size_t(Block) * 2);
    DisVoiceDecode::TrackWithAudio list[DisCallViewImpl::MaxMixedTracks];
    const double allocations = measure(state, [&](unsigned int i) {
        feed.maybeInsert(ctx, i);
        const unsigned long n = DisVoiceDecode::getTracksWithAudio(ctx, list, DisCallViewImpl::MaxMixedTracks);
        for (unsigned long t = 0; t < n; ++t)
            DisVoiceDecode::decodeTrackAudio(ctx, list[t].track, reinterpret_cast<char*>(scratch.data()), Block);
        benchmark::DoNotOptimize(scratch.data());
    });
    DisVoiceDecode::destroyDecodingContext(ctx);
    if (allocations > 0 && state.range(0) <= DisVoiceDecode::kMaxPooledPacketData)
        state.SkipWithError("decoding allocated");
}

void BM_Capture(benchmark::State& state)
{
    DisCallViewInputWorker w(nullptr, nullptr);
    w.setInputFormat(DisCallEngineSeam::floatFormat(48000, 2));
    DisCallViewImpl::setWorkerMicrophoneMode(&w, DisCallViewImpl::Open);
    w.gateGain = 1.0f;
    const std::vector<float> in = Tone::sine(440, 48000, 0, Packet);
    const double allocations = measure(state,
        [&](unsigned int) { w.device->writeData(reinterpret_cast<const char*>(in.data()), qint64(in.size()) * 4); });
    if (allocations > 0)
        state.SkipWithError("the capture allocated");
    else if (w.gateGain != 1.0f)
        state.SkipWithError("the gate was not open");
}

void BM_BareEncode(benchmark::State& state)
{
    // Configured as the call's encoder is.
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, nullptr);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(14));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    const std::vector<float> in = Tone::sine(440, 48000, 0, Packet);
    unsigned char buf[1024];
    for (auto _ : state) {
        const int n = opus_encode_float(enc, in.data(), Packet, buf, sizeof buf);
        benchmark::DoNotOptimize(n);
    }
    opus_encoder_destroy(enc);
}

BENCHMARK(BM_DecodeAlone)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mix)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareEncode)->Unit(benchmark::kMicrosecond);

void printGoals(const MoxBenchReporter& r)
{
    for (int tracks : {1, 8, 32, 128}) {
        const double mix = r.medianRealTime("BM_Mix/" + std::to_string(tracks));
        const double alone = r.medianRealTime("BM_DecodeAlone/" + std::to_string(tracks));
        if (mix > 0 && alone > 0)
            std::printf("Mixing %d tracks costs %.2fx decoding them alone (goal: at most 1.3x)\n", tracks, mix / alone);
    }
    const double eight = r.medianRealTime("BM_Mix/8");
    const double all = r.medianRealTime("BM_Mix/128");
    if (eight > 0)
        std::printf("Mixing 8 tracks takes %.0f us per 10 ms block (goal: under 1000 us)\n", eight);
    if (eight > 0 && all > 0)
        std::printf("128 tracks cost %.2fx 8 tracks (goal: at most 18x)\n", all / eight);
    const double capture = r.medianRealTime("BM_Capture");
    const double bare = r.medianRealTime("BM_BareEncode");
    if (capture > 0 && bare > 0)
        std::printf("A gated capture costs %.2fx a bare encode (goal: at most 1.3x)\n", capture / bare);
    std::printf("Allocations per block: %s\n",
        AllocCounter::available() ? "counted (see the allocations counters; goal: 0)" : "unavailable");
}

}

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    // The output worker's idle timer wants an event dispatcher.
    QCoreApplication app(argc, argv);
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_call_engine
