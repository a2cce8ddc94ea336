#include "slack/session/SkSessionTestSeam.h"

#include <atomic>

namespace {
constexpr int kTeardownWaitMs = 2000;
std::atomic<int> g_teardownWaitMs{kTeardownWaitMs};
std::atomic<SkSessionTestSeam::CommandObserver> g_commandObserver{nullptr};
std::atomic<SkSessionTestSeam::WorkerDestroyedObserver> g_workerDestroyed{nullptr};
}

namespace SkSessionTestSeam {
void setTeardownWaitMs(int ms) { g_teardownWaitMs.store(ms); }
int teardownWaitMs() { return g_teardownWaitMs.load(); }
void setCommandObserver(CommandObserver fn) { g_commandObserver.store(fn); }
CommandObserver commandObserver() { return g_commandObserver.load(); }
void setWorkerDestroyedObserver(WorkerDestroyedObserver fn) { g_workerDestroyed.store(fn); }
WorkerDestroyedObserver workerDestroyedObserver() { return g_workerDestroyed.load(); }
}

void SkSessionTestSeamImpl::resetSessionSettings()
{
    g_teardownWaitMs.store(kTeardownWaitMs);
    g_commandObserver.store(nullptr);
    g_workerDestroyed.store(nullptr);
}
