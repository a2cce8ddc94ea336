// The GUI-thread cost of asking the Slack image dispenser for 1,000 users'
// avatars, next to the work it must stay far below: warm (every image alive,
// most beyond the LRU) against one bare prepared-statement step on the same
// file, and cold (each a miss that queues work) against one decode of a
// 128-pixel PNG.
// Goals: warm at most 1/4 of the step; cold at most 1/20 of the decode.
#include "core/MoxDataPaths.h"
#include "core/MoxSql.h"
#include "slack/ui/SkAvatarImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageWriter>

#include "bench_dispenser.h"
#include <sqlite3.h>

namespace bench_skavatars {
namespace {

namespace {

constexpr int UserCount = 1000;
constexpr int Size = 32;
const SkId Team = SkId::literal("T1");

// Indexes 0 to 999 give U1000 to U1999, so each user has an id of its own.
SkId userAt(int i)
{
    return SkId::pack(QStringLiteral("U%1").arg(1000 + i));
}

// Distinct for each index: 0 gives "a13", 1 gives "a7932". Setup and the benchmarks call this same
// function, so their keys agree.
QByteArray hashAt(int i)
{
    return "a" + QByteArray::number(i * 7919 + 13);
}

QByteArray avatarPng()
{
    QImage img(128, 128, QImage::Format_ARGB32);
    // Red and green rise to 254 across the 128 pixels and blue varies with both coordinates, so
    // the PNG does not shrink to next to nothing as a flat colour would.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            img.setPixel(x, y, qRgb(x * 2, y * 2, (x * y) & 0xFF));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return out;
}

// Depends on XDG_DATA_HOME, so `Setup` calls it only after pointing that variable at its temporary
// directory.
QString dbPath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("slack_avatars.moxdb");
}

// Fills the avatar file with 1,000 rows, then fetches each one through the dispenser and keeps the
// images. `ok` requires that all 1,000 results arrived and the read-only connection opened.
struct Setup {
    QTemporaryDir home;
    // Read by the member initializer, before the constructor body overwrites the variable.
    QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    QByteArray png;
    SkAvatarImages* images = nullptr;
    QVector<SharedImage> shown;
    sqlite3* reader = nullptr;
    bool ok = false;

    Setup()
    {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        png = avatarPng();
        images = new SkAvatarImages(nullptr);
        images->peekTeamIcon({}); // makes the file
        sqlite3* db = nullptr;
        if (MoxSql::openDb(dbPath().toUtf8().constData(), &db) != 0)
            return;
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        {
            // The inner block ends the statement's life before the connection is closed, as SQLite
            // wants its statements finalized first.
            MoxStmt st(db,
                "insert into user_avatar_image (team_id, user_id, avatar_string_hash, image_data)"
                " values (?, ?, ?, ?)");
            for (int i = 0; i < UserCount; ++i) {
                st.bind(1, qint64(Team.value()));
                st.bind(2, qint64(userAt(i).value()));
                // The explicit seed 0 keeps the hash the same whatever Qt's per-process seed is.
                // `BM_BarePreparedStep` computes it the same way to find these rows.
                st.bind(3, int(qHash(hashAt(i), 0)));
                st.bind(4, png);
                st.step();
                st.reset();
            }
        }
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        MoxSql::closeDb(db);
        int presented = 0;
        QObject::connect(images, &SkImageDispenser::userAvatarFetchFinished,
            [this, &presented](const Sk::UserAvatarFetchResult& r) {
                ++presented;
                // Shown avatars are held by their views.
                shown.append(r.image);
            });
        for (int i = 0; i < UserCount; ++i)
            images->getUserAvatar({Team, userAt(i), Size, hashAt(i)});
        // Results are delivered while events are processed, so the constructor pumps them here,
        // for at most 60 seconds.
        QDeadlineTimer deadline(60000);
        while (presented < UserCount && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The lambda holds a reference to the local `presented`, so it must not be called once the
        // constructor has returned.
        QObject::disconnect(images, nullptr, nullptr, nullptr);
        reader = MoxSql::tryOpenDbReadOnly(dbPath());
        ok = presented == UserCount && reader;
    }

    ~Setup()
    {
        // The held images are released before their dispenser is deleted, and the reader is closed
        // before `home` removes the directory.
        shown.clear();
        delete images;
        MoxSql::closeDb(reader);
        qputenv("XDG_DATA_HOME", oldHome);
    }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the avatars failed");
}

void BM_GetAvatarWarm(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        // Asks with the same team, user, size and hash as `Setup` did, whose images `shown` still
        // holds.
        for (int i = 0; i < UserCount; ++i)
            benchmark::DoNotOptimize(g_setup->images->getUserAvatar({Team, userAt(i), Size, hashAt(i)}));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * UserCount);
}
BENCHMARK(BM_GetAvatarWarm)->Unit(benchmark::kMicrosecond);

void BM_GetAvatarCold(benchmark::State& state)
{
    if (!ready(state))
        return;
    // No request pool: nothing downloads, the queued work gives up.
    for (auto _ : state) {
        state.PauseTiming();
        auto* images = new SkAvatarImages(nullptr);
        images->peekTeamIcon({}); // the private part made outside the timing
        state.ResumeTiming();
        // The prefix makes a hash that `Setup` never stored, such as "colda13", so neither a held
        // image nor a row in the file answers the request.
        for (int i = 0; i < UserCount; ++i)
            benchmark::DoNotOptimize(images->getUserAvatar({Team, userAt(i), Size, "cold" + hashAt(i)}));
        state.PauseTiming();
        delete images;
        // Leftover work is drained while the clock is stopped; otherwise it would compete with the
        // next iteration's timed requests.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * UserCount);
}
BENCHMARK(BM_GetAvatarCold)->Unit(benchmark::kMicrosecond);

void BM_BarePreparedStep(benchmark::State& state)
{
    if (!ready(state))
        return;
    MoxStmt st(g_setup->reader,
        "select image_data from user_avatar_image"
        " where team_id = ? and user_id = ? and avatar_string_hash = ?");
    for (auto _ : state) {
        // Each lookup finds one stored row, but the image column is never read or decoded. The
        // reset readies the statement for the next user's bindings.
        for (int i = 0; i < UserCount; ++i) {
            st.bind(1, qint64(Team.value()));
            st.bind(2, qint64(userAt(i).value()));
            st.bind(3, int(qHash(hashAt(i), 0)));
            benchmark::DoNotOptimize(st.step());
            st.reset();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * UserCount);
}
BENCHMARK(BM_BarePreparedStep)->Unit(benchmark::kMicrosecond);

void BM_DecodePng128(benchmark::State& state)
{
    if (ready(state))
        benchDecodeLikeADispenser(state, g_setup->png);
}
BENCHMARK(BM_DecodePng128)->Unit(benchmark::kMicrosecond);

// The names must match the registered benchmark functions. `UserCount` goes along because one
// iteration of the warm, cold and step benchmarks covers 1,000 users.
constexpr DispenserGoals Goals{"BM_GetAvatarWarm", "BM_GetAvatarCold", "BM_BarePreparedStep", "BM_DecodePng128",
    "one PNG decode", UserCount};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QGuiApplication, Setup, DispenserGoalReporter<Goals>>(argc, argv, g_setup);
}

} // namespace
} // namespace bench_skavatars
