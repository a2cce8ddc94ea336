// One keystroke of the Slack quick switcher's database work: the three name
// statements, the merge into the item list and the report to the popup, on
// a workspace of 1,000 channels and 5,000 people beside one of 10,000
// channels and 50,000 people. Each iteration types the next of "ge", "gen"
// and "an", so rows come, stay and go. Goal: the tenfold workspace costs at
// most 12 times as much; the large case is reported against a 16 ms frame.
// MOX_BENCH_SK_JUMP_DIVISOR shrinks both workspaces (the smoke run uses 10).
#include "bench_main.h"

#include "slack/browse/SkWorldJumpMatcher.h"
#include "slack/model/SkCache.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkSchema.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

namespace bench_sk_jump {
namespace {

namespace {

int divisor()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_JUMP_DIVISOR", &ok);
    return ok && n > 0 ? n : 1;
}

const char* const kSyllables[] = {"gen", "an", "ops", "ra", "lo", "mi", "ter", "ka", "dev", "sup", "ne", "zo"};

// A name of three syllables picked by `n`.
QString nameOf(quint32 n, const char* sep)
{
    const int k = int(sizeof(kSyllables) / sizeof(kSyllables[0]));
    return QString::fromLatin1(kSyllables[n % k]) + QLatin1String(sep) + QLatin1String(kSyllables[(n / k) % k])
        + QLatin1String(sep) + QLatin1String(kSyllables[(n / k / k) % k]) + QString::number(n);
}

// Ids of the three kinds, apart from each other.
SkId chanId(quint32 i)
{
    return SkId(quint64(0x100000000ull) + i);
}
SkId userId(quint32 i)
{
    return SkId(quint64(0x200000000ull) + i);
}
SkId directId(quint32 i)
{
    return SkId(quint64(0x300000000ull) + i);
}
SkId multiId(quint32 i)
{
    return SkId(quint64(0x400000000ull) + i);
}

void exec(const Sk::DbConnRef& conn, const char* sql)
{
    Sk::Stmt s(conn, sql);
    s.step();
}

// A session database with `channels` channels (nine in ten joined), `users`
// people, an open direct conversation with every fifth and a group
// conversation of three for every fiftieth.
struct Workspace {
    QTemporaryDir dir;
    Sk::DbConnRef conn;
    bool ok = false;

    Workspace(int channels, int users)
    {
        const Sk::DbFileRef file = Sk::initDbFileWithSchema(dir.filePath("jump.moxdb"), Sk::slackSchema);
        conn = Sk::DbConnRef(file, Sk::DbMode::ReadWrite);
        if (conn.isNull())
            return;
        exec(conn, "begin");
        Sk::Stmt chan(conn, "insert into channel_normal values (?, ?, '', 0, 0, 0, 0, 0, 0, 0, 0)");
        Sk::Stmt joined(conn, "insert into joined_channel values (?)");
        for (int i = 0; i < channels; ++i) {
            chan.st.bind(1, qint64(chanId(quint32(i)).value()));
            chan.st.bind(2, nameOf(quint32(i) * 7919u, "-"));
            chan.step();
            chan.reset();
            if (i % 10 != 9) {
                joined.bind(1, chanId(quint32(i)));
                joined.step();
                joined.reset();
            }
        }
        Sk::Stmt user(conn, "insert into user values (?, 1, 1, ?, ?, ?, '', '', '', 0)");
        Sk::Stmt direct(conn, "insert into channel_direct values (?, ?, 1)");
        Sk::Stmt multi(conn, "insert into channel_multi values (?, 1)");
        Sk::Stmt member(conn, "insert into member values (?, ?)");
        for (int i = 0; i < users; ++i) {
            const QString display = nameOf(quint32(i) * 104729u, "");
            user.bind(1, userId(quint32(i)));
            user.st.bind(2, display.toLower());
            user.st.bind(3, display);
            user.st.bind(4, nameOf(quint32(i) * 15485863u, " "));
            user.step();
            user.reset();
            if (i % 5 == 0) {
                direct.bindAll(directId(quint32(i)), userId(quint32(i)));
                direct.step();
                direct.reset();
            }
            if (i % 50 == 0 && i + 2 < users) {
                multi.bind(1, multiId(quint32(i)));
                multi.step();
                multi.reset();
                for (int m = 0; m < 3; ++m) {
                    member.bindAll(multiId(quint32(i)), userId(quint32(i + m)));
                    member.step();
                    member.reset();
                }
            }
        }
        exec(conn, "commit");
        ok = true;
    }
};

void BM_Keystroke(benchmark::State& state)
{
    const int channels = int(state.range(0)) / divisor();
    const int users = int(state.range(1)) / divisor();
    Workspace ws(channels, users);
    if (!benchSetupReady(&ws, state, "the workspace database could not be made"))
        return;
    MoxJump::Style style = MoxJump::Style::forWidget(nullptr);
    MoxJump::MatcherCtorParams params;
    params.style = &style;
    // World 0: no session, so only the database is asked.
    SkWorldJumpMatcher matcher(0, params);
    SkWorldJumpMatcherImpl::Access::setDb(&matcher, ws.conn, SkCacheRef());
    int reported = 0;
    QObject::connect(&matcher, &MoxJumpMatcher::matchesUpdated, &matcher,
        [&reported](const MoxJump::ItemList&, const MoxJump::MatchList& m) { reported += m.size(); });
    const QString queries[] = {QStringLiteral("ge"), QStringLiteral("gen"), QStringLiteral("an")};
    int i = 0;
    for (auto _ : state)
        matcher.setQueryString(queries[i++ % 3]);
    if (reported == 0)
        state.SkipWithError("no keystroke found anything");
    state.counters["channels"] = channels;
    state.counters["users"] = users;
}

void printGoals(const MoxBenchReporter& r)
{
    const double small = r.medianRealTime("BM_Keystroke/1000/5000");
    const double large = r.medianRealTime("BM_Keystroke/10000/50000");
    if (small <= 0 || large <= 0)
        return;
    std::printf("Quick switcher keystroke (divisor %d): the tenfold workspace costs %.1fx the small one "
                "(goal: at most 12x); the large case takes %.2f ms, %.0f%% of a 16 ms frame\n",
        divisor(), large / small, large / 1000.0, large / 1000.0 / 16.0 * 100.0);
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_Keystroke", BM_Keystroke)
        ->Args({1000, 5000})
        ->Args({10000, 50000})
        ->Unit(benchmark::kMicrosecond);
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_jump
