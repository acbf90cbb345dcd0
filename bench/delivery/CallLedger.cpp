/*
 * Puts timing wrappers between this program and the Win32 calls it makes. InstallCallLedger saves
 * the real function addresses and redirects the import slots and the pipe seam; each wrapper then
 * calls the real function through Booked, which adds to the shared totals when the current thread
 * is the watched one. LastPipeOpener supplies a thread id that can be given to WatchThread, which
 * clears the totals, and BookedCalls turns them into figures. Installation has to come first,
 * since it also reads the counter frequency that BookedCalls divides by.
 */
#include "CallLedger.h"

#include <atomic>
#include <cstring>

#include "transport/PipeApiSeam.h"

namespace tslog::bench {
namespace {

// The values index g_calls, g_ticks and kNames, so a new call needs its name at the same position;
// kCallCount stays last because it sizes the arrays.
enum Call {
    kOpenEvent,
    kWaitForSingleObject,
    kCloseHandle,
    kWaitNamedPipe,
    kCreateFile,
    kServerProcessId,
    kSetHandleState,
    kWriteFile,
    kFlushFileBuffers,
    kDisconnect,
    kSleep,
    kSleepEx,
    kCallCount
};

const char* const kNames[kCallCount] = {
    "OpenEventW (state event)", "WaitForSingleObject", "CloseHandle", "WaitNamedPipeW", "CreateFileW",
    "GetNamedPipeServerProcessId", "SetNamedPipeHandleState", "WriteFile", "FlushFileBuffers",
    "DisconnectNamedPipe", "Sleep", "SleepEx"};

std::atomic<DWORD> g_watched{0};
std::atomic<DWORD> g_opener{0};
// Atomic because wrappers run on one thread while another reads or clears; relaxed adds suffice,
// as no other data depends on their order.
std::atomic<uint64_t> g_calls[kCallCount];
std::atomic<uint64_t> g_ticks[kCallCount];
std::atomic<uint64_t> g_sleeps{0};
std::atomic<uint64_t> g_zeroWrites{0};
LARGE_INTEGER g_frequency;

// The real functions, read from the import table before it is changed.
decltype(&OpenEventW) g_openEvent;
decltype(&WaitForSingleObject) g_waitForSingleObject;
decltype(&CloseHandle) g_closeHandle;
decltype(&WaitNamedPipeW) g_waitNamedPipe;
decltype(&GetNamedPipeServerProcessId) g_serverProcessId;
decltype(&SetNamedPipeHandleState) g_setHandleState;
decltype(&FlushFileBuffers) g_flush;
decltype(&DisconnectNamedPipe) g_disconnect;
decltype(&Sleep) g_sleep;
decltype(&SleepEx) g_sleepEx;
decltype(&WriteFile) g_writeFile;      // through the seam and the table
decltype(&CreateFileW) g_createFile;   // likewise

// Books the call when it runs on the watched thread.
template <class Fn>
auto Booked(Call call, Fn&& fn)
{
    // Other threads leave before the counter is read, so their calls cost one comparison and leave
    // the totals alone.
    if (GetCurrentThreadId() != g_watched.load(std::memory_order_relaxed))
        return fn();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    auto result = fn();
    QueryPerformanceCounter(&end);
    g_calls[call].fetch_add(1, std::memory_order_relaxed);
    g_ticks[call].fetch_add(static_cast<uint64_t>(end.QuadPart - start.QuadPart), std::memory_order_relaxed);
    return result;
}

HANDLE WINAPI OpenEventHook(DWORD access, BOOL inherit, LPCWSTR name)
{
    return Booked(kOpenEvent, [&] { return g_openEvent(access, inherit, name); });
}
DWORD WINAPI WaitForSingleObjectHook(HANDLE h, DWORD ms)
{
    return Booked(kWaitForSingleObject, [&] { return g_waitForSingleObject(h, ms); });
}
BOOL WINAPI CloseHandleHook(HANDLE h)
{
    return Booked(kCloseHandle, [&] { return g_closeHandle(h); });
}
BOOL WINAPI WaitNamedPipeHook(LPCWSTR name, DWORD ms)
{
    return Booked(kWaitNamedPipe, [&] { return g_waitNamedPipe(name, ms); });
}
BOOL WINAPI ServerProcessIdHook(HANDLE h, PULONG id)
{
    return Booked(kServerProcessId, [&] { return g_serverProcessId(h, id); });
}
BOOL WINAPI SetHandleStateHook(HANDLE h, LPDWORD mode, LPDWORD count, LPDWORD timeout)
{
    return Booked(kSetHandleState, [&] { return g_setHandleState(h, mode, count, timeout); });
}
BOOL WINAPI FlushHook(HANDLE h)
{
    return Booked(kFlushFileBuffers, [&] { return g_flush(h); });
}
BOOL WINAPI DisconnectHook(HANDLE h)
{
    return Booked(kDisconnect, [&] { return g_disconnect(h); });
}
bool OnWatchedThread()
{
    return GetCurrentThreadId() == g_watched.load(std::memory_order_relaxed);
}

VOID WINAPI SleepHook(DWORD ms)
{
    if (OnWatchedThread())
        g_sleeps.fetch_add(1, std::memory_order_relaxed);
    // Booked keeps the result in a variable, which cannot be void, so the lambda returns a 0 that
    // is then dropped.
    Booked(kSleep, [&] {
        g_sleep(ms);
        return 0;
    });
}
DWORD WINAPI SleepExHook(DWORD ms, BOOL alertable)
{
    if (OnWatchedThread())
        g_sleeps.fetch_add(1, std::memory_order_relaxed);
    return Booked(kSleepEx, [&] { return g_sleepEx(ms, alertable); });
}
BOOL WINAPI WriteFileHook(HANDLE h, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    // The caller may pass no count pointer; this local then takes the count, so the zero test
    // below has something to read.
    DWORD took = 0;
    LPDWORD into = written != nullptr ? written : &took;
    const BOOL ok = Booked(kWriteFile, [&] { return g_writeFile(h, buffer, bytes, into, overlapped); });
    // Counts a write that succeeded but took none of the bytes offered; a write of zero bytes is
    // left out.
    if (ok && bytes != 0 && *into == 0 && OnWatchedThread())
        g_zeroWrites.fetch_add(1, std::memory_order_relaxed);
    return ok;
}
HANDLE WINAPI CreateFileHook(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE templateFile)
{
    // Stored for any thread and before the open is tried, so the opener can be learnt while nobody
    // is being watched.
    g_opener.store(GetCurrentThreadId());
    return Booked(kCreateFile,
                  [&] { return g_createFile(name, access, share, security, disposition, flags, templateFile); });
}

// The import table slot of `function` from kernel32 in this program.
void** ImportSlot(const char* function)
{
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Offsets in the image are relative to its base address; a descriptor without a name ends the
    // list.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        // The loader has put the functions' addresses in this array, while the names stay in the
        // other. Both run in the same order, so they advance together.
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name, and its value must not be followed as an
            // offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// One type for real and hook makes the compiler reject a wrapper whose signature differs from the
// function it replaces.
template <class Fn>
bool Redirect(const char* function, Fn& real, Fn hook)
{
    void** slot = ImportSlot(function);
    if (slot == nullptr)
        return false;
    // Saved before the slot changes: another thread may enter the wrapper at once and would
    // otherwise call a null pointer.
    real = reinterpret_cast<Fn>(*slot);
    DWORD old = 0;
    // Import table pages may be read-only, so this slot is opened for the one store and its old
    // protection put back afterwards.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return false;
    *slot = reinterpret_cast<void*>(hook);
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

} // namespace

// Call it once: a second run would save the wrappers as the real functions, and each would then
// call itself without end.
bool InstallCallLedger()
{
    QueryPerformanceFrequency(&g_frequency);
    bool ok = Redirect("OpenEventW", g_openEvent, &OpenEventHook);
    // The call stands before "&& ok" so that it still runs after an earlier one failed; the other
    // order would skip it.
    ok = Redirect("WaitForSingleObject", g_waitForSingleObject, &WaitForSingleObjectHook) && ok;
    ok = Redirect("CloseHandle", g_closeHandle, &CloseHandleHook) && ok;
    ok = Redirect("WaitNamedPipeW", g_waitNamedPipe, &WaitNamedPipeHook) && ok;
    ok = Redirect("GetNamedPipeServerProcessId", g_serverProcessId, &ServerProcessIdHook) && ok;
    ok = Redirect("SetNamedPipeHandleState", g_setHandleState, &SetHandleStateHook) && ok;
    ok = Redirect("FlushFileBuffers", g_flush, &FlushHook) && ok;
    ok = Redirect("DisconnectNamedPipe", g_disconnect, &DisconnectHook) && ok;
    ok = Redirect("Sleep", g_sleep, &SleepHook) && ok;
    Redirect("SleepEx", g_sleepEx, &SleepExHook);  // imported only when something calls it
    // WriteFile and CreateFileW: the table serves the plain client, the seam the library. The
    // seam may hold this program's own stub, which jumps through the table: the real functions
    // are the table's.
    ok = Redirect("WriteFile", g_writeFile, &WriteFileHook) && ok;
    ok = Redirect("CreateFileW", g_createFile, &CreateFileHook) && ok;
    // Set after the two redirects above, which fill the pointers that these wrappers call.
    g_pipeApi.writeFile = &WriteFileHook;
    g_pipeApi.createFile = &CreateFileHook;
    return ok;
}

void WatchThread(DWORD thread)
{
    // Booking is switched off while the totals are cleared and on again last, so the new thread
    // starts from zero.
    g_watched.store(0);
    for (int i = 0; i < kCallCount; ++i) {
        g_calls[i].store(0);
        g_ticks[i].store(0);
    }
    g_watched.store(thread);
}

DWORD LastPipeOpener() { return g_opener.load(); }

std::vector<CallFigure> BookedCalls()
{
    std::vector<CallFigure> figures;
    for (int i = 0; i < kCallCount; ++i) {
        const uint64_t calls = g_calls[i].load();
        // Ticks become microseconds: at 10,000,000 ticks a second, 250 ticks are 1e6 * 250 /
        // 10,000,000 = 25.
        if (calls != 0)
            figures.push_back({kNames[i], calls, 1e6 * static_cast<double>(g_ticks[i].load()) / g_frequency.QuadPart});
    }
    return figures;
}

// A running total; for one stretch of work, subtract the reading taken before it.
uint64_t SleepCalls() { return g_sleeps.load(); }
uint64_t ZeroByteWrites() { return g_zeroWrites.load(); }

} // namespace tslog::bench
