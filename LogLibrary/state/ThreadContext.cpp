#include "state/ThreadContext.h"

namespace tslog {

CThreadContext::~CThreadContext()
{
    if (const HANDLE owner = thread_.load(std::memory_order_relaxed))
        CloseHandle(owner);
}

CThreadContexts::~CThreadContexts()
{
    if (!leftToProcess_)
        FreeAll();
}

// Once per thread, on its first call: the handle is what tells later whether the thread has ended.
CThreadContext* CThreadContexts::Bind() noexcept
{
    CThreadContext* context = records_.AcquireFree();
    if (context == nullptr) {
        // Threads ended by TerminateThread never give theirs back on their own. The lock is only
        // tried, for a bounded while: a thread ended while holding it (inside a look) must not
        // hold this one for ever, so the look is skipped then. Under it, a context another
        // thread's look freed meanwhile comes first.
        bool locked = handleLock_.TryEnter();
        for (int attempt = 0; !locked && attempt < kLockAttempts; ++attempt) {
            Sleep(attempt < kLockAttempts / 4 ? 0 : 1);
            locked = handleLock_.TryEnter();
        }
        if (locked) {
            context = records_.AcquireFree();
            if (context == nullptr) {
                sweepNext_ = records_.ForSome(sweepNext_, kSweepBatch,
                                              [this](CThreadContext& other) { ReclaimIfEnded(other); });
                context = records_.AcquireFree();
            }
            handleLock_.Leave();
        }
    }
    if (context == nullptr)
        context = records_.Acquire();
    if (context == nullptr)
        return nullptr;
    // What the last owner left in its lane stays there: the queue decides what becomes of it.
    context->inheritedLane_ = context->lane_;
    context->inheritedQueue_ = context->laneQueue_;
    context->lane_ = nullptr;
    context->laneQueue_ = 0;
    HANDLE owner = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &owner, SYNCHRONIZE, FALSE, 0))
        context->thread_.store(owner, std::memory_order_release);
    return context;
}

void CThreadContexts::Release(CThreadContext& context) noexcept
{
    HANDLE owner = nullptr;
    {
        CriticalSectionGuard guard(handleLock_);
        owner = context.thread_.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (owner != nullptr)
        CloseHandle(owner);
    context.calls.store(0, std::memory_order_release);
    records_.Release(&context);
}

void CThreadContexts::ReleaseCurrent() noexcept
{
    // A thread that ends inside a call (ExitThread from an exception handler, say) never leaves
    // it: its count goes with the context.
    if (CThreadContext* context = slot_.Take())
        Release(*context);
}

void CThreadContexts::ReclaimEnded(bool insideOnly) noexcept
{
    CriticalSectionGuard guard(handleLock_);
    ForEach([&](CThreadContext& context) {
        if (!insideOnly || context.calls.load(std::memory_order_relaxed) != 0)
            ReclaimIfEnded(context);
    });
}

bool CThreadContexts::ReclaimIfEnded(CThreadContext& context) noexcept
{
    const HANDLE owner = context.thread_.load(std::memory_order_acquire);
    if (owner == nullptr || WaitForSingleObject(owner, 0) != WAIT_OBJECT_0)
        return false;
    // The thread has ended: nothing runs on it any more, inside a call or not.
    context.thread_.store(nullptr, std::memory_order_relaxed);
    CloseHandle(owner);
    context.calls.store(0, std::memory_order_release);
    records_.Release(&context);
    return true;
}

void CThreadContexts::FreeAll() noexcept
{
    // A cache's last adopted block may lie in another cache's chunk: each is looked at before
    // any chunk is freed.
    ForEach([](CThreadContext& context) { context.Cache().FlushAdopted(); });
    records_.FreeAll();
    // Freeing the slot clears it in every thread: none keeps a pointer to a freed context.
    slot_.Free();
}

} // namespace tslog
