// The process's private bytes: PrivateUsage of the process memory counters, or PagefileUsage
// where that is 0 (Wine 8 reports the process's anonymous memory only there; on Windows the two
// are the same commit charge). 0 when the counters cannot be read. Any thread.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdint>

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

} // namespace tslog::test
