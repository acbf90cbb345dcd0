// While the service accepts a connection but never reads, the worker holds one record in its
// flush and the queue fills to its capacity; from then on each further call drops the oldest, so
// the process's private memory stops growing however many calls follow.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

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

} // namespace
} // namespace tslog::load
