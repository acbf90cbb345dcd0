// The transport's fixed waits and sizes. The service's names are protocol facts
// (core/wire/ServiceProtocol.h).
#pragma once

#include <cstdint>

namespace tslog {

constexpr uint32_t kPipeWaitMs = 100;          // WaitNamedPipeW per attempt
constexpr uint32_t kOpenRetryPauseMs = 100;    // after an open that failed
constexpr uint32_t kRequestConnectLimitMs = 3000;  // request mode: the whole connection loop
constexpr uint32_t kReadLimitMs = 3000;        // one ReadExact, start to end
constexpr uint32_t kReadRetryPauseMs = 10;     // after a read that brought nothing
constexpr uint32_t kZeroWritePauseMs = 1;      // after a write that took nothing
constexpr uint64_t kMaxIoChunk = 0xFFFFFFFFu;  // largest count one ReadFile/WriteFile accepts

} // namespace tslog
