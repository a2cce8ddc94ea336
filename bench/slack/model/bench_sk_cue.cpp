// Change bundles applied to a full session, side by side without and with
// 2,000 channel and 5,000 user observers on keys other than the updated
// ones: 1,000 channel updates, 500 presence entries, and a burst of 1,000
// message events counted by 16 unread counters.
// Goals: the cost per entry with the unrelated observers is at most 1.2x the
// cost without them, and applying one message event whose dispatch snapshot
// holds 16 counters allocates nothing (counted through the sanitizer
// runtime; reported unavailable without).
// MOX_BENCH_SK_CUE_DIVISOR=10 divides every size (the smoke run's tenth).
#include "bench_main.h"
#include "support/AllocCounter.h"
#include "support/SkTestWorld.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_sk_cue {
namespace {

using namespace SkMngImpl;

namespace {

int g_divisor = 1;
// Never returns less than 1, so a large divisor cannot empty a benchmark: with 10, 500 becomes 50;
// with 2000, 1000 / 2000 = 0 becomes 1.
int scaled(int n)
{
    return qMax(1, n / g_divisor);
}

SkTestWorld* g_world = nullptr;
SkWorld g_w = 0;

// The benchmarks use the result unchecked. main makes sure that it is not null before it registers
// them.
FullSession* session()
{
    return getSessionForWorld(g_w);
}

// Observers on keys no bundle here touches.
struct Unrelated {
    // With on false both arrays stay null and nothing is observed. That is the baseline run,
    // argument 0.
    explicit Unrelated(bool on)
    {
        if (!on)
            return;
        chans.reset(new Sk::Obs::Chan[size_t(scaled(2000))]);
        // Each id block in this file starts 2^32 above the one before: 0x71 and 0x72 for these
        // observers, 0x73 and 0x74 for the updated channels and users. The index never gets near
        // that, so the blocks cannot overlap.
        for (int i = 0; i < scaled(2000); ++i)
            chans[size_t(i)].setParams(g_w, SkId(0x7100000000ull + quint64(i)), Sk::Obs::Chan::Name);
        users.reset(new Sk::Obs::User[size_t(scaled(5000))]);
        for (int i = 0; i < scaled(5000); ++i)
            users[size_t(i)].setParams(g_w, SkId(0x7200000000ull + quint64(i)),
                Sk::Obs::User::AutoName | Sk::Obs::User::Presence, 0);
    }
    std::unique_ptr<Sk::Obs::Chan[]> chans;
    std::unique_ptr<Sk::Obs::User[]> users;
};

void BM_ChanUpdated(benchmark::State& state)
{
    const Unrelated obs(state.range(0) != 0);
    std::vector<Sk::Cue::ChanUpdated> updates;
    for (int i = 0; i < scaled(1000); ++i)
        updates.push_back({SkId(0x7300000000ull + quint64(i)), Sk::ChanType::Normal});
    Sk::Cue::Bundle b;
    // The slice is made from the vector's data pointer, so it is taken only after the last
    // push_back, which could have moved the storage.
    b.chans = Sk::Slice<Sk::Cue::ChanUpdated>(updates.data(), updates.size());
    for (auto _ : state)
        session()->cue(b);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(updates.size()));
}

void BM_Presence(benchmark::State& state)
{
    const Unrelated obs(state.range(0) != 0);
    std::vector<Sk::Cue::PresUpdated> entries;
    for (int i = 0; i < scaled(500); ++i)
        entries.push_back({SkId(0x7400000000ull + quint64(i)), 1});
    Sk::Cue::PresUpdatedEvent ev;
    // The bundle carries a single event, reached through this pointer. ev is changed in place
    // between iterations, so the bundle is built once.
    const Sk::Cue::Event* one = &ev;
    Sk::Cue::Bundle b;
    b.events = Sk::Slice<const Sk::Cue::Event*>(&one, 1);
    for (auto _ : state) {
        // Flipping the values is left out of the timing. They start at 1, so the iterations send
        // 2, 1, 2 and so on; sending the same value again would be no change.
        state.PauseTiming();
        for (auto& e : entries)
            e.presence = e.presence == 1 ? 2 : 1; // every entry is a change
        ev.entries = Sk::Slice<Sk::Cue::PresUpdated>(entries.data(), entries.size());
        state.ResumeTiming();
        session()->cue(b);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
}

int g_unreadCalls = 0;
void onUnread(Sk::Obs::UnreadCount*)
{
    ++g_unreadCalls;
}

// Sends one bundle of messages in a single channel to 16 counters on that channel, checks that no
// call was missed, then counts the allocations of one more message.
void BM_MessageBurst(benchmark::State& state)
{
    const Unrelated obs(state.range(0) != 0);
    const SkId chan = SkId::literal("C1");
    Sk::Obs::UnreadCount counters[16];
    for (auto& c : counters) {
        c.setCallback(onUnread);
        c.setParams(g_w, chan, SkTs());
    }
    // Sized up front, because events keeps pointers to the elements and growing the vector would
    // leave them dangling.
    std::vector<Sk::Cue::MsgEvent> msgs(size_t(scaled(1000)));
    std::vector<const Sk::Cue::Event*> events;
    for (size_t i = 0; i < msgs.size(); ++i) {
        msgs[i].chan = chan;
        msgs[i].user = SkId::literal("U2");
        msgs[i].ts = SkTs::fromSecsSinceEpoch(1700000000u + unsigned(i), 0);
        msgs[i].listedInChan = true;
        events.push_back(&msgs[i]);
    }
    Sk::Cue::Bundle b;
    b.events = Sk::Slice<const Sk::Cue::Event*>(events.data(), events.size());
    // Reset after the counters are set up, so that only calls from the timed loop are compared
    // below.
    g_unreadCalls = 0;
    for (auto _ : state)
        session()->cue(b);
    // Every message must call every counter once: 1,000 messages make 16,000 calls per iteration.
    if (g_unreadCalls != int(state.iterations() * int64_t(msgs.size()) * 16)) {
        state.SkipWithError("a message event missed an unread counter");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(msgs.size()));

    // Reuses the first event in a bundle of its own. It runs after the loop, so memory the same
    // path allocates on first use is not counted.
    Sk::Cue::Bundle single;
    single.events = Sk::Slice<const Sk::Cue::Event*>(events.data(), 1);
    AllocCounter::start();
    session()->cue(single);
    const int64_t allocations = AllocCounter::stop();
    state.counters["allocations_16"] = double(allocations);
    if (allocations > 0)
        state.SkipWithError("a dispatch to 16 unread counters allocated");
}

// Must give the name the library builds from the benchmark and its argument, such as
// BM_Presence/1, or the median is not found.
std::string name(const char* bench, int with)
{
    return std::string(bench) + "/" + std::to_string(with);
}

void printGoals(const MoxBenchReporter& r)
{
    for (const char* bench : {"BM_ChanUpdated", "BM_Presence", "BM_MessageBurst"}) {
        // Both runs handle the same number of entries, so the ratio of their whole times is also
        // the ratio per entry.
        const double without = r.medianRealTime(name(bench, 0));
        const double with = r.medianRealTime(name(bench, 1));
        if (without > 0 && with > 0)
            std::printf("%s costs %.2fx per entry with the unrelated observers as without (goal: at most 1.2x)\n",
                bench, with / without);
    }
    std::printf("Allocations of a message event with 16 unread counters: %s\n",
        AllocCounter::available() ? "counted (see allocations_16; goal: 0)" : "unavailable");
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Gives 0 when the variable is unset or not a number, which keeps the divisor at 1.
    const int divisor = qEnvironmentVariableIntValue("MOX_BENCH_SK_CUE_DIVISOR");
    if (divisor > 0)
        g_divisor = divisor;
    SkTestWorld world;
    // The globals point at a local of main. That holds because the benchmarks run inside the last
    // call of main, before world is destroyed.
    g_world = &world;
    g_w = world.startWithWorld();
    if (!g_w || !session()) {
        std::fprintf(stderr, "the test world did not come up\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_ChanUpdated", BM_ChanUpdated)->Arg(0)->Arg(1);
    benchmark::RegisterBenchmark("BM_Presence", BM_Presence)->Arg(0)->Arg(1);
    benchmark::RegisterBenchmark("BM_MessageBurst", BM_MessageBurst)->Arg(0)->Arg(1);
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_cue
