// The C++ layer over the exports, against the stand-in: sessions start and stop the library as
// the C calls do, checked formats reach the service as the formatter prints them, and the
// settings helpers do the two-call string read and pass the service's statuses through.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CStandInService.h"
#include "SettingsTable.h"
#include "TessaraLog.hpp"
#include "support/StandInSession.h"

static_assert(TSLOG_FORMAT_CHECKED, "this test builds as C++20, where formats are checked");

namespace tslog::e2e {
namespace {

using CppInterface = test::StandInSession;

constexpr uint32_t kArrivalMs = 20000;  // Wine under load is slow

TEST_F(CppInterface, SessionsNestMoveAndEndTheLibraryOnce)
{
    EXPECT_EQ(get_number(Setting::LogLevel).result, RESULT_NOT_INITIALIZED);
    {
        Session outer;
        EXPECT_TRUE(outer.active());
        {
            Session inner;
            Session moved = std::move(inner);
            EXPECT_FALSE(inner.active());
            EXPECT_TRUE(moved.active());
            Session assigned;
            assigned = std::move(moved);  // ends the session `assigned` held, takes the moved one
            EXPECT_EQ(get_number(Setting::LogLevel).result, RESULT_OK);
        }
        EXPECT_EQ(get_number(Setting::LogLevel).result, RESULT_OK) << "the outer session still holds the library";
    }
    EXPECT_EQ(get_number(Setting::LogLevel).result, RESULT_NOT_INITIALIZED);
}

TEST_F(CppInterface, CheckedFormatsAndDataReachTheService)
{
    Session session;
    const std::wstring name = L"disk";
    const std::vector<unsigned char> bytes = {1, 2, 0, 255};
    const size_t count = 3000000000u;
    const long long big = -(1LL << 40);
    log(L"cpp", L"%s has %Iu items, %I64d|%ld|%S|%C|%c", name.c_str(), count, big, -5L, "narrow", 'n', L'w');
    log_data(L"cppdata", bytes, L"%Iu bytes", bytes.size());
    TSLOG_LOG(L"macro", L"%-4d|%.*s|%%", 7, 2, L"abc");
    log(L"end", L"%s", L"marker");

    ASSERT_TRUE(service_.WaitForRecords(4, kArrivalMs)) << "records arrived: " << service_.RecordCount();
    const std::vector<standin::DecodedRecord> records = service_.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].source, L"cpp");
    EXPECT_EQ(records[0].text, L"disk has 3000000000 items, -1099511627776|-5|narrow|n|w");
    EXPECT_EQ(records[0].command, 1u);
    EXPECT_EQ(records[1].source, L"cppdat");  // the first 6 characters
    EXPECT_EQ(records[1].command, 2u);
    EXPECT_EQ(records[1].text, L"4 bytes");
    EXPECT_EQ(records[1].data, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(records[2].text, L"7   |ab|%");
    EXPECT_EQ(records[3].text, L"marker");
}

TEST_F(CppInterface, SettingsHelpersReadAndWriteTheServicesValues)
{
    Session session;
    EXPECT_EQ(get_number(Setting::LogLevel).value, 2);
    EXPECT_EQ(set_number(Setting::RetentionDays, 45), RESULT_OK);
    const auto [result, days] = get_number(Setting::RetentionDays);
    EXPECT_EQ(result, RESULT_OK);
    EXPECT_EQ(days, 45);

    // The service sends a terminated string; the helper gives exactly its characters.
    const Value<std::wstring> folder = get_string(Setting::LogDirectory);
    EXPECT_EQ(folder.result, RESULT_OK);
    EXPECT_EQ(folder.value, L"C:\\ProgramData\\Tessara\\Logs");
    const std::wstring longer(700, L'x');
    EXPECT_EQ(set_string(Setting::LogDirectory, longer), RESULT_OK);
    EXPECT_EQ(service_.Text(2), longer);
    EXPECT_EQ(get_string(Setting::LogDirectory).value, longer);
    EXPECT_EQ(set_string(Setting::LogDirectory, L""), RESULT_OK);
    const Value<std::wstring> empty = get_string(Setting::LogDirectory);
    EXPECT_EQ(empty.result, RESULT_OK);
    EXPECT_EQ(empty.value, L"");
    EXPECT_EQ(get_string(Setting::ServiceVersion).value, L"3.16.0.0");

    // The library's checks and the service's statuses come back unchanged.
    EXPECT_EQ(set_number(Setting::LogDirectory, 1), RESULT_INVALID_PARAM);
    EXPECT_EQ(set_string(Setting::ServiceVersion, L"9"), RESULT_INVALID_PARAM);
    EXPECT_EQ(set_number(Setting::RetentionDays, 0), standin::kStatusOutOfRange);
    const Value<int32_t> notANumber = get_number(static_cast<Setting>(4));
    EXPECT_EQ(notANumber.result, RESULT_INVALID_PARAM);
    EXPECT_EQ(notANumber.value, 0);

    EXPECT_EQ(version().value, L"3.16.0.0");
}

} // namespace
} // namespace tslog::e2e
