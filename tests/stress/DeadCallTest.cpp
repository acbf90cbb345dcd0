// A thread that dies inside a logging call takes nobody's records with it, end to end: the main
// thread's 10 records arrive; a new thread calls TSLog_Log(L"kill", L"victim %s", p) with p on a
// page no read may touch, and is ended inside the call, from this host's vectored exception
// handler by ExitThread, or by TerminateThread from the main thread while it waits in the
// handler; then the main thread's 20 records, 20 ms apart, arrive within 4 s, and the last
// terminate keeps its bound.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "TessaraLog.h"

namespace stress {
namespace {

constexpr DWORD kArrivalMs = 4000;

BYTE* g_noAccess = nullptr;
DWORD g_victim = 0;
bool g_exitInHandler = false;
HANDLE g_inHandler = nullptr;

LONG CALLBACK EndTheVictim(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 ||
        GetCurrentThreadId() != g_victim)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto* address = reinterpret_cast<const BYTE*>(record->ExceptionInformation[1]);
    if (address < g_noAccess || address >= g_noAccess + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    SetEvent(g_inHandler);
    if (g_exitInHandler)
        ExitThread(0xBAD);
    Sleep(INFINITE);  // until TerminateThread
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI Victim(void*)
{
    TSLog_Log(L"kill", L"victim %s", reinterpret_cast<const wchar_t*>(g_noAccess));
    return 0;  // not reached: the read faults and the handler ends the thread
}

class DeadCall : public ::testing::TestWithParam<bool> {};

TEST_P(DeadCall, AHealthyThreadsRecordsArriveAfterAThreadDiedInsideACall)
{
    g_exitInHandler = GetParam();
    ServiceProcess service;
    ASSERT_TRUE(service.Start(L"--instances 1"));
    CallWatch watch;
    ASSERT_EQ(Initialize(watch, 1), TSLOG_RESULT_OK);
    for (int i = 0; i < 10; ++i)
        Log(watch, 0, i, i % 3 == 0);
    ASSERT_EQ(service.WaitForRecords(10, 3000, 10000), 10u) << "the records before the victim's call";

    g_noAccess = static_cast<BYTE*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(g_noAccess, nullptr);
    g_inHandler = NewEvent();
    PVOID handler = AddVectoredExceptionHandler(1, &EndTheVictim);
    ASSERT_NE(handler, nullptr);
    HANDLE victim = CreateThread(nullptr, 0, &Victim, nullptr, CREATE_SUSPENDED, &g_victim);
    ASSERT_NE(victim, nullptr);
    ResumeThread(victim);
    ASSERT_EQ(WaitForSingleObject(g_inHandler, 10000), WAIT_OBJECT_0) << "the victim's call did not fault";
    if (!g_exitInHandler)
        ASSERT_TRUE(TerminateThread(victim, 0xDEAD));
    ASSERT_EQ(WaitForSingleObject(victim, 10000), WAIT_OBJECT_0) << "the victim did not end";
    CloseHandle(victim);
    RemoveVectoredExceptionHandler(handler);

    for (int i = 10; i < 30; ++i) {
        Log(watch, 0, i, i % 3 == 0);
        Sleep(20);
    }
    const uint32_t arrived = service.WaitForRecords(30, kArrivalMs, kArrivalMs);
    const ULONGLONG terminateStart = GetTickCount64();
    EXPECT_EQ(Terminate(watch, 1), TSLOG_RESULT_OK);
    const ULONGLONG terminateMs = GetTickCount64() - terminateStart;
    const std::vector<Arrived> records = service.Records();
    int victims = 0;
    for (const Arrived& r : records)
        victims += r.source == L"kill" ? 1 : 0;
    printf("measured: %u of 30 within %u ms of the last call, %zu after the last terminate (%u ms); %s\n", arrived,
           static_cast<unsigned>(kArrivalMs), records.size(), static_cast<unsigned>(terminateMs), watch.Summary().c_str());

    EXPECT_EQ(arrived, 30u) << "expected the 10 records before and the 20 after the victim's death within "
                            << kArrivalMs << " ms of the last; " << records.size() << " arrived in the end";
    std::vector<Arrived> healthy;
    for (const Arrived& r : records)
        if (r.source != L"kill")
            healthy.push_back(r);
    EXPECT_EQ(victims, 0) << "the victim's record, whose argument could not be read";
    const std::vector<int> logged{30};
    EXPECT_EQ(CheckAllArrived(healthy, logged), "");
    EXPECT_EQ(CheckAllKnown(healthy, logged), "");
    EXPECT_EQ(CheckNoneTwice(healthy), "");
    EXPECT_EQ(CheckEachProducersOrder(healthy), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
    CloseHandle(g_inHandler);
    VirtualFree(g_noAccess, 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(Stress, DeadCall, ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? "ExitThreadInHandler" : "TerminateThreadWhileInHandler");
    });

} // namespace
} // namespace stress
