// Starting and stopping the library: the bodies of TSLog_Initialize and TSLog_Terminate, on the
// state and gate they are given (the exports pass the process-wide ones; tests their own).
//
// Threads: any host thread; each takes `gate` exclusively for its whole run, including the wait
// for the service, the drain and the wait for the worker. Each waits for the calls inside up to
// 13 s (the last terminate 6 s), then goes on without them.
#pragma once

#include <cstdint>
#include <memory>

#include "interface/CallGate.h"
#include "state/LibraryState.h"
#include "pipeline/CLogOutput.h"

namespace tslog {

// Null when there is no memory for it.
using OutputFactory = std::unique_ptr<CLogOutput> (*)();
std::unique_ptr<CLogOutput> MakeOutput();

// The first call builds the output, waits for the service and starts the worker; later calls
// only count. RESULT_OK, or RESULT_NOT_INITIALIZED when the output could not be built (no memory
// or no event handles): the count is then back where it was and `output` null.
uint32_t InitializeLibrary(LibraryState& state, CCallGate& gate, OutputFactory make = &MakeOutput) noexcept;

// The last call drains, stops and destroys the output, or, when a call was still inside at the
// gate's limit (or the worker did not end), stops it and leaves it to the process; a call without
// a matching initialize changes nothing. Always RESULT_OK.
uint32_t TerminateLibrary(LibraryState& state, CCallGate& gate) noexcept;

} // namespace tslog
