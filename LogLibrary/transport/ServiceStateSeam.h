// Test seam: how IsServiceUp opens the service's state event. Wine grants SYNCHRONIZE whatever
// the event's DACL says, so a test supplies the denial that Windows can give. Production code
// never changes it.
//
// Threads: read by any IsServiceUp; written only by a test while no transport call runs.
#pragma once

#include <windows.h>

namespace tslog {

using OpenEventFn = HANDLE(WINAPI*)(DWORD access, BOOL inherit, LPCWSTR name);

// The system's OpenEventW unless a test has replaced it.
extern OpenEventFn g_openStateEvent;

} // namespace tslog
