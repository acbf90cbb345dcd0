// The stand-in's text forms of a record: exact strings, escapes and UTF-8.
#include <gtest/gtest.h>

#include <windows.h>

#include "RecordFormat.h"

namespace tslog::standin {
namespace {

// 2024-05-01 10:34:56.789 UTC plus 1234 ticks of 100 ns.
uint64_t Timestamp()
{
    SYSTEMTIME st{2024, 5, 3, 1, 10, 34, 56, 789};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) + 1234;
}

DecodedRecord Record(uint32_t command, std::wstring source, std::wstring text, std::vector<uint8_t> data = {})
{
    DecodedRecord r;
    r.command = command;
    r.timestamp = Timestamp();
    r.processId = 1234;
    r.threadId = 5678;
    r.source = std::move(source);
    r.text = std::move(text);
    r.data = std::move(data);
    return r;
}

// Everything after the local time, which depends on the machine's time zone.
std::string AfterLocal(const std::string& json)
{
    const size_t at = json.find("\",\"command\"");
    return at == std::string::npos ? json : json.substr(at);
}

TEST(RecordFormat, JsonHoldsEveryFieldWithTheFullFraction)
{
    const std::string json = FormatRecordJson(Record(2, L"SRC", L"hello", {0x00, 0xAB, 0xFF}));
    EXPECT_EQ(json.rfind("{\"utc\":\"2024-05-01T10:34:56.7891234Z\",\"local\":\"", 0), 0u) << json;
    EXPECT_EQ(AfterLocal(json),
              "\",\"command\":2,\"pid\":1234,\"tid\":5678,\"source\":\"SRC\",\"text\":\"hello\",\"data\":\"00abff\"}");
}

struct EscapeCase {
    std::wstring text;
    std::string json;
};

TEST(RecordFormat, JsonEscapesAndEncodesUtf8)
{
    const EscapeCase cases[] = {
        {L"quote \" backslash \\", "quote \\\" backslash \\\\"},
        {L"line\nfeed\r\ttab\x01", "line\\nfeed\\r\\ttab\\u0001"},
        {L"\x00e9\x20ac", "\xC3\xA9\xE2\x82\xAC"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {L"lone \xD800 and \xDC00", "lone \xEF\xBF\xBD and \xEF\xBF\xBD"},
        {L"", ""},
    };
    for (const EscapeCase& c : cases) {
        const std::string json = FormatRecordJson(Record(1, L"", c.text));
        EXPECT_EQ(AfterLocal(json), "\",\"command\":1,\"pid\":1234,\"tid\":5678,\"source\":\"\",\"text\":\"" + c.json +
                                        "\",\"data\":\"\"}");
    }
}

TEST(RecordFormat, LineIsReadableAndStaysOnOneLine)
{
    const std::string text = FormatRecordLine(Record(1, L"SRC", L"two\nlines"));
    EXPECT_NE(text.find(" (UTC 2024-05-01 10:34:56.789) pid 1234 tid 5678 [SRC] two\\nlines"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("data"), std::string::npos) << "a text record has no data part";

    const std::string data = FormatRecordLine(Record(2, L"SRC", L"x", {0x0A, 0x0B}));
    EXPECT_NE(data.find("[SRC] x | data 0a0b"), std::string::npos) << data;
    const std::string none = FormatRecordLine(Record(2, L"SRC", L"x"));
    EXPECT_NE(none.find("| data (none)"), std::string::npos) << none;
}

} // namespace
} // namespace tslog::standin
