// Builds a record already formatted, as it goes on the wire: the library's own records (the report
// of what the queue dropped) and the benchmarks' entries. The 48-byte record header stamped with
// the system time and the caller's process and thread ids, the text up to its first NUL, the
// source tag's first characters and a copy of the caller's data, all in one block of the entry's
// own (LogEntry.h) from the given block cache, so the caller may reuse its strings and data at
// once. The stamp is GetSystemTimePreciseAsFileTime's where the system has it. (A host's logging
// call captures its record instead: CapturedRecord.h.)
//
// Any thread; no lock, no heap call once the cache is warm (entries too large for the cache
// excepted).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/wire/ServiceProtocol.h"
#include "pipeline/LogEntry.h"

namespace tslog::core {
class CBlockCache;
}

namespace tslog {

struct LogCall {
    uint32_t command = 0;             // CMD_LOG_TEXT or CMD_LOG_DATA
    const wchar_t* source = nullptr;  // null counts as an empty tag
    const wchar_t* text = nullptr;    // formatted, NUL-terminated; read to at most wire::kMaxTextChars
    // Both are cut at their limit, never inside a surrogate pair (core/format/Utf16Cut.h).
    const void* data = nullptr;       // null means no data, whatever dataBytes says
    uint32_t dataBytes = 0;
    core::CBlockCache* cache = nullptr;  // the calling thread's; null takes the block from the heap
};

// Fills `out` and returns true; returns false, with nothing allocated and `out` untouched, when
// memory for the block cannot be had. The time stamp is taken here, when the text is ready.
bool BuildLogEntry(const LogCall& call, LogEntry& out) noexcept;

// BuildLogEntry in two steps, for a caller with work to overlap in between: the first takes the
// block and sets the entry's parts on it (false as above), the second stamps the header and
// copies the text, source and data in. `call` must be the same for both.
struct LogEntryLayout {
    size_t textChars = 0;    // of call.text, up to its NUL or the limit
    size_t sourceChars = 0;  // of call.source, likewise
    core::CBlockCache* cache = nullptr;  // call.cache, when the block came from it; or null
};
bool AllocateLogEntry(const LogCall& call, LogEntry& out, LogEntryLayout& layout) noexcept;
void FillLogEntry(const LogCall& call, const LogEntryLayout& layout, LogEntry& entry) noexcept;

} // namespace tslog
