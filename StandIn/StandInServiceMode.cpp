#include "StandInServiceMode.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "CStandInService.h"
#include "RecordFormat.h"
#include "platform/UniqueHandle.h"
#include "core/wire/ServiceProtocol.h"

namespace tslog::standin {
namespace {

constexpr DWORD kStateLimitMs = 10000;

// A manager call's failure in words where the cause is a common one, else the call and its error.
int Failed(const char* call, DWORD error = GetLastError())
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        std::fprintf(stderr, "%s: access denied (the service manager needs an administrator)\n", call);
        break;
    case ERROR_SERVICE_EXISTS:
        std::fprintf(stderr, "already installed: --service remove first, then install again\n");
        break;
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        std::fprintf(stderr, "the service is being removed: try again once it has stopped\n");
        break;
    default: {
        char text[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                       sizeof text, nullptr);
        for (size_t n = std::strlen(text); n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.');)
            text[--n] = 0;
        std::fprintf(stderr, "%s failed with error %lu%s%s\n", call, error, *text ? ": " : "", text);
    }
    }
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
    bool instancesGiven = false;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    UniqueHandle stop;
};

// The options of install (and of run, which install writes them into), in any order.
bool ParseRunOptions(const std::vector<std::wstring>& options, ServiceRun& run, std::string& problem)
{
    for (size_t i = 0; i < options.size(); ++i) {
        const std::wstring& option = options[i];
        const bool hasValue = i + 1 < options.size();
        if (option == L"--output") {
            if (!hasValue || options[i + 1].empty()) {
                problem = "--output needs FILE: a file name";
                return false;
            }
            run.output = options[++i];
        } else if (option == L"--instances") {
            wchar_t* end = nullptr;
            const std::wstring value = hasValue ? options[++i] : L"";
            const unsigned long n = std::wcstoul(value.c_str(), &end, 10);
            if (value.empty() || value[0] < L'0' || value[0] > L'9' || *end != L'\0' || n < 1 || n > 64) {
                problem = "--instances takes a number from 1 to 64, not \"" + ToUtf8(value) + "\"";
                return false;
            }
            run.instances = n;
            run.instancesGiven = true;
        } else {
            problem = "--service install takes --output FILE and --instances N, not \"" + ToUtf8(option) + "\"";
            if (option == L"--json")
                problem += " (the service always writes JSON lines)";
            return false;
        }
    }
    return true;
}

int Install(const std::vector<std::wstring>& options, SC_HANDLE manager)
{
    ServiceRun checked;
    std::string problem;
    if (!ParseRunOptions(options, checked, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return Failed("GetModuleFileNameW");
    std::wstring command = Quoted(path) + L" --service run";
    if (!checked.output.empty())
        command += L" --output " + Quoted(checked.output);
    if (checked.instancesGiven)
        command += L" --instances " + std::to_wstring(checked.instances);
    const UniqueServiceHandle service(CreateServiceW(manager, wire::kLogServiceName, L"Tessara log service (stand-in)",
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    if (!service)
        return Failed("CreateServiceW");
    std::fprintf(stderr, "installed: %s\n", ToUtf8(command).c_str());
    return 0;
}

// Why a started service stopped again, from the exit code ServiceMain reports.
const char* WhyStopped(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed) ||
        status.dwCurrentState != SERVICE_STOPPED)
        return "";
    switch (status.dwServiceSpecificExitCode) {
    case 1: return ": it stopped, unable to open its --output file";
    case 2: return ": it stopped, as another process serves the pipe (a stand-in started by hand?)";
    default: return ": it stopped";
    }
}

int Control(const std::wstring& verb, SC_HANDLE manager)
{
    const UniqueServiceHandle service(OpenServiceW(manager, wire::kLogServiceName, SERVICE_ALL_ACCESS));
    if (!service) {
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
            return Failed("OpenServiceW");
        if (verb == L"remove") {
            std::fprintf(stderr, "not installed: nothing to remove\n");
            return 0;
        }
        std::fprintf(stderr, "not installed: no service %s in this prefix%s\n", ToUtf8(wire::kLogServiceName).c_str(),
                     verb == L"start" ? "; --service install first" : "");
        return 4;
    }
    if (verb == L"start") {
        if (StateOf(service.get()) != SERVICE_RUNNING && !StartServiceW(service.get(), 0, nullptr))
            return Failed("StartServiceW");
        // StartServiceW returns once the process has connected: stopped from then on means failed
        // (exit code 2: someone else serves the pipe).
        if (!WaitForState(service.get(), SERVICE_RUNNING, true)) {
            std::fprintf(stderr, "the service did not reach the running state%s\n", WhyStopped(service.get()));
            return 3;
        }
        DWORD processId = 0;
        StateOf(service.get(), &processId);
        std::printf("running as process %lu\n", processId);
        return 0;
    }
    const bool wasStopped = StateOf(service.get()) == SERVICE_STOPPED;
    if (!StopAndWait(service.get())) {
        std::fprintf(stderr, "the service did not stop\n");
        return 3;
    }
    if (verb == L"stop") {
        std::fprintf(stderr, wasStopped ? "not running: it was stopped already\n" : "stopped\n");
        return 0;
    }
    if (!DeleteService(service.get()))
        return Failed("DeleteService");
    std::fprintf(stderr, wasStopped ? "removed\n" : "stopped, then removed\n");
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
        SetEvent(g_run->stop.get());
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    g_run->statusHandle = RegisterServiceCtrlHandlerExW(wire::kLogServiceName, OnControl, nullptr);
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
            WaitForSingleObject(g_run->stop.get(), INFINITE);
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

int Run(const std::vector<std::wstring>& options)
{
    ServiceRun run;
    std::string problem;
    if (!ParseRunOptions(options, run, problem)) {
        std::fprintf(stderr, "--service run: %s\n", problem.c_str());
        return 1;
    }
    run.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!run.stop)
        return Failed("CreateEventW");
    g_run = &run;
    wchar_t name[] = L"QUARVO_Tessara_Log_Service";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const int rc = dispatched ? 0 : Failed("StartServiceCtrlDispatcherW");
    g_run = nullptr;
    return rc;
}

int ServiceIndex(int argc, wchar_t** argv)
{
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--service") == 0)
            return i;
    }
    return 0;
}

} // namespace

bool IsServiceCommand(int argc, wchar_t** argv)
{
    return ServiceIndex(argc, argv) != 0;
}

int RunServiceCommand(int argc, wchar_t** argv)
{
    const int at = ServiceIndex(argc, argv);
    const std::wstring verb = at + 1 < argc ? argv[at + 1] : L"";
    std::vector<std::wstring> options;
    for (int i = 1; i < argc; ++i) {
        if (i != at && i != at + 1)
            options.push_back(argv[i]);
    }
    if (verb == L"run")
        return Run(options);
    if (verb != L"install" && verb != L"start" && verb != L"stop" && verb != L"remove") {
        std::fprintf(stderr, "--service takes install, start, stop, remove or run\n");
        return 1;
    }
    if (verb != L"install" && !options.empty()) {
        std::fprintf(stderr, "--service %s takes no options, not \"%s\"\n", ToUtf8(verb).c_str(),
                     ToUtf8(options[0]).c_str());
        return 1;
    }
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return Failed("OpenSCManagerW");
    return verb == L"install" ? Install(options, manager.get()) : Control(verb, manager.get());
}

bool DescribeRegisteredService(std::string& state)
{
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    const UniqueServiceHandle service(OpenServiceW(manager.get(), wire::kLogServiceName, SERVICE_QUERY_STATUS));
    if (!service)
        return false;
    DWORD processId = 0;
    switch (StateOf(service.get(), &processId)) {
    case SERVICE_RUNNING: state = "running as process " + std::to_string(processId); break;
    case SERVICE_STOPPED: state = "stopped"; break;
    case SERVICE_START_PENDING: state = "starting"; break;
    case SERVICE_STOP_PENDING: state = "stopping"; break;
    default: state = "in an unknown state"; break;
    }
    return true;
}

} // namespace tslog::standin
