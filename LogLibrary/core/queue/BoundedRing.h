// A bounded ring of values for many producers and many consumers, without a lock: each slot
// carries a sequence number that says whose turn it is. Positions are handed out in one total
// order: a value pushed after another, by whatever thread, is popped after it.
//
// TryPush and TryPop take their position with a compare-exchange on the shared tail or head.
// PushEvicting, the bounded push with drop-oldest, takes its position with a fetch-and-add and,
// past the limit, the oldest value's with another: with many threads pushing at once at the
// limit, a compare-exchange mostly loses and is tried again, an addition never is.
//
// Any thread may call any operation. A producer held up between taking its position and
// publishing its value holds up the consumers behind that slot until it goes on; TryPop then
// reports the ring empty (SizeHint still counts the slot).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace tslog::core {

template <class T, std::size_t Slots>
class CBoundedRing {
    static_assert(Slots >= 2 && (Slots & (Slots - 1)) == 0, "a power of two, so positions wrap cleanly");

public:
    static constexpr std::size_t kSlots = Slots;

    // The slots are one heap block, taken here; IsUsable says whether it was had.
    CBoundedRing() noexcept : slots_(new (std::nothrow) Slot[Slots])
    {
        if (slots_ != nullptr) {
            for (std::size_t position = 0; position < Slots; ++position)
                SlotAt(position).sequence.store(position, std::memory_order_relaxed);
        }
    }
    ~CBoundedRing() { delete[] slots_; }
    CBoundedRing(const CBoundedRing&) = delete;
    CBoundedRing& operator=(const CBoundedRing&) = delete;

    bool IsUsable() const noexcept { return slots_ != nullptr; }

    // False, leaving the ring unchanged, when all slots are taken.
    bool TryPush(const T& value) noexcept
    {
        if (slots_ == nullptr)
            return false;
        std::size_t position = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = SlotAt(position);
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const std::intptr_t lag = static_cast<std::intptr_t>(sequence - position);
            if (lag == 0) {
                if (tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.value = value;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;
            } else {
                position = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // The oldest published value; false, leaving `out` alone, when there is none.
    bool TryPop(T& out) noexcept
    {
        if (slots_ == nullptr)
            return false;
        std::size_t position = head_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = SlotAt(position);
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const std::intptr_t lag = static_cast<std::intptr_t>(sequence - (position + 1));
            if (lag == 0) {
                if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    out = slot.value;
                    slot.sequence.store(position + Slots, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                return false;
            } else {
                position = head_.load(std::memory_order_relaxed);
            }
        }
    }

    // Appends `value`, waiting (and dropping the oldest meanwhile) only while every slot is
    // taken; then, when more than `limit` positions are taken and none was dropped for room,
    // drops the oldest: at rest the ring holds at most `limit` values (racing pushes below the
    // limit may drop one each early). Each dropped value goes to `drop(T&)`, which disposes of
    // it. The ring must be usable.
    template <class Drop>
    void PushEvicting(const T& value, std::size_t limit, Drop&& drop) noexcept
    {
        const std::size_t position = tail_.fetch_add(1, std::memory_order_acq_rel);
        Slot& slot = SlotAt(position);
        bool dropped = false;
        while (slot.sequence.load(std::memory_order_acquire) != position) {
            // The value a lap back is still in: make room, unless it is already being taken.
            if (static_cast<std::intptr_t>(head_.load(std::memory_order_acquire) - (position - Slots)) <= 0) {
                DropOldest(drop);
                dropped = true;
            } else {
                Relax();
            }
        }
        slot.value = value;
        slot.sequence.store(position + 1, std::memory_order_release);
        // Measured to the tail, not to this push's own position: a push that raced ahead and
        // dropped first would otherwise leave this one seeing room, and the count would creep
        // above the limit for good, one race at a time.
        if (!dropped && static_cast<std::intptr_t>(tail_.load(std::memory_order_acquire) -
                                                   head_.load(std::memory_order_acquire)) >
                            static_cast<std::intptr_t>(limit))
            DropOldest(drop);
    }

    // Positions taken and not yet popped: exact while nothing else runs, a hint otherwise.
    std::size_t SizeHint() const noexcept
    {
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::intptr_t size = static_cast<std::intptr_t>(tail_.load(std::memory_order_acquire) - head);
        return size > 0 ? static_cast<std::size_t>(size) : 0;  // a dropper may claim ahead of the tail
    }

    // Whether the oldest position holds a published value, with full ordering: a consumer that
    // announces its wait and then finds none here cannot miss a producer that publishes and then
    // looks for the announcement.
    bool HasReady() const noexcept
    {
        if (slots_ == nullptr)
            return false;
        const std::size_t position = head_.load(std::memory_order_seq_cst);
        return SlotAt(position).sequence.load(std::memory_order_seq_cst) == position + 1;
    }

private:
    static constexpr std::size_t kLine = 64;

    static void Relax() noexcept { std::atomic_signal_fence(std::memory_order_seq_cst); }

    template <class Drop>
    void DropOldest(Drop& drop) noexcept
    {
        T oldest = TakeClaimed(head_.fetch_add(1, std::memory_order_acq_rel));
        drop(oldest);
    }

    // The value at a position this thread has claimed on the head. Normally published already,
    // or about to be by the producer that holds the position. When nobody holds it (consumers
    // emptied the ring between the caller's look at the count and its claim), the caller takes
    // the position on the tail itself and fills it with an empty value, so that no later
    // producer publishes into a position nobody will take.
    T TakeClaimed(std::size_t position) noexcept
    {
        Slot& slot = SlotAt(position);
        while (slot.sequence.load(std::memory_order_acquire) != position + 1) {
            std::size_t tail = tail_.load(std::memory_order_acquire);
            if (tail == position && tail_.compare_exchange_strong(tail, position + 1, std::memory_order_acq_rel)) {
                while (slot.sequence.load(std::memory_order_acquire) != position)
                    Relax();
                slot.value = T{};
                slot.sequence.store(position + 1, std::memory_order_release);
                break;
            }
            Relax();
        }
        T value = slot.value;
        slot.sequence.store(position + Slots, std::memory_order_release);
        return value;
    }

    struct Slot {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    // Consecutive positions go to slots kSpread apart, so threads pushing or popping at the same
    // moment write different cache lines instead of taking turns on one. Any fixed one-to-one
    // map of positions modulo Slots would do.
    static constexpr std::size_t kGroups = Slots < 16 ? Slots : 16;
    static constexpr std::size_t kSpread = Slots / kGroups;
    Slot& SlotAt(std::size_t position) const noexcept
    {
        return slots_[(position & (kGroups - 1)) * kSpread + ((position / kGroups) & (kSpread - 1))];
    }

public:
    // The heap block of the slots.
    static constexpr std::size_t kStorageBytes = Slots * sizeof(Slot);

private:

    Slot* const slots_;
    // Producers meet on the tail, consumers on the head: apart, so neither side's line bounces
    // on the other's traffic.
    alignas(kLine) std::atomic<std::size_t> tail_{0};
    alignas(kLine) std::atomic<std::size_t> head_{0};
    char pad_[kLine - sizeof(std::atomic<std::size_t>)] = {};
};

} // namespace tslog::core
