// The lanes of one queue (Lane.h), one per producing thread, and the capacity they share.
//
// Lanes: a thread acquires a lane on its first push and keeps it until it gives it up (Release).
// A lane given up is adopted by the next thread that acquires one once it has emptied (at
// capacity, at once). The caller (the queue) decides when a lane that an ended thread left with
// values in it is given up rather than handed on. Lanes live until the set is destroyed.
//
// Capacity: `capacity` places, held in a shared pool. A push takes places from the pool
// kPlaceBatch at a time into its own lane's stock, so a thread does one shared read-modify-write
// in kPlaceBatch pushes while places last; a consumer gives the place of each value it takes back
// at once (ReturnPlaces). A push that finds neither stock nor pool takes a place from the stock
// another lane holds unused (a quiet thread's, an ended thread's) before it drops anything, so a
// push drops a value only when every place is held by a value waiting or being pushed at that
// moment: with any number of threads, values are dropped only at `capacity` waiting. At capacity
// the push drops its own lane's oldest value and takes its place; only when its own lane is empty
// does it drop the oldest value of all lanes (by key). A push that finds nothing to drop drops its own value. A
// thread ended between taking a batch and counting it in its stock loses that batch: the
// capacity gets smaller by it, never larger.
//
// Threads: Acquire, ForEach and Count on any thread; Push on the lane's owner; ReturnPlaces by
// whoever took a value out. T is trivially copyable; Now is `uint64_t()` giving the order key.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/queue/DropTally.h"
#include "core/queue/Lane.h"
#include "core/threads/AdoptableRegistry.h"

namespace tslog::core {

template <class T>
class CQueueLane : public CAdoptable<CQueueLane<T>>, public CLane<T> {
public:
    // The owner's name (a thread handle, say), 0 when none: the lane is then free to adopt.
    std::atomic<uintptr_t> owner{0};
    // The order key when the current owner took the lane, set by the owner: values with an older
    // key are an earlier owner's (left waiting when that thread ended).
    uint64_t ownerSince = 0;
    // What this lane's pushes gave up, counted by its owner (Push's drop callback has the lane at
    // hand); collected by the consumer.
    CDropTally drops;
};

template <class T>
class CLaneSet {
public:
    using Lane = CQueueLane<T>;
    static constexpr int32_t kPlaceBatch = 32;
    static constexpr int kWalks = 64;    // a push's walks for stock while places keep moving
    static constexpr int kClaims = 16;   // a push's claims of a place while others take its stock

    explicit CLaneSet(std::size_t capacity) noexcept : pool_(static_cast<int32_t>(capacity)) {}
    // Frees every lane; what they still hold is not released (drain them first).
    ~CLaneSet() { lanes_.FreeAll(); }
    CLaneSet(const CLaneSet&) = delete;
    CLaneSet& operator=(const CLaneSet&) = delete;

    // A lane for `owner` (non-zero): a free one that has emptied (at capacity, any free one), or a
    // new one; null when no memory can be had.
    Lane* Acquire(uintptr_t owner) noexcept
    {
        Lane* adopted = nullptr;
        const bool full = AtCapacity();
        lanes_.ForEach([&](Lane& lane) {
            uintptr_t free = 0;
            if (adopted == nullptr && lane.owner.load(std::memory_order_relaxed) == 0 &&
                (full || lane.Size() == 0) &&
                lane.owner.compare_exchange_strong(free, owner, std::memory_order_acq_rel))
                adopted = &lane;
        });
        if (adopted != nullptr)
            return adopted;
        // Named before it is in view: a walk that found it still unnamed would take it as free,
        // and two threads would append to one lane.
        Lane* lane = lanes_.Acquire([owner](Lane& made) { made.owner.store(owner, std::memory_order_relaxed); });
        if (lane != nullptr)
            lane->owner.store(owner, std::memory_order_release);  // an adopted free record
        return lane;
    }

    // The owner gives the lane up (its thread ended, or it could not keep it); what it holds
    // still waits, and it may be adopted from now on.
    void Release(Lane& lane) noexcept { lane.owner.store(0, std::memory_order_release); }

    // Lanes that no thread owns and that still hold values (ended threads' records waiting).
    std::size_t FreeLanesHoldingValues() const noexcept
    {
        std::size_t count = 0;
        lanes_.ForEach([&](const Lane& lane) {
            count += lane.owner.load(std::memory_order_relaxed) == 0 && lane.Size() != 0 ? 1 : 0;
        });
        return count;
    }

    // No place in the pool nor in any lane's stock: a push now drops a value.
    bool AtCapacity() const noexcept
    {
        return pool_.load(std::memory_order_acquire) == 0 && StockedPlaces() == 0;
    }

    // Owner of `lane` only. Appends `value` under the capacity rule; what leaves unpopped goes to
    // `drop(T& value, uint64_t key, Lane& from)`: the value the push gives up for it, with the lane
    // it left (`lane`, or another lane's when `lane` held none), or `value` itself (key 0, from
    // `lane`) when it cannot go in (no memory for the lane's storage, nothing to give up).
    template <class Now, class Drop>
    void Push(Lane& lane, const T& value, Now&& now, Drop&& drop) noexcept
    {
        for (int attempt = 0; attempt < kClaims; ++attempt) {
            if (lane.places.load(std::memory_order_relaxed) <= 0 && !RestockFromPool(lane)) {
                if (!TakePlaceOfAnotherLane(lane))
                    break;  // at capacity
                if (lane.Append(value, now))
                    return;
                ReturnPlaces(1);
                T refused = value;
                drop(refused, 0, lane);
                return;
            }
            // The claim is the push's one locked instruction; it fails only when another thread
            // took the stock meanwhile. Being locked, it is also the full barrier that orders the
            // lane's odd publication count before the order key (Lane.h, AppendClaimed): without
            // it a merge that took its horizon after this key could still read the count even, and
            // give out later values of other lanes before this one.
            switch (lane.AppendClaimed(value, now, [&lane] {
                if (lane.places.fetch_sub(1, std::memory_order_seq_cst) > 0)
                    return true;
                lane.places.fetch_add(1, std::memory_order_relaxed);
                return false;
            })) {
            case Lane::Claimed::kAppended:
                return;
            case Lane::Claimed::kNoRoom: {
                T refused = value;
                drop(refused, 0, lane);
                return;
            }
            case Lane::Claimed::kNoClaim:
                break;
            }
        }
        // At capacity: a place is taken from the lane's own oldest value, or, the lane empty, from
        // one a consumer has just given back, or from the oldest value of all.
        T oldest;
        uint64_t key = 0;
        switch (lane.ReplaceOldest(value, now, oldest, key)) {
        case Lane::Replaced::kBoth:
            drop(oldest, key, lane);
            return;
        case Lane::Replaced::kTakenOnly:
            drop(oldest, key, lane);
            ReturnPlaces(1);
            break;
        case Lane::Replaced::kNone:
            if (RestockFromPool(lane)) {
                Push(lane, value, now, drop);
                return;
            }
            if (Lane* from = StealOldest(oldest, key)) {
                drop(oldest, key, *from);
                if (lane.Append(value, now))
                    return;
                ReturnPlaces(1);
            }
            break;
        }
        T refused = value;
        drop(refused, 0, lane);
    }

    // A consumer took `count` values out of lanes: their places go back to the pool.
    void ReturnPlaces(int32_t count) noexcept
    {
        if (count != 0)
            pool_.fetch_add(count, std::memory_order_acq_rel);
    }

    template <class Visit>
    void ForEach(Visit&& visit) noexcept
    {
        lanes_.ForEach(visit);
    }

    // Values published and not taken, over all lanes: exact while nothing else runs.
    std::size_t Count() const noexcept
    {
        std::size_t count = 0;
        lanes_.ForEach([&](const Lane& lane) { count += lane.Size(); });
        return count;
    }
    std::size_t LaneCount() const noexcept { return lanes_.Count(); }
    // Places neither held by a value nor in a lane's stock.
    int32_t PoolPlaces() const noexcept { return pool_.load(std::memory_order_acquire); }
    // Places in lanes' stocks: exact while nothing else runs.
    int32_t StockedPlaces() const noexcept
    {
        int32_t stocked = 0;
        lanes_.ForEach([&](const Lane& lane) {
            const int32_t stock = lane.places.load(std::memory_order_acquire);
            stocked += stock > 0 ? stock : 0;
        });
        return stocked;
    }

private:
    // Up to kPlaceBatch places from the pool into `lane`'s stock; false at capacity. Looks
    // before it writes: at capacity the pool's line is only read.
    bool RestockFromPool(Lane& lane) noexcept
    {
        int32_t available = pool_.load(std::memory_order_relaxed);
        while (available > 0) {
            const int32_t take = available < kPlaceBatch ? available : kPlaceBatch;
            BeginMove();
            if (pool_.compare_exchange_weak(available, available - take, std::memory_order_seq_cst,
                                            std::memory_order_relaxed)) {
                lane.places.fetch_add(take, std::memory_order_seq_cst);
                EndMove();
                return true;
            }
            EndMove();
        }
        return false;
    }

    // One place of another lane's stock (a quiet or ended thread's), taken for the value this push
    // is about to append; false when no lane holds any. A place is taken by one compare-exchange on
    // that lane's stock, so it is never in transit: a thread ended anywhere in here loses at most
    // the place it took. Places reach a stock from the pool in two steps (the pool's, then the
    // stock's), inside a move (moves_ odd), so a walk that finds no stock knows none was in
    // transit when moves_ reads the same even value before and after it; otherwise it walks
    // again. A move that stays half done for two walks (its thread preempted there, or ended) is
    // not waited for. A walk that finds none marks that value dry, so that pushes at capacity
    // walk again only once places have moved since: while the queue stays full, a push reads two
    // words of the pool's line and walks no lane.
    bool TakePlaceOfAnotherLane(Lane& lane) noexcept
    {
        int stalledWalks = 0;
        for (int walk = 0; walk < kWalks; ++walk) {
            const uint32_t before = moves_.load(std::memory_order_seq_cst);
            if (before == dry_.load(std::memory_order_relaxed))
                return false;
            bool taken = false;
            lanes_.ForEach([&](Lane& other) {
                if (taken || &other == &lane)
                    return;
                int32_t stock = other.places.load(std::memory_order_relaxed);
                while (stock > 0 && !taken)
                    taken = other.places.compare_exchange_weak(stock, stock - 1, std::memory_order_seq_cst);
            });
            if (taken)
                return true;
            if (moves_.load(std::memory_order_seq_cst) != before) {
                stalledWalks = 0;
                continue;
            }
            if ((before & 1) == 0 || ++stalledWalks == 2) {
                dry_.store(before, std::memory_order_relaxed);
                return false;
            }
        }
        return false;
    }

    // Around each move of places from the pool into a stock.
    void BeginMove() noexcept { moves_.fetch_add(1, std::memory_order_seq_cst); }
    void EndMove() noexcept { moves_.fetch_add(1, std::memory_order_seq_cst); }

    // The oldest value of all lanes, by key, and the lane it left; null when none. Gives up after
    // a few lost races (each one another thread's progress), so it is bounded.
    Lane* StealOldest(T& out, uint64_t& key) noexcept
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            Lane* oldest = nullptr;
            uint64_t oldestPosition = 0, oldestKey = 0;
            lanes_.ForEach([&](Lane& lane) {
                uint64_t position = 0, headKey = 0;
                if (lane.PeekHead(~uint64_t{0}, position, headKey) && (oldest == nullptr || headKey < oldestKey)) {
                    oldest = &lane;
                    oldestPosition = position;
                    oldestKey = headKey;
                }
            });
            if (oldest == nullptr)
                return nullptr;
            if (oldest->TakeAt(oldestPosition, out, key))
                return oldest;
        }
        return nullptr;
    }

    CAdoptableRegistry<Lane> lanes_;
    alignas(64) std::atomic<int32_t> pool_;
    std::atomic<uint32_t> moves_{0};  // twice per move from the pool into a stock: odd while one is on
    std::atomic<uint32_t> dry_{~0u};  // moves_ at the last walk that found no stock
    char pad_[64 - sizeof(std::atomic<int32_t>) - 2 * sizeof(std::atomic<uint32_t>)] = {};
};

} // namespace tslog::core
