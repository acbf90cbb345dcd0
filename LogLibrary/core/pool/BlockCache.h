// Blocks for log entries, so that a logging call needs neither the global heap nor a shared lock.
//
// A cache belongs to one thread at a time, which takes blocks from its private lists. A block is
// given back by whoever releases it (the worker after delivery, a producer dropping the oldest,
// shutdown) onto its own cache's return stack, a lock-free push; the owner takes that stack
// whole, with one exchange, when a private list runs dry, and goes to the heap for a chunk of
// blocks only when both are empty. After warm-up a thread's blocks go round between its cache
// and the queue. A block always goes back to the cache whose chunk holds it, so a cache grows
// only when every block it has is out (waiting in the queue, with the worker, or in a call):
// its blocks never exceed what it had out at once plus a chunk's kBlocksPerChunk, and all the
// caches' together the entries waiting plus two per cache plus kBlocksPerChunk per cache.
// Entries too large for the biggest class get a heap block of their own.
//
// A cache lives in its thread's context for the life of the module (state/ThreadContext.h): a
// thread that follows an ended one adopts its context and with it the cache, blocks and all, so
// threads that come and go do not pile up caches. The destructor gives every chunk back to the
// heap; no block may be out by then.
//
// Threads: Allocate and Adopt only on the thread that owns the cache (one at a time); Release on
// any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tslog::core {

class CBlockCache {
public:
    CBlockCache() noexcept = default;
    ~CBlockCache() { FreeChunks(); }
    CBlockCache(const CBlockCache&) = delete;
    CBlockCache& operator=(const CBlockCache&) = delete;

    static constexpr std::size_t kClasses = 2;
    // Payload bytes of each class: the benchmark's record fits the first, a line of some 200
    // characters the second.
    static constexpr std::size_t kPayloadBytes[kClasses] = {112, 496};
    static constexpr std::size_t kBlocksPerChunk = 32;

    // A payload of at least `bytes` (aligned for pointers), from this cache when a class holds
    // it, from the heap otherwise; null when no memory can be had. Owner thread only.
    void* Allocate(std::size_t bytes) noexcept;
    // A payload from the heap alone, for a caller without a cache.
    static void* AllocateFromHeap(std::size_t bytes) noexcept;
    // Gives a payload back to the cache it came from, or to the heap. Any thread; null is ignored.
    static void Release(void* payload) noexcept;
    // Takes one of this cache's payloads back to be handed out next, as a thread that drops its
    // own entry and is about to allocate does instead of Release; one of another cache (or of
    // the heap) goes back there, as Release does, so no block moves between caches. The block is
    // not touched until the next Adopt or Allocate: its line is fetched meanwhile. Owner thread
    // only; null is ignored.
    void Adopt(void* payload) noexcept;

    // Blocks in this cache's chunks, and those not handed out (private lists and return stack).
    // Owner thread, or when no thread uses the cache.
    std::size_t BlocksOwned() const noexcept;
    std::size_t BlocksIdle() const noexcept;

    // The block the last Adopt took, which may lie in another cache's chunk, listed or sent back
    // now. Before caches are destroyed together, each one's is flushed first. Owner thread, or
    // when no thread uses the cache.
    void FlushAdopted() noexcept;

private:
    struct Block;
    struct Chunk;

    Block* TakeReturned(std::size_t cls) noexcept;
    void AdoptNow(Block* block) noexcept;
    bool Grow(std::size_t cls) noexcept;
    void FreeChunks() noexcept;

    Block* local_[kClasses] = {};                  // owner only
    Block* adopted_ = nullptr;                     // owner only: the last Adopt's, not yet listed
    Chunk* chunks_ = nullptr;                      // owner only; freed by the destructor
    std::size_t chunkCount_[kClasses] = {};
    // Pushed by any thread, taken whole by the owner: on a line of their own, so that other
    // threads' returns do not take the owner's private lists from its cache.
    alignas(64) std::atomic<Block*> returned_[kClasses] = {};
};

} // namespace tslog::core
