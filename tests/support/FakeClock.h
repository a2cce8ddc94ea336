#pragma once

#include "core/MoxClock.h"

// The fake clock for one scope: set at `ms`, back to the real one at its end,
// whether the test passes or not.
struct FakeClockScope {
    explicit FakeClockScope(qint64 ms) { MoxClockTest::setFakeNow(ms); }
    ~FakeClockScope() { MoxClockTest::reset(); }
    FakeClockScope(const FakeClockScope&) = delete;
    FakeClockScope& operator=(const FakeClockScope&) = delete;
};
