#include "pipeline/LogEntry.h"

#include "core/pool/BlockCache.h"
#include "pipeline/EntryHeap.h"
#include "pipeline/ThreadBlockCache.h"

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

} // namespace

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

void RecycleLogEntry(LogEntry& entry) noexcept
{
    core::CBlockCache* cache = entry.block != nullptr ? CurrentThreadBlockCache() : nullptr;
    if (cache == nullptr) {
        ReleaseLogEntry(entry);
        return;
    }
    cache->Adopt(entry.block);
    entry = LogEntry{};
}

} // namespace tslog
