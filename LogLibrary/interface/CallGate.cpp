#include "interface/CallGate.h"

#include "platform/ProcessBarrier.h"

namespace tslog {
namespace {

constexpr DWORD kPollMs = 10;

} // namespace

// The process barrier's page is had before any shared call relies on it (see EnterShared).
CCallGate::CCallGate() noexcept : open_(CreateEventW(nullptr, TRUE, TRUE, nullptr))
{
    (void)ReserveProcessBarrier();
}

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
    // The race this closes: an exclusive holder raising its flag while this call gets in. Each side
    // stores its word, then reads the other's: here a plain store, a compiler barrier and the read
    // of the flag; the exclusive side, the rare one, pays a process barrier between raising its
    // flag and reading the counts (InFlight), which puts this processor through a full barrier
    // somewhere in this sequence: before the read of the flag, which then sees it, or after the
    // store, which its read of the counts then sees. (A full barrier here instead, should the
    // process barrier have no page.)
    for (;;) {
        context->calls.store(1, std::memory_order_relaxed);
        FastSideBarrier();
        if (exclusive_.load(std::memory_order_relaxed) == 0)
            return context;
        context->calls.store(0, std::memory_order_release);
        WaitWhileExclusive();
    }
}

// A locked add: the rare path, where a compiler barrier would save nothing worth the argument.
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
    // Before the flag: the contexts of threads ended without notice are taken back (a system call
    // each, idle ones too, so that they can be adopted), and the counts are read right after it.
    contexts_.ReclaimEnded(false);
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

// Every round of counts is read after a process barrier: a count a shared caller stored before
// its processor went through that barrier is seen here; one stored after it is followed by a read
// of the flag (or of whatever the caller of this stored before) that sees it, and the caller takes
// its count back. Once after the flag would do for EnterExclusive's rounds, as every later count
// sees the flag; a barrier per round (~15 us every 10 ms) keeps the argument for any caller whose
// store comes before this read.
LONG CCallGate::InFlight() const noexcept
{
    ProcessBarrier();
    LONG count = withoutContext_.load(std::memory_order_seq_cst);
    // Acquire: what a call that left did under the gate comes before what the caller does next.
    contexts_.ForEach([&](const CThreadContext& context) { count += context.calls.load(std::memory_order_acquire); });
    return count;
}

bool CCallGate::WaitUntilIdle(DWORD limitMs) noexcept
{
    contexts_.ReclaimEnded(false);
    return WaitForCalls(limitMs);
}

bool CCallGate::WaitForCalls(DWORD limitMs) noexcept
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (InFlight() <= 0)
            return true;
        // Only the contexts that hold the wait up are looked at: their threads may have ended inside.
        contexts_.ReclaimEnded(true);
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
