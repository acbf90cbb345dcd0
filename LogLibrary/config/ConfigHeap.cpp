// Test programs replace this file's definitions at link time: keep it to these two functions.
#include "config/ConfigHeap.h"

#include <cstdlib>

namespace tslog {

void* AllocConfigBlock(std::size_t bytes) noexcept
{
    return std::malloc(bytes);
}

void FreeConfigBlock(void* block) noexcept
{
    std::free(block);
}

} // namespace tslog
