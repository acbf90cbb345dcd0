#include "Subjects.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>

#include "TessaraLog.h"
#include "core/format/WideFormat.h"

namespace bench {
namespace {

constexpr size_t kFormatUnits = 2048;

void FormatOnStack(const char16_t* format, ...)
{
    char16_t buffer[kFormatUnits];
    va_list list;
    va_start(list, format);
    {
        tslog::format::VaListArgs args(list);
        tslog::format::FormatWide(buffer, kFormatUnits, format, args);
    }
    va_end(list);
}

using PreciseClock = VOID(WINAPI*)(LPFILETIME);

std::atomic<PreciseClock> g_clock{nullptr};

PreciseClock Clock()
{
    PreciseClock clock = g_clock.load(std::memory_order_acquire);
    if (clock == nullptr) {
        clock = reinterpret_cast<PreciseClock>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
        if (clock == nullptr)
            clock = &GetSystemTimeAsFileTime;
        g_clock.store(clock, std::memory_order_release);
    }
    return clock;
}

} // namespace

void OurLogOnce()
{
    TSLog_Log(L"app", L"user %s id %d", L"alice", 42);
}

void OurNumbersOnce()
{
    TSLog_Log(L"app", L"Logging int: %d, int: %d, double: %f", 1234, -56, 3.14159);
}

void FormatOnce()
{
    FormatOnStack(u"user %s id %d", u"alice", 42);
}

void FormatNumbersOnce()
{
    FormatOnStack(u"Logging int: %d, int: %d, double: %f", 1234, -56, 3.14159);
}

void ClockOnce()
{
    FILETIME now;
    Clock()(&now);
    volatile DWORD sink = now.dwLowDateTime;
    (void)sink;
}

void IdsOnce()
{
    volatile DWORD sink = GetCurrentProcessId() + GetCurrentThreadId();
    (void)sink;
}

void FloorOnce()
{
    FormatOnce();
    ClockOnce();
    IdsOnce();
}

void FloorNumbersOnce()
{
    FormatNumbersOnce();
    ClockOnce();
    IdsOnce();
}

} // namespace bench
