// Log entries for the delivery benchmarks, made the way the library makes them, so the library's
// release frees them and a queued one costs what a logged one costs. Any thread (a cache given:
// its owner's).
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/LogEntry.h"

namespace tslog::core {
class CBlockCache;
}

namespace tslog::bench {

// The record of TSLog_Log(L"app", L"user %s id %d", L"alice", id) as the call now makes it, its
// format and arguments captured (CapturedRecord.h), the worker formatting it as it delivers it;
// with `dataBytes` bytes of data (TSLog_LogData, command 2) when not 0. In a block of `cache`, or
// of the heap when null. Empty (null block) when out of memory.
LogEntry MakeCapturedEntry(int id, uint32_t dataBytes = 0, core::CBlockCache* cache = nullptr);

// The same record as the call made it before it captured: the text formatted, then built in one
// block by the old builder (LogRecordBuilder.h), its wire bytes ready. Empty (null header) when
// out of memory.
LogEntry MakeRecordEntry(const std::wstring& text, uint32_t dataBytes = 0, core::CBlockCache* cache = nullptr);

// The record in four heap blocks (calloc'd header, text, 14-byte source): the separate-blocks
// layout.
LogEntry MakeBenchEntry(const std::wstring& source, const std::wstring& text);

// What the record's wire parts ask of the heap: header, text with its NUL, 14-byte source.
uint64_t EntryPayloadBytes(const std::wstring& text);

} // namespace tslog::bench
