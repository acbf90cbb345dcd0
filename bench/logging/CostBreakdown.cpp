#include "CostBreakdown.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchReport.h"
#include "CaptureCall.h"
#include "CallTiming.h"
#include "Subjects.h"
#include "core/wire/WireMessages.h"
#include "core/pool/BlockCache.h"
#include "interface/CallGate.h"
#include "pipeline/CapturedRecord.h"
#include "pipeline/LogRecordBuilder.h"
#include "platform/SystemClock.h"
#include "platform/CEvent.h"
#include "pipeline/CLogQueue.h"
#include "pipeline/LogEntry.h"
#include "core/queue/DropOldestRing.h"
#include "core/queue/LaneSet.h"
#include "platform/OrderClock.h"

namespace bench {
namespace {

tslog::CCallGate g_gate;
tslog::CEvent g_stop;
tslog::CLogQueue* g_fullQueue = nullptr;
tslog::CEvent* g_event = nullptr;

const wchar_t kText[] = L"user alice id 42";

tslog::core::CBlockCache* ThreadCache()
{
    return &g_gate.Contexts().Current()->Cache();
}

// The call's capture of the timed message, as the export makes it (the thread id included), into
// `cache` (the thread's; null: the heap).
bool CaptureMessage(tslog::core::CBlockCache* cache, tslog::LogEntry& entry)
{
    tslog::CapturedCall call;
    call.command = tslog::wire::CMD_LOG_TEXT;
    call.source = L"app";
    call.threadId = GetCurrentThreadId();
    call.cache = cache;
    return tslog::bench::CaptureCall(call, entry, L"user %s id %d", L"alice", 42);
}

// ---- The call now: guard, capture, order key, push.

void GateOnce()
{
    tslog::SharedGuard guard(g_gate);
}

void CaptureAndReleaseOnce()
{
    tslog::LogEntry entry;
    if (CaptureMessage(ThreadCache(), entry))
        tslog::ReleaseLogEntry(entry);
}

void OrderKeyOnce()
{
    volatile uint64_t sink = tslog::OrderKeyNow();  // on this thread's stack: no line shared with another
    (void)sink;
}

// As the export does it: the captured entry into this thread's lane of a full queue, its order key
// written into its block, the drop counted, the dropped block kept by the thread's cache.
void CaptureAndPushFullOnce()
{
    tslog::CThreadContext* context = g_gate.Contexts().Current();
    tslog::LogEntry entry;
    if (CaptureMessage(&context->Cache(), entry))
        g_fullQueue->Push(entry, context);
}

// The queue's step alone, at capacity: a push into the thread's own lane (order key and all) of a
// captured record, its key written into the block as the queue's push writes it; counted and not.
// The count takes its time from that key: with an entry of another layout it would read the clock
// once more. Each thread pushes copies of one record of a pool that lives as long as the lanes (a
// drop from another lane reads the dropped record's head), never released by a drop; the threads
// at one time have records far apart, so no key shares a line with another thread's.
struct NoPause {
    static void Pause(unsigned) noexcept { YieldProcessor(); }
};
tslog::core::CLaneSet<tslog::LogEntry>* g_lanes = nullptr;
tslog::core::CDropOldestRing<tslog::LogEntry, tslog::CLogQueue::kCapacity, NoPause>* g_sharedRing = nullptr;
constexpr unsigned kCapturedPool = 64;
tslog::LogEntry g_capturedPool[kCapturedPool];
std::atomic<unsigned> g_nextCaptured{0};
thread_local tslog::core::CQueueLane<tslog::LogEntry>* t_lane = nullptr;
thread_local const tslog::LogEntry* t_captured = nullptr;

tslog::core::CQueueLane<tslog::LogEntry>& ThreadLane()
{
    if (t_lane == nullptr) {
        // Adopting the lanes of the previous run's ended threads, as the queue does at capacity.
        t_lane = g_lanes->Acquire(reinterpret_cast<uintptr_t>(&t_lane));
        t_captured = &g_capturedPool[g_nextCaptured.fetch_add(1) % kCapturedPool];
    }
    return *t_lane;
}

uint64_t KeyIntoBlock()
{
    const uint64_t key = tslog::OrderKeyNow();
    if (uint64_t* slot = tslog::CapturedKeySlot(*t_captured))
        *slot = key;
    return key;
}

void LanePushOnce()
{
    g_lanes->Push(ThreadLane(), *t_captured, &KeyIntoBlock,
                  [](tslog::LogEntry&, uint64_t, tslog::core::CQueueLane<tslog::LogEntry>&) {});
}

void LaneCountedPushOnce()
{
    tslog::core::CQueueLane<tslog::LogEntry>& lane = ThreadLane();
    g_lanes->Push(lane, *t_captured, &KeyIntoBlock,
                  [&lane](tslog::LogEntry& dropped, uint64_t key, tslog::core::CQueueLane<tslog::LogEntry>& from) {
                      tslog::CLogQueue::CountDrop(lane, dropped, key, from, *t_captured);
                  });
}

// ---- The call before: formatting, the precise clock, the entry built with the old builder.

void CoarseStampOnce()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    volatile DWORD sink = now.dwLowDateTime;
    (void)sink;
}

// The entry of the timed call as the old builder makes it (time stamp and ids included).
tslog::LogCall BuiltCall()
{
    tslog::LogCall call;
    call.command = tslog::wire::CMD_LOG_TEXT;
    call.source = L"app";
    call.text = kText;
    call.cache = ThreadCache();
    return call;
}

tslog::LogEntry BuildEntry()
{
    tslog::LogEntry entry;
    tslog::BuildLogEntry(BuiltCall(), entry);
    return entry;
}

void CacheBlockOnce()
{
    tslog::core::CBlockCache::Release(ThreadCache()->Allocate(sizeof kText + 64));
}

void BuildAndReleaseOnce()
{
    tslog::LogEntry entry = BuildEntry();
    tslog::ReleaseLogEntry(entry);
}

// As the call did it: the built entry into this thread's lane, the dropped block kept by its cache.
void BuildAndPushFullOnce()
{
    tslog::CThreadContext* context = g_gate.Contexts().Current();
    tslog::LogCall call = BuiltCall();
    call.cache = &context->Cache();
    tslog::LogEntry entry;
    tslog::LogEntryLayout layout;
    if (!tslog::AllocateLogEntry(call, entry, layout))
        return;
    tslog::FillLogEntry(call, layout, entry);
    g_fullQueue->Push(entry, context);
}

// ---- Beside the call: what other designs would pay.

void SharedTailPushOnce()
{
    g_sharedRing->Push(tslog::LogEntry{}, [](tslog::LogEntry&, uint64_t) {});
}

// The call with everything but the queue: gate, capture and the block given back to the thread's
// cache. Then the same with the one write every push shares, at the call's own pace: what any
// queue with one shared order of positions adds at least. (Alone, in a tight loop, a core would
// often keep the line for several additions, which a call never does.)
alignas(64) std::atomic<uint64_t> g_sharedTail{0};

void CallWithoutQueueOnce()
{
    tslog::SharedGuard guard(g_gate);
    CaptureAndReleaseOnce();
}

void CallWithoutQueueAndSharedAddOnce()
{
    tslog::SharedGuard guard(g_gate);
    g_sharedTail.fetch_add(1, std::memory_order_relaxed);
    CaptureAndReleaseOnce();
}

void SetAndResetOnce()
{
    g_event->Set(true);
    g_event->Reset();
}

// A step kRepeats times per timed call: under Wine the clock ticks every 100 ns, some 6 ns a call
// over a batch of kBatchCalls calls, as much as a small step takes; so steps of a few ns are timed
// in batches kRepeats times larger, and their figure is read at that finer resolution.
constexpr int kRepeats = 16;

template <void (*Step)()>
void Repeated()
{
    for (int i = 0; i < kRepeats; ++i)
        Step();
}

using tslog::bench::Better;

enum class Path {
    kNow,     // a step of the call as it is: the "now" sum adds those marked inSum
    kBefore,  // a step of the call before it captured: the "before" sum adds those marked inSum
    kBeside,  // on neither call's path: an alternative, or a part's size
};

struct Part {
    const char* name;
    Better better;  // Share: a step, or one a call could take instead; Neither: not on its path
    void (*call)();
    int repeats;     // steps per timed call (kRepeats: the finer resolution)
    Path path;
    bool inSum;      // one of the steps whose sum is the whole call
    bool oneThread;  // shown for one thread only
};

const Part kParts[] = {
    {"now: entering and leaving the guard that holds TSLog_Terminate off while calls run (a counter on the "
     "thread's own cache line, found through TLS, and a flag)",
     Better::Share, Repeated<GateOnce>, kRepeats, Path::kNow, true, false},
    {"now: the capture into a cached block and its release (format and arguments copied, thread id, the "
     "block from the thread's cache and back)",
     Better::Share, CaptureAndReleaseOnce, 1, Path::kNow, false, false},
    {"now: the order key read (the one clock the call reads; part of the push)", Better::Share,
     Repeated<OrderKeyOnce>, kRepeats, Path::kNow, false, false},
    {"now: queue step alone at capacity: a captured record pushed into the thread's own lane, its order key "
     "written into its block, the drop counted with that key",
     Better::Share, Repeated<LaneCountedPushOnce>, kRepeats, Path::kNow, false, false},
    {"now: captured and pushed into a full queue (capture, key, push into its own lane, the drop counted, "
     "the dropped block kept)",
     Better::Share, CaptureAndPushFullOnce, 1, Path::kNow, true, false},
    {"before: formatting into the stack buffer", Better::Share, Repeated<FormatOnce>, kRepeats, Path::kBefore,
     true, false},
    {"before: time stamp (GetSystemTimePreciseAsFileTime; part of the build)", Better::Share, Repeated<ClockOnce>,
     kRepeats, Path::kBefore, false, false},
    {"before: process and thread id (part of the build)", Better::Share, Repeated<IdsOnce>, kRepeats, Path::kBefore,
     false, false},
    {"before: block from the thread's cache and back (part of the build)", Better::Share, Repeated<CacheBlockOnce>,
     kRepeats, Path::kBefore, false, false},
    {"before: entry built and released (the old builder; one cached block; stamp and ids included)", Better::Share,
     BuildAndReleaseOnce, 1, Path::kBefore, false, false},
    {"before: entry built and pushed into a full queue (the old builder; the push as it is now, which for "
     "such an entry reads the clock once more to time the drop)",
     Better::Share, BuildAndPushFullOnce, 1, Path::kBefore, true, false},
    {"beside: time stamp, coarse (GetSystemTimeAsFileTime; not used)", Better::Share, CoarseStampOnce, 1,
     Path::kBeside, false, false},
    {"beside: queue step alone at capacity: push into one ring with a shared tail (the queue before lanes)",
     Better::Share, SharedTailPushOnce, 1, Path::kBeside, false, false},
    {"beside: the call without its queue (guard, capture and release)", Better::Share, CallWithoutQueueOnce, 1,
     Path::kBeside, false, false},
    {"beside: the same and one fetch-and-add on a counter every thread shares, as a queue's shared tail takes",
     Better::Share, CallWithoutQueueAndSharedAddOnce, 1, Path::kBeside, false, false},
    {"beside: waking the worker: SetEvent and ResetEvent of an event (see below)", Better::Neither, SetAndResetOnce,
     1, Path::kBeside, false, true},
};

} // namespace

void ReleaseThreadContext()
{
    if (t_lane != nullptr)
        g_lanes->Release(*t_lane);
    t_lane = nullptr;
    t_captured = nullptr;
    g_gate.ReleaseThreadContext();
}

void PrintCostBreakdown(unsigned threads, double ourP50Ns, unsigned batches)
{
    // As the DLL's load entry does: without it the old builder would stamp with the coarse clock.
    tslog::ResolveSystemClock();
    tslog::CLogQueue full(&g_stop);
    for (size_t i = 0; i < tslog::CLogQueue::kCapacity; ++i) {
        tslog::LogEntry entry;
        if (CaptureMessage(nullptr, entry))
            full.Push(entry);
    }
    g_fullQueue = &full;
    for (tslog::LogEntry& entry : g_capturedPool)
        CaptureMessage(nullptr, entry);
    tslog::core::CLaneSet<tslog::LogEntry> lanes(tslog::CLogQueue::kCapacity);
    g_lanes = &lanes;
    auto* ring = new tslog::core::CDropOldestRing<tslog::LogEntry, tslog::CLogQueue::kCapacity, NoPause>;
    g_sharedRing = ring;
    for (size_t i = 0; i < tslog::CLogQueue::kCapacity; ++i)
        SharedTailPushOnce();
    tslog::CEvent event;
    g_event = &event;

    const char* s = threads == 1 ? "" : "s";
    char heading[128], paragraph[1400];
    std::snprintf(heading, sizeof heading, "Logging call: where the time of one call goes (%u thread%s)", threads, s);
    std::snprintf(paragraph, sizeof paragraph,
                  "Each part timed alone like the call, on %u thread%s at once (p50, median of 5 runs), each thread "
                  "keeping its results on its own stack, so no cache line is shared that the call does not share; "
                  "parts of a few ns are timed %d times in a row per timed call (batches of %u), for the clock's "
                  "resolution. Baseline: our p50 with %u thread%s; ratio: the part's share of it. *now*: the steps "
                  "of the call as it is (it captures the format and arguments, and its push's order key is its "
                  "time stamp); *before*: the steps of the call before it, which formatted its text, read the "
                  "precise clock and built the record's wire layout; *beside*: other designs and sizes, on neither "
                  "path.",
                  threads, s, kRepeats, kRepeats * kBatchCalls, threads, s);
    std::printf("\n");
    tslog::bench::BeginSection(heading, paragraph, "the whole call");
    double sumNow = 0, sumBefore = 0;
    bool waking = false;
    for (const Part& part : kParts) {
        if (part.oneThread && threads != 1)
            continue;
        std::vector<double> runs;
        for (int r = 0; r < 5; ++r)
            runs.push_back(TimeCalls(threads, batches, part.call).p50Ns / part.repeats);
        const double p50 = Median(runs.data(), runs.size());
        if (part.inSum)
            (part.path == Path::kNow ? sumNow : sumBefore) += p50;
        waking = waking || part.call == SetAndResetOnce;
        tslog::bench::Row(part.better, tslog::bench::Cell("%s, %u thread%s", part.name, threads, s),
                          tslog::bench::Cell(p50 < 10 ? "%.1f" : "%.0f", p50), tslog::bench::Cell("%.0f", ourP50Ns),
                          p50, ourP50Ns);
    }
    tslog::bench::Row(Better::Share,
                      tslog::bench::Cell("now: sum of the steps of one call (guard; captured and pushed into the "
                                         "full queue), %u thread%s",
                                         threads, s),
                      tslog::bench::Cell("%.0f", sumNow), tslog::bench::Cell("%.0f", ourP50Ns), sumNow, ourP50Ns);
    tslog::bench::Row(Better::Share,
                      tslog::bench::Cell("before: sum of the steps of one call (guard, formatting; built and pushed "
                                         "into the full queue), %u thread%s",
                                         threads, s),
                      tslog::bench::Cell("%.0f", sumBefore), tslog::bench::Cell("%.0f", ourP50Ns), sumBefore,
                      ourP50Ns);
    // The count's cost on the whole call at capacity: the call's p50 against the same less what
    // counting adds to the queue step, both measured in this run, in turns, at the finer resolution.
    double uncounted = 0, counted = 0;
    {
        std::vector<double> plain, withCount;
        for (int r = 0; r < 5; ++r) {
            plain.push_back(TimeCalls(threads, batches, Repeated<LanePushOnce>).p50Ns / kRepeats);
            withCount.push_back(TimeCalls(threads, batches, Repeated<LaneCountedPushOnce>).p50Ns / kRepeats);
        }
        uncounted = Median(plain.data(), plain.size());
        counted = Median(withCount.data(), withCount.size());
    }
    const double withoutCount = ourP50Ns - (counted > uncounted ? counted - uncounted : 0);
    tslog::bench::Row(Better::Lower,
                      tslog::bench::Cell("the call at capacity with its drops counted, against the same without the "
                                         "count (the call less the count's share of the queue step), %u thread%s",
                                         threads, s),
                      tslog::bench::Cell("%.0f", ourP50Ns), tslog::bench::Cell("%.1f (without the count)", withoutCount),
                      ourP50Ns, withoutCount);
    std::printf("\nWhere the time went: the steps of the call before add up to %.0f ns, those of the call now to "
                "%.0f ns (%.2f x). Counting the drops: the queue step at capacity, a captured record's key written "
                "into its block, takes %.1f ns counted (the count timed with that key, no second clock read) "
                "against %.1f ns not (each timed %d times in a row per call, for the clock's resolution), so the "
                "call's p50 is %.2f x its figure without the count (target: at most 1.05 x: %s).\n",
                sumBefore, sumNow, sumBefore > 0 ? sumNow / sumBefore : 0.0, counted, uncounted, kRepeats,
                withoutCount > 0 ? ourP50Ns / withoutCount : 0.0,
                withoutCount > 0 && ourP50Ns <= 1.05 * withoutCount ? "met" : "not met");
    tslog::bench::EndSection(
        waking ? "Waking the worker is the one system call a logging call can make, shown for its size, not as a "
                 "step: a call pays it only when the worker has emptied the queue and announced that it sleeps, so "
                 "at most once per wake-up of the worker, never once per record; in the timed bursts the worker is "
                 "busy delivering and the calls hardly ever pay it. Under Wine each of the two calls is a round "
                 "trip to wineserver, tens of microseconds; on Windows they are far cheaper."
               : nullptr);
    g_fullQueue = nullptr;
    g_event = nullptr;
    full.Clear();
    g_sharedRing = nullptr;
    delete ring;
    g_lanes = nullptr;
    for (tslog::LogEntry& entry : g_capturedPool)
        tslog::ReleaseLogEntry(entry);
}

} // namespace bench
