#include "AllocCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define MOX_ALLOC_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOX_ALLOC_BY_SANITIZER 1
#endif
#endif

namespace {

// Initial-exec TLS: reading it from inside malloc allocates nothing.
__attribute__((tls_model("initial-exec"))) thread_local bool t_counting = false;
__attribute__((tls_model("initial-exec"))) thread_local int64_t t_count = 0;

inline void counted()
{
    if (t_counting)
        ++t_count;
}

}

#ifdef MOX_ALLOC_BY_SANITIZER

// The sanitizer runtime owns malloc; it reports every allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
    void (*freeHook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, size_t)
{
    counted();
}

void onFree(const volatile void*)
{
}

bool install()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0; });
    return installed;
}

}

#else

// Without a sanitizer the test executable defines the C allocation entry
// points itself: the dynamic linker binds every library's malloc, realloc and
// operator new (which calls malloc) to these, and they count and hand over to
// glibc's own allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) noexcept
{
    counted();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) noexcept
{
    counted();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) noexcept
{
    counted();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) noexcept
{
    counted();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    counted();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    counted();
    void* p = __libc_memalign(alignment, size);
    if (!p && size)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

bool install()
{
    return true;
}

}

#endif

bool AllocCounter::available()
{
    return install();
}

void AllocCounter::start()
{
    if (!install())
        return;
    t_count = 0;
    t_counting = true;
}

int64_t AllocCounter::stop()
{
    if (!install())
        return -1;
    t_counting = false;
    return t_count;
}
