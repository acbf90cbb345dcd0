#include "QueueFixture.h"

#include "support/TestTiming.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

using namespace tslog;
using namespace testheap;
using namespace std::chrono_literals;
using tslog::test::Stopwatch;

namespace {

struct LoadCase {
    const char* name;
    uint32_t producers;
    uint32_t perProducer;
    bool dropsPossible;  // more entries in all than the capacity
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

struct QueueConcurrency : QueueFixture, testing::TestWithParam<LoadCase> {};

// Several host threads push while one thread pops the way the worker does: it announces its wait,
// waits on the item event and pops while the count is non-zero. Each entry is one data block
// tagged producer and sequence number; the free log then shows every entry released once, popped
// or dropped.
TEST_P(QueueConcurrency, NothingLostOrDuplicatedAndEachProducersOrderKept)
{
    const LoadCase& c = GetParam();
    const uint32_t total = c.producers * c.perProducer;
    CEvent go;
    std::atomic<uint32_t> producersDone{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < c.producers; ++p) {
        producers.emplace_back([&, p] {
            go.Wait(10000);
            for (uint32_t seq = 0; seq < c.perProducer; ++seq)
                queue.Push(MakeDataEntry(p << 16 | seq));
            ++producersDone;
        });
    }

    std::vector<uint32_t> popped;
    int lostWakeUps = 0;
    std::thread consumer([&] {
        for (;;) {
            // Entries waiting and no signal while the wait was announced: a lost wake-up.
            bool lost = false;
            SleepUntilWoken(200, lost);
            lostWakeUps += lost ? 1 : 0;
            LogEntry entry;
            while (queue.Count() != 0 && queue.Pop(entry)) {
                popped.push_back(entry.dataBytes);
                ReleaseLogEntry(entry);
            }
            if (producersDone == c.producers && queue.Count() == 0)
                return;
        }
    });

    go.Set(true);
    for (auto& t : producers)
        t.join();
    consumer.join();

    EXPECT_EQ(lostWakeUps, 0);
    std::vector<uint32_t> last(c.producers, 0);
    std::vector<bool> seen(c.producers, false);
    for (uint32_t id : popped) {
        const uint32_t p = id >> 16, seq = id & 0xFFFF;
        ASSERT_LT(p, c.producers);
        if (seen[p]) {
            ASSERT_GT(seq, last[p]) << "producer " << p << " out of order or duplicated";
        }
        seen[p] = true;
        last[p] = seq;
    }
    if (!c.dropsPossible) {
        EXPECT_EQ(popped.size(), total) << "entries dropped below capacity";
    }

    std::vector<uint32_t> freed = FreedTags();
    std::sort(freed.begin(), freed.end());
    std::vector<uint32_t> all;
    for (uint32_t p = 0; p < c.producers; ++p)
        for (uint32_t seq = 0; seq < c.perProducer; ++seq)
            all.push_back(p << 16 | seq);
    EXPECT_EQ(freed, all) << "popped " << popped.size() << " of " << total;
    CheckEveryBlockFreedOnce();
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueConcurrency, testing::Values(
    // Within the capacity less the places each lane may hold unused (31 each).
    LoadCase{"FourProducersWithinCapacity", 4, 960, false},
    LoadCase{"EightProducersPastCapacity", 8, 1500, true}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct QueueDropsUnderLoad : QueueFixture, testing::Test {};

// Eight threads push at capacity with no consumer, in two rounds apart in time. A push at
// capacity drops its own lane's oldest entry, so each thread of the first round keeps the newest
// run of its entries. The second round's threads are new: a thread that starts while places are
// still in an ended thread's stock gets a lane of its own; one that starts at capacity adopts an
// ended thread's lane, entries and all, and drops those first. Either way what is kept of each
// thread in each round is the newest run of its entries, in order.
TEST_F(QueueDropsUnderLoad, PushesOnManyThreadsAtCapacityDropTheirOwnOldest)
{
    constexpr uint32_t kProducers = 8;
    constexpr uint32_t kFirst = 600, kSecond = 1500;
    const auto round = [&](uint32_t base, uint32_t perProducer) {
        CEvent go;
        std::atomic<uint32_t> done{0};
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                go.Wait(10000);
                for (uint32_t seq = 0; seq < perProducer; ++seq)
                    queue.Push(MakeDataEntry(p << 16 | (base + seq)));
                // No thread ends before all have pushed, so none adopts a lane within its round.
                ++done;
                while (done.load() != kProducers)
                    std::this_thread::yield();
            });
        }
        go.Set(true);
        for (auto& t : producers)
            t.join();
    };
    round(0, kFirst);
    round(kFirst, kSecond);
    EXPECT_GE(queue.LaneCount(), kProducers);
    EXPECT_LE(queue.LaneCount(), 2 * kProducers) << "lanes piled up";
    const std::size_t count = queue.Count();
    EXPECT_LE(count, CLogQueue::kCapacity);
    EXPECT_GE(count, CLogQueue::kCapacity - 31 * kProducers);

    std::vector<std::vector<uint32_t>> first(kProducers), second(kProducers);
    for (uint32_t id : Drain())
        ((id & 0xFFFF) < kFirst ? first : second)[id >> 16].push_back(id & 0xFFFF);
    for (uint32_t p = 0; p < kProducers; ++p) {
        // Each round's part: the newest run of that round's entries, in order.
        for (const auto& [k, end] : {std::pair{first[p], kFirst}, std::pair{second[p], kFirst + kSecond}}) {
            for (std::size_t i = 0; i < k.size(); ++i)
                ASSERT_EQ(k[i], end - k.size() + i) << "producer " << p << ", entry " << i;
        }
        EXPECT_FALSE(second[p].empty()) << "producer " << p << " kept nothing of its flood";
    }
    CheckEveryBlockFreedOnce();
}

struct QueueDeadProducers : QueueFixture, testing::Test {};

struct VictimContext {
    CLogQueue* queue;
    std::atomic<int>* warm;
};

DWORD WINAPI PushWithoutEnd(void* arg)
{
    auto* context = static_cast<VictimContext*>(arg);
    for (uint32_t n = 0;; ++n) {
        LogEntry entry;
        entry.dataBytes = n;
        context->queue->Push(entry);
        if (n == 6000)
            ++*context->warm;  // at capacity by now: lanes grown, no heap call
    }
}

// Rounds of eight threads that push at capacity without end are ended by TerminateThread
// wherever they are, inside a push or not. Nothing they leave holds anyone up: the consumer
// takes everything in view, each later round adopts the contexts of the one before, lanes and
// all, and a healthy thread's entries then all arrive. The entries carry no blocks, so that no thread is ended
// inside the heap.
TEST_F(QueueDeadProducers, ThreadsEndedInsideTheirPushesHoldNobodyUp)
{
    constexpr int kRounds = 20, kVictims = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> warm{0};
        VictimContext context{&queue, &warm};
        HANDLE victims[kVictims] = {};
        for (int v = 0; v < kVictims; ++v) {
            victims[v] = CreateThread(nullptr, 0, &PushWithoutEnd, &context, 0, nullptr);
            ASSERT_NE(victims[v], nullptr);
        }
        while (warm.load() < kVictims)
            Sleep(1);
        Sleep(round % 4);
        for (HANDLE victim : victims) {
            TerminateThread(victim, 1);
            WaitForSingleObject(victim, INFINITE);
            CloseHandle(victim);
        }
        LogEntry entry;
        for (Stopwatch wait; queue.Pop(entry) && wait.Ms() < 10000;) {
        }
        EXPECT_EQ(queue.Count(), 0u) << "round " << round << ": entries left in view";
    }
    EXPECT_LE(queue.LaneCount(), static_cast<std::size_t>(kVictims + 1)) << "the lanes of ended threads were not adopted";

    std::thread([&] {
        for (uint32_t id = 0; id < 20; ++id)
            queue.Push(MakeDataEntry(id + 1000));
    }).join();
    std::vector<uint32_t> healthy;
    LogEntry entry;
    for (Stopwatch wait; healthy.size() < 20 && wait.Ms() < 10000;) {
        if (!queue.Pop(entry))
            continue;
        if (entry.dataBytes >= 1000)
            healthy.push_back(entry.dataBytes);
        ReleaseLogEntry(entry);
    }
    EXPECT_EQ(healthy, Iota(1000, 20)) << "the healthy thread's entries were held up or lost";
    CheckEveryBlockFreedOnce();
}

} // namespace
