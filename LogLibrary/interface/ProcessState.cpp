#include "interface/ProcessState.h"

#include "platform/ProcessBarrier.h"

#include "platform/SystemClock.h"

namespace tslog {
namespace {

// How long unloading waits for calls still inside the library (the wait takes back the contexts
// of threads ended inside). A live call held by its host, or a thread without a context that ended
// inside, would otherwise hold the unload for ever.
constexpr DWORD kUnloadWaitMs = 2000;

HMODULE g_module = nullptr;
LibraryState g_state;

// Constructed by the runtime's static initialization before the load entry sees the attach; its
// destructor, on the module's exit list, is the unload routine and runs after the detach, which
// has already waited for the calls inside and freed the thread contexts or left them to the
// process.
struct GateHolder {
    CCallGate gate;
} g_gate;

} // namespace

LibraryState& State() noexcept { return g_state; }
CCallGate& Gate() noexcept { return g_gate.gate; }
HMODULE LibraryModule() noexcept { return g_module; }

void OnProcessAttach(HMODULE module) noexcept
{
    g_module = module;
    ResolveSystemClock();
    g_state.initCount = 0;
    g_state.output.reset();
}

// Runs under the loader lock, before the exit list destroys g_state. A running worker holds a
// reference to the module, so an unload that gets here finds none running: an output left by a
// host that never terminated has no thread to wait for. A call still inside may yet push into
// its queue, so the output is destroyed only once the gate is idle, and left to the process
// should a call still be inside after the wait (its queued entries are lost either way). At
// process exit the system has already ended every other thread, possibly inside the queue's lock
// or a delivery: nothing is waited for or touched then.
bool OnProcessDetach(bool processExiting) noexcept
{
    LibraryState& state = g_state;
    const bool idle = !processExiting && g_gate.gate.WaitUntilIdle(kUnloadWaitMs);
    const bool leftAlive = !idle || (state.output && state.output->IsWorkerRunning());
    if (leftAlive)
        (void)state.output.release();
    else
        state.output.reset();
    // With the output gone and no call inside, no entry holds a block and no thread uses its
    // context: the contexts go (their caches with them), and the TLS slot, so no host thread keeps
    // a pointer into the module. An output left alive still holds blocks; a call still inside keeps
    // its context; then the process keeps them all.
    if (idle && !leftAlive) {
        g_gate.gate.FreeContexts();
        FreeProcessBarrier();
    } else
        g_gate.gate.LeaveContextsToProcess();  // the process barrier's page too
    return idle;
}

} // namespace tslog
