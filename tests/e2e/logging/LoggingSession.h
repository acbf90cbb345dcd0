// A test of the logging exports end to end: the DLL's worker delivers over the real pipe to the
// stand-in service running in this process. The library is initialized by the test itself, so a
// test can also log before and after; TearDown balances what the test left initialized.
//
// Records arrive in the order they were queued (one worker, first in first out), so after a
// marker logged last has arrived, everything queued before it has arrived too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CStandInService.h"
#include "support/StandInSession.h"
#include "ReceivedMessages.h"
#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"
#include "core/wire/WireMessages.h"

namespace tslog::e2e {

using standin::DecodedRecord;

class LoggingSession : public test::StandInSession {
protected:
    static constexpr uint32_t kArrivalMs = 20000;  // Wine under load is slow
    static constexpr const wchar_t* kMarker = L"-- end of test records --";

    // Logs the marker and returns every record that arrived before it: exactly `expected` of them,
    // or a failure. The library must be initialized.
    std::vector<DecodedRecord> RecordsBeforeMarker(size_t expected)
    {
        TSLog_Log(L"end", L"%s", kMarker);
        EXPECT_TRUE(service_.WaitForRecords(expected + 1, kArrivalMs))
            << "records arrived: " << service_.RecordCount() << ", expected " << expected << " and the marker";
        std::vector<DecodedRecord> records = service_.Records();
        if (records.empty() || records.back().text != kMarker) {
            ADD_FAILURE() << "the marker did not arrive last";
            return records;
        }
        records.pop_back();
        EXPECT_EQ(records.size(), expected);
        return records;
    }

    // One u32 field of the record's header, as it came off the pipe.
    static uint32_t HeaderField(const DecodedRecord& record, size_t offset)
    {
        return record.raw.size() >= wire::kLogHeaderBytes ? wire::GetU32(record.raw.data() + offset) : 0xFFFFFFFFu;
    }

    // Header, tag, text and data, and nothing else.
    static size_t WireSize(const DecodedRecord& record)
    {
        return wire::kLogHeaderBytes + HeaderField(record, wire::kHeaderSourceBytes) +
               HeaderField(record, wire::kHeaderTextBytes) + HeaderField(record, wire::kHeaderDataBytes);
    }

};

} // namespace tslog::e2e
