#pragma once

// Waiting for a moment on the program's clock, such as the end of a wait a
// service named. Qt may fire a timer early (a coarse one by up to 5 %), and a
// test's clock may stand still: a wake-up before the moment arms the timer
// again for the time left, so only the moment itself lets the waiter go on.

#include "core/MoxClock.h"

#include <QtCore/QTimer>

#include <limits>

namespace MoxDue {

// Starts `timer` for the time left until `dueMs` (monotonic ms, as is
// `nowMs`); at once when it has passed.
inline void startUntil(QTimer* timer, qint64 dueMs, qint64 nowMs = MoxClock::monotonicMs())
{
    const qint64 left = qBound<qint64>(0, dueMs - nowMs, std::numeric_limits<int>::max());
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(int(left));
}

// On a wake-up of `timer`: whether `dueMs` has come. When it has not, the
// timer waits again for the rest.
inline bool reached(QTimer* timer, qint64 dueMs)
{
    if (MoxClock::monotonicMs() >= dueMs)
        return true;
    startUntil(timer, dueMs);
    return false;
}

// A list of waits, each with its `dueMs`: every one whose time has come is
// taken out and handed to `due`, in list order, then `timer` waits for the
// earliest left (stopped when none is).
template <class Waits, class Due>
void takeDue(Waits* waits, QTimer* timer, Due due)
{
    const qint64 now = MoxClock::monotonicMs();
    qint64 next = -1;
    for (int i = 0; i < waits->size();) {
        if ((*waits)[i].dueMs <= now) {
            due(waits->takeAt(i));
            continue;
        }
        if (next < 0 || (*waits)[i].dueMs < next)
            next = (*waits)[i].dueMs;
        ++i;
    }
    if (next < 0)
        timer->stop();
    else
        startUntil(timer, next, now);
}

} // namespace MoxDue
