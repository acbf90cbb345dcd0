// One log record on its way to the service: a plain value copied by value between the logging
// call, the queue and the worker. Whoever holds it owns its blocks and either hands it on (Push,
// Requeue) or ends with ReleaseLogEntry; a copy left behind after handing an entry on must not be
// released again.
//
// Three layouts.
// - Captured: a logging call's record before its text is formatted (CapturedRecord.h), in one
//   block from its thread's block cache (core/pool/BlockCache.h), or from the heap when too large
//   for the cache; `block` is that block and every other field is null or 0. The worker renders
//   it into wire bytes when it delivers it.
// - One piece: `block` holds the record's wire bytes (header, source characters, text characters,
//   data; the lengths are the header's), and header, source, text and data point into it; source
//   and text are then not NUL-terminated. The library's own records (the drop report) take it.
// - Separate blocks: a null `block`, and up to four separate C heap blocks (malloc or calloc),
//   each freed with free (through FreeLogBlock) and nothing else; source and text NUL-terminated.
#pragma once

#include <cstdint>

namespace tslog {

struct LogEntry {
    void* header = nullptr;     // the 48-byte log record header, as it goes on the wire
    wchar_t* text = nullptr;    // message text, at most 2047 characters (see the layouts above)
    wchar_t* source = nullptr;  // source tag of at most 6 characters; a separate block is 14 bytes,
                                // NUL and zero after the characters
    void* data = nullptr;       // copy of the caller's binary data, or null
    uint32_t dataBytes = 0;     // bytes in data; 0 when there is none
    void* block = nullptr;      // the one block holding all of the above, or null
};

// The captured layout: a block and no header.
inline bool IsCaptured(const LogEntry& entry) noexcept
{
    return entry.block != nullptr && entry.header == nullptr;
}

// Gives the one block back to its cache, or frees text, source, data and header, in that order,
// each only if it is not null; either way leaves the entry empty (all null, dataBytes 0), so a
// second release does nothing.
void ReleaseLogEntry(LogEntry& entry) noexcept;

// The record's wire bytes (header, source, text, data) when they lie in one piece, as in the
// one-block layout: their start, with their count in `bytes`. Null for separate blocks, whose
// parts the caller gathers.
const void* RecordInOnePiece(const LogEntry& entry, uint64_t& bytes) noexcept;
// For separate blocks: a malloc'd copy of the header, the source and text characters up to their
// NULs, and the data, in one piece, which the caller frees; null (and `bytes` 0) when no memory.
void* GatherRecord(const LogEntry& entry, uint64_t& bytes) noexcept;

} // namespace tslog
