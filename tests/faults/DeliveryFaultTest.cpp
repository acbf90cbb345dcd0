// A service that misbehaves while records are delivered: it never reads, reads one byte at a
// time, or breaks connections at seeded random points inside records. Whatever it does, logging
// never waits, a configuration call and the terminate end within their bounds, what arrives is
// whole and in order, and a healthy service is served normally afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "FaultTestSupport.h"
#include "core/wire/WireMessages.h"

namespace tslog::faults {
namespace {

using standin::CStandInService;
using standin::DecodedRecord;
using standin::Faults;
using standin::IncidentKind;
using standin::RandomFaults;
using standin::StandInOptions;

// Every record has the same size, so that a break drawn within it falls inside a record.
constexpr wchar_t kSource[] = L"FAULT";
constexpr uint32_t kRecordBytes = wire::kLogHeaderBytes + 2 * 5 + 2 * 10;  // "record 000"

std::wstring RecordText(int n)
{
    wchar_t text[16];
    swprintf(text, 16, L"record %03d", n);
    return text;
}

enum class Delivery {
    None,          // the service takes nothing
    All,           // every record arrives, whole and in order
    AllButBroken,  // a record whose connection was broken counts as delivered and is lost;
                   // the others arrive whole and in order
};

struct DeliveryFaultCase {
    const char* name;
    uint32_t pipeBufferBytes;
    Faults faults;
    int records;
    Delivery delivery;
    std::vector<uint32_t> configResults;  // what a configuration call may return meanwhile
};

Faults With(void (*set)(Faults&))
{
    Faults f;
    set(f);
    return f;
}

class DeliveryFault : public ::testing::TestWithParam<DeliveryFaultCase> {};

size_t BrokenConnections(const CStandInService& service)
{
    size_t broken = 0;
    for (const standin::Incident& incident : service.Incidents())
        broken += incident.kind == IncidentKind::BrokenByFault;
    return broken;
}

// Whole, in the order logged, none twice; returns how many of `logged` arrived.
size_t ExpectWholeAndInOrder(const std::vector<DecodedRecord>& records, int logged)
{
    int previous = -1;
    for (const DecodedRecord& r : records) {
        EXPECT_EQ(r.raw.size(), kRecordBytes);
        EXPECT_EQ(r.source, kSource);
        int n = -1;
        for (int i = previous + 1; i < logged && n < 0; ++i)
            n = r.text == RecordText(i) ? i : -1;
        EXPECT_GE(n, 0) << "out of order, repeated or torn: \"" << std::string(r.text.begin(), r.text.end()) << "\"";
        if (n >= 0)
            previous = n;
    }
    return records.size();
}

TEST_P(DeliveryFault, BoundedAndIntactThenServedNormally)
{
    const DeliveryFaultCase& c = GetParam();
    StandInOptions options;
    options.pipeBufferBytes = c.pipeBufferBytes;
    CStandInService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    service.SetFaults(c.faults);

    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    double longestLog = 0;
    for (int i = 0; i < c.records; ++i)
        longestLog = std::max(longestLog, TimeMs([i] { TSLog_Log(kSource, L"record %03d", i); }));
    EXPECT_LT(longestLog, 1000.0) << "a logging call waited for the service";

    // The stream first, then the configuration calls: a seeded run then breaks the same
    // connections every time.
    if (c.delivery == Delivery::None) {
        Sleep(300);
    } else {
        Stopwatch watch;
        while (service.RecordCount() + BrokenConnections(service) < static_cast<size_t>(c.records) &&
               watch.Ms() < kArrivalMs)
            Sleep(10);
    }
    int32_t level = -1;
    uint32_t results[2] = {};
    const double configMs[2] = {
        TimeMs([&] { results[0] = TSLog_GetNumConfig(0, &level); }),
        TimeMs([&] { results[1] = TSLog_SetStringConfig(2, L"D:\\Faults"); }),
    };
    for (int i = 0; i < 2; ++i) {
        std::printf("%s: configuration call %d: 0x%08X after %.0f ms\n", c.name, i, results[i], configMs[i]);
        EXPECT_LT(configMs[i], kConfigBoundMs);
        EXPECT_NE(std::find(c.configResults.begin(), c.configResults.end(), results[i]), c.configResults.end())
            << "call " << i << " returned 0x" << std::hex << results[i];
    }
    ExpectTerminateWithinBound(c.name);

    const std::vector<DecodedRecord> records = service.Records();
    const size_t arrived = ExpectWholeAndInOrder(records, c.records);
    const size_t broken = BrokenConnections(service);
    std::printf("%s: %zu of %d records arrived, %zu connections broken\n", c.name, arrived, c.records, broken);
    switch (c.delivery) {
    case Delivery::None:
        EXPECT_EQ(arrived, 0u);
        break;
    case Delivery::All:
        EXPECT_EQ(arrived, static_cast<size_t>(c.records));
        break;
    case Delivery::AllButBroken:
        EXPECT_GT(broken, 0u) << "the fault never struck";
        EXPECT_GE(arrived + broken, static_cast<size_t>(c.records)) << "records lost without a broken connection";
        break;
    }
    ExpectHealthyRoundTrip(service, c.name);
}

std::string CaseName(const ::testing::TestParamInfo<DeliveryFaultCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

const DeliveryFaultCase kStalled[] = {
    // The worker's flush and the configuration call's request wait for a read that never comes.
    {"never reads", 64 * 1024, With([](Faults& f) { f.neverRead = true; }), 20, Delivery::None, {RESULT_NO_REPLY}},
};

const DeliveryFaultCase kSlow[] = {
    {"reads one byte at a time", 64 * 1024, With([](Faults& f) { f.readChunkBytes = 1; }), 60, Delivery::All,
     {RESULT_OK}},
    // The pipe holds almost nothing: the worker's non-blocking writes take little or nothing at
    // a time and are retried.
    {"reads one byte at a time through a tiny pipe buffer", 16, With([](Faults& f) { f.readChunkBytes = 1; }), 30,
     Delivery::All, {RESULT_OK}},
    {"reads one byte a millisecond", 64 * 1024,
     With([](Faults& f) {
         f.readChunkBytes = 1;
         f.readPauseMs = 1;
     }),
     8, Delivery::All, {RESULT_OK}},
};

const DeliveryFaultCase kBroken[] = {
    // A request broken before its end leaves the call without a reply; a break drawn beyond
    // a short request's end lets it through.
    {"breaks one connection in three at a random point", 64 * 1024,
     With([](Faults& f) { f.random = RandomFaults{20261222, 3, kRecordBytes, 0}; }), 90, Delivery::AllButBroken,
     {RESULT_OK, RESULT_NO_REPLY}},
    {"breaks every connection at a random point", 64 * 1024,
     With([](Faults& f) { f.random = RandomFaults{77, 1, kRecordBytes, 0}; }), 30, Delivery::AllButBroken,
     {RESULT_OK, RESULT_NO_REPLY}},
};

INSTANTIATE_TEST_SUITE_P(StalledService, DeliveryFault, ::testing::ValuesIn(kStalled), CaseName);
INSTANTIATE_TEST_SUITE_P(SlowService, DeliveryFault, ::testing::ValuesIn(kSlow), CaseName);
INSTANTIATE_TEST_SUITE_P(BreakingService, DeliveryFault, ::testing::ValuesIn(kBroken), CaseName);

} // namespace
} // namespace tslog::faults
