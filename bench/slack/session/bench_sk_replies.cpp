// Web-API replies on a running session worker, side by side with their floors.
// History: a parsed "conversations.history" reply of 200 or 1,000 messages
// with files, attachments and blocks handed to the reply handler, against the
// same rows inserted with raw SQLite in one transaction from values taken out
// beforehand. One iteration is one reply. Goal: the handler costs at most 2x
// the floor.
// Custom emoji: every entry of a 1,000- and a 100,000-entry list resolved
// (one alias in ten). One iteration is the whole list. Goal: an entry costs
// at most 2x as much in the large list as in the small one.
// MOX_BENCH_SK_REPLY_MSGS and MOX_BENCH_SK_EMOJI_ENTRIES cap the sizes that
// run (the smoke run keeps 200 messages and the 1,000-entry list).
#include "bench_main.h"

#include "slack/session/SkRawMsgInsert.h"
#include "slack/session/SkSchema.h"
#include "slack/session/SkWkEvents.h"
#include "slack/session/SkWkHttpReplies.h"
#include "slack/session/SkWkReplyHelpers.h"
#include "slack/session/SkWsWorker.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <QtCore/QTemporaryDir>

namespace bench_sk_replies {
namespace {

using namespace SkImpl;

namespace {

const int kMsgCounts[] = {200, 1000};
const int kEmojiCounts[] = {1000, 100000};

int cap(const char* var)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(var, &ok);
    return ok && n > 0 ? n : INT_MAX;
}

QByteArray historyReply(int n)
{
    QByteArray out = R"({"ok":true,"has_more":true,"pin_count":3,"messages":[)";
    for (int i = 0; i < n; ++i) {
        const QByteArray num = QByteArray::number(i);
        if (i)
            out += ',';
        out += R"({"type":"message","user":"U2","text":"message number )" + num
            + R"( with some ordinary words in it","ts":")" + QByteArray::number(1700000000 + i)
            + R"(.000100","team":"T1","client_msg_id":"3f2c1a9e-0000-4000-8000-000000000000")";
        if (i % 3 == 0)
            out += R"(,"files":[{"id":"F)" + num + R"(","name":"a.png","mimetype":"image/png","size":1234}])";
        if (i % 3 == 1)
            out += R"(,"attachments":[{"fallback":"f","text":"attached","color":"36a64f"}])";
        if (i % 3 == 2)
            out += R"(,"blocks":[{"type":"section","block_id":"b1","text":{"type":"mrkdwn","text":"hi"}}])";
        out += '}';
    }
    return out + "]}";
}

struct Db {
    QTemporaryDir dir;
    Sk::DbFileRef file = Sk::initDbFileWithSchema(dir.filePath("bench.moxdb"), Sk::slackSchema);
};

// One row as the floor binds it: every value taken out of the reply beforehand.
struct Row {
    SkId user;
    SkTs ts;
    QByteArray text;
    QByteArray files;
    QByteArray attachments; // "[attachments or false, blocks or false]"
};

QVector<Row> rowsOf(const SkJs::Obj& root)
{
    QVector<Row> rows;
    const SkJs::Arr msgs = root.get("messages").toArr();
    SkJs::Builder b;
    for (size_t i = 0; i < msgs.length(); ++i) {
        const SkJs::Obj m = msgs.at(i).toObj();
        Row r;
        m.getSkId("user", &r.user);
        m.getSkTs("ts", &r.ts);
        r.text = m.bytes("text");
        SkJs::Arr a;
        if (m.getArr("files", &a)) {
            b.reset();
            b.write_Arr(a);
            r.files = b.toQByteArray();
        }
        SkJs::Arr blocks;
        const bool attach = m.getArr("attachments", &a);
        const bool someBlocks = m.getArr("blocks", &blocks);
        if (attach || someBlocks) {
            b.reset();
            b.startArr();
            attach ? b.write_Arr(a) : b.write_bool(false);
            someBlocks ? b.write_Arr(blocks) : b.write_bool(false);
            b.endArr();
            r.attachments = b.toQByteArray();
        }
        rows.append(r);
    }
    return rows;
}

void BM_HistoryHandler(benchmark::State& state, int n)
{
    QByteArray reply = historyReply(n);
    const SkJs::Doc doc = SkJs::parseInPlace(reply);
    Db db;
    SkWsWorker worker(nullptr);
    worker.runWithoutSocket(db.file, SkId::literal("U1"), SkId::literal("T1"));
    Sk::FetchChanHistParams p;
    p.chan = SkId::literal("C1");
    p.options = Sk::FetchChanHistParams::IncludePinCount;
    const PendHttpReqBySpec<HttpReqType::ChanHist> rec(p);
    for (auto _ : state) {
        std::unique_ptr<OpRespEvent> e(httpResponseCase_ChanHist(&worker, doc.rootObj(), 1, rec));
        auto* hist = static_cast<OpRespHttpReqBySpec<HttpReqType::ChanHist>*>(e.get());
        if (e->error != Sk::Cue::RespError::None || hist->resp.msgs.count != quint64(n)) {
            state.SkipWithError("the handler did not accept every message");
            break;
        }
    }
    MoxStmt count(worker.db().connRef().conn(), "select count(*) from message");
    if (!count.step() || count.colInt(0) != n)
        state.SkipWithError("the handler did not store every message");
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_HistoryFloor(benchmark::State& state, int n)
{
    QByteArray reply = historyReply(n);
    const SkJs::Doc doc = SkJs::parseInPlace(reply);
    const QVector<Row> rows = rowsOf(doc.rootObj());
    const SkId chan = SkId::literal("C1");
    Db db;
    SkRawMsgInsert raw(db.file);
    for (auto _ : state) {
        raw.begin();
        for (const Row& r : rows)
            raw.row(chan, r.ts, r.user, r.text.constData(), size_t(r.text.size()), r.files, r.attachments);
        raw.end();
    }
    MoxStmt count(raw.conn(), "select count(*) from message");
    if (!count.step() || count.colInt(0) != n)
        state.SkipWithError("the floor did not store every message");
    state.SetItemsProcessed(state.iterations() * n);
}

// "e<i>": one in ten an alias of the entry before it, the rest image URLs.
QByteArray emojiList(int n)
{
    QByteArray out = "{";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        out += "\"e" + QByteArray::number(i) + "\":\"";
        out += i % 10 == 9 ? "alias:e" + QByteArray::number(i - 1)
                           : "https://emoji.example/e" + QByteArray::number(i) + ".png";
        out += '"';
    }
    return out + '}';
}

void BM_EmojiList(benchmark::State& state, int n)
{
    QByteArray text = emojiList(n);
    const SkJs::Doc doc = SkJs::parseInPlace(text);
    const SkJs::Obj list = doc.rootObj();
    for (auto _ : state) {
        int resolved = 0;
        for (unsigned long i = 0; i < list.length(); ++i)
            resolved += tryResolveEmoji(list, i).status == EmojiResolution::Resolved;
        if (resolved != n) {
            state.SkipWithError("an entry did not resolve");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

std::string sized(const char* name, int n)
{
    return std::string(name) + "/" + std::to_string(n);
}

void printGoals(const MoxBenchReporter& r)
{
    for (int n : kMsgCounts) {
        const double floor = r.medianRealTime(sized("BM_HistoryFloor", n));
        const double handler = r.medianRealTime(sized("BM_HistoryHandler", n));
        if (floor > 0 && handler > 0)
            std::printf("History of %d messages: the handler costs %.2fx the raw insert (goal: at most 2x)\n", n,
                handler / floor);
    }
    const double small = r.medianRealTime(sized("BM_EmojiList", kEmojiCounts[0])) / kEmojiCounts[0];
    const double large = r.medianRealTime(sized("BM_EmojiList", kEmojiCounts[1])) / kEmojiCounts[1];
    if (small > 0 && large > 0)
        std::printf("Custom emoji: an entry of %d costs %.2fx one of %d (goal: at most 2x)\n", kEmojiCounts[1],
            large / small, kEmojiCounts[0]);
    else
        std::printf("Custom emoji: only one list size ran, no ratio\n");
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    const int maxMsgs = cap("MOX_BENCH_SK_REPLY_MSGS");
    for (int n : kMsgCounts) {
        if (n > maxMsgs)
            continue;
        benchmark::RegisterBenchmark(sized("BM_HistoryHandler", n).c_str(), BM_HistoryHandler, n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(sized("BM_HistoryFloor", n).c_str(), BM_HistoryFloor, n)
            ->Unit(benchmark::kMicrosecond);
    }
    const int maxEmoji = cap("MOX_BENCH_SK_EMOJI_ENTRIES");
    for (int n : kEmojiCounts) {
        if (n <= maxEmoji)
            benchmark::RegisterBenchmark(sized("BM_EmojiList", n).c_str(), BM_EmojiList, n)
                ->Unit(benchmark::kMicrosecond);
    }
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_replies
