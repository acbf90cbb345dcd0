// The connection that the worker opens for the next record while the service reads the current
// one, when things go wrong around it: the terminate begins while it is open, or the service
// never reads a large record. (A service going down between that open and the write:
// tests/pipeline/output/OutputOpenAheadTest.cpp.) The service
// here has two instances, so that the second record's connection is opened while the first
// one's flush waits on a service that does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultTestSupport.h"

namespace tslog::faults {
namespace {

using standin::CStandInService;
using standin::Faults;
using standin::IncidentKind;
using standin::StandInOptions;

StandInOptions TwoInstances()
{
    StandInOptions options;
    options.instances = 2;
    return options;
}

Faults NeverRead()
{
    Faults faults;
    faults.neverRead = true;
    return faults;
}

void LogNumbered(int count)
{
    for (int i = 0; i < count; ++i)
        TSLog_Log(L"AHEAD", L"record %d", i);
}

size_t Count(const std::vector<standin::Incident>& incidents, IncidentKind kind)
{
    size_t n = 0;
    for (const standin::Incident& incident : incidents)
        n += incident.kind == kind;
    return n;
}

// The first record written and read so slowly (a byte each 100 ms) that its flush outlasts the
// drain, the second's connection open meanwhile: the terminate drains its 5 s, clears the queue,
// cancels the flush, and closes the second connection unwritten, which the service, reading it as
// slowly, sees as a connection left without a byte; the records still queued are discarded as the
// drain rules say.
TEST(OpenAhead, TerminateWhileAConnectionIsOpenAheadClosesItUnwritten)
{
    CStandInService service(TwoInstances());
    ASSERT_TRUE(service.Start());
    Faults slow;
    slow.readChunkBytes = 1;
    slow.readPauseMs = 100;
    service.SetFaults(slow);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    LogNumbered(3);
    ASSERT_TRUE(service.WaitForConnections(2, kArrivalMs)) << "the second record's connection was not opened ahead";
    Sleep(200);
    EXPECT_EQ(service.ConnectionCount(), 2u) << "more than one connection opened ahead";

    const double ms = TimeMs([] { EXPECT_EQ(TSLog_Terminate(), RESULT_OK); });
    std::printf("terminate with a connection open ahead: %.0f ms\n", ms);
    EXPECT_GT(ms, 5000 - 200) << "the drain did not wait for the records still queued";
    EXPECT_LT(ms, kTerminateBoundMs);
    // Each instance reports its connection's end on its own thread, in no fixed order.
    Stopwatch watch;
    while (Count(service.Incidents(), IncidentKind::EmptyConnection) == 0 && watch.Ms() < kArrivalMs)
        Sleep(10);
    Sleep(300);
    const std::vector<standin::Incident> incidents = service.Incidents();
    EXPECT_EQ(Count(incidents, IncidentKind::EmptyConnection), 1u) << "the connection opened ahead carried bytes";
    for (const standin::Incident& incident : incidents)
        EXPECT_TRUE(incident.kind == IncidentKind::EmptyConnection || incident.kind == IncidentKind::Truncated)
            << incident.detail;
    for (const standin::DecodedRecord& r : service.Records())
        EXPECT_EQ(r.text, L"record 0") << "a record beyond the one written before the terminate arrived";
    ExpectHealthyRoundTrip(service, "a terminate with a connection open ahead");
}

// A flush that outlasts the hold limit (a byte read each 30 ms: about 2 s for a record): the
// connection opened meanwhile is closed unwritten rather than written after a long silence, which
// a service may have taken for a dead client; the next record goes on a fresh connection, and
// both arrive in order.
TEST(OpenAhead, AConnectionHeldAheadThroughALongFlushIsReplacedByAFreshOne)
{
    CStandInService service(TwoInstances());
    ASSERT_TRUE(service.Start());
    Faults slow;
    slow.readChunkBytes = 1;
    slow.readPauseMs = 30;
    service.SetFaults(slow);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    LogNumbered(2);
    ASSERT_TRUE(service.WaitForRecords(2, kArrivalMs)) << service.RecordCount() << " of 2 arrived";
    ExpectTerminateWithinBound("after a long flush");
    const std::vector<standin::DecodedRecord> records = service.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, L"record 0");
    EXPECT_EQ(records[1].text, L"record 1");
    Stopwatch watch;
    while (Count(service.Incidents(), IncidentKind::EmptyConnection) == 0 && watch.Ms() < kArrivalMs)
        Sleep(10);
    EXPECT_EQ(Count(service.Incidents(), IncidentKind::EmptyConnection), 1u)
        << "the connection opened ahead was not the one closed unwritten";
    EXPECT_EQ(service.ConnectionCount(), 3u);
    ExpectHealthyRoundTrip(service, "a connection held ahead through a long flush");
}

// One write of the whole 1 MiB record blocks once the pipe buffer is full; the terminate's
// cancel ends it within the bound.
TEST(OpenAhead, ServiceThatNeverReadsALargeRecordHoldsTheTerminateWithinItsBound)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    service.SetFaults(NeverRead());
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    std::vector<uint8_t> data(1u << 20, 0x5A);
    TSLog_LogData(L"BIG", static_cast<uint32_t>(data.size()), data.data(), L"one MiB");
    ASSERT_TRUE(service.WaitForConnections(1, kArrivalMs));
    Sleep(300);  // the write has filled the pipe buffer and waits
    const double ms = TimeMs([] { EXPECT_EQ(TSLog_Terminate(), RESULT_OK); });
    std::printf("terminate with a 1 MiB write blocked: %.0f ms\n", ms);
    EXPECT_LT(ms, kTerminateBoundMs);
    EXPECT_EQ(service.RecordCount(), 0u);
    ExpectHealthyRoundTrip(service, "a blocked 1 MiB write");
}

} // namespace
} // namespace tslog::faults
