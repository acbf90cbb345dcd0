#include "pipeline/CServiceControl.h"

#include "transport/ServiceManagerQuery.h"

namespace tslog {
namespace {

class CSystemServiceControl final : public CServiceControl {
public:
    constexpr CSystemServiceControl() noexcept = default;
    uint32_t QueryStatus(const wchar_t* serviceName, uint32_t limitMs, SERVICE_STATUS& status) override
    {
        const ServiceQueryAnswer answer = QueryServiceWithin(serviceName, limitMs);
        if (answer.error != 0)
            return answer.error;
        status.dwServiceType = answer.status.dwServiceType;
        status.dwCurrentState = answer.status.dwCurrentState;
        status.dwControlsAccepted = answer.status.dwControlsAccepted;
        status.dwWin32ExitCode = answer.status.dwWin32ExitCode;
        status.dwServiceSpecificExitCode = answer.status.dwServiceSpecificExitCode;
        status.dwCheckPoint = answer.status.dwCheckPoint;
        status.dwWaitHint = answer.status.dwWaitHint;
        return 0;
    }
    uint32_t TickCount() override { return GetTickCount(); }
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

// At namespace scope, not inside the function: a function-local static would be initialized
// through the runtime's thread-safe guard, whose threading state is never given back when the
// DLL unloads (a thread handle and an event per load). Constant-initialized, no members and a
// destructor that does nothing.
CSystemServiceControl g_systemControl;

} // namespace

CServiceControl& SystemServiceControl() noexcept
{
    return g_systemControl;
}

} // namespace tslog
