#include "core/pool/BlockCache.h"

#include <cstdlib>
#include <new>

#include "core/memory/Prefetch.h"

namespace tslog::core {

// Every block and chunk starts with this many bytes of bookkeeping; the payload follows.
constexpr std::size_t kHeadBytes = 16;

struct CBlockCache::Block {
    Block* next;         // in a private list or the return stack
    std::uintptr_t tag;  // owning cache | class, or 0 for a heap block of its own
};

struct CBlockCache::Chunk {
    Chunk* next;
};

namespace {

// A cache's address has its low bits clear: the class fits there.
static_assert(alignof(CBlockCache) >= CBlockCache::kClasses && (CBlockCache::kClasses & (CBlockCache::kClasses - 1)) == 0,
              "the class index fits the low bits of the cache's address");

constexpr std::size_t BlockBytes(std::size_t cls) { return kHeadBytes + CBlockCache::kPayloadBytes[cls]; }

void* PayloadOf(void* block) { return static_cast<unsigned char*>(block) + kHeadBytes; }

} // namespace

void* CBlockCache::Allocate(std::size_t bytes) noexcept
{
    static_assert(sizeof(Block) <= kHeadBytes && sizeof(Chunk) <= kHeadBytes, "the payload starts after the head");
    std::size_t cls = 0;
    while (cls < kClasses && bytes > kPayloadBytes[cls])
        ++cls;
    if (cls == kClasses)
        return AllocateFromHeap(bytes);
    FlushAdopted();
    if (local_[cls] == nullptr)
        local_[cls] = TakeReturned(cls);
    if (local_[cls] == nullptr && !Grow(cls))
        return nullptr;
    Block* block = local_[cls];
    local_[cls] = block->next;
    block->next = nullptr;
    block->tag = reinterpret_cast<std::uintptr_t>(this) | cls;
    return PayloadOf(block);
}

void* CBlockCache::AllocateFromHeap(std::size_t bytes) noexcept
{
    if (bytes > static_cast<std::size_t>(-1) - kHeadBytes)
        return nullptr;
    Block* block = static_cast<Block*>(std::malloc(kHeadBytes + bytes));
    if (block == nullptr)
        return nullptr;
    block->next = nullptr;
    block->tag = 0;
    return PayloadOf(block);
}

void CBlockCache::Release(void* payload) noexcept
{
    if (payload == nullptr)
        return;
    Block* block = reinterpret_cast<Block*>(static_cast<unsigned char*>(payload) - kHeadBytes);
    if (block->tag == 0) {
        std::free(block);
        return;
    }
    CBlockCache* owner = reinterpret_cast<CBlockCache*>(block->tag & ~static_cast<std::uintptr_t>(kClasses - 1));
    std::atomic<Block*>& stack = owner->returned_[block->tag & (kClasses - 1)];
    Block* top = stack.load(std::memory_order_relaxed);
    do {
        block->next = top;
    } while (!stack.compare_exchange_weak(top, block, std::memory_order_release, std::memory_order_relaxed));
}

void CBlockCache::Adopt(void* payload) noexcept
{
    if (payload == nullptr)
        return;
    Block* block = reinterpret_cast<Block*>(static_cast<unsigned char*>(payload) - kHeadBytes);
    if ((block->tag & ~static_cast<std::uintptr_t>(kClasses - 1)) != reinterpret_cast<std::uintptr_t>(this)) {
        // Another cache's (or a heap block of its own): kept here, it would leave its chunk's
        // cache short, which would then grow while this one holds the block.
        Release(payload);
        return;
    }
    // Both lines of a first-class block: the head and record header, then the text.
    PrefetchForWrite(block);
    PrefetchForWrite(reinterpret_cast<unsigned char*>(block) + 64);
    Block* previous = adopted_;
    adopted_ = block;
    if (previous != nullptr)
        AdoptNow(previous);
}

void CBlockCache::AdoptNow(Block* block) noexcept
{
    if (block->tag == 0) {
        std::free(block);
        return;
    }
    // Allocate tags the block again when it hands it out.
    const std::size_t cls = block->tag & (kClasses - 1);
    block->next = local_[cls];
    local_[cls] = block;
}

CBlockCache::Block* CBlockCache::TakeReturned(std::size_t cls) noexcept
{
    // Taken whole: the owner is the only one who takes, so no pop can meet a block that came
    // back meanwhile at the same address.
    if (returned_[cls].load(std::memory_order_relaxed) == nullptr)
        return nullptr;
    return returned_[cls].exchange(nullptr, std::memory_order_acquire);
}

bool CBlockCache::Grow(std::size_t cls) noexcept
{
    const std::size_t bytes = BlockBytes(cls);
    Chunk* chunk = static_cast<Chunk*>(std::malloc(kHeadBytes + kBlocksPerChunk * bytes));
    if (chunk == nullptr)
        return false;
    chunk->next = chunks_;
    chunks_ = chunk;
    ++chunkCount_[cls];
    unsigned char* first = static_cast<unsigned char*>(PayloadOf(chunk));
    for (std::size_t i = kBlocksPerChunk; i-- > 0;) {
        Block* block = reinterpret_cast<Block*>(first + i * bytes);
        block->next = local_[cls];
        block->tag = 0;
        local_[cls] = block;
    }
    return true;
}

void CBlockCache::FlushAdopted() noexcept
{
    if (adopted_ != nullptr) {
        AdoptNow(adopted_);  // frees it when it is a heap block of its own
        adopted_ = nullptr;
    }
}

void CBlockCache::FreeChunks() noexcept
{
    while (chunks_ != nullptr) {
        Chunk* next = chunks_->next;
        std::free(chunks_);
        chunks_ = next;
    }
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
        local_[cls] = nullptr;
        returned_[cls].store(nullptr, std::memory_order_relaxed);
        chunkCount_[cls] = 0;
    }
}

std::size_t CBlockCache::BlocksOwned() const noexcept
{
    std::size_t blocks = 0;
    for (std::size_t cls = 0; cls < kClasses; ++cls)
        blocks += chunkCount_[cls] * kBlocksPerChunk;
    return blocks;
}

std::size_t CBlockCache::BlocksIdle() const noexcept
{
    std::size_t blocks = adopted_ != nullptr && adopted_->tag != 0 ? 1 : 0;
    for (std::size_t cls = 0; cls < kClasses; ++cls) {
        for (const Block* b = local_[cls]; b != nullptr; b = b->next)
            ++blocks;
        for (const Block* b = returned_[cls].load(std::memory_order_acquire); b != nullptr; b = b->next)
            ++blocks;
    }
    return blocks;
}

} // namespace tslog::core
