// The stand-in registered as the log service in this test's Wine prefix, driven through its own
// commands (TessaraLogStandIn.exe --service install|start|stop|remove), the ones a developer uses.
// The registration outlives this program in the prefix, so the constructor removes one that a
// killed run left behind and the destructor always removes its own.
//
// Threads: the test's thread only.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/UniqueHandle.h"
#include "support/TestFiles.h"
#include "support/TestTiming.h"

namespace tslog::test {

struct CommandResult {
    DWORD exitCode = 0xFFFFFFFF;  // also when it could not be started or did not end
    std::string output;           // standard output
};

// Runs the stand-in with `arguments` and waits up to 20 s for it to end.
inline CommandResult RunStandIn(const std::wstring& arguments)
{
    CommandResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    UniqueHandle readEnd, writeEnd;
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0))
        return result;
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + BesideThisProgram(L"TessaraLogStandIn.exe") + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);  // shows in the test's log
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

class CStandInServiceRegistration {
public:
    CStandInServiceRegistration() { Remove(); }
    ~CStandInServiceRegistration() { Remove(); }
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
        if (result.exitCode != 0 || std::sscanf(result.output.c_str(), "running as process %lu", &processId) != 1)
            return 0;
        return processId;
    }
    bool Stop() { return RunStandIn(L"--service stop").exitCode == 0; }
    bool Remove() { return RunStandIn(L"--service remove").exitCode == 0; }
};

} // namespace tslog::test
