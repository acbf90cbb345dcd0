// Services that are slow in ways a client must not turn into a stall or a loss, end to end:
//   serving one connection at a time (it reads a record, then waits for the client to close
//   before it serves another of its 4 instances): 20 records arrive promptly, well within the
//   library's 3000 ms limits;
//   dropping a connection that stays 500 ms without a byte, and reading each record in 800 ms:
//   all 10 records arrive (a record written into a connection already dropped is lost);
//   pausing 2500 ms inside each record: no connection is held open without a byte for more than
//   1 s while the service works on the one before.
// In every case the records arrive once each and in order.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "TessaraLog.h"

namespace stress {
namespace {

constexpr DWORD kSilentLimitMs = 1000;

struct SlowCase {
    const char* name;
    const wchar_t* service;
    int records;
    DWORD promptMs;  // all records arrive within this of the last call
};

class SlowService : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowService, RecordsArriveWithoutStallOrLoss)
{
    const SlowCase& c = GetParam();
    ServiceProcess service;
    ASSERT_TRUE(service.Start(c.service));
    CallWatch watch;
    ASSERT_EQ(Initialize(watch, 0), TSLOG_RESULT_OK);
    for (int i = 0; i < c.records; ++i)
        Log(watch, 0, i, i % 2 == 1);
    const ULONGLONG start = GetTickCount64();
    const uint32_t arrived = service.WaitForRecords(static_cast<uint32_t>(c.records), c.promptMs, c.promptMs);
    const ULONGLONG tookMs = GetTickCount64() - start;
    service.WaitForRecords(static_cast<uint32_t>(c.records), 6000, 30000);  // what comes late, for the other checks
    const ULONGLONG terminateStart = GetTickCount64();
    EXPECT_EQ(Terminate(watch, 0), TSLOG_RESULT_OK);
    const ULONGLONG terminateMs = GetTickCount64() - terminateStart;
    const ServiceCounts counts = service.Counts();
    const std::vector<Arrived> records = service.Records();
    const std::string story = std::to_string(arrived) + " of " + std::to_string(c.records) + " arrived within " +
                              std::to_string(tookMs) + " ms, " + std::to_string(records.size()) +
                              " after the last terminate (" + std::to_string(terminateMs) + " ms); " +
                              std::to_string(counts.connections) + " connections, " + std::to_string(counts.silentDrops) +
                              " dropped silent, the longest silent " + std::to_string(counts.maxSilentMs) + " ms";
    printf("measured: %s; %s\n", story.c_str(), watch.Summary().c_str());

    EXPECT_EQ(arrived, static_cast<uint32_t>(c.records))
        << "expected all " << c.records << " records within " << c.promptMs << " ms of the last call; " << story;
    EXPECT_LE(counts.maxSilentMs, kSilentLimitMs)
        << "expected no connection held open without a byte for more than " << kSilentLimitMs << " ms; " << story;
    const std::vector<int> logged{c.records};
    EXPECT_EQ(CheckAllArrived(records, logged), "") << story;
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
}

INSTANTIATE_TEST_SUITE_P(Stress, SlowService,
    ::testing::Values(
        // ~1 ms a record: 3000 ms is the library's own limit, far above what 20 records need.
        SlowCase{"OneConnectionAtATime", L"--instances 4 --mode serial", 20, 3000},
        // 800 ms a record, one after another: 8 s, and 5 s of margin.
        SlowCase{"DropsSilentConnections", L"--instances 4 --mode silent --delay 500 --read 800", 10, 13000},
        SlowCase{"PausesInEachRecord", L"--instances 4 --mode pause --delay 2500", 3, 12000}),
    [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace stress
