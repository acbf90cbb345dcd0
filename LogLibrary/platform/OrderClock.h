// The clock of the queue's order keys: monotonic and consistent across processors, never the
// wall clock (which can jump). The time-stamp counter where the processor says it runs at a
// constant rate in every state (the invariant TSC, which is what Windows then bases
// QueryPerformanceCounter on), read with fences so that it is ordered after every earlier load
// and store and before every later one; QueryPerformanceCounter elsewhere. The choice is made on
// the first call (one CPUID), with no system call.
//
// Any thread; no lock, no heap, no system call on the TSC path.
#pragma once

#include <cstdint>

namespace tslog {

// Read after every earlier instruction has completed: after a full fence, after the caller's
// earlier stores are visible. Later stores are visible only after it (they retire after it);
// later loads may run ahead of it.
uint64_t OrderKeyNow() noexcept;
// The same, and later loads wait for it: for a reader that compares what it then loads with it.
uint64_t OrderHorizonNow() noexcept;

} // namespace tslog
