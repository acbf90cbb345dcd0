#include "platform/CEvent.h"

namespace tslog {

CEvent::CEvent() noexcept : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CEvent::~CEvent()
{
    if (handle_)
        SetEvent(handle_.get());
}

void CEvent::Set(bool on)
{
    if (on)
        SetEvent(handle_.get());
    else
        ResetEvent(handle_.get());
}

void CEvent::Reset()
{
    ResetEvent(handle_.get());
}

bool CEvent::Wait(uint32_t milliseconds)
{
    return WaitForSingleObject(handle_.get(), milliseconds) != WAIT_TIMEOUT;
}

bool CEvent::IsSignaled(uint32_t milliseconds)
{
    return Wait(milliseconds);
}

HANDLE CEvent::GetHandle()
{
    return handle_.get();
}

} // namespace tslog
