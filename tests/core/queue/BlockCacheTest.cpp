#include "core/pool/BlockCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "RingConsumer.h"

using tslog::core::CBlockCache;
using tslog::core::CDropOldestRing;
using tslog::core::RingPop;

namespace {

// Sizes of each class and past the largest (a heap block of its own).
const std::size_t kSizes[] = {1, CBlockCache::kPayloadBytes[0], CBlockCache::kPayloadBytes[0] + 1,
                              CBlockCache::kPayloadBytes[1], CBlockCache::kPayloadBytes[1] + 1, 5000};

struct Stamp {
    uint32_t id;
    uint32_t bytes;
};

// Every block of every cache is back where it can be handed out again. Adoption moves blocks
// between caches, so the sums compare.
void ExpectEveryBlockIdle(const std::vector<CBlockCache*>& caches)
{
    std::size_t idle = 0, owned = 0;
    for (const CBlockCache* cache : caches) {
        idle += cache->BlocksIdle();
        owned += cache->BlocksOwned();
    }
    EXPECT_EQ(idle, owned);
}

// The log entry queue's pattern: producers take blocks from their own caches and push them into a
// ring that is full most of the time, each adopting the oldest it overwrites into its own cache,
// while one consumer pops and releases them to their caches. Each block
// must be released exactly once and come back whole; run natively, ASan sees any block used after
// its chunk was freed and LeakSanitizer any heap block not given back.
TEST(BlockCache, BlocksPassedBetweenThreadsAreReleasedOnceAndAllComeBack)
{
    constexpr uint32_t kProducers = 8, kPerProducer = 5000;
    std::vector<std::unique_ptr<CBlockCache>> owned;
    for (uint32_t p = 0; p < kProducers; ++p)
        owned.push_back(std::make_unique<CBlockCache>());
    CDropOldestRing<void*, 128, tslog::core::YieldPause> ring;
    std::vector<std::atomic<uint8_t>> releases(kProducers * kPerProducer);
    std::vector<CBlockCache*> caches(kProducers);
    std::atomic<uint32_t> producersDone{0};

    const auto check = [&](void* payload) {
        Stamp stamp;
        std::memcpy(&stamp, payload, sizeof stamp);
        ASSERT_LT(stamp.id, releases.size());
        const unsigned char* bytes = static_cast<unsigned char*>(payload);
        for (uint32_t i = sizeof stamp; i < stamp.bytes; ++i)
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(stamp.id + i)) << "block overwritten while queued";
        ASSERT_EQ(releases[stamp.id].fetch_add(1), 0) << "released twice: " << stamp.id;
    };
    const auto release = [&](void* payload) {
        check(payload);
        CBlockCache::Release(payload);
    };

    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            CBlockCache* cache = owned[p].get();
            caches[p] = cache;
            for (uint32_t n = 0; n < kPerProducer; ++n) {
                const Stamp stamp{p * kPerProducer + n,
                                  static_cast<uint32_t>(std::max<std::size_t>(sizeof(Stamp), kSizes[n % 6]))};
                void* payload = cache->Allocate(stamp.bytes);
                ASSERT_NE(payload, nullptr);
                std::memcpy(payload, &stamp, sizeof stamp);
                unsigned char* bytes = static_cast<unsigned char*>(payload);
                for (uint32_t i = sizeof stamp; i < stamp.bytes; ++i)
                    bytes[i] = static_cast<unsigned char>(stamp.id + i);
                ring.Push(payload, [&](void* dropped, uint64_t) {
                    check(dropped);
                    cache->Adopt(dropped);
                });
            }
            ++producersDone;
        });
    }
    threads.emplace_back([&] { tslog::core::ConsumeUntilDrained<decltype(ring), void*>(ring, producersDone, kProducers, release); });
    for (auto& t : threads)
        t.join();

    for (const auto& count : releases)
        ASSERT_EQ(count.load(), 1);
    ExpectEveryBlockIdle(caches);
    // A cache's last adopted block may lie in another's chunk: all are flushed before any goes.
    for (CBlockCache* cache : caches)
        cache->FlushAdopted();
    owned.clear();
}

// A cache handed to the next thread (its context adopted, the first thread having ended with its
// blocks still out) hands those blocks out again once they have come back, without growing.
TEST(BlockCache, ACacheTakenOverByTheNextThreadReusesItsBlocks)
{
    CBlockCache cache;
    std::vector<void*> handedOver;
    std::size_t owned = 0;
    std::thread first([&] {
        for (int i = 0; i < 100; ++i)
            handedOver.push_back(cache.Allocate(40));
        owned = cache.BlocksOwned();
    });
    first.join();
    for (void* payload : handedOver)
        CBlockCache::Release(payload);  // back to the cache while no thread owns it

    std::thread second([&] {
        std::vector<void*> mine;
        for (int i = 0; i < 100; ++i)
            mine.push_back(cache.Allocate(40));
        EXPECT_EQ(cache.BlocksOwned(), owned) << "the blocks of the ended thread were not reused";
        for (void* payload : mine)
            CBlockCache::Release(payload);
    });
    second.join();
    EXPECT_EQ(cache.BlocksIdle(), cache.BlocksOwned());
}

} // namespace
