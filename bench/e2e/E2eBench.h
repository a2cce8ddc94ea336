#pragma once

// What the end-to-end benchmarks share: starting a process to its first
// painted frame and letting it settle before its size is read.

#include "support/fake-discord/client/E2eProcesses.h"

#include <QtCore/QDateTime>
#include <QtCore/QThread>

// Lets the process settle after its first frame before its size is read.
inline void e2eSettle(E2eProgram* p, bool hasControl)
{
    if (hasControl)
        p->command("wait-idle");
    QThread::msleep(1000);
    if (hasControl)
        p->command("wait-idle");
}

// Exec to first frame of `binary` (the program when empty), in ms; -1 on
// failure. `libraries`, when given, receives the count of shared objects
// mapped at that frame.
inline qint64 e2eStartToFirstFrame(E2eProgram* p, const E2eHome& home, const QString& api, const QString& binary,
                                   int* libraries = nullptr)
{
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    if (!p->start(home, api, {}, binary, false))
        return -1;
    const qint64 frame = p->waitForFirstFrame(60000);
    if (frame >= 0 && libraries) {
        // The count follows the frame line at once.
        e2eWaitFor([&] { return (*libraries = p->librariesAtFirstFrame()) >= 0; }, 5000);
        if (*libraries < 0)
            return -1;
    }
    return frame < 0 ? -1 : frame - t0;
}
