// The header fields that come from the call rather than from the text: the time stamp, the
// caller's process and thread, the command and the attached data.
#include "LoggingSession.h"

#include <windows.h>

#include <cstring>
#include <thread>

namespace tslog::e2e {
namespace {

using LogRecord = LoggingSession;

uint64_t SystemTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

TEST_F(LogRecord, TheTimeStampLiesBetweenTheSystemTimesReadAroundTheCall)
{
    Initialize();
    uint64_t before[3], after[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = SystemTimeNow();
        TSLog_Log(L"app", L"call %d", i);
        after[i] = SystemTimeNow();
        Sleep(30);
    }
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(3);
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i);
        EXPECT_GE(records[i].timestamp, before[i]);
        EXPECT_LE(records[i].timestamp, after[i]);
    }
}

TEST_F(LogRecord, CarriesTheProcessAndThreadOfTheCaller)
{
    Initialize();
    TSLog_Log(L"app", L"from the test thread");
    DWORD otherThread = 0;
    std::thread other([&] {
        otherThread = GetCurrentThreadId();
        TSLog_LogData(L"app", 3, "abc", L"from another thread");
    });
    other.join();
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].processId, GetCurrentProcessId());
    EXPECT_EQ(records[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(records[1].processId, GetCurrentProcessId());
    EXPECT_EQ(records[1].threadId, otherThread);
    EXPECT_NE(otherThread, GetCurrentThreadId());
}

TEST_F(LogRecord, CommandAndDataFollowTheCallAndTheDataPointer)
{
    struct Row {
        const char* name;
        bool withData;  // TSLog_LogData rather than TSLog_Log
        const void* data;
        uint32_t dataBytes;
        uint32_t sentBytes;
    };
    static const uint8_t bytes[5] = {0x00, 0xFF, 0x10, 0x00, 0x7F};
    const Row rows[] = {
        {"TSLog_Log", false, nullptr, 0, 0},
        {"data", true, bytes, 5, 5},
        {"null data with a length", true, nullptr, 16, 0},
        {"data of no length", true, bytes, 0, 0},
    };
    Initialize();
    for (const Row& row : rows) {
        if (!row.withData) {
            TSLog_Log(L"app", L"%S", row.name);
            continue;
        }
        // The caller may reuse its buffer as soon as the call returns.
        uint8_t buffer[sizeof bytes];
        if (row.data != nullptr)
            std::memcpy(buffer, row.data, sizeof buffer);
        TSLog_LogData(L"app", row.dataBytes, row.data != nullptr ? buffer : nullptr, L"%S", row.name);
        std::memset(buffer, 0xEE, sizeof buffer);
    }
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(std::size(rows));
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const DecodedRecord& record = records[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(record.command, row.withData ? wire::CMD_LOG_DATA : wire::CMD_LOG_TEXT);
        EXPECT_EQ(HeaderField(record, wire::kHeaderDataBytes), row.sentBytes);
        EXPECT_EQ(HeaderField(record, wire::kHeaderDataBytes2), row.sentBytes);
        EXPECT_EQ(record.data, std::vector<uint8_t>(bytes, bytes + row.sentBytes));
        EXPECT_EQ(record.raw.size(), WireSize(record));
        EXPECT_EQ(HeaderField(record, 0), wire::kLogHeaderBytes);          // totalLength
        EXPECT_EQ(HeaderField(record, 4), wire::kPrefixBytes);             // prefixLength
        EXPECT_EQ(HeaderField(record, 12), wire::kLogHeaderBodyLength);    // bodyLength
    }
}

} // namespace
} // namespace tslog::e2e
