// The process's memory as the tests measure it. Any thread.
// - PrivateBytes: PrivateUsage of the process memory counters, or PagefileUsage where that is 0
//   (Wine 8 reports the process's anonymous memory only there; on Windows the two are the same
//   commit charge). 0 when the counters cannot be read. Page-granular: a heap that grows by a
//   region shows a step of 32 KiB or more, whoever allocated.
// - HeapBytesInUse: the bytes of the busy blocks of every heap of the process (HeapWalk), to the
//   byte: a block left behind per cycle shows exactly. Locks each heap while walking it.
// - FreeTlsSlots: how many TLS slots TlsAlloc can still hand out (all taken, counted, freed).
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <vector>

namespace tslog::test {

inline uint64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

struct HeapUse {
    uint64_t bytes = 0;
    uint64_t blocks = 0;
};

// The list of heaps is read before walking, so no allocation of this function's own is counted.
inline HeapUse HeapBytesInUse()
{
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    HeapUse use;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                use.bytes += entry.cbData;
                ++use.blocks;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return use;
}

// The slots taken are held in a vector reserved before the first is taken: the count itself
// leaves the heap as it found it.
inline int FreeTlsSlots()
{
    std::vector<DWORD> taken;
    taken.reserve(4096);
    for (DWORD slot; taken.size() < taken.capacity() && (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(slot);
    for (const DWORD slot : taken)
        TlsFree(slot);
    return static_cast<int>(taken.size());
}

} // namespace tslog::test
