// Counts of the values one lane's pushes gave up (dropped at capacity, refused), by the thread that
// made each value, with the times of the first and last drop since the collector last looked.
//
// - One writer at a time (the lane's owner; a new owner after the lane changed hands with
//   acquire/release) and one collector. Count is a few plain loads and stores on the writer's own
//   cache line: no locked instruction, no line another thread writes; the usual drop (the same
//   thread as the last, in the first slot) is two loads and two stores.
// - A count slot is one word, thread id and count together, so the collector reads a thread's
//   count whole. The writer takes a slot for a new thread only once the collector has taken every
//   drop counted there (its `reported` word equals the slot), so no count is ever lost; drops of a
//   thread that finds no such slot go to `others_`, with the thread left unnamed.
// - Times: `last_` on every drop, `first_` when it is 0, both before the count; a collector that
//   collected any drop swaps `first_` for 0 after reading the counts. A drop between the two reads
//   is reported next time with its own time missing from `first_` (the last drop's then stands for
//   it), so a first time is never earlier than its drops.
//
// Threads: Count on the writer; Changed and Collect on the collector.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tslog::core {

class CDropTally {
public:
    static constexpr std::size_t kThreads = 4;

    // Writer. A value of `thread` was given up at `time` (any clock the collector understands).
    void Count(uint32_t thread, uint64_t time) noexcept
    {
        last_.store(time, std::memory_order_relaxed);
        if (first_.load(std::memory_order_relaxed) == 0)
            first_.store(time, std::memory_order_relaxed);
        const uint64_t named = uint64_t{thread} << 32;
        // The usual drop: the thread of the last one, in the first slot.
        const uint64_t word = slots_[0].load(std::memory_order_relaxed);
        if ((word & kThreadMask) == named && (word & ~kThreadMask) != ~kThreadMask) {
            slots_[0].store(word + 1, std::memory_order_release);
            return;
        }
        CountElsewhere(named);
    }

    // Collector. Whether drops were counted since the last Collect (a hint: one under way may be
    // seen next time). Reads the writer's line only.
    bool Changed() const noexcept
    {
        bool changed = others_.load(std::memory_order_acquire) != reportedOthers_;
        for (std::size_t i = 0; i < kThreads && !changed; ++i)
            changed = slots_[i].load(std::memory_order_acquire) != reportedCopy_[i];
        return changed;
    }

    // Collector. Calls visit(thread, count) for each thread with drops since the last Collect
    // (thread 0: threads that found no slot), widens [first, last] to their times (first 0: none
    // yet), and returns their sum.
    template <class Visit>
    uint64_t Collect(Visit&& visit, uint64_t& first, uint64_t& last) noexcept
    {
        uint64_t sum = 0;
        for (std::size_t i = 0; i < kThreads; ++i) {
            const uint64_t now = slots_[i].load(std::memory_order_acquire);
            const uint64_t before = reported_[i].load(std::memory_order_relaxed);
            if (now == before)
                continue;
            // A slot taken over since counts from 0 under its new thread.
            const uint32_t fresh = (now & kThreadMask) == (before & kThreadMask)
                                       ? static_cast<uint32_t>(now - before)
                                       : static_cast<uint32_t>(now);
            if (fresh != 0) {
                visit(static_cast<uint32_t>(now >> 32), uint64_t{fresh});
                sum += fresh;
            }
            reported_[i].store(now, std::memory_order_release);  // lets the writer take the slot over
            reportedCopy_[i] = now;
        }
        const uint32_t others = others_.load(std::memory_order_acquire);
        if (others != reportedOthers_) {
            const uint32_t fresh = others - reportedOthers_;
            reportedOthers_ = others;
            visit(0u, uint64_t{fresh});
            sum += fresh;
        }
        if (sum != 0) {
            // Untouched when nothing was collected: a time there is of a drop not yet seen.
            const uint64_t firstTime = first_.exchange(0, std::memory_order_acq_rel);
            const uint64_t lastTime = last_.load(std::memory_order_relaxed);
            const uint64_t start = firstTime != 0 ? firstTime : lastTime;
            if (first == 0 || start < first)
                first = start;
            if (lastTime > last)
                last = lastTime;
        }
        return sum;
    }

private:
    static constexpr uint64_t kThreadMask = ~uint64_t{0} << 32;

    // Writer: a drop of another thread than the first slot's, or the first slot's about to wrap.
    void CountElsewhere(uint64_t named) noexcept
    {
        std::atomic<uint64_t>* slot = nullptr;
        for (std::size_t i = 0; i < kThreads && slot == nullptr; ++i) {
            if ((slots_[i].load(std::memory_order_relaxed) & kThreadMask) == named)
                slot = &slots_[i];
        }
        if (slot == nullptr)
            slot = Claim(named);
        const uint64_t word = slot != nullptr ? slot->load(std::memory_order_relaxed) : 0;
        if (slot != nullptr && (word & ~kThreadMask) != ~kThreadMask)  // its count not about to wrap
            slot->store(word + 1, std::memory_order_release);
        else
            others_.store(others_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // A slot for a thread new to this tally: an unused one, or one whose drops the collector has
    // all taken; null when every slot still holds drops not collected.
    std::atomic<uint64_t>* Claim(uint64_t named) noexcept
    {
        for (std::size_t i = 0; i < kThreads; ++i) {
            const uint64_t word = slots_[i].load(std::memory_order_relaxed);
            if (word == 0 || word == reported_[i].load(std::memory_order_acquire)) {
                slots_[i].store(named, std::memory_order_relaxed);
                return &slots_[i];
            }
        }
        return nullptr;
    }

    // The writer's line.
    alignas(64) std::atomic<uint64_t> slots_[kThreads] = {};  // thread << 32 | count
    std::atomic<uint64_t> first_{0};
    std::atomic<uint64_t> last_{0};
    std::atomic<uint32_t> others_{0};

    // The collector's line: read by the writer only when it needs a slot for a new thread.
    alignas(64) std::atomic<uint64_t> reported_[kThreads] = {};
    uint32_t reportedOthers_ = 0;
    uint64_t reportedCopy_[kThreads] = {};  // reported_, for Changed without a fence
};

} // namespace tslog::core
