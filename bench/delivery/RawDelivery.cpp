#include "RawDelivery.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "core/wire/WireMessages.h"
#include "transport/ServiceNames.h"

namespace tslog::bench {
namespace {

bool ServiceUp()
{
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kServiceStateEventName);
    if (event == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const DWORD wait = WaitForSingleObject(event, 0);
    CloseHandle(event);
    return wait != WAIT_OBJECT_0;
}

// Non-blocking: a write may take part of the buffer or nothing while the service has not read.
bool WriteWhole(HANDLE pipe, const void* buffer, DWORD bytes)
{
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    while (bytes > 0) {
        DWORD written = 0;
        if (!WriteFile(pipe, at, bytes, &written, nullptr) && written == 0)
            return false;
        at += written;
        bytes -= written;
        if (written == 0)
            Sleep(1);
    }
    return true;
}

} // namespace

bool RawDeliver(const LogEntry& entry)
{
    if (!ServiceUp())
        return false;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        WaitNamedPipeW(kServicePipeName, kPipeWaitMs);
        pipe = CreateFileW(kServicePipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        Sleep(kOpenRetryPauseMs);
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    const bool ok = WriteWhole(pipe, entry.header, wire::kLogHeaderBytes) &&
                    WriteWhole(pipe, entry.source, static_cast<DWORD>(std::wcslen(entry.source) * sizeof(wchar_t))) &&
                    WriteWhole(pipe, entry.text, static_cast<DWORD>(std::wcslen(entry.text) * sizeof(wchar_t)));
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return ok;
}

} // namespace tslog::bench
