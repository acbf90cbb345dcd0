// Conversions whose Microsoft meaning callers rely on, through the export's own variable
// arguments: wide %s and narrow %S, "(null)", narrow bytes widened as they are, pointer and
// integer sizes (each followed by a %d that shows the argument list stayed in step) and ISO
// prefixes printed as letters.
#include "LoggingSession.h"

#include <cstdint>

namespace tslog::e2e {
namespace {

using LogFormats = LoggingSession;

std::wstring PointerDigits(const wchar_t* lowDigits)
{
    const std::wstring low = lowDigits;
    return std::wstring(2 * sizeof(void*) - low.size(), L'0') + low;
}

TEST_F(LogFormats, MicrosoftConversionsReachTheServiceAsTheRuntimeWouldPrintThem)
{
    struct Row {
        const char* name;
        void (*log)();
        std::wstring expected;
    };
    const Row rows[] = {
        {"wide %s", [] { TSLog_Log(L"f", L"<%s>", L"wide"); }, L"<wide>"},
        {"narrow %S", [] { TSLog_Log(L"f", L"<%S>", "narrow"); }, L"<narrow>"},
        {"null %s", [] { TSLog_Log(L"f", L"<%s>", static_cast<const wchar_t*>(nullptr)); }, L"<(null)>"},
        {"null %S", [] { TSLog_Log(L"f", L"<%S>", static_cast<const char*>(nullptr)); }, L"<(null)>"},
        {"0xE9 through %C and %S", [] { TSLog_Log(L"f", L"%C|%S", 0xE9, "\xE9"); }, L"\u00E9|\u00E9"},
        {"%p", [] { TSLog_Log(L"f", L"%p|%d", reinterpret_cast<void*>(0x12AB), 7); }, PointerDigits(L"12AB") + L"|7"},
        {"%I64d", [] { TSLog_Log(L"f", L"%I64d|%d", 0x123456789ALL, 7); }, L"78187493530|7"},
        {"%lld", [] { TSLog_Log(L"f", L"%lld|%d", -(1LL << 40), 7); }, L"-1099511627776|7"},
        {"%Id (pointer-sized)", [] { TSLog_Log(L"f", L"%Id|%d", static_cast<intptr_t>(INTPTR_MIN), 7); },
         std::to_wstring(INTPTR_MIN) + L"|7"},
        {"%ld (32 bits)", [] { TSLog_Log(L"f", L"%ld|%d", -5L, 7); }, L"-5|7"},
        {"%z prints z and takes nothing", [] { TSLog_Log(L"f", L"%zd|%d", 7); }, L"zd|7"},
    };
    Initialize();
    for (const Row& row : rows)
        row.log();
    const std::vector<DecodedRecord> records = RecordsBeforeMarker(std::size(rows));
    ASSERT_EQ(records.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(records[i].text, rows[i].expected) << rows[i].name;
}

} // namespace
} // namespace tslog::e2e
