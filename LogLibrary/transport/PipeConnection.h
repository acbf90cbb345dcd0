// Opening and closing one client connection to the log service's pipe. A connection carries one
// message and is owned, and closed, by the caller that opened it.
// Any thread; each call works on its caller's handle only.
#pragma once

#include <windows.h>

#include "transport/CCancellation.h"

namespace tslog {

// Log mode: write-only, non-blocking byte mode. Request mode: read/write, blocking byte mode.
// Returns false without touching `connection` when the service is down. Otherwise `connection`
// becomes INVALID_HANDLE_VALUE, a free instance is opened at once, and when there is none the loop
// waits for one, 100 ms per attempt, until one opens (true) or the service reports itself down
// after a failed pipe wait (false). In request mode the loop also gives up (false) once
// kRequestConnectLimitMs (3000 ms) have passed since it began; log mode has no such limit. A
// raised `cancel` ends the loop with false within one pipe wait (at most 100 ms). A connection
// whose server is not the installed log service is closed unwritten, and the call returns false
// with `connection` INVALID_HANDLE_VALUE (ServerIdentity.h).
// The pipe is opened with SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION: any local process can
// create the well-known pipe first, and must not be able to act with the caller's token.
bool ConnectToService(HANDLE& connection, bool logMode, CCancellation* cancel = nullptr) noexcept;

// Disconnects and closes a real handle; null and INVALID_HANDLE_VALUE make no system call.
void CloseConnection(HANDLE connection) noexcept;

} // namespace tslog
