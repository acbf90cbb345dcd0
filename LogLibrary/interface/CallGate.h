// The process-wide call gate: many calls at once in shared mode, start and stop exclusive.
//
// Each thread that enters shared counts itself on its own context (state/ThreadContext.h): a
// cache line holding how many shared entries it is inside (only that thread writes it), found by
// one load from its TLS slot; so entering and leaving write nothing that another thread writes or
// reads on its own fast path, and make no system call. A shared holder raises its count and then
// looks at the exclusive flag, without a lock or a locked instruction (the exclusive side pays a
// process barrier instead, platform/ProcessBarrier.h); only when the flag is up does it take its
// count back and wait until the flag is down. An exclusive holder takes the exclusive callers' lock,
// raises the flag, which turns new shared calls away, and waits until every context's count is 0
// or its limit has passed. A thread without a context (no TLS slot or no memory for one) counts
// itself in one shared counter instead, the same way.
//
// A thread already inside may enter again (nesting) at once: an exclusive holder waiting for its
// outer call cannot have got past its wait. Without a context, as with the single counter, a
// nested enter meeting an exclusive holder that waits for the outer call waits until that holder
// has given up at its limit and left.
//
// The gate owns the process's thread contexts. A thread that ends gives its context back
// (ReleaseThreadContext, from the load entry's thread detach), count and all; one ended without
// that notice (TerminateThread) is found by its signalled handle when an exclusive holder or the
// unload's wait looks, and its context taken back, count and all. What cannot be taken back holds
// exclusive holders up to their limit: the single counter of a thread without a context that ended
// inside, and a context whose thread handle could not be had.
//
// Giving up: EnterExclusive returns false when a call is still counted at its limit. The holder
// then has the gate against every new call, but not against the one inside: it may change what
// calls read, and must not free anything such a call may still use. The destructor frees every
// context, the TLS slot and the event, unless LeaveContextsToProcess was called.
//
// What the exclusive side holds while it waits for the calls inside: its own lock, which only
// other exclusive callers take; nothing that a call inside, a thread's detach or a new caller
// needs (the contexts take no lock).
//
// Threads: EnterShared, LeaveShared, EnterExclusive, LeaveExclusive, InFlight, WaitUntilIdle on
// any thread (a thread leaves what it entered, with the context its enter returned);
// ReleaseThreadContext on the thread that is ending; FreeContexts and LeaveContextsToProcess alone,
// when no thread enters any more.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "platform/CriticalSection.h"
#include "platform/UniqueHandle.h"
#include "state/ThreadContext.h"

namespace tslog {

class CCallGate {
public:
    CCallGate() noexcept;
    ~CCallGate();
    CCallGate(const CCallGate&) = delete;
    CCallGate& operator=(const CCallGate&) = delete;

    // Returns the context the call is counted on (null: counted without one), for LeaveShared and
    // for the call's own use (its block cache, its lane): the call needs no other TLS look-up.
    // Waits while an exclusive holder is in, however long it stays (its own limits bound that).
    CThreadContext* EnterShared() noexcept;
    void LeaveShared(CThreadContext* context) noexcept;
    // Keeps new shared calls out and waits, 10 ms apart, until none is inside or `limitMs` has
    // passed, taking back the contexts of threads that ended inside. True when none is inside; false
    // when one still was at the limit (see "Giving up" above). Exclusive callers queue: the wait
    // for an earlier holder is not part of the limit. Always followed by LeaveExclusive.
    bool EnterExclusive(DWORD limitMs) noexcept;
    void LeaveExclusive() noexcept;

    // Calls admitted in shared mode and not yet finished (or taken back).
    LONG InFlight() const noexcept;
    // Waits, 10 ms apart, until no shared call is in flight or `limitMs` has passed, taking back
    // the contexts of threads that ended inside; true if none is in flight.
    bool WaitUntilIdle(DWORD limitMs) noexcept;

    // The calling thread ends: its context goes back for another thread, with its count, should
    // the thread end inside a call.
    void ReleaseThreadContext() noexcept { contexts_.ReleaseCurrent(); }
    // Frees every context and the TLS slot; a later shared enter starts afresh. None may be inside.
    void FreeContexts() noexcept { contexts_.FreeAll(); }
    // Contexts with their thread handles, the TLS slot and the gate's event stay the process's
    // when the gate goes: for an unload with a call still inside, or the process exit, where the
    // heap may be held by a thread that was ended.
    void LeaveContextsToProcess() noexcept;
    // The process's thread contexts (the queue finds each thread's lane on them).
    CThreadContexts& Contexts() noexcept { return contexts_; }
    // Contexts made so far, bound or free.
    std::size_t ContextCount() const noexcept { return contexts_.Count(); }

private:
    void EnterWithoutContext() noexcept;
    void WaitWhileExclusive() noexcept;
    bool WaitForCalls(DWORD limitMs) noexcept;

    CCriticalSection lock_;      // exclusive callers' queue, held from enter to leave
    UniqueHandle open_;          // manual reset, signaled while no exclusive holder is in
    bool contextsLeft_ = false;  // LeaveContextsToProcess was called
    // Read by every shared call; written only when start or stop runs.
    alignas(64) std::atomic<LONG> exclusive_{0};  // raised by the exclusive holder, under lock_
    CThreadContexts contexts_;
    // Written by every call that has no context: a line of its own.
    alignas(64) std::atomic<LONG> withoutContext_{0};
};

class SharedGuard {
public:
    explicit SharedGuard(CCallGate& gate) noexcept : gate_(gate), context_(gate.EnterShared()) {}
    ~SharedGuard() { gate_.LeaveShared(context_); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

    // The calling thread's context, or null.
    CThreadContext* Context() const noexcept { return context_; }

private:
    CCallGate& gate_;
    CThreadContext* context_;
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
