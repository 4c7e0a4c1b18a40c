#include "core/allocatortuning.h"

#include <algorithm>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fw {

void TuneAllocator(int arenas)
{
#if defined(__GLIBC__)
    static std::once_flag thresholds;
    std::call_once(thresholds, [] {
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_TOP_PAD, 16 << 20);
    });
    if (arenas > 0) {
        static std::once_flag arenaLimit;
        std::call_once(arenaLimit, [arenas] { mallopt(M_ARENA_MAX, std::max(2, arenas)); });
    }
#else
    (void)arenas;
#endif
}

void ReleaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace fw
