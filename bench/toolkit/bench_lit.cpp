// Tree list engine: building, scrolling and hit-testing sidebar-shaped trees.
// Scrolling and hit-testing run over the same pixel window for every tree
// size, so their cost per step must not depend on the tree's size.
#include "bench_main.h"
#include "toolkit/LitItemView.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include <memory>
#include <vector>

namespace bench_lit {
namespace {

namespace {

// Times a LitItemView subclass on trees that fill() lays out as groups of 50 items, each a header
// with 49 rows under it. The build benchmark makes a new view in every iteration, while the
// scrolling, hit-testing and painting ones take a filled and shown view from shownView() and then
// move its vertical scroll bar. BenchView keeps names and group flags itself, indexed by item id,
// so an item needs setItemData() before it is painted.
constexpr int GroupSize = 50; // a group header and 49 rows, like a server

// Paints each item as a sidebar row: a shaded header for a group, a round
// avatar and the item's name.
class BenchView : public LitItemView {
public:
    BenchView()
    {
        setFrameShape(QFrame::NoFrame);
        resize(300, 600);
    }

    void setItemData(uint32_t item, const QString& name, bool group)
    {
        // Both vectors grow together, so an id that is valid in one is valid in the other.
        if (item >= m_names.size()) {
            m_names.resize(item + 1);
            m_groups.resize(item + 1);
        }
        m_names[item] = name;
        m_groups[item] = group;
    }
    int paintedItems = 0;

protected:
    void paintItem(QPainter* p, uint32_t item, const QRect& band, const QRect&, const QRegion&) override
    {
        ++paintedItems;
        // The height comes from the item's style and not from the band, so the row is drawn in the
        // top part of a taller band.
        const QRect header(band.left(), band.top(), band.width(), styleHeader(uint32_t(itemStyle(item))));
        if (m_groups[item])
            p->fillRect(header, palette().alternateBase());
        // A 22-pixel row gets a 16-pixel circle with 3 pixels free above and below, and its text
        // starts 6 pixels to the right of the circle.
        const int side = header.height() - 6;
        p->setPen(Qt::NoPen);
        p->setBrush(palette().highlight());
        p->setRenderHint(QPainter::Antialiasing, true);
        p->drawEllipse(QRect(header.left() + 4, header.top() + 3, side, side));
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(palette().color(QPalette::Text));
        p->drawText(header.adjusted(side + 10, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, m_names[item]);
    }

private:
    std::vector<QString> m_names;
    std::vector<bool> m_groups;
};

void fill(BenchView* v, int items)
{
    const uint32_t groupStyle = v->createStyle(28);
    const uint32_t rowStyle = v->createStyle(22);
    v->beginEdit();
    // Replaced before the first row needs a parent, because item 0 is a group (0 % 50 == 0).
    uint32_t group = Lit::None;
    for (int i = 0; i < items; ++i) {
        const uint32_t x = v->createItem();
        v->setItemData(x, (i % GroupSize == 0 ? QStringLiteral("Server %1") : QStringLiteral("channel-%1")).arg(i),
            i % GroupSize == 0);
        if (i % GroupSize == 0) {
            v->setItemStyle(x, groupStyle);
            v->appendChild(v->rootItem(), x);
            group = x;
        } else {
            v->setItemStyle(x, rowStyle);
            v->appendChild(group, x);
        }
    }
    v->endEdit();
}

std::unique_ptr<BenchView> shownView(int items)
{
    auto v = std::make_unique<BenchView>();
    fill(v.get(), items);
    v->show();
    // Handles the events that showing the view posted, so that they do not run inside a timed
    // loop.
    QCoreApplication::processEvents();
    return v;
}

void BM_LitBuild(benchmark::State& state)
{
    const int items = int(state.range(0));
    for (auto _ : state) {
        // Constructing and destroying the view are part of the measured time.
        BenchView v;
        fill(&v, items);
        benchmark::DoNotOptimize(v.rootLength());
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_LitScrollStep(benchmark::State& state)
{
    auto v = shownView(int(state.range(0)));
    QScrollBar* sb = v->verticalScrollBar();
    // The value climbs from 2000 in 546 steps to 14012, turns there and comes back to exactly
    // 2000. One step back from 14012 gives 13990, already under the limit, so the direction does
    // not flip twice.
    const int lo = 2000, hi = 14000, step = 22;
    int value = lo, dir = 1;
    for (auto _ : state) {
        value += dir * step;
        if (value >= hi || value <= lo)
            dir = -dir;
        sb->setValue(value);
        benchmark::DoNotOptimize(v->visibleItems().size());
    }
    state.counters["visible"] = double(v->visibleItems().size());
    state.counters["rootLength"] = v->rootLength();
}

void BM_LitHitTest(benchmark::State& state)
{
    auto v = shownView(int(state.range(0)));
    v->verticalScrollBar()->setValue(8000);
    int y = 0;
    for (auto _ : state) {
        // 37 and 600 share no factor, so y takes all 600 values before it repeats: 37, 74, ...
        // 592, 29.
        y = (y + 37) % 600;
        LitPath p = v->pathAtPoint(QPoint(10, y));
        benchmark::DoNotOptimize(p.size());
    }
}

void BM_LitPaintViewport(benchmark::State& state)
{
    auto v = shownView(int(state.range(0)));
    v->verticalScrollBar()->setValue(8000);
    QCoreApplication::processEvents();
    // Cleared after the pending events have run, so the count covers just the one synchronous
    // repaint below.
    v->paintedItems = 0;
    v->viewport()->repaint();
    const int perPaint = v->paintedItems;
    if (perPaint == 0) {
        state.SkipWithError("the viewport painted no items");
        return;
    }
    for (auto _ : state)
        v->viewport()->repaint();
    state.counters["items_per_paint"] = perPaint;
}

} // namespace

BENCHMARK(BM_LitBuild)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LitScrollStep)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LitHitTest)->Arg(1000)->Arg(100000);
BENCHMARK(BM_LitPaintViewport)->Arg(1000)->Arg(100000);

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_lit
