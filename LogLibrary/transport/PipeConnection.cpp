#include "transport/PipeConnection.h"

#include "transport/PipeApiSeam.h"
#include "transport/ServerIdentity.h"
#include "transport/ServiceNames.h"
#include "transport/ServiceState.h"

namespace tslog {
namespace {

HANDLE OpenPipe(DWORD access)
{
    return g_pipeApi.createFile(kServicePipeName, access, 0, nullptr, OPEN_EXISTING,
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

} // namespace

bool ConnectToService(HANDLE& connection, bool logMode, CCancellation* cancel) noexcept
{
    if (!IsServiceUp())
        return false;
    connection = INVALID_HANDLE_VALUE;
    const DWORD access = logMode ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    if (cancel && cancel->IsCancelled())
        return false;
    const ConnectBudget budget(!logMode);
    // An instance is usually free: open it at once, and wait for one only when that fails (a
    // pipe wait costs as much as the open, a wineserver round trip under Wine).
    connection = OpenPipe(access);
    while (connection == INVALID_HANDLE_VALUE) {
        if ((cancel && cancel->IsCancelled()) || budget.Spent())
            return false;
        // Only a failed wait consults the state event again; an open that loses the instance
        // to another client just pauses.
        if (!WaitNamedPipeW(kServicePipeName, budget.Cap(kPipeWaitMs)) && !IsServiceUp())
            return false;
        connection = OpenPipe(access);
        if (connection == INVALID_HANDLE_VALUE && !PauseBeforeRetry(cancel, budget.Cap(kOpenRetryPauseMs)))
            return false;
    }
    if (!VerifyServer(connection))
        return false;
    DWORD state = logMode ? PIPE_READMODE_BYTE | PIPE_NOWAIT : PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(connection, &state, nullptr, nullptr);
    return true;
}

void CloseConnection(HANDLE connection) noexcept
{
    if (connection == nullptr || connection == INVALID_HANDLE_VALUE)
        return;
    DisconnectNamedPipe(connection);
    CloseHandle(connection);
}

} // namespace tslog
