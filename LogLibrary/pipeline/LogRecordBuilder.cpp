#include "pipeline/LogRecordBuilder.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "core/format/Utf16Cut.h"
#include "core/pool/BlockCache.h"
#include "core/wire/WireMessages.h"

namespace tslog {
namespace {

using PreciseClock = VOID(WINAPI*)(LPFILETIME);

// GetSystemTimePreciseAsFileTime where the system has it (Windows 8 on), found at run time so the
// library still loads where it is missing; the coarse clock until it is resolved. Resolved at load:
// a lookup inside a logging call would take the loader lock, which an unload holds while it waits
// for that very call to leave.
std::atomic<PreciseClock> g_clock{nullptr};

uint64_t SystemTimeNow() noexcept
{
    PreciseClock clock = g_clock.load(std::memory_order_acquire);
    if (clock == nullptr)
        clock = &GetSystemTimeAsFileTime;
    FILETIME now;
    clock(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// The entry's one block holds the record as it goes on the wire: header, source characters, text
// characters, data, with nothing between them, so the worker sends it with one write.
constexpr size_t kSourceOffset = wire::kLogHeaderBytes;

} // namespace

void ResolveSystemClock() noexcept
{
    PreciseClock clock = nullptr;
    // kernel32 is loaded in every process: neither call loads a module.
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
        clock = reinterpret_cast<PreciseClock>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")));
    g_clock.store(clock != nullptr ? clock : &GetSystemTimeAsFileTime, std::memory_order_release);
}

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
