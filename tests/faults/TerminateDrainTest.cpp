// The last record at TSLog_Terminate: the worker has already taken it out of the queue and waits
// for a pipe instance of a service that is up but busy. The drain's 5 s cover that delivery as
// they cover a queued record: an instance that comes within them gets the record.
#include <gtest/gtest.h>

#include <thread>

#include "FaultTestSupport.h"

namespace tslog::faults {
namespace {

using standin::CStandInService;

TEST(TerminateDrain, RecordInTheWorkersHandsArrivesWhenAnInstanceComesWithinTheDrain)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.SetListening(false));
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    TSLog_Log(L"LAST", L"logged just before the terminate");
    Sleep(500);  // the worker has popped it and waits for an instance

    std::thread listen([&] {
        Sleep(1500);
        service.SetListening(true);
    });
    const double ms = TimeMs([] { EXPECT_EQ(TSLog_Terminate(), RESULT_OK); });
    listen.join();
    std::printf("TSLog_Terminate with the instance ready after 1.5 s: %.0f ms\n", ms);
    ASSERT_EQ(service.RecordCount(), 1u) << "the record in the worker's hands was lost";
    EXPECT_EQ(service.Records()[0].text, L"logged just before the terminate");
    EXPECT_GE(ms, 1500 - 100) << "returned before the delivery could have happened";
    EXPECT_LT(ms, kTerminateBoundMs);
    ExpectHealthyRoundTrip(service, "a late instance at terminate");
}

} // namespace
} // namespace tslog::faults
