// WriteAll's loop for every count a WriteFile can report. Wine's non-blocking pipe writes are
// all or nothing, so partial and failed-after-some counts come from a scripted WriteFile that
// passes the bytes it claims to have taken on to the real pipe.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "CStandInService.h"
#include "TransportTestSupport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using test::ScopedPipeApi;

// Take and Zero are successes with some or no bytes, FailAfter fails with a count above zero, Fail
// fails with none, and ClaimAll reports full success without writing anything.
enum class Step { Take, Zero, FailAfter, Fail, ClaimAll };
struct Scripted {
    Step step;
    DWORD bytes = 0;  // Take, FailAfter: bytes really written
    DWORD error = 0;  // FailAfter, Fail
};

// One call as the transport saw it: the length it asked for and the result, count and error it got
// back. The sequence of asked lengths shows how the loop moved on.
struct WriteCall {
    DWORD asked;
    BOOL ok;
    DWORD written;
    DWORD error;
};

// File-scope state, because the seam takes a plain function with WriteFile's signature and has no
// place for a context. Steps are used up from the front, one for each call.
std::deque<Scripted> g_script;
std::vector<WriteCall> g_calls;

// Once the script is used up, calls go to the real WriteFile; every call is recorded.
BOOL WINAPI ScriptedWriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    BOOL ok = TRUE;
    DWORD error = 0;
    *written = 0;
    if (g_script.empty()) {
        ok = WriteFile(file, buffer, bytes, written, overlapped);
        // Read at once, before another call can change the thread's last error.
        error = ok ? 0 : GetLastError();
    } else {
        // Copied, since pop_front destroys the element that a reference would point to.
        const Scripted s = g_script.front();
        g_script.pop_front();
        switch (s.step) {
        case Step::Take:
        case Step::FailAfter: {
            DWORD really = 0;
            WriteFile(file, buffer, s.bytes < bytes ? s.bytes : bytes, &really, overlapped);
            *written = really;
            // Both steps write alike and differ in the result: Take succeeds, FailAfter returns
            // FALSE along with its non-zero count.
            ok = s.step == Step::Take;
            error = s.error;
            break;
        }
        case Step::Zero:
            break;
        case Step::Fail:
            ok = FALSE;
            error = s.error;
            break;
        case Step::ClaimAll:
            *written = bytes;  // the buffer is never touched
            break;
        }
    }
    g_calls.push_back({bytes, ok, *written, error});
    // Set last, because recording the call may allocate and so change the last error the transport
    // is about to read.
    SetLastError(error);
    return ok;
}

// Only WriteFile is scripted; CreateFileW stays real, so connections open the real pipe. Each test
// gets a new fixture, and seam_ puts the old table back when that is destroyed.
class WriteAllTest : public ::testing::Test {
protected:
    WriteAllTest() : seam_({&CreateFileW, &ScriptedWriteFile})
    {
        // The globals outlive a test, so steps left over from one would otherwise be played in the
        // next.
        g_script.clear();
        g_calls.clear();
    }
    ScopedPipeApi seam_;
};

// The script is empty, so a call that did happen would reach the real WriteFile with an invalid
// handle and leave a record in g_calls.
TEST_F(WriteAllTest, ZeroLengthSucceedsWithoutASystemCall)
{
    char byte = 0;
    EXPECT_EQ(WriteAll(INVALID_HANDLE_VALUE, &byte, 0), TransportStatus::Ok);
    EXPECT_EQ(WriteAll(INVALID_HANDLE_VALUE, nullptr, 0), TransportStatus::Ok);
    EXPECT_TRUE(g_calls.empty());
}

// A plain cast to DWORD would turn 0x100000005 into 5. The length is capped instead, and the
// single call shows that the 6 bytes above the cap are not sent. ClaimAll makes this possible with
// a one-byte buffer, which is never read.
TEST_F(WriteAllTest, LengthAbove32BitsIsCutTo0xFFFFFFFF)
{
    g_script = {{Step::ClaimAll}};
    char byte = 0;
    EXPECT_EQ(WriteAll(INVALID_HANDLE_VALUE, &byte, 0x100000005ull), TransportStatus::Ok);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].asked, 0xFFFFFFFFu);
}

// When the script ends before the record does, asked has one entry more than script: the real
// WriteFile takes the rest.
struct CountCase {
    const char* name;
    std::deque<Scripted> script;
    std::vector<DWORD> asked;  // what each WriteFile was asked to write
};

// Each case writes a whole 100-byte record in one WriteAll; the stand-in must get it byte-exact.
TEST_F(WriteAllTest, PartialZeroAndFailedAfterSomeCountsGoOnWithTheRest)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    const test::RecordParts record = test::MakeRecord(L"WRITE", L"sixteen chars...");  // 48 + 10 + 32 bytes
    const std::vector<uint8_t> bytes = record.All();
    // The asked lengths below are worked out from 90, so a change in the record's size stops the
    // test here rather than in every case.
    ASSERT_EQ(bytes.size(), 90u);

    // Each asked length is what was left at that moment. With partial counts, 90 - 5 = 85, 85 - 7
    // = 78 and 78 - 30 = 48, which the real call finishes. A zero count repeats the same length. A
    // failure that took 20 bytes counts as progress, so the loop asks for 70 and, after one more
    // byte, 69.
    const CountCase cases[] = {
        {"whole at once", {}, {90}},
        {"partial counts", {{Step::Take, 5}, {Step::Take, 7}, {Step::Take, 30}}, {90, 85, 78, 48}},
        {"zero counts retried", {{Step::Zero}, {Step::Zero}, {Step::Take, 10}, {Step::Zero}}, {90, 90, 90, 80, 80}},
        {"failure after some bytes", {{Step::FailAfter, 20, ERROR_MORE_DATA}, {Step::Take, 1}}, {90, 70, 69}},
    };
    // Counts across the cases, because one service collects the records of them all.
    size_t expectedRecords = 0;
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = c.script;
        g_calls.clear();
        UniqueConnection connection;
        ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
        EXPECT_EQ(WriteAll(connection.get(), bytes.data(), bytes.size()), TransportStatus::Ok);
        FlushConnection(connection.get());
        connection.reset();

        std::vector<DWORD> asked;
        for (const WriteCall& call : g_calls)
            asked.push_back(call.asked);
        EXPECT_EQ(asked, c.asked);
        // The service reads at its own pace, so the record must have arrived before back() is sure
        // to be this case's.
        ASSERT_TRUE(service.WaitForRecords(++expectedRecords, 5000));
        EXPECT_EQ(service.Records().back().raw, bytes);
    }
}

struct FailureCase {
    DWORD error;
    TransportStatus status;
};

// With a count of zero, an error ends WriteAll after one call, unlike a failure that took some
// bytes. The scripted step never touches the handle, so an invalid one will do.
TEST_F(WriteAllTest, FailureWithNothingWrittenIsPeerGoneOnlyForPipeNotConnected)
{
    char buffer[16] = {};
    for (const FailureCase& c : {FailureCase{ERROR_PIPE_NOT_CONNECTED, TransportStatus::PeerGone},
                                 FailureCase{ERROR_NO_DATA, TransportStatus::Failed},
                                 FailureCase{ERROR_BROKEN_PIPE, TransportStatus::Failed},
                                 FailureCase{ERROR_INVALID_HANDLE, TransportStatus::Failed}}) {
        SCOPED_TRACE(c.error);
        g_script = {{Step::Fail, 0, c.error}};
        g_calls.clear();
        EXPECT_EQ(WriteAll(INVALID_HANDLE_VALUE, buffer, sizeof buffer), c.status);
        EXPECT_EQ(g_calls.size(), 1u) << "no retry after a failure";
    }
}

TEST_F(WriteAllTest, ServiceThatBrokeOffIsPeerGoneOnTheRealPipe)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    standin::Faults faults;
    // Set before connecting, so that the fault is in place when the connection arrives.
    faults.breakAfterBytes = 0;
    service.SetFaults(faults);
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    // Without this wait the write could get in ahead of the break and succeed.
    ASSERT_TRUE(service.WaitForIncidents(1, 5000)) << "the stand-in did not break the connection";
    const test::RecordParts record = test::MakeRecord(L"SRC", L"text");
    EXPECT_EQ(WriteAll(connection.get(), record.header.data(), record.header.size()), TransportStatus::PeerGone);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    connection.reset();
}

TEST_F(WriteAllTest, ServiceThatClosedItsInstanceIsAFailureOnTheRealPipe)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    // The server must have taken the connection before its handle is closed, or the test would not
    // be about an open connection that loses its other end.
    ASSERT_TRUE(service.WaitForConnections(1, 5000));
    ASSERT_TRUE(service.SetListening(false));  // closes the server's handle
    const test::RecordParts record = test::MakeRecord(L"SRC", L"text");
    EXPECT_EQ(WriteAll(connection.get(), record.header.data(), record.header.size()), TransportStatus::Failed);
    ASSERT_EQ(g_calls.size(), 1u);
    // The exact code is left open. What matters is that it is not the one WriteAll reports as
    // PeerGone.
    EXPECT_NE(g_calls[0].error, static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    connection.reset();
}

// 256 KiB go through a 4 KiB pipe buffer to a reader that pauses 5 ms between chunks of up to 16
// KiB, so the writer keeps meeting a full pipe.
TEST_F(WriteAllTest, LargeWriteToASlowReaderRetriesZeroCountsUntilAllIsRead)
{
    standin::StandInOptions options;
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    standin::Faults faults;
    faults.readChunkBytes = 16 * 1024;
    faults.readPauseMs = 5;
    service.SetFaults(faults);

    std::vector<uint8_t> data(256 * 1024);
    // The values run through all 256 bytes before repeating (index 37 gives 259, stored as 3), so
    // bytes lost or shifted within a run show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const test::RecordParts record = test::MakeRecord(L"BIG", L"", data, wire::CMD_LOG_DATA);
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    DWORD nonBlocking = PIPE_READMODE_BYTE | PIPE_NOWAIT;  // log connections block; this one must not
    // With PIPE_NOWAIT a full pipe makes WriteFile return success with a count of 0 instead of
    // waiting, which is the case the loop has to retry.
    ASSERT_TRUE(SetNamedPipeHandleState(connection.get(), &nonBlocking, nullptr, nullptr));
    EXPECT_EQ(WriteAll(connection.get(), record.header.data(), record.header.size()), TransportStatus::Ok);
    EXPECT_EQ(WriteAll(connection.get(), record.source.data(), record.source.size()), TransportStatus::Ok);
    EXPECT_EQ(WriteAll(connection.get(), record.data.data(), record.data.size()), TransportStatus::Ok);
    FlushConnection(connection.get());
    connection.reset();

    // Makes sure the test met the case it is for: had every write found room, the data would still
    // arrive intact and prove nothing about retries.
    size_t zeroCounts = 0;
    for (const WriteCall& call : g_calls)
        zeroCounts += call.ok && call.written == 0;
    EXPECT_GT(zeroCounts, 0u) << "the non-blocking pipe never refused a write";
    ASSERT_TRUE(service.WaitForRecords(1, 10000));
    EXPECT_EQ(service.Records()[0].data, data);
}

// The log connection's write: the whole record through a pipe buffer far smaller than it, to a
// slow reader, in one WriteFile that waits while the service reads.
TEST_F(WriteAllTest, WriteInOneHandsALargeRecordOverInOneCallOnALogConnection)
{
    standin::StandInOptions options;
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    standin::Faults faults;
    faults.readChunkBytes = 16 * 1024;
    faults.readPauseMs = 5;
    service.SetFaults(faults);

    std::vector<uint8_t> data(256 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    // Joined into one buffer, since WriteInOne is to hand over the header and its parts with a
    // single call.
    const std::vector<uint8_t> bytes = test::MakeRecord(L"BIG", L"one write", data, wire::CMD_LOG_DATA).All();
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    uint64_t written = 0;
    EXPECT_EQ(WriteInOne(connection.get(), bytes.data(), bytes.size(), written), TransportStatus::Ok);
    EXPECT_EQ(written, bytes.size());
    // The connection keeps its blocking mode here, so the one call waits for room where the
    // non-blocking test above needs retries.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].asked, bytes.size());
    EXPECT_EQ(FlushConnection(connection.get()), TransportStatus::Ok);
    connection.reset();
    ASSERT_TRUE(service.WaitForRecords(1, 10000));
    EXPECT_EQ(service.Records()[0].raw, bytes);
}

// status follows from the error code and written from the byte count; the two are checked
// separately.
struct OneWriteCase {
    const char* name;
    Scripted step;
    TransportStatus status;
    uint64_t written;
};

// What the record sender decides from: the status and how far the record got. No retry, no pause.
TEST_F(WriteAllTest, WriteInOneReportsHowFarAFailedWriteGot)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    const std::vector<uint8_t> bytes = test::MakeRecord(L"WRITE", L"sixteen chars...").All();
    // The header is 48 bytes, so 20 stops inside it, while 60 is past the header and the 10 source
    // bytes, 2 bytes into the text. A successful call that took nothing is Failed here, where
    // WriteAll would try again.
    const OneWriteCase cases[] = {
        {"broken at once", {Step::Fail, 0, ERROR_PIPE_NOT_CONNECTED}, TransportStatus::PeerGone, 0},
        {"broken inside the header", {Step::FailAfter, 20, ERROR_PIPE_NOT_CONNECTED}, TransportStatus::PeerGone, 20},
        {"closed past the header", {Step::FailAfter, 60, ERROR_NO_DATA}, TransportStatus::Failed, 60},
        {"failed at once", {Step::Fail, 0, ERROR_NO_DATA}, TransportStatus::Failed, 0},
        {"took nothing", {Step::Zero}, TransportStatus::Failed, 0},
    };
    for (const OneWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = {c.step};
        g_calls.clear();
        // A new connection for each case, because a failed one may leave part of a record in the
        // pipe.
        UniqueConnection connection;
        ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
        // No case expects 99, so a count of 0 proves that WriteInOne set the value itself.
        uint64_t written = 99;
        EXPECT_EQ(WriteInOne(connection.get(), bytes.data(), bytes.size(), written), c.status);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(g_calls.size(), 1u);
    }
}

// A service that never reads: the write blocks once the pipe buffer is full, and the cancel ends it.
TEST_F(WriteAllTest, WriteInOneBlockedByAServiceThatNeverReadsEndsOnCancel)
{
    standin::StandInOptions options;
    options.pipeBufferBytes = 4096;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    standin::Faults faults;
    faults.neverRead = true;
    service.SetFaults(faults);
    // 1 MiB of data against a 4 KiB buffer that nobody empties, so the write cannot finish by
    // itself.
    const std::vector<uint8_t> bytes = test::MakeRecord(L"BIG", L"", std::vector<uint8_t>(1 << 20), wire::CMD_LOG_DATA).All();
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    CCancellation cancel;
    // Cancels from a second thread, since the test's own thread is stuck in the write. The 300 ms
    // give that write time to start and block.
    std::thread canceller([&] {
        Sleep(300);
        cancel.Cancel();
    });
    const test::Stopwatch watch;
    uint64_t written = 0;
    EXPECT_EQ(WriteInOne(connection.get(), bytes.data(), bytes.size(), written, &cancel), TransportStatus::Cancelled);
    const double ms = watch.Ms();
    // Joined before cancel goes out of scope, because the thread holds a reference to it.
    // Destroying a thread that is still joinable would end the process, so the checks up to here
    // are EXPECTs, which do not return early.
    canceller.join();
    EXPECT_LT(written, bytes.size());
    // Below 300 because the watch starts after the thread does, so part of the sleep may already
    // be over. A shorter time would mean the write ended without waiting for the cancel.
    EXPECT_GE(ms, 250.0);
    EXPECT_LT(ms, 3000.0) << "the cancel did not reach the blocked write";
    connection.reset();
}

} // namespace
} // namespace tslog
