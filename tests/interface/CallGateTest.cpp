#include "interface/CallGate.h"

#include "support/TestTiming.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tslog;
using namespace std::chrono_literals;

namespace {

using tslog::test::Eventually;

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
    std::thread exclusive([&] { ExclusiveGuard g(gate); exclusiveIn = true; });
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
        ExclusiveGuard g(gate);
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
            ExclusiveGuard g(gate);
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
    gate.EnterShared();  // a call that never leaves, as after a thread ended inside the library
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.WaitUntilIdle(200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2000ms);
    gate.LeaveShared();
    EXPECT_TRUE(gate.WaitUntilIdle(200));
}

} // namespace
