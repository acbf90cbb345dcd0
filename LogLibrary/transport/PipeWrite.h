// Writing a whole buffer to a connection, and waiting until the service has read it.
// Any thread; each call works on its caller's handle only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "transport/CCancellation.h"
#include "transport/TransportStatus.h"

namespace tslog {

constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// Writes `length` bytes (cut to 0xFFFFFFFF), going on after partial writes and retrying, 1 ms
// apart, writes that took nothing. A length of 0 makes no system call and is Ok.
// - Ok: all was written;
// - PeerGone: a write failed with ERROR_PIPE_NOT_CONNECTED having written nothing (the service
//   broke off the connection);
// - Cancelled, TimedOut: `cancel` was raised, or `limitMs` passed, ending the retries or a blocked
//   write (a write cancelled so fails with ERROR_OPERATION_ABORTED, never as PeerGone);
// - Failed: any other failed write that wrote nothing, or no timer for the limit.
TransportStatus WriteAll(HANDLE connection, const void* buffer, uint64_t length, CCancellation* cancel = nullptr,
                         uint32_t limitMs = kNoTimeLimit) noexcept;

// The whole buffer on a blocking connection in one WriteFile (one per 0xFFFFFFFF bytes), each
// waiting while the service reads, with no retries and no pauses; `cancel` cancels a write that
// blocks (CancelIoEx). `written` counts the bytes the service was handed, also on failure, so the
// caller can tell a record refused at its start from one broken after its header.
// - Ok: all was written;
// - PeerGone: a write failed with ERROR_PIPE_NOT_CONNECTED (the service broke off the connection);
// - Cancelled: `cancel` was raised before or during a write;
// - Failed: any other failure, or a write that took nothing (a blocking write never does).
TransportStatus WriteInOne(HANDLE connection, const void* buffer, uint64_t length, uint64_t& written,
                           CCancellation* cancel = nullptr) noexcept;

// FlushFileBuffers: waits until the service has read everything written. Without a `cancel` or a
// limit this waits as long as the service does not read. Cancelled or TimedOut when `cancel` was
// raised or `limitMs` passed (the flush is cancelled then, whatever it returned); otherwise Ok,
// PeerGone or Failed as the flush itself ended.
TransportStatus FlushConnection(HANDLE connection, CCancellation* cancel = nullptr,
                                uint32_t limitMs = kNoTimeLimit) noexcept;

} // namespace tslog
