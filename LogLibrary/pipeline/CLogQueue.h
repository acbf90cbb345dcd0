// The bounded hand-over of log entries from the host threads to the worker: one lane per host
// thread (core/queue/Lane.h), the set of lanes (core/queue/LaneSet.h) and the worker's merge of
// them (core/queue/LaneMerge.h).
//
// - Order: a thread's entries leave in the order it pushed them; entries of different threads by
//   an order key taken in the push from a monotonic clock consistent across processors
//   (platform/OrderClock.h), so a push that returns before another begins leaves first. The
//   wire's time stamp is the entry's own and plays no part.
// - Capacity: at most kCapacity entries from pushes wait, and a push drops one only when
//   kCapacity wait (or are being pushed at that moment), whatever the number of threads. A push
//   at capacity drops its own thread's oldest entry; only when its thread has none waiting, the
//   oldest entry of all. An ended thread's entries wait in its lane until they leave; they are
//   not dropped as another thread's own, unless the queue is full or kLanesKeptApart lanes of
//   ended threads already hold entries: then the next thread takes that lane on and drops them
//   first, so that lanes (and their memory) stay bounded by the threads at one time plus that.
//   Requeue (the worker, for an entry it could not deliver) adds without that rule, so the count
//   can reach kCapacity + 1: the re-queued entry waits beside the lanes, behind everything
//   pushed before it, and no push drops it (it is its own thread's, not the pushing thread's).
// - While closing (after Close, until Reset) pushes and re-queues release their entry at once.
// - Push and Requeue take ownership of the entry's blocks in every case: what is dropped or
//   refused goes back to the cache its block came from (to the pushing thread's own cache,
//   handed out next, when it came from there), so no block moves between caches.
// - A dead producer holds nobody up: an entry is visible only once complete, and the merge waits
//   for a push under way only a bounded time (some 64 pauses and 32 yields), then passes it over.
// - Every entry a push gives up (dropped at capacity, refused while closing or for want of a lane)
//   is counted in the pushing thread's lane (core/queue/DropTally.h), under the thread that
//   logged it and with the time of the call that gave it up (on the order clock): plain stores on a line of the
//   pushing thread's own, no locked instruction (a refusal without a lane excepted). The
//   consumer collects the counts (CollectDrops).
// - The item event wakes a consumer that waits: BeginWait announces the wait, and an add that
//   finds it announced sets the event; an add that finds no one waiting makes no system call.
//
// Threads: Push on any thread, with the calling thread's context (state/ThreadContext.h), which
// holds its lane: bound on its first push into this queue, after that found on the context; no
// lock, no heap call while the lane has room in its segments, no system call. A context adopted
// from an ended thread hands its lane on once emptied (at capacity, at once); otherwise the lane
// is given up, its entries still waiting, and the new owner gets another. A push without a context
// uses one of the queue's own. Pop, Clear and Reset are serialized among themselves by a lock that
// pushes never take; Pop waits at most the merge's bound. Count, Close, Requeue, BeginWait and
// EndWait on any thread. Count is a hint that Pop confirms.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/pool/BlockCache.h"
#include "core/queue/LaneMerge.h"
#include "core/queue/LaneSet.h"
#include "platform/CEvent.h"
#include "platform/CriticalSection.h"
#include "pipeline/LogEntry.h"
#include "state/ThreadContext.h"

namespace tslog {

class CLogQueue {
public:
    static constexpr std::size_t kCapacity = 4000;
    static constexpr std::size_t kLanesKeptApart = 256;  // lanes of ended threads waiting, at most

    // `stopEvent` is not owned; the queue only resets it, in Reset.
    explicit CLogQueue(CEvent* stopEvent) noexcept;
    // Releases any entries still queued (shutdown has normally cleared them) and frees every lane.
    ~CLogQueue();
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // False when the item event could not be had.
    bool IsUsable() noexcept;

    // Back to open and empty (queued entries are released) and the stop event reset. The item
    // event is left as it is.
    void Reset() noexcept;
    // `context`: the calling thread's, whose block cache also takes back what the push drops from
    // it; null: a context of the queue's own, and everything dropped goes back where it came from.
    void Push(const LogEntry& entry, CThreadContext* context = nullptr) noexcept;
    // True with the oldest entry in `out`, which the caller then owns; false, leaving `out`
    // alone, when no entry is waiting (or none can yet be known to be the oldest).
    bool Pop(LogEntry& out) noexcept;
    void Requeue(const LogEntry& entry) noexcept;
    // Releases every queued entry, oldest first. Closing does not change.
    void Clear() noexcept;
    std::size_t Count() noexcept;
    void Close() noexcept { closing_.store(true); }

    // The one consumer, before it waits on the item event: resets the event and announces the
    // wait. False, with nothing announced, when an entry is ready after all (do not wait). After
    // the wait, or instead of it, EndWait.
    bool BeginWait() noexcept;
    void EndWait() noexcept { consumerWaiting_.store(false, std::memory_order_relaxed); }

    // The one consumer. Calls visit(threadId, count) for each host thread whose entries were given
    // up since the last call (thread 0: threads the counts could not name), widens [first, last]
    // (order keys of the calls that gave them up; first 0: none yet) and returns their sum; 0 at
    // once, with no lane read but its count's word, when nothing was given up.
    template <class Visit>
    uint64_t CollectDrops(Visit&& visit, uint64_t& first, uint64_t& last) noexcept
    {
        uint64_t sum = 0;
        lanes_.ForEach([&](Lane& lane) {
            if (lane.drops.Changed())
                sum += lane.drops.Collect(visit, first, last);
        });
        const uint32_t unnamed = unnamedDrops_.load(std::memory_order_acquire);
        if (unnamed != collectedUnnamed_) {
            visit(0u, uint64_t{unnamed - collectedUnnamed_});
            sum += unnamed - collectedUnnamed_;
            collectedUnnamed_ = unnamed;
        }
        return sum;
    }

    // Counts `dropped`, given up by the push of `pushing` into `lane` (its owner's, the caller),
    // having left `from` with order key `key` (0: `pushing` itself): what Push does for each
    // drop, open to the cost breakdown of the benchmarks.
    static void CountDrop(core::CQueueLane<LogEntry>& lane, const LogEntry& dropped, uint64_t key,
                          const core::CQueueLane<LogEntry>& from, const LogEntry& pushing) noexcept;

    // For waiting on its handle only: the queue alone sets and resets it.
    CEvent& ItemEvent() noexcept { return itemEvent_; }
    CEvent* StopEvent() const noexcept { return stopEvent_; }

    // Lanes made so far (threads that pushed at one time), and the heap block of one lane segment.
    std::size_t LaneCount() const noexcept { return lanes_.LaneCount(); }
    static std::size_t LaneSegmentBytes() noexcept { return Lanes::Lane::SegmentBytes(); }

private:
    struct MergeTraits {
        static uint64_t Now() noexcept;
        static bool Wait(unsigned spins) noexcept;
    };
    using Lanes = core::CLaneSet<LogEntry>;
    using Lane = Lanes::Lane;

    // The worker's re-queued entry. `entry` and `key` belong to whoever moved `state` from full to
    // busy, until it stores full or empty again.
    enum : int { kSideEmpty, kSideFull, kSideBusy };
    struct SideEntry {
        std::atomic<int> state{kSideEmpty};
        LogEntry entry;
        uint64_t key = 0;  // lane entries with smaller keys come out first
    };

    Lane* LaneOf(CThreadContext& context) noexcept;
    Lane* BindLane(CThreadContext& context) noexcept;
    // A push gives up `entry` (order key `key`, 0 for its own refused one). See Push for
    // `recycler`.
    void Drop(LogEntry& entry, uint64_t key, core::CBlockCache* recycler) noexcept;

    // Whether Pop would give an entry (after BeginWait's process barrier).
    bool CanPop() noexcept;
    void WakeConsumer() noexcept;

    Lanes lanes_{kCapacity};
    core::CLaneMerge<LogEntry, MergeTraits> merge_{lanes_};
    CCriticalSection consumerLock_;  // Pop, Clear, Reset
    SideEntry side_;
    CEvent itemEvent_;
    CEvent* stopEvent_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> consumerWaiting_{false};
    std::atomic<uint32_t> unnamedDrops_{0};  // refusals of a push that had no lane
    uint32_t collectedUnnamed_ = 0;          // the consumer's
    const uint64_t id_;             // tells this queue's lanes on a context from another queue's
    CThreadContexts ownContexts_;   // for pushes made without a context
};

} // namespace tslog
