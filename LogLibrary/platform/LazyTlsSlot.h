// A TLS slot (TlsAlloc) taken on first use by whichever thread comes first, and freed once, when
// nothing uses it any more. Constant-initialized: a global one runs no constructor at load.
//
// Threads: Get and Peek on any thread; Free alone.
#pragma once

#include <windows.h>

#include <atomic>

namespace tslog {

class CLazyTlsSlot {
public:
    constexpr CLazyTlsSlot() noexcept = default;
    CLazyTlsSlot(const CLazyTlsSlot&) = delete;
    CLazyTlsSlot& operator=(const CLazyTlsSlot&) = delete;

    // The slot, allocated now if need be; TLS_OUT_OF_INDEXES when none can be had.
    DWORD Get() noexcept
    {
        DWORD slot = slot_.load(std::memory_order_acquire);
        if (slot != TLS_OUT_OF_INDEXES)
            return slot;
        const DWORD mine = TlsAlloc();
        if (mine == TLS_OUT_OF_INDEXES)
            return TLS_OUT_OF_INDEXES;
        if (slot_.compare_exchange_strong(slot, mine, std::memory_order_acq_rel))
            return mine;
        TlsFree(mine);  // another thread's came first
        return slot;
    }

    // The slot if one was allocated, without allocating.
    DWORD Peek() const noexcept { return slot_.load(std::memory_order_acquire); }

    // Frees the slot, which clears it in every thread; a later Get allocates afresh.
    void Free() noexcept
    {
        const DWORD slot = slot_.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
        if (slot != TLS_OUT_OF_INDEXES)
            TlsFree(slot);
    }

private:
    std::atomic<DWORD> slot_{TLS_OUT_OF_INDEXES};
};

} // namespace tslog
