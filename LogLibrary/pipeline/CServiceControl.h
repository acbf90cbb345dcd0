// What CServiceWatcher asks of the system: the service control manager as the status source, the
// tick clock and the sleep. Tests put a scripted service and a clock that sleeping advances behind
// it, so every case of the start-up wait runs without waiting.
//
// Threads: the system implementation keeps no state and serves any thread; a watcher uses its
// control from the one thread that runs it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tslog {

class CServiceControl {
public:
    virtual ~CServiceControl() {}

    // The status of `serviceName`, within `limitMs`: 0 with `status` filled in, or the error of
    // the manager call that failed (ERROR_SERVICE_DOES_NOT_EXIST: not installed), ERROR_TIMEOUT
    // when the manager did not answer in time.
    virtual uint32_t QueryStatus(const wchar_t* serviceName, uint32_t limitMs, SERVICE_STATUS& status) = 0;

    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The real service control manager, asked through QueryServiceWithin (transport/
// ServiceManagerQuery.h) so that a stalled manager costs each query its limit and no more;
// GetTickCount and Sleep.
CServiceControl& SystemServiceControl() noexcept;

} // namespace tslog
