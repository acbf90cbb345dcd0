// The heap calls behind log entries and queue nodes, gathered in one object file (EntryHeap.cpp)
// so that a test program can link its own definitions of all three in place of it and count every
// block and node. Nothing else may be defined in EntryHeap.cpp.
#pragma once

#include <cstddef>

namespace tslog {

// Frees one block of a LogEntry (allocated with malloc or calloc).
void FreeLogBlock(void* block) noexcept;

// Storage for one queue node; null when there is no memory.
void* AllocQueueNode(std::size_t bytes) noexcept;
void FreeQueueNode(void* node) noexcept;

} // namespace tslog
