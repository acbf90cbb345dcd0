// One thread's lane of the log entry queue: values in the order its owner appended them, each
// with the order key taken as it was published. One producer at a time (the thread that owns the
// lane) appends; any thread takes from the head (the worker, the owner dropping its oldest at
// capacity, another producer taking the oldest of all, shutdown).
//
// - A value is visible only once complete: its slot and key are written first, then one store of
//   the tail publishes it. An owner that stops inside Append (its thread ended in a call) leaves
//   nothing half made in view and holds no one up; the next owner writes over the slot.
// - Publication count: odd from just before the key is taken (at capacity, from before the owner
//   takes its own oldest value) until the value is published, even otherwise. A merge that reads
//   it even knows the owner's next value takes a later key.
// - Taking from the head is one compare-exchange on it, so a value leaves exactly once. The
//   consumers' line (the head) and the producer's (tail, count, its own bookkeeping) are apart;
//   the producer reads the head only to start a segment or when its cached head says it is full.
// - Storage: segments of kSegmentSlots slots, taken from the heap as the lane grows (no storage
//   until the first value) and reused by the same lane once its head has passed them, so a lane
//   holds at most the segments that the most values it ever held needed, plus two. They are
//   freed with the lane. A reader that loses its race may read a slot being rewritten; every slot
//   word is an atomic, and its compare-exchange then fails, so it drops what it read.
//
// T is trivially copyable. Positions are 64-bit and never wrap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/memory/FullBarrier.h"

namespace tslog::core {

template <class T>
class CLane {
    static_assert(std::is_trivially_copyable<T>::value, "values are copied word by word");

public:
    static constexpr std::size_t kSegmentSlots = 128;
    static constexpr std::size_t kMaxWaiting = 4096;  // Append refuses beyond this
    static constexpr std::size_t kDirectory = 64;     // segments in use at most: kMaxWaiting / kSegmentSlots + 2

    CLane() noexcept = default;
    ~CLane()
    {
        for (auto& entry : directory_)
            delete entry.load(std::memory_order_relaxed);
    }
    CLane(const CLane&) = delete;
    CLane& operator=(const CLane&) = delete;

    // Owner only. Publishes `value` with the key `now()` gives, taken after the count has gone
    // odd (with full ordering) and before the value is seen. False, with nothing changed, when
    // the lane holds kMaxWaiting values or no memory for a segment can be had.
    template <class Now>
    bool Append(const T& value, Now&& now) noexcept
    {
        // A claim that always holds: the fence alone orders the odd count before the key.
        return AppendClaimed(value, now, [] {
                   FullBarrier();
                   return true;
               }) == Claimed::kAppended;
    }

    enum class Claimed { kAppended, kNoClaim, kNoRoom };
    // Owner only. Appends `value` as Append does, once `claim()` (a locked read-modify-write that
    // returns whether the value may go in: a place of the capacity, say) has said yes: the claim
    // runs after the count has gone odd and orders it before the key, so the push pays one locked
    // instruction where Append pays a claim and a fence. kNoClaim, with nothing added, when the
    // claim said no; kNoRoom, without a claim, as Append's false.
    template <class Now, class Claim>
    Claimed AppendClaimed(const T& value, Now&& now, Claim&& claim) noexcept
    {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        Segment* segment = Room(tail);
        if (segment == nullptr)
            return Claimed::kNoRoom;
        const uint32_t count = BeginPublication();
        if (!claim()) {
            published_.store(count + 2, std::memory_order_release);
            return Claimed::kNoClaim;
        }
#if !(defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))
        FullBarrier();  // elsewhere a locked operation need not fence
#endif
        Publish(*segment, tail, value, now(), count);
        return Claimed::kAppended;
    }

    enum class Replaced { kNone, kBoth, kTakenOnly };
    // Owner only. Takes the oldest value into `oldest` (its key in `oldestKey`), as TakeOldest,
    // and then appends `value`, as Append: kBoth. kNone, with no value taken or added, when the
    // lane has none; kTakenOnly when `value` could not go in after the take (as Append's false).
    // When the slot is ready, the count goes odd before the take, whose locked compare-exchange
    // then orders it before the key as Append's fence does: a push at capacity pays one full
    // barrier, not two.
    template <class Now>
    Replaced ReplaceOldest(const T& value, Now&& now, T& oldest, uint64_t& oldestKey) noexcept
    {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        Segment* segment = Room(tail, false);
        if (segment == nullptr) {
            // Full, or a segment to start (once in kSegmentSlots pushes): after the take, as Append
            // alone would, so that the segment the take may free is reused.
            if (!TakeOldest(oldest, oldestKey))
                return Replaced::kNone;
            return Append(value, now) ? Replaced::kBoth : Replaced::kTakenOnly;
        }
        const uint32_t count = BeginPublication();
        if (!TakeOldest(oldest, oldestKey)) {
            published_.store(count + 2, std::memory_order_release);
            return Replaced::kNone;
        }
#if !(defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))
        FullBarrier();  // elsewhere a locked operation need not fence
#endif
        Publish(*segment, tail, value, now(), count);
        return Replaced::kBoth;
    }

    // Any thread. The head's position and key, when a value is published there below `limit`.
    bool PeekHead(uint64_t limit, uint64_t& position, uint64_t& key) const noexcept
    {
        position = head_.load(std::memory_order_acquire);
        if (position >= limit || position >= tail_.load(std::memory_order_acquire))
            return false;
        T ignored;
        return Read(position, ignored, key);
    }

    // Any thread. Takes the value at `position` if it is still the head; false otherwise.
    bool TakeAt(uint64_t position, T& out, uint64_t& key) noexcept
    {
        T value;
        uint64_t read = 0;
        if (!Read(position, value, read))
            return false;
        uint64_t expected = position;
        if (!head_.compare_exchange_strong(expected, position + 1, std::memory_order_seq_cst))
            return false;
        out = value;
        key = read;
        return true;
    }

    // Any thread. Takes the oldest published value; false when there is none.
    bool TakeOldest(T& out, uint64_t& key) noexcept
    {
        for (;;) {
            const uint64_t position = head_.load(std::memory_order_acquire);
            if (position >= tail_.load(std::memory_order_acquire))
                return false;
            if (TakeAt(position, out, key))
                return true;
        }
    }

    // Published and not yet taken: exact while nothing else runs, a hint otherwise.
    std::size_t Size() const noexcept
    {
        const uint64_t head = head_.load(std::memory_order_acquire);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        return tail > head ? static_cast<std::size_t>(tail - head) : 0;
    }
    // With full ordering, for a consumer that announces a wait and then looks.
    bool HasPublished() const noexcept
    {
        return tail_.load(std::memory_order_seq_cst) > head_.load(std::memory_order_seq_cst);
    }

    uint64_t Tail() const noexcept { return tail_.load(std::memory_order_acquire); }
    uint32_t PublicationCount() const noexcept { return published_.load(std::memory_order_acquire); }

    // The heap bytes of one segment.
    static constexpr std::size_t SegmentBytes() noexcept { return sizeof(Segment); }
    // Segments this lane holds; owner thread, or when no thread uses the lane.
    std::size_t SegmentCount() const noexcept
    {
        std::size_t count = 0;
        for (const auto& entry : directory_)
            count += entry.load(std::memory_order_relaxed) != nullptr ? 1 : 0;
        return count;
    }

private:
    static constexpr std::size_t kValueWords = (sizeof(T) + sizeof(uintptr_t) - 1) / sizeof(uintptr_t);
    static constexpr std::size_t kKeyWords = sizeof(uint64_t) / sizeof(uintptr_t);
    static constexpr std::size_t kWords = kValueWords + kKeyWords;

    struct Slot {
        std::atomic<uintptr_t> words[kWords];
    };
    struct Segment {
        Slot slots[kSegmentSlots];
        uint64_t block = ~uint64_t{0};  // the positions it holds: block * kSegmentSlots on; owner only
    };

    // The segment for the slot at `tail`, started if need be (and `start`); null when the lane is
    // full, or the segment is not started, or no memory can be had.
    Segment* Room(uint64_t tail, bool start = true) noexcept
    {
        if (tail - cachedHead_ >= kMaxWaiting) {
            cachedHead_ = head_.load(std::memory_order_acquire);
            if (tail - cachedHead_ >= kMaxWaiting)
                return nullptr;
        }
        Segment* segment = directory_[(tail / kSegmentSlots) % kDirectory].load(std::memory_order_relaxed);
        if (segment == nullptr || segment->block != tail / kSegmentSlots)
            segment = start ? StartSegment(tail / kSegmentSlots) : nullptr;
        return segment;
    }

    // The count goes odd; the even count it had (a previous owner may have stopped with it odd).
    uint32_t BeginPublication() noexcept
    {
        uint32_t count = published_.load(std::memory_order_relaxed);
        count += count & 1;
        published_.store(count + 1, std::memory_order_relaxed);
        return count;
    }

    void Publish(Segment& segment, uint64_t tail, const T& value, uint64_t key, uint32_t count) noexcept
    {
        Write(segment.slots[tail % kSegmentSlots], value, key);
        tail_.store(tail + 1, std::memory_order_release);
        published_.store(count + 2, std::memory_order_release);
    }

    static void Write(Slot& slot, const T& value, uint64_t key) noexcept
    {
        uintptr_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        std::memcpy(words + kValueWords, &key, sizeof key);
        for (std::size_t i = 0; i < kWords; ++i)
            slot.words[i].store(words[i], std::memory_order_relaxed);
    }

    bool Read(uint64_t position, T& value, uint64_t& key) const noexcept
    {
        const Segment* segment = directory_[(position / kSegmentSlots) % kDirectory].load(std::memory_order_acquire);
        if (segment == nullptr)
            return false;  // moved on since: the head has passed
        const Slot& slot = segment->slots[position % kSegmentSlots];
        uintptr_t words[kWords];
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        std::memcpy(&value, words, sizeof(T));
        std::memcpy(&key, words + kValueWords, sizeof key);
        return true;
    }

    // The segment for the positions of `block`: the oldest one the head has passed, else a new one.
    Segment* StartSegment(uint64_t block) noexcept
    {
        Segment* segment = nullptr;
        const uint64_t headBlock = head_.load(std::memory_order_acquire) / kSegmentSlots;
        if (oldestBlock_ < headBlock && oldestBlock_ < block) {
            std::atomic<Segment*>& entry = directory_[oldestBlock_ % kDirectory];
            segment = entry.load(std::memory_order_relaxed);
            entry.store(nullptr, std::memory_order_relaxed);
            ++oldestBlock_;
        }
        if (segment == nullptr) {
            segment = new (std::nothrow) Segment;
            if (segment == nullptr)
                return nullptr;
        }
        segment->block = block;
        directory_[block % kDirectory].store(segment, std::memory_order_release);
        return segment;
    }

    // Consumers' line, with the merging consumer's bookkeeping.
    alignas(64) std::atomic<uint64_t> head_{0};

public:
    uint64_t mergeTail = 0;     // the tail the merge saw last
    uint32_t stalledCount = 0;  // the odd count the merge gave up waiting on; even: none

private:
    // Producer's line, with the owner's bookkeeping.
    alignas(64) std::atomic<uint64_t> tail_{0};
    std::atomic<uint32_t> published_{0};
    uint64_t cachedHead_ = 0;
    uint64_t oldestBlock_ = 0;  // the oldest block whose segment is still in the directory

public:
    // Places of the shared capacity in the owner's stock (see LaneSet.h): the owner takes one per
    // value with a locked decrement; a thread that finds none anywhere else takes the rest.
    std::atomic<int32_t> places{0};

private:
    // Read by all, written by the producer once a segment.
    alignas(64) std::atomic<Segment*> directory_[kDirectory] = {};
};

} // namespace tslog::core
