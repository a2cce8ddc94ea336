// A warm read-cache hit against the cheapest thing it could be: a bare hash
// lookup that returns a copy. Goal: the cache costs at most three times that.
#include "discord/client/DisCache.h"

#include "core/MoxSql.h"
#include "discord/client/DisDb.h"

#include <benchmark/benchmark.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <sqlite3.h>
#include <vector>

#include "bench_main.h"

namespace bench_dis_cache {
namespace {

namespace {

constexpr int kUsers = 300;

// The same ids on every call, 7919 apart, so the cache and the bare hash are asked for the same
// keys in the same order.
std::vector<FlakeId> userIds()
{
    std::vector<FlakeId> ids;
    for (int i = 0; i < kUsers; ++i)
        ids.push_back(FlakeId(175928847299117063ull + quint64(i) * 7919));
    return ids;
}

void BM_DisCacheUserNameHit(benchmark::State& state)
{
    sqlite3* db = nullptr;
    MoxSql::openDb(":memory:", &db);
    sqlite3_exec(db, DisDb::SchemaScript, nullptr, nullptr, nullptr);
    const std::vector<FlakeId> ids = userIds();
    for (FlakeId id : ids) {
        // Names follow the same rule as in the bare hash: the first id ends in 17063, so its user
        // is "user-17063".
        const QByteArray sql = "insert into user (id, name, discrim) values (" + QByteArray::number(qint64(id.id))
            + ", 'user-" + QByteArray::number(qint64(id.id % 100000)) + "', '0001')";
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    }
    // The user rows are already in place when the cache is set up on this connection.
    DisCache::createGlobalDataForConnection(db);
    // An untimed pass that asks for each name once, so the timed loop below measures repeated
    // lookups rather than first ones.
    for (FlakeId id : ids)
        DisCache::userName(id);
    for (auto _ : state) {
        for (FlakeId id : ids) {
            QString name = DisCache::userName(id);
            benchmark::DoNotOptimize(name);
        }
    }
    // The cache's global data was made for this connection, so it goes before the connection
    // closes.
    DisCache::destroyGlobalData();
    MoxSql::closeDb(db);
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_DisCacheUserNameHit);

// The yardstick: value() returns a QString by value, which shares the stored characters and only
// raises a reference count. All ids are inserted beforehand, so no lookup falls back to an empty
// string.
void BM_BareHashUserName(benchmark::State& state)
{
    QHash<FlakeId, QString> names;
    const std::vector<FlakeId> ids = userIds();
    for (FlakeId id : ids)
        names.insert(id, QStringLiteral("user-%1").arg(id.id % 100000));
    for (auto _ : state) {
        for (FlakeId id : ids) {
            QString name = names.value(id);
            benchmark::DoNotOptimize(name);
        }
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_BareHashUserName);

} // namespace

MOX_BENCHMARK_MAIN(QCoreApplication)

} // namespace
} // namespace bench_dis_cache
