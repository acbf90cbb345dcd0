#include "core/time/StampCalibration.h"

namespace tslog::core {
namespace {

uint64_t AddSaturated(uint64_t a, uint64_t b) noexcept
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t Forward(const CalibrationPoint& from, const TickRate& rate, uint64_t key) noexcept
{
    return AddSaturated(from.fileTime, rate.Scale(key - from.key));
}

uint64_t Backward(const CalibrationPoint& from, const TickRate& rate, uint64_t key) noexcept
{
    const uint64_t units = rate.Scale(from.key - key);
    return units >= from.fileTime ? 0 : from.fileTime - units;
}

} // namespace

void CStampCalibration::Reset(const StampTuning& tuning) noexcept
{
    *this = CStampCalibration();
    tuning_ = tuning;
}

uint64_t CStampCalibration::Tolerance(uint64_t predictedUnits) const noexcept
{
    // rateSpanUnits_ 0 (two points within one tick of a coarse clock): the rate says nothing yet.
    const uint64_t drift = MulDiv(predictedUnits, kDriftPpm, 1000000);
    const uint64_t uncertainty = MulDiv(predictedUnits, 2 * tuning_.pointError, rateSpanUnits_);
    return AddSaturated(AddSaturated(tuning_.jumpFloor, drift), uncertainty);
}

bool CStampCalibration::Add(const CalibrationPoint& p, bool* jumped) noexcept
{
    CalibrationPoint point = p;
    bool newSegment = false;
    bool replace = false;
    uint32_t segment = 0;
    if (count_ != 0) {
        const CalibrationPoint& newest = points_[newest_];
        if (point.key <= newest.key)
            return false;
        if (point.fileTime < newest.fileTime) {
            // Two points' errors apart: the same moment read twice. Further: the clock was set back.
            newSegment = newest.fileTime - point.fileTime > 2 * tuning_.pointError;
            point.fileTime = newest.fileTime;  // a segment's line never goes back
        }
        if (!newSegment && rate_.known) {
            const uint64_t predictedUnits = rate_.Scale(point.key - newest.key);
            const uint64_t predicted = AddSaturated(newest.fileTime, predictedUnits);
            const uint64_t off = point.fileTime > predicted ? point.fileTime - predicted : predicted - point.fileTime;
            newSegment = off > Tolerance(predictedUnits);
        }
        if (newSegment)
            point.fileTime = p.fileTime;
        segment = segments_[newest_] + (newSegment ? 1 : 0);
        // Points closer than the refresh period (the quick ones after Start or a jump) are thinned:
        // the newest is moved on rather than a point added, so the history spans refresh periods.
        replace = !newSegment && lastIntervalKnown_ && newest.key - At(count_ - 2).key < refreshTicks_;
    }
    if (!replace) {
        newest_ = (newest_ + 1) % kPoints;
        if (count_ < kPoints)
            ++count_;
    }
    points_[newest_] = point;
    segments_[newest_] = segment;
    UpdateNewestSegment();
    if (jumped != nullptr)
        *jumped = newSegment;
    return true;
}

void CStampCalibration::UpdateNewestSegment() noexcept
{
    const uint32_t segment = segments_[newest_];
    size_t first = count_ - 1;
    while (first > 0 && SegmentAt(first - 1) == segment)
        --first;
    lastIntervalKnown_ = first + 1 < count_;
    if (!lastIntervalKnown_) {
        dueTicks_ = 0;  // one point: the next key past it takes another
        return;
    }
    const CalibrationPoint& oldest = At(first);
    const CalibrationPoint& before = At(count_ - 2);
    const CalibrationPoint& newest = points_[newest_];
    const uint64_t spanTicks = newest.key - oldest.key;
    rateSpanUnits_ = newest.fileTime - oldest.fileTime;
    rate_ = TickRate::Of(rateSpanUnits_, spanTicks);
    lastInterval_ = TickRate::Of(newest.fileTime - before.fileTime, newest.key - before.key);
    // A clock standing still over the span (coarse, within one tick): no period in ticks yet.
    refreshTicks_ = rateSpanUnits_ != 0 ? MulDiv(tuning_.refreshUnits, spanTicks, rateSpanUnits_) : UINT64_MAX;
    dueTicks_ = spanTicks / kDueDivisor;
    if (refreshTicks_ < dueTicks_)
        dueTicks_ = refreshTicks_;
}

TickRate CStampCalibration::RateOfSegmentAt(size_t i) const noexcept
{
    const uint32_t segment = SegmentAt(i);
    size_t first = i, last = i;
    while (first > 0 && SegmentAt(first - 1) == segment)
        --first;
    while (last + 1 < count_ && SegmentAt(last + 1) == segment)
        ++last;
    if (first == last)
        return rate_;
    const CalibrationPoint& a = At(first);
    const CalibrationPoint& b = At(last);
    return TickRate::Of(b.fileTime - a.fileTime, b.key - a.key);
}

uint64_t CStampCalibration::Convert(uint64_t key) const noexcept
{
    if (count_ == 0)
        return 0;
    const CalibrationPoint& newest = points_[newest_];
    if (key >= newest.key)
        return Forward(newest, rate_, key);
    // The usual older key: taken before the last refresh, after the point before it.
    if (lastIntervalKnown_) {
        const CalibrationPoint& before = At(count_ - 2);
        if (key >= before.key)
            return Forward(before, lastInterval_, key);
    }
    return ConvertOlder(key);
}

uint64_t CStampCalibration::ConvertOlder(uint64_t key) const noexcept
{
    if (key < At(0).key)
        return Backward(At(0), RateOfSegmentAt(0), key);
    // The last point at or before the key: At(low).key <= key < At(high).key.
    size_t low = 0, high = count_ - 1;
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (At(middle).key <= key)
            low = middle;
        else
            high = middle;
    }
    const CalibrationPoint& a = At(low);
    const CalibrationPoint& b = At(high);
    if (SegmentAt(low) == SegmentAt(high))
        return a.fileTime + MulDiv(key - a.key, b.fileTime - a.fileTime, b.key - a.key);
    if (key - a.key <= b.key - key)
        return Forward(a, RateOfSegmentAt(low), key);
    return Backward(b, RateOfSegmentAt(high), key);
}

} // namespace tslog::core
