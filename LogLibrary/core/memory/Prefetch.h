// A hint to start fetching the cache line at an address for writing, so that a line another core
// wrote last travels while this one does other work. Never faults, whatever the address.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

namespace tslog::core {

inline void PrefetchForWrite(const void* address) noexcept
{
#if defined(_MSC_VER) && !defined(__clang__)
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    __builtin_prefetch(address, 1);
#endif
}

} // namespace tslog::core
