// The stand-in registered as the log service in this test's Wine prefix, driven through its own
// commands (TessaraLogStandIn.exe --service install|start|stop|remove), the ones a developer uses.
// The registration outlives this program in the prefix, so the constructor removes one that a
// killed run left behind and the destructor always removes its own. A removal counts once the
// manager no longer knows the service: a registration only marked for deletion (while a handle
// to it is still open somewhere) is still an installed service to the library, and a later
// install fails on it.
//
// Threads: the test's thread only.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/wire/ServiceProtocol.h"
#include "platform/UniqueHandle.h"
#include "support/TestFiles.h"
#include "support/TestTiming.h"

namespace tslog::test {

struct CommandResult {
    DWORD exitCode = 0xFFFFFFFF;  // also when it could not be started or did not end
    std::string output;           // standard output and standard error, as they came
};

// Runs `program`, which lies beside this one, with `arguments` and waits up to 20 s for it to end.
inline CommandResult RunBeside(const wchar_t* program, const std::wstring& arguments)
{
    CommandResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    UniqueHandle readEnd, writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0))
        return result;
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + BesideThisProgram(program) + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    writeEnd.reset();  // the child's copy alone keeps the pipe open: its end is the end of output
    if (started) {
        const UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
        char chunk[256];
        DWORD got = 0;
        while (ReadFile(readEnd.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
            result.output.append(chunk, got);
        if (WaitForSingleObject(processHandle.get(), 20000) == WAIT_OBJECT_0)
            GetExitCodeProcess(processHandle.get(), &result.exitCode);
        else
            TerminateProcess(processHandle.get(), 0xDEAD);
    }
    return result;
}

// True once OpenServiceW of the log service fails with ERROR_SERVICE_DOES_NOT_EXIST, polled for
// up to `limitMs`; otherwise false, with what the manager last said in `problem`.
inline bool WaitUntilTheManagerForgetsTheService(std::string& problem, DWORD limitMs = 10000)
{
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD error = 0;
        {
            const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            if (!manager) {
                error = GetLastError();
            } else {
                const UniqueServiceHandle service(OpenServiceW(manager.get(), wire::kLogServiceName, SERVICE_QUERY_STATUS));
                error = service ? 0 : GetLastError();
            }
        }
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return true;
        if (GetTickCount() - start > limitMs) {
            problem = "the service control manager still knows the removed service after " + std::to_string(limitMs) +
                      " ms (" + (error == 0 ? std::string("it opens") : "error " + std::to_string(error)) +
                      "): its registration is still marked for deletion";
            return false;
        }
        Sleep(50);
    }
}

inline CommandResult RunStandIn(const std::wstring& arguments)
{
    return RunBeside(L"TessaraLogStandIn.exe", arguments);
}

class CStandInServiceRegistration {
public:
    CStandInServiceRegistration() { Remove(); }
    ~CStandInServiceRegistration()
    {
        if (!Remove())
            ADD_FAILURE() << problem_;
    }
    CStandInServiceRegistration(const CStandInServiceRegistration&) = delete;
    CStandInServiceRegistration& operator=(const CStandInServiceRegistration&) = delete;

    // Records go to `recordFile` as JSON lines; `instances` pipe instances (0: the default).
    bool Install(const std::wstring& recordFile, uint32_t instances = 0)
    {
        std::wstring command = L"--service install --output \"" + recordFile + L"\"";
        if (instances != 0)
            command += L" --instances " + std::to_wstring(instances);
        return RunStandIn(command).exitCode == 0;
    }
    // The service's process id once it runs; 0 when it did not start.
    DWORD Start()
    {
        const CommandResult result = RunStandIn(L"--service start");
        unsigned long processId = 0;
        const size_t at = result.output.find("running as process ");
        if (result.exitCode != 0 || at == std::string::npos ||
            std::sscanf(result.output.c_str() + at, "running as process %lu", &processId) != 1)
            return 0;
        return processId;
    }
    bool Stop() { return RunStandIn(L"--service stop").exitCode == 0; }
    // True once the registration is gone from the manager; false with Problem() saying why.
    bool Remove()
    {
        problem_.clear();
        const CommandResult removed = RunStandIn(L"--service remove");
        if (removed.exitCode != 0) {
            problem_ = "--service remove ended with " + std::to_string(removed.exitCode);
            return false;
        }
        return WaitUntilTheManagerForgetsTheService(problem_);
    }
    // Why the last Remove failed; empty when it did not. The constructor's removal too.
    const std::string& Problem() const { return problem_; }

private:
    std::string problem_;
};

} // namespace tslog::test
