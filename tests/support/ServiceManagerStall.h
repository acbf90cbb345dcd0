// A stalled service control manager, for real: every thread of the prefix's services.exe (Wine's
// manager, a process like any other) suspended, so that OpenSCManagerW and the calls after it
// block in their caller until the stall ends. A test program under Wine sees only its own
// prefix's processes, so the stall never reaches another test's prefix.
//
// The stall ends with the object, or with Resume. ResumeEveryThread ends one that a killed
// program left behind: the prefix is reused by later programs.
//
// Threads: the owning thread only.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <vector>

#include "platform/UniqueHandle.h"

namespace tslog::test {

class CServiceManagerStall {
public:
    CServiceManagerStall() = default;
    ~CServiceManagerStall() { Resume(); }
    CServiceManagerStall(const CServiceManagerStall&) = delete;
    CServiceManagerStall& operator=(const CServiceManagerStall&) = delete;

    // The manager's process id; 0 when no services.exe runs.
    static DWORD ManagerProcess()
    {
        const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));  // invalid on failure
        if (!snapshot)
            return 0;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
            if (_wcsicmp(entry.szExeFile, L"services.exe") == 0)
                return entry.th32ProcessID;
        }
        return 0;
    }

    // The ids of `process`'s threads.
    static std::vector<DWORD> ThreadsOf(DWORD process)
    {
        std::vector<DWORD> threads;
        const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if (!snapshot)
            return threads;
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
            if (entry.th32OwnerProcessID == process)
                threads.push_back(entry.th32ThreadID);
        }
        return threads;
    }

    // True once every thread of the manager is suspended (at least one).
    bool Stall()
    {
        const DWORD manager = ManagerProcess();
        if (manager == 0)
            return false;
        for (DWORD id : ThreadsOf(manager)) {
            UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, id));
            if (thread && SuspendThread(thread.get()) != static_cast<DWORD>(-1))
                suspended_.push_back(std::move(thread));
        }
        return !suspended_.empty();
    }

    void Resume()
    {
        for (UniqueHandle& thread : suspended_)
            ResumeThread(thread.get());
        suspended_.clear();
    }

    // Lifts every suspension of the manager's threads, this program's or another's.
    static void ResumeEveryThread()
    {
        const DWORD manager = ManagerProcess();
        if (manager == 0)
            return;
        for (DWORD id : ThreadsOf(manager)) {
            const UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, id));
            if (thread) {
                for (int i = 0; i < 64 && ResumeThread(thread.get()) > 1; ++i) {
                }
            }
        }
    }

private:
    std::vector<UniqueHandle> suspended_;
};

} // namespace tslog::test
