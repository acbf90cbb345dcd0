// Each thread's record (its context: its seat at the gate, its block cache, its lane), found
// through a TLS slot taken on first use. The records themselves belong to a registry
// (core/threads/AdoptableRegistry.h); the slot only says which one is the calling thread's. Every
// operation leaves the thread's last-error value as it was: TlsGetValue clears it on success, and
// the host's must survive a call. A thread that has its record finds it by one load from its own
// TEB's slot array (winternl.h's TlsSlots, where TlsGetValue itself reads the first 64 slots), with
// no call and so nothing to restore: the logging call looks its context up on every call, and
// TlsGetValue with the last-error save around it costs over ten times the load.
//
// Threads: Current and Take on any thread, for that thread; Free alone, when no thread uses it.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>

#include "platform/LazyTlsSlot.h"

namespace tslog {

template <class Record>
class CThreadRecordSlot {
public:
    constexpr CThreadRecordSlot() noexcept = default;
    CThreadRecordSlot(const CThreadRecordSlot&) = delete;
    CThreadRecordSlot& operator=(const CThreadRecordSlot&) = delete;

    // The calling thread's record; on its first use `acquire()` gives one, which is kept for the
    // thread (or handed to `release(record)` when the slot cannot hold it). Null when no TLS slot
    // can be had or `acquire()` gives none.
    template <class Acquire, class Release>
    Record* Current(Acquire&& acquire, Release&& release) noexcept
    {
        const DWORD slot = slot_.Peek();
        if (slot < TLS_MINIMUM_AVAILABLE) {
            if (Record* record = static_cast<Record*>(CurrentTeb()->TlsSlots[slot]))
                return record;
        }
        return Bind(acquire, release);
    }

    // The calling thread's record, taken off the slot; null when it has none.
    Record* Take() noexcept
    {
        const DWORD slot = slot_.Peek();
        if (slot == TLS_OUT_OF_INDEXES)
            return nullptr;
        const DWORD lastError = GetLastError();
        Record* record = static_cast<Record*>(TlsGetValue(slot));
        if (record != nullptr)
            TlsSetValue(slot, nullptr);
        SetLastError(lastError);
        return record;
    }

    // Frees the TLS slot, which clears it in every thread: none keeps a pointer to a freed record.
    void Free() noexcept { slot_.Free(); }

private:
    // The slot array's place in the TEB, as TlsGetValue reads it.
    static_assert(offsetof(TEB, TlsSlots) == (sizeof(void*) == 8 ? 0x1480 : 0xE10), "TEB layout");

    // NtCurrentTeb, without the GCC warning that mingw-w64's segment read draws: the TEB's own
    // address, which its thread information block holds.
    static TEB* CurrentTeb() noexcept
    {
#if defined(_MSC_VER)
        return reinterpret_cast<TEB*>(NtCurrentTeb());
#elif defined(__x86_64__)
        TEB* teb;
        __asm__("movq %%gs:0x30, %0" : "=r"(teb));
        return teb;
#else
        TEB* teb;
        __asm__("movl %%fs:0x18, %0" : "=r"(teb));
        return teb;
#endif
    }

    // The look-up through the API: a slot not yet allocated or past the TEB's array, or no record
    // yet for this thread.
    template <class Acquire, class Release>
    Record* Bind(Acquire& acquire, Release& release) noexcept
    {
        const DWORD lastError = GetLastError();
        const DWORD slot = slot_.Get();
        Record* record = nullptr;
        if (slot != TLS_OUT_OF_INDEXES) {
            record = static_cast<Record*>(TlsGetValue(slot));
            if (record == nullptr) {
                record = acquire();
                if (record != nullptr && !TlsSetValue(slot, record)) {
                    release(record);
                    record = nullptr;
                }
            }
        }
        SetLastError(lastError);
        return record;
    }

    CLazyTlsSlot slot_;
};

} // namespace tslog
