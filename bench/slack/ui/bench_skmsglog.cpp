// The Slack message log's layout pass side by side on a channel of 1,000
// messages and one of 1,000,000 (about 100 characters, three authors):
// - a 40 px dial step and a page step, warm and just after a flush, with
//   the database steps each pass takes;
// - painting the full viewport into an image;
// - resident growth after showing a 10,000-message conversation from the
//   newest message to the oldest and back, less the size before the log was
//   given the conversation, per message; measured in a fresh process, so
//   what the fixtures above left resident does not hide it.
// Goals: every step at the large size costs at most 1.2 times its cost at
// the small one; at most 3 KB per message held. MOX_BENCH_SK_MSGLOG_LARGE
// sets the large size and MOX_BENCH_SK_MSGLOG_WALK the walked one (the smoke
// run's are smaller).
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/model/SkQuery.h"
#include "slack/ui/SkMsgLog.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <cstring>
#include <sqlite3.h>
#include <unistd.h>

#include "bench_main.h"

namespace bench_skmsglog {
namespace {

namespace {

const SkId Authors[3] = {SkId::literal("U1"), SkId::literal("U2"), SkId::literal("U3")};
const SkId Chans[2] = {SkId::literal("CSMALL"), SkId::literal("CLARGE")};
constexpr int W = 800;
constexpr int H = 600;

// n messages of about 100 characters, 30 s apart, the author changing every
// fourth; false when the transaction failed.
bool fillChannel(const Sk::DbConnRef& write, SkId chan, int n)
{
    const QString words = QStringLiteral("a message of about one hundred characters, written by one of "
                                         "three authors: %1");
    bool ok = sqlite3_exec(write.conn(), "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < n; ++i) {
        SkMsgDbFixture::Row r;
        r.chan = chan;
        r.ts = SkTs::fromSecsSinceEpoch(1500000000 + unsigned(i) * 30, 0);
        r.user = Authors[(i / 4) % 3];
        r.text = words.arg(i);
        SkMsgDbFixture::insertMsg(write, r);
    }
    return sqlite3_exec(write.conn(), "commit", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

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
        for (int c = 0; c < 2; ++c) {
            if (!fillChannel(write, Chans[c], sizes[c]))
                return;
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

const char WalkChildFlag[] = "--walk-conversation";
const SkId WalkChan = SkId::literal("CWALK");

int walkSize()
{
    const QByteArray n = qgetenv("MOX_BENCH_SK_MSGLOG_WALK");
    return n.isEmpty() ? 10000 : n.toInt();
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// One page step and the pass after it, painted as the viewport would be.
void walkStep(SkMsgLog* log, QImage& page, bool up)
{
    if (up)
        log->scrollPageUp();
    else
        log->scrollPageDown();
    SkMsgLogImpl::layoutEntries(log);
    QPainter p(&page);
    log->paintEntries(p, QRect(0, 0, W, H));
}

SkMsgLogImpl::MsgKey oldestShown(const SkMsgLog* log)
{
    for (const QSharedPointer<SkMsgLogImpl::Jig>& j : log->priv()->entries) {
        if (j->kind == SkMsgLogImpl::Jig::KindMsg)
            return static_cast<SkMsgLogImpl::Msg*>(j.data())->key;
    }
    return 0;
}

// The measuring process: shows the conversation from the newest message to
// the oldest and back and prints the resident growth in bytes; non-zero
// when the walk did not reach both ends.
int walkChild(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestFont::useAsApplicationFont(13);
    MoxGuiIcons::initGlobalData();
    int rc = 1;
    {
        SkTestWorld tw;
        const int n = walkSize();
        const SkWorld w = tw.start() ? tw.addFixtureWorld() : 0;
        const Sk::DbConnRef write = w ? SkTestWorld::writeConn(w) : Sk::DbConnRef();
        if (write.conn() && fillChannel(write, WalkChan, n)) {
            const SkMsgLogImpl::MsgKey oldest = SkMsgLogImpl::MsgKey(SkTs::fromSecsSinceEpoch(1500000000, 0).value());
            QImage page(W, H, QImage::Format_ARGB32_Premultiplied);
            page.fill(Qt::white);
            SkMsgLog log;
            log.resize(W + log.priv()->dialColumnWidth, H);
            log.setStyleInputs(SkMsgLog::FloatingAvatars, 0, TestFont::font(13));
            QCoreApplication::processEvents();
            const qint64 before = residentBytes();
            log.setParams(w, WalkChan, SkTs());
            SkMsgLogImpl::layoutEntries(&log);
            // Every page holds at least one message, so n steps reach either end.
            for (int i = 0; i < n && oldestShown(&log) != oldest; ++i)
                walkStep(&log, page, true);
            const bool top = oldestShown(&log) == oldest;
            for (int i = 0; i < n && !log.isAtNewest(); ++i)
                walkStep(&log, page, false);
            QCoreApplication::processEvents();
            const qint64 after = residentBytes();
            if (top && log.isAtNewest() && before > 0 && after > 0) {
                std::printf("%lld %d\n", static_cast<long long>(after - before), n);
                rc = 0;
            }
        }
    }
    MoxGuiIcons::deinitGlobalData();
    return rc;
}

double g_bytesPerMessage = -1;

void BM_MemoryAcrossConversation(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Under the address sanitizer freed blocks wait in a quarantine of
        // up to 256 MB and stay resident: that is the checker's memory, not
        // the log's.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
            asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("quarantine_size_mb=0"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WalkChildFlag)});
        if (!child.waitForFinished(240000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            child.kill();
            child.waitForFinished();
            state.SkipWithError("the measuring process failed");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        bool grownOk = false, countOk = false;
        const qint64 grown = figures.value(0).toLongLong(&grownOk);
        const int count = figures.value(1).toInt(&countOk);
        if (!grownOk || !countOk || count <= 0) {
            state.SkipWithError("the measuring process printed no figures");
            return;
        }
        g_bytesPerMessage = double(grown) / double(count);
        state.counters["bytes_per_message"] = g_bytesPerMessage;
        state.counters["resident_growth_mb"] = double(grown) / (1024.0 * 1024.0);
        state.counters["messages"] = count;
    }
}

BENCHMARK_CAPTURE(BM_Step, dial, DialWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, dial_flushed, DialFlushed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, page, PageWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, page_flushed, PageFlushed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintViewport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryAcrossConversation)->Iterations(1)->Unit(benchmark::kMillisecond);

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
        if (g_bytesPerMessage >= 0)
            std::printf("resident growth walking %d messages and back: %.0f bytes per message (goal: at most "
                        "3072)\n",
                walkSize(), g_bytesPerMessage);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    if (argc == 2 && std::strcmp(argv[1], WalkChildFlag) == 0)
        return walkChild(argc, argv);
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_skmsglog
