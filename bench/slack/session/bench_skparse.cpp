// Slack markup parse, side by side:
// - typical 2,000-unit messages against a loop that only copies the same
//   UTF-16 text into the parse storage;
// - floods of near-tokens that each make the parser look ahead, at 4,000 and
//   at 40,000 units.
// Goals: each flood at 40,000 units costs at most 12x its cost at 4,000 (the
// look-ahead is bounded, so the cost stays linear); typical text costs at most
// 3x the copy.
#include "bench_main.h"
#include "BenchText.h"

#include "slack/session/SkParse.h"

#include <QtCore/QString>
#include <QtCore/QVector>

#include <cstring>

namespace bench_skparse {
namespace {

namespace {

const int kSizes[] = {4000, 40000};

// One message of 2,000 units: prose with a mention, a link, a code span, an
// entity and an emoji in each paragraph.
QString typicalMessage()
{
    const QString piece = QStringLiteral(
        "Hi <@U024BE7LH|bob>, the nightly build is green again after yesterday's failures. "
        "I went through the logs this morning and the flaky upload step was waiting on a lock "
        "that the cleanup job never released; the fix is in <https://ci.example.com/job/42|the job> "
        "and I also bumped the timeout from 30 to 90 seconds so that slower runners finish. "
        "Please run `make check` before you merge anything &amp; tell me if it breaks :+1: ");
    return benchRepeatTo(piece, 2000);
}

QString flood(int kind, int size)
{
    switch (kind) {
    case 0:
        return benchRepeatTo(QStringLiteral("<a:"), size);
    case 1:
        return benchRepeatTo(QStringLiteral(":") + QString(99, QLatin1Char('x')), size);
    case 2:
        return QString(size, QLatin1Char(':'));
    case 3:
        return benchRepeatTo(QStringLiteral(" `") + QString(300, QLatin1Char('l')) + QLatin1Char('\n'), size);
    default:
        return benchRepeatTo(QStringLiteral("<!date^") + QString(18, QLatin1Char('7')), size);
    }
}

const char* const kFloodNames[] = {"link_opens", "long_names", "colons", "backtick_lines", "date_digits"};

// Runs `step` over every 2,000-unit message of the benchmark's size.
template <typename Step>
void overMessages(benchmark::State& state, Step step)
{
    const QString message = typicalMessage();
    const int count = int(state.range(0)) / message.size();
    SkParse::ParsingStorage st;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            st.clear();
            step(&st, message);
        }
        benchmark::DoNotOptimize(st.text.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count * message.size());
}

void BM_Typical(benchmark::State& state)
{
    overMessages(state,
        [](SkParse::ParsingStorage* st, const QString& m) { SkParse::parse(st, m.constData(), m.size()); });
}

// The floor: the same messages copied unit by unit into the storage.
void BM_CopyOnly(benchmark::State& state)
{
    overMessages(state, [](SkParse::ParsingStorage* st, const QString& m) {
        st->reserveText(m.size());
        const QChar* src = m.constData();
        for (int k = 0; k < m.size(); ++k)
            st->text.data[st->text.count++] = src[k].unicode();
        benchmark::ClobberMemory();
    });
}

void BM_Flood(benchmark::State& state)
{
    const QString text = flood(int(state.range(0)), int(state.range(1)));
    SkParse::ParsingStorage st;
    for (auto _ : state) {
        st.clear();
        SkParse::parse(&st, text.constData(), text.size());
        benchmark::DoNotOptimize(st.items.data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * text.size());
}

BENCHMARK(BM_Typical)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOnly)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flood)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {kSizes[0], kSizes[1]}})
    ->ArgNames({"kind", "units"})
    ->Unit(benchmark::kMicrosecond);

void printGoals(const MoxBenchReporter& r)
{
    for (const int size : kSizes) {
        const double typical = r.medianRealTime("BM_Typical/" + std::to_string(size));
        const double copy = r.medianRealTime("BM_CopyOnly/" + std::to_string(size));
        if (typical > 0 && copy > 0)
            std::printf("typical text at %d units costs %.2fx the copy (goal: at most 3x)\n", size, typical / copy);
    }
    for (int kind = 0; kind < 5; ++kind) {
        const std::string base = "BM_Flood/kind:" + std::to_string(kind) + "/units:";
        const double small = r.medianRealTime(base + std::to_string(kSizes[0]));
        const double large = r.medianRealTime(base + std::to_string(kSizes[1]));
        if (small > 0 && large > 0)
            std::printf("flood %s: 40,000 units cost %.2fx 4,000 (goal: at most 12x)\n", kFloodNames[kind],
                large / small);
    }
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_skparse
