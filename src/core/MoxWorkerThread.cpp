/*
 * Hands a worker's last callback and its deletion to the worker's own thread, blocks on a
 * semaphore until both have run, then quits and joins the thread.
 */
#include "core/MoxWorkerThread.h"

#include "core/EvLogCore.h"
#include "core/MoxInvoke.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>

namespace MoxWorkerThread {

void endWorker(QObject* worker, QThread* thread, const std::function<void()>& beforeDelete, int warnAfterMs,
    const QString& name)
{
    if (worker) {
        // Outlives the thread, so the release below has returned before it goes.
        QSemaphore gone;
        // Capturing by reference works because this frame stays blocked on the semaphore until the
        // closure has released it.
        Utils::invokeOnThread(worker, [worker, &beforeDelete, &gone] {
            if (beforeDelete)
                beforeDelete();
            delete worker;
            gone.release();
        });
        QElapsedTimer waited;
        waited.start();
        if (warnAfterMs < 0) {
            gone.acquire();
        } else if (!gone.tryAcquire(1, warnAfterMs)) {
            EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Warn,
                QStringLiteral("%1 worker thread still running after %2 ms; waiting for it to end")
                    .arg(name)
                    .arg(waited.elapsed()));
            // The timed-out attempt took no permit, so the release is still to be waited for.
            gone.acquire();
        }
    }
    thread->quit();
    thread->wait();
}

}
