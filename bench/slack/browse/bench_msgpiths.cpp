// Scrolling the message-summary list from top to bottom through 100
// summaries, row by row with a paint at each step: texts of 100 characters
// side by side with single-line texts of 4 KB, of which a row shows one line.
// Goal: the 4 KB list costs at most 1.5 times the short one.
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/browse/SkMsgPithWidgetsImpl.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "bench_main.h"

namespace bench_msgpiths {
namespace {

namespace {

constexpr int Rows = 100;
constexpr int TextSizes[2] = {100, 4096};

// Words with a mention and a link now and then, as messages have them.
QString textOf(int length, int seed)
{
    static const char* const words[] = {"deploy", "the", "<@U2>", "build", "passed", "on", "staging",
        "<https://acme.example/ci/42|pipeline>", "after", "retry"};
    QString out;
    for (int i = seed; out.size() < length; ++i) {
        out += QLatin1String(words[i % 10]);
        out += QLatin1Char(' ');
    }
    out.truncate(length);
    return out;
}

struct Setup {
    SkTestWorld tw;
    SkWorld world = 0;
    std::unique_ptr<Sk::MsgPithsUniList> list;
    QVector<Sk::MsgPith> piths[2];
    bool ok = false;

    Setup()
    {
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        if (!tw.start())
            return;
        world = tw.addFixtureWorld();
        if (!world)
            return;
        for (int size = 0; size < 2; ++size) {
            for (int i = 0; i < Rows; ++i) {
                piths[size].append(Sk::MsgPith::make(i % 2 ? SkId::literal("C1") : SkId::literal("C3"),
                    SkTs::fromSecsSinceEpoch(1700000000 + unsigned(i), 0), SkTs(), SkId::literal("U2"),
                    textOf(TextSizes[size], i), {}, {}, {}, {}, {}, QString(), 0, 0));
            }
        }
        list = std::make_unique<Sk::MsgPithsUniList>(nullptr);
        list->resize(700, 400);
        list->show();
        QCoreApplication::processEvents();
        ok = true;
    }
    ~Setup()
    {
        list.reset();
        MoxGuiIcons::deinitGlobalData();
    }
};

Setup* g_setup = nullptr;

void BM_ScrollThrough(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the summary list failed"))
        return;
    const int size = int(state.range(0));
    Sk::MsgPithsUniList* list = g_setup->list.get();
    Sk::MsgPithsUniListImpl::ListView* view = list->view();
    QScrollBar* bar = view->verticalScrollBar();
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new listing maps every row again when it comes into view.
        list->setListData(0, {});
        list->setListData(g_setup->world, g_setup->piths[size]);
        bar->setValue(0);
        state.ResumeTiming();
        steps = 0;
        for (int y = 0; y <= bar->maximum(); y += view->_rowHeight, ++steps) {
            bar->setValue(y);
            view->viewport()->repaint();
        }
    }
    if (list->items().size() != Rows || bar->maximum() < view->_rowHeight * (Rows - 10))
        state.SkipWithError("the list did not hold the rows");
    state.counters["steps"] = steps;
    state.counters["chars"] = TextSizes[size];
}

BENCHMARK(BM_ScrollThrough)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        std::printf("scrolling 100 summaries: 4 KB/100-character time %.2f (goal: at most 1.5)\n",
            medianRatio("BM_ScrollThrough/1", "BM_ScrollThrough/0"));
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_msgpiths
