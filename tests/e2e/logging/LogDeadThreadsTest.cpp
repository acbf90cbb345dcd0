// Host threads ended inside their logging calls hold nobody up: after a storm of TerminateThread
// calls against logging threads (a host program of its own, DeadThreadsHost.cpp), the survivors
// stop at once, the queue drains and a healthy thread's records all arrive.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "CStandInService.h"
#include "platform/UniqueHandle.h"
#include "support/TestFiles.h"
#include "support/TestTiming.h"

namespace tslog::e2e {
namespace {

using tslog::test::Stopwatch;

size_t HealthyRecords(const standin::CStandInService& service)
{
    size_t count = 0;
    for (const standin::DecodedRecord& record : service.Records())
        count += record.text.rfind(L"healthy ", 0) == 0 ? 1 : 0;
    return count;
}

TEST(LogDeadThreads, RecordsOfAHealthyThreadArriveAfterLoggersAreEndedInsideTheirCalls)
{
    standin::CStandInService service;
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    standin::Faults stalled;
    stalled.neverRead = true;
    service.SetFaults(stalled);
    const std::wstring name = L"Local\\tslog-dead-threads-" + std::to_wstring(GetCurrentProcessId());
    const UniqueHandle seen(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    const UniqueHandle storm(CreateEventW(nullptr, TRUE, FALSE, (name + L"-storm").c_str()));
    const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, (name + L"-go").c_str()));
    ASSERT_TRUE(seen && storm && go);

    std::wstring commandLine = L"\"" + test::BesideThisProgram(L"logging_dead_threads_host.exe") + L"\" " + name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError})
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::fflush(stdout);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    const UniqueHandle host(process.hProcess), hostThread(process.hThread);

    const HANDLE stormOrExit[2] = {storm.get(), host.get()};
    const bool stormed = WaitForMultipleObjects(2, stormOrExit, FALSE, 120000) == WAIT_OBJECT_0;
    EXPECT_TRUE(stormed) << "the host did not get through the storm";
    // The queue drains: whatever the ended threads left must not stop the worker.
    service.ClearFaults();
    Stopwatch drain;
    for (size_t last = service.RecordCount(); drain.Ms() < 60000;) {
        Sleep(1000);
        const size_t now = service.RecordCount();
        if (now == last)
            break;
        last = now;
    }
    SetEvent(go.get());
    Stopwatch wait;
    while (stormed && HealthyRecords(service) < 20 && wait.Ms() < 30000)
        Sleep(50);
    const size_t healthy = HealthyRecords(service);
    std::printf("queue drained in %.0f ms; healthy records: %zu after %.0f ms, %zu records in all\n", drain.Ms(),
                healthy, wait.Ms(), service.RecordCount());
    SetEvent(seen.get());
    if (WaitForSingleObject(host.get(), 20000) != WAIT_OBJECT_0)
        TerminateProcess(host.get(), 0xDEAD);
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(host.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the host failed its own checks (2: a survivor did not end)";
    EXPECT_EQ(healthy, 20u) << "the healthy thread's records were held up or lost";
    service.Stop();
}

} // namespace
} // namespace tslog::e2e
