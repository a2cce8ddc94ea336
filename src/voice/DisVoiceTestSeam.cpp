/*
 * Lets a test read and trigger the timers of a voice line's worker from another thread. Timer
 * access goes through runOnWorker, which posts a function to the worker and blocks until it has
 * run. The loopback switch is separate: one process-wide atomic flag.
 */
#include "voice/DisVoiceTestSeam.h"
#include "voice/DisVoiceLinePriv.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

namespace {

QAtomicInt g_loopback;

QTimer* timerOf(DisVLWorker* w, DisVoiceTestSeam::Timer timer)
{
    switch (timer) {
    case DisVoiceTestSeam::Timer::Heartbeat:
        return w->heartbeatTimer;
    case DisVoiceTestSeam::Timer::SilenceDelay:
        return w->silenceDelayTimer;
    case DisVoiceTestSeam::Timer::Silence:
        return w->silenceTimer;
    }
    return nullptr;
}

}

void DisVoiceTestSeam::setLoopbackEndpointsAllowed(bool allowed)
{
    g_loopback.storeRelease(allowed ? 1 : 0);
}

bool DisVoiceTestSeam::loopbackEndpointsAllowed()
{
    return g_loopback.loadAcquire() != 0;
}

bool DisVoiceTestSeam::runOnWorker(DisVoiceLine* line, const std::function<void(DisVLWorker*)>& fn)
{
    DisVLWorker* w = line->d->worker;
    if (!w)
        return false;
    bool ran = false;
    // The caller must be on another thread than the worker's, since a blocking queued call to
    // one's own thread deadlocks. The wait also keeps fn and ran alive while the lambda uses them
    // by reference.
    QMetaObject::invokeMethod(
        w,
        [w, &fn, &ran] {
            fn(w);
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

int DisVoiceTestSeam::interval(DisVoiceLine* line, Timer timer)
{
    int ms = -1;
    runOnWorker(line, [&](DisVLWorker* w) { ms = timerOf(w, timer)->interval(); });
    return ms;
}

bool DisVoiceTestSeam::isActive(DisVoiceLine* line, Timer timer)
{
    bool active = false;
    runOnWorker(line, [&](DisVLWorker* w) { active = timerOf(w, timer)->isActive(); });
    return active;
}

bool DisVoiceTestSeam::fire(DisVoiceLine* line, Timer timer)
{
    bool fired = false;
    runOnWorker(line, [&](DisVLWorker* w) {
        QTimer* t = timerOf(w, timer);
        if (!t->isActive())
            return;
        // QTimer itself stops a single-shot timer before emitting timeout; stopping afterwards
        // would cancel a restart made by a slot.
        if (t->isSingleShot())
            t->stop();
        QMetaObject::invokeMethod(t, "timeout");
        fired = true;
    });
    return fired;
}
