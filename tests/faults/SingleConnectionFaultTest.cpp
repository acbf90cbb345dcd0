// One connection at a time, when the service is slow: a record's connection is opened only once
// the previous record's flush has returned, also while another pipe instance is free, and the
// terminate's cancel ends a flush or a write that the service leaves waiting.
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

// The first record read so slowly (a byte each 100 ms) that its flush outlasts the drain, with a
// second instance free all along: no other connection is opened while it is under way, the
// terminate drains its 5 s, clears the queue and cancels the flush, and the service never sees a
// connection without a byte.
TEST(SingleConnection, NoSecondConnectionWhileASlowFlushWaitsNorAtTheTerminate)
{
    CStandInService service(TwoInstances());
    ASSERT_TRUE(service.Start());
    Faults slow;
    slow.readChunkBytes = 1;
    slow.readPauseMs = 100;
    service.SetFaults(slow);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    LogNumbered(3);
    ASSERT_TRUE(service.WaitForConnections(1, kArrivalMs));
    Sleep(700);
    EXPECT_EQ(service.ConnectionCount(), 1u) << "a connection was opened while another was in use";

    const double ms = TimeMs([] { EXPECT_EQ(TSLog_Terminate(), RESULT_OK); });
    std::printf("terminate during a slow flush: %.0f ms\n", ms);
    EXPECT_GT(ms, 5000 - 200) << "the drain did not wait for the records still queued";
    EXPECT_LT(ms, kTerminateBoundMs);
    Sleep(500);
    EXPECT_EQ(service.ConnectionCount(), 1u) << "a connection was opened after the drain";
    EXPECT_EQ(Count(service.Incidents(), IncidentKind::EmptyConnection), 0u) << "a connection carried no bytes";
    for (const standin::DecodedRecord& r : service.Records())
        EXPECT_EQ(r.text, L"record 0") << "a record beyond the one written before the terminate arrived";
    ExpectHealthyRoundTrip(service, "a terminate during a slow flush");
}

// A flush of some 2 s (a byte read each 30 ms): the next record's connection is opened only once
// it has returned, so both arrive, in order, on two connections, and none is left empty.
TEST(SingleConnection, TheNextConnectionOpensOnlyAfterALongFlush)
{
    CStandInService service(TwoInstances());
    ASSERT_TRUE(service.Start());
    Faults slow;
    slow.readChunkBytes = 1;
    slow.readPauseMs = 30;
    service.SetFaults(slow);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    LogNumbered(2);
    ASSERT_TRUE(service.WaitForConnections(1, kArrivalMs));
    Sleep(500);
    EXPECT_EQ(service.ConnectionCount(), 1u) << "the second record's connection was opened during the first's flush";
    ASSERT_TRUE(service.WaitForRecords(2, kArrivalMs)) << service.RecordCount() << " of 2 arrived";
    ExpectTerminateWithinBound("after a long flush");
    const std::vector<standin::DecodedRecord> records = service.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, L"record 0");
    EXPECT_EQ(records[1].text, L"record 1");
    EXPECT_EQ(Count(service.Incidents(), IncidentKind::EmptyConnection), 0u);
    EXPECT_EQ(service.ConnectionCount(), 2u);
    ExpectHealthyRoundTrip(service, "a long flush");
}

// One write of the whole 1 MiB record blocks once the pipe buffer is full; the terminate's
// cancel ends it within the bound.
TEST(SingleConnection, ServiceThatNeverReadsALargeRecordHoldsTheTerminateWithinItsBound)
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
