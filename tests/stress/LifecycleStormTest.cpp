// The lifecycle crossing zero under load, end to end: 8 threads log, 4 threads make configuration
// calls, and 2 threads each run TSLog_Initialize ... TSLog_Terminate sessions of their own, so
// that the nesting count falls to zero now and then, against a fast service of 8 instances. Every
// call returns within its bound (a call may also wait for the two sessions' own initialize and
// terminate, as the header says); no record arrives twice, each thread's in its order; and
// afterwards a session of the main thread delivers all it logs.
//
// The fixture answers configuration requests properly, so a configuration call returns
// TSLOG_RESULT_OK, TSLOG_RESULT_NOT_INITIALIZED while the count is zero, or
// TSLOG_RESULT_CONNECT_FAILED / TSLOG_RESULT_NO_REPLY, which the header gives a call that a last
// terminate cuts off; any other result fails the case, and so does a value read back that no
// thread set.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "TessaraLog.h"

namespace stress {
namespace {

constexpr int kLoggers = 8;
constexpr int kConfigThreads = 4;
constexpr int kSessionThreads = 2;
constexpr DWORD kStormMs = 6000;
constexpr int kAfterRecords = 50;
// A call may first wait for the other session thread's initialize or terminate (the later
// initialize waits for the configuration calls inside, 13 s; the last terminate with them
// inside, 14 s).
constexpr DWORD kWaitForSessionsMs = kLastTerminateWithConfigBoundMs;

TEST(LifecycleStorm, EveryCallReturnsWithinItsBoundAsTheCountCrossesZero)
{
    ServiceProcess service;
    ASSERT_TRUE(service.Start(L"--instances 8"));
    CallWatch watch(kWaitForSessionsMs);
    std::atomic<bool> stop{false};
    std::vector<int> logged(kLoggers + kConfigThreads + kSessionThreads + 1, 0);
    std::vector<HANDLE> threads;

    for (int p = 0; p < kLoggers; ++p) {
        threads.push_back(StartThread([&watch, &stop, &logged, p] {
            int i = 0;
            for (; !stop.load(std::memory_order_relaxed); ++i) {
                Log(watch, p, i, i % 8 == 0);
                if (i % 8 == 7)
                    Sleep(1);
            }
            logged[p] = i;
        }));
    }
    std::atomic<int> badResults{0};
    std::map<uint32_t, int> results[kConfigThreads];
    std::string badExamples[kConfigThreads];
    for (int k = 0; k < kConfigThreads; ++k) {
        const int slot = kLoggers + k;
        threads.push_back(StartThread([&, k, slot] {
            const auto judge = [&](uint32_t result, const char* call) {
                ++results[k][result];
                if (result == TSLOG_RESULT_OK || result == TSLOG_RESULT_NOT_INITIALIZED ||
                    result == TSLOG_RESULT_CONNECT_FAILED || result == TSLOG_RESULT_NO_REPLY)
                    return;
                if (badResults.fetch_add(1) < 3)
                    badExamples[k] += std::string(" ") + call + " returned " + TSLog_ResultName(result) + ";";
            };
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                watch.Enter(slot, Call::Config, kConfigBoundMs);
                const uint32_t set = TSLog_SetNumConfig(TSLOG_SETTING_LOG_LEVEL, i % 6);
                watch.Leave(slot);
                judge(set, "TSLog_SetNumConfig");
                if (set == TSLOG_RESULT_NOT_INITIALIZED) {
                    Sleep(1);  // the count is at zero: calls return at once, and would only spin
                    continue;
                }
                int32_t level = -1;
                watch.Enter(slot, Call::Config, kConfigBoundMs);
                const uint32_t got = TSLog_GetNumConfig(TSLOG_SETTING_LOG_LEVEL, &level);
                watch.Leave(slot);
                judge(got, "TSLog_GetNumConfig");
                if (got == TSLOG_RESULT_OK && (level < 0 || level > 5) && badResults.fetch_add(1) < 3)
                    badExamples[k] += " TSLog_GetNumConfig read " + std::to_string(level) + ", which no thread set;";
                wchar_t folder[64];
                uint32_t length = 64;
                watch.Enter(slot, Call::Config, kConfigBoundMs);
                judge(TSLog_GetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, &length, folder), "TSLog_GetStringConfig");
                watch.Leave(slot);
            }
        }));
    }
    std::atomic<int> sessions{0};
    for (int s = 0; s < kSessionThreads; ++s) {
        const int slot = kLoggers + kConfigThreads + s;
        threads.push_back(StartThread([&, s, slot] {
            uint32_t random = 0x2545F491u * (s + 1);
            while (!stop.load(std::memory_order_relaxed)) {
                random ^= random << 13;
                random ^= random >> 17;
                random ^= random << 5;
                Initialize(watch, slot);
                Sleep(random % 30);
                Terminate(watch, slot, kLastTerminateWithConfigBoundMs);
                sessions.fetch_add(1);
                Sleep((random >> 8) % 20);
            }
        }));
    }
    Sleep(kStormMs);
    stop = true;
    // Every call is bounded, so the threads end within the longest bound; the watchdog ends the
    // process with the name of a call that does not return.
    ASSERT_TRUE(JoinAll(threads, kInitializeBoundMs + kWaitForSessionsMs + 5000));

    // A session of its own: what it logs all arrives, and its last terminate keeps its bound.
    const int after = kLoggers + kConfigThreads + kSessionThreads;
    ASSERT_EQ(Initialize(watch, after), TSLOG_RESULT_OK);
    for (int i = 0; i < kAfterRecords; ++i)
        Log(watch, after, i, i % 2 == 0);
    logged[after] = kAfterRecords;
    service.WaitForRecords(service.Counts().records + kAfterRecords, 3000, 15000);
    EXPECT_EQ(Terminate(watch, after), TSLOG_RESULT_OK);
    const std::vector<Arrived> records = service.Records();

    std::string codes;
    std::map<uint32_t, int> all;
    for (const auto& perThread : results)
        for (const auto& [code, count] : perThread)
            all[code] += count;
    for (const auto& [code, count] : all)
        codes += std::string(" ") + TSLog_ResultName(code) + " x" + std::to_string(count);
    long loggedInStorm = 0;
    for (int p = 0; p < kLoggers; ++p)
        loggedInStorm += logged[p];
    printf("measured: %d sessions; %ld records logged in the storm, %zu arrived in all; configuration results:%s; %s\n",
           sessions.load(), loggedInStorm, records.size(), codes.c_str(), watch.Summary().c_str());

    std::vector<int> afterOnly(after + 1, 0);
    afterOnly[after] = kAfterRecords;
    EXPECT_EQ(CheckAllArrived(records, afterOnly), "") << "the records of a session after the storm";
    std::string bad;
    for (const std::string& e : badExamples)
        bad += e;
    EXPECT_EQ(badResults.load(), 0) << "expected configuration results OK, NOT_INITIALIZED, or CONNECT_FAILED or "
                                       "NO_REPLY from a last terminate; got:" << bad;
    EXPECT_GT(all[TSLOG_RESULT_OK], 0) << "expected some configuration calls to succeed; results:" << codes;
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
}

} // namespace
} // namespace stress
