// TSLog_GetStringConfig's buffer rules: a null or too small buffer learns the length, a buffer
// that is large enough gets the code units as they came, and nothing is written beyond them.
#include "ConfigSession.h"

namespace tslog::e2e {
namespace {

using ConfigStringBuffers = ConfigSession;

constexpr uint32_t kNeeded = 8;  // "D:\Logs" and the NUL that the stand-in sends

TEST_F(ConfigStringBuffers, EachBufferGetsTheTextOrLearnsTheLength)
{
    ASSERT_TRUE(service_.Assign(2, L"D:\\Logs"));
    const struct {
        const char* what;
        bool buffer;
        uint32_t capacity;  // *length going in
        uint32_t result;
        uint32_t length;       // *length coming out
        std::wstring written;  // what the buffer holds before its guard characters
    } rows[] = {
        {"null buffer", false, 0, RESULT_MORE_DATA, kNeeded, L""},
        {"null buffer, any length", false, 100, RESULT_MORE_DATA, kNeeded, L""},
        {"empty", true, 0, RESULT_MORE_DATA, kNeeded, L""},
        {"one short", true, kNeeded - 1, RESULT_MORE_DATA, kNeeded, L""},
        {"exact", true, kNeeded, RESULT_OK, kNeeded, std::wstring(L"D:\\Logs", kNeeded)},
        {"larger", true, kNeeded + 5, RESULT_OK, kNeeded, std::wstring(L"D:\\Logs", kNeeded)},
    };
    for (const auto& row : rows) {
        std::wstring buffer(32, kBufferGuard);
        uint32_t length = row.capacity;
        EXPECT_EQ(TSLog_GetStringConfig(2, &length, row.buffer ? &buffer[0] : nullptr), row.result) << row.what;
        EXPECT_EQ(length, row.length) << row.what;
        EXPECT_EQ(buffer, row.written + std::wstring(32 - row.written.size(), kBufferGuard)) << row.what;
    }
}

// The usual pattern: learn the length, allocate, call again.
TEST_F(ConfigStringBuffers, LengthFirstThenTheText)
{
    uint32_t length = 0;
    ASSERT_EQ(TSLog_GetStringConfig(2, &length, nullptr), RESULT_MORE_DATA);
    std::vector<wchar_t> buffer(length);
    ASSERT_EQ(TSLog_GetStringConfig(2, &length, buffer.data()), RESULT_OK);
    EXPECT_EQ(std::wstring(buffer.data()), service_.Text(2));
}

// The setting becomes shorter between the two calls: the second copies the shorter text and says
// how long it is, since no terminator marks its end in the larger buffer.
TEST_F(ConfigStringBuffers, ASettingThatShrankBetweenTheCallsReportsWhatWasCopied)
{
    ASSERT_TRUE(service_.Assign(2, L"D:\\Logs\\Long"));
    uint32_t length = 0;
    ASSERT_EQ(TSLog_GetStringConfig(2, &length, nullptr), RESULT_MORE_DATA);
    ASSERT_EQ(length, 13u) << "12 characters and the NUL the stand-in sends";
    ASSERT_TRUE(service_.Assign(2, L"D:\\Tmp"));
    std::wstring buffer(length, kBufferGuard);
    EXPECT_EQ(TSLog_GetStringConfig(2, &length, &buffer[0]), RESULT_OK);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(buffer.substr(0, length), std::wstring(L"D:\\Tmp", 7));
    EXPECT_EQ(buffer.substr(length), std::wstring(6, kBufferGuard)) << "nothing written beyond the text";
}

// A payload that does not end in NUL is handed over as it is: the caller gets no terminator.
TEST_F(ConfigStringBuffers, NoTerminatorIsAdded)
{
    Faults faults;
    faults.replyPayload = Utf16(L"abc");
    service_.SetFaults(faults);
    std::wstring buffer(8, kBufferGuard);
    uint32_t length = 8;
    EXPECT_EQ(TSLog_GetStringConfig(2, &length, &buffer[0]), RESULT_OK);
    EXPECT_EQ(buffer, L"abc#####");
    EXPECT_EQ(length, 3u) << "where the text ends";

    length = 2;
    EXPECT_EQ(TSLog_GetStringConfig(2, &length, &buffer[0]), RESULT_MORE_DATA);
    EXPECT_EQ(length, 3u);
}

// Identifier 1 holds a number: the service's four bytes read as two code units.
TEST_F(ConfigStringBuffers, ANumericSettingReadAsAStringIsItsPayloadBytes)
{
    ASSERT_TRUE(service_.Assign(1, L"65"));
    std::wstring buffer(4, kBufferGuard);
    uint32_t length = 4;
    EXPECT_EQ(TSLog_GetStringConfig(1, &length, &buffer[0]), RESULT_OK);
    EXPECT_EQ(buffer, std::wstring(L"A\0##", 4));
}

// The other way round, the reply's payload is a number only when it holds exactly 4 bytes: a
// one-character text and its NUL.
TEST_F(ConfigStringBuffers, AStringSettingReadAsANumberIsBadDataUnlessItsPayloadIsFourBytes)
{
    const struct {
        const wchar_t* text;
        uint32_t result;
        int32_t value;
    } cases[] = {
        {L"", RESULT_BAD_DATA, -7},
        {L"A", RESULT_OK, 0x41},
        {L"AB", RESULT_BAD_DATA, -7},
        {L"C:\\ProgramData", RESULT_BAD_DATA, -7},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service_.Assign(TSLOG_SETTING_LOG_DIRECTORY, c.text));
        int32_t value = -7;
        EXPECT_EQ(TSLog_GetNumConfig(TSLOG_SETTING_LOG_DIRECTORY, &value), c.result) << ::testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(value, c.value);
    }
}

} // namespace
} // namespace tslog::e2e
