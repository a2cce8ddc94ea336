// The Discord section over synthetic stores of 2 servers x 1,000 channels
// and 200 servers x 1,000 channels, all unfolded: a query pass without
// changes and an overflowed change set (reported), then an unread batch, a
// presence batch and a mute change, which touch visible rows only, and one
// 15 px scroll step. Goal: each visible-only change and the scroll step at
// 200,000 rows within 1.2 times their cost at 2,000.
#include "support/BadgeStyleGlobals.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/nimbralstyle.h"

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "bench_main.h"

#include <map>
#include <memory>

namespace bench_sbardiscord {
namespace {

using namespace MoxSbar;

namespace {

// Also the cut-off in viewFor: row counts above 2 * 1000 get the big user, so the benchmark
// argument 2000 still selects the small one.
constexpr int ChannelsPerGuild = 1000;
const FlakeId SmallUser(11), BigUser(12);

FlakeId guildId(int g)
{
    return FlakeId(1000000 + quint64(g));
}

// Ids stay unique across guilds only while c is below 10,000: guild 3, channel 7 gives 1000003 *
// 10000 + 7 = 10000030007.
FlakeId channelId(int g, int c)
{
    return FlakeId(guildId(g).value() * 10000 + quint64(c));
}

std::unique_ptr<DisTestEnv> g_env;
// Views are cached by row count and shared between benchmarks, so scroll position and unread
// counts left by one carry over to the next.
std::map<int, std::unique_ptr<MoxSbarView>> g_views;

bool startEnv()
{
    if (g_env)
        return true;
    // Runs while the application object is being destroyed. Widgets must not outlive it, and the
    // views go before the environment they were filled from.
    qAddPostRoutine([] {
        g_views.clear();
        g_env.reset();
        BadgeStyleGlobals::deinit();
    });
    QApplication::setStyle(new NimbralStyle);
    BadgeStyleGlobals::init(QColor(200, 30, 30));
    g_env = std::make_unique<DisTestEnv>();
    if (!g_env->start())
        return false;
    DisStoreFixture store(g_disClient->dbPath());
    // A single transaction spans the 200,000 channel inserts, so they are not committed one by
    // one.
    store.exec("begin");
    store.addUser(SmallUser, QStringLiteral("small"));
    store.addUser(BigUser, QStringLiteral("big"));
    for (int g = 0; g < 200; ++g) {
        store.addGuild(guildId(g), QStringLiteral("Server %1").arg(g));
        store.addMember(guildId(g), BigUser);
        // Membership alone makes the two sizes: the small user is in guilds 0 and 1 (2,000
        // channels), the big user in all 200. Both read the same store, so its size does not
        // differ between the runs.
        if (g < 2)
            store.addMember(guildId(g), SmallUser);
        for (int c = 0; c < ChannelsPerGuild; ++c)
            store.addGuildTextChannel(guildId(g), channelId(g, c), QStringLiteral("channel-%1").arg(c), c);
    }
    store.exec("commit");
    return true;
}

// A view of the user with every server unfolded, scrolled to the middle.
MoxSbarView* viewFor(int rows)
{
    auto& v = g_views[rows];
    if (v)
        return v.get();
    if (!startEnv())
        return nullptr;
    v = std::make_unique<MoxSbarView>();
    v->resize(300, 900);
    v->show();
    QCoreApplication::processEvents();
    activeDisUserChanged(v.get(), rows > 2 * ChannelsPerGuild ? BigUser : SmallUser);
    ViewPriv* d = v->priv();
    v->beginEdit();
    // w[2] holds the guild's content item, which setFatGroupCollapsed needs beside the guild item
    // itself.
    for (uint32_t g : qAsConst(d->guildItems))
        setFatGroupCollapsed(v.get(), g, d->infos[int(g)].w[2], false);
    v->endEdit();
    // Has to follow the unfolding, since the maximum depends on the unfolded rows.
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum() / 2);
    return v.get();
}

// A text channel on screen.
FlakeId visibleChannel(MoxSbarView* view)
{
    // Takes the first match among the rows on screen, so the answer depends on the scroll
    // position; a null id means no text channel is visible.
    ViewPriv* d = view->priv();
    for (const LitVisibleItem& v : view->visibleItems())
        if (d->kindOf(v.item) == DiscordGuildTextChannel)
            return d->infos[int(v.item)].flake(0);
    return FlakeId();
}

// Declares the view in the calling benchmark and returns from that benchmark on failure. It
// belongs before the timing loop, which keeps the costly first build of a view out of the
// measurement.
#define SBAR_VIEW_OR_SKIP(view)                                                                                        \
    MoxSbarView* view = viewFor(int(state.range(0)));                                                                  \
    if (!view) {                                                                                                       \
        state.SkipWithError("no Discord environment");                                                                 \
        return;                                                                                                        \
    }

void BM_QueryPass(benchmark::State& state)
{
    SBAR_VIEW_OR_SKIP(view)
    for (auto _ : state)
        queryAndCreateDiscordItems(view);
}
BENCHMARK(BM_QueryPass)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_OverflowChanges(benchmark::State& state)
{
    SBAR_VIEW_OR_SKIP(view)
    const DisChanges changes = DisChangeBuilder().overflow();
    for (auto _ : state)
        disChanges(view, changes);
}
BENCHMARK(BM_OverflowChanges)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_UnreadBatch(benchmark::State& state)
{
    SBAR_VIEW_OR_SKIP(view)
    const FlakeId channel = visibleChannel(view);
    int n = 0;
    for (auto _ : state) {
        QHash<FlakeId, int> counts;
        // Counts run 1 to 6, then 0, so consecutive iterations never send the same value and each
        // one is a real change, including the drop to zero.
        counts.insert(channel, ++n % 7);
        disChanUnreadCountersChanged(view, counts);
    }
}
BENCHMARK(BM_UnreadBatch)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_PresenceBatch(benchmark::State& state)
{
    // Built once, outside the timing. Id 77 is neither of the users startEnv adds.
    SBAR_VIEW_OR_SKIP(view)
    const DisChanges changes = DisChangeBuilder().add(DisChange::PresenceChanged, FlakeId(77));
    for (auto _ : state)
        disChanges(view, changes);
}
BENCHMARK(BM_PresenceBatch)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_MuteChange(benchmark::State& state)
{
    SBAR_VIEW_OR_SKIP(view)
    for (auto _ : state)
        disMutedChannelsChanged(view);
}
BENCHMARK(BM_MuteChange)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_ScrollStepDiscord(benchmark::State& state)
{
    SBAR_VIEW_OR_SKIP(view)
    QScrollBar* sb = view->verticalScrollBar();
    // The range is fixed up front: 3,000 px, or 200 steps each way. It needs a maximum of at least
    // 3,000, because setValue clamps and the walk would otherwise stick at an end.
    const int mid = sb->maximum() / 2;
    const int low = mid - 1500, high = mid + 1500;
    sb->setValue(low);
    QImage canvas(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const int vh = view->viewport()->height();
    int dir = 1;
    for (auto _ : state) {
        int v = sb->value() + dir * 15;
        // At high, the next step would overshoot, so the direction flips and the step is
        // recomputed: with high at 6500, 6515 is rejected and 6485 used.
        if (v > high || v < low) {
            dir = -dir;
            v = sb->value() + dir * 15;
        }
        sb->setValue(v);
        // Scrolling down exposes the bottom 15 px, scrolling up the top 15. Passing the band's
        // corner as target offset keeps it at its own place in the canvas.
        const QRect band = dir > 0 ? QRect(0, vh - 15, 300, 15) : QRect(0, 0, 300, 15);
        view->viewport()->render(&canvas, band.topLeft(), QRegion(band), QWidget::RenderFlags());
    }
}
BENCHMARK(BM_ScrollStepDiscord)->Arg(2000)->Arg(200000)->Unit(benchmark::kMicrosecond);

} // namespace

// The fixtures are built lazily inside the first benchmark, when the QApplication they need
// already exists.
MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_sbardiscord
