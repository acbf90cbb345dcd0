// The process's one library state and call gate, and what loading and unloading the module do to
// them.
#pragma once

#include <windows.h>

#include "interface/CallGate.h"
#include "state/LibraryState.h"

namespace tslog {

LibraryState& State() noexcept;
CCallGate& Gate() noexcept;

// Set by the load entry: the module handle, and whether the detach is the process exiting (the
// other threads are already gone then, so nothing may wait for them).
HMODULE LibraryModule() noexcept;
void OnProcessAttach(HMODULE module) noexcept;
// True when no call was left inside: only then may the runtime's own state be released.
bool OnProcessDetach(bool processExiting) noexcept;

} // namespace tslog
