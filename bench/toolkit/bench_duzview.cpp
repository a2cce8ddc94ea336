#include "toolkit/DuzView.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include "bench_main.h"

#include <vector>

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

// Scrolls from the first item to the last in steps of 37 pixels; widgets
// alive in the view stay bounded by its height, not by the item count.
void BM_DuzViewScroll(benchmark::State& state)
{
    const int n = int(state.range(0));
    int maxChildren = 0;
    long steps = 0;
    for (auto _ : state) {
        BenchSource src(n);
        DuzView view(&src);
        view.resize(400, 600);
        view.adaptOffset(src.item(0), 0);
        while (true) {
            const int lastIndex = view.itemAt(view.count() - 1).widget->property("i").toInt();
            const DuzViewItem last = view.itemAt(view.count() - 1);
            if (lastIndex == n - 1 && last.offset + last.height <= view.height())
                break;
            view.adaptOffset(view.origin(), view.offset() - 37);
            maxChildren = std::max(maxChildren, view.count());
            ++steps;
        }
    }
    state.counters["max_widgets_in_view"] = maxChildren;
    state.counters["steps"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DuzViewScroll)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}

MOX_BENCHMARK_MAIN(QApplication)
