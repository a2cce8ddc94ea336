#pragma once

#include <cstdint>

// Counts heap allocations made by one thread between start() and stop(),
// through the sanitizer runtime's malloc hooks. Without that runtime the
// count is unavailable, never 0.
namespace AllocCounter {
bool available();
// Counts allocations of the calling thread from now on.
void start();
// Stops counting on the calling thread: the allocations since start(), or -1
// when unavailable.
int64_t stop();
}
