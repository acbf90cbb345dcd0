#include "platform/CEvent.h"
#include "platform/CThread.h"

#include "support/TestTiming.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace tslog;
using namespace std::chrono_literals;

namespace {

using tslog::test::Eventually;

bool KernelSignaled(HANDLE object)
{
    return WaitForSingleObject(object, 0) == WAIT_OBJECT_0;
}

DWORD ExitCodeOf(HANDLE thread)
{
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    return code;
}

// Runs until released (bounded, so a failing test cannot leave it for ever).
class BlockingUser : public CThreadUser {
public:
    uint32_t Run() override
    {
        ++runs;
        running = true;
        release.Wait(10000);
        running = false;
        finished = true;
        return 7;
    }
    CEvent release;
    std::atomic<int> runs{0};
    std::atomic<bool> running{false}, finished{false};
};

class ReturningUser : public CThreadUser {
public:
    uint32_t Run() override { return 42; }
};

class ThrowingUser : public CThreadUser {
public:
    uint32_t Run() override { throw std::runtime_error("run failed"); }
};

TEST(CThread, WaitBeforeStartIsFalseAtOnce)
{
    CThread thread;
    EXPECT_EQ(thread.GetHandle(), nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.Wait(0));
    EXPECT_FALSE(thread.Wait(INFINITE));
    EXPECT_FALSE(thread.IsSignaled(INFINITE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

struct ExitCase {
    const char* name;
    CThreadUser* (*make)();
    DWORD exitCode;
};

class ThreadExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ThreadExit, HandleSignalsWhenRunReturnsWithItsResult)
{
    std::unique_ptr<CThreadUser> user(GetParam().make());
    CThread thread;
    ASSERT_TRUE(thread.Start(user.get()));
    ASSERT_NE(thread.GetHandle(), nullptr);
    EXPECT_TRUE(thread.Wait(5000));
    EXPECT_TRUE(thread.IsSignaled(0));  // through Wait: the thread, not the own event
    EXPECT_TRUE(KernelSignaled(thread.GetHandle()));
    EXPECT_EQ(ExitCodeOf(thread.GetHandle()), GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(CThread, ThreadExit, testing::Values(
    ExitCase{"RunResult", [] { return static_cast<CThreadUser*>(new ReturningUser); }, 42},
    ExitCase{"NullUserEndsAtOnceWithZero", [] { return static_cast<CThreadUser*>(nullptr); }, 0},
    ExitCase{"ExceptionStopsAtTheThreadEntry", [] { return static_cast<CThreadUser*>(new ThrowingUser); },
             kThreadRunThrewExitCode}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(CThread, StartIsRefusedWhileRunningAndRunsAgainAfterwards)
{
    BlockingUser user;
    CThread thread;
    ASSERT_TRUE(thread.Start(&user));
    ASSERT_TRUE(Eventually([&] { return user.running.load(); }));
    HANDLE first = thread.GetHandle();
    const DWORD firstId = GetThreadId(first);

    EXPECT_FALSE(thread.Start(&user));
    EXPECT_EQ(thread.GetHandle(), first);
    EXPECT_FALSE(thread.Wait(0));
    EXPECT_FALSE(KernelSignaled(first));
    EXPECT_EQ(user.runs, 1);

    user.release.Set(true);
    ASSERT_TRUE(thread.Wait(5000));
    EXPECT_EQ(ExitCodeOf(thread.GetHandle()), 7u);
    EXPECT_EQ(thread.GetHandle(), first) << "the handle stays set after the thread ended";

    user.release.Reset();
    user.finished = false;
    ASSERT_TRUE(thread.Start(&user));
    ASSERT_TRUE(Eventually([&] { return user.runs == 2 && user.running; }));
    EXPECT_NE(GetThreadId(thread.GetHandle()), firstId);
    user.release.Set(true);
    EXPECT_TRUE(thread.Wait(5000));
}

TEST(CThread, DestructorJoinsTheThread)
{
    BlockingUser user;
    auto thread = std::make_unique<CThread>();
    ASSERT_TRUE(thread->Start(&user));
    ASSERT_TRUE(Eventually([&] { return user.running.load(); }));
    std::thread releaser([&] { std::this_thread::sleep_for(200ms); user.release.Set(true); });
    thread.reset();
    EXPECT_TRUE(user.finished) << "destructor returned before Run did";
    releaser.join();
}

// A misuse that would otherwise hang for ever: the thread waiting for or destroying its own CThread.
class SelfJoiningUser : public CThreadUser {
public:
    uint32_t Run() override
    {
        started.Wait(10000);  // until Start has stored the handle
        waitResult = thread->Wait(INFINITE);
        delete thread;
        done = true;
        return 0;
    }
    CEvent started;
    CThread* thread = new CThread;
    std::atomic<bool> waitResult{true}, done{false};
};

TEST(CThread, OwnThreadDoesNotJoinItself)
{
    SelfJoiningUser user;
    ASSERT_TRUE(user.thread->Start(&user));
    user.started.Set(true);
    ASSERT_TRUE(Eventually([&] { return user.done.load(); })) << "the thread joined itself";
    EXPECT_FALSE(user.waitResult);
}

} // namespace
