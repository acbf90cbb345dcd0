#include "interface/Lifecycle.h"

#include <new>

#include "TessaraLog.h"
#include "pipeline/CServiceWatcher.h"

namespace tslog {

std::unique_ptr<CLogOutput> MakeOutput()
{
    return std::unique_ptr<CLogOutput>(new (std::nothrow) CLogOutput);
}

uint32_t InitializeLibrary(LibraryState& state, CCallGate& gate, OutputFactory make) noexcept
{
    ExclusiveGuard guard(gate);
    const int32_t count = state.initCount.load() + 1;
    state.initCount = count;
    if (count == 1) {
        std::unique_ptr<CLogOutput> output;
        try {
            output = make();
        } catch (...) {
        }
        if (!output || !output->IsUsable()) {
            state.initCount = 0;
            return RESULT_NOT_INITIALIZED;
        }
        {
            CServiceWatcher watcher(wire::kLogServiceName);
            // Neither result changes anything: a service that is down, or a worker that does
            // not start, only means that entries queue up.
            watcher.WaitUntilRunning();
            output->Start();
        }
        state.output = std::move(output);
    }
    state.terminating.Settle(count);
    return RESULT_OK;
}

uint32_t TerminateLibrary(LibraryState& state, CCallGate& gate) noexcept
{
    // Before the exclusive enter, which would otherwise wait for a configuration call held in
    // its connection loop by a service that claims to be up but serves no pipe.
    state.terminating.Announce(state.initCount);
    ExclusiveGuard guard(gate);
    int32_t count = state.initCount.load() - 1;
    if (count < 0)
        count = 0;  // a terminate without a matching initialize changes nothing
    state.initCount = count;
    if (count == 0 && state.output) {
        if (state.output->Shutdown())
            state.output.reset();
        else
            (void)state.output.release();  // its worker may still use it: left to the process
    }
    state.terminating.Withdraw(count);
    return RESULT_OK;
}

} // namespace tslog
