// The heap calls behind the configuration calls' request and reply blocks, gathered in one object
// file (ConfigHeap.cpp) so that a test program can link its own definitions of both in place of
// it, to count the blocks and refuse them. Nothing else may be defined in ConfigHeap.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tslog {

// Null when there is no memory.
void* AllocConfigBlock(std::size_t bytes) noexcept;
void FreeConfigBlock(void* block) noexcept;

struct ConfigBlockFree {
    void operator()(uint8_t* block) const noexcept { FreeConfigBlock(block); }
};

// One request or reply body; null when empty or when there was no memory.
using ConfigBlock = std::unique_ptr<uint8_t[], ConfigBlockFree>;

inline ConfigBlock MakeConfigBlock(std::size_t bytes) noexcept
{
    return ConfigBlock(static_cast<uint8_t*>(AllocConfigBlock(bytes)));
}

} // namespace tslog
