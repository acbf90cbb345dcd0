#include "CostBreakdown.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchReport.h"
#include "CallTiming.h"
#include "Subjects.h"
#include "core/wire/WireMessages.h"
#include "core/pool/BlockCache.h"
#include "interface/CallGate.h"
#include "pipeline/LogRecordBuilder.h"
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

void GateOnce()
{
    tslog::SharedGuard guard(g_gate);
}

void CoarseStampOnce()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    volatile DWORD sink = now.dwLowDateTime;  // on this thread's stack: no line shared with another
    (void)sink;
}

// The entry of the timed call, built the way the export builds it (time stamp and ids included).
tslog::LogEntry BuildEntry()
{
    tslog::LogCall call;
    call.command = tslog::wire::CMD_LOG_TEXT;
    call.source = L"app";
    call.text = kText;
    call.cache = &g_gate.Contexts().Current()->Cache();
    tslog::LogEntry entry;
    tslog::BuildLogEntry(call, entry);
    return entry;
}

void CacheBlockOnce()
{
    tslog::core::CBlockCache* cache = &g_gate.Contexts().Current()->Cache();
    tslog::core::CBlockCache::Release(cache->Allocate(sizeof kText + 64));
}

void BuildAndReleaseOnce()
{
    tslog::LogEntry entry = BuildEntry();
    tslog::ReleaseLogEntry(entry);
}

// As the export does it: the entry into this thread's lane, the dropped block kept by its cache.
void BuildAndPushFullOnce()
{
    tslog::CThreadContext* context = g_gate.Contexts().Current();
    tslog::LogCall call;
    call.command = tslog::wire::CMD_LOG_TEXT;
    call.source = L"app";
    call.text = kText;
    call.cache = &context->Cache();
    tslog::LogEntry entry;
    tslog::LogEntryLayout layout;
    if (!tslog::AllocateLogEntry(call, entry, layout))
        return;
    tslog::FillLogEntry(call, layout, entry);
    g_fullQueue->Push(entry, context);
}

// The queue's step alone, at capacity, with an entry of no blocks: a push into the thread's own
// lane (order key and all), beside a push into one ring whose tail every thread shares, as the
// queue was before it had lanes.
struct NoPause {
    static void Pause(unsigned) noexcept { YieldProcessor(); }
};
tslog::core::CLaneSet<tslog::LogEntry>* g_lanes = nullptr;
tslog::core::CDropOldestRing<tslog::LogEntry, tslog::CLogQueue::kCapacity, NoPause>* g_sharedRing = nullptr;
thread_local tslog::core::CQueueLane<tslog::LogEntry>* t_lane = nullptr;

void LanePushOnce()
{
    if (t_lane == nullptr) {
        // Adopting the lanes of the previous run's ended threads, as the queue does at capacity.
        t_lane = g_lanes->Acquire(reinterpret_cast<uintptr_t>(&t_lane));
    }
    g_lanes->Push(*t_lane, tslog::LogEntry{}, &tslog::OrderKeyNow,
                  [](tslog::LogEntry&, uint64_t, tslog::core::CQueueLane<tslog::LogEntry>&) {});
}

// The same, the drop counted as the queue counts it: the pushing entry's thread and time stamp
// (read from its header, on this thread's stack as the call's is in its block) into the lane.
thread_local uint8_t t_header[tslog::wire::kLogHeaderBytes] = {};

void LaneCountedPushOnce()
{
    if (t_lane == nullptr)
        t_lane = g_lanes->Acquire(reinterpret_cast<uintptr_t>(&t_lane));
    tslog::LogEntry entry;
    entry.header = t_header;
    g_lanes->Push(*t_lane, entry, &tslog::OrderKeyNow,
                  [&entry](tslog::LogEntry& dropped, uint64_t key, tslog::core::CQueueLane<tslog::LogEntry>& from) {
                      tslog::CLogQueue::CountDrop(*t_lane, dropped, key, from, entry);
                  });
}

// The two above, kRepeats times per timed call: the clock's tick (100 ns under Wine) over a batch
// of kBatchCalls calls is some 6 ns a call, as much as the count adds, so their difference is
// read at kRepeats times that resolution.
constexpr int kRepeats = 16;

void LanePushRepeated()
{
    for (int i = 0; i < kRepeats; ++i)
        LanePushOnce();
}

void LaneCountedPushRepeated()
{
    for (int i = 0; i < kRepeats; ++i)
        LaneCountedPushOnce();
}

void SharedTailPushOnce()
{
    g_sharedRing->Push(tslog::LogEntry{}, [](tslog::LogEntry&, uint64_t) {});
}

// The call with everything but the queue: gate, formatting, the entry built and given back to
// the thread's cache. Then the same with the one write every push shares, at the call's own
// pace: what any queue with one shared order of positions adds at least. (Alone, in a tight
// loop, a core would often keep the line for several additions, which a call never does.)
alignas(64) std::atomic<uint64_t> g_sharedTail{0};

void CallWithoutQueueOnce()
{
    tslog::SharedGuard guard(g_gate);
    FormatOnce();
    BuildAndReleaseOnce();
}

void CallWithoutQueueAndSharedAddOnce()
{
    tslog::SharedGuard guard(g_gate);
    g_sharedTail.fetch_add(1, std::memory_order_relaxed);
    FormatOnce();
    BuildAndReleaseOnce();
}

void SetAndResetOnce()
{
    g_event->Set(true);
    g_event->Reset();
}

using tslog::bench::Better;

struct Part {
    const char* name;
    Better better;  // Share: a step of the call, or one it could take instead; Neither: not on its path
    void (*call)();
    bool inCall;      // one of the steps that every call of the timed burst takes
    bool oneThread;   // shown for one thread only
};

const Part kParts[] = {
    {"entering and leaving the guard that holds TSLog_Terminate off while calls run (a counter on the "
     "thread's own cache line, found through TLS, and a flag)",
     Better::Share, GateOnce, true, false},
    {"formatting into the stack buffer", Better::Share, FormatOnce, true, false},
    {"time stamp (GetSystemTimePreciseAsFileTime; part of the build)", Better::Share, ClockOnce, false, false},
    {"time stamp, coarse (GetSystemTimeAsFileTime; not used)", Better::Share, CoarseStampOnce, false, false},
    {"process and thread id (part of the build)", Better::Share, IdsOnce, false, false},
    {"block from the thread's cache and back (part of the build)", Better::Share, CacheBlockOnce, false, false},
    {"entry built and released (one cached block; stamp and ids included)", Better::Share, BuildAndReleaseOnce,
     false, false},
    {"entry built and pushed into a full queue (its own lane: drops its own oldest, keeps its block)",
     Better::Share, BuildAndPushFullOnce, true, false},
    {"queue step alone at capacity: push into the thread's own lane (order key included)", Better::Share,
     LanePushOnce, false, false},
    {"queue step alone at capacity, the drop counted as the queue counts it (thread and time into the "
     "lane's own tally)",
     Better::Share, LaneCountedPushOnce, false, false},
    {"queue step alone at capacity: push into one ring with a shared tail (the queue before lanes)",
     Better::Share, SharedTailPushOnce, false, false},
    {"the call without its queue (guard, formatting, entry built and released)", Better::Share,
     CallWithoutQueueOnce, false, false},
    {"the same and one fetch-and-add on a counter every thread shares, as the queue's tail takes", Better::Share,
     CallWithoutQueueAndSharedAddOnce, false, false},
    {"waking the worker: SetEvent and ResetEvent of an event (see below)", Better::Neither, SetAndResetOnce, false,
     true},
};

} // namespace

void ReleaseThreadContext()
{
    if (t_lane != nullptr)
        g_lanes->Release(*t_lane);
    t_lane = nullptr;
    g_gate.ReleaseThreadContext();
}

void PrintCostBreakdown(unsigned threads, double ourP50Ns, unsigned batches)
{
    // As the DLL's load entry does: without it the build would stamp with the coarse clock.
    tslog::ResolveSystemClock();
    tslog::CLogQueue full(&g_stop);
    for (size_t i = 0; i < tslog::CLogQueue::kCapacity; ++i)
        full.Push(BuildEntry());
    g_fullQueue = &full;
    tslog::core::CLaneSet<tslog::LogEntry> lanes(tslog::CLogQueue::kCapacity);
    g_lanes = &lanes;
    auto* ring = new tslog::core::CDropOldestRing<tslog::LogEntry, tslog::CLogQueue::kCapacity, NoPause>;
    g_sharedRing = ring;
    for (size_t i = 0; i < tslog::CLogQueue::kCapacity; ++i)
        SharedTailPushOnce();
    tslog::CEvent event;
    g_event = &event;

    const char* s = threads == 1 ? "" : "s";
    char heading[128], paragraph[1024];
    std::snprintf(heading, sizeof heading, "Logging call: where the time of one call goes (%u thread%s)", threads, s);
    std::snprintf(paragraph, sizeof paragraph,
                  "Each part timed alone like the call, on %u thread%s at once (p50, median of 5 runs), each thread "
                  "keeping its results on its own stack, so no cache line is shared that the call does not share; "
                  "baseline: our p50 with %u thread%s; ratio: the part's share of it.",
                  threads, s, threads, s);
    std::printf("\n");
    tslog::bench::BeginSection(heading, paragraph, "the whole call");
    double sum = 0, uncounted = 0, counted = 0;
    bool waking = false;
    for (const Part& part : kParts) {
        if (part.oneThread && threads != 1)
            continue;
        std::vector<double> runs;
        for (int r = 0; r < 5; ++r)
            runs.push_back(TimeCalls(threads, batches, part.call).p50Ns);
        const double p50 = Median(runs.data(), runs.size());
        if (part.inCall)
            sum += p50;
        waking = waking || part.call == SetAndResetOnce;
        tslog::bench::Row(part.better, tslog::bench::Cell("%s, %u thread%s", part.name, threads, s),
                          tslog::bench::Cell("%.0f", p50), tslog::bench::Cell("%.0f", ourP50Ns), p50, ourP50Ns);
    }
    tslog::bench::Row(Better::Share,
                      tslog::bench::Cell("sum of the steps of one call (guard, formatting, build and push), "
                                         "%u thread%s",
                                         threads, s),
                      tslog::bench::Cell("%.0f", sum), tslog::bench::Cell("%.0f", ourP50Ns), sum, ourP50Ns);
    // The count's cost on the whole call at capacity: the call's p50 against the same less what
    // counting adds to the queue step, both measured in this run, in turns, at the finer resolution.
    {
        std::vector<double> plain, withCount;
        for (int r = 0; r < 5; ++r) {
            plain.push_back(TimeCalls(threads, batches, LanePushRepeated).p50Ns / kRepeats);
            withCount.push_back(TimeCalls(threads, batches, LaneCountedPushRepeated).p50Ns / kRepeats);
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
    std::printf("\nCounting the drops: the queue step at capacity takes %.1f ns counted against %.1f ns not (each "
                "timed %d times in a row per call, for the clock's resolution), so the "
                "call's p50 is %.2f x its figure without the count (target: at most 1.05 x: %s).\n",
                counted, uncounted, kRepeats, withoutCount > 0 ? ourP50Ns / withoutCount : 0.0,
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
}

} // namespace bench
