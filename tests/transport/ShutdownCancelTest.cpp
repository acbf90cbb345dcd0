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

constexpr long long kPromptMs = 1000;  // "at once", with room for a loaded Wine

// Runs `wait` on a thread, checks it is still waiting after `holdMs`, cancels, and returns how
// long the wait took to end after the cancel.
template <class Wait>
long long CancelAfter(CCancellation& cancel, DWORD holdMs, Wait wait)
{
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        wait();
        done = true;
    });
    Sleep(holdMs);
    EXPECT_FALSE(done.load()) << "the wait ended before the cancel";
    Stopwatch sinceCancel;
    cancel.Cancel();
    waiter.join();
    return sinceCancel.Ms();
}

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
    ASSERT_TRUE(service.SetListening(false));
    CCancellation cancel;
    HANDLE connection = nullptr;
    bool connected = true;
    EXPECT_LT(CancelAfter(cancel, 400, [&] { connected = ConnectToService(connection, true, &cancel); }), kPromptMs);
    EXPECT_FALSE(connected);
    EXPECT_EQ(connection, INVALID_HANDLE_VALUE);

    // Raised before the call: the loop does not start.
    connection = nullptr;
    EXPECT_FALSE(ConnectToService(connection, true, &cancel));
    CloseConnection(connection);
}

TEST(ShutdownCancel, EndsTheRetriesOfAWriteTheServiceDoesNotTake)
{
    standin::StandInOptions options;
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    HANDLE connection = nullptr;
    ASSERT_TRUE(ConnectToService(connection, true));
    std::vector<uint8_t> big(256 * 1024);
    CCancellation cancel;
    bool written = true;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { written = WriteAll(connection, big.data(), big.size(), &cancel); }),
              kPromptMs);
    EXPECT_FALSE(written);
    CloseConnection(connection);
}

TEST(ShutdownCancel, EndsABlockingRequestWriteTheServiceDoesNotTake)
{
    standin::StandInOptions options;
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    const std::vector<uint8_t> request = test::SetStringRequest(2, std::wstring(128 * 1024, L'x'));
    HANDLE connection = nullptr;
    ASSERT_TRUE(ConnectToService(connection, false));
    CCancellation cancel;
    bool written = true;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { written = WriteAll(connection, request.data(), request.size(), &cancel); }),
              kPromptMs);
    EXPECT_FALSE(written);
    CloseConnection(connection);
}

TEST(ShutdownCancel, EndsAFlushTheServiceDoesNotRead)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    const test::RecordParts record = test::MakeRecord(L"FLUSH", L"held");
    HANDLE connection = nullptr;
    ASSERT_TRUE(ConnectToService(connection, true));
    ASSERT_TRUE(WriteAll(connection, record.header.data(), record.header.size()));
    CCancellation cancel;
    bool flushed = true;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { flushed = FlushConnection(connection, &cancel); }), kPromptMs);
    EXPECT_FALSE(flushed);
    CloseConnection(connection);
}

TEST(ShutdownCancel, FlushWithoutCancelWaitsUntilTheServiceReads)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    const test::RecordParts record = test::MakeRecord(L"FLUSH", L"");
    HANDLE connection = nullptr;
    ASSERT_TRUE(ConnectToService(connection, true));
    ASSERT_TRUE(WriteAll(connection, record.header.data(), record.header.size()));
    ASSERT_TRUE(WriteAll(connection, record.source.data(), record.source.size()));
    EXPECT_FALSE(FlushConnection(connection, nullptr, 300)) << "a flush limit ends the wait too";

    std::atomic<bool> done{false};
    std::thread releaser([&] {
        Sleep(300);
        EXPECT_FALSE(done.load());
        service.ClearFaults();
    });
    EXPECT_TRUE(FlushConnection(connection));
    done = true;
    releaser.join();
    CloseConnection(connection);
    ASSERT_TRUE(service.WaitForRecords(1, 5000));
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
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        HANDLE connection = nullptr;
        ASSERT_TRUE(ConnectToService(connection, true));
        ASSERT_TRUE(WriteAll(connection, record.header.data(), record.header.size()));
        CCancellation cancel;
        std::thread flusher([&] { FlushConnection(connection, &cancel); });
        if (round % 2)
            SwitchToThread();
        Stopwatch sinceCancel;
        cancel.Cancel();
        flusher.join();
        EXPECT_LT(sinceCancel.Ms(), kPromptMs);
        CloseConnection(connection);
    }
}

TEST(ShutdownCancel, EndsABlockedRequestReadBeforeItsLimit)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    standin::Faults faults;
    faults.requests = standin::RequestHandling::KeepOpenWithoutReply;
    service.SetFaults(faults);
    const std::vector<uint8_t> request = test::GetRequest(0);
    HANDLE connection = nullptr;
    ASSERT_TRUE(ConnectToService(connection, false));
    ASSERT_TRUE(WriteAll(connection, request.data(), request.size()));
    ASSERT_TRUE(FlushConnection(connection));
    uint8_t prefix[12];
    CCancellation cancel;
    uint64_t got = 0;
    EXPECT_LT(CancelAfter(cancel, 300, [&] { got = ReadExact(connection, prefix, sizeof prefix, &cancel); }), kPromptMs);
    EXPECT_EQ(got, kReadFailed);
    CloseConnection(connection);
}

} // namespace
} // namespace tslog
