#pragma once

// Test-only controls of the Slack session. Included by tests and by the
// application object's offscreen-only environment seam, never by a
// user-facing option.

#include <functional>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QEvent;
class SkSession;
class SkWsWorker;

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

// The worker's intervals; the service's values are the defaults and reset()
// restores them.
void setPingIntervalMs(int ms);                                      // 10000
void setTickleIntervalMs(int ms);                                    // 20000
void setRetryDelaysMs(int first, int second, int third, int fourth); // 250, 500, 4000, 10000
void setForceCloseMs(int ms);                                        // 600
void setWsCallTimeoutMs(int ms);                                     // 5000
void setHttpTimeoutMs(int ms);                                       // 10000
void setUploadTimeoutMs(int ms);                                     // 120000
int pingIntervalMs();
int tickleIntervalMs();
int retryDelayMs(int retryCount); // count 0 to 3
int forceCloseMs();
int wsCallTimeoutMs();
int httpTimeoutMs();
int uploadTimeoutMs();
// A history page judges no stored row written less than this long before it
// was asked (a replica may not list it yet): 10000.
void setPageLagMs(int ms);
int pageLagMs();
// The most a web-API answer may decode to (64 MiB); a larger one fails.
void setWebApiMaxBodyBytes(qint64 bytes);
qint64 webApiMaxBodyBytes();

// Session database names drawn from a generator with this seed (0: the
// global generator), so a test can know them in advance.
void setDbNameSeed(quint32 seed);
quint32 dbNameSeed();

// Called on the worker thread with each command it receives, before it is handled.
using CommandObserver = void (*)(const QEvent* command);
void setCommandObserver(CommandObserver fn);
CommandObserver commandObserver();
// Called at the end of each worker's destructor, on the thread it runs on.
using WorkerDestroyedObserver = void (*)();
void setWorkerDestroyedObserver(WorkerDestroyedObserver fn);
WorkerDestroyedObserver workerDestroyedObserver();
// Runs `fn` with the session's worker on its thread and waits for it.
void runOnWorker(SkSession* session, const std::function<void(SkWsWorker*)>& fn);
}

namespace SkSessionTestSeamImpl {
void resetSessionSettings();
}
