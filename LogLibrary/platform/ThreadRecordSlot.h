// Each thread's record of some kind (a block cache, a seat at the gate), found through a TLS slot
// taken on first use. The records themselves belong to a registry (core/threads/AdoptableRegistry.h);
// the slot only says which one is the calling thread's. Every operation leaves the thread's
// last-error value as it was: TlsGetValue clears it on success, and the host's must survive a call.
//
// Threads: Current and Take on any thread, for that thread; Free alone, when no thread uses it.
#pragma once

#include <windows.h>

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
    CLazyTlsSlot slot_;
};

} // namespace tslog
