// The Slack relay registry with few and with many registered handles, side
// by side: one register plus unregister, and one dispatch to a key holding
// 10 handles. Handles are spread 10 to a world.
// Beside them, one dispatch to the handles of one key, 16 and 1,000 of them.
// Goals: each costs at most 2x as much with many handles as with few, a
// dispatch to up to 16 handles allocates nothing (counted through the
// sanitizer runtime; reported unavailable without), and a dispatch to 1,000
// handles of one key costs at most 1.5x as much per handle as one to 16.
// MOX_BENCH_SK_RELAY_HANDLES="few,many" sets the two counts (1000,100000).
#include "bench_main.h"
#include "support/AllocCounter.h"

#include "slack/model/SkManagerPriv.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_sk_relay {
namespace {

namespace {

constexpr int PerWorld = 10;
int g_few = 1000;
int g_many = 100000;

int g_called = 0;
void onOwn(Sk::Relay::OwnThreads*, Sk::Relay::OwnThreads::Props)
{
    ++g_called;
}

// A manager holding `count` relays, PerWorld to a world, plus one world
// with 16.
struct Registry {
    explicit Registry(int count)
    {
        manager.reset(new SkManager(nullptr));
        relays.reset(new Sk::Relay::OwnThreads[size_t(count)]);
        for (int i = 0; i < count; ++i) {
            relays[size_t(i)].setCallback(onOwn);
            relays[size_t(i)].setWorld(SkWorld(1 + i / PerWorld));
        }
        for (auto& r : sixteen) {
            r.setCallback(onOwn);
            r.setWorld(SixteenWorld);
        }
    }
    ~Registry()
    {
        relays.reset();
        for (auto& r : sixteen)
            r.setWorld(0);
        manager.reset();
    }
    static constexpr SkWorld SixteenWorld = 0xFFFFFFFF;
    std::unique_ptr<SkManager> manager;
    std::unique_ptr<Sk::Relay::OwnThreads[]> relays;
    Sk::Relay::OwnThreads sixteen[16];
};

void BM_RegisterUnregister(benchmark::State& state)
{
    const int count = int(state.range(0));
    Registry reg(count);
    Sk::Relay::OwnThreads extra;
    extra.setCallback(onOwn);
    const SkWorld middle = SkWorld(1 + count / PerWorld / 2);
    for (auto _ : state) {
        extra.setWorld(middle);
        extra.setWorld(0);
    }
    if (SkRelayImpl::maps()->ownThreads.size() != size_t(count) + 16)
        state.SkipWithError("the registry lost or kept a registration");
}

void BM_Dispatch10(benchmark::State& state)
{
    const int count = int(state.range(0));
    Registry reg(count);
    const SkWorld middle = SkWorld(1 + count / PerWorld / 2);
    g_called = 0;
    for (auto _ : state)
        SkMngImpl::dispatchOwnThreadsObsCallbacks(SkMngImpl::UsesGM(), middle, 1);
    if (g_called != int(state.iterations()) * PerWorld) {
        state.SkipWithError("a dispatch missed a handle");
        return;
    }
    AllocCounter::start();
    SkMngImpl::dispatchOwnThreadsObsCallbacks(SkMngImpl::UsesGM(), Registry::SixteenWorld, 1);
    const int64_t allocations = AllocCounter::stop();
    state.counters["allocations_16"] = double(allocations);
    if (allocations > 0)
        state.SkipWithError("a dispatch to 16 handles allocated");
}

// One dispatch to every handle of one key; the time per handle is what counts.
void BM_DispatchOneKey(benchmark::State& state)
{
    const int n = int(state.range(0));
    Registry reg(0);
    constexpr SkWorld OneKey = 7;
    std::unique_ptr<Sk::Relay::OwnThreads[]> handles(new Sk::Relay::OwnThreads[size_t(n)]);
    for (int i = 0; i < n; ++i) {
        handles[size_t(i)].setCallback(onOwn);
        handles[size_t(i)].setWorld(OneKey);
    }
    g_called = 0;
    for (auto _ : state)
        SkMngImpl::dispatchOwnThreadsObsCallbacks(SkMngImpl::UsesGM(), OneKey, 1);
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    if (g_called != int(state.iterations()) * n)
        state.SkipWithError("a dispatch missed a handle");
    handles.reset();
}

std::string name(const char* bench, int count)
{
    return std::string(bench) + "/" + std::to_string(count);
}

void printGoals(const MoxBenchReporter& r)
{
    for (const char* bench : {"BM_RegisterUnregister", "BM_Dispatch10"}) {
        const double few = r.medianRealTime(name(bench, g_few));
        const double many = r.medianRealTime(name(bench, g_many));
        if (few > 0 && many > 0)
            std::printf("%s costs %.2fx with %d handles as with %d (goal: at most 2x)\n", bench, many / few, g_many,
                g_few);
    }
    const double per16 = r.medianRealTime(name("BM_DispatchOneKey", 16)) / 16;
    const double per1000 = r.medianRealTime(name("BM_DispatchOneKey", 1000)) / 1000;
    if (per16 > 0 && per1000 > 0)
        std::printf("BM_DispatchOneKey costs %.2fx per handle with 1000 handles of one key as with 16 "
                    "(goal: at most 1.5x)\n",
            per1000 / per16);
    std::printf("Allocations of a dispatch to 16 handles: %s\n",
        AllocCounter::available() ? "counted (see allocations_16; goal: 0)" : "unavailable");
}

void readCounts()
{
    const QList<QByteArray> parts = qgetenv("MOX_BENCH_SK_RELAY_HANDLES").split(',');
    if (parts.size() != 2)
        return;
    bool okFew = false;
    bool okMany = false;
    const int few = parts[0].toInt(&okFew);
    const int many = parts[1].toInt(&okMany);
    if (okFew && okMany && few > 0 && many > 0) {
        g_few = few;
        g_many = many;
    }
}

}

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home; // the manager clears stale session files here
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    readCounts();
    benchmark::RegisterBenchmark("BM_RegisterUnregister", BM_RegisterUnregister)->Arg(g_few)->Arg(g_many);
    benchmark::RegisterBenchmark("BM_Dispatch10", BM_Dispatch10)->Arg(g_few)->Arg(g_many);
    benchmark::RegisterBenchmark("BM_DispatchOneKey", BM_DispatchOneKey)->Arg(16)->Arg(1000);
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_relay
