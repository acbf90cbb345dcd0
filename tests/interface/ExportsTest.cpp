// The exports as a host sees them, through the import library.
#include "TessaraLog.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace {

TEST(Version, CapacityNineSucceeds)
{
    wchar_t buffer[12];
    wmemset(buffer, L'#', 12);
    ASSERT_EQ(NVX_GetVersion(buffer, 9), RESULT_OK);
    EXPECT_STREQ(buffer, L"3.16.0.0");
    EXPECT_EQ(buffer[9], L'#') << "wrote past the 9 code units";
}

TEST(Version, TooSmallOrNullBufferIsBadDataAndWritesNothing)
{
    for (uint32_t capacity : {0u, 1u, 8u}) {
        wchar_t buffer[12];
        wmemset(buffer, L'#', 12);
        EXPECT_EQ(NVX_GetVersion(buffer, capacity), RESULT_BAD_DATA) << capacity;
        for (wchar_t c : buffer)
            ASSERT_EQ(c, L'#');
    }
    EXPECT_EQ(NVX_GetVersion(nullptr, 100), RESULT_BAD_DATA);
}

TEST(Lifecycle, InitializeAndTerminateNestAndTerminateAloneChangesNothing)
{
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);  // without initialize
    int32_t value = 0;
    EXPECT_EQ(TSLog_GetNumConfig(0, &value), RESULT_NOT_INITIALIZED);
    EXPECT_EQ(TSLog_Initialize(), RESULT_OK);
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    EXPECT_EQ(TSLog_GetNumConfig(0, &value), RESULT_NOT_INITIALIZED);
}

struct NotInitializedCase {
    const char* call;
    uint32_t (*invoke)();
    uint32_t expected;
};

TEST(NotInitialized, ConfigurationCallsReportItAfterPointerChecks)
{
    static int32_t value;
    static uint32_t length;
    const NotInitializedCase cases[] = {
        {"SetNum id 0", [] { return TSLog_SetNumConfig(0, 1); }, RESULT_NOT_INITIALIZED},
        {"SetNum id 9", [] { return TSLog_SetNumConfig(9, 1); }, RESULT_NOT_INITIALIZED},
        {"SetString id 2", [] { return TSLog_SetStringConfig(2, L"x"); }, RESULT_NOT_INITIALIZED},
        {"SetString id 0", [] { return TSLog_SetStringConfig(0, L"x"); }, RESULT_NOT_INITIALIZED},
        {"GetNum id 0", [] { return TSLog_GetNumConfig(0, &value); }, RESULT_NOT_INITIALIZED},
        {"GetNum id 4", [] { return TSLog_GetNumConfig(4, &value); }, RESULT_NOT_INITIALIZED},
        {"GetNum null", [] { return TSLog_GetNumConfig(0, nullptr); }, RESULT_INVALID_PARAM},
        {"GetString id 3", [] { return TSLog_GetStringConfig(3, &length, nullptr); }, RESULT_NOT_INITIALIZED},
        {"GetString null", [] { return TSLog_GetStringConfig(0, nullptr, nullptr); }, RESULT_INVALID_PARAM},
    };
    for (const NotInitializedCase& c : cases)
        EXPECT_EQ(c.invoke(), c.expected) << c.call;
    TSLog_Log(L"src", L"not initialized: %d", 1);  // nothing to send, nothing to fail
    TSLog_LogData(L"src", 4, "abcd", L"not initialized");
}

} // namespace
