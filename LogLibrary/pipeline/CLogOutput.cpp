#include "pipeline/CLogOutput.h"

#include <cstdlib>
#include <utility>

#include "core/wire/WireMessages.h"
#include "platform/ModuleReference.h"
#include "platform/ScopeExit.h"
#include "transport/PipeWrite.h"
#include "transport/ServiceState.h"

namespace tslog {

CLogOutput::CLogOutput() noexcept : queue_(&stopEvent_), workerModule_(nullptr) {}

CLogOutput::~CLogOutput() = default;

bool CLogOutput::IsUsable() noexcept
{
    return stopEvent_.GetHandle() != nullptr && queue_.IsUsable();
}

bool CLogOutput::Start() noexcept
{
    queue_.Reset();
    stopping_.store(false);
    workerModule_ = AcquireOwnModule();
    if (workerModule_ == nullptr)
        return false;  // a worker without it could run on after its code was unmapped
    if (!thread_.Start(this)) {
        ReleaseOwnModule(workerModule_);
        workerModule_ = nullptr;
        return false;
    }
    return true;
}

bool CLogOutput::Shutdown() noexcept
{
    // Count() reaching 0 means the last entry has been popped, not delivered: the drain waits for
    // that delivery too. The clock bounds the drain as well, where a 10 ms sleep lasts a whole
    // coarser timer tick (15.6 ms by default on Windows).
    stopping_.store(true);
    const ULONGLONG drainStart = GetTickCount64();
    for (uint32_t step = 0; step < kDrainSteps && (queue_.Count() != 0 || delivering_.load()); ++step) {
        if (GetTickCount64() - drainStart >= kDrainLimitMs)
            break;
        Sleep(kDrainStepMs);
    }
    queue_.Close();
    queue_.Clear();
    stopEvent_.Set(true);
    // Wait is false at once when no worker was started, true once it has ended.
    if (thread_.Wait(kStopGraceMs))
        return true;
    cancel_.Cancel();
    thread_.Wait(kStopLimitMs);
    return !IsWorkerRunning();
}

bool CLogOutput::IsWorkerRunning() noexcept
{
    const HANDLE thread = thread_.GetHandle();
    return thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

uint32_t CLogOutput::Run()
{
    DeliverUntilStopped();
    // Nothing of this object is touched after this point: the owner may destroy it as soon as the
    // thread has ended.
    const HMODULE module = workerModule_;
    workerModule_ = nullptr;
    if (module != nullptr)
        ReleaseOwnModuleAndExitThread(module, 0);
    return 0;
}

void CLogOutput::DeliverUntilStopped() noexcept
{
    UniqueConnection ahead;  // opened for the next record while the last one's flush waited
    for (;;) {
        CloseAheadUnlessWanted(ahead);
        // The item event is a system call for the producers too: they set it only when the
        // worker has announced that it waits, which it does only once the queue is empty. A
        // connection opened ahead is kept through the wait only for a place that a logging call
        // has taken and not yet filled, and for kAheadHoldLimitMs at most.
        if (queue_.BeginWait()) {
            HANDLE events[2] = {stopEvent_.GetHandle(), queue_.ItemEvent().GetHandle()};
            WaitForMultipleObjects(2, events, FALSE, ahead ? kAheadHoldLimitMs : INFINITE);
        }
        queue_.EndWait();
        // Before the queue is looked at: entries still queued at the stop are not delivered.
        if (stopEvent_.IsSignaled(0))
            return;
        while (queue_.Count() != 0) {
            CloseAheadUnlessWanted(ahead);
            LogEntry entry;
            // Marked before the pop and cleared after the release or the requeue: the queue's
            // count and this flag are never both clear while the entry is out.
            delivering_.store(true);
            if (!queue_.Pop(entry)) {
                delivering_.store(false);
                break;  // cleared meanwhile, or the next entry not yet published
            }
            if (Deliver(entry, ahead, true)) {
                ReleaseLogEntry(entry);
                delivering_.store(false);
                continue;
            }
            ahead.reset();
            queue_.Requeue(entry);  // released there if the queue is closing
            delivering_.store(false);
            // The stop event cuts the pause short: once it is set the queue is closed and
            // cleared, so there is nothing left to try again.
            WaitForSingleObject(stopEvent_.GetHandle(), kRetryPauseMs);
        }
    }
}

void CLogOutput::CloseAheadUnlessWanted(UniqueConnection& ahead) noexcept
{
    // Shutdown may have cleared the queue, and the record the connection was opened for is then
    // gone; after a long flush the next record goes on a fresh connection. A connection opened
    // before shutdown began is still used, at once, for the next record the drain delivers:
    // closing it would only show the service an empty connection.
    if (ahead && (queue_.Count() == 0 || GetTickCount64() - aheadOpenedAt_ > kAheadHoldLimitMs))
        ahead.reset();  // closed unwritten
}

bool CLogOutput::SendLogEntry(const LogEntry& entry) noexcept
{
    UniqueConnection none;
    return Deliver(entry, none, false);
}

bool CLogOutput::Deliver(const LogEntry& entry, UniqueConnection& ahead, bool openAhead) noexcept
{
    UniqueConnection connection(std::move(ahead));
    if (entry.header == nullptr)
        return true;  // nothing that could ever be sent: not worth another attempt
    const bool openedAhead = static_cast<bool>(connection);
    if (!openedAhead && ConnectToService(ConnectMode::Log, connection, &cancel_) != TransportStatus::Ok)
        return false;
    uint64_t bytes = 0;
    const void* record = RecordInOnePiece(entry, bytes);
    void* gathered = nullptr;
    const ScopeExit freeGathered([&gathered] { std::free(gathered); });
    if (record == nullptr) {
        record = gathered = GatherRecord(entry, bytes);
        if (record == nullptr)
            return false;  // no memory for the copy now; closed unwritten
    }
    // The write that broke off tells how far the record got. Before the end of its header the
    // service has refused it for good: it counts as delivered, as it would not fare better
    // another time; any other failure there is tried again later. Past the header the record is
    // the service's: what becomes of the rest and of the flush changes nothing.
    uint64_t written = 0;
    const TransportStatus wrote = WriteInOne(connection.get(), record, bytes, written, &cancel_);
    if (wrote != TransportStatus::Ok) {
        if (written >= wire::kLogHeaderBytes)
            return true;
        if (wrote == TransportStatus::PeerGone)
            return !openedAhead || IsServiceUp();
        return false;
    }
    if (openAhead)
        OpenAhead(ahead);
    FlushConnection(connection.get(), &cancel_);
    return true;
}

void CLogOutput::OpenAhead(UniqueConnection& ahead) noexcept
{
    if (stopping_.load() || queue_.Count() == 0 || GetTickCount64() < openAheadAfter_)
        return;
    // A service of one instance has none free while this record's connection is open: the next
    // record then waits for it as before, and the attempt is not repeated for a while.
    const TransportStatus opened = TryConnectToService(ConnectMode::Log, ahead);
    if (opened == TransportStatus::Ok)
        aheadOpenedAt_ = GetTickCount64();
    else if (opened == TransportStatus::TimedOut)
        openAheadAfter_ = GetTickCount64() + kOpenAheadPauseMs;
}

} // namespace tslog
