// The channel message log over stores of very different sizes.
//
// Scrolling: one 40-pixel step (warm, and just after the caches were dropped)
// and one page step, with 1,000 and 1,000,000 messages in the channel; the
// store steps per scroll step are reported. Goal: 1,000,000 at most 1.2x
// the cost at 1,000.
// Memory: resident growth after showing a 10,000-message channel and paging
// from the newest message to the oldest and back, measured in a fresh process
// each time. Goal: at most 30 MB (about 3 KB per message), reported as bytes
// per message.
// Arrivals: a new message while stuck to the end, at 1,000 and 1,000,000
// stored messages. Goal: at most 1.2x.
// Long group: showing a channel plus one arrival, 2,000 messages by one
// author 60 s apart beside 2,000 by alternating authors. Goal: at most 3x.
// Huge embeds: the longest stall of the event loop while a history page of
// 100 messages with ten 20,000-character embeds each is shown.
// Burst: N messages stored at once, by one author or two in turn, their N
// change sets queued as the gateway worker queues them (in a session's inbox,
// which hands them to the GUI a bounded number per turn), then the event loop
// run until the view shows the newest, at N = 1,000 and 20,000. Goals: the
// cost per message at 20,000 at most 1.2x that at 1,000, and the longest
// single turn of the event loop at most 2x.
#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisSessionInbox.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuff.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxWebImages.h"

#include <cstring>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtWidgets/QApplication>

#include "bench_main.h"

namespace bench_chanbuff {
namespace {

namespace {

constexpr FlakeId Guild(100);
constexpr quint64 StepIds = quint64(60000) << 22; // a minute between messages
const quint64 BaseId = quint64(1500000000000ull - FlakeId::DiscordEpochMs) << 22;

enum Channel : quint64 { Small = 201, Huge = 202, Medium = 203, OneAuthor = 204, Alternating = 205 };

DisTestEnv* g_env = nullptr;
DisStoreFixture* g_store = nullptr;
QMap<quint64, qint64> g_counts;
QMap<quint64, quint64> g_nextId;

// Fills a channel with `count` messages of about 100 characters in one
// statement; every 20th has a rich embed, every 10th a reaction.
void fillChannel(quint64 channel, qint64 count, bool oneAuthor)
{
    g_store->addGuildTextChannel(Guild, FlakeId(channel), QStringLiteral("c%1").arg(channel));
    const QString authors = oneAuthor ? QStringLiteral("11") : QStringLiteral("(11 + i % 3)");
    const QString base = QString::number(BaseId + channel);
    const QString step = QString::number(StepIds);
    const QString n = QString::number(count - 1);
    const QString ch = QString::number(channel);
    g_store->exec("begin");
    g_store->exec(QStringLiteral(
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < %1) "
        "insert into message (id, channel_id, author_id, type, edited, deleted, content) "
        "select %2 + i * %3, %4, %5, 0, null, 0, 'hey <@12> did you see https://example.org/notes/' || i || "
        "' the build `make -j8` broke again <:blob:42> anyway the logs are in <#%4> ok' from n")
                      .arg(n, base, step, ch, authors)
                      .toUtf8()
                      .constData());
    g_store->exec(QStringLiteral("insert into message_rich_embed (message_id, content) select id, "
                                 "'{\"type\":\"rich\",\"title\":\"Release\",\"description\":\"Notes of the day\"}' "
                                 "from message where channel_id = %1 and ((id - %2) / %3) % 20 = 0")
                      .arg(ch, base, step)
                      .toUtf8()
                      .constData());
    g_store->exec(
        QStringLiteral("insert into message_emoji_reaction_count (message_id, count, emoji_id, emoji_name) "
                       "select id, 1, -1, 'x' from message where channel_id = %1 and ((id - %2) / %3) % 10 = 0")
            .arg(ch, base, step)
            .toUtf8()
            .constData());
    g_store->exec("commit");
    g_counts[channel] = count;
    g_nextId[channel] = BaseId + channel + quint64(count) * StepIds;
}

// The channels' sizes, large and medium; the smoke run under CTest asks for
// fewer, as filling a million rows and paging through ten thousand take
// minutes in a sanitized build.
int countFromEnv(const char* name, int full)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(name, &ok);
    return ok && n >= 100 ? n : full;
}

int hugeCount()
{
    return countFromEnv("MOX_BENCH_CHANBUFF_HUGE", 1000000);
}

int mediumCount()
{
    return countFromEnv("MOX_BENCH_CHANBUFF_MEDIUM", 10000);
}

int burstCount()
{
    return countFromEnv("MOX_BENCH_CHANBUFF_BURST", 20000);
}

void ensureChannel(quint64 channel)
{
    if (g_counts.contains(channel))
        return;
    switch (channel) {
    case Small:
        fillChannel(Small, 1000, false);
        break;
    case Huge:
        fillChannel(Huge, hugeCount(), false);
        break;
    case Medium:
        fillChannel(Medium, mediumCount(), false);
        break;
    case OneAuthor:
        fillChannel(OneAuthor, 2000, true);
        break;
    case Alternating:
        fillChannel(Alternating, 2000, false);
        break;
    }
}

std::unique_ptr<DisChanBuff> shownBuff(quint64 channel)
{
    ensureChannel(channel);
    std::unique_ptr<DisChanBuff> b(new DisChanBuff);
    b->resize(600, 800);
    b->show();
    b->setChannelId(FlakeId(channel));
    QCoreApplication::processEvents();
    return b;
}

void arrive(DisChanBuff* b, quint64 channel)
{
    const FlakeId id(g_nextId[channel]);
    g_nextId[channel] += StepIds;
    g_store->addMessage(id, FlakeId(channel), FlakeId(11),
        QStringLiteral("a new message arrives with a link "
                       "https://example.org/x and <@12>"));
    emit g_disClient->messageCreated(id, FlakeId(channel), FlakeId(11), FlakeId());
    Q_UNUSED(b);
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Scroll into the middle of the history first, so that steps both ways have room.
void moveIntoHistory(DisChanBuff* b)
{
    for (int i = 0; i < 20; ++i)
        b->scrollPageUp();
}

void BM_ScrollStep(benchmark::State& state)
{
    const quint64 channel = state.range(0) == 1000 ? Small : Huge;
    const bool afterInvalidation = state.range(1) != 0;
    auto b = shownBuff(channel);
    moveIntoHistory(b.get());
    const qint64 steps0 = b->storeSteps();
    int sign = 1;
    for (auto _ : state) {
        if (afterInvalidation) {
            state.PauseTiming();
            emit g_disClient->channelHistoryFetched(FlakeId(channel)); // drops every cache
            state.ResumeTiming();
        }
        b->updateViewWithDelta(40 * sign);
        sign = -sign;
    }
    state.counters["store_steps_per_step"] = benchmark::Counter(
        double(b->storeSteps() - steps0) / double(state.iterations()));
}
BENCHMARK(BM_ScrollStep)
    ->Args({1000, 0})
    ->Args({1000000, 0})
    ->Args({1000, 1})
    ->Args({1000000, 1})
    ->ArgNames({"messages", "invalidated"})
    ->Unit(benchmark::kMicrosecond);

void BM_PageStep(benchmark::State& state)
{
    const quint64 channel = state.range(0) == 1000 ? Small : Huge;
    auto b = shownBuff(channel);
    moveIntoHistory(b.get());
    const qint64 steps0 = b->storeSteps();
    bool up = true;
    for (auto _ : state) {
        if (up)
            b->scrollPageUp();
        else
            b->scrollPageDown();
        up = !up;
    }
    state.counters["store_steps_per_step"] = benchmark::Counter(
        double(b->storeSteps() - steps0) / double(state.iterations()));
}
BENCHMARK(BM_PageStep)->Arg(1000)->Arg(1000000)->ArgName("messages")->Unit(benchmark::kMicrosecond);

// The resident growth of showing the medium channel and paging it end to end,
// in bytes; run in a process of its own (below), so that what earlier
// benchmarks or repetitions left resident does not hide it.
qint64 memoryAcrossChannel()
{
    ensureChannel(Medium);
    std::unique_ptr<DisChanBuff> b(new DisChanBuff);
    b->resize(600, 800);
    b->show();
    QCoreApplication::processEvents();
    const qint64 before = residentBytes();
    b->setChannelId(FlakeId(Medium));
    const FlakeId oldest = b->oldestBuffItem().id;
    auto topId = [&] {
        auto* g = static_cast<DisBuffGroupWidget*>(b->view()->itemAt(0).widget);
        return g && !g->contents.empty() ? g->contents.front().first.id : FlakeId();
    };
    for (int i = 0; i < 100000 && topId() != oldest; ++i)
        b->scrollPageUp();
    for (int i = 0; i < 100000 && !b->isStuckToEnd(); ++i)
        b->scrollPageDown();
    QCoreApplication::processEvents();
    return residentBytes() - before;
}

const char MemoryChildFlag[] = "--memory-across-channel";

void BM_MemoryAcrossChannel(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(MemoryChildFlag)});
        if (!child.waitForFinished(240000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            child.kill();
            state.SkipWithError("the measuring process failed");
            break;
        }
        bool ok = false;
        const qint64 grown = child.readAllStandardOutput().trimmed().toLongLong(&ok);
        if (!ok) {
            state.SkipWithError("the measuring process printed no figure");
            break;
        }
        state.counters["bytes_per_message"] = benchmark::Counter(double(grown) / double(mediumCount()));
        state.counters["resident_growth_mb"] = benchmark::Counter(double(grown) / (1024.0 * 1024.0));
    }
}
BENCHMARK(BM_MemoryAcrossChannel)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ArrivalWhileStuck(benchmark::State& state)
{
    const quint64 channel = state.range(0) == 1000 ? Small : Huge;
    auto b = shownBuff(channel);
    for (auto _ : state) {
        state.PauseTiming();
        const FlakeId id(g_nextId[channel]);
        g_nextId[channel] += StepIds;
        g_store->addMessage(id, FlakeId(channel), FlakeId(11 + (id.value() >> 22) % 3),
            QStringLiteral("a new message with https://example.org/x and <@12>"));
        state.ResumeTiming();
        emit g_disClient->messageCreated(id, FlakeId(channel), FlakeId(11), FlakeId());
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ArrivalWhileStuck)->Arg(1000)->Arg(1000000)->ArgName("messages")->Unit(benchmark::kMicrosecond);

void BM_ShowPlusArrival(benchmark::State& state)
{
    const quint64 channel = state.range(0) ? OneAuthor : Alternating;
    ensureChannel(channel);
    std::unique_ptr<DisChanBuff> b(new DisChanBuff);
    b->resize(600, 800);
    b->show();
    for (auto _ : state) {
        b->setChannelId(FlakeId(channel));
        arrive(b.get(), channel);
        QCoreApplication::processEvents();
        state.PauseTiming();
        b->setChannelId(FlakeId());
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowPlusArrival)->Arg(1)->Arg(0)->ArgName("one_author")->Unit(benchmark::kMicrosecond);

// The burst's newest message shown at the bottom of the view.
FlakeId newestShown(DisChanBuff* b)
{
    DuzView* view = b->view();
    if (view->count() == 0)
        return FlakeId();
    auto* g = static_cast<DisBuffGroupWidget*>(view->itemAt(view->count() - 1).widget);
    return g && !g->contents.empty() ? g->contents.back().first.id : FlakeId();
}

quint64 g_nextBurstChannel = 1000;
int g_delivered = 0;

void BM_Burst(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QVector<FlakeId> authors = state.range(1) == 1 ? QVector<FlakeId>{FlakeId(11)}
                                                         : QVector<FlakeId>{FlakeId(11), FlakeId(12)};
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1500000000000LL, Qt::UTC);
    qint64 totalNs = 0;
    qint64 longestNs = 0;
    qint64 fills = 0;
    for (auto _ : state) {
        // A channel whose view is up to date, its last messages by the burst's authors.
        const FlakeId channel(g_nextBurstChannel++);
        g_store->addGuildTextChannel(Guild, channel, QStringLiteral("burst"));
        g_store->fillMessages(channel, authors, 40, start, 60000);
        std::unique_ptr<DisChanBuff> b(new DisChanBuff);
        b->resize(600, 800);
        b->show();
        b->setChannelId(channel);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();

        // The burst is in the store before the first change set is handled,
        // as when the GUI falls behind the gateway worker.
        const QVector<FlakeId> ids = g_store->fillMessages(channel, authors, count, start.addMSecs(40 * 60000), 100);
        g_delivered = 0;
        DisSessionInbox inbox;
        for (int i = 0; i < count; ++i) {
            const FlakeId id = ids[i];
            const FlakeId author = authors[i % authors.size()];
            inbox.post(g_disClient, [id, channel, author] {
                ++g_delivered;
                DisChanges changes;
                disAddChange(&changes, DisChange::MessageCreated, id, channel, author);
                emit g_disClient->messageCreated(id, channel, author, FlakeId());
                emit g_disClient->disChanges(changes);
            });
        }

        const qint64 fills0 = b->messageFills();
        QElapsedTimer total;
        total.start();
        QElapsedTimer turn;
        while (g_delivered < count || newestShown(b.get()) != ids.last()) {
            if (total.elapsed() > 600000) {
                state.SkipWithError("the view did not show the burst within ten minutes");
                break;
            }
            turn.start();
            QCoreApplication::processEvents();
            longestNs = qMax(longestNs, turn.nsecsElapsed());
        }
        const qint64 ns = total.nsecsElapsed();
        totalNs += ns;
        fills += b->messageFills() - fills0;
        state.SetIterationTime(double(ns) / 1e9);
        b.reset();
        QCoreApplication::processEvents();
    }
    state.counters["us_per_message"] = benchmark::Counter(
        double(totalNs) / 1e3 / double(count) / double(qMax<qint64>(1, state.iterations())));
    state.counters["longest_turn_ms"] = benchmark::Counter(double(longestNs) / 1e6);
    state.counters["fills_per_message"] = benchmark::Counter(
        double(fills) / double(count) / double(qMax<qint64>(1, state.iterations())));
}
constexpr int BurstIterations = 5;
BENCHMARK(BM_Burst)
    ->Args({1000, 1})
    ->Args({burstCount(), 1})
    ->Args({1000, 2})
    ->Args({burstCount(), 2})
    ->ArgNames({"messages", "authors"})
    ->UseManualTime()
    ->Iterations(BurstIterations)
    ->Unit(benchmark::kMillisecond);

// A history page of huge embeds landing in the shown channel: 100 messages,
// ten rich embeds each with a 20,000-character description (about 27 MB as
// the service sends it). Reported: the longest single turn of the event
// loop until the view shows the page's newest message, the window's stall.
void BM_HugeEmbedsPage(benchmark::State& state)
{
    const QVector<FlakeId> authors{FlakeId(11), FlakeId(12)};
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1500000000000LL, Qt::UTC);
    QString description;
    while (description.size() < 20000)
        description += QStringLiteral("the quick brown fox jumps over the lazy dog ");
    description.truncate(20000);
    const QJsonObject embed{{"type", "rich"}, {"author", QJsonObject{{"name", QString(300, QLatin1Char('a'))}}},
        {"title", QString(300, QLatin1Char('t'))}, {"description", description}};
    const QByteArray json = QJsonDocument(embed).toJson(QJsonDocument::Compact);
    qint64 longestNs = 0;
    for (auto _ : state) {
        const FlakeId channel(g_nextBurstChannel++);
        g_store->addGuildTextChannel(Guild, channel, QStringLiteral("embeds"));
        std::unique_ptr<DisChanBuff> b(new DisChanBuff);
        b->resize(600, 800);
        b->show();
        b->setChannelId(channel);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();

        // Stored as the worker stores a page, then announced.
        const QVector<FlakeId> ids = g_store->fillMessages(channel, authors, 100, start, 60000);
        g_store->exec("begin");
        for (const FlakeId id : ids) {
            for (int e = 0; e < 10; ++e)
                g_store->addRichEmbed(id, json);
        }
        g_store->exec("commit");
        QElapsedTimer total;
        total.start();
        QElapsedTimer turn;
        turn.start();
        emit g_disClient->channelHistoryFetched(channel);
        longestNs = qMax(longestNs, turn.nsecsElapsed());
        while (newestShown(b.get()) != ids.last()) {
            if (total.elapsed() > 600000) {
                state.SkipWithError("the view did not show the page within ten minutes");
                break;
            }
            turn.start();
            QCoreApplication::processEvents();
            longestNs = qMax(longestNs, turn.nsecsElapsed());
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        b.reset();
        QCoreApplication::processEvents();
    }
    state.counters["longest_turn_ms"] = benchmark::Counter(double(longestNs) / 1e6);
}
BENCHMARK(BM_HugeEmbedsPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The ratio of two benchmarks' medians: real time, or a counter when named.
void printRatio(const MoxBenchReporter& r, const char* label, const std::string& a, const std::string& b, double goal,
    const char* counter = nullptr)
{
    const double ta = counter ? r.medianCounter(a, counter) : r.medianRealTime(a);
    const double tb = counter ? r.medianCounter(b, counter) : r.medianRealTime(b);
    if (ta > 0 && tb > 0)
        std::printf("%-40s %6.2fx (goal <= %.1fx)\n", label, ta / tb, goal);
}

bool setUp()
{
    TestFont::useAsApplicationFont(13);
    MoxGuiIcons::initGlobalData();
    MoxGlobalTooltipWindow::initGlobalData();
    g_webImages = new MoxWebImages(nullptr);
    g_env = new DisTestEnv;
    if (!g_env->start())
        return false;
    g_preferences->message_buffer = TestFont::font(13);
    g_store = new DisStoreFixture(g_disClient->dbPath());
    g_store->addUser(FlakeId(11), QStringLiteral("ann"));
    g_store->addUser(FlakeId(12), QStringLiteral("bob"));
    g_store->addUser(FlakeId(13), QStringLiteral("cat"));
    g_store->addGuild(Guild, QStringLiteral("guild"));
    return true;
}

void tearDown()
{
    delete g_store;
    delete g_env;
    delete g_webImages;
    g_webImages = nullptr;
    MoxGlobalTooltipWindow::deinitGlobalData();
    MoxGuiIcons::deinitGlobalData();
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!setUp())
        return 1;
    // The memory benchmark's own process: one figure on standard output.
    if (argc == 2 && std::strcmp(argv[1], MemoryChildFlag) == 0) {
        std::printf("%lld\n", static_cast<long long>(memoryAcrossChannel()));
        tearDown();
        return 0;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MoxBenchReporter reporter;
    const int rc = moxRunBenchmarks(reporter);
    printRatio(reporter, "scroll step 1M / 1k", "BM_ScrollStep/messages:1000000/invalidated:0",
        "BM_ScrollStep/messages:1000/invalidated:0", 1.2);
    printRatio(reporter, "scroll step after invalidation 1M / 1k", "BM_ScrollStep/messages:1000000/invalidated:1",
        "BM_ScrollStep/messages:1000/invalidated:1", 1.2);
    printRatio(reporter, "page step 1M / 1k", "BM_PageStep/messages:1000000", "BM_PageStep/messages:1000", 1.2);
    printRatio(reporter, "arrival 1M / 1k", "BM_ArrivalWhileStuck/messages:1000000",
        "BM_ArrivalWhileStuck/messages:1000", 1.2);
    printRatio(reporter, "long group / alternating", "BM_ShowPlusArrival/one_author:1",
        "BM_ShowPlusArrival/one_author:0", 3.0);
    for (int authors : {1, 2}) {
        auto name = [authors](int count) {
            return "BM_Burst/messages:" + std::to_string(count) + "/authors:" + std::to_string(authors)
                + "/iterations:" + std::to_string(BurstIterations) + "/manual_time";
        };
        const std::string who = authors == 1 ? "one author" : "two authors";
        const std::string n = std::to_string(burstCount() / 1000) + "k";
        printRatio(reporter, ("burst per message " + n + " / 1k, " + who).c_str(), name(burstCount()), name(1000), 1.2,
            "us_per_message");
        printRatio(reporter, ("burst longest turn " + n + " / 1k, " + who).c_str(), name(burstCount()), name(1000), 2.0,
            "longest_turn_ms");
    }
    tearDown();
    return rc;
}

} // namespace
} // namespace bench_chanbuff
