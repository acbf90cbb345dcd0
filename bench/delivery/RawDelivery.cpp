#include "RawDelivery.h"

#include <windows.h>

#include "core/wire/ServiceProtocol.h"
#include "transport/TransportLimits.h"

namespace tslog::bench {

bool RawDeliver(const void* record, uint64_t bytes)
{
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100; ++attempt) {
        pipe = CreateFileW(wire::kServicePipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            break;
        WaitNamedPipeW(wire::kServicePipeName, kPipeWaitMs);
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(pipe, record, static_cast<DWORD>(bytes), &written, nullptr) && written == bytes;
    FlushFileBuffers(pipe);
    CloseHandle(pipe);
    return ok;
}

} // namespace tslog::bench
