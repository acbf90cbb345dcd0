#include "pipeline/CServiceWatcher.h"

namespace tslog {
namespace {

// Starting and continuing are the only ways to running: the check-point and hint of any other
// state (stopping, pausing, stopped, paused) tell nothing about when the service will run.
bool MovesTowardsRunning(const SERVICE_STATUS& status) noexcept
{
    return status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_CONTINUE_PENDING;
}

uint32_t HintTowardsRunning(const SERVICE_STATUS& status) noexcept
{
    return MovesTowardsRunning(status) ? status.dwWaitHint : 0;
}

uint32_t CheckPointTowardsRunning(const SERVICE_STATUS& status) noexcept
{
    return MovesTowardsRunning(status) ? status.dwCheckPoint : 0;
}

} // namespace

CServiceWatcher::CServiceWatcher(const wchar_t* serviceName, CServiceControl& control) noexcept
    : control_(control), serviceName_(serviceName)
{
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
    const uint32_t begun = control_.TickCount();
    // What is left of the whole wait; unsigned differences, so a wrap of the tick counter does
    // no harm.
    const auto left = [&]() noexcept {
        const uint32_t spent = control_.TickCount() - begun;
        return spent < kWaitLimitMs ? kWaitLimitMs - spent : 0u;
    };
    SERVICE_STATUS status = {};
    if (const uint32_t error = control_.QueryStatus(serviceName_, kQueryLimitMs, status))
        return error;
    uint32_t start = control_.TickCount();
    uint32_t lastCheckPoint = CheckPointTowardsRunning(status);
    while (status.dwCurrentState != SERVICE_RUNNING) {
        // The last pause is cut to leave the query after it its time, so a service running by
        // the limit is still seen.
        const uint32_t remaining = left();
        if (remaining <= kQueryLimitMs)
            break;
        const uint32_t pause = SleepForHint(HintTowardsRunning(status));
        control_.Sleep(pause < remaining - kQueryLimitMs ? pause : remaining - kQueryLimitMs);
        const uint32_t room = left();
        if (const uint32_t error = control_.QueryStatus(serviceName_, room < kQueryLimitMs ? room : kQueryLimitMs, status))
            return error;
        const uint32_t checkPoint = CheckPointTowardsRunning(status);
        if (checkPoint > lastCheckPoint) {
            start = control_.TickCount();
            lastCheckPoint = checkPoint;
        } else if (control_.TickCount() - start > HintTowardsRunning(status)) {
            // A check-point that went down counts as no progress.
            break;
        }
    }
    return 0;
}

} // namespace tslog
