// READY's store work against the floor of writing the same rows by hand.
// (a) The READY handler's store work, from its begin to its commit, with the
//     synthetic READY of synthetic_ready.h decoded once beforehand, into a
//     fresh store.
// (b) The floor: the rows (a) left in the store, read back once, inserted with
//     raw sqlite3 prepared statements in one transaction into a fresh store
//     with the same schema and pragmas.
// Goal: (a) costs at most twice (b).
#include "bench_main.h"
#include "discord/client/synthetic_ready.h"

#include "core/MoxSql.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/DisSessionAccount.h"
#include "discord/client/Dread.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"

#include <benchmark/benchmark.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench_ready {
namespace {

namespace {

// The decoded READY, kept for the whole run; its strings point into `etf`.
struct DecodedReady {
    // Declared first so that it is destroyed last. The decoded values refer to its bytes, so it
    // must not be changed or reassigned once the constructor has run.
    QByteArray etf;
    Dread::Ctx ctx;
    Erf::PrepData prep{};
    Dread::VMap d;
    Dread::VMap user;
    FlakeId ownUserId;
    // Empty means the decode worked. Otherwise d, user and ownUserId may be unset, so a reader
    // checks this first.
    std::string error;

    DecodedReady()
    {
        SyntheticReady::DualWriter w;
        SyntheticReady::writeReady(w);
        // Assigned before decoding, because the decoded strings must point into this member and
        // not into a writer that ends with the constructor. The JSON half of the writer's output
        // is dropped.
        etf = w.etf;
        const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtf(&ctx, etf.constData(), ulong(etf.size()));
        if (r.failed) {
            error = "ETF decode failed";
            return;
        }
        prep = r.prep;
        Dread::VMap root;
        // Each lookup searches the map found by the one before it, and the chain stops at the
        // first miss, so a single message covers every level.
        if (!Dread::as(&r.root, &root) || !Dread::find(&ctx, root, "d", &d) || !Dread::find(&ctx, d, "user", &user)
            || !Dread::find(&ctx, user, "id", &ownUserId))
            error = "decoded READY lacks d, user or id";
    }
};

const DecodedReady& decoded()
{
    // Built on the first call and then shared. The benchmarks reach it before their loops start,
    // so writing and decoding the frame stay out of the measured time.
    static const DecodedReady r;
    return r;
}

// One store file in a directory of its own, made fresh for every iteration.
class Store {
public:
    Store() : m_path(m_dir.filePath(QString::fromLatin1(DisDb::FileName))) {}
    // Runs before the members are destroyed, so the database is closed and its files are gone
    // before QTemporaryDir removes the directory.
    ~Store() { close(); }

    void open()
    {
        // Closing first deletes the files of an earlier open, so a second call starts from an
        // empty store and not from the rows of the last iteration.
        close();
        db = DisDb::createFreshStore(m_path);
        prep = new DisDbPrepared;
        initializeDbPrepStmts(prep, db);
    }
    void close()
    {
        // The prepared statements belong to the connection and so go before it. On a store that
        // was not opened both pointers are null and only the file removal runs.
        delete prep;
        prep = nullptr;
        if (db)
            MoxSql::closeDb(db);
        db = nullptr;
        DisDb::removeStoreFiles(m_path);
    }

    // Valid between open() and close(), like prep, and null outside that span.
    sqlite3* db = nullptr;
    DisDbPrepared* prep = nullptr;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// One SQLite value. type tells which other field counts: i for an integer, f for a float, bytes
// for both text and blob, none for null.
struct Cell {
    int type = SQLITE_NULL;
    sqlite3_int64 i = 0;
    double f = 0;
    std::string bytes;
};

struct Table {
    std::string name;
    int columns = 0;
    std::vector<Cell> cells; // row after row
    // The check avoids dividing by zero for a table without columns. With 4 columns, 12 cells are
    // 3 rows.
    size_t rows() const { return columns ? cells.size() / size_t(columns) : 0; }
};

std::vector<std::string> tableNames(sqlite3* db)
{
    std::vector<std::string> out;
    // SQLite's own tables are left out, since they cannot be filled by plain inserts. The sort
    // gives the tables a fixed order from run to run.
    MoxStmt s(db, "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name");
    while (s.step())
        out.push_back(s.colTextByteArray(0).toStdString());
    return out;
}

long long count(sqlite3* db, const std::string& sql)
{
    MoxStmt s(db, sql.c_str());
    // A query that yields no row gives -1, which the "must not be empty" check treats just like
    // zero.
    return s.step() ? s.colInt64(0) : -1;
}

// What the synthetic READY must leave behind; an empty kind of row means a
// writer refused part of the data, and the comparison would be meaningless.
const char* const kMustNotBeEmpty[] = {
    "select count(*) from local_user",
    "select count(*) from guild",
    "select count(*) from guild_channel",
    "select count(*) from guild_voice_channel",
    "select count(*) from guild_channel_category",
    "select count(*) from guild_channel_permission where type = 0",
    "select count(*) from guild_channel_permission where type = 1",
    "select count(*) from role where permissions != 0",
    "select count(*) from guild_member",
    "select count(*) from guild_member_role",
    "select count(*) from user where status = 4",
    "select count(*) from user where status = 2",
    "select count(*) from user where game_name is not null",
    "select count(*) from private_channel",
    "select count(*) from private_channel_participant",
    "select count(*) from any_channel",
    "select count(*) from user_channel_read_state",
    "select count(*) from user_relationship",
    "select count(*) from user_guild_position",
    "select count(*) from user_guild_setting",
    "select count(*) from user_guild_setting_channel_override",
};

// The rows of one READY, read back from a store it was written into.
struct ReadyRows {
    std::vector<Table> tables;
    // Counts the rows of all tables, the prefilled ones included, so that it can be compared
    // directly with rowsIn().
    size_t totalRows = 0;
    size_t unreadChannels = 0;
    std::string error;

    ReadyRows()
    {
        const DecodedReady& r = decoded();
        if (!r.error.empty()) {
            error = r.error;
            return;
        }
        // This store is deleted when the constructor ends, so everything the floor needs is copied
        // out of it into cells.
        Store store;
        store.open();
        // Rows a fresh store holds of itself (its generation) are not the
        // READY's: the floor's fresh store has them already.
        std::vector<std::string> prefilled;
        for (const std::string& name : tableNames(store.db)) {
            if (count(store.db, "select count(*) from " + name) > 0)
                prefilled.push_back(name);
        }
        DisClientImpl::ReadyStoreResult result;
        DisClientImpl::writeReadyToStore(*store.prep, &r.ctx, r.d, r.user, r.ownUserId, &result);
        unreadChannels = size_t(result.unreadChannels.size());
        // These checks stop the run before any timing, since an incomplete account would make the
        // handler look cheaper than it is.
        if (result.refusedBot || !result.hasName || unreadChannels == 0) {
            error = "READY was not written as a complete account";
            return;
        }
        for (const char* sql : kMustNotBeEmpty) {
            if (count(store.db, sql) <= 0) {
                error = std::string("no rows for: ") + sql;
                return;
            }
        }
        for (const std::string& name : tableNames(store.db)) {
            // A prefilled table adds to the total but is not copied: the floor's store already
            // holds those rows, and inserting them again would count them twice or break a key.
            if (std::find(prefilled.begin(), prefilled.end(), name) != prefilled.end()) {
                totalRows += size_t(count(store.db, "select count(*) from " + name));
                continue;
            }
            Table t;
            t.name = name;
            // The star returns the columns in table order, which is the order an insert without a
            // column list expects.
            MoxStmt s(store.db, ("select * from " + name).c_str());
            t.columns = sqlite3_column_count(s.handle());
            while (s.step()) {
                for (int c = 0; c < t.columns; ++c) {
                    Cell cell;
                    // The type is read before the value, because SQLite leaves the reported type
                    // undefined once a read has converted the value. The bytes are copied because
                    // SQLite's pointer lasts only until the next step.
                    cell.type = sqlite3_column_type(s.handle(), c);
                    if (cell.type == SQLITE_INTEGER)
                        cell.i = sqlite3_column_int64(s.handle(), c);
                    else if (cell.type == SQLITE_FLOAT)
                        cell.f = sqlite3_column_double(s.handle(), c);
                    else if (cell.type != SQLITE_NULL)
                        cell.bytes.assign(static_cast<const char*>(sqlite3_column_blob(s.handle(), c)),
                            size_t(sqlite3_column_bytes(s.handle(), c)));
                    t.cells.push_back(std::move(cell));
                }
            }
            totalRows += t.rows();
            tables.push_back(std::move(t));
        }
    }
};

const ReadyRows& readyRows()
{
    // Both benchmarks and the reporter share this one reference run, so they measure and report
    // the same rows.
    static const ReadyRows rows;
    return rows;
}

size_t rowsIn(sqlite3* db)
{
    size_t n = 0;
    for (const std::string& name : tableNames(db))
        n += size_t(count(db, "select count(*) from " + name));
    return n;
}

void BM_ReadyStoreWork(benchmark::State& state)
{
    const ReadyRows& expected = readyRows();
    if (!expected.error.empty()) {
        state.SkipWithError(expected.error.c_str());
        return;
    }
    const DecodedReady& r = decoded();
    Store store;
    for (auto _ : state) {
        // Creating the store, preparing its statements, checking the rows and deleting the files
        // are all kept off the clock; only the write itself is timed.
        state.PauseTiming();
        store.open();
        state.ResumeTiming();
        DisClientImpl::ReadyStoreResult result;
        DisClientImpl::writeReadyToStore(*store.prep, &r.ctx, r.d, r.user, r.ownUserId, &result);
        state.PauseTiming();
        // A cheap check that each iteration did the full work: the total row count and the number
        // of unread channels must equal those of the reference run.
        const bool same = rowsIn(store.db) == expected.totalRows
            && size_t(result.unreadChannels.size()) == expected.unreadChannels;
        store.close();
        state.ResumeTiming();
        if (!same) {
            // SkipWithError does not leave the loop by itself, hence the break. The timer is
            // resumed before it because the library expects it to be running when an iteration
            // ends.
            state.SkipWithError("READY wrote other rows than in the first run");
            break;
        }
    }
    state.counters["rows"] = double(expected.totalRows);
}

void BM_ReadyRawInsertFloor(benchmark::State& state)
{
    const ReadyRows& rows = readyRows();
    if (!rows.error.empty()) {
        state.SkipWithError(rows.error.c_str());
        return;
    }
    Store store;
    for (auto _ : state) {
        state.PauseTiming();
        store.open();
        // Holds one statement per entry of rows.tables in the same order, so both are indexed by
        // ti. They are prepared off the clock, as the handler's statements are in open().
        std::vector<sqlite3_stmt*> inserts;
        for (const Table& t : rows.tables) {
            std::string sql = "insert into " + t.name + " values (";
            // Writes one placeholder per column: 3 columns give "values (?, ?, ?)".
            for (int c = 0; c < t.columns; ++c)
                sql += c ? ", ?" : "?";
            sql += ")";
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(store.db, sql.c_str(), -1, &s, nullptr);
            inserts.push_back(s);
        }
        state.ResumeTiming();
        bool ok = sqlite3_exec(store.db, "begin transaction", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (size_t ti = 0; ok && ti < rows.tables.size(); ++ti) {
            const Table& t = rows.tables[ti];
            sqlite3_stmt* s = inserts[ti];
            for (size_t row = 0; ok && row < t.rows(); ++row) {
                for (int c = 0; c < t.columns; ++c) {
                    // Cells lie row after row: with 4 columns, row 2 and column 1 is cell 2 * 4 +
                    // 1 = 9. SQLite counts parameters from 1, hence c + 1 in the binds.
                    const Cell& cell = t.cells[row * size_t(t.columns) + size_t(c)];
                    switch (cell.type) {
                    case SQLITE_INTEGER:
                        sqlite3_bind_int64(s, c + 1, cell.i);
                        break;
                    case SQLITE_FLOAT:
                        sqlite3_bind_double(s, c + 1, cell.f);
                        break;
                    case SQLITE_TEXT:
                        // SQLITE_STATIC makes SQLite use the bytes without copying them. That
                        // holds because the rows are static and stay unchanged while the statement
                        // runs.
                        sqlite3_bind_text(s, c + 1, cell.bytes.data(), int(cell.bytes.size()), SQLITE_STATIC);
                        break;
                    case SQLITE_BLOB:
                        sqlite3_bind_blob(s, c + 1, cell.bytes.data(), int(cell.bytes.size()), SQLITE_STATIC);
                        break;
                    default:
                        // Null must be bound explicitly, since sqlite3_reset keeps old bindings
                        // and the value of the previous row would be inserted again.
                        sqlite3_bind_null(s, c + 1);
                        break;
                    }
                }
                ok = sqlite3_step(s) == SQLITE_DONE;
                sqlite3_reset(s);
            }
        }
        // The commit stands before "&& ok" so that it runs even after a failed insert and the
        // transaction is ended; the earlier failure still makes the result false.
        ok = sqlite3_exec(store.db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        state.PauseTiming();
        // Finalized before the store closes, because open statements keep a SQLite connection from
        // closing.
        for (sqlite3_stmt* s : inserts)
            sqlite3_finalize(s);
        ok = ok && rowsIn(store.db) == rows.totalRows;
        store.close();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("raw insert of the READY rows failed");
            break;
        }
    }
    state.counters["rows"] = double(rows.totalRows);
}

BENCHMARK(BM_ReadyStoreWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadyRawInsertFloor)->Unit(benchmark::kMillisecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double ready = medianRealTime("BM_ReadyStoreWork");
        const double floor = medianRealTime("BM_ReadyRawInsertFloor");
        // Without a positive time for both benchmarks there is no ratio to print, and a zero floor
        // would be a division by zero. Times of 30 ms and 20 ms print as 1.50x.
        if (ready <= 0 || floor <= 0)
            return;
        const ReadyRows& rows = readyRows();
        std::printf("READY: %zu rows in %zu tables, %zu unread channels, %d bytes ETF\n", rows.totalRows,
            rows.tables.size(), rows.unreadChannels, decoded().etf.size());
        std::printf("READY store work costs %.2fx the raw insert floor (goal: at most 2x)\n", ready / floor);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Initialize takes the benchmark library's own flags out of argv, so whatever is left is
    // unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    return moxRunBenchmarks(reporter);
}

} // namespace
} // namespace bench_ready
