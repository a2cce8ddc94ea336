#include "support/WakeProbe.h"

#include <atomic>
#include <dlfcn.h>
#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QAtomicPointer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

struct _GMainContext;

namespace {

using Context = struct _GMainContext;
using WakeFn = void (*)(Context*);
using ContextFn = Context* (*)();

QAtomicPointer<Context> g_armed;
std::atomic<bool> g_ended{false};
std::atomic<int> g_holdMs{0};
std::atomic<WakeProbe::Outcome> g_outcome{WakeProbe::Outcome::NotYet};

WakeFn realWake()
{
    static const auto fn = reinterpret_cast<WakeFn>(dlsym(RTLD_NEXT, "g_main_context_wakeup"));
    return fn;
}

// The loop Qt runs on the calling thread.
Context* threadContext()
{
    static const auto fn = reinterpret_cast<ContextFn>(dlsym(RTLD_DEFAULT, "g_main_context_get_thread_default"));
    return fn ? fn() : nullptr;
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

// Stands in for GLib's own for the whole test binary; Qt's calls land here.
// The hold watches the thread's finished signal rather than waiting on the
// thread: a wake-up from QThread::quit() comes with the thread's lock held.
extern "C" void g_main_context_wakeup(Context* context)
{
    realWake()(context);
    if (!context || g_armed.loadAcquire() != context || !onMainThread())
        return;
    if (!g_armed.testAndSetAcquire(context, nullptr))
        return;
    QDeadlineTimer deadline(g_holdMs.load());
    while (!g_ended.load() && !deadline.hasExpired())
        QThread::msleep(1);
    g_outcome.store(g_ended.load() ? WakeProbe::Outcome::ThreadEnded : WakeProbe::Outcome::ThreadKept);
}

namespace WakeProbe {

bool holdNextWake(QThread* thread, int ms)
{
    QAbstractEventDispatcher* dispatcher = thread->eventDispatcher();
    if (!dispatcher)
        return false;
    Context* context = nullptr;
    QMetaObject::invokeMethod(
        dispatcher, [&context] { context = threadContext(); }, Qt::BlockingQueuedConnection);
    if (!context)
        return false;
    g_outcome.store(Outcome::NotYet);
    g_ended.store(false);
    g_holdMs.store(ms);
    QObject::connect(thread, &QThread::finished, [] {
        if (g_outcome.load() == Outcome::NotYet)
            g_ended.store(true);
    });
    g_armed.storeRelease(context);
    return true;
}

Outcome outcome()
{
    return g_outcome.load();
}

} // namespace WakeProbe
