#include "interface/CallGate.h"

namespace tslog {

CCallGate::CCallGate() noexcept : inFlight_(0) {}

CCallGate::~CCallGate() = default;

void CCallGate::EnterShared() noexcept
{
    // The increment is a full barrier: either the exclusive holder's wait sees this count, or
    // this read sees its flag. The lock is left to the case where start or stop runs.
    InterlockedIncrement(&inFlight_);
    if (exclusive_.load(std::memory_order_seq_cst) == 0)
        return;
    InterlockedDecrement(&inFlight_);
    CriticalSectionGuard guard(lock_);
    InterlockedIncrement(&inFlight_);
}

void CCallGate::LeaveShared() noexcept
{
    InterlockedDecrement(&inFlight_);
}

void CCallGate::EnterExclusive() noexcept
{
    lock_.Enter();  // held until LeaveExclusive: it stops new shared callers
    exclusive_.store(1, std::memory_order_seq_cst);
    while (InFlight() > 0)
        Sleep(10);
}

void CCallGate::LeaveExclusive() noexcept
{
    exclusive_.store(0, std::memory_order_seq_cst);
    lock_.Leave();
}

LONG CCallGate::InFlight() const noexcept
{
    // Exchanging -1 for -1 never changes the count: an atomic read with a full barrier.
    return InterlockedCompareExchange(&inFlight_, -1, -1);
}

bool CCallGate::WaitUntilIdle(DWORD limitMs) const noexcept
{
    const DWORD start = GetTickCount();
    while (InFlight() > 0) {
        if (GetTickCount() - start >= limitMs)
            return false;
        Sleep(10);
    }
    return true;
}

} // namespace tslog
