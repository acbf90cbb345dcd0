// A host that loads and unloads the library again and again, as a plug-in host does: LoadLibrary,
// TSLog_Initialize, 10 records, TSLog_Terminate, FreeLibrary. After a warm-up, the process's
// handle count and its private memory must not grow with the cycles: anything the library leaves
// behind per load adds up over a long-running host. A DLL that does nothing is cycled the same
// way first, as the baseline of what the loader itself costs per cycle.
// The test runs a stand-in service beside it that takes every record. Exit code 0 when all holds.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "HostChecks.h"
#include "TessaraLog.h"
#include "support/ProcessMemory.h"

namespace {

using lifecycle::Check;

const wchar_t kLibrary[] = L"TessaraLogLibrary.dll";
const wchar_t kTrivial[] = L"lifecycle_trivial.dll";

// x86 under Wine grows most over the first few dozen cycles (under load, 60-68 KiB over cycles
// 20 to 120, 24-36 KiB over cycles 60 to 160): the warm-up outlasts the steepest part.
constexpr int kWarmUpCycles = 60;
constexpr int kMeasuredCycles = 100;
constexpr int kRecordsPerCycle = 10;
// A leak of one handle per cycle would show as 100.
constexpr DWORD kHandleMargin = 5;
// Above the trivial DLL's growth; a leak of 1 KiB per cycle would show as 100 KiB.
constexpr int64_t kMemoryMarginBytes = 48 * 1024;

using LifecycleFn = uint32_t(TSLOG_CALL*)();
using LogFn = void(TSLOG_CDECL*)(const wchar_t*, const wchar_t*, ...);

template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Figures {
    DWORD handles = 0;
    int64_t bytes = 0;
};

// Wine 8 reports a handle count of 0; there the handle values in use are counted instead.
DWORD HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0)
        return count;
    DWORD flags = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4)
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    return count;
}

Figures Measure()
{
    Figures f;
    f.handles = HandleCount();
    f.bytes = static_cast<int64_t>(tslog::test::PrivateBytes());
    return f;
}

bool CycleLibrary(const wchar_t* name, int cycle)
{
    HMODULE module = LoadLibraryW(name);
    if (module == nullptr)
        return false;
    const auto initialize = Export<LifecycleFn>(module, "TSLog_Initialize");
    const auto terminate = Export<LifecycleFn>(module, "TSLog_Terminate");
    const auto log = Export<LogFn>(module, "TSLog_Log");
    bool ok = initialize != nullptr && terminate != nullptr && log != nullptr && initialize() == RESULT_OK;
    for (int i = 0; ok && i < kRecordsPerCycle; ++i)
        log(L"cycle", L"cycle %d record %d", cycle, i);
    ok = ok && terminate() == RESULT_OK;
    FreeLibrary(module);
    return ok && GetModuleHandleW(name) == nullptr;
}

bool CycleTrivial(const wchar_t* name, int)
{
    HMODULE module = LoadLibraryW(name);
    if (module == nullptr)
        return false;
    FreeLibrary(module);
    return GetModuleHandleW(name) == nullptr;
}

// The growth over the measured cycles, after the warm-up.
bool Run(const wchar_t* name, bool (*cycle)(const wchar_t*, int), Figures& growth)
{
    int n = 0;
    for (; n < kWarmUpCycles; ++n)
        if (!cycle(name, n))
            return false;
    const Figures before = Measure();
    for (; n < kWarmUpCycles + kMeasuredCycles; ++n)
        if (!cycle(name, n))
            return false;
    const Figures after = Measure();
    std::printf("%ls: handles %lu -> %lu, private bytes %lld -> %lld KiB over %d cycles\n", name,
                static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
                static_cast<long long>(before.bytes / 1024), static_cast<long long>(after.bytes / 1024),
                kMeasuredCycles);
    growth.handles = after.handles - before.handles;
    growth.bytes = after.bytes - before.bytes;
    if (after.handles < before.handles)
        growth.handles = 0;
    return true;
}

} // namespace

int main()
{
    // As in nearly every real process, the system DLLs that the library imports stay loaded;
    // Wine's own advapi32 leaves a few hundred bytes behind each time it is loaded afresh.
    LoadLibraryW(L"advapi32.dll");
    Figures trivial, library;
    Check(Run(kTrivial, CycleTrivial, trivial), "the trivial DLL loads and unloads");
    const bool cycled = Run(kLibrary, CycleLibrary, library);
    Check(cycled, "every cycle initialized, logged, terminated and unloaded the library");
    if (cycled) {
        std::printf("growth over %d cycles: handles %lu (trivial DLL %lu), private bytes %+lld (trivial DLL %+lld)\n",
                    kMeasuredCycles, static_cast<unsigned long>(library.handles),
                    static_cast<unsigned long>(trivial.handles), static_cast<long long>(library.bytes),
                    static_cast<long long>(trivial.bytes));
        Check(library.handles <= trivial.handles + kHandleMargin, "the handle count stays flat");
        Check(library.bytes <= trivial.bytes + kMemoryMarginBytes, "private memory stays flat");
    }
    std::printf("%d failed\n", lifecycle::g_failures);
    return lifecycle::g_failures == 0 ? 0 : 1;
}
