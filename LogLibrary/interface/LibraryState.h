// The library's global state. `initCount` and `output` are written only under the exclusive gate
// and read by shared holders, so every shared call sees one consistent pair. `initCount` is
// atomic because a terminate also reads it, as a hint, before its exclusive enter.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "config/CTerminateSignal.h"
#include "interface/CallGate.h"
#include "pipeline/CLogOutput.h"

namespace tslog {

struct LibraryState {
    std::atomic<int32_t> initCount{0};
    std::unique_ptr<CLogOutput> output;  // non-null exactly while initCount >= 1
    // Raised while the last TSLog_Terminate is waiting to enter: configuration calls watch
    // &terminating.Signal() in ConnectToService (giving up with RESULT_CONNECT_FAILED) and while
    // sending the request (RESULT_NO_REPLY), not while awaiting the reply (ConfigExchange.h).
    CTerminateSignal terminating;
};

LibraryState& State() noexcept;
CCallGate& Gate() noexcept;

// Set by the load entry: the module handle, and whether the detach is the process exiting (the
// other threads are already gone then, so nothing may wait for them).
HMODULE LibraryModule() noexcept;
void OnProcessAttach(HMODULE module) noexcept;
// True when no call was left inside: only then may the runtime's own state be released.
bool OnProcessDetach(bool processExiting) noexcept;

} // namespace tslog
