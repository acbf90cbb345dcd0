#include "core/queue/BoundedRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

#include "RingConsumer.h"

using tslog::core::CBoundedRing;

namespace {

TEST(BoundedRing, FirstInFirstOutAcrossManyLapsAndFullAtItsSlots)
{
    CBoundedRing<uint32_t, 8> ring;
    ASSERT_TRUE(ring.IsUsable());
    uint32_t next = 0, expected = 0;
    for (int lap = 0; lap < 100; ++lap) {
        while (ring.TryPush(next))
            ++next;
        EXPECT_EQ(ring.SizeHint(), 8u);
        EXPECT_TRUE(ring.HasReady());
        for (int i = 0; i < 5; ++i) {  // 5 of 8 out: the next lap starts mid-ring
            uint32_t out = 0;
            ASSERT_TRUE(ring.TryPop(out));
            EXPECT_EQ(out, expected++);
        }
    }
    uint32_t out = 0;
    while (ring.TryPop(out))
        EXPECT_EQ(out, expected++);
    EXPECT_EQ(expected, next);
    out = 77;
    EXPECT_FALSE(ring.TryPop(out));
    EXPECT_EQ(out, 77u) << "a pop from the empty ring leaves its out alone";
    EXPECT_FALSE(ring.HasReady());
    EXPECT_EQ(ring.SizeHint(), 0u);
}

// Eight producers and three consumers on a ring small enough to be full most of the time: every
// value comes out once, and each consumer sees each producer's values in the order pushed.
TEST(BoundedRing, ManyProducersAndConsumersLoseNothingAndKeepEachProducersOrder)
{
    constexpr uint32_t kProducers = 8, kConsumers = 3, kPerProducer = 20000;
    CBoundedRing<uint32_t, 64> ring;
    std::atomic<uint32_t> producersDone{0};
    std::vector<std::vector<uint32_t>> taken(kConsumers);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t seq = 0; seq < kPerProducer; ++seq)
                while (!ring.TryPush(p << 20 | seq))
                    std::this_thread::yield();
            ++producersDone;
        });
    }
    for (uint32_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            tslog::core::ConsumeUntilDrained<decltype(ring), uint32_t>(ring, producersDone, kProducers,
                                                          [&](uint32_t value) { taken[c].push_back(value); });
        });
    }
    for (auto& t : threads)
        t.join();

    std::vector<std::vector<bool>> seen(kProducers, std::vector<bool>(kPerProducer, false));
    for (uint32_t c = 0; c < kConsumers; ++c) {
        std::vector<int64_t> last(kProducers, -1);
        for (uint32_t value : taken[c]) {
            const uint32_t p = value >> 20, seq = value & 0xFFFFF;
            ASSERT_LT(p, kProducers);
            ASSERT_LT(seq, kPerProducer);
            ASSERT_FALSE(seen[p][seq]) << "value taken twice";
            seen[p][seq] = true;
            ASSERT_GT(static_cast<int64_t>(seq), last[p]) << "consumer " << c << " saw producer " << p << " out of order";
            last[p] = seq;
        }
    }
    for (uint32_t p = 0; p < kProducers; ++p)
        for (uint32_t seq = 0; seq < kPerProducer; ++seq)
            ASSERT_TRUE(seen[p][seq]) << "lost: producer " << p << " value " << seq;
}

TEST(BoundedRing, PushEvictingDropsTheOldestPastTheLimitAndMakesRoomWhenFull)
{
    CBoundedRing<uint32_t, 8> ring;
    std::vector<uint32_t> dropped;
    const auto drop = [&](uint32_t& v) { dropped.push_back(v); };
    for (uint32_t v = 0; v < 10; ++v)
        ring.PushEvicting(v, 4, drop);
    EXPECT_EQ(dropped, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ring.SizeHint(), 4u);

    // Past the limit by other pushes (as a re-queue does): one drop per push keeps the count.
    for (uint32_t v = 10; ring.TryPush(v); ++v) {
    }
    ASSERT_EQ(ring.SizeHint(), 8u);
    dropped.clear();
    ring.PushEvicting(100, 4, drop);  // full: the drop that makes room is the only one
    EXPECT_EQ(dropped, (std::vector<uint32_t>{6}));
    EXPECT_EQ(ring.SizeHint(), 8u);
    uint32_t out;
    std::vector<uint32_t> rest;
    while (ring.TryPop(out))
        rest.push_back(out);
    EXPECT_EQ(rest, (std::vector<uint32_t>{7, 8, 9, 10, 11, 12, 13, 100}));
}

// Eight producers push with drop-oldest at a limit while one consumer pops, so drops, pops and
// pushes meet on every slot: each value leaves exactly once, dropped or popped, the consumer sees
// each producer's values in order, and the count ends within the limit plus the pushes that were
// under way.
TEST(BoundedRing, EvictingPushesOnManyThreadsLoseNothingUnaccounted)
{
    constexpr uint32_t kProducers = 8, kPerProducer = 20000, kLimit = 100;
    CBoundedRing<uint32_t, 128> ring;
    std::vector<std::atomic<uint8_t>> left(kProducers * kPerProducer);
    std::atomic<uint32_t> producersDone{0};
    std::atomic<bool> twice{false};
    // Values start at 1: a dropper that finds its claimed position unheld fills it with the
    // empty value, 0, and drops that.
    std::atomic<uint32_t> fills{0};
    const auto leave = [&](uint32_t value) {
        if (value-- == 0) {
            ++fills;
            return;
        }
        const uint32_t index = (value >> 20) * kPerProducer + (value & 0xFFFFF);
        if (left[index].fetch_add(1) != 0)
            twice = true;
    };
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t seq = 0; seq < kPerProducer; ++seq)
                ring.PushEvicting((p << 20 | seq) + 1, kLimit, [&](uint32_t& v) { leave(v); });
            ++producersDone;
        });
    }
    std::vector<uint32_t> popped;
    threads.emplace_back([&] {
        uint32_t value;
        while (producersDone != kProducers) {
            if (ring.TryPop(value))
                popped.push_back(value);
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(ring.SizeHint(), kLimit + kProducers) << "the count crept above the limit";
    uint32_t value;
    while (ring.TryPop(value))
        popped.push_back(value);

    std::vector<int64_t> last(kProducers, -1);
    for (uint32_t v : popped) {
        ASSERT_NE(v, 0u) << "an empty fill reached a consumer";
        leave(v);
        const uint32_t p = (v - 1) >> 20, seq = (v - 1) & 0xFFFFF;
        ASSERT_GT(static_cast<int64_t>(seq), last[p]) << "producer " << p << " out of order";
        last[p] = seq;
    }
    EXPECT_FALSE(twice.load()) << "a value left the ring twice";
    std::printf("%u positions filled empty by a dropper\n", fills.load());
    for (const auto& count : left)
        ASSERT_EQ(count.load(), 1) << "a value was lost";
}

} // namespace
