#include "core/pool/BlockCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "RingConsumer.h"

using tslog::core::CBlockCache;
using tslog::core::CBlockCacheRegistry;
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
    CBlockCacheRegistry registry;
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
            CBlockCache* cache = registry.Acquire();
            ASSERT_NE(cache, nullptr);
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
    EXPECT_EQ(registry.CacheCount(), kProducers);
    ExpectEveryBlockIdle(caches);
    for (CBlockCache* cache : caches)
        registry.Release(cache);
    registry.FreeAll();
    EXPECT_EQ(registry.CacheCount(), 0u);
}

// Threads that come and go adopt the caches of those that ended, blocks and all: the registry
// holds no more caches than threads ran at once, and a thread that follows one whose blocks came
// back after it ended logs without growing the cache.
TEST(BlockCache, CachesOfEndedThreadsAreAdoptedWithTheirBlocks)
{
    CBlockCacheRegistry registry;
    std::vector<void*> handedOver;
    std::size_t owned = 0;
    std::thread first([&] {
        CBlockCache* cache = registry.Acquire();
        for (int i = 0; i < 100; ++i)
            handedOver.push_back(cache->Allocate(40));
        owned = cache->BlocksOwned();
        registry.Release(cache);  // the thread ends with its blocks still out
    });
    first.join();
    for (void* payload : handedOver)
        CBlockCache::Release(payload);  // back to a cache nobody owns

    std::thread second([&] {
        CBlockCache* cache = registry.Acquire();
        std::vector<void*> mine;
        for (int i = 0; i < 100; ++i)
            mine.push_back(cache->Allocate(40));
        EXPECT_EQ(cache->BlocksOwned(), owned) << "the blocks of the ended thread were not reused";
        for (void* payload : mine)
            CBlockCache::Release(payload);
        registry.Release(cache);
    });
    second.join();
    EXPECT_EQ(registry.CacheCount(), 1u);

    for (int wave = 0; wave < 20; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                CBlockCache* cache = registry.Acquire();
                for (int i = 0; i < 50; ++i)
                    CBlockCache::Release(cache->Allocate(kSizes[i % 6]));
                registry.Release(cache);
            });
        }
        for (auto& t : threads)
            t.join();
    }
    EXPECT_LE(registry.CacheCount(), 4u);
    registry.FreeAll();
}

} // namespace
