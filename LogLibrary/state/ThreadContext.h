// Each host thread's one record inside the library, its context: its seat at the call gate (how
// many calls it is inside), its block cache (core/pool/BlockCache.h) and its lane in the log queue
// (pipeline/CLogQueue.h), found together by one load from the thread's own TLS slot
// (platform/ThreadRecordSlot.h).
//
// One rule for a thread that has ended, kept by the registry alone (CThreadContexts): a context
// is bound to its thread on the thread's first call, with a handle to the thread; it goes back
// when the thread ends, seen once, either at the thread's detach (ReleaseCurrent, from the load
// entry) or, for a thread ended without that notice (TerminateThread), by its signalled handle
// (ReclaimEnded). A thread that ends inside a call can never leave it: its count goes with the
// context. The next thread that binds adopts a context that went back, whole: its cache with its
// blocks, and its lane, which the queue hands on to the adopter only once emptied (or at
// capacity), so an ended thread's records are never dropped as another thread's own.
//
// Contexts are never freed while the registry lives: any thread may walk them at any time. The
// destructor frees them all (their caches' chunks included), unless LeaveToProcess was called.
//
// A thread's first call looks at the next kSweepBatch contexts in turn for threads ended without
// notice (a look is one wait on a thread's handle, with no time), so that every context is looked
// at now and then, at a bounded cost per new thread and without waiting for anyone. The exclusive side of the gate and the unload look at all of them every
// time they wait.
//
// Threads: Current, ReleaseCurrent, ReclaimEnded, ForEach and Count on any thread; FreeAll and
// LeaveToProcess alone, when no thread uses a context any more. No lock anywhere: a thread that
// looks at a context's thread handle counts itself on the context while it does, and a handle is
// closed only once nobody is looking (or left open, should a looker have been ended there), so a
// thread's detach, which runs under the loader lock, never waits for a lock another thread holds.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/pool/BlockCache.h"
#include "core/queue/LaneSet.h"
#include "core/threads/AdoptableRegistry.h"
#include "pipeline/LogEntry.h"
#include "platform/ThreadRecordSlot.h"

namespace tslog {

class CThreadContexts;

// On cache lines of its own: the owner's writes take no line from another thread.
class alignas(64) CThreadContext : public core::CAdoptable<CThreadContext> {
public:
    using QueueLane = core::CQueueLane<LogEntry>;

    CThreadContext() noexcept = default;
    ~CThreadContext();
    CThreadContext(const CThreadContext&) = delete;
    CThreadContext& operator=(const CThreadContext&) = delete;

    // The gate's seat: the shared entries the owner is inside. Written by the owner, or, once it
    // has ended, by whoever takes the context back.
    std::atomic<LONG> calls{0};

    // The owner's block cache; owner only.
    core::CBlockCache& Cache() noexcept { return cache_; }
    // The owner's thread id, taken when it bound the context: its records' without a system call.
    uint32_t ThreadId() const noexcept { return threadId_; }

    // The lane this owner uses in the queue `queueId` (CLogQueue's), or null; owner only.
    QueueLane* Lane(uint64_t queueId) const noexcept { return laneQueue_ == queueId ? lane_ : nullptr; }
    void BindLane(uint64_t queueId, QueueLane* lane) noexcept
    {
        laneQueue_ = queueId;
        lane_ = lane;
    }
    // The lane in `queueId` that the previous owner left, taken off the context; null when it left
    // none there. The queue decides whether the new owner may push into it.
    QueueLane* TakeInheritedLane(uint64_t queueId) noexcept
    {
        QueueLane* lane = inheritedQueue_ == queueId ? inheritedLane_ : nullptr;
        inheritedLane_ = nullptr;
        inheritedQueue_ = 0;
        return lane;
    }

private:
    friend class CThreadContexts;

    // The owner's thread (SYNCHRONIZE access), owned by the context; null while the context is
    // free or when no handle could be had. Stored by the binding thread; taken off by whoever
    // gives the context back, and closed once `lookers_` is 0.
    std::atomic<HANDLE> thread_{nullptr};
    std::atomic<LONG> lookers_{0};  // threads between loading thread_ and done with that handle
    QueueLane* lane_ = nullptr;
    uint64_t laneQueue_ = 0;
    uint32_t threadId_ = 0;
    QueueLane* inheritedLane_ = nullptr;
    uint64_t inheritedQueue_ = 0;
    core::CBlockCache cache_;
};

class CThreadContexts {
public:
    static constexpr std::size_t kSweepBatch = 8;
    static constexpr int kCloseSpins = 4096;  // yields a close waits for a looker

    CThreadContexts() noexcept = default;
    ~CThreadContexts();
    CThreadContexts(const CThreadContexts&) = delete;
    CThreadContexts& operator=(const CThreadContexts&) = delete;

    // The calling thread's context; on its first call one is bound (a context that went back, or
    // a new one). Null when no TLS slot or no memory can be had. Leaves the last-error value.
    CThreadContext* Current() noexcept
    {
        return slot_.Current([this] { return Bind(); }, [this](CThreadContext* bound) { Release(*bound); });
    }
    // The calling thread ends: its context goes back, with its calls inside, should it end in one.
    void ReleaseCurrent() noexcept;
    // Takes back the contexts whose thread has ended without that notice: every such one, or
    // (`insideOnly`) those still counting a call.
    void ReclaimEnded(bool insideOnly) noexcept;

    // Calls visit(context) for every context, bound or not.
    template <class Visit>
    void ForEach(Visit&& visit) const noexcept
    {
        records_.ForEach(visit);
    }
    std::size_t Count() const noexcept { return records_.Count(); }

    // Frees every context and the TLS slot; a later call starts afresh. None may be in use.
    void FreeAll() noexcept;
    // The contexts, their thread handles and the TLS slot stay the process's when the registry
    // goes: for an unload with a call still inside, or the process exit, where the heap may be
    // held by a thread that was ended.
    void LeaveToProcess() noexcept { leftToProcess_ = true; }

private:
    CThreadContext* Bind() noexcept;
    void Release(CThreadContext& context) noexcept;
    // The context goes back if its thread has ended without notice; true when this call took it.
    bool ReclaimIfEnded(CThreadContext& context) noexcept;
    // Closes a handle taken off `context` once no thread looks at it; leaves it open when a
    // looker stays (one ended while it looked).
    static void CloseWhenUnseen(CThreadContext& context, HANDLE handle) noexcept;

    CThreadRecordSlot<CThreadContext> slot_;
    core::CAdoptableRegistry<CThreadContext> records_;
    std::atomic<CThreadContext*> sweepNext_{nullptr};  // where Bind's next look begins
    bool leftToProcess_ = false;
};

} // namespace tslog
