// A raised CCancellation ends each wait that has no limit of its own: the connection loop, the
// retries of a non-blocking write the service does not take, a blocking request write, a flush
// the service does not read, and a blocked request read. The stand-in produces each wait on the real pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CStandInService.h"
#include "TransportTestSupport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using test::Stopwatch;

// Measured from just before Cancel() until the waiting thread has ended; the hold before the
// cancel does not count.
constexpr long long kPromptMs = 1000;  // "at once", with room for a loaded Wine

// Runs `wait` on a thread, checks it is still waiting after `holdMs`, cancels, and returns how
// long the wait took to end after the cancel.
template <class Wait>
long long CancelAfter(CCancellation& cancel, DWORD holdMs, Wait wait)
{
    // Atomic because the waiting thread sets it while this one reads it. It is set after wait()
    // returns, so false means that the call has not come back yet.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        wait();
        done = true;
    });
    // Long enough for the new thread to get into the wait; a cancel before that would test an
    // early return instead of a wait being ended.
    Sleep(holdMs);
    // A non-fatal check, so that Cancel() and join() still run: leaving with the thread joinable
    // would end the whole test program.
    EXPECT_FALSE(done.load()) << "the wait ended before the cancel";
    // Started before Cancel(), so that time spent inside Cancel() counts as well.
    Stopwatch sinceCancel;
    cancel.Cancel();
    // After the join the caller may read the status that its lambda stored by reference.
    waiter.join();
    return sinceCancel.Ms();
}

// With this fault the bytes a client sends stay in the pipe, which keeps large writes and flushes
// pending.
standin::Faults NeverRead()
{
    standin::Faults f;
    f.neverRead = true;
    return f;
}

TEST(ShutdownCancel, EndsTheConnectionLoopWhileTheServiceClaimsToBeUp)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    // Takes the pipe away while the service still reports itself up, so the connection loop keeps
    // trying instead of giving up.
    ASSERT_TRUE(service.SetListening(false));
    CCancellation cancel;
    UniqueConnection connection;
    // Starts as Ok so that Cancelled can have come from the call alone; the other tests do the
    // same.
    TransportStatus connected = TransportStatus::Ok;
    EXPECT_LT(CancelAfter(cancel, 400, [&] { connected = ConnectToService(ConnectMode::Log, connection, &cancel); }),
              kPromptMs);
    EXPECT_EQ(connected, TransportStatus::Cancelled);
    EXPECT_FALSE(connection);

    // Raised before the call: the loop does not start.
    EXPECT_EQ(ConnectToService(ConnectMode::Log, connection, &cancel), TransportStatus::Cancelled);
    EXPECT_FALSE(connection);
}

TEST(ShutdownCancel, EndsTheRetriesOfAWriteTheServiceDoesNotTake)
{
    standin::StandInOptions options;
    // The write of 256 KiB is 64 times this buffer, so it cannot finish while nothing is read.
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    // Set before connecting, so that no byte of this connection is read first.
    service.SetFaults(NeverRead());
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    std::vector<uint8_t> big(256 * 1024);
    CCancellation cancel;
    TransportStatus written = TransportStatus::Ok;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { written = WriteAll(connection.get(), big.data(), big.size(), &cancel); }),
              kPromptMs);
    EXPECT_EQ(written, TransportStatus::Cancelled);
    connection.reset();
}

TEST(ShutdownCancel, EndsABlockingRequestWriteTheServiceDoesNotTake)
{
    standin::StandInOptions options;
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    // 128 * 1024 UTF-16 units are 256 KiB, again 64 times the pipe buffer, before the request's
    // own fields are added.
    const std::vector<uint8_t> request = test::SetStringRequest(2, std::wstring(128 * 1024, L'x'));
    UniqueConnection connection;
    // Request mode writes block in the call, where Log mode tries again in a loop; the cancel has
    // to reach a thread stuck inside the write.
    ASSERT_EQ(ConnectToService(ConnectMode::Request, connection), TransportStatus::Ok);
    CCancellation cancel;
    TransportStatus written = TransportStatus::Ok;
    EXPECT_LT(CancelAfter(cancel, 300,
                          [&] { written = WriteAll(connection.get(), request.data(), request.size(), &cancel); }),
              kPromptMs);
    EXPECT_EQ(written, TransportStatus::Cancelled);
    connection.reset();
}

TEST(ShutdownCancel, EndsAFlushTheServiceDoesNotRead)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    const test::RecordParts record = test::MakeRecord(L"FLUSH", L"held");
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    // The header fits in the default pipe buffer, so this write returns although nobody reads. The
    // unread bytes are what the flush then waits for.
    ASSERT_EQ(WriteAll(connection.get(), record.header.data(), record.header.size()), TransportStatus::Ok);
    CCancellation cancel;
    TransportStatus flushed = TransportStatus::Ok;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { flushed = FlushConnection(connection.get(), &cancel); }), kPromptMs);
    EXPECT_EQ(flushed, TransportStatus::Cancelled);
    connection.reset();
}

TEST(ShutdownCancel, FlushWithoutCancelWaitsUntilTheServiceReads)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    // An empty text makes header and source the complete record, so the two writes below leave
    // nothing missing.
    const test::RecordParts record = test::MakeRecord(L"FLUSH", L"");
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    ASSERT_EQ(WriteAll(connection.get(), record.header.data(), record.header.size()), TransportStatus::Ok);
    ASSERT_EQ(WriteAll(connection.get(), record.source.data(), record.source.size()), TransportStatus::Ok);
    // Giving up on the flush must not harm the connection: the same one is flushed again below,
    // and its bytes must still arrive whole.
    EXPECT_EQ(FlushConnection(connection.get(), nullptr, 300), TransportStatus::TimedOut)
        << "a flush limit ends the wait too";

    // The releaser looks at it before it clears the faults. False there shows that the unlimited
    // flush was still waiting after 300 ms and did not return by itself.
    std::atomic<bool> done{false};
    std::thread releaser([&] {
        Sleep(300);
        EXPECT_FALSE(done.load());
        service.ClearFaults();
    });
    EXPECT_EQ(FlushConnection(connection.get()), TransportStatus::Ok);
    done = true;
    releaser.join();
    connection.reset();
    ASSERT_TRUE(service.WaitForRecords(1, 5000));
    // Equal bytes show that the flush that timed out neither dropped nor repeated anything.
    EXPECT_EQ(service.Records()[0].raw, record.All());
}

// The cancel often comes before the flush has entered the kernel (CancelIoEx: 1168) and must be
// repeated until it lands; a lost cancel would leave the flush blocked for good.
TEST(ShutdownCancel, ACancelRacingTheStartOfAFlushIsNeverLost)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    const test::RecordParts record = test::MakeRecord(L"RACE", L"x");
    // Which side wins depends on thread timing, so one round would prove little.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Connection and cancellation are new in each round, because a raised cancellation stays
        // raised and would end the next flush before it began.
        UniqueConnection connection;
        ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
        ASSERT_EQ(WriteAll(connection.get(), record.header.data(), record.header.size()), TransportStatus::Ok);
        CCancellation cancel;
        // The thread uses this round's objects by reference; the join below comes before they are
        // destroyed.
        std::thread flusher([&] { FlushConnection(connection.get(), &cancel); });
        // Odd rounds give up the processor once so that the flusher may get going; even rounds
        // cancel straight away. That spreads the cancels over both sides of the flush's start.
        if (round % 2)
            SwitchToThread();
        Stopwatch sinceCancel;
        cancel.Cancel();
        flusher.join();
        EXPECT_LT(sinceCancel.Ms(), kPromptMs);
    }
}

TEST(ShutdownCancel, EndsABlockedRequestReadBeforeItsLimit)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    standin::Faults faults;
    // The service takes the request but sends nothing back, which leaves the client waiting in its
    // read.
    faults.requests = standin::RequestHandling::KeepOpenWithoutReply;
    service.SetFaults(faults);
    const std::vector<uint8_t> request = test::GetRequest(0);
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Request, connection), TransportStatus::Ok);
    ASSERT_EQ(WriteAll(connection.get(), request.data(), request.size()), TransportStatus::Ok);
    // Ok here means the request has been read, so the wait that follows is for the reply and not
    // for the request to be taken.
    ASSERT_EQ(FlushConnection(connection.get()), TransportStatus::Ok);
    uint8_t prefix[12];
    CCancellation cancel;
    TransportStatus got = TransportStatus::Ok;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { got = ReadExact(connection.get(), prefix, sizeof prefix, &cancel); }),
              kPromptMs);
    EXPECT_EQ(got, TransportStatus::Cancelled);
}

} // namespace
} // namespace tslog
