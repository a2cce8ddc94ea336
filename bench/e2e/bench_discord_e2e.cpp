// The real program against the fake Discord, beside a bare Qt widgets window
// started the same way:
// - start-up: exec to the first painted frame (the line both log), with the
//   scripted world's account connecting; goal at most 2 times the bare
//   window's; beside it the shared objects each had mapped at that frame;
// - resident size with no account, and with the account connected, against
//   the bare window's; goal at most 1.8x with the account;
// - resident size after a channel of 300 and one of 10,000 messages was
//   scrolled end to end; goal at most 3 KB per message of the difference.
// MOX_BENCH_E2E_MESSAGES shortens the long channel (the smoke run uses it).
// Figures: run it by hand in a Release build, e.g. --benchmark_repetitions=5.
#include "e2e/E2eBench.h"
#include "support/MappedLibraries.h"

#include "shell/MoxNavLoc.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include "bench_main.h"

namespace bench_discord_e2e {
namespace {

namespace {

const QString Token = QStringLiteral("bench-Token.k3Jd8Qw");
const QString General = QStringLiteral("1050000000000000111");

QString world(const char* name)
{
    return QStringLiteral(MOX_E2E_DATA_DIR "/") + QLatin1String(name);
}

void BM_StartupToFirstFrame(benchmark::State& state)
{
    E2eFake fake;
    if (!fake.start(world("world-small.json"), 41250)) {
        state.SkipWithError("the fake did not start");
        return;
    }
    double programMs = 0, bareMs = 0;
    int programLibs = 0, bareLibs = 0;
    for (auto _ : state) {
        qint64 bare = -1, program = -1;
        bool audioMapped = false;
        {
            E2eHome home;
            E2eProgram p;
            if (home.make())
                bare = e2eStartToFirstFrame(&p, home, QString(), QStringLiteral(MOX_BARE_WINDOW_BINARY), &bareLibs);
        }
        {
            E2eHome home;
            E2eProgram p;
            if (home.make() && home.storeAccount(Token))
                program = e2eStartToFirstFrame(&p, home, fake.api, QString(), &programLibs);
            // Audio loads on demand, never at start.
            audioMapped = program >= 0 && !audioLibrariesIn(p.mappedLibraries()).isEmpty();
            if (program >= 0 && !(p.connectControl(home) && p.quit()))
                program = -1;
        }
        if (audioMapped) {
            state.SkipWithError("Qt Multimedia or PulseAudio was mapped at the first frame");
            break;
        }
        if (bare < 0 || program < 0) {
            state.SkipWithError("no first-frame line, or the program did not quit cleanly");
            break;
        }
        programMs += double(program);
        bareMs += double(bare);
        state.SetIterationTime(double(program) / 1000.0);
    }
    state.counters["program_ms"] = benchmark::Counter(programMs, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = bareMs > 0 ? programMs / bareMs : 0;
    state.counters["program_libs"] = programLibs;
    state.counters["bare_libs"] = bareLibs;
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The program's resident size beside the bare window's, both settled after
// their first frame; with `withAccount` the program's account has connected
// and its READY is in the sidebar first.
void residentBesideBare(benchmark::State& state, bool withAccount)
{
    E2eFake fake;
    if (withAccount && !fake.start(world("world-small.json"), 41250)) {
        state.SkipWithError("the fake did not start");
        return;
    }
    const auto guildRows = [](const QJsonObject& d) {
        int n = 0;
        for (const QJsonValue& v : d.value(QStringLiteral("sidebar")).toArray())
            n += v.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("guild");
        return n;
    };
    for (auto _ : state) {
        const qint64 bareKb = e2eBareResidentKb();
        qint64 programKb = -1;
        {
            E2eHome home;
            E2eProgram p;
            if (home.make() && (!withAccount || home.storeAccount(Token))
                && e2eStartToFirstFrame(&p, home, withAccount ? fake.api : QString(), QString()) >= 0
                && p.connectControl(home)
                && (!withAccount
                    || guildRows(p.dumpUntil(
                           home, [&](const QJsonObject& d) { return guildRows(d) > 0; }, 30000))
                        > 0)) {
                e2eSettle(&p, true);
                programKb = p.residentKb();
                if (!p.quit())
                    programKb = -1;
            }
        }
        if (!e2eReportBesideBare(state, programKb, bareKb))
            break;
    }
}

void BM_ResidentNoAccount(benchmark::State& state)
{
    residentBesideBare(state, false);
}
BENCHMARK(BM_ResidentNoAccount)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentOneAccount(benchmark::State& state)
{
    residentBesideBare(state, true);
}
BENCHMARK(BM_ResidentOneAccount)->Iterations(1)->Unit(benchmark::kMillisecond);

// The resident size after the history channel of `worldFile` (with `count`
// messages) was scrolled from its end to its start and back; -1 on failure.
qint64 residentAfterScrolling(const QString& worldFile, int count, QString* error)
{
    E2eFake fake;
    if (!fake.start(worldFile, 41250, {QStringLiteral("--history-count"), QString::number(count)})) {
        *error = QStringLiteral("the fake did not start");
        return -1;
    }
    E2eHome home;
    E2eProgram p;
    if (!home.make() || !home.storeAccount(Token) || !p.start(home, fake.api, {})) {
        *error = QStringLiteral("the program did not start");
        return -1;
    }
    if (!e2eWaitFor([&] { return !fake.ops(2).isEmpty(); }, 30000)) {
        *error = QStringLiteral("no IDENTIFY");
        return -1;
    }
    const QByteArray loc = QJsonDocument(
        MoxNav::saveToJson(MoxNavLoc::discordChannel(FlakeId::fromString(General))).toObject())
                               .toJson(QJsonDocument::Compact);
    // READY may still be on its way; the location opens once it is in.
    if (!e2eWaitFor([&] { return p.command("open " + loc) == "ok"; }, 20000)) {
        *error = QStringLiteral("the channel did not open");
        return -1;
    }
    // Older pages come one at a time, paced by the client.
    const QString path = QStringLiteral("/api/v6/channels/%1/messages").arg(General);
    const int pages = (count + 99) / 100;
    const bool paged = e2eWaitFor(
        [&] {
            if (p.command("scroll-top") != "ok")
                return false;
            QThread::msleep(200);
            return fake.requests(QStringLiteral("GET"), path).size() >= pages;
        },
        pages * 3000 + 20000);
    if (!paged) {
        *error = QStringLiteral("history stopped at %1 pages of %2")
                     .arg(fake.requests(QStringLiteral("GET"), path).size())
                     .arg(pages);
        return -1;
    }
    const QJsonObject dump = p.dumpUntil(
        home,
        [&](const QJsonObject& d) {
            return d.value(QStringLiteral("channel")).toObject().value(QStringLiteral("messages")).toArray().size()
                >= count;
        },
        20000);
    const int shown =
        dump.value(QStringLiteral("channel")).toObject().value(QStringLiteral("messages")).toArray().size();
    if (shown < count) {
        *error = QStringLiteral("%1 of %2 messages in the channel").arg(shown).arg(count);
        return -1;
    }
    return e2eResidentAtEndThenQuit(&p, error);
}

void BM_ResidentPerMessage(benchmark::State& state)
{
    e2eResidentPerMessage(state, [](int count, QString* error) {
        return residentAfterScrolling(world(count > 300 ? "world-large.json" : "world-small.json"), count, error);
    });
}
BENCHMARK(BM_ResidentPerMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_discord_e2e
