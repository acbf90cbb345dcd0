// A host whose logging threads are ended by TerminateThread, wherever they are, 140 times: eight
// threads log without pause, and one at a time is ended and replaced once it is warm (its seat,
// cache and lane made, so that none is ended inside the heap). Then the eight still running are
// stopped and must end in time (none may spin on what an ended one left), and a thread that was
// warmed before the storm logs 20 records "healthy N". The host then waits for the event named
// on its command line (the test has seen the records) and exits without terminating the library.
// Exit code 0, or: 2 a survivor did not end, 3 a thread could not be started, 4 no event.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "TessaraLog.h"

namespace {

constexpr int kLoggers = 8;
constexpr int kKills = 140;
constexpr long kWarmCalls = 2000;

std::atomic<bool> g_stop{false};
std::atomic<long> g_calls[kLoggers];
HANDLE g_healthyGo = nullptr;

DWORD WINAPI Logger(void* arg)
{
    const int index = static_cast<int>(reinterpret_cast<INT_PTR>(arg));
    for (unsigned n = 0; !g_stop.load(std::memory_order_relaxed); ++n) {
        TSLog_Log(L"victim", L"logger %d call %u", index, n);
        g_calls[index].fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

DWORD WINAPI Healthy(void*)
{
    TSLog_Log(L"warm", L"warming up");
    WaitForSingleObject(g_healthyGo, INFINITE);
    for (int n = 0; n < 20; ++n)
        TSLog_Log(L"health", L"healthy %d", n);
    return 0;
}

HANDLE StartLogger(int index)
{
    g_calls[index] = 0;
    return CreateThread(nullptr, 0, Logger, reinterpret_cast<void*>(static_cast<INT_PTR>(index)), 0, nullptr);
}

bool WaitUntilWarm(int index)
{
    for (DWORD start = GetTickCount(); g_calls[index].load() < kWarmCalls;) {
        if (GetTickCount() - start > 20000)
            return false;
        Sleep(1);
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    HANDLE seen = argc == 2 ? OpenEventW(SYNCHRONIZE, FALSE, argv[1]) : nullptr;
    if (seen == nullptr)
        return 4;
    TSLog_Initialize();
    g_healthyGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE healthy = CreateThread(nullptr, 0, Healthy, nullptr, 0, nullptr);
    HANDLE loggers[kLoggers] = {};
    for (int i = 0; i < kLoggers; ++i) {
        loggers[i] = StartLogger(i);
        if (loggers[i] == nullptr || healthy == nullptr)
            return 3;
    }
    for (int kill = 0; kill < kKills; ++kill) {
        const int i = kill % kLoggers;
        if (!WaitUntilWarm(i))
            return 2;
        TerminateThread(loggers[i], 1);
        WaitForSingleObject(loggers[i], INFINITE);
        CloseHandle(loggers[i]);
        loggers[i] = StartLogger(i);
        if (loggers[i] == nullptr)
            return 3;
    }
    for (int i = 0; i < kLoggers; ++i) {
        if (!WaitUntilWarm(i))
            return 2;
    }
    g_stop = true;
    for (HANDLE logger : loggers) {
        if (WaitForSingleObject(logger, 10000) != WAIT_OBJECT_0) {
            std::printf("dead-threads host: a surviving logger did not end\n");
            return 2;
        }
        CloseHandle(logger);
    }
    SetEvent(g_healthyGo);
    WaitForSingleObject(healthy, 10000);
    std::printf("dead-threads host: %d loggers ended by TerminateThread, the survivors stopped, 20 healthy records logged\n",
                kKills);
    std::fflush(stdout);
    WaitForSingleObject(seen, 120000);
    ExitProcess(0);
}
