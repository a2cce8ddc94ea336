// One 15 px scroll step of the sidebar: the visible-set rebuild, visuals for
// the rows that come in, and painting the exposed band into an image. A
// 300x900 view over 2,000 rows beside 200,000 rows (expanded servers of
// 1,000 text channels each, named from a synthetic store), measured in the
// middle of the list. The same over an expanded Slack workspace of 2,000 and
// of 200,000 channel rows on the fake Slack, whose visuals and observers
// exist only for the rows on screen. Goal: the step over 200,000 rows within
// 1.2 times the step over 2,000, for both.
#include "SbarSlackRows.h"
#include "support/BadgeStyleGlobals.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "toolkit/nimbralstyle.h"

#include <QtGui/QImage>

#include <algorithm>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "bench_main.h"

#include <memory>

namespace bench_sbarscroll {
namespace {

using namespace MoxSbar;

namespace {

constexpr int ChannelsPerGuild = 1000;

// The smoke run divides the channel counts.
int divisor()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SBARSCROLL_DIVISOR", &ok);
    return ok && n > 0 ? n : 1;
}

constexpr int SmallChannels = 2000;
constexpr int LargeChannels = 200000;

int channelsFor(int channels)
{
    return std::max(ChannelsPerGuild, channels / divisor());
}

int channelsAt(const benchmark::State& state)
{
    return channelsFor(int(state.range(0)));
}

struct Fixture {
    std::unique_ptr<MoxSbarView> view;
    QImage canvas;
};

// Builds guilds of text channels, expanded, under one container.
void buildRows(MoxSbarView* view, int guilds)
{
    ViewPriv* d = view->priv();
    view->beginEdit();
    Info boxInfo;
    const uint32_t box = createItemWithInfo(view, boxInfo);
    view->appendChild(view->rootItem(), box);
    for (int g = 0; g < guilds; ++g) {
        const FlakeId guildId(1000000 + quint64(g));
        const uint32_t gi = view->createItem();
        Info info;
        info.kind = DiscordGuild;
        info.setFlake(0, guildId);
        setItemInfo(view, gi, info);
        const uint32_t content = setupAsFatGroup(view, gi, true);
        Info folderInfo;
        folderInfo.kind = DiscordGuildDirectory;
        folderInfo.w[0] = gi;
        GuildDirectory dir;
        dir.dirRoot = createItemWithInfo(view, Info());
        dir.textFolder = createItemWithInfo(view, folderInfo);
        dir.voiceFolder = createItemWithInfo(view, folderInfo);
        dir.categoryFolder = createItemWithInfo(view, folderInfo);
        view->appendChild(dir.dirRoot, dir.textFolder);
        view->appendChild(dir.dirRoot, dir.voiceFolder);
        view->appendChild(dir.dirRoot, dir.categoryFolder);
        view->appendChild(content, dir.dirRoot);
        info.w[2] = content;
        info.setDir(3, dir);
        setItemInfo(view, gi, info);
        d->guildItems.insert(guildId, gi);
        view->appendChild(box, gi);
        for (int c = 0; c < ChannelsPerGuild; ++c) {
            Info ci;
            ci.kind = DiscordGuildTextChannel;
            ci.setFlake(0, FlakeId(quint64(guildId.value()) * 10000 + quint64(c)));
            const uint32_t row = createItemWithInfo(view, ci);
            view->setItemStyle(row, d->styleIds.rowStyle);
            view->appendChild(dir.textFolder, row);
        }
    }
    view->endEdit();
}

void fillStore(int guilds)
{
    DisStoreFixture store(g_disClient->dbPath());
    store.exec("begin");
    for (int g = 0; g < guilds; ++g) {
        const FlakeId guildId(1000000 + quint64(g));
        store.addGuild(guildId, QStringLiteral("Server %1").arg(g));
        for (int c = 0; c < ChannelsPerGuild; ++c)
            store.addGuildTextChannel(guildId, FlakeId(quint64(guildId.value()) * 10000 + quint64(c)),
                QStringLiteral("channel-%1").arg(c), c);
    }
    store.exec("commit");
}

Fixture* fixtureFor(int guilds)
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    static std::unique_ptr<DisTestEnv> env;
    if (made.empty()) {
        // Views and the Discord globals go before the application object does.
        qAddPostRoutine([] {
            made.clear();
            env.reset();
            BadgeStyleGlobals::deinit();
        });
    }
    auto& f = made[guilds];
    if (f)
        return f.get();
    f = std::make_unique<Fixture>();
    // One Discord environment per process, shared by both sizes.
    if (!env) {
        QApplication::setStyle(new NimbralStyle);
        BadgeStyleGlobals::init(QColor(200, 30, 30));
        env = std::make_unique<DisTestEnv>();
        if (!env->start())
            return nullptr;
        fillStore(channelsFor(LargeChannels) / ChannelsPerGuild);
    }
    f->view = std::make_unique<MoxSbarView>();
    f->view->resize(300, 900);
    f->view->show();
    QCoreApplication::processEvents();
    buildRows(f->view.get(), guilds);
    f->canvas = QImage(f->view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    return f.get();
}

// A view of its own per size, each over a world of that many channels.
Fixture* slackFixtureFor(int channels)
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    static std::unique_ptr<SkTestWorld> tw;
    if (!tw) {
        fixtureFor(1); // the style and badge globals, from a one-server view
        tw = std::make_unique<SkTestWorld>();
        if (!tw->start())
            return nullptr;
        qAddPostRoutine([] {
            made.clear();
            tw.reset();
        });
    }
    auto& f = made[channels];
    if (f)
        return f.get();
    const QByteArray team = "T" + QByteArray::number(channels);
    const SkWorld world = tw->addWorld(LoopbackSlack::helloFor("U1", team), QString::fromLatin1("xoxs-" + team));
    if (!world || !SbarSlackRows::addChannels(world, 0, channels))
        return nullptr;
    f = std::make_unique<Fixture>();
    f->view = std::make_unique<MoxSbarView>();
    f->view->resize(300, 900);
    f->view->show();
    QCoreApplication::processEvents();
    // Only this size's world is shown.
    for (const QSharedPointer<SkWorldData>& w : f->view->priv()->skWorlds) {
        if (w->world != world)
            f->view->detach(w->groupItem);
    }
    SkWorldData* w = SbarSlackRows::passed(f->view.get(), world);
    if (!w || w->chans.size() != channels)
        return nullptr;
    setFatGroupCollapsed(f->view.get(), w->groupItem, w->contentsItem, false);
    f->canvas = QImage(f->view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    return f.get();
}

void scrollSteps(benchmark::State& state, Fixture* f)
{
    MoxSbarView* view = f->view.get();
    QScrollBar* sb = view->verticalScrollBar();
    // Ping-pong over 3,000 px around the middle, 15 px a step.
    const int mid = sb->maximum() / 2;
    const int low = mid - 1500, high = mid + 1500;
    sb->setValue(low);
    int dir = 1;
    const int vh = view->viewport()->height();
    for (auto _ : state) {
        int v = sb->value() + dir * 15;
        if (v > high || v < low) {
            dir = -dir;
            v = sb->value() + dir * 15;
        }
        sb->setValue(v);
        const QRect band = dir > 0 ? QRect(0, vh - 15, 300, 15) : QRect(0, 0, 300, 15);
        view->viewport()->render(&f->canvas, band.topLeft(), QRegion(band), QWidget::RenderFlags());
    }
    state.counters["visuals"] = view->priv()->visData.size();
}

void BM_ScrollStep(benchmark::State& state)
{
    Fixture* f = fixtureFor(channelsAt(state) / ChannelsPerGuild);
    if (!f) {
        state.SkipWithError("no Discord environment");
        return;
    }
    scrollSteps(state, f);
}
BENCHMARK(BM_ScrollStep)->Arg(SmallChannels)->Arg(LargeChannels)->Unit(benchmark::kMicrosecond);

void BM_SkScrollStep(benchmark::State& state)
{
    Fixture* f = slackFixtureFor(channelsAt(state));
    if (!f) {
        state.SkipWithError("no Slack world with its channels");
        return;
    }
    scrollSteps(state, f);
}
BENCHMARK(BM_SkScrollStep)->Arg(SmallChannels)->Arg(LargeChannels)->Unit(benchmark::kMicrosecond);

} // namespace

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_sbarscroll
