// The library's global state. `initCount` and `output` are written only under the exclusive gate
// and read by shared holders, so every shared call sees one consistent pair. `initCount` is
// atomic because a terminate also reads it, as a hint, before its exclusive enter.
//
// The process's one instance is the load entry's (interface/ProcessState.h); tests build their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pipeline/CLogOutput.h"
#include "state/CTerminateSignal.h"

namespace tslog {

struct LibraryState {
    std::atomic<int32_t> initCount{0};
    std::unique_ptr<CLogOutput> output;  // non-null exactly while initCount >= 1
    // Raised while the last TSLog_Terminate is waiting to enter: configuration calls watch
    // &terminating.Signal() in ConnectToService (giving up with RESULT_CONNECT_FAILED) and while
    // sending the request (RESULT_NO_REPLY), not while awaiting the reply (ConfigExchange.h).
    CTerminateSignal terminating;
};

} // namespace tslog
