#include "transport/ServiceState.h"

#include <windows.h>

#include "transport/ServiceNames.h"

namespace tslog {

bool IsServiceUp() noexcept
{
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, kServiceStateEventName);
    const DWORD error = GetLastError();
    if (!event)
        return error == ERROR_ACCESS_DENIED;
    const DWORD wait = WaitForSingleObject(event, 0);
    CloseHandle(event);
    return wait != WAIT_OBJECT_0;
}

} // namespace tslog
