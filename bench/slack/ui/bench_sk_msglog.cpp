// The Slack message log's per-frame work over a 1,000-message channel:
// - a scroll step's history walk of 100 neighbours back and forth through the
//   adjacency cache once it is warm, and after a flush (cold);
// - painting a page of entries: 10 group lines with 3 messages each.
// Goals: the warm walk steps the database 0 times; the cold walk once per
// neighbour pair plus once for the newest.
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/ui/SkMsgLog.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "bench_main.h"

namespace bench_sk_msglog {
namespace {

namespace {

const SkId C1 = SkId::literal("C1");
const SkId U2 = SkId::literal("U2");
const SkId U3 = SkId::literal("U3");
// Steps in one direction; a whole walk makes twice as many calls.
constexpr int Walk = 100;

// Holds two separate data sets that share the channel id: 1,000 rows in `db` for the adjacency
// walks, and 30 rows in the fixture world's cache file for the painted page. `ok` turns true only
// at the end of the constructor, so an early return leaves it false.
struct Setup {
    SkTestWorld tw;
    SkMsgDbFixture db;
    SkMsgAdj::MsgAdjCache adj;
    std::unique_ptr<SkMsgLog> log;
    QImage page;
    double coldSteps = 0;
    double warmSteps = 0;
    bool ok = false;

    Setup()
    {
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        // One transaction around all the inserts spares a commit per row. Messages lie a minute
        // apart, and every third one is from U3.
        db.exec("begin");
        for (unsigned i = 1; i <= 1000; ++i)
            db.addMsg(C1, SkTs::fromSecsSinceEpoch(1700000000 + i * 60, 0), i % 3 ? U2 : U3);
        db.exec("commit");
        adj.setDbCon(db.readConn());
        adj.setParams(0, C1, SkTs());

        if (!tw.start())
            return;
        const SkWorld w = tw.addFixtureWorld();
        const SkCacheRef cache = Sk::getWorldCache(w);
        if (!w || !cache)
            return;
        // The painted rows go into the file behind the world's own cache, not into `db`.
        const Sk::DbConnRef write(cache->dbConn().fileRef(), Sk::DbMode::ReadWrite);
        log = std::make_unique<SkMsgLog>();
        log->resize(800, 1200);
        log->setStyleInputs(SkMsgLog::InlineAvatars, 0, TestFont::font(13));
        for (unsigned i = 0; i < 30; ++i) {
            SkMsgDbFixture::Row r;
            r.chan = C1;
            r.ts = SkTs::fromSecsSinceEpoch(1700000000 + i * 60, 0);
            // Authors change every three messages: 0 to 2 are from U3, 3 to 5 from U2, and so on.
            // The entry loop below repeats this formula and the timestamps, and the two must stay
            // in step for the keys and authors to fit the stored rows.
            r.user = (i / 3) % 2 ? U2 : U3;
            r.text = QStringLiteral("Message %1 about the <https://ci.example.com|build> with *some* words").arg(i);
            r.flags = i % 7 == 0 ? 2 : 0;
            SkMsgDbFixture::insertMsg(write, r);
        }
        log->setParams(w, C1, SkTs());
        auto& entries = log->priv()->entries;
        for (unsigned i = 0; i < 30; ++i) {
            const SkTs ts = SkTs::fromSecsSinceEpoch(1700000000 + i * 60, 0);
            const SkId author = (i / 3) % 2 ? U2 : U3;
            // A group line goes in before messages 0, 3, 6 up to 27. That gives 10 group lines and
            // 30 messages, 41 entries with the end spacer.
            if (i % 3 == 0) {
                auto g = QSharedPointer<SkMsgLogImpl::GroupLine>::create(log.get());
                SkMsgLogImpl::setGroupLineContents(log.get(), g.data(), author, ts.secsSinceEpoch());
                entries.append(g);
            }
            auto m = QSharedPointer<SkMsgLogImpl::Msg>::create(log.get());
            SkMsgLogImpl::setMsgContents(log.get(), m.data(), SkMsgLogImpl::MsgKey(ts.value()), author);
            entries.append(m);
        }
        entries.append(QSharedPointer<SkMsgLogImpl::EndSpacer>::create(log.get()));
        // Runs once the list is complete, and before `BM_PaintPage` uses each entry's `rect`.
        log->placeEntries();
        // Premultiplied ARGB is a format that Qt's raster painter draws to quickly, so less of the
        // time goes into pixel conversion.
        page = QImage(log->size(), QImage::Format_ARGB32_Premultiplied);
        ok = true;
    }
    ~Setup()
    {
        // Members are destroyed only after this body, so without the explicit reset the log would
        // outlive the global icon data.
        log.reset();
        MoxGuiIcons::deinitGlobalData();
    }

    // Back and forth from the newest; the number of database steps taken.
    int walk()
    {
        // The count is reset before `newest()`, so that lookup is included. This is where the cold
        // goal of 101 comes from: one step for the newest and 100 for the pairs, with the way back
        // meant to be served from the cache.
        db.resetRuns();
        SkMsgAdj::MsgInfo at{adj.newest(), SkId()};
        for (int i = 0; i < Walk; ++i)
            at = adj.adjacent(at, SkMsgAdj::Earlier);
        for (int i = 0; i < Walk; ++i)
            at = adj.adjacent(at, SkMsgAdj::Later);
        benchmark::DoNotOptimize(at);
        return db.runs();
    }
};

// Shared by the benchmarks and the reporter; the step counts reach the goal lines through it.
Setup* g_setup = nullptr;

void BM_AdjWalkCold(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the message log failed"))
        return;
    for (auto _ : state) {
        // The flush is kept out of the measured time, and each iteration starts with an empty
        // cache.
        state.PauseTiming();
        g_setup->adj.flushAll();
        state.ResumeTiming();
        g_setup->coldSteps = g_setup->walk();
    }
    state.counters["db_steps"] = g_setup->coldSteps;
}

void BM_AdjWalkWarm(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the message log failed"))
        return;
    g_setup->adj.flushAll();
    // An untimed walk fills the cache, so the result does not depend on whether the cold benchmark
    // ran before.
    g_setup->walk();
    for (auto _ : state)
        g_setup->warmSteps = g_setup->walk();
    state.counters["db_steps"] = g_setup->warmSteps;
}

void BM_PaintPage(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the message log failed"))
        return;
    SkMsgLog* log = g_setup->log.get();
    for (auto _ : state) {
        // Clearing the page keeps blended pixels from building up over the iterations; the fill is
        // part of the measured time.
        g_setup->page.fill(Qt::white);
        QPainter p(&g_setup->page);
        for (const auto& j : log->priv()->entries)
            j->paint(p, j->rect);
    }
}

BENCHMARK(BM_AdjWalkCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdjWalkWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintPage)->Unit(benchmark::kMillisecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        // The base class finishes first, then the goal lines follow. They report database steps,
        // not times.
        MoxBenchReporter::Finalize();
        if (!g_setup)
            return;
        std::printf("cold walk: %.0f database steps for %d neighbour pairs (goal: %d)\n", g_setup->coldSteps, Walk,
            Walk + 1);
        std::printf("warm walk: %.0f database steps (goal: 0)\n", g_setup->warmSteps);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_sk_msglog
