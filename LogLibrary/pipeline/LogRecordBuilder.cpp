#include "pipeline/LogRecordBuilder.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "core/wire/WireMessages.h"

namespace tslog {
namespace {

size_t BoundedLength(const wchar_t* text, size_t limit) noexcept
{
    size_t length = 0;
    if (text != nullptr) {
        while (length < limit && text[length] != L'\0')
            ++length;
    }
    return length;
}

uint64_t SystemTimeNow() noexcept
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

} // namespace

bool BuildLogEntry(const LogCall& call, LogEntry& out) noexcept
{
    const size_t textChars = BoundedLength(call.text, wire::kMaxTextChars);
    const size_t sourceChars = BoundedLength(call.source, wire::kMaxSourceChars);
    // No data block for zero bytes either: malloc(0) may well return null.
    const uint32_t dataBytes = call.data != nullptr ? call.dataBytes : 0;

    LogEntry entry;
    // EncodeLogRecordHeader writes every byte of the header, the undefined ones as zero.
    entry.header = std::malloc(wire::kLogHeaderBytes);
    entry.text = static_cast<wchar_t*>(std::malloc((textChars + 1) * sizeof(wchar_t)));
    entry.source = static_cast<wchar_t*>(std::calloc(1, wire::kSourceBlockBytes));
    entry.data = dataBytes != 0 ? std::malloc(dataBytes) : nullptr;
    entry.dataBytes = dataBytes;
    if (entry.header == nullptr || entry.text == nullptr || entry.source == nullptr ||
        (dataBytes != 0 && entry.data == nullptr)) {
        ReleaseLogEntry(entry);
        return false;
    }

    if (textChars != 0)
        std::memcpy(entry.text, call.text, textChars * sizeof(wchar_t));
    entry.text[textChars] = L'\0';
    if (sourceChars != 0)
        std::memcpy(entry.source, call.source, sourceChars * sizeof(wchar_t));
    if (dataBytes != 0)
        std::memcpy(entry.data, call.data, dataBytes);

    wire::LogRecordFields fields;
    fields.command = call.command;
    fields.timestamp = SystemTimeNow();
    fields.processId = GetCurrentProcessId();
    fields.threadId = GetCurrentThreadId();
    fields.sourceBytes = static_cast<uint32_t>(sourceChars * sizeof(wchar_t));
    fields.textBytes = static_cast<uint32_t>(textChars * sizeof(wchar_t));
    fields.dataBytes = dataBytes;
    wire::EncodeLogRecordHeader(fields, static_cast<uint8_t*>(entry.header));

    out = entry;
    return true;
}

} // namespace tslog
