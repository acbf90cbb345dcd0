#include "transport/CDeadline.h"

namespace tslog {

CDeadline::CDeadline(uint32_t milliseconds) noexcept
    : timer_(CreateThreadpoolTimer(&CDeadline::OnTimer, this, nullptr))
{
    if (!timer_)
        return;
    // A negative due time is relative, in 100 ns units.
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(milliseconds) * 10000);
    FILETIME dueTime;
    dueTime.dwLowDateTime = due.LowPart;
    dueTime.dwHighDateTime = due.HighPart;
    SetThreadpoolTimer(timer_, &dueTime, 0, 0);
}

CDeadline::~CDeadline()
{
    if (!timer_)
        return;
    SetThreadpoolTimer(timer_, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer_, TRUE);
    CloseThreadpoolTimer(timer_);
}

void CALLBACK CDeadline::OnTimer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER)
{
    static_cast<CDeadline*>(context)->expired_.Cancel();
}

} // namespace tslog
