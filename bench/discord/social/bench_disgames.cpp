// The games window on many players: "Refresh" (the group-by and the model
// reset) beside the same group-by stepped alone on raw sqlite3, and the
// garbage filter over every game.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/social/DisGameActivity.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QApplication>

#include <sqlite3.h>

#include "bench_main.h"

namespace bench_disgames {
namespace {

namespace {

// The smoke run takes a tenth of each.
int scaled(int full)
{
    // An unset, zero or non-numeric variable reads as 0 and leaves the full count; any other
    // number divides it by ten, so 200000 becomes 20000 and 5000 becomes 500.
    return qEnvironmentVariableIntValue("MOX_BENCH_GAMES_TENTH") ? full / 10 : full;
}

// Both counts are fixed during static initialisation, so the variable must be in the environment
// before the process starts.
const int UserCount = scaled(200000);
const int GameCount = scaled(5000);
const char* GroupBy = "select game_name, count(id) from user where game_name is not null "
                      "and length(game_name) > 0 group by game_name";

// Fills the store, then builds the model and the proxy on it. Row i takes its name from i %
// GameCount, and that number is part of the text, so 200000 users share 5000 distinct names, 40
// each. Members are destroyed in reverse order: the proxy before its source model, and env last.
struct Setup {
    DisTestEnv env;
    std::unique_ptr<DisGamesBeingPlayedModel> model;
    std::unique_ptr<DisGamesSortFilterProxy> proxy;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        {
            DisStoreFixture store(g_disClient->dbPath());
            // Names of every kind: titles, status lines, symbols.
            const QString sql = QStringLiteral(
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                "insert into user(id, name, discrim, game_name) select 100000 + i, 'u' || i, '0001', "
                "case (i %% %2) %% 4 when 0 then 'Game ' || (i %% %2) when 1 then 'the game ' || (i %% %2) "
                "when 2 then 'Игра ' || (i %% %2) else '#' || (i %% %2) end from n")
                                    .arg(UserCount)
                                    .arg(GameCount);
            // The doubled percent signs become SQL's modulo operator only here, after both arg()
            // calls have filled in %1 and %2. A failed insert leaves ok false.
            if (!store.tryExec(QString(sql).replace(QStringLiteral("%%"), QStringLiteral("%"))))
                return;
        }
        model = std::make_unique<DisGamesBeingPlayedModel>();
        proxy = std::make_unique<DisGamesSortFilterProxy>();
        proxy->setSourceModel(model.get());
        model->refresh();
        ok = model->rowCount() == GameCount && proxy->rowCount() == GameCount / 2;
    }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the games store failed");
}

void BM_GamesRefresh(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state)
        g_setup->model->refresh();
}
BENCHMARK(BM_GamesRefresh)->Unit(benchmark::kMillisecond);

void BM_BareGroupBy(benchmark::State& state)
{
    if (!ready(state))
        return;
    // Preparing and finalizing sit inside the loop, so each iteration pays for compiling the query
    // as well as for stepping it.
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(g_disClient->db, GroupBy, -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("prepare failed");
            return;
        }
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_BareGroupBy)->Unit(benchmark::kMillisecond);

void BM_GarbageFilter(benchmark::State& state)
{
    if (!ready(state))
        return;
    // Setup's row count showed the proxy already hiding, so each iteration turns the filter off
    // and on again, and its time covers both passes.
    bool hide = true;
    for (auto _ : state) {
        // Both flips run the filter over every row; only hiding asks the rule.
        g_setup->proxy->setHideGarbage(!hide);
        g_setup->proxy->setHideGarbage(hide);
    }
    if (g_setup->proxy->rowCount() != GameCount / 2)
        state.SkipWithError("the filter kept the wrong rows");
}
BENCHMARK(BM_GarbageFilter)->Unit(benchmark::kMillisecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double refresh = medianRealTime("BM_GamesRefresh");
        const double bare = medianRealTime("BM_BareGroupBy");
        const double filter = medianRealTime("BM_GarbageFilter");
        // Guards both divisions: one median at or below zero drops the whole report. Medians of 30
        // ms, 25 ms and 3 ms would print 1.20x and 0.10x.
        if (refresh <= 0 || bare <= 0 || filter <= 0)
            return;
        std::printf("%d users, %d games\n", UserCount, GameCount);
        std::printf("refresh costs %.2fx the bare group-by (goal: at most 1.5x)\n", refresh / bare);
        std::printf("the garbage filter costs %.2fx the refresh (goal: at most 0.2x)\n", filter / refresh);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    // Setup has no destructor of its own, so the icon data its constructor initialised is released
    // by this callback.
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_disgames
