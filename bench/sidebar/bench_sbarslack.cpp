// One channel pass of the sidebar's Slack section after a change bundle
// that names one updated channel (a channel whose name moves it between
// the middle and the end of the list), over a workspace of 100, 1,000 and
// 10,000 joined channels on the fake Slack. Goal: the cost per channel at
// 10,000 within 3 times the cost per channel at 100.
#include "SbarSlackRows.h"
#include "support/BadgeStyleGlobals.h"

#include "toolkit/nimbralstyle.h"

#include <QtWidgets/QApplication>

#include "bench_main.h"

#include <map>
#include <memory>

namespace bench_sbarslack {
namespace {

using namespace MoxSbar;

namespace {

struct Setup {
    std::unique_ptr<SkTestWorld> tw;
    std::unique_ptr<MoxSbarView> view;
    std::map<int, SkWorld> worlds;
    bool ok = false;
};

Setup* setup()
{
    static Setup* s = nullptr;
    if (s)
        return s;
    s = new Setup;
    qAddPostRoutine([] {
        s->view.reset();
        s->tw.reset();
        BadgeStyleGlobals::deinit();
    });
    QApplication::setStyle(new NimbralStyle);
    BadgeStyleGlobals::init(QColor(200, 30, 30));
    s->tw = std::make_unique<SkTestWorld>();
    if (!s->tw->start())
        return s;
    int team = 0;
    for (int n : {100, 1000, 10000}) {
        const QByteArray t = "T" + QByteArray::number(++team);
        const SkWorld w = s->tw->addWorld(LoopbackSlack::helloFor("U1", t),
            QStringLiteral("xoxs-") + QString::number(team));
        if (!w || !SbarSlackRows::addChannels(w, 0, n))
            return s;
        s->worlds[n] = w;
    }
    s->view = std::make_unique<MoxSbarView>();
    s->view->resize(300, 900);
    s->view->show();
    QCoreApplication::processEvents();
    for (const auto& [n, w] : s->worlds) {
        SkWorldData* r = SbarSlackRows::passed(s->view.get(), w);
        if (!r || r->chans.size() != n)
            return s;
    }
    s->ok = true;
    return s;
}

void BM_ChannelPass(benchmark::State& state)
{
    Setup* s = setup();
    if (!benchSetupReady(s, state, "no Slack world with its channels"))
        return;
    const int n = int(state.range(0));
    const SkWorld world = s->worlds[n];
    SkWorldData* w = s->view->priv()->skWorlds.value(world).data();
    const int moved = n / 2;
    const Sk::Cue::ChanUpdated updated{SbarSlackRows::chanId(moved), Sk::ChanType::Normal};
    Sk::Cue::Bundle bundle;
    bundle.chans = Sk::Slice<Sk::Cue::ChanUpdated>(&updated, 1);
    bool atEnd = false;
    for (auto _ : state) {
        state.PauseTiming();
        atEnd = !atEnd;
        SbarSlackRows::renameChannel(world, moved, atEnd ? QByteArray("zzz") : SbarSlackRows::chanName(moved));
        state.ResumeTiming();
        skCueBundle(w, bundle);
    }
    if (w->chans.size() != n)
        state.SkipWithError("the pass lost or made rows");
    state.counters["per_channel"] = benchmark::Counter(double(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChannelPass)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_sbarslack
