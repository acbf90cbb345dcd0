// Tells the configuration calls that the last TSLog_Terminate is on its way.
//
// A configuration call holds the shared gate through its connection loop, which waits up to
// 3000 ms while the service claims to be up without serving a pipe instance, and through the
// writing of its request; the terminate's exclusive enter waits for that call to leave. So every
// terminate announces itself before its exclusive enter, and when the terminates waiting or
// running would bring the count to 0 the signal is raised: a configuration call watching it in
// ConnectToService gives up (RESULT_CONNECT_FAILED), and so does one whose request the service has
// not yet taken (RESULT_NO_REPLY); an exchange whose service has taken the request completes
// normally (ConfigExchange.h).
// Once the count has changed under the gate, the signal is settled again from the count and the
// terminates still announced, so a terminate that turns out not to be the last lowers it.
//
// Threads: Announce from a terminate's thread before the exclusive enter; Withdraw and Settle
// only under the exclusive gate, with no configuration call inside (so the signal may be reset);
// Signal() from configuration calls under the shared gate. `lock_` is held only for the decision
// and the raise or reset, and is never held while the gate is taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/CriticalSection.h"
#include "transport/CCancellation.h"

namespace tslog {

class CTerminateSignal {
public:
    CTerminateSignal() noexcept = default;
    CTerminateSignal(const CTerminateSignal&) = delete;
    CTerminateSignal& operator=(const CTerminateSignal&) = delete;

    // Before the terminate's exclusive enter; `initCount` is read here, under the lock.
    void Announce(const std::atomic<int32_t>& initCount) noexcept;
    // Under the exclusive gate, at the end of the announced terminate, with the count it left.
    void Withdraw(int32_t initCount) noexcept;
    // Under the exclusive gate, after any other change of the count (TSLog_Initialize).
    void Settle(int32_t initCount) noexcept;

    // For a configuration call's connection loop, write and flush.
    CCancellation& Signal() noexcept { return signal_; }
    bool IsRaised() const noexcept { return signal_.IsCancelled(); }

private:
    // Called with lock_ held. Decide raises or resets; only the gate's holders call it.
    bool LastIsComing(int32_t initCount) const noexcept;
    void Decide(int32_t initCount) noexcept;

    CCriticalSection lock_;
    int32_t announced_ = 0;  // terminates between Announce and Withdraw; under lock_
    CCancellation signal_;
};

} // namespace tslog
