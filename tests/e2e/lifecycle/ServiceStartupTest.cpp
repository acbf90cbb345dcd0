// The start-up wait against Wine's real service control manager: a service registered under the
// log service's name that starts slowly, reporting progress, holds TSLog_Initialize until it runs;
// one that is stopping, however it advances its check-point, holds it for one pause, as a stopped
// one does.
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

// True once OpenServiceW fails with ERROR_SERVICE_DOES_NOT_EXIST, within 10 s; a registration only
// marked for deletion is still known to the manager (and to the library).
bool Forgotten(SC_HANDLE manager, std::string& problem)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const tslog::UniqueServiceHandle service{OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS)};
        const DWORD error = service ? 0 : GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return true;
        if (GetTickCount() - start > 10000) {
            problem = "the service control manager still knows the removed service after 10000 ms (" +
                      (error == 0 ? std::string("it opens") : "error " + std::to_string(error)) +
                      "): its registration is still marked for deletion";
            return false;
        }
        Sleep(50);
    }
}

// Stops and deletes the service. The manager forgets it only once every handle to it is closed,
// the caller's too: wait with Forgotten after closing it.
bool StopAndDelete(SC_HANDLE service, std::string& problem)
{
    SERVICE_STATUS status = {};
    if (StateOf(service) != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        WaitForState(service, SERVICE_STOPPED, 15000);
    }
    if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        problem = "DeleteService failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

class ServiceRegistration {
public:
    ServiceRegistration() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    // The prefix is reused by later programs, which must not find the service.
    ~ServiceRegistration()
    {
        std::string problem;
        if (service_ && !Remove(service_, problem))
            ADD_FAILURE() << problem;
    }

    bool Register(const std::wstring& program, std::string& problem)
    {
        if (!manager_)
            return Fail("OpenSCManagerW", problem);
        // Left behind by a run that was killed.
        tslog::UniqueServiceHandle stale{OpenServiceW(manager_.get(), kServiceName, SERVICE_ALL_ACCESS)};
        if (stale && !Remove(stale, problem))
            return false;
        const std::wstring commandLine = L"\"" + program + L"\"";
        service_.reset(CreateServiceW(manager_.get(), kServiceName, L"Tessara log service (start-up test)",
                                      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                      SERVICE_ERROR_IGNORE, commandLine.c_str(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr));
        return service_ || Fail("CreateServiceW", problem);
    }

    bool Start(std::string& problem) { return Start(kServiceArguments, problem); }

    // With the service program's arguments: pendingMs stepMs hintMs [stoppingMs].
    template <size_t N>
    bool Start(const wchar_t* const (&arguments)[N], std::string& problem)
    {
        const wchar_t* copy[N];
        for (size_t i = 0; i < N; ++i)
            copy[i] = arguments[i];
        return StartServiceW(service_.get(), static_cast<DWORD>(N), copy) || Fail("StartServiceW", problem);
    }

    SC_HANDLE Service() const { return service_.get(); }

private:
    bool Remove(tslog::UniqueServiceHandle& service, std::string& problem)
    {
        const bool deleted = StopAndDelete(service.get(), problem);
        service.reset();
        return deleted && Forgotten(manager_.get(), problem);
    }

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

// A stopping service makes no progress towards running, however its check-point advances: it is
// given the one pause of a stopped service. Before, the advancing check-point held the first
// TSLog_Initialize for the whole stop.
TEST(ServiceStartup, AStoppingServiceIsGivenTheOnePauseOfAStoppedOne)
{
    ServiceRegistration registration;
    std::string problem;
    ASSERT_TRUE(registration.Register(BesideThisProgram(L"lifecycle_service_host.exe"), problem)) << problem;
    // Runs at once; told to stop, it reports stopping for 6000 ms, a check-point every 300 ms,
    // with a hint of 1500 ms.
    const wchar_t* const arguments[] = {L"0", L"300", L"1500", L"6000"};
    ASSERT_TRUE(registration.Start(arguments, problem)) << problem;
    ASSERT_TRUE(WaitForState(registration.Service(), SERVICE_RUNNING, 10000));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(registration.Service(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_EQ(StateOf(registration.Service()), static_cast<DWORD>(SERVICE_STOP_PENDING));

    Stopwatch whileStopping;
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    const double stoppingMs = whileStopping.Ms();
    EXPECT_EQ(StateOf(registration.Service()), static_cast<DWORD>(SERVICE_STOP_PENDING)) << "the stop ended first";
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);

    ASSERT_TRUE(WaitForState(registration.Service(), SERVICE_STOPPED, 15000));
    Stopwatch whileStopped;
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    const double stoppedMs = whileStopped.Ms();
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);

    std::printf("initialize waited %.0f ms for a stopping service, %.0f ms for a stopped one\n", stoppingMs, stoppedMs);
    for (double ms : {stoppingMs, stoppedMs}) {
        EXPECT_GE(ms, 1000 - 100);  // the one pause
        EXPECT_LT(ms, 1000 + 1500);  // loose: Wine on a loaded machine
    }
}

} // namespace
