// What every fault test checks after its fault: the bounds that no export may outlast, and one
// fresh initialize, log and configuration round trip against a healthy stand-in, which shows the
// library kept working.
#pragma once

#include "support/TestTiming.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CStandInService.h"
#include "TessaraLog.h"

namespace tslog::faults {

// Wine under load is slow: the bounds are the library's own limits and a generous allowance.
constexpr double kSlackMs = 3000;
// The reply prefix, then the body, each within 3000 ms.
constexpr double kConfigBoundMs = 3000 + 3000 + kSlackMs;
// The drain of about 5 s, then about 1 s for the delivery under way to end or be cancelled.
constexpr double kTerminateBoundMs = 5000 + 1000 + kSlackMs;
// Waiting for records that a healthy service takes at once.
constexpr uint32_t kArrivalMs = 20000;

using tslog::test::Stopwatch;

// Runs `call` and returns how long it took.
template <class Call>
double TimeMs(Call&& call)
{
    Stopwatch watch;
    call();
    return watch.Ms();
}

inline void ExpectTerminateWithinBound(const char* what)
{
    const double ms = TimeMs([] { EXPECT_EQ(TSLog_Terminate(), RESULT_OK); });
    std::printf("%s: TSLog_Terminate %.0f ms\n", what, ms);
    EXPECT_LT(ms, kTerminateBoundMs) << what;
}

// With the faults cleared: a fresh initialize, one record that arrives, a get and a set that the
// service answers, and a terminate that is prompt. The library must be terminated on entry.
inline void ExpectHealthyRoundTrip(standin::CStandInService& service, const char* after)
{
    SCOPED_TRACE(std::string("round trip after: ") + after);
    service.ClearFaults();
    const std::wstring text = L"healthy after " + std::wstring(after, after + std::char_traits<char>::length(after));
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    TSLog_Log(L"CHECK", L"%s", text.c_str());
    int32_t level = -1;
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    EXPECT_EQ(level, service.Number(0));
    EXPECT_EQ(TSLog_SetNumConfig(1, 31), RESULT_OK);
    EXPECT_EQ(service.Number(1), 31);
    bool arrived = false;
    for (Stopwatch watch; !arrived && watch.Ms() < kArrivalMs; Sleep(10)) {
        for (const standin::DecodedRecord& r : service.Records())
            arrived = arrived || (r.source == L"CHECK" && r.text == text);
    }
    EXPECT_TRUE(arrived) << "the record of the round trip did not arrive";
    const double ms = TimeMs([] { EXPECT_EQ(TSLog_Terminate(), RESULT_OK); });
    EXPECT_LT(ms, 2000 + kSlackMs) << "a terminate with nothing left to deliver";
}

} // namespace tslog::faults
