#include "transport/ServiceState.h"

#include <windows.h>

#include "transport/ServiceNames.h"
#include "transport/ServiceStateSeam.h"

namespace tslog {

bool IsServiceUp() noexcept
{
    HANDLE event = g_openStateEvent(SYNCHRONIZE, FALSE, kServiceStateEventName);
    if (!event)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const DWORD wait = WaitForSingleObject(event, 0);
    CloseHandle(event);
    return wait != WAIT_OBJECT_0;
}

} // namespace tslog
