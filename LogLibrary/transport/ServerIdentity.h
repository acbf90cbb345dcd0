// Whether the server end of a connection just opened is the log service itself. Any local process
// can create the well-known pipe and state event while the service is stopped or restarting; once
// the service control manager knows the service, only its own process is sent a byte.
//
// Rule: with the service installed, a connection is kept only when GetNamedPipeServerProcessId
// names the process that the manager reports for the service (SERVICE_STATUS_PROCESS). A server
// that differs from the remembered process makes the manager be asked once more (the service may
// have restarted) before the connection is refused. With the service not installed there is
// nothing to trust, and every server is accepted, as before the check existed. A manager that
// cannot be asked (any failure other than "no such service"), or that does not answer within
// kManagerAnswerLimitMs (1000 ms, transport/ServiceManagerQuery.h), refuses: an installed service
// cannot then be told from a squatter. That limit is all a check ever waits for the manager.
//
// Cost: a manager's answer is used for kAnswerLifetimeMs, so a stream of records pays one
// GetNamedPipeServerProcessId each while the server matches, and nothing at all while the service
// is not installed; the manager is asked at most once per lifetime, plus once per refusal, each
// time on a short-lived thread of its own, so that the caller can stop waiting. The
// lifetime also bounds how long a "not installed" answer outlives an installation, and how long a
// process id that the system has handed to another process after the service ended goes unseen.
//
// Threads: any; the remembered answer lives in atomics, and racing callers at worst ask twice.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tslog {

constexpr uint32_t kAnswerLifetimeMs = 1000;

// True when the server end of `connection`, just opened and not yet written, may be written to.
bool IsTrustedServer(HANDLE connection) noexcept;

// What the service control manager says of the log service.
struct ServiceLookup {
    enum Outcome : uint32_t {
        kNotInstalled,  // OpenServiceW: ERROR_SERVICE_DOES_NOT_EXIST
        kInstalled,     // processId: the service's process, 0 while none runs
        kUnknown,       // the manager could not be asked, or gave no answer within its limit
    };
    Outcome outcome;
    DWORD processId;
};

// Test seam: the manager query, and forgetting its remembered answer. Production code never
// changes the query; a test replaces it only while no transport call runs.
using LookUpLogServiceFn = ServiceLookup (*)() noexcept;
extern LookUpLogServiceFn g_lookUpLogService;
ServiceLookup LookUpLogService() noexcept;  // the real query, at most kManagerAnswerLimitMs
void ForgetServiceAnswer() noexcept;

} // namespace tslog
