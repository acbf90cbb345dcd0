// Shutdown of the output worker: the drain with the service down, and the bound that holds
// whatever a service that claims to be up does to the delivery under way.
#include "pipeline/CLogOutput.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "OutputTestSupport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::Faults;
using standin::ServiceState;
using test::LiveEntryBlocks;
using test::MakeDataEntry;
using test::MakeTextEntry;
using test::Stopwatch;

constexpr double kDrainMs = CLogOutput::kDrainLimitMs;

TEST(OutputShutdown, ServiceDownDrainsForFiveSecondsThenDiscards)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetState(ServiceState::Down);
    auto output = std::make_unique<CLogOutput>();
    ASSERT_TRUE(output->Start());
    for (int i = 0; i < 10; ++i)
        output->Queue().Push(MakeTextEntry(L"down", L"never delivered " + std::to_wstring(i)));

    Stopwatch watch;
    EXPECT_TRUE(output->Shutdown());
    const double ms = watch.Ms();
    std::printf("shutdown, service down, 10 records: %.0f ms\n", ms);
    // The drain, then at most one attempt and its 500 ms pause; loose above for a loaded machine.
    EXPECT_GE(ms, kDrainMs - 100);
    EXPECT_LT(ms, kDrainMs + 1500);
    EXPECT_FALSE(output->IsWorkerRunning());
    output.reset();
    EXPECT_EQ(service.ConnectionCount(), 0u);
    EXPECT_EQ(LiveEntryBlocks(), 0u) << "the discarded records are released";
}

// The worker has taken the only record out and waits for a pipe instance when the shutdown
// begins: the drain waits for that delivery as it would for a queued record, within its time.
TEST(OutputShutdown, DrainWaitsForTheDeliveryUnderWay)
{
    const struct {
        const char* what;
        DWORD instanceAfterMs;  // INFINITE: none comes
        size_t delivered;
        double atLeastMs, belowMs;
    } rows[] = {
        {"instance ready after 1.5 s", 1500, 1, 1500 - 100, kDrainMs},
        {"no instance within the drain", INFINITE, 0, kDrainMs - 100, kDrainMs + 1500},
    };
    for (const auto& row : rows) {
        CStandInService service;
        ASSERT_TRUE(service.Start());
        ASSERT_TRUE(service.SetListening(false));
        auto output = std::make_unique<CLogOutput>();
        ASSERT_TRUE(output->Start());
        output->Queue().Push(MakeTextEntry(L"late", L"in the worker's hands"));
        for (Stopwatch wait; output->Queue().Count() != 0 && wait.Ms() < 5000;)
            Sleep(1);
        ASSERT_EQ(output->Queue().Count(), 0u) << row.what << ": the worker took the record out";
        Sleep(200);  // inside the connection loop, waiting for an instance

        std::thread listen;
        if (row.instanceAfterMs != INFINITE)
            listen = std::thread([&] {
                Sleep(row.instanceAfterMs);
                service.SetListening(true);
            });
        Stopwatch watch;
        EXPECT_TRUE(output->Shutdown()) << row.what;
        const double ms = watch.Ms();
        if (listen.joinable())
            listen.join();
        std::printf("shutdown, %s: %.0f ms\n", row.what, ms);
        EXPECT_EQ(service.RecordCount(), row.delivered) << row.what;
        EXPECT_GE(ms, row.atLeastMs) << row.what;
        EXPECT_LT(ms, row.belowMs) << row.what;
        output.reset();
        EXPECT_EQ(LiveEntryBlocks(), 0u) << row.what;
    }
}

// A service that reports itself up and then fails the delivery under way in one of the ways that
// have no time limit of their own.
enum class Stall {
    NoPipeInstance,  // the connection loop waits for an instance for ever
    NeverReadsFlush, // the record fits the pipe buffer; the flush waits for a read for ever
    NeverReadsFull,  // the record does not fit; the write retries for ever
};

struct StuckCase {
    const char* name;
    Stall stall;
    int records;  // one, held in the delivery, or more, the rest waiting in the queue
};

class StuckService : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckService, ShutdownEndsWithinTheDrainPlusOneSecond)
{
    const StuckCase& row = GetParam();
    CStandInService service;
    ASSERT_TRUE(service.Start());
    if (row.stall == Stall::NoPipeInstance) {
        ASSERT_TRUE(service.SetListening(false));
    } else {
        Faults faults;
        faults.neverRead = true;
        service.SetFaults(faults);
    }
    auto output = std::make_unique<CLogOutput>();
    ASSERT_TRUE(output->Start());
    const std::vector<uint8_t> big(256 * 1024, 0x5A);  // four times the stand-in's pipe buffer
    for (int i = 0; i < row.records; ++i) {
        if (row.stall == Stall::NeverReadsFull)
            output->Queue().Push(MakeDataEntry(L"stuck", L"too big", big));
        else
            output->Queue().Push(MakeTextEntry(L"stuck", L"held " + std::to_wstring(i)));
    }
    if (row.stall == Stall::NoPipeInstance)
        Sleep(300);
    else
        ASSERT_TRUE(service.WaitForConnections(1, 10000));
    Sleep(200);  // inside the wait that never ends by itself

    Stopwatch watch;
    EXPECT_TRUE(output->Shutdown());
    const double ms = watch.Ms();
    std::printf("shutdown, %s, %d record(s): %.0f ms\n", row.name, row.records, ms);
    // The drain waits for the delivery under way as for a queued record: its full time here.
    EXPECT_GE(ms, kDrainMs - 100);
    EXPECT_LT(ms, kDrainMs + 1000 + 500) << "the drain, at most 1 s, and a loose margin";
    EXPECT_FALSE(output->IsWorkerRunning());
    output.reset();
    EXPECT_EQ(service.RecordCount(), 0u);
    EXPECT_EQ(LiveEntryBlocks(), 0u) << "the entry given up is released";
}

INSTANTIATE_TEST_SUITE_P(, StuckService,
                         ::testing::Values(StuckCase{"no pipe instance", Stall::NoPipeInstance, 1},
                                           StuckCase{"no pipe instance", Stall::NoPipeInstance, 3},
                                           StuckCase{"never reads, flush", Stall::NeverReadsFlush, 1},
                                           StuckCase{"never reads, flush", Stall::NeverReadsFlush, 3},
                                           StuckCase{"never reads, pipe full", Stall::NeverReadsFull, 1},
                                           StuckCase{"never reads, pipe full", Stall::NeverReadsFull, 3}),
                         [](const ::testing::TestParamInfo<StuckCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name + std::to_string(info.param.records);
                         });

} // namespace
} // namespace tslog
