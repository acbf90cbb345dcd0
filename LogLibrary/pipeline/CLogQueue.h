// The bounded first-in, first-out hand-over of log entries from the host threads to the worker.
//
// - Push (host threads): at kCapacity entries or more the oldest is dropped and released first,
//   so the count never grows by a push beyond that. Requeue (the worker, for an entry it could not
//   deliver) appends at the tail without that rule, so the count can reach kCapacity + 1.
// - While closing (after Close, until Reset) pushes and re-queues release their entry at once.
// - Push and Requeue take ownership of the entry's blocks in every case: an entry that is dropped
//   or refused is released, silently. No operation needs memory: the ring's slots are taken when
//   the queue is built.
// - Entries leave in the order they were added, across all threads (one total order).
// - The item event wakes a consumer that waits: BeginWait announces the wait, and an add that
//   finds it announced sets the event; an add that finds no one waiting makes no system call.
//
// Any thread may call any operation; there is no lock (core/queue/BoundedRing.h). A push is one
// fetch-and-add on the ring's tail, and past the capacity one on its head for the drop; a pop or
// a re-queue is one compare-exchange. With many threads pushing at once at capacity the count may
// pass kCapacity by at most the number of pushes under way, never the ring's kRingSlots. Count
// reads a hint that Pop confirms.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/queue/BoundedRing.h"
#include "platform/CEvent.h"
#include "pipeline/LogEntry.h"

namespace tslog {

class CLogQueue {
public:
    static constexpr std::size_t kCapacity = 4000;
    // Room beyond the capacity (and the one re-queue) for pushes under way at the same moment.
    static constexpr std::size_t kRingSlots = 4096;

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
    // True with the oldest entry in `out`, which the caller then owns; false, leaving `out`
    // alone, when the queue is empty.
    bool Pop(LogEntry& out) noexcept;
    void Requeue(const LogEntry& entry) noexcept;
    // Releases every queued entry, oldest first. Closing does not change.
    void Clear() noexcept;
    std::size_t Count() const noexcept { return ring_.SizeHint(); }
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
    // Appends whatever the count; releases the entry should the ring be full to the last slot.
    void Add(const LogEntry& entry) noexcept;
    void WakeConsumer() noexcept;

    core::CBoundedRing<LogEntry, kRingSlots> ring_;
    CEvent itemEvent_;
    CEvent* stopEvent_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> consumerWaiting_{false};
};

} // namespace tslog
