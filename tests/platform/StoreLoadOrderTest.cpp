// What the platform gives the store-then-load handshakes of the call gate and the worker's wake-up
// (each side stores its own word, then reads the other's): two threads, A stores x and reads y,
// B stores y and reads x, round after round. Both reading 0 is the store-load reordering the
// handshakes must rule out. Without a barrier it shows on every x86 machine; core::FullBarrier on
// both sides rules it out; FlushProcessWriteBuffers on B with only a compiler barrier on A (an
// asymmetric barrier: the cost on the rare side) rules it out on Windows, which interrupts every
// processor running the process's threads, but not under Wine 8, whose FlushProcessWriteBuffers
// is a stub that returns at once: there the handshakes keep a full barrier on both sides. Should
// a Wine release make it a barrier, its case fails here, and the cost could move to the rare side.
#include "core/memory/FullBarrier.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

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

void ProcessWide()
{
    FlushProcessWriteBuffers();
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
                                            ? "no reordering without a barrier: this test cannot tell a barrier"
                                            : "FlushProcessWriteBuffers is a barrier under this Wine now");
}

INSTANTIATE_TEST_SUITE_P(Barriers, StoreLoadOrder,
                         testing::Values(OrderCase{"NoBarrier", CompilerOnly, CompilerOnly, Expect::kReordered},
                                         OrderCase{"FullBarrierOnBoth", Full, Full, Expect::kOrdered},
                                         OrderCase{"FlushProcessWriteBuffersOnOneSide", CompilerOnly, ProcessWide,
                                                   Expect::kOrderedOnWindowsOnly}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

} // namespace
