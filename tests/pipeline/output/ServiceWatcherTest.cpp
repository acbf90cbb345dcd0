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

SERVICE_STATUS Stopping(DWORD checkPoint, DWORD waitHint)
{
    return Status(SERVICE_STOP_PENDING, checkPoint, waitHint);
}

// Answers queries from a script (its last status repeats) and records every call.
class ScriptedService : public CServiceControl {
public:
    explicit ScriptedService(std::vector<SERVICE_STATUS> script, uint32_t startTick = 0)
        : script_(std::move(script)), tick_(startTick)
    {
    }

    int failQuery = -1;  // this query (0 = the first) and every later one fail with queryError
    DWORD queryError = ERROR_SERVICE_DOES_NOT_EXIST;
    int stallFrom = -1;       // from this query on the manager gives no answer: each takes its limit
    uint32_t answerMs = 0;    // how long each answer takes

    std::vector<uint32_t> sleeps;
    std::vector<uint32_t> limits;  // each query's limit
    int queries = 0;

    uint32_t QueryStatus(const wchar_t* name, uint32_t limitMs, SERVICE_STATUS& status) override
    {
        EXPECT_STREQ(name, wire::kLogServiceName);
        limits.push_back(limitMs);
        const int index = queries++;
        if (stallFrom >= 0 && index >= stallFrom) {
            tick_ += limitMs;
            return ERROR_TIMEOUT;
        }
        tick_ += answerMs < limitMs ? answerMs : limitMs;
        if (failQuery >= 0 && index >= failQuery)
            return queryError;
        status = script_[index < static_cast<int>(script_.size()) ? index : script_.size() - 1];
        return 0;
    }
    uint32_t TickCount() override { return tick_; }
    void Sleep(uint32_t milliseconds) override
    {
        sleeps.push_back(milliseconds);
        tick_ += milliseconds;
    }

private:
    std::vector<SERVICE_STATUS> script_;
    uint32_t tick_;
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
    EXPECT_EQ(service.limits, std::vector<uint32_t>{CServiceWatcher::kQueryLimitMs});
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
    for (DWORD checkPoint = 1; checkPoint <= 29; ++checkPoint)
        script.push_back(Pending(checkPoint, 2000));  // each query 1000 ms after the last
    script.push_back(Running());
    ScriptedService service(script);
    CServiceWatcher watcher(wire::kLogServiceName, service);
    EXPECT_EQ(watcher.WaitUntilRunning(), 0u);
    EXPECT_EQ(service.sleeps, Repeat(1000, 29))
        << "29 s, far beyond the 2 s hint, running at the last query the limit leaves room for";
}

// Whatever the hints say, the whole wait ends 30 s after it began; the last pause is cut to leave
// the query after it its 1000 ms, and a service running at that query is still seen.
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
        {"huge hint, check-point never advances", {Pending(1, 0xFFFFFFF0)}, {10000, 10000, 9000}},
        {"huge hint, check-point advancing", advancingHuge, {10000, 10000, 9000}},
        {"hint 50000, check-point never advances", {Pending(7, 50000)}, {5000, 5000, 5000, 5000, 5000, 4000}},
        {"last pause cut to the limit", advancingSlow, {7000, 7000, 7000, 7000, 1000}},
        {"running at the limit", {Pending(1, 0xFFFFFFF0), Pending(2, 0xFFFFFFF0), Pending(3, 0xFFFFFFF0), Running()},
         {10000, 10000, 9000}},
    };
    for (const auto& row : rows) {
        ScriptedService service(row.script, 0xFFFFFFFFu - 12345);  // the tick count wraps meanwhile
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), 0u) << row.what;
        EXPECT_EQ(service.sleeps, row.sleeps) << row.what;
        EXPECT_EQ(service.queries, static_cast<int>(row.sleeps.size()) + 1) << row.what;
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

TEST(ServiceWatcher, FailedFirstQueryReturnsItsErrorAtOnce)
{
    // Not installed, the manager out of reach, or no answer within the limit: no sleep, and a
    // second wait asks again.
    for (DWORD error : {DWORD(ERROR_SERVICE_DOES_NOT_EXIST), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_TIMEOUT)}) {
        ScriptedService service({Running()});
        service.failQuery = 0;
        service.queryError = error;
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(error));
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(error));
        EXPECT_EQ(service.queries, 2) << "error " << error;
        EXPECT_TRUE(service.sleeps.empty()) << "error " << error;
    }
}

TEST(ServiceWatcher, FailedLaterQueryReturnsItsError)
{
    for (int failing : {1, 3}) {
        ScriptedService service({Pending(1, 3000)});
        service.failQuery = failing;
        service.queryError = ERROR_SERVICE_MARKED_FOR_DELETE;
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), static_cast<uint32_t>(ERROR_SERVICE_MARKED_FOR_DELETE))
            << "query " << failing;
        EXPECT_EQ(service.sleeps.size(), static_cast<size_t>(failing)) << "query " << failing;
    }
}

// Only a service that is starting (or continuing) makes progress towards running: a stopping or
// pausing one that advances its check-point is given the stopped service's one pause.
TEST(ServiceWatcher, OnlyProgressTowardsRunningCounts)
{
    std::vector<SERVICE_STATUS> stopping, pausing, continuing;
    for (DWORD checkPoint = 1; checkPoint <= 20; ++checkPoint) {
        stopping.push_back(Stopping(checkPoint, 3000));
        pausing.push_back(Status(SERVICE_PAUSE_PENDING, checkPoint, 3000));
        continuing.push_back(Status(SERVICE_CONTINUE_PENDING, checkPoint, 1500));
    }
    continuing.push_back(Running());
    const struct {
        const char* what;
        std::vector<SERVICE_STATUS> script;
        std::vector<uint32_t> sleeps;
    } rows[] = {
        {"stopping, check-point advancing", stopping, Repeat(1000, 1)},
        {"stopping, huge hint", {Stopping(1, 0xFFFFFFF0), Stopping(2, 0xFFFFFFF0)}, Repeat(1000, 1)},
        {"pausing, check-point advancing", pausing, Repeat(1000, 1)},
        {"paused", {Status(SERVICE_PAUSED, 0, 0)}, Repeat(1000, 1)},
        {"stopped", {Status(SERVICE_STOPPED, 0, 0)}, Repeat(1000, 1)},
        {"continuing, check-point advancing", continuing, Repeat(1000, 20)},
        // Stopped and started again: the start's first check-point is progress, whatever the
        // stop's was.
        {"stopping, then starting", {Stopping(9, 3000), Pending(1, 3000), Pending(2, 3000), Running()},
         Repeat(1000, 3)},
        {"stopped, then starting", {Status(SERVICE_STOPPED, 0, 0), Pending(0, 3000), Running()}, Repeat(1000, 2)},
    };
    for (const auto& row : rows) {
        ScriptedService service(row.script);
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), 0u) << row.what;
        EXPECT_EQ(service.sleeps, row.sleeps) << row.what;
        EXPECT_EQ(service.queries, static_cast<int>(row.sleeps.size()) + 1) << row.what;
    }
}

// The manager's answers count towards the whole wait: however slow they are, or whichever query
// gets none, the wait ends within kWaitLimitMs, and no query is given more than what is left.
TEST(ServiceWatcher, SlowOrMissingAnswersStayWithinTheWholeWait)
{
    std::vector<SERVICE_STATUS> advancing;
    for (DWORD checkPoint = 1; checkPoint <= 100; ++checkPoint)
        advancing.push_back(Pending(checkPoint, 0xFFFFFFF0));
    const struct {
        const char* what;
        uint32_t answerMs;
        int stallFrom;
        uint32_t result;
    } rows[] = {
        {"answers take 999 ms", 999, -1, 0},
        {"answers take the whole limit", CServiceWatcher::kQueryLimitMs, -1, 0},
        {"no answer to the first query", 0, 0, ERROR_TIMEOUT},
        {"no answer to the third query", 0, 2, ERROR_TIMEOUT},
        {"slow answers, then none", 900, 3, ERROR_TIMEOUT},
    };
    for (const auto& row : rows) {
        const uint32_t startTick = 0xFFFFFFFFu - 5000;  // the tick count wraps meanwhile
        ScriptedService service(advancing, startTick);
        service.answerMs = row.answerMs;
        service.stallFrom = row.stallFrom;
        CServiceWatcher watcher(wire::kLogServiceName, service);
        EXPECT_EQ(watcher.WaitUntilRunning(), row.result) << row.what;
        EXPECT_LE(service.TickCount() - startTick, CServiceWatcher::kWaitLimitMs) << row.what;
        for (uint32_t limit : service.limits)
            EXPECT_LE(limit, CServiceWatcher::kQueryLimitMs) << row.what;
        if (row.stallFrom >= 0) {
            EXPECT_EQ(service.queries, row.stallFrom + 1) << row.what << ": the first query without an answer ends it";
        }
    }
}

} // namespace
} // namespace tslog
