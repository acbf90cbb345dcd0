#include "pipeline/ThreadBlockCache.h"

#include <windows.h>

#include "platform/LazyTlsSlot.h"

namespace tslog {
namespace {

// Constant-initialized: no constructor runs at load.
core::CBlockCacheRegistry g_caches;
CLazyTlsSlot g_slot;

} // namespace

core::CBlockCache* CurrentThreadBlockCache() noexcept
{
    const DWORD slot = g_slot.Get();
    if (slot == TLS_OUT_OF_INDEXES)
        return nullptr;
    // TlsGetValue clears the last error on success; the host's must survive a logging call.
    const DWORD lastError = GetLastError();
    auto* cache = static_cast<core::CBlockCache*>(TlsGetValue(slot));
    if (cache == nullptr) {
        cache = g_caches.Acquire();
        if (cache != nullptr && !TlsSetValue(slot, cache)) {
            g_caches.Release(cache);
            cache = nullptr;
        }
    }
    SetLastError(lastError);
    return cache;
}

void ReleaseThreadBlockCache() noexcept
{
    const DWORD slot = g_slot.Peek();
    if (slot == TLS_OUT_OF_INDEXES)
        return;
    auto* cache = static_cast<core::CBlockCache*>(TlsGetValue(slot));
    if (cache != nullptr) {
        TlsSetValue(slot, nullptr);
        g_caches.Release(cache);
    }
}

void FreeThreadBlockCaches() noexcept
{
    g_caches.FreeAll();
    g_slot.Free();
}

} // namespace tslog
