#include "pipeline/CServiceWatcher.h"

#include "platform/ScopeExit.h"

namespace tslog {

CServiceWatcher::CServiceWatcher(const wchar_t* serviceName, CServiceControl& control) noexcept
    : control_(control), manager_(nullptr), serviceName_(serviceName)
{
}

CServiceWatcher::~CServiceWatcher()
{
    if (manager_ != nullptr)
        control_.Close(manager_);
}

uint32_t CServiceWatcher::SleepForHint(uint32_t waitHintMs) noexcept
{
    const uint32_t tenth = waitHintMs / 10;
    if (tenth < kMinSleepMs)
        return kMinSleepMs;
    return tenth > kMaxSleepMs ? kMaxSleepMs : tenth;
}

uint32_t CServiceWatcher::WaitUntilRunning() noexcept
{
    if (manager_ == nullptr) {
        manager_ = control_.OpenManager();
        if (manager_ == nullptr)
            return control_.LastError();
    }
    const SC_HANDLE service = control_.OpenServiceForQuery(manager_, serviceName_);
    if (service == nullptr)
        return control_.LastError();
    // Closed through the control, a test's seam, on every way out of the wait.
    const ScopeExit closeService([&]() noexcept { control_.Close(service); });

    SERVICE_STATUS status = {};
    if (!control_.QueryStatus(service, status))
        return control_.LastError();  // read before the handle is closed
    const uint32_t firstQuery = control_.TickCount();
    uint32_t start = firstQuery;
    uint32_t lastCheckPoint = status.dwCheckPoint;
    while (status.dwCurrentState != SERVICE_RUNNING) {
        // The last pause is cut to end at the limit, so a service running by then is seen.
        const uint32_t waited = control_.TickCount() - firstQuery;
        if (waited >= kWaitLimitMs)
            break;
        const uint32_t pause = SleepForHint(status.dwWaitHint);
        control_.Sleep(pause < kWaitLimitMs - waited ? pause : kWaitLimitMs - waited);
        if (!control_.QueryStatus(service, status))
            return control_.LastError();
        if (status.dwCheckPoint > lastCheckPoint) {
            start = control_.TickCount();
            lastCheckPoint = status.dwCheckPoint;
        } else if (control_.TickCount() - start > status.dwWaitHint) {
            // Unsigned difference: a wrap of the tick counter does no harm. A check-point that
            // went down counts as no progress.
            break;
        }
    }
    return 0;
}

} // namespace tslog
