// The worker's stamp clock on the real clocks: each key is read between two reads of the system
// clock, converted at once and again later, after refreshes and an idle second, and must lie
// within the stated bound of the two reads (a tick more with the coarse clock).
#include "platform/StampClock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/OrderClock.h"

namespace tslog {
namespace {

using ClockRead = VOID(WINAPI*)(LPFILETIME);

ClockRead PreciseClock()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    return found != nullptr ? reinterpret_cast<ClockRead>(reinterpret_cast<void*>(found)) : &GetSystemTimeAsFileTime;
}

uint64_t Read(ClockRead clock)
{
    FILETIME now;
    clock(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

struct Triple {
    uint64_t before, key, after;
};

// How far the stamp lies outside [before, after], in FILETIME units (0 inside).
int64_t Outside(const Triple& t, uint64_t stamp)
{
    if (stamp < t.before)
        return static_cast<int64_t>(t.before - stamp);
    return stamp > t.after ? static_cast<int64_t>(stamp - t.after) : 0;
}

struct Row {
    const char* name;
    CStampClock::Source source;
    bool precise;
};

TEST(StampClock, StampsLieWithinTheBoundOfTheClockReadAroundTheKeyNowAndLater)
{
    const Row rows[] = {
        {"precise", CStampClock::Source::kPrecise, true},
        {"coarse", CStampClock::Source::kCoarse, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ClockRead clock = row.precise ? PreciseClock() : &GetSystemTimeAsFileTime;
        CStampClock stamps;
        stamps.Start(row.source);
        ASSERT_EQ(stamps.Precise(), row.precise);
        const int64_t bound = CStampClock::kBoundUs * 10 + (row.precise ? 0 : CStampClock::kCoarseTickUnits);

        // Rounds of keys a refresh period apart; each key converted at once, and every one again
        // later, when points from the rounds after it are held.
        std::vector<Triple> triples;
        int64_t worstNow = 0;
        auto take = [&](int count) {
            for (int i = 0; i < count; ++i) {
                Triple t;
                t.before = Read(clock);
                t.key = OrderKeyNow();
                t.after = Read(clock);
                triples.push_back(t);
                worstNow = std::max(worstNow, Outside(t, stamps.ToFileTime(t.key)));
            }
        };
        for (int round = 0; round < 5; ++round) {
            take(400);
            Sleep(CStampClock::kRefreshMs + 30);
        }
        // Keys read before the next refresh, converted only after it (the key after takes the point).
        std::vector<Triple> unconverted;
        for (int i = 0; i < 50; ++i) {
            Triple t;
            t.before = Read(clock);
            t.key = OrderKeyNow();
            t.after = Read(clock);
            unconverted.push_back(t);
        }
        const uint64_t pointsBefore = stamps.PointsTaken();
        Sleep(CStampClock::kRefreshMs + 30);
        take(1);
        EXPECT_GT(stamps.PointsTaken(), pointsBefore) << "a point was taken after the unconverted keys";
        // An idle second, then more.
        Sleep(1000);
        take(400);
        triples.insert(triples.end(), unconverted.begin(), unconverted.end());

        int64_t worstLater = 0;
        for (const Triple& t : triples)
            worstLater = std::max(worstLater, Outside(t, stamps.ToFileTime(t.key)));
        EXPECT_LE(worstNow, bound);
        EXPECT_LE(worstLater, bound);
        const core::CStampCalibration& c = stamps.Calibration();
        EXPECT_EQ(c.SegmentAt(c.Count() - 1), 0u) << "no jump seen: nobody set the clock";
        EXPECT_GE(stamps.PointsTaken(), 8u);
        std::printf("%s clock: worst outside the reads %.1f us converted at once, %.1f us later; %llu points\n",
                    row.name, worstNow / 10.0, worstLater / 10.0, static_cast<unsigned long long>(stamps.PointsTaken()));
    }
}

// Keys read in order and converted in order with no refresh between convert in order.
TEST(StampClock, KeysConvertedWithOnePointConvertInOrder)
{
    CStampClock stamps;
    stamps.Start();
    Sleep(CStampClock::kRefreshMs + 10);
    stamps.ToFileTime(OrderKeyNow());  // a second point, 110 ms after the first
    std::vector<uint64_t> keys;
    for (int i = 0; i < 2000; ++i)
        keys.push_back(OrderKeyNow());
    const uint64_t points = stamps.PointsTaken();
    uint64_t previous = 0;
    for (uint64_t key : keys) {
        const uint64_t t = stamps.ToFileTime(key);
        ASSERT_GE(t, previous);
        previous = t;
    }
    EXPECT_EQ(stamps.PointsTaken(), points) << "keys within the due distance take no point";
}

} // namespace
} // namespace tslog
