// The consumer's side of the lanes (LaneSet.h): their values one at a time, oldest key first,
// each lane's in the order it was appended.
//
// Order: a value is given out only once no lane can still publish a smaller key. A scan takes the
// horizon (Traits::Now()) and then looks at every lane: one whose publication count is even will
// take its next key after the horizon; one whose count is odd is publishing, and the scan waits
// for it (Traits::Wait(spins) until it returns false). Values with keys below the horizon that
// the scan saw published then come out by key. So a push that returns before another begins
// (a lock, an event, a join between them) comes out first.
//
// Bounded: a lane still publishing when the wait gives up (its owner preempted for long, or
// ended inside a push) is passed over, and at later scans too while its count stays the same,
// so a dead producer holds nobody up; its value, should it come after all, goes out by its key
// among those not yet given out.
//
// Threads: one consumer at a time (the caller serializes Pop, Horizon and DrainAll); producers
// run meanwhile. Traits: `static uint64_t Now()` (read after earlier instructions; later loads
// wait for it) and `static bool Wait(unsigned spins)`.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/queue/LaneSet.h"

namespace tslog::core {

template <class T, class Traits>
class CLaneMerge {
public:
    using Lane = CQueueLane<T>;

    explicit CLaneMerge(CLaneSet<T>& lanes) noexcept : lanes_(lanes) {}

    // True with the value of the smallest key below `before` and below the horizon in `out` (its
    // key in `key`), its place given back. False when there is none even after a fresh scan: then
    // every value still to come from a lane that was not passed over takes a key above Horizon().
    bool Pop(T& out, uint64_t& key, uint64_t before = ~uint64_t{0}) noexcept
    {
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                Scan();
            for (int attempt = 0; attempt < 64; ++attempt) {
                const uint64_t limit = before < horizon_ ? before : horizon_;
                Lane* best = nullptr;
                uint64_t bestPosition = 0, bestKey = limit;
                lanes_.ForEach([&](Lane& lane) {
                    uint64_t position = 0, headKey = 0;
                    if (lane.PeekHead(lane.mergeTail, position, headKey) && headKey < bestKey) {
                        best = &lane;
                        bestPosition = position;
                        bestKey = headKey;
                    }
                });
                if (best == nullptr)
                    break;
                if (best->TakeAt(bestPosition, out, key)) {
                    lanes_.ReturnPlaces(1);
                    return true;
                }
                // Dropped under us by a push at capacity: look again.
            }
        }
        return false;
    }

    uint64_t Horizon() const noexcept { return horizon_; }

    // Every value published in any lane, whatever its key, to `drop(T&, uint64_t key)`, each lane
    // oldest first; their places are given back.
    template <class Drop>
    void DrainAll(Drop&& drop) noexcept
    {
        lanes_.ForEach([&](Lane& lane) {
            T value;
            uint64_t key = 0;
            while (lane.TakeOldest(value, key)) {
                lanes_.ReturnPlaces(1);
                drop(value, key);
            }
        });
    }

private:
    void Scan() noexcept
    {
        horizon_ = Traits::Now();
        FullBarrier();
        lanes_.ForEach([](Lane& lane) {
            uint32_t count = lane.PublicationCount();
            if ((count & 1) != 0 && count != lane.stalledCount) {
                for (unsigned spins = 0; count == lane.PublicationCount(); ++spins) {
                    if (!Traits::Wait(spins)) {
                        lane.stalledCount = count;
                        break;
                    }
                }
            }
            lane.mergeTail = lane.Tail();
        });
    }

    CLaneSet<T>& lanes_;
    uint64_t horizon_ = 0;
};

} // namespace tslog::core
