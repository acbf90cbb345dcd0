#include "transport/PipeWrite.h"

#include <optional>

#include "transport/CDeadline.h"
#include "transport/PipeApiSeam.h"
#include "transport/TransportLimits.h"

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

// Which signal ended the call; null signals are never raised.
TransportStatus Interruption(const CCancellation* cancel, const CCancellation* limit) noexcept
{
    if (cancel && cancel->IsCancelled())
        return TransportStatus::Cancelled;
    if (limit && limit->IsCancelled())
        return TransportStatus::TimedOut;
    return TransportStatus::Failed;
}

// A failed write or flush. The service breaking off is told by its error alone, before the
// signals: a write it refused that way is what it is even when a cancel comes at the same moment.
TransportStatus FailedWith(DWORD error, const CCancellation* cancel, const CCancellation* limit) noexcept
{
    if (error == ERROR_PIPE_NOT_CONNECTED)
        return TransportStatus::PeerGone;
    return Interruption(cancel, limit);
}

} // namespace

TransportStatus WriteAll(HANDLE connection, const void* buffer, uint64_t length, CCancellation* cancel,
                         uint32_t limitMs) noexcept
{
    if (length > kMaxIoChunk)
        length = kMaxIoChunk;
    if (length == 0)
        return TransportStatus::Ok;
    std::optional<CDeadline> deadline;  // declared first: it outlives every registration below
    if (limitMs != kNoTimeLimit) {
        deadline.emplace(limitMs);
        if (!deadline->Armed())
            return TransportStatus::Failed;
    }
    CCancellation* const limit = deadline ? &deadline->Signal() : nullptr;
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    uint64_t remaining = length;
    while (remaining > 0) {
        DWORD written = 0;
        const BOOL ok = WriteOnce(connection, at, static_cast<DWORD>(remaining), written, cancel, limit);
        if (!ok && written == 0)
            return FailedWith(GetLastError(), cancel, limit);
        if (written > remaining)
            written = static_cast<DWORD>(remaining);
        at += written;
        remaining -= written;
        if (written == 0) {
            if (cancel || limit) {
                if (CCancellation::WaitForEither(cancel, limit, kZeroWritePauseMs))
                    return Interruption(cancel, limit);
            } else {
                Sleep(kZeroWritePauseMs);
            }
        }
    }
    return TransportStatus::Ok;
}

TransportStatus WriteInOne(HANDLE connection, const void* buffer, uint64_t length, uint64_t& written,
                           CCancellation* cancel) noexcept
{
    written = 0;
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    while (written < length) {
        const uint64_t left = length - written;
        const DWORD chunk = static_cast<DWORD>(left > kMaxIoChunk ? kMaxIoChunk : left);
        DWORD took = 0;
        const BOOL ok = WriteOnce(connection, at + written, chunk, took, cancel, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        written += took > chunk ? chunk : took;
        if (!ok)
            return FailedWith(error, cancel, nullptr);
        if (took == 0)
            return TransportStatus::Failed;
    }
    return TransportStatus::Ok;
}

TransportStatus FlushConnection(HANDLE connection, CCancellation* cancel, uint32_t limitMs) noexcept
{
    if (!cancel && limitMs == kNoTimeLimit) {
        if (FlushFileBuffers(connection))
            return TransportStatus::Ok;
        return FailedWith(GetLastError(), nullptr, nullptr);
    }
    std::optional<CDeadline> deadline;  // declared first: it outlives the call's registration
    if (limitMs != kNoTimeLimit) {
        deadline.emplace(limitMs);
        if (!deadline->Armed())
            return TransportStatus::Failed;
    }
    CCancellation* const limit = deadline ? &deadline->Signal() : nullptr;
    bool flushed = false;
    DWORD error = ERROR_OPERATION_ABORTED;
    {
        CCancellableCall call(connection, cancel, limit);
        if (!call.Refused()) {
            flushed = FlushFileBuffers(connection) != FALSE;
            error = flushed ? ERROR_SUCCESS : GetLastError();
        }
    }
    // A raised signal may have cut the flush short whatever it returned.
    const TransportStatus interrupted = Interruption(cancel, limit);
    if (interrupted != TransportStatus::Failed)
        return interrupted;
    return flushed ? TransportStatus::Ok : FailedWith(error, nullptr, nullptr);
}

} // namespace tslog
