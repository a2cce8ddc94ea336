// The GUI-thread cost of asking for avatars, next to the work it must stay
// far below: a warm request (cache hit) against one bare prepared-statement
// step on the same store, and a cold one (name-hash lookup, work queued)
// against one decode of a 256-pixel WebP avatar.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QBuffer>
#include <QtCore/QThreadPool>
#include <QtGui/QImageWriter>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include "bench_dispenser.h"
#include <sqlite3.h>

namespace bench_disavatarimages {
namespace {

namespace {

constexpr int UserCount = 500;
constexpr int Size = 32;

QByteArray avatarWebp()
{
    QImage img(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            img.setPixel(x, y, qRgb(x, y, (x * y) & 0xFF));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "webp").write(img);
    return out;
}

FlakeId userAt(int i)
{
    return FlakeId(quint64(500000 + i));
}

// Gives each user a distinct, repeatable name of 32 hex digits, padded with zeros: user 0 gets 31
// zeros and a 1, user 1 gets 104730, which ends in 1991a.
QString nameAt(int i)
{
    return QStringLiteral("%1").arg(quint64(i) * 104729u + 1, 32, 16, QLatin1Char('0'));
}

// Stores the users, asks for each avatar once and waits for them to be presented, so that the warm
// benchmark repeats requests already made here. An early return leaves ok false.
struct Setup {
    DisTestEnv env;
    QByteArray webp;
    QVector<SharedImage> shown;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        webp = avatarWebp();
        DisStoreFixture store(g_disClient->dbPath());
        // One transaction holds all 500 inserts; outside it SQLite would commit each statement on
        // its own.
        store.exec("begin");
        for (int i = 0; i < UserCount; ++i)
            store.addUser(userAt(i), QStringLiteral("user%1").arg(i), QStringLiteral("0001"), nameAt(i));
        store.exec("commit");
        // Every avatar stored, so warming up needs no network.
        g_disAvatarImages->avatarNameHashForUser(userAt(0));
        sqlite3* db = MoxSql::tryOpenDbReadOnly(DisAvatarImagesImpl::avatarDbPath());
        {
            MoxStmt st(db, "replace into avatar_image (user_id, name_hash, image_data) values (?, ?, ?)");
            for (int i = 0; i < UserCount; ++i) {
                st.bind(1, userAt(i));
                st.bind(2, int(qint32(qHash(nameAt(i), 0))));
                st.bind(3, webp);
                st.step();
                st.reset();
            }
        }
        // The statement's block has ended by now, so the statement is destroyed before its
        // connection is closed.
        MoxSql::closeDb(db);
        // The spy must exist before the first request, or a signal emitted early would go
        // uncounted.
        QSignalSpy presented(g_disAvatarImages, &DisAvatarImages::avatarPresented);
        for (int i = 0; i < UserCount; ++i)
            g_disAvatarImages->getAvatar(userAt(i), Size);
        QDeadlineTimer deadline(60000);
        // Each wait() runs the event loop until the next signal or for 100 ms, then the count is
        // checked again; the 60-second deadline bounds the whole loop.
        while (presented.count() < UserCount && !deadline.hasExpired())
            presented.wait(100);
        // Exactly one presentation per user is expected, so a timeout or an extra signal fails the
        // setup.
        ok = presented.count() == UserCount;
        // Shown avatars are held by their widgets, which keeps them published
        // beyond the byte-bounded cache.
        for (const QList<QVariant>& args : presented)
            shown.append(args[2].value<SharedImage>());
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
        for (int i = 0; i < UserCount; ++i)
            benchmark::DoNotOptimize(g_disAvatarImages->getAvatar(userAt(i), Size));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * UserCount);
}
BENCHMARK(BM_GetAvatarWarm)->Unit(benchmark::kMicrosecond);

void BM_GetAvatarCold(benchmark::State& state)
{
    if (!ready(state))
        return;
    // Nothing downloads; the queued work gives up on the pool.
    g_preferences->low_bandwidth_mode = true;
    for (auto _ : state) {
        state.PauseTiming();
        // A new object each round means that every user is asked of it for the first time.
        auto* images = new DisAvatarImages(nullptr);
        images->avatarNameHashForUser(FlakeId(1)); // private part made outside the timing
        state.ResumeTiming();
        for (int i = 0; i < UserCount; ++i)
            benchmark::DoNotOptimize(images->getAvatar(userAt(i), Size));
        state.PauseTiming();
        delete images;
        // Work still on the pool is finished, and posted events are handled, while the clock is
        // paused, so that neither runs into the next round's timing.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The preference is global, so it is switched back for the benchmarks that run later.
    g_preferences->low_bandwidth_mode = false;
    state.SetItemsProcessed(int64_t(state.iterations()) * UserCount);
}
BENCHMARK(BM_GetAvatarCold)->Unit(benchmark::kMicrosecond);

void BM_BarePreparedStep(benchmark::State& state)
{
    if (!ready(state))
        return;
    // Prepared once, so the loop times only bind, step and reset. Each user's avatar name has 32
    // characters, so it passes the length test.
    MoxStmt st(g_disClient->db, "select avatar from user where id = ? and avatar is not null and length(avatar) > 1");
    for (auto _ : state) {
        for (int i = 0; i < UserCount; ++i) {
            st.bind(1, userAt(i));
            benchmark::DoNotOptimize(st.step());
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            st.reset();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * UserCount);
}
BENCHMARK(BM_BarePreparedStep)->Unit(benchmark::kMicrosecond);

void BM_DecodeWebp256(benchmark::State& state)
{
    if (ready(state))
        benchDecodeLikeADispenser(state, g_setup->webp);
}
BENCHMARK(BM_DecodeWebp256)->Unit(benchmark::kMicrosecond);

// These strings repeat the names under which the benchmarks are registered, so renaming a function
// means changing its string too. The value is constexpr because it serves as a template argument
// below.
constexpr DispenserGoals Goals{"BM_GetAvatarWarm", "BM_GetAvatarCold", "BM_BarePreparedStep", "BM_DecodeWebp256",
    "one WebP decode", UserCount};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, DispenserGoalReporter<Goals>>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_disavatarimages
