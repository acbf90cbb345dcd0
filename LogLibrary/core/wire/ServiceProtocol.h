// The log service's protocol facts in one block: the names under which it is found and the limits
// of what a log record carries. The library and the stand-in service both take them from here.
// Header-only and free of <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tslog::wire {

// The service's named pipe, its state event (non-signaled while it accepts connections) and its
// entry in the service control manager.
constexpr wchar_t kServicePipeName[] = L"\\\\.\\pipe\\TessaraLogService.pipe";
constexpr wchar_t kServiceStateEventName[] = L"Global\\TessaraLogService.StateEvent";
constexpr wchar_t kLogServiceName[] = L"QUARVO_Tessara_Log_Service";

// A record's text and source tag, in UTF-16 code units and on the wire in bytes. The tag travels
// in a block of 7 units: the tag, a NUL, the rest zero.
constexpr size_t kMaxTextChars = 2047;
constexpr size_t kMaxSourceChars = 6;
constexpr size_t kSourceBlockBytes = (kMaxSourceChars + 1) * sizeof(char16_t);
constexpr uint32_t kMaxTextBytes = kMaxTextChars * sizeof(char16_t);
constexpr uint32_t kMaxSourceBytes = kMaxSourceChars * sizeof(char16_t);
static_assert(kSourceBlockBytes == 14 && kMaxTextBytes == 4094 && kMaxSourceBytes == 12, "the wire's limits");

// The source tag of the records the library writes of its own (the report of records it dropped),
// which no host's record should carry; TessaraLog.h gives it to hosts as TSLOG_LIBRARY_SOURCE.
constexpr wchar_t kLibrarySource[] = L"#TSLOG";
static_assert(sizeof kLibrarySource / sizeof(wchar_t) - 1 <= kMaxSourceChars, "a tag the wire carries whole");

} // namespace tslog::wire
