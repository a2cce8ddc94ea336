#include "AllocCounter.h"

#include <cstddef>
#include <mutex>

// Provided by the sanitizer runtimes; weak so that a build without them links.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                           void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace {

// Initial-exec TLS: reading it from inside malloc allocates nothing.
__attribute__((tls_model("initial-exec"))) thread_local bool t_counting = false;
__attribute__((tls_model("initial-exec"))) thread_local int64_t t_count = 0;

void onMalloc(const volatile void*, size_t)
{
    if (t_counting)
        ++t_count;
}

void onFree(const volatile void*) {}

bool install()
{
    static std::once_flag once;
    static bool installed = false;
    if (!&__sanitizer_install_malloc_and_free_hooks)
        return false;
    std::call_once(once, [] { installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0; });
    return installed;
}

}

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
