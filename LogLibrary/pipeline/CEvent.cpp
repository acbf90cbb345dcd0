#include "pipeline/CEvent.h"

namespace tslog {

CEvent::CEvent() noexcept : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CEvent::~CEvent()
{
    if (handle_ == nullptr)
        return;
    SetEvent(handle_);
    CloseHandle(handle_);
    handle_ = nullptr;
}

void CEvent::Set(bool on)
{
    if (on)
        SetEvent(handle_);
    else
        ResetEvent(handle_);
}

void CEvent::Reset()
{
    ResetEvent(handle_);
}

void CEvent::Pulse()
{
    PulseEvent(handle_);
}

bool CEvent::Wait(uint32_t milliseconds)
{
    return WaitForSingleObject(handle_, milliseconds) != WAIT_TIMEOUT;
}

bool CEvent::IsSignaled(uint32_t milliseconds)
{
    return Wait(milliseconds);
}

HANDLE CEvent::GetHandle()
{
    return handle_;
}

} // namespace tslog
