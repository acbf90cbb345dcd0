// The stand-in console program (TessaraLogStandIn.exe) as a child process in this test's Wine
// prefix, writing each record it receives as one JSON line to a file. Kill() ends it the way a
// crash does: TerminateProcess, so no code of it runs any more and the system closes its pipe
// instances and its state event under the library's feet.
//
// Threads: the test's thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/wire/ServiceProtocol.h"
#include "platform/UniqueHandle.h"
#include "support/TestFiles.h"

namespace tslog::faults {

using test::BesideThisProgram;
using test::NewTempFile;
using test::ReadWholeFile;

// The state event says "up": it exists and is not signaled. Opening it leaves no event behind.
inline bool ServiceReportsUp()
{
    const UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, wire::kServiceStateEventName));
    if (!event)
        return false;
    return WaitForSingleObject(event.get(), 0) == WAIT_TIMEOUT;
}

class CChildService {
public:
    CChildService() = default;
    ~CChildService() { Kill(); }
    CChildService(const CChildService&) = delete;
    CChildService& operator=(const CChildService&) = delete;

    // Starts the program with its records going to `recordFile` and waits until it reports
    // itself up. A name that a dying predecessor still holds makes the program give up at once
    // (exit code 2); it is started again then.
    bool Start(const std::wstring& recordFile, const std::wstring& arguments = L"")
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!Launch(L"--json --instances 4 --output \"" + recordFile + L"\" " + arguments))
                return false;
            for (int i = 0; i < 400; ++i) {
                if (ServiceReportsUp())
                    return true;
                if (WaitForSingleObject(process_.get(), 25) == WAIT_OBJECT_0)
                    break;
            }
            Kill();
            Sleep(100);
        }
        return false;
    }

    // Ends the process abruptly and waits until the system has taken it down.
    void Kill()
    {
        if (process_) {
            TerminateProcess(process_.get(), 0xDEAD);
            WaitForSingleObject(process_.get(), 10000);
        }
        process_.reset();
        thread_.reset();
    }

private:
    bool Launch(std::wstring arguments)
    {
        std::wstring command = L"\"" + BesideThisProgram(L"TessaraLogStandIn.exe") + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
            return false;
        process_.reset(started.hProcess);
        thread_.reset(started.hThread);
        return true;
    }

    UniqueHandle process_;
    UniqueHandle thread_;
};

} // namespace tslog::faults
