#pragma once

#include <QtCore/QtGlobal>

// The program's monotonic clock, in milliseconds from an arbitrary start.
// Callable from any thread. Code that waits on elapsed time reads it here so
// that tests can replace it and move it forward instead of waiting.
namespace MoxClock {
qint64 monotonicMs();
// Milliseconds since the epoch. Unlike the monotonic clock it also counts
// time the machine spent suspended.
qint64 wallMs();
}

namespace MoxClockTest {
// From now on monotonicMs() returns `ms` until advanced or reset; wallMs()
// stands still with it and moves by the same steps.
void setFakeNow(qint64 ms);
void advance(qint64 ms);
// Back to the real clock.
void reset();
}
