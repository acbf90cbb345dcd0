// The time stamp in the header of each record, through the DLL: within the stamp clock's bound of
// the system clock read right before and right after the call, for calls in bursts (queued while
// the worker delivers the ones before them), calls spaced past the refresh period, and one after
// an idle second.
#include "LoggingSession.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/StampClock.h"

namespace tslog::e2e {
namespace {

using LogStamp = LoggingSession;

using ClockRead = VOID(WINAPI*)(LPFILETIME);

uint64_t PreciseNow()
{
    static const ClockRead clock = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
        return found != nullptr ? reinterpret_cast<ClockRead>(reinterpret_cast<void*>(found)) : &GetSystemTimeAsFileTime;
    }();
    FILETIME now;
    clock(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

TEST_F(LogStamp, EachStampLiesWithinTheBoundOfTheClockReadAroundItsCall)
{
    struct Call {
        uint64_t before, after;
    };
    std::vector<Call> calls;
    auto log = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Call call;
            call.before = PreciseNow();
            TSLog_Log(L"stamp", L"call %d", static_cast<int>(calls.size()));
            call.after = PreciseNow();
            calls.push_back(call);
        }
    };
    Initialize();
    for (int round = 0; round < 4; ++round) {
        log(25);
        Sleep(CStampClock::kRefreshMs + 30);
    }
    for (int i = 0; i < 5; ++i) {  // one at a time, each past the refresh period
        log(1);
        Sleep(CStampClock::kRefreshMs + 30);
    }
    Sleep(1000);
    log(25);

    const std::vector<DecodedRecord> records = RecordsBeforeMarker(calls.size());
    ASSERT_EQ(records.size(), calls.size());
    const uint64_t bound = CStampClock::kBoundUs * 10ull;  // FILETIME units
    uint64_t worst = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i);
        const uint64_t stamp = records[i].timestamp;
        ASSERT_EQ(stamp, wire::GetU32(records[i].raw.data() + wire::kHeaderTimestamp) |
                             uint64_t{wire::GetU32(records[i].raw.data() + wire::kHeaderTimestamp + 4)} << 32);
        EXPECT_GE(stamp + bound, calls[i].before);
        EXPECT_LE(stamp, calls[i].after + bound);
        worst = std::max(worst, stamp < calls[i].before ? calls[i].before - stamp
                                : stamp > calls[i].after ? stamp - calls[i].after : 0);
    }
    std::printf("worst stamp outside the clock reads around its call: %.1f us (bound %u us)\n", worst / 10.0,
                CStampClock::kBoundUs);
}

} // namespace
} // namespace tslog::e2e
