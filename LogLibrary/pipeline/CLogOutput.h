// The library's one output object, alive from the first TSLog_Initialize to the last
// TSLog_Terminate: the stop event, the queue of log entries and the worker thread, which delivers
// each entry over a connection of its own and puts back, for another attempt, what it could not.
//
// Threads: Start, Shutdown and the destructor run on the thread inside TSLog_Initialize or
// TSLog_Terminate, under the exclusive call gate. Run and SendLogEntry run on the worker, which
// never takes the gate. Host threads reach Queue() for Push under the shared gate.
//
// The drain waits, within kDrainLimitMs, until the queue is empty and no delivery is under way: a
// record the worker has taken out is delivered when the service takes it in time.
// Shutdown always ends: after the drain, a delivery still under way gets kStopGraceMs to finish
// on its own; then its connection loop, write or flush is cancelled, and its entry is
// released. A service that claims to be up but never serves, never reads or never completes a
// flush therefore holds shutdown for at most the drain plus about kStopGraceMs. Should the worker
// still not end within kStopLimitMs after that (a host terminating from its own DllMain holds the
// loader lock that the ending thread needs), Shutdown returns false and the owner must abandon,
// not destroy, the object: the worker may still be using it.
//
// Rendering: a logging call's record reaches the worker captured (pipeline/CapturedRecord.h); the
// worker formats its text and stamps it (the order key to the system clock's FILETIME,
// platform/StampClock.h) as it delivers it, and again for another attempt. A record the queue
// drops is never formatted.
//
// Delivery: one connection per record, opened just before its record and closed right after:
// the record handed over in one blocking write (two when its data passes 64 KiB, the data then
// straight from the entry's block; the shutdown's cancel ends either), then a flush
// that returns once the service has read it all. No second connection is ever open beside it, so
// a service that takes connections up in the order they arrive receives records in the queue's
// order, whatever number of instance threads take them up, and a service never holds a
// connection that carries no bytes. What opens no connection overlaps the service's reading: with
// another record waiting, its look at the state event is taken between the write and the flush,
// and stands for that record's connection if it is at most kStateFreshMs old by then.
//
// Drops: before each record it takes out, the worker collects what the queue gave up
// (CLogQueue::CollectDrops) into its report (pipeline/DropReport.h) and, when that holds any and
// kReportIntervalMs have passed since the last report went out, delivers the report first, on a
// connection of its own like a record's, from a heap block of its own: it takes no place in the
// queue and causes no drop. A report the service does not take stays, folded into the next, and
// the records wait behind it (the retry pause applies). While the interval runs, records go on,
// and drops meanwhile join the report that follows; an emptied queue waits no longer than the
// interval for it. The drain waits for a report still to be told as for a record.
//
// Unloading: the running worker holds a reference to the module and gives it back only as its
// last act (FreeLibraryAndExitThread). A host that unloads the library while initialized thus
// leaves the code mapped under the worker, and the library stays loaded until the process ends.
// A worker is never started without that reference.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/CEvent.h"
#include "pipeline/CLogQueue.h"
#include "pipeline/CapturedRecord.h"
#include "pipeline/DropReport.h"
#include "platform/CThread.h"
#include "platform/CThreadUser.h"
#include "platform/StampClock.h"
#include "pipeline/LogEntry.h"
#include "transport/CCancellation.h"
#include "transport/PipeConnection.h"

namespace tslog {

class CLogOutput : public CThreadUser {
public:
    static constexpr uint32_t kDrainSteps = 500;     // shutdown waits up to 500 x 10 ms,
    static constexpr uint32_t kDrainStepMs = 10;     // and no longer than kDrainLimitMs,
    static constexpr uint32_t kDrainLimitMs = 5000;  // for the queue to empty and the delivery to end
    static constexpr uint32_t kRetryPauseMs = 500;   // after a failed delivery
    static constexpr uint32_t kStopGraceMs = 500;    // for the delivery under way at shutdown
    static constexpr uint32_t kStopLimitMs = 2000;   // for the worker to end once cancelled
    static constexpr uint32_t kStateFreshMs = 50;    // a look at the state taken during the last flush
    static constexpr uint32_t kReportIntervalMs = 1000;  // between two reports of drops

    CLogOutput() noexcept;
    // Requires a worker that has ended or never started: Shutdown sees to that.
    ~CLogOutput() override;
    CLogOutput(const CLogOutput&) = delete;
    CLogOutput& operator=(const CLogOutput&) = delete;

    // The worker body: waits for entries or the stop event and delivers until stopped. Returns 0;
    // a worker holding the module reference ends its thread here instead (exit code 0).
    uint32_t Run() override;
    // One delivery attempt on a fresh log-mode connection. True when the entry counts as
    // delivered (also when the service broke the connection before the header was through, or
    // the write failed past the header, or the flush went wrong or was cancelled); false when it
    // should be tried again.
    bool SendLogEntry(const LogEntry& entry) noexcept;

    // False when an event could not be had: a worker could not run.
    bool IsUsable() noexcept;
    // Start-up, after the service wait: the queue re-armed and the worker started. False when no
    // worker runs (it could not be started, or no module reference could be had); entries then
    // queue up undelivered.
    bool Start() noexcept;
    // Drain, close and clear the queue, stop the worker and wait for it to end. True when no
    // worker runs any more; false when it did not end in time (see above).
    bool Shutdown() noexcept;
    bool IsWorkerRunning() noexcept;

    CLogQueue& Queue() noexcept { return queue_; }

private:
    void DeliverUntilStopped() noexcept;
    // Collects the queue's drops and delivers the report when it is due. False when a due report
    // could not be delivered (it stays); true otherwise.
    bool ReportDrops() noexcept;
    // Until the report that waits is due: INFINITE when none waits.
    DWORD ReportWaitMs() const noexcept;
    // Construction order; destroyed in reverse, the thread first.
    CEvent stopEvent_;
    CLogQueue queue_;
    CCancellation cancel_;   // raised at shutdown for the delivery under way; never reset
    HMODULE workerModule_;   // the module reference of the running worker, or null
    // Set by the worker before it takes an entry out and cleared once the entry is released or
    // back in the queue, so the drain never sees an empty queue while a record is in its hands.
    std::atomic<bool> delivering_{false};
    ULONGLONG stateUpAt_ = 0;  // the worker's: when the look during the last flush said up; 0: none
    CStampClock clock_;         // the worker's (started before it): order keys to FILETIMEs
    CRecordRenderer renderer_;  // the worker's: a captured record's wire bytes
    CDropReport report_;        // the worker's: drops the service has not been told of
    ULONGLONG reportedAt_ = 0;  // the worker's: when the last report went out; 0: none yet
    std::atomic<bool> reportWaiting_{false};  // report_ holds drops (for the drain)
    CThread thread_;
};

} // namespace tslog
