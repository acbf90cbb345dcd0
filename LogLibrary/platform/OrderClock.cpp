#include "platform/OrderClock.h"

#include <windows.h>

#include <atomic>

#if !defined(_MSC_VER)
#include <cpuid.h>
#endif

#include "core/memory/LoadFence.h"

namespace tslog {
namespace {

enum : int { kUnknown, kTsc, kCounter };
std::atomic<int> g_source{kUnknown};

using core::LoadFence;

bool HasInvariantTsc() noexcept
{
    unsigned regs[4] = {};
#if defined(_MSC_VER)
    int info[4] = {};
    __cpuid(info, 0x80000000);
    if (static_cast<unsigned>(info[0]) < 0x80000007u)
        return false;
    __cpuid(info, 0x80000007);
    regs[3] = static_cast<unsigned>(info[3]);
#else
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u)
        return false;
    __get_cpuid(0x80000007u, &regs[0], &regs[1], &regs[2], &regs[3]);
#endif
    return (regs[3] & (1u << 8)) != 0;
}

} // namespace

uint64_t OrderKeyNow() noexcept
{
    int source = g_source.load(std::memory_order_relaxed);
    if (source == kUnknown) {
        source = HasInvariantTsc() ? kTsc : kCounter;
        g_source.store(source, std::memory_order_relaxed);
    }
    if (source == kTsc) {
        LoadFence();  // the read waits for every earlier instruction
        return __rdtsc();
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

uint64_t OrderHorizonNow() noexcept
{
    const uint64_t now = OrderKeyNow();
    LoadFence();
    return now;
}

} // namespace tslog
