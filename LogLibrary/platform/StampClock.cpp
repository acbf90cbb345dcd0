/*
 * Converts order keys to system time by pairing readings of the two clocks and leaving the
 * arithmetic to the calibration object. Start chooses the clock and its tolerances, then takes the
 * first pair, so it must run before a conversion. Later pairs are added when the calibration asks
 * for one; a failed attempt leaves the earlier pairs in use.
 */
#include "platform/StampClock.h"

#include "platform/OrderClock.h"

namespace tslog {

static_assert(CStampClock::kBoundUs <= 1000, "the stamps' bound is a millisecond at most");
// The refresh period is 1,000,000 units of 100 ns, so the drift term equals kDriftPpm: 500 +
// kDriftPpm must not exceed 2000.
static_assert(CStampClock::kJumpFloorUnits + CStampClock::kRefreshMs * 10000ull *
                                                 core::CStampCalibration::kDriftPpm / 1000000 <=
                  CStampClock::kBoundUs * 10ull,
              "a change of the clock too small to be a jump stays within the bound over a refresh period");

void CStampClock::Start(Source source) noexcept
{
    clock_ = &GetSystemTimeAsFileTime;
    precise_ = false;
    if (source == Source::kPrecise) {
        ResolveSystemClock();  // done at load already, but a test may start a clock without the DLL's load
        clock_ = SystemClock(&precise_);
    }
    core::StampTuning tuning;
    if (precise_) {
        goodWindow_ = kGoodWindow;
        maxWindow_ = kMaxWindow;
        tuning.pointError = kMaxWindow / 2 + 1;
        tuning.jumpFloor = kJumpFloorUnits;
    } else {
        // The reading moves in ticks: a window of one tick is as good as one of none.
        goodWindow_ = kCoarseTickUnits;
        maxWindow_ = kCoarseTickUnits;
        tuning.pointError = kCoarseTickUnits;
        // Two points may each be a tick off, so only a larger difference shows a jump: 312500 +
        // 500 units.
        tuning.jumpFloor = 2 * kCoarseTickUnits + kJumpFloorUnits;
    }
    tuning.refreshUnits = kRefreshMs * 10000ull;
    calibration_.Reset(tuning);
    pointsTaken_ = 0;
    TakePoint(true);
}

uint64_t CStampClock::ClockNow() const noexcept
{
    FILETIME now;
    clock_(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

void CStampClock::TakePoint(bool mustKeep) noexcept
{
    core::CalibrationPoint best;
    uint64_t bestWindow = UINT64_MAX;
    for (unsigned i = 0; i < kTries && bestWindow > goodWindow_; ++i) {
        const uint64_t before = ClockNow();
        const uint64_t key = OrderKeyNow();
        const uint64_t after = ClockNow();
        // Unsigned, the difference would wrap to a huge window, which mustKeep could let through.
        if (after < before)
            continue;  // set back between the reads
        // Precise reads of 1000 and 1008 give window 8 and time 1004, ending the tries; a window
        // of 15 tries again.
        if (after - before < bestWindow) {
            bestWindow = after - before;
            best = core::CalibrationPoint{key, before + bestWindow / 2};
        }
    }
    if (bestWindow == UINT64_MAX || (bestWindow > maxWindow_ && !mustKeep))
        return;  // preempted every time: the next key due tries again
    if (calibration_.Add(best))
        ++pointsTaken_;
}

uint64_t CStampClock::ToFileTime(uint64_t key) noexcept
{
    if (calibration_.NeedsPoint(key))
        TakePoint(calibration_.Count() < 2);
    return calibration_.Convert(key);
}

void CStampClock::KeepCalibrated() noexcept
{
    // The present key stands in for one to convert.
    if (calibration_.NeedsPoint(OrderKeyNow()))
        TakePoint(calibration_.Count() < 2);
}

} // namespace tslog
