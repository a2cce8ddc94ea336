// The member list on a guild of 1,000 and one of 100,000 members: the id
// query (pool thread), the hand-over of its result on the GUI thread, and one
// scroll step with painting. Scrolling must not grow with the member count,
// and the GUI-thread part of a reload must stay far below the query.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisMembersListView.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "bench_main.h"

namespace bench_memberslist {
namespace {

namespace {

constexpr int SmallGuild = 1000;
constexpr int BigGuild = 100000;
constexpr int ScrollSteps = 400;

// A count other than BigGuild maps to the small guild's id, here and in channelOf, so a third size
// would need its own ids in both.
FlakeId guildOf(int members)
{
    return FlakeId(quint64(members == BigGuild ? 20 : 21));
}

FlakeId channelOf(int members)
{
    return FlakeId(quint64(members == BigGuild ? 30 : 31));
}

// The id ranges starting at firstUser must not overlap between guilds, because "insert or replace"
// would overwrite the other guild's users. The small guild takes 1000000 to 1000999, the big one
// 2000000 to 2099999.
void fillGuild(DisStoreFixture& store, int members, quint64 firstUser)
{
    const FlakeId guild = guildOf(members);
    store.addGuild(guild, QStringLiteral("guild %1").arg(members));
    store.addRole(guild, FlakeId(guild.id + 100), QStringLiteral("Moderators"), 0x2e9e5b, 2);
    store.addGuildTextChannel(guild, channelOf(members), QStringLiteral("general"));
    // The recursion starts at 0 and includes its limit, hence members - 1 for exactly that many
    // rows. Status cycles through 1 to 4, and stepping by 7 gives about one member in seven the
    // role. arg() leaves "%%" as it stands, so the replace turns it into SQL's modulo sign once
    // the numbers are in.
    const QByteArray sql = QStringLiteral(
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < %1) "
        "insert or replace into user (id, name, discrim, avatar, bot, status) "
        "select %2 + i, 'user' || i, '0001', null, 0, 1 + (i %% 4) from n; "
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < %1) "
        "insert or replace into guild_member (guild_id, user_id, nick) select %3, %2 + i, null from n; "
        "with recursive n(i) as (select 0 union all select i + 7 from n where i < %1) "
        "insert or replace into guild_member_role (user_id, role_id) select %2 + i, %4 from n;")
                               .arg(members - 1)
                               .arg(firstUser)
                               .arg(guild.id)
                               .arg(guild.id + 100)
                               .replace(QLatin1String("%%"), QLatin1String("%"))
                               .toUtf8();
    store.exec(sql.constData());
}

struct Setup {
    DisTestEnv env;
    // The views have no parent, so this map owns them; the key is the member count.
    QMap<int, DisMembersListView*> lists;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        {
            // One transaction spares a commit for each statement. The block ends the fixture's
            // life before a view starts its query on the same database.
            DisStoreFixture store(g_disClient->dbPath());
            store.exec("begin");
            fillGuild(store, SmallGuild, 1000000);
            fillGuild(store, BigGuild, 2000000);
            store.exec("commit");
        }
        ok = true;
        for (int n : {SmallGuild, BigGuild}) {
            auto* view = new DisMembersListView(nullptr);
            view->resize(240, 600);
            view->show();
            view->setChannelId(channelOf(n));
            // The query's result reaches the view through the event loop, so events must be
            // processed while waiting. Giving up after 20,000 rounds of at least 1 ms, some 20
            // seconds, leaves a short list, which the size check below turns into a failed setup.
            for (int i = 0; i < 20000 && view->common()->taskRunning; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
            ok = ok && view->common()->userIds.size() == n;
            lists.insert(n, view);
        }
    }

    // A destructor's body runs before the members are destroyed, so the views go while env still
    // exists.
    ~Setup() { qDeleteAll(lists); }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the guilds failed");
}

void BM_IdQuery(benchmark::State& state)
{
    if (!ready(state))
        return;
    const int n = int(state.range(0));
    const QString path = g_disClient->dbPath();
    for (auto _ : state) {
        // Called directly on the benchmark's thread, so the time holds the query without any wait
        // for the pool.
        const QVector<FlakeId> ids = DisUsersListViewImpl::queryUserIds(path, channelOf(n), guildOf(n),
            DisChannelType::GuildText, n, QString());
        // A query that returns too few ids would look cheap and spoil the comparison with the
        // hand-over.
        if (ids.size() != n) {
            state.SkipWithError("the query missed members");
            return;
        }
        benchmark::DoNotOptimize(ids.constData());
    }
}
BENCHMARK(BM_IdQuery)->Arg(SmallGuild)->Arg(BigGuild)->Unit(benchmark::kMillisecond);

// What the GUI thread does with a finished query: take the vector and
// re-read the keys. Two id orders alternate so the visible rows change.
void BM_HandOver(benchmark::State& state)
{
    if (!ready(state))
        return;
    const int n = int(state.range(0));
    DisMembersListView* view = g_setup->lists.value(n);
    const QVector<FlakeId> ids = view->common()->userIds;
    QVector<FlakeId> rotated = ids;
    // The member at index 17 moves to the front, so each swap puts other members in the visible
    // rows.
    std::rotate(rotated.begin(), rotated.begin() + 17, rotated.end());
    bool flip = false;
    for (auto _ : state) {
        // QVector shares its data, so this assignment copies no ids. Both orders stay referenced
        // by the locals, which also keeps freeing a vector out of the time.
        view->common()->userIds = flip ? ids : rotated;
        view->list()->listingChanged();
        flip = !flip;
    }
    // Puts the loaded order back, since the scroll benchmark uses the same view.
    view->common()->userIds = ids;
    view->list()->listingChanged();
}
BENCHMARK(BM_HandOver)->Arg(SmallGuild)->Arg(BigGuild)->Unit(benchmark::kMillisecond);

// One row down in the middle of the list, with the viewport painted.
void BM_ScrollStep(benchmark::State& state)
{
    if (!ready(state))
        return;
    const int n = int(state.range(0));
    DisMembersListView* view = g_setup->lists.value(n);
    QScrollBar* bar = view->list()->verticalScrollBar();
    const int step = view->common()->rowHeight;
    // Half the steps lie above the middle and half below, which keeps the run clear of both ends.
    // With a row height of 20 and a maximum of 19,400, it goes from 5,700 to 13,700.
    const int start = bar->maximum() / 2 - ScrollSteps / 2 * step;
    bar->setValue(start);
    // repaint() paints at once, where update() would leave it to the event loop. This first one
    // keeps the cost of showing the starting rows out of the measurement.
    view->list()->viewport()->repaint();
    int done = 0;
    for (auto _ : state) {
        // Going on would reach the end of the small list, where a step no longer moves anything.
        // The jump back and its full repaint are not timed.
        if (done == ScrollSteps) {
            state.PauseTiming();
            bar->setValue(start);
            view->list()->viewport()->repaint();
            done = 0;
            state.ResumeTiming();
        }
        bar->setValue(bar->value() + step);
        view->list()->viewport()->repaint();
        ++done;
    }
}
BENCHMARK(BM_ScrollStep)->Arg(SmallGuild)->Arg(BigGuild)->Unit(benchmark::kMicrosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double scrollSmall = medianRealTime("BM_ScrollStep/1000");
        const double scrollBig = medianRealTime("BM_ScrollStep/100000");
        const double query = medianRealTime("BM_IdQuery/100000");
        const double handOver = medianRealTime("BM_HandOver/100000");
        // Both ratios need their medians, so a run filtered to some of the benchmarks prints
        // neither.
        if (scrollSmall <= 0 || scrollBig <= 0 || query <= 0 || handOver <= 0)
            return;
        std::printf("scroll step at 100,000 members costs %.2fx the step at 1,000 (goal: at most 1.2x)\n",
            scrollBig / scrollSmall);
        std::printf("GUI-thread hand-over at 100,000 members costs %.3fx the id query (goal: at most 0.2x)\n",
            handOver / query);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    // The function passed last undoes the initGlobalData call that Setup makes.
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_memberslist
