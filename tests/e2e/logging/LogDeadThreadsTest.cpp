// Host threads ended inside their logging calls hold nobody up: after a storm of TerminateThread
// calls against logging threads (a host program of its own, DeadThreadsHost.cpp), the survivors
// stop at once and a healthy thread's records all arrive.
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
    const std::wstring eventName = L"Local\\tslog-dead-threads-" + std::to_wstring(GetCurrentProcessId());
    const UniqueHandle seen(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(seen);

    std::wstring commandLine = L"\"" + test::BesideThisProgram(L"logging_dead_threads_host.exe") + L"\" " + eventName;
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

    // At most the capacity's 4000 records wait ahead of them; Wine under load delivers a few
    // hundred a second at worst.
    Stopwatch wait;
    DWORD exitCode = STILL_ACTIVE;
    while (HealthyRecords(service) < 20 && wait.Ms() < 90000) {
        if (WaitForSingleObject(host.get(), 100) == WAIT_OBJECT_0) {
            GetExitCodeProcess(host.get(), &exitCode);
            break;
        }
    }
    const size_t healthy = HealthyRecords(service);
    std::printf("healthy records: %zu after %.0f ms, %zu records in all\n", healthy, wait.Ms(), service.RecordCount());
    SetEvent(seen.get());
    if (WaitForSingleObject(host.get(), 20000) != WAIT_OBJECT_0)
        TerminateProcess(host.get(), 0xDEAD);
    GetExitCodeProcess(host.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the host failed its own checks (2: a survivor did not end)";
    EXPECT_EQ(healthy, 20u) << "the healthy thread's records were held up or lost";
    service.Stop();
}

} // namespace
} // namespace tslog::e2e
