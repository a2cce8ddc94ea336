// The channel browser at 5,000 and at 50,000 channels, side by side: the
// unfiltered reload (the statement's steps and the listing change) and one
// scroll step of the shown list. Goals: the reload at 50,000 costs at most
// 12 times the one at 5,000, and the scroll step at most 1.2 times (only
// the visible rows are mapped).
// MOX_BENCH_SK_CHANSBROWSER_DIVISOR shrinks both sizes (the smoke run uses 10).
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/browse/SkAllChansViewImpl.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QApplication>

#include <sqlite3.h>

#include "bench_main.h"

namespace bench_chansbrowser {
namespace {

namespace {

int divisor()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_CHANSBROWSER_DIVISOR", &ok);
    return ok && n > 0 ? n : 1;
}

int sizeAt(int index)
{
    return (index == 0 ? 5000 : 50000) / divisor();
}

struct Setup {
    SkTestWorld tw;
    SkWorld world = 0;
    Sk::DbConnRef write;
    std::unique_ptr<SkAllChansView> view;
    SkAllChansListImpl::ChansListPriv* d = nullptr;
    int filled = -1;
    bool ok = false;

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
        view = std::make_unique<SkAllChansView>(nullptr);
        view->resize(700, 500);
        view->show();
        view->setWorld(world);
        d = view->impl();
        ok = true;
    }
    ~Setup()
    {
        view.reset();
        MoxGuiIcons::deinitGlobalData();
    }

    bool exec(const char* sql) { return sqlite3_exec(write.conn(), sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // `count` listed channels "b000000" on, with their types; the browser reloaded on them.
    bool fill(int count)
    {
        if (filled == count)
            return true;
        bool good = exec("begin") && exec("delete from channel_normal where name like 'b%'");
        sqlite3_stmt* normal = nullptr;
        sqlite3_stmt* typed = nullptr;
        good = good
            && sqlite3_prepare_v2(write.conn(),
                   "insert into channel_normal (id, name, topic_text, topic_user_id, topic_timestamp, "
                   "is_private, is_archived, is_deleted, is_shared, is_general, hash_sum) "
                   "values (?, ?, '', 0, 0, ?, 0, 0, 0, 0, 0)",
                   -1, &normal, nullptr)
                == SQLITE_OK
            && sqlite3_prepare_v2(write.conn(), "insert or replace into channel (id, type) values (?, 1)", -1, &typed,
                   nullptr)
                == SQLITE_OK;
        for (int i = 0; i < count && good; ++i) {
            const qint64 id = qint64(SkId::pack(QStringLiteral("CB%1").arg(i, 6, 10, QLatin1Char('0'))).value());
            const QByteArray name = "b" + QByteArray::number(i).rightJustified(6, '0');
            sqlite3_bind_int64(normal, 1, id);
            sqlite3_bind_text(normal, 2, name.constData(), name.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(normal, 3, i % 7 == 0);
            sqlite3_bind_int64(typed, 1, id);
            good = sqlite3_step(normal) == SQLITE_DONE && sqlite3_step(typed) == SQLITE_DONE;
            sqlite3_reset(normal);
            sqlite3_reset(typed);
        }
        sqlite3_finalize(normal);
        sqlite3_finalize(typed);
        good = exec(good ? "commit" : "rollback") && good;
        d->reload();
        QCoreApplication::processEvents();
        filled = count;
        // The fixture's own three channels come along.
        return good && d->list->keys.size() >= count;
    }
};

Setup* g_setup = nullptr;

// The browser on the run's size of channels; 0 (with the error reported) when that failed.
int filledFor(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the channel browser failed"))
        return 0;
    const int count = sizeAt(int(state.range(0)));
    if (!g_setup->fill(count)) {
        state.SkipWithError("filling the channels failed");
        return 0;
    }
    return count;
}

void BM_Reload(benchmark::State& state)
{
    const int count = filledFor(state);
    if (count == 0)
        return;
    for (auto _ : state)
        g_setup->d->reload();
    if (g_setup->d->list->keys.size() < count)
        state.SkipWithError("the reload lost rows");
    state.counters["channels"] = count;
}

void BM_ScrollStep(benchmark::State& state)
{
    const int count = filledFor(state);
    if (count == 0)
        return;
    SkAllChansListImpl::ListView* list = g_setup->d->list;
    QScrollBar* bar = list->verticalScrollBar();
    const int step = list->_rowHeight;
    // Walk from the middle, where the large list has rows the small one has not.
    bar->setValue(bar->maximum() / 2);
    for (auto _ : state) {
        const int next = bar->value() + step;
        bar->setValue(next > bar->maximum() ? 0 : next);
        list->viewport()->repaint();
    }
    if (list->visibleItems().isEmpty())
        state.SkipWithError("no row was mapped");
    state.counters["channels"] = count;
}

BENCHMARK(BM_Reload)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        std::printf("unfiltered reload: %d/%d channels time %.2f (goal: at most 12)\n", sizeAt(1), sizeAt(0),
            medianRatio("BM_Reload/1", "BM_Reload/0"));
        std::printf("scroll step: %d/%d channels time %.2f (goal: at most 1.2)\n", sizeAt(1), sizeAt(0),
            medianRatio("BM_ScrollStep/1", "BM_ScrollStep/0"));
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_chansbrowser
