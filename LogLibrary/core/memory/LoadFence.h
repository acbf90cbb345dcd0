// LFENCE: every earlier instruction completes before a later one starts, so a time-stamp read
// after it is not taken early. Written out rather than _mm_lfence because LFENCE is SSE2, which a
// 32-bit build may not assume of its compiler's target (every processor with an invariant TSC
// has it).
#pragma once

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <x86intrin.h>
#endif

namespace tslog::core {

inline void LoadFence() noexcept
{
#if defined(_MSC_VER)
    _mm_lfence();
#else
    __asm__ __volatile__("lfence" ::: "memory");
#endif
}

} // namespace tslog::core
