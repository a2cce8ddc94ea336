#pragma once

#include <cstdint>

// Counts heap allocations (malloc, calloc, realloc, the aligned forms and
// operator new, which calls malloc) made by one thread between start() and
// stop(): through the sanitizer runtime's malloc hook in a sanitized build,
// through this library's own malloc entry points otherwise.
namespace AllocCounter {
bool available();
// Counts allocations of the calling thread from now on.
void start();
// Stops counting on the calling thread: the allocations since start(), or -1
// when unavailable.
int64_t stop();
}
