// The wake-up's store-then-load handshake under fire: a producer pushes one entry at a time, each
// as the consumer, having popped the one before, goes to sleep: after a delay that sweeps the
// consumer's way to its wait (the event's reset, the announcement, the look for entries). Before
// each push it writes lines far apart, as a call writes its record, which holds the publication's
// store back. A push whose publication the consumer missed while the push missed its announcement
// leaves the entry waiting for the consumer's timeout: counted as a lost wake-up.
#include "QueueFixture.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tslog;
using namespace std::chrono_literals;

namespace {

constexpr DWORD kRunMs = 3000;
constexpr DWORD kLoadedRunMs = 20000;  // the longest run, on a loaded machine
constexpr uint32_t kSleeps = 3000;     // at least, or the run proves too little
constexpr DWORD kTimeoutMs = 100;  // the consumer's wait: far beyond a wake-up's
constexpr std::size_t kFarBytes = std::size_t{32} << 20;
constexpr std::size_t kFarStores = 32;

struct WakeUpHammer : QueueFixture, testing::Test {};

TEST_F(WakeUpHammer, EveryEntryPushedAsTheConsumerGoesToSleepWakesIt)
{
    std::atomic<uint32_t> popped{0};
    std::atomic<bool> done{false};
    std::atomic<int> lostWakeUps{0};
    std::atomic<uint32_t> sleeps{0};
    std::thread consumer([&] {
        for (;;) {
            bool lost = false;
            if (SleepUntilWoken(kTimeoutMs, lost))
                ++sleeps;
            lostWakeUps += lost ? 1 : 0;
            LogEntry entry;
            while (queue.Count() != 0 && queue.Pop(entry)) {
                ReleaseLogEntry(entry);
                popped.fetch_add(1, std::memory_order_release);
            }
            if (done.load() && queue.Count() == 0)
                return;
        }
    });

    std::vector<char> lines(kFarBytes);
    std::size_t next = 0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG us = frequency.QuadPart / 1000000 > 0 ? frequency.QuadPart / 1000000 : 1;
    uint32_t pushed = 0;
    const DWORD start = GetTickCount();
    for (DWORD elapsed = 0;
         (elapsed < kRunMs || (sleeps.load() < kSleeps && elapsed < kLoadedRunMs)) && lostWakeUps.load() < 3;
         elapsed = GetTickCount() - start) {
        // The one before has been popped: the consumer is on its way to its wait.
        while (popped.load(std::memory_order_acquire) != pushed)
            YieldProcessor();
        LARGE_INTEGER now, until;
        QueryPerformanceCounter(&until);
        until.QuadPart += us * (pushed * 7 % 128);  // 0 to 127 us, swept
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart < until.QuadPart);
        for (std::size_t i = 0; i < kFarStores; ++i) {
            next = (next + 4096 + 64) % kFarBytes;
            reinterpret_cast<volatile char*>(lines.data())[next] = 1;
        }
        queue.Push(testheap::MakeDataEntry(pushed));
        ++pushed;
    }
    done = true;
    queue.Push(testheap::MakeDataEntry(pushed));  // wakes the consumer for its last look
    ++pushed;
    consumer.join();
    std::printf("%u entries pushed one at a time, the consumer slept %u times, %d wake-ups lost\n", pushed,
                sleeps.load(), lostWakeUps.load());
    RecordProperty("pushed", std::to_string(pushed));
    EXPECT_EQ(lostWakeUps.load(), 0) << "an entry waited for the consumer's timeout";
    EXPECT_EQ(popped.load(), pushed);
    CheckEveryBlockFreedOnce();
    if (lostWakeUps.load() == 0 && sleeps.load() < kSleeps)
        GTEST_SKIP() << "the consumer slept only " << sleeps.load() << " times: the machine is too loaded";
}

} // namespace
