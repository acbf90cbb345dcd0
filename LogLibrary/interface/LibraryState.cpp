#include "interface/LibraryState.h"

namespace tslog {
namespace {

// How long unloading waits for calls still inside the library. A thread ended inside a shared
// call would otherwise hold the unload for ever.
constexpr DWORD kUnloadWaitMs = 2000;

bool g_processExiting = false;
HMODULE g_module = nullptr;
LibraryState g_state;

// Constructed by the runtime's static initialization before the load entry sees the attach; its
// destructor, on the module's exit list, is the unload routine and runs after the detach.
struct GateHolder {
    CCallGate gate;
    ~GateHolder()
    {
        if (!g_processExiting)
            gate.WaitUntilIdle(kUnloadWaitMs);
    }
} g_gate;

} // namespace

LibraryState& State() noexcept { return g_state; }
CCallGate& Gate() noexcept { return g_gate.gate; }
HMODULE LibraryModule() noexcept { return g_module; }

void OnProcessAttach(HMODULE module) noexcept
{
    g_module = module;
    g_state.initCount = 0;
    g_state.output = nullptr;
}

void OnProcessDetach(bool processExiting) noexcept
{
    g_processExiting = processExiting;
}

} // namespace tslog
