// The threads list's refresh side by side at 200 and 2,000 followed
// threads, with the list shown: between refreshes the oldest thread gets
// the newest reply, so the refresh moves it to the end.
// Goal: the refresh at 2,000 costs at most 12 times the one at 200.
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/browse/SkThreadsListImpl.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QApplication>

#include <sqlite3.h>

#include "bench_main.h"

namespace bench_threads {
namespace {

namespace {

// The benchmark argument is an index into this array, so BM_Refresh/0 runs 200 threads and
// BM_Refresh/1 runs 2,000.
constexpr int Sizes[2] = {200, 2000};
// Every thread row goes into this one channel, so its ts alone tells it apart.
const SkId Chan = SkId::literal("C1");

struct Setup {
    SkTestWorld tw;
    SkWorld world = 0;
    Sk::DbConnRef write;
    std::unique_ptr<SkThreadsList> list;
    qint64 newest = 0;
    bool ok = false;

    // Any early return leaves ok false and list null; ok is set only once the list is shown and
    // has its world.
    Setup()
    {
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        if (!tw.start())
            return;
        world = tw.addFixtureWorld();
        write = SkTestWorld::writeConn(world);
        if (!world || !write.conn())
            return;
        list = std::make_unique<SkThreadsList>(nullptr);
        list->resize(600, 400);
        list->show();
        list->setWorld(world);
        ok = true;
    }
    ~Setup()
    {
        // The list goes first, while the icon data and the world still exist. tw is destroyed only
        // after this body has run.
        list.reset();
        MoxGuiIcons::deinitGlobalData();
    }

    bool exec(const QByteArray& sql)
    {
        return sqlite3_exec(write.conn(), sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // `count` followed threads, the oldest reply first, and the list on them.
    bool fill(int count)
    {
        // Thread i starts at base + i * step, one second apart, and its latest reply comes half a
        // second later, so reply order equals row order.
        const qint64 base = qint64(SkTs::fromSecsSinceEpoch(1600000000, 0).value());
        const qint64 step = qint64(SkTs::fromSecsSinceEpoch(1, 0).value());
        // Clearing the table lets one shared setup be filled again for the other size, or when the
        // library calls the benchmark more than once.
        bool good = exec("begin") && exec("delete from thread_info");
        for (int i = 0; i < count && good; ++i) {
            const qint64 ts = base + i * step;
            good = exec("insert into thread_info (channel_id, ts, user_id, reply_count, latest_reply_ts, subscribed, "
                        "hash_sum) values ("
                + QByteArray::number(qint64(Chan.value())) + ", " + QByteArray::number(ts) + ", 0, 1, "
                + QByteArray::number(ts + step / 2) + ", 1, 0)");
        }
        // This lies half a step above the last reply written, so the first bump already exceeds
        // every row.
        newest = base + count * step;
        good = good && exec("commit");
        SkThreadsListImpl::Model* m = list->impl()->model;
        m->refreshRows();
        // Lets posted events run before the row count is checked.
        QCoreApplication::processEvents();
        return good && m->rowCount() == count;
    }

    // Gives the oldest thread the newest reply.
    void bump()
    {
        // One raw unit is enough, since newest starts above all replies and only grows. After as
        // many bumps as there are threads, each has moved once and the first is the oldest again.
        newest += 1;
        exec("update thread_info set latest_reply_ts = " + QByteArray::number(newest)
            + " where ts = (select ts from thread_info order by latest_reply_ts asc limit 1)");
    }
};

Setup* g_setup = nullptr;

void BM_Refresh(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the threads list failed"))
        return;
    const int count = Sizes[state.range(0)];
    if (!g_setup->fill(count)) {
        state.SkipWithError("filling the threads failed");
        return;
    }
    SkThreadsListImpl::Model* m = g_setup->list->impl()->model;
    for (auto _ : state) {
        // The SQL write stays outside the timing, so only refreshRows() is measured.
        state.PauseTiming();
        g_setup->bump();
        state.ResumeTiming();
        m->refreshRows();
    }
    // A bump changes one row and neither adds nor removes any, so the count must still match.
    if (m->rowCount() != count)
        state.SkipWithError("the refresh lost rows");
    state.counters["threads"] = count;
}

BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        std::printf("refresh with one thread moved to the end: 2000/200 time %.2f (goal: at most 12)\n",
            medianRatio("BM_Refresh/1", "BM_Refresh/0"));
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_threads
