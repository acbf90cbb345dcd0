#include "pipeline/CLogQueue.h"

namespace tslog {
namespace {

// A ring full to its last slot means more pushes under way at once than it has room beyond the
// capacity: each try drops one more of the oldest.
constexpr int kFullRingTries = 8;

} // namespace

CLogQueue::CLogQueue(CEvent* stopEvent) noexcept : stopEvent_(stopEvent) {}

CLogQueue::~CLogQueue()
{
    Clear();
}

bool CLogQueue::IsUsable() noexcept
{
    return ring_.IsUsable() && itemEvent_.GetHandle() != nullptr;
}

void CLogQueue::Reset() noexcept
{
    Clear();
    if (stopEvent_ != nullptr)
        stopEvent_->Reset();
    closing_.store(false);
}

void CLogQueue::Push(const LogEntry& entry) noexcept
{
    if (closing_.load()) {
        LogEntry refused = entry;
        ReleaseLogEntry(refused);
        return;
    }
    if (!ring_.IsUsable()) {
        LogEntry refused = entry;
        ReleaseLogEntry(refused);
        return;
    }
    // Past the capacity the oldest goes: with a push from one thread at a time the count thus
    // stays where it was (kCapacity, or kCapacity + 1 after a re-queue).
    ring_.PushEvicting(entry, kCapacity, [](LogEntry& oldest) { ReleaseLogEntry(oldest); });
    WakeConsumer();
}

bool CLogQueue::Pop(LogEntry& out) noexcept
{
    return ring_.TryPop(out);
}

void CLogQueue::Requeue(const LogEntry& entry) noexcept
{
    if (closing_.load()) {
        LogEntry refused = entry;
        ReleaseLogEntry(refused);
        return;
    }
    Add(entry);
}

void CLogQueue::Clear() noexcept
{
    LogEntry entry;
    while (ring_.TryPop(entry))
        ReleaseLogEntry(entry);
}

bool CLogQueue::BeginWait() noexcept
{
    itemEvent_.Reset();
    consumerWaiting_.store(true, std::memory_order_seq_cst);
    if (!ring_.HasReady())
        return true;
    // Ready after all. Take the announcement back, unless a producer has already taken it: then
    // its SetEvent is on the way and the wait ends at once.
    return !consumerWaiting_.exchange(false, std::memory_order_seq_cst);
}

void CLogQueue::Add(const LogEntry& entry) noexcept
{
    for (int tries = 0; !ring_.TryPush(entry); ++tries) {
        LogEntry oldest;
        if (tries == kFullRingTries || !ring_.TryPop(oldest)) {
            LogEntry refused = entry;
            ReleaseLogEntry(refused);
            return;
        }
        ReleaseLogEntry(oldest);
    }
    WakeConsumer();
}

void CLogQueue::WakeConsumer() noexcept
{
    // Orders the publication of the entry before the look at the announcement; BeginWait orders
    // them the other way round, so one of the two sees the other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (consumerWaiting_.load(std::memory_order_relaxed) &&
        consumerWaiting_.exchange(false, std::memory_order_acq_rel))
        itemEvent_.Set(true);
}

} // namespace tslog
