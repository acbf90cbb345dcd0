// What the platform gives the store-then-load handshakes of the call gate and the worker's wake-up
// (each side stores its own word, then reads the other's): two threads, A stores x and reads y,
// B stores y and reads x, round after round. Both reading 0 is the store-load reordering the
// handshakes must rule out. Without a barrier it shows on every x86 machine; core::FullBarrier on
// both sides rules it out, and on one side only does not. The asymmetric cases put only a compiler
// barrier on A (the frequent side) and the cost on B (the rare side): FlushProcessWriteBuffers
// alone rules the reordering out on Windows, which interrupts every processor running the
// process's threads, but not under Wine 8, whose FlushProcessWriteBuffers is a stub that returns
// at once (should a Wine release make it a barrier, its case fails here); ProcessBarrier, which
// adds the lowered protection of a page just written, rules it out under Wine as well. A rare
// side as slow as that one (~15 us) gives the raced store time to drain by itself, so the litmus
// proves only that a fast stub is no barrier; the reach test at the end shows the process barrier
// interrupting a thread that runs on another processor, in every call.
#include "core/memory/FullBarrier.h"
#include "platform/ProcessBarrier.h"

#include <windows.h>
#include <intrin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Side = void (*)();

void CompilerOnly()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Full()
{
    tslog::core::FullBarrier();
}

void FlushOnly()
{
    FlushProcessWriteBuffers();
}

// A rare side that takes as long as the process barrier and fences only itself: what the litmus
// cannot tell from a barrier (the store it races has drained long before such a call ends: in one
// reordering in 200 000 rounds, or none), and what the interrupt test below can.
void SlowFull()
{
    tslog::core::FullBarrier();
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    do
        QueryPerformanceCounter(&b);
    while ((b.QuadPart - a.QuadPart) * 1000000 / f.QuadPart < 12);
}

void ProcessWide()
{
    tslog::ProcessBarrier();
}

bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct Tally {
    long rounds = 0;
    long bothMissed = 0;  // each read the other's word before it saw the other's store: reordered
    long bothSaw = 0;     // both stores before both reads: the rounds that overlapped closely
};

// The two threads meet here twice a round: before their stores, and after their reads (so that
// neither resets its word while the other may still read it).
class CMeeting {
public:
    void Meet() noexcept
    {
        const long target = (arrived_.fetch_add(1, std::memory_order_seq_cst) / 2 + 1) * 2;
        for (unsigned spins = 0; arrived_.load(std::memory_order_acquire) < target; ++spins) {
            if (spins < 4096)
                YieldProcessor();
            else
                SwitchToThread();  // the other thread is not running: a loaded machine
        }
    }

private:
    alignas(64) std::atomic<long> arrived_{0};
};

// A small delay that differs from round to round, so the two sides' stores and reads meet at
// varying distances.
void Stagger(uint32_t& seed) noexcept
{
    seed = seed * 1664525u + 1013904223u;
    for (volatile unsigned i = 0, n = seed >> 28; i < n; ++i) {
    }
}

// Stores to lines far apart, most of them out of the caches: A's store of x waits behind them in
// its processor's store buffer for some hundred nanoseconds, as a call's store waits behind the
// record it has just written. Only a barrier that reaches A's processor makes it visible sooner;
// a call on B that merely takes that long does not.
constexpr std::size_t kFarBytes = std::size_t{32} << 20;
constexpr std::size_t kFarStores = 32;
char g_far[kFarBytes];

void StoreFar(std::size_t& next) noexcept
{
    for (std::size_t i = 0; i < kFarStores; ++i) {
        next = (next + 4096 + 64) % kFarBytes;
        reinterpret_cast<volatile char*>(g_far)[next] = 1;
    }
}

// Runs rounds until `rounds` are done, `limitMs` has passed, or `stopAfter` reordered.
Tally RunRounds(Side a, Side b, long rounds, DWORD limitMs, long stopAfter)
{
    alignas(64) std::atomic<int> x{0};
    alignas(64) std::atomic<int> y{0};
    alignas(64) std::atomic<int> readByB{0};
    std::atomic<bool> stop{false};
    CMeeting meeting;
    std::thread other([&] {
        uint32_t seed = 7;
        while (true) {
            meeting.Meet();
            if (stop.load(std::memory_order_relaxed))
                return;
            Stagger(seed);
            y.store(1, std::memory_order_relaxed);
            b();
            readByB.store(x.load(std::memory_order_relaxed), std::memory_order_relaxed);
            meeting.Meet();
            y.store(0, std::memory_order_relaxed);
        }
    });
    Tally tally;
    uint32_t seed = 11;
    std::size_t farNext = 0;
    const DWORD start = GetTickCount();
    for (; tally.rounds < rounds; ++tally.rounds) {
        // Read before the meeting: B reads it after, and stops there.
        stop.store(GetTickCount() - start >= limitMs || tally.bothMissed >= stopAfter,
                   std::memory_order_relaxed);
        meeting.Meet();
        if (stop.load(std::memory_order_relaxed))
            break;
        Stagger(seed);
        StoreFar(farNext);
        x.store(1, std::memory_order_relaxed);
        a();
        const int readByA = y.load(std::memory_order_relaxed);
        meeting.Meet();
        x.store(0, std::memory_order_relaxed);
        const int read = readByB.load(std::memory_order_relaxed);
        tally.bothMissed += readByA == 0 && read == 0 ? 1 : 0;
        tally.bothSaw += readByA == 1 && read == 1 ? 1 : 0;
    }
    if (tally.rounds == rounds) {
        stop.store(true, std::memory_order_relaxed);
        meeting.Meet();
    }
    other.join();
    return tally;
}

constexpr long kRounds = 400000;
constexpr DWORD kLimitMs = 3000;
// A case that expects reordering stops once it has seen this many, for a rate to print; one
// round is proof enough.
constexpr long kEnoughReordered = 100;
// Rounds whose stores and reads overlapped, at least, for a case that expects reordering to say
// it saw none: fewer, and the two threads seldom ran at once (a loaded machine).
constexpr long kOverlapping = 20000;

enum class Expect { kReordered, kOrdered, kOrderedOnWindowsOnly };

struct OrderCase {
    const char* name;
    Side a;
    Side b;
    Expect expect;
};

void PrintTo(const OrderCase& c, std::ostream* out)
{
    *out << c.name;
}

class StoreLoadOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(StoreLoadOrder, BothReadingZeroIsAsExpected)
{
    const OrderCase& c = GetParam();
    ASSERT_TRUE(tslog::ReserveProcessBarrier()) << "no page for the process barrier";
    const bool reorders = c.expect == Expect::kReordered || (c.expect == Expect::kOrderedOnWindowsOnly && UnderWine());
    const Tally tally = RunRounds(c.a, c.b, kRounds, kLimitMs, reorders ? kEnoughReordered : kRounds);
    const double perMillion = tally.rounds != 0 ? 1e6 * tally.bothMissed / tally.rounds : 0;
    RecordProperty("rounds", std::to_string(tally.rounds));
    RecordProperty("both_missed", std::to_string(tally.bothMissed));
    std::printf("%s: %ld rounds, both read 0 in %ld (%.0f per million), both read 1 in %ld\n", c.name, tally.rounds,
                tally.bothMissed, perMillion, tally.bothSaw);
    if (!reorders) {
        EXPECT_EQ(tally.bothMissed, 0) << "a store was not seen by the other thread's later read";
        return;
    }
    if (tally.bothMissed == 0 && tally.bothSaw < kOverlapping)
        GTEST_SKIP() << "the threads overlapped in only " << tally.bothSaw << " rounds: the machine is too loaded";
    EXPECT_GT(tally.bothMissed, 0) << (c.expect == Expect::kReordered
                                            ? "no reordering without a barrier on both sides: this test cannot tell one"
                                            : "FlushProcessWriteBuffers is a barrier under this Wine now");
}

INSTANTIATE_TEST_SUITE_P(Barriers, StoreLoadOrder,
                         testing::Values(OrderCase{"NoBarrier", CompilerOnly, CompilerOnly, Expect::kReordered},
                                         OrderCase{"FullBarrierOnBoth", Full, Full, Expect::kOrdered},
                                         OrderCase{"FullBarrierOnOneSide", CompilerOnly, Full, Expect::kReordered},
                                         OrderCase{"FlushProcessWriteBuffersOnOneSide", CompilerOnly, FlushOnly,
                                                   Expect::kOrderedOnWindowsOnly},
                                         OrderCase{"ProcessBarrierOnOneSide", CompilerOnly, ProcessWide,
                                                   Expect::kOrdered}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// What the litmus cannot show for a rare side as slow as the process barrier (its SlowFull case
// reorders a few times per million rounds at most): that the call reaches the other processors.
// One thread spins reading the time stamp counter and notes every gap in its reads (an
// interrupt, or the thread taken off its processor: either serializes it), while another makes
// the rare side's call, spaced out; a call that reaches the spinning thread's processor shows as
// a gap inside the call's own time. An ordinary interrupt falls inside a call of ~15 us now and
// then; a barrier's interrupt inside nearly every one.
struct Gap {
    uint64_t from = 0;
    uint64_t to = 0;
};

struct Reach {
    int calls = 0;
    int reached = 0;     // calls with a gap of the spinning thread inside
    int spinnerOff = 0;  // calls either thread was off its processor for (a loaded machine): not counted
    double medianUs = 0; // a call's own time
};

Reach MeasureReach(Side rare, int calls)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    const uint64_t tscBefore = __rdtsc();
    Sleep(20);
    QueryPerformanceCounter(&after);
    const double ticksPerUs =
        double(__rdtsc() - tscBefore) * double(frequency.QuadPart) / (1e6 * double(after.QuadPart - before.QuadPart));
    // A read of the counter takes some ten nanoseconds; any gap longer than this is not the loop.
    const uint64_t gapTicks = uint64_t(ticksPerUs * 0.7);
    const uint64_t offTicks = uint64_t(ticksPerUs * 200);

    std::vector<Gap> gaps(1 << 16);
    std::atomic<std::size_t> gapCount{0};
    std::atomic<bool> spinning{false};
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        uint64_t last = __rdtsc();
        spinning.store(true);
        while (!stop.load(std::memory_order_relaxed)) {
            const uint64_t now = __rdtsc();
            if (now - last > gapTicks) {
                const std::size_t n = gapCount.load(std::memory_order_relaxed);
                if (n < gaps.size()) {
                    gaps[n] = Gap{last, now};
                    gapCount.store(n + 1, std::memory_order_release);
                }
            }
            last = now;
        }
    });
    while (!spinning.load())
        SwitchToThread();
    std::vector<Gap> windows(calls);
    for (int i = 0; i < calls; ++i) {
        // Spaced out, so that the spinner is back in its loop, and a gap is one call's.
        const uint64_t resume = __rdtsc() + uint64_t(ticksPerUs * 100);
        while (__rdtsc() < resume)
            YieldProcessor();
        windows[i].from = __rdtsc();
        rare();
        windows[i].to = __rdtsc();
    }
    stop.store(true);
    spinner.join();

    Reach reach;
    reach.calls = calls;
    std::vector<uint64_t> lengths;
    for (const Gap& call : windows)
        lengths.push_back(call.to - call.from);
    std::nth_element(lengths.begin(), lengths.begin() + calls / 2, lengths.end());
    reach.medianUs = double(lengths[calls / 2]) / ticksPerUs;
    const std::size_t n = gapCount.load(std::memory_order_acquire);
    // A call that took far longer than most had its own thread taken off its processor, and one
    // with a long gap of the spinner had the spinner off its own: neither tells anything.
    const uint64_t callTicks = lengths[calls / 2] * 20;
    for (const Gap& call : windows) {
        bool reached = false;
        bool off = call.to - call.from > callTicks;
        for (std::size_t g = 0; g < n; ++g) {
            if (gaps[g].to <= call.from || gaps[g].from >= call.to)
                continue;
            reached = true;
            off = off || gaps[g].to - gaps[g].from > offTicks;
        }
        reach.reached += reached && !off ? 1 : 0;
        reach.spinnerOff += off ? 1 : 0;
    }
    return reach;
}

struct ReachCase {
    const char* name;
    Side rare;
    Expect expect;  // kOrdered: reaches the other processors; kReordered: does not
};

void PrintTo(const ReachCase& c, std::ostream* out)
{
    *out << c.name;
}

class RareSideReach : public testing::TestWithParam<ReachCase> {};

TEST_P(RareSideReach, InterruptsAThreadRunningElsewhereAsExpected)
{
    const ReachCase& c = GetParam();
    ASSERT_TRUE(tslog::ReserveProcessBarrier()) << "no page for the process barrier";
    const bool reaches = c.expect == Expect::kOrdered || (c.expect == Expect::kOrderedOnWindowsOnly && !UnderWine());
    const Reach reach = MeasureReach(c.rare, 2000);
    std::printf("%s: a gap of the spinning thread inside %d of %d calls (%d others not counted: off a processor); "
                "a call takes %.1f us\n",
                c.name, reach.reached, reach.calls, reach.spinnerOff, reach.medianUs);
    RecordProperty("reached", std::to_string(reach.reached));
    if (reach.spinnerOff > reach.calls / 4)
        GTEST_SKIP() << "the spinning thread was off its processor in " << reach.spinnerOff
                     << " calls: the machine is too loaded";
    const int counted = reach.calls - reach.spinnerOff;
    // Where threads are taken off their processors often, interrupts from elsewhere (other
    // processes' shoot-downs, rescheduling) fall into calls too: a call that is no barrier then
    // shows gaps as well, and only the barrier's case still tells something.
    if (!reaches && reach.spinnerOff > reach.calls / 50)
        GTEST_SKIP() << "the machine is loaded: " << reach.spinnerOff << " calls not counted";
    if (reaches)
        EXPECT_GE(reach.reached, counted * 95 / 100) << "calls that did not interrupt the other processor";
    else
        EXPECT_LE(reach.reached, counted / 4) << "a call that is no barrier interrupted the other processor";
}

INSTANTIATE_TEST_SUITE_P(Barriers, RareSideReach,
                         testing::Values(ReachCase{"SlowFull", SlowFull, Expect::kReordered},
                                         ReachCase{"FlushProcessWriteBuffers", FlushOnly,
                                                   Expect::kOrderedOnWindowsOnly},
                                         ReachCase{"ProcessBarrier", ProcessWide, Expect::kOrdered}),
                         [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

} // namespace
