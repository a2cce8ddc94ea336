// A whole workspace's hello as one frame handed to a worker awaiting it,
// side by side for 1,000, 10,000 and 50,000 channels plus 5,000 direct and
// 1,000 multi-party conversations:
//   Hello: a fresh session database, from the frame to the hello's results;
//   HelloAgain: the same hello on the database it already filled (the path
//     that finds everything unchanged);
//   Floor: the same rows inserted with raw SQLite in one transaction.
// Goals: Hello at most 2x Floor; HelloAgain at most half of Hello at 50,000
// channels. The peak resident memory so far is reported beside each run.
// MOX_BENCH_SK_HELLO_CHANNELS runs one channel count instead (the smoke run
// uses 200).
#include "bench_main.h"

#include "slack/session/SkSchema.h"
#include "slack/session/SkWsWorker.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

namespace bench_sk_hello {
namespace {

namespace {

// These counts feed the JSON writers, FloorRows and the row checks alike, so changing one resizes
// both sides of the comparison together.
constexpr int kIms = 5000;
constexpr int kMpims = 1000;

// Read from the environment on each call: main registers benchmarks from this list and printGoals
// looks results up by it. A value that is not a number, or is zero or less, falls back to the
// three sizes.
QVector<int> channelCounts()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_SK_HELLO_CHANNELS", &ok);
    if (ok && n > 0)
        return {n};
    return {1000, 10000, 50000};
}

// The offset keeps ids at a fixed width: 7 gives C100000007. Each kind of id has its own range, so
// no two kinds share a number.
QByteArray chanId(int i)
{
    return "C" + QByteArray::number(100000000 + i);
}
QByteArray imId(int i)
{
    return "D" + QByteArray::number(200000000 + i);
}
QByteArray imUser(int i)
{
    return "U" + QByteArray::number(300000000 + i);
}
QByteArray mpimId(int i)
{
    return "G" + QByteArray::number(400000000 + i);
}
// k is 0 or 1, and doubling i keeps the pairs apart: conversation 3 gets U500000006 and
// U500000007, conversation 4 starts at U500000008.
QByteArray mpimUser(int i, int k)
{
    return "U" + QByteArray::number(500000000 + i * 2 + k);
}
// The same rule is written out twice more, as the step of 3 over "my_channels" and as (channels +
// 2) / 3 in filled(); all three must change together.
bool isMember(int i)
{
    return i % 3 == 0;
}
const char kSelf[] = "U000000001";
const char kTeam[] = "T000000001";

// One member of the object being written.
template <size_t N>
void kv(SkJs::Builder& b, const char (&key)[N], const char* v)
{
    b.key(key);
    b.write_cstring(v);
}
template <size_t N>
void kv(SkJs::Builder& b, const char (&key)[N], const QByteArray& v)
{
    b.key(key);
    b.write_QByteArray(v);
}
// A string literal converts to bool more readily than to QByteArray, so without the const char*
// overload above, text values would land here and be written as true.
template <size_t N>
void kv(SkJs::Builder& b, const char (&key)[N], bool v)
{
    b.key(key);
    b.write_bool(v);
}
template <size_t N>
void kv(SkJs::Builder& b, const char (&key)[N], int v)
{
    b.key(key);
    b.write_int(v);
}

// One channel in four has a topic: 8 gets "Topic of channel 8", set by kSelf at 1500000008, while
// 9 gets an empty text, no creator and time 0. FloorRows repeats this rule for its rows.
void writeTopic(SkJs::Builder& b, int i)
{
    b.key("topic");
    b.startObj();
    kv(b, "value", i % 4 ? QByteArray() : "Topic of channel " + QByteArray::number(i));
    kv(b, "creator", i % 4 ? "" : kSelf);
    kv(b, "last_set", i % 4 ? 0 : 1500000000 + i);
    b.endObj();
}

// Writes only the array, so the caller must have written the key just before; writeIms and
// writeMpims work the same way, while writeTopic and writeTeam write their own key.
void writeChannels(SkJs::Builder& b, int channels)
{
    b.startArr();
    for (int i = 0; i < channels; ++i) {
        b.startObj();
        kv(b, "id", chanId(i));
        kv(b, "name", "channel-" + QByteArray::number(i));
        kv(b, "is_channel", true);
        kv(b, "created", 1500000000 + i);
        // Archived are 7, 57, 107 and so on, private are 3, 13, 23; the two never meet in one
        // channel. FloorRows holds the same formulas.
        kv(b, "is_archived", i % 50 == 7);
        kv(b, "is_general", i == 0);
        kv(b, "is_shared", false);
        kv(b, "is_private", i % 10 == 3);
        kv(b, "is_member", isMember(i));
        b.key("last_read");
        b.write_SkTs(SkTs::fromSecsSinceEpoch(1500000000u + unsigned(i), 100));
        writeTopic(b, i);
        b.key("purpose");
        b.startObj();
        kv(b, "value", "What this channel is for");
        b.endObj();
        b.endObj();
    }
    b.endArr();
}

void writeIms(SkJs::Builder& b)
{
    b.startArr();
    for (int i = 0; i < kIms; ++i) {
        b.startObj();
        kv(b, "id", imId(i));
        kv(b, "is_im", true);
        kv(b, "user", imUser(i));
        kv(b, "is_open", i % 2 == 0);
        kv(b, "created", 1500000000 + i);
        b.endObj();
    }
    b.endArr();
}

void writeMpims(SkJs::Builder& b)
{
    b.startArr();
    for (int i = 0; i < kMpims; ++i) {
        b.startObj();
        kv(b, "id", mpimId(i));
        kv(b, "name", "mpdm-" + QByteArray::number(i));
        kv(b, "is_group", true);
        kv(b, "is_mpim", true);
        kv(b, "is_open", true);
        b.key("members");
        b.startArr();
        b.write_cstring(kSelf);
        b.write_QByteArray(mpimUser(i, 0));
        b.write_QByteArray(mpimUser(i, 1));
        b.endArr();
        b.endObj();
    }
    b.endArr();
}

// The name and the 230 pixel icon are the texts Floor::writeAll stores, and "image_default" false
// matches the 0 in its team statement.
void writeTeam(SkJs::Builder& b)
{
    b.key("team");
    b.startObj();
    kv(b, "id", kTeam);
    kv(b, "name", "Bench Workspace");
    kv(b, "domain", "bench");
    b.key("icon");
    b.startObj();
    kv(b, "image_230", "https://a.example/t230.png");
    kv(b, "image_default", false);
    b.endObj();
    b.key("prefs");
    b.startObj();
    kv(b, "who_can_at_everyone", "admin");
    kv(b, "who_can_at_channel", "regular");
    kv(b, "who_can_post_general", "ra");
    kv(b, "display_real_names", true);
    b.endObj();
    b.endObj();
}

// Members and joined conversations listed in "my_channels", as the service
// sends them for a fresh connection.
QString syntheticHello(int channels)
{
    SkJs::Builder b;
    b.startObj();
    kv(b, "type", "hello");
    b.key("self");
    b.startObj();
    kv(b, "id", kSelf);
    kv(b, "team_id", kTeam);
    kv(b, "name", "ada");
    kv(b, "updated", 1600000000);
    b.key("profile");
    b.startObj();
    kv(b, "display_name", "Ada");
    kv(b, "real_name", "Ada Lovelace");
    b.endObj();
    b.endObj();
    b.key("start");
    b.startObj();
    b.key("channels");
    writeChannels(b, channels);
    b.key("my_channels");
    b.startObj();
    const QByteArray ts = "1600000000.000100";
    // Writes one member of "my_channels", with the id as key and the shared timestamp as value, so
    // it may run only while that object is open.
    auto joined = [&](const QByteArray& id) {
        b.keyQByteArray(id);
        b.write_QByteArray(ts);
    };
    // Visits 0, 3, 6 and so on, the channels for which isMember() holds, so this list agrees with
    // each channel's "is_member".
    for (int i = 0; i < channels; i += 3)
        joined(chanId(i));
    for (int i = 0; i < kIms; ++i)
        joined(imId(i));
    for (int i = 0; i < kMpims; ++i)
        joined(mpimId(i));
    b.endObj();
    b.key("rtm_start");
    b.startObj();
    writeTeam(b);
    b.key("self");
    b.startObj();
    b.key("prefs");
    b.startObj();
    // One comma-separated string rather than an array: "C100000001,C100000002".
    kv(b, "muted_channels", chanId(1) + ',' + chanId(2));
    b.endObj();
    b.endObj();
    b.key("groups");
    b.startArr();
    b.endArr();
    b.key("ims");
    writeIms(b);
    b.key("mpims");
    writeMpims(b);
    b.endObj();
    b.endObj();
    b.endObj();
    return QString::fromUtf8(b.toQByteArray());
}

// The largest resident set so far, in MB.
double peakResidentMb()
{
    // This is a Linux path; where it cannot be opened the result is 0, not an error.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The line holds a label, padding, a number and "kB". Six characters of label go, trimming
        // removes the padding, and the first word is the number: 204800 kB gives 200 MB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Owns the directory of a run's databases, which is removed with it. The runs declare it before
// the worker or connection, so those are destroyed first.
struct Dbs {
    QTemporaryDir dir;
    int next = 0;
    // The counter gives every call a new file name (bench0.moxdb, bench1.moxdb), so no iteration
    // meets rows of an earlier one.
    Sk::DbFileRef fresh()
    {
        return Sk::initDbFileWithSchema(dir.filePath(QStringLiteral("bench%1.moxdb").arg(next++)), Sk::slackSchema);
    }
};

// A table name cannot be a bound parameter, so it is joined into the SQL. The -1 for a missing row
// matches no expected count, which makes filled() fail.
qint64 count(SkWsWorker& w, const char* table)
{
    MoxStmt s(w.db().connRef().conn(), (QByteArray("select count(*) from ") + table).constData());
    return s.step() ? s.colInt64(0) : -1;
}

// Every conversation and its joined row are there.
bool filled(SkWsWorker& w, int channels)
{
    // For 10,000 channels this expects 16,000 conversations and 3,334 + 6,000 = 9,334 joined rows;
    // adding 2 before dividing rounds up, as channel 0 is a member too. The only user row is the
    // connection's own.
    return w.state() == SkImpl::WkState::Running && count(w, "channel") == channels + kIms + kMpims
        && count(w, "joined_channel") == (channels + 2) / 3 + kIms + kMpims && count(w, "user") == 1;
}

// The peak belongs to the whole process and never falls, so a small run after a larger one reports
// the larger one's figure.
void finish(benchmark::State& state)
{
    state.counters["peak_rss_MB"] = peakResidentMb();
}

// One worker serves all iterations and is moved to an empty database before each. Only handleText
// is timed; creating the file and counting the rows happen with the clock paused.
void runHello(benchmark::State& state, int channels)
{
    const QString hello = syntheticHello(channels);
    Dbs dbs;
    SkWsWorker worker(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        worker.awaitHelloWithoutSocket(dbs.fresh());
        state.ResumeTiming();
        worker.handleText(hello);
        state.PauseTiming();
        if (!filled(worker, channels)) {
            state.SkipWithError("the hello was not written whole");
            // SkipWithError only marks the run as failed; leaving the loop is up to the caller.
            break;
        }
        // PauseTiming needs a running clock, both at the top of the next pass and when the loop
        // ends.
        state.ResumeTiming();
    }
    finish(state);
}

void runHelloAgain(benchmark::State& state, int channels)
{
    const QString hello = syntheticHello(channels);
    Dbs dbs;
    SkWsWorker worker(nullptr);
    // The first hello fills the database before the loop, so even the first timed pass finds its
    // rows present.
    worker.awaitHelloWithoutSocket(dbs.fresh());
    worker.handleText(hello);
    for (auto _ : state) {
        state.PauseTiming();
        // Handling a hello leaves the worker running, so it must be set to await one again, on the
        // same file, before each pass.
        worker.awaitHelloWithoutSocket(worker.db().connRef().fileRef());
        state.ResumeTiming();
        worker.handleText(hello);
    }
    if (!filled(worker, channels))
        state.SkipWithError("the hello was not written whole");
    finish(state);
}

qint64 packed(const QByteArray& text)
{
    return qint64(SkId::pack(text.constData(), size_t(text.size())).value());
}

// The rows the hello writes, made before the clock runs.
struct FloorRows {
    // The name and topic bytes live here because Floor binds them without copying; the rows must
    // outlive each insert that uses them.
    struct Normal {
        qint64 id;
        QByteArray name;
        QByteArray topic;
        qint64 topicUser;
        qint64 topicTs;
        int isPrivate;
        int isArchived;
        int isGeneral;
    };
    struct Direct {
        qint64 id;
        qint64 user;
        int isOpen;
    };
    struct Multi {
        qint64 id;
        qint64 members[3];
    };
    explicit FloorRows(int channels)
    {
        for (int i = 0; i < channels; ++i) {
            // Must select the same channels as writeTopic. Without a topic the text is an empty
            // QByteArray, whose data pointer is still valid, so the column gets an empty string
            // and not NULL.
            const bool topic = i % 4 == 0;
            normal.push_back({packed(chanId(i)), "channel-" + QByteArray::number(i),
                topic ? "Topic of channel " + QByteArray::number(i) : QByteArray(), topic ? packed(kSelf) : 0,
                topic ? 1500000000 + i : 0, i % 10 == 3, i % 50 == 7, i == 0});
            if (isMember(i))
                joined.push_back(normal.back().id);
        }
        for (int i = 0; i < kIms; ++i) {
            direct.push_back({packed(imId(i)), packed(imUser(i)), i % 2 == 0});
            joined.push_back(direct.back().id);
        }
        for (int i = 0; i < kMpims; ++i) {
            multi.push_back({packed(mpimId(i)), {packed(kSelf), packed(mpimUser(i, 0)), packed(mpimUser(i, 1))}});
            joined.push_back(multi.back().id);
        }
    }
    std::vector<Normal> normal;
    std::vector<Direct> direct;
    std::vector<Multi> multi;
    std::vector<qint64> joined;
};

// Holds one prepared statement per table on a connection it does not own. It must be destroyed
// before that connection closes, as the destructor finalizes the statements.
class Floor {
public:
    explicit Floor(sqlite3* c) : c(c) {}
    ~Floor()
    {
        for (sqlite3_stmt* s : {team, chan, normal, direct, multi, member, joined, user})
            sqlite3_finalize(s);
    }
    void writeAll(const FloorRows& rows);

private:
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(c, sql, -1, &s, nullptr);
        return s;
    }
    // Resetting readies the statement for the next row but keeps its bindings, so a parameter not
    // bound again carries its last value over.
    static void done(sqlite3_stmt* s)
    {
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    // SQLITE_STATIC makes SQLite read the caller's bytes directly, so they must stay unchanged
    // until the statement has run.
    static void text(sqlite3_stmt* s, int n, const QByteArray& t)
    {
        sqlite3_bind_text(s, n, t.constData(), t.size(), SQLITE_STATIC);
    }
    // Binds the leading ids and then runs the statement, so it must come last for a row, after all
    // other parameters are bound. A zero b leaves parameter 2 alone, which the team and normal
    // rows need because theirs is the name.
    void ids(sqlite3_stmt* s, qint64 a, qint64 b = 0)
    {
        sqlite3_bind_int64(s, 1, a);
        if (b)
            sqlite3_bind_int64(s, 2, b);
        done(s);
    }

    // Must stay declared before the statements: members are initialized in declaration order, and
    // each prepare() call below reads it.
    sqlite3* c;
    sqlite3_stmt* team = prepare("replace into team (id, name, icon_url, icon_is_default) values (?, ?, ?, 0)");
    sqlite3_stmt* chan = prepare("replace into channel (id, type) values (?, ?)");
    // Constants take no parameter number: is_deleted and is_shared are fixed at 0, so is_general,
    // the tenth column, is parameter 8 and hash_sum is 9.
    sqlite3_stmt* normal = prepare(
        "replace into channel_normal (id, name, topic_text, topic_user_id, topic_timestamp, is_private, "
        "is_archived, is_deleted, is_shared, is_general, hash_sum) values (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?)");
    sqlite3_stmt* direct = prepare("replace into channel_direct (id, user_id, is_open) values (?, ?, ?)");
    sqlite3_stmt* multi = prepare("replace into channel_multi (id, is_open) values (?, 1)");
    sqlite3_stmt* member = prepare("replace into member (channel_id, user_id) values (?, ?)");
    sqlite3_stmt* joined = prepare("replace into joined_channel (id) values (?)");
    // The literals repeat the "self" object of the synthetic hello, so only the two ids need
    // binding.
    sqlite3_stmt* user = prepare(
        "replace into user (id, team_id, updated, name, display_name, real_name, avatar_hash, status_text, "
        "status_emoji, flags) values (?, ?, 1600000000, 'ada', 'Ada', 'Ada Lovelace', '', '', '', 0)");
};

void Floor::writeAll(const FloorRows& rows)
{
    static const QByteArray teamName("Bench Workspace");
    static const QByteArray teamIcon("https://a.example/t230.png");
    // One transaction spares a commit per row; the single commit at the end falls inside the timed
    // call.
    sqlite3_exec(c, "begin transaction", nullptr, nullptr, nullptr);
    text(team, 2, teamName);
    text(team, 3, teamIcon);
    ids(team, packed(kTeam));
    for (const FloorRows::Normal& n : rows.normal) {
        // The second value is the channel type: 1 for normal, 2 for direct, 3 for multi-party.
        // Each conversation gets this row as well as one in its own table.
        ids(chan, n.id, 1);
        text(normal, 2, n.name);
        text(normal, 3, n.topic);
        sqlite3_bind_int64(normal, 4, n.topicUser);
        sqlite3_bind_int64(normal, 5, n.topicTs);
        sqlite3_bind_int(normal, 6, n.isPrivate);
        sqlite3_bind_int(normal, 7, n.isArchived);
        sqlite3_bind_int(normal, 8, n.isGeneral);
        // The id itself fills hash_sum, so the floor spends no time on hashing.
        sqlite3_bind_int64(normal, 9, n.id);
        ids(normal, n.id);
    }
    for (const FloorRows::Direct& d : rows.direct) {
        ids(chan, d.id, 2);
        // Parameter 3 goes first because ids() binds 1 and 2 and then runs the insert.
        sqlite3_bind_int(direct, 3, d.isOpen);
        ids(direct, d.id, d.user);
    }
    for (const FloorRows::Multi& m : rows.multi) {
        ids(chan, m.id, 3);
        ids(multi, m.id);
        for (const qint64 u : m.members)
            ids(member, m.id, u);
    }
    for (const qint64 id : rows.joined)
        ids(joined, id);
    ids(user, packed(kSelf), packed(kTeam));
    sqlite3_exec(c, "end transaction", nullptr, nullptr, nullptr);
}

// The rows are built once and reused by every iteration, each writing them to a new database.
void runFloor(benchmark::State& state, int channels)
{
    const FloorRows rows(channels);
    Dbs dbs;
    for (auto _ : state) {
        state.PauseTiming();
        const Sk::DbFileRef file = dbs.fresh();
        {
            // The inner scope finalizes the statements and closes the connection while the clock
            // is paused; opening and preparing are untimed as well.
            const Sk::DbConnRef conn(file, Sk::DbMode::ReadWrite);
            Floor floor(conn.conn());
            state.ResumeTiming();
            floor.writeAll(rows);
            state.PauseTiming();
            MoxStmt n(conn.conn(), "select count(*) from channel");
            if (!n.step() || n.colInt64(0) != channels + kIms + kMpims) {
                state.SkipWithError("the floor did not write every row");
                break;
            }
        }
        state.ResumeTiming();
    }
    finish(state);
}

// Registration and printGoals both build names here, for example "BM_Hello/1000", so a result is
// found under the name it ran with.
std::string name(const char* what, int channels)
{
    return std::string("BM_") + what + '/' + std::to_string(channels);
}

void printGoals(const MoxBenchReporter& r)
{
    for (const int n : channelCounts()) {
        const double hello = r.medianRealTime(name("Hello", n));
        const double again = r.medianRealTime(name("HelloAgain", n));
        const double floor = r.medianRealTime(name("Floor", n));
        // A ratio is printed only when both medians are positive, which also rules out dividing by
        // zero.
        if (hello > 0 && floor > 0)
            std::printf("%d channels: the hello costs %.2fx the raw inserts (goal: at most 2x)\n", n, hello / floor);
        if (hello > 0 && again > 0)
            std::printf("%d channels: the same hello again costs %.2fx the first (goal: at most 0.5x at 50000)\n", n,
                again / hello);
    }
    std::printf("peak resident memory: %.1f MB\n", peakResidentMb());
}

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    moxSettledAllocator();
    // Benchmarks run in registration order by default, so sizes ascend and a small run's memory
    // peak is read before the larger ones raise it.
    for (const int n : channelCounts()) {
        benchmark::RegisterBenchmark(name("Hello", n).c_str(), runHello, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("HelloAgain", n).c_str(), runHelloAgain, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("Floor", n).c_str(), runFloor, n)->Unit(benchmark::kMillisecond);
    }
    return moxBenchmarkMainWithGoals(argc, argv, printGoals);
}

} // namespace
} // namespace bench_sk_hello
