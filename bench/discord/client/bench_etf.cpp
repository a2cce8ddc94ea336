// Gateway frame decoding: the synthetic READY of synthetic_ready.h (100 guilds
// of 250 members, 5,000 channels; several MB) encoded the way the gateway
// sends it, as ETF (atom keys, integer ids) and as JSON (string ids). Each
// path starts from the zlib stream, as the gateway worker does. Goals: the ETF
// path at least 1.5 times as fast as the JSON path, and at most twice the cost
// of inflate alone.
#include "bench_main.h"
#include "discord/client/synthetic_ready.h"
#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using SyntheticReady::DualWriter;
using SyntheticReady::writeReady;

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

    Frames()
    {
        DualWriter w;
        writeReady(w);
        etf = w.etf;
        json = w.json;
        etfPacked = deflateAll(etf);
        jsonPacked = deflateAll(json);
    }
};

const Frames& frames()
{
    static const Frames f;
    return f;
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
    const Frames& f = frames();
    const bool etf = state.range(0) == 0;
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

void BM_InflateEtfToDread(benchmark::State& state)
{
    const Frames& f = frames();
    QByteArray buf(f.etf.size(), Qt::Uninitialized);
    Inflater inf;
    for (auto _ : state) {
        if (!inf.run(f.etfPacked, buf.data(), buf.size()))
            state.SkipWithError("inflate failed");
        Dread::Ctx ctx;
        const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtf(&ctx, buf.constData(), ulong(buf.size()));
        if (r.failed) {
            state.SkipWithError("ETF decode failed");
            break;
        }
        benchmark::DoNotOptimize(r.root);
        Dread::destroy(&ctx);
        Erf::destroy(r.prep);
    }
    setBytes(state, f.etf);
}

void BM_InflateJsonToDread(benchmark::State& state)
{
    const Frames& f = frames();
    QByteArray buf(f.json.size(), Qt::Uninitialized);
    Inflater inf;
    for (auto _ : state) {
        if (!inf.run(f.jsonPacked, buf.data(), buf.size()))
            state.SkipWithError("inflate failed");
        // The same arena sizing the ETF path uses for its input.
        Dread::Ctx ctx;
        Dread::init(&ctx, DreadUtils::initialArenaCapacity(quint64(buf.size())));
        const DreadJson::Result r = DreadJson::jsonToDread(&ctx, &buf);
        if (r.failed) {
            state.SkipWithError("JSON decode failed");
            break;
        }
        benchmark::DoNotOptimize(r.root);
        Dread::destroy(&ctx);
    }
    setBytes(state, f.json);
}

BENCHMARK(BM_InflateAlone)->Arg(0)->Arg(1)->ArgName("json")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateEtfToDread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateJsonToDread)->Unit(benchmark::kMillisecond);

// The goal ratios, from the medians of all repetitions.
void printGoals(const MoxBenchReporter& r)
{
    const double inflate = r.medianRealTime("BM_InflateAlone/json:0");
    const double etf = r.medianRealTime("BM_InflateEtfToDread");
    const double json = r.medianRealTime("BM_InflateJsonToDread");
    if (inflate <= 0 || etf <= 0 || json <= 0)
        return;
    const Frames& f = frames();
    std::printf("READY frame: %d bytes ETF, %d bytes JSON (%d and %d packed)\n", f.etf.size(), f.json.size(),
                f.etfPacked.size(), f.jsonPacked.size());
    std::printf("ETF path is %.2fx as fast as the JSON path (goal: at least 1.5x)\n", json / etf);
    std::printf("ETF path costs %.2fx inflate alone (goal: at most 2x)\n", etf / inflate);
}

} // namespace

int main(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}
