// The library's global state. `initCount` and `output` are written only under the exclusive gate
// and read by shared holders, so every shared call sees one consistent pair.
#pragma once

#include <windows.h>

#include <cstdint>

#include "interface/CallGate.h"

class CLogOutput;

namespace tslog {

struct LibraryState {
    int32_t initCount = 0;
    CLogOutput* output = nullptr;  // owned; non-null exactly while initCount >= 1
};

LibraryState& State() noexcept;
CCallGate& Gate() noexcept;

// Set by the load entry: the module handle, and whether the detach is the process exiting (the
// other threads are already gone then, so nothing may wait for them).
HMODULE LibraryModule() noexcept;
void OnProcessAttach(HMODULE module) noexcept;
void OnProcessDetach(bool processExiting) noexcept;

} // namespace tslog
