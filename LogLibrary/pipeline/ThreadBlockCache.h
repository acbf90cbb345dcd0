// Each logging thread's block cache (core/pool/BlockCache.h), found through a TLS slot
// (TlsAlloc) that points into the module's registry of caches.
//
// Lifetime: a thread's cache goes back to the registry when the thread ends (the load entry's
// thread detach), for the next thread to adopt; one that ends without that notification
// (TerminateThread, or a program that links the library statically) keeps its cache owned until
// the unload. At unload the registry frees every cache and the TLS slot is freed, which clears it
// in every thread: nothing a host thread holds points into the module afterwards, and nothing of
// the module runs when a host thread ends later.
//
// Threads: CurrentThreadBlockCache and ReleaseThreadBlockCache on any thread, for that thread;
// FreeThreadBlockCaches alone, when no thread logs and no entry holds a block.
#pragma once

#include "core/pool/BlockCache.h"

namespace tslog {

// The calling thread's cache, acquired on its first use; null when no TLS slot or no memory can
// be had. Leaves the thread's last-error value as it was.
core::CBlockCache* CurrentThreadBlockCache() noexcept;
// The calling thread is ending: its cache goes back to the registry.
void ReleaseThreadBlockCache() noexcept;
// Unload: frees every cache, its blocks, and the TLS slot.
void FreeThreadBlockCaches() noexcept;

} // namespace tslog
