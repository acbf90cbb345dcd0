// The process-wide call gate: many calls at once in shared mode, start and stop exclusive.
//
// Each thread that enters shared has a seat of its own, a cache line holding how many shared
// entries it is inside (only that thread writes it), found through a TLS slot; so entering and
// leaving write nothing that another thread writes or reads on its own fast path. A shared holder
// raises its seat's count and then looks at the exclusive flag, without the lock; only when the
// flag is up does it take its count back and wait at the lock. An exclusive holder keeps the lock,
// raises the flag, which turns new shared calls to the lock, and waits until every seat is empty.
// A thread without a seat (no TLS slot or no memory for one) counts itself in one shared counter
// instead, the same way.
//
// A thread already inside may enter again (nesting) at once: an exclusive holder waiting for its
// outer call cannot have got past its wait. Without a seat, as with the single counter, a nested
// enter meeting an exclusive holder that waits for the outer call would wait for ever.
//
// Seats: a thread's seat goes back to the gate when the thread ends (ReleaseThreadSeat, from the
// load entry's thread detach), for the next thread to adopt; one ended inside a call, or ended
// without that notice (TerminateThread), keeps its seat, and its count keeps counting as a call in
// flight. The destructor frees every seat and the TLS slot, unless LeaveSeatsToProcess was called.
//
// Threads: EnterShared, LeaveShared, EnterExclusive, LeaveExclusive, InFlight, WaitUntilIdle on
// any thread (a thread leaves what it entered, with the seat its enter returned);
// ReleaseThreadSeat on the thread that is ending; FreeSeats and LeaveSeatsToProcess alone, when no
// thread enters any more.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "core/threads/AdoptableRegistry.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadRecordSlot.h"

namespace tslog {

class CCallGate {
public:
    CCallGate() noexcept = default;
    ~CCallGate();
    CCallGate(const CCallGate&) = delete;
    CCallGate& operator=(const CCallGate&) = delete;

    struct CSeat;

    // Returns the seat the call is counted on (null: counted without one), for LeaveShared: the
    // leave then needs no TLS look-up.
    CSeat* EnterShared() noexcept;
    void LeaveShared(CSeat* seat) noexcept;
    void EnterExclusive() noexcept;
    void LeaveExclusive() noexcept;

    // Calls admitted in shared mode and not yet finished.
    LONG InFlight() const noexcept;
    // Waits, 10 ms apart, until no shared call is in flight or `limitMs` has passed; true if none is.
    bool WaitUntilIdle(DWORD limitMs) const noexcept;

    // The calling thread ends: its seat goes back for another thread, unless the thread is inside.
    void ReleaseThreadSeat() noexcept;
    // Frees every seat and the TLS slot; a later shared enter starts afresh. None may be inside.
    void FreeSeats() noexcept;
    // Seats and the TLS slot stay the process's when the gate goes: for an unload with a call
    // still inside, or the process exit, where the heap may be held by a thread that was ended.
    void LeaveSeatsToProcess() noexcept;
    // Seats made so far, owned or free.
    std::size_t SeatCount() const noexcept;

private:
    CSeat* CurrentSeat() noexcept;
    void EnterWithoutSeat() noexcept;

    CCriticalSection lock_;
    bool seatsLeft_ = false;  // LeaveSeatsToProcess was called
    // Read by every shared call; written only when start or stop runs, or a seat is made.
    alignas(64) std::atomic<LONG> exclusive_{0};  // raised by the exclusive holder, under lock_
    CThreadRecordSlot<CSeat> slot_;
    core::CAdoptableRegistry<CSeat> seats_;
    // Written by every call that has no seat: a line of its own.
    alignas(64) std::atomic<LONG> withoutSeat_{0};
};

class SharedGuard {
public:
    explicit SharedGuard(CCallGate& gate) noexcept : gate_(gate), seat_(gate.EnterShared()) {}
    ~SharedGuard() { gate_.LeaveShared(seat_); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

private:
    CCallGate& gate_;
    CCallGate::CSeat* seat_;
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
