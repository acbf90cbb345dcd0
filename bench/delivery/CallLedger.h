// The Win32 calls of one thread, counted and timed: this program's import table entries of the
// calls a delivery makes are pointed at wrappers (the library is linked in statically, so its
// calls go through the same table), and the transport's pipe seam at two more. Only calls on the
// thread being watched are booked; every other thread (the stand-in's, the bench's own) passes
// through untouched. Bench-only: production code is not changed by any of this.
//
// Threads: Install and Watch on the bench's main thread while no delivery runs; the wrappers on
// any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tslog::bench {

struct CallFigure {
    std::string name;
    uint64_t calls;
    double microseconds;  // inside the call, summed
};

// Points the import table and the pipe seam at the wrappers; false when an entry was not found.
bool InstallCallLedger();
// Books the calls of `thread` from now on (0: none), the totals reset.
void WatchThread(DWORD thread);
// The thread that last opened a pipe through the seam (the worker, while it delivers).
DWORD LastPipeOpener();
// The totals since WatchThread, one entry per call that was made.
std::vector<CallFigure> BookedCalls();
// Counters on the watched thread that WatchThread does not reset: Sleep and SleepEx calls, and
// writes that took nothing.
uint64_t SleepCalls();
uint64_t ZeroByteWrites();

} // namespace tslog::bench
