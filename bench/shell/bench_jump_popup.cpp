// One keystroke in the quick switcher: five matchers each answer 1,000
// matches, beside five answering 10,000. Every answer re-reports half of the
// matcher's items with new scores, drops a tenth and adds a tenth, and the
// popup merges it, rows and visible items included. The tenfold case may cost
// at most 12 times as much, and the list keeps exactly 50 rows.
#include "support/FakeJumpProvider.h"

#include <QtWidgets/QApplication>

#include "bench_main.h"

#include <memory>
#include <vector>

namespace bench_jump_popup {
namespace {

namespace {

constexpr int Matchers = 5;

// The registry the popups find their providers in.
struct Setup {
    MoxJumpManager manager;
    Setup() { MoxJump::g_moxJumpManager = &manager; }
    ~Setup() { MoxJump::g_moxJumpManager = nullptr; }
};

Setup* g_setup = nullptr;

// The matcher's listed ids are [first, first + n); each keystroke moves the
// window on by a tenth.
struct Answering {
    FakeJumpMatcher* matcher = nullptr;
    MoxJump::ItemId first = 0;
    quint32 seed = 1;

    qint32 nextKey()
    {
        seed = seed * 1664525u + 1013904223u;
        return qint32(seed >> 22) - 800; // -800 ... 223
    }

    void answer(int n, MoxJump::ItemList* removed, MoxJump::MatchList* matches)
    {
        const int tenth = n / 10;
        for (int i = 0; i < tenth; ++i)
            removed->append(first + MoxJump::ItemId(i));
        first += MoxJump::ItemId(tenth);
        for (int i = 0; i < n - tenth; i += 2)
            matches->append({first + MoxJump::ItemId(i), FakeJumpMatcher::scoreWithKey(nextKey())});
        for (int i = n - tenth; i < n; ++i)
            matches->append({first + MoxJump::ItemId(i), FakeJumpMatcher::scoreWithKey(nextKey())});
    }
};

int rowCount(MoxJumpLitView* list)
{
    int rows = 0;
    for (int r = list->firstChild(list->rootItem()); r != -1; r = list->nextSibling(uint32_t(r)))
        ++rows;
    return rows;
}

void BM_Keystroke(benchmark::State& state)
{
    const int n = int(state.range(0));
    MoxJumpManager& manager = g_setup->manager;
    std::vector<std::unique_ptr<FakeJumpProvider>> providers;
    for (int i = 0; i < Matchers; ++i) {
        providers.emplace_back(new FakeJumpProvider);
        manager.addJumpProvider(providers.back().get());
    }
    MoxJumpView view(nullptr, nullptr);
    view.resize(300, 250);
    view.show();
    std::vector<Answering> answering(Matchers);
    for (int i = 0; i < Matchers; ++i) {
        answering[size_t(i)].matcher = providers[size_t(i)]->matcher();
        answering[size_t(i)].seed = quint32(i + 1);
        MoxJump::MatchList all;
        for (int k = 0; k < n; ++k)
            all.append({MoxJump::ItemId(k), FakeJumpMatcher::scoreWithKey(answering[size_t(i)].nextKey())});
        answering[size_t(i)].matcher->report({}, all);
    }

    std::vector<MoxJump::ItemList> removed(Matchers);
    std::vector<MoxJump::MatchList> matches(Matchers);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < Matchers; ++i) {
            removed[size_t(i)].clear();
            matches[size_t(i)].clear();
            answering[size_t(i)].answer(n, &removed[size_t(i)], &matches[size_t(i)]);
        }
        state.ResumeTiming();
        for (int i = 0; i < Matchers; ++i)
            answering[size_t(i)].matcher->report(removed[size_t(i)], matches[size_t(i)]);
    }
    const int entries = view.list()->matchList().size();
    if (rowCount(view.list()) != 50 || entries != Matchers * n)
        state.SkipWithError("the list does not hold 50 rows over every match");
    state.counters["entries"] = double(entries);
    view.hide();
    for (const auto& p : providers)
        manager.removeJumpProvider(p.get());
}
BENCHMARK(BM_Keystroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double small = medianRealTime("BM_Keystroke/1000");
        const double big = medianRealTime("BM_Keystroke/10000");
        if (small > 0 && big > 0)
            std::printf("a keystroke over tenfold matches costs %.2fx (goal: at most 12x)\n", big / small);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_jump_popup
