// Opening one client connection to the log service's pipe. A connection carries one message and
// is owned, and closed, by the caller that opened it: a UniqueConnection.
// Any thread; each call works on its caller's connection only.
#pragma once

#include <windows.h>

#include "platform/UniqueHandle.h"
#include "transport/CCancellation.h"
#include "transport/TransportStatus.h"

namespace tslog {

namespace handle_policy {

// A client end of the service pipe: closed. DisconnectNamedPipe belongs to the server end (on a
// client handle it only fails). INVALID_HANDLE_VALUE (and null) are "none" and make no system call.
struct Connection {
    using Handle = HANDLE;
    static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsHandle(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { CloseHandle(h); }
};

} // namespace handle_policy

using UniqueConnection = UniqueAny<handle_policy::Connection>;

enum class ConnectMode {
    Log,      // the output worker's records: write-only, blocking byte mode (as opened), no time limit
    Request,  // a configuration call's exchange: read/write, blocking byte mode, 3000 ms to connect
};

// Ok with `connection` holding the open pipe; otherwise `connection` holds none:
// - PeerGone: the service is down, at once (nothing opened) or after a failed pipe wait;
// - Cancelled: `cancel` was raised; the loop notices within one pipe wait (at most 100 ms);
// - TimedOut: request mode only, kRequestConnectLimitMs (3000 ms) passed without a free instance;
// - Failed: the pipe's server is not the installed log service; closed unwritten (ServerIdentity.h).
// A free instance is opened at once; when there is none the loop waits for one, 100 ms per attempt.
// The pipe is opened with SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION: any local process can
// create the well-known pipe first, and must not be able to act with the caller's token.
// `stateChecked`: the caller looked at the state event itself just now (IsServiceUp said up), and
// the first look is skipped; a failed pipe wait still looks again.
TransportStatus ConnectToService(ConnectMode mode, UniqueConnection& connection, CCancellation* cancel = nullptr,
                                 bool stateChecked = false) noexcept;

} // namespace tslog
