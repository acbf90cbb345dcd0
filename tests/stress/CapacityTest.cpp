// The queue at and below its capacity, end to end: what a host logs while the service cannot take
// it arrives once the service can, within the stated bound (4000 records waiting, and the one
// being delivered), the newest of each thread, none twice, each thread's in its order.
//   Burst       8 threads log 6000 records each without pause into a service that holds its
//               first connection unread, reads each connection late, or reports itself down
//               for 1.5 s; with one pipe instance and with eight.
//   EndedThread a thread's 20 records, logged before it ended, survive a new thread's 8000.
//   BelowCapacity  N threads x k records, N x k below 4000, into a service that is down: all
//               arrive, with the threads alive or ended by then, at any thread count.
//   LoneThread  one thread alone keeps exactly its newest 4000, also after 200 threads logged a
//               record each and ended (their 200 are kept, and 3800 of its own).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "TessaraLog.h"

namespace stress {
namespace {

constexpr DWORD kQuietMs = 3000;    // no record for this long: delivery has stopped
// While records keep coming: a service that reads each connection late takes 4000 records at
// some 200 a second alone, and at half that beside another suite.
constexpr DWORD kArrivalLimitMs = 90000;

struct BurstCase {
    const char* name;
    const wchar_t* service;
    bool held;       // holds its first connection unread, released after downMs
    DWORD downMs;    // from the flood's start: released, or reported up, then
    bool late;       // records are delivered during the flood as well
};

class Burst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(Burst, TheNewestRecordsOfEachThreadArriveWithinTheCapacity)
{
    const BurstCase& c = GetParam();
    constexpr int kThreads = 8;
    constexpr int kRecords = 6000;
    ServiceProcess service;
    ASSERT_TRUE(service.Start(c.service)) << "the fixture service did not start";
    CallWatch watch;
    ASSERT_EQ(Initialize(watch, kThreads), TSLOG_RESULT_OK);
    const ULONGLONG downSince = GetTickCount64();

    // The producers stay alive until their records have arrived: a thread that logs and goes on.
    HANDLE go = NewEvent();
    HANDLE done = NewEvent();
    std::atomic<int> finished{0};
    std::vector<HANDLE> threads;
    for (int p = 0; p < kThreads; ++p) {
        threads.push_back(StartThread([&watch, &finished, go, done, p] {
            WaitForSingleObject(go, INFINITE);
            for (int i = 0; i < kRecords; ++i)
                Log(watch, p, i, i % 4 == 0);
            finished.fetch_add(1);
            WaitForSingleObject(done, INFINITE);
        }));
    }
    const ULONGLONG floodStart = GetTickCount64();
    SetEvent(go);
    while (finished.load() < kThreads && GetTickCount64() - floodStart < 60000)
        Sleep(1);
    ASSERT_EQ(finished.load(), kThreads) << "the producers did not finish their " << kRecords << " calls each";
    const ULONGLONG floodMs = GetTickCount64() - floodStart;
    if (floodMs < c.downMs)
        Sleep(static_cast<DWORD>(c.downMs - floodMs));
    if (c.held)
        ASSERT_TRUE(service.Release());
    else if (c.downMs != 0)
        ASSERT_TRUE(service.Up());
    const int retried = c.downMs != 0 ? RetriedWithin(static_cast<double>(GetTickCount64() - downSince)) : 0;
    const ULONGLONG waitStart = GetTickCount64();
    service.WaitForRecords(c.late ? kThreads * kRecords : kCapacity + kInFlight, kQuietMs, kArrivalLimitMs);
    const ULONGLONG waitedMs = GetTickCount64() - waitStart;
    SetEvent(done);
    EXPECT_TRUE(JoinAll(threads, 30000));
    CloseHandle(go);
    CloseHandle(done);
    const uint32_t beforeTerminate = service.Counts().records;
    const ULONGLONG terminateStart = GetTickCount64();
    EXPECT_EQ(Terminate(watch, kThreads), TSLOG_RESULT_OK);
    const ULONGLONG terminateMs = GetTickCount64() - terminateStart;
    const std::vector<Arrived> records = service.Records();

    const std::vector<int> logged(kThreads, kRecords);
    std::string perThread;
    const int newest = NewestKept(records, logged, &perThread);
    const std::string story = "flood " + std::to_string(floodMs) + " ms; " + std::to_string(beforeTerminate) +
                              " records had arrived " + std::to_string(waitedMs) + " ms after the flood (" +
                              std::to_string(records.size()) + " after the last terminate's drain of " +
                              std::to_string(terminateMs) + " ms)";
    printf("measured: %s; newest kept %d; %s\n", story.c_str(), newest, watch.Summary().c_str());
    EXPECT_GE(newest, kCapacity) << "expected the newest records each thread kept, " << kCapacity
                                 << " in all, to arrive; the newest run of each thread that arrived:" << perThread
                                 << " " << newest << " in all; " << story;
    if (!c.late) {
        EXPECT_GE(records.size(), static_cast<size_t>(kCapacity)) << story;
        EXPECT_LE(records.size(), static_cast<size_t>(kCapacity + kInFlight))
            << "expected at most " << kCapacity << " waiting records and the one in flight; " << story;
        EXPECT_EQ(DescribeGaps(records, logged, kInFlight), "") << story;
    }
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records, retried), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
    // What did not arrive, the service was told of: every drop, in reports of the library's own
    // (the flood's drops end long before the last terminate, so none is left untold).
    const ServiceCounts counts = service.Counts();
    const unsigned long long lost = static_cast<unsigned long long>(kThreads) * kRecords - records.size();
    printf("measured: %llu records dropped, %u reports told of %llu\n", lost, counts.reports, counts.reported);
    EXPECT_EQ(counts.reported, lost) << "the reports' counts against what did not arrive";
    EXPECT_EQ(service.Reports().size(), counts.reports);
    EXPECT_GE(counts.reports, lost != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Stress, Burst,
    ::testing::Values(BurstCase{"HeldByOneInstance", L"--instances 1 --mode hold", true, 1500, false},
                      BurstCase{"HeldByEightInstances", L"--instances 8 --mode hold", true, 1500, false},
                      BurstCase{"LateOneInstance", L"--instances 1 --mode late --delay 1", false, 0, true},
                      BurstCase{"DownThenUpOneInstance", L"--instances 1 --down", false, 1500, false}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// Logs `count` records as producer `p` on a thread of its own, which then ends; joins it.
void LogOnEndingThread(CallWatch& watch, int p, int count)
{
    std::vector<HANDLE> thread{StartThread([&watch, p, count] {
        for (int i = 0; i < count; ++i)
            Log(watch, p, i, i % 5 == 0);
    })};
    ASSERT_TRUE(JoinAll(thread, 60000));
}

TEST(EndedThread, ItsLastRecordsSurviveANewThreadsFlood)
{
    constexpr int kEnded = 20;
    constexpr int kFlood = 8000;
    ServiceProcess service;
    ASSERT_TRUE(service.Start(L"--instances 1 --down"));
    CallWatch watch;
    ASSERT_EQ(Initialize(watch, 2), TSLOG_RESULT_OK);
    const ULONGLONG downSince = GetTickCount64();
    LogOnEndingThread(watch, 0, kEnded);
    LogOnEndingThread(watch, 1, kFlood);
    ASSERT_TRUE(service.Up());
    const int retried = RetriedWithin(static_cast<double>(GetTickCount64() - downSince));
    service.WaitForRecords(kCapacity, kQuietMs, kArrivalLimitMs);
    EXPECT_EQ(Terminate(watch, 2), TSLOG_RESULT_OK);
    const std::vector<Arrived> records = service.Records();

    const std::vector<int> logged{kEnded, kFlood};
    EXPECT_EQ(CheckAllArrived(records, {kEnded}), "")
        << "the ended thread's records, which no other thread may evict as its own";
    std::string perThread;
    const int newest = NewestKept(records, logged, &perThread);
    EXPECT_GE(newest, kCapacity) << "expected the ended thread's " << kEnded << " and the new thread's newest "
                                 << kCapacity - kEnded << " to arrive; the newest run of each:" << perThread;
    EXPECT_LE(records.size(), static_cast<size_t>(kCapacity + kInFlight));
    EXPECT_EQ(DescribeGaps(records, logged, kInFlight), "");
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records, retried), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
}

constexpr int kMostLiveThreadsOnX86 = 600;

struct BelowCase {
    const char* name;
    int threads;
    int records;
    bool ended;  // the threads have ended when the service comes up
};

class BelowCapacity : public ::testing::TestWithParam<BelowCase> {};

TEST_P(BelowCapacity, NothingIsDroppedWhileFewerThanTheCapacityWait)
{
    BelowCase c = GetParam();
    // A 32-bit process under Wine holds some 1000 threads at most, its own included (threads that
    // end may still be alive together on a loaded machine): there the same records come from
    // fewer threads.
    if (sizeof(void*) == 4 && c.threads > kMostLiveThreadsOnX86) {
        c.records = c.threads * c.records / kMostLiveThreadsOnX86;
        c.threads = kMostLiveThreadsOnX86;
    }
    ASSERT_LT(c.threads * c.records, kCapacity);
    ServiceProcess service;
    ASSERT_TRUE(service.Start(L"--instances 1 --down"));
    CallWatch watch;
    const int mainSlot = c.threads;
    ASSERT_EQ(Initialize(watch, mainSlot), TSLOG_RESULT_OK);
    const ULONGLONG downSince = GetTickCount64();
    HANDLE done = NewEvent();
    std::atomic<int> finished{0};
    std::vector<HANDLE> threads;
    for (int p = 0; p < c.threads; ++p) {
        threads.push_back(StartThread([&watch, &finished, done, p, c] {
            for (int i = 0; i < c.records; ++i)
                Log(watch, p, i, i == 0);
            finished.fetch_add(1);
            if (!c.ended)
                WaitForSingleObject(done, INFINITE);
        }));
        ASSERT_NE(threads.back(), nullptr) << "thread " << p;
    }
    if (c.ended) {
        ASSERT_TRUE(JoinAll(threads, 60000));
    } else {
        for (int waited = 0; finished.load() < c.threads && waited < 60000; waited += 5)
            Sleep(5);
        ASSERT_EQ(finished.load(), c.threads);
    }
    ASSERT_TRUE(service.Up());
    const int retried = RetriedWithin(static_cast<double>(GetTickCount64() - downSince));
    const int total = c.threads * c.records;
    service.WaitForRecords(total, kQuietMs, kArrivalLimitMs);
    SetEvent(done);
    EXPECT_TRUE(JoinAll(threads, 30000));
    CloseHandle(done);
    EXPECT_EQ(Terminate(watch, mainSlot), TSLOG_RESULT_OK);
    const ServiceCounts counts = service.Counts();
    printf("measured: %u records on %u connections, %u dropped silent, %u reports of %llu drops\n", counts.records,
           counts.connections, counts.silentDrops, counts.reports, static_cast<unsigned long long>(counts.reported));
    const std::vector<Arrived> records = service.Records();

    const std::vector<int> logged(c.threads, c.records);
    EXPECT_EQ(CheckAllArrived(records, logged), "") << "with " << total << " waiting, below the capacity of " << kCapacity;
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records, retried), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
}

INSTANTIATE_TEST_SUITE_P(Stress, BelowCapacity,
    ::testing::Values(BelowCase{"Threads500x4", 500, 4, false}, BelowCase{"Threads1000x3", 1000, 3, false},
                      BelowCase{"Threads130x5", 130, 5, false}, BelowCase{"Ended500x4", 500, 4, true},
                      BelowCase{"Ended1000x3", 1000, 3, true}),
    [](const ::testing::TestParamInfo<BelowCase>& info) { return std::string(info.param.name); });

class LoneThread : public ::testing::TestWithParam<int> {};

TEST_P(LoneThread, KeepsItsNewestUpToTheCapacity)
{
    const int endedBefore = GetParam();
    constexpr int kRecords = 6000;
    ServiceProcess service;
    ASSERT_TRUE(service.Start(L"--instances 1 --down"));
    CallWatch watch;
    const int lone = endedBefore;  // producers 0 .. endedBefore - 1 log one record each and end
    ASSERT_EQ(Initialize(watch, lone + 1), TSLOG_RESULT_OK);
    const ULONGLONG downSince = GetTickCount64();
    std::vector<HANDLE> threads;
    for (int p = 0; p < endedBefore; ++p)
        threads.push_back(StartThread([&watch, p] { Log(watch, p, 0, true); }));
    ASSERT_TRUE(JoinAll(threads, 60000));
    HANDLE done = NewEvent();
    HANDLE logged = NewEvent();
    threads.push_back(StartThread([&watch, lone, done, logged] {
        for (int i = 0; i < kRecords; ++i)
            Log(watch, lone, i, i % 7 == 0);
        SetEvent(logged);
        WaitForSingleObject(done, INFINITE);
    }));
    ASSERT_EQ(WaitForSingleObject(logged, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(service.Up());
    const int retried = RetriedWithin(static_cast<double>(GetTickCount64() - downSince));
    service.WaitForRecords(kCapacity, kQuietMs, kArrivalLimitMs);
    SetEvent(done);
    EXPECT_TRUE(JoinAll(threads, 30000));
    EXPECT_EQ(Terminate(watch, lone + 1), TSLOG_RESULT_OK);
    const std::vector<Arrived> records = service.Records();

    std::vector<int> counts(endedBefore, 1);
    counts.push_back(kRecords);
    EXPECT_EQ(CheckAllArrived(records, std::vector<int>(endedBefore, 1)), "")
        << "the ended threads' records, which the lone thread may not evict as its own";
    std::string perThread;
    const int ownNewest = NewestKept(records, counts, nullptr) - endedBefore;
    int own = 0;
    for (const Arrived& r : records)
        own += r.producer == lone ? 1 : 0;
    EXPECT_GE(ownNewest, kCapacity - endedBefore)
        << "expected the lone thread to keep its newest " << kCapacity - endedBefore << " (the capacity of "
        << kCapacity << " less the " << endedBefore << " of the ended threads); its newest run that arrived: "
        << ownNewest << ", its records that arrived: " << own << ", all records: " << records.size();
    EXPECT_LE(records.size(), static_cast<size_t>(kCapacity + kInFlight));
    EXPECT_EQ(DescribeGaps(records, counts, kInFlight), "");
    EXPECT_EQ(CheckAllKnown(records, counts), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records, retried), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
    CloseHandle(done);
    CloseHandle(logged);
}

INSTANTIATE_TEST_SUITE_P(Stress, LoneThread, ::testing::Values(0, 200),
    [](const ::testing::TestParamInfo<int>& info) {
        return info.param == 0 ? std::string("Alone") : "After" + std::to_string(info.param) + "EndedThreads";
    });

} // namespace
} // namespace stress
