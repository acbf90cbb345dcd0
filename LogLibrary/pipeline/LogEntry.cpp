#include "pipeline/LogEntry.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/pool/BlockCache.h"
#include "core/wire/LittleEndian.h"
#include "core/wire/WireMessages.h"
#include "pipeline/EntryHeap.h"

namespace tslog {
namespace {

template <class T>
void FreeAndClear(T*& block) noexcept
{
    if (block != nullptr) {
        FreeLogBlock(block);
        block = nullptr;
    }
}

uint64_t CharacterBytes(const wchar_t* text) noexcept
{
    return text != nullptr ? std::wcslen(text) * sizeof(wchar_t) : 0;
}

void Append(uint8_t*& at, const void* part, uint64_t bytes) noexcept
{
    if (bytes != 0) {
        std::memcpy(at, part, static_cast<size_t>(bytes));
        at += bytes;
    }
}

} // namespace

const void* RecordInOnePiece(const LogEntry& entry, uint64_t& bytes) noexcept
{
    bytes = 0;
    if (entry.block == nullptr || entry.header == nullptr)
        return nullptr;
    const uint8_t* header = static_cast<const uint8_t*>(entry.header);
    bytes = wire::kLogHeaderBytes + static_cast<uint64_t>(wire::GetU32(header + wire::kHeaderSourceBytes)) +
            wire::GetU32(header + wire::kHeaderTextBytes) + wire::GetU32(header + wire::kHeaderDataBytes);
    return header;
}

void* GatherRecord(const LogEntry& entry, uint64_t& bytes) noexcept
{
    bytes = 0;
    if (entry.header == nullptr)
        return nullptr;
    const uint64_t sourceBytes = CharacterBytes(entry.source);
    const uint64_t textBytes = CharacterBytes(entry.text);
    const uint64_t dataBytes = entry.data != nullptr ? entry.dataBytes : 0;
    const uint64_t total = wire::kLogHeaderBytes + sourceBytes + textBytes + dataBytes;
    if (total > static_cast<size_t>(-1))
        return nullptr;
    void* copy = std::malloc(static_cast<size_t>(total));
    if (copy == nullptr)
        return nullptr;
    uint8_t* at = static_cast<uint8_t*>(copy);
    Append(at, entry.header, wire::kLogHeaderBytes);
    Append(at, entry.source, sourceBytes);
    Append(at, entry.text, textBytes);
    Append(at, entry.data, dataBytes);
    bytes = total;
    return copy;
}

void ReleaseLogEntry(LogEntry& entry) noexcept
{
    if (entry.block != nullptr) {
        core::CBlockCache::Release(entry.block);
        entry = LogEntry{};
        return;
    }
    FreeAndClear(entry.text);
    FreeAndClear(entry.source);
    FreeAndClear(entry.data);
    FreeAndClear(entry.header);
    entry.dataBytes = 0;
}

} // namespace tslog
