// Helpers for the lifecycle tests that drive the DLL's exports and the host programs.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TessaraLog.h"
#include "platform/UniqueHandle.h"
#include "support/TestFiles.h"
#include "support/TestTiming.h"

namespace lifecycle {

using tslog::test::Stopwatch;

// A configuration call is the one export that tells whether the library is initialized.
inline bool IsInitialized()
{
    int32_t value = 0;
    return TSLog_GetNumConfig(0, &value) != RESULT_NOT_INITIALIZED;
}

using tslog::test::BesideThisProgram;

struct HostResult {
    bool started = false;
    bool ended = false;  // false: still running at the limit, and killed
    DWORD exitCode = 0;
    double ms = 0;
};

// Runs a host program next to this one (in the same Wine prefix), with `arguments` after its
// name, and waits up to `limitMs`.
inline HostResult RunHost(const wchar_t* program, uint32_t limitMs, const wchar_t* arguments = nullptr)
{
    HostResult result;
    std::wstring commandLine = L"\"" + BesideThisProgram(program) + L"\"";
    if (arguments != nullptr)
        commandLine += std::wstring(L" ") + arguments;
    // The host's output goes where this program's goes, so a failing check shows in the log.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdOutput, startup.hStdError})
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::fflush(stdout);
    PROCESS_INFORMATION process = {};
    Stopwatch watch;
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return result;
    const tslog::UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    result.started = true;
    result.ended = WaitForSingleObject(processHandle.get(), limitMs) == WAIT_OBJECT_0;
    result.ms = watch.Ms();
    if (!result.ended)
        TerminateProcess(processHandle.get(), 0xDEAD);
    GetExitCodeProcess(processHandle.get(), &result.exitCode);
    return result;
}

} // namespace lifecycle
