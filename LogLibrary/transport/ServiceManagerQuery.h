// One status query of a service to the service control manager, within a time limit. The manager
// is another process and can stall (hung, suspended, swamped): OpenSCManagerW, OpenServiceW and
// QueryServiceStatusEx then block their thread with no limit of their own. So the query runs on a
// thread of its own, and its caller waits for the answer only up to the limit it gives.
//
// At most one query is outstanding in the process. A caller that finds one for the same service
// waits for its answer instead of starting another; one for another service is waited out within
// the caller's limit first. A manager that stays stalled therefore holds one thread, however many
// calls time out meanwhile; the next query starts once that thread has its answer.
//
// The query thread holds a reference to the library's module while it runs and drops it as it
// ends (FreeLibraryAndExitThread): a host's FreeLibrary while the manager still holds the thread
// does not unmap code under it. Besides its own block it touches only the outstanding query's
// pointer, no state of the library's, and it takes no lock that a host thread holds for long.
//
// Threads: any caller, any number at once; the lock is held only around the outstanding query's
// pointer and the thread's start.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tslog {

// How long a caller waits for the manager's answer to one query.
constexpr uint32_t kManagerAnswerLimitMs = 1000;

struct ServiceQueryAnswer {
    // 0 with `status` filled in; otherwise the error of the manager call that failed
    // (ERROR_SERVICE_DOES_NOT_EXIST: not installed), ERROR_TIMEOUT when no answer came within
    // the limit, or the error that kept the query thread from starting. `status` is zero then.
    uint32_t error;
    SERVICE_STATUS_PROCESS status;
};

// Opens the manager (SC_MANAGER_CONNECT) and `serviceName` (SERVICE_QUERY_STATUS) and reads
// SC_STATUS_PROCESS_INFO; a failure other than "no such service" is asked again twice (under Wine,
// queries from several threads at once fail now and then with ERROR_INVALID_HANDLE). Waits at
// most `limitMs` in all, also for a query of another service outstanding before it. The name is
// copied; a null or empty name, or one longer than the manager's 256 characters, fails at once
// with ERROR_INVALID_NAME.
ServiceQueryAnswer QueryServiceWithin(const wchar_t* serviceName, uint32_t limitMs) noexcept;

} // namespace tslog
