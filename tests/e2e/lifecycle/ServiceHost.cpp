// A service program for the start-up wait's end-to-end test, registered under the log service's
// name. It reports SERVICE_START_PENDING with a check-point that advances every stepMs for
// pendingMs, each time with the wait hint hintMs, then SERVICE_RUNNING until it is told to stop;
// then SERVICE_STOP_PENDING in the same way for stoppingMs, then SERVICE_STOPPED.
// Service arguments (StartServiceW): pendingMs stepMs hintMs [stoppingMs, default 0].
#include <windows.h>

#include <cwchar>

namespace {

wchar_t kServiceName[] = L"QUARVO_Tessara_Log_Service";

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status = {};
HANDLE g_stop = nullptr;

void Report(DWORD state, DWORD checkPoint, DWORD waitHint)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_status.dwWin32ExitCode = NO_ERROR;
    g_status.dwCheckPoint = checkPoint;
    g_status.dwWaitHint = waitHint;
    SetServiceStatus(g_statusHandle, &g_status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP && g_status.dwCurrentState == SERVICE_RUNNING) {
        Report(SERVICE_STOP_PENDING, 1, 3000);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

DWORD Argument(DWORD argc, LPWSTR* argv, DWORD index, DWORD fallback)
{
    return index < argc ? static_cast<DWORD>(std::wcstoul(argv[index], nullptr, 10)) : fallback;
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv)
{
    // argv[0] is the service's name.
    const DWORD pendingMs = Argument(argc, argv, 1, 3000);
    const DWORD stepMs = Argument(argc, argv, 2, 500);
    const DWORD hintMs = Argument(argc, argv, 3, 1500);
    const DWORD stoppingMs = Argument(argc, argv, 4, 0);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, OnControl, nullptr);
    if (g_statusHandle == nullptr || g_stop == nullptr)
        return;

    DWORD checkPoint = 1;
    Report(SERVICE_START_PENDING, checkPoint, hintMs);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < pendingMs) {
        Sleep(stepMs);
        Report(SERVICE_START_PENDING, ++checkPoint, hintMs);
    }
    Report(SERVICE_RUNNING, 0, 0);
    WaitForSingleObject(g_stop, INFINITE);
    checkPoint = 1;
    const DWORD stopping = GetTickCount();
    while (GetTickCount() - stopping < stoppingMs) {
        Sleep(stepMs);
        Report(SERVICE_STOP_PENDING, ++checkPoint, hintMs);
    }
    Report(SERVICE_STOPPED, 0, 0);
}

} // namespace

int main()
{
    SERVICE_TABLE_ENTRYW table[] = {{kServiceName, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
