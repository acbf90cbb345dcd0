#include "pipeline/ThreadBlockCache.h"

#include <windows.h>

#include "platform/ThreadRecordSlot.h"

namespace tslog {
namespace {

// Constant-initialized: no constructor runs at load.
core::CBlockCacheRegistry g_caches;
CThreadRecordSlot<core::CBlockCache> g_slot;

} // namespace

core::CBlockCache* CurrentThreadBlockCache() noexcept
{
    return g_slot.Current([] { return g_caches.Acquire(); },
                          [](core::CBlockCache* cache) { g_caches.Release(cache); });
}

void ReleaseThreadBlockCache() noexcept
{
    g_caches.Release(g_slot.Take());
}

void FreeThreadBlockCaches() noexcept
{
    g_caches.FreeAll();
    g_slot.Free();
}

} // namespace tslog
