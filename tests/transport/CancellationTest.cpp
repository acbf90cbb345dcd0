// CCancellation, the calls registered with it, and CDeadline, on an anonymous pipe whose read
// blocks until cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TransportTestSupport.h"
#include "platform/UniqueHandle.h"
#include "transport/CDeadline.h"

namespace tslog {
namespace {

using test::Stopwatch;

class BlockingPipe {
public:
    BlockingPipe() { CreatePipe(read_.put(), write_.put(), nullptr, 0); }
    HANDLE ReadEnd() const { return read_.get(); }

private:
    UniqueHandle read_;
    UniqueHandle write_;
};

TEST(Cancellation, RaisesWakesWaitsAndResets)
{
    CCancellation cancel;
    EXPECT_FALSE(cancel.IsCancelled());
    Stopwatch pause;
    EXPECT_FALSE(cancel.WaitFor(50));
    EXPECT_GE(pause.Ms(), 40);

    std::thread waiter([&] { EXPECT_TRUE(cancel.WaitFor(20000)); });
    Sleep(100);
    Stopwatch sinceCancel;
    cancel.Cancel();
    waiter.join();
    EXPECT_LT(sinceCancel.Ms(), 1000);
    EXPECT_TRUE(cancel.IsCancelled());
    EXPECT_TRUE(cancel.WaitFor(20000));

    cancel.Reset();
    EXPECT_FALSE(cancel.IsCancelled());
    EXPECT_FALSE(cancel.WaitFor(1));
    CCancellation other;
    other.Cancel();
    EXPECT_TRUE(CCancellation::WaitForEither(&cancel, &other, 20000));
}

TEST(Cancellation, ACallRegisteredAfterTheCancelIsRefused)
{
    BlockingPipe pipe;
    CCancellation first, second;
    second.Cancel();
    CCancellableCall call(pipe.ReadEnd(), &first, &second);
    EXPECT_TRUE(call.Refused());
    CCancellableCall none(pipe.ReadEnd(), nullptr, nullptr);
    EXPECT_FALSE(none.Refused());
}

// The cancel comes while the call is registered but not yet started (CancelIoEx fails with
// 1168): Cancel keeps trying until the read has started, and that read ends aborted.
TEST(Cancellation, ACancelBeforeTheCallStartsIsRepeatedUntilItLands)
{
    BlockingPipe pipe;
    CCancellation cancel;
    std::atomic<bool> registered{false};
    DWORD error = 0;
    long long readMs = 0;
    std::thread reader([&] {
        CCancellableCall call(pipe.ReadEnd(), &cancel);
        registered = true;
        Sleep(200);
        Stopwatch read;
        char byte;
        DWORD got = 0;
        if (!ReadFile(pipe.ReadEnd(), &byte, 1, &got, nullptr))
            error = GetLastError();
        readMs = read.Ms();
    });
    while (!registered)
        Sleep(1);
    cancel.Cancel();  // returns once the read has been cancelled
    reader.join();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_LT(readMs, 1000);
}

TEST(Deadline, CancelsABlockedCallWhenItPasses)
{
    BlockingPipe pipe;
    Stopwatch watch;
    CDeadline deadline(200);
    ASSERT_TRUE(deadline.Armed());
    EXPECT_FALSE(deadline.Passed());
    {
        CCancellableCall call(pipe.ReadEnd(), &deadline.Signal());
        ASSERT_FALSE(call.Refused());
        char byte;
        DWORD got = 0;
        EXPECT_FALSE(ReadFile(pipe.ReadEnd(), &byte, 1, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    }
    EXPECT_TRUE(deadline.Passed());
    EXPECT_GE(watch.Ms(), 180);
    EXPECT_LT(watch.Ms(), 2000);
}

TEST(Deadline, EndsQuietlyWhenDestroyedEarly)
{
    Stopwatch watch;
    for (int i = 0; i < 100; ++i) {
        CDeadline deadline(60000);
        ASSERT_TRUE(deadline.Armed());
    }
    EXPECT_LT(watch.Ms(), 2000) << "destroying an armed deadline waited for it";
}

} // namespace
} // namespace tslog
