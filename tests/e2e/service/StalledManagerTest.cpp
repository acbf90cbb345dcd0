// A service control manager that stops answering (services.exe suspended) while the stand-in runs
// as the installed log service: every call stays within its documented worst case, nothing is sent
// while the service cannot be identified, no thread piles up per call, delivery resumes once the
// manager answers again, and a host that unloads the library while its question to the manager
// is still unanswered keeps running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "ServiceSession.h"
#include "support/ServiceManagerStall.h"
#include "transport/ServerIdentity.h"       // kAnswerLifetimeMs
#include "transport/ServiceManagerQuery.h"  // kManagerAnswerLimitMs

namespace tslog::test {
namespace {

size_t ThreadsOfThisProcess()
{
    return CServiceManagerStall::ThreadsOf(GetCurrentProcessId()).size();
}

class StalledManager : public ServiceSession {
protected:
    void SetUp() override
    {
        CServiceManagerStall::ResumeEveryThread();  // a stall that a killed run left in the prefix
        ServiceSession::SetUp();
    }

    // The stand-in installed and running, the library initialized, records and settings flowing.
    void StartTheService()
    {
        ASSERT_TRUE(registration_.Install(records_));
        ASSERT_NE(registration_.Start(), 0u);
        Initialize();
        LogNumbered(L"before", 0, 5);
        ASSERT_TRUE(Arrived("before ", 5));
        ASSERT_EQ(TSLog_SetNumConfig(0, 4), RESULT_OK);
    }

    // Stalls the manager and lets the library's last answer age, so the next check must ask.
    void StallTheManager()
    {
        ASSERT_TRUE(stall_.Stall()) << "no services.exe to suspend";
        Sleep(kAnswerLifetimeMs + 200);
    }

    CServiceManagerStall stall_;  // ends before the registration is removed
};

TEST_F(StalledManager, ConfigurationCallsFailClosedWithinTheAnswerLimitAndOneThreadWaits)
{
    StartTheService();
    const size_t threadsBefore = ThreadsOfThisProcess();
    StallTheManager();
    LogNumbered(L"stalled", 0, 5);

    int32_t level = -1;
    size_t mostThreads = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Stopwatch call;
        EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_CONNECT_FAILED);
        EXPECT_LT(call.Ms(), kManagerAnswerLimitMs + kSlackMs);
        mostThreads = std::max(mostThreads, ThreadsOfThisProcess());
    }
    // Four host threads at once, twice each: they share the one question still unanswered.
    constexpr int kCallers = 4;
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 2; ++i) {
                int32_t value = -1;
                const Stopwatch call;
                refused += TSLog_GetNumConfig(0, &value) == RESULT_CONNECT_FAILED &&
                           call.Ms() < kManagerAnswerLimitMs + kSlackMs;
            }
        });
    }
    std::thread sampler([&] {
        while (!done) {
            // The callers and this sampler not counted; a caller that has ended only makes it lenient.
            const long others = static_cast<long>(ThreadsOfThisProcess()) - kCallers - 1;
            mostThreads = std::max(mostThreads, static_cast<size_t>(others > 0 ? others : 0));
            Sleep(50);
        }
    });
    for (std::thread& caller : callers)
        caller.join();
    done = true;
    sampler.join();
    EXPECT_EQ(refused.load(), 2 * kCallers) << "refused within the limit";
    // Each of the 13 calls would add a thread if each asked the manager on its own; Wine itself
    // starts and ends a thread or two of its own meanwhile.
    std::printf("threads: %zu before the stall, at most %zu during it\n", threadsBefore, mostThreads);
    EXPECT_LE(mostThreads, threadsBefore + 3) << "a thread per call while the manager is stalled";
    EXPECT_EQ(RecordsFromUs(records_, "stalled "), 0u) << "sent while the service could not be identified";

    stall_.Resume();
    EXPECT_TRUE(Arrived("stalled ", 5)) << RecordsFromUs(records_, "stalled ") << " of 5 arrived";
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    EXPECT_EQ(level, 4);
    EXPECT_TRUE(Eventually([&] { return ThreadsOfThisProcess() <= threadsBefore; }, std::chrono::milliseconds(10000)))
        << "the thread that waited for the manager did not end: " << ThreadsOfThisProcess() << " threads, "
        << threadsBefore << " before";
}

TEST_F(StalledManager, TheLastTerminateStaysWithinItsWorstCase)
{
    StartTheService();
    StallTheManager();
    LogNumbered(L"stalled", 0, 20);  // refused: they stay queued and the drain runs its 5 s
    std::thread caller([] {
        int32_t level = -1;
        TSLog_GetNumConfig(0, &level);
    });
    Sleep(200);
    const double terminateMs = TerminateMs();
    caller.join();
    std::printf("the last terminate took %.0f ms with the manager stalled\n", terminateMs);
    EXPECT_LT(terminateMs, 15500 + kSlackMs);
    EXPECT_EQ(RecordsFromUs(records_, "stalled "), 0u);
}

TEST_F(StalledManager, TheFirstInitializeWaitsOneAnswerLimit)
{
    ASSERT_TRUE(registration_.Install(records_));
    ASSERT_NE(registration_.Start(), 0u);
    ASSERT_TRUE(stall_.Stall()) << "no services.exe to suspend";
    const Stopwatch initialize;
    Initialize();
    const double initializeMs = initialize.Ms();
    EXPECT_GE(initializeMs, kManagerAnswerLimitMs - 100);
    EXPECT_LT(initializeMs, kManagerAnswerLimitMs + kSlackMs);
    LogNumbered(L"early", 0, 3);
    stall_.Resume();
    EXPECT_TRUE(Arrived("early ", 3)) << RecordsFromUs(records_, "early ") << " of 3 arrived";
}

// The host stalls the manager, makes the library ask it, unloads the library and lets the manager
// answer: the thread still waiting keeps the code mapped until it has ended.
TEST_F(StalledManager, UnloadingWhileTheManagerHasNotAnsweredLeavesTheHostRunning)
{
    const CommandResult host = RunBeside(L"service_stalled_unload_host.exe", L"");
    std::printf("%s", host.output.c_str());
    EXPECT_EQ(host.exitCode, 0u) << std::hex << "0x" << host.exitCode;
}

} // namespace
} // namespace tslog::test
