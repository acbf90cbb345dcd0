// Eight host threads logging at once through TSLog_Log, with the stand-in service reading as fast
// as it can. Paced below the queue's capacity, every record arrives, byte for byte, each thread's
// in the order it logged them. Unpaced, 400 000 records overflow the queue many times over: what
// arrives is still intact and in each thread's order, and what is lost is only what the queue's
// drop-oldest may lose: everything still queued when the logging ends, the newest capacity - 1
// records (the marker logged after them drops one more), arrives.
#include <cstdio>
#include <vector>

#include "LoadRecords.h"
#include "LoadSession.h"
#include "StreamJudge.h"

namespace tslog::load {
namespace {

constexpr size_t kQueueCapacity = 4000;

using LoadPaced = LoadSession;
using LoadOverflow = LoadSession;

TEST_F(LoadPaced, EveryRecordArrivesIntactAndInItsThreadsOrder)
{
    // 12 000 records, three times the capacity passing through the queue, never more than
    // 2 000 + 8 of them in it.
    constexpr int kPerThread = 1500;
    constexpr size_t kWindow = 2000;
    Initialize();
    const Run run = LogFromThreads(kPerThread, kWindow);
    const std::vector<standin::DecodedRecord> records = RecordsBeforeMarker();
    CStreamJudge judge(run.threadIds, run.start, SystemTimeNow());
    judge.Judge(records);

    EXPECT_EQ(judge.Failures(), 0u);
    EXPECT_EQ(records.size(), static_cast<size_t>(kThreads) * kPerThread);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(judge.ArrivedTail(t, kPerThread), static_cast<size_t>(kPerThread))
            << "thread " << t << ": every record arrives, in its order";
    std::printf("paced: %d x %d records in %.1f s, all arrived\n", kThreads, kPerThread, run.seconds);
}

TEST_F(LoadOverflow, ArrivalsAreIntactAndInOrderAndOnlyTheOldestAreLost)
{
    constexpr int kPerThread = 50000;
    Initialize();
    const Run run = LogFromThreads(kPerThread);
    const std::vector<standin::DecodedRecord> records = RecordsBeforeMarker();
    CStreamJudge judge(run.threadIds, run.start, SystemTimeNow());
    judge.Judge(records);

    EXPECT_EQ(judge.Failures(), 0u);
    const size_t total = static_cast<size_t>(kThreads) * kPerThread;
    EXPECT_LT(records.size(), total) << "the queue overflowed: this run tests its losses";
    size_t newestArrived = 0;
    for (int t = 0; t < kThreads; ++t)
        newestArrived += judge.ArrivedTail(t, kPerThread);
    EXPECT_GE(newestArrived, kQueueCapacity - 1)
        << "each thread's last records, the newest that the full queue held when logging ended, all arrive";
    std::printf("overflow: %zu records logged in %.1f s; %zu arrived, %zu dropped; newest %zu all arrived\n", total,
                run.seconds, records.size(), total - records.size(), newestArrived);
}

} // namespace
} // namespace tslog::load
