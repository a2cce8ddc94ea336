#pragma once

#include <functional>

#include <QtCore/QString>

class QObject;
class QThread;

namespace MoxWorkerThread {

// Ends a worker object that lives on its own thread, and the thread; the one
// way owners do it. `beforeDelete` (when given) and the worker's deletion run
// on the worker's thread, after everything already posted to the worker, while
// the caller waits; only then is the thread quit, from the caller, and joined.
// A quit racing ahead would skip the worker's destructor, and a thread that
// ended on the posted call could free its event loop while postEvent() is
// still waking it. The thread is never terminated: one killed while holding
// SQLite's or the heap's locks can hang the whole process. With `warnAfterMs`
// at 0 or more, a wait that lasts longer is logged once, naming `name`, and
// goes on. A null worker only ends the thread.
void endWorker(QObject* worker, QThread* thread, const std::function<void()>& beforeDelete = {}, int warnAfterMs = -1,
    const QString& name = QString());

}
