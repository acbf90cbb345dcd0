#include "pipeline/CLogQueue.h"

#include <windows.h>

#include <utility>

#include "core/memory/FullBarrier.h"
#include "platform/ProcessBarrier.h"
#include "core/wire/LittleEndian.h"
#include "core/wire/WireMessages.h"
#include "pipeline/CapturedRecord.h"
#include "platform/OrderClock.h"

namespace tslog {
namespace {

// A push under way is a few instructions from done unless its thread was preempted or ended:
// the merge spins this long, then yields this many times, then passes it over.
constexpr unsigned kWaitSpins = 64;
constexpr unsigned kWaitYields = 32;

std::atomic<uint64_t> g_nextQueueId{1};

// The thread a record was logged on: a captured entry's head, or a record's header.
uint32_t ThreadOf(const LogEntry& entry) noexcept
{
    if (IsCaptured(entry))
        return CapturedThreadId(entry);
    return entry.header != nullptr ? wire::GetU32(static_cast<const uint8_t*>(entry.header) + wire::kHeaderThreadId)
                                   : 0;
}

// When a push gave an entry up, on the order clock (the worker turns it into the report's time):
// the pushing call's own key when the push took one (it is the record's stamp), else now.
uint64_t DropTime(const LogEntry& pushing) noexcept
{
    const uint64_t* key = CapturedKeySlot(pushing);
    return key != nullptr && *key != 0 ? *key : OrderKeyNow();
}

void Refuse(const LogEntry& entry) noexcept
{
    LogEntry refused = entry;
    ReleaseLogEntry(refused);
}

} // namespace

uint64_t CLogQueue::MergeTraits::Now() noexcept
{
    return OrderHorizonNow();
}

bool CLogQueue::MergeTraits::Wait(unsigned spins) noexcept
{
    if (spins < kWaitSpins)
        YieldProcessor();
    else if (spins < kWaitSpins + kWaitYields)
        SwitchToThread();
    else
        return false;
    return true;
}

CLogQueue::CLogQueue(CEvent* stopEvent) noexcept
    : stopEvent_(stopEvent), id_(g_nextQueueId.fetch_add(1, std::memory_order_relaxed))
{
    (void)ReserveProcessBarrier();  // before any push relies on it (see WakeConsumer)
}

// A context that still names one of these lanes names it with this queue's id, which no later
// queue has.
CLogQueue::~CLogQueue()
{
    Clear();
}

bool CLogQueue::IsUsable() noexcept
{
    return itemEvent_.GetHandle() != nullptr;
}

void CLogQueue::Reset() noexcept
{
    Clear();
    if (stopEvent_ != nullptr)
        stopEvent_->Reset();
    closing_.store(false);
}

CLogQueue::Lane* CLogQueue::LaneOf(CThreadContext& context) noexcept
{
    if (Lane* lane = context.Lane(id_))
        return lane;
    return BindLane(context);
}

// Once per thread and queue.
CLogQueue::Lane* CLogQueue::BindLane(CThreadContext& context) noexcept
{
    // The ended thread's entries wait in a lane of their own, not dropped as this thread's; but
    // at capacity (a thread with nothing waiting drops the oldest of all anyway), or with
    // kLanesKeptApart such lanes already waiting (threads that come and go faster than the
    // service reads would pile lanes up), this thread takes the lane on, entries and all, and
    // drops those first should it fill the queue.
    Lane* lane = context.TakeInheritedLane(id_);
    if (lane != nullptr && lane->Size() != 0 && !lanes_.AtCapacity() &&
        lanes_.FreeLanesHoldingValues() < kLanesKeptApart) {
        lanes_.Release(*lane);
        lane = nullptr;
    }
    if (lane == nullptr)
        lane = lanes_.Acquire(reinterpret_cast<uintptr_t>(&context));
    if (lane != nullptr)
        lane->ownerSince = OrderKeyNow();  // what waits there already is an ended thread's
    context.BindLane(id_, lane);
    return lane;
}

void CLogQueue::Push(const LogEntry& entry, CThreadContext* context) noexcept
{
    core::CBlockCache* recycler = context != nullptr ? &context->Cache() : nullptr;
    if (context == nullptr)
        context = ownContexts_.Current();
    const bool closing = closing_.load(std::memory_order_acquire);
    // While closing no lane is bound: a thread that has one counts the refusal there.
    Lane* lane = context == nullptr ? nullptr : closing ? context->Lane(id_) : LaneOf(*context);
    if (closing || lane == nullptr) {
        if (lane != nullptr)
            CountDrop(*lane, entry, 0, *lane, entry);
        else
            unnamedDrops_.fetch_add(1, std::memory_order_release);  // no lane could be had: rare
        Refuse(entry);
        return;
    }
    // The key the push takes also stamps a captured record: written into its block before the
    // entry is published.
    uint64_t* const stamp = CapturedKeySlot(entry);
    const auto now = [stamp]() noexcept {
        const uint64_t key = OrderKeyNow();
        if (stamp != nullptr)
            *stamp = key;
        return key;
    };
    lanes_.Push(*lane, entry, now, [&](LogEntry& dropped, uint64_t key, const Lane& from) {
        CountDrop(*lane, dropped, key, from, entry);
        Drop(dropped, key, recycler);
    });
    WakeConsumer();
}

void CLogQueue::CountDrop(Lane& lane, const LogEntry& dropped, uint64_t key, const Lane& from,
                          const LogEntry& pushing) noexcept
{
    // The pushing entry's header was just written by this thread. The dropped one's is read only
    // when it is not this thread's own (taken from another lane, or an ended owner's left in
    // this one): its block's line is far from this core, and the usual drop never fetches it.
    const bool own = &from == &lane && (key == 0 || key > lane.ownerSince);
    lane.drops.Count(own ? ThreadOf(pushing) : ThreadOf(dropped), DropTime(pushing));
}

void CLogQueue::Drop(LogEntry& entry, uint64_t key, core::CBlockCache* recycler) noexcept
{
    if (recycler != nullptr && entry.block != nullptr) {
        recycler->Adopt(entry.block);  // a block of another cache goes back there
        entry = LogEntry{};
        return;
    }
    ReleaseLogEntry(entry);
}

bool CLogQueue::Pop(LogEntry& out) noexcept
{
    CriticalSectionGuard guard(consumerLock_);
    uint64_t key = 0;
    int full = kSideFull;
    if (side_.state.load(std::memory_order_acquire) != kSideFull ||
        !side_.state.compare_exchange_strong(full, kSideBusy, std::memory_order_acquire))
        return merge_.Pop(out, key);
    if (merge_.Pop(out, key, side_.key)) {
        side_.state.store(kSideFull, std::memory_order_release);
        return true;
    }
    // Nothing older in any lane: the side entry, once every lane has been looked at since it came.
    if (merge_.Horizon() > side_.key) {
        out = side_.entry;
        side_.entry = LogEntry{};
        side_.state.store(kSideEmpty, std::memory_order_release);
        return true;
    }
    side_.state.store(kSideFull, std::memory_order_release);
    return false;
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
    core::FullBarrier();
    side_.key = OrderKeyNow();
    side_.state.store(kSideFull, std::memory_order_release);
    WakeConsumer();
}

void CLogQueue::Clear() noexcept
{
    CriticalSectionGuard guard(consumerLock_);
    LogEntry entry;
    uint64_t key = 0;
    int full = kSideFull;
    const bool side = side_.state.compare_exchange_strong(full, kSideBusy, std::memory_order_acquire);
    const uint64_t sideKey = side ? side_.key : ~uint64_t{0};
    while (merge_.Pop(entry, key, sideKey))
        ReleaseLogEntry(entry);
    if (side) {
        ReleaseLogEntry(side_.entry);
        side_.state.store(kSideEmpty, std::memory_order_release);
    }
    // What the merge passed over (a push still under way, or newer than its horizon) goes too.
    merge_.DrainAll([](LogEntry& left, uint64_t) { ReleaseLogEntry(left); });
}

std::size_t CLogQueue::Count() noexcept
{
    return lanes_.Count() + (side_.state.load(std::memory_order_acquire) != kSideEmpty ? 1 : 0);
}

bool CLogQueue::BeginWait() noexcept
{
    itemEvent_.Reset();
    consumerWaiting_.store(true, std::memory_order_relaxed);
    // The rare side of the handshake with WakeConsumer: once per emptied queue, ~15 us.
    ProcessBarrier();
    if (!CanPop())
        return true;
    // Ready after all. Take the announcement back, unless a producer has already taken it: then
    // its SetEvent is on the way and the wait ends at once.
    return !consumerWaiting_.exchange(false, std::memory_order_seq_cst);
}

bool CLogQueue::CanPop() noexcept
{
    if (side_.state.load(std::memory_order_seq_cst) != kSideEmpty)
        return true;
    bool published = false;
    lanes_.ForEach([&](Lane& lane) { published = published || lane.HasPublished(); });
    return published;
}

void CLogQueue::WakeConsumer() noexcept
{
    // The publication of the entry, then the look at the announcement; BeginWait stores the
    // announcement, then looks for entries, with a process barrier between, which puts this
    // processor through a full barrier somewhere here: before the look, which then sees the
    // announcement, or after the publication, which BeginWait's look then sees. The worker never
    // sleeps on an entry nobody wakes it for. (A full barrier here instead, should the process
    // barrier have no page.)
    FastSideBarrier();
    if (consumerWaiting_.load(std::memory_order_relaxed) &&
        consumerWaiting_.exchange(false, std::memory_order_acq_rel))
        itemEvent_.Set(true);
}

} // namespace tslog
