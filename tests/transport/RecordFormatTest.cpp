// The stand-in's text forms of a record: exact strings, escapes and UTF-8.
#include <gtest/gtest.h>

#include <windows.h>

#include "RecordFormat.h"
#include "SettingsTable.h"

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

// Text mode shows the text as sent, escaping only what would break the line; JSON escapes what
// JSON requires. Each row: the text, then the readable line's form and the JSON form of it.
TEST(RecordFormat, LineEscapesOnlyControlCharactersJsonEscapesAsJsonRequires)
{
    const struct {
        std::wstring text;
        std::string line, json;
    } cases[] = {
        {L"C:\\Temp\\x", "C:\\Temp\\x", "C:\\\\Temp\\\\x"},
        {L"say \"quoted\"", "say \"quoted\"", "say \\\"quoted\\\""},
        {L"two\nlines\r\ttab\x1b", "two\\nlines\\r\\ttab\\u001b", "two\\nlines\\r\\ttab\\u001b"},
        {L"\x00e9 \xD83D\xDE00", "\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        const std::string line = FormatRecordLine(Record(1, L"S\\\"", c.text));
        EXPECT_NE(line.find(" tid 5678 [S\\\"] " + c.line), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - c.line.size()), c.line) << line;
        EXPECT_EQ(Readable(c.text), c.line);
        const std::string json = FormatRecordJson(Record(1, L"S\\\"", c.text));
        EXPECT_NE(json.find("\"source\":\"S\\\\\\\"\",\"text\":\"" + c.json + "\","), std::string::npos) << json;
    }
}

ReceivedRequest Request(uint32_t command, uint32_t id, std::vector<uint8_t> reply = {})
{
    ReceivedRequest q;
    q.command = command;
    q.id = id;
    q.reply = std::move(reply);
    return q;
}

std::vector<uint8_t> Reply(uint32_t command, uint32_t status)
{
    ReplyContent content;
    content.status = status;
    return BuildReply(command, content);
}

TEST(RecordFormat, RequestLinesNameTheSettingAndTheStatus)
{
    ReceivedRequest setNumber = Request(3, 1, Reply(3, kStatusOutOfRange));
    setNumber.number = -7;
    ReceivedRequest setString = Request(4, 2, Reply(4, 0));
    setString.text = L"C:\\Logs \"new\"\n";
    const struct {
        ReceivedRequest request;
        std::string line;
    } cases[] = {
        {Request(5, 0, Reply(5, 0)), "request: get LogLevel (0): success"},
        {setNumber, "request: set number RetentionDays (1) = -7: value out of range (0x20000004)"},
        {setString, "request: set string LogDirectory (2) = \"C:\\Logs \"new\"\\n\": success"},
        {Request(4, 3, Reply(4, kStatusReadOnly)), "request: set string ServiceVersion (3) = \"\": read-only (0x20000003)"},
        {Request(5, 77, Reply(5, kStatusUnknownSetting)), "request: get setting 77: unknown setting (0x20000001)"},
        {Request(3, 0, Reply(3, kStatusWrongType)), "request: set number LogLevel (0) = 0: wrong type (0x20000002)"},
        {Request(9, 0, Reply(9, kStatusMalformedRequest)), "request: command 9 LogLevel (0): malformed request (0x20000005)"},
        {Request(5, 0, Reply(5, 0x12345678)), "request: get LogLevel (0): unknown status (0x12345678)"},
        {Request(5, 2), "request: get LogDirectory (2): no reply"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRequestLine(c.request), c.line);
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
