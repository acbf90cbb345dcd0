#include "core/threads/AdoptableRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using tslog::core::CAdoptable;
using tslog::core::CAdoptableRegistry;

namespace {

// On a line of its own, as the gate's seats are; `holders` tells when two threads own it at once.
struct alignas(64) Record : CAdoptable<Record> {
    std::atomic<int> holders{0};
    int uses = 0;  // written by the owner only
};

// A record given back is adopted with what its last owner left in it, and only then; a record
// still owned is never handed out again.
TEST(AdoptableRegistry, OnlyReleasedRecordsAreAdoptedWithWhatTheirOwnerLeft)
{
    CAdoptableRegistry<Record> registry;
    Record* first = registry.Acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u) << "the record's alignment was not kept";
    first->uses = 7;
    Record* second = registry.Acquire();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "a record still owned was handed out";
    registry.Release(first);
    Record* adopted = registry.Acquire();
    EXPECT_EQ(adopted, first);
    EXPECT_EQ(adopted->uses, 7);
    EXPECT_EQ(registry.Count(), 2u);
    registry.Release(nullptr);  // ignored
    registry.FreeAll();
    EXPECT_EQ(registry.Count(), 0u);
    EXPECT_NE(registry.Acquire(), nullptr) << "the registry does not start afresh after FreeAll";
    registry.FreeAll();
}

// Threads that come and go at once: no record has two owners, the registry holds no more records
// than threads ran at once, a walk at any time sees only whole records, and every use is kept.
TEST(AdoptableRegistry, RacingThreadsNeverShareARecordAndReuseThem)
{
    constexpr int kThreads = 8, kRounds = 2000;
    CAdoptableRegistry<Record> registry;
    std::atomic<int> shared{0};
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done) {
            registry.ForEach([&](Record& r) {
                if (r.holders.load() > 1)
                    ++shared;
            });
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Record* record = registry.Acquire();
                ASSERT_NE(record, nullptr);
                if (record->holders.fetch_add(1) != 0)
                    ++shared;
                ++record->uses;
                record->holders.fetch_sub(1);
                registry.Release(record);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    done = true;
    walker.join();
    EXPECT_EQ(shared, 0);
    EXPECT_LE(registry.Count(), static_cast<std::size_t>(kThreads));
    int uses = 0;
    registry.ForEach([&](Record& r) { uses += r.uses; });
    EXPECT_EQ(uses, kThreads * kRounds);
    registry.FreeAll();  // LeakSanitizer sees any record not freed
}

} // namespace
