#include "core/queue/BoundedRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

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
            uint32_t value;
            for (;;) {
                if (ring.TryPop(value))
                    taken[c].push_back(value);
                else if (producersDone == kProducers && ring.SizeHint() == 0)
                    return;
                else
                    std::this_thread::yield();
            }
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

} // namespace
