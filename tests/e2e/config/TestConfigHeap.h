// The block tests' replacement for the library's ConfigHeap.cpp: linked into the test program in
// place of it, it logs every request and reply block, counts those not yet freed and refuses the
// ones a test names. Thread-safe.
#pragma once

#include <cstddef>
#include <vector>

namespace testheap {

struct Allocation {
    std::size_t bytes;
    std::size_t liveBefore;  // blocks not yet freed when this one was asked for
    bool granted;
};

std::vector<Allocation> Allocations();
std::size_t LiveBlocks();

// Refuses the `n`th allocation from now (1-based; 0 refuses none), or every one above `bytes`.
void RefuseNth(int n);
void RefuseAbove(std::size_t bytes);
// Forgets the log and the refusals.
void Reset();

} // namespace testheap
