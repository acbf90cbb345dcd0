#include "pipeline/CLogQueue.h"

#include <new>

#include "pipeline/EntryHeap.h"

namespace tslog {

CLogQueue::CLogQueue(CEvent* stopEvent) noexcept : stopEvent_(stopEvent)
{
    // The item event is created non-signaled, which itemSignaled_ already says.
}

CLogQueue::~CLogQueue()
{
    DestroyList(head_);
    head_ = tail_ = nullptr;
}

void CLogQueue::Reset() noexcept
{
    Node* dropped;
    {
        CriticalSectionGuard guard(lock_);
        dropped = DetachAll();
        count_.store(0, std::memory_order_release);
        if (stopEvent_ != nullptr)
            stopEvent_->Reset();
    }
    closing_.store(false);
    DestroyList(dropped);
}

void CLogQueue::Push(const LogEntry& entry) noexcept
{
    // A push at capacity reuses the dropped entry's node; any other push needs a new one, taken
    // before the lock. The count read here is a hint: a stale one costs an allocation under the
    // lock or a node freed unused.
    const bool roomSeen = Count() < kCapacity;
    Node* fresh = roomSeen ? NewNode() : nullptr;
    LogEntry discard;
    {
        CriticalSectionGuard guard(lock_);
        if (closing_.load()) {
            discard = entry;
        } else if (count_.load(std::memory_order_relaxed) >= kCapacity) {
            Node* oldest = UnlinkHead();
            discard = oldest->entry;
            LinkTail(oldest, entry);
            MarkItemAdded();
        } else {
            Node* node = roomSeen ? fresh : NewNode();
            fresh = nullptr;
            if (node == nullptr) {
                discard = entry;
            } else {
                LinkTail(node, entry);
                count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
                MarkItemAdded();
            }
        }
    }
    DeleteNode(fresh);
    ReleaseLogEntry(discard);
}

bool CLogQueue::Pop(LogEntry& out) noexcept
{
    Node* node;
    {
        CriticalSectionGuard guard(lock_);
        if (count_.load(std::memory_order_relaxed) == 0)
            return false;
        node = UnlinkHead();
        count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        MarkItemRemoved();
    }
    out = node->entry;
    DeleteNode(node);
    return true;
}

void CLogQueue::Requeue(const LogEntry& entry) noexcept
{
    Node* node = NewNode();
    LogEntry discard;
    {
        CriticalSectionGuard guard(lock_);
        if (closing_.load() || node == nullptr) {
            discard = entry;
        } else {
            LinkTail(node, entry);
            node = nullptr;
            count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            MarkItemAdded();
        }
    }
    DeleteNode(node);
    ReleaseLogEntry(discard);
}

void CLogQueue::Clear() noexcept
{
    Node* dropped;
    {
        CriticalSectionGuard guard(lock_);
        dropped = DetachAll();
        count_.store(0, std::memory_order_release);
    }
    DestroyList(dropped);
}

CLogQueue::Node* CLogQueue::NewNode() noexcept
{
    void* storage = AllocQueueNode(sizeof(Node));
    return storage != nullptr ? new (storage) Node{nullptr, LogEntry{}} : nullptr;
}

void CLogQueue::DeleteNode(Node* node) noexcept
{
    if (node != nullptr)
        FreeQueueNode(node);  // Node is trivially destructible
}

void CLogQueue::DestroyList(Node* head) noexcept
{
    while (head != nullptr) {
        Node* next = head->next;
        ReleaseLogEntry(head->entry);
        DeleteNode(head);
        head = next;
    }
}

void CLogQueue::LinkTail(Node* node, const LogEntry& entry) noexcept
{
    node->entry = entry;
    node->next = nullptr;
    if (tail_ != nullptr)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
}

CLogQueue::Node* CLogQueue::UnlinkHead() noexcept
{
    Node* node = head_;
    head_ = node->next;
    if (head_ == nullptr)
        tail_ = nullptr;
    return node;
}

CLogQueue::Node* CLogQueue::DetachAll() noexcept
{
    Node* all = head_;
    head_ = tail_ = nullptr;
    return all;
}

void CLogQueue::MarkItemAdded() noexcept
{
    if (!itemSignaled_) {
        itemEvent_.Set(true);
        itemSignaled_ = true;
    }
}

void CLogQueue::MarkItemRemoved() noexcept
{
    if (itemSignaled_) {
        itemEvent_.Reset();
        itemSignaled_ = false;
    }
}

} // namespace tslog
