#include "StandInServiceMode.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "CStandInService.h"
#include "RecordFormat.h"
#include "transport/ServiceNames.h"

namespace tslog::standin {
namespace {

constexpr DWORD kStateLimitMs = 10000;

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

int Failed(const char* call)
{
    std::fprintf(stderr, "%s failed with error %lu\n", call, GetLastError());
    return 2;
}

std::wstring Quoted(const std::wstring& argument)
{
    return argument.find_first_of(L" \t\"") == std::wstring::npos ? argument : L"\"" + argument + L"\"";
}

DWORD StateOf(SC_HANDLE service, DWORD* processId = nullptr)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
        return 0;
    if (processId)
        *processId = status.dwProcessId;
    return status.dwCurrentState;
}

// `orStopped`: a service that stops instead (its start failed) ends the wait too, with false.
bool WaitForState(SC_HANDLE service, DWORD state, bool orStopped = false)
{
    const DWORD start = GetTickCount();
    for (DWORD now = StateOf(service); now != state; now = StateOf(service)) {
        if ((orStopped && now == SERVICE_STOPPED) || GetTickCount() - start > kStateLimitMs)
            return false;
        Sleep(50);
    }
    return true;
}

// Stops the service unless it is stopped already; true once it is.
bool StopAndWait(SC_HANDLE service)
{
    if (StateOf(service) == SERVICE_STOPPED)
        return true;
    SERVICE_STATUS status = {};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    return WaitForState(service, SERVICE_STOPPED);
}

// Run mode: the state of the one service this process runs.
struct ServiceRun {
    std::wstring output;
    uint32_t instances = 4;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    HANDLE stop = nullptr;
};

bool ParseRunOptions(int argc, wchar_t** argv, ServiceRun& run)
{
    for (int i = 3; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--output" && i + 1 < argc) {
            run.output = argv[++i];
        } else if (option == L"--instances" && i + 1 < argc) {
            wchar_t* end = nullptr;
            const unsigned long n = std::wcstoul(argv[++i], &end, 10);
            if (*end != L'\0' || n < 1 || n > 64)
                return false;
            run.instances = n;
        } else {
            return false;
        }
    }
    return true;
}

int Install(int argc, wchar_t** argv, SC_HANDLE manager)
{
    ServiceRun checked;
    if (!ParseRunOptions(argc, argv, checked)) {
        std::fprintf(stderr, "--service install takes --output FILE and --instances N\n");
        return 1;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return Failed("GetModuleFileNameW");
    std::wstring command = Quoted(path) + L" --service run";
    for (int i = 3; i < argc; ++i)
        command += L" " + Quoted(argv[i]);
    const ServiceHandle service(CreateServiceW(manager, kLogServiceName, L"Tessara log service (stand-in)",
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    if (!service)
        return Failed("CreateServiceW");
    std::fprintf(stderr, "installed: %s\n", ToUtf8(command).c_str());
    return 0;
}

int Control(const std::wstring& verb, SC_HANDLE manager)
{
    const ServiceHandle service(OpenServiceW(manager, kLogServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        if (verb == L"remove" && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return 0;  // nothing to remove
        return Failed("OpenServiceW");
    }
    if (verb == L"start") {
        if (StateOf(service.get()) != SERVICE_RUNNING && !StartServiceW(service.get(), 0, nullptr))
            return Failed("StartServiceW");
        // StartServiceW returns once the process has connected: stopped from then on means failed
        // (exit code 2: someone else serves the pipe).
        if (!WaitForState(service.get(), SERVICE_RUNNING, true)) {
            std::fprintf(stderr, "the service did not reach the running state\n");
            return 3;
        }
        DWORD processId = 0;
        StateOf(service.get(), &processId);
        std::printf("running as process %lu\n", processId);
        return 0;
    }
    if (!StopAndWait(service.get())) {
        std::fprintf(stderr, "the service did not stop\n");
        return 3;
    }
    if (verb == L"remove" && !DeleteService(service.get()))
        return Failed("DeleteService");
    return 0;
}

ServiceRun* g_run = nullptr;  // set before the dispatcher starts, read by its callbacks

void Report(DWORD state, DWORD exitCode = NO_ERROR)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 1;
    status.dwWaitHint = status.dwCheckPoint != 0 ? 3000 : 0;
    SetServiceStatus(g_run->statusHandle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_run->stop);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    g_run->statusHandle = RegisterServiceCtrlHandlerExW(kLogServiceName, OnControl, nullptr);
    if (g_run->statusHandle == nullptr)
        return;
    Report(SERVICE_START_PENDING);
    FILE* out = nullptr;
    if (!g_run->output.empty() && !(out = _wfopen(g_run->output.c_str(), L"ab"))) {
        Report(SERVICE_STOPPED, 1);
        return;
    }
    std::mutex printLock;
    StandInOptions options;
    options.instances = g_run->instances;
    options.keepRecords = false;
    options.onRecord = [&](const DecodedRecord& record) {
        if (out == nullptr)
            return;
        const std::string line = FormatRecordJson(record) + "\n";
        std::lock_guard<std::mutex> guard(printLock);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    };
    {
        CStandInService service(options);
        if (service.Start()) {
            Report(SERVICE_RUNNING);
            WaitForSingleObject(g_run->stop, INFINITE);
            service.Stop();
        } else {
            service.Stop();
            if (out)
                std::fclose(out);
            Report(SERVICE_STOPPED, 2);  // the pipe is someone else's
            return;
        }
    }
    if (out)
        std::fclose(out);
    Report(SERVICE_STOPPED);
}

int Run(int argc, wchar_t** argv)
{
    ServiceRun run;
    if (!ParseRunOptions(argc, argv, run)) {
        std::fprintf(stderr, "--service run takes --output FILE and --instances N\n");
        return 1;
    }
    run.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (run.stop == nullptr)
        return Failed("CreateEventW");
    g_run = &run;
    wchar_t name[] = L"QUARVO_Tessara_Log_Service";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const int rc = dispatched ? 0 : Failed("StartServiceCtrlDispatcherW");
    g_run = nullptr;
    CloseHandle(run.stop);
    return rc;
}

} // namespace

bool IsServiceCommand(int argc, wchar_t** argv)
{
    return argv != nullptr && argc >= 2 && std::wcscmp(argv[1], L"--service") == 0;
}

int RunServiceCommand(int argc, wchar_t** argv)
{
    const std::wstring verb = argc >= 3 ? argv[2] : L"";
    if (verb == L"run")
        return Run(argc, argv);
    if (verb != L"install" && verb != L"start" && verb != L"stop" && verb != L"remove") {
        std::fprintf(stderr, "--service takes install, start, stop, remove or run\n");
        return 1;
    }
    if (verb != L"install" && argc > 3) {
        std::fprintf(stderr, "--service %s takes no options\n", ToUtf8(verb).c_str());
        return 1;
    }
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return Failed("OpenSCManagerW");
    return verb == L"install" ? Install(argc, argv, manager.get()) : Control(verb, manager.get());
}

} // namespace tslog::standin
