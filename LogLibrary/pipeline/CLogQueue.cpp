#include "pipeline/CLogQueue.h"

#include <windows.h>

#include <utility>

namespace tslog {
namespace {

// Spins this long on a busy slot before giving the processor away: its holder is a few
// instructions from done unless it was preempted.
constexpr unsigned kSpinsBeforeYield = 64;

void Refuse(const LogEntry& entry) noexcept
{
    LogEntry refused = entry;
    ReleaseLogEntry(refused);
}

} // namespace

void CLogQueue::SlotPause::Pause(unsigned spins) noexcept
{
    if (spins < kSpinsBeforeYield)
        YieldProcessor();
    else
        SwitchToThread();
}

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
    Claim().Push(entry);
}

CLogQueue::Ticket CLogQueue::Claim() noexcept
{
    // A queue that is closing takes no place: it would count until the consumer stepped over it.
    if (closing_.load() || !ring_.IsUsable())
        return Ticket(nullptr, 0);
    return Ticket(this, ring_.Claim());
}

CLogQueue::Ticket::~Ticket()
{
    if (queue_ != nullptr)
        queue_->Abandon(position_);
}

void CLogQueue::Ticket::Push(const LogEntry& entry, core::CBlockCache* recycler) noexcept
{
    CLogQueue* queue = queue_;
    queue_ = nullptr;
    if (queue == nullptr) {
        Refuse(entry);
        return;
    }
    queue->Publish(position_, entry, recycler);
}

void CLogQueue::Publish(uint64_t position, const LogEntry& entry, core::CBlockCache* recycler) noexcept
{
    if (closing_.load()) {
        Abandon(position);
        Refuse(entry);
        return;
    }
    ring_.Publish(position, entry, [this, recycler](LogEntry& dropped, uint64_t at) { Drop(dropped, at, recycler); });
    WakeConsumer();
}

void CLogQueue::Abandon(uint64_t position) noexcept
{
    ring_.Abandon(position, [this](LogEntry& dropped, uint64_t at) { Drop(dropped, at, nullptr); });
    // The consumer may wait at this very place.
    WakeConsumer();
}

void CLogQueue::Drop(LogEntry& entry, uint64_t position, core::CBlockCache* recycler) noexcept
{
    int full = kSideFull;
    if (side_.state.load(std::memory_order_relaxed) == kSideFull &&
        side_.state.compare_exchange_strong(full, kSideBusy, std::memory_order_acquire)) {
        if (side_.before <= position) {
            std::swap(side_.entry, entry);
            side_.before = position + 1;
        }
        side_.state.store(kSideFull, std::memory_order_release);
    }
    if (recycler != nullptr && entry.block != nullptr) {
        recycler->Adopt(entry.block);
        entry = LogEntry{};
        return;
    }
    ReleaseLogEntry(entry);
}

bool CLogQueue::Pop(LogEntry& out) noexcept
{
    int full = kSideFull;
    if (side_.state.load(std::memory_order_acquire) != kSideFull ||
        !side_.state.compare_exchange_strong(full, kSideBusy, std::memory_order_acquire))
        return ring_.TryPop(out) == core::RingPop::kPopped;
    const core::RingPop ring = ring_.TryPop(out, side_.before);
    if (ring == core::RingPop::kNone) {
        out = side_.entry;
        side_.entry = LogEntry{};
        side_.state.store(kSideEmpty, std::memory_order_release);
        return true;
    }
    side_.state.store(kSideFull, std::memory_order_release);
    return ring == core::RingPop::kPopped;
}

void CLogQueue::Requeue(const LogEntry& entry) noexcept
{
    if (closing_.load()) {
        Refuse(entry);
        return;
    }
    int empty = kSideEmpty;
    if (!side_.state.compare_exchange_strong(empty, kSideBusy, std::memory_order_acquire)) {
        // One worker holds one entry at a time, so the side is free; should it not be, the entry
        // goes in like a host's.
        Push(entry);
        return;
    }
    side_.entry = entry;
    side_.before = ring_.Tail();
    side_.state.store(kSideFull, std::memory_order_release);
    WakeConsumer();
}

void CLogQueue::Clear() noexcept
{
    LogEntry entry;
    while (Pop(entry))
        ReleaseLogEntry(entry);
    // Behind a position whose producer has not published (or never will: a thread ended inside
    // a push), entries would stay: taken whatever their position.
    ring_.DrainAll([](LogEntry& left, uint64_t) { ReleaseLogEntry(left); });
}

std::size_t CLogQueue::Count() const noexcept
{
    return ring_.SizeHint() + (side_.state.load(std::memory_order_acquire) != kSideEmpty ? 1 : 0);
}

bool CLogQueue::BeginWait() noexcept
{
    itemEvent_.Reset();
    consumerWaiting_.store(true, std::memory_order_seq_cst);
    if (!CanPop())
        return true;
    // Ready after all. Take the announcement back, unless a producer has already taken it: then
    // its SetEvent is on the way and the wait ends at once.
    return !consumerWaiting_.exchange(false, std::memory_order_seq_cst);
}

bool CLogQueue::CanPop() noexcept
{
    if (side_.state.load(std::memory_order_seq_cst) == kSideEmpty)
        return ring_.HasReady();
    int full = kSideFull;
    if (!side_.state.compare_exchange_strong(full, kSideBusy, std::memory_order_seq_cst))
        return true;  // taken or swapped at this moment: look again rather than sleep
    const uint64_t before = side_.before;
    side_.state.store(kSideFull, std::memory_order_release);
    // The side entry comes next unless a place before it is still being filled; then only that
    // producer's publication, which wakes a waiting consumer, lets Pop go on.
    return ring_.Peek(before) != core::RingPop::kPending;
}

void CLogQueue::WakeConsumer() noexcept
{
    // Orders the publication of the entry before the look at the announcement; BeginWait orders
    // them the other way round, so one of the two sees the other. An interlocked operation is a
    // full barrier; on a local it takes no shared line. Not std::atomic_thread_fence: clang makes
    // that an x64 mfence, far slower than a locked instruction, and every push pays it.
    volatile LONG barrier = 0;
    InterlockedOr(&barrier, 0);
    if (consumerWaiting_.load(std::memory_order_relaxed) &&
        consumerWaiting_.exchange(false, std::memory_order_acq_rel))
        itemEvent_.Set(true);
}

} // namespace tslog
