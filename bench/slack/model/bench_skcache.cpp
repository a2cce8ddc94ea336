// The Slack read model over a session database of 2,000 channels, 5,000 users
// and 5,000 messages of about 200 characters, each with a file, two
// attachments, two blocks and two reactions. Side by side:
// - msgLoad cold (a fresh cache), warm (cached), and reloaded after
//   markMsgUpdated with unchanged JSON;
// - a warm chanLoad beside one bare prepared-statement step;
// - heap bytes per cached message with 5,000 text-only messages.
// Goals: warm <= 1/50 of cold; reload <= 0.7x cold; warm chanLoad <= 1/4 of
// the bare step; <= 3 KB per cached message.
// MOX_BENCH_SK_CACHE_MSGS sets the number of messages (5000).
#include "bench_main.h"
#include "support/SkDbFixture.h"

#include "slack/model/SkCache.h"

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace bench_skcache {
namespace {

// Provided by the sanitizer runtimes; weak so that a build without them links.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

constexpr int Chans = 2000;
constexpr int Users = 5000;
// The fixture inserts this many messages and the loops index up to it, so it must not change once
// Setup has run.
int Msgs = 5000;               // MOX_BENCH_SK_CACHE_MSGS sets it
constexpr int WarmChans = 500; // well inside the channel cache

SkId chanId(int i)
{
    return SkId::pack(QStringLiteral("C%1").arg(100000 + i));
}
SkId userId(int i)
{
    return SkId::pack(QStringLiteral("U%1").arg(100000 + i));
}
// One second apart, so each message has a timestamp of its own.
SkTs msgTs(int i)
{
    return SkTs::fromSecsSinceEpoch(1600000000u + unsigned(i), 0);
}
// Spreads the messages over the first 50 channels: messages 0, 50 and 100 share chanId(0).
SkId msgChan(int i)
{
    return chanId(i % 50);
}

struct Setup {
    Setup()
    {
        // One transaction around all the inserts spares SQLite a commit for each row.
        db.exec("begin");
        for (int i = 0; i < Chans; ++i) {
            db.addNormalChan(chanId(i), QByteArray("channel-") + QByteArray::number(i), false, false, i == 0,
                QStringLiteral("topic %1").arg(i), userId(i % Users), msgTs(i));
            if (i % 2)
                db.addJoined(chanId(i));
        }
        for (int i = 0; i < Users; ++i)
            db.addUser(userId(i), QStringLiteral("user%1").arg(i), QStringLiteral("Display %1").arg(i),
                QStringLiteral("Real Name %1").arg(i), SkId::pack(QStringLiteral("T1")));
        // The sentence has 44 characters, so five make 220. Each message takes 190 of them and
        // adds its number, which makes 194 for message 4999.
        const QString filler = QStringLiteral("the quick brown fox jumps over the lazy dog ").repeated(5);
        for (int i = 0; i < Msgs; ++i) {
            // The number goes into the files and attachments JSON, so those differ from row to
            // row.
            const QByteArray n = QByteArray::number(i);
            const QByteArray files = R"([{"id":"F)" + n + R"(","name":"notes.txt","title":"Notes )" + n
                + R"(","url_private":"https://files.example/notes","pretty_type":"Plain Text","timestamp":1600000000}])";
            // An outer array of two arrays: first the two attachments, then the two blocks.
            // loadedWhole expects exactly two of each.
            const QByteArray attachments = R"([[{"id":1,"fallback":"first )" + n
                + R"(","title":"First","text":"an attachment )" + n
                + R"(","color":"36a64f"},{"id":2,"fallback":"second","title":"Second )" + n
                + R"(","text":"another attachment","footer":"bench"}],)" + R"([{"type":"section","block_id":"s)" + n
                + R"(","text":{"type":"mrkdwn","text":"a *section* block"}},{"type":"divider","block_id":"d)" + n
                + R"("}]])";
            const QByteArray reactions = R"([{"name":"smile","users":["U100001","U100002"],"count":2},)"
                                         R"({"name":"+1","users":["U100003"],"count":1}])";
            db.addMsg(msgChan(i), msgTs(i), userId(i % Users), filler.left(190) + QString::number(i), files,
                attachments, reactions);
        }
        db.exec("commit");
        // A bare step reads through a statement of its own.
        bare = Sk::Stmt(db.readConn(), "select type from channel where id = ?");
        ok = true;
    }

    SkDbFixture db;
    // Declared after db, so it is destroyed first, while the database it reads still exists.
    Sk::Stmt bare;
    bool ok = false;
};
Setup* g_setup = nullptr;

// The place one message is loaded into. request() hands out pointers to this object's own fields,
// so the object must stay where it is for as long as the request is used.
struct FullMsg {
    SkTs threadTs;
    QString text;
    QVector<Sk::FileInfo> files;
    QVector<Sk::AttachInfo> attachments;
    QVector<Sk::TopBup> blocks;
    QVector<Sk::EmojiRxn> reactions;
    Sk::CacheLoad::Msg request()
    {
        Sk::CacheLoad::Msg r;
        r.threadTs = &threadTs;
        r.text = &text;
        r.files = &files;
        r.attachments = &attachments;
        r.blocks = &blocks;
        r.reactions = &reactions;
        return r;
    }
};

// The counts match what Setup stores for each message. As every load writes to the same object,
// the check sees only the most recent one.
bool loadedWhole(const FullMsg& m)
{
    return !m.text.isEmpty() && m.files.size() == 1 && m.attachments.size() == 2 && m.blocks.size() == 2
        && m.reactions.size() == 2;
}

void BM_MsgLoadCold(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "the fixture database was not made"))
        return;
    auto cache = std::make_unique<SkCache>(g_setup->db.readConn());
    FullMsg m;
    const Sk::CacheLoad::Msg r = m.request();
    int i = 0;
    for (auto _ : state) {
        // Each message is loaded once per cache, since a second load would no longer be cold.
        // After the last one a fresh cache takes over; building it and destroying the old one are
        // both left out of the timing.
        if (i == Msgs) {
            state.PauseTiming();
            cache = std::make_unique<SkCache>(g_setup->db.readConn());
            i = 0;
            state.ResumeTiming();
        }
        cache->msgLoad(msgChan(i), msgTs(i), r);
        ++i;
    }
    if (!loadedWhole(m))
        state.SkipWithError("a message loaded incomplete");
}

// Every message loaded whole into `cache`, then `step(i)` timed per message.
template <typename Step>
void runWarmed(benchmark::State& state, SkCache& cache, FullMsg& m, Step step)
{
    const Sk::CacheLoad::Msg r = m.request();
    for (int i = 0; i < Msgs; ++i)
        cache.msgLoad(msgChan(i), msgTs(i), r);
    int i = 0;
    for (auto _ : state) {
        step(i, r);
        i = (i + 1) % Msgs;
    }
    if (!loadedWhole(m))
        state.SkipWithError("a message loaded incomplete");
}

void BM_MsgLoadWarm(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "the fixture database was not made"))
        return;
    SkCache cache(g_setup->db.readConn());
    FullMsg m;
    runWarmed(state, cache, m,
        [&cache](int i, const Sk::CacheLoad::Msg& r) { cache.msgLoad(msgChan(i), msgTs(i), r); });
}

void BM_MsgLoadReload(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "the fixture database was not made"))
        return;
    SkCache cache(g_setup->db.readConn());
    FullMsg m;
    runWarmed(state, cache, m, [&cache](int i, const Sk::CacheLoad::Msg& r) {
        // Without the mark the load would be answered like the one in BM_MsgLoadWarm, and the
        // reload would not be measured.
        cache.markMsgUpdated(msgChan(i), msgTs(i));
        cache.msgLoad(msgChan(i), msgTs(i), r);
    });
    // Reloaded, an unchanged attachment is the same record.
    const SkId chan = msgChan(Msgs - 1);
    const SkTs ts = msgTs(Msgs - 1);
    cache.msgLoad(chan, ts, m.request());
    // A copy, because the next load writes into m.attachments again.
    const Sk::AttachInfo first = m.attachments.value(0);
    cache.markMsgUpdated(chan, ts);
    cache.msgLoad(chan, ts, m.request());
    if (!m.attachments.value(0).sameRecord(first))
        state.SkipWithError("an unchanged attachment was built again");
}

void BM_ChanLoadWarm(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "the fixture database was not made"))
        return;
    SkCache cache(g_setup->db.readConn());
    bool found = false, joined = false, muted = false;
    Sk::MaybeChanType type = 0;
    QString name;
    // Asks for five fields only, through pointers to the locals above, so these must outlive the
    // request.
    Sk::CacheLoad::Chan r;
    r.found = &found;
    r.type = &type;
    r.name = &name;
    r.isJoined = &joined;
    r.isMuted = &muted;
    for (int i = 0; i < WarmChans; ++i)
        cache.chanLoad(chanId(i), r);
    int i = 0;
    for (auto _ : state) {
        cache.chanLoad(chanId(i), r);
        i = (i + 1) % WarmChans;
    }
    if (!found || name.isEmpty())
        state.SkipWithError("a channel was not found");
}

// The yardstick for BM_ChanLoadWarm: it walks the same 500 channel ids, but binds, steps and
// resets one prepared statement for each.
void BM_BareStep(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "the fixture database was not made"))
        return;
    Sk::Stmt& st = g_setup->bare;
    int i = 0;
    qint64 sum = 0;
    for (auto _ : state) {
        st.bindAll(chanId(i));
        if (st.step())
            sum += st.st.colInt64(0);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next bindAll.
        st.reset();
        i = (i + 1) % WarmChans;
    }
    // The type read for these channels is expected to be 1, so the sum equals the iterations. A
    // missing row adds 0 and shows up here.
    if (sum != qint64(state.iterations()))
        state.SkipWithError("a bare step missed its row");
}

size_t heapBytes()
{
    // A weak symbol that was not linked has a null address, so this test picks the sanitizer's
    // count if there is one and glibc's count of bytes in use otherwise. Both cover the whole
    // process, so only differences mean anything.
    if (&__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// Kept in a global because printGoals reads only times from the reporter.
double g_bytesPerMsg = 0;

void BM_BytesPerCachedMsg(benchmark::State& state)
{
    if (!benchSetupReady(g_setup, state, "the fixture database was not made"))
        return;
    QString text;
    // Only the text is asked for, which makes these the text-only messages of the goal, although
    // the rows hold files and reactions too.
    Sk::CacheLoad::Msg r;
    r.text = &text;
    const auto loadAll = [&r](const SkCache& cache) {
        for (int i = 0; i < Msgs; ++i)
            cache.msgLoad(msgChan(i), msgTs(i), r);
    };
    // The connection's page cache fills on the first pass; it is not the model's.
    loadAll(SkCache(g_setup->db.readConn()));
    for (auto _ : state) {
        SkCache cache(g_setup->db.readConn());
        // Taken after the cache is built, so its fixed cost is left out. The second reading comes
        // before the cache is destroyed at the end of the iteration. Growth of 10,000,000 bytes
        // over 5,000 messages would give 2,000 each.
        const size_t empty = heapBytes();
        loadAll(cache);
        g_bytesPerMsg = double(heapBytes() - empty) / Msgs;
    }
    if (text.isEmpty())
        state.SkipWithError("a message had no text");
    state.counters["bytes_per_msg"] = g_bytesPerMsg;
}

void printGoals(const MoxBenchReporter& r)
{
    const double cold = r.medianRealTime("BM_MsgLoadCold");
    const double warm = r.medianRealTime("BM_MsgLoadWarm");
    const double reload = r.medianRealTime("BM_MsgLoadReload");
    const double chan = r.medianRealTime("BM_ChanLoadWarm");
    const double bare = r.medianRealTime("BM_BareStep");
    if (cold <= 0 || bare <= 0)
        return;
    // Printed as a fraction, hence the swapped division: 100 us cold and 1 us warm give 1/100,
    // which meets the goal.
    std::printf("warm / cold msgLoad: 1/%.0f (goal <= 1/50)\n", cold / warm);
    std::printf("reload / cold msgLoad: %.2fx (goal <= 0.7x)\n", reload / cold);
    std::printf("warm chanLoad / bare step: %.3fx (goal <= 0.25x)\n", chan / bare);
    std::printf("bytes per cached text-only message: %.0f (goal <= 3072)\n", g_bytesPerMsg);
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    moxSettledAllocator();
    // Has to come before Setup, which inserts Msgs rows. Unset, zero or negative leaves 5,000.
    if (const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_CACHE_MSGS"); n > 0)
        Msgs = n;
    Setup setup;
    g_setup = &setup;
    benchmark::RegisterBenchmark("BM_MsgLoadCold", BM_MsgLoadCold);
    benchmark::RegisterBenchmark("BM_MsgLoadWarm", BM_MsgLoadWarm);
    benchmark::RegisterBenchmark("BM_MsgLoadReload", BM_MsgLoadReload);
    benchmark::RegisterBenchmark("BM_ChanLoadWarm", BM_ChanLoadWarm);
    benchmark::RegisterBenchmark("BM_BareStep", BM_BareStep);
    // One iteration is enough, as the result is the heap growth and not the time.
    benchmark::RegisterBenchmark("BM_BytesPerCachedMsg", BM_BytesPerCachedMsg)->Iterations(1);
    const int rc = moxBenchmarkMainWithGoals(argc, argv, printGoals);
    // setup is a local, so the pointer is cleared before it goes out of scope.
    g_setup = nullptr;
    return rc;
}

} // namespace
} // namespace bench_skcache
