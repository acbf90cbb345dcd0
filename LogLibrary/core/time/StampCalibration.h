// The arithmetic of turning order keys (a monotonic counter of unknown, steady rate) into
// FILETIMEs of the system clock, from calibration points: pairs (key, FILETIME) read together.
//
// - Points come in key order. Each belongs to a segment: a run of points that agree with one rate.
//   A point further than the tolerance from where the last rate puts it, or earlier than the point
//   before it by more than two point errors, starts a new segment (the clock was set); one earlier
//   by less is taken as read at the same time as that point. Rates never span two segments, and
//   a segment's times never go back.
//   Tolerance: jumpFloor + kDriftPpm of the predicted step + the rate's own uncertainty over it
//   (2 * pointError / the span the rate was measured over, times the step).
// - The rate of a segment is taken from its oldest and newest points still held (the two farthest
//   apart); the latest known rate stands in for a segment of one point (setting the clock does not
//   change its rate).
// - A key is converted by the points around it: between two points of one segment, on the line
//   through them; at or past the newest point, from it at the rate; between two segments, from
//   the nearer point at its segment's rate (a key taken between the last point before a jump and
//   the first after it is converted to one side of the jump, whichever point is nearer in keys);
//   before the oldest point held, back from it at its segment's rate.
// - NeedsPoint says when a key lies more than the due distance past the newest point: the smaller
//   of refreshUnits (in ticks, at the rate) and an eighth of the newest segment's span, so that a
//   rate is never used further than an eighth of what it was measured over (its error from two
//   points off by pointError each is then a quarter of pointError); always, while the newest
//   segment has one point. So after the first point, and after a jump, points come quickly and
//   then at geometrically longer distances up to refreshUnits. A point added less than
//   refreshUnits after the point before the newest replaces the newest (same segment), so the
//   kPoints held span kPoints refresh periods at least, however quick the points.
// - Order: with no point added between, keys of one segment convert in order (k1 < k2 gives
//   t1 <= t2): the conversion is piecewise linear, continuous at the points, never decreasing.
//
// One owner; no lock, no heap, no system call. Results round down and saturate, never wrap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/time/TickRate.h"

namespace tslog::core {

struct CalibrationPoint {
    uint64_t key = 0;       // the counter, read between the two clock reads
    uint64_t fileTime = 0;  // the clock at that moment (the middle of the two reads)
};

struct StampTuning {
    uint64_t pointError = 0;    // FILETIME units a point's time may be off (half its read window, the resolution)
    uint64_t jumpFloor = 0;     // FILETIME units a point may sit off its rate's line before it is a jump
    uint64_t refreshUnits = 0;  // FILETIME units past the newest point at most that a key is converted from it
};

class CStampCalibration {
public:
    static constexpr size_t kPoints = 32;
    static constexpr uint64_t kDriftPpm = 1000;  // the clock's rate may change this much unseen (ntpd slews up to 500)
    static constexpr uint64_t kDueDivisor = 8;   // a rate is used at most 1/8 of its span past its newest point

    // Forgets every point.
    void Reset(const StampTuning& tuning) noexcept;
    // Adds `p`, whose key must be later than every point's: an earlier or equal key is dropped
    // (false). True when it was added; `jumped` then tells whether it starts a new segment.
    bool Add(const CalibrationPoint& p, bool* jumped = nullptr) noexcept;
    // Whether `key` lies past where the newest point may be used (or there is no point at all).
    bool NeedsPoint(uint64_t key) const noexcept
    {
        if (count_ == 0)
            return true;
        const uint64_t newest = points_[newest_].key;
        return key > newest && key - newest > dueTicks_;
    }
    // The FILETIME of `key`; 0 with no point.
    uint64_t Convert(uint64_t key) const noexcept;

    size_t Count() const noexcept { return count_; }
    // i = 0 is the oldest point held.
    const CalibrationPoint& At(size_t i) const noexcept { return points_[Slot(i)]; }
    uint32_t SegmentAt(size_t i) const noexcept { return segments_[Slot(i)]; }
    // The newest segment's rate, in FILETIME units per tick (the latest known while it has one point).
    const TickRate& Rate() const noexcept { return rate_; }
    uint64_t DueTicks() const noexcept { return dueTicks_; }

private:
    size_t Slot(size_t i) const noexcept { return (newest_ + 1 + kPoints - count_ + i) % kPoints; }
    uint64_t Tolerance(uint64_t predictedUnits) const noexcept;
    void UpdateNewestSegment() noexcept;
    TickRate RateOfSegmentAt(size_t i) const noexcept;
    uint64_t ConvertOlder(uint64_t key) const noexcept;

    StampTuning tuning_{};
    CalibrationPoint points_[kPoints];
    uint32_t segments_[kPoints] = {};
    size_t newest_ = kPoints - 1;  // slot of the newest point
    size_t count_ = 0;
    TickRate rate_;                // the latest known rate
    uint64_t rateSpanUnits_ = 0;   // the FILETIME span rate_ was measured over
    TickRate lastInterval_;        // from the point before the newest to the newest, same segment
    bool lastIntervalKnown_ = false;
    uint64_t dueTicks_ = 0;
    uint64_t refreshTicks_ = 0;    // tuning_.refreshUnits at the rate
};

} // namespace tslog::core
