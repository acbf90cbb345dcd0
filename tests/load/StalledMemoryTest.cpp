// While the service accepts a connection but never reads, the worker holds one record in its
// flush and the queue fills to its capacity; from then on each further call drops the oldest, so
// the process's private memory stops growing however many calls follow; and it stays flat over
// rounds of threads that come, log far past the capacity, and go.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "support/ProcessMemory.h"
#include "TessaraLog.h"

namespace tslog::load {
namespace {

using tslog::test::PrivateBytes;

constexpr size_t kCapacity = 4000;
constexpr size_t kFurther = 10 * kCapacity;

void LogOne(size_t n) { TSLog_Log(L"app", L"user %s id %u", L"alice", static_cast<unsigned>(n)); }

TEST(StalledMemory, StopsGrowingOnceTheQueueHoldsItsCapacity)
{
    standin::StandInOptions options;
    options.keepRecords = false;
    standin::CStandInService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    standin::Faults stalled;
    stalled.neverRead = true;
    service.SetFaults(stalled);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);

    LogOne(0);
    ASSERT_TRUE(service.WaitForConnections(1, 20000)) << "the worker holds its first record in a stalled delivery";
    Sleep(100);
    const uint64_t before = PrivateBytes();
    ASSERT_NE(before, 0u);
    for (size_t n = 1; n <= kCapacity; ++n)
        LogOne(n);
    const uint64_t full = PrivateBytes();
    for (size_t n = 0; n < kFurther; ++n)
        LogOne(kCapacity + 1 + n);
    const uint64_t after = PrivateBytes();

    const double fill = static_cast<double>(full) - static_cast<double>(before);
    const double further = static_cast<double>(after) - static_cast<double>(full);
    std::printf("private bytes: %.0f per queued entry; %.0f KiB for the fill, %+.0f KiB for %zu further calls\n",
                fill / kCapacity, fill / 1024, further / 1024, kFurther);
    RecordProperty("bytes_per_entry", static_cast<int>(fill / kCapacity));
    // Loose on both sides: a record asks at least its 48-byte header of the heap, and growth for
    // ten times the calls stays below half of what one fill took (unbounded, it would be ten fills).
    EXPECT_GE(fill, 48.0 * kCapacity) << "the fill is measurable";
    EXPECT_LT(further, fill / 2) << "memory stopped growing at the queue's capacity";

    service.ClearFaults();  // the held connection reads again; the drain delivers what it can
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    service.Stop();
}

// Sixty rounds of eight new threads, each logging 6000 records into the stalled service: every
// round's threads adopt the block caches and lanes of the round before, and no block leaves the
// cache whose chunk holds it, so memory is bounded and, once each has grown to its most, flat.
TEST(StalledMemory, StaysFlatOverRoundsOfThreadChurnAtCapacity)
{
    constexpr int kRounds = 60, kThreads = 8, kPerThread = 6000;
    standin::StandInOptions options;
    options.keepRecords = false;
    standin::CStandInService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    standin::Faults stalled;
    stalled.neverRead = true;
    service.SetFaults(stalled);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    LogOne(0);
    ASSERT_TRUE(service.WaitForConnections(1, 20000)) << "the worker holds its first record in a stalled delivery";

    std::vector<uint64_t> bytes;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([] {
                for (size_t n = 0; n < kPerThread; ++n)
                    LogOne(n);
            });
        for (std::thread& thread : threads)
            thread.join();
        bytes.push_back(PrivateBytes());
    }
    std::printf("private bytes over %d rounds of %d threads x %d records into a stalled service:", kRounds, kThreads,
                kPerThread);
    for (int round = 0; round < kRounds; round += 10)
        std::printf(" round %d %.0f KiB,", round + 1, bytes[round] / 1024.0);
    std::printf(" round %d %.0f KiB\n", kRounds, bytes.back() / 1024.0);
    // Each cache's blocks and each lane's segments grow to the most it ever had waiting, so the
    // first rounds may still add (at most a capacity of blocks per cache and a lane's 34 segments
    // per lane: some 6 MiB here); after that nothing. Loose: unbounded, the last rounds alone would
    // add some 1.5 MiB each.
    const double first = static_cast<double>(bytes.front());
    const double half = static_cast<double>(bytes[kRounds / 2 - 1]);
    const double last = static_cast<double>(bytes.back());
    EXPECT_LT(last - first, 8.0 * 1024 * 1024) << "memory grew past its bound";
    EXPECT_LT(last - half, 1.0 * 1024 * 1024) << "memory still grew with the rounds";

    service.ClearFaults();
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    service.Stop();
}

} // namespace
} // namespace tslog::load
