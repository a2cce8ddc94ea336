// Gateway frame decoding: a synthetic READY of about 5 MB (100 guilds of 250
// members, 5,000 channels) encoded the way the gateway sends it, as ETF (atom
// keys, integer ids) and as JSON (string ids). Each path starts from the zlib
// stream, as the gateway worker does. Goals: the ETF path at least 1.5 times
// as fast as the JSON path, and at most twice the cost of inflate alone.
#include "bench_main.h"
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

// Writes one value tree twice, as JSON text and as ETF.
class DualWriter {
public:
    QByteArray json;
    QByteArray etf;

    DualWriter() { etf.append(char(131)); }

    void mapBegin(int n)
    {
        value();
        json.append('{');
        etf.append(char(116));
        u32(quint32(n));
        m_first.push_back(true);
    }
    void mapEnd()
    {
        json.append('}');
        m_first.pop_back();
    }
    void listBegin(int n)
    {
        value();
        json.append('[');
        if (n == 0) {
            etf.append(char(106));
        } else {
            etf.append(char(108));
            u32(quint32(n));
        }
        m_first.push_back(true);
        m_listLen.push_back(n);
    }
    void listEnd()
    {
        json.append(']');
        if (m_listLen.back() != 0)
            etf.append(char(106));
        m_listLen.pop_back();
        m_first.pop_back();
    }
    void key(const char* k)
    {
        comma();
        const int n = int(std::strlen(k));
        json.append('"').append(k, n).append("\":");
        etf.append(char(115)).append(char(n)).append(k, n);
        m_keyed = true;
    }
    void str(const QByteArray& s)
    {
        value();
        json.append('"').append(s).append('"');
        etf.append(char(109));
        u32(quint32(s.size()));
        etf.append(s);
    }
    void id(quint64 v)
    {
        value();
        json.append('"').append(QByteArray::number(v)).append('"');
        etf.append(char(110)).append(char(8)).append(char(0));
        for (int i = 0; i < 8; ++i)
            etf.append(char((v >> (8 * i)) & 0xff));
    }
    void integer(int v)
    {
        value();
        json.append(QByteArray::number(v));
        if (v >= 0 && v <= 255) {
            etf.append(char(97)).append(char(v));
        } else {
            etf.append(char(98));
            u32(quint32(v));
        }
    }
    void boolean(bool b)
    {
        value();
        json.append(b ? "true" : "false");
        etf.append(char(115));
        if (b)
            etf.append(char(4)).append("true");
        else
            etf.append(char(5)).append("false");
    }
    void null()
    {
        value();
        json.append("null");
        etf.append(char(115)).append(char(3)).append("nil");
    }

private:
    void u32(quint32 v)
    {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        etf.append(b, 4);
    }
    void comma()
    {
        if (!m_first.empty()) {
            if (!m_first.back())
                json.append(',');
            m_first.back() = false;
        }
    }
    void value()
    {
        if (m_keyed)
            m_keyed = false;
        else
            comma();
    }
    std::vector<bool> m_first;
    std::vector<int> m_listLen;
    bool m_keyed = false;
};

quint64 flake(quint64 n)
{
    return (quint64(1420070400000ull + n * 977) << 22) | (n & 0x3fffff);
}

QByteArray hex32(quint64 seed)
{
    QByteArray h = QByteArray::number(seed * 0x9E3779B97F4A7C15ull, 16).rightJustified(16, '0');
    return h + h;
}

void writeReady(DualWriter& w)
{
    constexpr int Guilds = 100, Members = 250, Channels = 50, Roles = 8;
    w.mapBegin(4);
    w.key("op");
    w.integer(0);
    w.key("s");
    w.integer(1);
    w.key("t");
    w.str("READY");
    w.key("d");
    w.mapBegin(5);
    w.key("v");
    w.integer(9);
    w.key("session_id");
    w.str(hex32(7));
    w.key("user");
    w.mapBegin(4);
    w.key("id");
    w.id(flake(1));
    w.key("username");
    w.str("benchmark");
    w.key("discriminator");
    w.str("0001");
    w.key("verified");
    w.boolean(true);
    w.mapEnd();
    w.key("private_channels");
    w.listBegin(0);
    w.listEnd();
    w.key("guilds");
    w.listBegin(Guilds);
    quint64 next = 1000;
    for (int g = 0; g < Guilds; ++g) {
        const quint64 guildId = flake(next++);
        w.mapBegin(9);
        w.key("id");
        w.id(guildId);
        w.key("name");
        w.str("Guild number " + QByteArray::number(g));
        w.key("icon");
        w.str(hex32(guildId));
        w.key("owner_id");
        w.id(flake(next + 5));
        w.key("member_count");
        w.integer(Members);
        w.key("large");
        w.boolean(false);
        w.key("roles");
        w.listBegin(Roles);
        std::vector<quint64> roles;
        for (int r = 0; r < Roles; ++r) {
            roles.push_back(flake(next++));
            w.mapBegin(7);
            w.key("id");
            w.id(roles.back());
            w.key("name");
            w.str("role " + QByteArray::number(r));
            w.key("color");
            w.integer(r * 123457);
            w.key("position");
            w.integer(r);
            w.key("permissions");
            w.str(QByteArray::number(104324673 + r));
            w.key("hoist");
            w.boolean(r % 2 == 0);
            w.key("mentionable");
            w.boolean(false);
            w.mapEnd();
        }
        w.listEnd();
        w.key("channels");
        w.listBegin(Channels);
        const quint64 category = flake(next);
        for (int c = 0; c < Channels; ++c) {
            w.mapBegin(8);
            w.key("id");
            w.id(flake(next++));
            w.key("name");
            w.str("channel-" + QByteArray::number(c));
            w.key("type");
            w.integer(c == 0 ? 4 : (c % 10 == 9 ? 2 : 0));
            w.key("position");
            w.integer(c);
            w.key("parent_id");
            if (c == 0)
                w.null();
            else
                w.id(category);
            w.key("topic");
            if (c % 3 == 0)
                w.str("Talk about topic " + QByteArray::number(c) + " here");
            else
                w.null();
            w.key("nsfw");
            w.boolean(false);
            w.key("permission_overwrites");
            w.listBegin(c % 4 == 0 ? 1 : 0);
            if (c % 4 == 0) {
                w.mapBegin(4);
                w.key("id");
                w.id(roles[size_t(c) % roles.size()]);
                w.key("type");
                w.integer(0);
                w.key("allow");
                w.str("1024");
                w.key("deny");
                w.str("2048");
                w.mapEnd();
            }
            w.listEnd();
            w.mapEnd();
        }
        w.listEnd();
        w.key("members");
        w.listBegin(Members);
        for (int m = 0; m < Members; ++m) {
            const quint64 userId = flake(100000 + quint64(g) * 37 + quint64(m) * 101);
            w.mapBegin(4);
            w.key("user");
            w.mapBegin(4);
            w.key("id");
            w.id(userId);
            w.key("username");
            w.str("member" + QByteArray::number(m + 100 * g));
            w.key("discriminator");
            w.str(QByteArray::number(1000 + m));
            w.key("avatar");
            if (m % 4 == 1)
                w.str(hex32(userId));
            else
                w.null();
            w.mapEnd();
            w.key("roles");
            w.listBegin(m % 3);
            for (int r = 0; r < m % 3; ++r)
                w.id(roles[size_t(r + m) % roles.size()]);
            w.listEnd();
            w.key("joined_at");
            w.str("2020-0" + QByteArray::number(1 + m % 9) + "-12T10:20:30+00:00");
            w.key("nick");
            if (m % 5 == 0)
                w.str("nick" + QByteArray::number(m));
            else
                w.null();
            w.mapEnd();
        }
        w.listEnd();
        w.mapEnd();
    }
    w.listEnd();
    w.mapEnd();
    w.mapEnd();
}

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

// Prints the goal ratios after the usual table, from the medians of all
// repetitions.
class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double inflate = medianRealTime("BM_InflateAlone/json:0");
        const double etf = medianRealTime("BM_InflateEtfToDread");
        const double json = medianRealTime("BM_InflateJsonToDread");
        if (inflate <= 0 || etf <= 0 || json <= 0)
            return;
        const Frames& f = frames();
        std::printf("READY frame: %d bytes ETF, %d bytes JSON (%d and %d packed)\n", f.etf.size(), f.json.size(),
                    f.etfPacked.size(), f.jsonPacked.size());
        std::printf("ETF path is %.2fx as fast as the JSON path (goal: at least 1.5x)\n", json / etf);
        std::printf("ETF path costs %.2fx inflate alone (goal: at most 2x)\n", etf / inflate);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    return moxRunBenchmarks(reporter);
}
