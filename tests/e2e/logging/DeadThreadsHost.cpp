// A host whose logging threads are ended by TerminateThread, wherever they are, 140 times: eight
// threads log without pause, and one at a time is ended and replaced once it is warm (its seat,
// cache and lane made, so that none is ended inside the heap). Then the eight still running are
// stopped and must end in time (none may spin on what an ended one left). The storm runs while
// the service does not read, so that the queue stays full and no thread needs the heap once warm
// (one ended inside the heap would hold its lock for good). The host then sets the event
// NAME-storm and waits for NAME-go (the test has let the queue drain), and a thread that was
// warmed before the storm logs 20 records "healthy N"; then it waits for NAME (the test has seen
// them) and exits without terminating the library. NAME is its command line.
// Exit code 0, or: 2 a survivor did not end, 3 a thread could not be started, 4 no events.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "TessaraLog.h"

namespace {

constexpr int kLoggers = 8;
constexpr int kKills = 140;
constexpr long kWarmCalls = 6000;  // past the most a lane holds: its cache and lane no longer grow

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
    if (argc != 2)
        return 4;
    const std::wstring name = argv[1];
    HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    HANDLE storm = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-storm").c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, (name + L"-go").c_str());
    if (seen == nullptr || storm == nullptr || go == nullptr)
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
    SetEvent(storm);
    WaitForSingleObject(go, 120000);
    SetEvent(g_healthyGo);
    WaitForSingleObject(healthy, 10000);
    std::printf("dead-threads host: %d loggers ended by TerminateThread, the survivors stopped, 20 healthy records logged\n",
                kKills);
    std::fflush(stdout);
    WaitForSingleObject(seen, 120000);
    ExitProcess(0);
}
