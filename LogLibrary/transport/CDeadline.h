// A time limit that cancels: a thread-pool timer raises the signal once the limit has passed, so
// a blocking call registered with it (CCancellableCall) ends with ERROR_OPERATION_ABORTED then.
// The timer measures relative time, so the tick counter's wrap plays no part.
//
// Threads: owned and destroyed by one thread; the timer's callback runs on a pool thread and
// only raises the signal. The destructor waits for a running callback, so none outlives it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "transport/CCancellation.h"

namespace tslog {

class CDeadline {
public:
    explicit CDeadline(uint32_t milliseconds) noexcept;
    ~CDeadline();
    CDeadline(const CDeadline&) = delete;
    CDeadline& operator=(const CDeadline&) = delete;

    // False when no timer could be made: nothing would then end a blocking call.
    bool Armed() const noexcept { return timer_ != nullptr; }
    bool Passed() const noexcept { return expired_.IsCancelled(); }
    CCancellation& Signal() noexcept { return expired_; }

private:
    static void CALLBACK OnTimer(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER);

    CCancellation expired_;
    PTP_TIMER timer_;
};

} // namespace tslog
