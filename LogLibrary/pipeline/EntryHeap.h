// The heap call behind the separate blocks of a log entry (LogEntry.h), alone in one object file
// (EntryHeap.cpp) so that a test program can link its own definition in place of it and count
// every block. Nothing else may be defined in EntryHeap.cpp.
#pragma once

namespace tslog {

// Frees one block of a LogEntry with separate blocks (allocated with malloc or calloc).
void FreeLogBlock(void* block) noexcept;

} // namespace tslog
