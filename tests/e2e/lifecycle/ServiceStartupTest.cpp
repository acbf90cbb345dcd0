// The start-up wait against Wine's real service control manager: a service registered under the
// log service's name that starts slowly, reporting progress, holds TSLog_Initialize until it runs.
#include "TessaraLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LifecycleTestSupport.h"

namespace {

using lifecycle::BesideThisProgram;
using lifecycle::Stopwatch;

const wchar_t kServiceName[] = L"QUARVO_Tessara_Log_Service";

// Reported by the service program: 3000 ms pending, a check-point every 500 ms, a hint of 1500 ms.
// The hint alone would be given up at the second query, 2000 ms in; only the progress keeps the
// wait going until the service runs.
constexpr DWORD kPendingMs = 3000;
const wchar_t* const kServiceArguments[] = {L"3000", L"500", L"1500"};

DWORD StateOf(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

bool WaitForState(SC_HANDLE service, DWORD state, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    while (StateOf(service) != state) {
        if (GetTickCount() - start > limitMs)
            return false;
        Sleep(50);
    }
    return true;
}

// Stops and deletes the service; the prefix is reused by later programs, which must not find it.
void Unregister(SC_HANDLE service)
{
    SERVICE_STATUS status = {};
    if (StateOf(service) != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        WaitForState(service, SERVICE_STOPPED, 10000);
    }
    DeleteService(service);
}

class ServiceRegistration {
public:
    ServiceRegistration() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    ~ServiceRegistration()
    {
        if (service_)
            Unregister(service_.get());
    }

    bool Register(const std::wstring& program, std::string& problem)
    {
        if (!manager_)
            return Fail("OpenSCManagerW", problem);
        // Left behind by a run that was killed.
        if (const tslog::UniqueServiceHandle stale{OpenServiceW(manager_.get(), kServiceName, SERVICE_ALL_ACCESS)})
            Unregister(stale.get());
        const std::wstring commandLine = L"\"" + program + L"\"";
        service_.reset(CreateServiceW(manager_.get(), kServiceName, L"Tessara log service (start-up test)",
                                      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                      SERVICE_ERROR_IGNORE, commandLine.c_str(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr));
        return service_ || Fail("CreateServiceW", problem);
    }

    bool Start(std::string& problem)
    {
        const wchar_t* arguments[3] = {kServiceArguments[0], kServiceArguments[1], kServiceArguments[2]};
        return StartServiceW(service_.get(), 3, arguments) || Fail("StartServiceW", problem);
    }

    SC_HANDLE Service() const { return service_.get(); }

private:
    static bool Fail(const char* call, std::string& problem)
    {
        problem = std::string(call) + " failed with " + std::to_string(GetLastError());
        return false;
    }

    tslog::UniqueServiceHandle manager_;
    tslog::UniqueServiceHandle service_;
};

TEST(ServiceStartup, InitializeReturnsOnceTheStartingServiceRuns)
{
    ServiceRegistration registration;
    std::string problem;
    ASSERT_TRUE(registration.Register(BesideThisProgram(L"lifecycle_service_host.exe"), problem)) << problem;
    Stopwatch sinceStart;
    ASSERT_TRUE(registration.Start(problem)) << problem;
    const DWORD stateAtStart = StateOf(registration.Service());
    ASSERT_EQ(stateAtStart, static_cast<DWORD>(SERVICE_START_PENDING));

    Stopwatch initialize;
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    const double initializeMs = initialize.Ms();
    const DWORD stateAfter = StateOf(registration.Service());
    const double pendingMs = sinceStart.Ms();
    std::printf("initialize waited %.0f ms for a service pending %lu ms\n", initializeMs,
                static_cast<unsigned long>(kPendingMs));
    EXPECT_EQ(stateAfter, static_cast<DWORD>(SERVICE_RUNNING)) << "returned before the service ran";
    EXPECT_GE(pendingMs, kPendingMs - 200);
    // It notices at the next query: at most one 1000 ms sleep after the change; loose above.
    EXPECT_LT(initializeMs, kPendingMs + 1000 + 1500);
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);

    // Running now: a second start-up makes one query and no sleep.
    Stopwatch again;
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    EXPECT_LT(again.Ms(), 900);
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
}

} // namespace
