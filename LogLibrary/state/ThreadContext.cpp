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
    // Threads ended by TerminateThread never give theirs back on their own: each new thread looks
    // at a few, so that they come back at the pace threads come and go.
    CThreadContext* from = sweepNext_.load(std::memory_order_relaxed);
    sweepNext_.store(records_.ForSome(from, kSweepBatch, [this](CThreadContext& other) { ReclaimIfEnded(other); }),
                     std::memory_order_relaxed);
    CThreadContext* context = records_.Acquire();
    if (context == nullptr)
        return nullptr;
    // What the last owner left in its lane stays there: the queue decides what becomes of it.
    context->inheritedLane_ = context->lane_;
    context->inheritedQueue_ = context->laneQueue_;
    context->lane_ = nullptr;
    context->laneQueue_ = 0;
    context->threadId_ = GetCurrentThreadId();
    HANDLE owner = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &owner, SYNCHRONIZE, FALSE, 0))
        context->thread_.store(owner, std::memory_order_release);
    return context;
}

void CThreadContexts::CloseWhenUnseen(CThreadContext& context, HANDLE handle) noexcept
{
    for (int spin = 0; context.lookers_.load(std::memory_order_seq_cst) != 0; ++spin) {
        if (spin == kCloseSpins)
            return;  // a looker that never finishes: the handle stays open rather than be reused under it
        SwitchToThread();
    }
    CloseHandle(handle);
}

void CThreadContexts::Release(CThreadContext& context) noexcept
{
    // Taken off first: a looker that loads it after this sees none; one that loaded it before is
    // counted, and the close waits for it.
    if (const HANDLE owner = context.thread_.exchange(nullptr, std::memory_order_seq_cst))
        CloseWhenUnseen(context, owner);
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
    ForEach([&](CThreadContext& context) {
        if (!insideOnly || context.calls.load(std::memory_order_relaxed) != 0)
            ReclaimIfEnded(context);
    });
}

bool CThreadContexts::ReclaimIfEnded(CThreadContext& context) noexcept
{
    // Counted as a looker from before the load until the handle is taken off: nobody closes it
    // meanwhile, so its value cannot be handed to the next owner's thread under the exchange.
    context.lookers_.fetch_add(1, std::memory_order_seq_cst);
    HANDLE owner = context.thread_.load(std::memory_order_seq_cst);
    const bool taken = owner != nullptr && WaitForSingleObject(owner, 0) == WAIT_OBJECT_0 &&
                       context.thread_.compare_exchange_strong(owner, nullptr, std::memory_order_seq_cst);
    context.lookers_.fetch_sub(1, std::memory_order_seq_cst);
    if (!taken)
        return false;
    // The thread has ended: nothing runs on it any more, inside a call or not.
    CloseWhenUnseen(context, owner);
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
