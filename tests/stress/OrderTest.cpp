// Order against a service whose instance threads take connections up in parallel and number them
// as they do (8 instances, reading at once): each thread's records, and a happens-before chain
// (a token handed from thread to thread, each logging before it hands on), arrive in the order
// they were logged, as the service numbered their connections. "Scheduled late": each instance
// thread gets to a connection 0 to 2 ms after it was accepted, as on a loaded machine; a client
// that never has two connections open at once keeps its order against it all the same.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "TessaraLog.h"

namespace stress {
namespace {

constexpr int kThreads = 8;
constexpr int kRecords = 400;
constexpr int kHops = 2000;

struct OrderCase {
    const char* name;
    const wchar_t* service;
};

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, EachThreadsRecordsArriveInItsOrder)
{
    ServiceProcess service;
    ASSERT_TRUE(service.Start(GetParam().service));
    CallWatch watch;
    ASSERT_EQ(Initialize(watch, kThreads), TSLOG_RESULT_OK);
    HANDLE go = NewEvent();
    std::vector<HANDLE> threads;
    for (int p = 0; p < kThreads; ++p) {
        threads.push_back(StartThread([&watch, go, p] {
            WaitForSingleObject(go, INFINITE);
            for (int i = 0; i < kRecords; ++i) {
                Log(watch, p, i, i % 3 == 0);
                if (i % 16 == 15)
                    Sleep(1);  // below the service's rate: nothing is dropped
            }
        }));
    }
    SetEvent(go);
    ASSERT_TRUE(JoinAll(threads, 60000));
    CloseHandle(go);
    service.WaitForRecords(kThreads * kRecords, 3000, 60000);
    EXPECT_EQ(Terminate(watch, kThreads), TSLOG_RESULT_OK);
    const std::vector<Arrived> records = service.Records();
    printf("measured: %zu of %d arrived; %s\n", records.size(), kThreads * kRecords, watch.Summary().c_str());

    const std::vector<int> logged(kThreads, kRecords);
    EXPECT_EQ(CheckEachProducersOrder(records), "");
    EXPECT_EQ(CheckAllArrived(records, logged), "");
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
}

TEST_P(Order, AChainHandedFromThreadToThreadArrivesInItsOrder)
{
    ServiceProcess service;
    ASSERT_TRUE(service.Start(GetParam().service));
    CallWatch watch;
    ASSERT_EQ(Initialize(watch, kThreads), TSLOG_RESULT_OK);
    // Hop h is logged by thread h % 8, as producer 0 ("the chain") with index h, and then
    // handed on: the next hop's thread waits for the event this one sets.
    std::vector<HANDLE> turn;
    for (int p = 0; p < kThreads; ++p)
        turn.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::vector<HANDLE> threads;
    for (int p = 0; p < kThreads; ++p) {
        threads.push_back(StartThread([&watch, &turn, p] {
            for (int h = p; h < kHops; h += kThreads) {
                if (WaitForSingleObject(turn[p], 30000) != WAIT_OBJECT_0)
                    return;
                watch.Enter(p, Call::Log, kLogBoundMs);
                TSLog_Log(L"chain", L"p0 n%d", h);
                watch.Leave(p);
                SetEvent(turn[(p + 1) % kThreads]);
            }
        }));
    }
    SetEvent(turn[0]);
    ASSERT_TRUE(JoinAll(threads, 120000)) << "the chain was not handed all the way";
    for (HANDLE e : turn)
        CloseHandle(e);
    service.WaitForRecords(kHops, 3000, 60000);
    EXPECT_EQ(Terminate(watch, kThreads), TSLOG_RESULT_OK);
    const std::vector<Arrived> records = service.Records();
    printf("measured: %zu of %d hops arrived; %s\n", records.size(), kHops, watch.Summary().c_str());

    const std::vector<int> logged{kHops};
    EXPECT_EQ(CheckEachProducersOrder(records), "") << "(here the \"thread\" is the chain: each hop was logged "
                                                       "before the next hop's thread was woken)";
    EXPECT_EQ(CheckAllArrived(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
}

INSTANTIATE_TEST_SUITE_P(Stress, Order,
    ::testing::Values(OrderCase{"EightInstances", L"--instances 8"},
                      OrderCase{"EightInstancesScheduledLate", L"--instances 8 --jitter 2"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace stress
