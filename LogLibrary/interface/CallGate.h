// The process-wide call gate: many calls at once in shared mode, start and stop exclusive.
//
// Each thread that enters shared has a seat of its own, a cache line holding how many shared
// entries it is inside (only that thread writes it), found through a TLS slot; so entering and
// leaving write nothing that another thread writes or reads on its own fast path, and make no
// system call. A shared holder raises its seat's count and then looks at the exclusive flag,
// without a lock; only when the flag is up does it take its count back and wait until the flag
// is down. An exclusive holder takes the exclusive callers' lock, raises the flag, which turns
// new shared calls away, and waits until every seat is empty or its limit has passed. A thread
// without a seat (no TLS slot or no memory for one) counts itself in one shared counter instead,
// the same way.
//
// A thread already inside may enter again (nesting) at once: an exclusive holder waiting for its
// outer call cannot have got past its wait. Without a seat, as with the single counter, a nested
// enter meeting an exclusive holder that waits for the outer call waits until that holder has
// given up at its limit and left.
//
// Seats know their thread: when a seat is bound to a thread (its first shared enter), the seat
// takes a handle to that thread, so a reused thread id cannot pass for it. A thread's seat goes
// back to the gate when the thread ends (ReleaseThreadSeat, from the load entry's thread detach),
// for the next thread to adopt; a thread that ends inside a call (ExitThread) can never leave it,
// so its count goes with it. One ended without that notice (TerminateThread) keeps its seat until
// an exclusive holder or the unload's wait finds its thread ended: they take the seat back, count
// and all. What cannot be taken back holds exclusive holders up to their limit: the single counter
// of a seatless thread that ended inside, and a seat whose thread handle could not be had.
//
// Giving up: EnterExclusive returns false when a call is still counted at its limit. The holder
// then has the gate against every new call, but not against the one inside: it may change what
// calls read, and must not free anything such a call may still use. The destructor frees every
// seat, the TLS slot and the event, unless LeaveSeatsToProcess was called.
//
// Threads: EnterShared, LeaveShared, EnterExclusive, LeaveExclusive, InFlight, WaitUntilIdle on
// any thread (a thread leaves what it entered, with the seat its enter returned);
// ReleaseThreadSeat on the thread that is ending; FreeSeats and LeaveSeatsToProcess alone, when no
// thread enters any more. `seatLock_` guards the seats' thread handles against being closed while
// they are looked at: the exclusive holder or the unload holds it while it looks, an ending thread
// while it takes its handle off its seat; nothing waits under it. A thread binding its seat takes
// no lock (it may be ended there).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "core/threads/AdoptableRegistry.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadRecordSlot.h"
#include "platform/UniqueHandle.h"

namespace tslog {

class CCallGate {
public:
    CCallGate() noexcept;
    ~CCallGate();
    CCallGate(const CCallGate&) = delete;
    CCallGate& operator=(const CCallGate&) = delete;

    struct CSeat;

    // Returns the seat the call is counted on (null: counted without one), for LeaveShared: the
    // leave then needs no TLS look-up. Waits while an exclusive holder is in, however long it
    // stays (its own limits bound that).
    CSeat* EnterShared() noexcept;
    void LeaveShared(CSeat* seat) noexcept;
    // Keeps new shared calls out and waits, 10 ms apart, until none is inside or `limitMs` has
    // passed, taking back the seats of threads that ended inside. True when none is inside; false
    // when one still was at the limit (see "Giving up" above). Exclusive callers queue: the wait
    // for an earlier holder is not part of the limit. Always followed by LeaveExclusive.
    bool EnterExclusive(DWORD limitMs) noexcept;
    void LeaveExclusive() noexcept;

    // Calls admitted in shared mode and not yet finished (or taken back).
    LONG InFlight() const noexcept;
    // Waits, 10 ms apart, until no shared call is in flight or `limitMs` has passed, taking back
    // the seats of threads that ended inside; true if none is in flight.
    bool WaitUntilIdle(DWORD limitMs) noexcept;

    // The calling thread ends: its seat goes back for another thread, with its count, should the
    // thread end inside a call.
    void ReleaseThreadSeat() noexcept;
    // Frees every seat and the TLS slot; a later shared enter starts afresh. None may be inside.
    void FreeSeats() noexcept;
    // Seats with their thread handles, the TLS slot and the gate's event stay the process's when
    // the gate goes: for an unload with a call still inside, or the process exit, where the heap
    // may be held by a thread that was ended.
    void LeaveSeatsToProcess() noexcept;
    // Seats made so far, owned or free.
    std::size_t SeatCount() const noexcept;

private:
    CSeat* BindSeat() noexcept;
    void ReleaseSeat(CSeat* seat) noexcept;
    void EnterWithoutSeat() noexcept;
    void WaitWhileExclusive() noexcept;
    bool WaitForCalls(DWORD limitMs) noexcept;
    // Takes back the seats whose thread has ended: every such seat, or (`insideOnly`) those
    // still counting a call.
    void ReclaimEndedSeats(bool insideOnly) noexcept;

    CCriticalSection lock_;      // exclusive callers' queue, held from enter to leave
    CCriticalSection seatLock_;  // the seats' thread handles (see above)
    UniqueHandle open_;          // manual reset, signaled while no exclusive holder is in
    bool seatsLeft_ = false;     // LeaveSeatsToProcess was called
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
    ExclusiveGuard(CCallGate& gate, DWORD limitMs) noexcept : gate_(gate), alone_(gate.EnterExclusive(limitMs)) {}
    ~ExclusiveGuard() { gate_.LeaveExclusive(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

    // False: a live call was still inside at the limit; nothing it may use may be freed.
    bool Alone() const noexcept { return alone_; }

private:
    CCallGate& gate_;
    bool alone_;
};

} // namespace tslog
