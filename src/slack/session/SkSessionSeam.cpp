/*
 * Keeps the session's timings, size limit, name seed and observer callbacks in process-wide
 * atomics, so one thread can change them while another reads them. Setters store the value as
 * given and getters load the current one, with no lock and no notification: a change is seen only
 * when code next calls the getter. The constants serve both as starting values and as what
 * resetSessionSettings() puts back.
 */
#include "slack/session/SkSessionTestSeam.h"

#include <atomic>
#include <QtCore/QtGlobal>

namespace {
constexpr int kTeardownWaitMs = 2000;
// These atomics start from compile-time constants, so they hold their defaults even while other
// files' static objects are being constructed.
std::atomic<int> g_teardownWaitMs{kTeardownWaitMs};
constexpr int kPingMs = 10000;
constexpr int kTickleMs = 20000;
// The length 4 is repeated in g_retryMs, in the clamp of retryDelayMs() and in the reset loop;
// change them together.
constexpr int kRetryMs[4] = {250, 500, 4000, 10000};
constexpr int kForceCloseMs = 600;
constexpr int kWsCallTimeoutMs = 5000;
constexpr int kHttpTimeoutMs = 10000;
constexpr int kUploadTimeoutMs = 120000;
constexpr int kPageLagMs = 10000;
// Far above any real web-API answer, decoded.
constexpr qint64 kWebApiMaxBodyBytes = 64 * 1024 * 1024;
std::atomic<int> g_pingMs{kPingMs};
std::atomic<int> g_tickleMs{kTickleMs};
std::atomic<int> g_retryMs[4] = {{kRetryMs[0]}, {kRetryMs[1]}, {kRetryMs[2]}, {kRetryMs[3]}};
std::atomic<int> g_forceCloseMs{kForceCloseMs};
std::atomic<int> g_wsCallTimeoutMs{kWsCallTimeoutMs};
std::atomic<int> g_httpTimeoutMs{kHttpTimeoutMs};
std::atomic<int> g_uploadTimeoutMs{kUploadTimeoutMs};
std::atomic<int> g_pageLagMs{kPageLagMs};
std::atomic<qint64> g_webApiMaxBodyBytes{kWebApiMaxBodyBytes};
std::atomic<quint32> g_dbNameSeed{0};
std::atomic<SkSessionTestSeam::CommandObserver> g_commandObserver{nullptr};
std::atomic<SkSessionTestSeam::WorkerDestroyedObserver> g_workerDestroyed{nullptr};
}

namespace SkSessionTestSeam {
void setTeardownWaitMs(int ms)
{
    g_teardownWaitMs.store(ms);
}
int teardownWaitMs()
{
    return g_teardownWaitMs.load();
}
void setPingIntervalMs(int ms)
{
    g_pingMs.store(ms);
}
void setTickleIntervalMs(int ms)
{
    g_tickleMs.store(ms);
}
void setRetryDelaysMs(int first, int second, int third, int fourth)
{
    // Four separate stores: a thread reading meanwhile can see a new first delay and still an old
    // fourth one.
    g_retryMs[0].store(first);
    g_retryMs[1].store(second);
    g_retryMs[2].store(third);
    g_retryMs[3].store(fourth);
}
void setForceCloseMs(int ms)
{
    g_forceCloseMs.store(ms);
}
void setWsCallTimeoutMs(int ms)
{
    g_wsCallTimeoutMs.store(ms);
}
void setHttpTimeoutMs(int ms)
{
    g_httpTimeoutMs.store(ms);
}
void setUploadTimeoutMs(int ms)
{
    g_uploadTimeoutMs.store(ms);
}
void setWebApiMaxBodyBytes(qint64 bytes)
{
    g_webApiMaxBodyBytes.store(bytes);
}
int pingIntervalMs()
{
    return g_pingMs.load();
}
int tickleIntervalMs()
{
    return g_tickleMs.load();
}
int retryDelayMs(int retryCount)
{
    // The clamp keeps the index inside the array and makes the last delay repeat. With the
    // defaults, count 1 gives 500, count 3 and count 7 both give 10000, and a negative count gives
    // 250.
    return g_retryMs[qBound(0, retryCount, 3)].load();
}
int forceCloseMs()
{
    return g_forceCloseMs.load();
}
int wsCallTimeoutMs()
{
    return g_wsCallTimeoutMs.load();
}
int httpTimeoutMs()
{
    return g_httpTimeoutMs.load();
}
int uploadTimeoutMs()
{
    return g_uploadTimeoutMs.load();
}
void setPageLagMs(int ms)
{
    g_pageLagMs.store(ms);
}
int pageLagMs()
{
    return g_pageLagMs.load();
}
qint64 webApiMaxBodyBytes()
{
    return g_webApiMaxBodyBytes.load();
}
void setDbNameSeed(quint32 seed)
{
    g_dbNameSeed.store(seed);
}
quint32 dbNameSeed()
{
    return g_dbNameSeed.load();
}
void setCommandObserver(CommandObserver fn)
{
    g_commandObserver.store(fn);
}
CommandObserver commandObserver()
{
    // Null unless an observer is installed. Load it once into a local, then test and call that
    // copy, because a reset on another thread can clear it between two loads.
    return g_commandObserver.load();
}
void setWorkerDestroyedObserver(WorkerDestroyedObserver fn)
{
    g_workerDestroyed.store(fn);
}
WorkerDestroyedObserver workerDestroyedObserver()
{
    return g_workerDestroyed.load();
}
}

// Each atomic declared above has its store here, so a new setting needs one too, or its value
// leaks from one test into the next. The stores are independent; a reader running meanwhile can
// see some settings restored and others not yet.
void SkSessionTestSeamImpl::resetSessionSettings()
{
    g_teardownWaitMs.store(kTeardownWaitMs);
    g_dbNameSeed.store(0);
    g_pingMs.store(kPingMs);
    g_tickleMs.store(kTickleMs);
    for (int i = 0; i < 4; ++i)
        g_retryMs[i].store(kRetryMs[i]);
    g_forceCloseMs.store(kForceCloseMs);
    g_wsCallTimeoutMs.store(kWsCallTimeoutMs);
    g_httpTimeoutMs.store(kHttpTimeoutMs);
    g_uploadTimeoutMs.store(kUploadTimeoutMs);
    g_pageLagMs.store(kPageLagMs);
    g_webApiMaxBodyBytes.store(kWebApiMaxBodyBytes);
    g_commandObserver.store(nullptr);
    g_workerDestroyed.store(nullptr);
}
