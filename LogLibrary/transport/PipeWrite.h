// Writing a whole buffer to a connection, and waiting until the service has read it.
// Any thread; each call works on its caller's handle only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "transport/CCancellation.h"

namespace tslog {

constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// Writes `length` bytes (cut to 0xFFFFFFFF), going on after partial writes and retrying, 1 ms
// apart, writes that took nothing. True when all was written, or when a write failed with
// ERROR_PIPE_NOT_CONNECTED having written nothing (the service broke off: counted as delivered);
// false after any other failed write that wrote nothing. A length of 0 makes no system call.
// A raised `cancel`, or `limitMs` passing, ends the retries (and cancels a blocked write) with false.
bool WriteAll(HANDLE connection, const void* buffer, uint64_t length, CCancellation* cancel = nullptr,
              uint32_t limitMs = kNoTimeLimit) noexcept;

// FlushFileBuffers: waits until the service has read everything written. Without a `cancel` or a
// limit this waits as long as the service does not read. A raised `cancel`, or `limitMs` passing,
// cancels the flush; the result is false then, and whatever the flush itself returned otherwise.
bool FlushConnection(HANDLE connection, CCancellation* cancel = nullptr, uint32_t limitMs = kNoTimeLimit) noexcept;

} // namespace tslog
