// The worker's clock for the wire's time stamps: converts order keys (OrderKeyNow() readings, a
// monotonic counter at a steady rate whose rate is not known in advance: the TSC or
// QueryPerformanceCounter) into FILETIMEs (100 ns since 1601, UTC) of the system clock at the
// moment the key was read, so that a logging call reads one clock only.
//
// - Calibration points: the system clock, a key, the clock again, kept when the two clock reads
//   lie within kGoodWindow (a point is then off by half that and the clock's resolution); up to
//   kTries tries, the narrowest kept if it is within kMaxWindow (always at Start and for the
//   second point, which every rate needs). Arithmetic and history: core/time/StampCalibration.h.
// - A point is taken at Start, and then by ToFileTime (before it converts) when its key lies
//   further past the newest point than the due distance: kRefreshMs at most, an eighth of the
//   span the rate was measured over until that is longer (right after Start and after a clock
//   jump, so the first keys need no long baseline). A key is never converted from a point more
//   than that far before it; how long ago the point was taken does not matter. KeepCalibrated
//   takes a point when one is due by the clock (for an idle worker: see the bound's terms).
// - Bound: |ToFileTime(key) - the system clock read beside the key| <= kBoundUs for every key
//   read after Start, converted at any time later, with the precise clock, while (a) the clock is
//   not set between the two points around the key, (b) its rate against the counter changes by
//   less than 1000 ppm over kRefreshMs (ntpd slews by 500 at most) and, between two points far
//   apart (a worker that converted nothing and did not call KeepCalibrated), by less than
//   kBoundUs over their distance, (c) some try of a point was not preempted. The conversion's own
//   error is a few microseconds: kBoundUs is what the slewed clock may add over a refresh period.
//   With the coarse clock (GetSystemTimeAsFileTime, used where the precise one is missing, before
//   Windows 8) every reading is itself up to one tick (kCoarseTickUnits) behind: add a tick.
// - Clock set (a jump): seen at the first point after it, which starts a new segment when it lies
//   off the rate's line by more than 50 us + 1000 ppm of the distance (+ the rate's uncertainty).
//   Keys after that point convert to the new time; keys before it convert from the nearer point
//   (in keys) of the two around them, so those nearer a point before the jump keep the old time.
//   A smaller change is taken as the clock's drift and spread over the points' interval.
// - Order: two keys k1 < k2 converted with no point taken between, from points of one segment,
//   give t1 <= t2. Across segments (a jump) and across refreshes, not (the clock is not monotonic).
//
// One owner (the worker thread), no lock, no heap, no exception. Start may look the clock up;
// ToFileTime and KeepCalibrated call only the clocks.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/time/StampCalibration.h"
#include "platform/SystemClock.h"

namespace tslog {

class CStampClock {
public:
    enum class Source {
        kPrecise,  // GetSystemTimePreciseAsFileTime, or the coarse clock where it is missing
        kCoarse,   // GetSystemTimeAsFileTime even where the precise clock exists (tests)
    };

    static constexpr unsigned kRefreshMs = 100;
    static constexpr unsigned kBoundUs = 200;
    static constexpr unsigned kTries = 4;
    static constexpr uint64_t kGoodWindow = 10;                   // FILETIME units: 1 us
    static constexpr uint64_t kMaxWindow = 20;                    // 2 us
    static constexpr uint64_t kJumpFloorUnits = 500;              // 50 us
    static constexpr uint64_t kCoarseTickUnits = 156250;          // 15.625 ms, the default timer tick

    // Takes the first calibration point; called before any key taken after it is converted.
    void Start(Source source = Source::kPrecise) noexcept;
    // The FILETIME of the moment `key` was read. Takes a point first when the key lies past the due
    // distance from the newest one.
    uint64_t ToFileTime(uint64_t key) noexcept;
    // Takes a point when one is due now: for a worker that wakes while it has nothing to convert.
    void KeepCalibrated() noexcept;

    bool Precise() const noexcept { return precise_; }
    uint64_t PointsTaken() const noexcept { return pointsTaken_; }
    const core::CStampCalibration& Calibration() const noexcept { return calibration_; }

private:

    uint64_t ClockNow() const noexcept;
    void TakePoint(bool mustKeep) noexcept;

    core::CStampCalibration calibration_;
    SystemClockRead clock_ = &GetSystemTimeAsFileTime;
    bool precise_ = false;
    uint64_t goodWindow_ = kGoodWindow;
    uint64_t maxWindow_ = kMaxWindow;
    uint64_t pointsTaken_ = 0;
};

} // namespace tslog
