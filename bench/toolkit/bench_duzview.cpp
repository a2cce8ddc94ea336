#include "bench_main.h"
#include "toolkit/DuzView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>

#include <vector>

namespace bench_duzview {
namespace {

namespace {

// Items of varying height, made lazily and kept by the source.
class BenchSource : public DuzSource {
public:
    explicit BenchSource(int n) : m_items(size_t(n)) {}
    ~BenchSource() override
    {
        // Widgets still in a destroyed view went with it.
        for (const QPointer<QWidget>& w : m_items)
            delete w.data();
    }
    QWidget* item(int i)
    {
        if (i < 0 || i >= int(m_items.size()))
            return nullptr;
        if (!m_items[size_t(i)]) {
            auto* w = new QWidget;
            w->setProperty("i", i);
            w->setFixedHeight(40 + (i * 37) % 90);
            m_items[size_t(i)] = w;
        }
        return m_items[size_t(i)];
    }
    QWidget* earlier(QWidget* w) override { return item(w->property("i").toInt() - 1); }
    QWidget* later(QWidget* w) override { return item(w->property("i").toInt() + 1); }
    void released(QWidget*) override {}

private:
    std::vector<QPointer<QWidget>> m_items;
};

// Runs what a scroll step posted (layouts, paints, deferred deletes), as the
// event loop would before the next step.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool atEnd(const DuzView& view, int n)
{
    const DuzViewItem last = view.itemAt(view.count() - 1);
    return last.widget->property("i").toInt() == n - 1 && last.offset + last.height <= view.height();
}

// One 37-pixel scroll step of a shown view, its events drained; at the end
// of the list the view goes back to the first item, untimed. The widgets
// alive in the view stay bounded by its height, not by the item count.
void BM_DuzViewScrollStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    BenchSource src(n);
    DuzView view(&src);
    view.resize(400, 600);
    view.show();
    view.adaptOffset(src.item(0), 0);
    drainEvents();
    int maxChildren = 0;
    for (auto _ : state) {
        if (atEnd(view, n)) {
            state.PauseTiming();
            view.adaptOffset(src.item(0), 0);
            drainEvents();
            state.ResumeTiming();
        }
        view.adaptOffset(view.origin(), view.offset() - 37);
        drainEvents();
        maxChildren = std::max(maxChildren, view.count());
    }
    state.counters["max_widgets_in_view"] = maxChildren;
}
BENCHMARK(BM_DuzViewScrollStep)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_duzview
