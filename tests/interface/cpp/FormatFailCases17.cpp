// Under C++17 the TSLOG_LOG and TSLOG_LOG_DATA macros check a literal format as tslog::log does
// under C++20; tslog::log itself checks only that each argument can be passed at all.
#include <cstddef>
#include <string>

#include "TessaraLog.hpp"

static_assert(!TSLOG_FORMAT_CHECKED, "this table is for the unchecked standard");

constexpr const wchar_t* kNamedFormat = L"%d";

void Cases(size_t n, long long ll, const char* narrow, const wchar_t* wide, const std::wstring& ws, tslog::Bytes bytes)
{
    TSLOG_LOG(L"t", L"%zu", n);  // expect: iso_size_prefix_is_a_letter_here && write_instead("%Iu")
    TSLOG_LOG(L"t", L"%s", narrow);  // expect: write_instead("%S")
    TSLOG_LOG(L"t", L"%d", ll);  // expect: write_instead("%I64d")
    TSLOG_LOG(L"t", L"%s %d", wide);  // expect: too_few_arguments && argument_2
    TSLOG_LOG(L"t", L"plain", 1);  // expect: too_many_arguments
    TSLOG_LOG(L"t", kNamedFormat, ll);  // expect: write_instead("%I64d")
    TSLOG_LOG_DATA(L"t", bytes, L"%S", wide);  // expect: write_instead("%s")
    tslog::log(L"t", L"%s", ws);  // expect: an argument cannot go through the variable argument list
}
