// Text forms of a received record for people and for tools: one readable line, or one JSON
// object per line. Both are UTF-8 without the line end. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ReceivedMessages.h"

namespace tslog::standin {

// Text for people: the text as sent, but each control character (U+0000 to U+001F) written as
// JSON writes it (\n, \r, \t, \u001b), so that one line stays one line. Backslashes and quotes
// are not escaped: C:\Temp\x reads as C:\Temp\x.
std::string Readable(const std::wstring& text);

// "2024-05-01 12:34:56.789 (UTC 2024-05-01 10:34:56.789) pid 1234 tid 5678 [SRC] text | data 0a0b",
// tag and text as Readable shows them; the library's own record has "LIBRARY: " before its text.
std::string FormatRecordLine(const DecodedRecord& record);

// "request: set number RetentionDays (1) = 0: value out of range (0x20000004)"; a string value
// in quotes as Readable shows it; ": no reply" when the stand-in sent none.
std::string FormatRequestLine(const ReceivedRequest& request);

// {"utc":"2024-05-01T10:34:56.7891234Z","local":"2024-05-01T12:34:56.789","command":1,"pid":1234,
//  "tid":5678,"source":"SRC","text":"...","data":"0a0b"}, escaped as JSON requires; the library's
//  own report ends with ,"library":true,"dropped":1499 (the drops it tells of).
std::string FormatRecordJson(const DecodedRecord& record);

std::string FormatIncident(const Incident& incident);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);
std::string ToHex(const uint8_t* bytes, size_t count);

} // namespace tslog::standin
