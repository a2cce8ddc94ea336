// Channel-name query replies on a running session worker: a reply with
// 10,000 channels in "results" and the same 10,000 in "member_channels"
// (in reverse order), handed to the reply handler with and without the
// membership check asked for. One iteration is one reply; the channels are
// stored before the clock runs, as a repeated query finds them. Goal: with
// the check, a reply costs at most 1.5x as much as without it.
// MOX_BENCH_SK_CHAN_NAMES sets the count (the smoke run uses 500).
#include "bench_main.h"

#include "slack/session/SkSchema.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkFlannel.h"
#include "slack/session/SkWsWorker.h"

#include <benchmark/benchmark.h>
#include <climits>
#include <cstdio>
#include <memory>
#include <QtCore/QTemporaryDir>

namespace bench_sk_chan_names {
namespace {

using namespace SkImpl;

namespace {

int channelCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_CHAN_NAMES", &ok);
    return ok && n > 0 ? n : 10000;
}

QByteArray reply(int n)
{
    QByteArray out = R"({"type":"flannel","subtype":"channel_query_response","reply_to":16385,"ok":true,"results":[)";
    for (int i = 0; i < n; ++i) {
        const QByteArray num = QByteArray::number(i + 1);
        out += (i ? ",{\"id\":\"C" : "{\"id\":\"C") + num + R"(","name":"channel-)" + num
            + R"(","is_channel":true,"is_private":false,"is_archived":false,"is_shared":false,)"
              R"("topic":{"value":"about channel )"
            + num + R"(","creator":"U2","last_set":1700000000}})";
    }
    out += R"(],"member_channels":[)";
    for (int i = n; i > 0; --i)
        out += (i < n ? ",\"C" : "\"C") + QByteArray::number(i) + '"';
    return out + "]}";
}

void BM_ChanNames(benchmark::State& state, bool checkMembership)
{
    const int n = channelCount();
    QByteArray text = reply(n);
    const SkJs::Doc doc = SkJs::parseInPlace(text);
    QTemporaryDir dir;
    const Sk::DbFileRef file = Sk::initDbFileWithSchema(dir.filePath("bench.moxdb"), Sk::slackSchema);
    SkWsWorker worker(nullptr);
    worker.runWithoutSocket(file, SkId::literal("U1"), SkId::literal("T1"));
    Sk::ChanNameQueryParams p;
    p.query = QStringLiteral("channel");
    p.count = n;
    p.options = checkMembership ? Sk::ChanNameQueryParams::CheckMembership : 0;
    const PendWsCallBySpec<WsCallType::ChanNameQuery> rec(p);
    delete webSocketReplyCase_ChanNameQuery(&worker, doc.rootObj(), 1, rec); // stores the channels
    for (auto _ : state) {
        std::unique_ptr<OpRespEvent> e(webSocketReplyCase_ChanNameQuery(&worker, doc.rootObj(), 1, rec));
        const auto& results = static_cast<OpRespWsCallBySpec<WsCallType::ChanNameQuery>*>(e.get())->resp.results;
        if (e->error != Sk::Cue::RespError::None || results.count != quint64(n)
            || results[quint64(n - 1)].member != checkMembership) {
            state.SkipWithError("the handler did not return every channel as expected");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void printGoals(const MoxBenchReporter& r)
{
    const double without = r.medianRealTime("BM_ChanNames/plain");
    const double with = r.medianRealTime("BM_ChanNames/membership");
    if (without > 0 && with > 0)
        std::printf("Channel names, %d results: with the membership check a reply costs %.2fx one without "
                    "(goal: at most 1.5x)\n",
            channelCount(), with / without);
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    benchmark::RegisterBenchmark("BM_ChanNames/plain", BM_ChanNames, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChanNames/membership", BM_ChanNames, true)->Unit(benchmark::kMillisecond);
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_chan_names
