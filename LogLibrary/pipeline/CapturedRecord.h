// A logging call's record before its text is formatted: what the call captures into one block of
// its thread's cache, and what the worker makes of it, the record as it goes on the wire.
//
// The call (CaptureLogCall): one block, built in place, holding
//   a head: the order key its push takes (which is also the record's time stamp), the caller's
//   thread id, the command, the source tag's length, the data's and the capture's byte counts;
//   the source tag's characters (cut to the wire's 6, never inside a surrogate pair);
//   the capture of the format and its arguments (core/format/ArgCapture.h);
//   a copy of the caller's data.
// So the caller may change or free everything it passed once the call returns; a bad pointer
// among them faults in the call. Nothing is formatted and no clock is read: the push's order key
// stamps the record. The entry is LogEntry's captured layout: `block` alone.
//
// The worker (CRecordRenderer): formats the text from the capture, cut at the wire's 2047
// characters at the first NUL (a %c of 0 ends it) and never inside a surrogate pair, converts the
// key into the FILETIME stamp, and lays out header, source, text and data in one piece for one
// write; data beyond kCopiedDataBytes stays in the block and follows in a second write (the pipe
// carries bytes, so the service reads the same record), rather than being copied. Rendering the same entry again gives the same bytes (the stamp up to the clock's
// calibration), so a record that could not be delivered is re-queued as it was captured.
//
// CaptureLogCall: any thread, inside a logging call; no lock, no heap call once the thread's cache
// is warm (calls too large for the cache excepted). CRecordRenderer: the worker only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "pipeline/LogEntry.h"

namespace tslog::core {
class CBlockCache;
}

namespace tslog {

class CStampClock;

struct CapturedCall {
    uint32_t command = 0;             // CMD_LOG_TEXT or CMD_LOG_DATA
    const wchar_t* source = nullptr;  // null counts as an empty tag
    const wchar_t* format = nullptr;  // not null, not empty
    const void* data = nullptr;       // null means no data, whatever dataBytes says
    uint32_t dataBytes = 0;
    uint32_t threadId = 0;               // the caller's
    core::CBlockCache* cache = nullptr;  // the calling thread's; null takes the block from the heap
};

// Fills `out` (captured layout) and returns true; false, with nothing allocated and `out`
// untouched, when memory for the block cannot be had. `args` stays the caller's.
bool CaptureLogCall(const CapturedCall& call, va_list args, LogEntry& out) noexcept;

// For the push: where the entry keeps the order key its push takes (null for other layouts).
uint64_t* CapturedKeySlot(const LogEntry& entry) noexcept;
// The thread id a captured entry was logged on, or 0 for another layout.
uint32_t CapturedThreadId(const LogEntry& entry) noexcept;

class CRecordRenderer {
public:
    CRecordRenderer() noexcept = default;
    ~CRecordRenderer();
    CRecordRenderer(const CRecordRenderer&) = delete;
    CRecordRenderer& operator=(const CRecordRenderer&) = delete;

    static constexpr std::size_t kCopiedDataBytes = 64 * 1024;

    // The wire bytes of a captured record: `head` and then `tail` (tailBytes 0: none).
    struct Rendered {
        const void* head = nullptr;
        uint64_t headBytes = 0;
        const void* tail = nullptr;  // the data, where it lies in the entry's block
        uint64_t tailBytes = 0;
    };
    // The wire bytes of the captured `entry`, valid until the next call, the renderer's end or the
    // entry's release; false when the capture is malformed (the record cannot be sent, now or
    // later) or no memory can be had now (`retry` set).
    bool Render(const LogEntry& entry, CStampClock& clock, Rendered& out, bool& retry) noexcept;

private:
    bool Reserve(std::size_t bytes) noexcept;

    uint8_t* buffer_ = nullptr;  // malloc'd, grown as records need, given back when oversized
    std::size_t capacity_ = 0;
};

} // namespace tslog
