// Parsing a large hello: RapidJSON's in-place parse alone against the Slack
// JSON layer's in-place parse, which adds the member sort and depth check.
// Both parse a fresh copy of the same text each iteration.
// Goal: the layer costs at most 1.5x the bare parse.
// MOX_BENCH_SK_HELLO_CHANNELS sets the number of channels (10000 by default,
// about 5 MB).
#include "bench_main.h"

#include "slack/session/SkJson.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>

namespace bench_sk_json {
namespace {

namespace {

int channelCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_HELLO_CHANNELS", &ok);
    return ok && n > 0 ? n : 10000;
}

// A hello shaped as the service sends it: the user, the team, the channels
// with their members and topics, and a few users. Keys come unsorted.
QByteArray syntheticHello(int channels)
{
    SkJs::Builder b;
    b.startObj();
    b.key("type");
    b.write_cstring("hello");
    b.key("self");
    b.startObj();
    b.key("name");
    b.write_cstring("ada");
    b.key("id");
    b.write_cstring("U0000000001");
    b.endObj();
    b.key("channels");
    b.startArr();
    for (int i = 0; i < channels; ++i) {
        const QByteArray id = "C" + QByteArray::number(100000000 + i);
        b.startObj();
        b.key("name");
        b.write_QByteArray("channel-" + QByteArray::number(i));
        b.key("id");
        b.write_QByteArray(id);
        b.key("is_member");
        b.write_bool(i % 3 == 0);
        b.key("is_channel");
        b.write_bool(true);
        b.key("created");
        b.write_int(1500000000 + i);
        b.key("last_read");
        b.write_SkTs(SkTs::fromSecsSinceEpoch(1500000000u + unsigned(i), 100));
        b.key("unread_count_display");
        b.write_int(i % 7);
        b.key("topic");
        b.startObj();
        b.key("value");
        b.write_cstring("A topic with some words in it, \"quoted\" and caf\xc3\xa9");
        b.key("creator");
        b.write_cstring("U0000000002");
        b.key("last_set");
        b.write_int(0);
        b.endObj();
        b.key("purpose");
        b.startObj();
        b.key("value");
        b.write_cstring("What this channel is for, in a sentence or two");
        b.key("creator");
        b.write_cstring("U0000000003");
        b.key("last_set");
        b.write_int(1500000000);
        b.endObj();
        b.key("is_archived");
        b.write_bool(false);
        b.key("members");
        b.startArr();
        for (int m = 0; m < 8; ++m)
            b.write_QByteArray("U" + QByteArray::number(1000000 + (i * 8 + m) % 5000));
        b.endArr();
        b.endObj();
    }
    b.endArr();
    b.key("cache_ts");
    b.write_int(1500000400);
    b.endObj();
    return b.toQByteArray();
}

const QByteArray& hello()
{
    static const QByteArray text = syntheticHello(channelCount());
    return text;
}

template <class Parse>
void runFresh(benchmark::State& state, Parse parse)
{
    const QByteArray& text = hello();
    QByteArray buffer;
    for (auto _ : state) {
        state.PauseTiming();
        buffer = QByteArray(text.constData(), text.size());
        state.ResumeTiming();
        if (!parse(buffer)) {
            state.SkipWithError("the hello did not parse");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_RapidJsonInsitu(benchmark::State& state)
{
    runFresh(state, [](QByteArray& buffer) {
        rapidjson::Document doc;
        doc.ParseInsitu<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(buffer.data());
        benchmark::DoNotOptimize(doc);
        return !doc.HasParseError();
    });
}

void BM_SkJsParseInPlace(benchmark::State& state)
{
    runFresh(state, [](QByteArray& buffer) {
        const SkJs::Doc doc = SkJs::parseInPlace(buffer);
        benchmark::DoNotOptimize(doc);
        return doc.isValid();
    });
}

BENCHMARK(BM_RapidJsonInsitu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkJsParseInPlace)->Unit(benchmark::kMillisecond);

void printGoals(const MoxBenchReporter& r)
{
    const double bare = r.medianRealTime("BM_RapidJsonInsitu");
    const double layer = r.medianRealTime("BM_SkJsParseInPlace");
    if (bare <= 0 || layer <= 0)
        return;
    std::printf("hello: %d channels, %d bytes\n", channelCount(), hello().size());
    std::printf("the JSON layer costs %.2fx the bare in-place parse (goal: at most 1.5x)\n", layer / bare);
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_json
