#include "interface/Lifecycle.h"

#include <new>

#include "TessaraLog.h"
#include "config/ConfigExchange.h"
#include "pipeline/CServiceWatcher.h"
#include "transport/ServiceManagerQuery.h"
#include "transport/TransportLimits.h"

namespace tslog {
namespace {

// How long start and stop wait for the calls inside. A configuration call stays inside at most
// for a pipe instance, the manager's answer on its server, the service taking its request, the
// reply's prefix and its rest; once the last terminate is announced, only one awaiting its reply
// goes on. A logging call is inside for microseconds. A call still inside past that is held by its host (a suspended thread, say).
constexpr DWORD kCallsInsideLimitMs =
    kRequestConnectLimitMs + kManagerAnswerLimitMs + kRequestTakeLimitMs + 2 * kReadLimitMs;
constexpr DWORD kCallsInsideAtLastTerminateMs = 2 * kReadLimitMs;
static_assert(kCallsInsideLimitMs == 13000 && kCallsInsideAtLastTerminateMs == 6000,
              "the waits for the calls inside, as the public header states them");

} // namespace

std::unique_ptr<CLogOutput> MakeOutput()
{
    return std::unique_ptr<CLogOutput>(new (std::nothrow) CLogOutput);
}

uint32_t InitializeLibrary(LibraryState& state, CCallGate& gate, OutputFactory make) noexcept
{
    // Nothing is freed here: a call still inside at the limit reads a count or an output that
    // stays valid for it.
    ExclusiveGuard guard(gate, kCallsInsideLimitMs);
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
    ExclusiveGuard guard(gate, state.terminating.IsRaised() ? kCallsInsideAtLastTerminateMs : kCallsInsideLimitMs);
    int32_t count = state.initCount.load() - 1;
    if (count < 0)
        count = 0;  // a terminate without a matching initialize changes nothing
    state.initCount = count;
    if (count == 0 && state.output) {
        // Its worker, or a call still inside (held past the limit), may still use it: then it is
        // left to the process, stopped but not freed.
        if (state.output->Shutdown() && guard.Alone())
            state.output.reset();
        else
            (void)state.output.release();
    }
    state.terminating.Withdraw(count);
    return RESULT_OK;
}

} // namespace tslog
