// The emoji picker's grid over the whole standard set at 333 px and the
// small size: repopulating with the height for the width, painting the top
// and the bottom 300-pixel band, and a hover move in each band. Goal: the
// bottom band's paint and hover within 1.5 times the top band's.
#include "sidebar/MoxEmojiGrid.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include "bench_main.h"

#include <memory>

namespace bench_emojipicker {
namespace {

using namespace MoxEmojiPickerImpl;

namespace {

constexpr int Width = 333;
constexpr int Band = 300;

struct Setup {
    Setup()
    {
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        if (path.isEmpty())
            return;
        g_twemojiImages = new MoxTwemojiImages(path);
        grid = std::make_unique<MoxEmojiGridList>();
        grid->setHeaderMargins(QMargins(0, 0, 0, 4));
        grid->resize(Width, 100);
        // Any kind but none, Discord and Slack: the standard set alone.
        grid->setSubsetFilter(MoxEmojiPickerSubset{3, 0x7fffffff, 0, 0});
        const int h = grid->heightForWidth(Width);
        grid->resize(Width, h);
        ok = grid->priv()->groups.size() == 1 && grid->priv()->groups[0].items.size() > 1000 && h > 10 * Band;
        canvas = QImage(Width, Band, QImage::Format_ARGB32_Premultiplied);
    }
    ~Setup()
    {
        grid.reset();
        QThreadPool::globalInstance()->waitForDone();
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    // The band at the top, or the bottom-most one.
    QRect band(bool bottom) const { return QRect(0, bottom ? grid->height() - Band : 0, Width, Band); }

    std::unique_ptr<MoxEmojiGridList> grid;
    QImage canvas;
    bool ok = false;
};

Setup* g_setup = nullptr;

void BM_RepopulateAndHeight(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "no emoji data file in this build"))
        return;
    MoxEmojiGridList* grid = g_setup->grid.get();
    int h = 0;
    for (auto _ : state) {
        repopulateEmojiItems(grid);
        h = grid->heightForWidth(Width);
        benchmark::DoNotOptimize(h);
    }
    state.counters["cells"] = grid->priv()->groups[0].items.size();
}
BENCHMARK(BM_RepopulateAndHeight)->Unit(benchmark::kMillisecond);

void BM_PaintBand(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "no emoji data file in this build"))
        return;
    const QRect band = g_setup->band(state.range(0) != 0);
    MoxEmojiGridList* grid = g_setup->grid.get();
    // Images are asked for on the first paint; measure the ones after.
    grid->render(&g_setup->canvas, QPoint(), QRegion(band), QWidget::RenderFlags());
    for (auto _ : state)
        grid->render(&g_setup->canvas, QPoint(), QRegion(band), QWidget::RenderFlags());
}
BENCHMARK(BM_PaintBand)->ArgName("bottom")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HoverMove(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "no emoji data file in this build"))
        return;
    const QRect band = g_setup->band(state.range(0) != 0);
    MoxEmojiGridList* grid = g_setup->grid.get();
    // Two neighbouring cells in the middle of the band, in turn.
    const int size = grid->emojiSize().width();
    const QPoint a(4 + size / 2, band.center().y()), b = a + QPoint(size, 0);
    bool flip = false;
    for (auto _ : state) {
        updateMouseHover(grid, flip ? a : b);
        flip = !flip;
    }
    if (grid->currentlyHovered().kind != MoxEmojiPickerKey::Twemoji)
        state.SkipWithError("no cell under the pointer");
}
BENCHMARK(BM_HoverMove)->ArgName("bottom")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const auto ratio = [this](const char* top, const char* bottom, const char* what) {
            const double t = medianRealTime(top), b = medianRealTime(bottom);
            if (t > 0 && b > 0)
                std::printf("%s: the bottom band costs %.2fx the top (goal: at most 1.5x)\n", what, b / t);
        };
        ratio("BM_PaintBand/bottom:0", "BM_PaintBand/bottom:1", "painting");
        ratio("BM_HoverMove/bottom:0", "BM_HoverMove/bottom:1", "hover");
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_emojipicker
