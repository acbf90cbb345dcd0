#include "platform/ProcessBarrier.h"

#include <windows.h>

namespace tslog {
namespace detail {
std::atomic<bool> g_processBarrierReady{false};
} // namespace detail

namespace {

INIT_ONCE g_pageOnce = INIT_ONCE_STATIC_INIT;
volatile LONG* g_page = nullptr;  // written once, inside the once-initialisation
SRWLOCK g_lock = SRWLOCK_INIT;    // one protection change at a time: another's write would fault

BOOL CALLBACK ReservePage(PINIT_ONCE, PVOID, PVOID*) noexcept
{
    void* page = VirtualAlloc(nullptr, 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (page != nullptr) {
        g_page = static_cast<volatile LONG*>(page);
        detail::g_processBarrierReady.store(true, std::memory_order_seq_cst);
    }
    return TRUE;  // tried once: a failure is not retried, the fast sides stay fully fenced
}

} // namespace

bool ReserveProcessBarrier() noexcept
{
    const DWORD lastError = GetLastError();
    InitOnceExecuteOnce(&g_pageOnce, ReservePage, nullptr, nullptr);
    SetLastError(lastError);
    return g_page != nullptr;
}

void ProcessBarrier() noexcept
{
    const DWORD lastError = GetLastError();
    core::FullBarrier();  // the caller's own store before anything below
    FlushProcessWriteBuffers();
    if (g_page != nullptr && detail::g_processBarrierReady.load(std::memory_order_relaxed)) {
        AcquireSRWLockExclusive(&g_lock);
        // Written just before: its translation is present and dirty, so lowering the protection
        // cannot be done without a shoot-down on every processor that may have cached it.
        *g_page = *g_page + 1;
        DWORD old = 0;
        if (!VirtualProtect(const_cast<LONG*>(g_page), 1, PAGE_NOACCESS, &old) ||
            !VirtualProtect(const_cast<LONG*>(g_page), 1, PAGE_READWRITE, &old))
            detail::g_processBarrierReady.store(false, std::memory_order_seq_cst);
        ReleaseSRWLockExclusive(&g_lock);
    }
    core::FullBarrier();  // the caller's read after the others' barriers
    SetLastError(lastError);
}

void FreeProcessBarrier() noexcept
{
    detail::g_processBarrierReady.store(false, std::memory_order_seq_cst);
    if (g_page != nullptr)
        VirtualFree(const_cast<LONG*>(g_page), 0, MEM_RELEASE);
    g_page = nullptr;
}

} // namespace tslog
