#include "interface/CallGate.h"

namespace tslog {
namespace {

constexpr DWORD kPollMs = 10;

} // namespace

CCallGate::CCallGate() noexcept : open_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CCallGate::~CCallGate()
{
    if (contextsLeft_)
        (void)open_.release();  // with the contexts: nothing a call still inside may reach is destroyed
}

CThreadContext* CCallGate::EnterShared() noexcept
{
    CThreadContext* context = contexts_.Current();
    if (context == nullptr) {
        EnterWithoutContext();
        return nullptr;
    }
    const LONG count = context->calls.load(std::memory_order_relaxed);
    if (count > 0) {
        // Already inside: an exclusive holder that raised its flag since waits for this thread.
        context->calls.store(count + 1, std::memory_order_relaxed);
        return context;
    }
    // The race this closes: an exclusive holder raising its flag while this call gets in. Both
    // sides store, then read the other's word, each with full ordering (the store here is one
    // locked exchange), so either its wait sees this count, or this read sees its flag. Full on
    // this side too, though the exclusive side is the rare one: Wine's FlushProcessWriteBuffers,
    // which could carry the cost there, is no barrier (tests/platform/StoreLoadOrderTest.cpp).
    for (;;) {
        context->calls.exchange(1, std::memory_order_seq_cst);
        if (exclusive_.load(std::memory_order_seq_cst) == 0)
            return context;
        context->calls.store(0, std::memory_order_release);
        WaitWhileExclusive();
    }
}

void CCallGate::EnterWithoutContext() noexcept
{
    for (;;) {
        withoutContext_.fetch_add(1, std::memory_order_seq_cst);
        if (exclusive_.load(std::memory_order_seq_cst) == 0)
            return;
        withoutContext_.fetch_sub(1, std::memory_order_release);
        WaitWhileExclusive();
    }
}

// No lock: a thread ended while it waits holds nothing, and one ended as it gets in holds only its
// own count, which is taken back.
void CCallGate::WaitWhileExclusive() noexcept
{
    const DWORD lastError = GetLastError();
    while (exclusive_.load(std::memory_order_acquire) != 0) {
        if (open_)
            WaitForSingleObject(open_.get(), INFINITE);
        else
            Sleep(1);
    }
    SetLastError(lastError);
}

void CCallGate::LeaveShared(CThreadContext* context) noexcept
{
    // Release: what the call read under the gate comes before an exclusive holder's change.
    if (context != nullptr)
        context->calls.store(context->calls.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    else
        withoutContext_.fetch_sub(1, std::memory_order_release);
}

bool CCallGate::EnterExclusive(DWORD limitMs) noexcept
{
    lock_.Enter();  // held until LeaveExclusive
    // Closed before the flag goes up: a shared caller that sees the flag finds the event reset.
    if (open_)
        ResetEvent(open_.get());
    exclusive_.store(1, std::memory_order_seq_cst);
    return WaitForCalls(limitMs);
}

void CCallGate::LeaveExclusive() noexcept
{
    exclusive_.store(0, std::memory_order_seq_cst);
    if (open_)
        SetEvent(open_.get());
    lock_.Leave();
}

LONG CCallGate::InFlight() const noexcept
{
    LONG count = withoutContext_.load(std::memory_order_seq_cst);
    contexts_.ForEach([&](const CThreadContext& context) { count += context.calls.load(std::memory_order_seq_cst); });
    return count;
}

bool CCallGate::WaitUntilIdle(DWORD limitMs) noexcept
{
    return WaitForCalls(limitMs);
}

bool CCallGate::WaitForCalls(DWORD limitMs) noexcept
{
    const DWORD start = GetTickCount();
    // The first look also takes back idle contexts of threads ended without notice, so that they
    // can be adopted; after it only the contexts that hold the wait up are looked at.
    for (bool insideOnly = false;; insideOnly = true) {
        contexts_.ReclaimEnded(insideOnly);
        if (InFlight() <= 0)
            return true;
        if (GetTickCount() - start >= limitMs)
            return false;
        Sleep(kPollMs);
    }
}

void CCallGate::LeaveContextsToProcess() noexcept
{
    contextsLeft_ = true;
    contexts_.LeaveToProcess();
}

} // namespace tslog
