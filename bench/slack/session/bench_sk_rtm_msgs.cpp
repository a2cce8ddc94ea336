// Real-time message events handed straight to a running session worker's
// text handler: parse, write in its own transaction, post. Its floor is the
// same parse plus the same row inserted with raw SQLite in its own
// transaction. Two sets: text only, and a mix with files, attachments and
// blocks. One iteration is one event, cycling through the set.
// Goal: the handler costs at most 1.5x the floor.
// MOX_BENCH_SK_MSG_EVENTS sets the number of events (10000 by default).
#include "bench_main.h"

#include "slack/session/SkRawMsgInsert.h"
#include "slack/session/SkSchema.h"
#include "slack/session/SkWsWorker.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

namespace bench_sk_rtm_msgs {
namespace {

namespace {

int eventCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_MSG_EVENTS", &ok);
    return ok && n > 0 ? n : 10000;
}

// One event and the JSON columns the writer stores for it.
struct Event {
    QString text;
    QByteArray files;
    QByteArray attachments;
};

QVector<Event> makeEvents(bool mixed)
{
    QVector<Event> out;
    const int n = eventCount();
    for (int i = 0; i < n; ++i) {
        const QByteArray ts = QByteArray::number(1700000000 + i) + ".000100";
        QByteArray more;
        Event e;
        if (mixed && i % 3 == 0) {
            e.files = R"([{"id":"F)" + QByteArray::number(i)
                + R"(","name":"a.png","mimetype":"image/png","size":1234}])";
            more += ",\"files\":" + e.files;
        }
        if (mixed && i % 3 == 1) {
            const QByteArray att = R"([{"fallback":"f","text":"attached","color":"36a64f"}])";
            e.attachments = "[" + att + ",false]";
            more += ",\"attachments\":" + att;
        }
        if (mixed && i % 3 == 2) {
            const QByteArray blocks = R"([{"type":"section","block_id":"b1","text":{"type":"mrkdwn","text":"hi"}}])";
            e.attachments = "[false," + blocks + "]";
            more += ",\"blocks\":" + blocks;
        }
        e.text = QString::fromUtf8(R"({"type":"message","channel":"C1","user":"U2","text":"message number )"
            + QByteArray::number(i) + R"( with some ordinary words in it","ts":")" + ts + "\"" + more
            + R"(,"team":"T1","client_msg_id":"3f2c1a9e-0000-4000-8000-000000000000"})");
        out.append(e);
    }
    return out;
}

struct Db {
    QTemporaryDir dir;
    Sk::DbFileRef file = Sk::initDbFileWithSchema(dir.filePath("bench.moxdb"), Sk::slackSchema);
};

void runWorker(benchmark::State& state, bool mixed)
{
    const QVector<Event> events = makeEvents(mixed);
    Db db;
    SkWsWorker worker(nullptr);
    worker.runWithoutSocket(db.file, SkId::literal("U1"), SkId::literal("T1"));
    int i = 0;
    for (auto _ : state) {
        worker.handleText(events.at(i).text);
        i = (i + 1) % events.size();
    }
    if (sqlite3* c = worker.db().connRef().conn()) {
        MoxStmt count(c, "select count(*) from message");
        if (!count.step() || count.colInt(0) != qMin<qint64>(events.size(), state.iterations()))
            state.SkipWithError("the handler did not store every event");
    }
}

void runFloor(benchmark::State& state, bool mixed)
{
    const QVector<Event> events = makeEvents(mixed);
    Db db;
    SkRawMsgInsert raw(db.file);
    int i = 0;
    for (auto _ : state) {
        const Event& e = events.at(i);
        QByteArray utf8 = e.text.toUtf8();
        const SkJs::Doc doc = SkJs::parseInPlace(utf8);
        const SkJs::Obj o = doc.rootObj();
        SkId chan, user;
        SkTs ts;
        SkJs::Str text;
        o.getSkId("channel", &chan);
        o.getSkId("user", &user);
        o.getSkTs("ts", &ts);
        o.getStr("text", &text);
        raw.begin();
        raw.row(chan, ts, user, text.data(), text.size(), e.files, e.attachments);
        raw.end();
        i = (i + 1) % events.size();
    }
}

void BM_WorkerTextOnly(benchmark::State& state)
{
    runWorker(state, false);
}
void BM_FloorTextOnly(benchmark::State& state)
{
    runFloor(state, false);
}
void BM_WorkerMixed(benchmark::State& state)
{
    runWorker(state, true);
}
void BM_FloorMixed(benchmark::State& state)
{
    runFloor(state, true);
}

BENCHMARK(BM_WorkerTextOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorTextOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorMixed)->Unit(benchmark::kMicrosecond);

void printGoals(const MoxBenchReporter& r)
{
    for (const char* set : {"TextOnly", "Mixed"}) {
        const double floor = r.medianRealTime(std::string("BM_Floor") + set);
        const double worker = r.medianRealTime(std::string("BM_Worker") + set);
        if (floor > 0 && worker > 0)
            std::printf("%s: one message event costs %.2fx the parse and raw insert (goal: at most 1.5x)\n", set,
                worker / floor);
    }
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_rtm_msgs
