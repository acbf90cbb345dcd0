// The count of what a lane's pushes give up (DropTally.h), alone and inside the lanes: every drop
// is collected exactly once, under the thread that made the value, while the writer keeps
// counting and the collector keeps collecting; natively under the sanitizers and under Wine.
#include "core/queue/DropTally.h"
#include "core/queue/LaneMerge.h"
#include "core/queue/LaneSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace tslog::core;

namespace {

struct Collected {
    std::map<uint32_t, uint64_t> perThread;  // thread 0: the unnamed
    uint64_t sum = 0;
    uint64_t first = 0, last = 0;
};

void CollectInto(CDropTally& tally, Collected& into)
{
    into.sum += tally.Collect([&](uint32_t thread, uint64_t count) { into.perThread[thread] += count; }, into.first,
                              into.last);
}

struct Case {
    const char* name;
    std::vector<uint32_t> drops;  // the thread of each drop, in order; 0 in the list: collect here
    std::map<uint32_t, uint64_t> expected;
};

TEST(DropTally, CountsEachThreadByNameUntilItsSlotsAreFullThenAsOthers)
{
    const Case cases[] = {
        {"one thread", {7, 7, 7}, {{7, 3}}},
        {"as many threads as slots", {1, 2, 3, 4, 1}, {{1, 2}, {2, 1}, {3, 1}, {4, 1}}},
        {"one thread more than slots", {1, 2, 3, 4, 5, 5, 1}, {{1, 2}, {2, 1}, {3, 1}, {4, 1}, {0, 2}}},
        {"a slot collected is taken over", {1, 2, 3, 4, 0, 5, 5, 6}, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 1}}},
        {"a slot with drops not collected is kept", {1, 2, 3, 4, 0, 1, 5, 6, 7, 8}, {{1, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDropTally tally;
        Collected got;
        uint64_t time = 100;
        for (uint32_t thread : c.drops) {
            if (thread == 0)
                CollectInto(tally, got);
            else
                tally.Count(thread, ++time);
        }
        EXPECT_TRUE(tally.Changed() || c.drops.back() == 0);
        CollectInto(tally, got);
        EXPECT_FALSE(tally.Changed());
        EXPECT_EQ(got.perThread, c.expected);
        EXPECT_EQ(got.first, 101u) << "the first drop's time";
        EXPECT_EQ(got.last, time) << "the last drop's time";
        Collected again;
        CollectInto(tally, again);
        EXPECT_EQ(again.sum, 0u) << "nothing is collected twice";
        EXPECT_EQ(again.first, 0u);
    }
}

TEST(DropTally, TimesAreThoseOfTheDropsSinceTheLastCollect)
{
    CDropTally tally;
    Collected one;
    tally.Count(1, 10);
    tally.Count(1, 20);
    CollectInto(tally, one);
    tally.Count(2, 30);
    tally.Count(1, 40);
    Collected two;
    CollectInto(tally, two);
    EXPECT_EQ(one.first, 10u);
    EXPECT_EQ(one.last, 20u);
    EXPECT_EQ(two.first, 30u);
    EXPECT_EQ(two.last, 40u);
    EXPECT_EQ(two.sum, 2u);
}

// A writer counting drops of more threads than there are slots while a collector collects as
// fast as it can: each thread's collected count (and the unnamed) adds up to what was counted.
TEST(DropTally, ACollectorAlongsideTheWriterMissesAndRepeatsNothing)
{
    constexpr uint32_t kThreads = 7;
    constexpr uint64_t kDrops = 200000;
    CDropTally tally;
    std::atomic<bool> done{false};
    std::map<uint32_t, uint64_t> counted;
    std::thread writer([&] {
        for (uint64_t i = 0; i < kDrops; ++i) {
            // Runs of one thread, as drops come: a thread's pushes drop its own.
            const uint32_t thread = 1 + static_cast<uint32_t>((i / 97) % kThreads);
            tally.Count(thread, i + 1);
            ++counted[thread];
        }
        done = true;
    });
    Collected got;
    uint64_t collects = 0;
    while (!done) {
        CollectInto(tally, got);
        ++collects;
    }
    writer.join();
    CollectInto(tally, got);
    EXPECT_EQ(got.sum, kDrops);
    uint64_t named = 0;
    for (const auto& [thread, count] : got.perThread) {
        if (thread == 0)
            continue;
        EXPECT_LE(count, counted[thread]) << "thread " << thread;
        named += count;
    }
    EXPECT_EQ(named + (got.perThread.count(0) ? got.perThread[0] : 0), kDrops);
    EXPECT_GT(named, kDrops / 2) << "slots collected were not taken over";
    EXPECT_EQ(got.first, 1u);
    EXPECT_EQ(got.last, kDrops);
    std::printf("%llu collects; %llu drops named, %llu unnamed\n", static_cast<unsigned long long>(collects),
                static_cast<unsigned long long>(named), static_cast<unsigned long long>(kDrops - named));
}

// Inside the lanes: producers flood a small capacity while a consumer pops and collects; each
// drop goes to the tally of the lane that pushed, under the producer of the value given up. At the
// end, per producer: pushed = popped + collected.
struct Item {
    uint32_t producer;
};
struct Traits {
    static uint64_t Now() noexcept
    {
        static std::atomic<uint64_t> clock{1};
        return clock.fetch_add(1);
    }
    static bool Wait(unsigned spins) noexcept
    {
        std::this_thread::yield();
        return spins < 200;
    }
};

TEST(DropTally, InTheLanesEveryDropIsCollectedUnderItsProducer)
{
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kPushes = 50000;
    CLaneSet<Item> set(256);
    CLaneMerge<Item, Traits> merge(set);
    std::mutex consumer;
    std::vector<uint64_t> popped(kProducers + 1, 0);
    std::map<uint32_t, uint64_t> collected;
    uint64_t first = 0, last = 0;
    auto collect = [&] {
        set.ForEach([&](CQueueLane<Item>& lane) {
            if (lane.drops.Changed())
                lane.drops.Collect([&](uint32_t thread, uint64_t count) { collected[thread] += count; }, first, last);
        });
    };
    auto popSome = [&] {
        std::lock_guard<std::mutex> lock(consumer);
        Item item{};
        uint64_t key = 0;
        for (int i = 0; i < 64 && merge.Pop(item, key); ++i) {
            ++popped[item.producer];
        }
        collect();
    };
    std::atomic<uint32_t> running{kProducers};
    std::vector<std::thread> producers;
    for (uint32_t p = 1; p <= kProducers; ++p) {
        producers.emplace_back([&, p] {
            CQueueLane<Item>* lane = set.Acquire(p);
            ASSERT_NE(lane, nullptr);
            for (uint32_t i = 0; i < kPushes; ++i) {
                set.Push(*lane, Item{p}, &Traits::Now, [&](Item& dropped, uint64_t, CQueueLane<Item>& from) {
                    EXPECT_TRUE(&from == lane || dropped.producer != p) << "own values leave the own lane";
                    lane->drops.Count(dropped.producer, i + 1);
                });
            }
            --running;
        });
    }
    while (running != 0)
        popSome();
    for (std::thread& producer : producers)
        producer.join();
    {
        std::lock_guard<std::mutex> lock(consumer);
        Item item{};
        uint64_t key = 0;
        while (merge.Pop(item, key))
            ++popped[item.producer];
        merge.DrainAll([&](Item& left, uint64_t) { ++popped[left.producer]; });
        collect();
    }
    uint64_t drops = 0;
    for (uint32_t p = 1; p <= kProducers; ++p) {
        EXPECT_EQ(popped[p] + collected[p], kPushes) << "producer " << p;
        drops += collected[p];
    }
    EXPECT_EQ(collected.count(0), 0u) << "four producers fit the slots";
    EXPECT_GT(drops, 0u) << "the capacity was never reached";
    std::printf("%llu drops of %u pushes\n", static_cast<unsigned long long>(drops), kProducers * kPushes);
}

} // namespace
