/*
 * Each call picks the real clocks or a faked time by one shared atomic flag. The test functions
 * store the fake time, and the wall offset when faking begins, before they raise the flag with
 * release order, so a reader that sees the flag raised also sees the values stored before it.
 */
#include "core/MoxClock.h"

#include <atomic>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>

namespace {
std::atomic<bool> g_fake{false};
std::atomic<qint64> g_fakeNow{0};
// While faked, the wall clock is this much ahead of the fake monotonic one.
std::atomic<qint64> g_wallOffset{0};

qint64 realNow()
{
    // The first caller on any thread starts it, so real readings count from that call and not from
    // program start.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}
}

qint64 MoxClock::monotonicMs()
{
    return g_fake.load(std::memory_order_acquire) ? g_fakeNow.load(std::memory_order_acquire) : realNow();
}

qint64 MoxClock::wallMs()
{
    if (g_fake.load(std::memory_order_acquire))
        return g_fakeNow.load(std::memory_order_acquire) + g_wallOffset.load(std::memory_order_acquire);
    return QDateTime::currentMSecsSinceEpoch();
}

void MoxClockTest::setFakeNow(qint64 ms)
{
    // Taken only as faking begins: set to 1000 and then to 5000, the wall clock moves on by 4000
    // too.
    if (!g_fake.load(std::memory_order_acquire))
        g_wallOffset.store(QDateTime::currentMSecsSinceEpoch() - ms, std::memory_order_release);
    g_fakeNow.store(ms, std::memory_order_release);
    g_fake.store(true, std::memory_order_release);
}

void MoxClockTest::advance(qint64 ms)
{
    // Starts from the real reading, so time does not jump back.
    if (!g_fake.load(std::memory_order_acquire))
        setFakeNow(realNow());
    g_fakeNow.fetch_add(ms, std::memory_order_acq_rel);
}

void MoxClockTest::reset()
{
    g_fake.store(false, std::memory_order_release);
}
