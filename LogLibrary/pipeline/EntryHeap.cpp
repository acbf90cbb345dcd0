// Test programs replace this file's definition at link time: keep it to this one function.
#include "pipeline/EntryHeap.h"

#include <cstdlib>

namespace tslog {

void FreeLogBlock(void* block) noexcept
{
    std::free(block);
}

} // namespace tslog
