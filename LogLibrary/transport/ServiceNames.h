// The log service's well-known names and the transport's fixed limits. Header-only and free of
// <windows.h>, so the stand-in service shares the names with the library.
#pragma once

#include <cstdint>

namespace tslog {

constexpr wchar_t kServicePipeName[] = L"\\\\.\\pipe\\TessaraLogService.pipe";
constexpr wchar_t kServiceStateEventName[] = L"Global\\TessaraLogService.StateEvent";
// The log service's entry in the service control manager.
constexpr wchar_t kLogServiceName[] = L"QUARVO_Tessara_Log_Service";

constexpr uint32_t kPipeWaitMs = 100;          // WaitNamedPipeW per attempt
constexpr uint32_t kOpenRetryPauseMs = 100;    // after an open that failed
constexpr uint32_t kRequestConnectLimitMs = 3000;  // request mode: the whole connection loop
constexpr uint32_t kReadLimitMs = 3000;        // one ReadExact, start to end
constexpr uint32_t kReadRetryPauseMs = 10;     // after a read that brought nothing
constexpr uint32_t kZeroWritePauseMs = 1;      // after a write that took nothing
constexpr uint64_t kMaxIoChunk = 0xFFFFFFFFu;  // largest count one ReadFile/WriteFile accepts

// ReadExact's result when the bytes did not all arrive in time.
constexpr uint64_t kReadFailed = ~static_cast<uint64_t>(0);

} // namespace tslog
