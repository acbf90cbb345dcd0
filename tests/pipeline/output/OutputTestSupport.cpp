#include "OutputTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/wire/WireMessages.h"
#include "pipeline/EntryHeap.h"

namespace tslog {
namespace {

std::atomic<std::size_t> g_liveBlocks{0};

void* TrackedBlock(std::size_t bytes)
{
    void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
    ++g_liveBlocks;
    return block;
}

LogEntry MakeEntry(uint32_t command, const std::wstring& source, const std::wstring& text,
                   const std::vector<uint8_t>* data)
{
    LogEntry entry;
    const std::size_t sourceChars = source.size() < 6 ? source.size() : 6;
    entry.source = static_cast<wchar_t*>(TrackedBlock(14));
    std::memcpy(entry.source, source.data(), sourceChars * sizeof(wchar_t));
    entry.text = static_cast<wchar_t*>(TrackedBlock((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(entry.text, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    if (data != nullptr && !data->empty()) {
        entry.data = TrackedBlock(data->size());
        std::memcpy(entry.data, data->data(), data->size());
        entry.dataBytes = static_cast<uint32_t>(data->size());
    }
    wire::LogRecordFields fields;
    fields.command = command;
    fields.timestamp = 0x01DA000000000000ull;
    fields.processId = GetCurrentProcessId();
    fields.threadId = GetCurrentThreadId();
    fields.sourceBytes = static_cast<uint32_t>(sourceChars * 2);
    fields.textBytes = static_cast<uint32_t>(text.size() * 2);
    fields.dataBytes = entry.dataBytes;
    entry.header = TrackedBlock(wire::kLogHeaderBytes);
    wire::EncodeLogRecordHeader(fields, static_cast<uint8_t*>(entry.header));
    return entry;
}

} // namespace

// The library's entry heap, replaced for this program: the same call, with a count.
void FreeLogBlock(void* block) noexcept
{
    if (block != nullptr)
        --g_liveBlocks;
    std::free(block);
}

namespace test {

std::size_t LiveEntryBlocks()
{
    return g_liveBlocks.load();
}

LogEntry MakeTextEntry(const std::wstring& source, const std::wstring& text)
{
    return MakeEntry(wire::CMD_LOG_TEXT, source, text, nullptr);
}

LogEntry MakeDataEntry(const std::wstring& source, const std::wstring& text, const std::vector<uint8_t>& data)
{
    return MakeEntry(wire::CMD_LOG_DATA, source, text, &data);
}

} // namespace test
} // namespace tslog
