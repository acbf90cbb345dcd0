// The logging exports with hostile input: null source, format and data, huge widths and
// precisions, 64 KiB formats and arguments, %n, conversions cut off at the format's end, and
// strings that end where an inaccessible page begins. No call may crash or write anything of the
// caller's; a record that arrives holds at most 2047 characters, exactly the ones expected.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CStandInService.h"
#include "GuardedBuffer.h"
#include "PageEndBlock.h"
#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"
#include "core/wire/WireMessages.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::DecodedRecord;
using test::CGuardedBuffer;
using test::CPageEndBlock;

constexpr size_t kMaxText = 2047;

struct LogRow {
    LogRow(const char* name, std::function<void()> log, bool arrives, std::wstring text, std::wstring source = L"HOST",
           uint32_t command = wire::CMD_LOG_TEXT, std::vector<uint8_t> data = {})
        : name(name), log(std::move(log)), arrives(arrives), text(std::move(text)), source(std::move(source)),
          command(command), data(std::move(data))
    {
    }
    const char* name;
    std::function<void()> log;
    bool arrives;         // one record, or none
    std::wstring text;
    std::wstring source;
    uint32_t command;
    std::vector<uint8_t> data;
};

// The layout %Z reads: byte length, maximum, and the characters at the next pointer-aligned offset.
struct CountedString {
    uint16_t length;
    uint16_t maximum;
    const void* buffer;
};

std::wstring Repeat(const std::wstring& unit, size_t times)
{
    std::wstring s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

std::wstring Spaces(size_t n) { return std::wstring(n, L' '); }
std::wstring Cut(const std::wstring& s) { return s.substr(0, kMaxText); }

uint32_t HeaderField(const DecodedRecord& r, size_t offset)
{
    return r.raw.size() >= wire::kLogHeaderBytes ? wire::GetU32(r.raw.data() + offset) : 0xFFFFFFFFu;
}

TEST(LogInput, HostileArgumentsNeitherCrashNorOverrunAndGiveTheExpectedRecord)
{
    // Arguments that must be read no further than their stated or bounded length.
    const uint8_t dataBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const CPageEndBlock pageData(dataBytes, sizeof dataBytes);
    const CPageEndBlock pageWide(L"abcde", 10);
    const CPageEndBlock pageNarrow("xyz", 3);
    const CPageEndBlock pageCountedWide(L"hello", 10);
    const CPageEndBlock pageCountedNarrow("abcd", 4);
    const std::string narrow64k(65535, 'N');
    const CPageEndBlock pageCountedLargest(narrow64k.data(), narrow64k.size());
    ASSERT_TRUE(pageData.Valid() && pageWide.Valid() && pageNarrow.Valid() && pageCountedWide.Valid() &&
                pageCountedNarrow.Valid() && pageCountedLargest.Valid());
    // Formats whose NUL is their last readable unit.
    auto pageFormat = [](const wchar_t* format) {
        return std::make_unique<CPageEndBlock>(format, (std::wcslen(format) + 1) * sizeof(wchar_t));
    };
    const auto formatI = pageFormat(L"x%I"), formatI6 = pageFormat(L"x%I6"), formatI3 = pageFormat(L"x%I3"),
               formatL = pageFormat(L"x%l"), formatFlag = pageFormat(L"x%-"), formatStar = pageFormat(L"x%*"),
               formatText = pageFormat(L"plain");
    for (const auto* f : {&formatI, &formatI6, &formatI3, &formatL, &formatFlag, &formatStar, &formatText})
        ASSERT_TRUE((*f)->Valid());
    const CountedString countedWide{10, 10, pageCountedWide.As<void>()};
    const CountedString countedNarrow{4, 4, pageCountedNarrow.As<void>()};
    const CountedString countedOdd{3, 10, pageCountedWide.As<void>()};
    const CountedString countedLargest{0xFFFF, 0xFFFF, pageCountedLargest.As<void>()};

    const std::wstring source64k(65536, L'S');
    const std::wstring text64k(65536, L'A');
    const std::wstring percents64k = Repeat(L"%%", 32768);
    const std::wstring unknown64k = Repeat(L"%z", 32768);
    const std::wstring letterI64k = Repeat(L"%I", 32768);
    const std::wstring lonePercent64k = std::wstring(65535, L'A') + L"%";
    const std::wstring afterString64k = L"%s" + std::wstring(65536, L'B');
    const std::wstring argument64k(65536, L'C');
    const std::string narrowArgument64k(65536, 'D');
    const std::wstring beyondCut = std::wstring(kMaxText, L'A') + L"%s";

    // %n must write nothing through its pointer, whatever its size prefix or width.
    auto percentN = [](const wchar_t* format, int width = -1) {
        CGuardedBuffer<long long> target(1);
        if (width >= 0)
            TSLog_Log(L"HOST", format, width, target.Data());
        else
            TSLog_Log(L"HOST", format, target.Data());
        EXPECT_EQ(target.Written(), 0u) << "wrote through %n";
        EXPECT_TRUE(target.GuardsIntact());
    };

    const LogRow rows[] = {
        // Null and empty arguments.
        {"null source", [] { TSLog_Log(nullptr, L"null source"); }, true, L"null source", L""},
        {"null source with data", [&] { TSLog_LogData(nullptr, 3, dataBytes, L"null source, data"); }, true,
         L"null source, data", L"", wire::CMD_LOG_DATA, {1, 2, 3}},
        {"null format", [] { TSLog_Log(L"HOST", nullptr); }, false, L""},
        {"null format with data", [&] { TSLog_LogData(L"HOST", 3, dataBytes, nullptr); }, false, L""},
        {"null source and null format", [] { TSLog_Log(nullptr, nullptr); }, false, L""},
        {"empty format with arguments", [] { TSLog_Log(L"HOST", L"", 1, L"x"); }, false, L""},
        {"null data with a length", [] { TSLog_LogData(L"HOST", 100, nullptr, L"no data"); }, true, L"no data",
         L"HOST", wire::CMD_LOG_DATA},
        {"null data with the largest length", [] { TSLog_LogData(L"HOST", 0xFFFFFFFF, nullptr, L"no data"); }, true,
         L"no data", L"HOST", wire::CMD_LOG_DATA},
        {"data ending at a page end", [&] { TSLog_LogData(L"HOST", 16, pageData.As<void>(), L"page end"); }, true,
         L"page end", L"HOST", wire::CMD_LOG_DATA, std::vector<uint8_t>(dataBytes, dataBytes + 16)},
        {"a source of 64 KiB", [&] { TSLog_Log(source64k.c_str(), L"long source"); }, true, L"long source",
         L"SSSSSS"},

        // Widths and precisions at and beyond INT_MAX.
        {"width INT_MAX", [] { TSLog_Log(L"HOST", L"%*d", INT_MAX, 7); }, true, Spaces(kMaxText)},
        {"width INT_MIN", [] { TSLog_Log(L"HOST", L"%*d", INT_MIN, 7); }, true, L"7" + Spaces(kMaxText - 1)},
        {"left width INT_MAX", [] { TSLog_Log(L"HOST", L"%-*s", INT_MAX, L"left"); }, true,
         L"left" + Spaces(kMaxText - 4)},
        {"zero-padded width INT_MAX", [] { TSLog_Log(L"HOST", L"%0*d", INT_MAX, -5); }, true,
         L"-" + std::wstring(kMaxText - 1, L'0')},
        {"width and precision INT_MAX", [] { TSLog_Log(L"HOST", L"%*.*d", INT_MAX, INT_MAX, 5); }, true,
         Spaces(kMaxText)},
        {"precision INT_MAX on an integer", [] { TSLog_Log(L"HOST", L"%.*d", INT_MAX, 5); }, true,
         std::wstring(511, L'0') + L"5"},
        {"precision INT_MAX on a string", [] { TSLog_Log(L"HOST", L"%.*s", INT_MAX, L"short"); }, true, L"short"},
        {"width digits beyond INT_MAX", [] { TSLog_Log(L"HOST", L"%99999999999999999999d", 3); }, true,
         Spaces(kMaxText)},
        {"precision digits beyond INT_MAX", [] { TSLog_Log(L"HOST", L"%.99999999999999999999s", L"abc"); }, true,
         L"abc"},
        {"width INT_MAX on a character", [] { TSLog_Log(L"HOST", L"%*c", INT_MAX, static_cast<int>(L'x')); }, true,
         Spaces(kMaxText)},
        {"width INT_MAX on a pointer", [] { TSLog_Log(L"HOST", L"%*p", INT_MAX, static_cast<void*>(nullptr)); }, true,
         Spaces(kMaxText)},
        {"width INT_MAX on a double", [] { TSLog_Log(L"HOST", L"%*f", INT_MAX, 1.5); }, true, Spaces(kMaxText)},
        {"width INT_MAX after text", [] { TSLog_Log(L"HOST", L"abc%*dxyz", INT_MAX, 1); }, true,
         L"abc" + Spaces(kMaxText - 3)},
        {"three INT_MAX widths", [] { TSLog_Log(L"HOST", L"%*d%*d%*d", INT_MAX, 1, INT_MAX, 2, INT_MAX, 3); }, true,
         Spaces(kMaxText)},

        // Strings read no further than their precision or count, up to an inaccessible page.
        {"%.5s of 5 characters without a NUL", [&] { TSLog_Log(L"HOST", L"%.5s", pageWide.As<wchar_t>()); }, true,
         L"abcde"},
        {"%.3S of 3 bytes without a NUL", [&] { TSLog_Log(L"HOST", L"%.3S", pageNarrow.As<char>()); }, true, L"xyz"},
        {"%wZ ending at a page end", [&] { TSLog_Log(L"HOST", L"%wZ", &countedWide); }, true, L"hello"},
        {"%Z ending at a page end", [&] { TSLog_Log(L"HOST", L"%Z", &countedNarrow); }, true, L"abcd"},
        {"%wZ with an odd byte length", [&] { TSLog_Log(L"HOST", L"%wZ", &countedOdd); }, true, L"h"},
        {"%Z with the largest length", [&] { TSLog_Log(L"HOST", L"%Z", &countedLargest); }, true,
         std::wstring(kMaxText, L'N')},
        {"%Z of a null record", [] { TSLog_Log(L"HOST", L"%Z", static_cast<void*>(nullptr)); }, true, L"(null)"},

        // Formats and arguments of 64 KiB.
        {"a 64 KiB format of text", [&] { TSLog_Log(L"HOST", text64k.c_str()); }, true, Cut(text64k)},
        {"a 64 KiB format of %%", [&] { TSLog_Log(L"HOST", percents64k.c_str()); }, true, std::wstring(kMaxText, L'%')},
        {"a 64 KiB format of %z", [&] { TSLog_Log(L"HOST", unknown64k.c_str()); }, true, std::wstring(kMaxText, L'z')},
        {"a 64 KiB format of %I", [&] { TSLog_Log(L"HOST", letterI64k.c_str()); }, true, std::wstring(kMaxText, L'I')},
        {"a 64 KiB format ending in a lone %", [&] { TSLog_Log(L"HOST", lonePercent64k.c_str()); }, true,
         std::wstring(kMaxText, L'A')},
        {"a 64 KiB format after %s", [&] { TSLog_Log(L"HOST", afterString64k.c_str(), L"x"); }, true,
         L"x" + std::wstring(kMaxText - 1, L'B')},
        {"a 64 KiB string argument", [&] { TSLog_Log(L"HOST", L"%s", argument64k.c_str()); }, true, Cut(argument64k)},
        {"a 64 KiB narrow string argument", [&] { TSLog_Log(L"HOST", L"%S", narrowArgument64k.c_str()); }, true,
         std::wstring(kMaxText, L'D')},
        {"a conversion beyond the cut", [&] { TSLog_Log(L"HOST", beyondCut.c_str(), static_cast<wchar_t*>(nullptr)); },
         true, std::wstring(kMaxText, L'A')},

        // %n, which writes nothing, and conversions that the format's end cuts off.
        {"%n", [&] { percentN(L"%n"); }, true, L""},
        {"%n between text", [&] { percentN(L"before%nafter"); }, true, L"beforeafter"},
        {"%hn", [&] { percentN(L"%hn"); }, true, L""},
        {"%lln", [&] { percentN(L"x%lln"); }, true, L"x"},
        {"%*n", [&] { percentN(L"%*n|", 7); }, true, L"|"},
        {"a lone %", [] { TSLog_Log(L"HOST", L"%"); }, true, L""},
        {"%I64 at the end", [] { TSLog_Log(L"HOST", L"x%I64"); }, true, L"x"},
        {"flags at the end", [] { TSLog_Log(L"HOST", L"x%-+ #0"); }, true, L"x"},
        {"x%I ending at a page end", [&] { TSLog_Log(L"HOST", formatI->As<wchar_t>()); }, true, L"xI"},
        {"x%I6 ending at a page end", [&] { TSLog_Log(L"HOST", formatI6->As<wchar_t>()); }, true, L"xI6"},
        {"x%I3 ending at a page end", [&] { TSLog_Log(L"HOST", formatI3->As<wchar_t>()); }, true, L"xI3"},
        {"x%l ending at a page end", [&] { TSLog_Log(L"HOST", formatL->As<wchar_t>()); }, true, L"x"},
        {"x%- ending at a page end", [&] { TSLog_Log(L"HOST", formatFlag->As<wchar_t>()); }, true, L"x"},
        {"x%* ending at a page end", [&] { TSLog_Log(L"HOST", formatStar->As<wchar_t>(), 5); }, true, L"x"},
        {"a source and a format ending at a page end",
         [&] { TSLog_Log(formatText->As<wchar_t>(), formatText->As<wchar_t>()); }, true, L"plain", L"plain"},
    };

    CStandInService service;
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    // Each row, then a marker naming it: the records between two markers are the row's.
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        rows[i].log();
        TSLog_Log(L"MARK", L"row %u", static_cast<unsigned>(i));
    }
    size_t expected = std::size(rows);
    for (const LogRow& row : rows)
        expected += row.arrives;
    ASSERT_TRUE(service.WaitForRecords(expected, 30000)) << "records: " << service.RecordCount();
    Sleep(200);  // anything a row sent twice would show now
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);

    const std::vector<DecodedRecord> records = service.Records();
    size_t at = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const LogRow& row = rows[i];
        SCOPED_TRACE(row.name);
        std::vector<const DecodedRecord*> got;
        for (; at < records.size() && records[at].source != L"MARK"; ++at)
            got.push_back(&records[at]);
        ASSERT_LT(at, records.size()) << "no marker";
        ASSERT_EQ(records[at].text, L"row " + std::to_wstring(i)) << "markers out of step";
        ++at;
        ASSERT_EQ(got.size(), row.arrives ? 1u : 0u);
        if (!row.arrives)
            continue;
        const DecodedRecord& r = *got[0];
        EXPECT_LE(HeaderField(r, wire::kHeaderTextBytes), 2 * kMaxText);
        EXPECT_EQ(HeaderField(r, wire::kHeaderTextBytes), 2 * r.text.size());
        EXPECT_EQ(r.text.size(), row.text.size());
        EXPECT_TRUE(r.text == row.text) << "text differs from the expected, first units: \""
                                        << std::string(r.text.begin(), r.text.begin() + std::min<size_t>(40, r.text.size()))
                                        << "\"";
        EXPECT_EQ(r.source, row.source);
        EXPECT_EQ(r.command, row.command);
        EXPECT_EQ(r.data, row.data);
        EXPECT_EQ(HeaderField(r, wire::kHeaderDataBytes), row.data.size());
        EXPECT_EQ(HeaderField(r, wire::kHeaderDataBytes2), row.data.size());
    }
    EXPECT_EQ(at, records.size()) << "records after the last marker";
}

} // namespace
} // namespace tslog
