#include "platform/CThread.h"

#include <process.h>

namespace tslog {
namespace {

unsigned __stdcall ThreadEntry(void* argument)
{
    CThreadUser* user = static_cast<CThreadUser*>(argument);
    if (user == nullptr)
        return 0;
    // An exception leaving a thread's start routine would end the host process.
    try {
        return user->Run();
    } catch (...) {
        return kThreadRunThrewExitCode;
    }
}

} // namespace

CThread::CThread() noexcept = default;

CThread::~CThread()
{
    CEvent::Set(true);
    if (thread_ && !IsOwnThread())
        WaitForSingleObject(thread_.get(), INFINITE);
}

void CThread::Set(bool on)
{
    if (on)
        CEvent::Set(true);
}

bool CThread::Wait(uint32_t milliseconds)
{
    if (!thread_ || IsOwnThread())
        return false;
    return WaitForSingleObject(thread_.get(), milliseconds) != WAIT_TIMEOUT;
}

HANDLE CThread::GetHandle()
{
    return thread_.get();
}

bool CThread::Start(CThreadUser* user) noexcept
{
    if (thread_) {
        if (WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT)
            return false;
        thread_.reset();
    }
    thread_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadEntry, user, 0, nullptr)));
    return static_cast<bool>(thread_);
}

bool CThread::IsOwnThread() const noexcept
{
    return GetThreadId(thread_.get()) == GetCurrentThreadId();
}

} // namespace tslog
