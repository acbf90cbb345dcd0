// The text and the source tag as they reach the service: the cut at 2047 characters, an empty
// result, a NUL produced by %c, the tag's first 6 characters, and neither cut inside a surrogate
// pair.
#include "LoggingSession.h"

namespace tslog::e2e {
namespace {

using LogText = LoggingSession;

// Letters that change from one position to the next, so a cut in the wrong place shows.
std::wstring Letters(size_t count)
{
    std::wstring text(count, L'a');
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<wchar_t>(L'a' + i % 26);
    return text;
}

TEST_F(LogText, ResultsOf2048CharactersOrMoreAreCutTo2047)
{
    struct Row {
        size_t resultChars;
        bool literal;  // the text is the format itself rather than a %s argument
    };
    const Row rows[] = {{2047, false}, {2048, false}, {3000, false}, {2047, true}, {3000, true}};
    Initialize();
    for (const Row& row : rows) {
        const std::wstring text = Letters(row.resultChars);
        if (row.literal)
            TSLog_Log(L"app", text.c_str());
        else
            TSLog_Log(L"app", L"%s", text.c_str());
    }
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(std::size(rows));
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << rows[i].resultChars << " characters" << (rows[i].literal ? ", literal" : ""));
        EXPECT_EQ(records[i].text, Letters(2047));
        EXPECT_EQ(HeaderField(records[i], wire::kHeaderTextBytes), 4094u);
        EXPECT_EQ(records[i].raw.size(), WireSize(records[i]));
    }
}

TEST_F(LogText, AnEmptyResultSendsTheHeaderAndTagAlone)
{
    Initialize();
    TSLog_Log(L"app", L"%s", L"");
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(HeaderField(records[0], wire::kHeaderTextBytes), 0u);
    EXPECT_EQ(records[0].raw.size(), wire::kLogHeaderBytes + 6u);
}

TEST_F(LogText, ACharacterConversionOfZeroEndsTheText)
{
    Initialize();
    TSLog_Log(L"app", L"before%cafter %d", 0, 42);
    TSLog_Log(L"app", L"%c%s", 0, L"nothing of this");
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, L"before");
    EXPECT_EQ(HeaderField(records[0], wire::kHeaderTextBytes), 12u);
    EXPECT_EQ(records[1].text, L"");
    EXPECT_EQ(records[1].raw.size(), WireSize(records[1]));
}

TEST_F(LogText, OnlyTheFirstSixCharactersOfTheTagAreSent)
{
    struct Row {
        const wchar_t* source;
        const wchar_t* sent;
        uint32_t sourceBytes;
    };
    const Row rows[] = {
        {L"ab", L"ab", 4},
        {L"abcdef", L"abcdef", 12},
        {L"abcdefghij", L"abcdef", 12},
        {L"", L"", 0},
        {nullptr, L"", 0},  // no tag to copy: sent as an empty one
    };
    Initialize();
    for (const Row& row : rows)
        TSLog_Log(row.source, L"text");
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(std::size(rows));
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(records[i].source, rows[i].sent);
        EXPECT_EQ(HeaderField(records[i], wire::kHeaderSourceBytes), rows[i].sourceBytes);
        EXPECT_EQ(records[i].text, L"text");
        EXPECT_EQ(records[i].raw.size(), WireSize(records[i]));
    }
}

const std::wstring kPair = {wchar_t(0xD83D), wchar_t(0xDE00)};  // U+1F600

TEST_F(LogText, NeitherCutSplitsASurrogatePair)
{
    struct Row {
        const char* name;
        std::wstring source;
        std::wstring format;
        std::wstring argument;  // for a format of %s
        std::wstring sentSource;
        std::wstring sentText;
    };
    const std::wstring across = std::wstring(2046, L'A') + kPair;  // the pair's halves at 2047 and 2048
    const std::wstring fits = std::wstring(2045, L'A') + kPair;
    const Row rows[] = {
        {"text, pair across the cut", L"app", across, L"", L"app", std::wstring(2046, L'A')},
        {"%s, pair across the cut", L"app", L"%s", across, L"app", std::wstring(2046, L'A')},
        {"text, pair ends at the cut", L"app", L"%s", fits + L"more", L"app", fits},
        {"tag, pair across the cut", L"ABCDE" + kPair, L"t", L"", L"ABCDE", L"t"},
        {"tag, pair ends at the cut", L"ABCD" + kPair + L"x", L"t", L"", L"ABCD" + kPair, L"t"},
        {"pairs inside both", kPair + L"b", L"x" + kPair + L"y", L"", kPair + L"b", L"x" + kPair + L"y"},
    };
    Initialize();
    for (const Row& row : rows) {
        if (row.argument.empty())
            TSLog_Log(row.source.c_str(), row.format.c_str());
        else
            TSLog_Log(row.source.c_str(), row.format.c_str(), row.argument.c_str());
    }
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(std::size(rows));
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_TRUE(records[i].source == rows[i].sentSource) << records[i].source.size() << " tag units";
        EXPECT_TRUE(records[i].text == rows[i].sentText) << records[i].text.size() << " text units";
        EXPECT_EQ(HeaderField(records[i], wire::kHeaderSourceBytes), 2 * rows[i].sentSource.size());
        EXPECT_EQ(HeaderField(records[i], wire::kHeaderTextBytes), 2 * rows[i].sentText.size());
        EXPECT_EQ(records[i].raw.size(), WireSize(records[i]));
    }
}

} // namespace
} // namespace tslog::e2e
