#include "transport/ServerIdentity.h"

#include <atomic>

#include "platform/UniqueHandle.h"
#include "core/wire/ServiceProtocol.h"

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

constexpr int kLookUpRetries = 2;

ServiceLookup AskManagerOnce() noexcept
{
    // SC_MANAGER_CONNECT and SERVICE_QUERY_STATUS: what any interactive user is granted.
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return {ServiceLookup::kUnknown, 0};
    const UniqueServiceHandle service(OpenServiceW(manager.get(), wire::kLogServiceName, SERVICE_QUERY_STATUS));
    if (!service) {
        const bool absent = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        return {absent ? ServiceLookup::kNotInstalled : ServiceLookup::kUnknown, 0};
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
        return {ServiceLookup::kUnknown, 0};
    // A stopped service reports process 0, which no pipe server has.
    return {ServiceLookup::kInstalled, status.dwProcessId};
}

} // namespace

ServiceLookup LookUpLogService() noexcept
{
    // A failed query refuses the connection, so a passing failure is asked again: under Wine,
    // queries from several threads at once fail now and then with ERROR_INVALID_HANDLE.
    ServiceLookup answer = AskManagerOnce();
    for (int retry = 0; retry < kLookUpRetries && answer.outcome == ServiceLookup::kUnknown; ++retry)
        answer = AskManagerOnce();
    return answer;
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
