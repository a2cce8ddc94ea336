// One reaction change on a busy message: 50 reactions of 100 users each.
// The writer's merge (read, parse, change, rewrite) against its floor, the
// same select and update of the unchanged text with raw SQLite.
// Goal: the merge costs at most 3x the floor.
#include "bench_main.h"

#include "slack/session/SkSchema.h"
#include "slack/session/SkWkDb.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

namespace bench_sk_wkdb {
namespace {

namespace {

// Both benchmarks look up their one message by this channel and timestamp, so the row written by
// `Db` has to carry exactly these two values.
const SkId kChan = SkId::literal("C1");
const SkTs kTs = SkTs::fromSecsSinceEpoch(1700000000, 0);

// Fifty entries, emoji_0 to emoji_49, each list the same 100 users, U01000000 to U01000099, which
// makes 5,000 ids to read and write back per merge.
QByteArray busyReactions()
{
    SkJs::Builder b;
    b.startArr();
    for (int e = 0; e < 50; ++e) {
        b.startObj();
        b.key("name");
        b.write_QByteArray("emoji_" + QByteArray::number(e));
        b.key("users");
        b.startArr();
        for (int u = 0; u < 100; ++u)
            b.write_SkId(SkId::literal(("U0" + QByteArray::number(1000000 + u)).constData()));
        b.endArr();
        b.key("count");
        b.write_int(100);
        b.endObj();
    }
    b.endArr();
    return b.toQByteArray();
}

// Each benchmark builds its own copy and so starts from the same row. Members are destroyed in
// reverse order, so `wk` and `conn` go before `dir` removes the directory that holds the file.
struct Db {
    QTemporaryDir dir;
    Sk::DbFileRef file;
    Sk::DbConnRef conn;
    SkImpl::WkDb wk;
    QByteArray text = busyReactions();

    Db()
    {
        file = Sk::initDbFileWithSchema(dir.filePath("bench.moxdb"), Sk::slackSchema);
        conn = Sk::DbConnRef(file, Sk::DbMode::ReadWrite);
        wk.setDbConn(conn);
        SkImpl::Db::WriteChanMsg m;
        m.channel_id = kChan;
        m.ts = kTs;
        m.user_id = SkId::literal("U1");
        // Takes a pointer and a length into `text`, which its member initializer has filled before
        // this constructor body runs.
        m.reactions = SkJs::Str(text.constData(), size_t(text.size()));
        wk.writeChanMsg(m);
    }
};

// Alternating add and remove of one more user keeps the text's size.
void BM_MergeReaction(benchmark::State& state)
{
    Db db;
    // Not one of the 100 ids in `busyReactions`, so the first call, an add, really lengthens the
    // user list.
    const SkId extra = SkId::literal("U09999");
    // The 8 is the byte length of the name, which matches an entry in the middle of the array.
    const SkJs::Str name("emoji_25", 8);
    bool add = true;
    for (auto _ : state) {
        db.wk.modifyMsgEmojiRxns(kChan, kTs, extra, name, add);
        add = !add;
    }
    if (db.wk.getExistingEmojiRxns(kChan, kTs).size() != db.text.size())
        state.SkipWithError("the merge changed the text's size");
}

void BM_RawSelectUpdate(benchmark::State& state)
{
    Db db;
    sqlite3* c = db.conn.conn();
    sqlite3_stmt* sel = nullptr;
    sqlite3_stmt* upd = nullptr;
    // Both statements are prepared once, outside the loop, so the floor holds no SQL compilation.
    sqlite3_prepare_v2(c, "select reactions from message where channel_id = ? and ts = ?", -1, &sel, nullptr);
    sqlite3_prepare_v2(c, "update message set reactions = ? where channel_id = ? and ts = ?", -1, &upd, nullptr);
    for (auto _ : state) {
        sqlite3_exec(c, "begin transaction", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(sel, 1, sqlite3_int64(kChan.value()));
        sqlite3_bind_int64(sel, 2, sqlite3_int64(kTs.value()));
        if (sqlite3_step(sel) != SQLITE_ROW) {
            state.SkipWithError("no message");
            break;
        }
        // A copy is needed because the column's pointer is no longer valid once the statement is
        // reset.
        const QByteArray text(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0)), sqlite3_column_bytes(sel, 0));
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next iteration depends on this.
        sqlite3_reset(sel);
        // SQLITE_STATIC makes no copy; `text` outlives the step that reads it.
        sqlite3_bind_text(upd, 1, text.constData(), text.size(), SQLITE_STATIC);
        sqlite3_bind_int64(upd, 2, sqlite3_int64(kChan.value()));
        sqlite3_bind_int64(upd, 3, sqlite3_int64(kTs.value()));
        sqlite3_step(upd);
        sqlite3_reset(upd);
        sqlite3_exec(c, "end transaction", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(sel);
    sqlite3_finalize(upd);
}

BENCHMARK(BM_MergeReaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSelectUpdate)->Unit(benchmark::kMicrosecond);

void printGoals(const MoxBenchReporter& r)
{
    const double floor = r.medianRealTime("BM_RawSelectUpdate");
    const double merge = r.medianRealTime("BM_MergeReaction");
    // Without a positive time for both there is no ratio to print; with 30 and 60 microseconds the
    // line would say 2.00x.
    if (floor <= 0 || merge <= 0)
        return;
    std::printf("one reaction change costs %.2fx the raw select and update (goal: at most 3x)\n", merge / floor);
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_wkdb
