#include "transport/ServerIdentity.h"

#include <atomic>

#include "core/wire/ServiceProtocol.h"
#include "transport/ServiceManagerQuery.h"

namespace tslog {
namespace {

enum Known : uint32_t { kNothing, kNotInstalled, kServiceProcess };

// The manager's last answer: what it said, the process (kServiceProcess; 0 while none runs) and
// when. Published by `g_known`, written last.
std::atomic<uint32_t> g_known{kNothing};
std::atomic<uint32_t> g_process{0};
std::atomic<uint32_t> g_answeredAt{0};

bool AnswerIsFresh() noexcept
{
    return GetTickCount() - g_answeredAt.load(std::memory_order_relaxed) < kAnswerLifetimeMs;
}

void Remember(const ServiceLookup& answer) noexcept
{
    g_process.store(answer.outcome == ServiceLookup::kInstalled ? answer.processId : 0, std::memory_order_relaxed);
    g_answeredAt.store(GetTickCount(), std::memory_order_relaxed);
    const uint32_t known = answer.outcome == ServiceLookup::kNotInstalled ? kNotInstalled
                           : answer.outcome == ServiceLookup::kInstalled  ? kServiceProcess
                                                                          : kNothing;
    g_known.store(known, std::memory_order_release);
}

} // namespace

ServiceLookup LookUpLogService() noexcept
{
    const ServiceQueryAnswer answer = QueryServiceWithin(wire::kLogServiceName, kManagerAnswerLimitMs);
    if (answer.error == 0)
        return {ServiceLookup::kInstalled, answer.status.dwProcessId};  // 0 while stopped: no pipe server has it
    if (answer.error == ERROR_SERVICE_DOES_NOT_EXIST)
        return {ServiceLookup::kNotInstalled, 0};
    return {ServiceLookup::kUnknown, 0};  // no answer in time counts as a manager that cannot be asked
}

LookUpLogServiceFn g_lookUpLogService = &LookUpLogService;

void ForgetServiceAnswer() noexcept
{
    g_known.store(kNothing, std::memory_order_release);
}

bool IsTrustedServer(HANDLE connection) noexcept
{
    const uint32_t known = g_known.load(std::memory_order_acquire);
    if (known == kNotInstalled && AnswerIsFresh())
        return true;
    ULONG server = 0;
    const bool identified = GetNamedPipeServerProcessId(connection, &server) != FALSE && server != 0;
    if (identified && known == kServiceProcess && AnswerIsFresh() &&
        server == g_process.load(std::memory_order_relaxed))
        return true;
    const ServiceLookup answer = g_lookUpLogService();
    Remember(answer);
    if (answer.outcome == ServiceLookup::kNotInstalled)
        return true;
    return identified && answer.outcome == ServiceLookup::kInstalled && answer.processId == server;
}

} // namespace tslog
