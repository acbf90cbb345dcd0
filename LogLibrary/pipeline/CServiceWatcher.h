// Waits, at the first initialization, while the log service makes progress towards running.
//
// The wait follows what the service itself reports: it sleeps a tenth of the latest wait hint
// (1 to 10 s) between status queries, each advance of the check-point restarts the hint's timer,
// and it gives up at the first query that finds the check-point unchanged for longer than the
// hint. It ends at the first query that shows the service running and never fails the caller.
// Whatever the service reports, the whole wait ends kWaitLimitMs after the first query: a hint
// of weeks, or a service that keeps advancing and never runs, would otherwise hold the first
// TSLog_Initialize, and every call waiting behind its gate, for as long as it says.
//
// Threads: a short-lived object on the stack of TSLog_Initialize, used by that thread alone,
// under the exclusive call gate and before the worker exists. It takes no lock of its own.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pipeline/CServiceControl.h"
#include "core/wire/ServiceProtocol.h"  // kLogServiceName

namespace tslog {

class CServiceWatcher {
public:
    static constexpr uint32_t kMinSleepMs = 1000;
    static constexpr uint32_t kMaxSleepMs = 10000;
    static constexpr uint32_t kWaitLimitMs = 30000;  // for the whole wait, whatever the hints

    // `serviceName` must outlive the watcher. The manager is opened by the first wait.
    explicit CServiceWatcher(const wchar_t* serviceName,
                             CServiceControl& control = SystemServiceControl()) noexcept;
    // Closes the manager if it was opened.
    ~CServiceWatcher();
    CServiceWatcher(const CServiceWatcher&) = delete;
    CServiceWatcher& operator=(const CServiceWatcher&) = delete;

    // The error of the service-manager call that failed (the service not installed, the manager
    // not reachable: at once, without sleeping), or 0 once the service runs or the wait gave up
    // (no progress within the hint, or kWaitLimitMs passed).
    // A 0 therefore does not say that the service runs.
    uint32_t WaitUntilRunning() noexcept;

    // A tenth of the hint, at least kMinSleepMs and at most kMaxSleepMs.
    static uint32_t SleepForHint(uint32_t waitHintMs) noexcept;

private:
    CServiceControl& control_;
    SC_HANDLE manager_;  // opened once, reused until the watcher ends
    const wchar_t* serviceName_;
};

} // namespace tslog
