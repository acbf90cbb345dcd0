// Reading an exact number of bytes from a connection within the 3000 ms limit.
// Any thread; each call works on its caller's handle only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "transport/CCancellation.h"
#include "transport/TransportStatus.h"

namespace tslog {

// Ok once all `length` bytes have arrived (at once for 0); a partial count is never reported.
// Cancelled when `cancel` is raised first, TimedOut when kReadLimitMs (3000 ms) pass first, Failed
// when no timer for the limit could be had. On the blocking request-mode handle each read blocks
// until data arrives, so a reply is taken the moment it comes; a deadline cancels the read that is
// still blocked when the limit passes. A read that fails at once (the service closed the pipe) is
// repeated 10 ms apart until the limit, so a service that went away reads as TimedOut.
TransportStatus ReadExact(HANDLE connection, void* buffer, uint64_t length, CCancellation* cancel = nullptr) noexcept;

} // namespace tslog
