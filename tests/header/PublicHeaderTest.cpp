// What the public header promises on its own: the names of the codes, the earlier names, the
// version macros against the DLL's answer and its version resource.
#include "TessaraLog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ResultName, NamesEveryCodeAndStatusAndNothingElse)
{
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0x00000000u, "TSLOG_RESULT_OK"},
        {0x80000001u, "TSLOG_RESULT_BAD_DATA"},
        {0x80000002u, "TSLOG_RESULT_NOT_INITIALIZED"},
        {0x80000003u, "TSLOG_RESULT_INVALID_PARAM"},
        {0x80000009u, "TSLOG_RESULT_MORE_DATA"},
        {0x10000001u, "TSLOG_RESULT_CONNECT_FAILED"},
        {0x10000002u, "TSLOG_RESULT_NO_REPLY"},
        {0x20000001u, "TSLOG_STATUS_UNKNOWN_SETTING"},
        {0x20000002u, "TSLOG_STATUS_WRONG_TYPE"},
        {0x20000003u, "TSLOG_STATUS_READ_ONLY"},
        {0x20000004u, "TSLOG_STATUS_OUT_OF_RANGE"},
        {0x20000005u, "TSLOG_STATUS_MALFORMED_REQUEST"},
        // Neighbours of the known codes are some service's own statuses.
        {0x80000004u, "service status"},
        {0x10000000u, "service status"},
        {0x20000000u, "service status"},
        {0x20000006u, "service status"},
        {0x00000001u, "service status"},
        {0xFFFFFFFFu, "service status"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TSLog_ResultName(c.code), c.name) << std::hex << c.code;
}

TEST(ResultName, TheEarlierNamesAreTheSameCodes)
{
    static_assert(RESULT_OK == TSLOG_RESULT_OK && RESULT_BAD_DATA == TSLOG_RESULT_BAD_DATA &&
                      RESULT_NOT_INITIALIZED == TSLOG_RESULT_NOT_INITIALIZED &&
                      RESULT_INVALID_PARAM == TSLOG_RESULT_INVALID_PARAM && RESULT_MORE_DATA == TSLOG_RESULT_MORE_DATA &&
                      RESULT_CONNECT_FAILED == TSLOG_RESULT_CONNECT_FAILED && RESULT_NO_REPLY == TSLOG_RESULT_NO_REPLY,
                  "aliases");
    static_assert(TSLOG_SETTING_LOG_LEVEL == 0 && TSLOG_SETTING_RETENTION_DAYS == 1 &&
                      TSLOG_SETTING_LOG_DIRECTORY == 2 && TSLOG_SETTING_SERVICE_VERSION == 3,
                  "setting identifiers");
    EXPECT_STREQ(TSLog_ResultName(RESULT_MORE_DATA), "TSLOG_RESULT_MORE_DATA");
}

TEST(VersionMacros, AgreeWithTheDllAndItsVersionResource)
{
    static_assert(TSLOG_VERSION_NUMBER == 0x03100000, "one byte per part, major highest");
    wchar_t version[9];
    ASSERT_EQ(NVX_GetVersion(version, 9), TSLOG_RESULT_OK);
    const std::string text(TSLOG_VERSION_STRING);
    EXPECT_EQ(std::wstring(version), std::wstring(text.begin(), text.end()));

    HMODULE dll = GetModuleHandleW(L"TessaraLogLibrary.dll");
    ASSERT_NE(dll, nullptr);
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(dll, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeW(path, &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(TSLOG_VERSION_MAJOR << 16 | TSLOG_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(TSLOG_VERSION_PATCH << 16 | TSLOG_VERSION_BUILD));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

    const struct {
        const wchar_t* key;
        const char* expected;
    } strings[] = {
        {L"FileVersion", TSLOG_VERSION_STRING},
        {L"ProductVersion", TSLOG_VERSION_STRING},
        {L"ProductName", TSLOG_PRODUCT_NAME},
        {L"LegalCopyright", TSLOG_COPYRIGHT},
        {L"OriginalFilename", "TessaraLogLibrary.dll"},
    };
    for (const auto& s : strings) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.key;
        wchar_t* value = nullptr;
        UINT units = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &units)) << s.expected;
        const std::string expected(s.expected);
        EXPECT_EQ(std::wstring(value), std::wstring(expected.begin(), expected.end()));
    }
    EXPECT_NE(std::string(TSLOG_COPYRIGHT).find("Copyright"), std::string::npos);
}

} // namespace
