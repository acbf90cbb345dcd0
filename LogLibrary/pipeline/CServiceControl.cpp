#include "pipeline/CServiceControl.h"

namespace tslog {
namespace {

class CSystemServiceControl final : public CServiceControl {
public:
    constexpr CSystemServiceControl() noexcept = default;
    SC_HANDLE OpenManager() override
    {
        return OpenSCManagerW(nullptr, nullptr, GENERIC_READ | SC_MANAGER_ENUMERATE_SERVICE);
    }
    SC_HANDLE OpenServiceForQuery(SC_HANDLE manager, const wchar_t* name) override
    {
        return OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    }
    bool QueryStatus(SC_HANDLE service, SERVICE_STATUS& status) override
    {
        return QueryServiceStatus(service, &status) != FALSE;
    }
    void Close(SC_HANDLE handle) override { CloseServiceHandle(handle); }
    uint32_t LastError() override { return GetLastError(); }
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
