#include "TestHeap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "pipeline/EntryHeap.h"

namespace testheap {
namespace {

struct State {
    std::mutex mutex;
    std::unordered_set<void*> live;
    std::vector<uint32_t> freed;
    std::size_t badFrees = 0;
};

State& S()
{
    static State state;
    return state;
}

} // namespace

void* MakeBlock(std::size_t bytes, uint32_t tag)
{
    void* block = std::calloc(1, bytes < 4 ? 4 : bytes);
    std::memcpy(block, &tag, sizeof tag);
    std::lock_guard<std::mutex> lock(S().mutex);
    S().live.insert(block);
    return block;
}

std::vector<uint32_t> FreedTags()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().freed;
}

std::size_t LiveBlocks()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().live.size();
}

std::size_t BadFrees()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().badFrees;
}

void ResetCounters()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().freed.clear();
    S().badFrees = 0;
}

tslog::LogEntry MakeEntry(uint32_t id)
{
    tslog::LogEntry entry;
    entry.header = MakeBlock(48, TagOf(id, kHeader));
    entry.text = static_cast<wchar_t*>(MakeBlock(64, TagOf(id, kText)));
    entry.source = static_cast<wchar_t*>(MakeBlock(14, TagOf(id, kSource)));
    entry.data = MakeBlock(16, TagOf(id, kData));
    entry.dataBytes = id;
    return entry;
}

tslog::LogEntry MakeDataEntry(uint32_t id)
{
    tslog::LogEntry entry;
    entry.data = MakeBlock(4, id);
    entry.dataBytes = id;
    return entry;
}

} // namespace testheap

// The library's heap call, replaced for this program.
namespace tslog {

void FreeLogBlock(void* block) noexcept
{
    auto& s = testheap::S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live.erase(block) == 0) {
        ++s.badFrees;  // freeing it again would corrupt the heap: count it only
        return;
    }
    uint32_t tag;
    std::memcpy(&tag, block, sizeof tag);
    s.freed.push_back(tag);
    std::free(block);
}

} // namespace tslog
