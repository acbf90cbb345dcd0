// The process-wide call gate: many calls at once in shared mode, start and stop exclusive.
// A shared holder bumps the in-flight count and looks at the exclusive flag, without the lock;
// only when the flag is up does it take back its count and wait at the lock. An exclusive holder
// keeps the lock, raises the flag, which turns new shared calls to the lock, and waits for the
// admitted ones to leave. Shared guards must not nest.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/CriticalSection.h"

namespace tslog {

class CCallGate {
public:
    CCallGate() noexcept;
    ~CCallGate();
    CCallGate(const CCallGate&) = delete;
    CCallGate& operator=(const CCallGate&) = delete;

    void EnterShared() noexcept;
    void LeaveShared() noexcept;
    void EnterExclusive() noexcept;
    void LeaveExclusive() noexcept;

    // Calls admitted in shared mode and not yet finished.
    LONG InFlight() const noexcept;
    // Waits, 10 ms apart, until no shared call is in flight or `limitMs` has passed; true if none is.
    bool WaitUntilIdle(DWORD limitMs) const noexcept;

private:
    CCriticalSection lock_;
    mutable volatile LONG inFlight_;
    std::atomic<LONG> exclusive_{0};  // raised by the exclusive holder, under lock_
};

class SharedGuard {
public:
    explicit SharedGuard(CCallGate& gate) noexcept : gate_(gate) { gate_.EnterShared(); }
    ~SharedGuard() { gate_.LeaveShared(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

private:
    CCallGate& gate_;
};

class ExclusiveGuard {
public:
    explicit ExclusiveGuard(CCallGate& gate) noexcept : gate_(gate) { gate_.EnterExclusive(); }
    ~ExclusiveGuard() { gate_.LeaveExclusive(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

private:
    CCallGate& gate_;
};

} // namespace tslog
