#include "state/CTerminateSignal.h"

namespace tslog {

void CTerminateSignal::Announce(const std::atomic<int32_t>& initCount) noexcept
{
    // A count that another thread is changing meanwhile is settled by that thread, under this
    // lock, after the change: whichever of the two comes second sees both. Outside the gate a
    // configuration call may be watching, so this only ever raises.
    CriticalSectionGuard guard(lock_);
    ++announced_;
    if (LastIsComing(initCount.load()))
        signal_.Cancel();
}

void CTerminateSignal::Withdraw(int32_t initCount) noexcept
{
    CriticalSectionGuard guard(lock_);
    --announced_;
    Decide(initCount);
}

void CTerminateSignal::Settle(int32_t initCount) noexcept
{
    CriticalSectionGuard guard(lock_);
    Decide(initCount);
}

bool CTerminateSignal::LastIsComing(int32_t initCount) const noexcept
{
    return initCount >= 1 && announced_ >= initCount;
}

void CTerminateSignal::Decide(int32_t initCount) noexcept
{
    if (LastIsComing(initCount))
        signal_.Cancel();
    else if (signal_.IsCancelled())
        signal_.Reset();
}

} // namespace tslog
