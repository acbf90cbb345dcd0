// Text forms of a received record for people and for tools: one readable line, or one JSON
// object per line. Both are UTF-8 without the line end. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ReceivedMessages.h"

namespace tslog::standin {

// "2024-05-01 12:34:56.789 (UTC 2024-05-01 10:34:56.789) pid 1234 tid 5678 [SRC] text | data 0a0b"
// Line breaks and other control characters in the text are shown escaped, so a record stays on one line.
std::string FormatRecordLine(const DecodedRecord& record);

// {"utc":"2024-05-01T10:34:56.7891234Z","local":"2024-05-01T12:34:56.789","command":1,"pid":1234,
//  "tid":5678,"source":"SRC","text":"...","data":"0a0b"}
std::string FormatRecordJson(const DecodedRecord& record);

std::string FormatIncident(const Incident& incident);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);
std::string ToHex(const uint8_t* bytes, size_t count);

} // namespace tslog::standin
