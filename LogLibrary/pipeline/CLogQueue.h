// The bounded first-in, first-out hand-over of log entries from the host threads to the worker.
//
// - Push (host threads): at kCapacity entries the oldest is dropped, so the count never grows by a
//   push beyond that. Requeue (the worker, for an entry it could not deliver) adds without that
//   rule, so the count can reach kCapacity + 1.
// - While closing (after Close, until Reset) pushes and re-queues release their entry at once.
// - Push and Requeue take ownership of the entry's blocks in every case: an entry that is dropped
//   or refused is given up silently, its block back to the cache it came from, or, for a logging
//   call's push, to that thread's own cache, which hands it out next: at capacity a logging call
//   moves no block between threads. No operation needs memory: the ring's slots are taken when
//   the queue is built.
// - Entries leave in the order they were added, across all threads (one total order).
// - The item event wakes a consumer that waits: BeginWait announces the wait, and an add that
//   finds it announced sets the event; an add that finds no one waiting makes no system call.
//
// Any thread may call any operation; there is no lock. Pushes live in a ring of kCapacity slots
// (core/queue/DropOldestRing.h) where a push at capacity overwrites the oldest in place: one
// fetch-and-add on the shared tail and one compare-exchange on its slot. The worker's one
// re-queued entry waits beside the ring, ordered before whatever was pushed after it; a push that
// would drop a ring entry younger than it drops it instead. Count reads a hint that Pop confirms.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/pool/BlockCache.h"
#include "core/queue/DropOldestRing.h"
#include "platform/CEvent.h"
#include "pipeline/LogEntry.h"

namespace tslog {

class CLogQueue {
public:
    static constexpr std::size_t kCapacity = 4000;

    // `stopEvent` is not owned; the queue only resets it, in Reset.
    explicit CLogQueue(CEvent* stopEvent) noexcept;
    // Releases any entries still queued (shutdown has normally cleared them).
    ~CLogQueue();
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // False when the ring's slots or the item event could not be had.
    bool IsUsable() noexcept;

    // Back to open and empty (queued entries are released) and the stop event reset. The item
    // event is left as it is.
    void Reset() noexcept;
    void Push(const LogEntry& entry) noexcept;

    // A push in two steps, for a logging call: Claim takes the entry's place in the order when the
    // call begins, so that the slot it goes into is fetched while the entry is being built; the
    // ticket's Push ends it, or its destruction gives the place up (in a full queue the oldest
    // entry goes with it: the call found no memory for its own). Until then the place holds up the
    // consumer.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept : queue_(other.queue_), position_(other.position_) { other.queue_ = nullptr; }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();
        // `recycler`: the calling thread's own block cache, which takes what the push drops; null
        // gives that back to where it came from.
        void Push(const LogEntry& entry, core::CBlockCache* recycler = nullptr) noexcept;

    private:
        friend class CLogQueue;
        Ticket(CLogQueue* queue, uint64_t position) noexcept : queue_(queue), position_(position) {}
        CLogQueue* queue_;  // null: no place was taken (the queue closing or unusable), or it was used
        uint64_t position_;
    };
    Ticket Claim() noexcept;
    // True with the oldest entry in `out`, which the caller then owns; false, leaving `out`
    // alone, when the queue is empty or its oldest entry is not yet published.
    bool Pop(LogEntry& out) noexcept;
    void Requeue(const LogEntry& entry) noexcept;
    // Releases every queued entry, oldest first. Closing does not change.
    void Clear() noexcept;
    std::size_t Count() const noexcept;
    void Close() noexcept { closing_.store(true); }

    // The one consumer, before it waits on the item event: resets the event and announces the
    // wait. False, with nothing announced, when an entry is ready after all (do not wait). After
    // the wait, or instead of it, EndWait.
    bool BeginWait() noexcept;
    void EndWait() noexcept { consumerWaiting_.store(false, std::memory_order_relaxed); }

    // For waiting on its handle only: the queue alone sets and resets it.
    CEvent& ItemEvent() noexcept { return itemEvent_; }
    CEvent* StopEvent() const noexcept { return stopEvent_; }

private:
    struct SlotPause {
        static void Pause(unsigned spins) noexcept;
    };
    using Ring = core::CDropOldestRing<LogEntry, kCapacity, SlotPause>;

public:
    // The heap block of the ring's slots, taken when the queue is built.
    static constexpr std::size_t RingStorageBytes() noexcept { return Ring::StorageBytes(); }

private:
    // The worker's re-queued entry. `entry` and `before` belong to whoever moved `state` from full
    // to busy, until it stores full or empty again.
    enum : int { kSideEmpty, kSideFull, kSideBusy };
    struct SideEntry {
        std::atomic<int> state{kSideEmpty};
        LogEntry entry;
        uint64_t before = 0;  // ring positions below this come out first
    };

    // The ring gives up `entry`, at `position`: the side entry goes instead when it is older, and
    // `entry` takes its place. What is given up goes to `recycler` (see Ticket::Push).
    void Drop(LogEntry& entry, uint64_t position, core::CBlockCache* recycler) noexcept;
    void Publish(uint64_t position, const LogEntry& entry, core::CBlockCache* recycler) noexcept;
    void Abandon(uint64_t position) noexcept;
    // Whether Pop would give an entry or step on, with full ordering (see BeginWait).
    bool CanPop() noexcept;
    void WakeConsumer() noexcept;

    Ring ring_;
    SideEntry side_;
    CEvent itemEvent_;
    CEvent* stopEvent_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> consumerWaiting_{false};
};

} // namespace tslog
