// The real program against the fake Slack, beside a bare Qt widgets window
// started the same way:
// - start-up: exec to the first painted frame with the Slack account
//   connecting, beside the bare window's; a figure, no goal;
// - resident size after general (300 messages) and after a long channel
//   (10,000) were scrolled end to end; goal at most 3 KB per message of the
//   difference;
// - resident size with one Discord account on the fake Discord and the Slack
//   account on the fake Slack, both connected and idle, against the bare
//   window's; goal at most 2.25x.
// MOX_BENCH_E2E_MESSAGES shortens the long channel (the smoke run uses it).
// Figures: run it by hand in a Release build, e.g. --benchmark_repetitions=5.
#include "e2e/E2eBench.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWidgets/QApplication>

#include "bench_main.h"

namespace bench_slack_e2e {
namespace {

namespace {

const QString DiscordToken = QStringLiteral("bench-Token.k3Jd8Qw");
const QString Cookie = QStringLiteral("d=bench-cookie");

QString world(const char* name)
{
    return QStringLiteral(MOX_E2E_DATA_DIR "/") + QLatin1String(name);
}

QString slackWorld()
{
    return world("slack-world-small.json");
}

// The token of the world's workspace, which the fake picks it by.
QString slackToken()
{
    QFile f(slackWorld());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(f.readAll())
        .object()
        .value(QStringLiteral("workspaces"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("token"))
        .toString();
}

bool storeSlack(E2eHome* home)
{
    return home->make() && home->storeSlackAccount(slackWorld(), slackToken(), QStringLiteral("acme"), Cookie);
}

int rowsOfKind(const QJsonObject& d, const char* kind)
{
    int n = 0;
    for (const QJsonValue& v : d.value(QStringLiteral("sidebar")).toArray())
        n += v.toObject().value(QStringLiteral("kind")).toString() == QLatin1String(kind);
    return n;
}

QString workspaceId(const QJsonObject& d)
{
    for (const QJsonValue& v : d.value(QStringLiteral("sidebar")).toArray()) {
        if (v.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("slack-workspace"))
            return v.toObject().value(QStringLiteral("id")).toString();
    }
    return QString();
}

void BM_SlackStartupToFirstFrame(benchmark::State& state)
{
    E2eFake fake;
    if (!fake.startSlack(slackWorld())) {
        state.SkipWithError("the fake did not start");
        return;
    }
    double programMs = 0, bareMs = 0;
    for (auto _ : state) {
        qint64 bare = -1, program = -1;
        {
            E2eHome home;
            E2eProgram p;
            if (home.make())
                bare = e2eStartToFirstFrame(&p, home, QString(), QStringLiteral(MOX_BARE_WINDOW_BINARY));
        }
        {
            E2eHome home;
            E2eProgram p;
            p.slackApi = fake.api;
            if (storeSlack(&home))
                program = e2eStartToFirstFrame(&p, home, QString(), QString());
            if (program >= 0 && !(p.connectControl(home) && p.quit()))
                program = -1;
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
}
BENCHMARK(BM_SlackStartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The resident size after general, holding `count` messages, was scrolled
// from its end to its first message and back; -1 on failure.
qint64 residentAfterScrolling(int count, QString* error)
{
    E2eFake fake;
    if (!fake.startSlack(slackWorld(), {QStringLiteral("--history-count"), QString::number(count)})) {
        *error = QStringLiteral("the fake did not start");
        return -1;
    }
    E2eHome home;
    E2eProgram p;
    p.slackApi = fake.api;
    if (!storeSlack(&home) || !p.start(home, QString(), {})) {
        *error = QStringLiteral("the program did not start");
        return -1;
    }
    const QJsonObject connected = p.dumpUntil(
        home, [](const QJsonObject& d) { return !workspaceId(d).isEmpty(); }, 30000);
    const QByteArray loc = QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("slack")},
                                             {QStringLiteral("data"),
                                                 QJsonObject{{QStringLiteral("type"), QStringLiteral("channel")},
                                                     {QStringLiteral("world"), workspaceId(connected)},
                                                     {QStringLiteral("channel_id"), QStringLiteral("C1")}}}})
                               .toJson(QJsonDocument::Compact);
    if (workspaceId(connected).isEmpty() || !e2eWaitFor([&] { return p.command("open " + loc) == "ok"; }, 20000)) {
        *error = QStringLiteral("general did not open");
        return -1;
    }
    // Older pages come one at a time, paced by the client.
    const auto firstShown = [](const QJsonObject& d) {
        for (const QJsonValue& v :
            d.value(QStringLiteral("slack")).toObject().value(QStringLiteral("messages")).toArray()) {
            if (v.toObject().value(QStringLiteral("text")).toString() == QLatin1String("Status note 1"))
                return true;
        }
        return false;
    };
    const bool top = e2eWaitFor([&] { return p.command("scroll-top") == "ok" && firstShown(p.dump(home)); },
        count * 20 + 30000);
    if (!top) {
        *error = QStringLiteral("scrolling did not reach the first of %1 messages").arg(count);
        return -1;
    }
    return e2eResidentAtEndThenQuit(&p, error);
}

void BM_SlackResidentPerMessage(benchmark::State& state)
{
    e2eResidentPerMessage(state, residentAfterScrolling);
}
BENCHMARK(BM_SlackResidentPerMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

// Both services connected and idle, beside the bare window.
void BM_ResidentDiscordAndSlack(benchmark::State& state)
{
    E2eFake discord, slack;
    if (!discord.start(world("world-small.json"), 41250) || !slack.startSlack(slackWorld())) {
        state.SkipWithError("the fakes did not start");
        return;
    }
    for (auto _ : state) {
        const qint64 bareKb = e2eBareResidentKb();
        qint64 programKb = -1;
        {
            E2eHome home;
            E2eProgram p;
            p.slackApi = slack.api;
            const auto bothIn = [](const QJsonObject& d) {
                return rowsOfKind(d, "guild") > 0 && rowsOfKind(d, "slack-workspace") > 0;
            };
            if (storeSlack(&home) && home.storeAccount(DiscordToken)
                && e2eStartToFirstFrame(&p, home, discord.api, QString()) >= 0 && p.connectControl(home)
                && bothIn(p.dumpUntil(home, bothIn, 30000))
                && e2eWaitFor([&] { return !slack.texts(QStringLiteral("ping")).isEmpty(); }, 30000)) {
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
BENCHMARK(BM_ResidentDiscordAndSlack)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

MOX_BENCHMARK_MAIN(QApplication)

} // namespace
} // namespace bench_slack_e2e
