#include "pipeline/CServiceControl.h"

namespace tslog {
namespace {

class CSystemServiceControl final : public CServiceControl {
public:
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

} // namespace

CServiceControl& SystemServiceControl() noexcept
{
    // No destructor work and no members: safe to use during and after static destruction.
    static CSystemServiceControl control;
    return control;
}

} // namespace tslog
