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

namespace {

constexpr uint32_t kCap = static_cast<uint32_t>(CLogQueue::kCapacity);

using tslog::test::Eventually;

struct QueueTest : QueueFixture, testing::Test {
    void TearDown() override { CheckEveryBlockFreedOnce(); }
};

// --- Capacity -------------------------------------------------------------------------------

struct CapacityCase {
    const char* name;
    bool requeueFirst;   // re-queue entry kCap after filling, taking the count to kCap + 1
    uint32_t extraPushes;
    std::size_t count;   // after the extra pushes
    std::vector<uint32_t> dropped;
    std::vector<uint32_t> remaining;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

struct QueueCapacity : QueueTest, testing::WithParamInterface<CapacityCase> {};

TEST_P(QueueCapacity, PushesDropTheOldestAndRequeuesDoNot)
{
    const CapacityCase& c = GetParam();
    PushRange(0, kCap);
    if (c.requeueFirst)
        queue.Requeue(MakeEntry(kCap));
    ASSERT_TRUE(FreedTags().empty());

    const uint32_t firstExtra = c.requeueFirst ? kCap + 1 : kCap;
    PushRange(firstExtra, c.extraPushes);

    EXPECT_EQ(queue.Count(), c.count);
    EXPECT_EQ(FreedTags(), ReleaseTags(c.dropped));
    EXPECT_EQ(Drain(), c.remaining);
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueCapacity, testing::Values(
    CapacityCase{"PushAtCapacityDropsOldest", false, 1, kCap, {0}, Iota(1, kCap)},
    CapacityCase{"EachPushAtCapacityDropsOne", false, 5, kCap, Iota(0, 5), Iota(5, kCap)},
    CapacityCase{"RequeueGoesPastCapacity", true, 0, kCap + 1, {}, Iota(0, kCap + 1)},
    CapacityCase{"PushAtCapacityPlusOneDropsOne", true, 2, kCap + 1, {0, 1}, Iota(2, kCap + 1)}),
    [](const testing::TestParamInfo<CapacityCase>& info) { return std::string(info.param.name); });

// The re-queued entry waits beside the lanes, so it takes nobody's place: entries pushed before
// it go first, and they are the ones dropped while they are their thread's oldest. Once it is the
// oldest itself it is still not dropped: it is its own thread's record, not the pushing thread's,
// so the push drops its own oldest, and the re-queued entry goes out first.
TEST_F(QueueTest, RequeuedEntryIsNeverDroppedByAPush)
{
    PushRange(0, kCap);
    LogEntry taken;
    ASSERT_TRUE(queue.Pop(taken));   // 0
    queue.Push(MakeEntry(kCap));     // room again: no drop
    queue.Requeue(taken);            // behind kCap, 4001 entries
    PushRange(kCap + 1, kCap);       // drops 1 .. kCap, all older than 0 now
    std::vector<uint32_t> freed = ReleaseTags(Iota(1, kCap));
    EXPECT_EQ(FreedTags(), freed);
    EXPECT_EQ(queue.Count(), kCap + 1);
    queue.Push(MakeEntry(2 * kCap + 1));
    const std::vector<uint32_t> own = ReleaseTags({kCap + 1});
    freed.insert(freed.end(), own.begin(), own.end());
    EXPECT_EQ(FreedTags(), freed) << "the push dropped the re-queued entry, not its own oldest";
    EXPECT_EQ(queue.Count(), kCap + 1);
    std::vector<uint32_t> expected{0};
    const std::vector<uint32_t> rest = Iota(kCap + 2, kCap);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(Drain(), expected);
}

// The worker holds one entry at a time, so a second re-queue while one waits does not happen; should
// it, the entry goes in like a host's, under the capacity rule.
TEST_F(QueueTest, SecondRequeueWhileOneWaitsIsPushed)
{
    PushRange(0, kCap);
    queue.Requeue(MakeEntry(kCap));
    queue.Requeue(MakeEntry(kCap + 1));
    EXPECT_EQ(queue.Count(), kCap + 1);
    EXPECT_EQ(FreedTags(), ReleaseTags({0}));
    EXPECT_EQ(Drain(), Iota(1, kCap + 1));
}

// --- Order and the item event ---------------------------------------------------------------

TEST_F(QueueTest, RequeuedEntryGoesBehindEntriesPushedMeanwhile)
{
    queue.Push(MakeEntry(1));
    LogEntry taken;
    ASSERT_TRUE(queue.Pop(taken));
    queue.Push(MakeEntry(2));
    queue.Push(MakeEntry(3));
    queue.Requeue(taken);
    EXPECT_EQ(Drain(), (std::vector<uint32_t>{2, 3, 1}));
}

// Each thread pushes into a lane of its own; the worker merges them by the order key each push
// took, so pushes that follow one another across threads (here a join between them) leave in
// that order, and a re-queued entry after everything pushed before it. A thread that comes after
// an ended one adopts its lane once it has emptied, not before.
TEST_F(QueueTest, PushesOfThreadsInTurnLeaveInTurnAndTheRequeuedOneAfterThem)
{
    queue.Push(MakeEntry(1));
    std::thread([&] { queue.Push(MakeEntry(2)); }).join();
    queue.Requeue(MakeEntry(0));
    std::thread([&] { queue.Push(MakeEntry(3)); }).join();
    queue.Push(MakeEntry(4));
    EXPECT_EQ(queue.Count(), 5u);
    EXPECT_EQ(queue.LaneCount(), 3u) << "a lane with an ended thread's entry waiting was adopted";
    EXPECT_FALSE(queue.BeginWait()) << "entries are ready: no wait";
    EXPECT_EQ(Drain(), (std::vector<uint32_t>{1, 2, 0, 3, 4}));
    std::thread([&] { queue.Push(MakeEntry(5)); }).join();
    EXPECT_EQ(queue.LaneCount(), 3u) << "an emptied lane of an ended thread was not adopted";
    EXPECT_EQ(Drain(), (std::vector<uint32_t>{5}));
}

// Threads that each leave an entry and end, faster than anything is taken out: their lanes wait
// apart only up to kLanesKeptApart; after that each next thread takes an ended thread's lane on,
// so lanes stay bounded. Every entry still leaves once, none is dropped below capacity.
TEST_F(QueueTest, LanesOfEndedThreadsWaitingApartAreBounded)
{
    constexpr uint32_t kThreads = CLogQueue::kLanesKeptApart + 200;
    for (uint32_t id = 0; id < kThreads; ++id)
        std::thread([&, id] { queue.Push(MakeEntry(id)); }).join();
    EXPECT_EQ(queue.Count(), kThreads);
    EXPECT_LE(queue.LaneCount(), CLogQueue::kLanesKeptApart + 8) << "lanes of ended threads piled up";
    std::vector<uint32_t> ids = Drain();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, Iota(0, kThreads));
    CheckEveryBlockFreedOnce();
}

TEST_F(QueueTest, PopOnEmptyLeavesOutAlone)
{
    int a, b, c, d;
    LogEntry out{&a, reinterpret_cast<wchar_t*>(&b), reinterpret_cast<wchar_t*>(&c), &d, 77};
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(out.header, &a);
    EXPECT_EQ(out.text, reinterpret_cast<wchar_t*>(&b));
    EXPECT_EQ(out.source, reinterpret_cast<wchar_t*>(&c));
    EXPECT_EQ(out.data, &d);
    EXPECT_EQ(out.dataBytes, 77u);
}

enum class Op { Push, Requeue, Pop, PopEmpty, Clear, Close, Reset, Wait, NoWait, EndWait };

void PrintTo(Op op, std::ostream* os) { *os << (op == Op::Push ? "Push" : op == Op::Requeue ? "Requeue" : "other"); }

struct Step {
    Op op;
    bool signaled;  // item event afterwards
    std::size_t count;
};

// The item event is a system call, so an add sets it only when the consumer has announced its
// wait (BeginWait), and only the announcement resets it. This walks the paths where a wake-up
// could be lost or a needless one made: Wait is a BeginWait that must announce, NoWait one that
// must not, because an entry is ready.
TEST_F(QueueTest, ItemEventIsSetOnlyForAnAnnouncedWait)
{
    const std::vector<Step> steps{
        {Op::Wait, false, 0},     {Op::Push, true, 1},      {Op::Push, true, 2},
        {Op::EndWait, true, 2},   {Op::Pop, true, 1},       {Op::NoWait, false, 1},
        {Op::Push, false, 2},     {Op::EndWait, false, 2},  {Op::Pop, false, 1},
        {Op::Pop, false, 0},      {Op::PopEmpty, false, 0}, {Op::Wait, false, 0},
        {Op::Requeue, true, 1},   {Op::EndWait, true, 1},   {Op::Pop, true, 0},
        {Op::Wait, false, 0},     {Op::Close, false, 0},    {Op::Push, false, 0},
        {Op::Requeue, false, 0},  {Op::Reset, false, 0},    {Op::Push, true, 1},
        {Op::EndWait, true, 1},   {Op::Clear, true, 0},     {Op::Wait, false, 0},
        {Op::EndWait, false, 0},  {Op::Push, false, 1},     {Op::NoWait, false, 1},
        {Op::Push, false, 2},
    };
    uint32_t id = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        LogEntry entry;
        switch (steps[i].op) {
        case Op::Push: queue.Push(MakeEntry(id++)); break;
        case Op::Requeue: queue.Requeue(MakeEntry(id++)); break;
        case Op::Pop:
            ASSERT_TRUE(queue.Pop(entry)) << "step " << i;
            ReleaseLogEntry(entry);
            break;
        case Op::PopEmpty: ASSERT_FALSE(queue.Pop(entry)) << "step " << i; break;
        case Op::Clear: queue.Clear(); break;
        case Op::Close: queue.Close(); break;
        case Op::Reset: queue.Reset(); break;
        case Op::Wait: ASSERT_TRUE(queue.BeginWait()) << "step " << i; break;
        case Op::NoWait: ASSERT_FALSE(queue.BeginWait()) << "step " << i; break;
        case Op::EndWait: queue.EndWait(); break;
        }
        EXPECT_EQ(ItemSignaled(), steps[i].signaled) << "step " << i;
        EXPECT_EQ(queue.Count(), steps[i].count) << "step " << i;
    }
}

// --- Closing, clearing, resetting -----------------------------------------------------------

struct QueueClosing : QueueTest, testing::WithParamInterface<Op> {};

TEST_P(QueueClosing, RefusedEntryIsReleasedAndTheRestStillPops)
{
    PushRange(0, 3);
    LogEntry first;
    ASSERT_TRUE(queue.Pop(first));  // item event now reset
    queue.Close();
    if (GetParam() == Op::Push)
        queue.Push(MakeEntry(9));
    else
        queue.Requeue(first);
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_FALSE(ItemSignaled());
    EXPECT_EQ(FreedTags(), ReleaseTags({GetParam() == Op::Push ? 9u : 0u}));
    if (GetParam() == Op::Push)
        ReleaseLogEntry(first);
    EXPECT_EQ(Drain(), (std::vector<uint32_t>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueClosing, testing::Values(Op::Push, Op::Requeue),
                         [](const testing::TestParamInfo<Op>& info) {
                             return std::string(info.param == Op::Push ? "Push" : "Requeue");
                         });

TEST_F(QueueTest, ClearReleasesEveryEntryOldestFirst)
{
    PushRange(0, 5);
    queue.Close();
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(FreedTags(), ReleaseTags(Iota(0, 5)));
}

TEST_F(QueueTest, ResetReopensEmptiesAndResetsTheStopEvent)
{
    PushRange(0, 2);
    queue.Close();
    stop.Set(true);
    EXPECT_EQ(queue.StopEvent(), &stop);
    queue.Reset();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(stop.IsSignaled(0));
    EXPECT_EQ(FreedTags(), ReleaseTags({0, 1})) << "entries emptied by Reset must not leak";
    queue.Push(MakeEntry(5));
    EXPECT_EQ(Drain(), (std::vector<uint32_t>{5}));
}

TEST_F(QueueTest, DestructorReleasesWhatIsLeft)
{
    {
        CLogQueue other(&stop);
        other.Push(MakeEntry(1));
        other.Requeue(MakeEntry(2));
    }
    EXPECT_EQ(FreedTags(), ReleaseTags({1, 2}));
}

// --- Release of an entry --------------------------------------------------------------------

struct ReleaseOrder : testing::TestWithParam<int> {};

TEST_P(ReleaseOrder, FreesPresentBlocksTextSourceDataHeaderOnce)
{
    ResetCounters();
    const int present = GetParam();  // bit per field, in release order
    LogEntry entry;
    std::vector<uint32_t> expected;
    void** fields[] = {reinterpret_cast<void**>(&entry.text), reinterpret_cast<void**>(&entry.source),
                       &entry.data, &entry.header};
    for (int f = 0; f < 4; ++f) {
        if (present & (1 << f)) {
            *fields[f] = MakeBlock(48, TagOf(3, static_cast<Field>(f)));
            expected.push_back(TagOf(3, static_cast<Field>(f)));
        }
    }
    entry.dataBytes = entry.data != nullptr ? 48 : 0;
    ResetCounters();
    ReleaseLogEntry(entry);
    EXPECT_EQ(FreedTags(), expected);
    EXPECT_EQ(entry.header, nullptr);
    EXPECT_EQ(entry.text, nullptr);
    EXPECT_EQ(entry.source, nullptr);
    EXPECT_EQ(entry.data, nullptr);
    EXPECT_EQ(entry.dataBytes, 0u);
    ReleaseLogEntry(entry);  // an emptied entry releases nothing
    EXPECT_EQ(FreedTags(), expected);
    EXPECT_EQ(BadFrees(), 0u);
    EXPECT_EQ(LiveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Queue, ReleaseOrder, testing::Range(0, 16));

// Every path that gives an entry up, in one run: drops at capacity, a re-queue past it, pops
// released by their taker, refusals while closing, and the clear at shutdown.
TEST_F(QueueTest, EveryBlockOfEveryEntryIsFreedExactlyOnce)
{
    PushRange(0, kCap + 3);          // drops 0, 1, 2
    LogEntry taken;
    ASSERT_TRUE(queue.Pop(taken));   // 3
    queue.Push(MakeEntry(kCap + 3)); // room again: no drop
    queue.Requeue(taken);            // 4001 entries
    queue.Push(MakeEntry(kCap + 4)); // drops 4
    for (int i = 0; i < 10; ++i) {   // 5..14, released by the taker
        ASSERT_TRUE(queue.Pop(taken));
        ReleaseLogEntry(taken);
    }
    EXPECT_EQ(queue.Count(), kCap + 1 - 10);
    queue.Close();
    queue.Push(MakeEntry(kCap + 5));
    queue.Requeue(MakeEntry(kCap + 6));
    queue.Clear();

    std::vector<uint32_t> freed = FreedTags();
    std::sort(freed.begin(), freed.end());
    std::vector<uint32_t> all;
    for (uint32_t id = 0; id < kCap + 7; ++id)
        for (Field f : {kText, kSource, kData, kHeader})
            all.push_back(TagOf(id, f));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(freed, all);
    EXPECT_EQ(LiveBlocks(), 0u);
    EXPECT_EQ(BadFrees(), 0u);
}

} // namespace
