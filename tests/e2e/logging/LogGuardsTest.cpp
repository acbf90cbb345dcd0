// What the logging calls must not send: before initialization, after the last terminate, and for
// a null or empty format.
#include "LoggingSession.h"

#include <windows.h>

namespace tslog::e2e {
namespace {

using LogGuards = LoggingSession;

TEST_F(LogGuards, SendsNothingOutsideInitializationAndOnlyTheLastTerminateStopsLogging)
{
    TSLog_Log(L"early", L"before initialize %d", 1);
    TSLog_LogData(L"early", 4, "abcd", L"before initialize %d", 2);
    Initialize();
    Initialize();
    Terminate();
    TSLog_Log(L"app", L"still initialized");
    Terminate();
    TSLog_Log(L"late", L"after the last terminate %d", 3);
    TSLog_LogData(L"late", 4, "abcd", L"after the last terminate %d", 4);
    // A new session must not carry anything logged in between.
    Initialize();
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"still initialized");
}

TEST_F(LogGuards, NullAndEmptyFormatsSendNothingWhateverTheArguments)
{
    Initialize();
    TSLog_Log(L"app", nullptr);
    TSLog_Log(L"app", L"");
    TSLog_Log(L"app", L"", L"ignored", 42);
    TSLog_LogData(L"app", 4, "abcd", nullptr);
    TSLog_LogData(L"app", 4, "abcd", L"", 1, 2, 3);
    TSLog_Log(L"app", L"%s", L"");  // not empty: a record with empty text
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"");
}

// A block that cannot be allocated drops its record and releases the gate: the next record and
// the terminate, which needs the gate exclusively, still go through. Only a 32-bit process is
// sure to be refused 4 GiB; a 64-bit one might get it and then copy past the caller's buffer.
TEST_F(LogGuards, DataThatCannotBeAllocatedDropsTheRecordOnly)
{
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "a 64-bit heap may grant the block";
    Initialize();
    static const char small[16] = {};
    TSLog_LogData(L"big", 0xFFFFFFF0u, small, L"never sent");
    TSLog_Log(L"app", L"after the refused one");
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"after the refused one");
    Terminate();
}

} // namespace
} // namespace tslog::e2e
