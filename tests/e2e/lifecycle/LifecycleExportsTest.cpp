// TSLog_Initialize and TSLog_Terminate as a host sees them, through the import library.
#include "TessaraLog.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "LifecycleTestSupport.h"

namespace {

using lifecycle::IsInitialized;
using lifecycle::Stopwatch;

TEST(Lifecycle, TwoInitializesAndOneTerminateLeaveTheLibraryInitialized)
{
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    EXPECT_TRUE(IsInitialized());
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    EXPECT_FALSE(IsInitialized());
}

TEST(Lifecycle, TerminateBeforeInitializeLeavesTheCountAtZero)
{
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    EXPECT_FALSE(IsInitialized());
    // A count gone below zero would need two initializes before the library started.
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    EXPECT_TRUE(IsInitialized());
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    EXPECT_FALSE(IsInitialized());
}

TEST(Lifecycle, ServiceNotInstalledCostsInitializeNoWait)
{
    for (int round = 0; round < 3; ++round) {
        Stopwatch initialize;
        ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
        const double initializeMs = initialize.Ms();
        Stopwatch terminate;
        EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
        const double terminateMs = terminate.Ms();
        std::printf("round %d: initialize %.1f ms, terminate (idle worker) %.1f ms\n", round, initializeMs,
                    terminateMs);
        // The start-up wait's shortest sleep is 1000 ms, the stop grace 500 ms.
        EXPECT_LT(initializeMs, 900);
        EXPECT_LT(terminateMs, 450) << "an idle worker ends on the stop event at once";
    }
}

} // namespace
