#include "transport/CCancellation.h"

namespace tslog {
namespace {

constexpr DWORD kCancelRetryMs = 1;
// A call that ignores CancelIoEx must not hold its canceller for ever: past this the caller's own
// bound (a thread wait, a reply limit) takes over.
constexpr ULONGLONG kCancelLimitMs = 2000;

} // namespace

CCancellation::CCancellation() noexcept
    : cancelled_(0), calls_(nullptr)
{
}

CCancellation::~CCancellation() = default;

void CCancellation::Cancel() noexcept
{
    // The flag is raised before the list is walked: a call registering after the walk sees it
    // under the lock and does not start.
    InterlockedExchange(&cancelled_, 1);
    {
        CriticalSectionGuard guard(lock_);
        if (event_)
            SetEvent(event_.get());
    }
    // A call registered but not yet in the kernel is not reached by CancelIoEx, which then fails
    // with ERROR_NOT_FOUND on Windows and succeeds on Wine: neither result says the call was
    // cancelled. So the cancel is repeated until every registered call has left.
    const ULONGLONG start = GetTickCount64();
    while (CancelRegisteredCalls() && GetTickCount64() - start < kCancelLimitMs)
        Sleep(kCancelRetryMs);
}

bool CCancellation::CancelRegisteredCalls() noexcept
{
    CriticalSectionGuard guard(lock_);
    // A handle stays open while registered: its owner unregisters before closing it.
    for (Registration* call = calls_; call; call = call->next)
        CancelIoEx(call->io, nullptr);
    return calls_ != nullptr;
}

void CCancellation::Reset() noexcept
{
    CriticalSectionGuard guard(lock_);
    InterlockedExchange(&cancelled_, 0);
    if (event_)
        ResetEvent(event_.get());
}

HANDLE CCancellation::WaitHandle() const noexcept
{
    // Made and published under the lock that Cancel takes to set it, and made in the state of
    // the flag at that moment: a cancel either comes before (the event starts signaled) or
    // finds the event and sets it.
    CriticalSectionGuard guard(lock_);
    if (!event_)
        event_.reset(CreateEventW(nullptr, TRUE, IsCancelled() ? TRUE : FALSE, nullptr));
    return event_.get();
}

bool CCancellation::IsCancelled() const noexcept
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&cancelled_), 0, 0) != 0;
}

bool CCancellation::WaitFor(uint32_t milliseconds) const noexcept
{
    return WaitForEither(this, nullptr, milliseconds);
}

bool CCancellation::WaitForEither(const CCancellation* a, const CCancellation* b, uint32_t milliseconds) noexcept
{
    HANDLE events[2];
    DWORD count = 0;
    bool coarse = false;
    const CCancellation* const signals[2] = {a, b};
    for (const CCancellation* signal : signals) {
        if (!signal)
            continue;
        if (signal->IsCancelled())
            return true;
        if (HANDLE event = signal->WaitHandle())
            events[count++] = event;
        else
            coarse = true;
    }
    if (count == 0 || coarse)
        Sleep(milliseconds);
    else
        WaitForMultipleObjects(count, events, FALSE, milliseconds);
    return (a && a->IsCancelled()) || (b && b->IsCancelled());
}

bool CCancellation::Register(Registration& call) noexcept
{
    CriticalSectionGuard guard(lock_);
    if (IsCancelled())
        return false;
    call.next = calls_;
    calls_ = &call;
    return true;
}

void CCancellation::Unregister(Registration& call) noexcept
{
    CriticalSectionGuard guard(lock_);
    for (Registration** link = &calls_; *link; link = &(*link)->next) {
        if (*link == &call) {
            *link = call.next;
            break;
        }
    }
}

CCancellableCall::CCancellableCall(HANDLE io, CCancellation* first, CCancellation* second) noexcept
    : signals_{first, second}, calls_{}, registered_{false, false}, refused_(false)
{
    for (int i = 0; i < 2 && !refused_; ++i) {
        if (!signals_[i])
            continue;
        calls_[i] = {io, nullptr};
        registered_[i] = signals_[i]->Register(calls_[i]);
        refused_ = !registered_[i];
    }
}

CCancellableCall::~CCancellableCall()
{
    for (int i = 0; i < 2; ++i) {
        if (registered_[i])
            signals_[i]->Unregister(calls_[i]);
    }
}

} // namespace tslog
