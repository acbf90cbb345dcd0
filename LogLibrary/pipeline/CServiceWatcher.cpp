#include "pipeline/CServiceWatcher.h"

namespace tslog {
namespace {

// Closes the service handle on every way out of the wait.
class ScopedService {
public:
    ScopedService(CServiceControl& control, SC_HANDLE service) noexcept : control_(control), service_(service) {}
    ~ScopedService() { control_.Close(service_); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

    SC_HANDLE get() const noexcept { return service_; }

private:
    CServiceControl& control_;
    SC_HANDLE service_;
};

} // namespace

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
    const SC_HANDLE opened = control_.OpenServiceForQuery(manager_, serviceName_);
    if (opened == nullptr)
        return control_.LastError();
    ScopedService service(control_, opened);

    SERVICE_STATUS status = {};
    if (!control_.QueryStatus(service.get(), status))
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
        if (!control_.QueryStatus(service.get(), status))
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
