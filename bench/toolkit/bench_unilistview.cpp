// Virtualised list: one scroll step over lists of 1,000 and 1,000,000 keys.
// Only visible rows are mapped, so the cost of a step must not depend on the
// number of keys.
#include "toolkit/UniListView.h"

#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Row {
    quint64 key;
};

class BenchList : public UniListView<quint64, QSharedPointer<Row>> {
public:
    explicit BenchList(int n)
    {
        setFrameShape(QFrame::NoFrame);
        setRowHeight(22);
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

// Steps one row up or down, back and forth over 400 rows in the middle of
// the list, so both sizes scroll over the same kind of window.
void BM_UniListScrollStep(benchmark::State& state)
{
    const int n = int(state.range(0));
    BenchList list(n);
    list.show();
    list.listingChanged();
    QCoreApplication::processEvents();
    QScrollBar* sb = list.verticalScrollBar();
    const int lo = (n / 2 - 200) * 22;
    const int hi = lo + 400 * 22;
    sb->setValue(lo);
    list.maps = 0;
    int value = lo, dir = 1;
    for (auto _ : state) {
        value += dir * 22;
        if (value >= hi || value <= lo)
            dir = -dir;
        sb->setValue(value);
    }
    state.counters["visible"] = double(list.visibleItems().size());
    state.counters["mapsPerStep"] = benchmark::Counter(double(list.maps) / double(state.iterations()));
}

// The same steps with the exposed band painted after each one.
void BM_UniListScrollAndPaint(benchmark::State& state)
{
    const int n = int(state.range(0));
    BenchList list(n);
    list.show();
    list.listingChanged();
    QCoreApplication::processEvents();
    QScrollBar* sb = list.verticalScrollBar();
    const int lo = (n / 2 - 200) * 22;
    const int hi = lo + 400 * 22;
    sb->setValue(lo);
    int value = lo, dir = 1;
    for (auto _ : state) {
        value += dir * 22;
        if (value >= hi || value <= lo)
            dir = -dir;
        sb->setValue(value);
        QCoreApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_UniListScrollStep)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_UniListScrollAndPaint)->Arg(1000)->Arg(1000000);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
