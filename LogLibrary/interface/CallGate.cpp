#include "interface/CallGate.h"

namespace tslog {

CCallGate::CCallGate() noexcept : inFlight_(0)
{
    InitializeCriticalSection(&lock_);
}

CCallGate::~CCallGate()
{
    DeleteCriticalSection(&lock_);
}

void CCallGate::EnterShared() noexcept
{
    EnterCriticalSection(&lock_);
    InterlockedIncrement(&inFlight_);
    LeaveCriticalSection(&lock_);
}

void CCallGate::LeaveShared() noexcept
{
    InterlockedDecrement(&inFlight_);
}

void CCallGate::EnterExclusive() noexcept
{
    EnterCriticalSection(&lock_);
    while (InFlight() > 0)
        Sleep(10);
}

void CCallGate::LeaveExclusive() noexcept
{
    LeaveCriticalSection(&lock_);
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
