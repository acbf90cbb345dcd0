// The bounded first-in, first-out hand-over of log entries from the host threads to the worker.
//
// - Push (host threads): at kCapacity entries or more the oldest is dropped and released first,
//   so the count never grows by a push beyond that. Requeue (the worker, for an entry it could not
//   deliver) appends at the tail without that rule, so the count can reach kCapacity + 1.
// - While closing (after Close, until Reset) pushes and re-queues release their entry at once.
// - Push and Requeue take ownership of the entry's blocks in every case: an entry that is dropped,
//   refused, or finds no memory for its list node is released, silently.
// - The item event is signaled by every add and reset by every Pop, also when entries remain.
//
// Any thread may call any operation. All but Count and Close take `lock_`, the innermost lock of
// the library, held only for list surgery: entries are released and nodes freed after leaving it.
// Count reads the count without the lock, as a hint that Pop confirms.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/CEvent.h"
#include "platform/CriticalSection.h"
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

    // Back to open and empty (queued entries are released) and the stop event reset. The item
    // event is left as it is.
    void Reset() noexcept;
    void Push(const LogEntry& entry) noexcept;
    // True with the oldest entry in `out`, which the caller then owns; false, touching neither
    // `out` nor the item event, when the queue is empty.
    bool Pop(LogEntry& out) noexcept;
    void Requeue(const LogEntry& entry) noexcept;
    // Releases every queued entry, oldest first. Neither the item event nor closing changes.
    void Clear() noexcept;
    std::size_t Count() const noexcept { return count_.load(std::memory_order_acquire); }
    void Close() noexcept { closing_.store(true); }

    // For waiting on its handle only: the queue mirrors the event's state and alone sets and
    // resets it.
    CEvent& ItemEvent() noexcept { return itemEvent_; }
    CEvent* StopEvent() const noexcept { return stopEvent_; }

private:
    struct Node {
        Node* next;
        LogEntry entry;
    };

    static Node* NewNode() noexcept;
    static void DeleteNode(Node* node) noexcept;
    // Releases the entries of a detached list, oldest first, and frees its nodes.
    static void DestroyList(Node* head) noexcept;

    // Called with lock_ held. They leave count_ to the caller.
    void LinkTail(Node* node, const LogEntry& entry) noexcept;
    Node* UnlinkHead() noexcept;
    Node* DetachAll() noexcept;
    // The item event changes state only here, and only when `itemSignaled_` says it must: every
    // SetEvent or ResetEvent is a system call (a wineserver round trip under Wine).
    void MarkItemAdded() noexcept;
    void MarkItemRemoved() noexcept;

    Node* head_ = nullptr;  // oldest
    Node* tail_ = nullptr;
    std::atomic<std::size_t> count_{0};  // written under lock_ only
    CEvent itemEvent_;
    CCriticalSection lock_;
    CEvent* stopEvent_;
    std::atomic<bool> closing_{false};  // written without lock_, read under it
    bool itemSignaled_ = false;         // under lock_: the item event's state
};

} // namespace tslog
