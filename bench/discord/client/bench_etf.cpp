// Gateway frame decoding: the two synthetic READYs of synthetic_ready.h (the
// rich one and the first, plainer one; 100 guilds of 250 members, 5,000
// channels; several MB each) encoded the way the gateway sends them, as ETF
// (atom keys, integer ids) and as JSON (string ids). Each path starts from the
// zlib stream and builds into an arena kept across frames, as the gateway
// worker does. Goals, for each READY: the ETF path at least 1.5 times as fast
// as the JSON path, and at most 1.5 times the cost of inflate alone.
#include "bench_main.h"
#include "discord/client/DisSessionProtocol.h"
#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"
#include "discord/client/synthetic_ready.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench_etf {
namespace {

namespace {

using SyntheticReady::DualWriter;

QByteArray deflateAll(const QByteArray& in)
{
    uLongf n = compressBound(uLong(in.size()));
    QByteArray out(int(n), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.constData()),
        uLong(in.size()), 6);
    out.resize(int(n));
    return out;
}

struct Frames {
    QByteArray etf, json, etfPacked, jsonPacked;

    explicit Frames(void (*write)(DualWriter&))
    {
        DualWriter w;
        write(w);
        etf = w.etf;
        json = w.json;
        etfPacked = deflateAll(etf);
        jsonPacked = deflateAll(json);
    }
};

// 0: the rich READY, 1: the plainer one.
const Frames& frames(int64_t which)
{
    static const Frames rich(SyntheticReady::writeReady);
    static const Frames plain(SyntheticReady::writePlainReady);
    return which == 0 ? rich : plain;
}

// The worker's arena policy after each frame.
void afterFrame(Dread::Ctx* ctx)
{
    DreadUtils::trimKeptArena(ctx, ctx->used, DisClientImpl::KeptDecodeArenaBytes);
}

// The gateway worker keeps one inflater and one buffer for the connection.
class Inflater {
public:
    Inflater() { inflateInit(&m_z); }
    ~Inflater() { inflateEnd(&m_z); }
    bool run(const QByteArray& packed, char* out, int outSize)
    {
        inflateReset(&m_z);
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
        m_z.avail_in = uInt(packed.size());
        m_z.next_out = reinterpret_cast<Bytef*>(out);
        m_z.avail_out = uInt(outSize);
        return inflate(&m_z, Z_FINISH) == Z_STREAM_END && m_z.avail_out == 0;
    }

private:
    z_stream m_z{};
};

void setBytes(benchmark::State& state, const QByteArray& plain)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * plain.size());
    state.counters["frame_bytes"] = double(plain.size());
}

void BM_InflateAlone(benchmark::State& state)
{
    const Frames& f = frames(state.range(0));
    const bool etf = state.range(1) == 0;
    const QByteArray& plain = etf ? f.etf : f.json;
    QByteArray buf(plain.size(), Qt::Uninitialized);
    Inflater inf;
    for (auto _ : state) {
        if (!inf.run(etf ? f.etfPacked : f.jsonPacked, buf.data(), buf.size()))
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(buf.data());
    }
    setBytes(state, plain);
}

// The worker's way: one arena kept across frames. `keepArena` false: a fresh
// arena for every frame, as the worker once did (for comparison).
void inflateEtfToDread(benchmark::State& state, bool keepArena)
{
    const Frames& f = frames(state.range(0));
    QByteArray buf(f.etf.size(), Qt::Uninitialized);
    Inflater inf;
    Dread::Ctx ctx;
    for (auto _ : state) {
        if (!inf.run(f.etfPacked, buf.data(), buf.size()))
            state.SkipWithError("inflate failed");
        const DreadUtils::EtfBuildResult r = keepArena
            ? DreadUtils::buildFromEtfReusing(&ctx, buf.constData(), ulong(buf.size()))
            : DreadUtils::buildFromEtf(&ctx, buf.constData(), ulong(buf.size()));
        if (r.failed) {
            state.SkipWithError("ETF decode failed");
            break;
        }
        benchmark::DoNotOptimize(r.root);
        Erf::destroy(r.prep);
        if (keepArena)
            afterFrame(&ctx);
        else
            Dread::destroy(&ctx);
    }
    Dread::destroy(&ctx);
    setBytes(state, f.etf);
}

void BM_InflateEtfToDread(benchmark::State& state)
{
    inflateEtfToDread(state, true);
}

void BM_InflateEtfToDreadFreshArena(benchmark::State& state)
{
    inflateEtfToDread(state, false);
}

// The same tree through the event reader (Erf::step driving from_etf_v), the
// builder's own fallback, for comparison with its direct path.
void BM_InflateEtfEventsToDread(benchmark::State& state)
{
    const Frames& f = frames(state.range(0));
    QByteArray buf(f.etf.size(), Qt::Uninitialized);
    Inflater inf;
    Dread::Ctx ctx;
    for (auto _ : state) {
        if (!inf.run(f.etfPacked, buf.data(), buf.size()))
            state.SkipWithError("inflate failed");
        const Erf::PrepResult p = Erf::prep(buf.constData(), ulong(buf.size()));
        if (p.status != 0 || !Dread::reuse(&ctx, DreadUtils::initialArenaCapacity(p.data.size))) {
            state.SkipWithError("ETF decode failed");
            break;
        }
        Erf::State st;
        Erf::init(&st, p.data);
        const Erf::Result first = Erf::step(&st);
        ctx.used = Dread::ValSize;
        if (first.isError() || DreadUtils::from_etf_v(&ctx, &st, first.event, 0).failed) {
            state.SkipWithError("ETF decode failed");
            break;
        }
        benchmark::DoNotOptimize(ctx.buf);
        Erf::destroy(p.data);
        afterFrame(&ctx);
    }
    Dread::destroy(&ctx);
    setBytes(state, f.etf);
}

void BM_InflateJsonToDread(benchmark::State& state)
{
    const Frames& f = frames(state.range(0));
    QByteArray buf(f.json.size(), Qt::Uninitialized);
    Inflater inf;
    // Its own arena, kept the same way and sized as the ETF path sizes its own.
    Dread::Ctx ctx;
    for (auto _ : state) {
        if (!inf.run(f.jsonPacked, buf.data(), buf.size()))
            state.SkipWithError("inflate failed");
        if (!Dread::reuse(&ctx, DreadUtils::initialArenaCapacity(quint64(buf.size())))) {
            state.SkipWithError("out of memory");
            break;
        }
        const DreadJson::Result r = DreadJson::jsonToDread(&ctx, &buf);
        if (r.failed) {
            state.SkipWithError("JSON decode failed");
            break;
        }
        benchmark::DoNotOptimize(r.root);
        afterFrame(&ctx);
    }
    Dread::destroy(&ctx);
    setBytes(state, f.json);
}

BENCHMARK(BM_InflateAlone)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"plain", "json"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateEtfToDread)->Arg(0)->Arg(1)->ArgName("plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateEtfToDreadFreshArena)->Arg(0)->Arg(1)->ArgName("plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateJsonToDread)->Arg(0)->Arg(1)->ArgName("plain")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateEtfEventsToDread)->Arg(0)->Arg(1)->ArgName("plain")->Unit(benchmark::kMillisecond);

// The goal ratios, from the medians of all repetitions.
void printGoals(const MoxBenchReporter& r)
{
    for (int plain = 0; plain < 2; ++plain) {
        const std::string arg = "plain:" + std::to_string(plain);
        const double inflate = r.medianRealTime("BM_InflateAlone/" + arg + "/json:0");
        const double etf = r.medianRealTime("BM_InflateEtfToDread/" + arg);
        const double json = r.medianRealTime("BM_InflateJsonToDread/" + arg);
        if (inflate <= 0 || etf <= 0 || json <= 0)
            continue;
        const Frames& f = frames(plain);
        std::printf("%s READY frame: %d bytes ETF, %d bytes JSON (%d and %d packed)\n", plain ? "Plain" : "Rich",
            f.etf.size(), f.json.size(), f.etfPacked.size(), f.jsonPacked.size());
        std::printf("  ETF path is %.2fx as fast as the JSON path (goal: at least 1.5x)\n", json / etf);
        std::printf("  ETF path costs %.2fx inflate alone (goal: at most 1.5x)\n", etf / inflate);
        const double events = r.medianRealTime("BM_InflateEtfEventsToDread/" + arg);
        if (events > 0)
            std::printf("  (through the event reader it would cost %.2fx inflate alone)\n", events / inflate);
    }
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_etf
