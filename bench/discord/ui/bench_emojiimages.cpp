// The GUI-thread cost of one getEmojiImage call: warm (a recently-used hit)
// and cold (a new emoji, work queued) while 10 or 1,000 other loads are
// outstanding. A cold call must not grow with the number outstanding.
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/ui/DisEmojiImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QImageWriter>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include "bench_main.h"
#include <ctime>

namespace bench_emojiimages {
namespace {

namespace {

constexpr int Size = 22;
const FlakeId WarmId(777);
// Calls measured on one set of outstanding loads before it is made afresh,
// so the count stays near its nominal value.
constexpr int CallsPerSet = 10;

struct Setup {
    DisTestEnv env;
    SharedImage warm;
    bool ok = false;

    Setup()
    {
        if (!env.start())
            return;
        QImage img(64, 64, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        QImageWriter(&buf, "png").write(img);
        env.rig.http.route("GET", "/emojis/" + WarmId.toString().toUtf8() + ".png",
            LoopbackHttpServer::bytes(png, "image/png"));
        QSignalSpy presented(g_disEmojiImages, &DisEmojiImages::emojiPixmapPresented);
        g_disEmojiImages->getEmojiImage(WarmId, Size);
        QDeadlineTimer deadline(10000);
        while (presented.isEmpty() && !deadline.hasExpired())
            presented.wait(50);
        ok = !presented.isEmpty() && g_disEmojiImages->isRecentlyUsed(WarmId, Size);
    }
};

Setup* g_setup = nullptr;

// The GUI thread's own CPU time: a cold call wakes a pool thread, and on a
// busy machine the wall clock would mostly measure being scheduled out.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the emoji images failed");
}

void BM_GetEmojiWarm(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(g_disEmojiImages->getEmojiImage(WarmId, Size));
}
BENCHMARK(BM_GetEmojiWarm)->Unit(benchmark::kNanosecond);

void BM_GetEmojiCold(benchmark::State& state)
{
    if (!ready(state))
        return;
    const int outstanding = int(state.range(0));
    // Nothing downloads; the queued work gives up once events are processed,
    // which does not happen while a set is measured.
    g_preferences->low_bandwidth_mode = true;
    DisEmojiImages* images = nullptr;
    quint64 nextId = 1000000;
    int calls = CallsPerSet;
    for (auto _ : state) {
        if (calls == CallsPerSet) {
            delete images;
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            images = new DisEmojiImages(nullptr);
            for (int i = 0; i < outstanding; ++i)
                images->getEmojiImage(FlakeId(nextId++), Size);
            // Not waitForDone: it ends the pool's threads, and a running
            // program finds them idle, not gone.
            while (QThreadPool::globalInstance()->activeThreadCount() > 0)
                QThread::usleep(200);
            calls = 0;
        }
        const double before = threadCpuSeconds();
        benchmark::DoNotOptimize(images->getEmojiImage(FlakeId(nextId++), Size));
        state.SetIterationTime(threadCpuSeconds() - before);
        ++calls;
    }
    const bool kept = images && images->loadsInFlight() >= outstanding;
    delete images;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    g_preferences->low_bandwidth_mode = false;
    if (!kept)
        state.SkipWithError("the outstanding loads finished while measuring");
}
BENCHMARK(BM_GetEmojiCold)->Arg(10)->Arg(1000)->UseManualTime()->Iterations(1000)->Unit(benchmark::kNanosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double warm = medianRealTime("BM_GetEmojiWarm");
        const double cold10 = medianRealTime("BM_GetEmojiCold/10/iterations:1000/manual_time");
        const double cold1000 = medianRealTime("BM_GetEmojiCold/1000/iterations:1000/manual_time");
        if (warm <= 0 || cold10 <= 0 || cold1000 <= 0)
            return;
        std::printf("cold call with 1000 outstanding costs %.2fx the one with 10 (goal: at most 1.5x); "
                    "warm call %.0f ns\n",
            cold1000 / cold10, warm);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_emojiimages
