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

    // Each failing call leaves its error for LastError, as the Win32 call it stands for does.
    // OpenSCManagerW for the local machine's active database, GENERIC_READ | SC_MANAGER_ENUMERATE_SERVICE.
    virtual SC_HANDLE OpenManager() = 0;
    // OpenServiceW with SERVICE_QUERY_STATUS.
    virtual SC_HANDLE OpenServiceForQuery(SC_HANDLE manager, const wchar_t* name) = 0;
    virtual bool QueryStatus(SC_HANDLE service, SERVICE_STATUS& status) = 0;
    virtual void Close(SC_HANDLE handle) = 0;
    virtual uint32_t LastError() = 0;

    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The real service control manager, GetTickCount and Sleep.
CServiceControl& SystemServiceControl() noexcept;

} // namespace tslog
