// How the user completion fetch grows with the guild: the empty filter and a
// two-letter filter in a guild of 5,000 members beside one of 50,000, each
// channel with recent authors. Goal: the tenfold guild costs at most 12x.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisUserCompletionModel.h"

#include <QtCore/QThreadPool>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include "bench_main.h"

namespace bench_usercompl {
namespace {

namespace {

const FlakeId Own(1);
const FlakeId SmallGuild(10);
const FlakeId BigGuild(11);
const FlakeId SmallChannel(20);
const FlakeId BigChannel(21);
constexpr int SmallMembers = 5000;
constexpr int BigMembers = 50000;
// Members have consecutive ids across both guilds: 100000 to 104999 in the small one, 105000 to
// 154999 in the big one.
constexpr quint64 FirstUser = 100000;

// Eight letters, spread like names: a two-letter filter matches some of them.
QString nameAt(quint64 i)
{
    QString out;
    // A linear congruential generator seeded from i, relying on unsigned overflow to wrap at 2^64.
    // The same i gives the same name in each run.
    quint64 x = i * 6364136223846793005ull + 1442695040888963407ull;
    for (int k = 0; k < 8; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, so the letter comes from
        // the high ones. With an even spread, about one name in 676 starts with a given pair: some
        // 7 of 5,000 and 74 of 50,000.
        out.append(QChar('a' + int((x >> 33) % 26)));
    }
    return out;
}

struct Setup {
    DisTestEnv env;
    bool ok = false;

    Setup()
    {
        if (!env.start())
            return;
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Own, QStringLiteral("me"));
        store.addGuild(SmallGuild, QStringLiteral("small"));
        store.addGuild(BigGuild, QStringLiteral("big"));
        store.addGuildTextChannel(SmallGuild, SmallChannel, QStringLiteral("general"));
        store.addGuildTextChannel(BigGuild, BigChannel, QStringLiteral("general"));
        store.exec("begin");
        {
            // Both statements are prepared once and reused for all 55,000 rows. The inner block
            // destroys them before the commit.
            MoxStmt user(store.db(), "insert into user (id, name, discrim) values (?, ?, ?)");
            MoxStmt member(store.db(), "insert into guild_member (guild_id, user_id) values (?, ?)");
            for (int i = 0; i < SmallMembers + BigMembers; ++i) {
                const FlakeId id(FirstUser + quint64(i));
                user.bind(1, id);
                user.bind(2, nameAt(quint64(i)));
                // Four digits padded with zeros, wrapping at 10,000: member 42 gets "0042", member
                // 12345 gets "2345".
                user.bind(3, QStringLiteral("%1").arg(i % 10000, 4, 10, QLatin1Char('0')));
                user.step();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                user.reset();
                member.bind(1, i < SmallMembers ? SmallGuild : BigGuild);
                member.bind(2, id);
                member.step();
                member.reset();
            }
        }
        store.exec("commit");
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1600000000000);
        QVector<FlakeId> smallAuthors, bigAuthors;
        // The strides spread 40 authors over each guild and stay inside it: the last offsets are
        // 39 * 97 = 3783 of 5,000 and 39 * 977 = 38103 of 50,000. A larger count or stride could
        // name users who are not members.
        for (int i = 0; i < 40; ++i) {
            smallAuthors << FlakeId(FirstUser + quint64(i * 97));
            bigAuthors << FlakeId(FirstUser + SmallMembers + quint64(i * 977));
        }
        store.fillMessages(SmallChannel, smallAuthors, 500, t0);
        store.fillMessages(BigChannel, bigAuthors, 500, t0.addDays(1));
        ok = true;
    }
};

Setup* g_setup = nullptr;

// One fetch, from the request to the installed rows.
void fetch(benchmark::State& state, FlakeId channel, const QString& filter)
{
    if (!g_setup || !g_setup->ok) {
        state.SkipWithError("setting up the store failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new model for each iteration, so no rows from the previous one can shorten the fetch.
        DisUserCompletionModel model;
        QSignalSpy rows(&model, &DisUserCompletionModel::dataModified);
        // A filter is typed into a list that is already loaded. The unfiltered load is therefore
        // finished first, untimed, and the measured part is the filter change alone.
        if (!filter.isEmpty()) {
            model.setParams(Own, channel);
            if (!rows.wait(30000)) {
                state.SkipWithError("no rows");
                return;
            }
        }
        state.ResumeTiming();
        if (filter.isEmpty())
            model.setParams(Own, channel);
        else
            model.trySetFilterString(filter);
        // wait() runs the event loop, which lets the pool's result arrive, and counts only signals
        // emitted while it waits. One emitted directly inside setParams or trySetFilterString
        // would be missed and end in the timeout.
        if (!rows.wait(30000)) {
            state.SkipWithError("no rows");
            return;
        }
        benchmark::DoNotOptimize(model.rowCount());
    }
}

void BM_FetchEmpty5k(benchmark::State& s)
{
    fetch(s, SmallChannel, QString());
}
void BM_FetchEmpty50k(benchmark::State& s)
{
    fetch(s, BigChannel, QString());
}
// Both sizes must use the same filter, or their ratio would compare different work.
void BM_FetchTwoLetters5k(benchmark::State& s)
{
    fetch(s, SmallChannel, QStringLiteral("al"));
}
void BM_FetchTwoLetters50k(benchmark::State& s)
{
    fetch(s, BigChannel, QStringLiteral("al"));
}
// The fetch runs on the pool: the whole process's CPU time is the measure,
// which the wait for the pool thread (long on a busy machine) does not blur.
BENCHMARK(BM_FetchEmpty5k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FetchEmpty50k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FetchTwoLetters5k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FetchTwoLetters50k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        // The medians over all repetitions of each benchmark's process CPU time.
        const auto report = [this](const char* what, const std::string& small, const std::string& big) {
            // MeasureProcessCPUTime adds "/process_time" to a benchmark's name, so without this
            // suffix the lookup would not find it.
            const double s = medianCpuTime(small + "/process_time");
            const double b = medianCpuTime(big + "/process_time");
            // A benchmark left out of the run has no usable median; its pair is skipped, and the
            // other can still be reported.
            if (s > 0 && b > 0)
                std::printf("%s: the 50,000-member guild costs %.2fx the 5,000-member one in CPU time "
                            "(goal: at most 12x)\n",
                    what, b / s);
        };
        report("empty filter", "BM_FetchEmpty5k", "BM_FetchEmpty50k");
        report("two-letter filter", "BM_FetchTwoLetters5k", "BM_FetchTwoLetters50k");
        // Output to a pipe or file is buffered in blocks, so the flush makes the ratios appear
        // right away.
        std::fflush(stdout);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_usercompl
