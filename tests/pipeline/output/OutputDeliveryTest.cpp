// The output worker against the stand-in service over the real pipe: what arrives, and what is
// tried again.
#include "pipeline/CLogOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CStandInService.h"
#include "OutputTestSupport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::DecodedRecord;
using standin::Faults;
using test::LiveEntryBlocks;
using test::MakeDataEntry;
using test::MakeTextEntry;

class OutputDelivery : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(output->IsUsable()); }
    void TearDown() override
    {
        EXPECT_TRUE(output->Shutdown());
        output.reset();
        EXPECT_EQ(LiveEntryBlocks(), 0u) << "every entry is released, delivered or not";
    }

    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const DecodedRecord& record : service.Records())
            texts.push_back(record.text);
        return texts;
    }

    CStandInService service;
    std::unique_ptr<CLogOutput> output = std::make_unique<CLogOutput>();
};

TEST_F(OutputDelivery, EachRecordArrivesWithItsPartsAndNoDataPartWhenItHasNone)
{
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(output->Start());
    output->Queue().Push(MakeTextEntry(L"text", L"plain record"));
    output->Queue().Push(MakeDataEntry(L"data", L"with data", {0x01, 0x00, 0xFF}));
    output->Queue().Push(MakeDataEntry(L"empty", L"data of length 0", {}));
    ASSERT_TRUE(service.WaitForRecords(3, 10000));

    const std::vector<DecodedRecord> records = service.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].command, 1u);
    EXPECT_EQ(records[0].source, L"text");
    EXPECT_EQ(records[0].text, L"plain record");
    EXPECT_EQ(records[0].raw.size(), 48u + 2 * 4 + 2 * 12);
    EXPECT_EQ(records[1].command, 2u);
    EXPECT_EQ(records[1].data, (std::vector<uint8_t>{0x01, 0x00, 0xFF}));
    EXPECT_EQ(records[1].raw.size(), 48u + 2 * 4 + 2 * 9 + 3);
    EXPECT_EQ(records[2].command, 2u);
    EXPECT_TRUE(records[2].data.empty());
    EXPECT_EQ(records[2].raw.size(), 48u + 2 * 5 + 2 * 16) << "header, tag and text only";
    EXPECT_EQ(service.ConnectionCount(), 3u) << "one connection per record";
    EXPECT_EQ(service.IncidentCount(), 0u);
}

TEST_F(OutputDelivery, RecordsQueuedJustBeforeShutdownArriveBeforeItReturns)
{
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(output->Start());
    constexpr int kRecords = 50;
    std::vector<std::wstring> expected;
    for (int i = 0; i < kRecords; ++i) {
        expected.push_back(L"record " + std::to_wstring(i));
        output->Queue().Push(MakeTextEntry(L"late", expected.back()));
    }
    test::Stopwatch watch;
    EXPECT_TRUE(output->Shutdown());
    const double ms = watch.Ms();
    std::printf("shutdown with %d records queued, service up: %.0f ms\n", kRecords, ms);
    // The last flush returned once the service had read the record; the stand-in files it a
    // moment later.
    ASSERT_TRUE(service.WaitForRecords(kRecords, 2000));
    EXPECT_EQ(Texts(), expected) << "all of them, in order, each once";
    EXPECT_LT(ms, 5000) << "they fit in the drain time";
}

TEST_F(OutputDelivery, ConnectionBrokenDuringTheHeaderIsNotTriedAgain)
{
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(output->Start());
    for (int32_t breakAfter : {0, 20}) {
        SCOPED_TRACE(breakAfter);
        service.ClearReceived();
        Faults faults;
        faults.breakAfterBytes = breakAfter;
        service.SetFaults(faults);
        output->Queue().Push(MakeTextEntry(L"broken", L"cut off in the header"));
        ASSERT_TRUE(service.WaitForConnections(1, 10000));
        // A retry would follow the 500 ms pause after a failed attempt.
        Sleep(1500);
        EXPECT_EQ(service.ConnectionCount(), 1u);
        EXPECT_EQ(output->Queue().Count(), 0u);
        EXPECT_EQ(service.RecordCount(), 0u);
        service.ClearFaults();
    }
    service.ClearReceived();
    output->Queue().Push(MakeTextEntry(L"next", L"after the break"));
    ASSERT_TRUE(service.WaitForRecords(1, 10000));
    Sleep(200);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"after the break"});
}

// The worker puts an undelivered entry back at the tail, so while the service is away the
// waiting entries rotate; once it accepts connections each arrives once, in the logged order
// counted from wherever the rotation stood.
TEST_F(OutputDelivery, ServiceDownAtFirstThenUpDeliversEveryRecordOnce)
{
    ASSERT_TRUE(output->Start());
    std::vector<std::wstring> logged;
    for (int i = 0; i < 5; ++i) {
        logged.push_back(L"queued " + std::to_wstring(i));
        output->Queue().Push(MakeTextEntry(L"early", logged.back()));
    }
    Sleep(1300);  // a few failed attempts, 500 ms apart
    EXPECT_GE(output->Queue().Count(), 4u) << "nothing lost while down; one may be in the worker's hands";
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.WaitForRecords(5, 10000));
    Sleep(600);  // room for a wrongly repeated delivery to show

    const std::vector<std::wstring> texts = Texts();
    ASSERT_EQ(texts.size(), 5u);
    size_t first = 0;
    while (first < logged.size() && logged[first] != texts[0])
        ++first;
    ASSERT_LT(first, logged.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], logged[(first + i) % logged.size()]) << i;
    EXPECT_EQ(service.ConnectionCount(), 5u);
}

} // namespace
} // namespace tslog
