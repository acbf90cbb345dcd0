#include "pipeline/CThread.h"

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

CThread::CThread() noexcept : detached_(0), thread_(nullptr) {}

CThread::~CThread()
{
    if (detached_ == 0) {
        CEvent::Set(true);
        if (thread_ != nullptr && !IsOwnThread())
            WaitForSingleObject(thread_, INFINITE);
    }
    if (thread_ != nullptr) {
        CloseHandle(thread_);
        thread_ = nullptr;
    }
}

void CThread::Set(bool on)
{
    if (on && detached_ == 0)
        CEvent::Set(true);
}

bool CThread::Wait(uint32_t milliseconds)
{
    if (thread_ == nullptr || IsOwnThread())
        return false;
    return WaitForSingleObject(thread_, milliseconds) != WAIT_TIMEOUT;
}

HANDLE CThread::GetHandle()
{
    return thread_;
}

bool CThread::Start(CThreadUser* user) noexcept
{
    if (thread_ != nullptr) {
        if (WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT)
            return false;
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadEntry, user, 0, nullptr));
    return thread_ != nullptr;
}

bool CThread::IsOwnThread() const noexcept
{
    return GetThreadId(thread_) == GetCurrentThreadId();
}

} // namespace tslog
