// Swatch look-up on the painting fast path against building a swatch from scratch.

#include "bench_main.h"

#include <QApplication>

#include "toolkit/nimbralstyle_p.h"

namespace bench_nimbralswatch {
namespace {

namespace {

// Builds a dark palette and times three ways to get a swatch from it: asking the cache again for
// the palette it was last asked for, going round ten palettes that share one cache and one fast
// key, and loading a swatch with no cache at all. Both cache benchmarks look their palettes up
// once before the timing starts, so first-time work is not measured.
QPalette benchPalette()
{
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(0x2b, 0x2d, 0x31));
    pal.setColor(QPalette::Button, QColor(0x38, 0x3a, 0x40));
    pal.setColor(QPalette::Base, QColor(0x1e, 0x1f, 0x22));
    pal.setColor(QPalette::WindowText, QColor(0xdb, 0xde, 0xe1));
    pal.setColor(QPalette::Highlight, QColor(0x58, 0x65, 0xf2));
    pal.setColor(QPalette::HighlightedText, Qt::white);
    return pal;
}

void BM_SwatchFastPath(benchmark::State& state)
{
    SwatchCache cache;
    quint64 fastKey = 0;
    const QPalette pal = benchPalette();
    getCachedSwatchOfQPalette(&cache, &fastKey, pal);
    for (auto _ : state) {
        NbSwatchPtr sw = getCachedSwatchOfQPalette(&cache, &fastKey, pal);
        benchmark::DoNotOptimize(sw.data());
    }
}
BENCHMARK(BM_SwatchFastPath);

void BM_SwatchDeepLookupOfTen(benchmark::State& state)
{
    SwatchCache cache;
    quint64 fastKey = 0;
    QVector<QPalette> pals;
    for (int i = 0; i < 10; ++i) {
        QPalette p = benchPalette();
        // The blue part runs from 0x31 to 0x3a, so the ten palettes differ in this one colour.
        p.setColor(QPalette::Window, QColor(0x2b, 0x2d, 0x31 + i));
        pals << p;
        getCachedSwatchOfQPalette(&cache, &fastKey, p);
    }
    int i = 0;
    for (auto _ : state) {
        NbSwatchPtr sw = getCachedSwatchOfQPalette(&cache, &fastKey, pals[i]);
        benchmark::DoNotOptimize(sw.data());
        // Visits 0, 3, 6, 9, 2, 5, 8, 1, 4, 7, so no two look-ups in a row ask for the same
        // palette.
        i = (i + 3) % 10;
    }
}
BENCHMARK(BM_SwatchDeepLookupOfTen);

void BM_SwatchLoadFromQPalette(benchmark::State& state)
{
    const QPalette pal = benchPalette();
    NbSwatch sw;
    for (auto _ : state) {
        sw.loadFromQPalette(pal);
        benchmark::DoNotOptimize(sw.brushes[1]);
    }
}
BENCHMARK(BM_SwatchLoadFromQPalette);

} // namespace

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_nimbralswatch
