#include "platform/SystemClock.h"

#include <atomic>

namespace tslog {
namespace {

std::atomic<SystemClockRead> g_precise{nullptr};  // null: not resolved, or missing

} // namespace

void ResolveSystemClock() noexcept
{
    // kernel32 is loaded in every process: neither call loads a module.
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        if (const FARPROC found = GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime"))
            g_precise.store(reinterpret_cast<SystemClockRead>(reinterpret_cast<void*>(found)),
                            std::memory_order_release);
}

SystemClockRead SystemClock(bool* precise) noexcept
{
    const SystemClockRead clock = g_precise.load(std::memory_order_acquire);
    if (precise != nullptr)
        *precise = clock != nullptr;
    return clock != nullptr ? clock : &GetSystemTimeAsFileTime;
}

uint64_t SystemTimeNow() noexcept
{
    FILETIME now;
    SystemClock()(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

} // namespace tslog
