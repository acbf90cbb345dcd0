#include "pipeline/ThreadBlockCache.h"

#include <windows.h>

#include <atomic>

namespace tslog {
namespace {

// Constant-initialized: no constructor runs at load.
core::CBlockCacheRegistry g_caches;
std::atomic<DWORD> g_slot{TLS_OUT_OF_INDEXES};

DWORD Slot() noexcept
{
    DWORD slot = g_slot.load(std::memory_order_acquire);
    if (slot != TLS_OUT_OF_INDEXES)
        return slot;
    const DWORD mine = TlsAlloc();
    if (mine == TLS_OUT_OF_INDEXES)
        return TLS_OUT_OF_INDEXES;
    if (g_slot.compare_exchange_strong(slot, mine, std::memory_order_acq_rel))
        return mine;
    TlsFree(mine);  // another thread's came first
    return slot;
}

} // namespace

core::CBlockCache* CurrentThreadBlockCache() noexcept
{
    const DWORD slot = Slot();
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
    const DWORD slot = g_slot.load(std::memory_order_acquire);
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
    const DWORD slot = g_slot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (slot != TLS_OUT_OF_INDEXES)
        TlsFree(slot);
}

} // namespace tslog
