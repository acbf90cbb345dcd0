#include "pipeline/LogEntry.h"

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
    FreeAndClear(entry.text);
    FreeAndClear(entry.source);
    FreeAndClear(entry.data);
    FreeAndClear(entry.header);
    entry.dataBytes = 0;
}

} // namespace tslog
