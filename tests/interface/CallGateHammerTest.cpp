// The gate's store-then-load handshake under fire: callers enter and leave shared as fast as they
// can, each marking itself inside with a plain store of its own word (no locked instruction that
// would fence the entry for the gate), while an exclusive holder enters over and over and looks at
// every word while it holds the gate. A shared entry whose count the holder missed (its store still
// in its processor's store buffer while it read the flag down) shows as a word set inside an
// exclusive hold. Before each entry a caller writes lines far apart, as a call writes its record
// before the next, which holds the count's store back; the holder leaves the callers a varying time
// between holds, so that its flag goes up as they are at every point of their entry.
#include "interface/CallGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tslog;

namespace {

constexpr DWORD kUnreachedLimitMs = 60000;
constexpr DWORD kRunMs = 3000;
constexpr DWORD kLoadedRunMs = 20000;  // the longest run, on a loaded machine
constexpr long kHolds = 2000;          // at least, or the run proves too little
constexpr int kCallers = 3;

constexpr std::size_t kFarBytes = std::size_t{8} << 20;  // per caller
constexpr std::size_t kFarStores = 32;

struct alignas(64) Caller {
    std::atomic<LONG> inside{0};
    long calls = 0;
};

void SpinFor(LONGLONG ticks) noexcept
{
    LARGE_INTEGER now, until;
    QueryPerformanceCounter(&until);
    until.QuadPart += ticks;
    do
        QueryPerformanceCounter(&now);
    while (now.QuadPart < until.QuadPart);
}

TEST(CallGateHammer, NoSharedCallIsInsideWhileExclusiveIsHeld)
{
    CCallGate gate;
    std::vector<Caller> callers(kCallers);
    std::vector<char> lines(kFarBytes * kCallers);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kCallers; ++t) {
        threads.emplace_back([&, t] {
            Caller& me = callers[t];
            volatile char* const mine = lines.data() + kFarBytes * t;
            std::size_t next = 0;
            while (!done.load(std::memory_order_relaxed)) {
                for (std::size_t i = 0; i < kFarStores; ++i) {
                    next = (next + 4096 + 64) % kFarBytes;
                    mine[next] = 1;
                }
                SharedGuard guard(gate);
                me.inside.store(1, std::memory_order_relaxed);
                for (int i = 0; i < 8; ++i)
                    YieldProcessor();
                me.inside.store(0, std::memory_order_relaxed);
                ++me.calls;
            }
            gate.ReleaseThreadContext();
        });
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG us = frequency.QuadPart / 1000000 > 0 ? frequency.QuadPart / 1000000 : 1;
    long rounds = 0, foundInside = 0;
    uint32_t seed = 1;
    const DWORD start = GetTickCount();
    for (DWORD elapsed = 0; (elapsed < kRunMs || (rounds < kHolds && elapsed < kLoadedRunMs)) && foundInside < 10;
         elapsed = GetTickCount() - start) {
        {
            ExclusiveGuard guard(gate, kUnreachedLimitMs);
            EXPECT_TRUE(guard.Alone());
            // A missed caller is inside until it leaves: look for a while, not once.
            for (int look = 0; look < 200; ++look) {
                bool any = false;
                for (const Caller& c : callers)
                    any = any || c.inside.load(std::memory_order_relaxed) != 0;
                if (any) {
                    ++foundInside;
                    break;
                }
            }
        }
        ++rounds;
        seed = seed * 1664525u + 1013904223u;
        SpinFor(us * (seed >> 26));  // 0 to 63 us: the callers back at full speed
    }
    done = true;
    for (auto& t : threads)
        t.join();
    long calls = 0;
    for (const Caller& c : callers)
        calls += c.calls;
    std::printf("%ld exclusive holds, %ld shared calls, a call inside during %ld holds\n", rounds, calls,
                foundInside);
    RecordProperty("holds", std::to_string(rounds));
    EXPECT_EQ(foundInside, 0) << "a shared call got in while the gate was held exclusive";
    EXPECT_GT(calls, rounds);
    EXPECT_EQ(gate.InFlight(), 0);
    if (foundInside == 0 && rounds < kHolds)
        GTEST_SKIP() << "only " << rounds << " exclusive holds: the machine is too loaded";
}

} // namespace
