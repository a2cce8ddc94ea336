// The channel tree on a guild of 500 channels in 50 categories: a reload that
// finds nothing changed, beside the same 153 statement runs stepped alone on
// the store connection, and the modifications of one drop.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildChannelsTreeModel.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QMimeData>
#include <QtWidgets/QApplication>

#include <sqlite3.h>

#include "bench_main.h"

namespace bench_guildchannels {
namespace {

namespace {

// Measures three operations on one seeded guild: reloading the channel tree model, running the
// bare queries for the same rows, and working out what a drag and drop would modify. Setup writes
// the guild, loads the model from it, prepares the queries on the store connection and keeps one
// drag with its target. The benchmarks share that state and leave the stored rows alone, so each
// reload meets the data that the model already holds. Two of them also check row counts after
// their loops, so that a run which lost rows is reported as an error and not as a good time.
constexpr int CategoryCount = 50;
constexpr int TextPerCategory = 5;
// Each category gets 5 + 4 = 9 channels, so the guild has 450 channels and 50 category rows, the
// 500 rows that the bare queries must read.
constexpr int VoicePerCategory = 4;
constexpr quint64 GuildValue = 9000;
constexpr quint64 OwnerValue = 9001;
constexpr quint64 FirstCategory = 10000;
constexpr quint64 FirstChannel = 20000;

// All three take the guild as parameter 1 and the parent as parameter 2, so one loop can bind and
// step them alike.
const char* const Sql[3] = {
    "select id, position from guild_channel where guild_id = ? and parent_id = ? and deleted = 0 order by position",
    "select id, position from guild_voice_channel where guild_id = ? and parent_id = ? and deleted = 0 "
    "order by position",
    "select id, position from guild_channel_category where guild_id = ? and parent_id = ? and deleted = 0 "
    "order by position",
};

FlakeId categoryId(int c)
{
    return FlakeId(FirstCategory + quint64(c));
}

// Each category has a block of 100 ids, with text channels from index 0 and voice channels from
// 50. Category 10 thus has text ids 21000 to 21004 and voice ids 21050 to 21053. An index of 100
// or more would run into the next category's block.
FlakeId channelId(int c, int i)
{
    return FlakeId(FirstChannel + quint64(c) * 100 + quint64(i));
}

struct Setup {
    DisTestEnv env;
    std::unique_ptr<DisGuildChannelsTreeModel> model;
    // Null from the start because the constructor can return before preparing them, and
    // sqlite3_finalize() accepts null.
    sqlite3_stmt* bare[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<QMimeData> drag;
    // A plain index, not a persistent one: it holds only as long as the model keeps its rows in
    // place, also through the reloads that run before the drop benchmark.
    QModelIndex dropParent;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        const FlakeId guild(GuildValue);
        const FlakeId owner(OwnerValue);
        {
            DisStoreFixture store(g_disClient->dbPath());
            // One transaction spares a commit for each insert. It has to be committed before
            // setGuildId() below, which loads the model from these rows.
            store.exec("begin");
            store.addUser(owner, QStringLiteral("owner"));
            store.addGuild(guild, QStringLiteral("Big"), QString(), owner);
            store.addMember(guild, owner);
            for (int c = 0; c < CategoryCount; ++c) {
                store.addGuildCategory(guild, categoryId(c), QStringLiteral("Category %1").arg(c), c);
                for (int i = 0; i < TextPerCategory; ++i)
                    store.addGuildTextChannel(guild, channelId(c, i), QStringLiteral("text-%1-%2").arg(c).arg(i), i,
                        categoryId(c));
                for (int i = 0; i < VoicePerCategory; ++i)
                    store.addGuildVoiceChannel(guild, channelId(c, 50 + i), QStringLiteral("Voice %1 %2").arg(c).arg(i),
                        i, categoryId(c));
            }
            store.exec("commit");
        }
        model = std::make_unique<DisGuildChannelsTreeModel>(nullptr);
        model->setOwnUserId(owner);
        model->setGuildId(guild);
        for (int k = 0; k < 3; ++k) {
            if (sqlite3_prepare_v2(DisCache::connection(), Sql[k], -1, &bare[k], nullptr) != SQLITE_OK)
                return;
        }
        // A text channel of the 10th category to the top of the 40th.
        drag.reset(model->mimeData({model->indexOfChannel(channelId(10, 2))}));
        dropParent = model->indexOfChannel(categoryId(40));
        // An invalid dropParent would fail the second test, since rowCount() would then give the
        // 50 top-level rows instead of 9. Asking for more than one modification rules out a drop
        // that moves nothing.
        ok = model->rowCount() == CategoryCount && model->rowCount(dropParent) == TextPerCategory + VoicePerCategory
            && model->dropModifications(drag.get(), 0, dropParent).size() > 1;
    }

    // The destructor body runs before the members are destroyed, so the statements are finalized
    // while the environment still exists.
    ~Setup()
    {
        for (sqlite3_stmt* st : bare)
            sqlite3_finalize(st);
    }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the channel tree failed");
}

void BM_TreeReload(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state)
        g_setup->model->reload();
    // Checked once after the loop, outside the measured time. It covers the top level only.
    if (g_setup->model->rowCount() != CategoryCount)
        state.SkipWithError("the reload lost rows");
}
BENCHMARK(BM_TreeReload)->Unit(benchmark::kMicrosecond);

// The three statements for the top level, then for each category.
void BM_BareStatements(benchmark::State& state)
{
    if (!ready(state))
        return;
    const sqlite3_int64 guild = sqlite3_int64(GuildValue);
    qint64 rows = 0;
    for (auto _ : state) {
        // -1 stands for the top level and 0 to 49 for the categories: 51 parents with 3 statements
        // each make the 153 runs.
        for (int dir = -1; dir < CategoryCount; ++dir) {
            const sqlite3_int64 parent = sqlite3_int64(dir < 0 ? FlakeId().value() : categoryId(dir).value());
            for (sqlite3_stmt* st : g_setup->bare) {
                sqlite3_bind_int64(st, 1, guild);
                sqlite3_bind_int64(st, 2, parent);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    // No seeded id is zero, so this adds one for each row while also making the
                    // loop fetch the id column.
                    rows += sqlite3_column_int64(st, 0) != 0;
                    benchmark::DoNotOptimize(sqlite3_column_int(st, 1));
                }
                // SQLite refuses new bindings on a stepped statement until it is reset, so without
                // this the next parent could not be bound.
                sqlite3_reset(st);
            }
        }
    }
    // Each iteration must read 50 categories at the top level and 50 x 9 channels below them; 20
    // iterations, for example, must give 10,000 rows.
    if (rows != qint64(state.iterations()) * 500)
        state.SkipWithError("the statements did not read 500 rows");
}
BENCHMARK(BM_BareStatements)->Unit(benchmark::kMicrosecond);

void BM_DropModifications(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        // The result is not applied here, so every iteration asks about the same drop, at row 0 of
        // the target category.
        const auto mods = g_setup->model->dropModifications(g_setup->drag.get(), 0, g_setup->dropParent);
        benchmark::DoNotOptimize(mods.constData());
    }
}
BENCHMARK(BM_DropModifications)->Unit(benchmark::kMicrosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double reload = medianRealTime("BM_TreeReload");
        const double bare = medianRealTime("BM_BareStatements");
        const double drop = medianRealTime("BM_DropModifications");
        if (reload <= 0 || bare <= 0 || drop <= 0)
            return;
        std::printf("an unchanged reload costs %.2fx its bare statements (goal: at most 1.5x)\n", reload / bare);
        std::printf("one drop's modifications cost %.2fx a reload (goal: at most 0.5x)\n", drop / reload);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_guildchannels
