// The quick switcher's Discord search for a three-letter query on a store of
// 1,000 channels and 5,000 users beside one of 10,000 channels and 50,000
// users. The tenfold store may cost at most 12 times as much.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisJumpMatcher.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "bench_main.h"

namespace bench_jump {
namespace {

namespace {

// The script in fill() writes this id as a literal 1, as the guild's owner and as the second
// participant of each direct message, so the two must change together.
const FlakeId Own(1);
constexpr int SmallChannels = 1000;
constexpr int BigChannels = 10000;

// Channels named and users named by a scrambled hex number, so that a
// three-letter query matches a few of each and every row must be looked at.
// Half the users have a direct message with the own user.
void fill(DisStoreFixture& store, int channels)
{
    const int users = channels * 5;
    // Multiplying by an odd constant modulo 2^32 scatters consecutive numbers without repeating
    // one: channel 1 is named "c9e3779b1". A direct message's id is its user's id plus 5,000,000,
    // so the participant insert gets the user back by subtracting and has to run after
    // private_channel is filled. With 1,000 channels there are 5,000 users and 2,500 direct
    // messages.
    const QByteArray sql = QStringLiteral(
        "delete from guild_channel; delete from any_channel; delete from user; "
        "delete from private_channel; delete from private_channel_participant; "
        "insert into guild (id, name, owner_id) values (7, 'guild', 1); "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
        "insert into guild_channel (id, guild_id, parent_id, position, name, rate_limit_per_user, last_message_id) "
        "select 100000 + i, 7, -1, i, printf('c%x', (i * 2654435761) % 4294967296), 0, -1 from n; "
        "insert into any_channel (id, type) select id, 1 from guild_channel; "
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < %2) "
        "insert into user (id, name, discrim, avatar, bot, status) "
        "select 1000000 + i, printf('u%x', (i * 40503 * 65599) % 4294967296), '0001', null, 0, 1 from n; "
        "insert into private_channel (id, last_message_id, name) "
        "select id + 5000000, -1, null from user where id % 2 = 0; "
        "insert into private_channel_participant (channel_id, user_id) select id, id - 5000000 from private_channel; "
        "insert into private_channel_participant (channel_id, user_id) select id, 1 from private_channel; "
        "insert into any_channel (id, type) select id, 4 from private_channel;")
                               .arg(channels)
                               .arg(users)
                               .toUtf8();
    // Setup fills the same database twice, so the old guild must go before the script inserts
    // guild 7 again. The commit has to precede the caller's vacuum, which SQLite refuses inside a
    // transaction.
    store.exec("begin");
    store.exec("delete from guild");
    store.exec(sql.constData());
    store.exec("commit");
}

struct Setup {
    DisTestEnv env;
    QTemporaryDir dir;
    // Keyed by channel count, the same number the benchmark gets as its argument.
    QMap<int, QString> paths;
    QVector<FlakeId> recent;
    bool ok = false;

    Setup()
    {
        if (!env.start() || !dir.isValid())
            return;
        for (int n : {SmallChannels, BigChannels}) {
            const QString path = dir.filePath(QStringLiteral("store-%1.db").arg(n));
            DisStoreFixture store(g_disClient->dbPath());
            fill(store, n);
            // The copy keeps the small store out of reach of the second fill, and leaves behind
            // the free pages that the deletes made.
            store.exec(QStringLiteral("vacuum into '%1'").arg(path).toUtf8().constData());
            paths.insert(n, path);
        }
        // Ids 100003 to 100060 in steps of 3: low enough to be channels in both stores, so the
        // recent list is the same for both sizes.
        for (int i = 1; i <= 20; ++i)
            recent.append(FlakeId(quint64(100000 + i * 3)));
        ok = QFile::exists(paths.value(SmallChannels)) && QFile::exists(paths.value(BigChannels));
    }
};

Setup* g_setup = nullptr;

void BM_Search(benchmark::State& state)
{
    if (!g_setup || !g_setup->ok) {
        state.SkipWithError("setting up the stores failed");
        return;
    }
    const QString path = g_setup->paths.value(int(state.range(0)));
    // Names are one letter followed by hex digits, so the queries use hex digits too. Taking them
    // in turn averages over three different match sets.
    const QStringList queries{QStringLiteral("a3f"), QStringLiteral("b07"), QStringLiteral("9c2")};
    int q = 0;
    qint64 found = 0;
    for (auto _ : state) {
        const DisJumpMatcherImpl::Result r = DisJumpMatcherImpl::search(path, queries[q++ % queries.size()], Own,
            g_setup->recent);
        found += r.size();
        benchmark::DoNotOptimize(r.size());
    }
    // A search that finds nothing could be fast for the wrong reason, and the ratio would then
    // mean nothing.
    if (found == 0)
        state.SkipWithError("no query matched anything: the store is not what the benchmark expects");
    // Averaged over the iterations: 600 matches in 30 searches show as 20.
    state.counters["matches"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Search)->Arg(SmallChannels)->Arg(BigChannels)->Unit(benchmark::kMillisecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        // These names are built from the function and its Arg, so they must follow any change to
        // SmallChannels or BigChannels.
        const double small = medianRealTime("BM_Search/1000");
        const double big = medianRealTime("BM_Search/10000");
        if (small > 0 && big > 0)
            std::printf("search on the tenfold store costs %.2fx (goal: at most 12x)\n", big / small);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_jump
