// Writing one newest history page of 100 new messages on the gateway
// worker's connection, in its transaction: the rows, the stretch, the
// deletes its silence tells and the heals of what it lists. Beside it the
// floor: the same 100 rows inserted raw in one transaction. The page's
// checks are bounded seeks that pass over rows told deleted, so its cost
// does not grow with how many the channel holds (first Arg) at its stored
// bottom or above the page (second Arg 1), as after a purge of the
// channel's latest messages.
// Goal: over 100,000 rows told deleted above it, a page costs at most 1.2
// times one over none, each measured by its ratio to the floor.
#include "core/MoxSql.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisPageWriter.h"
#include "discord/client/DisSession.h"
#include "discord/client/DisSessionProtocol.h"
#include "discord/client/DreadJson.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

#include "bench_main.h"

namespace bench_page_write {
namespace {

constexpr quint64 kChannel = 4242;
constexpr int kRows = 100;

// 100 messages of the channel, ids counting down from `newest`.
QByteArray pageJson(quint64 newest)
{
    QByteArray out = "[";
    for (int i = 0; i < kRows; ++i) {
        if (i)
            out += ',';
        out += "{\"id\":\"" + QByteArray::number(newest - quint64(i)) + "\",\"channel_id\":\""
            + QByteArray::number(kChannel)
            + "\",\"type\":0,\"content\":\"a message of an ordinary length\",\"author\":{\"id\":\"7\","
              "\"username\":\"auth\",\"discriminator\":\"0007\"}}";
    }
    return out + "]";
}

// Above every page the benchmark writes.
constexpr qint64 kAbove = qint64(1) << 40;

// The store with the channel as a direct message and `toldDeleted` rows
// told deleted at its bottom, or above every page when `above`.
struct Store {
    QTemporaryDir dir;
    DisSession* session = nullptr;
    bool ok = false;

    explicit Store(int toldDeleted, bool above = false)
    {
        const QString path = dir.filePath(QStringLiteral("discord_client.moxdb"));
        sqlite3* db = DisDb::createFreshStore(path);
        if (!db)
            return;
        MoxSql::closeDb(db);
        session = new DisSession(QStringLiteral("tok"), QString(), path, nullptr);
        sqlite3* w = session->worker->db;
        sqlite3_exec(w, "insert into private_channel (id) values (4242)", nullptr, nullptr, nullptr);
        MoxSql::beginTransaction(w);
        {
            MoxStmt row(w,
                "insert into message (id, channel_id, author_id, type, deleted, content) values (?, 4242, 7, 0, 1, "
                "'x')");
            MoxStmt told(w, "insert into deleted_message (id, channel_id) values (?, 4242)");
            for (int i = 1; i <= toldDeleted; ++i) {
                const qint64 id = above ? kAbove + i : i;
                for (MoxStmt* s : {&row, &told}) {
                    s->bind(1, (long long)id);
                    s->step();
                    s->reset();
                }
            }
        }
        MoxSql::endTransaction(w);
        // The set-up's writes moved into the file now, not by a page's commit.
        sqlite3_wal_checkpoint_v2(w, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        ok = true;
    }
    ~Store() { delete session; }
};

void BM_HistoryPageWrite(benchmark::State& state)
{
    Store store(int(state.range(0)), state.range(1) != 0);
    if (!store.ok) {
        state.SkipWithError("no store");
        return;
    }
    DisSessionWorker* w = store.session->worker;
    quint64 newest = 1000000;
    qint64 askedMs = 1000000;
    for (auto _ : state) {
        state.PauseTiming();
        newest += kRows;
        askedMs += 1000;
        auto task = DisClientImpl::createJsonToDreadTaskData();
        task->json = pageJson(newest);
        const DreadJson::Result parsed = DreadJson::jsonToDread(&task->ctx, &task->json);
        Dread::VList list;
        Dread::as(&parsed.root, &list);
        DisQueuedChanFetch fetch = DisQueuedChanFetch::MakeMostRecent(FlakeId(kChannel));
        fetch.sentMs = askedMs;
        state.ResumeTiming();
        DisPageWriter::WrittenPage page = DisPageWriter::writeHistoryPage(w, FlakeId(7), &task->ctx, list, fetch);
        benchmark::DoNotOptimize(page.outcome.count);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_HistoryPageWrite)
    ->Args({0, 0})
    ->Args({2000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

// The floor: the page's rows inserted raw, in one transaction.
void BM_RawInsertFloor(benchmark::State& state)
{
    Store store(0);
    if (!store.ok) {
        state.SkipWithError("no store");
        return;
    }
    sqlite3* w = store.session->worker->db;
    quint64 newest = 1000000;
    for (auto _ : state) {
        newest += kRows;
        MoxSql::beginImmediateTransaction(w);
        MoxStmt ins(w,
            "insert into message (id, channel_id, author_id, type, edited, content) values (?, 4242, 7, 0, 0, "
            "'a message of an ordinary length')");
        for (int i = 0; i < kRows; ++i) {
            ins.bind(1, (long long)(newest - quint64(i)));
            ins.step();
            ins.reset();
        }
        MoxSql::endTransaction(w);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawInsertFloor)->Unit(benchmark::kMicrosecond);

// Each page's cost as its ratio to the floor, measured in the same run.
void printGoals(const MoxBenchReporter& r)
{
    const double none = r.medianRatio("BM_HistoryPageWrite/0/0", "BM_RawInsertFloor");
    const double below = r.medianRatio("BM_HistoryPageWrite/100000/0", "BM_RawInsertFloor");
    const double above = r.medianRatio("BM_HistoryPageWrite/100000/1", "BM_RawInsertFloor");
    if (none <= 0)
        return;
    std::printf("page / floor: %.2f over no row told deleted, %.2f over 100,000 below, %.2f over 100,000 above\n", none,
        below, above);
    std::printf("100,000 told deleted above / none: %.2f (goal: at most 1.2); below / none: %.2f\n", above / none,
        below / none);
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace bench_page_write
