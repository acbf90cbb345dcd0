#include "pipeline/LogRecordBuilder.h"

#include <windows.h>

#include <cstring>

#include "core/format/Utf16Cut.h"
#include "core/pool/BlockCache.h"
#include "core/wire/WireMessages.h"
#include "platform/SystemClock.h"

namespace tslog {
namespace {

// The entry's one block holds the record as it goes on the wire: header, source characters, text
// characters, data, with nothing between them, so the worker sends it with one write.
constexpr size_t kSourceOffset = wire::kLogHeaderBytes;

} // namespace

bool BuildLogEntry(const LogCall& call, LogEntry& out) noexcept
{
    LogEntryLayout layout;
    if (!AllocateLogEntry(call, out, layout))
        return false;
    FillLogEntry(call, layout, out);
    return true;
}

bool AllocateLogEntry(const LogCall& call, LogEntry& out, LogEntryLayout& layout) noexcept
{
    const size_t textChars = format::CutLength(call.text, wire::kMaxTextChars);
    const uint32_t dataBytes = call.data != nullptr ? call.dataBytes : 0;
    const size_t sourceChars = format::CutLength(call.source, wire::kMaxSourceChars);
    const size_t textOffset = kSourceOffset + sourceChars * sizeof(wchar_t);
    const size_t dataOffset = textOffset + textChars * sizeof(wchar_t);
    if (dataBytes > static_cast<size_t>(-1) - dataOffset)
        return false;  // no block of that size could exist on this architecture
    const size_t bytes = dataOffset + dataBytes;

    core::CBlockCache* cache = call.cache;
    void* block = cache != nullptr ? cache->Allocate(bytes) : core::CBlockCache::AllocateFromHeap(bytes);
    if (block == nullptr)
        return false;
    uint8_t* base = static_cast<uint8_t*>(block);

    LogEntry entry;
    entry.block = block;
    entry.header = base;
    entry.source = reinterpret_cast<wchar_t*>(base + kSourceOffset);
    entry.text = reinterpret_cast<wchar_t*>(base + textOffset);
    entry.data = dataBytes != 0 ? base + dataOffset : nullptr;
    entry.dataBytes = dataBytes;
    out = entry;
    layout.textChars = textChars;
    layout.cache = cache;
    layout.sourceChars = sourceChars;
    return true;
}

void FillLogEntry(const LogCall& call, const LogEntryLayout& layout, LogEntry& entry) noexcept
{
    if (layout.sourceChars != 0)
        std::memcpy(entry.source, call.source, layout.sourceChars * sizeof(wchar_t));
    if (layout.textChars != 0)
        std::memcpy(entry.text, call.text, layout.textChars * sizeof(wchar_t));
    if (entry.dataBytes != 0)
        std::memcpy(entry.data, call.data, entry.dataBytes);

    wire::LogRecordFields fields;
    fields.command = call.command;
    fields.timestamp = SystemTimeNow();
    fields.processId = GetCurrentProcessId();
    fields.threadId = GetCurrentThreadId();
    fields.sourceBytes = static_cast<uint32_t>(layout.sourceChars * sizeof(wchar_t));
    fields.textBytes = static_cast<uint32_t>(layout.textChars * sizeof(wchar_t));
    fields.dataBytes = entry.dataBytes;
    // Writes every byte of the header, the undefined ones as zero.
    wire::EncodeLogRecordHeader(fields, static_cast<uint8_t*>(entry.header));
}

} // namespace tslog
