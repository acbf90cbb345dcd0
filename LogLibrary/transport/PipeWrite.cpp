#include "transport/PipeWrite.h"

#include <optional>

#include "transport/CDeadline.h"
#include "transport/PipeApiSeam.h"
#include "transport/ServiceNames.h"

namespace tslog {
namespace {

BOOL WriteOnce(HANDLE connection, const uint8_t* at, DWORD bytes, DWORD& written, CCancellation* cancel,
               CCancellation* limit)
{
    if (!cancel && !limit)
        return g_pipeApi.writeFile(connection, at, bytes, &written, nullptr);
    // A blocking request-mode write waits for the service to read; the cancel must reach it.
    CCancellableCall call(connection, cancel, limit);
    if (call.Refused()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    return g_pipeApi.writeFile(connection, at, bytes, &written, nullptr);
}

} // namespace

bool WriteAll(HANDLE connection, const void* buffer, uint64_t length, CCancellation* cancel, uint32_t limitMs) noexcept
{
    if (length > kMaxIoChunk)
        length = kMaxIoChunk;
    if (length == 0)
        return true;
    std::optional<CDeadline> deadline;  // declared first: it outlives every registration below
    if (limitMs != kNoTimeLimit) {
        deadline.emplace(limitMs);
        if (!deadline->Armed())
            return false;
    }
    CCancellation* const limit = deadline ? &deadline->Signal() : nullptr;
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    uint64_t remaining = length;
    while (remaining > 0) {
        DWORD written = 0;
        const BOOL ok = WriteOnce(connection, at, static_cast<DWORD>(remaining), written, cancel, limit);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        // A cancelled write fails with ERROR_OPERATION_ABORTED, so it is never taken for delivered.
        if (!ok && written == 0)
            return error == ERROR_PIPE_NOT_CONNECTED;
        if (written > remaining)
            written = static_cast<DWORD>(remaining);
        at += written;
        remaining -= written;
        if (written == 0) {
            if (cancel || limit) {
                if (CCancellation::WaitForEither(cancel, limit, kZeroWritePauseMs))
                    return false;
            } else {
                Sleep(kZeroWritePauseMs);
            }
        }
    }
    return true;
}

bool FlushConnection(HANDLE connection, CCancellation* cancel, uint32_t limitMs) noexcept
{
    if (!cancel && limitMs == kNoTimeLimit)
        return FlushFileBuffers(connection) != FALSE;
    std::optional<CDeadline> deadline;  // declared first: it outlives the call's registration
    if (limitMs != kNoTimeLimit) {
        deadline.emplace(limitMs);
        if (!deadline->Armed())
            return false;
    }
    bool flushed = false;
    {
        CCancellableCall call(connection, cancel, deadline ? &deadline->Signal() : nullptr);
        if (!call.Refused())
            flushed = FlushFileBuffers(connection) != FALSE;
    }
    const bool interrupted = (cancel && cancel->IsCancelled()) || (deadline && deadline->Passed());
    return flushed && !interrupted;
}

} // namespace tslog
