// The lanes of the log entry queue (Lane.h, LaneSet.h, LaneMerge.h) without Win32: natively under
// the sanitizers (ASan and UBSan, and TSan apart) and under Wine. Every value is one id that the
// test follows: each must leave exactly once, popped by the consumer or dropped by a push.
#include "core/memory/LoadFence.h"
#include "core/queue/LaneMerge.h"
#include "core/queue/LaneSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace tslog::core;

namespace {

// A thread marked here stops inside its push, between taking its key and publishing, until
// g_parkReleased: what a producer whose thread ended inside a call leaves behind.
thread_local bool t_parkInNextPush = false;
std::atomic<bool> g_parked{false};
std::atomic<bool> g_parkReleased{false};

struct Traits {
    // The time-stamp counter, fenced, as the library reads it: fine enough that pushes which
    // follow one another across threads never share a key.
    static uint64_t Now() noexcept
    {
        if (t_parkInNextPush) {
            t_parkInNextPush = false;
            g_parked = true;
            while (!g_parkReleased)
                std::this_thread::yield();
        }
        LoadFence();
        const uint64_t now = __rdtsc();
        LoadFence();
        return now;
    }
    static bool Wait(unsigned spins) noexcept
    {
        std::this_thread::yield();
        return spins < 200;
    }
};

struct Item {
    uint32_t id;
};
constexpr uint32_t Id(uint32_t producer, uint32_t seq) { return producer << 20 | seq; }
constexpr uint32_t ProducerOf(uint32_t id) { return id >> 20; }
constexpr uint32_t SeqOf(uint32_t id) { return id & 0xFFFFF; }

// Lanes with their consumer. Lane owners are numbers; an owner is gone once its thread says so.
class Lanes {
public:
    explicit Lanes(std::size_t capacity = 4000) : set(capacity), merge(set), joined_(kOwners) {}
    ~Lanes()
    {
        merge.DrainAll([&](Item& item, uint64_t) { Leave(item.id); });
    }

    // A thread's lane; `End` gives it up, as a thread that ends does, for a later thread to adopt.
    CQueueLane<Item>* Join(uint32_t& owner)
    {
        owner = nextOwner_++;
        CQueueLane<Item>* lane = set.Acquire(owner);
        joined_[owner] = lane;
        return lane;
    }
    void End(uint32_t owner) { set.Release(*joined_[owner].load()); }

    void Push(CQueueLane<Item>& lane, uint32_t id)
    {
        Count(id);
        set.Push(lane, Item{id}, &Traits::Now, [&](Item& dropped, uint64_t, CQueueLane<Item>&) {
            Leave(dropped.id);
            dropped_.fetch_add(1);
        });
    }
    bool Pop(uint32_t& id)
    {
        std::lock_guard<std::mutex> lock(consumer_);
        Item item{};
        uint64_t key = 0;
        if (!merge.Pop(item, key))
            return false;
        id = item.id;
        Leave(id);
        return true;
    }
    std::vector<uint32_t> Drain()
    {
        std::vector<uint32_t> ids;
        for (uint32_t id = 0; Pop(id);)
            ids.push_back(id);
        return ids;
    }

    // Places are neither made nor lost: the pool, the lanes' stocks and the values add up.
    int32_t PlacesAccountedFor()
    {
        int32_t places = set.PoolPlaces();
        set.ForEach([&](CQueueLane<Item>& lane) { places += lane.places.load() + static_cast<int32_t>(lane.Size()); });
        return places;
    }
    // Every value pushed left exactly once (after the lanes are drained).
    void ExpectEachLeftOnce()
    {
        std::lock_guard<std::mutex> lock(books_);
        for (const auto& [id, times] : left_)
            ASSERT_EQ(times, 1) << "value " << id << " left " << times << " times";
        EXPECT_EQ(left_.size(), pushed_);
    }
    std::size_t Dropped() const { return dropped_.load(); }

    CLaneSet<Item> set;
    CLaneMerge<Item, Traits> merge;

private:
    static constexpr std::size_t kOwners = 4096;
    void Count(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(books_);
        ++pushed_;
        left_.emplace_back(id, 0);
        index_[id] = left_.size() - 1;
    }
    void Leave(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(books_);
        auto found = index_.find(id);
        if (found == index_.end())
            left_.emplace_back(id, 99);  // never pushed
        else
            ++left_[found->second].second;
    }

    std::mutex consumer_;
    std::mutex books_;
    std::vector<std::pair<uint32_t, int>> left_;
    std::unordered_map<uint32_t, std::size_t> index_;
    std::size_t pushed_ = 0;
    std::atomic<std::size_t> dropped_{0};
    std::vector<std::atomic<CQueueLane<Item>*>> joined_;
    std::atomic<uint32_t> nextOwner_{1};
};

// What a consumer saw of each producer: strictly increasing sequence numbers.
void ExpectEachProducersOrder(const std::vector<uint32_t>& ids)
{
    std::unordered_map<uint32_t, uint32_t> last;
    for (uint32_t id : ids) {
        auto found = last.find(ProducerOf(id));
        if (found != last.end()) {
            ASSERT_GT(SeqOf(id), found->second) << "producer " << ProducerOf(id) << " out of order";
        }
        last[ProducerOf(id)] = SeqOf(id);
    }
}

// Eight producers push far past the capacity while a consumer pops: each producer's values come
// out in its order, none twice, none lost (popped or dropped), and places are conserved. With
// the consumer stopped and one more burst the lanes fill to capacity: the places not held by a
// value are only those the last producers to end still had in stock, and what each producer keeps
// is the newest run of its values.
TEST(Lanes, EightProducersAtCapacityKeepTheirOrderAndTheBound)
{
    constexpr uint32_t kProducers = 8, kPerProducer = 3000;
    Lanes lanes;
    std::atomic<bool> consuming{true};
    // Values wait only on places taken from the pool, so the pool staying within 0 and 4000 while
    // producers race is the bound (a sum of lane sizes read while values move between lanes is
    // not: one walk may count a stolen value twice).
    int32_t fewestPooled = 4000, mostPooled = 0;
    std::vector<uint32_t> popped;
    std::thread consumer([&] {
        while (consuming) {
            uint32_t id = 0;
            if (lanes.Pop(id))
                popped.push_back(id);
            const int32_t pooled = lanes.set.PoolPlaces();
            fewestPooled = std::min(fewestPooled, pooled);
            mostPooled = std::max(mostPooled, pooled);
        }
    });
    const auto burst = [&](uint32_t firstSeq) {
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                uint32_t owner = 0;
                CQueueLane<Item>* lane = lanes.Join(owner);
                ASSERT_NE(lane, nullptr);
                for (uint32_t seq = firstSeq; seq < firstSeq + kPerProducer; ++seq)
                    lanes.Push(*lane, Id(p, seq));
                lanes.End(owner);
            });
        }
        for (auto& t : producers)
            t.join();
    };
    burst(0);
    consuming = false;
    consumer.join();
    EXPECT_GE(fewestPooled, 0) << "more places handed out than the capacity";
    EXPECT_LE(mostPooled, 4000) << "places given back twice";
    EXPECT_EQ(lanes.PlacesAccountedFor(), 4000);

    burst(kPerProducer);  // no consumer now: the lanes fill to capacity
    EXPECT_EQ(lanes.PlacesAccountedFor(), 4000);
    const std::size_t waiting = lanes.set.Count();
    EXPECT_LE(waiting, 4000u);
    EXPECT_EQ(waiting + static_cast<std::size_t>(lanes.set.StockedPlaces()), 4000u) << "places left in the pool";
    EXPECT_GE(waiting, 4000u - 31 * kProducers);
    const std::vector<uint32_t> rest = lanes.Drain();
    EXPECT_EQ(rest.size(), waiting);
    ExpectEachProducersOrder(popped);
    ExpectEachProducersOrder(rest);
    // Kept of the second burst: each producer's newest values, without a gap. A lane may also
    // have lost all it had to pushes of threads with empty lanes, which take the oldest head they
    // can read: a busy lane whose head moves while it is read is passed over, so a leftover of the
    // first burst there may outlive a finished producer's whole lane.
    std::vector<std::vector<uint32_t>> kept(kProducers);
    for (uint32_t id : rest) {
        if (SeqOf(id) >= kPerProducer)
            kept[ProducerOf(id)].push_back(SeqOf(id));
    }
    for (uint32_t p = 0; p < kProducers; ++p) {
        if (kept[p].empty())
            continue;
        EXPECT_EQ(kept[p].back(), 2 * kPerProducer - 1) << "producer " << p << " lost its newest";
        EXPECT_EQ(kept[p].back() - kept[p].front() + 1, kept[p].size()) << "producer " << p << " has a gap";
    }
    EXPECT_EQ(lanes.PlacesAccountedFor(), 4000);
    lanes.ExpectEachLeftOnce();
}

// Four threads hand a token round 10 000 times; each logs before passing it on. Every push
// returns before the next one begins, so they come out in the chain's order, whatever lane each
// went into: with room for all, and at a capacity so small that most pushes drop their own
// oldest value first (what comes out is then a rising subsequence, the last hop included).
TEST(Lanes, AHappensBeforeChainAcrossThreadsComesOutInChainOrder)
{
    constexpr uint32_t kThreads = 4, kHops = 10000;
    for (const uint32_t capacity : {kHops, 64u}) {
        SCOPED_TRACE(capacity);
        Lanes lanes(capacity);
        std::atomic<uint32_t> token{0};
        std::vector<uint32_t> popped;
        std::atomic<bool> done{false};
        std::thread consumer([&] {
            for (uint32_t id = 0; !done || lanes.set.Count() != 0;) {
                if (lanes.Pop(id))
                    popped.push_back(id);
            }
        });
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                uint32_t owner = 0;
                CQueueLane<Item>* lane = lanes.Join(owner);
                for (uint32_t hop = t; hop < kHops; hop += kThreads) {
                    while (token.load(std::memory_order_acquire) != hop)
                        std::this_thread::yield();
                    lanes.Push(*lane, hop);
                    token.store(hop + 1, std::memory_order_release);
                }
            });
        }
        for (auto& t : threads)
            t.join();
        done = true;
        consumer.join();
        if (capacity == kHops) {
            ASSERT_EQ(popped.size(), kHops);
            for (uint32_t hop = 0; hop < kHops; ++hop)
                ASSERT_EQ(popped[hop], hop) << "out of chain order";
        } else {
            ASSERT_FALSE(popped.empty());
            EXPECT_EQ(popped.back(), kHops - 1) << "the newest was dropped";
            for (size_t i = 1; i < popped.size(); ++i)
                ASSERT_LT(popped[i - 1], popped[i]) << "out of chain order at " << i;
        }
        lanes.ExpectEachLeftOnce();
    }
}

// At capacity a push drops its own thread's oldest, so a chatty thread cannot evict a quiet
// one's values, nor leave places unused in the quiet one's stock; only a thread whose lane is
// empty takes the oldest of all.
TEST(Lanes, AChattyThreadDropsItsOwnOldestAndAnEmptyLaneTakesTheOldestOfAll)
{
    Lanes lanes;
    uint32_t quietOwner = 0, chattyOwner = 0, lateOwner = 0;
    CQueueLane<Item>* quiet = lanes.Join(quietOwner);
    CQueueLane<Item>* chatty = lanes.Join(chattyOwner);
    for (uint32_t seq = 0; seq < 10; ++seq)
        lanes.Push(*quiet, Id(1, seq));
    for (uint32_t seq = 0; seq < 20000; ++seq)
        lanes.Push(*chatty, Id(2, seq));
    EXPECT_EQ(lanes.set.Count(), 4000u) << "places left unused in the quiet lane's stock";
    EXPECT_EQ(chatty->Size(), 3990u);
    EXPECT_EQ(lanes.Dropped(), 20000u - chatty->Size());
    // A third thread with nothing waiting, at capacity: it takes the oldest of all, the quiet
    // thread's first.
    CQueueLane<Item>* late = lanes.Join(lateOwner);
    lanes.Push(*late, Id(3, 0));
    const std::vector<uint32_t> ids = lanes.Drain();
    std::vector<uint32_t> quietKept, chattyKept;
    for (uint32_t id : ids)
        (ProducerOf(id) == 1 ? quietKept : chattyKept).push_back(SeqOf(id));
    EXPECT_EQ(quietKept, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(ids.back(), Id(3, 0));
    chattyKept.pop_back();  // the late thread's
    ASSERT_FALSE(chattyKept.empty());
    EXPECT_EQ(chattyKept.back(), 19999u);
    EXPECT_EQ(chattyKept.back() - chattyKept.front() + 1, chattyKept.size());
    lanes.ExpectEachLeftOnce();
}

// Nothing is dropped below capacity, however many threads share it: each takes places in
// batches, and a thread that finds the pool empty takes the stock the others left unused, quiet
// or ended, before it drops anything. Then one more thread floods: it keeps what the others left
// and its own newest up to exactly the capacity.
TEST(Lanes, NothingIsDroppedBelowCapacityAtAnyThreadCount)
{
    struct Case {
        uint32_t threads, each;
        bool ended;
    };
    for (const Case c : {Case{500, 4, false}, Case{1000, 3, true}, Case{130, 5, false}, Case{200, 1, true},
                         Case{3999, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads x " + std::to_string(c.each) +
                     (c.ended ? ", ended" : ", alive"));
        Lanes lanes;
        for (uint32_t t = 0; t < c.threads; ++t) {
            uint32_t owner = 0;
            CQueueLane<Item>* lane = lanes.Join(owner);
            ASSERT_NE(lane, nullptr);
            for (uint32_t seq = 0; seq < c.each; ++seq)
                lanes.Push(*lane, Id(t + 2, seq));
            if (c.ended)
                lanes.End(owner);
        }
        EXPECT_EQ(lanes.Dropped(), 0u);
        EXPECT_EQ(lanes.set.Count(), c.threads * c.each);
        uint32_t floodOwner = 0;
        CQueueLane<Item>* flood = lanes.Join(floodOwner);
        for (uint32_t seq = 0; seq < 6000; ++seq)
            lanes.Push(*flood, Id(1, seq));
        EXPECT_EQ(lanes.set.Count(), 4000u);
        EXPECT_EQ(flood->Size(), 4000u - c.threads * c.each) << "the flood dropped other threads' values";
        const std::vector<uint32_t> ids = lanes.Drain();
        ASSERT_EQ(ids.size(), 4000u);
        std::vector<uint32_t> floodKept;
        for (uint32_t id : ids) {
            if (ProducerOf(id) == 1)
                floodKept.push_back(SeqOf(id));
        }
        ASSERT_FALSE(floodKept.empty());
        EXPECT_EQ(floodKept.back(), 5999u) << "the flood's newest was dropped";
        EXPECT_EQ(floodKept.back() - floodKept.front() + 1, floodKept.size()) << "a gap in the flood's newest run";
        EXPECT_EQ(lanes.PlacesAccountedFor(), 4000);
        lanes.ExpectEachLeftOnce();
    }
}

// Threads that join at once each get a lane of their own: a lane just made is named before any
// other thread can see it, or a walk would take it as free and two threads would append to it.
TEST(Lanes, ThreadsJoiningAtOnceGetLanesOfTheirOwn)
{
    constexpr int kRounds = 300, kThreads = 32;
    for (int round = 0; round < kRounds; ++round) {
        Lanes lanes;
        std::atomic<int> ready{0};
        std::vector<CQueueLane<Item>*> joined(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                uint32_t owner = 0;
                joined[t] = lanes.Join(owner);
            });
        }
        for (auto& thread : threads)
            thread.join();
        std::vector<CQueueLane<Item>*> sorted = joined;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << "two threads got one lane in round " << round;
    }
}

// A thread that ended with values waiting keeps them: the next thread gets a lane of its own
// rather than adopting that one, so its flood drops its own oldest, never the ended thread's;
// once the ended thread's lane has emptied it is adopted.
TEST(Lanes, AnEndedThreadsValuesAreNotDroppedAsTheNextThreadsOwn)
{
    Lanes lanes;
    uint32_t endedOwner = 0, nextOwner = 0, laterOwner = 0;
    CQueueLane<Item>* ended = lanes.Join(endedOwner);
    for (uint32_t seq = 0; seq < 20; ++seq)
        lanes.Push(*ended, Id(1, seq));
    lanes.End(endedOwner);
    CQueueLane<Item>* next = lanes.Join(nextOwner);
    EXPECT_NE(next, ended) << "a lane with values waiting was adopted";
    for (uint32_t seq = 0; seq < 8000; ++seq)
        lanes.Push(*next, Id(2, seq));
    EXPECT_EQ(ended->Size(), 20u) << "the ended thread's values were dropped";
    EXPECT_EQ(next->Size(), 3980u);
    const std::vector<uint32_t> ids = lanes.Drain();
    EXPECT_EQ(ids.size(), 4000u);
    EXPECT_EQ(lanes.Join(laterOwner), ended) << "an emptied lane of an ended thread was not adopted";
    lanes.ExpectEachLeftOnce();
}

// Fifty rounds of eight short-lived threads, with the consumer popping throughout: each round's
// threads adopt the lanes the last round's left once the consumer has emptied them, places and
// all, so lanes do not pile up; every value leaves once and in its producer's order.
TEST(Lanes, LanesOfEndedThreadsAreAdoptedAndEveryValueLeavesOnce)
{
    constexpr uint32_t kRounds = 50, kThreads = 8, kPerThread = 700;
    Lanes lanes;
    std::atomic<bool> consuming{true};
    std::vector<uint32_t> popped;
    std::thread consumer([&] {
        for (uint32_t id = 0; consuming;) {
            if (lanes.Pop(id))
                popped.push_back(id);
            else
                std::this_thread::yield();
        }
    });
    std::size_t segmentsAfterFirstRounds = 0;
    for (uint32_t round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, round, t] {
                uint32_t owner = 0;
                CQueueLane<Item>* lane = lanes.Join(owner);
                ASSERT_NE(lane, nullptr);
                for (uint32_t seq = 0; seq < kPerThread; ++seq)
                    lanes.Push(*lane, Id(round * kThreads + t, seq));
                lanes.End(owner);
            });
        }
        for (auto& t : threads)
            t.join();
        while (lanes.set.Count() != 0)
            std::this_thread::yield();
        if (round == 4)
            lanes.set.ForEach([&](CQueueLane<Item>& lane) { segmentsAfterFirstRounds += lane.SegmentCount(); });
    }
    consuming = false;
    consumer.join();
    EXPECT_LE(lanes.set.LaneCount(), 2 * kThreads) << "lanes of ended threads were not adopted";
    std::size_t segments = 0;
    lanes.set.ForEach([&](CQueueLane<Item>& lane) { segments += lane.SegmentCount(); });
    std::printf("lanes %zu, segments after 5 rounds %zu, after %u rounds %zu\n", lanes.set.LaneCount(),
                segmentsAfterFirstRounds, kRounds, segments);
    EXPECT_LE(segments, lanes.set.LaneCount() * (4000 / 128 + 2)) << "a lane holds more segments than its bound";
    const std::vector<uint32_t> rest = lanes.Drain();
    ExpectEachProducersOrder(popped);
    ExpectEachProducersOrder(rest);
    EXPECT_EQ(lanes.PlacesAccountedFor(), 4000);
    lanes.ExpectEachLeftOnce();
}

// A producer stopped between its key and its publication (as one whose thread ended inside a
// call): nothing of its value is in view, and after the merge's bounded wait the values of other
// threads come out; later pops do not wait for it again. Once it goes on, its value comes out.
TEST(Lanes, AProducerStoppedInsideItsPushHoldsNobodyUp)
{
    Lanes lanes;
    g_parked = false;
    g_parkReleased = false;
    std::thread stopped([&] {
        uint32_t owner = 0;
        CQueueLane<Item>* lane = lanes.Join(owner);
        lanes.Push(*lane, Id(1, 0));
        t_parkInNextPush = true;
        lanes.Push(*lane, Id(1, 1));
    });
    uint32_t id = 0;
    while (!g_parked)
        std::this_thread::yield();
    ASSERT_TRUE(lanes.Pop(id));
    EXPECT_EQ(id, Id(1, 0));
    uint32_t owner = 0;
    CQueueLane<Item>* healthy = lanes.Join(owner);
    for (uint32_t seq = 0; seq < 20; ++seq)
        lanes.Push(*healthy, Id(2, seq));
    std::vector<uint32_t> ids;
    for (int attempt = 0; attempt < 1000 && ids.size() < 20; ++attempt) {
        if (lanes.Pop(id))
            ids.push_back(id);
    }
    EXPECT_EQ(ids.size(), 20u) << "the stopped producer held the others up";
    EXPECT_FALSE(lanes.Pop(id)) << "its value is not in view before it is published";
    g_parkReleased = true;
    stopped.join();
    ASSERT_TRUE(lanes.Pop(id));
    EXPECT_EQ(id, Id(1, 1));
    lanes.ExpectEachLeftOnce();
}

} // namespace
