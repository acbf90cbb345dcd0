// The start-up wait through its seam: a scripted service and a clock that only sleeping advances,
// so each case shows exactly which sleeps and queries the wait makes.
#include "pipeline/CServiceWatcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace tslog {
namespace {

SERVICE_STATUS Status(DWORD state, DWORD checkPoint, DWORD waitHint)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;
    return status;
}

SERVICE_STATUS Pending(DWORD checkPoint, DWORD waitHint)
{
    return Status(SERVICE_START_PENDING, checkPoint, waitHint);
}

SERVICE_STATUS Running()
{
    return Status(SERVICE_RUNNING, 0, 0);
}

const SC_HANDLE kManager = reinterpret_cast<SC_HANDLE>(0x1000);
const SC_HANDLE kService = reinterpret_cast<SC_HANDLE>(0x2000);

// Answers queries from a script (its last status repeats) and records every call.
class ScriptedService : public CServiceControl {
public:
    explicit ScriptedService(std::vector<SERVICE_STATUS> script, uint32_t startTick = 0)
        : script_(std::move(script)), tick_(startTick)
    {
    }

    DWORD managerError = 0;  // non-zero: OpenManager fails with it
    DWORD serviceError = 0;  // non-zero: OpenServiceForQuery fails with it
    int failQuery = -1;      // this query (0 = the first) fails with queryError
    DWORD queryError = ERROR_INVALID_HANDLE;

    std::vector<uint32_t> sleeps;
    int queries = 0;
    int managerOpens = 0, managerCloses = 0, serviceOpens = 0, serviceCloses = 0;

    SC_HANDLE OpenManager() override
    {
        ++managerOpens;
        return managerError ? Fail(managerError) : kManager;
    }
    SC_HANDLE OpenServiceForQuery(SC_HANDLE manager, const wchar_t* name) override
    {
        EXPECT_EQ(manager, kManager);
        EXPECT_STREQ(name, wire::kLogServiceName);
        if (serviceError)
            return Fail(serviceError);
        ++serviceOpens;
        return kService;
    }
    bool QueryStatus(SC_HANDLE service, SERVICE_STATUS& status) override
    {
        EXPECT_EQ(service, kService);
        const int index = queries++;
        if (index == failQuery) {
            lastError_ = queryError;
            return false;
        }
        status = script_[index < static_cast<int>(script_.size()) ? index : script_.size() - 1];
        return true;
    }
    void Close(SC_HANDLE handle) override
    {
        (handle == kManager ? managerCloses : serviceCloses)++;
        lastError_ = 0xDEAD;  // an error read after the close would show this
    }
    uint32_t LastError() override { return lastError_; }
    uint32_t TickCount() override { return tick_; }
    void Sleep(uint32_t milliseconds) override
    {
        sleeps.push_back(milliseconds);
        tick_ += milliseconds;
    }

private:
    SC_HANDLE Fail(DWORD error)
    {
        lastError_ = error;
        return nullptr;
    }

    std::vector<SERVICE_STATUS> script_;
    uint32_t tick_;
    DWORD lastError_ = 0;
};

std::vector<uint32_t> Repeat(uint32_t milliseconds, size_t times)
{
    return std::vector<uint32_t>(times, milliseconds);
}

TEST(ServiceWatcher, RunningServiceTakesOneQueryAndNoSleep)
{
    ScriptedService service({Running()});
    {
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
    }
    EXPECT_EQ(service.queries, 1);
    EXPECT_TRUE(service.sleeps.empty());
    EXPECT_EQ(service.serviceCloses, 1);
    EXPECT_EQ(service.managerCloses, 1) << "the watcher's end closes the manager";
}

TEST(ServiceWatcher, SleepIsATenthOfTheHintWithinOneToTenSeconds)
{
    const struct {
        DWORD hint;
        uint32_t sleep;
    } rows[] = {
        {50000, 5000}, {200000, 10000}, {3000, 1000}, {0, 1000},
        {9999, 1000},  {10010, 1001},   {100000, 10000}, {0xFFFFFFFF, 10000},
    };
    for (const auto& row : rows) {
        ScriptedService service({Pending(1, row.hint), Running()});
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
        EXPECT_EQ(service.sleeps, std::vector<uint32_t>{row.sleep}) << "hint " << row.hint;
        EXPECT_EQ(service.queries, 2);
    }
}

// The clock advances by the sleeps alone, so each row's count follows from the rule: give up at
// the first query that comes more than the hint after the last check-point change.
TEST(ServiceWatcher, ConstantCheckPointIsAbandonedAfterTheHint)
{
    const struct {
        const char* what;
        SERVICE_STATUS status;
        uint32_t startTick;
        std::vector<uint32_t> sleeps;
    } rows[] = {
        // 1000, 2000, 3000 are not past a hint of 3000; 4000 is.
        {"hint 3000", Pending(7, 3000), 0, Repeat(1000, 4)},
        {"hint 20000", Pending(7, 20000), 0, Repeat(2000, 11)},
        {"stopped, not starting", Status(SERVICE_STOPPED, 0, 0), 0, Repeat(1000, 1)},
        {"tick count wraps meanwhile", Pending(7, 3000), 0xFFFFFFFFu - 2500, Repeat(1000, 4)},
    };
    for (const auto& row : rows) {
        ScriptedService service({row.status}, row.startTick);
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), 0u) << row.what;
        EXPECT_EQ(service.sleeps, row.sleeps) << row.what;
        EXPECT_EQ(service.queries, static_cast<int>(row.sleeps.size()) + 1) << row.what;
        EXPECT_EQ(service.serviceCloses, 1) << row.what;
    }
}

TEST(ServiceWatcher, CheckPointProgressRestartsTheTimer)
{
    // Advances at 1000 ms and at 4000 ms (by then 4000 ms after the first query, past the hint
    // had the timer not restarted); then constant, so given up at 4000 + 3000 + 1000.
    ScriptedService service({Pending(1, 3000), Pending(2, 3000), Pending(2, 3000), Pending(2, 3000),
                             Pending(3, 3000)});
    CServiceWatcher watcher(wire::kLogServiceName, service);
    EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
    EXPECT_EQ(service.sleeps, Repeat(1000, 8));
}

TEST(ServiceWatcher, ServiceThatKeepsAdvancingIsWaitedForUntilItRuns)
{
    std::vector<SERVICE_STATUS> script;
    for (DWORD checkPoint = 1; checkPoint <= 30; ++checkPoint)
        script.push_back(Pending(checkPoint, 2000));  // each query 1000 ms after the last
    script.push_back(Running());
    ScriptedService service(script);
    CServiceWatcher watcher(wire::kLogServiceName, service);
    EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
    EXPECT_EQ(service.sleeps, Repeat(1000, 30)) << "30 s, far beyond the 2 s hint, running at the limit";
}

// Whatever the hints say, the whole wait ends 30 s after the first query; the last pause is cut
// to end there, and a service running at that query is still seen.
TEST(ServiceWatcher, WholeWaitEndsAfterThirtySeconds)
{
    std::vector<SERVICE_STATUS> advancingHuge, advancingSlow;
    for (DWORD checkPoint = 1; checkPoint <= 100; ++checkPoint) {
        advancingHuge.push_back(Pending(checkPoint, 0xFFFFFFF0));
        advancingSlow.push_back(Pending(checkPoint, 70000));  // 7000 ms pauses: 28000, then 2000
    }
    const struct {
        const char* what;
        std::vector<SERVICE_STATUS> script;
        std::vector<uint32_t> sleeps;
    } rows[] = {
        {"huge hint, check-point never advances", {Pending(1, 0xFFFFFFF0)}, Repeat(10000, 3)},
        {"huge hint, check-point advancing", advancingHuge, Repeat(10000, 3)},
        {"hint 50000, check-point never advances", {Pending(7, 50000)}, Repeat(5000, 6)},
        {"last pause cut to the limit", advancingSlow, {7000, 7000, 7000, 7000, 2000}},
        {"running at the limit", {Pending(1, 0xFFFFFFF0), Pending(2, 0xFFFFFFF0), Pending(3, 0xFFFFFFF0), Running()},
         Repeat(10000, 3)},
    };
    for (const auto& row : rows) {
        ScriptedService service(row.script, 0xFFFFFFFFu - 12345);  // the tick count wraps meanwhile
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), 0u) << row.what;
        EXPECT_EQ(service.sleeps, row.sleeps) << row.what;
        EXPECT_EQ(service.queries, static_cast<int>(row.sleeps.size()) + 1) << row.what;
        EXPECT_EQ(service.serviceCloses, 1) << row.what;
    }
}

TEST(ServiceWatcher, FallingCheckPointCountsAsNoProgress)
{
    // 5, then lower, then back at 5: none of it beats the highest seen, so given up as if
    // constant. A fall that a naive comparison took as a change would restart the timer.
    ScriptedService service({Pending(5, 3000), Pending(3, 3000), Pending(4, 3000), Pending(5, 3000),
                             Pending(2, 3000)});
    CServiceWatcher watcher(wire::kLogServiceName, service);
    EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
    EXPECT_EQ(service.sleeps, Repeat(1000, 4));
}

TEST(ServiceWatcher, LatestHintGovernsTheSleepAndTheLimit)
{
    ScriptedService service({Pending(1, 3000), Pending(1, 20000)});
    CServiceWatcher watcher(wire::kLogServiceName, service);
    EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
    std::vector<uint32_t> expected{1000};
    const std::vector<uint32_t> rest = Repeat(2000, 10);  // 1000 + 10 x 2000 = 21000 > 20000
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(service.sleeps, expected);
}

TEST(ServiceWatcher, ManagerFailureReturnsItsErrorAtOnce)
{
    ScriptedService service({Running()});
    service.managerError = ERROR_ACCESS_DENIED;
    {
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(service.managerOpens, 2) << "a manager that did not open is tried again";
    EXPECT_EQ(service.managerCloses, 0);
    EXPECT_EQ(service.serviceOpens, 0);
    EXPECT_EQ(service.queries, 0);
    EXPECT_TRUE(service.sleeps.empty());
}

TEST(ServiceWatcher, NotInstalledReturnsAtOnceAndKeepsTheManagerForTheNextWait)
{
    ScriptedService service({Running()});
    service.serviceError = ERROR_SERVICE_DOES_NOT_EXIST;
    {
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
        EXPECT_EQ(service.managerCloses, 0);
    }
    EXPECT_EQ(service.managerOpens, 1);
    EXPECT_EQ(service.managerCloses, 1);
    EXPECT_EQ(service.queries, 0);
    EXPECT_TRUE(service.sleeps.empty());
}

TEST(ServiceWatcher, FailedQueryReturnsItsErrorAndClosesTheService)
{
    for (int failing : {0, 1, 3}) {
        ScriptedService service({Pending(1, 3000)});
        service.failQuery = failing;
        service.queryError = ERROR_SERVICE_MARKED_FOR_DELETE;
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE))
            << "query " << failing;
        EXPECT_EQ(service.sleeps.size(), static_cast<size_t>(failing)) << "query " << failing;
        EXPECT_EQ(service.serviceCloses, 1) << "query " << failing;
    }
}

} // namespace
} // namespace tslog
