// The queue tests' replacement for the library's entry heap (EntryHeap.cpp): it is linked into the
// test program in place of the library's, so every block freed through an entry release can be
// counted. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/LogEntry.h"

namespace testheap {

// A tracked block of `bytes` (at least 4) whose first four bytes hold `tag`.
void* MakeBlock(std::size_t bytes, uint32_t tag);

// Tags of the tracked blocks freed so far, in the order they were freed.
std::vector<uint32_t> FreedTags();
// Tracked blocks not yet freed.
std::size_t LiveBlocks();
// Frees of blocks that were not (or no longer) tracked: double or foreign frees.
std::size_t BadFrees();

// Forgets the counts and the log (tracked blocks stay tracked).
void ResetCounters();

// Block tags: entry number times 4 plus the field.
enum Field : uint32_t { kText = 0, kSource = 1, kData = 2, kHeader = 3 };
constexpr uint32_t TagOf(uint32_t entry, Field field) { return entry * 4 + field; }

// An entry with all four blocks, tagged `id`; dataBytes is `id` too, so a popped entry names itself.
tslog::LogEntry MakeEntry(uint32_t id);
// An entry with a data block only.
tslog::LogEntry MakeDataEntry(uint32_t id);

} // namespace testheap
