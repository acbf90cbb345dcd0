// Reading an exact number of bytes from a connection within the 3000 ms limit.
// Any thread; each call works on its caller's handle only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "transport/CCancellation.h"

namespace tslog {

// Returns `length` once all bytes have arrived, or kReadFailed (all bits set) when 3000 ms pass
// first or `cancel` is raised; a partial count is never returned. On the blocking request-mode
// handle each read blocks until data arrives, so a reply is taken the moment it comes; a deadline
// cancels the read that is still blocked when the limit passes. A read that fails at once (the
// service closed the pipe) is repeated 10 ms apart until the limit.
uint64_t ReadExact(HANDLE connection, void* buffer, uint64_t length, CCancellation* cancel = nullptr) noexcept;

} // namespace tslog
