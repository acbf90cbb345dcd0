#include "core/queue/DropOldestRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "RingConsumer.h"

using tslog::core::CDropOldestRing;
using tslog::core::RingPop;
using tslog::core::YieldPause;

namespace {

using Ring8 = CDropOldestRing<uint32_t, 8, YieldPause>;

std::vector<uint32_t> PopAll(Ring8& ring)
{
    std::vector<uint32_t> out;
    uint32_t value = 0;
    while (ring.TryPop(value) == RingPop::kPopped)
        out.push_back(value);
    return out;
}

// Pushes past the capacity overwrite the oldest, one each, over many laps and from any point of
// the ring; the consumer then sees the newest Capacity values in order.
TEST(DropOldestRing, PushesAtCapacityDropTheOldestInOrderOverManyLaps)
{
    Ring8 ring;
    ASSERT_TRUE(ring.IsUsable());
    std::vector<std::pair<uint32_t, uint64_t>> dropped;
    const auto drop = [&](uint32_t& v, uint64_t position) { dropped.emplace_back(v, position); };
    uint32_t next = 0, expected = 0;
    for (int lap = 0; lap < 50; ++lap) {
        for (int i = 0; i < 11; ++i)
            ring.Push(next++, drop);
        EXPECT_EQ(ring.SizeHint(), 8u);
        EXPECT_TRUE(ring.HasReady());
        // Everything older than the newest 8 was dropped, oldest first, with its position.
        for (; expected < next - 8; ++expected) {
            ASSERT_FALSE(dropped.empty());
            EXPECT_EQ(dropped.front().first, expected);
            EXPECT_EQ(dropped.front().second - dropped.front().first, Ring8::kCapacity) << "positions follow the pushes";
            dropped.erase(dropped.begin());
        }
        EXPECT_TRUE(dropped.empty());
        for (int i = 0; i < 5; ++i) {  // 5 of 8 out: the next lap starts mid-ring
            uint32_t out = 0;
            ASSERT_EQ(ring.TryPop(out), RingPop::kPopped);
            EXPECT_EQ(out, expected++);
        }
    }
    for (uint32_t v : PopAll(ring))
        EXPECT_EQ(v, expected++);
    EXPECT_EQ(expected, next);
    EXPECT_TRUE(dropped.empty()) << "a push with room dropped something";
    uint32_t out = 77;
    EXPECT_EQ(ring.TryPop(out), RingPop::kNone);
    EXPECT_EQ(out, 77u) << "a pop from the empty ring leaves its out alone";
    EXPECT_FALSE(ring.HasReady());
    EXPECT_EQ(ring.SizeHint(), 0u);
}

TEST(DropOldestRing, PopStopsAtTheLimitAndDrainAllTakesEverything)
{
    Ring8 ring;
    const auto never = [](uint32_t&, uint64_t) { FAIL() << "nothing is dropped below capacity"; };
    const uint64_t first = ring.Tail();
    for (uint32_t v = 0; v < 5; ++v)
        ring.Push(v, never);
    EXPECT_EQ(ring.Tail(), first + 5);
    uint32_t out = 0;
    ASSERT_EQ(ring.TryPop(out, first + 2), RingPop::kPopped);
    ASSERT_EQ(ring.TryPop(out, first + 2), RingPop::kPopped);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(ring.TryPop(out, first + 2), RingPop::kNone) << "position first + 2 is at the limit";
    EXPECT_EQ(out, 1u);

    std::vector<uint32_t> drained;
    ring.DrainAll([&](uint32_t& v, uint64_t) { drained.push_back(v); });
    std::sort(drained.begin(), drained.end());
    EXPECT_EQ(drained, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(ring.TryPop(out), RingPop::kNone);
    EXPECT_FALSE(ring.HasReady());
    ring.Push(9, never);  // still usable after a drain
    EXPECT_EQ(PopAll(ring), (std::vector<uint32_t>{9}));
}

// A consumer far behind (the ring lapped it many times) skips what was overwritten in one step
// and goes on with the oldest value still in.
TEST(DropOldestRing, ConsumerLappedManyTimesResumesAtTheOldestLeft)
{
    Ring8 ring;
    uint32_t drops = 0;
    for (uint32_t v = 0; v < 1000; ++v)
        ring.Push(v, [&](uint32_t&, uint64_t) { ++drops; });
    EXPECT_EQ(drops, 992u);
    EXPECT_EQ(PopAll(ring), (std::vector<uint32_t>{992, 993, 994, 995, 996, 997, 998, 999}));
}

// With no consumer, drops are the whole story: after eight producers have pushed at capacity at
// once, the ring holds exactly the newest Capacity positions, every value dropped had an older
// position than all of them, and what is left of each producer is the end of its sequence.
TEST(DropOldestRing, ConcurrentPushesAtCapacityKeepExactlyTheNewest)
{
    constexpr uint32_t kProducers = 8, kPerProducer = 20000, kCap = 64;
    CDropOldestRing<uint32_t, kCap, YieldPause> ring;
    const uint64_t first = ring.Tail();
    std::vector<std::vector<std::pair<uint32_t, uint64_t>>> dropped(kProducers);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t seq = 0; seq < kPerProducer; ++seq)
                ring.Push(p << 20 | seq, [&](uint32_t& v, uint64_t position) { dropped[p].emplace_back(v, position); });
        });
    }
    for (auto& t : threads)
        t.join();
    const uint64_t tail = ring.Tail();
    ASSERT_EQ(tail - first, uint64_t{kProducers} * kPerProducer);
    EXPECT_EQ(ring.SizeHint(), kCap);

    std::vector<int64_t> oldestLeft(kProducers, INT64_MAX), newestDropped(kProducers, -1);
    uint32_t left = 0, value = 0;
    while (ring.TryPop(value) == RingPop::kPopped) {
        ++left;
        oldestLeft[value >> 20] = std::min<int64_t>(oldestLeft[value >> 20], value & 0xFFFFF);
    }
    EXPECT_EQ(left, kCap);
    std::size_t drops = 0;
    for (const auto& list : dropped) {
        drops += list.size();
        for (const auto& [v, position] : list) {
            ASSERT_LT(position, tail - kCap) << "a value among the newest was dropped";
            newestDropped[v >> 20] = std::max<int64_t>(newestDropped[v >> 20], v & 0xFFFFF);
        }
    }
    EXPECT_EQ(drops + left, uint64_t{kProducers} * kPerProducer);
    for (uint32_t p = 0; p < kProducers; ++p)
        EXPECT_LT(newestDropped[p], oldestLeft[p]) << "producer " << p << " lost a value newer than one kept";
}

// Eight producers push at capacity while two consumers pop (the worker, and a clear at shutdown)
// on a ring small enough to be full all the time, so overwrites, pops and pushes that lose their
// slot to a later lap meet on every slot: each value leaves exactly once, popped or dropped; each
// consumer sees each producer's values in order; and the count never passes the capacity.
TEST(DropOldestRing, ManyProducersAtCapacityLoseNothingUnaccountedAndKeepOrder)
{
    constexpr uint32_t kProducers = 8, kConsumers = 2, kPerProducer = 20000;
    CDropOldestRing<uint32_t, 64, YieldPause> ring;
    std::vector<std::atomic<uint8_t>> left(kProducers * kPerProducer);
    std::atomic<uint32_t> producersDone{0};
    std::atomic<bool> twice{false}, overfull{false};
    const auto leave = [&](uint32_t value) {
        const uint32_t index = (value >> 20) * kPerProducer + (value & 0xFFFFF);
        if (left[index].fetch_add(1) != 0)
            twice = true;
    };
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t seq = 0; seq < kPerProducer; ++seq) {
                ring.Push(p << 20 | seq, [&](uint32_t& v, uint64_t) { leave(v); });
                if (ring.SizeHint() > 64)
                    overfull = true;
            }
            ++producersDone;
        });
    }
    std::vector<std::vector<uint32_t>> popped(kConsumers);
    for (uint32_t c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            tslog::core::ConsumeUntilDrained<decltype(ring), uint32_t>(ring, producersDone, kProducers,
                                                                      [&](uint32_t v) { popped[c].push_back(v); });
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overfull.load()) << "the count passed the capacity";

    for (uint32_t c = 0; c < kConsumers; ++c) {
        std::vector<int64_t> last(kProducers, -1);
        for (uint32_t v : popped[c]) {
            leave(v);
            const uint32_t p = v >> 20, seq = v & 0xFFFFF;
            ASSERT_GT(static_cast<int64_t>(seq), last[p]) << "consumer " << c << " saw producer " << p << " out of order";
            last[p] = seq;
        }
    }
    EXPECT_FALSE(twice.load()) << "a value left the ring twice";
    for (const auto& count : left)
        ASSERT_EQ(count.load(), 1) << "a value was lost";
    const uint64_t poppedTotal = popped[0].size() + popped[1].size();
    std::printf("%llu of %u values popped\n", static_cast<unsigned long long>(poppedTotal), kProducers * kPerProducer);
}

} // namespace
