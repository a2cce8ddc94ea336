// Virtualised list: one scroll step over lists of 1,000 and 1,000,000 keys.
// Only visible rows are mapped, so the cost of a step must not depend on the
// number of keys.
#include "toolkit/UniListView.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>

#include "bench_main.h"

#include <memory>
#include <vector>

namespace bench_unilistview {
namespace {

namespace {

constexpr int RowHeight = 22;

struct Row {
    quint64 key;
};

class BenchList : public UniListView<quint64, QSharedPointer<Row>> {
public:
    explicit BenchList(int n)
    {
        setFrameShape(QFrame::NoFrame);
        setRowHeight(RowHeight);
        setSelectionMode(MultiSelection);
        keys.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            keys.push_back(quint64(i) * 7919u);
        resize(320, 640);
    }

    std::vector<quint64> keys;
    qint64 maps = 0;
    qint64 unmaps = 0;

protected:
    void keysList(const quint64** k, int* count) override
    {
        *k = keys.data();
        *count = int(keys.size());
    }
    void paintItem(QPainter* p, const QRegion&, const QRect& r, const quint64&, const QSharedPointer<Row>&) override
    {
        p->fillRect(r.adjusted(2, 2, -2, -2), Qt::darkGray);
    }
    QSharedPointer<Row> mapItem(const quint64& key) override
    {
        ++maps;
        return QSharedPointer<Row>::create(Row{key});
    }
    void unmapItem(const quint64&, const QSharedPointer<Row>&) override { ++unmaps; }
};

std::unique_ptr<BenchList> shownList(int n)
{
    auto list = std::make_unique<BenchList>(n);
    list->show();
    list->listingChanged();
    QCoreApplication::processEvents();
    return list;
}

// Steps one row up or down, back and forth over 400 rows in the middle of
// the list, so both sizes scroll over the same kind of window.
class MiddleStepper {
public:
    explicit MiddleStepper(BenchList* list)
        : m_sb(list->verticalScrollBar()),
          m_lo((int(list->keys.size()) / 2 - 200) * RowHeight),
          m_hi(m_lo + 400 * RowHeight),
          m_value(m_lo)
    {
        m_sb->setValue(m_lo);
    }
    void step()
    {
        m_value += m_dir * RowHeight;
        if (m_value >= m_hi || m_value <= m_lo)
            m_dir = -m_dir;
        m_sb->setValue(m_value);
    }

private:
    QScrollBar* m_sb;
    int m_lo;
    int m_hi;
    int m_value;
    int m_dir = 1;
};

void BM_UniListScrollStep(benchmark::State& state)
{
    auto list = shownList(int(state.range(0)));
    MiddleStepper stepper(list.get());
    list->maps = 0;
    for (auto _ : state)
        stepper.step();
    state.counters["visible"] = double(list->visibleItems().size());
    state.counters["mapsPerStep"] = benchmark::Counter(double(list->maps) / double(state.iterations()));
}

// The same steps with the exposed band painted after each one.
void BM_UniListScrollAndPaint(benchmark::State& state)
{
    auto list = shownList(int(state.range(0)));
    MiddleStepper stepper(list.get());
    for (auto _ : state) {
        stepper.step();
        QCoreApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_UniListScrollStep)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_UniListScrollAndPaint)->Arg(1000)->Arg(1000000);

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_unilistview
