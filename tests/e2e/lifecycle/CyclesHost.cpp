// A host that loads and unloads the library again and again, as a plug-in host does: LoadLibrary,
// TSLog_Initialize, 10 records, TSLog_Terminate, FreeLibrary. After a warm-up, nothing the
// process has may grow with the cycles: not its TLS slots (a process has 1088, and a slot lost per
// load ends a long-running host), not its heap (to the byte), nor its handles or private memory.
// A DLL that does nothing is cycled the same way first, as the baseline of what the loader itself
// costs per cycle.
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

// The first cycles load what stays loaded (system DLLs, Wine's lazily made state).
constexpr int kWarmUpCycles = 60;
constexpr int kMeasuredCycles = 1000;
constexpr int kRecordsPerCycle = 10;
// A slot, a handle or a heap block left per cycle would show as 1000 of them.
constexpr int kTlsSlotMargin = 2;
constexpr DWORD kHandleMargin = 5;
constexpr int64_t kHeapMarginBytes = 4 * 1024;
// Private memory grows in steps of Wine's heap regions (32 KiB and more on x86, at moments that
// vary from run to run) whoever allocates; a page kept per cycle would show as 4000 KiB.
constexpr int64_t kPrivateMarginBytes = 512 * 1024;

using LifecycleFn = uint32_t(TSLOG_CALL*)();
using LogFn = void(TSLOG_CDECL*)(const wchar_t*, const wchar_t*, ...);

template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Figures {
    int tlsSlots = 0;  // free ones
    DWORD handles = 0;
    int64_t heapBytes = 0;
    int64_t heapBlocks = 0;
    int64_t privateBytes = 0;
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
    f.tlsSlots = tslog::test::FreeTlsSlots();
    f.handles = HandleCount();
    const tslog::test::HeapUse heap = tslog::test::HeapBytesInUse();
    f.heapBytes = static_cast<int64_t>(heap.bytes);
    f.heapBlocks = static_cast<int64_t>(heap.blocks);
    f.privateBytes = static_cast<int64_t>(tslog::test::PrivateBytes());
    return f;
}

// after - before; for the free TLS slots, the ones lost.
Figures Growth(const Figures& before, const Figures& after)
{
    Figures g;
    g.tlsSlots = before.tlsSlots - after.tlsSlots;
    g.handles = after.handles > before.handles ? after.handles - before.handles : 0;
    g.heapBytes = after.heapBytes - before.heapBytes;
    g.heapBlocks = after.heapBlocks - before.heapBlocks;
    g.privateBytes = after.privateBytes - before.privateBytes;
    return g;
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
    growth = Growth(before, Measure());
    std::printf("%ls over %d cycles: TLS slots lost %d (of %d free), handles %+ld, heap %+lld bytes in %+lld blocks, "
                "private %+lld KiB\n",
                name, kMeasuredCycles, growth.tlsSlots, before.tlsSlots, static_cast<long>(growth.handles),
                static_cast<long long>(growth.heapBytes), static_cast<long long>(growth.heapBlocks),
                static_cast<long long>(growth.privateBytes / 1024));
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
        std::printf("per cycle beyond the trivial DLL: %.3f TLS slots, %.2f heap bytes, %.1f private bytes\n",
                    double(library.tlsSlots - trivial.tlsSlots) / kMeasuredCycles,
                    double(library.heapBytes - trivial.heapBytes) / kMeasuredCycles,
                    double(library.privateBytes - trivial.privateBytes) / kMeasuredCycles);
        Check(library.tlsSlots <= trivial.tlsSlots + kTlsSlotMargin, "no TLS slot is lost");
        Check(library.handles <= trivial.handles + kHandleMargin, "the handle count stays flat");
        Check(library.heapBytes <= trivial.heapBytes + kHeapMarginBytes, "the heap stays flat");
        Check(library.privateBytes <= trivial.privateBytes + kPrivateMarginBytes, "private memory stays flat");
    }
    std::printf("%d failed\n", lifecycle::g_failures);
    return lifecycle::g_failures == 0 ? 0 : 1;
}
