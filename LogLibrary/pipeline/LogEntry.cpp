#include "pipeline/LogEntry.h"

#include "core/pool/BlockCache.h"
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

} // namespace tslog
