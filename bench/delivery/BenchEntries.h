// Log entries for the delivery benchmarks, built block for block the way the logging call builds
// them (calloc'd header, text, 14-byte source), so the library's release frees them and a queued
// one costs what a logged one costs. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/LogEntry.h"

namespace tslog::bench {

LogEntry MakeBenchEntry(const std::wstring& source, const std::wstring& text);

// An entry as the logging call builds it, in one block (LogRecordBuilder.h): tag "app", `text`,
// and `dataBytes` bytes of data (command 2) when not 0. Empty (null header) when out of memory.
LogEntry MakeRecordEntry(const std::wstring& text, uint32_t dataBytes = 0);

// What the logging call asks of the heap for such an entry: header, text with its NUL, source.
uint64_t EntryPayloadBytes(const std::wstring& text);

} // namespace tslog::bench
