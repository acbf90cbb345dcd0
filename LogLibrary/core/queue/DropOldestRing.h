// A ring of exactly Capacity values for many producers and consumers, without a lock, where a
// push at capacity overwrites the oldest value in place: position p and position p - Capacity
// share a slot, so making room and taking a place are one step on one slot, and the only line
// all producers meet on is the tail they take positions from (one fetch-and-add a push).
//
// Each slot's word holds the last position that used it and a state (empty, full, busy). A
// producer claims its slot by a compare-exchange from any older position to its own, busy; a
// consumer takes a value by one from its position, full, to busy. Whoever loses that race looks
// again, so a value leaves exactly once: popped, overwritten (handed to the push's drop), or
// given up by its own producer when a later lap has claimed the slot first (the value was the
// oldest by then; it goes to the drop too).
//
// Order: positions are handed out in one total order, and a consumer takes them in it. A
// producer held up between its position and its claim holds up consumers at that position (the
// ring reports it pending) until it goes on or a later lap overwrites the slot.
//
// Positions are 64-bit, so they never wrap. Any thread may call any operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "core/memory/Prefetch.h"

namespace tslog::core {

enum class RingPop {
    kPopped,   // a value is in `out`
    kPending,  // the next position is taken but its value not yet published
    kNone,     // nothing (before the limit)
};

// Pause: a type with `static void Pause(unsigned spins)`, called while a slot is busy.
template <class T, std::size_t Capacity, class Pause>
class CDropOldestRing {
    static_assert(Capacity >= 2, "a ring of at least two slots");

public:
    static constexpr std::size_t kCapacity = Capacity;

    // The slots are one heap block, taken here; IsUsable says whether it was had.
    CDropOldestRing() noexcept : slots_(new (std::nothrow) Slot[Capacity])
    {
        // Every slot starts as used by the position one lap before the first.
        if (slots_ != nullptr) {
            for (uint64_t position = 0; position < Capacity; ++position)
                SlotAt(position).word.store(Word(position, kEmpty), std::memory_order_relaxed);
        }
    }
    ~CDropOldestRing() { delete[] slots_; }
    CDropOldestRing(const CDropOldestRing&) = delete;
    CDropOldestRing& operator=(const CDropOldestRing&) = delete;

    bool IsUsable() const noexcept { return slots_ != nullptr; }

    // Appends `value`. A value that leaves the ring without being popped goes to
    // `drop(T& value, uint64_t position)`: the oldest one it overwrites, or `value` itself when
    // it was overwritten before it was in. The ring must be usable.
    template <class Drop>
    void Push(const T& value, Drop&& drop) noexcept
    {
        Publish(Claim(), value, drop);
    }

    // Push in two steps, for a producer with work to do in between: Claim takes the next
    // position, in the total order, and starts fetching its slot; Publish, or Abandon, ends it.
    // A claimed position holds up consumers until then. Abandon leaves the position empty, and a
    // value a lap older still in its slot goes to the drop like one a push overwrites.
    uint64_t Claim() noexcept
    {
        const uint64_t position = tail_.fetch_add(1, std::memory_order_relaxed);
        // The slot was last written by whichever thread had the position a lap back.
        PrefetchForWrite(&SlotAt(position));
        return position;
    }

    template <class Drop>
    void Publish(uint64_t position, const T& value, Drop&& drop) noexcept
    {
        Slot& slot = SlotAt(position);
        uint64_t previous = 0;
        if (!Take(slot, position, previous)) {
            T mine = value;
            drop(mine, position);
            return;
        }
        if (State(previous) == kFull) {
            T oldest = slot.value;
            slot.value = value;
            slot.word.store(Word(position, kFull), std::memory_order_release);
            drop(oldest, PositionOf(previous));
            return;
        }
        slot.value = value;
        slot.word.store(Word(position, kFull), std::memory_order_release);
    }

    template <class Drop>
    void Abandon(uint64_t position, Drop&& drop) noexcept
    {
        Slot& slot = SlotAt(position);
        uint64_t previous = 0;
        if (!Take(slot, position, previous))
            return;
        if (State(previous) == kFull) {
            T oldest = slot.value;
            slot.value = T{};
            slot.word.store(Word(position, kEmpty), std::memory_order_release);
            drop(oldest, PositionOf(previous));
            return;
        }
        slot.word.store(Word(position, kEmpty), std::memory_order_release);
    }

    // The oldest published value at a position before `limit`.
    RingPop TryPop(T& out, uint64_t limit = ~uint64_t{0}) noexcept
    {
        if (slots_ == nullptr)
            return RingPop::kNone;
        for (unsigned spins = 0;; ) {
            uint64_t head = head_.load(std::memory_order_acquire);
            const uint64_t tail = tail_.load(std::memory_order_acquire);
            if (head >= tail || head >= limit)
                return RingPop::kNone;
            if (tail - head > Capacity) {
                // Lapped: every older position has been claimed by a later one, which overwrites
                // or has overwritten its value.
                head_.compare_exchange_strong(head, tail - Capacity, std::memory_order_acq_rel);
                continue;
            }
            Slot& slot = SlotAt(head);
            uint64_t word = slot.word.load(std::memory_order_acquire);
            const uint64_t used = PositionOf(word);
            if (used < head)
                return RingPop::kPending;
            if (used == head && State(word) == kBusy) {
                Pause::Pause(spins++);
                continue;
            }
            if (used == head && State(word) == kFull) {
                if (!slot.word.compare_exchange_strong(word, Word(head, kBusy), std::memory_order_acquire))
                    continue;
                out = slot.value;
                slot.word.store(Word(head, kEmpty), std::memory_order_release);
                head_.compare_exchange_strong(head, head + 1, std::memory_order_acq_rel);
                return RingPop::kPopped;
            }
            // Taken by another consumer, or overwritten by a later lap: on to the next.
            head_.compare_exchange_strong(head, head + 1, std::memory_order_acq_rel);
        }
    }

    // Gives every value still in to `drop(T&, uint64_t)`, whatever its position: for a ring whose
    // consumers have stopped, where a position left pending would keep TryPop from the rest.
    template <class Drop>
    void DrainAll(Drop&& drop) noexcept
    {
        if (slots_ == nullptr)
            return;
        for (std::size_t index = 0; index < Capacity; ++index) {
            Slot& slot = slots_[index];
            uint64_t word = slot.word.load(std::memory_order_acquire);
            if (State(word) != kFull ||
                !slot.word.compare_exchange_strong(word, Word(PositionOf(word), kBusy), std::memory_order_acquire))
                continue;
            T value = slot.value;
            slot.word.store(Word(PositionOf(word), kEmpty), std::memory_order_release);
            drop(value, PositionOf(word));
        }
    }

    // Positions handed out so far: every value pushed before this call has a position below it.
    uint64_t Tail() const noexcept { return tail_.load(std::memory_order_acquire); }

    // Positions taken and not yet popped or overwritten, at most Capacity: exact while nothing
    // else runs, a hint otherwise.
    std::size_t SizeHint() const noexcept
    {
        const uint64_t head = head_.load(std::memory_order_acquire);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        if (head >= tail)
            return 0;
        return tail - head > Capacity ? Capacity : static_cast<std::size_t>(tail - head);
    }

    // What TryPop(limit) would find at the oldest position, with full ordering: a consumer that
    // announces its wait and then finds kPending or kNone here cannot miss a producer that
    // publishes and then looks for the announcement. kPopped stands for any progress, a value or
    // positions to step over.
    RingPop Peek(uint64_t limit = ~uint64_t{0}) const noexcept
    {
        if (slots_ == nullptr)
            return RingPop::kNone;
        const uint64_t head = head_.load(std::memory_order_seq_cst);
        const uint64_t tail = tail_.load(std::memory_order_seq_cst);
        if (head >= tail || head >= limit)
            return RingPop::kNone;
        if (tail - head > Capacity)
            return RingPop::kPopped;
        const uint64_t word = SlotAt(head).word.load(std::memory_order_seq_cst);
        if (PositionOf(word) < head || (PositionOf(word) == head && State(word) == kBusy))
            return RingPop::kPending;
        return RingPop::kPopped;
    }

    bool HasReady() const noexcept { return Peek() == RingPop::kPopped; }

    // The heap block of the slots.
    static constexpr std::size_t StorageBytes() noexcept { return Capacity * sizeof(Slot); }

private:
    static constexpr std::size_t kLine = 64;
    static constexpr uint64_t kEmpty = 0, kFull = 1, kBusy = 2;

    struct Slot {
        std::atomic<uint64_t> word{0};
        T value{};
    };

    static constexpr uint64_t Word(uint64_t position, uint64_t state) { return position << 2 | state; }
    static constexpr uint64_t PositionOf(uint64_t word) { return word >> 2; }
    static constexpr uint64_t State(uint64_t word) { return word & 3; }

    // Makes the slot of `position` busy for it, with the word it had in `previous`; false when a
    // later lap claimed the slot first.
    static bool Take(Slot& slot, uint64_t position, uint64_t& previous) noexcept
    {
        uint64_t word = slot.word.load(std::memory_order_acquire);
        for (unsigned spins = 0;;) {
            if (State(word) == kBusy) {
                Pause::Pause(spins++);
                word = slot.word.load(std::memory_order_acquire);
                continue;
            }
            if (PositionOf(word) >= position)
                return false;
            if (slot.word.compare_exchange_weak(word, Word(position, kBusy), std::memory_order_acquire,
                                                std::memory_order_acquire)) {
                previous = word;
                return true;
            }
        }
    }

    // Consecutive positions go to slots kSpread apart, so threads pushing at the same moment
    // write different cache lines instead of taking turns on one. Any fixed one-to-one map of
    // positions modulo Capacity would do.
    static constexpr std::size_t kGroups = Capacity % 16 == 0 ? 16 : 1;
    static constexpr std::size_t kSpread = Capacity / kGroups;
    Slot& SlotAt(uint64_t position) const noexcept
    {
        const std::size_t index = Modulo(position);
        return slots_[(index % kGroups) * kSpread + index / kGroups];
    }

    // position % Capacity. A 32-bit target has no 64-bit division instruction: the two halves are
    // reduced apart, with the constant divisors the compiler turns into multiplications.
    static std::size_t Modulo(uint64_t position) noexcept
    {
        if (sizeof(std::size_t) >= sizeof(uint64_t))
            return static_cast<std::size_t>(position % Capacity);
        constexpr uint32_t kLapOfHigh = static_cast<uint32_t>((uint64_t{1} << 32) % Capacity);
        const uint32_t high = static_cast<uint32_t>(position >> 32) % Capacity;
        const uint32_t low = static_cast<uint32_t>(position) % Capacity;
        static_assert(uint64_t{Capacity} * Capacity + Capacity <= 0xFFFFFFFFu, "the reduction fits 32 bits");
        return static_cast<std::size_t>((high * kLapOfHigh + low) % static_cast<uint32_t>(Capacity));
    }

    Slot* const slots_;
    // Producers meet on the tail, consumers on the head: apart, so neither side's line bounces
    // on the other's traffic.
    alignas(kLine) std::atomic<uint64_t> tail_{Capacity};
    alignas(kLine) std::atomic<uint64_t> head_{Capacity};
    char pad_[kLine - sizeof(std::atomic<uint64_t>)] = {};
};

} // namespace tslog::core
