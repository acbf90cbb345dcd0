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

bool PauseBeforeRetry(CCancellation* cancel)
{
    if (cancel)
        return !cancel->WaitFor(kOpenRetryPauseMs);
    Sleep(kOpenRetryPauseMs);
    return true;
}

} // namespace

bool ConnectToService(HANDLE& connection, bool logMode, CCancellation* cancel) noexcept
{
    if (!IsServiceUp())
        return false;
    connection = INVALID_HANDLE_VALUE;
    const DWORD access = logMode ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    if (cancel && cancel->IsCancelled())
        return false;
    // An instance is usually free: open it at once, and wait for one only when that fails (a
    // pipe wait costs as much as the open, a wineserver round trip under Wine).
    connection = OpenPipe(access);
    while (connection == INVALID_HANDLE_VALUE) {
        if (cancel && cancel->IsCancelled())
            return false;
        // Only a failed wait consults the state event again; an open that loses the instance
        // to another client just pauses.
        if (!WaitNamedPipeW(kServicePipeName, kPipeWaitMs) && !IsServiceUp())
            return false;
        connection = OpenPipe(access);
        if (connection == INVALID_HANDLE_VALUE && !PauseBeforeRetry(cancel))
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
