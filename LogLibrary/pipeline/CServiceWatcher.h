// Waits, at the first initialization, while the log service makes progress towards running.
//
// The wait follows what the service itself reports while it is starting (or continuing from a
// pause): it sleeps a tenth of the latest wait hint (1 to 10 s) between status queries, each
// advance of the check-point restarts the hint's timer, and it gives up at the first query that
// finds the check-point unchanged for longer than the hint. It ends at the first query that shows
// the service running and never fails the caller. Only progress towards running counts: in any
// other state (stopped, stopping, pausing, paused) the check-point and hint count as 0, so such a
// service is given one pause of kMinSleepMs (1000 ms) and the wait ends unless the service is
// then starting.
// Whatever the service reports, the whole wait ends kWaitLimitMs after it began, the manager's
// answers included: a hint of weeks, or a service that keeps advancing and never runs, would
// otherwise hold the first TSLog_Initialize, and every call waiting behind its gate, for as long
// as it says. Each status query waits at most kQueryLimitMs for the manager; one that gets no
// answer ends the wait with ERROR_TIMEOUT.
//
// Threads: a short-lived object on the stack of TSLog_Initialize, used by that thread alone,
// under the exclusive call gate and before the worker exists. It takes no lock of its own; the
// queries run on the manager query's thread (transport/ServiceManagerQuery.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "pipeline/CServiceControl.h"
#include "core/wire/ServiceProtocol.h"  // kLogServiceName
#include "transport/ServiceManagerQuery.h"

namespace tslog {

class CServiceWatcher {
public:
    static constexpr uint32_t kMinSleepMs = 1000;
    static constexpr uint32_t kMaxSleepMs = 10000;
    static constexpr uint32_t kWaitLimitMs = 30000;  // for the whole wait, whatever the hints
    static constexpr uint32_t kQueryLimitMs = kManagerAnswerLimitMs;  // for one status query

    // `serviceName` must outlive the watcher.
    explicit CServiceWatcher(const wchar_t* serviceName,
                             CServiceControl& control = SystemServiceControl()) noexcept;
    CServiceWatcher(const CServiceWatcher&) = delete;
    CServiceWatcher& operator=(const CServiceWatcher&) = delete;

    // The error of the status query that failed (the service not installed, the manager not
    // reachable: at once, without sleeping; ERROR_TIMEOUT: the manager gave no answer within
    // kQueryLimitMs), or 0 once the service runs or the wait gave up (no progress towards running
    // within the hint, or kWaitLimitMs passed). A 0 therefore does not say that the service runs.
    uint32_t WaitUntilRunning() noexcept;

    // A tenth of the hint, at least kMinSleepMs and at most kMaxSleepMs.
    static uint32_t SleepForHint(uint32_t waitHintMs) noexcept;

private:
    CServiceControl& control_;
    const wchar_t* serviceName_;
};

} // namespace tslog
