// The statement layer against hand-written sqlite3 calls doing the same work
// on the same rows; the layer should stay within a few percent of raw.
#include "bench_main.h"
#include "core/MoxSql.h"

#include <benchmark/benchmark.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <sqlite3.h>
#include <vector>

namespace bench_sql {
namespace {

namespace {

// Rows per iteration of each benchmark, and the factor that turns iterations into items, so the
// reported rates are rows per second.
constexpr int kRows = 1000;

struct Row {
    qint64 id;
    FlakeId flake;
    QString name;
    QByteArray payload;
};

// Built once, on the first call, and shared afterwards, so the raw and the wrapped benchmarks bind
// identical data. Row 27, for example, is named "channel-name-27-é" and carries 48 bytes of 'b'
// (27 % 26 = 1). The é makes each name longer in UTF-8 than in UTF-16 units, so text conversion
// can't be a plain ASCII copy.
const std::vector<Row>& rows()
{
    static const std::vector<Row> r = [] {
        std::vector<Row> v;
        for (int i = 0; i < kRows; ++i)
            v.push_back({i, FlakeId(175928847299117063ull + quint64(i)),
                QStringLiteral("channel-name-%1-\u00e9").arg(i), QByteArray(48, char('a' + i % 26))});
        return v;
    }();
    return r;
}

// Each call opens a separate in-memory database with an empty table; the caller owns the
// connection and closes it.
sqlite3* freshDb()
{
    sqlite3* db = nullptr;
    MoxSql::openDb(":memory:", &db);
    sqlite3_exec(db, "create table t(id integer primary key, flake integer, name text, payload blob)", nullptr, nullptr,
        nullptr);
    return db;
}

// "or replace" lets every iteration write the same ids 0 to 999 again; a plain insert would break
// the primary key from the second iteration on.
const char kInsert[] = "insert or replace into t(id, flake, name, payload) values(?1, ?2, ?3, ?4)";
// id is the rowid, so the order comes from walking the table, with no sort in the measured time.
const char kSelect[] = "select id, flake, name, payload from t order by id";

void BM_InsertRaw(benchmark::State& state)
{
    sqlite3* db = freshDb();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr);
    for (auto _ : state) {
        // One transaction for all 1,000 rows, as in the wrapped version, so an iteration pays for
        // one commit.
        sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr);
        for (const Row& r : rows()) {
            sqlite3_bind_int64(s, 1, r.id);
            sqlite3_bind_int64(s, 2, sqlite3_int64(r.flake.value()));
            // The length is in bytes, two per UTF-16 unit: "channel-name-0-é" has 16 units, so 32.
            // SQLITE_TRANSIENT makes SQLite take its own copy.
            sqlite3_bind_text16(s, 3, r.name.utf16(), r.name.size() * 2, SQLITE_TRANSIENT);
            sqlite3_bind_blob(s, 4, r.payload.constData(), r.payload.size(), SQLITE_TRANSIENT);
            if (sqlite3_step(s) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            // A stepped statement takes new bindings only after a reset, and a reset alone keeps
            // the old values, hence the separate clear.
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
        sqlite3_exec(db, "end transaction", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so finalize comes
    // first.
    sqlite3_finalize(s);
    sqlite3_close(db);
}

void BM_InsertMoxStmt(benchmark::State& state)
{
    sqlite3* db = freshDb();
    {
        // Scoped so that the statement is gone before closeDb.
        MoxStmt s(db, kInsert);
        for (auto _ : state) {
            MoxSql::beginTransaction(db);
            for (const Row& r : rows()) {
                s.bind(1, r.id);
                s.bind(2, r.flake);
                s.bind(3, r.name);
                s.bind(4, r.payload);
                s.step();
                s.reset();
            }
            MoxSql::endTransaction(db);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    MoxSql::closeDb(db);
}

// A database holding all of rows(), for the select benchmarks. They call it before their timed
// loop, so the filling isn't measured.
sqlite3* filledDb()
{
    sqlite3* db = freshDb();
    MoxStmt s(db, kInsert);
    MoxSql::beginTransaction(db);
    for (const Row& r : rows()) {
        s.bind(1, r.id);
        s.bind(2, r.flake);
        s.bind(3, r.name);
        s.bind(4, r.payload);
        s.step();
        s.reset();
    }
    MoxSql::endTransaction(db);
    return db;
}

void BM_SelectRaw(benchmark::State& state)
{
    sqlite3* db = filledDb();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
    for (auto _ : state) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(s, 0);
            const FlakeId flake(quint64(sqlite3_column_int64(s, 1)));
            // Text is asked for before its byte count, so the count is that of the UTF-8 form: 17
            // for the 16 units of "channel-name-0-é".
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            const QString name = QString::fromUtf8(text, sqlite3_column_bytes(s, 2));
            const void* blob = sqlite3_column_blob(s, 3);
            // Copies the bytes out, because SQLite's column pointers hold only until the next
            // step.
            const QByteArray payload(static_cast<const char*>(blob), sqlite3_column_bytes(s, 3));
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(flake);
            benchmark::DoNotOptimize(name.size());
            benchmark::DoNotOptimize(payload.size());
        }
        // Rewinds the finished statement so the next iteration reads from the first row again.
        sqlite3_reset(s);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

void BM_SelectMoxStmt(benchmark::State& state)
{
    sqlite3* db = filledDb();
    {
        MoxStmt s(db, kSelect);
        for (auto _ : state) {
            while (s.step()) {
                // Columns count from 0, while the parameters bound above count from 1.
                const qint64 id = s.colInt64(0);
                const FlakeId flake = s.colFlake(1);
                const QString name = s.colString(2);
                const QByteArray payload = s.colBlobByteArray(3);
                benchmark::DoNotOptimize(id);
                benchmark::DoNotOptimize(flake);
                benchmark::DoNotOptimize(name.size());
                benchmark::DoNotOptimize(payload.size());
            }
            s.reset();
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    MoxSql::closeDb(db);
}

}

BENCHMARK(BM_InsertRaw);
BENCHMARK(BM_InsertMoxStmt);
BENCHMARK(BM_SelectRaw);
BENCHMARK(BM_SelectMoxStmt);

MOX_BENCHMARK_MAIN(QCoreApplication)

} // namespace
} // namespace bench_sql
