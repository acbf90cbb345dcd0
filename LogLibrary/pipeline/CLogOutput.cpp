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
    clock_.Start();  // before the first call can queue a record: every key is taken after it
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
    const ULONGLONG drainStart = GetTickCount64();
    for (uint32_t step = 0;
         step < kDrainSteps && (queue_.Count() != 0 || delivering_.load() || reportWaiting_.load()); ++step) {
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
    for (;;) {
        // The item event is a system call for the producers too: they set it only when the
        // worker has announced that it waits, which it does only once the queue is empty.
        if (queue_.BeginWait()) {
            HANDLE events[2] = {stopEvent_.GetHandle(), queue_.ItemEvent().GetHandle()};
            WaitForMultipleObjects(2, events, FALSE, ReportWaitMs());
        }
        queue_.EndWait();
        // A point of the stamps' calibration right after the wait, close to the keys that ended it.
        clock_.KeepCalibrated();
        // Before the queue is looked at: entries still queued at the stop are not delivered.
        if (stopEvent_.IsSignaled(0))
            return;
        for (;;) {
            // The report first: drops are told before the next record that goes out.
            if (!ReportDrops()) {
                WaitForSingleObject(stopEvent_.GetHandle(), kRetryPauseMs);
                if (stopEvent_.IsSignaled(0))
                    return;
                continue;
            }
            if (queue_.Count() == 0)
                break;
            LogEntry entry;
            // Marked before the pop and cleared after the release or the requeue: the queue's
            // count and this flag are never both clear while the entry is out.
            delivering_.store(true);
            if (!queue_.Pop(entry)) {
                delivering_.store(false);
                break;  // cleared meanwhile, or the next entry not yet published
            }
            if (SendLogEntry(entry)) {
                ReleaseLogEntry(entry);
                delivering_.store(false);
                continue;
            }
            queue_.Requeue(entry);  // released there if the queue is closing
            delivering_.store(false);
            // The stop event cuts the pause short: once it is set the queue is closed and
            // cleared, so there is nothing left to try again.
            WaitForSingleObject(stopEvent_.GetHandle(), kRetryPauseMs);
        }
    }
}

bool CLogOutput::ReportDrops() noexcept
{
    uint64_t first = 0, last = 0;
    if (queue_.CollectDrops([this](uint32_t thread, uint64_t count) { report_.Add(thread, count); }, first,
                            last) != 0) {
        report_.Widen(first != 0 ? clock_.ToFileTime(first) : 0, last != 0 ? clock_.ToFileTime(last) : 0);
        reportWaiting_.store(true);
    }
    if (report_.Empty() || ReportWaitMs() != 0)
        return true;
    LogEntry entry;
    if (!report_.Build(entry))
        return true;  // no memory now: the drops stay for the next report
    delivering_.store(true);
    const bool sent = SendLogEntry(entry);
    ReleaseLogEntry(entry);
    if (sent) {
        report_.Clear();
        reportedAt_ = GetTickCount64();
        reportWaiting_.store(false);
    }
    delivering_.store(false);
    return sent;
}

DWORD CLogOutput::ReportWaitMs() const noexcept
{
    if (report_.Empty())
        return INFINITE;
    if (reportedAt_ == 0)
        return 0;
    const ULONGLONG since = GetTickCount64() - reportedAt_;
    return since >= kReportIntervalMs ? 0 : static_cast<DWORD>(kReportIntervalMs - since);
}

bool CLogOutput::SendLogEntry(const LogEntry& entry) noexcept
{
    if (entry.header == nullptr && !IsCaptured(entry))
        return true;  // nothing that could ever be sent: not worth another attempt
    // The record's bytes before its connection: the service never waits on the formatting.
    uint64_t bytes = 0;
    const void* record = nullptr;
    CRecordRenderer::Rendered rendered;
    void* gathered = nullptr;
    const ScopeExit freeGathered([&gathered] { std::free(gathered); });
    if (IsCaptured(entry)) {
        bool retry = false;
        if (!renderer_.Render(entry, clock_, rendered, retry))
            return !retry;  // a capture that cannot be rendered would not render another time
        record = rendered.head;
        bytes = rendered.headBytes;
    } else {
        record = RecordInOnePiece(entry, bytes);
        if (record == nullptr) {
            record = gathered = GatherRecord(entry, bytes);
            if (record == nullptr)
                return false;  // no memory for the copy now
        }
    }
    UniqueConnection connection;
    // The state looked at while the last record was being read counts as this one's look, if it
    // is that fresh: it opened no connection, so the order on the wire is as without it.
    const bool stateChecked = stateUpAt_ != 0 && GetTickCount64() - stateUpAt_ <= kStateFreshMs;
    stateUpAt_ = 0;
    if (ConnectToService(ConnectMode::Log, connection, &cancel_, stateChecked) != TransportStatus::Ok)
        return false;
    // The write that broke off tells how far the record got. Before the end of its header the
    // service has refused it for good: it counts as delivered, as it would not fare better
    // another time; any other failure there is tried again later. Past the header the record is
    // the service's: what becomes of the rest and of the flush changes nothing.
    uint64_t written = 0;
    TransportStatus wrote = WriteInOne(connection.get(), record, bytes, written, &cancel_);
    if (wrote == TransportStatus::Ok && rendered.tailBytes != 0) {
        uint64_t tailWritten = 0;
        wrote = WriteInOne(connection.get(), rendered.tail, rendered.tailBytes, tailWritten, &cancel_);
    }
    if (wrote != TransportStatus::Ok)
        return written >= wire::kLogHeaderBytes || wrote == TransportStatus::PeerGone;
    // While the service reads this record, the next one's look at the state event (no connection).
    if (queue_.Count() != 0 && IsServiceUp())
        stateUpAt_ = GetTickCount64();
    FlushConnection(connection.get(), &cancel_);
    return true;
}

} // namespace tslog
