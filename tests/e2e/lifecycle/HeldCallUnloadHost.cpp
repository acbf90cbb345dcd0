// A host that unloads the library while one of its threads is still inside a logging call, with
// an output that no worker holds (the host's process refused the library a thread, so the module
// is not pinned and the unload really happens). The call is held where it reads its argument: a
// string on a guard page, whose first read traps into this host's vectored handler, which waits.
// Nothing of the library may be destroyed while the call is held: a handle the library closes
// then is counted. Two rounds: the call released while the unload waits for it, and a call that
// never leaves, which the unload waits for only up to its bound before giving the output up.
// Exit code 0 when all holds; a push into a freed queue would corrupt the heap or fault.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "HostChecks.h"
#include "TessaraLog.h"

namespace {

using lifecycle::Check;

const wchar_t kLibrary[] = L"TessaraLogLibrary.dll";
constexpr DWORD kReleaseAfterMs = 400;  // well inside the unload's wait for calls
constexpr DWORD kUnloadBoundMs = 2000;  // that wait's bound
constexpr DWORD kSlackMs = 1500;

using LifecycleFn = uint32_t(TSLOG_CALL*)();
using LogFn = void(TSLOG_CDECL*)(const wchar_t*, const wchar_t*, ...);

template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The slot of `function`, imported by name from `dll`, in `module`'s import address table.
void** ImportSlot(HMODULE module, const char* dll, const char* function)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0 || entry->OriginalFirstThunk == 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

bool Redirect(HMODULE module, const char* dll, const char* function, void* replacement)
{
    void** slot = ImportSlot(module, dll, function);
    DWORD old = 0;
    if (slot == nullptr || !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return false;
    *slot = replacement;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

// As when the process has no room for another thread.
uintptr_t __cdecl RefuseCrtThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*)
{
    return 0;
}

HANDLE WINAPI RefuseThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// The library starts its worker through the C runtime's DLL where it imports one (mingw-w64:
// msvcrt; MSVC with the DLL runtime: the universal CRT), otherwise through kernel32.
bool RefuseThreads(HMODULE module)
{
    for (const char* crt : {"msvcrt.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "ucrtbase.dll"}) {
        if (Redirect(module, crt, "_beginthreadex", reinterpret_cast<void*>(&RefuseCrtThread)))
            return true;
    }
    return Redirect(module, "kernel32.dll", "CreateThread", reinterpret_cast<void*>(&RefuseThread));
}

volatile LONG g_held = 0;
volatile LONG g_closedWhileHeld = 0;

BOOL WINAPI CountingCloseHandle(HANDLE handle)
{
    if (g_held)
        InterlockedIncrement(&g_closedWhileHeld);
    return CloseHandle(handle);
}

// The page the held call's string argument lives on, and the events of one round.
BYTE* g_page = nullptr;
HANDLE g_inside = nullptr;   // the call has trapped and waits
HANDLE g_release = nullptr;  // the call may go on

LONG CALLBACK HoldOnGuardPage(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto* address = reinterpret_cast<const BYTE*>(record->ExceptionInformation[1]);
    if (address < g_page || address >= g_page + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    // The system has cleared the guard: the read succeeds when it is retried.
    InterlockedExchange(&g_held, 1);
    SetEvent(g_inside);
    WaitForSingleObject(g_release, INFINITE);
    InterlockedExchange(&g_held, 0);
    return EXCEPTION_CONTINUE_EXECUTION;
}

const wchar_t* ArmGuardedString()
{
    auto* text = reinterpret_cast<wchar_t*>(g_page);
    lstrcpyW(text, L"read while held");
    DWORD old = 0;
    VirtualProtect(g_page, 4096, PAGE_READWRITE | PAGE_GUARD, &old);
    return text;
}

struct Caller {
    LogFn log;
    const wchar_t* text;
    HANDLE returned;
};

DWORD WINAPI CallAndHold(void* context)
{
    auto* caller = static_cast<Caller*>(context);
    caller->log(L"host", L"held in its argument: %s", caller->text);
    SetEvent(caller->returned);
    return 0;
}

DWORD WINAPI ReleaseLater(void* started)
{
    SetEvent(static_cast<HANDLE>(started));
    Sleep(kReleaseAfterMs);
    SetEvent(g_release);
    return 0;
}

// Loads and initializes the library with no worker; a thread enters TSLog_Log and is held. Then
// unloads it, with the call released kReleaseAfterMs later, or never.
void Round(const char* name, bool release)
{
    std::printf("-- %s\n", name);
    HMODULE module = LoadLibraryW(kLibrary);
    Check(module != nullptr, "LoadLibrary");
    if (module == nullptr)
        return;
    Check(RefuseThreads(module), "the library's thread creation redirected");
    Check(Redirect(module, "kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&CountingCloseHandle)),
          "the library's CloseHandle counted");
    Check(Export<LifecycleFn>(module, "TSLog_Initialize")() == RESULT_OK, "initialized, without a worker");

    g_inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static Caller caller;  // a call that never leaves still refers to it
    caller = Caller{Export<LogFn>(module, "TSLog_Log"), ArmGuardedString(), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Both threads are running before the unload: a thread's start and end take the loader lock
    // that FreeLibrary holds.
    HANDLE callThread = CreateThread(nullptr, 0, &CallAndHold, &caller, 0, nullptr);
    Check(WaitForSingleObject(g_inside, 10000) == WAIT_OBJECT_0, "the call is held inside TSLog_Log");
    HANDLE releaser = nullptr;
    if (release) {
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        releaser = CreateThread(nullptr, 0, &ReleaseLater, started, 0, nullptr);
        Check(WaitForSingleObject(started, 10000) == WAIT_OBJECT_0, "the releaser runs");
        CloseHandle(started);
    }

    const ULONGLONG start = GetTickCount64();
    FreeLibrary(module);
    const ULONGLONG unloadMs = GetTickCount64() - start;
    std::printf("     FreeLibrary took %llu ms\n", unloadMs);
    Check(GetModuleHandleW(kLibrary) == nullptr, "unloaded");
    Check(g_closedWhileHeld == 0, "no handle of the library closed while the call was inside");
    if (release) {
        Check(WaitForSingleObject(caller.returned, 0) == WAIT_OBJECT_0, "the call returned before the unload ended");
        Check(unloadMs + 100 >= kReleaseAfterMs, "the unload waited for the call");
        WaitForSingleObject(callThread, 10000);
        WaitForSingleObject(releaser, 10000);
        CloseHandle(releaser);
    } else {
        Check(WaitForSingleObject(caller.returned, 0) == WAIT_TIMEOUT, "the call is still held");
        Check(unloadMs + 100 >= kUnloadBoundMs && unloadMs < kUnloadBoundMs + kSlackMs,
              "the unload waited for the call up to its bound");
        // The held thread stays parked in this host's handler; the process exit ends it.
    }
    CloseHandle(callThread);
}

} // namespace

int main()
{
    g_page = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    Check(g_page != nullptr, "a page for the held argument");
    Check(AddVectoredExceptionHandler(1, &HoldOnGuardPage) != nullptr, "the holding handler");
    if (g_page == nullptr)
        return 1;
    Round("the call leaves while the unload waits", true);
    Round("the call never leaves", false);
    std::printf("%d failed\n", lifecycle::g_failures);
    std::fflush(stdout);
    // Not a return from main: the runtime's exit would wait for nothing, but ExitProcess is plain.
    ExitProcess(lifecycle::g_failures == 0 ? 0 : 1);
}
