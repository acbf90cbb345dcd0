// The process's private memory, from the process memory counters: PrivateUsage, the committed
// pages that no other process shares. Wine 8 leaves PrivateUsage 0 and reports the process's
// anonymous resident memory in PagefileUsage, which on Windows equals PrivateUsage (both are the
// commit charge); that one is taken then. Any thread.
#pragma once

#include <cstdint>

namespace tslog::bench {

// 0 when the counters cannot be read.
uint64_t PrivateBytes();

} // namespace tslog::bench
