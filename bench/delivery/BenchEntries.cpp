#include "BenchEntries.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include <vector>

#include "CaptureCall.h"
#include "core/wire/ServiceProtocol.h"
#include "core/wire/WireMessages.h"
#include "pipeline/CapturedRecord.h"
#include "pipeline/LogRecordBuilder.h"

namespace tslog::bench {
namespace {

std::vector<uint8_t> Data(uint32_t bytes)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

} // namespace

LogEntry MakeCapturedEntry(int id, uint32_t dataBytes, core::CBlockCache* cache)
{
    const std::vector<uint8_t> data = Data(dataBytes);
    CapturedCall call;
    call.command = dataBytes != 0 ? wire::CMD_LOG_DATA : wire::CMD_LOG_TEXT;
    call.source = L"app";
    call.data = dataBytes != 0 ? data.data() : nullptr;
    call.dataBytes = dataBytes;
    call.threadId = GetCurrentThreadId();
    call.cache = cache;
    LogEntry entry;
    CaptureCall(call, entry, L"user %s id %d", L"alice", id);
    return entry;
}

LogEntry MakeRecordEntry(const std::wstring& text, uint32_t dataBytes, core::CBlockCache* cache)
{
    const std::vector<uint8_t> data = Data(dataBytes);
    LogCall call;
    call.command = dataBytes != 0 ? wire::CMD_LOG_DATA : wire::CMD_LOG_TEXT;
    call.source = L"app";
    call.text = text.c_str();
    call.data = dataBytes != 0 ? data.data() : nullptr;
    call.dataBytes = dataBytes;
    call.cache = cache;
    LogEntry entry;
    BuildLogEntry(call, entry);
    return entry;
}

LogEntry MakeBenchEntry(const std::wstring& source, const std::wstring& text)
{
    LogEntry entry;
    // At most 6 characters, 12 bytes, so the zeroed 14-byte source block keeps a terminating NUL.
    const std::size_t sourceChars = source.size() < 6 ? source.size() : 6;
    entry.source = static_cast<wchar_t*>(std::calloc(1, wire::kSourceBlockBytes));
    entry.text = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    entry.header = std::calloc(1, wire::kLogHeaderBytes);
    if (entry.source == nullptr || entry.text == nullptr || entry.header == nullptr) {
        ReleaseLogEntry(entry);
        return entry;
    }
    std::memcpy(entry.source, source.data(), sourceChars * sizeof(wchar_t));
    std::memcpy(entry.text, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    wire::LogRecordFields fields;
    fields.timestamp = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    fields.processId = GetCurrentProcessId();
    fields.threadId = GetCurrentThreadId();
    // Lengths in bytes without the NUL: the text "ab" is announced as 4 although its block holds
    // 6.
    fields.sourceBytes = static_cast<uint32_t>(sourceChars * sizeof(wchar_t));
    fields.textBytes = static_cast<uint32_t>(text.size() * sizeof(wchar_t));
    wire::EncodeLogRecordHeader(fields, static_cast<uint8_t*>(entry.header));
    return entry;
}

uint64_t EntryPayloadBytes(const std::wstring& text)
{
    return wire::kLogHeaderBytes + wire::kSourceBlockBytes + (text.size() + 1) * sizeof(wchar_t);
}

} // namespace tslog::bench
