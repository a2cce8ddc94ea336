#pragma once

// Test-only controls of the Slack session. Included by tests and by the
// application object's offscreen-only environment seam, never by a
// user-facing option.

#include <QtCore/QString>

class QEvent;

namespace SkSessionTestSeam {
// Serves every service host from the origin of `base`, which must be an http
// or ws URL on 127.0.0.1 or ::1: the web API under "/api/<method>", the upload
// host under "/upload", the image proxy under "/image-proxy" and a fresh
// websocket at "/websocket"; real-time URLs may then be ws on that origin.
// Anything else is refused: false, nothing changed.
bool setApiBase(const QString& base);
// Restores the real endpoints and every setting below.
void reset();

// How long a session's destructor waits for its worker thread before it logs
// a warning (it keeps waiting after that).
void setTeardownWaitMs(int ms);
int teardownWaitMs();

// Called on the worker thread with each command it receives, before it is handled.
using CommandObserver = void (*)(const QEvent* command);
void setCommandObserver(CommandObserver fn);
CommandObserver commandObserver();
// Called at the end of each worker's destructor, on the thread it runs on.
using WorkerDestroyedObserver = void (*)();
void setWorkerDestroyedObserver(WorkerDestroyedObserver fn);
WorkerDestroyedObserver workerDestroyedObserver();
}

namespace SkSessionTestSeamImpl {
void resetSessionSettings();
}
