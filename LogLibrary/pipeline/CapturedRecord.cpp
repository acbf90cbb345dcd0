/*
 * Turns a log call into one self-contained memory block on the calling thread and later formats
 * that block into a wire record. Capture copies the source, format, arguments and data behind a
 * fixed head, so that rendering needs none of the caller's memory. Between the two, the queue's
 * push writes its order key into the head through the key slot, and rendering converts that key to
 * the record's time stamp. The renderer keeps one buffer that successive records share, so each
 * result must be used before the next is rendered.
 */
#include "pipeline/CapturedRecord.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/format/ArgCapture.h"
#include "core/format/CapturedFormat.h"
#include "core/format/Utf16Cut.h"
#include "core/format/VaListArgs.h"
#include "core/pool/BlockCache.h"
#include "core/wire/ServiceProtocol.h"
#include "core/wire/WireMessages.h"
#include "platform/StampClock.h"

namespace tslog {
namespace {

// Starts the block. Behind it lie, without gaps, the source characters (no terminator),
// captureBytes of capture and dataBytes of data; the renderer finds each part by adding up these
// sizes.
struct Head {
    uint64_t key;           // the push's order key; 0 until the push takes it
    uint32_t threadId;
    uint32_t dataBytes;
    uint32_t captureBytes;
    uint16_t command;
    uint8_t sourceChars;
    uint8_t reserved;
};
static_assert(sizeof(Head) == 24, "the head of a captured record");
static_assert(wire::CMD_LOG_TEXT <= 0xFFFF && wire::CMD_LOG_DATA <= 0xFFFF, "a command fits the head");

constexpr size_t kTextUnits = wire::kMaxTextChars;
constexpr int kPasses = 3;  // the first, the one it sized, and one more should the caller's strings grow

Head* HeadOf(const LogEntry& entry) noexcept { return static_cast<Head*>(entry.block); }

uint8_t* Allocate(core::CBlockCache* cache, size_t bytes) noexcept
{
    return static_cast<uint8_t*>(cache != nullptr ? cache->Allocate(bytes) : core::CBlockCache::AllocateFromHeap(bytes));
}

// A block given back unused, to be handed out next.
void GiveBack(core::CBlockCache* cache, void* block) noexcept
{
    if (cache != nullptr)
        cache->Adopt(block);
    else
        core::CBlockCache::Release(block);
}

} // namespace

// On true, `out` owns the block; on false, `out` is untouched and no block is left allocated.
bool CaptureLogCall(const CapturedCall& call, va_list args, LogEntry& out) noexcept
{
    const size_t sourceChars = format::CutLength(call.source, wire::kMaxSourceChars);
    // A null data pointer counts as no data whatever size came with it, so the copy below never
    // reads through null.
    const uint32_t dataBytes = call.data != nullptr ? call.dataBytes : 0;
    // With a 10-character source and 2-byte characters the capture starts at 24 + 20 = 44.
    const size_t captureAt = sizeof(Head) + sourceChars * sizeof(wchar_t);
    if (dataBytes > static_cast<size_t>(-1) / 2 - captureAt)
        return false;  // no block of that size could exist on this architecture
    // The first pass goes into what the first class leaves after the head and tag (with data, the
    // same room before the data); it tells the size of the one it did not fit.
    static_assert(core::CBlockCache::kPayloadBytes[0] > sizeof(Head) + wire::kMaxSourceBytes + 32,
                  "the first class leaves room for the usual capture");
    size_t room = core::CBlockCache::kPayloadBytes[0] - captureAt;
    format::CaptureState state;
    for (int pass = 0; pass < kPasses; ++pass) {
        // Repeated in each pass because `room` may now be a size the capture asked for; it keeps
        // the sum in the allocation below from wrapping.
        if (room > static_cast<size_t>(-1) / 2 - captureAt - dataBytes)
            return false;
        uint8_t* block = Allocate(call.cache, captureAt + room + dataBytes);
        if (block == nullptr)
            return false;
        // A new reader for each pass, since a retry has to go through the arguments from the first
        // one again.
        format::VaListArgs source(args);
        const size_t needed = format::CaptureFormat(reinterpret_cast<const char16_t*>(call.format), source,
                                                    block + captureAt, room, kTextUnits, state);
        // Zero means the capture fitted. Otherwise this is the room it wants: if 400 bytes were
        // offered and 900 are needed, the block goes back and the next pass offers exactly 900.
        if (needed != 0) {
            GiveBack(call.cache, block);
            room = needed;
            continue;
        }
        // The capture fills its room: the format in front, the arguments at the back.
        Head head;
        head.key = 0;
        head.threadId = call.threadId;
        head.dataBytes = dataBytes;
        // The whole room, not just the part used, because the arguments sit at its far end and the
        // data begins right after it.
        head.captureBytes = static_cast<uint32_t>(room);
        head.command = static_cast<uint16_t>(call.command);
        head.sourceChars = static_cast<uint8_t>(sourceChars);
        head.reserved = 0;
        std::memcpy(block, &head, sizeof head);
        format::capture::CopyBytes(block + sizeof(Head), call.source, sourceChars * sizeof(wchar_t));
        if (dataBytes != 0)
            std::memcpy(block + captureAt + room, call.data, dataBytes);
        LogEntry entry;
        entry.block = block;
        out = entry;
        return true;
    }
    return false;  // the caller's strings kept changing under the capture
}

// The pointer leads into the entry's block, so it is good only as long as that block is; null for
// an entry that is not captured.
uint64_t* CapturedKeySlot(const LogEntry& entry) noexcept
{
    return IsCaptured(entry) ? &HeadOf(entry)->key : nullptr;
}

uint32_t CapturedThreadId(const LogEntry& entry) noexcept
{
    return IsCaptured(entry) ? HeadOf(entry)->threadId : 0;
}

CRecordRenderer::~CRecordRenderer()
{
    std::free(buffer_);
}

// Old contents are not carried over. The new buffer is obtained before the old one is freed, so a
// failure leaves the renderer as it was.
bool CRecordRenderer::Reserve(size_t bytes) noexcept
{
    if (bytes <= capacity_)
        return true;
    void* grown = std::malloc(bytes);
    if (grown == nullptr)
        return false;
    std::free(buffer_);
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = bytes;
    return true;
}

// `retry` is set only when memory ran out, where a later attempt may succeed; the other failures
// lie in the entry itself and leave it false.
bool CRecordRenderer::Render(const LogEntry& entry, CStampClock& clock, Rendered& out, bool& retry) noexcept
{
    out = Rendered{};
    retry = false;
    if (!IsCaptured(entry))
        return false;
    const uint8_t* block = static_cast<const uint8_t*>(entry.block);
    Head head;
    std::memcpy(&head, block, sizeof head);
    if (head.sourceChars > wire::kMaxSourceChars)
        return false;
    const size_t sourceBytes = head.sourceChars * sizeof(wchar_t);
    const uint8_t* capture = block + sizeof(Head) + sourceBytes;
    const uint8_t* data = capture + head.captureBytes;
    const size_t textAt = wire::kLogHeaderBytes + sourceBytes;
    // Data is copied whole or not at all: above kCopiedDataBytes it stays in the block and is
    // handed out as the tail.
    const size_t copiedData = head.dataBytes <= kCopiedDataBytes ? head.dataBytes : 0;
    // Sized for the longest text, as the real length is known only after formatting.
    const size_t most = textAt + (kTextUnits + 1) * sizeof(char16_t) + copiedData;
    // A buffer grown for a large record once is not kept for every record after it.
    constexpr size_t kKeptBytes = 64 * 1024;
    if (capacity_ > kKeptBytes && most <= kKeptBytes) {
        std::free(buffer_);
        buffer_ = nullptr;
        // Capacity goes to 0 along with the pointer, so that Reserve allocates anew and a failure
        // there leaves no dangling buffer.
        capacity_ = 0;
    }
    if (!Reserve(most)) {
        retry = true;
        return false;
    }
    char16_t* text = reinterpret_cast<char16_t*>(buffer_ + textAt);
    if (!format::FormatCaptured(text, kTextUnits + 1, capture, head.captureBytes))
        return false;
    const size_t textChars = format::CutLength(text, kTextUnits);
    const size_t textBytes = textChars * sizeof(char16_t);
    if (sourceBytes != 0)
        std::memcpy(buffer_ + wire::kLogHeaderBytes, block + sizeof(Head), sourceBytes);
    // Placed behind the text's actual end, not behind the room reserved for it, so the record has
    // no gap.
    if (copiedData != 0)
        std::memcpy(buffer_ + textAt + textBytes, data, copiedData);

    wire::LogRecordFields fields;
    fields.command = head.command;
    fields.timestamp = clock.ToFileTime(head.key);
    fields.processId = GetCurrentProcessId();
    fields.threadId = head.threadId;
    fields.sourceBytes = static_cast<uint32_t>(sourceBytes);
    fields.textBytes = static_cast<uint32_t>(textBytes);
    // The full size even when the data goes out as the tail, since the header describes head and
    // tail together.
    fields.dataBytes = head.dataBytes;
    wire::EncodeLogRecordHeader(fields, buffer_);
    out.head = buffer_;
    out.headBytes = textAt + textBytes + copiedData;
    // True only for data too large to copy; with no data both are 0. The tail points into the
    // entry's block, which must therefore stay alive until `out` has been used.
    if (copiedData != head.dataBytes) {
        out.tail = data;
        out.tailBytes = head.dataBytes;
    }
    return true;
}

} // namespace tslog
