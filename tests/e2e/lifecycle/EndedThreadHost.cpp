// A host whose threads end inside TSLog_Log, as a hostile or buggy host ends them; the test runs a
// stand-in service. The first argument says how:
//   exit-thread       a call faults on a bad %s pointer and this host's vectored handler ends the
//                     thread with ExitThread;
//   terminate-thread  a call is held where it reads its %s argument (a guard page, whose first
//                     read traps into this host's handler, which waits) and another thread ends
//                     it with TerminateThread;
//   storm             8 threads log without pause while another ends one of them with
//                     TerminateThread, 140 times, starting a new one each time, while the test's
//                     service reads nothing; then the host tells the test that the storm is over
//                     (the test lets the service read) and waits until the test says that records
//                     have stopped coming.
// Then, in every case: another thread logs 20 records (source "after") and reads a setting,
// promptly; the process burns no processor time over an idle second; the last TSLog_Terminate
// returns within its bound while another thread's calls wait for it and return.
// Before the idle second the host waits up to 5 s for the test to signal that the 20 records
// arrived. What a dead call left in the queue is checked only with a second argument, "queue":
// the storm's surviving threads leave their calls once told to stop (otherwise a thread still
// inside only excuses the idle check), and the records are waited for up to 15 s (the test checks
// that they arrived). Exit code 0 when all holds.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "HostChecks.h"
#include "TessaraLog.h"

namespace {

using lifecycle::Check;

constexpr int kAfterRecords = 20;
constexpr DWORD kPromptMs = 2000;            // a call that waits for nothing, under load
constexpr DWORD kLastTerminateBoundMs = 15500;
constexpr DWORD kSlackMs = 2500;
constexpr int kStormThreads = 8;
constexpr int kStormKills = 140;
constexpr LONG kWarmRecords = 6000;  // logged by a storm thread before it may be ended: past all a lane holds
const wchar_t kRecordsSeenEvent[] = L"Local\\TessaraLogEndedThreadTest.RecordsSeen";
const wchar_t kQuietEvent[] = L"Local\\TessaraLogEndedThreadTest.Quiet";  // no record for a while
const wchar_t kStormOverEvent[] = L"Local\\TessaraLogEndedThreadTest.StormOver";

double MsSince(ULONGLONG start)
{
    return static_cast<double>(GetTickCount64() - start);
}

HANDLE StartThread(LPTHREAD_START_ROUTINE body, void* context)
{
    return CreateThread(nullptr, 0, body, context, 0, nullptr);
}

// Waits up to `limitMs` for `thread` and closes it; true when it ended.
bool JoinThread(HANDLE thread, DWORD limitMs)
{
    if (thread == nullptr)
        return false;
    const bool ended = WaitForSingleObject(thread, limitMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// ---- exit-thread: a bad %s pointer, ended by the vectored handler

BYTE* g_noAccess = nullptr;  // a page no read may touch
volatile LONG g_faulted = 0;
constexpr DWORD kExitedInsideCode = 0xBAD;

LONG CALLBACK ExitOnBadPointer(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto* address = reinterpret_cast<const BYTE*>(record->ExceptionInformation[1]);
    if (address < g_noAccess || address >= g_noAccess + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    InterlockedExchange(&g_faulted, 1);
    ExitThread(kExitedInsideCode);
}

DWORD WINAPI LogBadPointer(void*)
{
    TSLog_Log(L"fault", L"a bad pointer: %s", reinterpret_cast<const wchar_t*>(g_noAccess));
    return 0;  // not reached: the read faults
}

void EndByExitThread()
{
    g_noAccess = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    Check(g_noAccess != nullptr, "a page no read may touch");
    PVOID handler = AddVectoredExceptionHandler(1, &ExitOnBadPointer);
    Check(handler != nullptr, "the handler that ends the faulting thread");
    HANDLE thread = StartThread(&LogBadPointer, nullptr);
    Check(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0, "the faulting thread ended");
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    Check(g_faulted == 1 && code == kExitedInsideCode, "it faulted inside TSLog_Log and was ended there");
    RemoveVectoredExceptionHandler(handler);
}

// ---- terminate-thread: held on a guard page inside the call, then ended

BYTE* g_guarded = nullptr;
HANDLE g_held = nullptr;  // the call has trapped and waits in the handler

LONG CALLBACK HoldOnGuardPage(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto* address = reinterpret_cast<const BYTE*>(record->ExceptionInformation[1]);
    if (address < g_guarded || address >= g_guarded + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    SetEvent(g_held);
    Sleep(INFINITE);  // until TerminateThread
    return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WINAPI LogHeldArgument(void*)
{
    TSLog_Log(L"held", L"held in its argument: %s", reinterpret_cast<const wchar_t*>(g_guarded));
    return 0;
}

void EndByTerminateThread()
{
    g_guarded = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    Check(g_guarded != nullptr, "a page for the held argument");
    lstrcpyW(reinterpret_cast<wchar_t*>(g_guarded), L"never read");
    DWORD old = 0;
    VirtualProtect(g_guarded, 4096, PAGE_READWRITE | PAGE_GUARD, &old);
    g_held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Check(AddVectoredExceptionHandler(1, &HoldOnGuardPage) != nullptr, "the holding handler");
    HANDLE thread = StartThread(&LogHeldArgument, nullptr);
    Check(WaitForSingleObject(g_held, 10000) == WAIT_OBJECT_0, "the call is held inside TSLog_Log");
    Check(TerminateThread(thread, 0xDEAD) != FALSE, "TerminateThread");
    Check(JoinThread(thread, 10000), "the held thread ended");
}

// ---- storm: TerminateThread against threads that log without pause

bool g_queueChecks = false;
int g_stillInside = 0;  // storm threads that did not leave their call when told to stop
volatile LONG g_stormStop = 0;

struct StormSlot {
    HANDLE thread = nullptr;
    volatile LONG records = 0;
    int number = 0;
};
StormSlot g_storm[kStormThreads];

DWORD WINAPI StormLogger(void* context)
{
    auto* slot = static_cast<StormSlot*>(context);
    for (int i = 0; !g_stormStop; ++i) {
        TSLog_Log(L"storm", L"thread %d record %d", slot->number, i);
        InterlockedIncrement(&slot->records);
    }
    return 0;
}

void StartStormLogger(StormSlot& slot, int number)
{
    slot.records = 0;
    slot.number = number;
    slot.thread = StartThread(&StormLogger, &slot);
}

void Storm()
{
    int started = 0;
    for (StormSlot& slot : g_storm)
        StartStormLogger(slot, started++);
    // TerminateThread inside the heap leaves the heap's lock taken for good, whatever the library
    // does, and every thread that allocates (this one's CreateThread among them) waits for good.
    // A logging call goes to the heap only while its thread's cache and lane grow to what the
    // thread has queued at once. The service reads nothing meanwhile: the queue stays full, each
    // push drops its own lane's oldest and reuses that block, so once a thread has logged past
    // all its lane holds (an adopted lane's values of ended threads included) neither grows. A
    // thread is ended only then. One not that far within a second (a loaded machine) is passed
    // over, and the storm goes on with the next.
    int kills = 0, cold = 0;
    const ULONGLONG stormStart = GetTickCount64();
    for (int k = 0; k < kStormKills && GetTickCount64() - stormStart < 30000; ++k) {
        StormSlot& slot = g_storm[(k * 5) % kStormThreads];
        const ULONGLONG start = GetTickCount64();
        while (slot.records < kWarmRecords && GetTickCount64() - start < 1000)
            Sleep(0);
        if (slot.records < kWarmRecords) {
            ++cold;
            continue;
        }
        Sleep(k % 3);
        if (!TerminateThread(slot.thread, 0xDEAD))
            break;
        WaitForSingleObject(slot.thread, 5000);
        CloseHandle(slot.thread);
        ++kills;
        StartStormLogger(slot, started++);
    }
    std::printf("     %d threads ended by TerminateThread in %.0f ms; %d times the next was not logging\n", kills,
                MsSince(stormStart), cold);
    if (g_queueChecks)
        Check(kills == kStormKills, "every storm thread logged until it was ended");
    else
        Check(kills > 0, "storm threads were ended while logging");
    InterlockedExchange(&g_stormStop, 1);
    int returned = 0;
    const ULONGLONG stop = GetTickCount64();
    for (StormSlot& slot : g_storm) {
        const ULONGLONG spent = GetTickCount64() - stop;
        if (JoinThread(slot.thread, spent < 5000 ? static_cast<DWORD>(5000 - spent) : 0))
            ++returned;
        slot.thread = nullptr;
    }
    std::printf("     %d of %d surviving threads left their last call\n", returned, kStormThreads);
    g_stillInside = kStormThreads - returned;
    if (g_queueChecks)
        Check(returned == kStormThreads, "every surviving thread left its call once told to stop");
    // A full queue drops the oldest of the thread that pushes: the records logged next must not
    // meet the storm's backlog, which the service now reads.
    HANDLE over = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStormOverEvent);
    Check(over != nullptr && SetEvent(over) != FALSE, "the test was told that the storm is over");
    if (over != nullptr)
        CloseHandle(over);
    HANDLE quiet = OpenEventW(SYNCHRONIZE, FALSE, kQuietEvent);
    const ULONGLONG drainStart = GetTickCount64();
    const bool drained = quiet != nullptr && WaitForSingleObject(quiet, 30000) == WAIT_OBJECT_0;
    std::printf("     the storm's records %s in %.0f ms\n", drained ? "stopped coming" : "kept coming",
                MsSince(drainStart));
    if (quiet != nullptr)
        CloseHandle(quiet);
}

// ---- after the threads have ended

struct AfterCalls {
    uint32_t configResult = 0xFFFFFFFFu;
    double ms = 0;
};

DWORD WINAPI LogAndReadASetting(void* context)
{
    auto* calls = static_cast<AfterCalls*>(context);
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < kAfterRecords; ++i)
        TSLog_Log(L"after", L"record %d after the ended thread", i);
    int32_t value = 0;
    calls->configResult = TSLog_GetNumConfig(TSLOG_SETTING_LOG_LEVEL, &value);
    calls->ms = MsSince(start);
    return 0;
}

// Another thread's logging and configuration calls: true when they returned within `limitMs`.
bool CallsReturn(AfterCalls& calls, DWORD limitMs)
{
    return JoinThread(StartThread(&LogAndReadASetting, &calls), limitMs);
}

double ProcessCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

DWORD WINAPI Terminate(void* context)
{
    *static_cast<uint32_t*>(context) = TSLog_Terminate();
    return 0;
}

void CheckTheRest()
{
    static AfterCalls calls;  // a call that never returns may still write it
    Check(CallsReturn(calls, 10000), "another thread's TSLog_Log and TSLog_GetNumConfig returned");
    std::printf("     20 records and a configuration read on another thread: %.0f ms\n", calls.ms);
    Check(calls.ms < kPromptMs, "... promptly");
    Check(calls.configResult == RESULT_OK, "... and the setting was read");

    // Once they have arrived the worker has nothing left to deliver, and the idle second is the
    // process's own.
    HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, kRecordsSeenEvent);
    const bool arrived = seen != nullptr && WaitForSingleObject(seen, g_queueChecks ? 15000 : 5000) == WAIT_OBJECT_0;
    std::printf("     the 20 records %s at the service\n", arrived ? "arrived" : "did not arrive");
    if (seen != nullptr)
        CloseHandle(seen);

    const double cpuBefore = ProcessCpuMs();
    Sleep(1000);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    std::printf("     processor time over an idle second: %.0f ms\n", cpuMs);
    if (g_queueChecks || g_stillInside == 0)
        Check(cpuMs < 300, "the process burns no processor time while idle");

    uint32_t result = 0xFFFFFFFFu;
    const ULONGLONG start = GetTickCount64();
    HANDLE terminator = StartThread(&Terminate, &result);
    Sleep(200);
    static AfterCalls during;
    HANDLE caller = StartThread(&LogAndReadASetting, &during);
    const bool ended = JoinThread(terminator, kLastTerminateBoundMs + kSlackMs);
    const double terminateMs = MsSince(start);
    const bool duringReturned = JoinThread(caller, kPromptMs);
    std::printf("     the last TSLog_Terminate: %.0f ms; calls made meanwhile: %.0f ms\n", terminateMs, during.ms);
    Check(ended && result == RESULT_OK, "the last TSLog_Terminate returned within its bound");
    Check(duringReturned, "calls made while it ran waited for it and returned");
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    g_queueChecks = argc > 2 && std::strcmp(argv[2], "queue") == 0;
    std::printf("-- %s\n", mode);
    Check(TSLog_Initialize() == RESULT_OK, "TSLog_Initialize");
    if (std::strcmp(mode, "exit-thread") == 0)
        EndByExitThread();
    else if (std::strcmp(mode, "terminate-thread") == 0)
        EndByTerminateThread();
    else if (std::strcmp(mode, "storm") == 0)
        Storm();
    else
        Check(false, "a known mode");
    CheckTheRest();
    std::printf("%d failed\n", lifecycle::g_failures);
    std::fflush(stdout);
    // Threads ended inside calls, or still spinning in one, are the process's to end.
    ExitProcess(lifecycle::g_failures == 0 ? 0 : 1);
}
