#include "TessaraLog.h"

// Takes no gate: the version is readable at any time while the library is loaded.
extern "C" uint32_t TSLOG_CALL NVX_GetVersion(wchar_t* buffer, uint32_t capacity)
{
    static const wchar_t kVersion[] = L"" TSLOG_VERSION_STRING;
    constexpr uint32_t kUnits = sizeof(kVersion) / sizeof(kVersion[0]);
    static_assert(kUnits == 9, "the version string and its NUL take 9 code units");

    if (buffer == nullptr || capacity < kUnits)
        return RESULT_BAD_DATA;
    for (uint32_t i = 0; i < kUnits; ++i)
        buffer[i] = kVersion[i];
    return RESULT_OK;
}
