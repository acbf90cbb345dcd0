// Test programs replace this file's definitions at link time: keep it to these three functions.
#include "pipeline/EntryHeap.h"

#include <cstdlib>

namespace tslog {

void FreeLogBlock(void* block) noexcept
{
    std::free(block);
}

void* AllocQueueNode(std::size_t bytes) noexcept
{
    return std::malloc(bytes);
}

void FreeQueueNode(void* node) noexcept
{
    std::free(node);
}

} // namespace tslog
