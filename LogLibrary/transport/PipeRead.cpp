#include "transport/PipeRead.h"

#include "transport/CDeadline.h"
#include "transport/TransportLimits.h"

namespace tslog {

TransportStatus ReadExact(HANDLE connection, void* buffer, uint64_t length, CCancellation* cancel) noexcept
{
    if (length == 0)
        return TransportStatus::Ok;
    CDeadline deadline(kReadLimitMs);  // declared first: it outlives every registration below
    if (!deadline.Armed())
        return TransportStatus::Failed;  // nothing could hold a blocking read to the limit
    uint8_t* const into = static_cast<uint8_t*>(buffer);
    uint64_t got = 0;
    for (;;) {
        const uint64_t left = length - got;
        const DWORD want = static_cast<DWORD>(left > kMaxIoChunk ? kMaxIoChunk : left);
        DWORD read = 0;
        {
            CCancellableCall call(connection, &deadline.Signal(), cancel);
            if (call.Refused())
                break;
            ReadFile(connection, into + got, want, &read, nullptr);
        }
        got += read > want ? want : read;
        if (got == length)
            return TransportStatus::Ok;
        // A read that brought bytes goes straight on: the next one blocks until more arrive.
        // One that brought nothing failed at once, or was cancelled.
        if (read == 0 && CCancellation::WaitForEither(&deadline.Signal(), cancel, kReadRetryPauseMs))
            break;
    }
    return cancel && cancel->IsCancelled() ? TransportStatus::Cancelled : TransportStatus::TimedOut;
}

} // namespace tslog
