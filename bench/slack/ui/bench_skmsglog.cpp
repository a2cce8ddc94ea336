// The Slack message log's layout pass side by side on a channel of 1,000
// messages and one of 1,000,000 (about 100 characters, three authors):
// - a 40 px dial step and a page step, warm and just after a flush, with
//   the database steps each pass takes;
// - painting the full viewport into an image.
// Goal: every step at the large size costs at most 1.2 times its cost at
// the small one. MOX_BENCH_SK_MSGLOG_LARGE sets the large size (the smoke
// run's is smaller).
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/model/SkQuery.h"
#include "slack/ui/SkMsgLog.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <sqlite3.h>

#include "bench_main.h"

namespace {

const SkId Authors[3] = {SkId::literal("U1"), SkId::literal("U2"), SkId::literal("U3")};
const SkId Chans[2] = {SkId::literal("CSMALL"), SkId::literal("CLARGE")};
constexpr int W = 800;
constexpr int H = 600;

int traceStmt(unsigned, void* ctx, void*, void*)
{
    ++*static_cast<int*>(ctx);
    return 0;
}

struct Setup {
    SkTestWorld tw;
    std::unique_ptr<SkMsgLog> logs[2];
    QImage page{W, H, QImage::Format_ARGB32_Premultiplied};
    int sizes[2] = {1000, 1000000};
    int steps = 0;
    double stepsPerPass[4][2] = {};
    bool ok = false;

    Setup()
    {
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        const QByteArray large = qgetenv("MOX_BENCH_SK_MSGLOG_LARGE");
        if (!large.isEmpty())
            sizes[1] = large.toInt();
        if (!tw.start())
            return;
        const SkWorld w = tw.addFixtureWorld();
        const Sk::DbConnRef write = SkTestWorld::writeConn(w);
        if (!w || !write.conn())
            return;
        const QString words = QStringLiteral("a message of about one hundred characters, written by one of "
                                             "three authors: %1");
        for (int c = 0; c < 2; ++c) {
            sqlite3_exec(write.conn(), "begin", nullptr, nullptr, nullptr);
            for (int i = 0; i < sizes[c]; ++i) {
                SkMsgDbFixture::Row r;
                r.chan = Chans[c];
                r.ts = SkTs::fromSecsSinceEpoch(1500000000 + unsigned(i) * 30, 0);
                r.user = Authors[(i / 4) % 3];
                r.text = words.arg(i);
                SkMsgDbFixture::insertMsg(write, r);
            }
            sqlite3_exec(write.conn(), "commit", nullptr, nullptr, nullptr);
        }
        const Sk::DbConnRef read = Sk::getWorldDbConn(w);
        sqlite3_trace_v2(read.conn(), SQLITE_TRACE_STMT, traceStmt, &steps);
        for (int c = 0; c < 2; ++c) {
            logs[c] = std::make_unique<SkMsgLog>();
            logs[c]->resize(W + logs[c]->priv()->dialColumnWidth, H);
            logs[c]->setStyleInputs(SkMsgLog::FloatingAvatars, 0, TestFont::font(13));
            logs[c]->setParams(w, Chans[c], SkTs());
            SkMsgLogImpl::layoutEntries(logs[c].get());
            // Away from both ends, so steps go either way.
            for (int i = 0; i < 5; ++i)
                pass(c, H);
            if (logs[c]->priv()->entries.isEmpty())
                return;
        }
        ok = true;
    }
    ~Setup()
    {
        for (auto& log : logs)
            log.reset();
        MoxGuiIcons::deinitGlobalData();
    }

    void pass(int c, int dy)
    {
        logs[c]->scrollByPixels(dy);
        SkMsgLogImpl::layoutEntries(logs[c].get());
    }
};

Setup* g_setup = nullptr;

enum Kind { DialWarm, DialFlushed, PageWarm, PageFlushed };
const char* const KindNames[] = {"dial step", "dial step after a flush", "page step", "page step after a flush"};

void BM_Step(benchmark::State& state, Kind kind)
{
    if (!benchSetupReady(g_setup, state, "setting up the message logs failed"))
        return;
    const int c = int(state.range(0));
    const int dy = kind == DialWarm || kind == DialFlushed ? 40 : H;
    const bool flush = kind == DialFlushed || kind == PageFlushed;
    int sign = 1;
    long passes = 0;
    g_setup->steps = 0;
    for (auto _ : state) {
        if (flush) {
            state.PauseTiming();
            g_setup->logs[c]->priv()->adj.flushAll();
            state.ResumeTiming();
        }
        g_setup->pass(c, sign * dy);
        sign = -sign;
        ++passes;
    }
    g_setup->stepsPerPass[kind][c] = passes ? double(g_setup->steps) / double(passes) : 0;
    state.counters["db_steps"] = g_setup->stepsPerPass[kind][c];
    state.counters["messages"] = g_setup->sizes[c];
}

void BM_PaintViewport(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "setting up the message logs failed"))
        return;
    SkMsgLog* log = g_setup->logs[state.range(0)].get();
    for (auto _ : state) {
        g_setup->page.fill(Qt::white);
        QPainter p(&g_setup->page);
        log->paintEntries(p, QRect(0, 0, W, H));
    }
}

BENCHMARK_CAPTURE(BM_Step, dial, DialWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, dial_flushed, DialFlushed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, page, PageWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, page_flushed, PageFlushed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintViewport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        if (!g_setup)
            return;
        const char* names[] = {"BM_Step/dial", "BM_Step/dial_flushed", "BM_Step/page", "BM_Step/page_flushed"};
        for (int k = 0; k < 4; ++k) {
            const double small = medianRealTime(std::string(names[k]) + "/0");
            const double large = medianRealTime(std::string(names[k]) + "/1");
            std::printf("%s: %.2f database steps per pass at %d messages, %.2f at %d; large/small time %.2f "
                        "(goal: at most 1.2)\n",
                        KindNames[k], g_setup->stepsPerPass[k][0], g_setup->sizes[0], g_setup->stepsPerPass[k][1],
                        g_setup->sizes[1], small > 0 ? large / small : 0.0);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    moxSettledAllocator();
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}
