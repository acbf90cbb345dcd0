#include "transport/ServiceState.h"

#include <windows.h>

#include "core/wire/ServiceProtocol.h"
#include "platform/UniqueHandle.h"
#include "transport/ServiceStateSeam.h"

namespace tslog {

bool IsServiceUp() noexcept
{
    const UniqueHandle event(g_openStateEvent(SYNCHRONIZE, FALSE, wire::kServiceStateEventName));
    if (!event)
        return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(event.get(), 0) != WAIT_OBJECT_0;
}

} // namespace tslog
