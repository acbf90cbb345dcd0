#include "transport/PipeConnection.h"

#include <utility>

#include "core/wire/ServiceProtocol.h"

#include "transport/PipeApiSeam.h"
#include "transport/ServerIdentity.h"
#include "transport/TransportLimits.h"
#include "transport/ServiceState.h"

namespace tslog {
namespace {

HANDLE OpenPipe(DWORD access)
{
    return g_pipeApi.createFile(wire::kServicePipeName, access, 0, nullptr, OPEN_EXISTING,
                                SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

bool PauseBeforeRetry(CCancellation* cancel, DWORD milliseconds)
{
    if (cancel)
        return !cancel->WaitFor(milliseconds);
    Sleep(milliseconds);
    return true;
}

// What is left of a request's connection limit. Its caller waits on the host's thread, holding
// the shared gate: a service that claims to be up but serves no instance must not keep it, and
// every exclusive caller behind it, for ever. Log mode has no limit; its owner cancels it.
class ConnectBudget {
public:
    explicit ConnectBudget(bool limited) noexcept : limited_(limited), start_(GetTickCount()) {}

    bool Spent() const noexcept { return limited_ && Elapsed() >= kRequestConnectLimitMs; }
    // `milliseconds`, cut to what is left but never to 0: a pipe wait of 0 means the server's
    // default.
    DWORD Cap(DWORD milliseconds) const noexcept
    {
        if (!limited_)
            return milliseconds;
        const DWORD elapsed = Elapsed();
        const DWORD left = elapsed + 1 < kRequestConnectLimitMs ? kRequestConnectLimitMs - elapsed : 1;
        return milliseconds < left ? milliseconds : left;
    }

private:
    DWORD Elapsed() const noexcept { return GetTickCount() - start_; }

    bool limited_;
    DWORD start_;
};

DWORD AccessOf(ConnectMode mode) noexcept
{
    return mode == ConnectMode::Log ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
}

// The server check, then the handle state. A log-mode handle stays as opened: byte mode,
// blocking, so one write hands the service the whole record and waits while it reads, with no
// retries of writes that took nothing.
TransportStatus Adopt(ConnectMode mode, UniqueConnection& opened, UniqueConnection& connection) noexcept
{
    if (!IsTrustedServer(opened.get()))
        return TransportStatus::Failed;  // closed here, unwritten
    if (mode == ConnectMode::Request) {
        DWORD state = PIPE_READMODE_BYTE | PIPE_WAIT;
        SetNamedPipeHandleState(opened.get(), &state, nullptr, nullptr);
    }
    connection = std::move(opened);
    return TransportStatus::Ok;
}

} // namespace

TransportStatus ConnectToService(ConnectMode mode, UniqueConnection& connection, CCancellation* cancel,
                                 bool stateChecked) noexcept
{
    connection.reset();
    if (!stateChecked && !IsServiceUp())
        return TransportStatus::PeerGone;
    const bool logMode = mode == ConnectMode::Log;
    const DWORD access = AccessOf(mode);
    if (cancel && cancel->IsCancelled())
        return TransportStatus::Cancelled;
    const ConnectBudget budget(!logMode);
    // An instance is usually free: open it at once, and wait for one only when that fails (a
    // pipe wait costs as much as the open, a wineserver round trip under Wine).
    UniqueConnection opened(OpenPipe(access));
    while (!opened) {
        if (cancel && cancel->IsCancelled())
            return TransportStatus::Cancelled;
        if (budget.Spent())
            return TransportStatus::TimedOut;
        // Only a failed wait consults the state event again; an open that loses the instance
        // to another client just pauses.
        if (!WaitNamedPipeW(wire::kServicePipeName, budget.Cap(kPipeWaitMs)) && !IsServiceUp())
            return TransportStatus::PeerGone;
        opened.reset(OpenPipe(access));
        if (!opened && !PauseBeforeRetry(cancel, budget.Cap(kOpenRetryPauseMs)))
            return TransportStatus::Cancelled;
    }
    return Adopt(mode, opened, connection);
}

} // namespace tslog
