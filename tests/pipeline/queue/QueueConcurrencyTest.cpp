#include "QueueFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

using namespace tslog;
using namespace testheap;
using namespace std::chrono_literals;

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
        const HANDLE item = queue.ItemEvent().GetHandle();
        for (;;) {
            if (queue.BeginWait()) {
                const bool woken = WaitForSingleObject(item, 200) == WAIT_OBJECT_0;
                if (!woken && queue.Count() != 0) {
                    // Entries waiting and no signal while the wait was announced: lost, unless an
                    // add was between its publication and its SetEvent. Look again once any such
                    // add has long finished.
                    std::this_thread::sleep_for(50ms);
                    if (WaitForSingleObject(item, 0) != WAIT_OBJECT_0 && queue.Count() != 0)
                        ++lostWakeUps;
                }
            }
            queue.EndWait();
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
    LoadCase{"FourProducersWithinCapacity", 4, 1000, false},
    LoadCase{"EightProducersPastCapacity", 8, 1500, true}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct QueueDropsUnderLoad : QueueFixture, testing::Test {};

// Eight threads push at capacity with no consumer, in two rounds apart in time: the first
// overflows the queue, the second pushes as many entries as it holds. Drops must take the oldest
// across all threads: every entry of the second round stays, what is left of the first is no
// more than the count passed the capacity by pushes under way at once, and each thread keeps
// the newest of its first-round entries, never an older one in place of a newer.
TEST_F(QueueDropsUnderLoad, PushesOnManyThreadsAtCapacityDropTheOldest)
{
    constexpr uint32_t kProducers = 8;
    constexpr uint32_t kFirst = 600;                                            // 4 800 in all
    constexpr uint32_t kSecond = static_cast<uint32_t>(CLogQueue::kCapacity) / kProducers;  // 4 000
    const auto round = [&](uint32_t base, uint32_t perProducer) {
        CEvent go;
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                go.Wait(10000);
                for (uint32_t seq = 0; seq < perProducer; ++seq)
                    queue.Push(MakeDataEntry(p << 16 | (base + seq)));
            });
        }
        go.Set(true);
        for (auto& t : producers)
            t.join();
    };
    round(0, kFirst);
    ASSERT_GE(queue.Count(), CLogQueue::kCapacity);
    round(kFirst, kSecond);
    const std::size_t count = queue.Count();
    EXPECT_GE(count, CLogQueue::kCapacity);
    EXPECT_LE(count, CLogQueue::kCapacity + kProducers);

    std::vector<std::vector<uint32_t>> kept(kProducers);
    for (uint32_t id : Drain())
        kept[id >> 16].push_back(id & 0xFFFF);
    std::size_t firstRoundKept = 0;
    for (uint32_t p = 0; p < kProducers; ++p) {
        const std::vector<uint32_t>& k = kept[p];
        ASSERT_GE(k.size(), kSecond) << "producer " << p << " lost second-round entries";
        // What a thread keeps is the newest run of its entries, in its order.
        for (std::size_t i = 0; i < k.size(); ++i)
            ASSERT_EQ(k[i], kFirst + kSecond - k.size() + i) << "producer " << p << ", entry " << i;
        firstRoundKept += k.size() - kSecond;
    }
    EXPECT_EQ(firstRoundKept, count - CLogQueue::kCapacity);
    CheckEveryBlockFreedOnce();
}

} // namespace
