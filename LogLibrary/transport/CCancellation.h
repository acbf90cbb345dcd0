// A cancellation signal for the transport's waits that have no time limit of their own: the
// connection loop, the retries of a write the service does not take, and a flush or read that
// blocks until the service acts. Its owner (the output worker, the configuration calls) raises it
// at shutdown.
//
// Threads: Cancel, IsCancelled and WaitFor from any thread; Reset only while no operation watches
// the signal. The lock guards the list of registered blocking calls and is held only around that
// list, the CancelIoEx calls on it and the event's creation; nothing else is called under it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/CriticalSection.h"
#include "platform/UniqueHandle.h"

namespace tslog {

class CCancellableCall;

class CCancellation {
public:
    // The event behind WaitFor is made on the first wait, so a signal that is only raised (a
    // deadline that ends a blocked read) costs no kernel object. A failed creation only makes
    // the waits coarse: WaitFor then sleeps its full time.
    CCancellation() noexcept;
    ~CCancellation();
    CCancellation(const CCancellation&) = delete;
    CCancellation& operator=(const CCancellation&) = delete;

    // Makes every loop watching the signal give up and cancels each blocking call registered
    // with it (CancelIoEx). A call registered but not yet inside the kernel cannot be cancelled,
    // so the cancel is repeated, 1 ms apart, until every registered call has left: Cancel
    // returns once none is blocked any more, or after 2 s at the most.
    void Cancel() noexcept;
    void Reset() noexcept;
    bool IsCancelled() const noexcept;

    // Pauses `milliseconds`, waking at once on Cancel; true when cancelled.
    bool WaitFor(uint32_t milliseconds) const noexcept;
    // As WaitFor, watching two signals; either may be null.
    static bool WaitForEither(const CCancellation* a, const CCancellation* b, uint32_t milliseconds) noexcept;

private:
    friend class CCancellableCall;
    struct Registration {
        HANDLE io;
        Registration* next;
    };
    // False when already cancelled: the call must then not start.
    bool Register(Registration& call) noexcept;
    void Unregister(Registration& call) noexcept;
    // One pass over the registered calls; true while any is registered.
    bool CancelRegisteredCalls() noexcept;
    HANDLE WaitHandle() const noexcept;

    mutable CCriticalSection lock_;
    mutable UniqueHandle event_;  // manual reset, signaled while cancelled; made under the lock
    volatile LONG cancelled_;
    Registration* calls_;
};

// Scope around one blocking system call on `io`, registering it with up to two signals (the
// caller's and, for example, a deadline) so that either can cancel it. Construct it right before
// the call and let it end right after; start the call only when Refused() is false.
// Runs on the thread that makes the call.
class CCancellableCall {
public:
    CCancellableCall(HANDLE io, CCancellation* first, CCancellation* second = nullptr) noexcept;
    ~CCancellableCall();
    CCancellableCall(const CCancellableCall&) = delete;
    CCancellableCall& operator=(const CCancellableCall&) = delete;

    bool Refused() const noexcept { return refused_; }

private:
    CCancellation* signals_[2];
    CCancellation::Registration calls_[2];
    bool registered_[2];
    bool refused_;
};

} // namespace tslog
