#include "interface/CallGate.h"

#include "support/TestTiming.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tslog;
using namespace std::chrono_literals;

namespace {

using tslog::test::Eventually;

// A limit on the exclusive wait that the cases below never reach unless the gate is wrong.
constexpr DWORD kUnreachedLimitMs = 60000;

TEST(CallGate, SharedCallsRunConcurrently)
{
    CCallGate gate;
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::thread a([&] { SharedGuard g(gate); ++inside; while (!release) std::this_thread::sleep_for(1ms); });
    std::thread b([&] { SharedGuard g(gate); ++inside; while (!release) std::this_thread::sleep_for(1ms); });
    EXPECT_TRUE(Eventually([&] { return inside == 2; }));
    EXPECT_EQ(gate.InFlight(), 2);
    release = true;
    a.join();
    b.join();
    EXPECT_EQ(gate.InFlight(), 0);
}

TEST(CallGate, ExclusiveEnterWaitsForAdmittedSharedCalls)
{
    CCallGate gate;
    std::atomic<bool> sharedInside{false}, release{false}, exclusiveIn{false};
    std::thread shared([&] {
        SharedGuard g(gate);
        sharedInside = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(Eventually([&] { return sharedInside.load(); }));
    std::thread exclusive([&] { ExclusiveGuard g(gate, kUnreachedLimitMs); exclusiveIn = true; });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(exclusiveIn) << "exclusive enter returned while a shared call was inside";
    release = true;
    EXPECT_TRUE(Eventually([&] { return exclusiveIn.load(); }));
    shared.join();
    exclusive.join();
}

TEST(CallGate, SharedCallsWaitWhileExclusiveIsHeld)
{
    CCallGate gate;
    std::atomic<bool> sharedIn{false};
    std::thread shared;
    {
        ExclusiveGuard g(gate, kUnreachedLimitMs);
        shared = std::thread([&] { SharedGuard s(gate); sharedIn = true; });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(sharedIn) << "shared call entered while the exclusive guard was held";
    }
    EXPECT_TRUE(Eventually([&] { return sharedIn.load(); }));
    shared.join();
}

TEST(CallGate, TwoExclusiveCallersQueue)
{
    CCallGate gate;
    std::atomic<int> holders{0}, maxHolders{0};
    auto body = [&] {
        for (int i = 0; i < 50; ++i) {
            ExclusiveGuard g(gate, kUnreachedLimitMs);
            int now = ++holders;
            if (now > maxHolders) maxHolders = now;
            std::this_thread::yield();
            --holders;
        }
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
    EXPECT_EQ(maxHolders, 1);
}

TEST(CallGate, WaitUntilIdleIsBounded)
{
    CCallGate gate;
    CThreadContext* context = gate.EnterShared();  // a call that never leaves, as after a thread ended inside
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.WaitUntilIdle(200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2000ms);
    gate.LeaveShared(context);
    EXPECT_TRUE(gate.WaitUntilIdle(200));
}

} // namespace

namespace {

// A thread that runs `body` and ends as a thread of the DLL ends: the load entry's thread detach
// gives the context back (this program links the gate itself and gets no such notice).
void RunThreadToItsEnd(CCallGate& gate, const std::function<void()>& body)
{
    std::thread([&] {
        body();
        gate.ReleaseThreadContext();
    }).join();
}

TEST(CallGate, ExclusiveEnterWaitsForTheLastOfSeveralHolders)
{
    constexpr int kHolders = 3;
    CCallGate gate;
    std::atomic<int> inside{0}, released{0};
    std::atomic<bool> exclusiveIn{false};
    std::vector<std::thread> holders;
    for (int h = 0; h < kHolders; ++h) {
        holders.emplace_back([&, h] {
            SharedGuard g(gate);
            ++inside;
            while (released <= h) std::this_thread::sleep_for(1ms);
        });
    }
    ASSERT_TRUE(Eventually([&] { return inside == kHolders; }));
    std::thread exclusive([&] { ExclusiveGuard g(gate, kUnreachedLimitMs); exclusiveIn = true; });
    for (int h = 0; h < kHolders; ++h) {
        std::this_thread::sleep_for(60ms);
        EXPECT_FALSE(exclusiveIn) << "exclusive enter returned with " << kHolders - h << " holders inside";
        EXPECT_EQ(gate.InFlight(), kHolders - h);
        ++released;
    }
    EXPECT_TRUE(Eventually([&] { return exclusiveIn.load(); }));
    for (auto& t : holders)
        t.join();
    exclusive.join();
    EXPECT_EQ(gate.InFlight(), 0);
}

// A thread inside may enter again while an exclusive holder waits for it: the inner entry must
// not wait at the lock (the holder waits for the outer one, which would never leave), and each
// level counts until it is left.
TEST(CallGate, NestedSharedEntryPassesAWaitingExclusiveHolder)
{
    CCallGate gate;
    std::atomic<bool> outerIn{false}, goNested{false}, nestedIn{false}, nestedOut{false}, exclusiveIn{false};
    std::thread shared([&] {
        SharedGuard outer(gate);
        outerIn = true;
        while (!goNested) std::this_thread::sleep_for(1ms);
        {
            SharedGuard inner(gate);
            nestedIn = true;
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(gate.InFlight(), 2);
        }
        EXPECT_EQ(gate.InFlight(), 1);
        std::this_thread::sleep_for(50ms);
        nestedOut = true;
    });
    ASSERT_TRUE(Eventually([&] { return outerIn.load(); }));
    std::thread exclusive([&] {
        ExclusiveGuard g(gate, kUnreachedLimitMs);
        EXPECT_TRUE(nestedOut) << "exclusive enter returned while the outer call was inside";
        exclusiveIn = true;
    });
    std::this_thread::sleep_for(50ms);  // the exclusive holder has raised its flag and waits
    goNested = true;
    EXPECT_TRUE(Eventually([&] { return nestedIn.load(); }, 2000ms)) << "the nested enter waited at the lock";
    EXPECT_TRUE(Eventually([&] { return exclusiveIn.load(); }));
    shared.join();
    exclusive.join();
    EXPECT_EQ(gate.InFlight(), 0);
}

// A thread that ends gives its context to the next thread, which counts from zero: also one that
// ends inside a call (ExitThread from an exception handler), which can never leave it.
TEST(CallGate, ContextsOfEndedThreadsAreAdoptedWithTheirCountReleased)
{
    for (const bool endsInside : {false, true}) {
        SCOPED_TRACE(endsInside ? "ended inside" : "ended outside");
        CCallGate gate;
        RunThreadToItsEnd(gate, [&] {
            CThreadContext* outer = gate.EnterShared();
            gate.LeaveShared(gate.EnterShared());
            if (!endsInside)
                gate.LeaveShared(outer);
        });
        EXPECT_EQ(gate.InFlight(), 0);
        RunThreadToItsEnd(gate, [&] {
            {
                SharedGuard g(gate);
                EXPECT_EQ(gate.InFlight(), 1);
            }
            EXPECT_EQ(gate.InFlight(), 0);
        });
        EXPECT_EQ(gate.ContextCount(), 1u);
        EXPECT_TRUE(gate.WaitUntilIdle(30));
    }
}

// A Win32 thread that enters the gate (and leaves again, or not) and then waits until it is
// ended by TerminateThread, which gives the gate no notice.
struct TerminatedCaller {
    CCallGate* gate;
    bool staysInside;
    HANDLE entered;
};

DWORD WINAPI EnterAndWaitToBeTerminated(void* argument)
{
    auto* caller = static_cast<TerminatedCaller*>(argument);
    CThreadContext* context = caller->gate->EnterShared();
    if (!caller->staysInside)
        caller->gate->LeaveShared(context);
    SetEvent(caller->entered);
    Sleep(INFINITE);
    return 0;
}

void TerminateACaller(CCallGate& gate, bool staysInside)
{
    TerminatedCaller caller{&gate, staysInside, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_NE(caller.entered, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &EnterAndWaitToBeTerminated, &caller, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(caller.entered, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(TerminateThread(thread, 1));
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(caller.entered);
}

// A thread ended by TerminateThread inside a call holds neither an exclusive holder nor the
// unload's wait: each finds the thread ended and takes its context back, for the next thread.
TEST(CallGate, ContextOfAThreadTerminatedInsideIsTakenBack)
{
    struct Case {
        const char* name;
        bool (*wait)(CCallGate&, DWORD);
    };
    const Case kCases[] = {
        {"exclusive enter", [](CCallGate& gate, DWORD limitMs) {
             const bool alone = gate.EnterExclusive(limitMs);
             gate.LeaveExclusive();
             return alone;
         }},
        {"unload's wait", [](CCallGate& gate, DWORD limitMs) { return gate.WaitUntilIdle(limitMs); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CCallGate gate;
        TerminateACaller(gate, true);
        EXPECT_EQ(gate.InFlight(), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.wait(gate, 5000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "waited for a thread that had ended";
        EXPECT_EQ(gate.InFlight(), 0);
        RunThreadToItsEnd(gate, [&] { SharedGuard g(gate); });
        EXPECT_EQ(gate.ContextCount(), 1u) << "the ended thread's context was not adopted";
    }
}

// One ended outside a call keeps no count, but its context is taken back too: by the next thread
// that finds no context free, or at the next exclusive enter, so threads ended without notice do
// not pile contexts up.
TEST(CallGate, IdleContextsOfTerminatedThreadsAreTakenBack)
{
    constexpr int kThreads = 3;
    CCallGate gate;
    for (int t = 0; t < kThreads; ++t)
        TerminateACaller(gate, false);
    EXPECT_EQ(gate.ContextCount(), 1u) << "a new thread did not take back a terminated thread's context";
    EXPECT_TRUE(gate.EnterExclusive(kUnreachedLimitMs));
    gate.LeaveExclusive();
    for (int t = 0; t < kThreads; ++t)
        RunThreadToItsEnd(gate, [&] { SharedGuard g(gate); });
    EXPECT_EQ(gate.ContextCount(), 1u);
    EXPECT_EQ(gate.InFlight(), 0);
}

// A live thread that stays inside holds the exclusive holder up to its limit, no longer; the
// holder still keeps new calls out until it leaves, and the call inside leaves as usual later.
TEST(CallGate, ExclusiveEnterGivesUpAtItsLimitWhileALiveCallStaysInside)
{
    CCallGate gate;
    std::atomic<bool> sharedInside{false}, release{false}, laterIn{false};
    std::thread held([&] {
        SharedGuard g(gate);
        sharedInside = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(Eventually([&] { return sharedInside.load(); }));
    std::thread later;
    {
        const auto start = std::chrono::steady_clock::now();
        ExclusiveGuard g(gate, 300);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(g.Alone());
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 2000ms);
        later = std::thread([&] { SharedGuard s(gate); laterIn = true; });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(laterIn) << "a new call entered while the exclusive holder that gave up was in";
    }
    EXPECT_TRUE(Eventually([&] { return laterIn.load(); }));
    later.join();
    EXPECT_EQ(gate.InFlight(), 1);
    release = true;
    held.join();
    ExclusiveGuard g(gate, 300);
    EXPECT_TRUE(g.Alone());
}

TEST(CallGate, ThreadsThatComeAndGoShareAsManyContextsAsRanAtOnce)
{
    constexpr int kAtOnce = 4, kWaves = 25;
    CCallGate gate;
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kAtOnce; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i)
                    SharedGuard g(gate);
                gate.ReleaseThreadContext();
            });
        }
        for (auto& t : threads)
            t.join();
    }
    EXPECT_LE(gate.ContextCount(), static_cast<std::size_t>(kAtOnce));
    EXPECT_EQ(gate.InFlight(), 0);
}

// Each case runs with contexts, and without: every TLS slot of the process taken, so that the gate
// gets none and counts its callers in its single counter.
enum class ContextMode { Contexts, NoTlsSlot };

class CallGateModes : public ::testing::TestWithParam<ContextMode> {
protected:
    void SetUp() override
    {
        if (GetParam() == ContextMode::NoTlsSlot) {
            std::thread([] {}).join();  // the thread runtime's own slot is taken before ours go
            for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
                taken_.push_back(slot);
        }
        gate_ = std::make_unique<CCallGate>();
    }
    void TearDown() override
    {
        gate_.reset();
        for (DWORD slot : taken_)
            TlsFree(slot);
    }
    std::size_t ContextsExpected(std::size_t withContexts) const
    {
        return GetParam() == ContextMode::Contexts ? withContexts : 0;
    }

    std::unique_ptr<CCallGate> gate_;
    std::vector<DWORD> taken_;
};

INSTANTIATE_TEST_SUITE_P(, CallGateModes, ::testing::Values(ContextMode::Contexts, ContextMode::NoTlsSlot),
                         [](const ::testing::TestParamInfo<ContextMode>& info) {
                             return info.param == ContextMode::Contexts ? std::string("Contexts") : std::string("NoTlsSlot");
                         });

TEST_P(CallGateModes, ExclusiveWaitsForAHolderOnAnotherThreadAndSharedWaitsForIt)
{
    CCallGate& gate = *gate_;
    std::atomic<bool> sharedInside{false}, release{false}, exclusiveIn{false}, laterIn{false};
    std::thread shared([&] {
        SharedGuard g(gate);
        sharedInside = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(Eventually([&] { return sharedInside.load(); }));
    EXPECT_EQ(gate.InFlight(), 1);
    EXPECT_EQ(gate.ContextCount(), ContextsExpected(1));
    std::thread later;
    std::thread exclusive([&] {
        ExclusiveGuard g(gate, kUnreachedLimitMs);
        exclusiveIn = true;
        later = std::thread([&] { SharedGuard s(gate); laterIn = true; });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(laterIn) << "shared call entered while the exclusive guard was held";
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(exclusiveIn) << "exclusive enter returned while a shared call was inside";
    release = true;
    EXPECT_TRUE(Eventually([&] { return exclusiveIn.load(); }));
    exclusive.join();
    EXPECT_TRUE(Eventually([&] { return laterIn.load(); }));
    shared.join();
    later.join();
    EXPECT_EQ(gate.InFlight(), 0);
}

// A logging call must leave the host's last-error value as it found it.
TEST_P(CallGateModes, EnterAndLeaveKeepTheCallersLastError)
{
    CCallGate& gate = *gate_;
    for (DWORD error : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_FILE_NOT_FOUND}, DWORD{0xE0001234}}) {
        SCOPED_TRACE(error);
        SetLastError(error);
        CThreadContext* context = gate.EnterShared();  // the first also allocates the TLS slot and the context
        EXPECT_EQ(GetLastError(), error);
        gate.LeaveShared(context);
        EXPECT_EQ(GetLastError(), error);
    }
}

// Callers enter (and with contexts, enter again) and leave as fast as they can, threads ending and
// new ones adopting their contexts, while an exclusive holder enters and leaves over and over: no
// call may be inside while it holds the gate, and once all is done none is counted.
TEST_P(CallGateModes, NoCallIsInsideWhileExclusiveIsHeld)
{
    constexpr int kCallers = 8, kExclusiveRounds = 60;
    CCallGate& gate = *gate_;
    // Without a context a nested enter would wait for an exclusive holder that waits for its outer.
    const bool nests = GetParam() == ContextMode::Contexts;
    std::atomic<bool> held{false}, done{false};
    std::atomic<int> inside{0}, admittedWhileHeld{0}, foundInside{0};
    std::atomic<long> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&] {
            while (!done) {
                // A short-lived thread: its context goes back when it ends, for the next to adopt.
                std::thread([&] {
                    for (int i = 0; i < 2000 && !done; ++i) {
                        SharedGuard g(gate);
                        ++inside;
                        if (held)
                            ++admittedWhileHeld;
                        if (nests && i % 2 == 0) {
                            SharedGuard nested(gate);
                            if (held)
                                ++admittedWhileHeld;
                        }
                        --inside;
                        ++calls;
                    }
                    gate.ReleaseThreadContext();
                }).join();
            }
        });
    }
    for (int r = 0; r < kExclusiveRounds; ++r) {
        {
            ExclusiveGuard g(gate, kUnreachedLimitMs);
            held = true;
            if (inside != 0)
                ++foundInside;
            std::this_thread::sleep_for(1ms);  // callers meet the raised flag meanwhile
            if (inside != 0)
                ++foundInside;
            held = false;
        }
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(admittedWhileHeld, 0);
    EXPECT_EQ(foundInside, 0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(gate.InFlight(), 0);
    EXPECT_LE(gate.ContextCount(), ContextsExpected(kCallers));
}

} // namespace
